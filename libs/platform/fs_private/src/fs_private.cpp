/*
 * Wraps POSIX file calls so that a failure comes back as an IoError, holding either the errno
 * value or EACCES with a message of its own. Descriptors travel in File, which closes them on
 * early returns too. The checks on an opened file use fstat on its descriptor, so they describe
 * the object in hand even if the path is renamed meanwhile. IoError::last() has to run before any
 * other call that may change errno.
 */
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fs_private/fs_private.hpp>
#include <unicode_text/unicode_text.hpp>

namespace fs_private {

std::string IoError::text() const {
  if (!message.empty()) return message;
  return std::strerror(code);
}

IoError IoError::last() { return IoError{errno, {}}; }

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    // Releasing empties the source, so its destructor does not close the descriptor now held here.
    fd_ = o.release();
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<> File::write_all(std::string_view bytes) const {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last());
    }
    // A short write only moves the start: if 4 of 10 bytes were taken, the next turn writes the
    // other 6. An error later on leaves the earlier bytes in the file.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<> File::sync() const {
  while (::fsync(fd_) != 0) {
    if (errno != EINTR) return std::unexpected(IoError::last());
  }
  return {};
}

Result<std::string> File::read_all() const {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last());
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

std::string display(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    char32_t cp = 0;
    // A length of 0 marks a byte that does not decode; it alone is replaced and skipped, so the
    // loop advances and decoding resumes at the next byte.
    std::size_t len = unicode_text::decode_utf8(raw, i, cp);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(raw, i, len);
      i += len;
    }
  }
  return out;
}

Result<File> create_new_private_file(const std::filesystem::path& path) {
  // The umask can only take bits away from this mode, so the file is never wider than 0600, even
  // before its permissions are set explicitly.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return std::unexpected(IoError::last());
  return File(fd);
}

Result<File> open_read_no_follow(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::last());
  File file(fd);
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(IoError::last());
  return file;
}

namespace {

// Unlike the mode given at creation, chmod is not narrowed by the umask, which makes the result
// exact.
Result<> chmod_exact(const std::filesystem::path& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) return std::unexpected(IoError::last());
  return {};
}

}  // namespace

Result<> set_private_file_permissions(const std::filesystem::path& path) { return chmod_exact(path, kPrivateFileMode); }

Result<> set_private_dir_permissions(const std::filesystem::path& path) { return chmod_exact(path, kPrivateDirMode); }

Result<> verify_same_file(const std::filesystem::path& path, const File& file) {
  struct stat at_path {};
  // With lstat a link now standing at the path is compared as the link itself, so it does not
  // match even when it points to the opened file.
  if (::lstat(path.c_str(), &at_path) != 0) return std::unexpected(IoError::last());
  struct stat opened {};
  if (::fstat(file.fd(), &opened) != 0) return std::unexpected(IoError::last());
  // Inode numbers are unique only within one device, hence both are compared.
  if (at_path.st_dev != opened.st_dev || at_path.st_ino != opened.st_ino) {
    return std::unexpected(IoError{EACCES, display(path) + " 在打开之后被替换成了另一个文件"});
  }
  return {};
}

Result<> verify_private_permissions(const std::filesystem::path& path, const File& file) {
  struct stat opened {};
  if (::fstat(file.fd(), &opened) != 0) return std::unexpected(IoError::last());
  if ((opened.st_mode & kPrivacyMask) != 0) {
    char digits[8];
    auto end = std::to_chars(digits, digits + sizeof digits, static_cast<unsigned>(opened.st_mode & 07777), 8).ptr;
    std::string octal(digits, end);
    // Mode 0040 converts to "40" and is padded to "0040".
    if (octal.size() < 4) octal.insert(0, 4 - octal.size(), '0');
    return std::unexpected(
        IoError{EACCES, display(path) + " 的权限是 " + octal + "，属主以外的用户可以访问；拒绝加载"});
  }
  return {};
}

Result<> sync_directory(const std::filesystem::path& path) {
  File dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.is_open()) return std::unexpected(IoError::last());
  return dir.sync();
}

std::filesystem::path per_user_private_path(std::string_view name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An empty or relative value falls through to the temporary directory.
  if (runtime != nullptr && *runtime == '/') return std::filesystem::path(runtime) / name;
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path base = (tmp != nullptr && *tmp != '\0') ? std::filesystem::path(tmp) : "/tmp";
  std::string leaf(name);
  leaf += '-';
  leaf += std::to_string(::getuid());
  return base / leaf;
}

Result<std::filesystem::path> per_user_private_dir(std::string_view name) {
  std::filesystem::path dir = per_user_private_path(name);
  // EEXIST only says that something has the name; the checks below decide whether it is usable.
  if (::mkdir(dir.c_str(), kPrivateDirMode) != 0 && errno != EEXIST) return std::unexpected(IoError::last());
  // Checked through a handle opened without following a link, so what is checked is what
  // is used; another user cannot rename our own folder away in a sticky directory.
  File handle(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!handle.is_open()) {
    if (errno == ELOOP || errno == ENOTDIR) {
      return std::unexpected(IoError{EACCES, display(dir) + " 不是目录（可能是符号链接）；拒绝使用"});
    }
    return std::unexpected(IoError::last());
  }
  struct stat st {};
  if (::fstat(handle.fd(), &st) != 0) return std::unexpected(IoError::last());
  // Ownership comes before the mode change, since a privileged process could otherwise chmod
  // another user's folder.
  if (st.st_uid != ::geteuid()) {
    return std::unexpected(IoError{EACCES, display(dir) + " 属于另一个用户；拒绝使用"});
  }
  // The special bits count too: 02700 is reset to 0700.
  if ((st.st_mode & 07777) != kPrivateDirMode && ::fchmod(handle.fd(), kPrivateDirMode) != 0) {
    return std::unexpected(IoError::last());
  }
  return dir;
}

}  // namespace fs_private
