#pragma once
// The footprint panel's model: one coin and timeframe, its footprint store fed by candles and
// live trades and back-filled from the local trade recording, the row size and the price range
// the user zoomed to. It holds no Qt: it reaches the outside through the injected host and
// sources, and the Qt panel of footprint_view.hpp owns one and paints it through the painter
// below.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <channel/channel.hpp>
#include <hl_wss_trades/trade.hpp>
#include <quillmarch/depth_store.hpp>
#include <quillmarch/footprint_data.hpp>
#include <quillmarch/footprint_layout.hpp>
#include <quillmarch/kline_data.hpp>
#include <quillmarch/market_sel.hpp>

namespace quillmarch::kline_render {
class PaintSink;
struct SkinColours;
}  // namespace quillmarch::kline_render

namespace quillmarch::footprint_panel {

using footprint_data::FootprintStore;
using footprint_data::Timeframe;
using footprint_layout::ViewSnap;
using market_sel::MarketSel;
// A running task; dropping it stops the task.
using TaskHandle = std::shared_ptr<void>;

// ---- the feed ------------------------------------------------------------------------------

struct CandlesMsg {
  std::expected<std::vector<kline_data::KlineBar>, std::string> result;
};
struct TradesMsg {
  std::expected<std::vector<hl_wss_trades::Trade>, std::string> result;
};
using FeedMsg = std::variant<CandlesMsg, TradesMsg>;
// A message with the coin and timeframe its feed was started for.
struct FeedItem {
  std::string coin;
  Timeframe timeframe = Timeframe::M1;
  FeedMsg msg;
};

// Bars of history asked for besides the forming one.
inline constexpr std::int64_t kExtraHistoryBars = 5;
// The candle request's [start, end] at now: start = now − duration × 6, not below 0.
std::pair<std::int64_t, std::int64_t> snapshot_window(Timeframe timeframe, std::int64_t now_ms);

// Fetches the candles once, then follows the coin's trades on the main network, resubscribing
// feed_timing().series_reconnect after every failure or end ("WebSocket closed"). Runs on the
// shared runtime; ends shortly after the receiver is dropped, quiet market or not.
channel::Receiver<FeedItem> stream_footprint(std::string coin, Timeframe timeframe);

// ---- the back-fill -------------------------------------------------------------------------

struct BackfillResult {
  std::vector<depth_store::TradeRow> trades;
  std::vector<std::int64_t> minutes;  // covered minute numbers; empty when that query failed
  std::int64_t now_ms = 0;
};
// The coin's recorded trades and covered minutes of [now − lookback, now] from the depth
// database at `path`; none when it cannot be opened or the trade query fails. Blocking.
std::optional<BackfillResult> read_backfill(const std::filesystem::path& path, const std::string& coin,
                                            std::int64_t lookback_ms, std::int64_t now_ms);

// ---- host and sources ----------------------------------------------------------------------

// The UI thread's services.
class FootprintHost {
 public:
  virtual ~FootprintHost() = default;
  virtual void repaint() = 0;
  // Wall-clock ms since the epoch (0 before it).
  virtual std::int64_t now_ms() = 0;
  // Runs `tick` on the UI thread every `period` until the handle is dropped.
  virtual TaskHandle every(std::chrono::milliseconds period, std::function<void()> tick) = 0;
};

class FootprintSources {
 public:
  virtual ~FootprintSources() = default;
  using FeedSink = std::function<void(std::vector<FeedItem>)>;
  using BackfillSink = std::function<void(std::optional<BackfillResult>)>;
  // The feed of (coin, timeframe): each wake-up hands every waiting message to `sink` on the UI
  // thread, until the handle is dropped.
  virtual TaskHandle feed(const std::string& coin, Timeframe timeframe, FeedSink sink) = 0;
  // Reads the back-fill off the UI thread and hands it to `sink` on the UI thread, unless the
  // handle was dropped first.
  virtual TaskHandle backfill(const std::string& coin, std::int64_t lookback_ms, BackfillSink sink) = 0;
};

// The live sources: stream_footprint, and read_backfill of config_dir/depth.db on a worker
// thread; results reach the UI thread through `post`.
std::shared_ptr<FootprintSources> live_sources(std::function<void(std::function<void()>)> post);

// ---- the panel -----------------------------------------------------------------------------

enum class StatusKind : std::uint8_t { Loading = 0, Live = 1, Error = 2 };

struct Bounds {
  float x = 0, y = 0, w = 0, h = 0;
};

// The timeframes the header offers, by index.
inline constexpr std::size_t kTimeframeButtons = 4;

class FootprintPanel : public std::enable_shared_from_this<FootprintPanel> {
 public:
  static constexpr std::size_t kMaxBars = 500;
  static constexpr double kValueArea = 0.7;
  static constexpr std::chrono::milliseconds kTickerPeriod{500};

  // A panel of "BTC" on one-minute bars; its feed and 500 ms ticker start at once.
  static std::shared_ptr<FootprintPanel> create(std::shared_ptr<FootprintHost> host,
                                                std::shared_ptr<FootprintSources> sources);

  void set_market(const MarketSel& sel);
  // A timeframe above the buttons' range or the current one does nothing.
  void set_timeframe(Timeframe timeframe);
  void reset();
  void refresh();
  void start_feed();
  void start_backfill();
  void cycle_tick_mult();
  std::pair<double, double> effective_y_range();

  // One message; one of another coin or timeframe changes nothing.
  void apply(const std::string& coin, Timeframe timeframe, FeedMsg msg);
  // The back-fill read started at `generation` for (coin, timeframe).
  void apply_backfill(std::uint64_t generation, const std::string& coin, Timeframe timeframe,
                      std::optional<BackfillResult> result);
  // The 500 ms ticker's step: marks the live minute and repaints when the store changed.
  void tick();

  // ---- pointer input (chart coordinates are the canvas's) ---------------------------------
  void set_bounds(Bounds b) { bounds_ = b; }
  // Vertical wheel delta in lines (pixel deltas divided by 50 by the caller).
  void wheel(double delta, float y);
  void press(float y, bool double_click);
  void release();
  void move(float x, float y);
  void leave();

  // The snapshot of the visible bars at the host's clock, built under the store's lock.
  ViewSnap snapshot(std::size_t bar_count = footprint_layout::kVisibleBars);
  // The store under its lock.
  template <class F>
  auto with_store(F&& f) {
    std::lock_guard lock(*store_mutex_);
    return f(*store_);
  }

  const std::string& coin() const { return coin_; }
  Timeframe timeframe() const { return timeframe_; }
  const std::string& status() const { return status_; }
  StatusKind status_kind() const { return kind_; }
  std::uint32_t tick_mult() const { return tick_mult_; }
  std::uint64_t generation() const { return generation_; }
  std::uint64_t seen_revision() const { return seen_revision_; }
  bool seeded() const { return seeded_; }
  bool backfill_started() const { return backfill_started_; }
  bool dragging() const { return dragging_; }
  const std::optional<std::pair<double, double>>& y_override() const { return y_override_; }
  const std::optional<std::pair<float, float>>& hover() const { return hover_; }
  const std::optional<Bounds>& bounds() const { return bounds_; }
  std::size_t feeds_started() const { return feeds_started_; }
  std::size_t backfills_started() const { return backfills_started_; }
  // The status text again in the current interface language.
  void retranslate();

 private:
  FootprintPanel(std::shared_ptr<FootprintHost> host, std::shared_ptr<FootprintSources> sources);
  void new_store(double tick);
  void set_loading();
  void set_live_text();
  void seed(double price, bool from_candles);
  void merge_candles(const std::vector<kline_data::KlineBar>& candles);
  void apply_trades(const std::vector<hl_wss_trades::Trade>& trades);
  void set_override(std::pair<double, double> range);

  std::shared_ptr<FootprintHost> host_;
  std::shared_ptr<FootprintSources> sources_;
  std::optional<std::pair<double, double>> y_override_;
  std::string coin_ = "BTC";
  std::string status_;
  // What the status shows besides a catalogue key's text: the back-fill count or an error.
  std::optional<std::size_t> backfilled_;
  std::string error_;
  TaskHandle feed_task_, ticker_task_, backfill_task_;
  std::shared_ptr<std::mutex> store_mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<FootprintStore> store_;
  std::optional<Bounds> bounds_;
  std::uint64_t seen_revision_ = 0;
  std::uint64_t generation_ = 0;
  std::optional<std::pair<float, float>> hover_;
  std::uint32_t tick_mult_ = 1;
  float drag_last_y_ = 0;
  bool seeded_ = false;
  bool dragging_ = false;
  bool backfill_started_ = false;
  StatusKind kind_ = StatusKind::Loading;
  Timeframe timeframe_ = Timeframe::M1;
  std::size_t feeds_started_ = 0;
  std::size_t backfills_started_ = 0;
};

// ---- painting ------------------------------------------------------------------------------

struct PaintContext {
  const kline_render::SkinColours* colours = nullptr;
  bool dark = true;                                   // the skin's dark flag
  std::function<std::string(std::string_view)> text;  // catalogue lookup
  // Seconds east of UTC in force at a time (ms since the epoch); none when it cannot be told.
  std::function<std::optional<std::int64_t>(std::int64_t)> utc_offset_s;
};
// The local offset from localtime_r's tm_gmtoff at that instant.
std::optional<std::int64_t> local_utc_offset_s(std::int64_t ms);

// One footprint frame into the canvas bounds, with the price range (y_min, y_max) shown.
void paint_footprint(kline_render::PaintSink& sink, const PaintContext& ctx, const ViewSnap& snap, Timeframe timeframe,
                     Bounds bounds, std::optional<std::pair<float, float>> hover, std::pair<double, double> range);

// Texts of the painter, exposed for their tables.
std::string fmt_volume(double v);                               // ≥1000 "1.2k", ≥1 two decimals, else four
std::string fmt_price(double p);                                // 1, 2, 3, 5 or 6 decimals by size
std::string delta_label(const footprint_layout::BarSnap& bar);  // "◐Δ1.2k+"; empty without volume

}  // namespace quillmarch::footprint_panel
