#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <quillmarch/layout_prefs.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::layout_prefs {

namespace fs = std::filesystem;

namespace {

std::string os_error(int err) { return std::system_category().message(err); }

constexpr char kLegacyName[] = "smart_money_desktop";

fs::path temp_dir() {
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : p;
}

}  // namespace

ReadOutcome read_text_file(const fs::path& file, std::string& out, std::string& why) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ReadOutcome::Missing;
    why = os_error(errno);
    return ReadOutcome::Unreadable;
  }
  out.clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      why = os_error(errno);
      ::close(fd);
      return ReadOutcome::Unreadable;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!unicode_text::is_valid_utf8(out)) {
    why = "stream did not contain valid UTF-8";
    return ReadOutcome::Unreadable;
  }
  return ReadOutcome::Ok;
}

bool move_aside_bad(const fs::path& file, std::optional<unsigned> mode) {
  fs::path bad = file;
  bad += ".bad";
  if (::rename(file.c_str(), bad.c_str()) != 0) return false;
  if (mode) ::chmod(bad.c_str(), static_cast<mode_t>(*mode));
  return true;
}

fs::path legacy_config_dir() {
  if (auto v = unicode_text::env_text("SMART_MONEY_DESKTOP_CONFIG_DIR")) return fs::path(*v);
  if (auto v = unicode_text::env_text("LOCALAPPDATA")) return fs::path(*v) / kLegacyName;
  if (auto v = unicode_text::env_text("HOME")) return fs::path(*v) / "Library" / "Application Support" / kLegacyName;
  return temp_dir() / kLegacyName;
}

fs::path legacy_cache_dir() {
  if (auto v = unicode_text::env_text("SMART_MONEY_DESKTOP_CACHE_DIR")) return fs::path(*v);
  if (auto v = unicode_text::env_text("LOCALAPPDATA")) return fs::path(*v) / kLegacyName;
  if (auto v = unicode_text::env_text("HOME")) return fs::path(*v) / ".config" / kLegacyName;
  return temp_dir() / kLegacyName;
}

std::optional<fs::path> legacy_fallback_config_dir() {
  if (auto v = unicode_text::env_text("HOME")) return fs::path(*v) / ".config" / kLegacyName;
  return std::nullopt;
}

}  // namespace quillmarch::layout_prefs
