#pragma once
// Child processes of the copilot (the agent, its version probe, the login program) and the
// line reading of their output. A child gets only its three standard streams (every other
// descriptor of this process is close-on-exec or closed at the start), runs in a process
// group of its own and is killed as a whole group, so programs it starts do not outlive it.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include <fs_private/fs_private.hpp>

namespace quillmarch::ai_host {

struct EnvVar {
  std::string name;
  std::string value;
  friend bool operator==(const EnvVar&, const EnvVar&) = default;
};

struct ChildCommand {
  std::string program;  // a name without "/" is looked up on PATH
  std::vector<std::string> args;
  std::vector<EnvVar> env;  // added to (or replacing in) this process's environment
  bool stdin_pipe = true;   // else the null device
};

// Writing to a child that has gone must fail with an error rather than end this process.
void ignore_sigpipe();

class ChildProcess {
 public:
  // The system error text on failure.
  [[nodiscard]] static std::expected<ChildProcess, std::string> start(const ChildCommand& command);

  ChildProcess(ChildProcess&& o) noexcept;
  ChildProcess& operator=(ChildProcess&& o) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills the group and reaps the child when it has not been reaped.
  ~ChildProcess();

  pid_t pid() const noexcept { return pid_; }
  fs_private::File& stdin_pipe() { return in_; }
  fs_private::File& stdout_pipe() { return out_; }
  fs_private::File& stderr_pipe() { return err_; }

  // The wait status once the child has ended (reaped now); none while it runs.
  std::optional<int> try_wait();
  // Waits for the end; the wait status.
  int wait();
  // SIGKILL to the whole process group (nothing once reaped).
  void kill_group() noexcept;
  // Kill, wait, close the pipes.
  void stop() noexcept;
  bool reaped() const noexcept { return status_.has_value(); }

 private:
  ChildProcess() = default;
  void reap();
  pid_t pid_ = -1;
  std::optional<int> status_;
  fs_private::File in_, out_, err_;
};

// Reads lines through a fixed buffer. A line longer than the limit is either skipped to its
// end or cut to the limit (the rest skipped), so a child cannot make this side buffer
// without bound.
class LineReader {
 public:
  enum class Got { Line, Skipped, End };
  static constexpr std::size_t kBuffer = 8192;

  LineReader(int fd, std::size_t max_line, bool cut_long_lines);
  // The next line without its line feed and a carriage return before it.
  Got next(std::string& line);

 private:
  bool fill();
  int fd_;
  std::size_t max_;
  bool cut_;
  std::string pending_;
  std::size_t start_ = 0;
  std::size_t scan_ = 0;  // no line feed before this position
  bool eof_ = false;
};

}  // namespace quillmarch::ai_host
