// The refusal of a process's own files under /proc, and the kernel's file systems and its log
// told apart (see builtin_shared.hpp). The rules are checked on descriptors, not on
// spellings: procfs may be reached through links, "..", a bind mount of a process's folder or
// a second procfs mount, and only the kernel's answer for the opened object says which
// process file it is.
#include <algorithm>
#include <cerrno>
#include <deque>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "builtin_shared.hpp"

namespace zorvik::tools::builtins::internal {

namespace fs = std::filesystem;

namespace {

// Every symbolic link a walk may follow, as the kernel's own limit.
constexpr int kMaxLinkHops = 40;
// The mount table of a crowded host stays well below this; a larger one is not parsed.
constexpr std::size_t kMaxMountTableBytes = std::size_t{8} << 20;

// One of the agent's own small /proc/self files, whole; none when it cannot be read or is
// larger than `cap`.
std::optional<std::string> read_own_file(const std::string& path, std::size_t cap) {
  OwnedFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return std::nullopt;
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > cap) return std::nullopt;
  }
}

std::optional<std::string> read_link(int dir_fd, const char* name) {
  std::string buf(4096, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(dir_fd, name, buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    if (buf.size() >= (std::size_t{1} << 20)) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

// The mount table writes a space, tab, line feed and backslash as \ooo.
std::string unescape_mount_field(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && s.size() - i >= 4 &&
        std::all_of(s.begin() + static_cast<std::ptrdiff_t>(i) + 1, s.begin() + static_cast<std::ptrdiff_t>(i) + 4,
                    [](char c) { return c >= '0' && c <= '7'; })) {
      out += static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The mount id of an open descriptor, from its fdinfo.
std::optional<std::string> mount_id_of(int fd) {
  auto info = read_own_file("/proc/self/fdinfo/" + std::to_string(fd), 65536);
  if (!info) return std::nullopt;
  std::string_view v = *info;
  for (std::size_t pos = 0; pos < v.size();) {
    std::size_t end = v.find('\n', pos);
    if (end == std::string_view::npos) end = v.size();
    std::string_view line = v.substr(pos, end - pos);
    if (line.starts_with("mnt_id:")) {
      line.remove_prefix(7);
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      if (line.empty() || !std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
      return std::string(line);
    }
    pos = end + 1;
  }
  return std::nullopt;
}

// Where the descriptor's object lies inside its procfs ("/1234/environ", "/cpuinfo"): the
// kernel's path of the descriptor, taken relative to its mount's mount point and put below
// the folder of procfs that the mount shows (a bind mount of /proc/1234 shows "/1234").
std::optional<std::string> place_in_procfs(int fd) {
  const auto id = mount_id_of(fd);
  if (!id) return std::nullopt;
  const auto where = read_link(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str());
  if (!where || where->empty() || where->front() != '/') return std::nullopt;
  const auto table = read_own_file("/proc/self/mountinfo", kMaxMountTableBytes);
  if (!table) return std::nullopt;
  std::string_view t = *table;
  for (std::size_t pos = 0; pos < t.size();) {
    std::size_t end = t.find('\n', pos);
    if (end == std::string_view::npos) end = t.size();
    const std::string_view line = t.substr(pos, end - pos);
    pos = end + 1;
    // "<mount id> <parent id> <major:minor> <root> <mount point> ..."
    std::string_view fields[5];
    std::size_t at = 0, n = 0;
    for (; n < 5 && at <= line.size(); ++n) {
      const std::size_t sp = std::min(line.find(' ', at), line.size());
      fields[n] = line.substr(at, sp - at);
      at = sp + 1;
    }
    if (n < 5 || fields[0] != *id) continue;
    const std::string root = unescape_mount_field(fields[3]);
    const std::string point = unescape_mount_field(fields[4]);
    std::string_view rel = *where;
    if (point != "/") {
      if (!rel.starts_with(point) || (rel.size() > point.size() && rel[point.size()] != '/')) return std::nullopt;
      rel.remove_prefix(point.size());
    }
    std::string inner = root == "/" ? std::string() : root;
    inner += rel;
    if (inner.empty()) inner = "/";
    return inner;
  }
  return std::nullopt;
}

bool is_process_folder_name(std::string_view name) {
  if (name == "self" || name == "thread-self") return true;
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::deque<std::string> components(std::string_view s) {
  std::deque<std::string> out;
  for (std::size_t pos = 0; pos <= s.size();) {
    std::size_t end = s.find('/', pos);
    if (end == std::string_view::npos) end = s.size();
    if (end > pos) out.emplace_back(s.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

}  // namespace

OwnedFd& OwnedFd::operator=(OwnedFd&& o) noexcept {
  if (this != &o) {
    if (fd >= 0) ::close(fd);
    fd = o.fd;
    o.fd = -1;
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd >= 0) ::close(fd);
}

bool names_process(int fd) {
  struct statfs sfs {};
  if (::fstatfs(fd, &sfs) != 0) return true;  // unknown: refused
  if (sfs.f_type != PROC_SUPER_MAGIC) return false;
  const auto inner = place_in_procfs(fd);
  if (!inner) return true;
  std::string_view v = *inner;
  while (!v.empty() && v.front() == '/') v.remove_prefix(1);
  return is_process_folder_name(v.substr(0, v.find('/')));
}

bool on_kernel_interface(int fd) {
  // configfs, fusectl and mqueue have no name in <linux/magic.h>.
  static constexpr decltype(statfs::f_type) kTypes[] = {
      PROC_SUPER_MAGIC,
      SYSFS_MAGIC,
      DEBUGFS_MAGIC,
      TRACEFS_MAGIC,
      SECURITYFS_MAGIC,
      SELINUX_MAGIC,
      SMACK_MAGIC,
      AAFS_MAGIC,
      CGROUP_SUPER_MAGIC,
      CGROUP2_SUPER_MAGIC,
      RDTGROUP_SUPER_MAGIC,
      BPF_FS_MAGIC,
      BINFMTFS_MAGIC,
      PSTOREFS_MAGIC,
      EFIVARFS_MAGIC,
      DEVPTS_SUPER_MAGIC,
      USBDEVICE_SUPER_MAGIC,
      OPENPROM_SUPER_MAGIC,
      XENFS_SUPER_MAGIC,
      BINDERFS_SUPER_MAGIC,
      NSFS_MAGIC,
      0x62656570 /* configfs */,
      0x65735543 /* fusectl */,
      0x19800202 /* mqueue */,
  };
  struct statfs sfs {};
  if (::fstatfs(fd, &sfs) != 0) return true;  // unknown: passed over
  return std::find(std::begin(kTypes), std::end(kTypes), sfs.f_type) != std::end(kTypes);
}

bool is_kernel_log(int fd) {
  struct statfs sfs {};
  if (::fstatfs(fd, &sfs) != 0) return true;  // unknown: refused
  if (sfs.f_type != PROC_SUPER_MAGIC) return false;
  const auto inner = place_in_procfs(fd);
  return !inner || *inner == "/kmsg";
}

std::optional<FileId> file_id(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

PathWalk walk_path(const fs::path& path) {
  PathWalk out;
  const std::string& text = path.native();
  if (text.empty()) return out;
  OwnedFd cur(::open(text.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (cur.fd < 0) return out;
  std::deque<std::string> rest = components(text);
  int hops = 0;
  while (!rest.empty()) {
    const std::string c = std::move(rest.front());
    rest.pop_front();
    if (c == ".") continue;
    if (c == "..") {
      // Leaving a folder is harmless: the parent of a process's folder is procfs itself.
      OwnedFd up(::openat(cur.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (up.fd < 0) return out;
      cur = std::move(up);
      continue;
    }
    if (names_process(cur.fd)) {
      out.refused = true;
      return out;
    }
    OwnedFd next(::openat(cur.fd, c.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd < 0) return out;
    struct stat st {};
    if (::fstat(next.fd, &st) != 0) return out;
    if (S_ISLNK(st.st_mode)) {
      if (++hops > kMaxLinkHops) return out;
      const auto target = read_link(next.fd, "");
      if (!target || target->empty()) return out;
      auto parts = components(*target);
      rest.insert(rest.begin(), parts.begin(), parts.end());
      if (target->front() == '/') {
        OwnedFd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (root.fd < 0) return out;
        cur = std::move(root);
      }
      continue;
    }
    cur = std::move(next);
  }
  if (names_process(cur.fd)) {
    out.refused = true;
    return out;
  }
  out.reached = file_id(cur.fd);
  // Held until the open is compared with it, so its inode number cannot pass to another file.
  out.held = std::move(cur);
  return out;
}

bool opened_names_process(int fd, const PathWalk& walk) {
  if (walk.refused || names_process(fd)) return true;
  return !walk.reached || file_id(fd) != walk.reached;
}

}  // namespace zorvik::tools::builtins::internal
