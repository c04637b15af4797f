#pragma once
// The browser launcher. It holds no state: every call starts a child process from an
// argument vector (no shell), does not wait for it, and returns at once.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmarch::browser {

// One supported browser that is installed.
struct Browser {
  std::string name;        // display name, e.g. "Chrome"
  std::string executable;  // absolute path of its program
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
};

// The supported browsers whose program exists, in table order.
std::vector<Browser> installed(const Programs& programs = {});
// The named browser when installed (exact name), else the default browser.
std::expected<void, std::string> open(const std::optional<std::string>& browser, const std::string& url,
                                      const Programs& programs = {});
// Failure text: "打开浏览器失败：{system error}".
std::expected<void, std::string> open_default(const std::string& url, const Programs& programs = {});

}  // namespace quillmarch::browser
