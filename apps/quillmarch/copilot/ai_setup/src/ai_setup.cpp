#include <quillmarch/ai_setup.hpp>

#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include <log_sink/log_sink.hpp>
#include <quillmarch/ai_host.hpp>
#include <quillmarch/ai_process.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::ai_setup {

namespace ah = ai_host;

namespace {

constexpr std::size_t kVersionOutputLimit = 64 * 1024;

std::optional<std::string> probe(const std::string& path, std::chrono::milliseconds limit) {
  auto child = ah::ChildProcess::start({path, {"--version"}, {}, false});
  if (!child) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const int fd = child->stdout_pipe().fd();
  std::string out;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;  // the child is killed as it goes
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (out.size() < kVersionOutputLimit) out.append(buf, static_cast<std::size_t>(n));
  }
  // Output ended: the exit should follow at once.
  std::optional<int> status;
  while (!(status = child->try_wait())) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  std::string text(unicode_text::trim(unicode_text::to_valid_utf8(out)));
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> detect_version(const std::optional<std::filesystem::path>& exe_dir,
                                          std::chrono::milliseconds limit) {
  auto r = ah::resolve_agent(exe_dir);
  if (!r) return std::nullopt;
  if (std::holds_alternative<ah::Override>(*r)) return std::string("(override)");
  return probe(std::get<ah::Found>(*r).path, limit);
}

channel::Receiver<SetupEvent> spawn_detect() {
  auto [tx, rx] = channel::unbounded<SetupEvent>();
  try {
    std::thread([tx = std::move(tx)] {
      pthread_setname_np(pthread_self(), "zorvik-detect");
      tx.send(SetupEvent{detect_version(ah::current_exe_dir())});
    }).detach();
  } catch (const std::system_error& e) {
    log_sink::error("ai_setup", "zorvik 检测线程启动失败", {{"error", e.what()}});
  }
  return std::move(rx);
}

bool is_auth_error(std::string_view text) {
  const std::string lower = unicode_text::ascii_lower(text);
  for (std::string_view needle : {"订阅未登录", "先 /login", "no credentials", "unauthorized", "not authenticated",
                                  "authentication failed", "refresh token", "401"})
    if (lower.find(needle) != std::string::npos) return true;
  return false;
}

}  // namespace quillmarch::ai_setup
