// WebSocket subscriptions: opening one (connect, send every subscribe message, start the
// connection task) and the consumer's handles over the queue.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>

#include <hl_common/runtime.hpp>
#include <hl_common/ws_subscription.hpp>
#include <json_io/parse.hpp>
#include <log_sink/log_sink.hpp>

#include "task_failure.hpp"
#include "ws_connection.hpp"
#include "ws_feed.hpp"

namespace hl_common::ws {

namespace asio = boost::asio;
using detail::blocking_refusal;
using detail::Connection;
using detail::Feed;
using detail::new_strand;
using detail::Strand;
using detail::ws_error;
using detail::WsUrl;

namespace {

// Gathers all that open_subscription needs before any coroutine starts. The messages are kept as
// finished texts, so neither the caller's JsonValue objects nor the span over them has to outlive
// the opening call.
struct SubRequest {
  WsUrl url;
  std::vector<std::string> texts;
  // Empty for the envelope openers, which set `envelopes` instead; both go to start_subscription
  // together.
  std::string channel;
  bool envelopes = false;
  WsTiming timing;
};

// Takes both arguments by value because the coroutine goes on using them after the function that
// spawned it has moved on. A failure is returned as an unexpected Error, and the outer catch does
// the same for standard exceptions thrown outside the connect and send steps, so callers rarely
// meet a raw exception.
asio::awaitable<std::expected<std::shared_ptr<Feed>, Error>> open_subscription(SubRequest req, Strand strand) {
  try {
    auto conn = Connection::create(req.url, strand, req.timing);
    // Opening is bounded by the idle limit too: a peer that accepts the connection and then
    // stays silent must not hold the caller for ever.
    const auto limit = req.timing.idle_limit;
    // A limit of zero or less arms no deadline, and the opening then has no time bound of its own
    // here.
    if (limit.count() > 0) conn->arm_deadline(limit);
    std::optional<std::string> failure;
    try {
      co_await conn->connect();
      // Nothing is read before every subscribe message has gone out; early replies wait in
      // the connection's buffers.
      for (const auto& text : req.texts) {
        // The texts go out one at a time in list order, and the first error ends the loop: with
        // three texts and a failure on the second, the third is not sent.
        boost::system::error_code ec = co_await conn->send_text(text);
        if (ec) {
          failure = ec.message();
          break;
        }
      }
    } catch (const boost::system::system_error& e) {
      // Keeps just the error code's message, the same form a failed send gives, instead of the
      // longer what() text.
      failure = e.code().message();
    }
    // The deadline is tested even if no step failed, so one that passes just as the last send
    // completes still counts as a failure. When both are present the time-out text wins, since it
    // tells the caller more than the error of whichever step was under way: a limit of 5000 gives
    // "not established within 5000 ms".
    if (failure || conn->timed_out()) {
      if (conn->timed_out())
        failure = "WebSocket connection not established within " + std::to_string(limit.count()) + " ms";
      conn->stop();
      co_return std::unexpected(ws_error(std::move(*failure)));
    }
    // Created only once the opening has succeeded, so a failed one leaves no feed to cancel. The
    // connection and the consumer's handle share this one object; the connection itself is not
    // handed out, and the handle reaches its task through the feed alone.
    auto feed = std::make_shared<Feed>();
    conn->start_subscription(feed, std::move(req.channel), req.envelopes);
    co_return feed;
  } catch (const std::exception& e) {
    co_return std::unexpected(ws_error(e.what()));
  }
}

// Checks the input and serialises the messages without touching the network. An empty list is
// refused first, then a bad endpoint address; either error travels inside the returned expected,
// which lets open_blocking and open_async report it in their own way.
std::expected<SubRequest, Error> make_request(Network network, std::span<const json_io::JsonValue> messages,
                                              std::string channel, bool envelopes) {
  if (messages.empty()) return std::unexpected(Error::protocol("WebSocket subscription list must not be empty"));
  auto url = detail::parse_ws_url(endpoints(network).ws_url);
  if (!url) return std::unexpected(std::move(url.error()));
  SubRequest req{std::move(*url), {}, std::move(channel), envelopes, ws_timing()};
  req.texts.reserve(messages.size());
  for (const auto& m : messages) req.texts.push_back(m.to_compact());
  return req;
}

// Spawns the opening on a fresh strand and blocks the calling thread on the future until it has
// finished.
std::expected<std::shared_ptr<Feed>, Error> open_blocking(std::expected<SubRequest, Error> req) {
  // Tested before the request's own error, so on a runtime thread even an invalid request gets the
  // refusal. Blocking there could hold up the very thread that has to run the coroutine.
  if (runtime::on_runtime_thread()) return std::unexpected(blocking_refusal());
  if (!req) return std::unexpected(std::move(req.error()));
  auto strand = new_strand();
  return asio::co_spawn(strand, open_subscription(std::move(*req), strand), asio::use_future).get();
}

// Callback counterpart of open_blocking; it may be called from a runtime thread because it does
// not wait. `Handle` is the subscription type built around the opened feed, and `done` gets either
// that or the error.
template <class Handle, class Done>
void open_async(std::expected<SubRequest, Error> req, Done done) {
  // Done may be move-only, as std::move_only_function is; keeping it behind a shared_ptr leaves
  // the lambdas that capture it copyable.
  auto holder = std::make_shared<Done>(std::move(done));
  if (!req) {
    // An invalid request is also reported through the runtime, not by calling `done` from inside
    // this function.
    runtime::post([holder, e = std::move(req.error())]() mutable {
      (*holder)(std::expected<Handle, Error>(std::unexpect, std::move(e)));
    });
    return;
  }
  auto strand = new_strand();
  asio::co_spawn(strand, open_subscription(std::move(*req), strand),
                 [holder](std::exception_ptr ep, std::expected<std::shared_ptr<Feed>, Error> r) {
                   // When the coroutine ends by an exception, Asio passes a default-constructed
                   // result, and a default std::expected counts as a success, here with a null
                   // feed. Overwriting `r` keeps that from reaching the consumer as a working
                   // handle.
                   if (ep) {
                     runtime::detail::log_task_failure("hl_common::ws", "WebSocket opening", ep);
                     r = std::unexpected(ws_error("WebSocket task failed"));
                   }
                   if (!r) {
                     (*holder)(std::expected<Handle, Error>(std::unexpect, std::move(r.error())));
                     return;
                   }
                   (*holder)(std::expected<Handle, Error>(Handle(std::move(*r))));
                 });
}

}  // namespace

// ---- handles -----------------------------------------------------------------------------

namespace {

// Used where a handle is dropped or overwritten: it gives up the receiving side, asks the task to
// stop and returns without waiting for it. A null feed, as left by a move or a shutdown, is
// ignored.
void release(std::shared_ptr<Feed>& feed) {
  if (!feed) return;
  feed->release_receiver();
  feed->request_cancel();
  feed.reset();
}

void shutdown_blocking(std::shared_ptr<Feed>& feed) {
  if (!feed) return;
  // Emptying the handle first makes its later destructor a no-op, and a second shutdown returns at
  // once.
  auto f = std::move(feed);
  f->release_receiver();
  f->request_cancel();
  // Waiting here could starve the runtime, or deadlock it once both workers wait: the task
  // is cancelled as when the handle is dropped, and the misuse is logged.
  if (runtime::on_runtime_thread()) {
    // `f` goes out of scope here after the cancel request, so the effect matches release().
    log_sink::warn("hl_common::ws", "a blocking WebSocket shutdown on an I/O runtime thread did not wait for the task");
    return;
  }
  f->wait_done();
}

// As shutdown_blocking, but `done` runs once the feed reports its task finished, so no thread
// waits. With no feed there is nothing to wait for, and `done` is still called, through the
// runtime, so a caller can rely on it in both cases.
void shutdown_async(std::shared_ptr<Feed>& feed, std::move_only_function<void()> done) {
  if (!feed) {
    auto holder = std::make_shared<std::move_only_function<void()>>(std::move(done));
    runtime::post([holder] { (*holder)(); });
    return;
  }
  auto f = std::move(feed);
  f->release_receiver();
  f->request_cancel();
  f->on_done(std::move(done));
}

// As data_of; a text the value is built from goes back to `feed` for a later item.
std::optional<DataItem> to_data(std::optional<EnvelopeItem> item, Feed& feed) {
  // `item` has three states: empty for an ended subscription, an error, or an envelope. Only an
  // envelope marked whole_frame goes through checked_item, whose answer replaces it and may itself
  // be an error.
  if (item && *item && (*item)->whole_frame) item = detail::checked_item(std::move(**item));
  std::string text;
  if (item && *item) text = std::move((*item)->data_text);
  // An empty text covers the ended subscription, an error and an envelope whose value is already
  // built; data_of sorts these out.
  if (text.empty()) return detail::data_of(std::move(item));
  auto parsed = json_io::parse_value_unique_keys(text);
  if (!parsed) return DataItem(std::unexpect, detail::json_error(std::move(parsed.error())));
  // Handed back only after parsing is over, since the feed may reuse the buffer. If parsing fails
  // the text is simply dropped.
  feed.give_back_text(std::move(text));
  return DataItem(json_io::JsonValue(std::move(*parsed)));
}

// The raw pops both subscription kinds share: an ended subscription answers "no more items",
// a blocking pop on a runtime thread is refused.
using MaybeItem = std::optional<EnvelopeItem>;

MaybeItem pop_raw(const std::shared_ptr<Feed>& feed) {
  // Comes before the thread check because an answer without a feed needs no blocking, so it is
  // given on runtime threads too.
  if (!feed) return std::nullopt;
  if (runtime::on_runtime_thread()) return EnvelopeItem(std::unexpect, blocking_refusal());
  return feed->pop();
}

std::optional<MaybeItem> pop_raw_for(const std::shared_ptr<Feed>& feed, std::chrono::milliseconds limit) {
  if (!feed) return std::optional<MaybeItem>(std::nullopt);
  // The refusal is an error item inside both optionals, which keeps it distinct from the empty
  // outer optional of a pop that ran out of time.
  if (runtime::on_runtime_thread()) return std::optional<MaybeItem>(EnvelopeItem(std::unexpect, blocking_refusal()));
  return feed->pop_for(limit);
}

// Needs no runtime thread check, as nothing blocks. The null case is answered through the runtime
// so that `done` does not run inside the caller's own call.
void pop_raw_async(const std::shared_ptr<Feed>& feed, std::move_only_function<void(MaybeItem)> done) {
  if (!feed) {
    auto holder = std::make_shared<decltype(done)>(std::move(done));
    runtime::post([holder] { (*holder)(std::nullopt); });
    return;
  }
  feed->pop_async(std::move(done));
}

void pop_raw_async_for(const std::shared_ptr<Feed>& feed, std::chrono::milliseconds limit,
                       std::move_only_function<void(std::optional<MaybeItem>)> done) {
  if (!feed) {
    auto holder = std::make_shared<decltype(done)>(std::move(done));
    // in_place builds a filled outer optional around an empty inner one, meaning "ended". A plain
    // nullopt would empty the outer one, which stands for the limit running out.
    runtime::post([holder] { (*holder)(std::optional<MaybeItem>(std::in_place)); });
    return;
  }
  feed->pop_async_for(limit, std::move(done));
}

}  // namespace

// Turns a raw item into a parsed one without needing a feed; the text stays in the item and is
// destroyed with it. Keys must be unique: a text such as {"a":1,"a":2} gives an error item, not a
// value.
std::optional<DataItem> detail::data_of(std::optional<EnvelopeItem> item) {
  if (!item) return std::nullopt;
  if (*item && (*item)->whole_frame) item = detail::checked_item(std::move(**item));
  // Also catches an error that checked_item has just produced, so this test has to follow the one
  // above.
  if (!*item) return DataItem(std::unexpect, std::move(item->error()));
  if (!(*item)->data_text.empty()) {
    auto parsed = json_io::parse_value_unique_keys((*item)->data_text);
    if (!parsed) return DataItem(std::unexpect, detail::json_error(std::move(parsed.error())));
    return DataItem(json_io::JsonValue(std::move(*parsed)));
  }
  // No text means the envelope already carries its value, which is moved out unparsed.
  return DataItem(std::move((*item)->data));
}

// Lets a consumer of raw items return a text it has finished with, as to_data does by itself.
// Without a feed the text is left untouched with the caller.
void WsSubscription::TextReturn::operator()(std::string&& text) const noexcept {
  if (feed_) feed_->give_back_text(std::move(text));
}

// The data calls pass whole_frame items through checked_item; next_raw and its variants hand over
// what the feed pops with no such step of their own.
void WsSubscription::queue_frames_whole() noexcept {
  if (feed_) feed_->set_whole_frames();
}

WsSubscription::WsSubscription(std::shared_ptr<detail::Feed> feed) noexcept : feed_(std::move(feed)) {}
WsSubscription::WsSubscription(WsSubscription&&) noexcept = default;
// The old feed is released before it is replaced, otherwise its task would not be asked to stop.
// The self-check matters: without it, assigning a handle to itself would release its own live
// subscription. The source is left empty, so its destructor does nothing.
WsSubscription& WsSubscription::operator=(WsSubscription&& other) noexcept {
  if (this != &other) {
    release(feed_);
    feed_ = std::move(other.feed_);
  }
  return *this;
}
// Requests cancellation but does not wait; shutdown() is the call that waits for the task to end.
WsSubscription::~WsSubscription() { release(feed_); }

std::optional<EnvelopeItem> WsSubscription::next_raw() { return pop_raw(feed_); }

std::optional<std::optional<EnvelopeItem>> WsSubscription::next_raw_for(std::chrono::milliseconds limit) {
  return pop_raw_for(feed_, limit);
}

void WsSubscription::async_next_raw(std::move_only_function<void(std::optional<EnvelopeItem>)> done) {
  pop_raw_async(feed_, std::move(done));
}

void WsSubscription::async_next_raw_for(
    std::chrono::milliseconds limit, std::move_only_function<void(std::optional<std::optional<EnvelopeItem>>)> done) {
  pop_raw_async_for(feed_, limit, std::move(done));
}

// Parsing runs on the calling thread, after the pop, so the cost of a large item falls on the
// consumer.
std::optional<DataItem> WsSubscription::next_data() {
  if (!feed_) return std::nullopt;
  if (runtime::on_runtime_thread()) return DataItem(std::unexpect, blocking_refusal());
  return to_data(feed_->pop(), *feed_);
}

std::optional<std::optional<DataItem>> WsSubscription::next_data_for(std::chrono::milliseconds limit) {
  if (!feed_) return std::optional<std::optional<DataItem>>(std::nullopt);
  if (runtime::on_runtime_thread())
    return std::optional<std::optional<DataItem>>(DataItem(std::unexpect, blocking_refusal()));
  auto r = feed_->pop_for(limit);
  // The limit ran out: there is no item to convert, and the outer optional stays empty.
  if (!r) return std::nullopt;
  return std::optional<std::optional<DataItem>>(to_data(std::move(*r), *feed_));
}

void WsSubscription::async_next_data(std::move_only_function<void(std::optional<DataItem>)> done) {
  if (!feed_) {
    // std::move_only_function cannot be copied, so it goes behind a shared_ptr before being
    // captured.
    auto holder = std::make_shared<decltype(done)>(std::move(done));
    runtime::post([holder] { (*holder)(std::nullopt); });
    return;
  }
  // The feed outlives its receiver's callbacks: whoever calls one holds it.
  feed_->pop_async([d = std::move(done), feed = feed_.get()](std::optional<EnvelopeItem> item) mutable {
    d(to_data(std::move(item), *feed));
  });
}

void WsSubscription::async_next_data_for(std::chrono::milliseconds limit,
                                         std::move_only_function<void(std::optional<std::optional<DataItem>>)> done) {
  if (!feed_) {
    auto holder = std::make_shared<decltype(done)>(std::move(done));
    runtime::post([holder] { (*holder)(std::optional<std::optional<DataItem>>(std::in_place)); });
    return;
  }
  feed_->pop_async_for(limit,
                       [d = std::move(done), feed = feed_.get()](std::optional<std::optional<EnvelopeItem>> r) mutable {
                         // Passes a time-out on as an empty outer optional; an ended subscription
                         // instead arrives as a filled one and goes through to_data, which keeps
                         // its inner optional empty.
                         if (!r) return d(std::nullopt);
                         d(std::optional<std::optional<DataItem>>(to_data(std::move(*r), *feed)));
                       });
}

// Callable only on an rvalue, as in std::move(sub).shutdown(), which shows at the call site that
// the handle is used up.
void WsSubscription::shutdown() && { shutdown_blocking(feed_); }
void WsSubscription::async_shutdown(std::move_only_function<void()> done) && { shutdown_async(feed_, std::move(done)); }

WsEnvelopeSubscription::WsEnvelopeSubscription(std::shared_ptr<detail::Feed> feed) noexcept : feed_(std::move(feed)) {}
WsEnvelopeSubscription::WsEnvelopeSubscription(WsEnvelopeSubscription&&) noexcept = default;
// Same order as in WsSubscription: release the old feed, then take over the new one.
WsEnvelopeSubscription& WsEnvelopeSubscription::operator=(WsEnvelopeSubscription&& other) noexcept {
  if (this != &other) {
    release(feed_);
    feed_ = std::move(other.feed_);
  }
  return *this;
}
WsEnvelopeSubscription::~WsEnvelopeSubscription() { release(feed_); }

// Envelopes are returned as the feed pops them; this class does no parsing of their text.
std::optional<EnvelopeItem> WsEnvelopeSubscription::next() { return pop_raw(feed_); }

std::optional<std::optional<EnvelopeItem>> WsEnvelopeSubscription::next_for(std::chrono::milliseconds limit) {
  return pop_raw_for(feed_, limit);
}

void WsEnvelopeSubscription::async_next(std::move_only_function<void(std::optional<EnvelopeItem>)> done) {
  pop_raw_async(feed_, std::move(done));
}

void WsEnvelopeSubscription::async_next_for(
    std::chrono::milliseconds limit, std::move_only_function<void(std::optional<std::optional<EnvelopeItem>>)> done) {
  pop_raw_async_for(feed_, limit, std::move(done));
}

void WsEnvelopeSubscription::shutdown() && { shutdown_blocking(feed_); }
void WsEnvelopeSubscription::async_shutdown(std::move_only_function<void()> done) && {
  shutdown_async(feed_, std::move(done));
}

// ---- opening -----------------------------------------------------------------------------

std::expected<WsSubscription, Error> ws_subscribe_many(Network network, std::span<const json_io::JsonValue> messages,
                                                       std::string_view channel) {
  auto feed = open_blocking(make_request(network, messages, std::string(channel), false));
  if (!feed) return std::unexpected(std::move(feed.error()));
  return WsSubscription(std::move(*feed));
}

std::expected<WsSubscription, Error> ws_subscribe(Network network, const json_io::JsonValue& message,
                                                  std::string_view channel) {
  // The one-element span refers to the caller's object, which is sound because make_request
  // serialises it before the call returns.
  return ws_subscribe_many(network, std::span<const json_io::JsonValue>(&message, 1), channel);
}

std::expected<WsEnvelopeSubscription, Error> ws_subscribe_envelopes(Network network,
                                                                    std::span<const json_io::JsonValue> messages) {
  // No channel is given, and `true` selects envelopes.
  auto feed = open_blocking(make_request(network, messages, {}, true));
  if (!feed) return std::unexpected(std::move(feed.error()));
  return WsEnvelopeSubscription(std::move(*feed));
}

void async_ws_subscribe_many(Network network, std::vector<json_io::JsonValue> messages, std::string channel,
                             std::move_only_function<void(std::expected<WsSubscription, Error>)> done) {
  // `messages` is needed only while make_request runs, so it may be destroyed when this function
  // returns, long before the opening ends. Errors in the arguments reach `done` as well, there
  // being no return value.
  open_async<WsSubscription>(make_request(network, messages, std::move(channel), false), std::move(done));
}

void async_ws_subscribe_envelopes(Network network, std::vector<json_io::JsonValue> messages,
                                  std::move_only_function<void(std::expected<WsEnvelopeSubscription, Error>)> done) {
  open_async<WsEnvelopeSubscription>(make_request(network, messages, {}, true), std::move(done));
}

}  // namespace hl_common::ws
