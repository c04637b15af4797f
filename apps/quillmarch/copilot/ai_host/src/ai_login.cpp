/*
 * Drives one OAuth login by running the agent program as a child process and turning its output
 * into events for the UI. The calling thread reads standard output and forwards the login URL, a
 * second thread drains standard error into a short tail for failure messages, and a watchdog
 * thread kills the child on cancel or deadline. The child sits in a shared block under a mutex,
 * while its pipes are taken out first so that reading needs no lock. Exactly one LoginFinished
 * event ends each run, after both helper threads have been joined.
 */
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <quillmarch/ai_credentials.hpp>
#include <quillmarch/ai_host.hpp>
#include <quillmarch/ai_login.hpp>
#include <quillmarch/ai_process.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::ai_host {

namespace ac = ai_credentials;

// An override names the program to run directly; otherwise the path of the agent that was found is
// used. None means there is no agent to log in with.
std::optional<std::string> oauth_login_program() {
  auto r = resolve_agent(current_exe_dir());
  if (!r) return std::nullopt;
  if (const auto* o = std::get_if<Override>(&*r)) return o->program;
  return std::get<Found>(*r).path;
}

std::optional<std::vector<std::string>> OAuthLoginProgram::argv(std::string_view provider) {
  if (provider == "chatgpt") return std::vector<std::string>{"login", "--no-open"};
  return std::nullopt;
}

std::optional<std::string> OAuthLoginParser::feed(std::string_view line) {
  const std::string_view t = unicode_text::trim(line);
  if (!expecting_url) {
    if (t == "Open this URL in your browser:") expecting_url = true;
    return std::nullopt;
  }
  if (t.empty()) return std::nullopt;
  expecting_url = false;
  if (t.starts_with("http://") || t.starts_with("https://")) return std::string(t);
  return std::nullopt;
}

namespace {

// The first `n` characters of valid text.
std::string cut_chars(std::string_view s, std::size_t n) {
  std::size_t pos = 0, count = 0;
  while (pos < s.size() && count < n) {
    char32_t cp = 0;
    const std::size_t len = unicode_text::decode_utf8(s, pos, cp);
    // A decoded length of zero still moves one byte on, or the loop would not end. Bytes and
    // characters differ here: cutting "éa" to one character returns two bytes.
    pos += len == 0 ? 1 : len;
    ++count;
  }
  return std::string(s.substr(0, pos));
}

std::string tail_suffix(const std::string& tail) { return tail.empty() ? std::string() : fmt::format("：{}", tail); }

}  // namespace

void run_oauth_login(std::string program, std::string provider, std::optional<std::string> proxy,
                     std::shared_ptr<std::atomic<bool>> cancel, channel::Sender<OAuthUiEvent> events,
                     LoginTiming timing) {
  auto args = OAuthLoginProgram::argv(provider);
  if (!args) {
    events.send(oauth::LoginFinished{fmt::format("当前 Agent 不支持该 OAuth provider：{}", provider), false});
    return;
  }
  const auto auth = ac::zorvik_auth_json_path();
  std::error_code ec;
  std::filesystem::create_directories(auth.parent_path(), ec);
  ChildCommand command{program, *args, {{"ZORVIK_AUTH_JSON", auth.native()}}, false};
  if (proxy) {
    // The child inherits this process's environment, so an existing NO_PROXY is extended rather
    // than lost, and both spellings get the same value because programs differ in which one they
    // read.
    const std::string no_proxy = loopback_no_proxy(unicode_text::env_text("NO_PROXY"));
    command.env.push_back({"HTTP_PROXY", *proxy});
    command.env.push_back({"HTTPS_PROXY", *proxy});
    command.env.push_back({"NO_PROXY", no_proxy});
    command.env.push_back({"no_proxy", no_proxy});
  }
  auto started = ChildProcess::start(command);
  if (!started) {
    events.send(oauth::LoginFinished{fmt::format("启动登录进程失败：{}", started.error()), false});
    return;
  }
  // Both read ends leave the child object before it goes under the mutex. The blocking reads then
  // run without the lock, and the watchdog can still take it to kill the child.
  fs_private::File out = std::move(started->stdout_pipe());
  fs_private::File err = std::move(started->stderr_pipe());
  struct Shared {
    std::mutex m;
    std::optional<ChildProcess> child;
    std::atomic<bool> done{false};
  };
  auto shared = std::make_shared<Shared>();
  shared->child.emplace(std::move(*started));

  // The standard error tail: the last lines, each cut, joined by blanks.
  std::string tail;
  std::thread err_thread;
  try {
    // Draining standard error keeps the child from blocking on a full pipe. `tail` is captured by
    // reference and written here alone, so it may be read only after this thread has been joined.
    err_thread = std::thread([&tail, err = std::move(err)]() mutable {
      // Linux takes thread names of at most 15 characters and refuses longer ones, hence the
      // clipped names.
      pthread_setname_np(pthread_self(), "oauth-login-std");
      // The reader's limit is in bytes and the later cut is in characters; a UTF-8 character takes
      // up to four bytes, so the byte limit leaves room for the full character count.
      LineReader reader(err.fd(), 4 * kLoginTailChars, true);
      std::deque<std::string> last;
      std::string line;
      while (reader.next(line) == LineReader::Got::Line) {
        last.push_back(cut_chars(unicode_text::to_valid_utf8(line), kLoginTailChars));
        if (last.size() > kLoginTailLines) last.pop_front();
      }
      std::string joined;
      for (const auto& l : last) {
        if (!joined.empty()) joined += ' ';
        joined += l;
      }
      tail = redact_userinfo(joined);
    });
  } catch (const std::system_error&) {}

  std::thread watchdog;
  try {
    watchdog = std::thread([shared, cancel, timing] {
      pthread_setname_np(pthread_self(), "oauth-login-wat");
      const auto deadline = std::chrono::steady_clock::now() + timing.deadline;
      while (!shared->done.load()) {
        {
          std::lock_guard lk(shared->m);
          if (shared->child->try_wait()) return;
          if (cancel->load() || std::chrono::steady_clock::now() >= deadline) {
            // Killing the group also closes the pipe ends its processes hold, which lets the
            // standard output loop below reach its end.
            shared->child->kill_group();
            return;
          }
        }
        std::this_thread::sleep_for(timing.watchdog_poll);
      }
    });
  } catch (const std::system_error&) {}

  {
    LineReader reader(out.fd(), 64 * 1024, true);
    OAuthLoginParser parser;
    std::string line;
    while (reader.next(line) == LineReader::Got::Line)
      if (auto url = parser.feed(unicode_text::to_valid_utf8(line))) events.send(oauth::UrlReady{*url});
  }

  std::optional<int> status;
  // End of output does not mean the child has exited, so its status is polled for a bounded time:
  // 50 polls of 100 ms would allow about five seconds. The lock is dropped before each sleep so
  // the watchdog can get in.
  for (int i = 0; i < timing.exit_polls && !status; ++i) {
    {
      std::lock_guard lk(shared->m);
      status = shared->child->try_wait();
      if (!status && cancel->load()) {
        shared->child->kill_group();
        status = shared->child->wait();
      }
    }
    if (!status) std::this_thread::sleep_for(timing.exit_poll);
  }
  // A child that closed its output but keeps running is killed here. After this block `status`
  // holds a value, which the dereference below depends on.
  if (!status) {
    std::lock_guard lk(shared->m);
    shared->child->kill_group();
    status = shared->child->wait();
  }
  // The flag must be set before the join, because the watchdog leaves its loop on seeing it, at
  // the latest after one poll interval. Joining the error thread is what makes `tail` readable.
  shared->done.store(true);
  if (watchdog.joinable()) watchdog.join();
  if (err_thread.joinable()) err_thread.join();
  {
    std::lock_guard lk(shared->m);
    shared->child->stop();
  }

  // A status of -1 means that none could be collected, so it is ruled out before the wait macros
  // look at the value.
  const bool success = *status >= 0 && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  if (success) {
    // Exit code 0 alone is not a login: the credentials file must also be ready before the
    // provider is recorded.
    if (ac::zorvik_oauth_is_ready(auth)) {
      ac::record_oauth_login(provider);
      events.send(oauth::LoginFinished{provider, true});
    } else {
      events.send(oauth::LoginFinished{fmt::format("zorvik 登录进程结束但凭据文件无效{}", tail_suffix(tail)), false});
    }
  } else if (cancel->load()) {
    // Success was tested first, so a cancel that comes after a completed login does not turn it
    // into a cancelled one.
    events.send(oauth::LoginFinished{"已取消登录", false});
  } else {
    events.send(oauth::LoginFinished{fmt::format("登录未完成{}", tail_suffix(tail)), false});
  }
}

bool start_oauth_login(std::string program, std::string provider, std::optional<std::string> proxy,
                       std::shared_ptr<std::atomic<bool>> cancel, channel::Sender<OAuthUiEvent> events,
                       LoginTiming timing) {
  try {
    // The lambda copies every argument, since the detached thread may outlive the caller, and is
    // mutable so that it can move them on. True means just that the thread started; the result
    // arrives through `events`. On false no event is sent.
    std::thread([=]() mutable {
      pthread_setname_np(pthread_self(), "zorvik-oauth-lo");
      run_oauth_login(std::move(program), std::move(provider), std::move(proxy), std::move(cancel), std::move(events),
                      timing);
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace quillmarch::ai_host
