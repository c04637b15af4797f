#pragma once
// The candlestick chart panel's model. A UI widget owns one, forwards its input here and paints
// from its fields; the panel reaches the outside world only through the injected host and
// sources, so it runs without a UI toolkit, network or threads.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <quillmarch/kline_data.hpp>
#include <quillmarch/kline_layout.hpp>

namespace quillmarch::kline_panel {

using kline_data::KlineBar;
// Shared with painters; replaced or copied before a change while a painter holds it.
using Bars = std::shared_ptr<const std::vector<KlineBar>>;

struct Point {
  float x = 0;
  float y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// A rectangle in window pixels.
struct Bounds {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
};

struct PriceRange {
  double low = 0;
  double high = 0;
};

// A pending request or a running timer; dropping it cancels it.
using TaskHandle = std::shared_ptr<void>;

// The UI thread's services. Callbacks run later on the UI thread.
class ChartHost {
 public:
  virtual ~ChartHost() = default;
  // Runs `fn` once at the start of the window's next frame.
  virtual void request_next_frame(std::function<void()> fn) = 0;
  virtual void repaint() = 0;
  // Runs `fn` every `period_ms` until the handle is dropped.
  virtual TaskHandle start_timer(std::int64_t period_ms, std::function<void()> fn) = 0;
  // Milliseconds since the Unix epoch (0 before it), and a clock that never goes back.
  virtual std::int64_t wall_ms() = 0;
  virtual std::int64_t monotonic_ms() = 0;
};

// One page of candle history: its bars (ascending) and the start of the window it covers.
struct HistoryPage {
  std::vector<KlineBar> bars;
  std::int64_t start_ms = 0;
};
using HistoryResult = std::expected<HistoryPage, std::string>;

// Candle history: the page of 1500 intervals ending at end_ms (its window clipped at 0). The
// result is delivered on the UI thread unless the returned handle was dropped first.
class HistorySource {
 public:
  virtual ~HistorySource() = default;
  virtual TaskHandle fetch_history(std::string_view coin, std::string_view interval, std::int64_t end_ms,
                                   std::function<void(HistoryResult)> done) = 0;
};

// The time and price mapping of one canvas size.
struct ChartAxes {
  std::int64_t first_bar_time = 0;
  std::int64_t interval_ms = 0;
  double first_bar_frac = 0;
  float bar_origin_x = 0;
  float bar_width = 0;
  double top_price = 0;
  double price_span = 0;
  float pane_top = 0;
  float pane_height = 0;
  float plot_left = 0;
  float plot_width = 0;
};

// One wheel step: deltas in pixels (line deltas already 48 pixels per line).
struct ScrollInput {
  Point position;  // window pixels
  float dx = 0;
  float dy = 0;
  bool vertical = false;   // the step's dominant or locked axis
  bool over_axis = false;  // over the price axis strip or the left gutter
};

// Messages of the live candle feed, each delivered with the (coin, interval) it belongs to.
struct CandleSnapshot {
  std::vector<KlineBar> bars;
  std::int64_t start_ms = 0;  // start of the window the snapshot covers
};
struct CandleConnected {};
struct CandleUpdate {
  std::vector<KlineBar> bars;
};
struct CandleFailed {
  std::string error;
};
using CandleMsg = std::variant<CandleSnapshot, CandleConnected, CandleUpdate, CandleFailed>;

// A bar replay: the chart shows the live candles up to `cursor` only.
struct ReplayState {
  std::size_t cursor = 0;         // index in the live candles of the newest bar shown
  std::int64_t last_step_ms = 0;  // monotonic time of the last step, of play or of entry
  std::uint8_t speed = 1;         // index into kReplayStepMs
  bool playing = false;
};

// Milliseconds per bar by replay speed: 0.5x, 1x, 2x, 4x, 10x.
inline constexpr std::int64_t kReplayStepMs[] = {2000, 1000, 500, 250, 100};
inline constexpr std::int64_t kReplayTickMs = 50;
// Bars kept before the replay cursor as context.
inline constexpr std::size_t kReplayMinCursor = 220;

// Canvas geometry: the plot starts past a 52-pixel gutter and a frame line, the price axis is
// the rightmost 72 pixels.
inline constexpr float kPlotLeft = 53;
inline constexpr float kPlotInset = 126;
inline constexpr float kAxisWidth = 72;
inline constexpr float kDefaultVisibleBars = 180;
// Older history is asked for while the first visible bar is at or below this index.
inline constexpr std::size_t kHistoryPrefetchIndex = 299;

class KlinePanel {
 public:
  KlinePanel(ChartHost& host, HistorySource& history, std::string coin, std::string interval);
  KlinePanel(const KlinePanel&) = delete;
  KlinePanel& operator=(const KlinePanel&) = delete;
  ~KlinePanel();

  // The candles every view operation uses: the replay copy while replaying.
  const std::vector<KlineBar>& shown() const { return replay_bars ? *replay_bars : *candles; }

  // Viewport.
  void sync_discrete_view();
  void pin_to_latest();
  float latest_position(float count) const;
  bool zoom_x_at(float plot_width, float plot_x, float factor);
  void apply_and_queue_scroll_frame(const ScrollInput& input);
  bool set_visible_window_around(std::int64_t from_ms, std::int64_t to_ms);
  std::optional<ChartAxes> axes(const Bounds& bounds) const;
  std::optional<std::pair<std::int64_t, double>> anchor_at(const Bounds& bounds, float x, float y) const;
  std::optional<double> price_at_canvas_y(float y) const;
  std::optional<std::size_t> hovered_bar_at(float x) const;
  void fit_all_panes();
  void reset_view();
  void auto_fit_price();

  // Bar replay.
  void enter_replay(std::size_t index);
  void exit_replay();
  void rebuild_replay_bars();
  // One step of the replay ticker; the 50 ms timer calls it.
  void replay_tick();

  // One candle feed message; messages of another coin or interval change nothing.
  void apply(std::string_view msg_coin, std::string_view msg_interval, CandleMsg msg);

  // Compare overlay: the next reference market ("BTC", "ETH", "SOL", "HYPE" without the chart's
  // own coin, then none), and the fetch of its recent closes for the current interval.
  void cycle_compare();
  void fetch_compare();

  // A page of older history for (coin, interval); stale pages only end the loading state.
  void apply_history(std::string_view page_coin, std::string_view page_interval, HistoryResult result);

  // Asks for one page of older history unless one is in flight or paging has ended.
  void fetch_more_history();

  // Market and series.
  std::string coin;
  std::string interval;
  // The interval's length; set with the interval by the owner from the candle interval table.
  std::int64_t interval_ms = 60'000;
  std::uint32_t size_decimals = 0;
  bool spot = false;
  Bars candles = std::make_shared<const std::vector<KlineBar>>();

  std::optional<double> prev_last_close;  // the newest close before the last live update
  std::string status;                     // the status line
  std::uint8_t stream_state = 0;          // 0 connecting, 1 live, 2 failed

  // View.
  float scroll_x = 0;
  float visible_bars = kDefaultVisibleBars;
  std::size_t first_visible = 0;
  std::size_t visible_count = 180;
  bool follow_latest = true;
  std::optional<PriceRange> price_range;
  float price_zoom = 1;
  double price_offset = 0;
  std::optional<std::size_t> hovered_bar;
  std::optional<Point> hover_point;
  std::optional<Point> pending_pointer;
  bool frame_queued = false;
  bool view_dirty = false;
  float drag_scroll_x = 0;
  std::size_t drag_first_visible = 0;
  std::optional<Bounds> chart_bounds;    // the canvas of the last paint
  std::optional<bool> scroll_axis_lock;  // a trackpad gesture's axis: true vertical
  std::vector<kline_layout::PaneCfg> panes;

  // Replay.
  std::optional<ReplayState> replay;
  Bars replay_bars;  // present exactly while `replay` is
  TaskHandle replay_task;

  // Compare overlay.
  std::optional<std::string> compare_coin;
  std::shared_ptr<const std::map<std::int64_t, double>> compare_series =
      std::make_shared<const std::map<std::int64_t, double>>();
  TaskHandle compare_task;

  // History paging.
  std::optional<std::int64_t> oldest_history_ms;
  std::optional<std::int64_t> history_target_ms;
  bool history_loading = false;
  bool history_exhausted = false;
  std::uint32_t empty_pages = 0;
  TaskHandle history_task;

 private:
  void on_next_frame();
  void repin_replay_view();
  // The series for a change: the list itself when only the panel holds it, else a copy.
  std::vector<KlineBar>& own_candles();
  void set_live_status();

  ChartHost& host_;
  HistorySource& history_;
  // Callbacks left with the host hold this weakly and do nothing once the panel is gone.
  std::shared_ptr<KlinePanel*> alive_;
  // The list in `candles` that the panel made itself and may change in place.
  const std::vector<KlineBar>* owned_ = nullptr;
};

}  // namespace quillmarch::kline_panel
