#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <ui_webviews_zudiz/download_name.hpp>
#include <unicode_text/unicode_text.hpp>

namespace ui_webviews_zudiz {
namespace {

// Characters that would hide or reorder what the user reads, or that no file name needs.
bool unwanted(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;  // C0, DEL, C1
  switch (c) {
    case 0x061C:  // Arabic letter mark
    case 0x200B:
    case 0x200E:
    case 0x200F:  // zero width space, LRM, RLM
    case 0x2028:
    case 0x2029:  // line and paragraph separators
    case 0xFEFF:  // zero width no-break space
      return true;
    default: break;
  }
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || (c >= 0xFFF9 && c <= 0xFFFB);
}

// Cuts `s` to at most `max` bytes, between characters.
std::string_view cut_utf8(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

// Removes leading dots and white space, and trailing dots and white space.
std::string_view strip_edges(std::string_view s) {
  for (;;) {
    const std::string_view t = unicode_text::trim(s);
    std::size_t a = 0;
    while (a < t.size() && t[a] == '.') ++a;
    std::size_t b = t.size();
    while (b > a && t[b - 1] == '.') --b;
    const std::string_view next = t.substr(a, b - a);
    if (next == s) return s;
    s = next;
  }
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  const std::string valid = unicode_text::to_valid_utf8(suggested);
  std::string_view base = valid;
  if (const auto sep = base.find_last_of("/\\"); sep != std::string_view::npos) base.remove_prefix(sep + 1);

  std::string kept;
  kept.reserve(base.size());
  for (std::size_t i = 0; i < base.size();) {
    char32_t c = 0;
    const std::size_t n = unicode_text::decode_utf8(base, i, c);
    if (!unwanted(c)) kept.append(base.substr(i, n));
    i += n;
  }
  std::string name(strip_edges(kept));
  if (name.size() > kDownloadNameMaxBytes) {
    // Keep a short extension, so that the file still opens with the right program.
    const auto dot = name.rfind('.');
    const std::size_t ext_len = dot == std::string::npos ? 0 : name.size() - dot;
    if (ext_len > 0 && ext_len <= 16) {
      name = std::string(cut_utf8(name, kDownloadNameMaxBytes - ext_len)) + name.substr(dot);
    } else {
      name = std::string(cut_utf8(name, kDownloadNameMaxBytes));
    }
    name = std::string(strip_edges(name));
  }
  if (name.empty()) return std::string(kDownloadFallbackName);
  return name;
}

std::expected<std::filesystem::path, std::string> reserve_download_file(const std::filesystem::path& folder,
                                                                        std::string_view name) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected("cannot create download folder: " + ec.message());
  const std::string whole(name);
  const auto dot = whole.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? whole : whole.substr(0, dot);
  const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : whole.substr(dot);
  for (int n = 0; n < 1000; ++n) {
    const std::string candidate = n == 0 ? whole : stem + " (" + std::to_string(n) + ")" + ext;
    const std::filesystem::path path = folder / candidate;
    // Exclusive creation: an existing file, folder or link of that name is left alone.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return std::unexpected("cannot create " + path.string() + ": " + std::strerror(errno));
  }
  return std::unexpected("too many files named " + whole);
}

}  // namespace ui_webviews_zudiz
