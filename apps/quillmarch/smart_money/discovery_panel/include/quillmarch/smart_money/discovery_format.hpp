#pragma once
// What the discovery panel draws, as plain values: the texts and colours of a result row, the
// search button and time lines, the row filter and sort, the chips' labels and the empty state.
// The widgets only lay these out.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <quillmarch/smart_money/discovery_cache.hpp>

namespace quillmarch::smart_money::discovery {

// Colours of the current skin, by role.
enum class Tone : std::uint8_t { Text, Muted, Up, Down, Gold, Line };

// ---- numbers and times ----------------------------------------------------------------------

// "$1,234" / "-$42.50": two decimals below 100, none from 100 up; "—" when not finite.
std::string format_usd_grouped(double value);
// "{:+.1}%" of value × 100; "—" when not finite.
std::string format_signed_percent(double ratio);
// The instant at the fixed offset UTC+8 as "MM-DD HH:MM".
std::string utc8_month_day_time(std::uint64_t unix_ms);
// The calendar date at UTC+8 as "YYYY-MM-DD".
std::string utc8_date(std::uint64_t unix_ms);

// ---- result row -------------------------------------------------------------------------------

inline constexpr std::string_view kWilsonHelp =
    "Wilson 95% 是真实胜率在 95% "
    "置信水平下的保守下界。样本越少，它比表面胜率低得越多，用来避免少量交易的高胜率地址被误排在前面。";
inline constexpr std::string_view kPfHelp =
    "PF（Profit Factor，盈利因子）= 盈利回合总收益 ÷ 亏损回合总亏损绝对值。大于 1 表示盈利覆盖亏损；1.25 "
    "表示每亏损 $1 对应赚 $1.25；没有亏损回合时显示 ∞。";

struct MetricCell {
  std::string label;
  std::string value;
  Tone tone = Tone::Text;
  std::string help_key;  // "WILSON" or "PF" for the two cells with a help badge
  std::string_view help;
};

enum class ImportButton : std::uint8_t { Ready, Importing, NotQualified };

struct ResultRowView {
  std::string rank_text;  // "#7", or "—" when not qualified
  std::string name;
  std::string short_address;
  std::string badge;  // holding quality
  Tone badge_tone = Tone::Gold;
  std::string tag;  // "精选" / "淘汰"
  Tone qualified_tone = Tone::Up;
  ImportButton button = ImportButton::NotQualified;
  std::string button_label;
  std::array<MetricCell, 13> cells;
  std::string reasons_label;
  std::string reasons;
  std::string sample;
  Tone sample_tone = Tone::Muted;
};

// The trimmed display name when not blank, else the short address.
std::string candidate_label(const RankedAddress& c);
std::string reasons_text(const RankedAddress& c);
std::string profit_factor_text(const RankedAddress& c);
std::string sample_coverage_text(const RankedAddress& c);
ResultRowView result_row_view(std::uint64_t rank, const RankedAddress& c, bool importing);

// ---- panel controls -------------------------------------------------------------------------

enum class DiscoveryMarketFilter : std::uint8_t { Top100 = 0, Equities = 1, Btc = 2, Hype = 3, Cl = 4, All = 5 };
enum class DiscoveryStyleFilter : std::uint8_t {
  All = 0,
  Algo = 1,
  Scalping = 2,
  Intraday = 3,
  Swing = 4,
  Position = 5
};

struct Chip {
  std::string_view id;
  std::string_view label;
};
extern const std::array<Chip, 6> kMarketChips;
extern const std::array<Chip, 6> kStyleChips;
extern const std::array<Chip, 14> kSortChips;  // by DiscoverySortKey value

// The sort as the panel stores it: descending flag and key; none is the report's order.
using DiscoverySort = std::optional<std::pair<bool, DiscoverySortKey>>;

// The part after the last ":", trimmed, ASCII upper-cased.
std::string market_symbol(std::string_view market);

// The panel fields the view reads.
struct ViewInputs {
  const std::optional<RankingReport>* report = nullptr;
  bool searching = false;
  std::uint64_t progress_done = 0, progress_total = 0, progress_qualified = 0;
  bool show_all = false;
  DiscoveryMarketFilter market_filter = DiscoveryMarketFilter::Top100;
  DiscoveryStyleFilter style_filter = DiscoveryStyleFilter::All;
  DiscoverySort sort;
  // The market registry's category of a market; none when unknown.
  std::function<std::optional<std::string>(std::string_view)> category;
};

std::string search_button_label(const ViewInputs& in);
// "最后成功结果 MM-DD HH:MM", or "最后成功结果 —".
std::string last_result_line(const ViewInputs& in);
// (rank, index into the report's addresses) of the rows kept, filtered and sorted.
std::vector<std::pair<std::uint64_t, std::size_t>> visible_rows(const ViewInputs& in);

struct CountBadge {
  std::string_view label;
  std::uint64_t count = 0;
  Tone tone = Tone::Text;
};
std::array<CountBadge, 3> count_badges(const ViewInputs& in, std::uint64_t kept_rows);

// "{} ↓" / "{} ↑" for the active key, "{} ↕" otherwise; and whether it is selected.
std::pair<std::string, bool> sort_chip_label(const DiscoverySort& sort, DiscoverySortKey key);
// The sort after clicking a key's chip: the same key flips, another starts at its first
// direction (ascending only for the share of rounds of one minute or less).
DiscoverySort sort_after_click(const DiscoverySort& sort, DiscoverySortKey key);

// "…" while the total is 0, else "done/total"; and the bar's filled fraction (0 to 1).
std::string progress_counter(std::uint64_t done, std::uint64_t total);
float progress_fraction(std::uint64_t done, std::uint64_t total);

// Title and hint of the empty list.
std::pair<std::string_view, std::string_view> empty_state(bool has_report, bool searching, bool show_all);

// The quality rule line, filled with the panel's holding limits.
std::string quality_rule_line();
inline constexpr std::string_view kCategoryNote =
    "分类参考 Hyperdash：市场偏好取 90 "
    "天成交额最高市场，交易风格取完整回合持仓中位数；费后净收益已扣手续费、未计资金费。";

}  // namespace quillmarch::smart_money::discovery
