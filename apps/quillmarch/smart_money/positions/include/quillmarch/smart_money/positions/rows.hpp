#pragma once
// The positions panel's view state and the pure rules its lists are drawn by: the history time
// window, which rows each list keeps and in which order, the positions table's comparator, the
// chart focus values built from a snapshot's rounds, the chart orders of the overlay and the
// status line. No UI toolkit here; the panel model (model.hpp) changes the state.
//
// The panel's record has two descriptions that name some fields differently; this header keeps
// one set of names. Name table (other description -> member here):
//   the record SmartMoneyPositionsPanel -> PositionsPanelState (the name is the panel widget's)
//   policy -> snapshot_policy (a Personal policy stands for "none")
//   load_generation -> load_seq, live_counters -> live_counts, linked_market -> linked_coin,
//   round_only -> round_filter, list_scroll -> scroll_handles, date_picker -> date_calendar,
//   switcher_open -> account_popover_open, hold_task -> fill_track_task,
//   hold_generation -> fill_track_seq
//   SmartMoneyRoundFocus: start time -> span_start_ms, end time -> span_end_ms
//   RoundTrip: open_ms -> opened_at_ms, close_ms -> closed_at_ms, open -> is_open
//   SmartHistoricalOrder: placed_ms -> order_time_ms
//   per-coin chart orders -> SmartMoneySnapshot::orders_by_coin (SmartOrder records)
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money/records.hpp>
#include <quillmarch/smart_money/snapshot.hpp>
#include <quillmarch/smart_money/wallet_load/live_key.hpp>

namespace quillmarch::smart_money::positions {

using data::CompactFill;
using data::LiveCounters;
using data::PositionSnapshot;
using data::RoundTrip;
using data::SmartMoneySnapshot;
using data::SnapshotPolicy;

// ---- enumerations --------------------------------------------------------------------------

enum class SmartMoneyTab : std::uint8_t {
  Positions = 0,
  OpenOrders = 1,
  Twap = 2,
  OrderHistory = 3,
  Fills = 4,
  Funding = 5,
  PositionHistory = 6,
  Assets = 7,
};
inline constexpr std::size_t kTabCount = 8;
// The tab bar's label of a tab number; 7 and above read "资产".
std::string tab_label(std::uint8_t tab);
inline std::string tab_label(SmartMoneyTab tab) { return tab_label(static_cast<std::uint8_t>(tab)); }

enum class PositionsTimeRange : std::uint8_t { All = 0, Day = 1, Week = 2, Month = 3, Quarter = 4, Custom = 5 };
// "全部", "1天", "1周", "1个月", "3个月", "自定义".
std::string_view time_range_text(PositionsTimeRange range);

enum class PositionsLoadState : std::uint8_t { Loading = 0, Loaded = 1, Failed = 2 };

// ---- calendar days (UTC+8) -------------------------------------------------------------------

inline constexpr std::int64_t kDayMs = 86'400'000;
inline constexpr std::int64_t kUtc8OffsetMs = 28'800'000;
// Whole days since 1970-01-01 of UTC+8.
using DayNumber = std::int64_t;
DayNumber day_of_ms(std::uint64_t ms);

// The custom range held by the date picker: a first date and, once picked, the second one.
struct DateRange {
  std::optional<DayNumber> start;
  std::optional<DayNumber> end;
  friend bool operator==(const DateRange&, const DateRange&) = default;
};

// One list's scroll position (pixels from its top).
struct ListScroll {
  double offset_px = 0;
  void scroll_to_top() { offset_px = 0; }
};

// ---- the panel's state -----------------------------------------------------------------------

struct PositionsPanelState {
  std::string address;
  std::string note;
  SnapshotPolicy snapshot_policy;
  std::string status = "positions pending";
  PositionsLoadState load_state = PositionsLoadState::Loading;
  std::uint64_t load_seq = 0;
  std::string live_key;
  LiveCounters live_counts{};
  SmartMoneyTab tab = SmartMoneyTab::Positions;
  std::array<ListScroll, kTabCount> scroll_handles{};
  PositionsTimeRange time_range = PositionsTimeRange::All;
  std::optional<DateRange> date_calendar;
  bool calendar_open = false;
  std::optional<DayNumber> calendar_month;  // first day of the shown month
  std::optional<DayNumber> day_filter;
  std::optional<std::string> coin_filter;
  std::optional<std::string> linked_coin;
  std::optional<SmartMoneyRoundFocus> round_focus;
  bool round_filter = false;
  bool group_fills_by_order = false;
  std::uint8_t position_sort_column = 0;
  bool position_sort_desc = false;
  bool account_switch_enabled = true;
  bool account_popover_open = false;
  std::optional<std::string> address_input;  // the typed text, once the input exists
  std::optional<std::string> address_error;
  std::uint64_t fill_track_seq = 0;

  void scroll_all_to_top() {
    for (auto& s : scroll_handles) s.scroll_to_top();
  }
};

// Two wallet addresses are the same: equal length, equal with A-Z folded.
bool same_address(std::string_view a, std::string_view b);

// ---- time windows ---------------------------------------------------------------------------

// Both bounds inclusive; an absent bound does not limit.
struct TimeBounds {
  std::optional<std::uint64_t> start_ms;
  std::optional<std::uint64_t> end_ms;
  // Within the bounds, both ends included; an open end admits every time on its side.
  bool contains(std::uint64_t t) const { return (!start_ms || t >= *start_ms) && (!end_ms || t <= *end_ms); }
  friend bool operator==(const TimeBounds&, const TimeBounds&) = default;
};
// The window of a time range at `now_ms`; Custom reads the picker's range.
TimeBounds time_range_bounds(PositionsTimeRange range, const std::optional<DateRange>& calendar, std::uint64_t now_ms);
// The UTC+8 calendar day `day`, its start floored at 0.
TimeBounds day_bounds(DayNumber day);
// The history lists' window: the day filter's day, else the time range's window.
TimeBounds history_window(const PositionsPanelState& state, std::uint64_t now_ms);

// ---- rows -------------------------------------------------------------------------------------

// Positions table order: column 0 coin, 1 |size|, 2 entry price, 3 mark price, 4 position value,
// 5 liquidation price, 6 margin used, 7 unrealised PnL, 8 estimated funding. A missing or
// non-finite value sorts after a usable one in both directions; ties go by coin ascending.
std::weak_ordering compare_positions(const PositionSnapshot& left, const PositionSnapshot& right, std::uint8_t column,
                                     bool descending);
// The next funding payment a position can expect: −(signed size × mark price × funding rate),
// so a long pays (a negative amount) while the rate is positive. None without both the mark
// price and the rate.
std::optional<double> estimated_funding(const PositionSnapshot& position);
// The snapshot's positions in the table's order (stable).
std::vector<const PositionSnapshot*> sorted_positions(const SmartMoneySnapshot& snapshot, std::uint8_t column,
                                                      bool descending);
// The new sort state after a click on a column header.
void click_position_sort(PositionsPanelState& state, std::uint8_t column);

// Indices into `historical_orders`: the coin filter, then the focused round's coin and span
// while the round filter is on, else the history window; newest placement first (stable).
std::vector<std::size_t> order_history_rows(const SmartMoneySnapshot& snapshot, const PositionsPanelState& state,
                                            std::uint64_t now_ms);
// Indices into `rounds` in the snapshot's order: the coin filter, then the rounds touching the
// history window (an open round lasts until now).
std::vector<std::size_t> position_history_rows(const SmartMoneySnapshot& snapshot, const PositionsPanelState& state,
                                               std::uint64_t now_ms);
// The fills list: with a round focus exactly the fills the focus matches (the coin filter, the
// window and the round filter do not apply); otherwise the coin filter and the window. Newest
// first, equal times in the fill map's order.
std::vector<const CompactFill*> fill_rows(const SmartMoneySnapshot& snapshot, const PositionsPanelState& state,
                                          const TimeBounds& window);
// A round row is drawn focused.
bool round_row_focused(const RoundTrip& round, const std::optional<SmartMoneyRoundFocus>& focus);

// The coin "隐藏其他合约" filters by when switched on: the primary or secondary coin trimmed, else
// the position of largest |value|, else the coin summary of largest |volume| (later wins ties).
std::optional<std::string> fallback_filter_coin(const std::optional<std::string>& primary,
                                                const std::optional<std::string>& secondary,
                                                const SmartMoneySnapshot& snapshot);

// ---- chart focus ----------------------------------------------------------------------------

SmartMoneyRoundFocus round_focus_of(const RoundTrip& round, std::string_view wallet, std::string_view note);
// The coin's first open round.
std::optional<SmartMoneyRoundFocus> open_round_focus(const SmartMoneySnapshot& snapshot, std::string_view wallet,
                                                     std::string_view note, std::string_view coin);
// The coin's open round, else its latest by close (else open) time; later in the list on ties.
std::optional<SmartMoneyRoundFocus> latest_round_focus(const SmartMoneySnapshot& snapshot, std::string_view wallet,
                                                       std::string_view note, std::string_view coin);
// By order id when the focus has some, else by its time span (inclusive).
bool focus_matches_fill(const SmartMoneyRoundFocus& focus, std::string_view coin, std::uint64_t oid,
                        std::uint64_t time_ms);
// The engine's per-coin orders, plus the orders of compact fills for coins the engine has none
// of (spot fills read "买入现货" / "卖出现货").
std::map<std::string, std::vector<data::SmartOrder>> chart_orders_by_coin(const SmartMoneySnapshot& snapshot);

// ---- texts ----------------------------------------------------------------------------------

// Short address, positions, rounds, history state and warnings.
std::string snapshot_status(const SmartMoneySnapshot& snapshot);
// The note in both places a snapshot carries it.
void apply_snapshot_note(SmartMoneySnapshot& snapshot, std::string_view note);
using wallet_load::live_key_for;
// A typed address line: the first word split at Unicode white space, with "," and "，" trimmed
// from both of its ends, and the other words joined by single spaces.
std::pair<std::string, std::string> split_address_input(std::string_view text);

}  // namespace quillmarch::smart_money::positions
