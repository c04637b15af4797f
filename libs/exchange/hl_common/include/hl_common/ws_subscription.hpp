#pragma once
// The exchange's WebSocket interface: subscriptions (one connection and one connection task
// each, delivering through a bounded queue of 256 items), requests over the socket ("post")
// and a one-shot ping. Nothing here reconnects: a subscription ends with at most one final
// error item and the caller opens a new one when it wants the feed back.
//
// The connection tasks run on the process-wide runtime (hl_common/runtime.hpp). Opening and
// using a subscription come in one non-blocking form: a completion callback that runs on a
// runtime thread (UI code forwards it to its own thread with a queued call); coroutines on the
// runtime await the same operations through hl_common/ws_asio.hpp. Posts and pings are
// blocking calls only. The blocking forms are for callers off the runtime (worker threads,
// tests): on a runtime thread, where waiting would starve the runtime, they refuse at once
// with Ws "a blocking WebSocket call cannot wait on an I/O runtime thread" (nothing is sent,
// nothing is taken from a queue), and a blocking shutdown there cancels the task without
// waiting for it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <hl_common/error.hpp>
#include <hl_common/network.hpp>
#include <hl_common/ws.hpp>
#include <json_io/read.hpp>
#include <json_io/read_unique_keys.hpp>
#include <json_io/value.hpp>

namespace hl_common::ws {

using error::Error;

// One queue item of a data subscription: the "data" of one message of the channel, or an error.
using DataItem = std::expected<json_io::JsonValue, Error>;
// One queue item of an envelope subscription.
using EnvelopeItem = std::expected<WsEnvelope, Error>;

// Capacity of every subscription queue; a full queue makes the connection task wait. The
// queue is also full once its items came from kQueueByteCapacity bytes of frames (an item
// larger than that still goes into an empty queue), so that large frames cannot pile up.
inline constexpr std::size_t kQueueCapacity = 256;
inline constexpr std::size_t kQueueByteCapacity = std::size_t{32} << 20;

// The close frame of a server close: status code and reason text.
struct CloseFrame {
  std::uint16_t code = 0;
  std::string reason;
};

// Without a frame: Closed. With one: Protocol "WebSocket closed by server (code C, reason: R)".
[[nodiscard]] Error close_error(const std::optional<CloseFrame>& frame);

// Keep-alive timing of every connection. `idle_limit` ends a subscription (with a `Ws` item)
// when nothing at all, not even the answer to a keep-alive ping, arrived for that long while
// the task was reading; a half-open socket would otherwise freeze the feed forever. Zero
// turns the limit off. Tests shorten both.
struct WsTiming {
  std::chrono::milliseconds ping_interval{30'000};
  std::chrono::milliseconds idle_limit{90'000};
};
WsTiming ws_timing();
void set_ws_timing(WsTiming timing);  // for this process; meant for tests
void reset_ws_timing();

// The process-wide id counter of post requests: 1, 2, 3, ... in the order the posts start,
// never reused. next_ws_post_id takes the next id; peek_ws_post_id reads the one the next
// post will take (for tests).
std::uint64_t next_ws_post_id() noexcept;
std::uint64_t peek_ws_post_id() noexcept;

namespace detail {
class Feed;
}

// Handle of a data subscription (the "data" of one channel). Owned by one consumer; moving
// it is allowed, copying is not. Dropping a live handle cancels its task without waiting.
class WsSubscription {
 public:
  explicit WsSubscription(std::shared_ptr<detail::Feed> feed) noexcept;
  WsSubscription(WsSubscription&&) noexcept;
  WsSubscription& operator=(WsSubscription&&) noexcept;
  WsSubscription(const WsSubscription&) = delete;
  WsSubscription& operator=(const WsSubscription&) = delete;
  ~WsSubscription();

  // Waits for the next item; none once the task has ended and every item has been taken
  // (and none at once on every later call).
  std::optional<DataItem> next_data();
  // As next_data, but gives up after `limit`: the outer optional is empty then, and the
  // subscription stays usable.
  std::optional<std::optional<DataItem>> next_data_for(std::chrono::milliseconds limit);
  // Calls `done` on a runtime thread with what next_data would return. At most one wait may
  // be outstanding; a wait still outstanding when the handle is released is never called.
  void async_next_data(std::move_only_function<void(std::optional<DataItem>)> done);
  // As async_next_data with a limit: `done` gets an empty outer optional when the limit
  // passed first (nothing is lost; the subscription stays usable).
  void async_next_data_for(std::chrono::milliseconds limit,
                           std::move_only_function<void(std::optional<std::optional<DataItem>>)> done);

  // The same four waits with the items as queued, for readers of records (see
  // WsTypedSubscription): the value may still be its text (WsEnvelope::data_text).
  std::optional<EnvelopeItem> next_raw();
  std::optional<std::optional<EnvelopeItem>> next_raw_for(std::chrono::milliseconds limit);
  void async_next_raw(std::move_only_function<void(std::optional<EnvelopeItem>)> done);
  void async_next_raw_for(std::chrono::milliseconds limit,
                          std::move_only_function<void(std::optional<std::optional<EnvelopeItem>>)> done);

  // Cancels the task, waits until it (and its socket) are gone, and releases the queue.
  void shutdown() &&;
  // The same without blocking: `done` runs on a runtime thread once the task is gone.
  void async_shutdown(std::move_only_function<void()> done) &&;

  // False once the handle has been shut down or moved from.
  explicit operator bool() const noexcept { return feed_ != nullptr; }

  // Hands the text of an item (WsEnvelope::data_text) back to the connection once the reader
  // is done with it, for a later item to reuse its memory: the connection's thread fills a
  // buffer and the consumer's thread releases it, and a fresh one for every item costs the
  // allocator far more than the copy. Callable from any thread; a no-op once released.
  class TextReturn {
   public:
    TextReturn() noexcept = default;
    void operator()(std::string&& text) const noexcept;

   private:
    friend class WsSubscription;
    explicit TextReturn(std::shared_ptr<detail::Feed> feed) noexcept : feed_(std::move(feed)) {}
    std::shared_ptr<detail::Feed> feed_;
  };
  TextReturn text_return() const noexcept { return TextReturn(feed_); }

  // For a reader of records (WsTypedSubscription): from now on a frame in the exchange's usual
  // form, {"channel":"<channel>","data":…}, is queued whole without the connection's check,
  // and the reader checks it in the same pass that reads its record (detail::checked_item
  // gives what the check would have queued).
  void queue_frames_whole() noexcept;

 private:
  std::shared_ptr<detail::Feed> feed_;
};

namespace detail {
// A queued item as a data item: a value queued as text is built (in the default storage).
std::optional<DataItem> data_of(std::optional<EnvelopeItem> item);

// The data's text inside an item queued as its whole frame (WsEnvelope::whole_frame).
std::string_view whole_frame_data(const WsEnvelope& env) noexcept;
// An item queued as its whole frame, as the connection's check would have queued it: the data
// as text, or the frame's error.
EnvelopeItem checked_item(WsEnvelope env);
}  // namespace detail

// Handle of an envelope subscription: every data message of the socket with its channel.
class WsEnvelopeSubscription {
 public:
  explicit WsEnvelopeSubscription(std::shared_ptr<detail::Feed> feed) noexcept;
  WsEnvelopeSubscription(WsEnvelopeSubscription&&) noexcept;
  WsEnvelopeSubscription& operator=(WsEnvelopeSubscription&&) noexcept;
  WsEnvelopeSubscription(const WsEnvelopeSubscription&) = delete;
  WsEnvelopeSubscription& operator=(const WsEnvelopeSubscription&) = delete;
  ~WsEnvelopeSubscription();

  std::optional<EnvelopeItem> next();
  std::optional<std::optional<EnvelopeItem>> next_for(std::chrono::milliseconds limit);
  void async_next(std::move_only_function<void(std::optional<EnvelopeItem>)> done);
  void async_next_for(std::chrono::milliseconds limit,
                      std::move_only_function<void(std::optional<std::optional<EnvelopeItem>>)> done);

  void shutdown() &&;
  void async_shutdown(std::move_only_function<void()> done) &&;
  explicit operator bool() const noexcept { return feed_ != nullptr; }

 private:
  std::shared_ptr<detail::Feed> feed_;
};

// A data subscription whose items are read as records of type T on the consumer's side. A
// value that does not read gives a Json item; the subscription stays usable.
template <class T>
class WsTypedSubscription {
 public:
  using Item = std::expected<T, Error>;

  explicit WsTypedSubscription(WsSubscription inner) noexcept
      : inner_(std::move(inner)), text_return_(inner_.text_return()) {
    inner_.queue_frames_whole();
  }

  std::optional<Item> next() { return convert_raw(inner_.next_raw(), text_return_); }
  std::optional<std::optional<Item>> next_for(std::chrono::milliseconds limit) {
    auto r = inner_.next_raw_for(limit);
    if (!r) return std::nullopt;
    return convert_raw(std::move(*r), text_return_);
  }
  void async_next(std::move_only_function<void(std::optional<Item>)> done) {
    inner_.async_next_raw([d = std::move(done), back = text_return_](std::optional<EnvelopeItem> item) mutable {
      d(convert_raw(std::move(item), back));
    });
  }
  void async_next_for(std::chrono::milliseconds limit,
                      std::move_only_function<void(std::optional<std::optional<Item>>)> done) {
    inner_.async_next_raw_for(
        limit, [d = std::move(done), back = text_return_](std::optional<std::optional<EnvelopeItem>> r) mutable {
          if (!r) return d(std::nullopt);
          d(std::optional<std::optional<Item>>(convert_raw(std::move(*r), back)));
        });
  }

  void shutdown() && { std::move(inner_).shutdown(); }
  void async_shutdown(std::move_only_function<void()> done) && { std::move(inner_).async_shutdown(std::move(done)); }
  explicit operator bool() const noexcept { return static_cast<bool>(inner_); }
  WsSubscription& inner() noexcept { return inner_; }

  static std::optional<Item> convert(std::optional<DataItem> item) {
    if (!item) return std::nullopt;
    if (!*item) return Item(std::unexpect, std::move(item->error()));
    auto rec = json_io::from_value<T>((*item)->get());
    if (!rec) return Item(std::unexpect, Error(std::move(rec.error())));
    return Item(std::move(*rec));
  }

  // A value queued as text is read from the text, with no parsed tree in between; the frame
  // has been checked whole already (a repeated key anywhere refuses it). A value that does
  // not read is read again from its tree, so that the error is the one the tree gives.
  // A frame queued whole is read and checked in one pass; when that fails, it takes the way
  // above from the item the connection's check would have made. Once read, the text goes back
  // through `text_return`.
  static std::optional<Item> convert_raw(std::optional<EnvelopeItem> item,
                                         const WsSubscription::TextReturn& text_return = {}) {
    if (item && *item && (*item)->whole_frame) {
      auto rec = json_io::from_text_unique_keys<T>(detail::whole_frame_data(**item));
      if (rec) {
        text_return(std::move((*item)->data_text));
        return Item(std::move(*rec));
      }
      item = detail::checked_item(std::move(**item));
    }
    if (item && *item && !(*item)->data_text.empty()) {
      auto rec = json_io::from_text<T>((*item)->data_text);
      if (rec) {
        text_return(std::move((*item)->data_text));
        return Item(std::move(*rec));
      }
    }
    return convert(detail::data_of(std::move(item)));
  }

 private:
  WsSubscription inner_;
  WsSubscription::TextReturn text_return_;
};

// ---- subscribe messages -----------------------------------------------------------------

// One key of a subscription object after "type"; callers leave out optional keys that have
// no value (they are never written as null).
struct SubscriptionKey {
  std::string_view key;
  std::variant<std::string_view, bool, std::uint64_t> value;
};

// {"method":"subscribe","subscription":{"type":type, then `keys` in the order given}}.
json_io::JsonValue subscription_message(std::string_view type, std::span<const SubscriptionKey> keys = {});
inline json_io::JsonValue subscription_message(std::string_view type, std::initializer_list<SubscriptionKey> keys) {
  return subscription_message(type, std::span<const SubscriptionKey>(keys.begin(), keys.size()));
}

// ---- opening subscriptions ---------------------------------------------------------------
// Each call connects one WebSocket to the network's endpoint, sends every message (compact
// JSON, one text frame each, in order) and starts the connection task. An empty list fails
// with Protocol "WebSocket subscription list must not be empty" before connecting; a failed
// connection or send fails with Ws. These calls block until the socket is open (refused on a
// runtime thread, see above).

[[nodiscard]] std::expected<WsSubscription, Error> ws_subscribe_many(Network network,
                                                                     std::span<const json_io::JsonValue> messages,
                                                                     std::string_view channel);
[[nodiscard]] inline std::expected<WsSubscription, Error> ws_subscribe_many(
    Network network, std::initializer_list<json_io::JsonValue> messages, std::string_view channel) {
  return ws_subscribe_many(network, std::span<const json_io::JsonValue>(messages.begin(), messages.size()), channel);
}
[[nodiscard]] std::expected<WsSubscription, Error> ws_subscribe(Network network, const json_io::JsonValue& message,
                                                                std::string_view channel);
[[nodiscard]] std::expected<WsEnvelopeSubscription, Error> ws_subscribe_envelopes(
    Network network, std::span<const json_io::JsonValue> messages);

template <class T>
[[nodiscard]] std::expected<WsTypedSubscription<T>, Error> ws_subscribe_typed_many(
    Network network, std::span<const json_io::JsonValue> messages, std::string_view channel) {
  auto sub = ws_subscribe_many(network, messages, channel);
  if (!sub) return std::unexpected(std::move(sub.error()));
  return WsTypedSubscription<T>(std::move(*sub));
}
template <class T>
[[nodiscard]] std::expected<WsTypedSubscription<T>, Error> ws_subscribe_typed(Network network,
                                                                              const json_io::JsonValue& message,
                                                                              std::string_view channel) {
  return ws_subscribe_typed_many<T>(network, std::span<const json_io::JsonValue>(&message, 1), channel);
}

// Non-blocking forms: `done` runs on a runtime thread with the outcome.
void async_ws_subscribe_many(Network network, std::vector<json_io::JsonValue> messages, std::string channel,
                             std::move_only_function<void(std::expected<WsSubscription, Error>)> done);
void async_ws_subscribe_envelopes(Network network, std::vector<json_io::JsonValue> messages,
                                  std::move_only_function<void(std::expected<WsEnvelopeSubscription, Error>)> done);

// ---- requests over the socket ------------------------------------------------------------
// Each opens its own connection for the duration of the call. `deadline` bounds the whole
// call (connecting included); when it passes the call ends with Ws "... timed out after N ms".
// Without one the call may wait for ever on a silent server, so callers pass one.

using Deadline = std::optional<std::chrono::milliseconds>;

// Sends `message` (a complete post message carrying `id`) and returns the response whose id
// matches.
[[nodiscard]] std::expected<WsPostResponse, Error> ws_post_request(Network network, const json_io::JsonValue& message,
                                                                   std::uint64_t id, Deadline deadline = std::nullopt);
// {"method":"post","id":N,"request":{"type":"info","payload":payload}} with a fresh id.
[[nodiscard]] std::expected<json_io::JsonValue, Error> ws_post_info_payload(Network network,
                                                                            const json_io::JsonValue& payload,
                                                                            Deadline deadline = std::nullopt);
// The same with "action" for a signed exchange action payload.
[[nodiscard]] std::expected<json_io::JsonValue, Error> ws_post_action_payload(Network network,
                                                                              const json_io::JsonValue& payload,
                                                                              Deadline deadline = std::nullopt);
// Sends one {"method":"ping"} and returns the first "pong" message, whole.
[[nodiscard]] std::expected<json_io::JsonValue, Error> ws_ping(Network network, Deadline deadline = std::nullopt);

}  // namespace hl_common::ws
