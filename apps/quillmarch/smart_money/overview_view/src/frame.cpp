#include <quillmarch/smart_money/overview/frame.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

#include <json_io/parse.hpp>
#include <json_io/record_io.hpp>
#include <quillmarch/smart_money/positions/calendar.hpp>
#include <quillmarch/smart_money/positions/rows.hpp>
#include <self_tick_lot/format.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money::overview {

using positions::same_address;

namespace {

std::string num(std::uint64_t n) { return std::to_string(n); }

std::string printf_text(const char* format, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

Ink signed_ink(double v) { return Ink{v >= 0 ? Tone::Up : Tone::Down}; }

}  // namespace

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    const std::size_t n = unicode_text::decode_utf8(text, i, cp);
    if (unicode_text::is_control(cp) || cp == U'\u2028' || cp == U'\u2029')
      out += ' ';
    else
      out.append(text.substr(i, n));
    i += std::max<std::size_t>(n, 1);
  }
  return out;
}

std::string label_of(std::string_view note) {
  return unicode_text::trim(note).empty() ? std::string(kOverviewBlankLabel) : one_line(note);
}

Text figure(double value, std::string text, Ink ink) {
  if (!std::isfinite(value)) return Text{"-", Ink{Tone::Muted}};
  return Text{std::move(text), ink};
}
Text usd(double value) { return figure(value, fmt_usd(value), signed_ink(value)); }
Text usd(double value, Ink ink) { return figure(value, fmt_usd(value), ink); }

// ---- header and address section --------------------------------------------------------------

HeaderView header_view(const OverviewPanelState& s) {
  HeaderView h;
  h.label = label_of(s.note);
  h.short_address = short_addr(s.address);
  h.section_title = "聪明钱地址 · " + num(s.addresses.size());
  h.toggle = s.collapsed ? "展开 ▸" : "收起 ▾";
  h.show_list = !s.collapsed;
  if (s.address_warning) h.warning = one_line(*s.address_warning);
  if (!s.collapsed && s.address_error) h.error = one_line(*s.address_error);
  return h;
}

std::vector<AddressRowView> address_rows(const OverviewPanelState& s) {
  std::vector<AddressRowView> out;
  const auto& list = s.addresses;
  out.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const SmartAddress& e = list[i];
    AddressRowView r;
    r.index = i;
    r.entry = e;
    r.selected = same_address(e.address, s.address);
    r.renaming = s.rename_target && same_address(*s.rename_target, e.address);
    r.can_move_up = i > 0 && list[i - 1].favorite == e.favorite;
    r.can_move_down = i + 1 < list.size() && list[i + 1].favorite == e.favorite;
    r.short_address = short_addr(e.address);
    r.short_ink = Ink{r.selected ? Tone::Gold : Tone::Muted};
    const bool blank = unicode_text::trim(e.note).empty();
    r.label = label_of(e.note);
    r.label_ink = Ink{blank ? Tone::Muted : r.selected ? Tone::Gold : Tone::Text};
    r.background = r.selected ? 0.12F : 0.0F;
    r.favorite_text = e.favorite ? "★" : "☆";
    r.favorite_ink = Ink{e.favorite ? Tone::Gold : Tone::Muted};
    r.favorite_tooltip = e.favorite ? "取消收藏" : "收藏置顶";
    out.push_back(std::move(r));
  }
  return out;
}

JSON_IO_RECORD_IO(DragSmartAddress);
JSON_IO_DEFINE_RECORD_IO(DragSmartAddress, "DragSmartAddress", JSON_IO_IO_FIELD(DragSmartAddress, address, Required),
                         JSON_IO_IO_FIELD(DragSmartAddress, label, Required),
                         JSON_IO_IO_FIELD(DragSmartAddress, index, Required),
                         JSON_IO_IO_FIELD(DragSmartAddress, favorite, Required))

std::string encode_drag(const DragSmartAddress& p) {
  std::string out;
  json_io::Writer w(out);
  write_json(w, p);
  return out;
}

std::optional<DragSmartAddress> decode_drag(std::string_view bytes) {
  auto parsed = json_io::parse_value(bytes);
  // Only the object form: a table also reads an array of its members in order.
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto read = json_io::from_value<DragSmartAddress>(*parsed);
  if (!read) return std::nullopt;
  return std::move(*read);
}

std::string drag_preview_text(const DragSmartAddress& p) { return "≡ " + one_line(p.label); }

DropEdge drop_edge(const DragSmartAddress& dragged, std::string_view row_address, std::size_t row_index,
                   bool row_favorite) {
  if (same_address(dragged.address, row_address)) return DropEdge::None;
  if (dragged.favorite != row_favorite) return DropEdge::None;
  return dragged.index < row_index ? DropEdge::Bottom : DropEdge::Top;
}

// ---- account summary ---------------------------------------------------------------------------

bool copied_matches(const std::optional<std::string>& copied_text, std::string_view address) {
  if (!copied_text) return false;
  const std::string_view a = unicode_text::trim(address);
  return copied_text->size() == a.size() && unicode_text::equal_ascii_nocase(*copied_text, a);
}

namespace {

std::string wall_text(std::uint64_t ms) {
  const std::uint64_t s = ms / 1000 + 28'800;
  const auto civil = positions::civil_of_day(static_cast<DayNumber>(s / 86'400));
  const std::uint64_t tod = s % 86'400;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u-%02u %02u:%02u", civil.month, civil.day, static_cast<unsigned>(tod / 3600),
                static_cast<unsigned>(tod % 3600 / 60));
  return buf;
}

}  // namespace

std::string data_range_text(const std::optional<std::uint64_t>& start_ms, const std::optional<std::uint64_t>& end_ms) {
  if (!start_ms || !end_ms) return "-";
  return wall_text(*start_ms) + " ~ " + wall_text(*end_ms);
}

std::uint64_t coverage_count(const SmartMoneySnapshot& s) {
  std::uint64_t n = std::max<std::uint64_t>(s.raw_fill_count, s.fills.size());
  if (!s.analysis) n = std::max<std::uint64_t>(n, s.fill_ids.size());
  return n;
}

CoverageChip coverage_chip(const SmartMoneySnapshot& s) {
  CoverageChip c;
  std::string_view state;
  switch (s.history_state) {
    case data::kHistoryLoading:
      state = "正在补载历史 · 实时更新";
      c = CoverageChip{{}, Tone::Up, 0.42F, 0.08F, 0.95F, true};
      break;
    case data::kHistoryPaused:
      state = "历史续载暂停 · 实时更新";
      c.colour = Tone::Gold;
      break;
    default: state = "历史已同步 · 实时更新"; break;
  }
  c.text = "本地 " + num(coverage_count(s)) + "笔 · " + std::string(state);
  return c;
}

std::pair<float, float> pulse_alphas(std::uint64_t elapsed_ms) {
  const double p = static_cast<double>(elapsed_ms % kPulsePeriodMs) / static_cast<double>(kPulsePeriodMs);
  const double a = (std::sin(2 * std::numbers::pi * p) + 1) / 2;
  return {static_cast<float>(0.045 + 0.095 * a), static_cast<float>(0.30 + 0.28 * a)};
}

CopyButtonLook copy_button(bool copied) {
  if (copied)
    return {"✓ 已复制", Ink{Tone::Up}, Ink{Tone::Up}, Ink{Tone::Up, 0.12F}, Ink{Tone::Up}, Ink{Tone::Up, 0.18F}};
  return {"复制", Ink{Tone::Gold}, Ink{Tone::Line}, Ink{}, Ink{Tone::Gold}, Ink{Tone::Overlay, 0.10F}};
}

Text win_rate_text(std::uint64_t rounds, const std::optional<double>& rate) {
  if (!rate || !std::isfinite(*rate)) return Text{"-", Ink{Tone::Muted}};
  return Text{num(rounds) + "回 · " + printf_text("%+.1f%%", *rate * 100), Ink{*rate >= 0.5 ? Tone::Up : Tone::Down}};
}

std::string profit_factor_text(const std::optional<double>& pf) {
  if (!pf || std::isnan(*pf)) return "-";
  if (std::isinf(*pf)) return "∞";
  return printf_text("%.2f", *pf);
}

AccountSummaryView account_summary(const SmartMoneySnapshot& snapshot, bool copied) {
  const auto& a = snapshot.account;
  AccountSummaryView v;
  v.address = std::string(unicode_text::trim(snapshot.address));
  v.copy = copy_button(copied);
  v.data_range = Text{data_range_text(a.first_order_ms, a.last_order_ms), Ink{Tone::Text}};
  v.coverage = coverage_chip(snapshot);
  const Ink text{Tone::Text};
  const Text none{"-", Ink{Tone::Muted}};
  v.pairs[0] = {SummaryField{"币种", {num(a.coin_count), text}}, SummaryField{"总订单", {num(a.order_count), text}}};
  v.pairs[1] = {SummaryField{"综合胜率", win_rate_text(a.round_count, a.win_rate)},
                SummaryField{"盈亏比", {profit_factor_text(a.profit_factor), text}}};
  v.pairs[2] = {SummaryField{"总盈", usd(a.gross_win, Ink{Tone::Up})},
                SummaryField{"总亏", usd(-a.gross_loss, Ink{Tone::Down})}};
  v.pairs[3] = {SummaryField{"总成交额", usd(a.volume, text)}, SummaryField{"总手续费", usd(a.fees, Ink{Tone::Muted})}};
  v.pairs[4] = {SummaryField{"净盈亏", usd(a.net_pnl)}, SummaryField{"活跃天数", {num(a.active_days), text}}};
  v.pairs[5] = {SummaryField{"已实现盈亏", usd(a.realized_pnl)},
                SummaryField{"未实现盈亏", a.unrealized_pnl ? usd(*a.unrealized_pnl) : none}};
  v.total = SummaryField{"总盈亏", a.total_pnl ? usd(*a.total_pnl) : none};
  return v;
}

// ---- heat map ------------------------------------------------------------------------------------

DayNumber today_of(std::int64_t wall_ms) {
  return wall_ms < 0 ? 0 : positions::day_of_ms(static_cast<std::uint64_t>(wall_ms));
}

std::string month_day(DayNumber day) {
  const auto c = positions::civil_of_day(day);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u-%02u", c.month, c.day);
  return buf;
}

namespace {

bool coin_passes(const std::optional<std::string>& filter, std::string_view coin) { return !filter || *filter == coin; }

}  // namespace

HeatMapView heat_map(const SmartMoneySnapshot& s, const std::optional<std::string>& coin_filter,
                     const std::optional<DayNumber>& day_filter, DayNumber today) {
  const DayActivity days = day_activity(s, coin_filter);
  HeatMapView v;
  for (const auto& [day, a] : days) v.max_trades = std::max(v.max_trades, a.trades);
  const DayNumber weekday = (today + 3) % 7;
  v.start = std::max<DayNumber>(0, today - (weekday + 175));
  v.cells.reserve(kHeatWeeks * 7);
  auto next = std::ranges::lower_bound(days, v.start, {}, &DayActivity::value_type::first);
  for (std::size_t w = 0; w < kHeatWeeks; ++w) {
    for (DayNumber d = 0; d < 7; ++d) {
      HeatCell c;
      c.day = v.start + static_cast<DayNumber>(7 * w) + d;
      if (next != days.end() && next->first == c.day) c.activity = (next++)->second;
      const auto& a = c.activity;
      c.future = c.day > today;
      if (c.future) {
        c.fill = Ink{};
      } else if (a.trades > 0) {
        const double ratio =
            v.max_trades == 0 ? 0.0 : std::min(static_cast<double>(a.trades) / static_cast<double>(v.max_trades), 1.0);
        c.fill = Ink{Tone::Up, static_cast<float>(ratio * 0.5 + 0.18)};
      } else if (a.twap_openings > 0) {
        c.fill = Ink{Tone::Gold, 0.10F};
      } else {
        c.fill = Ink{Tone::Overlay, 0.05F};
      }
      if (day_filter == c.day)
        c.border = Ink{Tone::Accent};
      else if (a.twap_openings > 0)
        c.border = Ink{Tone::Gold, 0.88F};
      else if (a.trades > 0)
        c.border = Ink{Tone::Line};
      else
        c.border = Ink{Tone::Line, 0.35F};
      c.interactive = !c.future && (a.trades > 0 || a.twap_openings > 0);
      if (c.interactive) {
        c.hover_border = Ink{a.twap_openings > 0 ? Tone::Gold : Tone::Accent};
        c.tooltip = month_day(c.day) + " · 精确成交" + num(a.trades) + "笔";
        if (a.twap_openings > 0) c.tooltip += " · ≈TWAP开仓" + num(a.twap_openings) + "次";
      } else {
        c.hover_border = c.border;
      }
      v.cells.push_back(std::move(c));
    }
  }
  v.subtitle = (coin_filter ? one_line(market_display_name(*coin_filter)) : std::string("全部")) + " · " +
               (day_filter ? month_day(*day_filter) : std::string("最近26周"));
  v.clear_day = day_filter.has_value();
  return v;
}

std::optional<DayNumber> toggled_day(const std::optional<DayNumber>& current, DayNumber day) {
  if (current == day) return std::nullopt;
  return day;
}

// ---- rounds list ----------------------------------------------------------------------------------

namespace {

bool overlaps_day(const RoundTrip& r, DayNumber day) {
  if (!r.opened_at_ms && !r.closed_at_ms) return true;
  const std::int64_t ws = std::max<std::int64_t>(0, day * positions::kDayMs - positions::kUtc8OffsetMs);
  const std::int64_t we = ws + positions::kDayMs - 1;
  const auto start = static_cast<std::int64_t>(r.opened_at_ms ? *r.opened_at_ms : *r.closed_at_ms);
  const auto end = static_cast<std::int64_t>(r.closed_at_ms ? *r.closed_at_ms : *r.opened_at_ms);
  return start <= we && end >= ws;
}

// The overview's own status words: shorter than the positions table's and the same for spot
// and perpetual rounds.
Text round_status(const RoundTrip& r) {
  if (r.twap_summary) return {"TWAP", Ink{Tone::Gold}};
  if (r.is_open) return {"持仓中", Ink{Tone::Gold}};
  if (r.partial) return {"历史片段", Ink{Tone::Gold}};
  return {"已平仓", Ink{Tone::Muted}};
}

}  // namespace

RoundsView rounds_view(const SmartMoneySnapshot& s, const std::optional<std::string>& coin_filter,
                       const std::optional<DayNumber>& day_filter) {
  RoundsView v;
  std::size_t shown = 0;
  for (std::size_t i = 0; i < s.rounds.size(); ++i) {
    const RoundTrip& r = s.rounds[i];
    if (!coin_passes(coin_filter, r.coin)) continue;
    if (day_filter && !overlaps_day(r, *day_filter)) continue;
    ++shown;
    if (v.rows.size() >= kRoundRows) continue;
    RoundRowView row;
    row.index = i;
    row.status = round_status(r);
    row.coin = Text{one_line(market_display_name(r.coin)), Ink{Tone::Text}};
    row.direction = Text{std::string(data::round_direction_label(r)), Ink{r.is_long ? Tone::Up : Tone::Down}};
    row.pnl = r.pnl ? figure(*r.pnl, fmt_usd_prec(*r.pnl), signed_ink(*r.pnl)) : Text{"-", Ink{Tone::Muted}};
    v.rows.push_back(std::move(row));
  }
  v.filter_active = coin_filter || day_filter;
  v.title = "最近回合 · " + num(shown) + (v.filter_active ? "/" + num(s.rounds.size()) : std::string()) + "条";
  if (shown == 0)
    v.empty = s.rounds.empty() ? "暂无可验证的完整回合" : "当前筛选暂无回合，点击右上角“显示全部”恢复完整历史";
  return v;
}

SmartMoneyRoundFocus round_click_focus(const RoundTrip& r, std::string_view wallet, std::string_view note) {
  SmartMoneyRoundFocus f;
  f.span_start_ms = r.opened_at_ms;
  f.span_end_ms = r.closed_at_ms;
  f.wallet = std::string(wallet);
  f.note = std::string(note);
  f.coin = r.coin;
  if (!r.twap_summary) f.order_ids = r.order_ids;
  return f;
}

// ---- coin cards ------------------------------------------------------------------------------------

std::pair<bool, bool> coin_twap_history_flags(const SmartMoneySnapshot& s, const CoinSummary& c) {
  const bool has = std::any_of(s.rounds.begin(), s.rounds.end(),
                               [&](const RoundTrip& r) { return r.twap_summary && r.coin == c.coin; });
  if (!has || c.stats || c.order_count != 0) return {has, false};
  if (auto it = s.orders_by_coin.find(c.coin); it != s.orders_by_coin.end() && !it->second.empty()) return {has, false};
  const bool active = std::any_of(s.active_twaps.begin(), s.active_twaps.end(),
                                  [&](const auto& kv) { return kv.second.state.coin == c.coin; });
  return {has, !active};
}

std::string hold_time_text(double h, bool lower_bound) {
  std::string t;
  if (!std::isfinite(h)) return "-";
  if (h < 3'600'000)
    t = printf_text("%.0f 分钟", h / 60'000);
  else if (h < 86'400'000)
    t = printf_text("%.1f 小时", h / 3'600'000);
  else
    t = printf_text("%.1f 天", h / 86'400'000);
  return lower_bound ? "≥" + t : t;
}

std::vector<CoinCardView> coin_cards(const SmartMoneySnapshot& s, const OverviewPanelState& state) {
  std::vector<CoinCardView> out;
  out.reserve(s.coin_summaries.size());
  const Ink text{Tone::Text}, muted{Tone::Muted};
  const Text none{"-", muted};
  for (std::size_t i = 0; i < s.coin_summaries.size(); ++i) {
    const CoinSummary& c = s.coin_summaries[i];
    const auto [has_twap, twap_only] = coin_twap_history_flags(s, c);
    CoinCardView v;
    v.index = i;
    v.coin = c.coin;
    v.name = one_line(market_display_name(c.coin));
    v.selected = state.coin_filter && *state.coin_filter == c.coin;
    const bool holds = c.position && std::fabs(c.position->size) > data::kFlatEps;
    if (holds) v.position_chip = c.position->size > 0 ? Text{"持多", Ink{Tone::Up}} : Text{"持空", Ink{Tone::Down}};
    if (has_twap) {
      v.twap_chip = twap_only ? "≈TWAP历史" : "含≈TWAP";
      v.twap_tooltip = twap_only ? "仅由高层 TWAP 历史恢复；成交额、手续费、盈亏、胜率等精确指标未知"
                                 : "历史区间含 TWAP 估算；卡片数值仍只统计精确成交";
    }
    const auto& st = c.stats;
    v.pnl[0] = {"已实现盈亏", twap_only ? none : usd(c.realized_pnl)};
    v.pnl[1] = {"未实现盈亏", holds ? usd(c.position->unrealized_pnl) : none};
    v.pnl[2] = {"过往总盈", st ? usd(st->gross_win, Ink{Tone::Up}) : none};
    v.pnl[3] = {"过往总亏", st ? usd(-st->gross_loss, Ink{Tone::Down}) : none};
    v.stats[0] = {"胜率", st ? figure(st->win_rate, printf_text("%.0f%%", st->win_rate * 100), text) : none};
    if (twap_only)
      v.stats[1] = {"精确订单", Text{"-", text}};
    else if (st)
      v.stats[1] = {"回合", Text{num(st->n), text}};
    else
      v.stats[1] = {"订单", Text{num(c.order_count), text}};
    v.stats[2] = {"盈亏比", Text{st ? profit_factor_text(st->profit_factor) : "-", text}};
    v.stats[3] = {"平均持时", Text{st ? hold_time_text(st->avg_duration_ms, st->duration_is_lower_bound) : "-", text}};
    v.stats[4] = {"成交额", twap_only ? Text{"-", text} : usd(c.volume, text)};
    v.stats[5] = {"手续费", twap_only ? Text{"-", text} : usd(c.fees, text)};
    if (holds) {
      const auto& p = *c.position;
      const std::string value =
          std::isfinite(p.position_value) ? self_tick_lot::format_compact(p.position_value) : std::string("-");
      v.footer = "持仓 " + (std::isfinite(p.size) ? fmt_qty(std::fabs(p.size)) : std::string("-")) + " · 价值 $" +
                 value + " · 均价 " + fmt_usd_prec(p.entry_px);
    } else {
      v.footer = twap_only ? "仅有≈TWAP历史，精确成交指标未知" : "当前无仓位";
    }
    v.border = v.selected ? Ink{Tone::Gold} : v.position_chip ? v.position_chip->ink : Ink{Tone::Line};
    v.background = Ink{Tone::Overlay, v.selected ? 0.12F : 0.04F};
    v.round_focus = positions::open_round_focus(s, state.address, state.note, c.coin);
    out.push_back(std::move(v));
  }
  return out;
}

// ---- the whole frame --------------------------------------------------------------------------------

OverviewFrame build_frame(const OverviewPanelState& state, const SmartMoneySnapshot* snapshot, DayNumber today) {
  OverviewFrame f;
  f.header = header_view(state);
  if (f.header.show_list) f.rows = address_rows(state);
  f.status = state.status;
  if (!snapshot) return f;
  f.has_snapshot = true;
  f.summary = account_summary(*snapshot, copied_matches(state.copied_text, snapshot->address));
  f.heat = heat_map(*snapshot, state.coin_filter, state.day_filter, today);
  f.cards = coin_cards(*snapshot, state);
  f.rounds = rounds_view(*snapshot, state.coin_filter, state.day_filter);
  return f;
}

}  // namespace quillmarch::smart_money::overview
