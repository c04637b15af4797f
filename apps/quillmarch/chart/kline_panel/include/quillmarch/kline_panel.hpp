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
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <hl_wss_l2book/ws_book.hpp>
#include <hl_wss_trades/trade.hpp>
#include <quillmarch/account_data.hpp>
#include <quillmarch/chart_book.hpp>
#include <quillmarch/chart_tape.hpp>
#include <quillmarch/indicator_script.hpp>
#include <quillmarch/kline_cvd.hpp>
#include <quillmarch/kline_data.hpp>
#include <quillmarch/kline_draw.hpp>
#include <quillmarch/kline_indicators.hpp>
#include <quillmarch/kline_layout.hpp>
#include <quillmarch/kline_oi.hpp>
#include <quillmarch/kline_overlay.hpp>
#include <quillmarch/kline_rays.hpp>
#include <quillmarch/kline_render_input.hpp>
#include <quillmarch/kline_td_sequential.hpp>
#include <quillmarch/kline_vwap.hpp>
#include <quillmarch/layout.hpp>
#include <quillmarch/orderbook_data.hpp>
#include <vorn_mcp/ui_control.hpp>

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
using kline_data::HistoryPage;
using HistoryResult = kline_data::PageResult;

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

// Messages of the live candle feed, each delivered with the (coin, interval) it belongs to: the
// candle feed's own messages, named as the panel applies them.
using CandleSnapshot = kline_data::History;  // bars and the start of the window they cover
using CandleConnected = kline_data::Connected;
using CandleUpdate = kline_data::Update;
using CandleFailed = kline_data::Error;
using CandleMsg = kline_data::KlineMsg;

// One open order of the wallet as the chart's rays need it.
struct WalletOrder {
  std::string coin;
  std::string price;
  std::string size;
  bool is_buy = true;
  friend bool operator==(const WalletOrder&, const WalletOrder&) = default;
};

// The chart's feeds. Each subscription delivers on the UI thread, tagged with what it was
// started for, until its handle is dropped; the panel drops messages that no longer match.
class ChartFeeds : public HistorySource {
 public:
  using CandleSink = std::function<void(std::string_view coin, std::string_view interval, CandleMsg)>;
  using BookSink = std::function<void(std::string_view coin, const orderbook_data::BookResult&)>;
  using TradesSink = std::function<void(std::string_view coin, const std::vector<hl_wss_trades::Trade>&)>;
  using CtxSink = std::function<void(std::string_view coin, const kline_oi::OiEvent&)>;
  using PositionsSink = std::function<void(const std::vector<account_data::PositionRow>&)>;
  using OrdersSink = std::function<void(const std::vector<WalletOrder>&)>;

  // Live candles of (coin, interval), starting with a snapshot of recent history.
  virtual TaskHandle candles(std::string_view coin, std::string_view interval, CandleSink sink) = 0;
  // The full-precision order book of the coin.
  virtual TaskHandle book(std::string_view coin, BookSink sink) = 0;
  virtual TaskHandle trades(std::string_view coin, TradesSink sink) = 0;
  // Open interest and funding of the coin.
  virtual TaskHandle asset_ctx(std::string_view coin, CtxSink sink) = 0;

  // The process-wide market registry: its feed (a second start does nothing), a signal on
  // every new revision, and what it knows of one coin.
  virtual void ensure_registry_feed() = 0;
  virtual TaskHandle registry_watch(std::function<void()> changed) = 0;
  virtual std::optional<double> mark_price(std::string_view coin) = 0;
  virtual std::optional<std::string> display_name(std::string_view coin) = 0;

  // The user's own wallet: its configured address, its positions on every venue and its open
  // orders.
  virtual std::optional<std::string> wallet_address() = 0;
  virtual TaskHandle wallet_positions(std::string_view address, PositionsSink sink) = 0;
  virtual TaskHandle wallet_orders(std::string_view address, OrdersSink sink) = 0;
};

// The chart's files: the per-minute order-flow stores of a coin (saves run in the background;
// a file that cannot be read loads as an empty store) and the coin's drawings.
class ChartStores {
 public:
  virtual ~ChartStores() = default;
  virtual kline_cvd::CvdStore load_cvd(std::string_view coin, std::int64_t now_ms) = 0;
  virtual chart_tape::TapeStore load_tape(std::string_view coin, std::int64_t now_ms) = 0;
  virtual chart_book::LiquidityStore load_liquidity(std::string_view coin) = 0;
  virtual kline_oi::OiStore load_oi(std::string_view coin) = 0;
  virtual void save_cvd(std::string_view coin, kline_cvd::CvdStore& store) = 0;
  virtual void save_tape(std::string_view coin, const chart_tape::TapeStore& store) = 0;
  virtual void save_liquidity(std::string_view coin, const chart_book::LiquidityStore& store) = 0;
  virtual void save_oi(std::string_view coin, kline_oi::OiStore& store) = 0;
  virtual std::vector<kline_draw::Drawing> load_drawings(std::string_view coin) = 0;
  // Writes the coin's drawings into the shared drawings file, re-read first so panels on other
  // coins keep theirs; an empty list removes the coin. Stores that keep no drawings ignore it.
  virtual void save_drawings(std::string_view coin, const std::vector<kline_draw::Drawing>& drawings) {
    (void)coin;
    (void)drawings;
  }
};

// The custom indicator script as the chart runs it: the script's switch, its source and the
// counter that grows whenever either changes, the run itself, and where the last run's report
// goes for the script editor.
using ScriptColumns = indicator_script::ScriptInputs;
using ScriptOutput = indicator_script::ScriptOutput;
struct ScriptRunStatus {
  std::vector<std::string> logs;
  std::optional<std::string> error;
  std::size_t plots = 0;
  std::size_t bars = 0;
  double run_ms = 0;
  double throttle_ms = 0;
  friend bool operator==(const ScriptRunStatus&, const ScriptRunStatus&) = default;
};
class IndicatorScripts {
 public:
  virtual ~IndicatorScripts() = default;
  virtual bool enabled() = 0;
  virtual std::uint64_t generation() = 0;
  virtual std::string source() = 0;
  virtual void set_status(ScriptRunStatus status) = 0;
  // The error's user text on failure.
  [[nodiscard]] virtual std::expected<ScriptOutput, std::string> run(std::string_view source,
                                                                     const ScriptColumns& columns) = 0;
};
// The scripts of a build without a script engine: always switched off.
IndicatorScripts& scripts_off();

// The script reruns no sooner than this many times its last run time after it, while only the
// newest close moves, within these bounds.
inline constexpr std::int64_t kScriptThrottleFactor = 20;
inline constexpr std::int64_t kScriptThrottleMinMs = 250;
inline constexpr std::int64_t kScriptThrottleMaxMs = 4'000;

// What identifies a series for the caches: its length, first and newest open time and the
// newest close's exact bits (all 0 for no bars).
struct BarKey {
  std::size_t n = 0;
  std::int64_t first_open = 0;
  std::int64_t last_open = 0;
  std::uint64_t last_close_bits = 0;
  friend bool operator==(const BarKey&, const BarKey&) = default;
};
BarKey bar_key(std::span<const KlineBar> bars);

// The caches a frame fills; each is replaced whole when its key changes.
struct IndicatorCache {
  BarKey key;
  std::shared_ptr<const kline_indicators::IndicatorSet> set;
};
using ScriptPlots = std::shared_ptr<const std::vector<indicator_script::Plot>>;
struct ScriptCache {
  BarKey key;
  std::uint64_t generation = 0;
  ScriptPlots plots;
};
struct TdCache {
  std::size_t n = 0;
  std::int64_t last_open = 0;
  std::uint64_t last_close_bits = 0;
  std::shared_ptr<const std::vector<kline_td_sequential::TdSignal>> marks;
};
struct VwapCache {
  BarKey key;  // the newest close, the first and newest open times and the length
  std::string interval;
  std::shared_ptr<const kline_vwap::VwapBands> bands;  // none is cached too
};
struct SmartMoneyRoundCache {
  std::string coin;
  std::uint64_t revision = 0;
  std::int64_t newest_open = 0;
  std::uint64_t price_bits = 0;
  std::shared_ptr<const std::vector<kline_render::RoundSpan>> spans;
};
struct SmartMoneyMarkerCache {
  std::string coin;
  std::string interval;
  std::uint64_t revision = 0;
  std::shared_ptr<const std::vector<kline_render::OrderMarker>> markers;
};

// The order-flow sub-panes of one series: one value per bar and the pane titles. The per-bar
// series are shared, so a frame after a change of one store keeps the others' series.
struct FlowSeries {
  std::shared_ptr<const std::vector<double>> cvd;
  std::shared_ptr<const std::vector<double>> oi;
  std::shared_ptr<const std::vector<kline_render::PulseBar>> pulse;
  std::shared_ptr<const std::vector<kline_render::DepthBar>> depth;
  std::vector<kline_render::TradeBubble> bubbles;
  std::string cvd_title, oi_title, pulse_title, depth_title;
};
// Counters that grow on every change of one order-flow store.
struct FlowRevisions {
  std::uint64_t cvd = 0;
  std::uint64_t tape = 0;
  std::uint64_t liquidity = 0;
  std::uint64_t oi = 0;
  friend bool operator==(const FlowRevisions&, const FlowRevisions&) = default;
};
// The flow series are rebuilt only when a store, the bars' open times, the interval, the
// bubble switch or the local offset changed since the last frame, and then only the changed
// stores' series.
struct FlowCache {
  FlowRevisions revisions;
  std::size_t n = 0;
  std::int64_t first_open = 0;
  std::int64_t last_open = 0;
  std::int64_t interval_ms = 0;
  std::int64_t local_offset_s = 0;
  bool show_bubbles = false;
  std::shared_ptr<const FlowSeries> series;
};

// Per bar open time t of a bar of iv ms: the minutes t, t + 60000, ... below t + iv must all
// be covered for a pulse or depth value; open interest is the latest minute in the bar.
// The CVD store's cumulative values, unchanged (bars before its first minute are not walked).
std::vector<double> cvd_series(std::span<const std::int64_t> open_ms, std::int64_t iv, const kline_cvd::CvdStore& cvd);
std::vector<double> oi_series(std::span<const std::int64_t> open_ms, std::int64_t iv, const kline_oi::OiStore& oi);
std::vector<kline_render::PulseBar> pulse_series(std::span<const std::int64_t> open_ms, std::int64_t iv,
                                                 const chart_tape::TapeStore& tape);
std::vector<kline_render::DepthBar> depth_series(std::span<const std::int64_t> open_ms, std::int64_t iv,
                                                 const chart_book::LiquidityStore& liquidity);
// The local time of day of a moment, "HH:MM:SS", at a UTC offset in seconds.
std::string since_text(std::int64_t ms, std::int64_t offset_s);
// The titles and the bubbles (only when show_bubbles) of the four panes.
void flow_titles(FlowSeries& f, const kline_cvd::CvdStore& cvd, const kline_oi::OiStore& oi,
                 const chart_tape::TapeStore& tape, const chart_book::LiquidityStore& liquidity, bool show_bubbles,
                 std::int64_t offset_s);
// All four panes' series and titles (bubbles only when show_bubbles).
FlowSeries flow_series(std::span<const std::int64_t> open_ms, std::int64_t iv, const kline_cvd::CvdStore& cvd,
                       const kline_oi::OiStore& oi, const chart_tape::TapeStore& tape,
                       const chart_book::LiquidityStore& liquidity, bool show_bubbles, std::int64_t offset_s);
// The UTC offset in seconds in effect at the moment (the system's time zone).
std::int64_t local_offset_s(std::int64_t wall_ms);

// The bars of one frame: derived each frame, never stored.
struct VisibleWindow {
  float bars_across = 1;        // bars across the plot
  std::size_t first_index = 0;  // first visible bar
  float bar_frac = 0;           // of the first bar scrolled out on the left, below 1
  std::size_t end_index = 0;    // one past the last visible bar
  bool at_right_edge = false;   // the window reaches past the newest bar
};

// One frame of the chart: the window and the painter's input, which points into the series
// and caches this frame holds, so it stays valid as long as the frame does, whatever the
// panel does meanwhile. `input.bars` and `input.drawn_bars` are the visible bars.
struct ChartFrame {
  ChartFrame() = default;
  ChartFrame(const ChartFrame&) = delete;
  ChartFrame& operator=(const ChartFrame&) = delete;

  VisibleWindow window;
  kline_render::ChartPaintInput input;
  Bars series;  // the shown series
  Bars drawn;   // Heikin-Ashi bars of it for that style, else the series itself
  std::string interval;
  std::vector<kline_layout::PaneCfg> panes;
  std::shared_ptr<const std::vector<std::pair<double, double>>> bids, asks;
  std::shared_ptr<const kline_indicators::IndicatorSet> indicators;
  ScriptPlots script_plots;
  std::shared_ptr<const std::vector<kline_td_sequential::TdSignal>> td_marks;
  std::shared_ptr<const kline_vwap::VwapBands> vwap;
  std::shared_ptr<const FlowSeries> flow;
  std::vector<std::optional<double>> compare_line;
  kline_render::DrawingSet drawings;
  std::shared_ptr<const std::vector<kline_rays::Ray>> rays;
  std::shared_ptr<const std::vector<kline_render::RoundSpan>> rounds;
  std::shared_ptr<const std::vector<kline_render::OrderMarker>> markers;
};

// Book levels kept per side, and the store timers' periods.
inline constexpr std::size_t kBookLevels = 200;
inline constexpr std::int64_t kOiTimerMs = 5'000;
inline constexpr std::int64_t kStoreTimerMs = 1'000;
// A store is saved at most once per this many milliseconds.
inline constexpr std::int64_t kStoreSaveMs = 60'000;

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

// The candle feed's state (`KlinePanel::stream_state`).
inline constexpr std::uint8_t kStreamConnecting = 0;
inline constexpr std::uint8_t kStreamLive = 1;
inline constexpr std::uint8_t kStreamFailed = 2;

// Chart styles (`KlinePanel::style`), in the order of their names in the saved settings.
inline constexpr std::uint8_t kStyleCandles = 0;
inline constexpr std::uint8_t kStyleHeikinAshi = 1;
inline constexpr std::uint8_t kStyleLine = 2;
inline constexpr std::uint8_t kStyleArea = 3;

// The open editor of a text drawing: the drawing it edits (none for a new note), its anchor
// and the text it opened with. The widget owns the input itself; `serial` grows with every
// opening so it knows when to make a new one.
struct TextEdit {
  std::optional<std::uint64_t> target;
  std::int64_t time_ms = 0;
  double price = 0;
  std::string initial;
  std::uint64_t serial = 0;
};

// A drag of an existing drawing: the grabbed part and the data position of the last move.
struct DrawingDrag {
  std::uint64_t id = 0;
  kline_draw::Handle handle = kline_draw::Handle::Body;
  kline_draw::Anchor last;
};

// Whether a shape may be stored: finite lines, two distinct anchors, a channel with a time
// span and a finite offset, a text that is not blank, a path of two points or more.
bool shape_valid(const kline_draw::Shape& shape);

class KlinePanel {
 public:
  // Loads the coin's stores and drawings, then starts the registry feed, the candle feed, the
  // book feed, the registry watch, the trades feed, the asset-context feed, the 5 s
  // open-interest timer, the wallet feeds and the 1 s store timer, in this order. The host,
  // feeds and stores outlive the panel.
  KlinePanel(ChartHost& host, ChartFeeds& feeds, ChartStores& stores, std::string coin = "BTC",
             std::string interval = "15m");
  KlinePanel(const KlinePanel&) = delete;
  KlinePanel& operator=(const KlinePanel&) = delete;
  // Hands the four order-flow stores to their background save, so the last minute is kept.
  ~KlinePanel();

  // Market and interval. A new coin saves the stores under the coin they were collected for
  // before the new coin's stores load and the feeds restart.
  void set_market(const orderbook_data::MarketSel& selection);
  void set_interval(std::string_view name);
  // Empties the series and the view and starts the candle feed again.
  void reset_candles();
  void start_stream();
  // Restarts the candle and book feeds; the series stays and the next snapshot merges into it.
  void refresh();
  vorn_mcp::ui_control::UiPanelRuntimeState mcp_runtime_state() const;

  // Side feeds and the messages their tasks hand over.
  void start_book_stream();
  void apply_book(std::string_view book_coin, const orderbook_data::BookResult& msg);
  void start_cvd_stream();
  void apply_trades(std::string_view trades_coin, const std::vector<hl_wss_trades::Trade>& trades);
  void start_oi_stream();
  void apply_ctx(std::string_view ctx_coin, const kline_oi::OiEvent& event);
  void start_market_registry_watch();
  void on_registry_changed();
  void start_ray_streams();
  void apply_positions(const std::vector<account_data::PositionRow>& rows);
  void apply_open_orders(const std::vector<WalletOrder>& orders);
  void rebuild_rays();
  // The timer bodies: the 5 s open-interest heartbeat and the 1 s store save and repaint.
  void oi_tick();
  void store_tick();

  // Settings: taking a saved record (normalised) and producing one from the current state.
  void apply_settings(const layout::KlineSettings& settings);
  layout::KlineSettings settings_snapshot() const;

  // Smart Money focus and overlays. The setters and clear repaint; a focus waits until its
  // coin is on the chart and its time is loaded (older history is paged in for it).
  void set_smart_money_focus(const kline_overlay::RoundFocus& focus);
  void set_smart_money_order_focus(const kline_overlay::OrderFocus& focus);
  void set_smart_money_overlay(kline_overlay::Overlay overlay);
  void clear_smart_money_overlay();
  // Makes the cached round spans and order markers stale (no repaint of its own).
  void invalidate_smart_money_visuals();
  void try_focus_smart_money_round();
  void try_focus_smart_money_order();
  // Both tries; after every applied candle message and history page.
  void retry_smart_money_focus();
  // (buy, below) of an order marker: its colour and whether it points down; `value` is the
  // position before the order.
  static std::pair<bool, bool> order_marker_attrs(std::string_view label, double value);

  // The frame's caches over the shown series: the indicator set, and the custom script's plots
  // (throttled while only the newest close moves).
  std::shared_ptr<const kline_indicators::IndicatorSet> indicator_set();
  ScriptPlots script_plots(IndicatorScripts& scripts);
  // Steps of one frame: normalises the view, picks the visible window, fits the price range
  // and assembles the painter's input, refreshing the caches it uses. None when the shown
  // series is empty.
  std::unique_ptr<ChartFrame> build_frame(std::shared_ptr<const kline_indicators::IndicatorSet> indicators,
                                          ScriptPlots script_plots);
  // The window alone (after sync_discrete_view).
  VisibleWindow visible_window() const;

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
  // The replay bar's controls: a step back or forward (pausing), play or pause (never past the
  // newest bar), the next speed, and a jump to a fraction of the live candles (pausing). Each
  // re-pins the view where the cursor moves and repaints.
  void replay_back();
  void replay_play();
  void replay_forward();
  void replay_speed();
  void replay_seek(double fraction);

  // One candle feed message; messages of another coin or interval change nothing.
  void apply(std::string_view msg_coin, std::string_view msg_interval, CandleMsg msg);

  // Drawing edits. Each changes the drawings or the edit state; the caller repaints unless said.
  // Stores a valid shape as a new drawing (id one above the largest), selects and saves it;
  // an invalid one is dropped. Either way the draft ends and the tool returns to the cursor.
  void finish_shape(kline_draw::Shape shape);
  // The left button was released (or left the chart): an unsealed draft is finished, or sealed
  // for a channel's offset; a drawing drag ends and the drawings are saved.
  void commit_draw();
  // The topmost drawing under a window point and its grabbed part; none before the first paint.
  std::optional<std::pair<std::uint64_t, kline_draw::Handle>> hit_drawing(const Bounds& bounds, float x, float y) const;
  // Opens the text editor (dropping any open one unapplied); repaints.
  void open_text_edit(std::int64_t time_ms, std::optional<std::uint64_t> target, std::string initial, double price);
  // Closes the editor with the typed value: an edited drawing takes it (blank removes it), a new
  // note is finished like any shape. Nothing when no editor is open; repaints.
  void commit_text_edit(std::string_view value);
  // Closes the editor without applying it and returns to the cursor tool; repaints.
  void cancel_text_edit();
  // Chooses a rail tool (the active one again returns to the cursor); any draft is discarded.
  void select_tool(kline_draw::Tool tool);
  // Removes the selected drawing, if any, and saves; repaints.
  void delete_selected();
  // Removes one drawing by id (clearing the selection when it was selected) and saves.
  void erase_drawing(std::uint64_t id);
  // Removes every drawing and saves; also drops the draft, ends a drag and closes an editor
  // unapplied. Repaints.
  void clear_drawings();
  // Drops the draft, the selection, the drag, the tool and an open editor.
  void reset_drawing_edit();
  void persist_drawings();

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
  // The interval's length from the candle interval table; follows `interval`.
  std::int64_t interval_ms = 60'000;
  // The market's registry name, size decimals and spot flag (its coin is `coin`).
  orderbook_data::MarketSel market{"BTC", "", 5, false};
  std::optional<double> mark_price;
  std::optional<std::string> display_name;
  Bars candles = std::make_shared<const std::vector<KlineBar>>();

  std::optional<double> prev_last_close;          // the newest close before the last live update
  std::string status;                             // the status line
  std::uint8_t stream_state = kStreamConnecting;  // kStreamConnecting, kStreamLive or kStreamFailed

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

  // Order-flow stores: cvd, tape and liquidity belong to series_coin, oi to oi_coin.
  kline_cvd::CvdStore cvd;
  chart_tape::TapeStore tape;
  chart_book::LiquidityStore liquidity;
  std::string series_coin;
  kline_oi::OiStore oi;
  std::string oi_coin;
  std::optional<double> funding_rate;
  bool oi_live = false;
  std::int64_t cvd_saved_ms = 0;
  std::int64_t oi_saved_ms = 0;
  std::int64_t flow_saved_ms = 0;
  std::optional<std::int64_t> last_flow_ms;
  using Levels = std::shared_ptr<const std::vector<std::pair<double, double>>>;
  Levels book_bids = std::make_shared<const std::vector<std::pair<double, double>>>();
  Levels book_asks = std::make_shared<const std::vector<std::pair<double, double>>>();

  // The wallet's position and open orders in this coin, drawn as price rays.
  std::optional<kline_rays::RayPosition> ray_position;
  std::vector<kline_rays::RayOrder> open_orders;
  std::shared_ptr<const std::vector<kline_rays::Ray>> rays = std::make_shared<const std::vector<kline_rays::Ray>>();
  bool privacy = false;  // labels leave out sizes

  std::vector<kline_draw::Drawing> drawings;

  // Drawing edits. A market change drops all of them.
  kline_draw::Tool active_tool = kline_draw::Tool::Cursor;
  std::optional<kline_draw::Shape> draft_shape;
  bool draft_sealed = false;  // both anchors placed; the next click finishes it (channel offset)
  std::optional<std::uint64_t> selected_drawing;
  std::optional<DrawingDrag> drawing_drag;  // the draw state: none while idle
  std::optional<TextEdit> text_edit;
  std::uint64_t text_edit_serial = 0;

  // Smart Money overlay and focus of a tracked wallet.
  std::optional<std::string> smart_money_address;
  std::optional<std::string> smart_money_note;
  kline_overlay::ChunkedList<kline_overlay::Round> overlay_rounds;
  kline_overlay::OrdersByCoin overlay_orders;
  std::optional<kline_overlay::RoundFocus> round_focus;
  std::optional<kline_overlay::RoundFocus> pending_round_focus;
  std::optional<kline_overlay::RoundFocus> framed_round_focus;
  std::optional<kline_overlay::OrderFocus> order_focus;
  std::optional<kline_overlay::OrderFocus> pending_order_focus;
  std::uint64_t overlay_revision = 0;
  std::optional<SmartMoneyRoundCache> round_cache;
  std::optional<SmartMoneyMarkerCache> marker_cache;

  // Caches filled while rendering.
  std::optional<IndicatorCache> indicator_cache;
  std::optional<ScriptCache> script_cache;
  std::optional<TdCache> td_cache;
  std::optional<VwapCache> vwap_cache;
  std::optional<FlowCache> flow_cache;
  std::int64_t script_last_run_ms = 0;             // duration of the last script run
  std::optional<std::int64_t> script_last_run_at;  // monotonic ms at which it ended
  // Grow on every change of the candles or the replay copy, and of each order-flow store; the
  // panel's own operations bump them, code changing a store directly bumps its counter too.
  std::uint64_t series_revision = 0;
  FlowRevisions flow_revisions;

  // Settings.
  std::uint8_t style = kStyleCandles;  // one of the kStyle… constants
  std::vector<layout::MaSlot> ma_slots = layout::default_ma_slots();
  bool show_grid = true;
  bool show_legend = true;
  bool show_draw_rail = true;
  bool show_crosshair = true;
  bool show_countdown = true;
  bool show_rays = true;
  bool show_td = true;
  bool show_vp = true;
  bool show_tpo = false;
  bool show_sessions = false;
  bool show_vwap = true;
  bool show_bubbles = false;
  bool show_stats = false;
  std::optional<layout::KlineSettings> saved_settings;

  // Feed and timer slots; replacing one cancels what it held.
  TaskHandle candle_task;
  TaskHandle book_task;
  TaskHandle trades_task;
  TaskHandle ctx_task;
  TaskHandle registry_task;
  TaskHandle positions_task;
  TaskHandle orders_task;
  TaskHandle oi_timer;
  TaskHandle store_timer;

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

  void load_stores(std::int64_t now);
  // The Smart Money marks of the chart's coin from their caches (rebuilt when stale).
  std::shared_ptr<const std::vector<kline_render::RoundSpan>> smart_money_rounds();
  std::shared_ptr<const std::vector<kline_render::OrderMarker>> smart_money_markers();
  // Frames [from, to] when the time is loaded, else pages older history towards it.
  bool frame_target(std::int64_t from, std::int64_t to);
  std::uint32_t price_decimals() const;
  // A callback for a feed or timer that reaches the panel only while it exists.
  template <class F>
  auto weakly(F fn) const;

  ChartHost& host_;
  ChartFeeds& feeds_;
  ChartStores& stores_;
  // Callbacks left with the host hold this weakly and do nothing once the panel is gone.
  std::shared_ptr<KlinePanel*> alive_;
  // The list in `candles` that the panel made itself and may change in place.
  const std::vector<KlineBar>* owned_ = nullptr;
};

}  // namespace quillmarch::kline_panel
