#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <file_io/read.hpp>

namespace file_io {

std::string ReadError::message() const {
  switch (kind) {
    case Kind::System: return std::system_category().message(error);
    case Kind::NotRegularFile: return "不是普通文件";
    case Kind::TooLarge: return "文件超过 " + std::to_string(limit) + " 字节的上限";
  }
  return {};
}

namespace {

ReadError system_error(int err) { return ReadError{ReadError::Kind::System, err, 0}; }

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Opens and checks; `st` is the descriptor's status.
std::expected<int, ReadError> open_checked(const std::filesystem::path& path, ReadOptions options, struct stat& st) {
  // O_NONBLOCK: an open of a FIFO without a writer returns at once, and reads of a FIFO or a
  // device never wait. It changes nothing for the regular file that is then required.
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (options.follow_links ? 0 : O_NOFOLLOW);
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(system_error(errno));
  Descriptor file(fd);
  if (::fstat(fd, &st) != 0) return std::unexpected(system_error(errno));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(ReadError{ReadError::Kind::NotRegularFile, S_ISDIR(st.st_mode) ? EISDIR : 0, 0});
  // A regular file from here on: its reads go as they always do (a file system that honoured
  // the flag could otherwise answer EAGAIN).
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return std::unexpected(system_error(errno));
  return file.release();
}

}  // namespace

std::expected<int, ReadError> open_regular(const std::filesystem::path& path, ReadOptions options) {
  struct stat st {};
  return open_checked(path, options, st);
}

std::expected<std::string, ReadError> read_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                ReadOptions options) {
  struct stat st {};
  auto opened = open_checked(path, options, st);
  if (!opened) return std::unexpected(opened.error());
  Descriptor file(*opened);
  const ReadError too_large{ReadError::Kind::TooLarge, 0, max_bytes};
  const auto size = static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0);
  if (size > max_bytes) return std::unexpected(too_large);
  // One byte beyond the size the file had notices one that grew; never more than one beyond
  // the bound is asked for.
  const std::size_t room = max_bytes == std::numeric_limits<std::size_t>::max() ? max_bytes : max_bytes + 1;
  std::string out;
  out.resize(size + 1);
  std::size_t have = 0;
  for (;;) {
    if (have == out.size()) {
      if (have > max_bytes) return std::unexpected(too_large);
      out.resize(std::min(out.size() * 2, room));
    }
    const ssize_t n = ::read(file.get(), out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error(errno));
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > max_bytes) return std::unexpected(too_large);
  out.resize(have);
  return out;
}

}  // namespace file_io
