#include <quillmarch/ai_attach.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <unicode_text/unicode_text.hpp>

namespace quillmarch::ai_attach {

std::string inline_file(std::string_view name, std::string_view text) {
  std::string n(name);
  for (char& c : n)
    if (c == '"') c = '\'';
  std::string out;
  out.reserve(n.size() + text.size() + 24);
  out += "<file name=\"";
  out += n;
  out += "\">\n";
  out += text;
  out += "\n</file>";
  return out;
}

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

ReadResult read_text_file(const std::filesystem::path& path, std::size_t limit) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer for ever.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return read::Unreadable{};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return read::Unreadable{};
  if (static_cast<std::uint64_t>(st.st_size) > limit) return read::TooLarge{};
  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size));
  std::array<char, 65536> buf{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return read::Unreadable{};
    }
    if (n == 0) break;
    // A file that grew after the size check is still held to the limit.
    if (text.size() + static_cast<std::size_t>(n) > limit) return read::TooLarge{};
    text.append(buf.data(), static_cast<std::size_t>(n));
  }
  if (!unicode_text::is_valid_utf8(text)) return read::Unreadable{};
  return read::Text{std::move(text)};
}

std::string lower_extension(const std::filesystem::path& path) {
  std::string ext = unicode_text::to_valid_utf8(path.extension().string());
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  return unicode_text::ascii_lower(ext);
}

bool is_image_extension(std::string_view e) {
  return e == "png" || e == "jpg" || e == "jpeg" || e == "gif" || e == "bmp" || e == "webp";
}

std::string file_name_text(const std::filesystem::path& path) {
  return unicode_text::to_valid_utf8(path.filename().string());
}

}  // namespace quillmarch::ai_attach
