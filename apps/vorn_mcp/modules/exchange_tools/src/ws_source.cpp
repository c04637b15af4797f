// The live WebSocket source: one socket per request, closed before the answer and as soon
// as the caller drops the request.
#include <mutex>
#include <thread>

#include <pthread.h>

#include <hl_common/ws_subscription.hpp>
#include <hl_wss_fast_asset_ctxs/fast_asset_ctxs.hpp>

#include "tool_parts.hpp"

namespace vorn_mcp::modules::websocket {

namespace bj = boost::json;
using hl_common::error::Error;

// Turns the encoded string form of a payload into a plain object keyed by market; a value that is
// not a string passes through unchanged.
std::expected<json_io::JsonValue, Error> decode_fast_asset_contexts(json_io::JsonValue value) {
  if (!value.get().is_string()) return value;
  const auto& s = value.get().get_string();
  auto decoded = hl_wss_fast_asset_ctxs::decode_fast_asset_ctxs_payload({s.data(), s.size()});
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  bj::object out;
  out.reserve(decoded->size());
  for (auto& [market, ctx] : *decoded) {
    bj::object c;
    c.reserve(2);
    // A missing price is written as null, so each market has both keys: with only a mark price it
    // reads {"markPx":…,"midPx":null}.
    c.emplace("markPx", ctx.markPx ? std::move(ctx.markPx->get()) : bj::value(nullptr));
    c.emplace("midPx", ctx.midPx ? std::move(ctx.midPx->get()) : bj::value(nullptr));
    out.emplace(market, std::move(c));
  }
  return json_io::JsonValue(bj::value(std::move(out)));
}

namespace {

// One bounded sample: open, collect until the maximum, the window's end or the feed's end,
// close, answer.
class Sample : public std::enable_shared_from_this<Sample> {
 public:
  Sample(WsRequest request, common::UpstreamDone done)
      : channel_(std::move(request.channel)),
        max_(request.max_messages),
        window_(std::chrono::milliseconds(request.timeout_ms)),
        message_(std::move(request.payload)),
        done_(std::move(done)) {
    // Room for the whole sample at once; call limits the maximum to 10.
    values_.reserve(max_);
  }

  // Needs the object to be owned by a shared_ptr already, as shared_from_this requires. The
  // callback's copy of self keeps the sample alive while the socket opens.
  void start(hl_common::Network network) {
    std::vector<json_io::JsonValue> messages;
    messages.push_back(std::move(message_));
    hl_common::ws::async_ws_subscribe_many(
        network, std::move(messages), channel_,
        [self = shared_from_this()](std::expected<hl_common::ws::WsSubscription, Error> sub) {
          self->on_open(std::move(sub));
        });
  }

  // The caller gave up: the socket goes now and nothing is answered.
  void abandon() {
    // Declared outside the locked block, so the socket is destroyed after mutex_ has been
    // released.
    std::optional<hl_common::ws::WsSubscription> sub;
    {
      std::lock_guard lock(mutex_);
      abandoned_ = true;
      sub.swap(sub_);
    }
  }

 private:
  void on_open(std::expected<hl_common::ws::WsSubscription, Error> sub) {
    // Runs before the lock is taken, because answer locks the same non-recursive mutex.
    if (!sub) return answer(std::unexpected(std::move(sub.error())));
    std::lock_guard lock(mutex_);
    if (abandoned_) return;  // `sub` closes as it goes
    sub_.emplace(std::move(*sub));
    // The window starts once the socket is open, so the time spent connecting does not shorten it.
    window_end_ = std::chrono::steady_clock::now() + window_;
    wait_locked();
  }

  // The caller must hold mutex_. One deadline covers the whole sample: with a 3000 ms window and a
  // message after 1200 ms, the next wait gets 1800 ms, not a fresh 3000.
  void wait_locked() {
    // Rounded up, so a remaining 0.4 ms waits 1 ms instead of counting as an expired window.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(window_end_ - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) return post_finish(true);
    // The feed calls back on a runtime thread, never inside this call.
    sub_->async_next_data_for(left, [self = shared_from_this()](auto item) { self->on_item(std::move(item)); });
  }

  // Only records the decision, with mutex_ held; on_item does the closing and answering when it
  // sees finishing_.
  void post_finish(bool timed_out) {
    timed_out_ = timed_out;
    finishing_ = true;
  }

  // The layers of item are told apart from the outside in: no outer value means the wait ran out,
  // no inner value means the feed ended, and otherwise there is either an error or a message. A
  // late item is ignored once the sample is abandoned or its socket has been taken.
  void on_item(std::optional<std::optional<hl_common::ws::DataItem>> item) {
    std::unique_lock lock(mutex_);
    if (abandoned_ || !sub_) return;
    if (!item) {
      post_finish(true);  // the window ended
    } else if (!*item) {
      post_finish(false);  // the feed ended
    } else if (!**item) {
      Error e = std::move((**item).error());
      auto sub = std::move(sub_);
      // A moved-from optional still counts as engaged, so it needs the reset for the !sub_ test to
      // work. The unlock must come before answer, which takes the mutex again.
      sub_.reset();
      lock.unlock();
      sub.reset();
      return answer(std::unexpected(std::move(e)));  // what was collected is dropped
    } else {
      json_io::JsonValue value = std::move(***item);
      if (channel_ == "fastAssetCtxs") {
        auto decoded = decode_fast_asset_contexts(std::move(value));
        if (!decoded) {
          auto sub = std::move(sub_);
          sub_.reset();
          lock.unlock();
          sub.reset();
          return answer(std::unexpected(std::move(decoded.error())));
        }
        value = std::move(*decoded);
      }
      values_.push_back(std::move(value.get()));
      // Checked after the push, so the message that reaches the maximum is part of the sample.
      if (values_.size() >= max_)
        post_finish(false);
      else
        wait_locked();
    }
    // Tested after wait_locked as well, since that call sets finishing_ when the window has run
    // out while the last message was handled.
    if (!finishing_) return;
    // Close the socket, then answer.
    bj::object sample;
    sample.reserve(3);
    // Counted before the array is moved into the result on the next line.
    const std::size_t n = values_.size();
    sample.emplace("messages", std::move(values_));
    sample.emplace("message_count", n);
    // True only when the window ended. Four messages out of 10 by then give message_count 4 and
    // timed_out true; a full sample or an ended feed gives false. An empty window is still a
    // successful answer, with count 0.
    sample.emplace("timed_out", timed_out_);
    auto sub = std::move(*sub_);
    sub_.reset();
    lock.unlock();
    // If the caller gives up during the shutdown, abandon finds no socket but still sets
    // abandoned_, and answer then drops the result.
    std::move(sub).async_shutdown(
        [self = shared_from_this(), result = json_io::JsonValue(bj::value(std::move(sample)))]() mutable {
          self->answer(std::move(result));
        });
  }

  // Passes on at most one result. The callback is taken under the lock and run after it, so it may
  // call back into abandon without a deadlock.
  void answer(common::UpstreamResult r) {
    common::UpstreamDone done;
    {
      std::lock_guard lock(mutex_);
      if (abandoned_ || answered_) return;
      answered_ = true;
      done = std::move(done_);
    }
    done(std::move(r));
  }

  // Guards the socket, the collected values, the answer callback and the flags once the socket has
  // been requested; the channel, maximum and window do not change after construction.
  std::mutex mutex_;
  std::string channel_;
  std::size_t max_;
  std::chrono::milliseconds window_;
  json_io::JsonValue message_;
  common::UpstreamDone done_;
  std::optional<hl_common::ws::WsSubscription> sub_;
  std::chrono::steady_clock::time_point window_end_{};
  bj::array values_;
  bool abandoned_ = false;
  bool answered_ = false;
  bool finishing_ = false;
  bool timed_out_ = false;
};

common::UpstreamHandle sample(WsRequest request, hl_common::Network network, common::UpstreamDone done) {
  auto s = std::make_shared<Sample>(std::move(request), std::move(done));
  s->start(network);
  // The closure shares ownership, so abandon has a valid object even after the feed's callbacks
  // have let go of theirs.
  return common::UpstreamHandle([s] { s->abandon(); });
}

// One post over a socket of its own: the request goes out as the socket's first message,
// every "post" message is looked at until the one carrying the request's id.
class Post : public std::enable_shared_from_this<Post> {
 public:
  Post(WsRequest request, common::UpstreamDone done)
      : kind_(request.kind == WsRequest::Kind::PostAction ? "action" : "info"),
        payload_(std::move(request.payload)),
        done_(std::move(done)) {}

  void start(hl_common::Network network) {
    // Set before the subscribe call, because judge compares replies with it from the first message
    // on. With id 7 an info query goes out as
    // {"method":"post","id":7,"request":{"type":"info","payload":…}}.
    id_ = hl_common::ws::next_ws_post_id();
    bj::object inner;
    inner.reserve(2);
    inner.emplace("type", detail::bsv(kind_));
    inner.emplace("payload", std::move(payload_.get()));
    bj::object message;
    message.reserve(3);
    message.emplace("method", "post");
    message.emplace("id", id_);
    message.emplace("request", std::move(inner));
    std::vector<json_io::JsonValue> messages;
    messages.emplace_back(bj::value(std::move(message)));
    hl_common::ws::async_ws_subscribe_envelopes(
        network, std::move(messages),
        [self = shared_from_this()](std::expected<hl_common::ws::WsEnvelopeSubscription, Error> sub) {
          self->on_open(std::move(sub));
        });
  }

  void abandon() {
    // The order matters: declared before the lock, sub is destroyed after it, so the socket closes
    // with the mutex released.
    std::optional<hl_common::ws::WsEnvelopeSubscription> sub;
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    sub.swap(sub_);
  }

 private:
  void on_open(std::expected<hl_common::ws::WsEnvelopeSubscription, Error> sub) {
    if (!sub) return answer(std::unexpected(std::move(sub.error())));
    std::lock_guard lock(mutex_);
    if (abandoned_) return;
    sub_.emplace(std::move(*sub));
    wait_locked();
  }

  void wait_locked() {
    // The feed calls back on a runtime thread, never inside this call.
    sub_->async_next([self = shared_from_this()](std::optional<hl_common::ws::EnvelopeItem> item) {
      self->on_item(std::move(item));
    });
  }

  // The outcome of one message: none while the reply is still to come.
  std::optional<common::UpstreamResult> judge(std::optional<hl_common::ws::EnvelopeItem> item) {
    if (!item) return common::UpstreamResult(std::unexpect, Error::closed());  // the socket ended
    if (!*item) return common::UpstreamResult(std::unexpect, std::move(item->error()));
    // Messages of other channels are skipped, and so are replies with another id further down;
    // both leave the request waiting.
    if ((*item)->channel != "post") return std::nullopt;
    auto data = hl_common::ws::detail::data_of(std::move(item));
    if (!*data) return common::UpstreamResult(std::unexpect, std::move(data->error()));
    auto reply = json_io::from_value<hl_common::ws::WsPostData>((*data)->get());
    // A post message that cannot be parsed ends the request, as there is no id by which to tell
    // whose reply it was.
    if (!reply) return common::UpstreamResult(std::unexpect, Error(std::move(reply.error())));
    if (reply->id != id_) return std::nullopt;
    auto& response = reply->response;
    const std::string id = std::to_string(id_);
    if (response.type == kind_) return common::UpstreamResult(std::move(response.payload));
    if (response.type == "error") {
      const bj::value& p = response.payload.get();
      // A text payload is used as it is, without JSON quotes; anything else is shown as compact
      // JSON.
      std::string detail = p.is_string() ? std::string(p.get_string()) : response.payload.to_compact();
      return common::UpstreamResult(std::unexpect, Error::protocol("WebSocket post " + std::string(kind_) +
                                                                   " request " + id + " failed: " + detail));
    }
    return common::UpstreamResult(
        std::unexpect, Error::protocol("WebSocket post request " + id + " returned response type \"" + response.type +
                                       "\", expected \"" + std::string(kind_) + "\""));
  }

  // Handles one message at a time: the next is requested only after judge has found no outcome in
  // this one. An outcome takes the socket out of sub_ first, so a later call returns at the check
  // above.
  void on_item(std::optional<hl_common::ws::EnvelopeItem> item) {
    std::unique_lock lock(mutex_);
    if (abandoned_ || !sub_) return;
    auto outcome = judge(std::move(item));
    if (!outcome) return wait_locked();
    auto sub = std::move(*sub_);
    sub_.reset();
    lock.unlock();
    // Close the socket, then answer.
    std::move(sub).async_shutdown(
        [self = shared_from_this(), r = std::move(*outcome)]() mutable { self->answer(std::move(r)); });
  }

  void answer(common::UpstreamResult r) {
    common::UpstreamDone done;
    {
      std::lock_guard lock(mutex_);
      if (abandoned_ || answered_) return;
      answered_ = true;
      done = std::move(done_);
    }
    done(std::move(r));
  }

  std::mutex mutex_;
  std::string_view kind_;
  json_io::JsonValue payload_;
  common::UpstreamDone done_;
  std::uint64_t id_ = 0;
  std::optional<hl_common::ws::WsEnvelopeSubscription> sub_;
  bool abandoned_ = false;
  bool answered_ = false;
};

common::UpstreamHandle post(WsRequest request, hl_common::Network network, common::UpstreamDone done) {
  auto p = std::make_shared<Post>(std::move(request), std::move(done));
  p->start(network);
  return common::UpstreamHandle([p] { p->abandon(); });
}

// The heartbeat exchange exists only as a waiting call: it runs on a thread of its own,
// bounded by the module's time-out; a caller that gave up no longer hears the answer.
common::UpstreamHandle ping(WsRequest request, hl_common::Network network, common::UpstreamDone done) {
  struct Shared {
    std::mutex mutex;
    common::UpstreamDone done;
  };
  // Shared by the detached thread and the handle, since either may outlive the other.
  auto shared = std::make_shared<Shared>();
  shared->done = std::move(done);
  std::thread([shared, bound = request.bound, network] {
    pthread_setname_np(pthread_self(), "ws-ping");
    auto r = hl_common::ws::ws_ping(network, hl_common::ws::Deadline(bound));
    common::UpstreamDone d;
    {
      std::lock_guard lock(shared->mutex);
      // Whichever side locks first decides: the thread takes the callback, or the handle has
      // already cleared it and the result is dropped. The exchange itself is not interrupted and
      // runs to its end or its deadline.
      d = std::move(shared->done);
      shared->done = nullptr;
    }
    // Called after the lock is released, so the callback may trigger the handle's closure, which
    // locks the same mutex.
    if (d) d(std::move(r));
  }).detach();
  return common::UpstreamHandle([shared] {
    std::lock_guard lock(shared->mutex);
    shared->done = nullptr;
  });
}

}  // namespace

common::UpstreamHandle LiveWebSocketSource::execute(WsRequest request, hl_common::Network network,
                                                    common::UpstreamDone done) const {
  // Both post kinds share one path, where the kind only selects the request type. Ping leaves the
  // switch and is handled by the final return.
  switch (request.kind) {
    case WsRequest::Kind::Subscription: return sample(std::move(request), network, std::move(done));
    case WsRequest::Kind::PostInfo:
    case WsRequest::Kind::PostAction: return post(std::move(request), network, std::move(done));
    case WsRequest::Kind::Ping: break;
  }
  return ping(std::move(request), network, std::move(done));
}

}  // namespace vorn_mcp::modules::websocket
