/*
 * Keeps one current MCP connection to a gateway on the loopback address and forwards tool calls
 * and listings to it. A caller first asks for the peer of the current runtime: the descriptor file
 * is read, a matching live connection is reused, or a new one is built by listener check, health
 * probe, handshake and tool listing. The snapshot this yields is then passed to the call and list
 * methods, which share one raw request path. The mutex guards the current connection and the
 * connection counter. After a connection failure, the snapshot's number can be given back to
 * invalidate, so that the next lookup connects anew. Failures travel as RelayRequestError values
 * through coroutines on the shared io context, and the public wrappers turn these into callbacks.
 */
#include <charconv>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/json.hpp>

#include <hl_common/runtime.hpp>
#include <mcp_http/client.hpp>
#include <quillmarch_mcp_stdio/health.hpp>
#include <vorn_mcp/loopback_owner.hpp>

#include "await.hpp"
#include "upstream_impl.hpp"

namespace quillmarch_mcp_stdio {

namespace bj = boost::json;
namespace http = hl_common::http;
using hl_common::error::HttpError;

namespace {

RelayRequestError unavailable(Error e) { return {RelayRequestError::Unavailable{std::move(e)}}; }
RelayRequestError cancelled() { return {RelayRequestError::Cancelled{}}; }
// The stage is a short tag for where the exchange broke, such as "http-send", "http-body" or
// "response-too-large"; the HttpError behind it is not carried along.
RelayRequestError transport(std::string stage) { return {RelayRequestError::Transport{std::move(stage)}}; }
RelayRequestError unexpected_result() { return {RelayRequestError::UnexpectedResult{}}; }

constexpr std::string_view kClientName = "quillmarch-mcp-stdio-relay";
constexpr std::string_view kClientVersion = "0.1.0";

// The endpoint's port (the descriptor has been validated: "http://127.0.0.1:<port>/mcp").
std::uint16_t endpoint_port(std::string_view endpoint) {
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  // Cuts the digits out by length: the prefix has 17 characters and "/mcp" has 4, so a 25
  // character endpoint ending in ":8080/mcp" leaves 25 - 17 - 4 = 4 characters, "8080". The
  // subtraction is unsigned, so the endpoint must already have the validated form.
  std::string_view digits = endpoint.substr(kPrefix.size(), endpoint.size() - kPrefix.size() - 4);
  // std::from_chars does not accept a leading plus, so "+80" is stripped to "80" before parsing.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  unsigned port = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), port);
  return static_cast<std::uint16_t>(port);
}

// The token goes only to a listener of this user: on a shared machine another user may have
// taken the port after the gateway left it.
RelayResult<void> check_listener(const RelayRuntimeDescriptor& d) {
  const std::uint16_t port = endpoint_port(d.endpoint);
  if (vorn_mcp::transport::loopback_listener_owned_by_current_user(port)) return {};
  return std::unexpected(
      unavailable(Error("Quillmarch MCP endpoint 127.0.0.1:" + std::to_string(port) + " is not served by this user")));
}

// The endpoint's port in a connection-shaped form: "http://127.0.0.1:+80/mcp" is not a URL.
std::string endpoint_url(std::string_view endpoint) {
  return "http://127.0.0.1:" + std::to_string(endpoint_port(endpoint)) + "/mcp";
}

// The returned string holds the token in plain text, so it belongs in the Authorization header and
// not in an error text.
std::string bearer(const vorn_mcp::credentials::SecretToken& token) {
  std::string v = "Bearer ";
  v += token.view();
  return v;
}

// Turns the client's callback into an awaitable that races against the token; none means the token
// won. The client is captured by reference and must outlive the await. The request is moved out on
// the way, so the start function can run just once.
asio::awaitable<std::optional<http::StreamResult>> open(http::Client& client, http::Request request,
                                                        mcp::CancellationToken ct) {
  auto start = [&client, request = std::move(request)](auto deliver) mutable {
    auto handle = std::make_shared<hl_common::CallHandle>(
        client.open(std::move(request), [deliver](http::StreamResult r) mutable { deliver(std::move(r)); }));
    return detail::Stop([handle](bool abandon) {
      // An abandoned race cancels the HTTP call. Otherwise the handle is only detached, because
      // the caller goes on to read the body of the reply it has just received.
      if (abandon)
        handle->cancel();
      else
        handle->detach();
    });
  };
  auto r_op1 = detail::race<http::StreamResult>(std::move(ct), std::move(start));
  auto r = co_await std::move(r_op1);
  co_return r;
}

using Piece = std::expected<std::string, HttpError>;

// Reads the next piece of a body, or none when the token fired. The reader is held by plain
// pointer, so it must stay alive until the await ends. Abandoning the read closes the reader,
// after which the body cannot be continued.
asio::awaitable<std::optional<Piece>> read_piece(http::BodyReader& body, mcp::CancellationToken ct) {
  http::BodyReader* reader = &body;
  auto start = [reader](auto deliver) mutable {
    reader->read([deliver](Piece p) mutable { deliver(std::move(p)); });
    return detail::Stop([reader](bool abandon) {
      if (abandon) reader->close();
    });
  };
  auto r_op2 = detail::race<Piece>(std::move(ct), std::move(start));
  auto r = co_await std::move(r_op2);
  co_return r;
}

// When too_large is set, error is left at its default and says nothing, so callers test too_large
// first.
struct BodyFailure {
  bool too_large = false;
  HttpError error;
};
using Body = std::expected<std::string, BodyFailure>;

// The body whole, failing as soon as it passes `cap`; none when the token fired.
asio::awaitable<std::optional<Body>> read_body(http::BodyReader& reader, std::size_t cap, mcp::CancellationToken ct,
                                               std::size_t expected = 0) {
  std::string out;
  // The expected size is only a hint taken from the peer's header. Bounding it by the cap keeps a
  // huge declared length from reserving more memory than the body may ever use.
  out.reserve(std::min(expected, cap));
  for (;;) {
    auto piece_op3 = read_piece(reader, ct);
    auto piece = co_await std::move(piece_op3);
    // The token is tested even when a piece did arrive, so a cancellation that coincides with data
    // still counts as a cancellation.
    if (!piece || ct.is_cancelled()) co_return std::nullopt;
    if (!*piece) co_return Body(std::unexpected(BodyFailure{false, std::move(piece->error())}));
    // An empty piece marks the end of the body, not a pause in it.
    if ((*piece)->empty()) co_return Body(std::move(out));
    // Checked before appending, so the buffer never grows past the cap. A body of exactly the cap
    // is accepted: with a cap of 10, pieces of 6 and 4 pass, while 6 and 5 fail.
    if (out.size() + (*piece)->size() > cap) {
      reader.close();
      co_return Body(std::unexpected(BodyFailure{true, {}}));
    }
    out += **piece;
  }
}

// Accepts the header only if the whole value is a decimal number that fits 64 bits: "120" gives
// 120, while "120 bytes", "-5" or an overflowing number give none. None just means the size is
// unknown, and the cap in read_body still applies.
std::optional<std::uint64_t> declared_length(const http::Head& head) {
  auto v = head.header("Content-Length");
  if (!v) return std::nullopt;
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc() || p != v->data() + v->size()) return std::nullopt;
  return n;
}

// The gateway's initialize result, read back as one: it must name the revision, the
// capabilities and the server's implementation.
std::expected<json_io::JsonValue, Error> server_info_from_peer(const json_io::JsonValue& peer) {
  const bj::value& v = peer.get();
  auto missing = [](std::string_view field) {
    return std::unexpected(Error("missing field `" + std::string(field) + "`")
                               .context("upstream initialization omitted required serverInfo"));
  };
  // get_object does not check the kind, so the caller must have made sure that the value is an
  // object; connect_descriptor does so before calling.
  const bj::object& o = v.get_object();
  const bj::value* version = o.if_contains("protocolVersion");
  if (!version || !version->is_string()) return missing("protocolVersion");
  const bj::value* caps = o.if_contains("capabilities");
  if (!caps || !caps->is_object()) return missing("capabilities");
  const bj::value* info = o.if_contains("serverInfo");
  if (!info || !info->is_object()) return missing("serverInfo");
  const bj::value* name = info->get_object().if_contains("name");
  const bj::value* ver = info->get_object().if_contains("version");
  if (!name || !name->is_string()) return missing("name");
  if (!ver || !ver->is_string()) return missing("version");
  // The whole initialize result is returned, not just its serverInfo member, and this is what ends
  // up in the snapshot.
  return peer;
}

// What one exchange of the upstream session got: the answer's result, none when its token
// fired, or a failure whose cause the caller drops.
struct SessionFailure {};
using SessionAnswer = std::expected<json_io::JsonValue, SessionFailure>;

// Posts one message of the handshake or the tool listing. With an id, the answer must be a result
// for that id; without one, the message is a notification and yields an empty value. A JSON-RPC
// error counts as a failure like a broken exchange does.
asio::awaitable<std::optional<SessionAnswer>> session_post(http::Client& client, std::string url,
                                                           const vorn_mcp::credentials::SecretToken& token,
                                                           std::string_view method, std::string body,
                                                           std::optional<std::string> id, mcp::CancellationToken ct) {
  http::Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.emplace_back("Authorization", bearer(token));
  for (auto& h : mcp_http::client::post_headers(method, kSessionRevision)) request.headers.push_back(std::move(h));
  request.body = std::move(body);
  // The time limit comes in through the token instead: connect_descriptor passes the token of a
  // Deadline, which can span several of these posts.
  request.waits = http::Waits{std::chrono::milliseconds{0}, std::chrono::milliseconds{0}, std::chrono::milliseconds{0},
                              std::chrono::milliseconds{0}};
  auto reply_op4 = open(client, std::move(request), ct);
  auto reply = co_await std::move(reply_op4);
  if (!reply || ct.is_cancelled()) co_return std::nullopt;
  if (!*reply) co_return SessionAnswer(std::unexpected(SessionFailure{}));
  const unsigned status = (*reply)->head.status;
  const std::string content_type = mcp_http::client::content_type_text((*reply)->head.header("Content-Type"));
  auto body_read_op5 = read_body(*(*reply)->body, mcp_http::client::kMaxResponseBytes, ct);
  auto body_read = co_await std::move(body_read_op5);
  if (!body_read || ct.is_cancelled()) co_return std::nullopt;
  if (!*body_read) co_return SessionAnswer(std::unexpected(SessionFailure{}));
  // The status decides only for a notification, whose body has been read but is ignored. For a
  // request the status is not consulted; the message in the body decides.
  if (!id) {
    // A notification is accepted without an answer.
    if (status >= 200 && status <= 299) co_return SessionAnswer(json_io::JsonValue());
    co_return SessionAnswer(std::unexpected(SessionFailure{}));
  }
  auto message = mcp_http::client::parse_http_message(content_type, **body_read, *id);
  if (!message) co_return SessionAnswer(std::unexpected(SessionFailure{}));
  auto answer = mcp_http::client::classify_answer(*message, *id);
  if (answer.kind != mcp_http::client::AnswerKind::kResult) co_return SessionAnswer(std::unexpected(SessionFailure{}));
  co_return SessionAnswer(std::move(answer.value));
}

// Probes the gateway with the token before any session is opened and compares its health answer
// with the descriptor. Each failure becomes Unavailable, except that a fired token becomes
// Cancelled.
asio::awaitable<RelayResult<void>> verify_health(http::Client& client, const vorn_mcp::credentials::SecretToken& token,
                                                 const RelayRuntimeDescriptor& d, const UpstreamWaits& waits,
                                                 mcp::CancellationToken ct) {
  // Called for its check of the endpoint; its result is not used as the address. The request below
  // goes to the rebuilt URL, in which a port written "+80" has become 80.
  auto url = vorn_mcp::runtime::health_url(d.endpoint);
  if (!url) co_return std::unexpected(unavailable(std::move(url.error())));
  http::Request request;
  request.method = "GET";
  request.url = endpoint_url(d.endpoint);
  request.url.replace(request.url.size() - 4, 4, "/health");
  request.headers.emplace_back("Authorization", bearer(token));
  request.waits =
      http::Waits{waits.health_head, waits.health_head, waits.health_body, waits.health_head + waits.health_body};
  auto reply_op6 = open(client, std::move(request), ct);
  auto reply = co_await std::move(reply_op6);
  if (!reply || ct.is_cancelled()) co_return std::unexpected(cancelled());
  if (!*reply) {
    const HttpError& e = reply->error();
    if (e.timed_out) co_return std::unexpected(unavailable(Error("time out probing Quillmarch MCP health")));
    co_return std::unexpected(unavailable(Error(e.message).context("probe Quillmarch MCP health")));
  }
  if (auto s = check_health_status((*reply)->head.status); !s) co_return std::unexpected(unavailable(s.error()));
  auto body_op7 = read_body(*(*reply)->body, kMaxHealthBytes, ct);
  auto body = co_await std::move(body_op7);
  if (!body || ct.is_cancelled()) co_return std::unexpected(cancelled());
  if (!*body) {
    // Must come before the error is read, since an oversized body leaves that error at its
    // default.
    if (body->error().too_large)
      co_return std::unexpected(unavailable(Error("Quillmarch MCP health response exceeds 16 KiB")));
    const HttpError& e = body->error().error;
    if (e.timed_out) co_return std::unexpected(unavailable(Error("time out reading Quillmarch MCP health")));
    co_return std::unexpected(unavailable(Error(e.message).context("read Quillmarch MCP health")));
  }
  if (auto c = check_health_body(d, **body); !c) co_return std::unexpected(unavailable(c.error()));
  co_return RelayResult<void>();
}

// Reads the descriptor file again on each call, which is how a restarted or moved gateway is
// noticed. Validation here is what endpoint_port relies on later.
RelayResult<RelayRuntimeDescriptor> current_descriptor(const std::string& path) {
  auto d = read_runtime_descriptor(path);
  if (!d) return std::unexpected(unavailable(std::move(d.error())));
  if (auto v = validate_descriptor(*d); !v) return std::unexpected(unavailable(std::move(v.error())));
  return std::move(*d);
}

// False for an absent connection and for one without a session, so callers may read the snapshot
// after it returns true.
bool alive(const std::optional<UpstreamConnection>& c) { return c && c->session && c->session->alive(); }

// Awaits an operation and hands its outcome to the callback. The operation is a member coroutine
// that uses a bare this pointer, so keep holds the Impl alive until it has finished, even if the
// RelayCore is destroyed meanwhile.
template <class T>
asio::awaitable<void> deliver(std::shared_ptr<RelayCore::Impl> keep, asio::awaitable<RelayResult<T>> op,
                              RelayCore::Done<T> done) {
  std::optional<RelayResult<T>> result;
  try {
    result.emplace(co_await std::move(op));
  } catch (const std::exception& e) {
    result.emplace(std::unexpected(unavailable(Error(e.what()).context("relay task failed"))));
  }
  // The reference is given up before the callback runs, so the callback does not prolong the
  // Impl's life. If the RelayCore is already gone, this may be the point where the Impl is
  // destroyed.
  keep.reset();
  // Stands outside the try block, so an exception thrown by the callback is not caught here and
  // cannot cause a second delivery.
  done(std::move(*result));
}

}  // namespace

// Tells failures to reach or talk to the gateway from the rest. Cancelled, an MCP error and an
// unexpected result are not connection failures, as they do not show that the connection is
// broken.
bool is_connection_failure(const RelayRequestError& e) {
  return std::holds_alternative<RelayRequestError::Unavailable>(e.kind) ||
         std::holds_alternative<RelayRequestError::Transport>(e.kind);
}

RelayCore::Impl::Impl(Arguments a, std::shared_ptr<http::Client> c, UpstreamWaits w)
    : arguments(std::move(a)), client(std::move(c)), waits(w), io(hl_common::runtime::io()) {}

// Checks the stored connection under the lock, connects without it, then checks again before
// storing. Several callers may therefore connect at the same time; the first to store a live
// connection wins, and the others return its snapshot and drop their own.
asio::awaitable<RelayResult<SnapshotPtr>> RelayCore::Impl::peer_for_current_runtime(mcp::CancellationToken ct) {
  for (;;) {
    if (ct.is_cancelled()) co_return std::unexpected(cancelled());
    auto d = current_descriptor(arguments.runtime_descriptor);
    if (!d) co_return std::unexpected(std::move(d.error()));
    std::uint64_t number = 0;
    {
      if (ct.is_cancelled()) co_return std::unexpected(cancelled());
      std::lock_guard lock(mutex);
      // Both conditions are needed: a live session to a gateway with another descriptor is as
      // useless as a dead session to the right one.
      if (alive(current) && current->snapshot->descriptor == *d) co_return current->snapshot;
      number = next_connection_number;
      // The number is claimed before connecting, so a failed attempt leaves a gap: if connection 1
      // fails, the next attempt is 2. At the maximum the counter stays put instead of wrapping to
      // 0, which stands for no connection.
      if (next_connection_number != UINT64_MAX) ++next_connection_number;
    }
    auto connection_op8 = connect_descriptor(*d, number, ct);
    auto connection = co_await std::move(connection_op8);
    if (!connection) co_return std::unexpected(std::move(connection.error()));
    if (ct.is_cancelled()) co_return std::unexpected(cancelled());
    // Declared outside the locked block so that the old session is closed and destroyed after the
    // mutex has been released.
    std::optional<UpstreamConnection> replaced;
    {
      std::lock_guard lock(mutex);
      // Read again under the lock, so that no other caller can swap the connection between this
      // comparison and the store below.
      auto again = current_descriptor(arguments.runtime_descriptor);
      if (!again) co_return std::unexpected(std::move(again.error()));
      if (*again == *d) {
        if (alive(current) && current->snapshot->descriptor == *d) co_return current->snapshot;
        // Copied out first, because the connection is moved into place two lines further down.
        SnapshotPtr snapshot = connection->snapshot;
        replaced = std::move(current);
        current = std::move(*connection);
        co_return snapshot;
      }
    }
    // The gateway changed again while this connect ran: the new connection is dropped and
    // the newest runtime is connected to.
  }
}

// Builds a complete connection or none at all: the steps run in order, and the first failure ends
// the attempt. Nothing is stored in the Impl here; the caller decides whether the result becomes
// current.
asio::awaitable<RelayResult<UpstreamConnection>> RelayCore::Impl::connect_descriptor(RelayRuntimeDescriptor d,
                                                                                     std::uint64_t number,
                                                                                     mcp::CancellationToken ct) {
  if (ct.is_cancelled()) co_return std::unexpected(cancelled());
  // Read from the file for each connection, so a replaced credential takes effect at the next
  // connect.
  auto token = read_credential_file(arguments.credential_file);
  if (!token) co_return std::unexpected(unavailable(std::move(token.error())));
  if (auto owner = check_listener(d); !owner) co_return std::unexpected(std::move(owner.error()));
  auto health_op9 = verify_health(*client, *token, d, waits, ct);
  auto health = co_await std::move(health_op9);
  if (!health) co_return std::unexpected(std::move(health.error()));

  // Created before the handshake, so the open session count includes attempts still in progress.
  // Each early return below destroys it, which lowers the count again.
  auto session = std::make_unique<UpstreamSession>(open_sessions);
  const std::string url = endpoint_url(d.endpoint);
  json_io::JsonValue init;
  {
    // One time budget covers both the initialize request and the notification after it. Its token
    // is passed to the exchanges, while ct remains the caller's own.
    detail::Deadline deadline(io, ct, waits.handshake);
    // Repeated because the health probe took time, in which the port may have changed hands.
    if (auto owner = check_listener(d); !owner) co_return std::unexpected(std::move(owner.error()));
    const std::string id = "relay-session-initialize";
    auto answer_op10 = session_post(*client, url, *token, "initialize",
                                    mcp_http::client::initialize_body(
                                        id, {std::string(kClientName), std::string(kClientVersion)}, kSessionRevision),
                                    id, deadline.token());
    auto answer = co_await std::move(answer_op10);
    if (answer && *answer) {
      // Saved now, since answer is reused for the notification. The checks after this block then
      // cover a failure of either exchange.
      init = std::move(**answer);
      auto answer_op11 = session_post(*client, url, *token, "notifications/initialized",
                                      mcp_http::client::initialized_notification(), std::nullopt, deadline.token());
      answer = co_await std::move(answer_op11);
    }
    // The caller's cancellation is tested first. An exchange without an answer could mean either
    // that or an expired deadline, and the two are reported differently.
    if (ct.is_cancelled()) co_return std::unexpected(cancelled());
    if (!answer && deadline.expired()) {
      co_return std::unexpected(
          unavailable(Error("deadline has elapsed").context("time out initializing the Quillmarch MCP HTTP endpoint")));
    }
    if (!answer || !*answer)
      co_return std::unexpected(unavailable(Error("initialize the Quillmarch MCP HTTP endpoint failed")));
  }
  if (!init.get().is_object())
    co_return std::unexpected(unavailable(Error("Quillmarch MCP initialization returned no server information")));
  auto info = server_info_from_peer(init);
  if (!info) co_return std::unexpected(unavailable(std::move(info.error())));

  mcp_http::client::ToolListing listing;
  {
    // The budget is for the whole listing and not per page, so a gateway that keeps announcing
    // further pages is stopped as well.
    detail::Deadline deadline(io, ct, waits.listing);
    for (std::uint64_t page = 1;; ++page) {
      const std::string id = "relay-session-tools-" + std::to_string(page);
      // Asked anew for each page, after take has seen the previous one. Ids follow the page
      // number: "relay-session-tools-1", then "relay-session-tools-2".
      std::string params = listing.params();
      auto answer_op12 = session_post(*client, url, *token, "tools/list",
                                      mcp_http::client::request_body(id, "tools/list", params), id, deadline.token());
      auto answer = co_await std::move(answer_op12);
      if (ct.is_cancelled()) co_return std::unexpected(cancelled());
      if (!answer && deadline.expired()) {
        co_return std::unexpected(
            unavailable(Error("deadline has elapsed").context("time out fetching the Quillmarch MCP tool catalog")));
      }
      // Starts out as an error, so a failed exchange and a page that take rejects leave through
      // the same return. After that, true means another page follows and false ends the loop.
      std::expected<bool, std::string> more = std::unexpected(std::string());
      if (answer && *answer) more = listing.take(**answer);
      if (!more) co_return std::unexpected(unavailable(Error("fetch the Quillmarch MCP tool catalog failed")));
      if (!*more) break;
    }
  }
  auto tools = tool_catalog(std::move(listing).take_tools());
  if (!tools) co_return std::unexpected(unavailable(std::move(tools.error())));

  auto snapshot = std::make_shared<PeerSnapshot>();
  snapshot->server_info = std::move(*info);
  snapshot->descriptor = std::move(d);
  snapshot->connection_number = number;
  snapshot->tools = std::move(*tools);
  co_return UpstreamConnection{std::move(snapshot), std::move(session)};
}

// Drops the current connection only if it still has the given number. If a request failed on
// connection 3 while 4 is already current, nothing is dropped and the call still succeeds, so a
// late report cannot tear down a newer connection.
RelayResult<void> RelayCore::Impl::invalidate(const mcp::CancellationToken& ct, std::uint64_t number) {
  if (ct.is_cancelled()) return std::unexpected(cancelled());
  // Declared before the lock: locals are destroyed in reverse order, so the mutex is released
  // before the session is closed.
  std::optional<UpstreamConnection> dropped;
  std::lock_guard lock(mutex);
  if (current && current->snapshot->connection_number == number) {
    dropped = std::move(current);
    // Moving from an optional leaves it engaged. Without the reset, current would still count as
    // present but hold a null snapshot, which current_connection_number would dereference.
    current.reset();
  }
  return {};
}

// Sends one request to the gateway and sorts the answer into a result or an error. The params
// pointer may be null and is not owned; it must stay valid while the coroutine runs, which
// call_once and list_once ensure by keeping the value in their own frames.
asio::awaitable<RelayResult<json_io::JsonValue>> RelayCore::Impl::raw_request(SnapshotPtr snapshot, std::string method,
                                                                              const json_io::JsonValue* params,
                                                                              mcp::CancellationToken ct) {
  auto token = read_credential_file(arguments.credential_file);
  if (!token) co_return std::unexpected(unavailable(std::move(token.error())));
  http::Request request;
  request.method = "POST";
  // The address comes from the snapshot, not from the descriptor file, so the request goes to the
  // gateway the caller looked up even if the file has changed since.
  request.url = endpoint_url(snapshot->descriptor.endpoint);
  request.headers.emplace_back("Authorization", bearer(*token));
  for (auto& h : mcp_http::client::post_headers(method)) request.headers.push_back(std::move(h));
  std::string params_json;
  if (method == "tools/call") {
    static const bj::object kNone;
    // Missing params, or params that are not an object, are treated as an empty object, so the
    // lookups below need no special case.
    const bj::object& p = params && params->get().is_object() ? params->get().get_object() : kNone;
    const bj::value* name_v = p.if_contains("name");
    const std::string_view name = name_v && name_v->is_string()
                                      ? std::string_view(name_v->get_string().data(), name_v->get_string().size())
                                      : std::string_view();
    // Within this block the name hides the Impl member arguments, which holds the relay's
    // settings.
    std::optional<json_io::JsonValue> arguments;
    if (const bj::value* a = p.if_contains("arguments")) arguments.emplace(*a);
    // The tool's entry from the connection's catalog helps to form the headers. A name that is not
    // in the catalog is passed on with a null entry, and the request is still sent.
    auto it = snapshot->tools.find(name);
    for (auto& h : mcp_http::client::call_headers(name, arguments ? &*arguments : nullptr,
                                                  it == snapshot->tools.end() ? nullptr : &it->second))
      request.headers.push_back(std::move(h));
    params_json = with_relay_client_context(params ? std::optional<json_io::JsonValue>(*params) : std::nullopt);
  } else {
    params_json = with_relay_client_context(params ? std::optional<json_io::JsonValue>(*params) : std::nullopt);
  }
  // fetch_add returns the value before the increment, so the first id is "relay-1". The counter is
  // atomic, which gives parallel requests distinct ids without taking the mutex.
  const std::string id = "relay-" + std::to_string(next_request_number.fetch_add(1));
  request.body = mcp_http::client::request_body(id, method, params_json);
  request.waits = http::Waits{std::chrono::milliseconds{10'000}, waits.forward_head, waits.forward_idle,
                              std::chrono::milliseconds{0}};
  // Done last before sending, to keep the time between the check and the use of the token short.
  if (auto owner = check_listener(snapshot->descriptor); !owner) co_return std::unexpected(std::move(owner.error()));

  auto reply_op13 = open(*client, std::move(request), ct);
  auto reply = co_await std::move(reply_op13);
  if (!reply || ct.is_cancelled()) co_return std::unexpected(cancelled());
  if (!*reply) co_return std::unexpected(transport("http-send"));
  const unsigned status = (*reply)->head.status;
  const auto declared = declared_length((*reply)->head);
  // Refuses an answer that declares itself too large before reading any of it. Answers without a
  // usable length are caught by the cap in read_body, with the same stage.
  if (declared && *declared > mcp_http::client::kMaxResponseBytes)
    co_return std::unexpected(transport("response-too-large"));
  const std::string content_type = mcp_http::client::content_type_text((*reply)->head.header("Content-Type"));
  auto body_op14 = read_body(*(*reply)->body, mcp_http::client::kMaxResponseBytes, ct, declared.value_or(0));
  auto body = co_await std::move(body_op14);
  if (!body || ct.is_cancelled()) co_return std::unexpected(cancelled());
  if (!*body) co_return std::unexpected(transport(body->error().too_large ? "response-too-large" : "http-body"));
  auto message = mcp_http::client::parse_http_message(content_type, **body, id);
  { std::string drop = std::move(**body); }
  // The HTTP status matters only here, to name the stage of an unreadable answer. A readable
  // JSON-RPC message is classified whatever its status.
  if (!message) co_return std::unexpected(transport(std::string(mcp_http::client::unreadable_stage(status))));
  auto answer = mcp_http::client::classify_answer(std::move(*message), id);
  switch (answer.kind) {
    case mcp_http::client::AnswerKind::kResult: co_return std::move(answer.value);
    case mcp_http::client::AnswerKind::kError: {
      const bj::value& e = answer.value.get();
      const bj::value* code = e.is_object() ? e.get_object().if_contains("code") : nullptr;
      const bj::value* msg = e.is_object() ? e.get_object().if_contains("message") : nullptr;
      // An error object must have an integer code and a string message to be passed on as an MCP
      // error. A code of 1.5 or a missing message makes the answer an unexpected result.
      if (!code || !code->is_int64() || !msg || !msg->is_string()) co_return std::unexpected(unexpected_result());
      mcp::RpcError rpc;
      rpc.code = static_cast<int>(code->get_int64());
      rpc.message = std::string(msg->get_string().data(), msg->get_string().size());
      if (const bj::value* data = e.get_object().if_contains("data")) rpc.data = json_io::JsonValue(*data);
      co_return std::unexpected(RelayRequestError{RelayRequestError::Mcp{std::move(rpc)}});
    }
    case mcp_http::client::AnswerKind::kUnexpected: break;
  }
  co_return std::unexpected(unexpected_result());
}

// Makes a single attempt, with no reconnect or retry. A successful answer must also have one of
// the three result kinds a tool call may produce; it is then returned unchanged.
asio::awaitable<RelayResult<json_io::JsonValue>> RelayCore::Impl::call_once(SnapshotPtr snapshot,
                                                                            json_io::JsonValue params,
                                                                            mcp::CancellationToken ct) {
  auto r_op15 = raw_request(std::move(snapshot), "tools/call", &params, std::move(ct));
  auto r = co_await std::move(r_op15);
  if (!r) co_return r;
  switch (mcp::result_kind(*r)) {
    case mcp::ResultKind::kCallTool:
    case mcp::ResultKind::kCreateTask:
    case mcp::ResultKind::kInputRequired: co_return r;
    default: co_return std::unexpected(unexpected_result());
  }
}

asio::awaitable<RelayResult<json_io::JsonValue>> RelayCore::Impl::list_once(SnapshotPtr snapshot,
                                                                            std::optional<json_io::JsonValue> params,
                                                                            mcp::CancellationToken ct) {
  auto r_op16 = raw_request(std::move(snapshot), "tools/list", params ? &*params : nullptr, std::move(ct));
  auto r = co_await std::move(r_op16);
  if (!r) co_return r;
  const bj::value& v = r->get();
  const bj::value* tools = v.is_object() ? v.get_object().if_contains("tools") : nullptr;
  // Only the presence of the array is checked, not its entries: {"tools":[]} passes, while
  // {"tools":null} or an answer that is not an object does not.
  if (!tools || !tools->is_array()) co_return std::unexpected(unexpected_result());
  co_return r;
}

RelayCore::RelayCore(Arguments arguments, std::shared_ptr<http::Client> client, UpstreamWaits waits)
    : impl_(std::make_shared<Impl>(std::move(arguments), std::move(client), waits)) {}

// Gives up this object's reference but does not stop running operations. They hold the Impl
// themselves and still call their callbacks.
RelayCore::~RelayCore() = default;

// The coroutine runs on the shared io context, so the callback is called from there and not from
// within this method's caller.
void RelayCore::peer_for_current_runtime(mcp::CancellationToken ct, Done<SnapshotPtr> done) {
  asio::co_spawn(impl_->io, deliver(impl_, impl_->peer_for_current_runtime(std::move(ct)), std::move(done)),
                 asio::detached);
}

// Unlike the other operations, this one finishes before it returns and calls done on the caller's
// own thread. The lock is already released by then, so done may call back into this object.
void RelayCore::invalidate(mcp::CancellationToken ct, std::uint64_t connection_number, Done<void> done) {
  done(impl_->invalidate(ct, connection_number));
}

// The arguments are moved into the coroutine, so the caller need not keep them alive until done is
// called.
void RelayCore::call_once(SnapshotPtr snapshot, json_io::JsonValue params, mcp::CancellationToken ct,
                          Done<json_io::JsonValue> done) {
  asio::co_spawn(
      impl_->io,
      deliver(impl_, impl_->call_once(std::move(snapshot), std::move(params), std::move(ct)), std::move(done)),
      asio::detached);
}

void RelayCore::list_once(SnapshotPtr snapshot, std::optional<json_io::JsonValue> params, mcp::CancellationToken ct,
                          Done<json_io::JsonValue> done) {
  asio::co_spawn(
      impl_->io,
      deliver(impl_, impl_->list_once(std::move(snapshot), std::move(params), std::move(ct)), std::move(done)),
      asio::detached);
}

// Returns 0 when there is no connection, which cannot be mistaken for a real number because
// counting starts at 1. The session is not tested, so the number of a dead but still stored
// connection is returned too.
std::uint64_t RelayCore::current_connection_number() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->current ? impl_->current->snapshot->connection_number : 0;
}

// The number the next connect will claim, not the last one used: 1 at the start and 2 once the
// first attempt has begun.
std::uint64_t RelayCore::next_connection_number() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->next_connection_number;
}

// Can exceed one for a while: with a stored connection and a replacement still in its handshake,
// the count is 2.
std::size_t RelayCore::open_sessions() const { return impl_->open_sessions->load(); }

}  // namespace quillmarch_mcp_stdio
