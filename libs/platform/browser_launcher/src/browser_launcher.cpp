/*
 * Opens an address by starting a browser as a child process and reporting only whether the start
 * succeeded. A named browser is looked up among the installed ones, and both an unknown name and a
 * failed start lead to the desktop's default opener. The launcher class keeps its own program
 * table and passes it to the free functions, so both routes behave alike.
 */
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <browser_launcher/browser_launcher.hpp>
#include <child_spawn/child_spawn.hpp>
#include <log_sink/log_sink.hpp>

namespace browser_launcher {

namespace {

// Starts `program` (searched on PATH when it has no slash) with `url`; the child keeps our
// standard streams (or has /dev/null for them when `quiet`) and nothing else. A detached
// waiter reaps it so that it never lingers as a zombie.
std::expected<void, std::string> spawn(const std::string& program, const std::string& url, bool quiet) {
  const std::string args[] = {url};
  child_spawn::Streams streams;
  int null_fd = -1;
  if (quiet) {
    // One descriptor serves all three streams, so it is opened for reading and writing.
    // Close-on-exec keeps the extra descriptor itself out of the started program.
    null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    streams = {.in = null_fd, .out = null_fd, .err = null_fd};
  }
  const auto pid = child_spawn::spawn(program, args, nullptr, streams);
  // Our copy is closed before the result is checked, so a failed start does not leak it.
  if (null_fd >= 0) ::close(null_fd);
  if (!pid) return std::unexpected(std::string(std::strerror(pid.error())));
  // The pid is captured by value because the detached thread outlives this call. The exit status
  // is dropped.
  std::thread([pid = *pid] {
    int status = 0;
    child_spawn::wait_child(pid, &status);
  }).detach();
  return {};
}

class SystemLauncher final : public Launcher {
 public:
  explicit SystemLauncher(Programs programs) : programs_(std::move(programs)) {}
  // The namespace is spelled out because the member of the same name hides the free function.
  std::vector<Browser> installed() const override { return browser_launcher::installed(programs_); }
  std::expected<void, std::string> open(const std::optional<std::string>& browser, const std::string& url) override {
    return browser_launcher::open(browser, url, programs_);
  }
  std::expected<void, std::string> open_default(const std::string& url) override {
    return browser_launcher::open_default(url, programs_);
  }

 private:
  Programs programs_;
};

}  // namespace

std::vector<Browser> installed(const Programs& programs) {
  std::vector<Browser> out;
  for (const auto& b : programs.supported) {
    std::error_code ec;
    // The error_code form turns a failed check into "not installed" instead of an exception.
    // Existence is all that is tested, so a listed program may still fail to start.
    if (std::filesystem::exists(b.executable, ec)) out.push_back(b);
  }
  return out;
}

std::expected<void, std::string> open_default(const std::string& url, const Programs& programs) {
  if (auto r = spawn(programs.opener, url, programs.quiet); !r) return std::unexpected("打开浏览器失败：" + r.error());
  return {};
}

std::expected<void, std::string> open(const std::optional<std::string>& browser, const std::string& url,
                                      const Programs& programs) {
  if (!browser) return open_default(url, programs);
  for (const auto& b : installed(programs)) {
    // The match is exact, including case: "firefox" does not find "Firefox" and ends at the
    // default opener.
    if (b.name != *browser) continue;
    if (auto r = spawn(b.executable, url, programs.quiet); !r) {
      const std::string which = b.name + " (" + b.executable + ")";
      log_sink::warn("quillmarch::browser", "指定浏览器拉不起来，回落系统默认",
                     {{"browser", which}, {"error", r.error()}});
      // The first failure is only logged; the caller sees the outcome of the default opener.
      return open_default(url, programs);
    }
    return {};
  }
  return open_default(url, programs);
}

std::unique_ptr<Launcher> make_system_launcher(Programs programs) {
  return std::make_unique<SystemLauncher>(std::move(programs));
}

}  // namespace browser_launcher
