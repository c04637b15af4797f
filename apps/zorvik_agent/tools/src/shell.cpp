// The shell tool: one command through sh -c, its two streams read by a thread of its own under
// the time limit, every process it started ended when the limit passes or the call is dropped.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/awaitable.hpp>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <callback_await/callback_await.hpp>
#include <child_spawn/child_spawn.hpp>
#include <unicode_text/unicode_text.hpp>
#include <zorvik/readers.hpp>

#include "builtin_shared.hpp"

namespace zorvik::tools::builtins::internal {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

struct ShellOutcome {
  enum class Kind { Done, TimedOut, StartFailed, Dropped } kind = Kind::Done;
  std::string out, err;
  int status = 0;
  std::string error;
};

// The shared state of one running command; `dropped` is set when the caller stops waiting.
struct ShellRun {
  std::atomic<bool> dropped{false};
  int wake[2] = {-1, -1};  // written to wake the reader when the call is dropped
};

ShellOutcome run_shell(const std::string& command, const Limits& limits, const std::shared_ptr<ShellRun>& run) {
  ShellOutcome o;
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    o.kind = ShellOutcome::Kind::StartFailed;
    o.error = sys_text(errno);
    return o;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    o.kind = ShellOutcome::Kind::StartFailed;
    o.error = sys_text(errno);
    ::close(out[0]);
    ::close(out[1]);
    return o;
  }
  // The model's command is the one argument after "-c", never joined with other text.
  const std::vector<std::string> args{"-c", command};
  const auto spawned =
      child_spawn::spawn("sh", args, nullptr, {.out = out[1], .err = err[1]}, {.close_other_descriptors = false});
  ::close(out[1]);
  ::close(err[1]);
  if (!spawned) {
    ::close(out[0]);
    ::close(err[0]);
    o.kind = ShellOutcome::Kind::StartFailed;
    o.error = sys_text(spawned.error());
    return o;
  }
  const pid_t pid = *spawned;
  const auto deadline = std::chrono::steady_clock::now() + limits.shell_timeout;
  int fds[2] = {out[0], err[0]};
  std::string* into[2] = {&o.out, &o.err};
  bool open[2] = {true, true};
  char buf[65536];
  bool stop = false;
  while ((open[0] || open[1]) && !stop) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      o.kind = ShellOutcome::Kind::TimedOut;
      break;
    }
    pollfd p[3];
    int np = 0;
    int which[3];
    for (int i = 0; i < 2; ++i)
      if (open[i]) {
        p[np] = pollfd{fds[i], POLLIN, 0};
        which[np++] = i;
      }
    p[np] = pollfd{run->wake[0], POLLIN, 0};
    which[np++] = -1;
    const int r = ::poll(p, static_cast<nfds_t>(np), static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (r < 0 && errno != EINTR) {
      o.kind = ShellOutcome::Kind::StartFailed;
      o.error = sys_text(errno);
      break;
    }
    for (int k = 0; k < np && r > 0; ++k) {
      if (!p[k].revents) continue;
      if (which[k] < 0) {
        stop = true;
        o.kind = ShellOutcome::Kind::Dropped;
        continue;
      }
      const int i = which[k];
      const ssize_t n = ::read(fds[i], buf, sizeof buf);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        open[i] = false;
        continue;
      }
      // Only so much of each stream is kept; the rest is drained so the command never blocks.
      std::string& s = *into[i];
      const std::size_t room = limits.shell_stream_bytes - std::min(limits.shell_stream_bytes, s.size());
      s.append(buf, std::min(room, static_cast<std::size_t>(n)));
    }
  }
  ::close(out[0]);
  ::close(err[0]);
  // A command past its limit or no longer waited for goes with every process it started, in
  // its group or not (a child that moved to a session of its own included), so nothing it
  // started outlives the call.
  auto end_all = [&] {
    child_spawn::end_descendants(pid);
    child_spawn::wait_child(pid, nullptr);
  };
  if (o.kind != ShellOutcome::Kind::Done) {
    end_all();
    return o;
  }
  // Both pipes ended: the shell exits now or soon; the limit still holds.
  for (;;) {
    int status = 0;
    const pid_t w = child_spawn::wait_child(pid, &status, WNOHANG);
    if (w == pid) {
      o.status = status;
      break;
    }
    if (w < 0) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      o.kind = ShellOutcome::Kind::TimedOut;
      end_all();
      return o;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return o;
}

class ShellTool final : public Tool {
 public:
  explicit ShellTool(Limits limits) : limits_(limits) {}
  std::string name() const override { return "shell"; }
  std::string description() const override {
    return "执行一条命令，捕获 stdout+stderr+exit code，有超时。无沙箱。命令交给 sh -c 执行。";
  }
  json_io::JsonValue parameters() const override {
    return schema("ShellArgs", {{"command", "要执行的命令（整条命令行，走系统 shell）。"}});
  }
  bool needs_approval() const override { return true; }
  asio::awaitable<Result> call(json_io::JsonValue arguments, std::function<void(std::string)>) const override {
    auto args = read_args("shell", &read_shell_args, arguments);
    if (!args) co_return std::unexpected(args.error());
    auto run = std::make_shared<ShellRun>();
    if (::pipe2(run->wake, O_CLOEXEC) != 0) co_return std::unexpected(Error("启动命令失败", {sys_text(errno)}));
    // Dropping the call wakes the reader, which kills the command's group and closes the pipes.
    struct Drop {
      std::shared_ptr<ShellRun> run;
      ~Drop() {
        run->dropped = true;
        const char c = 0;
        (void)!::write(run->wake[1], &c, 1);
      }
    } drop{run};
    using Outcome = std::shared_ptr<ShellOutcome>;
    auto start = [run, command = args->command, limits = limits_](auto deliver) {
      std::thread([deliver, run, command, limits] {
        auto o = std::make_shared<ShellOutcome>(run_shell(command, limits, run));
        ::close(run->wake[0]);
        ::close(run->wake[1]);
        deliver(std::move(o));
      }).detach();
      return std::function<void()>();
    };
    auto recv = callback_await::await_cancellable<Outcome, callback_await::Work::Tracked>(std::move(start));
    Outcome o = co_await std::move(recv);
    switch (o->kind) {
      case ShellOutcome::Kind::StartFailed: co_return std::unexpected(Error("启动命令失败", {o->error}));
      case ShellOutcome::Kind::TimedOut:
      case ShellOutcome::Kind::Dropped: {
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(limits_.shell_timeout).count();
        co_return std::unexpected(Error("命令超时（" + std::to_string(secs) + "s）: " + args->command));
      }
      case ShellOutcome::Kind::Done: break;
    }
    const std::string code = WIFEXITED(o->status) ? std::to_string(WEXITSTATUS(o->status)) : "?";
    const std::string text =
        "exit=" + code + "\n--- stdout ---\n" + decode_output(o->out) + "\n--- stderr ---\n" + decode_output(o->err);
    co_return truncate_with_note(text, kShellKeepBytes);
  }

 private:
  Limits limits_;
};

// One ICU conversion to UTF-8; none on any decoding error.
std::optional<std::string> convert(const char* charset, std::string_view bytes) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(charset, &status);
  if (U_FAILURE(status)) return std::nullopt;
  ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  std::u16string wide(bytes.size() * 2 + 4, u'\0');
  const int32_t n = ucnv_toUChars(conv, wide.data(), static_cast<int32_t>(wide.size()), bytes.data(),
                                  static_cast<int32_t>(bytes.size()), &status);
  ucnv_close(conv);
  if (U_FAILURE(status)) return std::nullopt;
  wide.resize(static_cast<std::size_t>(n));
  std::string out(wide.size() * 3 + 4, '\0');
  int32_t len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &len, wide.data(), static_cast<int32_t>(wide.size()),
              &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(len));
  return out;
}

}  // namespace

std::shared_ptr<const Tool> make_shell_tool(const Limits& limits) { return std::make_shared<ShellTool>(limits); }

}  // namespace zorvik::tools::builtins::internal

namespace zorvik::tools::builtins {

using namespace internal;
namespace fs = std::filesystem;

std::string decode_output(std::string_view bytes) {
  if (unicode_text::is_valid_utf8(bytes)) return std::string(bytes);
  const char* charset = "gb18030";
  std::string_view rest = bytes;
  if (bytes.size() > 2 && bytes.starts_with("\xEF\xBB\xBF")) {
    charset = "UTF-8";
    rest.remove_prefix(3);
  } else if (bytes.starts_with("\xFF\xFE")) {
    charset = "UTF-16LE";
    rest.remove_prefix(2);
  } else if (bytes.starts_with("\xFE\xFF")) {
    charset = "UTF-16BE";
    rest.remove_prefix(2);
  }
  if (auto text = convert(charset, rest)) return *text;
  return unicode_text::to_valid_utf8(bytes);
}

}  // namespace zorvik::tools::builtins
