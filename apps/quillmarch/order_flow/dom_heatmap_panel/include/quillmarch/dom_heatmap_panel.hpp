#pragma once
// The depth heat map panel's state: one coin's live book sampled into a heat-map store every
// 250 ms with its trades, or recorded depth replayed from depth.db, and the viewport (time span,
// pan, price zoom, price centre, book column width) that pointer input moves. A plain class:
// the feeds, the clock, the timers and the repaint come through the injected host and sources,
// so tests step every timer by hand. The Qt panel of dom_heatmap_view.hpp owns one.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <hl_wss_trades/trade.hpp>
#include <quillmarch/depth_feeds.hpp>
#include <quillmarch/depth_recorder.hpp>
#include <quillmarch/depth_store.hpp>
#include <quillmarch/dom_heatmap_render.hpp>
#include <quillmarch/market_trades.hpp>
#include <quillmarch/orderbook_data.hpp>

namespace quillmarch::dom_heatmap_panel {

using dom_heatmap_render::Book;
using dom_heatmap_render::BookHandle;
using dom_heatmap_render::Bounds;
using dom_heatmap_render::GapList;
using dom_heatmap_render::HeatmapPaintInput;
using dom_heatmap_render::MinuteList;
using dom_heatmap_render::ScrubBounds;
using dom_heatmap_render::ScrubPaintInput;
using dom_heatmap_render::SpriteCell;
using dom_heatmap_render::StoreHandle;
using dom_heatmap_render::TradesHandle;
using market_trades::TradesMsg;
using orderbook_data::BookMsg;
using orderbook_data::BookResult;
using orderbook_data::MarketSel;
using TaskHandle = std::shared_ptr<void>;
using TradesResult = std::expected<std::vector<hl_wss_trades::Trade>, std::string>;

inline constexpr double kTick0 = 0.1;             // placeholder tick until a book gives one
inline constexpr std::int64_t kIntervalMs = 250;  // live sampling and replay grid
inline constexpr std::int64_t kWindowMs = 180'000;
inline constexpr std::int64_t kStaleMs = 21'600;
inline constexpr std::int64_t kMinSpan = 30'000, kMaxSpan = 180'000;
inline constexpr float kMinDomWidth = 30, kMaxDomWidth = 480;
inline constexpr float kMinPriceZoom = 0.05f;
inline constexpr std::array<const char*, 5> kColormapNames{"Bookmap", "Viridis", "Magma", "ATAS", "Red"};
inline constexpr std::array<std::pair<std::int64_t, const char*>, 4> kSpans{
    {{30'000, "30s"}, {60'000, "60s"}, {120'000, "120s"}, {180'000, "180s"}}};
// A replay read waits this long for a busy database, then counts as a failed query: the main
// thread never stalls behind the recorder.
inline constexpr std::chrono::milliseconds kReplayBusyTimeout{100};

// Window-system services the panel needs; tests give their own.
class HeatmapHost {
 public:
  virtual ~HeatmapHost() = default;
  virtual void repaint() = 0;
  // Wall-clock milliseconds since the epoch (0 before it).
  virtual std::int64_t now_ms() = 0;
  // Runs `tick` every period on the UI thread until the handle is dropped.
  virtual TaskHandle every(std::chrono::milliseconds period, std::function<void()> tick) = 0;
  // Keyboard focus to the chart area.
  virtual void focus() {}
};

// The full-precision book and the trades of one coin, and the exchange's live feeds behind
// them; the depth heat map and the depth ladder read the same feeds.
using HeatmapSources = depth_feeds::DepthSources;
using depth_feeds::live_sources;

struct PanelOptions {
  std::filesystem::path depth_db;  // empty: depth.db in the configuration directory
  // The record button's toggle; it returns the text to show.
  std::function<std::string(std::string_view coin)> toggle_recording = depth_recorder::toggle_recording;
};

struct HeatmapDrag {
  float start_x = 0, start_y = 0;
  std::int64_t start_offset_ms = 0;
  double start_vshift = 0;
  std::int64_t start_cursor_ms = 0;
};

struct DomResize {
  float start_x = 0, start_width = 0;
};

// Recorded depth of one coin shown in place of the live picture.
class Replay {
 public:
  std::optional<std::int64_t> trade_horizon;
  std::vector<depth_store::DepthFrame> frames;
  std::optional<std::string> load_error;
  depth_store::DepthDb db;
  StoreHandle store;
  TradesHandle trades;
  BookHandle book;
  GapList gaps;
  MinuteList covered_minutes;
  std::int64_t cursor_ms = 0, first_ms = 0, last_ms = 0;
  std::int64_t speed = 1;
  std::int64_t loaded_from_ms = 1, loaded_to_ms = 0;
  bool playing = false;
  std::uint64_t frame_queries = 0;  // range reads so far

  explicit Replay(depth_store::DepthDb handle);
  // The window [cursor − span, cursor]: frames (read again only when the loaded window does
  // not cover it), picture, gaps, book at the cursor and trades.
  void rebuild(const std::string& coin, std::int64_t span_ms);
};

enum class Role : std::uint8_t { Text, Muted, Up, Down, Gold };

struct Look {
  std::string text;
  Role role = Role::Muted;
  bool tinted = false;  // a background of the role's colour at 12 %
  friend bool operator==(const Look&, const Look&) = default;
};

struct Readout {
  std::string mid, spread;
  friend bool operator==(const Readout&, const Readout&) = default;
};

// The values a frame is painted from, computed once per render.
struct FrameValues {
  std::int64_t rows_per_bin = 1;
  double centre_price = 0;
  std::int64_t end_ms = 0;
  std::int64_t offset_ms = 0;
  bool data_present = false;
  bool displaced = false;
  double tick = 0;
  std::optional<Readout> readout;
  bool stale = true;
  bool resize_cursor = false;
};

// clamp(ceil(−log10 tick), 0, 8) when tick > 0, else 2.
std::uint32_t readout_decimals(double tick);
std::optional<Readout> readout(const std::optional<Book>& book, double tick);
Look recorder_look(const depth_recorder::RecStatus& status, const std::string& coin);

class DomHeatmapPanel : public std::enable_shared_from_this<DomHeatmapPanel> {
 public:
  // A panel of "BTC" with both feeds, the sampler and the repaint poll running.
  static std::shared_ptr<DomHeatmapPanel> create(std::shared_ptr<HeatmapHost> host,
                                                 std::shared_ptr<HeatmapSources> sources, PanelOptions options = {});

  // ---- live side ------------------------------------------------------------------------
  void set_market(const MarketSel& sel);
  void refresh();
  void start_l2book();
  void start_trades();
  void apply_book(const std::string& coin, const BookResult& result);
  void apply_trades(const std::string& coin, const TradesResult& result);
  void sample();         // the 250 ms sampler's step
  void poll_revision();  // the 500 ms repaint poll's step

  // ---- replay ---------------------------------------------------------------------------
  void toggle_replay();
  void advance_replay();
  void seek_replay(std::int64_t t_ms);
  void toggle_play();
  void rewind();
  void cycle_speed();
  void scrub_press(float x);
  void scrub_move(float x, bool left_held);
  void scrub_release();

  // ---- viewport -------------------------------------------------------------------------
  // dy in lines (pixel deltas divided by 50 by the caller); x of the pointer.
  void wheel(float dy, float x);
  void apply_wheel(float dy);
  void set_span(std::int64_t v);
  void reset_view();
  void press(float x, float y, int clicks);
  void pointer_move(float x, float y, bool left_held);
  void release();
  void hover_leave();
  void update_drag(float x, float y);
  void cycle_colormap();
  void toggle_recording();
  // The status text again in the current language (texts from outside stay as they are).
  void retranslate();

  // ---- frame ----------------------------------------------------------------------------
  // The per-frame values; may move the anchor.
  FrameValues frame();
  HeatmapPaintInput paint_input(const FrameValues& f) const;
  std::optional<ScrubPaintInput> scrub_input() const;
  Look badge(const FrameValues& f) const;
  Look replay_look() const;
  Look reset_look(const FrameValues& f) const;
  Look span_look(std::size_t index) const;
  // The largest price zoom whose price window still fits the tick indices.
  float max_price_zoom() const;

  // ---- state (the view reads and writes it directly) --------------------------------------
  std::optional<double> anchor_price;
  std::optional<HeatmapDrag> drag;
  std::optional<Replay> replay;
  std::string coin = "BTC";
  std::string status_text;
  std::optional<dom_heatmap_render::PointF> hover;
  TaskHandle book_task, trades_task, sampler_task, repaint_task, playback_task;
  StoreHandle store;
  TradesHandle trades;
  BookHandle book;
  std::shared_ptr<Bounds> chart_bounds = std::make_shared<Bounds>();
  SpriteCell sprite_cache = std::make_shared<std::optional<dom_heatmap_render::SpriteCache>>();
  std::shared_ptr<ScrubBounds> scrub_bounds = std::make_shared<ScrubBounds>();
  std::uint64_t seen_version = 0;
  std::int64_t span_ms = 60'000;
  std::int64_t live_offset_ms = 0;
  double vshift = 0;
  std::int64_t last_book_ms = 0;
  std::optional<DomResize> dom_resize;
  float price_zoom = 1.0f;
  float gamma = 0.25f;
  float floor_quantile = 0.5f;
  float dom_width = 152;
  bool tick_known = false;
  bool has_data = false;
  bool scrubbing = false;
  std::uint8_t status = 0;  // 0 loading, 1 live, 2 error
  std::uint8_t colormap = 0;

  HeatmapHost& host() const { return *host_; }

 private:
  DomHeatmapPanel(std::shared_ptr<HeatmapHost> host, std::shared_ptr<HeatmapSources> sources, PanelOptions options);
  void start_timers();
  void clear_view();
  void seek_from_scrub(float x);
  // The status text and how to make it again after a language change.
  void set_status_text(std::function<std::string()> make);
  std::filesystem::path db_path() const;

  std::shared_ptr<HeatmapHost> host_;
  std::shared_ptr<HeatmapSources> sources_;
  PanelOptions options_;
  std::function<std::string()> status_source_;
  // The colour ramp of the last paint and what it was made for (colour map, gamma): 256 powers
  // and samples on every paint otherwise.
  struct KeptRamp {
    std::uint8_t colormap = 0;
    float gamma = 0;
    dom_heatmap_render::ColourTable ramp{};
  };
  mutable std::optional<KeptRamp> ramp_;
};

}  // namespace quillmarch::dom_heatmap_panel
