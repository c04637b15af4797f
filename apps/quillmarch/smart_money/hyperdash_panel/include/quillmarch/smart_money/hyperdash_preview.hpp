#pragma once
// The HyperDash panel's display model and everything drawn from it as plain values: the
// projection of a published curated snapshot into groups, traders and per-coin aggregates;
// the cell formats; the trader and coin orders with their sort cells; the status lines; and
// the rows, order and states of the live-position card.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <hl_common/types/clearinghouse.hpp>
#include <quillmarch/smart_money_search/catalog/schema.hpp>

namespace quillmarch::smart_money::hyperdash_panel {

using smart_money_search::catalog::schema::CompletenessStatus;
using smart_money_search::catalog::schema::CuratedSourceKind;
using smart_money_search::catalog::schema::HyperdashCuratedSnapshot;

struct HyperdashTraderAsset {
  std::optional<double> reported_pnl;
  std::optional<double> reported_volume;
  std::string coin;
  std::string label;
  friend bool operator==(const HyperdashTraderAsset&, const HyperdashTraderAsset&) = default;
};

struct HyperdashTrader {
  std::optional<std::uint64_t> rank;
  std::optional<double> reported_pnl;
  std::optional<double> reported_perps_equity;
  std::optional<double> reported_win_rate_percent;
  std::optional<double> reported_copy_score;
  std::optional<std::uint64_t> total_trades;
  std::string wallet;  // lower case
  std::string display_name;
  std::vector<HyperdashTraderAsset> assets;
  std::optional<std::string> style_tag;
  bool verified = false;
  friend bool operator==(const HyperdashTrader&, const HyperdashTrader&) = default;
};

struct HyperdashAssetAggregate {
  std::optional<double> reported_pnl;
  std::optional<double> reported_volume;
  std::string coin;
  std::string label;
  std::uint64_t trader_count = 0;
  friend bool operator==(const HyperdashAssetAggregate&, const HyperdashAssetAggregate&) = default;
};

struct HyperdashGroup {
  std::string id;
  std::string label;
  std::vector<HyperdashTrader> traders;
  friend bool operator==(const HyperdashGroup&, const HyperdashGroup&) = default;
};

struct HyperdashPreview {
  std::string catalog_snapshot_id;
  std::string source_snapshot_id;
  std::string source_url;
  std::vector<HyperdashTrader> traders;  // every wallet once, first-seen order
  std::vector<HyperdashAssetAggregate> assets;
  std::vector<HyperdashGroup> groups;
  std::uint64_t captured_at_ms = 0;
  std::uint64_t record_count = 0;
  std::uint64_t wallet_count = 0;
  std::uint64_t coin_count = 0;
  CompletenessStatus completeness = CompletenessStatus::Unknown;
  CuratedSourceKind source_kind = CuratedSourceKind::PublicPageEndpoint;
  friend bool operator==(const HyperdashPreview&, const HyperdashPreview&) = default;
};

// Pure and total: records of an unlisted scope are skipped, nothing is validated.
HyperdashPreview project_snapshot(std::string catalog_snapshot_id, HyperdashCuratedSnapshot snapshot);
namespace detail {
// The same projection written the plain way, the reference that tests hold the tuned one to.
HyperdashPreview project_snapshot_plain(std::string catalog_snapshot_id, HyperdashCuratedSnapshot snapshot);
}  // namespace detail

// ---- cells and texts ----------------------------------------------------------------------------

// "—" when absent or not finite; else "$"/"-$" and the compact form of the absolute value.
std::string format_money(std::optional<double> value);
// "YYYY-MM-DD HH:MM" at the fixed offset UTC+8.
std::string format_datetime(std::uint64_t ms);
// Full Unicode lower-casing, then bytes; reversed when descending.
std::strong_ordering compare_text(std::string_view a, std::string_view b, bool descending);
// At most 22 characters unchanged; longer: the first 22 and "…".
std::string short_id(std::string_view id);
// The short address of a well-formed "0x" wallet; "<invalid-wallet>" otherwise.
std::string hover_wallet_label(std::string_view wallet);
// "intraday" → "日内", "position" → "持仓", "scalp" → "剥头皮", "swing" → "波段", "algo" → "算法";
// anything else unchanged.
std::string style_label(std::string_view style);

std::string_view source_kind_label(CuratedSourceKind kind);
std::string_view completeness_label(CompletenessStatus status);

// ---- sorting -------------------------------------------------------------------------------------

enum class TraderSortKey : std::uint8_t { Rank, Trader, Pnl, Equity, WinRate, CopyScore, Style, Trades };
enum class AssetSortKey : std::uint8_t { Coin, Traders, Pnl, Volume };
// (descending, key); none keeps the projection's order.
using TraderSort = std::optional<std::pair<bool, TraderSortKey>>;
using AssetSort = std::optional<std::pair<bool, AssetSortKey>>;
inline constexpr TraderSort kInitialTraderSort = std::pair{true, TraderSortKey::CopyScore};

TraderSort trader_sort_after_click(const TraderSort& sort, TraderSortKey key);
AssetSort asset_sort_after_click(const AssetSort& sort, AssetSortKey key);

// The copy-score column is as wide as its active title ("Copy Score ↓" at 12 px) needs, so the
// title never runs into the win-rate cell beside it; header and rows share the width.
inline constexpr int kCopyScoreColumnWidth = 88;
// The fixed cells right of the trader cell, side by side.
inline constexpr int kTraderFixedCellsWidth = 104 + 104 + 66 + kCopyScoreColumnWidth + 66 + 58;

struct SortCell {
  std::string id;     // element id
  std::string title;  // with " ↓" / " ↑" when active
  bool active = false;
  int width = 0;  // 0: takes the rest of the row
  bool right = false;
};
std::array<SortCell, 8> trader_header_cells(bool coin_selected, const TraderSort& sort);
std::array<SortCell, 4> asset_header_cells(const AssetSort& sort);

inline constexpr std::size_t kMaxTraderRows = 120;
inline constexpr std::size_t kMaxAssetRows = 160;

// The group shown: the selected one when the preview has it, else the first.
const HyperdashGroup* current_group(const HyperdashPreview* preview, const std::optional<std::string>& selected_group);
const HyperdashTrader* selected_trader_record(const HyperdashPreview* preview,
                                              const std::optional<std::string>& selected_trader);
// The rows of the trader table, ordered and capped.
std::vector<const HyperdashTrader*> visible_traders(const HyperdashPreview* preview,
                                                    const std::optional<std::string>& selected_group,
                                                    const std::optional<std::string>& selected_asset,
                                                    const TraderSort& sort);
// The rows of the coin list, ordered and capped.
std::vector<HyperdashAssetAggregate> visible_assets(const HyperdashPreview* preview, const HyperdashTrader* trader,
                                                    const AssetSort& sort);

// ---- the trader row ------------------------------------------------------------------------------

enum class Tone : std::uint8_t { Text, Muted, Up, Down, Gold };

struct TraderCells {
  std::string rank;
  std::string pnl;
  Tone pnl_tone = Tone::Muted;
  std::string equity;
  std::string win_rate;
  std::string copy_score;
  std::string style;
  std::string trades;
  std::vector<std::string> icon_coins;  // the first four assets
  std::string more_assets;              // "+2", or empty
};
TraderCells trader_cells(std::size_t index, const HyperdashTrader& trader,
                         const std::optional<std::string>& selected_asset);
Tone money_tone(std::optional<double> value);

// ---- panel lines ---------------------------------------------------------------------------------

std::string summary_line(const HyperdashPreview* preview, bool loading);
// Text and kind of the status strip (0 neutral, 1 busy, 2 success, 3 error).
struct StatusLine {
  std::string text;
  int kind = 0;
};
struct StatusInputs {
  const HyperdashPreview* preview = nullptr;
  const std::optional<std::string>* error = nullptr;
  const std::optional<std::string>* position_error = nullptr;
  const std::optional<std::string>* position_warning = nullptr;
  bool loading = false;
  bool position_loading = false;
};
StatusLine status_line(const StatusInputs& in);

inline constexpr std::string_view kNotice =
    "表格数值与地址旁图标来自 Hyperdash "
    "公开快照；悬停任意地址即可独立读取并查看交易账户的实时仓位，点击仍用于选中联动。";

// ---- the position card ---------------------------------------------------------------------------

struct CurrentPositionPreview {
  std::optional<double> mark_price;
  std::string coin;
  double size = 0;
  double entry_price = 0;
  double position_value = 0;
  double unrealized_pnl = 0;
  friend bool operator==(const CurrentPositionPreview&, const CurrentPositionPreview&) = default;
};

struct CurrentPositionsLoad {
  std::vector<CurrentPositionPreview> positions;
  std::optional<std::string> warning;
};

// One row per open position of the venue, in the conversion's coin order.
void append_position_previews(std::vector<CurrentPositionPreview>& rows,
                              const hl_common::types::ClearinghouseState& state, std::optional<std::string_view> dex);
// Larger |PnL| first, then larger |value|, then coin; a value that is not finite goes last.
void sort_position_rows(std::vector<CurrentPositionPreview>& rows);

struct PositionRowCells {
  std::string id;
  std::string coin;  // the coin as listed; the view shows its display name
  std::string side;  // "多 2.5"
  Tone side_tone = Tone::Up;
  std::string entry;
  std::string mark;
  std::string value;
  std::string pnl;
  Tone pnl_tone = Tone::Muted;
};
PositionRowCells current_position_table_row(std::size_t index, const CurrentPositionPreview& row);

enum class CardState : std::uint8_t { Waiting, Reading, Failed, Ready };
struct CardView {
  CardState state = CardState::Waiting;
  std::string badge;
  std::string title;  // status-body title (empty for a ready card with rows)
  std::string body;
  std::vector<CurrentPositionPreview> rows;  // at most 8
  std::string more;                          // "另有 {} 个仓位未在悬浮卡片中展开", or empty
  std::optional<std::string> warning;
};
inline constexpr std::size_t kCardRows = 8;
inline constexpr std::string_view kCardFooter = "右键该地址，可选择“导入聪明钱概览”";
struct CardInputs {
  std::string_view card_wallet;
  const std::optional<std::string>* position_wallet = nullptr;
  bool position_loading = false;
  const std::optional<std::string>* position_error = nullptr;
  const std::optional<std::string>* position_warning = nullptr;
  const std::vector<CurrentPositionPreview>* rows = nullptr;
};
CardView card_view(const CardInputs& in);

// "部分持仓源读取失败（{} 项），当前仅显示成功返回的数据"
std::string partial_warning(std::size_t failures);

}  // namespace quillmarch::smart_money::hyperdash_panel
