// What the built-in tools share (see builtin_shared.hpp).
#include "builtin_shared.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <file_io/read.hpp>
#include <zorvik/config.hpp>

namespace zorvik::tools::builtins::internal {

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace {

// Decides which files the tools must keep away from, and supplies the stop, open and text helpers
// they share. Credential checks work in two ways: credential_places yields resolved paths for a
// comparison by name, and credential_file_ids turns those places into device and inode pairs for a
// comparison by opened descriptor. A WorkStop joins the awaiting call to its working thread
// through one shared State: the thread attaches itself, and a request sets a flag and signals it
// until it detaches. Text is cut only between UTF-8 characters.
std::vector<fs::path> homes() {
  std::vector<fs::path> out{home_dir()};
  // The account's own home counts beside home_dir(), in case the two differ. When they are equal
  // the places appear twice, which changes no membership test.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) out.emplace_back(pw->pw_dir);
  return out;
}

FileId id_of(const struct stat& st) { return FileId{st.st_dev, st.st_ino}; }

// Takes over dir_fd: closedir releases it, or close when fdopendir fails. Links are neither
// followed nor recorded, and the depth bound limits both the recursion and the descriptors held
// open, one per level.
void collect_ids(int dir_fd, int depth, std::set<FileId>& out) {
  DIR* d = ::fdopendir(dir_fd);
  if (!d) {
    ::close(dir_fd);
    return;
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      out.insert(id_of(st));
    } else if (S_ISDIR(st.st_mode) && depth < 16) {
      const int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) collect_ids(sub, depth + 1, out);
    }
  }
  ::closedir(d);
}

// The signal that breaks a stopped call's thread out of a system call. SIGURG is ignored by
// default, so one that ever arrived without the handler in place would do nothing.
constexpr int kBreakSignal = SIGURG;
// A call entered just after the work looked at the stop misses a signal: it is sent again
// every kResendEvery, kResends times, then the work is left to end where the kernel lets it.
constexpr auto kResendEvery = std::chrono::milliseconds(10);
// 100 sends at 10 ms each keep the signal coming for about one second.
constexpr int kResends = 100;

// Empty on purpose: a caught signal interrupts a blocking call, while an ignored one would not.
extern "C" void on_break_signal(int) {}

// A handler without SA_RESTART, so that the interrupted call returns EINTR. One the program
// installed itself is left alone.
void install_break_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction old {};
    if (::sigaction(kBreakSignal, nullptr, &old) != 0) return;
    if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) return;
    struct sigaction sa {};
    sa.sa_handler = on_break_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    ::sigaction(kBreakSignal, &sa, nullptr);
  });
}

}  // namespace

// Held jointly by the copies of a WorkStop and the resending thread, so it outlives whichever ends
// first. `mu` guards everything but `stop`, and `thread` is meaningful only while `attached` is
// true.
struct WorkStop::State {
  std::atomic<bool> stop{false};
  std::mutex mu;
  bool attached = false;
  // Set by the first request that finds a thread attached, so later requests start no second
  // sender.
  bool signalling = false;
  pthread_t thread{};
};

WorkStop::WorkStop() : state_(std::make_shared<State>()) {}

bool WorkStop::requested() const { return state_->stop.load(std::memory_order_acquire); }

void WorkStop::request() const {
  // The flag is set before `attached` is read: a thread that attaches later gets no signal from
  // this request but finds requested() true at its first look.
  state_->stop.store(true, std::memory_order_release);
  {
    std::lock_guard lock(state_->mu);
    if (!state_->attached || state_->signalling) return;
    state_->signalling = true;
    ::pthread_kill(state_->thread, kBreakSignal);
  }
  try {
    // Captures the state and not `this`, since the WorkStop may be gone while this thread still
    // sleeps.
    std::thread([s = state_] {
      for (int i = 0; i < kResends; ++i) {
        std::this_thread::sleep_for(kResendEvery);
        // Locked only after the sleep, so a detaching thread is not held up for the interval. The
        // lock spans the check and the kill, so the target cannot detach and exit between them.
        std::lock_guard lock(s->mu);
        if (!s->attached) return;
        ::pthread_kill(s->thread, kBreakSignal);
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to send it again: the one signal sent and the flag are all there is.
  }
}

// The handler is installed and the signal unblocked (a new thread inherits its creator's mask)
// before `attached` is published, so a request never signals a thread that is not ready. `stop` is
// kept by reference and must outlive this object.
WorkStop::Attached::Attached(const WorkStop& stop) : stop_(stop) {
  install_break_handler();
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, kBreakSignal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  std::lock_guard lock(stop_.state_->mu);
  stop_.state_->attached = true;
  stop_.state_->thread = ::pthread_self();
}

// Waits for a signal being sent under the lock; once it returns, none is sent to this thread any
// more.
WorkStop::Attached::~Attached() {
  std::lock_guard lock(stop_.state_->mu);
  stop_.state_->attached = false;
}

bool is_fifo_socket_or_device(mode_t mode) {
  return S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode) || S_ISBLK(mode);
}

bool names_fifo_socket_or_device(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return true;
  return is_fifo_socket_or_device(st.st_mode);
}

// On Linux, ENOENT gives "No such file or directory (os error 2)".
std::string sys_text(int err) { return std::strerror(err) + std::string(" (os error ") + std::to_string(err) + ")"; }

// Builds a JSON schema in which each field is a string and required; an optional or typed field
// would need more than a FieldDoc.
json_io::JsonValue schema(const char* title, std::initializer_list<FieldDoc> fields) {
  bj::object props;
  bj::array required;
  for (const auto& f : fields) {
    bj::object p;
    p["type"] = "string";
    p["description"] = f.description;
    props[f.name] = std::move(p);
    required.emplace_back(f.name);
  }
  bj::object s;
  s["type"] = "object";
  s["properties"] = std::move(props);
  s["required"] = std::move(required);
  s["title"] = title;
  s["$schema"] = "https://json-schema.org/draft/2020-12/schema";
  return json_io::JsonValue(bj::value(std::move(s)));
}

std::vector<fs::path> credential_places() {
  std::vector<fs::path> raw;
  for (const auto& h : homes()) {
    raw.push_back(h / ".zorvik" / "auth.json");
    raw.push_back(h / ".zorvik" / "config.json");
    raw.push_back(h / ".ssh");
    raw.push_back(h / ".gnupg");
    raw.push_back(h / ".config" / "quillmarch" / "mcp");
    raw.push_back(h / ".config" / "quillmarch" / "zorvik-agent");
  }
  if (const char* p = std::getenv("ZORVIK_AUTH_JSON"); p && *p) raw.emplace_back(p);
  if (const char* p = std::getenv("ZORVIK_CONFIG_JSON"); p && *p) raw.emplace_back(p);
  if (const char* p = std::getenv("LOCALAPPDATA"); p && *p) {
    raw.push_back(fs::path(p) / "quillmarch" / "mcp");
    raw.push_back(fs::path(p) / "quillmarch" / "zorvik-agent");
  }
  if (const char* p = std::getenv("XDG_CONFIG_HOME"); p && *p) {
    raw.push_back(fs::path(p) / "quillmarch" / "mcp");
    raw.push_back(fs::path(p) / "quillmarch" / "zorvik-agent");
  }
  std::vector<fs::path> out;
  for (const auto& r : raw) {
    std::error_code ec;
    fs::path w = fs::weakly_canonical(fs::absolute(r, ec), ec);
    out.push_back(ec ? r.lexically_normal() : w);
  }
  return out;
}

// Compares whole components, so "/h/.ssh/id" lies inside "/h/.ssh" but "/h/.sshx" does not. A path
// equal to the place counts as inside. Both sides should be resolved first, as nothing here looks
// at the disk.
bool inside(const fs::path& p, const fs::path& place) {
  auto pi = p.begin(), qi = place.begin();
  for (; qi != place.end(); ++qi, ++pi) {
    if (qi->empty() && std::next(qi) == place.end()) return true;  // a trailing separator
    if (pi == p.end() || *pi != *qi) return false;
  }
  return true;
}

std::set<FileId> credential_file_ids(const std::vector<fs::path>& places) {
  std::set<FileId> out;
  for (const auto& place : places) {
    struct stat st {};
    if (::lstat(place.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      out.insert(id_of(st));
    } else if (S_ISDIR(st.st_mode)) {
      const int fd = ::open(place.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) collect_ids(fd, 0, out);
    }
  }
  return out;
}

bool holds_credentials(int fd, const std::set<FileId>& ids) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return true;  // unknown: refused
  return ids.contains(id_of(st));
}

// On success the caller owns the descriptor and has to close it.
std::expected<int, std::string> open_regular(const fs::path& path, bool follow_links) {
  auto fd = file_io::open_regular(path, {.follow_links = follow_links});
  if (!fd) {
    const file_io::ReadError& e = fd.error();
    if (e.kind == file_io::ReadError::Kind::System) return std::unexpected(sys_text(e.error));
    if (e.error == EISDIR) return std::unexpected(sys_text(EISDIR));
    return std::unexpected(std::string(kReadBlockingRefusal));
  }
  return *fd;
}

// Steps back over at most three bytes to find the lead byte and compares the length it announces
// with what is there. For "a" E4 B8, E4 is found at back = 2 and needs 3, so 2 is returned; with
// the third byte present the result is 0.
std::size_t unfinished_tail(std::string_view s) {
  for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    const auto c = static_cast<unsigned char>(s[s.size() - back]);
    if (c < 0x80) return 0;
    if (c >= 0xC0) {
      const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      return need > back ? back : 0;
    }
  }
  return 0;
}

// `total` is the size reported and may exceed kept.size() when the caller kept only a part. The
// cut moves back off continuation bytes: "a中" with limit 2 would split the character, so k drops
// to 1 and only "a" stays.
std::string cut_note(std::string_view kept, std::size_t total, std::size_t limit) {
  std::size_t k = std::min(limit, kept.size());
  while (k > 0 && k < kept.size() && (static_cast<unsigned char>(kept[k]) & 0xC0) == 0x80) --k;
  return std::string(kept.substr(0, k)) + "\n...[已截断：共 " + std::to_string(total) + " 字节，仅保留前 " +
         std::to_string(k) + " 字节]";
}

}  // namespace zorvik::tools::builtins::internal

namespace zorvik::tools::builtins {

using namespace internal;
namespace fs = std::filesystem;

// The limit applies to the text alone; the note is added on top of it.
std::string truncate_with_note(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  return cut_note(text, text.size(), limit);
}

// Links in the existing part of the path are resolved before the comparison, so a link leading
// into a place is recognised, and the path itself need not exist.
bool is_credential_path(const fs::path& path) {
  std::error_code ec;
  const fs::path w = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return false;
  for (const auto& place : credential_places())
    if (inside(w, place)) return true;
  return false;
}

}  // namespace zorvik::tools::builtins
