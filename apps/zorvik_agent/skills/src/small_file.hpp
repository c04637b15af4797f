#pragma once
// Reads a small settings-like file whole: opened without blocking (a FIFO or device planted at
// the path would otherwise park the thread), only a regular file, at most `limit` bytes, UTF-8.
#include <cerrno>
#include <cstring>
#include <expected>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode_text/unicode_text.hpp>

namespace zorvik::detail {

struct SmallFileError {
  int code = 0;  // errno when the system refused, else 0
  std::string text;
};

[[nodiscard]] inline std::expected<std::string, SmallFileError> read_small_file(const std::filesystem::path& path,
                                                                                std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    return std::unexpected(SmallFileError{e, std::strerror(e)});
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    return std::unexpected(SmallFileError{e, std::strerror(e)});
  }
  if (S_ISDIR(st.st_mode)) return std::unexpected(SmallFileError{EISDIR, std::strerror(EISDIR)});
  if (!S_ISREG(st.st_mode)) return std::unexpected(SmallFileError{0, "not a regular file"});
  const std::string too_big = "file exceeds " + std::to_string(limit >> 20) + " MiB";
  if (static_cast<std::uint64_t>(st.st_size) > limit) return std::unexpected(SmallFileError{0, too_big});
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      const int e = errno;
      return std::unexpected(SmallFileError{e, std::strerror(e)});
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > limit) return std::unexpected(SmallFileError{0, too_big});
  }
  if (!unicode_text::is_valid_utf8(out))
    return std::unexpected(SmallFileError{0, "stream did not contain valid UTF-8"});
  return out;
}

}  // namespace zorvik::detail
