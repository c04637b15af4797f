#pragma once
// The subscription login: the agent program's "login" subcommand run as a child, its
// authorisation link read from its output, its outcome judged from the exit status and the
// credential file. Three threads per login: "zorvik-oauth-login" (this runner),
// "oauth-login-watchdog" (deadline and cancel) and "oauth-login-stderr" (the error tail).
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <channel/channel.hpp>

namespace quillmarch::ai_host {

// The program the login runs: the override's first word, else "zorvik" beside the
// executable or on PATH.
std::optional<std::string> oauth_login_program();

struct OAuthLoginProgram {
  // "login", "--no-open" for "chatgpt"; none for a provider the agent cannot log in to.
  static std::optional<std::vector<std::string>> argv(std::string_view provider);
};

struct OAuthLoginParser {
  bool expecting_url = false;
  // The authorisation link when this line is it.
  std::optional<std::string> feed(std::string_view line);
};

namespace oauth {
struct UrlReady {
  std::string url;
  friend bool operator==(const UrlReady&, const UrlReady&) = default;
};
struct LoginFinished {
  std::string message;  // the provider id on success, else the reason
  bool ok = false;
  friend bool operator==(const LoginFinished&, const LoginFinished&) = default;
};
}  // namespace oauth
using OAuthUiEvent = std::variant<oauth::UrlReady, oauth::LoginFinished>;

struct LoginTiming {
  std::chrono::milliseconds deadline{900'000};
  std::chrono::milliseconds watchdog_poll{200};
  std::chrono::milliseconds exit_poll{25};
  int exit_polls = 200;
};

inline constexpr std::size_t kLoginTailLines = 3;
inline constexpr std::size_t kLoginTailChars = 512;

// The body of the thread "zorvik-oauth-login" (thread names are cut to the system's 15 bytes:
// "zorvik-oauth-lo", "oauth-login-wat", "oauth-login-std").
void run_oauth_login(std::string program, std::string provider, std::optional<std::string> proxy,
                     std::shared_ptr<std::atomic<bool>> cancel, channel::Sender<OAuthUiEvent> events,
                     LoginTiming timing = {});

// Starts that thread (not joined); false when it cannot be started.
bool start_oauth_login(std::string program, std::string provider, std::optional<std::string> proxy,
                       std::shared_ptr<std::atomic<bool>> cancel, channel::Sender<OAuthUiEvent> events,
                       LoginTiming timing = {});

}  // namespace quillmarch::ai_host
