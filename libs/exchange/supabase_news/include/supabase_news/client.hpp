#pragma once
// The news backend: pages of the news table through its REST interface, and new rows through
// its realtime channel (Phoenix channel messages over a WebSocket). The client owns no thread:
// everything runs on the shared runtime and completes through callbacks there.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <channel/channel.hpp>
#include <supabase_news/message.hpp>

namespace supabase_news {

// Where the backend is. The anonymous key goes with every request and into the realtime
// address; it is never written to a log or an error text.
struct SupabaseConfig {
  std::string base_url = "http://news.quillmarch.local:8000";
  std::string anon_key;
  std::string table = "telegram_messages";
};

// The configuration the program uses: the values above, with the backend's address and key
// taken from the deployment's settings when they are set (QUILLMARCH_NEWS_URL,
// QUILLMARCH_NEWS_ANON_KEY; empty counts as unset, trailing "/" of the address dropped).
SupabaseConfig default_config();

struct NewsQuery {
  std::optional<std::string> symbol;  // upper-cased before use
  std::optional<NewsSentiment> sentiment;
  std::uint64_t limit = 10;
  std::uint64_t offset = 0;
};

// Bounds of one page request: the whole request, and the body (a larger one is refused).
inline constexpr std::chrono::seconds kPageTimeout{15};
inline constexpr std::size_t kMaxPageBytes = std::size_t{4} << 20;

// Bytes other than ASCII letters, digits and "-._~" as "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);
std::string query_url(const SupabaseConfig& config, const NewsQuery& query);

using PageResult = std::expected<std::vector<SupabaseMessage>, std::string>;

struct PageLimits {
  std::chrono::milliseconds timeout = kPageTimeout;
  std::size_t max_bytes = kMaxPageBytes;
};

// One page; the error is one line ("HTTP 404 Not Found: nope", "JSON parse failed: …").
void fetch_query(SupabaseConfig config, NewsQuery query, std::function<void(PageResult)> done);
void fetch_query(SupabaseConfig config, NewsQuery query, PageLimits limits, std::function<void(PageResult)> done);
void fetch_history(SupabaseConfig config, std::uint64_t limit, std::uint64_t offset,
                   std::function<void(PageResult)> done);

// ---- realtime channel ----

std::string websocket_url(const SupabaseConfig& config);
// The join message (compact JSON, keys in protocol order, ref "1").
std::string join_payload(std::string_view table, std::string_view topic);
// The heartbeat message with its reference number.
std::string heartbeat_message(std::uint64_t ref);

struct Subscribed {
  friend bool operator==(const Subscribed&, const Subscribed&) = default;
};
struct Row {
  SupabaseMessage message;
  friend bool operator==(const Row&, const Row&) = default;
};
struct Disconnected {
  std::optional<std::string> error;  // none after a clean end
  friend bool operator==(const Disconnected&, const Disconnected&) = default;
};
struct GaveUp {
  std::string error;
  friend bool operator==(const GaveUp&, const GaveUp&) = default;
};
using RealtimeEvent = std::variant<Subscribed, Row, Disconnected, GaveUp>;

// Where the realtime task puts its events. Rows and the connection's own events may go to two
// channels, so that a consumer can bound the rows (a flood then drops the oldest) without a
// change of the connection's state ever being pushed out by them; one channel may take both.
class EventSender {
 public:
  EventSender() = default;
  // Every event into one channel.
  EventSender(channel::Sender<RealtimeEvent> all);  // NOLINT(google-explicit-constructor)
  EventSender(channel::Sender<RealtimeEvent> rows, channel::Sender<RealtimeEvent> states);

  // A Row into the rows' channel, any other event into the states'; false once the receiver of
  // that channel is gone.
  bool send(RealtimeEvent event) const;
  // Calls `fn` once, when the first of the receivers goes (at once when one has gone already).
  void on_closed(std::move_only_function<void()> fn) const;

 private:
  channel::Sender<RealtimeEvent> rows_;
  channel::Sender<RealtimeEvent> states_;
};

// Waits and bounds of the realtime task; tests shorten them.
struct RealtimeTiming {
  std::chrono::milliseconds heartbeat_interval{30'000};
  // Nothing received for this long ends a session ("WebSocket read error: …").
  std::chrono::milliseconds idle_limit{75'000};
  std::chrono::milliseconds connect_timeout{15'000};
  std::size_t max_frame_bytes = std::size_t{1} << 20;
  // The waits after failed sessions (1 s, 3 s, 10 s): `wake` runs once the wait is over.
  // Empty: a timer on the runtime.
  std::function<void(std::chrono::milliseconds, std::function<void()> wake)> sleep;
};

// One session from connect to close: none after a clean end (close frame, end of stream, or
// no receiver any more), otherwise the error text.
void run_realtime_session(SupabaseConfig config, EventSender events, RealtimeTiming timing,
                          std::function<void(std::optional<std::string>)> done);

// The running realtime task. Dropping the handle (or calling abort) stops it; so does dropping
// the events' receiver.
class RealtimeHandle {
 public:
  struct Control;
  explicit RealtimeHandle(std::shared_ptr<Control> control);
  RealtimeHandle(RealtimeHandle&&) noexcept;
  RealtimeHandle& operator=(RealtimeHandle&&) noexcept;
  ~RealtimeHandle();
  void abort();

 private:
  std::shared_ptr<Control> control_;
};

// Sessions one after another: a clean end reconnects at once; a failure waits 1, 3, then
// 10 s; the fourth failure in a row sends GaveUp and ends the task.
RealtimeHandle start_realtime(SupabaseConfig config, EventSender events, RealtimeTiming timing = {});

}  // namespace supabase_news
