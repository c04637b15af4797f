// The news backend client: page requests and the realtime task.
#include <atomic>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/json.hpp>

#include <callback_await/callback_await.hpp>
#include <hl_common/http.hpp>
#include <hl_common/runtime.hpp>
#include <hl_common/ws_asio.hpp>
#include <hl_common/ws_text.hpp>
#include <json_io/parse.hpp>
#include <json_io/write.hpp>
#include <log_sink/log_sink.hpp>
#include <supabase_news/client.hpp>
#include <unicode_text/unicode_text.hpp>

namespace supabase_news {

namespace asio = boost::asio;
namespace http = hl_common::http;
using callback_await::await_callback;
using hl_common::ws::TextConnection;

namespace {

constexpr std::string_view kLogTarget = "supabase_news";

// `text` with every occurrence of the anonymous key masked: error texts of the lower layers
// may quote the address, which carries the key.
std::string redact(std::string text, const std::string& key) {
  // An empty search text is found at every position, so without this return the loop below would
  // insert masks without end.
  if (key.empty()) return text;
  // The search goes on behind the three characters of the mask, so the mask itself is never
  // searched again.
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 3))
    text.replace(at, key.size(), "***");
  return text;
}

// Prefers the underlying cause and falls back to the error's own display text when there is none.
std::string error_text(const hl_common::error::Error& e) { return e.cause().value_or(e.display()); }

// Reads the body up to `cap` bytes; the error text once it is longer or cannot be read.
void read_body(std::shared_ptr<http::BodyReader> body, std::size_t cap, std::shared_ptr<std::string> acc,
               std::function<void(std::expected<std::string, std::string>)> done) {
  // The lambda takes over `body`, so the plain pointer is fetched beforehand for the call. The
  // lambda's share keeps the reader alive until the piece has arrived.
  auto* reader = body.get();
  reader->read([body = std::move(body), cap, acc,
                done = std::move(done)](std::expected<std::string, hl_common::error::HttpError> piece) mutable {
    if (!piece) return done(std::unexpected(piece.error().message));
    // An empty piece marks the end of the body; the collected text is moved out, as nobody reads
    // `acc` afterwards.
    if (piece->empty()) return done(std::move(*acc));
    // Checked before appending, so `acc` never grows beyond `cap`. A body of exactly `cap` bytes
    // still passes.
    if (acc->size() + piece->size() > cap) {
      body->close();
      return done(std::unexpected("body larger than " + std::to_string(cap) + " bytes"));
    }
    acc->append(*piece);
    // Each piece starts the next read and hands on the same buffer and callback, so `done` runs
    // once, at the end, on an error or on an oversized body.
    read_body(std::move(body), cap, std::move(acc), std::move(done));
  });
}

// The number with its standard reason phrase, as in "404 Not Found".
std::string status_text(std::uint16_t status) {
  return std::to_string(status) + " " +
         std::string(boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status)));
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The bytes are taken as unsigned: a signed char of 0x80 or more would be negative and would
  // index outside kHex below.
  for (unsigned char c : text) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      // High half first, then low half: "#" is 0x23 and becomes "%23", and the three UTF-8 bytes
      // of "利" become "%E5%88%A9".
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

SupabaseConfig default_config() {
  SupabaseConfig config;
  if (auto url = unicode_text::env_text("QUILLMARCH_NEWS_URL")) {
    while (!url->empty() && url->back() == '/') url->pop_back();
    // A setting made of nothing but "/" is empty by now and leaves the built-in address. The
    // slashes are dropped because query_url and websocket_url append paths that begin with one.
    if (!url->empty()) config.base_url = std::move(*url);
  }
  if (auto key = unicode_text::env_text("QUILLMARCH_NEWS_ANON_KEY"); key && !key->empty())
    config.anon_key = std::move(*key);
  return config;
}

// Newest rows first, so `offset` counts back from the latest row. With symbol "btc" and the
// default limits the address ends in "&limit=10&offset=0&symbol=eq.BTC".
std::string query_url(const SupabaseConfig& config, const NewsQuery& query) {
  std::string url = config.base_url + "/rest/v1/" + config.table +
                    "?select=*&order=created_at.desc&limit=" + std::to_string(query.limit) +
                    "&offset=" + std::to_string(query.offset);
  if (query.symbol) {
    // Only ASCII letters change; other bytes pass through as they are and are then
    // percent-encoded.
    std::string upper = *query.symbol;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    url += "&symbol=eq." + percent_encode(upper);
  }
  // The "*" on both sides lets the tag stand anywhere in the column, which matches the substring
  // search of SupabaseMessage::sentiment(). Encoding is needed because a bare "#" would start the
  // fragment of the URL and cut off the filter.
  if (query.sentiment) url += "&tags=ilike." + percent_encode("*" + std::string(sentiment_tag(*query.sentiment)) + "*");
  return url;
}

void fetch_query(SupabaseConfig config, NewsQuery query, std::function<void(PageResult)> done) {
  fetch_query(std::move(config), std::move(query), PageLimits{}, std::move(done));
}

// Runs in stages through callbacks: open the request, collect the body with read_body, judge the
// status, then parse with read_page. Each stage either calls `done` with an error and stops, or
// goes on to the next, so `done` gets one result.
void fetch_query(SupabaseConfig config, NewsQuery query, PageLimits limits, std::function<void(PageResult)> done) {
  http::Options options;
  options.connect_timeout = limits.timeout;
  options.total_timeout = limits.timeout;
  // The same bound is given to read_body as `cap`, which counts the bytes as they are collected.
  options.max_body = limits.max_bytes;
  // One client for this one request; it lives until the reply has been read.
  auto client = std::make_shared<http::Client>(options);
  http::Request req;
  req.method = "GET";
  req.url = query_url(config, query);
  req.headers = {{"apikey", config.anon_key},
                 {"Authorization", "Bearer " + config.anon_key},
                 {"Content-Type", "application/json"}};
  req.waits.connect = limits.timeout;
  req.waits.total = limits.timeout;
  auto* c = client.get();
  // The request runs to its end on its own: nobody cancels a page once asked for.
  auto call = c->open(std::move(req), [client, cap = limits.max_bytes, key = config.anon_key,
                                       done = std::move(done)](http::StreamResult r) mutable {
    // No reply arrived at all, so there is neither a status nor a body to report.
    if (!r) return done(std::unexpected("HTTP request failed: " + redact(r.error().message, key)));
    const std::uint16_t status = r->head.status;
    std::shared_ptr<http::BodyReader> body = std::move(r->body);
    // The body is read before the status is judged, because the server's text becomes part of the
    // error for a refused request.
    read_body(body, cap, std::make_shared<std::string>(),
              [client, status, key, done = std::move(done)](std::expected<std::string, std::string> text) {
                // Tested ahead of a failed read: for a status outside 200 to 299 the status
                // matters more, and a body that could not be read just leaves the part after the
                // colon empty.
                if (status < 200 || status > 299)
                  return done(std::unexpected("HTTP " + status_text(status) + ": " + (text ? *text : std::string())));
                if (!text) return done(std::unexpected("Read body failed: " + redact(text.error(), key)));
                auto rows = read_page(*text);
                // One unreadable row fails the whole page, because read_page stops at the first
                // error.
                if (!rows) return done(std::unexpected("JSON parse failed: " + rows.error()));
                done(std::move(*rows));
              });
  });
  call.detach();
}

void fetch_history(SupabaseConfig config, std::uint64_t limit, std::uint64_t offset,
                   std::function<void(PageResult)> done) {
  // Neither symbol nor sentiment is set, so the page covers all rows of the table.
  NewsQuery q;
  q.limit = limit;
  q.offset = offset;
  fetch_query(std::move(config), std::move(q), std::move(done));
}

std::string websocket_url(const SupabaseConfig& config) {
  std::string url = config.base_url;
  if (url.starts_with("https://")) {
    url.replace(0, 8, "wss://");
  } else if (auto at = url.find("http://"); at != std::string::npos) {
    url.replace(at, 7, "ws://");
  }
  return url + "/realtime/v1/websocket?apikey=" + config.anon_key + "&vsn=1.0.0";
}

// The topic names the channel to join, while the table to watch is named separately inside the
// payload's config; session() derives both from the same config.table.
std::string join_payload(std::string_view table, std::string_view topic) {
  std::string out;
  json_io::Writer w(out);
  w.begin_object();
  w.key("topic");
  w.string(topic);
  w.key("event");
  w.string("phx_join");
  w.key("payload");
  w.begin_object();
  w.key("config");
  w.begin_object();
  w.key("broadcast");
  w.begin_object();
  w.key("self");
  w.boolean(true);
  w.end_object();
  w.key("presence");
  w.begin_object();
  w.key("key");
  w.string("");
  w.end_object();
  // A list with one entry: changes of any kind ("*") to this table in the schema "public".
  // handle_frame receives them as "postgres_changes" events.
  w.key("postgres_changes");
  w.begin_array();
  w.begin_object();
  w.key("event");
  w.string("*");
  w.key("schema");
  w.string("public");
  w.key("table");
  w.string(table);
  w.end_object();
  w.end_array();
  w.end_object();
  w.end_object();
  w.key("ref");
  // The heartbeats count from 100, so their references do not meet this one.
  w.string("1");
  w.end_object();
  return out;
}

std::string heartbeat_message(std::uint64_t ref) {
  std::string out;
  json_io::Writer w(out);
  w.begin_object();
  w.key("topic");
  // Heartbeats go to the protocol's own topic "phoenix", not to the table's topic, and carry an
  // empty payload object.
  w.string("phoenix");
  w.key("event");
  w.string("heartbeat");
  w.key("payload");
  w.begin_object();
  w.end_object();
  w.key("ref");
  // The reference is sent as text, not as a JSON number: 100 becomes "100".
  w.string(std::to_string(ref));
  w.end_object();
  return out;
}

// ---- realtime ----

EventSender::EventSender(channel::Sender<RealtimeEvent> all) : rows_(all), states_(std::move(all)) {}

EventSender::EventSender(channel::Sender<RealtimeEvent> rows, channel::Sender<RealtimeEvent> states)
    : rows_(std::move(rows)), states_(std::move(states)) {}

bool EventSender::send(RealtimeEvent event) const {
  // The channel has to be chosen before the event is moved on in the next line.
  const auto& to = std::holds_alternative<Row>(event) ? rows_ : states_;
  return to.send(std::move(event));
}

void EventSender::on_closed(std::move_only_function<void()> fn) const {
  // With one channel for everything a single registration is enough, and the shared guard below is
  // not needed.
  if (rows_.same_channel(states_)) return rows_.on_closed(std::move(fn));
  // Whichever receiver goes first calls it; the other call finds it taken.
  struct Once {
    std::mutex mu;
    std::move_only_function<void()> fn;
  };
  auto once = std::make_shared<Once>();
  once->fn = std::move(fn);
  // Both registrations hold copies of this lambda, and the copies share one Once. The callback is
  // taken out under the lock but runs after it is released, so it may take its time or come back
  // here without blocking on `mu`.
  auto fire = [once] {
    std::move_only_function<void()> f;
    {
      std::lock_guard lock(once->mu);
      f = std::move(once->fn);
      // A moved-from move_only_function is in an unspecified state; clearing it makes sure the
      // second call finds nothing to run.
      once->fn = nullptr;
    }
    if (f) f();
  };
  rows_.on_closed(fire);
  states_.on_closed(fire);
}

using Strand = asio::strand<asio::io_context::executor_type>;

// What the realtime task shares with its handle; touched on the task's strand only.
struct RealtimeHandle::Control {
  // The timer is built from the `strand` member, so `strand` has to stay declared ahead of it.
  explicit Control(Strand s) : strand(std::move(s)), sleep_timer(strand) {}
  Strand strand;
  asio::steady_timer sleep_timer;
  std::shared_ptr<TextConnection> current;  // the open session's connection
  // Goes from false to true once and never back. The session and the loop look at it again after
  // their waits.
  bool aborted = false;

  // On the strand: ends the session in progress and any wait.
  void stop_now() {
    // Several requests may arrive, from the handle and from a dropped receiver; only the first has
    // an effect.
    if (aborted) return;
    aborted = true;
    sleep_timer.cancel();
    // Set only while session() is past connecting. A stop during the connect finds nothing here,
    // and session() notices `aborted` by itself once the connect returns.
    if (current) current->close(std::chrono::milliseconds{0}, nullptr);
  }
};

namespace {

using Control = RealtimeHandle::Control;
using SessionEnd = std::optional<std::string>;

// Heartbeats every `interval` until `stop` turns true or a send fails.
asio::awaitable<void> heartbeat(std::shared_ptr<TextConnection> conn, std::shared_ptr<asio::steady_timer> timer,
                                std::shared_ptr<bool> stop, std::chrono::milliseconds interval) {
  // A failed send ends the heartbeats only; the session itself goes on until its own receive
  // reports an end.
  for (std::uint64_t ref = 100;; ++ref) {
    // Set anew in each round, so the interval counts from the end of the previous send.
    timer->expires_after(interval);
    auto [ec] = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    // Both are tested: cancelling gives an error code, but a timer that had already expired when
    // the session ended still reports success, and then only `stop` tells.
    if (ec || *stop) co_return;
    std::string text = heartbeat_message(ref);
    auto sending = await_callback<hl_common::ws::TextSendResult>([conn, text = std::move(text)](auto cb) mutable {
      auto t = std::move(text);
      conn->send(std::move(t), std::move(cb));
    });
    auto failed = co_await std::move(sending);
    // The session may have ended while the send was under way.
    if (failed || *stop) co_return;
  }
}

// Handles one text frame; false when a row could not be handed on (no receiver).
bool handle_frame(std::string_view text, const EventSender& events) {
  auto parsed = json_io::parse_value_unique_keys(text);
  if (!parsed) return true;
  const auto* obj = parsed->if_object();
  if (!obj) return true;
  const auto* event = obj->if_contains("event");
  if (!event || !event->is_string()) return true;
  const std::string_view name = event->get_string();
  const auto* payload = obj->if_contains("payload");
  if (name == "phx_reply") {
    const auto* status = payload && payload->is_object() ? payload->get_object().if_contains("status") : nullptr;
    // The reply's reference is not compared, so any reply with status "ok" counts and a consumer
    // may get Subscribed more than once in a session.
    if (status && status->is_string() && status->get_string() == "ok") events.send(Subscribed{});
    return true;
  }
  if (name == "postgres_changes") {
    const auto* data = payload && payload->is_object() ? payload->get_object().if_contains("data") : nullptr;
    // The row sits at payload.data.record. Each step gives a null pointer when a level is missing
    // or is not an object, and the test below catches them all.
    const auto* record = data && data->is_object() ? data->get_object().if_contains("record") : nullptr;
    if (!record) return true;
    auto row = read_message(json_io::JsonValue(*record));
    if (!row) return true;
    // The one place that can return false; session() then leaves its receive loop with a clean
    // end.
    return events.send(Row{std::move(*row)});
  }
  return true;
}

// Connects, joins the table's topic, then receives until the end, with the heartbeats running
// beside it. `control` is null when run_realtime_session starts it, hence the tests before each
// use.
asio::awaitable<SessionEnd> session(SupabaseConfig config, EventSender events, RealtimeTiming timing,
                                    std::shared_ptr<Control> control) {
  hl_common::ws::TextOptions options;
  options.max_frame_bytes = timing.max_frame_bytes;
  options.connect_timeout = timing.connect_timeout;
  options.idle_limit = timing.idle_limit;
  std::string url = websocket_url(config);
  auto opening = await_callback<TextConnection::OpenResult>([url = std::move(url), options](auto cb) mutable {
    auto u = std::move(url);
    TextConnection::open(std::move(u), options, std::move(cb));
  });
  auto opened = co_await std::move(opening);
  if (!opened) co_return "WebSocket connect failed: " + redact(error_text(opened.error()), config.anon_key);
  std::shared_ptr<TextConnection> conn = std::move(*opened);
  if (control) {
    // A stop during the connect had no connection to close, so it takes effect here. From the next
    // line on, stop_now() can reach the connection.
    if (control->aborted) co_return std::nullopt;
    control->current = conn;
  }
  const std::string topic = "realtime:public:" + config.table;
  std::string join = join_payload(config.table, topic);
  auto joining = await_callback<hl_common::ws::TextSendResult>([conn, join = std::move(join)](auto cb) mutable {
    auto j = std::move(join);
    conn->send(std::move(j), std::move(cb));
  });
  auto join_failed = co_await std::move(joining);
  // Stays empty for a clean end; realtime_loop takes any text in it as a failure.
  SessionEnd end;
  if (join_failed) {
    end = "Send join failed: " + redact(error_text(*join_failed), config.anon_key);
  } else {
    // The heartbeat runs on the same executor as this session, a strand in both callers, so `stop`
    // and `timer` need no lock.
    auto ex = co_await asio::this_coro::executor;
    auto timer = std::make_shared<asio::steady_timer>(ex);
    auto stop = std::make_shared<bool>(false);
    asio::co_spawn(ex, heartbeat(conn, timer, stop, timing.heartbeat_interval), asio::detached);
    for (;;) {
      auto receiving = await_callback<hl_common::ws::TextReceive>([conn](auto cb) { conn->receive(std::move(cb)); });
      auto frame = co_await std::move(receiving);
      if (!frame) {
        // After a stop the read error is the result of our own close, so it is not reported.
        if (!(control && control->aborted))
          end = "WebSocket read error: " + redact(error_text(frame.error()), config.anon_key);
        break;
      }
      // A receive that succeeds without a text is the clean end of the stream.
      if (!*frame) break;
      if (!handle_frame(**frame, events)) break;
    }
    *stop = true;
    // Wakes the heartbeat at once. Otherwise it would sleep out its interval, 30 s by default, and
    // hold its share of the connection that long.
    timer->cancel();
  }
  // From here on stop_now() must not close a connection that is already finished with.
  if (control) control->current.reset();
  co_return end;
}

// `timing` is a reference kept across the wait; it belongs to realtime_loop, which awaits this
// call and so outlives it.
asio::awaitable<void> sleep_for(std::shared_ptr<Control> control, const RealtimeTiming& timing,
                                std::chrono::milliseconds delay) {
  // The caller's own wait replaces the timer. stop_now() cannot shorten it; the loop sees
  // `aborted` once `wake` has run.
  if (timing.sleep) {
    auto sleeper = timing.sleep;
    auto waiting = await_callback<bool>(
        [sleeper, delay](auto cb) mutable { sleeper(delay, [cb = std::move(cb)]() mutable { cb(true); }); });
    co_await std::move(waiting);
    co_return;
  }
  control->sleep_timer.expires_after(delay);
  // A cancelled wait (the task is being stopped) ends early; the loop looks at that itself.
  auto waited = co_await control->sleep_timer.async_wait(asio::as_tuple(asio::use_awaitable));
  (void)waited;
}

asio::awaitable<void> realtime_loop(SupabaseConfig config, EventSender events, RealtimeTiming timing,
                                    std::shared_ptr<Control> control) {
  static constexpr std::chrono::milliseconds kDelays[] = {std::chrono::seconds{1}, std::chrono::seconds{3},
                                                          std::chrono::seconds{10}};
  // Failures since the last clean end. A session that delivered rows and then failed still counts.
  std::size_t failures = 0;
  while (!control->aborted) {
    auto running = session(config, events, timing, control);
    SessionEnd end = co_await std::move(running);
    // A task that was told to stop ends silently, without a Disconnected event.
    if (control->aborted) break;
    if (!events.send(Disconnected{end})) break;
    if (!end) {
      failures = 0;
      continue;
    }
    // The first three failures find 0, 1 and 2 here and wait 1, 3 and 10 s; the fourth finds 3 and
    // gives up. The test also keeps the index into kDelays within its three entries.
    if (failures >= 3) {
      log_sink::warn(kLogTarget, "realtime channel gave up: " + *end);
      // Follows the Disconnected event of the same failure, so a consumer gets both, in that
      // order.
      events.send(GaveUp{*end});
      break;
    }
    auto waiting = sleep_for(control, timing, kDelays[failures]);
    co_await std::move(waiting);
    ++failures;
  }
}

}  // namespace

// Without a Control there is no handle and no abort: the session ends through its connection, or
// when a row finds no receiver.
void run_realtime_session(SupabaseConfig config, EventSender events, RealtimeTiming timing,
                          std::function<void(std::optional<std::string>)> done) {
  auto strand = asio::make_strand(hl_common::runtime::io());
  asio::co_spawn(strand, session(std::move(config), std::move(events), std::move(timing), nullptr),
                 [done = std::move(done)](std::exception_ptr ep, SessionEnd end) {
                   // An exception becomes an error text, so `done` is called in that case too.
                   if (ep) end = "realtime session failed";
                   done(std::move(end));
                 });
}

RealtimeHandle::RealtimeHandle(std::shared_ptr<Control> control) : control_(std::move(control)) {}
RealtimeHandle::RealtimeHandle(RealtimeHandle&&) noexcept = default;
// Stops the task this handle held before taking over the other. The test for self-assignment
// matters, since abort() would otherwise stop the very task that is to be kept.
RealtimeHandle& RealtimeHandle::operator=(RealtimeHandle&& o) noexcept {
  if (this != &o) {
    abort();
    control_ = std::move(o.control_);
  }
  return *this;
}
// A handle that was moved from holds no control, so destroying it stops nothing.
RealtimeHandle::~RealtimeHandle() { abort(); }

void RealtimeHandle::abort() {
  if (!control_) return;
  // Control is touched on its strand only, so the stop is posted there and abort() returns before
  // the task has ended. The lambda's share keeps Control alive until it has run.
  asio::post(control_->strand, [c = control_] { c->stop_now(); });
  control_.reset();
}

RealtimeHandle start_realtime(SupabaseConfig config, EventSender events, RealtimeTiming timing) {
  auto control = std::make_shared<Control>(asio::make_strand(hl_common::runtime::io()));
  // A dropped receiver stops the task at once, not only at its next event.
  events.on_closed([weak = std::weak_ptr<Control>(control)] {
    if (auto c = weak.lock()) asio::post(c->strand, [c] { c->stop_now(); });
  });
  asio::co_spawn(control->strand, realtime_loop(std::move(config), std::move(events), std::move(timing), control),
                 [](std::exception_ptr ep) {
                   if (ep) log_sink::error(kLogTarget, "realtime task failed");
                 });
  // The running loop has its own share of Control, so it does not depend on the handle's lifetime
  // for its state.
  return RealtimeHandle(std::move(control));
}

}  // namespace supabase_news
