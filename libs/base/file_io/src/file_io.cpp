#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <file_io/file_io.hpp>

namespace file_io {

namespace fs = std::filesystem;

namespace {

// Together with the process id it keeps concurrent writers from choosing the same name.
std::atomic<std::uint64_t> g_sequence{0};

std::string os_error(int err) { return std::system_category().message(err); }

std::string with_path(std::string_view msg, const fs::path& p) {
  std::string s(msg);
  s += p.string();
  return s;
}

bool write_all(int fd, std::string_view bytes, int& err) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

int open_exclusive(const fs::path& p, unsigned mode) {
  for (;;) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// The directory entry of the rename reaches the disk only with a sync of the directory. The
// new content is in place either way, so a directory that cannot be synced is not a failure.
void sync_directory(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string WriteError::message() const { return os_error(error); }

std::expected<void, WriteError> replace_file(const fs::path& target, std::string_view bytes,
                                             const ReplaceOptions& options) {
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";

  fs::path tmp;
  int fd = -1;
  if (!options.temp_name.empty()) {
    tmp = dir / options.temp_name;
    ::unlink(tmp.c_str());
    fd = open_exclusive(tmp, options.mode);
    if (fd < 0) return std::unexpected(WriteError{"create", errno});
  } else {
    const std::string prefix = "." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-";
    for (;;) {
      tmp = dir / (prefix + std::to_string(g_sequence.fetch_add(1, std::memory_order_relaxed)));
      fd = open_exclusive(tmp, options.mode);
      if (fd >= 0) break;
      if (errno != EEXIST) return std::unexpected(WriteError{"create", errno});
    }
  }

  int err = 0;
  std::string_view step;
  if (!write_all(fd, bytes, err)) {
    step = "write";
  } else if (::fsync(fd) != 0) {
    step = "sync";
    err = errno;
  }
  if (::close(fd) != 0 && step.empty()) {
    step = "write";
    err = errno;
  }
  if (step.empty() && ::rename(tmp.c_str(), target.c_str()) != 0) {
    step = "rename";
    err = errno;
  }
  if (!step.empty()) {
    ::unlink(tmp.c_str());  // a failed removal leaves only the temporary file behind
    return std::unexpected(WriteError{step, err});
  }
  sync_directory(dir);
  return {};
}

std::expected<void, std::string> atomic_write(const fs::path& target, std::string_view bytes) {
  return atomic_write(target, bytes, ReplaceOptions{});
}

std::expected<void, std::string> atomic_write(const fs::path& target, std::string_view bytes,
                                              const ReplaceOptions& options) {
  // A bare file name lives in the working directory.
  if (target.empty() || !target.has_relative_path())
    return std::unexpected(with_path("原子写入路径没有父目录：", target));
  fs::path parent = target.parent_path();
  if (parent.empty()) parent = ".";

  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(ec.message());

  // The parent itself must be a real directory, not a link to one.
  struct stat st {};
  if (::lstat(parent.c_str(), &st) != 0) return std::unexpected(os_error(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(with_path("原子写入父目录不能是符号链接或特殊文件：", parent));

  if (::lstat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return std::unexpected(with_path("原子写入目标不能是符号链接或特殊文件：", target));
  } else if (errno != ENOENT) {
    return std::unexpected(os_error(errno));
  }

  const fs::path name = target.filename();
  if (name.empty() || name == "." || name == "..")
    return std::unexpected(with_path("原子写入路径缺少文件名：", target));

  if (auto written = replace_file(target, bytes, options); !written) return std::unexpected(written.error().message());
  return {};
}

std::expected<void, std::string> move_aside_bad(const fs::path& file, std::optional<unsigned> mode) {
  fs::path bad = file;
  bad += ".bad";
  // The mode is changed through a descriptor opened before the rename without following a
  // link, so it reaches only the regular file that stood in the folder: never a file elsewhere
  // that a link in its place points at, nor a directory, nor a file with other names.
  int fd = -1;
  if (mode) {
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    fd = ::open(file.c_str(), O_RDONLY | kFlags);
    if (fd < 0 && errno == EACCES) fd = ::open(file.c_str(), O_WRONLY | kFlags);
  }
  if (::rename(file.c_str(), bad.c_str()) != 0) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    return std::unexpected(os_error(err));
  }
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid())
      ::fchmod(fd, static_cast<mode_t>(*mode));
    ::close(fd);
  }
  return {};
}

}  // namespace file_io
