#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <child_spawn/child_spawn.hpp>

extern char** environ;

namespace child_spawn {

namespace {

// Set once this process reaps its orphaned descendants; until then nothing is tracked.
std::atomic<bool> g_subreaper{false};
// The children spawn() started that wait() has not reaped yet. Held across a start and its
// entry, and across a reaping pass, so a pass never mistakes a new child for an orphan.
std::mutex g_mutex;
std::set<pid_t> g_own;

struct Proc {
  pid_t pid = 0;
  pid_t ppid = 0;
  char state = '?';
  unsigned long long start = 0;  // clock ticks after boot
};

// One process's line of /proc/<pid>/stat; false when it is gone.
bool read_proc(pid_t pid, Proc& p) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  std::FILE* f = std::fopen(path, "re");
  if (f == nullptr) return false;
  char buf[1024];
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // The command name may hold anything, ")" included: the fields start after the last one.
  const std::string_view text(buf, n);
  const auto close = text.rfind(')');
  if (close == std::string_view::npos || close + 2 >= text.size()) return false;
  const char* q = buf + close + 2;
  p.pid = pid;
  p.state = *q++;
  char* end = nullptr;
  p.ppid = static_cast<pid_t>(std::strtol(q, &end, 10));
  // Fields 5 to 21 lie between the parent's id and the start time (field 22).
  q = end;
  for (int field = 5; field <= 21 && q != nullptr && *q != '\0'; ++field) {
    std::strtoull(q, &end, 10);
    q = end;
  }
  p.start = std::strtoull(q, &end, 10);
  return true;
}

std::vector<Proc> process_table() {
  std::vector<Proc> out;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return out;
  while (const dirent* e = ::readdir(d)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    Proc p;
    if (read_proc(static_cast<pid_t>(pid), p)) out.push_back(p);
  }
  ::closedir(d);
  return out;
}

bool ended(char state) { return state == 'Z' || state == 'X'; }

// The orphans handed to this process: its children that spawn() did not start. g_mutex held.
bool orphan(const Proc& p, pid_t self) { return p.ppid == self && !g_own.contains(p.pid); }

void reap_orphans_locked() {
  const pid_t self = ::getpid();
  for (const Proc& p : process_table())
    if (ended(p.state) && orphan(p, self)) ::waitpid(p.pid, nullptr, WNOHANG);
}

}  // namespace

bool become_subreaper() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) return false;
  g_subreaper = true;
  return true;
}

pid_t wait_child(pid_t pid, int* status, int flags) {
  pid_t r;
  while ((r = ::waitpid(pid, status, flags)) < 0 && errno == EINTR) {}
  if (r == pid && g_subreaper) {
    std::lock_guard lock(g_mutex);
    g_own.erase(pid);
  }
  return r;
}

void reap_orphans() {
  if (!g_subreaper) return;
  std::lock_guard lock(g_mutex);
  reap_orphans_locked();
}

void end_descendants(pid_t root) {
  const pid_t self = ::getpid();
  const bool subreaper = g_subreaper;
  Proc root_proc;
  const bool root_known = read_proc(root, root_proc);
  // Stopped first, the group at once and then each process found, so that none of them forks
  // or ends (handing its children on) while the tree is being found.
  ::kill(-root, SIGSTOP);
  std::set<pid_t> found{root};
  std::set<pid_t> orphans;  // ours to reap
  for (int round = 0; round < 64; ++round) {
    const std::vector<Proc> table = process_table();
    std::multimap<pid_t, const Proc*> children;
    for (const Proc& p : table) children.emplace(p.ppid, &p);
    std::vector<pid_t> todo{root};
    if (subreaper && root_known) {
      std::lock_guard lock(g_mutex);
      for (const Proc& p : table)
        if (p.pid != root && orphan(p, self) && p.start >= root_proc.start) {
          todo.push_back(p.pid);
          orphans.insert(p.pid);
        }
    }
    bool grew = false;
    std::set<pid_t> seen;
    while (!todo.empty()) {
      const pid_t pid = todo.back();
      todo.pop_back();
      if (!seen.insert(pid).second) continue;
      if (found.insert(pid).second) grew = true;
      ::kill(pid, SIGSTOP);
      auto [lo, hi] = children.equal_range(pid);
      for (auto it = lo; it != hi; ++it) todo.push_back(it->second->pid);
    }
    if (!grew && round > 0) break;
  }
  for (pid_t pid : found) ::kill(pid, SIGKILL);
  ::kill(-root, SIGKILL);
  if (!subreaper) return;  // the orphans of the killed went to another reaper
  // Whatever was killed below `root` comes to us as its parents end: reap it as it arrives,
  // or until it belongs to another reaper or the wait runs out.
  for (pid_t pid : found)
    if (pid != root) orphans.insert(pid);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!orphans.empty() && std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(g_mutex);
      for (auto it = orphans.begin(); it != orphans.end();) {
        Proc p;
        bool done = !read_proc(*it, p);
        if (!done && orphan(p, self) && ended(p.state))
          done = ::waitpid(*it, nullptr, WNOHANG) == *it;
        else if (!done)
          done = p.ppid != self && !found.contains(p.ppid);
        it = done ? orphans.erase(it) : std::next(it);
      }
    }
    if (!orphans.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::vector<std::string> merged_environment(std::span<const std::pair<std::string, std::string>> overrides) {
  const auto overridden = [&](std::string_view name) {
    for (const auto& [k, v] : overrides)
      if (k == name) return true;
    return false;
  };
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (!overridden(entry.substr(0, entry.find('=')))) out.emplace_back(entry);
  }
  for (std::size_t i = 0; i < overrides.size(); ++i) {
    bool later = false;
    for (std::size_t j = i + 1; j < overrides.size() && !later; ++j) later = overrides[j].first == overrides[i].first;
    if (!later) out.push_back(overrides[i].first + "=" + overrides[i].second);
  }
  return out;
}

std::expected<pid_t, int> spawn(const std::string& program, std::span<const std::string> args,
                                const std::vector<std::string>* environment, Streams streams, Options options) {
  if (program.empty()) return std::unexpected(ENOENT);
  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argv_s.size() + 1);
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (environment != nullptr) {
    envp.reserve(environment->size() + 1);
    for (const auto& e : *environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (streams.in >= 0) posix_spawn_file_actions_adddup2(&fa, streams.in, 0);
  if (streams.out >= 0) posix_spawn_file_actions_adddup2(&fa, streams.out, 1);
  if (streams.err >= 0) posix_spawn_file_actions_adddup2(&fa, streams.err, 2);
  if (options.close_other_descriptors) posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  if (options.default_all_signals) {
    sigfillset(&defaults);
  } else {
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
  }
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  std::unique_lock<std::mutex> lock;
  if (g_subreaper) {
    lock = std::unique_lock(g_mutex);
    reap_orphans_locked();
  }
  const int rc =
      ::posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), environment != nullptr ? envp.data() : environ);
  if (rc == 0 && lock) g_own.insert(pid);
  if (lock) lock.unlock();
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

}  // namespace child_spawn
