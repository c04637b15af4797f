#pragma once
// Pure texts, bands and arithmetic of the top bar: number grouping, market letter groups, price
// texts, the latency and request-budget figures, the market picker's candidates and scroll
// indicator, the Smart Money bell's state and list height, and the custom clock offset check.
// No widget code here: the bar's widgets call these on every refresh.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quillmarch/market_sel.hpp>
#include <quillmarch/smart_money/current_wallet_activity_service.hpp>

namespace quillmarch::address_bar {

// Digits grouped by three with commas; anything but an optional "+" and a u64 in decimal comes
// back unchanged.
std::string whole_with_commas(std::string_view text);

// Letter tab 0..5 (A–D, E–H, I–L, M–P, Q–T, U–Z) of the first ASCII letter after the last ":".
std::optional<std::uint8_t> market_symbol_group(std::string_view symbol);

inline constexpr std::array<std::string_view, 6> kGroupLabels{"A–D", "E–H", "I–L", "M–P", "Q–T", "U–Z"};

// Price text of a market pill: "—" unless finite and positive. With a selection its size
// decimals (for now the selection's `index` field) and spot flag choose the decimals.
std::string price_text(std::optional<double> price, const std::optional<market_sel::MarketSel>& selection);

// The skin colour role a figure asks for.
enum class Tone { Text, Muted, Up, Gold, Down };

struct Figure {
  std::string value;
  Tone tone = Tone::Text;
};

// "42ms" up below 100, gold below 250, down from 250; "—" in down when absent.
Figure latency_figure(std::optional<std::uint32_t> latency_ms);

inline constexpr std::uint32_t kRateBudget = 1200;

enum class RateEndpoint { Official, Gateway, ConfigError };

// "used/1200" banded at 70 % and 92 % of the budget; the gateway and configuration-error texts
// are handed in already looked up.
Figure rate_figure(std::uint32_t used, RateEndpoint endpoint, std::string_view gateway_text,
                   std::string_view config_error_text);

// Candidate markets of the picker: pulse and registry symbols with a group and no "#", sorted
// and unique, the pinned symbol always among them when it has a group.
std::vector<std::string> picker_candidates(const std::vector<std::string>& pulse_symbols,
                                           const std::vector<std::string>& perp_symbols, std::string_view pinned);

// The first ten markets by volume that have a group and no leading "#".
std::vector<std::string> picker_top_markets(const std::vector<std::string>& by_volume);

// The candidates of one tab (group above 5 reads as 5), in candidate order.
std::vector<std::string> picker_group_rows(const std::vector<std::string>& candidates, std::uint32_t group);

struct ListIndicator {
  float viewport = 0;  // t
  float content = 0;   // c
  bool shown = false;  // scrollbar and green indicator present
  float track = 0;
  float thumb_length = 0;
  float thumb_top = 0;
};

// Viewport and indicator of a picker list of `rows` 28-px rows 2 px apart, scrolled by
// `scroll_offset` (0 at the top, negative when scrolled down).
ListIndicator picker_list_indicator(std::size_t rows, float scroll_offset);

// Thumb top of the clock picker's indicator for its scroll offset (17 fixed rows).
float clock_list_thumb_top(float scroll_offset);
inline constexpr float kClockListThumbLength = 196.05167f;

// Picker row text: "SKHYNIX · xyz:SKHX", or the symbol alone when the names agree.
std::string picker_row_text(std::string_view symbol, std::string_view display_name);

// The bell.
enum class BellState { Quiet, Unread, Muted };
BellState bell_state(std::optional<std::uint64_t> muted_until, std::uint64_t unread, std::uint64_t now_ms);

// Height of the bell panel's history list for `rows` listed rows.
float notification_list_height(std::size_t rows, bool expanded);

// "MM-DD HH:MM" of an instant at the fixed UTC+8.
std::string utc8_text(std::uint64_t unix_ms);

// Rows the panel lists: fills and rounds of `history`, newest first.
std::vector<const smart_money::signal_engine::ObservedActivity*> listed_activity(
    const smart_money::current_wallet_activity_service::CurrentWalletActivityService& service);

// Second line of a row: "{TWAP · }{side} · {n} 笔 · 数量 … · 均价 … · 名义金额 …".
std::string notification_summary(const smart_money::signal_engine::ObservedActivity& a);
// The event detail: the kind label, with " · TWAP 分片成交" after the TWAP label.
std::string notification_event_text(const smart_money::signal_engine::ObservedActivity& a);

// The custom clock offset: the normal form to store, or nothing for an invalid text.
struct ClockOffsetOutcome {
  std::optional<std::string> stored;  // normal form when valid
  std::string toast_title;            // success or warning title in the language asked for
};
ClockOffsetOutcome check_clock_offset(std::string_view text, bool zh);

// True when the locale begins with "zh" (and is at least two characters).
bool is_zh(std::string_view locale);

// The bar's icon tooltips; names outside the table give "Action" / "功能按钮".
std::string_view icon_tooltip_label(std::string_view icon, bool zh);

}  // namespace quillmarch::address_bar
