/*
 * Starts a child process with piped standard streams, ends it together with its process group, and
 * splits its output into lines of bounded length. A ChildProcess owns one pid and the parent's
 * pipe ends; its status is stored once the child is reaped, and every later call answers from that
 * stored value. Destroying or overwriting the object kills and reaps a child that is still
 * running. LineReader works on a plain descriptor, which must stay open for as long as it is read.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <child_spawn/child_spawn.hpp>
#include <keychain/keychain.hpp>
#include <quillmarch/ai_process.hpp>

namespace quillmarch::ai_host {

// The setting is process-wide and made once. With SIGPIPE ignored, writing to a child that has
// closed its input fails with EPIPE instead of ending this process.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
  });
}

namespace {

std::string errno_text(int e) { return std::strerror(e); }

// Closes whichever ends it still holds. An end handed to a new owner must be replaced by -1, as
// start() does; the child's ends stay here and close when start() returns, without which the
// parent would not see end of file after the child exits.
struct Pipe {
  int r = -1, w = -1;
  ~Pipe() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
};

bool make_pipe(Pipe& p) {
  int fds[2];
  // Close-on-exec is set as the pipe is created, so a child spawned at the same moment by another
  // thread cannot inherit an end and hold the pipe open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  p.r = fds[0];
  p.w = fds[1];
  return true;
}

}  // namespace

std::expected<ChildProcess, std::string> ChildProcess::start(const ChildCommand& command) {
  ignore_sigpipe();
  Pipe in, out, err;
  if ((command.stdin_pipe && !make_pipe(in)) || !make_pipe(out) || !make_pipe(err))
    return std::unexpected(errno_text(errno));
  int null_fd = -1;
  if (!command.stdin_pipe) {
    // Without an input pipe the child reads end of file at once instead of sharing this process's
    // standard input.
    null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0) return std::unexpected(errno_text(errno));
  }

  // The environment: this process's, with the given variables replaced or added.
  std::vector<std::pair<std::string, std::string>> overrides;
  overrides.reserve(command.env.size());
  for (const auto& v : command.env) overrides.emplace_back(v.name, v.value);
  std::vector<std::string> env = child_spawn::merged_environment(overrides);
  // Ignored signals stay ignored across exec, so the default handling is asked for here; otherwise
  // the child would inherit the SIGPIPE setting made above.
  const auto pid = child_spawn::spawn(command.program, command.args, &env,
                                      {.in = command.stdin_pipe ? in.r : null_fd, .out = out.w, .err = err.w},
                                      {.default_all_signals = true});
  // The environment may carry a key: scrub this side's copies.
  for (auto& e : env) keychain::secure_zero(e);
  for (auto& [name, value] : overrides) keychain::secure_zero(value);
  if (null_fd >= 0) ::close(null_fd);
  if (!pid) return std::unexpected(errno_text(pid.error()));

  ChildProcess c;
  c.pid_ = *pid;
  if (command.stdin_pipe) c.in_ = fs_private::File(std::exchange(in.w, -1));
  c.out_ = fs_private::File(std::exchange(out.r, -1));
  c.err_ = fs_private::File(std::exchange(err.r, -1));
  return c;
}

// The source is left with pid -1 and no status, so its destructor finds no child to kill.
ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      status_(std::exchange(o.status_, std::nullopt)),
      in_(std::move(o.in_)),
      out_(std::move(o.out_)),
      err_(std::move(o.err_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    // The child held so far is killed and reaped before its pid is overwritten, or it would be
    // left running with no owner.
    stop();
    pid_ = std::exchange(o.pid_, -1);
    status_ = std::exchange(o.status_, std::nullopt);
    in_ = std::move(o.in_);
    out_ = std::move(o.out_);
    err_ = std::move(o.err_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { stop(); }

// The leader is only looked at (not reaped) first: while it is a zombie its process group id
// cannot be taken by anyone else, so what is left of the group can be killed safely before
// the leader is reaped.
std::optional<int> ChildProcess::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  siginfo_t info{};
  // With WNOHANG, waitid also returns 0 when the child is still running, leaving si_pid at the
  // zero set above; comparing the pid tells the two cases apart.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) reap();
  return status_;
}

// Blocks until the child exits and returns the raw wait status, to be read with the WIFEXITED
// family. The result is -1 when there is no child or its status could not be collected.
int ChildProcess::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return -1;
  siginfo_t info{};
  int r;
  do r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  while (r < 0 && errno == EINTR);
  reap();
  return *status_;
}

// The group is killed while the leader still holds its id, then the leader is collected. Setting
// `status_` afterwards stops kill_group() from signalling an id that the system may have given to
// another process.
void ChildProcess::reap() {
  ::kill(-pid_, SIGKILL);
  int st = 0;
  pid_t r;
  do r = ::waitpid(pid_, &st, 0);
  while (r < 0 && errno == EINTR);
  status_ = r == pid_ ? st : -1;
}

void ChildProcess::kill_group() noexcept {
  if (pid_ <= 0 || status_) return;
  ::kill(-pid_, SIGKILL);
}

// May be called repeatedly: once a status is stored, just the pipes are reset. Pipes that were
// moved out beforehand belong to their new owner and stay open.
void ChildProcess::stop() noexcept {
  if (pid_ > 0 && !status_) {
    kill_group();
    wait();
  }
  in_ = fs_private::File();
  out_ = fs_private::File();
  err_ = fs_private::File();
}

LineReader::LineReader(int fd, std::size_t max_line, bool cut_long_lines)
    : fd_(fd), max_(max_line), cut_(cut_long_lines) {}

bool LineReader::fill() {
  if (eof_) return false;
  // Consumed bytes are dropped only when they make up at least half the buffer, which keeps the
  // copying low. The scan mark moves along: with 100 bytes, start 60 and scan 80, the buffer
  // shrinks to 40 and the scan mark becomes 20.
  if (start_ > 0 && start_ >= pending_.size() / 2) {
    pending_.erase(0, start_);
    scan_ = scan_ > start_ ? scan_ - start_ : 0;
    start_ = 0;
  }
  char buf[kBuffer];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A read error ends the stream in the same way as end of file.
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    pending_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
}

LineReader::Got LineReader::next(std::string& line) {
  bool skipping = false;
  for (;;) {
    const auto nl = pending_.find('\n', std::max(start_, scan_));
    // When no line feed was found, the next search begins at the newly read bytes rather than
    // going over the old ones. After a hit the mark returns to 0 and `start_` takes over.
    scan_ = nl == std::string::npos ? pending_.size() : 0;
    if (nl != std::string::npos) {
      if (skipping) {
        start_ = nl + 1;
        if (!cut_) return Got::Skipped;
        return Got::Line;  // `line` already holds the cut head
      }
      std::size_t end = nl;
      if (end > start_ && pending_[end - 1] == '\r') --end;
      line.assign(pending_, start_, end - start_);
      start_ = nl + 1;
      // An overlong line may arrive whole in one read, so the limit is applied here as well as to
      // unfinished lines below.
      if (line.size() > max_) {
        if (!cut_) return Got::Skipped;
        line.resize(max_);
      }
      return Got::Line;
    }
    // With a limit of 4 and cutting on, "abcde" followed by "f\n" keeps "abcd", throws the buffer
    // away, and returns "abcd" once the line feed is seen. Memory stays bounded however long the
    // line is.
    if (!skipping && pending_.size() - start_ > max_) {
      // Too long: keep the head when cutting, then drop the rest up to the line feed.
      if (cut_) line.assign(pending_, start_, max_);
      skipping = true;
    }
    if (skipping) {
      pending_.clear();
      start_ = 0;
      scan_ = 0;
    }
    if (!fill()) {
      if (skipping) return cut_ ? Got::Line : Got::Skipped;
      // A last line without a line feed is still delivered; the call after it returns End.
      if (start_ < pending_.size()) {
        line.assign(pending_, start_, std::string::npos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pending_.clear();
        start_ = scan_ = 0;
        return Got::Line;
      }
      return Got::End;
    }
  }
}

}  // namespace quillmarch::ai_host
