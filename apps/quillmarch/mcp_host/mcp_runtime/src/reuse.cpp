// Whether another instance's gateway may be used in place of our own: its runtime descriptor
// names our fixed endpoint, the listener there belongs to this user, and its "/health",
// asked with the compatibility token, names the very run the descriptor names.
#include <future>
#include <memory>

#include <hl_common/http.hpp>
#include <hl_common/runtime.hpp>
#include <quillmarch/mcp_runtime.hpp>
#include <vorn_mcp/credential_resolver.hpp>
#include <vorn_mcp/loopback_owner.hpp>
#include <vorn_mcp/runtime.hpp>
#include <vorn_mcp/runtime_record.hpp>

namespace quillmarch::mcp_runtime {

namespace http = hl_common::http;

namespace {

constexpr std::chrono::milliseconds kProbeTimeout{2000};
// A health body is a few hundred bytes; a peer that sends more is not a gateway of ours.
constexpr std::size_t kMaxHealthBody = 64 * 1024;

enum class ProbeFailure { NotReusable, Error };
struct Probe {
  ProbeFailure failure = ProbeFailure::NotReusable;
  std::string error;
};

// GET `url` with the bearer token and read the whole body, blocking this (non-"hl-io") thread.
std::expected<std::string, Probe> fetch_health(const std::string& url, std::string_view token) {
  http::Options options;
  options.connect_timeout = kProbeTimeout;
  options.total_timeout = kProbeTimeout;
  options.max_body = kMaxHealthBody;
  options.proxy.mode = http::Proxy::Mode::None;  // loopback only; redirects are never followed
  auto client = std::make_shared<http::Client>(std::move(options));

  http::Request request;
  request.method = "GET";
  request.url = url;
  std::string bearer = "Bearer ";
  bearer += token;
  request.headers.emplace_back("Authorization", std::move(bearer));
  request.waits = http::Waits{kProbeTimeout, kProbeTimeout, kProbeTimeout, kProbeTimeout};

  auto head_promise = std::make_shared<std::promise<http::StreamResult>>();
  auto head_future = head_promise->get_future();
  hl_common::CallHandle call =
      client->open(std::move(request), [head_promise](http::StreamResult r) { head_promise->set_value(std::move(r)); });
  if (head_future.wait_for(kProbeTimeout + std::chrono::milliseconds(500)) != std::future_status::ready) {
    call.cancel();
    return std::unexpected(Probe{});  // no answer in time: nothing to reuse
  }
  http::StreamResult reply = head_future.get();
  if (!reply) return std::unexpected(Probe{});  // refused, reset, timed out
  if (reply->head.status < 200 || reply->head.status > 299) return std::unexpected(Probe{});

  const auto deadline = std::chrono::steady_clock::now() + kProbeTimeout;
  std::string body;
  for (;;) {
    auto piece_promise = std::make_shared<std::promise<std::expected<std::string, hl_common::error::HttpError>>>();
    auto piece_future = piece_promise->get_future();
    reply->body->read([piece_promise](std::expected<std::string, hl_common::error::HttpError> p) {
      piece_promise->set_value(std::move(p));
    });
    if (piece_future.wait_until(deadline) != std::future_status::ready) {
      reply->body->close();
      piece_future.wait();
      return std::unexpected(Probe{ProbeFailure::Error, "time out reading MCP health response"});
    }
    auto piece = piece_future.get();
    if (!piece)
      return std::unexpected(Probe{ProbeFailure::Error, "read MCP health response: " + piece.error().message});
    if (piece->empty()) return body;
    if (body.size() + piece->size() > kMaxHealthBody) {
      reply->body->close();
      return std::unexpected(Probe{ProbeFailure::Error, "MCP health response exceeds 64 KiB"});
    }
    body += *piece;
  }
}

}  // namespace

std::expected<std::optional<std::string>, std::string> authenticated_existing(const ReuseCheck& check) {
  auto read = vorn_mcp::runtime::read_runtime_descriptor(check.runtime_file);
  if (!read) return std::unexpected(read.error().message());
  if (!*read) return std::optional<std::string>();
  const vorn_mcp::runtime::RuntimeDescriptor& d = **read;
  const std::string fixed = "http://127.0.0.1:" + std::to_string(check.port) + "/mcp";
  if (d.endpoint != fixed || d.protocol != vorn_mcp::runtime::kProtocol) return std::optional<std::string>();

  auto token = vorn_mcp::auth::read_private_token_file(check.legacy_token_file);
  if (!token) return std::unexpected(token.error().message());
  if (!*token) return std::unexpected(std::string("MCP compatibility credential does not exist"));

  // The token goes only to a listener of this user: another user may hold the port.
  if (!vorn_mcp::transport::loopback_listener_owned_by_current_user(check.port)) return std::optional<std::string>();

  auto url = vorn_mcp::runtime::health_url(d.endpoint);
  if (!url) return std::unexpected(url.error().message());
  auto body = fetch_health(*url, (*token)->view());
  if (!body) {
    if (body.error().failure == ProbeFailure::NotReusable) return std::optional<std::string>();
    return std::unexpected(std::move(body.error().error));
  }
  auto h = vorn_mcp::runtime::parse_health_snapshot(*body);
  if (!h) return std::unexpected(std::string("decode MCP health response: not a health snapshot"));
  // The same identity rule as the relay's: status "ok", then the very run and catalogue.
  if (!vorn_mcp::runtime::validate_health(d, *h)) return std::optional<std::string>();
  return std::optional<std::string>(d.endpoint);
}

}  // namespace quillmarch::mcp_runtime
