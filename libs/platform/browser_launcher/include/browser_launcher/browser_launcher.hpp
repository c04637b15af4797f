#pragma once
// The browser launcher. It holds no state: every start is a child process from an argument
// vector (no shell) in a process group of its own, not waited for; the call returns at once.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace browser_launcher {

// One supported browser that is installed.
struct Browser {
  std::string name;        // display name, e.g. "Chrome"
  std::string executable;  // absolute path of its program
  friend bool operator==(const Browser&, const Browser&) = default;
};

// Where the launcher looks; tests substitute their own programs.
struct Programs {
  std::string opener = "xdg-open";  // the desktop's default-browser opener, found on PATH
  std::vector<Browser> supported = {
      {"Chrome", "/usr/bin/google-chrome"},
      {"Brave", "/usr/bin/brave-browser"},
      {"Firefox", "/usr/bin/firefox"},
      {"Edge", "/usr/bin/microsoft-edge"},
  };
  // The started program's standard streams go to /dev/null instead of ours: for a caller
  // whose own output is read by another program, which the browser's chatter must not reach.
  bool quiet = false;
};

// The supported browsers whose program exists, in table order.
std::vector<Browser> installed(const Programs& programs = {});
// The named browser when installed (exact name), else the default browser. Success only means
// that the program started.
[[nodiscard]] std::expected<void, std::string> open(const std::optional<std::string>& browser, const std::string& url,
                                                    const Programs& programs = {});
// Failure text: "打开浏览器失败：{system error}".
[[nodiscard]] std::expected<void, std::string> open_default(const std::string& url, const Programs& programs = {});

// The same three operations behind an interface, for code that is handed its launcher.
class Launcher {
 public:
  virtual ~Launcher() = default;
  virtual std::vector<Browser> installed() const = 0;
  [[nodiscard]] virtual std::expected<void, std::string> open(const std::optional<std::string>& browser,
                                                              const std::string& url) = 0;
  [[nodiscard]] virtual std::expected<void, std::string> open_default(const std::string& url) = 0;
};

// The functions above over `programs`.
std::unique_ptr<Launcher> make_system_launcher(Programs programs = {});

// A launcher for tests: starts nothing and records every address it is asked to open.
class FakeLauncher final : public Launcher {
 public:
  struct Opened {
    std::optional<std::string> browser;  // none for the default browser
    std::string url;
    friend bool operator==(const Opened&, const Opened&) = default;
  };
  std::vector<Browser> browsers;       // what installed() answers
  std::optional<std::string> failure;  // when set, every open fails with this text (still recorded)
  std::vector<Opened> opened;

  std::vector<Browser> installed() const override { return browsers; }
  [[nodiscard]] std::expected<void, std::string> open(const std::optional<std::string>& browser,
                                                      const std::string& url) override {
    opened.push_back({browser, url});
    if (failure) return std::unexpected(*failure);
    return {};
  }
  [[nodiscard]] std::expected<void, std::string> open_default(const std::string& url) override {
    return open(std::nullopt, url);
  }
};

}  // namespace browser_launcher

// The desktop program calls these as `quillmarch::browser` (installed, open, open_default):
// the same functions under the name its callers use.
namespace quillmarch {
namespace browser = ::browser_launcher;
}  // namespace quillmarch
