#pragma once
// The loopback HTTP server of one approval ceremony. It serves the approval page at
// "/a/{page token}" (setting the session cookie) and at "/" (for that cookie), takes the
// page's progress and signatures on two guarded POST routes and reports them as PageEvents,
// and answers the page's status polls. Only 127.0.0.1 is bound; every request must name the
// loopback host with this port, and state-changing requests must carry the cookie, the CSRF
// token the page was given and, when present, the server's own Origin.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <channel/channel.hpp>
#include <json_io/value.hpp>

namespace quillmarch::approval_server {

// What GET "/status" reports to the page.
struct PageStatus {
  std::string stage;
  std::string message;
};

// The page's boot values; "pageUrl" is filled in by `start`.
struct BootData {
  std::string lang;                       // "en" or "zh"
  std::string fee_rate;                   // "0.01%"
  std::vector<json_io::JsonValue> typed;  // one EIP-712 document per signature step
  std::vector<std::string> kinds;         // "agent" or "fee", one per entry of `typed`
  std::optional<std::string> expect_address;
  std::string csrf;
};

namespace event {
struct Opened {};
struct Connected {
  std::string address;
};
struct AddressMismatch {
  std::string address;
};
struct Signed {
  std::uint8_t step = 0;
};
struct Declined {};
struct Switched {};
struct NoProvider {};
struct Done {
  std::string address;
  std::vector<std::string> signatures;
  std::vector<std::string> chains;
};
}  // namespace event

using PageEvent = std::variant<event::Opened, event::Connected, event::AddressMismatch, event::Signed, event::Declined,
                               event::Switched, event::NoProvider, event::Done>;

// Bounds on what one client can hold of the server.
struct Limits {
  std::size_t max_header_bytes = 16 * 1024;
  std::size_t max_body_bytes = 2 * 1024 * 1024;
  // From a connection's acceptance, or a later request's first byte, to the end of its head.
  std::chrono::milliseconds head_timeout{5'000};
  // To receive a body once its head was accepted.
  std::chrono::milliseconds body_timeout{10'000};
  // Longest wait for the next request on a kept-alive connection.
  std::chrono::milliseconds idle_timeout{30'000};
  // Connections holding a slot at once. While all are taken a newcomer is still accepted: a
  // connection waiting for its head gives way to it (one that has sent no more, longest
  // waiting first), else it waits in one of as many further places.
  std::size_t max_connections = 32;
  // Time requests in progress get to finish once the handle is dropped.
  std::chrono::milliseconds shutdown_grace{2'000};
  // Events queued for the ceremony; further ones are dropped.
  std::size_t event_queue = 256;
};

struct Inner;
struct Serving;

class ApprovalServer {
 public:
  ApprovalServer(ApprovalServer&&) noexcept;
  ApprovalServer& operator=(ApprovalServer&&) noexcept;
  ApprovalServer(const ApprovalServer&) = delete;
  ApprovalServer& operator=(const ApprovalServer&) = delete;
  // Stops accepting, lets requests in progress finish within the grace, then closes.
  ~ApprovalServer();

  void set_status(std::string stage, std::string message);
  // Time since the page's latest contact; none before its first.
  std::optional<std::chrono::steady_clock::duration> silent_for() const;
  const std::string& page_url() const;
  std::uint16_t port() const;

  ApprovalServer(std::shared_ptr<Inner> inner, std::shared_ptr<Serving> serving, std::string url);

 private:
  std::shared_ptr<Inner> inner_;
  std::shared_ptr<Serving> serving_;
  std::string url_;
};

struct Started {
  ApprovalServer server;
  channel::Receiver<PageEvent> events;
};

// Binds 127.0.0.1 on a free port and serves on the shared runtime. Failure texts:
// "本机授权服务起不来：{error}", the system's text, or the typed/kinds mismatch text.
[[nodiscard]] std::expected<Started, std::string> start(BootData boot, std::string page_token, std::string cookie_token,
                                                        Limits limits = {});

// The server's pure rules, exposed for tests.
bool host_allowed(std::optional<std::string_view> host, std::uint16_t port);
std::optional<std::string> session_from_cookie(std::optional<std::string_view> cookie);
// The boot values as compact JSON safe inside an inline script ("<", ">", "&", U+2028 and
// U+2029 escaped).
std::string boot_json(const BootData& boot, std::string_view page_url);
// The embedded page with `boot` in its boot slot.
std::string render_page_text(std::string_view boot);

}  // namespace quillmarch::approval_server
