#pragma once
// Path-level primitives for files that hold secrets. Each does one system call (or a pair)
// and reports the precise error; callers compose them into a write sequence (exclusive
// temporary file, flush, rename, directory sync) and a load sequence (refuse a link, open,
// check the handle is the file at the path and is owner-only, then read).
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace fs_private {

inline constexpr unsigned kPrivateFileMode = 0600;
inline constexpr unsigned kPrivateDirMode = 0700;
inline constexpr unsigned kPrivacyMask = 0077;

// An I/O error: the kind is an errno value; the message is this module's own text, or empty
// when the operating system's error text describes it.
struct IoError {
  int code = 0;
  std::string message;
  std::string text() const;
  [[nodiscard]] static IoError last();  // from errno
};

template <class T = void>
using Result = std::expected<T, IoError>;

// An open file descriptor, closed when dropped. Move-only.
class File {
 public:
  File() = default;
  explicit File(int fd) noexcept : fd_(fd) {}
  File(File&& o) noexcept : fd_(o.release()) {}
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  int fd() const noexcept { return fd_; }
  bool is_open() const noexcept { return fd_ >= 0; }
  int release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Writes every byte, retrying short writes and interruptions.
  [[nodiscard]] Result<> write_all(std::string_view bytes) const;
  // Flushes the file's data and metadata to stable storage.
  [[nodiscard]] Result<> sync() const;
  // Reads from the current position to the end.
  [[nodiscard]] Result<std::string> read_all() const;

 private:
  int fd_ = -1;
};

// The display form of a path in messages (bytes that are not UTF-8 become U+FFFD).
std::string display(const std::filesystem::path& path);

// Opens `path` write-only with exclusive creation and mode 0600: fails when anything, a
// dangling link included, already stands there. Never truncates.
[[nodiscard]] Result<File> create_new_private_file(const std::filesystem::path& path);

// Opens `path` read-only without following a link at its last component and without
// blocking on a FIFO or device planted there (the descriptor is put back into blocking
// mode once open).
[[nodiscard]] Result<File> open_read_no_follow(const std::filesystem::path& path);

// Sets the permission bits of the path to exactly 0600 / 0700 (a link is followed).
[[nodiscard]] Result<> set_private_file_permissions(const std::filesystem::path& path);
[[nodiscard]] Result<> set_private_dir_permissions(const std::filesystem::path& path);

// Succeeds when the path (not following a final link) names the very object that `file`
// has open: same device and inode.
[[nodiscard]] Result<> verify_same_file(const std::filesystem::path& path, const File& file);

// Succeeds when the open file's mode has none of the group and other bits; the path is
// used only in the message.
[[nodiscard]] Result<> verify_private_permissions(const std::filesystem::path& path, const File& file);

// Flushes a directory (and so the renames inside it) to stable storage.
[[nodiscard]] Result<> sync_directory(const std::filesystem::path& path);

// The per-user private folder called `name`, as a path (nothing is touched on disk):
// "$XDG_RUNTIME_DIR/<name>" when that variable holds an absolute path, else "<name>-<uid>" in
// the temporary directory ($TMPDIR when set and not empty, else /tmp). A fixed name in the
// shared temporary directory would let another local user create it first.
std::filesystem::path per_user_private_path(std::string_view name);

// The same folder, made ready for use: created with mode 0700 when missing; an existing one
// must be a real directory (not a link) owned by this user, and is then set to 0700. Gives
// the folder's path, or the reason it cannot be used.
[[nodiscard]] Result<std::filesystem::path> per_user_private_dir(std::string_view name);

}  // namespace fs_private
