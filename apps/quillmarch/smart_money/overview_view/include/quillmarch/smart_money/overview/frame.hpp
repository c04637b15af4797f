#pragma once
// The overview panel's frame as plain values: every text, colour, opacity, tooltip and click
// target of the header, the address rows, the account summary, the heat map, the coin cards and
// the rounds list, built from the model's state and snapshot. No UI toolkit here; the widgets
// show these values and send their clicks back through the operations named below.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money/overview/model.hpp>

namespace quillmarch::smart_money::overview {

using data::CoinSummary;
using data::RoundTrip;

// Skin colours by role; Overlay is white on a dark skin and black on the light one.
enum class Tone : std::uint8_t { None, Text, Muted, Accent, Up, Down, Gold, Line, PanelBg, Overlay };
struct Ink {
  Tone tone = Tone::None;
  float alpha = 1.0F;
  friend bool operator==(const Ink&, const Ink&) = default;
};

struct Text {
  std::string text;
  Ink ink{Tone::Text};
  friend bool operator==(const Text&, const Text&) = default;
};

inline constexpr std::string_view kAddressInputPlaceholder = "添加/改名 0x... 备注";
inline constexpr std::string_view kOverviewBlankLabel = "—";

// Outside text (notes, labels, coin names) on one line: every control character, line breaks
// among them, becomes a space.
std::string one_line(std::string_view text);
// The note, or "—" when it holds nothing but white space.
std::string label_of(std::string_view note);
// "-" in muted for a figure that is not finite, else `text` in `ink`.
Text figure(double value, std::string text, Ink ink);
// A USD figure by `fmt_usd`, up when not below 0 and down below, or the given ink.
Text usd(double value);
Text usd(double value, Ink ink);

// ---- header and address section --------------------------------------------------------------

struct HeaderView {
  std::string label;          // the selected note or "—"
  std::string short_address;  // muted, "Binance PLEX"
  std::string section_title;  // "聪明钱地址 · " + count
  std::string toggle;         // "收起 ▾" / "展开 ▸"
  bool show_list = false;     // input block, list box and error
  std::optional<std::string> warning;
  std::optional<std::string> error;
  friend bool operator==(const HeaderView&, const HeaderView&) = default;
};
HeaderView header_view(const OverviewPanelState& state);

struct AddressRowView {
  std::size_t index = 0;
  SmartAddress entry;
  std::string short_address;
  Ink short_ink{Tone::Muted};  // gold when selected
  std::string label;
  Ink label_ink{Tone::Text};
  float background = 0;  // overlay opacity: 0.12 when selected
  bool selected = false;
  bool renaming = false;
  bool can_move_up = false;
  bool can_move_down = false;
  std::string favorite_text;  // "★" / "☆"
  Ink favorite_ink{Tone::Muted};
  std::string favorite_tooltip;  // "取消收藏" / "收藏置顶"
  friend bool operator==(const AddressRowView&, const AddressRowView&) = default;
};
std::vector<AddressRowView> address_rows(const OverviewPanelState& state);

// What a dragged address row carries, and its transport under one MIME type.
struct DragSmartAddress {
  std::string address;
  std::string label;
  std::uint64_t index = 0;
  bool favorite = false;
  friend bool operator==(const DragSmartAddress&, const DragSmartAddress&) = default;
};
inline constexpr std::string_view kDragSmartAddressMime = "application/x-quillmarch-smart-address";
std::string encode_drag(const DragSmartAddress& payload);
// Nothing for bytes that are not a payload.
std::optional<DragSmartAddress> decode_drag(std::string_view bytes);
// The drag preview's text: "≡" and the label.
std::string drag_preview_text(const DragSmartAddress& payload);

// The 2 px gold line a hovering drag draws on a row: none over itself (case-blind, equal
// length) or across the favourite boundary, at the bottom when dragged from above, else on top.
enum class DropEdge : std::uint8_t { None, Top, Bottom };
DropEdge drop_edge(const DragSmartAddress& dragged, std::string_view row_address, std::size_t row_index,
                   bool row_favorite);

// ---- account summary ---------------------------------------------------------------------------

// The copied flag: the copied text equals the trimmed address, ASCII letters folded.
bool copied_matches(const std::optional<std::string>& copied_text, std::string_view address);

// "MM-DD HH:MM ~ MM-DD HH:MM" in UTC+8, "-" unless both ends are known.
std::string data_range_text(const std::optional<std::uint64_t>& start_ms, const std::optional<std::uint64_t>& end_ms);
// The local fill count the coverage chip shows.
std::uint64_t coverage_count(const SmartMoneySnapshot& snapshot);

struct CoverageChip {
  std::string text;  // "本地 1234笔 · 历史已同步 · 实时更新"
  Tone colour = Tone::Up;
  float border = 0.28F, background = 0.06F, dot = 0.72F;
  bool pulse = false;
  friend bool operator==(const CoverageChip&, const CoverageChip&) = default;
};
CoverageChip coverage_chip(const SmartMoneySnapshot& snapshot);
// The pulsing chip's background and border opacities at `elapsed_ms` of its 2.8 s cycle.
std::pair<float, float> pulse_alphas(std::uint64_t elapsed_ms);
inline constexpr std::uint64_t kPulsePeriodMs = 2800;

struct CopyButtonLook {
  std::string text;  // "复制" / "✓ 已复制"
  Ink text_ink, border, background, hover_border, hover_background;
  friend bool operator==(const CopyButtonLook&, const CopyButtonLook&) = default;
};
CopyButtonLook copy_button(bool copied);

struct SummaryField {
  std::string label;
  Text value;
  friend bool operator==(const SummaryField&, const SummaryField&) = default;
};
struct AccountSummaryView {
  std::string address;  // trimmed
  CopyButtonLook copy;
  Text data_range;
  CoverageChip coverage;
  std::array<std::array<SummaryField, 2>, 6> pairs;
  SummaryField total;  // emphasised
  friend bool operator==(const AccountSummaryView&, const AccountSummaryView&) = default;
};
AccountSummaryView account_summary(const SmartMoneySnapshot& snapshot, bool copied);
// "12回 · +57.3%" in up from 0.5, down below; "-" in muted without a rate.
Text win_rate_text(std::uint64_t rounds, const std::optional<double>& rate);
// "∞", two decimals, or "-".
std::string profit_factor_text(const std::optional<double>& pf);

// ---- heat map ------------------------------------------------------------------------------------

struct HeatActivity {
  std::uint64_t trades = 0;
  std::uint64_t twap_openings = 0;
  friend bool operator==(const HeatActivity&, const HeatActivity&) = default;
};
struct HeatCell {
  DayNumber day = 0;
  HeatActivity activity;
  bool future = false;
  bool interactive = false;
  Ink fill, border, hover_border;
  std::string tooltip;
  friend bool operator==(const HeatCell&, const HeatCell&) = default;
};
inline constexpr std::size_t kHeatWeeks = 26;
struct HeatMapView {
  DayNumber start = 0;
  std::uint64_t max_trades = 0;
  std::vector<HeatCell> cells;  // 26 columns of 7, column by column, Monday first
  std::string subtitle;         // "全部 · 最近26周" / coin label and MM-DD
  bool clear_day = false;       // the "清除日期" link
  friend bool operator==(const HeatMapView&, const HeatMapView&) = default;
};
// The trades (engine orders, plus spot fills once per coin, day and order) and TWAP openings
// of every day that has any, ascending by day: what the heat map counts.
using DayActivity = std::vector<std::pair<DayNumber, HeatActivity>>;
DayActivity day_activity(const SmartMoneySnapshot& snapshot, const std::optional<std::string>& coin_filter);
namespace detail {
// The same counting the plain way (a walk over the whole fill table, ordered containers), the
// reference that tests hold the tuned one to.
DayActivity day_activity_plain(const SmartMoneySnapshot& snapshot, const std::optional<std::string>& coin_filter);
}  // namespace detail
// The day of `ms` in UTC+8 (0 before 1970).
DayNumber today_of(std::int64_t wall_ms);
// "MM-DD" of a day number.
std::string month_day(DayNumber day);
HeatMapView heat_map(const SmartMoneySnapshot& snapshot, const std::optional<std::string>& coin_filter,
                     const std::optional<DayNumber>& day_filter, DayNumber today);
// The day filter after a click on `day`'s cell.
std::optional<DayNumber> toggled_day(const std::optional<DayNumber>& current, DayNumber day);

// ---- rounds list ----------------------------------------------------------------------------------

inline constexpr std::size_t kRoundRows = 12;
struct RoundRowView {
  std::size_t index = 0;  // into the snapshot's rounds
  Text status, coin, direction, pnl;
  friend bool operator==(const RoundRowView&, const RoundRowView&) = default;
};
struct RoundsView {
  std::string title;
  bool filter_active = false;  // the "显示全部" link
  std::vector<RoundRowView> rows;
  std::optional<std::string> empty;
  friend bool operator==(const RoundsView&, const RoundsView&) = default;
};
RoundsView rounds_view(const SmartMoneySnapshot& snapshot, const std::optional<std::string>& coin_filter,
                       const std::optional<DayNumber>& day_filter);
SmartMoneyRoundFocus round_click_focus(const RoundTrip& round, std::string_view wallet, std::string_view note);

// ---- coin cards ------------------------------------------------------------------------------------

// (has TWAP history, TWAP only).
std::pair<bool, bool> coin_twap_history_flags(const SmartMoneySnapshot& snapshot, const CoinSummary& coin);
std::string hold_time_text(double avg_ms, bool lower_bound);

struct CoinStat {
  std::string label;
  Text value;
  friend bool operator==(const CoinStat&, const CoinStat&) = default;
};
struct CoinCardView {
  std::size_t index = 0;
  std::string coin;
  std::string name;  // market display name
  bool selected = false;
  std::optional<Text> position_chip;
  std::optional<std::string> twap_chip, twap_tooltip;
  std::array<CoinStat, 4> pnl;    // realized, unrealized (emphasised); gross profit, gross loss
  std::array<CoinStat, 6> stats;  // win rate, count, profit factor, hold time, volume, fees
  std::string footer;
  Ink border, background;
  std::optional<SmartMoneyRoundFocus> round_focus;
  friend bool operator==(const CoinCardView&, const CoinCardView&) = default;
};
std::vector<CoinCardView> coin_cards(const SmartMoneySnapshot& snapshot, const OverviewPanelState& state);

// ---- the whole frame --------------------------------------------------------------------------------

struct OverviewFrame {
  HeaderView header;
  std::vector<AddressRowView> rows;
  std::string status;  // the centred block without a snapshot
  bool has_snapshot = false;
  AccountSummaryView summary;
  HeatMapView heat;
  std::vector<CoinCardView> cards;
  RoundsView rounds;
};
OverviewFrame build_frame(const OverviewPanelState& state, const SmartMoneySnapshot* snapshot, DayNumber today);

}  // namespace quillmarch::smart_money::overview
