/*
 * Holds the panel's rules for choosing, ordering and matching records, apart from any drawing.
 * Panel state gives a time window and a coin filter, the row functions apply them to the snapshot,
 * and they hand back indices or pointers instead of copies, so a result is valid only while that
 * snapshot is unchanged. A round focus links the tables: it is built from a round, then compared
 * with rounds, orders or fills by order ids or by time span. Window ends are inclusive, and a
 * missing end leaves that side open. The rest builds labels, chart orders, the status line and the
 * parsed address input.
 */
#include <quillmarch/smart_money/positions/rows.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include <quillmarch/i18n.hpp>
#include <quillmarch/smart_money/positions/chart_overlay.hpp>
#include <quillmarch/smart_money/positions/fill_table.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money::positions {

// The minus sign makes the result the holder's cash flow: size 2, mark 100 and rate 0.0001 give
// -0.02, a payment by the long, and size -2 gives +0.02. Without a mark price or a rate there is
// no estimate.
std::optional<double> estimated_funding(const PositionSnapshot& p) {
  if (!p.mark_px || !p.funding_rate) return std::nullopt;
  return -(p.size * *p.mark_px * *p.funding_rate);
}

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// a × kDayMs + offset in the unsigned range; none below 0, the largest value above it.
std::optional<std::uint64_t> day_ms(DayNumber day, std::int64_t offset) {
  // The product is formed in 128 bits, so an extreme day number is caught by the range checks
  // below instead of overflowing.
  const __int128 v = static_cast<__int128>(day) * kDayMs + offset;
  if (v < 0) return std::nullopt;
  if (v > static_cast<__int128>(kU64Max)) return kU64Max;
  return static_cast<std::uint64_t>(v);
}

bool in_bounds(std::uint64_t t, const TimeBounds& b) {
  return (!b.start_ms || t >= *b.start_ms) && (!b.end_ms || t <= *b.end_ms);
}

// The numbers are the table's column indices. Column 0, the coin, is text and is compared
// elsewhere; it gives no value here, like an unknown column.
std::optional<double> position_value(const PositionSnapshot& p, std::uint8_t column) {
  switch (column) {
    case 1: return std::fabs(p.size);
    case 2: return p.entry_px;
    case 3: return p.mark_px;
    case 4: return p.position_value;
    case 5: return p.liquidation_px;
    case 6: return p.margin_used;
    case 7: return p.unrealized_pnl;
    case 8: return estimated_funding(p);
    default: return std::nullopt;
  }
}

std::weak_ordering by_coin(const PositionSnapshot& l, const PositionSnapshot& r) {
  const int c = l.coin.compare(r.coin);
  return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

std::optional<std::string> trimmed_coin(const std::optional<std::string>& coin) {
  if (!coin) return std::nullopt;
  const std::string_view t = unicode_text::trim(*coin);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Largest magnitude wins; a NaN counts as nothing so that no comparison sees one.
double magnitude(double v) { return std::isnan(v) ? 0.0 : std::fabs(v); }

}  // namespace

std::string tab_label(std::uint8_t tab) {
  switch (tab) {
    case 0: return "仓位";
    case 1: return "当前委托";
    case 2: {
      // An empty translation falls back to the key itself, so the tab is never left without a
      // label.
      std::string text = quillmarch::t("sm_tab_twap");
      return text.empty() ? std::string("sm_tab_twap") : text;
    }
    case 3: return "历史委托";
    case 4: return "历史成交";
    case 5: return "资金流水";
    case 6: return "仓位历史记录";
    default: return "资产";
  }
}

std::string_view time_range_text(PositionsTimeRange range) {
  switch (range) {
    case PositionsTimeRange::All: return "全部";
    case PositionsTimeRange::Day: return "1天";
    case PositionsTimeRange::Week: return "1周";
    case PositionsTimeRange::Month: return "1个月";
    case PositionsTimeRange::Quarter: return "3个月";
    case PositionsTimeRange::Custom: return "自定义";
  }
  return "全部";
}

DayNumber day_of_ms(std::uint64_t ms) {
  // Shifts to UTC+8 before dividing, so days change at local midnight. The sum is made in 128 bits
  // because adding the offset to a timestamp near the 64-bit limit would wrap.
  return static_cast<DayNumber>((static_cast<unsigned __int128>(ms) + kUtc8OffsetMs) / kDayMs);
}

bool same_address(std::string_view a, std::string_view b) { return unicode_text::equal_ascii_nocase(a, b); }

TimeBounds time_range_bounds(PositionsTimeRange range, const std::optional<DateRange>& calendar, std::uint64_t now_ms) {
  // Counts back from now and stops at 0 when the clock is smaller than the span. With now at
  // 100,000,000 the one-day range runs from 13,600,000 to 100,000,000.
  auto relative = [&](std::uint64_t span) { return TimeBounds{now_ms > span ? now_ms - span : 0, now_ms}; };
  switch (range) {
    case PositionsTimeRange::All: return {};
    case PositionsTimeRange::Day: return relative(86'400'000);
    case PositionsTimeRange::Week: return relative(604'800'000);
    case PositionsTimeRange::Month: return relative(2'592'000'000);
    case PositionsTimeRange::Quarter: return relative(7'776'000'000);
    case PositionsTimeRange::Custom: break;
  }
  // A custom range with no dates chosen yet filters nothing, the same as the full range.
  if (!calendar) return {};
  std::optional<DayNumber> first = calendar->start;
  std::optional<DayNumber> second = calendar->end;
  // Dates picked in reverse order are swapped; with just one date set, the other side stays open.
  if (first && second && *first > *second) std::swap(first, second);
  TimeBounds out;
  // A day on or before 1970-01-01 has no start; an end needs the following day after it.
  if (first && *first > 0) out.start_ms = day_ms(*first, -kUtc8OffsetMs);
  // The end is the last millisecond of the chosen day: the start of the following day, less one.
  if (second && *second + 1 > 0) out.end_ms = day_ms(*second + 1, -kUtc8OffsetMs - 1);
  return out;
}

TimeBounds day_bounds(DayNumber day) {
  const std::uint64_t start = day_ms(day, -kUtc8OffsetMs).value_or(0);
  // The limit is compared before adding, since the sum could wrap past the 64-bit maximum and put
  // the end before the start.
  const std::uint64_t end = start > kU64Max - (kDayMs - 1) ? kU64Max : start + (kDayMs - 1);
  return {start, end};
}

TimeBounds history_window(const PositionsPanelState& state, std::uint64_t now_ms) {
  // A picked day overrides the range selector and its calendar.
  if (state.day_filter) return day_bounds(*state.day_filter);
  return time_range_bounds(state.time_range, state.date_calendar, now_ms);
}

std::weak_ordering compare_positions(const PositionSnapshot& left, const PositionSnapshot& right, std::uint8_t column,
                                     bool descending) {
  if (column == 0) {
    const auto o = by_coin(left, right);
    // Comparing 0 with an ordering reverses it: less becomes greater, and equivalent stays as it
    // is.
    return descending ? 0 <=> o : o;
  }
  const auto lv = position_value(left, column);
  const auto rv = position_value(right, column);
  // NaN and infinity are treated like missing values. Letting a NaN reach the comparisons would
  // make it tie with every number and break the consistent ordering that std::stable_sort
  // requires.
  const bool lu = lv && std::isfinite(*lv);
  const bool ru = rv && std::isfinite(*rv);
  if (lu && ru) {
    if (*lv < *rv) return descending ? std::weak_ordering::greater : std::weak_ordering::less;
    if (*lv > *rv) return descending ? std::weak_ordering::less : std::weak_ordering::greater;
    // Equal values fall back to the coin name, ascending in both directions, so rows with the same
    // figure do not swap around when the direction flips.
    return by_coin(left, right);
  }
  // Direction is ignored here on purpose of the result: rows without a usable value go last
  // whether the column is ascending or descending.
  if (lu != ru) return lu ? std::weak_ordering::less : std::weak_ordering::greater;
  return by_coin(left, right);
}

std::vector<const PositionSnapshot*> sorted_positions(const SmartMoneySnapshot& snapshot, std::uint8_t column,
                                                      bool descending) {
  std::vector<const PositionSnapshot*> rows;
  rows.reserve(snapshot.positions.size());
  // Stores addresses of the snapshot's own entries, which is why the loop binds by reference; a
  // copy would leave dangling pointers.
  for (const auto& [coin, p] : snapshot.positions) rows.push_back(&p);
  std::stable_sort(rows.begin(), rows.end(), [&](const PositionSnapshot* a, const PositionSnapshot* b) {
    return compare_positions(*a, *b, column, descending) < 0;
  });
  return rows;
}

void click_position_sort(PositionsPanelState& state, std::uint8_t column) {
  if (column == state.position_sort_column) {
    state.position_sort_desc = !state.position_sort_desc;
  } else {
    state.position_sort_column = column;
    // A newly chosen column starts with the largest values first, except the coin column, which
    // starts in ascending order. Clicking the active column only flips its direction.
    state.position_sort_desc = column != 0;
  }
}

std::vector<std::size_t> order_history_rows(const SmartMoneySnapshot& snapshot, const PositionsPanelState& state,
                                            std::uint64_t now_ms) {
  const auto& orders = snapshot.historical_orders;
  std::vector<std::size_t> rows;
  rows.reserve(orders.size());
  // Round mode needs both the switch and a focus. It then replaces the time window with the span
  // of the round, so an old round still shows its orders under a one-day range; the coin filter
  // applies either way.
  const bool by_round = state.round_filter && state.round_focus;
  const TimeBounds window = by_round ? TimeBounds{} : history_window(state, now_ms);
  for (std::size_t i = 0; i < orders.size(); ++i) {
    const auto& o = orders[i];
    if (state.coin_filter && o.coin != *state.coin_filter) continue;
    if (by_round) {
      const auto& f = *state.round_focus;
      if (o.coin != f.coin) continue;
      if (!in_bounds(o.order_time_ms, TimeBounds{f.span_start_ms, f.span_end_ms})) continue;
    } else if (!in_bounds(o.order_time_ms, window)) {
      continue;
    }
    rows.push_back(i);
  }
  // Newest first. The sort is stable, so orders with the same time keep their snapshot order.
  std::stable_sort(rows.begin(), rows.end(),
                   [&](std::size_t a, std::size_t b) { return orders[a].order_time_ms > orders[b].order_time_ms; });
  return rows;
}

std::vector<std::size_t> position_history_rows(const SmartMoneySnapshot& snapshot, const PositionsPanelState& state,
                                               std::uint64_t now_ms) {
  const TimeBounds window = history_window(state, now_ms);
  std::vector<std::size_t> rows;
  rows.reserve(snapshot.rounds.size());
  for (std::size_t i = 0; i < snapshot.rounds.size(); ++i) {
    const RoundTrip& r = snapshot.rounds[i];
    if (state.coin_filter && r.coin != *state.coin_filter) continue;
    // A round with no opening time is placed at its close. One with neither time skips the window
    // test and is kept.
    const std::optional<std::uint64_t> begin = r.opened_at_ms ? r.opened_at_ms : r.closed_at_ms;
    if (begin) {
      // Keeps rounds that overlap the window, not just those inside it: for a window of 100 to
      // 200, a round from 50 to 150 stays and one from 50 to 90 goes. An open round reaches up to
      // now.
      const std::uint64_t finish = r.is_open ? now_ms : r.closed_at_ms.value_or(*begin);
      if (window.start_ms && finish < *window.start_ms) continue;
      if (window.end_ms && *begin > *window.end_ms) continue;
    }
    rows.push_back(i);
  }
  return rows;
}

std::vector<const CompactFill*> fill_rows(const SmartMoneySnapshot& snapshot, const PositionsPanelState& state,
                                          const TimeBounds& window) {
  return fill_table(snapshot, state.round_focus, state.coin_filter, window, false).fills;
}

bool round_row_focused(const RoundTrip& round, const std::optional<SmartMoneyRoundFocus>& focus) {
  if (!focus || focus->coin != round.coin) return false;
  // Order ids decide when both sides have them. Otherwise both times must be equal, and two
  // missing times count as equal, so an open round can still match its focus.
  if (!focus->order_ids.empty() && !round.order_ids.empty()) return focus->order_ids == round.order_ids;
  return focus->span_start_ms == round.opened_at_ms && focus->span_end_ms == round.closed_at_ms;
}

// Tries the two given coins, then the position with the largest absolute value, then the coin
// summary with the largest volume. Blank names are skipped at each step, and the result is empty
// only when none of the four yields a coin.
std::optional<std::string> fallback_filter_coin(const std::optional<std::string>& primary,
                                                const std::optional<std::string>& secondary,
                                                const SmartMoneySnapshot& snapshot) {
  if (auto c = trimmed_coin(primary)) return c;
  if (auto c = trimmed_coin(secondary)) return c;
  const PositionSnapshot* best = nullptr;
  double best_value = 0;
  for (const auto& [key, p] : snapshot.positions) {
    if (unicode_text::trim(p.coin).empty()) continue;
    const double v = magnitude(p.position_value);
    // The test for no candidate yet lets a first entry worth 0 be chosen. On a tie the later entry
    // wins.
    if (!best || v >= best_value) {
      best = &p;
      best_value = v;
    }
  }
  if (best) return best->coin;
  const data::CoinSummary* top = nullptr;
  double top_value = 0;
  for (const auto& s : snapshot.coin_summaries) {
    if (unicode_text::trim(s.coin).empty()) continue;
    const double v = magnitude(s.volume);
    if (!top || v >= top_value) {
      top = &s;
      top_value = v;
    }
  }
  if (top) return top->coin;
  return std::nullopt;
}

SmartMoneyRoundFocus round_focus_of(const RoundTrip& round, std::string_view wallet, std::string_view note) {
  SmartMoneyRoundFocus f;
  f.span_start_ms = round.opened_at_ms;
  f.span_end_ms = round.closed_at_ms;
  f.wallet = std::string(wallet);
  f.note = std::string(note);
  f.coin = round.coin;
  // A summary round leaves the id list empty, which makes focus_matches_fill and round_row_focused
  // fall back to the time span.
  if (!round.twap_summary) f.order_ids = round.order_ids;
  return f;
}

std::optional<SmartMoneyRoundFocus> open_round_focus(const SmartMoneySnapshot& snapshot, std::string_view wallet,
                                                     std::string_view note, std::string_view coin) {
  // The first open round of the coin in snapshot order is taken; closed rounds are ignored.
  for (const RoundTrip& r : snapshot.rounds)
    if (r.is_open && r.coin == coin) return round_focus_of(r, wallet, note);
  return std::nullopt;
}

std::optional<SmartMoneyRoundFocus> latest_round_focus(const SmartMoneySnapshot& snapshot, std::string_view wallet,
                                                       std::string_view note, std::string_view coin) {
  const RoundTrip* best = nullptr;
  std::uint64_t best_key = 0;
  for (const RoundTrip& r : snapshot.rounds) {
    if (r.coin != coin) continue;
    const std::uint64_t key = r.closed_at_ms ? *r.closed_at_ms : r.opened_at_ms.value_or(0);
    // An open round beats a closed one whatever their times: open since 100 wins over closed at
    // 500. Between two of the same kind the later key wins, and on a tie the later entry in the
    // list.
    if (!best || (r.is_open && !best->is_open) || (r.is_open == best->is_open && key >= best_key)) {
      best = &r;
      best_key = key;
    }
  }
  if (!best) return std::nullopt;
  return round_focus_of(*best, wallet, note);
}

bool focus_matches_fill(const SmartMoneyRoundFocus& focus, std::string_view coin, std::uint64_t oid,
                        std::uint64_t time_ms) {
  if (coin != focus.coin) return false;
  // With ids present the time is not looked at, so a fill inside the span but from another order
  // does not match.
  if (!focus.order_ids.empty())
    return std::find(focus.order_ids.begin(), focus.order_ids.end(), oid) != focus.order_ids.end();
  return in_bounds(time_ms, TimeBounds{focus.span_start_ms, focus.span_end_ms});
}

std::map<std::string, std::vector<data::SmartOrder>> chart_orders_by_coin(const SmartMoneySnapshot& snapshot) {
  std::map<std::string, std::vector<data::SmartOrder>> out;
  for (const auto& [coin, orders] : snapshot.orders_by_coin) out.emplace_hint(out.end(), coin, orders.to_vector());
  // Only coins the engine has no orders for can add anything, and the orders are grouped per
  // coin, so the other coins' fills need not be aggregated at all.
  std::vector<CompactFill> extra;
  for (const auto* f : fills_of_coins_without_orders(snapshot)) extra.push_back(*f);
  if (extra.empty()) return out;
  // emplace leaves an existing key alone, so orders already taken from the snapshot are not
  // replaced by ones rebuilt from fills.
  for (auto& [coin, orders] : chart_orders_of_fills(extra)) out.emplace(coin, std::move(orders));
  return out;
}

std::string snapshot_status(const SmartMoneySnapshot& snapshot) {
  std::string s = short_addr(snapshot.address);
  s += " · ";
  s += std::to_string(snapshot.positions.size());
  s += "持仓 · ";
  s += std::to_string(snapshot.rounds.size());
  s += "回合";
  s += data::history_state_suffix(snapshot.history_state);
  constexpr std::string_view kRateLimited = "API过多限流警告";
  const bool limited = std::any_of(snapshot.warnings.begin(), snapshot.warnings.end(),
                                   [&](const std::string& w) { return w.find(kRateLimited) != std::string::npos; });
  // The rate limit notice takes the place of the warning count. Without it, two warnings add " ·
  // 2警告", and an empty list adds nothing.
  if (limited) {
    s += " · ";
    s += kRateLimited;
  } else if (!snapshot.warnings.empty()) {
    s += " · ";
    s += std::to_string(snapshot.warnings.size());
    s += "警告";
  }
  return s;
}

void apply_snapshot_note(SmartMoneySnapshot& snapshot, std::string_view note) {
  // The note is stored in two places, which must be changed together to stay equal.
  snapshot.note = std::string(note);
  snapshot.account.note = std::string(note);
}

// Splits on Unicode white space into an address and a note. ",abc,  my   note" gives "abc" and "my
// note": outer commas come off the first word and runs of space in the note shrink to one. Blank
// input gives two empty strings, and a comma inside the first word stays.
std::pair<std::string, std::string> split_address_input(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    // A malformed byte is one character that is not white space.
    const std::size_t len = unicode_text::decode_utf8(text, i, cp);
    const std::size_t next = i + (len == 0 ? 1 : len);
    if (len != 0 && unicode_text::is_white_space(cp)) {
      i = next;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size()) {
      const std::size_t n = unicode_text::decode_utf8(text, i, cp);
      if (n != 0 && unicode_text::is_white_space(cp)) break;
      i += n == 0 ? 1 : n;
    }
    words.push_back(text.substr(start, i - start));
  }
  if (words.empty()) return {};
  std::string_view first = words.front();
  // Repeats until a full pass removes nothing, because ASCII and full-width commas can be mixed:
  // "，,abc" loses "，" in the first pass and "," in the second.
  for (bool changed = true; changed;) {
    changed = false;
    for (std::string_view comma : {std::string_view(","), std::string_view("，")}) {
      while (first.starts_with(comma)) first.remove_prefix(comma.size()), changed = true;
      while (first.ends_with(comma)) first.remove_suffix(comma.size()), changed = true;
    }
  }
  std::string note;
  for (std::size_t w = 1; w < words.size(); ++w) {
    if (w > 1) note += ' ';
    note += words[w];
  }
  return {std::string(first), std::move(note)};
}

}  // namespace quillmarch::smart_money::positions
