#pragma once
// What the five built-in tools share: their argument schemas, the places that hold
// credentials and the check of an opened file against them, the files that could block and
// the stop of an aborted call's work, opening a regular file, the truncation note, and the
// factory of each tool (one source file each).
#include <compare>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

#include <boost/json/value.hpp>

#include <json_io/value.hpp>
#include <zorvik/builtins.hpp>
#include <zorvik/error.hpp>
#include <zorvik/tools.hpp>

namespace zorvik::tools::builtins::internal {

using Result = std::expected<std::string, Error>;

// The system's text of an errno value and the value itself.
std::string sys_text(int err);

// ---- schemas -------------------------------------------------------------------------------

struct FieldDoc {
  const char* name;
  const char* description;
};

json_io::JsonValue schema(const char* title, std::initializer_list<FieldDoc> fields);

// ---- credential places ---------------------------------------------------------------------

// Every place, resolved as far as it exists.
std::vector<std::filesystem::path> credential_places();
bool inside(const std::filesystem::path& p, const std::filesystem::path& place);

inline constexpr std::string_view kCredentialRefusal = "refused: the path holds credentials";

// A file as the file system knows it, whatever name it is reached by.
struct FileId {
  dev_t dev;
  ino_t ino;
  auto operator<=>(const FileId&) const = default;
};

// The files of the credential places (a place that is a file, and every regular file below a
// place that is a folder). A hard link shares its file's identity under any name, so an opened
// file is checked against these, not only its path.
std::set<FileId> credential_file_ids(const std::vector<std::filesystem::path>& places);
// Whether the open file `fd` is one of the credential files, by what fstat says of the
// descriptor itself (a check of the path could race with a rename in between).
bool holds_credentials(int fd, const std::set<FileId>& ids);

// ---- process files -----------------------------------------------------------------------

// A process's own files under /proc (its environment, memory, open files, root and working
// folder) hold what the agent and every other process were started with, the API keys among
// them.
inline constexpr std::string_view kProcessRefusal = "refused: the path names a process";

// Whether the open descriptor is an entry of procfs inside a process's folder (a pid, "self" or
// "thread-self"), wherever that procfs is mounted or bound; an entry whose place in procfs
// cannot be told is counted as one. False for anything that is not on procfs.
bool names_process(int fd);

// How a path resolves, walked one component at a time as the kernel does (links followed,
// ".." taken from the folder reached so far): refused when a folder it passes through or the
// object it ends at names a process; otherwise the identity of that object, or none when the
// walk stops short of it (a missing or unreachable component, which the open then reports).
// A descriptor closed with its holder.
struct OwnedFd {
  int fd = -1;
  OwnedFd() = default;
  explicit OwnedFd(int f) : fd(f) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  OwnedFd(OwnedFd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  OwnedFd& operator=(OwnedFd&& o) noexcept;
  ~OwnedFd();
};
struct PathWalk {
  bool refused = false;
  std::optional<FileId> reached;
  OwnedFd held;  // the object reached, opened as a path only
};
PathWalk walk_path(const std::filesystem::path& path);

// The file's identity by fstat of the descriptor; none when fstat fails.
std::optional<FileId> file_id(int fd);

// For a descriptor opened by the path `walk` vetted: refused when it names a process or is
// not the object the walk reached (the path changed in between).
bool opened_names_process(int fd, const PathWalk& walk);

// ---- files that could block ---------------------------------------------------------------

// A FIFO, socket or device: opening one can wait for a peer or act on hardware, and a read or
// write can wait for ever. The tools never open one at a path they were given.
inline constexpr std::string_view kReadBlockingRefusal = "refused: reading the file could block";
inline constexpr std::string_view kWriteBlockingRefusal = "refused: writing the file could block";
bool is_fifo_socket_or_device(mode_t mode);
// Whether what the descriptor names (an O_PATH one too) is a FIFO, socket or device; true when
// fstat fails.
bool names_fifo_socket_or_device(int fd);

// Whether the descriptor lies on a file system the kernel makes up to show and steer its own
// state (procfs, sysfs, debugfs, tracefs, the cgroup and security file systems, ...): a read
// of one of its files may wait for an event, never end or change what the kernel holds.
// Told by the descriptor's statfs type, whatever path reached it; true when fstatfs fails.
bool on_kernel_interface(int fd);
// Whether the descriptor (an O_PATH one too) is procfs's kernel log, wherever that procfs is
// mounted or bound: its read waits for the next message, and what it returns is taken out of
// the log for every other reader, with or without O_NONBLOCK. True when that cannot be told.
bool is_kernel_log(int fd);

// ---- stopping blocking work ----------------------------------------------------------------

// The stop of one call's work on its own thread. The awaiting call holds a RequestOnExit, so
// that its end, also an abort (the wait cancelled, the coroutine dropped), requests the stop:
// the work sees requested() between its steps, and a system call the kernel holds the thread
// in interruptibly (a pipe, a device, a FUSE request not yet taken) is broken off with EINTR by
// a signal sent for as long as the thread stays attached, within a bound. Copies share one stop.
class WorkStop {
 public:
  WorkStop();
  bool requested() const;
  void request() const;

  // The working thread while it may sit in such a call; the stop's signal is sent to it only
  // in between.
  class Attached {
   public:
    explicit Attached(const WorkStop& stop);
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;
    ~Attached();

   private:
    const WorkStop& stop_;
  };

  class RequestOnExit;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class WorkStop::RequestOnExit {
 public:
  explicit RequestOnExit(WorkStop stop) : stop_(std::move(stop)) {}
  RequestOnExit(const RequestOnExit&) = delete;
  RequestOnExit& operator=(const RequestOnExit&) = delete;
  ~RequestOnExit() { stop_.request(); }

 private:
  WorkStop stop_;
};

// ---- reading files ------------------------------------------------------------------------

// Opens a file for reading without blocking on a FIFO or device and refuses anything but a
// regular file (a FIFO would park the thread for ever): the system's text of the errno, of
// EISDIR for a folder, or kReadBlockingRefusal. Without `follow_links` a link at the last
// component is refused (ELOOP).
[[nodiscard]] std::expected<int, std::string> open_regular(const std::filesystem::path& path, bool follow_links = true);
// The length of an unfinished UTF-8 sequence at the end of `s` (0 when it ends whole).
std::size_t unfinished_tail(std::string_view s);
std::string cut_note(std::string_view kept, std::size_t total, std::size_t limit);

// ---- the tools ----------------------------------------------------------------------------

template <class Args>
[[nodiscard]] std::expected<Args, Error> read_args(
    std::string_view tool, std::expected<Args, std::string> (*reader)(const boost::json::value&),
    const json_io::JsonValue& v) {
  auto r = reader(v.get());
  if (!r) return std::unexpected(Error(std::string(tool) + " 参数解析失败", {r.error()}));
  return std::move(*r);
}

std::shared_ptr<const Tool> make_read_file_tool();
std::shared_ptr<const Tool> make_list_dir_tool();
std::shared_ptr<const Tool> make_grep_tool(const Limits& limits);
std::shared_ptr<const Tool> make_write_file_tool();
std::shared_ptr<const Tool> make_shell_tool(const Limits& limits);

}  // namespace zorvik::tools::builtins::internal
