/*
 * Builds the headers, cells and click actions for three order tables: resting orders, running
 * TWAPs and order history. Rows go from exchange data to a list of cells plus a RowAction, which
 * PositionsModel::apply_row_action later carries out. History rows hold either a plain order or a
 * TWAP in a variant, and the visitors and key functions here give both kinds the same columns and
 * comparable keys. Cell widths are repeated in headers and rows and must be changed in both
 * places.
 */
#include <quillmarch/smart_money/positions/order_rows.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <variant>

#include <decimal/decimal.hpp>
#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money/positions/history_texts.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money::positions {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// |value| of an exchange decimal text; 0 when it does not read as a finite number.
double abs_amount(std::string_view text) {
  // The sign is discarded: " -1.5 " gives 1.5, while "abc" and an infinite value give 0, so the
  // arithmetic on these amounts starts from finite numbers.
  const auto v = decimal::parse_f64_short(unicode_text::trim(text));
  return v && std::isfinite(*v) ? std::fabs(*v) : 0.0;
}

std::string twap_id_text(std::uint64_t id) { return "TWAP#" + std::to_string(id); }

// "{executed} / {planned} {market}".
std::string executed_of_planned(double executed, double planned, std::string_view market) {
  std::string s = fmt_qty(executed);
  s += " / ";
  s += fmt_qty(planned);
  s += ' ';
  s += market;
  return s;
}

// Both overloads must yield ten cells in the order and widths of historical_order_header, because
// the two kinds of entry share one table.
struct HistoryCells {
  std::vector<Cell> operator()(const SmartHistoricalOrder& o) const {
    std::vector<Cell> c;
    c.reserve(10);
    c.push_back(text_cell(short_time(o.order_time_ms), Tone::Muted, 176));
    c.push_back(text_cell(market_display_name(o.coin), Tone::Text, 82));
    c.push_back(text_cell(o.type_label, Tone::Muted, 96));
    c.push_back(text_cell(o.side_label, choose_side_color(o.side_label), 52));
    c.push_back(text_cell(historical_order_price_text(o), Tone::Text, 142));
    c.push_back(text_cell(qty_with_coin(o.size, o.coin), Tone::Text, 170));
    c.push_back(text_cell(std::string(flag_text(o.reduce_only)), Tone::Muted, 64));
    c.push_back(text_cell(std::string(flag_text(o.post_only)), Tone::Muted, 78));
    c.push_back(text_cell(o.status_label, Tone::Muted, 108));
    c.push_back(flexible_text_cell(std::to_string(o.oid), Tone::Muted, 190));
    return c;
  }
  std::vector<Cell> operator()(const SmartTwapHistoricalOrder& t) const {
    const std::string market = market_display_name(t.coin);
    std::vector<Cell> c;
    c.reserve(10);
    c.push_back(text_cell(short_time(t.started_ms) + " → " + short_time(t.time_ms), Tone::Muted, 176));
    c.push_back(text_cell(market, Tone::Text, 82));
    c.push_back(text_cell("TWAP " + std::to_string(t.minutes) + "分钟", Tone::Muted, 96));
    c.push_back(text_cell(t.side, choose_side_color(t.side), 52));
    // No average price means a dash in place of a number.
    c.push_back(text_cell(t.avg_px ? price_text(*t.avg_px) : std::string("—"), Tone::Text, 142));
    c.push_back(text_cell(executed_of_planned(t.executed_size, t.size, market), Tone::Text, 170));
    c.push_back(text_cell(std::string(flag_text(t.reduce_only)), Tone::Muted, 64));
    c.push_back(text_cell("-", Tone::Muted, 78));
    c.push_back(text_cell(t.status, Tone::Muted, 108));
    c.push_back(flexible_text_cell(twap_id_text(t.twap_id), Tone::Muted, 190));
    return c;
  }
};

}  // namespace

// ---- resting orders ----------------------------------------------------------------------------

std::vector<Cell> open_order_header() {
  return {header_cell("时间", 104),  header_cell("币种", 82),      header_cell("类型", 70),
          header_cell("方向", 48),   header_cell("价格", 76),      header_cell("数量", 104),
          header_cell("只减仓", 64), header_cell("只做Maker", 78), flexible_header_cell("OID", 190)};
}

RowLook open_order_row(const SmartOpenOrder& o, bool selected) {
  RowLook r;
  r.name = "sm-open-order-row";
  r.clickable = true;
  r.selected = selected;
  r.cells.reserve(9);
  r.cells.push_back(text_cell(short_time(o.time_ms), Tone::Muted, 104));
  r.cells.push_back(text_cell(market_display_name(o.coin), Tone::Text, 82));
  r.cells.push_back(text_cell(o.type_label, Tone::Muted, 70));
  r.cells.push_back(text_cell(o.side_label, choose_side_color(o.side_label), 48));
  r.cells.push_back(text_cell(price_text(o.limit_px), Tone::Text, 76));
  r.cells.push_back(text_cell(qty_with_coin(o.size, o.coin), Tone::Text, 104));
  r.cells.push_back(text_cell(std::string(flag_text(o.reduce_only)), Tone::Muted, 64));
  r.cells.push_back(text_cell(std::string(flag_text(o.carried)), Tone::Muted, 78));
  r.cells.push_back(flexible_text_cell(std::to_string(o.oid), Tone::Muted, 190));
  return r;
}

// Passing true makes click_order_row filter the panel by this coin instead of only linking it.
RowAction open_order_action(const SmartOpenOrder& o) { return FocusOrderRow{o.coin, o.time_ms, o.oid, true}; }

// ---- running TWAPs -----------------------------------------------------------------------------

ActiveTwapRow active_twap_row_of(const ActiveTwap& twap, std::uint64_t now_ms) {
  const auto& s = twap.state;
  ActiveTwapRow r;
  const double executed = abs_amount(s.executedSz);
  const double notional = abs_amount(s.executedNtl);
  // The average is money over quantity: 50 executed notional over 2 executed gives 25. If either
  // is 0 the field stays empty, which avoids a division by zero and a false price of 0.
  if (executed != 0 && notional != 0) r.avg_px = notional / executed;
  r.coin = s.coin;
  // The side codes become the labels choose_side_color knows; any other text is shown as it came,
  // in the neutral tone.
  if (s.side == "A" || s.side == "a") {
    r.side = "卖出";
  } else if (s.side == "B" || s.side == "b") {
    r.side = "买入";
  } else {
    r.side = s.side;
  }
  r.twap_id = twap.twap_id;
  r.planned_size = abs_amount(s.sz);
  r.executed_size = executed;
  r.started_ms = s.timestamp;
  // The values are unsigned, so a start later than now would wrap to a huge number; it counts as 0
  // elapsed.
  r.elapsed_ms = now_ms > s.timestamp ? now_ms - s.timestamp : 0;
  // 30 minutes become 1,800,000 ms. A count too large to multiply is pinned to the maximum instead
  // of wrapping to a short duration.
  r.duration_ms = s.minutes > kU64Max / 60'000 ? kU64Max : s.minutes * 60'000;
  // 3 executed of 4 planned gives 0.75; overfilling stops at 1, and a plan of 0 gives 0 instead of
  // dividing by it.
  r.progress = r.planned_size != 0 ? std::min(r.executed_size / r.planned_size, 1.0) : 0.0;
  // Without either live source, an executed size of 0 may merely mean that no figure has come in
  // yet; active_twap_row checks this before showing it.
  r.executed_known = twap.from_live_state || twap.from_live_slices;
  r.reduce_only = s.reduceOnly;
  return r;
}

std::vector<Cell> active_twap_header() {
  return {header_cell("开始时间", 104),
          header_cell("资产", 82),
          header_cell("方向", 52),
          header_cell("数量（已执行 / 计划）", 210),
          header_cell("平均价格", 104),
          header_cell("已运行 / 总时长", 180),
          header_cell("只减仓", 64),
          header_cell("进度", 260),
          flexible_header_cell("TWAP ID", 120)};
}

RowLook active_twap_row(const ActiveTwapRow& t) {
  const std::string market = market_display_name(t.coin);
  RowLook r;
  r.name = "sm-active-twap-row";
  r.clickable = true;
  r.cells.reserve(9);
  r.cells.push_back(text_cell(short_time(t.started_ms), Tone::Muted, 104));
  r.cells.push_back(text_cell(market, Tone::Text, 82));
  r.cells.push_back(text_cell(t.side, choose_side_color(t.side), 52));
  // An unknown executed size is shown as a dash, so that it is not mistaken for a real 0. The
  // planned size is shown in both cases.
  std::string qty = t.executed_known ? executed_of_planned(t.executed_size, t.planned_size, market)
                                     : "— / " + fmt_qty(t.planned_size) + " " + market;
  r.cells.push_back(text_cell(std::move(qty), Tone::Text, 210));
  r.cells.push_back(text_cell(t.avg_px ? fmt_qty(*t.avg_px) : std::string("-"), Tone::Text, 104));
  r.cells.push_back(text_cell(duration_text(t.elapsed_ms) + " / " + duration_text(t.duration_ms), Tone::Muted, 180));
  r.cells.push_back(text_cell(std::string(flag_text(t.reduce_only)), Tone::Muted, 64));
  // Below 0 (or not a number) counts as 0, above 1 as 1.
  const float p = t.progress > 0 ? static_cast<float>(std::min(t.progress, 1.0)) : 0.0F;
  Cell progress;
  if (t.executed_known) {
    char buf[16];
    // p lies between 0 and 1, so the longest text is "100.0%", which fits in 16 bytes; 0.4567
    // prints as "45.7%".
    const int n = std::snprintf(buf, sizeof buf, "%.1f%%", static_cast<double>(p) * 100.0);
    progress = text_cell(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), Tone::Text, 260);
  } else {
    progress = text_cell("同步中", Tone::Muted, 260);
  }
  // The cell's progress value is set in both branches, also beside the syncing text.
  progress.progress = p;
  r.cells.push_back(std::move(progress));
  r.cells.push_back(flexible_text_cell(twap_id_text(t.twap_id), Tone::Gold, 120));
  return r;
}

// Links the market only: unlike a resting order, a TWAP row sets neither a coin filter nor an
// order focus.
RowAction active_twap_action(const ActiveTwapRow& t) { return LinkMarketRow{t.coin}; }

// ---- the order history -------------------------------------------------------------------------

double order_value(const SmartHistoricalOrder& o) { return o.price * o.size; }
// A TWAP counts by what it has executed, while a plain order counts by price times full size: 20 ×
// 3 is 60, filled or not.
double order_value(const SmartTwapHistoricalOrder& t) { return t.executed_notional; }
double order_value(const HistoricalOrderTableRow& row) {
  // The generic lambda picks one of the two overloads above, so a new kind of entry needs its own
  // order_value to compile.
  return std::visit([](const auto& e) { return order_value(e); }, row.entry);
}

std::uint64_t time_key(const HistoricalOrderTableRow& row) {
  if (const auto* o = std::get_if<SmartHistoricalOrder>(&row.entry)) return o->order_time_ms;
  // A TWAP is keyed by its start, the first time in its cell, and not by its later time_ms.
  return std::get<SmartTwapHistoricalOrder>(row.entry).started_ms;
}

std::uint64_t id_key(const HistoricalOrderTableRow& row) {
  if (const auto* o = std::get_if<SmartHistoricalOrder>(&row.entry)) return o->oid;
  // Order ids and TWAP ids are returned as the same bare number type, so the key alone does not
  // tell which kind of entry it belongs to.
  return std::get<SmartTwapHistoricalOrder>(row.entry).twap_id;
}

bool is_market_order_type(std::string_view type_label) {
  if (type_label.find("市价") != std::string_view::npos) return true;
  // Finds the word anywhere and in any ASCII case, so "Stop Market" counts as a market type too.
  return unicode_text::ascii_lower(unicode_text::trim(type_label)).find("market") != std::string::npos;
}

std::string historical_order_price_text(const SmartHistoricalOrder& o) {
  std::string price = price_text(o.price);
  if (!is_market_order_type(o.type_label)) return price;
  const std::string_view side = o.side_label;
  // For a market type the price is shown as a limit on the fill: a buy at 101.5 reads "保护价 ≤
  // 101.5000", a sell uses ≥. An unrecognised side gets the price without a direction.
  if (side == "B" || side == "买入") return "保护价 ≤ " + price;
  if (side == "A" || side == "卖出") return "保护价 ≥ " + price;
  return "保护价 " + price;
}

std::vector<Cell> historical_order_header() {
  return {header_cell("开始 / 结束", 176),
          header_cell("币种", 82),
          header_cell("委托类型", 96),
          header_cell("买卖", 52),
          header_cell("委托价 / TWAP均价", 142),
          header_cell("数量（TWAP已执行 / 计划）", 170),
          header_cell("只减仓", 64),
          header_cell("只做Maker", 78),
          header_cell("状态", 108),
          flexible_header_cell("OID / TWAP ID", 190)};
}

RowLook historical_order_row(const HistoricalOrderTableRow& row) {
  RowLook r;
  r.name = "sm-historical-order-row";
  r.clickable = true;
  r.cells = std::visit(HistoryCells{}, row.entry);
  return r;
}

RowAction historical_order_action(const HistoricalOrderTableRow& row) {
  if (const auto* o = std::get_if<SmartHistoricalOrder>(&row.entry))
    return FocusOrderRow{o->coin, o->order_time_ms, o->oid, true};
  // get_if has ruled out the plain order, so std::get finds the TWAP here; with a third kind in
  // the variant it would throw.
  return LinkMarketRow{std::get<SmartTwapHistoricalOrder>(row.entry).coin};
}

}  // namespace quillmarch::smart_money::positions
