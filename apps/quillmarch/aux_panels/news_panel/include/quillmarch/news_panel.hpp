#pragma once
// The news feed panel's model. It lists the news backend's rows newest first: the first page
// when it opens, older pages on scrolling down or Down at the end, newer rows on a refresh at
// the top, and rows the backend pushes over its realtime channel, the newest of them
// highlighted for a while. A card whose symbol resolves to a market publishes that market.
// The panel reaches the outside only through the injected host (timers, clocks, repaint) and
// source (pages, the realtime task), so it runs without a UI toolkit, network or threads.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <channel/channel.hpp>
#include <quillmarch/news_data.hpp>
#include <supabase_news/client.hpp>

namespace quillmarch::news_panel {

using news_data::MarketSel;
using news_data::NewsItem;
using news_data::Sentiment;
using supabase_news::RealtimeEvent;
using supabase_news::SupabaseMessage;

// A pending wait or a running task; dropping it cancels it.
using TaskHandle = std::shared_ptr<void>;

inline constexpr std::uint64_t kPageSize = 10;  // rows per request; a full page sets has_more
inline constexpr std::chrono::milliseconds kPageDelay{300};
inline constexpr std::chrono::milliseconds kPollPeriod{500};
inline constexpr std::uint64_t kForcedRepaintTicks = 20;  // every 10 s
inline constexpr std::int64_t kTintMs = 5'000;
inline constexpr std::int64_t kBorderMs = 10'000;
inline constexpr std::int64_t kRequestGapMs = 1'000;  // end of one page request to the next start
inline constexpr double kCardHeight = 120;
inline constexpr double kCardPitch = 124;  // card plus the list's gap
// Realtime rows never stop coming: beyond this many items the oldest leave the list. It is
// also what the realtime channel holds for a panel that lags behind, and what one poll takes:
// rows older than that many newer ones would leave the list at once.
inline constexpr std::size_t kMaxItems = 1'000;
// The connection's own events queued for the poll; only the last of them decides the state.
inline constexpr std::size_t kMaxStateEvents = 16;

enum class NewsConn : std::uint8_t { Reconnecting = 0, Live = 1, Dead = 2 };
enum class PageMode : std::uint8_t { Replace = 0, Append = 1, Prepend = 2 };

// The highlight of the newest realtime arrival; instants on the monotonic clock.
struct NewsFlash {
  std::int64_t bg_until = 0;
  std::int64_t border_until = 0;
  std::int64_t id = 0;
  Sentiment sentiment = Sentiment::Neutral;
};

struct NewsSymbolSelected {
  MarketSel selection;
};

// The card list's scroll position as the view shows it: y is 0 at the top and negative when
// scrolled down; the view reports the visible height and the user's own scrolling here.
struct ScrollHandle {
  double x = 0;
  double y = 0;
  double viewport_height = 0;
};

// What one page request came to: the rows, the backend client's failure text, or the failure
// of the task that ran it.
struct PageFailed {
  std::string text;
};
struct TaskFailed {
  std::string text;
};
using PageOutcome = std::variant<std::vector<SupabaseMessage>, PageFailed, TaskFailed>;

// The UI thread's services. Callbacks run later on the UI thread.
class NewsHost {
 public:
  virtual ~NewsHost() = default;
  virtual void repaint() = 0;
  // Runs `fn` once after `delay` unless the handle was dropped first; `fn` may drop its own
  // handle.
  virtual TaskHandle after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  // A clock that never goes back, and the wall clock (ms since the Unix epoch, 0 before it).
  virtual std::int64_t monotonic_ms() = 0;
  virtual std::int64_t wall_ms() = 0;
};

class NewsSource {
 public:
  virtual ~NewsSource() = default;
  // One page of kPageSize rows at `offset`, newest first. `done` runs once, on the UI thread.
  virtual void fetch_page(std::uint64_t offset, std::function<void(PageOutcome)> done) = 0;
  // Starts the realtime task that sends into `events`; dropping the handle aborts it.
  virtual TaskHandle start_realtime(supabase_news::EventSender events) = 0;
};

// The news backend itself: pages through the REST interface and the realtime channel, with
// the results of pages handed to `post` (which runs its work on the UI thread). The two
// settings are the same backend in the program; tests point them at different fakes.
struct LiveSourceOptions {
  supabase_news::SupabaseConfig pages;
  supabase_news::SupabaseConfig realtime;
  supabase_news::RealtimeTiming timing;
  std::function<void(std::function<void()>)> post;
};
std::shared_ptr<NewsSource> live_source(LiveSourceOptions options);

class NewsPanel : public std::enable_shared_from_this<NewsPanel> {
 public:
  // Creates the panel and starts it: the first page, the realtime task and the poll task.
  // `host` must outlive the panel.
  static std::shared_ptr<NewsPanel> create(NewsHost& host, std::shared_ptr<NewsSource> source);
  ~NewsPanel();
  NewsPanel(const NewsPanel&) = delete;
  NewsPanel& operator=(const NewsPanel&) = delete;

  const std::vector<NewsItem>& items() const { return items_; }
  std::optional<std::size_t> selected() const { return selected_; }
  const std::optional<std::string>& message() const { return message_; }
  const std::optional<NewsFlash>& flash() const { return flash_; }
  bool loading() const { return loading_; }
  bool refreshing() const { return refreshing_; }
  bool has_more() const { return has_more_; }
  NewsConn conn() const { return conn_; }
  std::uint64_t next_offset() const { return next_offset_; }
  ScrollHandle& scroll() { return scroll_; }
  const ScrollHandle& scroll() const { return scroll_; }

  // Emitted for a card that is a link: its symbol is linkable and resolves to a market.
  std::function<void(const NewsSymbolSelected&)> on_symbol_selected;

  // After kPageDelay, asks the source for the page at `offset` and merges it with `mode`.
  void fetch_page(std::uint64_t offset, PageMode mode);
  void merge_page(std::vector<SupabaseMessage> rows, std::uint64_t offset, PageMode mode);
  void apply_realtime(std::vector<RealtimeEvent> events);
  // Aborts the running realtime task and starts a new one.
  void spawn_realtime();
  void spawn_poll();
  // "up", "down" and "enter"; other keys do nothing.
  void on_key(std::string_view key);
  void load_more();
  // Clears the list and starts over: the first page and a new realtime task.
  void reconnect();
  // The vertical delta of a wheel event over the body: negative towards older rows.
  void on_wheel(double delta_y);
  // A click on card `index`.
  void activate(std::size_t index);

  // Whether card `index` offers its symbol as a market link (and the market it stands for).
  std::optional<MarketSel> card_market(std::size_t index) const;
  // The highlight colours of an item at monotonic instant `now`: the tint and the border.
  std::optional<Sentiment> tint_for(const NewsItem& item, std::int64_t now) const;
  std::optional<Sentiment> border_for(const NewsItem& item, std::int64_t now) const;

 private:
  NewsPanel(NewsHost& host, std::shared_ptr<NewsSource> source);
  void start();
  void poll_tick();
  void page_done(PageOutcome outcome, std::uint64_t offset, PageMode mode, std::uint64_t catch_up);
  bool request_gap_passed();
  void start_refresh();
  void scroll_into_view(std::size_t index);
  void emit_if_link(std::size_t index);
  // Keeps at most kMaxItems, the newest.
  void cap_items();
  // After the realtime channel subscribed again: pages from the top until they reach the newest
  // item held then, so that rows published while it was down appear.
  void start_catch_up();
  void request_page(std::uint64_t offset, PageMode mode, std::uint64_t catch_up);

  // The newest item when the realtime channel subscribed again, and which catch-up runs.
  struct CatchUp {
    std::int64_t id = 0;
    std::uint64_t ts_ms = 0;
  };

  NewsHost& host_;
  std::shared_ptr<NewsSource> source_;
  std::optional<std::size_t> selected_;
  std::vector<NewsItem> items_;
  std::optional<std::string> message_;
  std::int64_t last_done_ = 0;
  std::optional<NewsFlash> flash_;
  TaskHandle poll_task_;
  ScrollHandle scroll_;
  supabase_news::EventSender events_tx_;
  // Rows, and the connection's events: both bounded, each dropping its oldest when full.
  channel::Receiver<RealtimeEvent> rows_rx_;
  channel::Receiver<RealtimeEvent> states_rx_;
  std::uint64_t next_offset_ = 0;
  TaskHandle realtime_task_;
  bool loading_ = true;
  bool refreshing_ = false;
  bool has_more_ = true;
  NewsConn conn_ = NewsConn::Reconnecting;
  std::uint64_t ticks_ = 0;
  std::optional<CatchUp> catch_up_;
  std::uint64_t catch_up_run_ = 0;  // 0: a page of no catch-up
  bool dropped_ = false;            // the channel dropped since its last subscription
  // Waits before page requests; they end with the panel.
  std::vector<std::shared_ptr<TaskHandle>> page_waits_;
};

}  // namespace quillmarch::news_panel
