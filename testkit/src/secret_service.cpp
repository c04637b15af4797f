/*
 * Starts a private D-Bus session bus and, on request, a gnome-keyring daemon on it, then reruns
 * the current test program as a child that sees both through its environment. The constructor
 * brings things up in order: folders, bus, bus address, keyring, and a probe until the keyring
 * answers. A failed step leaves its text in the error string and ends the constructor early. The
 * state object holds the pids, folders and variables that the later steps, run_in_child() and the
 * destructor share. Two marker variables tell the child where it runs and which process is the
 * keyring.
 */
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <child_spawn/child_spawn.hpp>
#include <testkit/secret_service.hpp>
#include <testkit/temp_dir.hpp>

namespace testkit {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Set to "1" by run_in_child() and tested by in_secret_service_child(), so a test can tell the
// rerun from the first run.
constexpr const char* kChildMarker = "QM_SECRET_SERVICE_CHILD";
// Carries the keyring's pid as decimal text, so that the child can signal a daemon it did not
// start itself.
constexpr const char* kKeyringPid = "QM_SECRET_SERVICE_KEYRING_PID";

// A session bus of its own: anyone of this user may talk and own names; no service files, so
// nothing is started on demand.
std::string bus_config(const std::string& listen) {
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>)" +
         listen + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

// Ends a child's process group (stopped or not), then reaps the child.
void stop_child(pid_t pid) {
  // -1 marks a child that was not started or is already reaped. Negated, it would address pid 1,
  // and 0 would address the caller's own process group.
  if (pid <= 0) return;
  ::kill(-pid, SIGCONT);
  ::kill(-pid, SIGTERM);
  // A stopped process acts on SIGTERM only once it continues, hence the SIGCONT before it. The
  // group then has five seconds before SIGKILL.
  const auto end = std::chrono::steady_clock::now() + 5s;
  int status = 0;
  // Zero means still running. The pid (now reaped) and -1 (nothing to wait for) both end the loop.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
}

// The first line `fd` carries within `limit`; empty when none came.
std::string read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto end = std::chrono::steady_clock::now() + limit;
  // A read may bring just part of the line, so the pieces are collected until a newline shows up.
  while (line.find('\n') == std::string::npos) {
    // The time left is computed anew in each round, so several short reads together cannot exceed
    // the limit. Less than one millisecond rounds down to 0 and counts as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left <= 0ms) return {};
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the check of the time left.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // End of file before a newline means that the writer is gone; a partial line is discarded.
    if (n <= 0) return {};
    line.append(buf, static_cast<std::size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

// Truncating matters for the keyring probe, which opens the same file again for each attempt and
// must not find an older answer in it.
int open_log(const fs::path& p) { return ::open(p.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600); }

}  // namespace

// Shared by the constructor, run_in_child() and the destructor. The temporary folder goes away
// with this object, after the destructor's body has stopped the daemons that log into it.
struct SecretServiceSession::State {
  TempDir dir{"qm-secret-service"};
  fs::path run;  // the runtime folder (removed by the session)
  std::string error;
  bool bus_running = false;
  pid_t bus = -1;
  pid_t keyring = -1;
  // Variables laid over the inherited environment. The bus address joins them once the bus has
  // reported it, so an environment built earlier lacks it.
  std::vector<std::pair<std::string, std::string>> env;

  // Joins the session's variables with those of one call and merges them into the process
  // environment, giving "NAME=value" strings.
  std::vector<std::string> environment(std::vector<std::pair<std::string, std::string>> more = {}) const {
    auto all = env;
    all.insert(all.end(), more.begin(), more.end());
    auto merged = child_spawn::merged_environment(all);
    // A variable given as empty is dropped altogether.
    std::erase_if(merged, [&](const std::string& e) {
      // Just entries that end in '=' can be empty ones. The length test below then demands the
      // whole name: DESKTOP_SESSION has 15 characters, so its entry must have 16. Variables that
      // were inherited empty but are not listed here stay.
      if (!e.ends_with('=')) return false;
      for (const auto& [k, v] : all)
        if (v.empty() && e.size() == k.size() + 1 && e.starts_with(k)) return true;
      return false;
    });
    return merged;
  }

  // Waits until the keyring serves a default collection on the bus.
  bool keyring_ready() {
    // Repeats a dbus-send call with a 50 ms pause between attempts. The deadline is checked
    // between attempts, so a last call can run past the 30 seconds by its own reply timeout.
    const auto end = std::chrono::steady_clock::now() + 30s;
    const fs::path out = dir / "alias.txt";
    const auto envp = environment();
    const std::vector<std::string> args{"--session",
                                        "--print-reply",
                                        "--reply-timeout=2000",
                                        "--dest=org.freedesktop.secrets",
                                        "/org/freedesktop/secrets",
                                        "org.freedesktop.Secret.Service.ReadAlias",
                                        "string:default"};
    while (std::chrono::steady_clock::now() < end) {
      // A keyring that has exited cannot become ready, so waiting stops at once. This call has
      // also reaped it, and resetting the pid keeps the destructor from signalling a number that
      // may belong to another process by then.
      if (::waitpid(keyring, nullptr, WNOHANG) == keyring) {
        keyring = -1;
        return false;
      }
      const int fd = open_log(out);
      auto pid = child_spawn::spawn("dbus-send", args, &envp, {.in = -1, .out = fd, .err = fd});
      ::close(fd);
      if (!pid) return false;
      int status = 0;
      ::waitpid(*pid, &status, 0);
      // Success of the call is not enough: the service answers with the path "/" while no default
      // collection exists. A path containing "/collection/" shows that there is one.
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && read_file(out).find("/collection/") != std::string::npos)
        return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
};

// Each early return leaves a complete object, so the destructor still runs and stops whatever was
// started.
SecretServiceSession::SecretServiceSession(Keyring keyring) : s_(std::make_unique<State>()) {
  // The bus socket and the keyring's control socket live in the runtime folder, whose path must
  // stay short enough for a socket address whatever TMPDIR is.
  char run_template[] = "/tmp/qm-bus-XXXXXX";
  if (::mkdtemp(run_template) == nullptr) {
    s_->error = "no runtime folder under /tmp";
    return;
  }
  s_->run = run_template;
  // The home folder lies in the temporary directory, so the daemons find none of the user's own
  // settings or keyrings there.
  const fs::path run = s_->run, home = s_->dir / "home";
  for (const auto& d : {run, home, home / ".local" / "share", home / ".config", home / ".cache"})
    fs::create_directories(d);
  fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path socket = run / "bus";
  write_file(s_->dir / "bus.conf", bus_config("unix:path=" + socket.string()));
  s_->env = {{"HOME", home.string()},
             {"XDG_DATA_HOME", (home / ".local" / "share").string()},
             {"XDG_CONFIG_HOME", (home / ".config").string()},
             {"XDG_CACHE_HOME", (home / ".cache").string()},
             {"XDG_RUNTIME_DIR", run.string()},
             // The desktop picks the keychain's backend; here it is always the Secret Service.
             {"XDG_CURRENT_DESKTOP", ""},
             {"KDE_FULL_SESSION", ""},
             {"DESKTOP_SESSION", ""},
             {"GSETTINGS_BACKEND", "memory"}};

  // The bus daemon prints its address to its standard output, which is the write end of this pipe.
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    s_->error = "pipe failed";
    return;
  }
  const int log = open_log(s_->dir / "dbus.log");
  const auto bus_env = s_->environment();
  const std::vector<std::string> bus_args{"--config-file=" + (s_->dir / "bus.conf").string(), "--nofork",
                                          "--print-address=1"};
  auto bus = child_spawn::spawn("dbus-daemon", bus_args, &bus_env, {.in = -1, .out = pipe_fds[1], .err = log});
  ::close(pipe_fds[1]);
  ::close(log);
  if (!bus) {
    ::close(pipe_fds[0]);
    s_->error = "dbus-daemon could not be started (errno " + std::to_string(bus.error()) +
                "; scripts/install-deps installs it)";
    return;
  }
  s_->bus = *bus;
  // The parent's copy of the write end is closed by now. A daemon that dies early therefore gives
  // end of file here instead of costing the full 20 seconds.
  const std::string address = read_line(pipe_fds[0], 20s);
  ::close(pipe_fds[0]);
  if (address.empty()) {
    s_->error = "the session bus did not start: " + read_file(s_->dir / "dbus.log");
    return;
  }
  // Set before the keyring is tried, so the bus can count as running while error() reports a
  // keyring failure.
  s_->bus_running = true;
  s_->env.emplace_back("DBUS_SESSION_BUS_ADDRESS", address);
  if (keyring == Keyring::None) return;

  // gnome-keyring reads the login password from its standard input, creates the login
  // collection with it and unlocks it. A socket, so that a daemon gone early costs no SIGPIPE.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipe_fds) != 0) {
    s_->error = "socketpair failed";
    return;
  }
  const int klog = open_log(s_->dir / "keyring.log");
  const std::vector<std::string> keyring_args{"--foreground", "--unlock", "--components=secrets"};
  // Built after the address was added, because the keyring needs it to find this bus.
  const auto keyring_env = s_->environment();
  auto k = child_spawn::spawn("gnome-keyring-daemon", keyring_args, &keyring_env,
                              {.in = pipe_fds[0], .out = klog, .err = klog});
  ::close(pipe_fds[0]);
  ::close(klog);
  if (!k) {
    ::close(pipe_fds[1]);
    s_->error = "gnome-keyring-daemon could not be started (errno " + std::to_string(k.error()) +
                "; scripts/install-deps installs gnome-keyring)";
    return;
  }
  s_->keyring = *k;
  // Sent without a newline; closing the socket right after it gives the daemon its end of input.
  constexpr std::string_view kPassword = "test-login-password";
  (void)!::send(pipe_fds[1], kPassword.data(), kPassword.size(), MSG_NOSIGNAL);
  ::close(pipe_fds[1]);
  if (!s_->keyring_ready()) s_->error = "the keyring did not come up: " + read_file(s_->dir / "keyring.log");
}

// The keyring goes first, as it is a client of the bus. The runtime folder with their sockets
// follows once both are gone, and the error code overload keeps a failed removal from throwing out
// of a destructor.
SecretServiceSession::~SecretServiceSession() {
  stop_child(s_->keyring);
  stop_child(s_->bus);
  std::error_code ec;
  if (!s_->run.empty()) fs::remove_all(s_->run, ec);
}

bool SecretServiceSession::bus_running() const { return s_->bus_running; }
const std::string& SecretServiceSession::error() const { return s_->error; }

// Reruns this test program with the given filter inside the session, and waits for it up to the
// limit. Both output streams go to one log, which is returned with the status.
SecretServiceSession::ChildEnd SecretServiceSession::run_in_child(const std::string& gtest_filter,
                                                                  std::chrono::seconds limit) {
  ChildEnd end;
  // The link names the running executable, whatever the working directory or argv[0] is.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const fs::path out = s_->dir / "child.log";
  // The empty values remove these variables from the child. Inherited sharding could skip the
  // filtered test, and an inherited output setting could overwrite the parent's report.
  std::vector<std::pair<std::string, std::string>> more{
      {kChildMarker, "1"}, {"GTEST_TOTAL_SHARDS", ""}, {"GTEST_SHARD_INDEX", ""}, {"GTEST_OUTPUT", ""}};
  if (s_->keyring > 0) more.emplace_back(kKeyringPid, std::to_string(s_->keyring));
  const auto envp = s_->environment(std::move(more));
  const int fd = open_log(out);
  const std::vector<std::string> args{"--gtest_filter=" + gtest_filter};
  auto pid = child_spawn::spawn(self, args, &envp, {.in = -1, .out = fd, .err = fd});
  ::close(fd);
  if (!pid) {
    end.output = "the test program could not be started again (errno " + std::to_string(pid.error()) + ")";
    return end;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(*pid, &status, WNOHANG);
    if (r == *pid) break;
    // An interrupted wait is tried again; any other error ends the loop with status still 0.
    if (r < 0 && errno != EINTR) break;
    // The kill goes to the whole process group, so that helpers of the test go too. The log
    // collected so far is still returned.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-*pid, SIGKILL);
      ::waitpid(*pid, &status, 0);
      end.output = read_file(out) + "\n(killed after " + std::to_string(limit.count()) + " s)";
      return end;
    }
    std::this_thread::sleep_for(20ms);
  }
  // Follows the shell's convention: exit code 3 gives 3, and an abort (signal 6) gives 128 + 6 =
  // 134.
  end.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  end.output = read_file(out);
  return end;
}

bool in_secret_service_child() {
  const char* v = std::getenv(kChildMarker);
  return v != nullptr && std::string_view(v) == "1";
}

// Meant for the child: it stops or continues the keyring by the pid from the environment. False
// means that no keyring was announced or that the signal failed. A keyring left frozen can still
// be ended, since stop_child() continues it first.
bool freeze_session_keyring(bool frozen) {
  const char* v = std::getenv(kKeyringPid);
  if (v == nullptr) return false;
  const pid_t pid = static_cast<pid_t>(std::atol(v));
  // atol() yields 0 for text that is no number, and kill() with 0 would stop the caller's own
  // group.
  return pid > 0 && ::kill(pid, frozen ? SIGSTOP : SIGCONT) == 0;
}

}  // namespace testkit
