#pragma once
#include <limits>
// The depth ladder panel's model: one market's book as a window of 31 grouped price rows around
// a centre that follows the market, with resting sizes, size changes, traded volume and recent
// prints per row. It reaches the outside only through the injected host and sources; the Qt
// panel of dom_ladder_view.hpp owns one and paints its rows through the painter below.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <hl_wss_trades/trade.hpp>
#include <quillmarch/depth_feeds.hpp>
#include <quillmarch/dom_ladder_data.hpp>
#include <quillmarch/market_trades.hpp>
#include <quillmarch/orderbook_data.hpp>
#include <quillmarch/orderbook_flow.hpp>
#include <quillmarch/panel_cells.hpp>

namespace quillmarch::kline_render {
class PaintSink;
struct SkinColours;
}  // namespace quillmarch::kline_render

namespace quillmarch::dom_ladder_panel {

using dom_ladder_data::LadderRow;
using market_trades::TradesMsg;
using orderbook_data::BookMsg;
using orderbook_data::BookResult;
using orderbook_data::BookView;
using orderbook_data::MarketSel;
using TaskHandle = std::shared_ptr<void>;
using TradesResult = std::expected<std::vector<hl_wss_trades::Trade>, std::string>;

inline constexpr std::size_t kRows = 31;
inline constexpr std::size_t kLevels = 20;  // book levels read and grouped per side
inline constexpr std::array<std::uint64_t, 5> kRetentions{60'000, 180'000, 300'000, 600'000, 1'800'000};
inline constexpr std::array<std::int64_t, 4> kEdges{3, 5, 8, 12};

class LadderHost {
 public:
  virtual ~LadderHost() = default;
  virtual void repaint() = 0;
};

// The full-precision book and the trades of one market, and the exchange's live feeds behind
// them; the depth heat map and the depth ladder read the same feeds.
using LadderSources = depth_feeds::DepthSources;
using depth_feeds::live_sources;

enum class StatusKind : std::uint8_t { Loading = 0, Ok = 1, Error = 2 };

// "1m" … "30m" for the table's retentions, else whole seconds and "s".
std::string retention_label(std::uint64_t ms);
// Rows a wheel turn scrolls: the line amount when the device gives one, else pixels / 20,
// rounded half away from zero.
std::int64_t wheel_rows(std::optional<double> lines, double pixels);

class DomLadderPanel : public std::enable_shared_from_this<DomLadderPanel> {
 public:
  // A panel of "BTC", subscribed at once.
  static std::shared_ptr<DomLadderPanel> create(std::shared_ptr<LadderHost> host,
                                                std::shared_ptr<LadderSources> sources);

  void set_market(const MarketSel& sel);
  void start();
  void refresh();
  // One book message; false when it was for another coin and nothing changed.
  bool apply_book(const std::string& coin, const BookResult& result);
  void apply_trades(const std::string& coin, const TradesResult& result);
  void rebuild(const BookView& view, std::uint64_t now_ms);
  void scroll_rows(std::int64_t delta);
  void recenter();
  void cycle_pg();
  void cycle_retention();
  void toggle_settings();
  void cycle_edge();
  void toggle_usd_mode();
  void cycle_round_dp();
  void retranslate();

  // ---- what the view reads --------------------------------------------------------------
  const dom_ladder_data::Ladder& ladder() const { return ladder_; }
  const std::optional<BookView>& book() const { return book_; }
  const std::string& coin() const { return coin_; }
  const std::vector<LadderRow>& rows() const { return rows_; }
  const std::string& status() const { return status_; }
  StatusKind status_kind() const { return kind_; }
  std::optional<std::uint32_t> round_dp() const { return round_dp_; }
  const orderbook_flow::DeltaTracker& delta_tracker() const { return tracker_; }
  std::size_t pg_index() const { return pg_index_; }
  std::size_t retention_index() const { return retention_index_; }
  std::size_t edge_index() const { return edge_index_; }
  std::uint64_t last_book_time() const { return last_book_time_; }
  std::uint32_t sz_decimals() const { return sz_decimals_; }
  bool spot() const { return spot_; }
  bool usd_mode() const { return usd_mode_; }
  bool settings_open() const { return settings_open_; }
  std::size_t starts() const { return starts_; }

  std::uint32_t price_dp() const;
  std::uint32_t size_dp() const;
  double step() const;
  // "PG 0.5"
  std::string pg_label() const;
  bool round_dp_shown() const { return sz_decimals_ != 0 && !usd_mode_; }

 private:
  DomLadderPanel(std::shared_ptr<LadderHost> host, std::shared_ptr<LadderSources> sources);
  void rebuild_held();
  void set_loading();

  std::shared_ptr<LadderHost> host_;
  std::shared_ptr<LadderSources> sources_;
  dom_ladder_data::Ladder ladder_;
  std::optional<BookView> book_;
  std::string coin_ = "BTC";
  std::vector<LadderRow> rows_;
  std::string status_;
  std::string last_error_;
  std::optional<std::uint32_t> round_dp_ = 3;
  orderbook_flow::DeltaTracker tracker_;
  TaskHandle book_task_, trades_task_;
  std::size_t pg_index_ = 2;
  std::size_t retention_index_ = 2;
  std::size_t edge_index_ = 1;
  std::uint64_t last_book_time_ = 0;
  std::uint32_t sz_decimals_ = 5;
  bool spot_ = false;
  bool usd_mode_ = false;
  bool settings_open_ = false;
  StatusKind kind_ = StatusKind::Loading;
  std::size_t starts_ = 0;
};

// ---- painting ------------------------------------------------------------------------------

inline constexpr float kRowHeight = 18;
inline constexpr float kBarW = 60, kPriceW = 86, kDeltaW = 68, kPad = 8;
inline constexpr float kNumberPx = 12;

// The cells of a row and of the titles over it, left to right from the side padding: volume,
// sell prints, buy prints, bid, price, ask and the size change. They keep their widths at any
// width: a ladder narrower than min_row_width() scrolls sideways.
panel_rows::CellSpans cell_spans();
int min_row_width();

// The largest volume, resting size and print of the rows, each at least 1e−9.
struct Maxima {
  double volume = 1e-9, size = 1e-9, prints = 1e-9;
};
Maxima maxima(const std::vector<LadderRow>& rows);

// One row at (x, y), 18 px high: volume, sell, buy and bid bars, the price, the ask bar and
// the size change.
void render_row(kline_render::PaintSink& sink, const kline_render::SkinColours& colours, const LadderRow& row,
                std::uint32_t delta_dp, std::uint32_t size_dp, std::uint32_t price_dp, bool usd_mode, const Maxima& max,
                float x, float y, float w);
// The body of `w × h`: every row from the top, or the empty text. Rows wholly above `from_y` or
// below `to_y` are left out (a repaint of part of the body, clipped to it).
void paint_body(kline_render::PaintSink& sink, const kline_render::SkinColours& colours, const DomLadderPanel& panel,
                const std::function<std::string(std::string_view)>& text, float w, float h, float from_y = 0,
                float to_y = std::numeric_limits<float>::infinity());

}  // namespace quillmarch::dom_ladder_panel
