#pragma once
#include <limits>
// The live order book panel's model: the top of one market's book grouped by a chosen price
// step, each level's size change and trade heat, and the switches the view shows. It reaches
// the outside only through the injected host and sources; the Qt panel of
// orderbook_live_view.hpp owns one and paints it through the painter below.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <hl_depth_heatmap/heatmap.hpp>
#include <hl_wss_trades/trade.hpp>
#include <quillmarch/market_trades.hpp>
#include <quillmarch/orderbook_data.hpp>
#include <quillmarch/orderbook_flow.hpp>

namespace quillmarch::kline_render {
class PaintSink;
struct SkinColours;
}  // namespace quillmarch::kline_render

namespace quillmarch::orderbook_live {

using market_trades::TradesMsg;
using orderbook_data::BookMsg;
using orderbook_data::BookResult;
using orderbook_data::BookView;
using orderbook_data::L2BookOptions;
using orderbook_data::MarketSel;
using orderbook_flow::FlowLevel;
using orderbook_flow::Side;
// A running feed; dropping it stops the feed.
using TaskHandle = std::shared_ptr<void>;
using TradesResult = std::expected<std::vector<hl_wss_trades::Trade>, std::string>;

inline constexpr std::size_t kBookLevels = 20;   // read per side
inline constexpr std::size_t kRowsPerSide = 12;  // grouped levels shown per side
inline constexpr std::array<std::uint64_t, 4> kHeatWindows{30'000, 60'000, 180'000, 300'000};
inline constexpr std::array<const char*, 4> kHeatWindowLabels{"30s", "1m", "3m", "5m"};
inline constexpr std::array<const char*, 5> kColormapNames{"Bookmap", "Viridis", "Magma", "ATAS", "Red"};
// The column switches in their order: element id and label key.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kColumns{
    {{"ob-col-heat", "ob_col_heat"},
     {"ob-col-depth", "ob_col_depth"},
     {"ob-col-delta", "ob_delta"},
     {"ob-col-size", "size"},
     {"ob-col-sum", "ob_sum"}}};

// The UI thread's services.
class BookHost {
 public:
  virtual ~BookHost() = default;
  virtual void repaint() = 0;
};

// The feeds of one market. Each wake-up of a feed hands every message waiting at that moment to
// its sink on the UI thread, until the handle is dropped.
class BookSources {
 public:
  virtual ~BookSources() = default;
  using BookSink = std::function<void(std::vector<BookMsg>)>;
  using TradesSink = std::function<void(std::vector<TradesMsg>)>;
  // The book of `coin` on the main network, grouped by the exchange when options are given.
  virtual TaskHandle book(const std::string& coin, std::optional<L2BookOptions> options, BookSink sink) = 0;
  virtual TaskHandle trades(const std::string& coin, TradesSink sink) = 0;
  // `changed` runs on the UI thread after each change of the market registry.
  virtual TaskHandle registry(std::function<void()> changed) = 0;
  virtual std::string display_name(const std::string& coin) = 0;
};

// The live sources: the exchange's book and trades feeds and the market registry, drained on
// the UI thread through `post` (which runs a function there later).
std::shared_ptr<BookSources> live_sources(std::function<void(std::function<void()>)> post);

enum class StatusKind : std::uint8_t { Loading = 0, Ok = 1, Error = 2 };

struct Columns {
  bool heat = true, depth = true, delta = true, size = true, sum = true;
  friend bool operator==(const Columns&, const Columns&) = default;
};

class OrderbookLivePanel : public std::enable_shared_from_this<OrderbookLivePanel> {
 public:
  // A panel of "BTC", subscribed at once to its book, its trades and the market registry.
  static std::shared_ptr<OrderbookLivePanel> create(std::shared_ptr<BookHost> host,
                                                    std::shared_ptr<BookSources> sources);

  void set_market(const MarketSel& sel);
  // An index above 6 or the current one does nothing; another one resubscribes the book.
  void set_pg(std::size_t index);
  void cycle_heat_window();
  void toggle_column(std::string_view id);
  void refresh();
  void toggle_settings();
  void toggle_usd_mode();
  void cycle_colormap();
  void cycle_round_dp();

  void start_poll();
  void start_trades();
  void start_market_registry_watch();

  // One message of the book feed subscribed at `pg_index`; false when it was dropped (another
  // coin or grouping) and nothing changed.
  bool apply(const std::string& coin, std::size_t pg_index, const BookResult& result);
  // Trades for the heat; no repaint.
  void apply_trades(const std::string& coin, const TradesResult& result);
  // Rows, deltas and heat from a book; no repaint.
  void recompute(const BookView& view, std::uint64_t now_ms);
  // The registry changed: a new display name of the coin is taken (and shown when live).
  void registry_changed();
  // The status text again in the current interface language.
  void retranslate();

  // ---- what the view reads --------------------------------------------------------------
  const std::optional<BookView>& book() const { return book_; }
  const std::string& coin() const { return coin_; }
  const std::string& display_name() const { return display_name_; }
  const std::vector<FlowLevel>& bid_rows() const { return bid_rows_; }
  const std::vector<FlowLevel>& ask_rows() const { return ask_rows_; }
  const orderbook_flow::TradeHeat& trade_heat() const { return heat_; }
  const orderbook_flow::DeltaTracker& delta_tracker() const { return tracker_; }
  const std::string& status() const { return status_; }
  StatusKind status_kind() const { return kind_; }
  std::optional<std::uint32_t> round_dp() const { return round_dp_; }
  std::size_t pg_index() const { return pg_index_; }
  std::size_t heat_window_index() const { return heat_window_index_; }
  std::uint64_t last_book_time() const { return last_book_time_; }
  std::uint32_t sz_decimals() const { return sz_decimals_; }
  bool spot() const { return spot_; }
  bool settings_open() const { return settings_open_; }
  const Columns& columns() const { return columns_; }
  bool usd_mode() const { return usd_mode_; }
  hl_depth_heatmap::Colormap colormap() const { return colormap_; }
  // How many book subscriptions were started, and the options of the newest one.
  std::size_t polls_started() const { return polls_started_; }
  const std::optional<L2BookOptions>& poll_options() const { return poll_options_; }

  std::uint32_t price_dp() const;
  std::uint32_t size_dp() const;
  double step() const;
  // "PG 0.1 ▾"
  std::string pg_label() const;
  // The grouping menu's entries: "✓" or two spaces, two spaces, the step.
  std::vector<std::string> pg_menu_labels() const;
  // The decimals button shows only in coin units and for a market with size decimals.
  bool round_dp_shown() const { return sz_decimals_ != 0 && !usd_mode_; }

 private:
  OrderbookLivePanel(std::shared_ptr<BookHost> host, std::shared_ptr<BookSources> sources);
  void set_loading();
  void set_ok();

  std::shared_ptr<BookHost> host_;
  std::shared_ptr<BookSources> sources_;
  std::optional<BookView> book_;
  std::string coin_ = "BTC";
  std::string display_name_;
  std::vector<FlowLevel> bid_rows_, ask_rows_;
  orderbook_flow::TradeHeat heat_;
  std::string status_;
  std::string last_error_;
  std::optional<std::uint32_t> round_dp_;
  orderbook_flow::DeltaTracker tracker_;
  TaskHandle poll_task_, trades_task_, registry_task_;
  std::size_t pg_index_ = 0;
  std::size_t heat_window_index_ = 1;
  std::uint64_t last_book_time_ = 0;
  std::uint32_t sz_decimals_ = 5;
  bool spot_ = false;
  bool settings_open_ = false;
  Columns columns_;
  bool usd_mode_ = false;
  StatusKind kind_ = StatusKind::Loading;
  hl_depth_heatmap::Colormap colormap_ = hl_depth_heatmap::Colormap::Bookmap;
  std::size_t polls_started_ = 0;
  std::optional<L2BookOptions> poll_options_;
};

// ---- texts of the frame ------------------------------------------------------------------

// The spread with the price decimals; "—" without one.
std::string spread_text(const BookView* book, std::uint32_t price_dp);
// "{:.1} bps" of spread / mid; "—" without both, for a mid not above 0 or values not finite.
std::string bps_text(const BookView* book);
// The mid with the price decimals, one more when it is not whole at them; "—" without one.
std::string mid_text(const BookView* book, std::uint32_t price_dp);

// ---- painting ------------------------------------------------------------------------------

// What every level row of one frame shares.
struct RowContext {
  double depth_scale = 1e-9;  // the larger deepest cumulative size of the two sides
  double big = 0;             // size from which a level is highlighted
  std::uint32_t size_dp = 0, price_dp = 0, delta_dp = 0;
  hl_depth_heatmap::Colormap colormap = hl_depth_heatmap::Colormap::Bookmap;
  bool usd = false;
  Columns columns;
};
RowContext row_context(const OrderbookLivePanel& panel);

inline constexpr float kRowHeight = 18;
inline constexpr float kSpreadHeight = 30;
inline constexpr float kBookPad = 8;
inline constexpr float kDepthBarWidth = 190;
inline constexpr float kPriceW = 70, kDeltaW = 68, kSumW = 58, kCellPad = 6;
inline constexpr float kNumberPx = 12, kSmallPx = 11;
// The size cell never narrows below this: its widest amounts and their padding.
inline constexpr float kMinSizeW = 72;

// The cells of a level row (and of the titles over it), each a left edge from the row's left
// and a width; a column switched off has no cell (width 0). The price and the delta follow each
// other from the left, the sum stands at the right and the size takes what lies between, at
// least kMinSizeW. So no two cells overlap at any width: a book narrower than
// min_book_width(columns) is laid out at that width and scrolls sideways.
struct LevelCell {
  float x = 0, w = 0;
};
struct LevelCells {
  LevelCell price, delta, size, sum;
};
LevelCells level_cells(const Columns& columns, float row_width);
// The narrowest book (both side paddings included) that holds every shown cell.
float min_book_width(const Columns& columns);

// One level row in `x, y, w` (18 px high).
void paint_level_row(kline_render::PaintSink& sink, const kline_render::SkinColours& colours, const RowContext& ctx,
                     const FlowLevel& level, Side side, float x, float y, float w);
// The book area of `w × h`: the asks from the highest down, the spread row and the bids, or
// the empty text. `text` looks a key up in the catalogue. Rows wholly above `from_y` or below
// `to_y` are left out (a repaint of part of the book, clipped to it).
void paint_book(kline_render::PaintSink& sink, const kline_render::SkinColours& colours,
                const OrderbookLivePanel& panel, const std::function<std::string(std::string_view)>& text, float w,
                float h, float from_y = 0, float to_y = std::numeric_limits<float>::infinity());

}  // namespace quillmarch::orderbook_live
