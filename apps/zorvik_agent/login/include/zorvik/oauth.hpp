#pragma once
// Subscription credentials: the OAuth token endpoint (code exchange and refresh), the ID
// token's claims, the owner-only credential file auth.json, and the browser login with PKCE
// and a one-shot loopback callback server.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <zorvik/error.hpp>

namespace zorvik::oauth {

struct AuthJson {
  std::string id_token;
  std::string access_token;
  std::string refresh_token;
  std::optional<std::string> account_id;
  std::optional<std::int64_t> expires_at;
};

struct TokenResponse {
  std::string id_token;
  std::string access_token;
  std::string refresh_token;
};

struct IdTokenClaims {
  std::optional<std::int64_t> exp;
  std::optional<std::string> email;
  std::optional<std::string> chatgpt_account_id;
  std::optional<std::string> chatgpt_plan_type;
};

// Built-in deployment constants.
inline constexpr std::string_view kDefaultIssuer = "https://auth.openai.com";
// The client identifier registered for this program with the issuer is set when a release is
// packaged; until then users name theirs in ZORVIK_OPENAI_CLIENT_ID.
inline constexpr std::string_view kDefaultClientId = "app_zorvikdeploymentconstant";
inline constexpr std::string_view kClaimHost = "https://api.openai.com";

// Largest credential file, token reply and error body quoted in a message.
inline constexpr std::size_t kMaxAuthFileBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxTokenReplyBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxQuotedBodyBytes = 8 * 1024;
inline constexpr std::chrono::milliseconds kTokenConnectWait{10'000};
inline constexpr std::chrono::milliseconds kTokenTotalWait{60'000};

// ---- settings -------------------------------------------------------------------------

// ZORVIK_OPENAI_ISSUER (or the built-in issuer) without trailing "/".
std::string issuer();
std::string client_id();
std::filesystem::path auth_json_path();
// The issuer may be spoken to: https, or http only to a loopback host (a test issuer). The
// error text says why not.
[[nodiscard]] std::expected<void, std::string> check_issuer(std::string_view issuer);

// Every byte but ASCII letters, digits and "-._~" as "%XX" (upper-case hexadecimal).
std::string percent_encode(std::string_view value);
// "%XX" sequences decoded (a malformed one is kept as it stands); "+" stays "+".
std::string percent_decode(std::string_view value);
// RFC 4648 section 5 without padding.
std::string base64url(std::string_view bytes);

// ---- token endpoint and ID token ------------------------------------------------------

// POSTs the already encoded form to "<issuer>/oauth/token".
boost::asio::awaitable<std::expected<TokenResponse, Error>> request_tokens(std::string form);
[[nodiscard]] std::expected<IdTokenClaims, Error> parse_id_token(std::string_view token);
std::string refresh_form(std::string_view client, std::string_view refresh_token);

// ---- auth.json --------------------------------------------------------------------------

[[nodiscard]] std::expected<AuthJson, Error> load_auth_json();
[[nodiscard]] std::expected<AuthJson, Error> load_auth_json_at(const std::filesystem::path& path);
[[nodiscard]] std::expected<void, Error> save_auth_json(const AuthJson& record);
[[nodiscard]] std::expected<void, Error> save_auth_json_at(const std::filesystem::path& path, const AuthJson& record);
[[nodiscard]] std::expected<void, Error> tighten_permissions(const std::filesystem::path& path, bool force_directory);
// The pretty two-space text with its final line feed.
std::string serialise_auth_json(const AuthJson& record);
// The record read from text (what load_auth_json parses after reading the file).
[[nodiscard]] std::expected<AuthJson, Error> parse_auth_json(std::string_view text);

// The stored credentials when they stay valid for more than a minute, else refreshed and
// saved. Refreshes of one auth.json are serialised across threads and processes by a lock
// file beside it; a caller that waited for the lock reads the file again and uses what the
// holder saved.
boost::asio::awaitable<std::expected<AuthJson, Error>> fresh_credentials();
// The same with the current time in Unix seconds given (tests and benchmarks).
boost::asio::awaitable<std::expected<AuthJson, Error>> fresh_credentials_at(std::int64_t now);
inline constexpr std::int64_t kRefreshMargin = 60;
// Whether a record read at `now` needs a refresh.
bool needs_refresh(const AuthJson& record, std::int64_t now);

// ---- login --------------------------------------------------------------------------------

struct PkcePair {
  std::string verifier;   // 86 characters
  std::string challenge;  // 43 characters
};
PkcePair generate_pkce();
std::string generate_state();

std::string authorize_url(std::string_view issuer, std::string_view client, std::string_view redirect_uri,
                          std::string_view challenge, std::string_view state);

// The callback listener: one port, bound on 127.0.0.1 and, where the host has IPv6 loopback,
// on [::1] too (a browser may resolve "localhost" either way). Closed when dropped.
class CallbackListener {
 public:
  CallbackListener() = default;
  CallbackListener(CallbackListener&& o) noexcept;
  CallbackListener& operator=(CallbackListener&& o) noexcept;
  CallbackListener(const CallbackListener&) = delete;
  CallbackListener& operator=(const CallbackListener&) = delete;
  ~CallbackListener();

  std::uint16_t port() const { return port_; }
  const std::vector<int>& fds() const { return fds_; }
  void close();

  // Binds the port on every loopback address present; a port held on either address is taken.
  // Port 0 takes a free port (tests).
  [[nodiscard]] static std::expected<CallbackListener, std::string> bind(std::uint16_t port);

 private:
  std::vector<int> fds_;
  std::uint16_t port_ = 0;
};

inline constexpr std::uint16_t kCallbackPort = 1455;
inline constexpr std::uint16_t kFallbackCallbackPort = 1457;

// The first of the ports that binds; the error names the last failure.
[[nodiscard]] std::expected<CallbackListener, Error> bind_callback_listener(const std::vector<std::uint16_t>& ports = {
                                                                                kCallbackPort, kFallbackCallbackPort});

struct CallbackParams {
  std::string code;
  std::string state;
};

struct CallbackLimits {
  std::chrono::milliseconds head_wait{10'000};  // to read one request head
  std::size_t max_head = 8 * 1024;
  // Connection slots: while all are taken, one still waiting for its head gives way to a
  // newcomer that has sent as much; as many again may wait for a slot.
  std::size_t max_connections = 16;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

struct CallbackFailure {
  enum class Kind { Accept, Missing, StateMismatch, TimedOut };
  Kind kind = Kind::Accept;
  std::string cause;
};

// Serves the listener until a request on the callback path; only a request whose state
// equals `expected_state` gets the success page. Blocking; closes the listener on return.
[[nodiscard]] std::expected<CallbackParams, CallbackFailure> serve_callback(CallbackListener listener,
                                                                            std::string_view expected_state,
                                                                            const CallbackLimits& limits = {});

inline constexpr std::string_view kSuccessPage =
    "<html><body style='font-family:sans-serif;text-align:center;margin-top:80px'><h2>zorvik 登录成功 "
    "✓</h2><p>可以关闭本页返回终端。</p></body></html>";
inline constexpr std::string_view kFailurePage =
    "<html><body style='font-family:sans-serif;text-align:center;margin-top:80px'><h2>zorvik 登录失败</h2>"
    "<p>请回到终端重新运行 zorvik login。</p></body></html>";

struct LoginOptions {
  bool open_browser = true;
  std::vector<std::uint16_t> ports{kCallbackPort, kFallbackCallbackPort};
  std::chrono::milliseconds time_limit{15 * 60 * 1000};
  CallbackLimits limits;
  // Where the lines go; false when the write or flush failed.
  std::function<bool(std::string_view)> out;
  std::function<void(std::string_view)> err;
  // Opens the URL; by default the desktop's launcher with an argument vector.
  std::function<void(const std::string&)> browser;
};

boost::asio::awaitable<std::expected<AuthJson, Error>> login(bool open_browser);
boost::asio::awaitable<std::expected<AuthJson, Error>> login_with(LoginOptions options);

}  // namespace zorvik::oauth
