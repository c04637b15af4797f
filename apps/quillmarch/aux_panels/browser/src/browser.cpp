#include <quillmarch/browser.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

#include <log_sink/log_sink.hpp>

extern char** environ;

namespace quillmarch::browser {

namespace {

// Starts `args[0]` (searched on PATH when it has no slash) with `args`; the child inherits
// the standard streams (every descriptor of ours is close-on-exec). The child is reaped by a
// detached waiter so that it never lingers as a zombie.
std::expected<void, std::string> spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace

std::vector<Browser> installed(const Programs& programs) {
  std::vector<Browser> out;
  for (const auto& b : programs.supported) {
    std::error_code ec;
    if (std::filesystem::exists(b.executable, ec)) out.push_back(b);
  }
  return out;
}

std::expected<void, std::string> open_default(const std::string& url, const Programs& programs) {
  if (auto r = spawn({programs.opener, url}); !r) return std::unexpected("打开浏览器失败：" + r.error());
  return {};
}

std::expected<void, std::string> open(const std::optional<std::string>& browser, const std::string& url,
                                      const Programs& programs) {
  if (!browser) return open_default(url, programs);
  for (const auto& b : installed(programs)) {
    if (b.name != *browser) continue;
    if (auto r = spawn({b.executable, url}); !r) {
      log_sink::warn("quillmarch::browser", "指定浏览器拉不起来，回落系统默认 browser=" + b.name + " (" + b.executable +
                                                ") error=" + r.error());
      return open_default(url, programs);
    }
    return {};
  }
  return open_default(url, programs);
}

}  // namespace quillmarch::browser
