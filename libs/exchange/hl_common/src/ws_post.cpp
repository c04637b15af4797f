// Requests over the socket: a post (information request or signed action) and a one-shot
// ping, each on a connection of its own for the duration of the call.
#include <atomic>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>
#include <boost/system/system_error.hpp>

#include <hl_common/runtime.hpp>
#include <hl_common/ws_subscription.hpp>

#include "ws_connection.hpp"

namespace hl_common::ws {

namespace asio = boost::asio;
namespace json = boost::json;
using detail::blocking_refusal;
using detail::Connection;
using detail::kPingText;
using detail::Strand;
using detail::ws_error;
using detail::WsUrl;

namespace {

// Process-wide, so that ids are unique for the life of the process and never reused.
std::atomic<std::uint64_t> g_next_post_id{1};

// Connects, sends `text` and reads frames until `match` has the outcome (or the deadline,
// the connection or the keep-alive ends the exchange).
template <class R, class Match>
asio::awaitable<std::expected<R, Error>> one_shot_on(WsUrl url, std::string text, Match match, bool keepalive,
                                                     Deadline deadline, std::string timeout_text, WsTiming timing,
                                                     Strand strand) {
  // The deadline is armed before connecting, so the time spent connecting counts against it as
  // well as the wait for the answer.
  auto conn = Connection::create(url, strand, timing);
  if (deadline) conn->arm_deadline(*deadline);
  // A placeholder, since an expected must hold something: the send failure, the exchange's result
  // and the caught exception below each replace it.
  std::expected<R, Error> out(std::unexpect, Error::closed());
  try {
    co_await conn->connect();
    boost::system::error_code ec = co_await conn->send_text(text);
    if (ec) {
      // Once the deadline has passed, the caller gets the timeout text instead of the message of
      // whatever error code the send ended with.
      out = std::unexpected(ws_error(conn->timed_out() ? timeout_text : ec.message()));
    } else {
      if (keepalive) conn->start_keepalive();
      std::optional<std::expected<R, Error>> outcome;
      // Keeps what `match` returned in `outcome` and tells the exchange to stop once there is one.
      // The lambda refers to locals of this coroutine, which stay alive while the exchange is
      // awaited.
      Connection::Match seen = [&](const json::value& v) {
        outcome = match(v);
        return outcome.has_value();
      };
      // No failure has to mean that `seen` returned true, because `outcome` is then dereferenced
      // without a check.
      std::optional<Error> failure = co_await conn->exchange(seen, timeout_text);
      if (failure)
        out = std::unexpected(std::move(*failure));
      else
        out = std::move(*outcome);
    }
  } catch (const boost::system::system_error& e) {
    out = std::unexpected(ws_error(conn->timed_out() ? timeout_text : e.code().message()));
  }
  // Placed after the try block so that an answer, a failure and a caught system_error all stop the
  // connection before the result is returned.
  conn->stop();
  co_return out;
}

// Runs one exchange on a new strand and blocks the calling thread until it ends. Failures come
// back as error values: a bad URL before anything is started, the rest through the future.
template <class R, class Match>
std::expected<R, Error> one_shot(Network network, std::string text, Match match, bool keepalive, Deadline deadline,
                                 std::string timeout_text) {
  // The wait at the end would hold up a runtime thread, possibly the one the coroutine needs in
  // order to finish, so such a caller is refused at once.
  if (runtime::on_runtime_thread()) return std::unexpected(blocking_refusal());
  auto url = detail::parse_ws_url(endpoints(network).ws_url);
  if (!url) return std::unexpected(std::move(url.error()));
  auto strand = detail::new_strand();
  // A copy, so the change to the idle limit holds for this call alone.
  auto timing = ws_timing();
  // The post has no idle limit of its own: the caller's deadline bounds it.
  timing.idle_limit = std::chrono::milliseconds(0);
  // Captures by reference and moves from the captured locals once it runs. This holds only because
  // the get() below keeps this function, and the lambda itself, alive until the coroutine has
  // finished.
  auto run = [&]() -> asio::awaitable<std::expected<R, Error>> {
    try {
      co_return co_await one_shot_on<R>(std::move(*url), std::move(text), std::move(match), keepalive, deadline,
                                        timeout_text, timing, strand);
    } catch (const std::exception& e) {
      // Turns the exceptions that one_shot_on does not catch into an error value, so that get()
      // does not rethrow them to the caller.
      co_return std::unexpected(ws_error(e.what()));
    }
  };
  return asio::co_spawn(strand, run(), asio::use_future).get();
}

}  // namespace

// Returns the value before the increment: the first call gives 1 and leaves 2. Relaxed order is
// enough, since the atomic increment alone makes ids distinct and no other data is published
// through it.
std::uint64_t next_ws_post_id() noexcept { return g_next_post_id.fetch_add(1, std::memory_order_relaxed); }

// Takes no id: another thread may take the returned one before this caller does.
std::uint64_t peek_ws_post_id() noexcept { return g_next_post_id.load(std::memory_order_relaxed); }

// ---- requests over the socket ------------------------------------------------------------

std::expected<WsPostResponse, Error> ws_post_request(Network network, const json_io::JsonValue& message,
                                                     std::uint64_t id, Deadline deadline) {
  // Returning nothing means "not the answer, read on". The channel is looked at in the tree first,
  // so that only post frames are converted to the typed envelope.
  auto match = [id](const json::value& v) -> std::optional<std::expected<WsPostResponse, Error>> {
    auto* obj = v.if_object();
    if (!obj) return std::nullopt;
    auto ch = obj->find("channel");
    if (ch == obj->end() || !ch->value().is_string() || ch->value().get_string() != "post") return std::nullopt;
    auto env = json_io::from_value<WsPostEnvelope>(v);
    // A post frame that does not convert ends the request with that error, whichever id it was
    // meant for, since the id is read only after the conversion.
    if (!env) return std::expected<WsPostResponse, Error>(std::unexpect, Error(std::move(env.error())));
    // An answer to another id is passed over: while waiting for 7, an answer carrying 6 is
    // ignored.
    if (env->channel != "post" || env->data.id != id) return std::nullopt;
    return std::expected<WsPostResponse, Error>(std::move(env->data.response));
  };
  // Stays empty without a deadline. With id 7 and a deadline of 5000 it reads "WebSocket post
  // request 7 timed out after 5000 ms".
  std::string timeout_text;
  if (deadline)
    timeout_text = "WebSocket post request " + std::to_string(id) + " timed out after " +
                   std::to_string(deadline->count()) + " ms";
  return one_shot<WsPostResponse>(network, message.to_compact(), match, true, deadline, timeout_text);
}

namespace {

// `kind` is both the type sent and the type the answer must carry. The answer then gives its
// payload, the server's error text, or a protocol error naming the unexpected type.
std::expected<json_io::JsonValue, Error> post_payload(Network network, const json_io::JsonValue& payload,
                                                      std::string_view kind, Deadline deadline) {
  // Refused before an id is taken: a post that never starts leaves no gap in the ids.
  if (runtime::on_runtime_thread()) return std::unexpected(blocking_refusal());
  std::uint64_t id = next_ws_post_id();
  json::object request;
  request["type"] = kind;
  request["payload"] = payload.get();
  json::object msg;
  msg["method"] = "post";
  msg["id"] = id;
  msg["request"] = std::move(request);
  // The id in the message and the one passed beside it must be the same, because the answer is
  // recognised by the second.
  auto resp = ws_post_request(network, json_io::JsonValue(json::value(std::move(msg))), id, deadline);
  if (!resp) return std::unexpected(std::move(resp.error()));
  if (resp->type == kind) return std::move(resp->payload);
  if (resp->type == "error") {
    const json::value& p = resp->payload.get();
    // A string is used without its JSON quotes; any other payload is written out as compact JSON,
    // so the error text keeps its content.
    std::string text = p.is_string() ? std::string(p.get_string()) : resp->payload.to_compact();
    return std::unexpected(
        Error::protocol("WebSocket post " + std::string(kind) + " request " + std::to_string(id) + " failed: " + text));
  }
  return std::unexpected(Error::protocol("WebSocket post request " + std::to_string(id) + " returned response type \"" +
                                         resp->type + "\", expected \"" + std::string(kind) + "\""));
}

}  // namespace

std::expected<json_io::JsonValue, Error> ws_post_info_payload(Network network, const json_io::JsonValue& payload,
                                                              Deadline deadline) {
  return post_payload(network, payload, "info", deadline);
}

std::expected<json_io::JsonValue, Error> ws_post_action_payload(Network network, const json_io::JsonValue& payload,
                                                                Deadline deadline) {
  return post_payload(network, payload, "action", deadline);
}

std::expected<json_io::JsonValue, Error> ws_ping(Network network, Deadline deadline) {
  // A pong is recognised by its channel alone, with no id to compare, so the first one to arrive
  // ends the call and is returned whole.
  auto match = [](const json::value& v) -> std::optional<std::expected<json_io::JsonValue, Error>> {
    auto* obj = v.if_object();
    if (!obj) return std::nullopt;
    auto ch = obj->find("channel");
    if (ch == obj->end() || !ch->value().is_string() || ch->value().get_string() != "pong") return std::nullopt;
    return std::expected<json_io::JsonValue, Error>(json_io::JsonValue(v));
  };
  std::string timeout_text;
  if (deadline) timeout_text = "WebSocket ping timed out after " + std::to_string(deadline->count()) + " ms";
  return one_shot<json_io::JsonValue>(network, std::string(kPingText), match, false, deadline, timeout_text);
}

}  // namespace hl_common::ws
