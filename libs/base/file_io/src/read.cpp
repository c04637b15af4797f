#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include <file_io/read.hpp>

namespace file_io {

std::expected<std::string, int> read_file(const std::filesystem::path& path, ReadOptions options) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (options.nonblocking ? O_NONBLOCK : 0));
  if (fd < 0) return std::unexpected(errno);
  std::string out;
  char buf[65536];
  int err = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > options.max_bytes) {
      err = EFBIG;
      break;
    }
  }
  ::close(fd);
  if (err != 0) return std::unexpected(err);
  return out;
}

}  // namespace file_io
