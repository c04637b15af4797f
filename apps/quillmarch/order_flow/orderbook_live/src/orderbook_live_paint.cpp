/*
 * Paints the book through an abstract sink, from the top down: asks with the best one last, the
 * spread row, then bids with the best one first. paint_book gathers the values shared by all rows
 * once in a RowContext, then walks the rows and skips those outside the repainted range.
 * level_cells decides where each column lies for a given width, and min_book_width gives the width
 * below which the columns would no longer fit.
 */
#include <algorithm>
#include <cmath>
#include <ranges>

#include <quillmarch/kline_render.hpp>
#include <quillmarch/orderbook_live.hpp>
#include <self_tick_lot/format.hpp>

namespace quillmarch::orderbook_live {

namespace kr = kline_render;

RowContext row_context(const OrderbookLivePanel& panel) {
  RowContext ctx;
  const auto& bids = panel.bid_rows();
  const auto& asks = panel.ask_rows();
  const double deepest_bid = bids.empty() ? 0.0 : bids.back().cum_size;
  const double deepest_ask = asks.empty() ? 0.0 : asks.back().cum_size;
  // Both sides share one scale, so their bars compare: with totals of 40 and 80 the first side's
  // longest bar is half as long as the second's. The last row of a side is the furthest from the
  // spread and carries its full total. The tiny floor keeps the later division away from zero.
  ctx.depth_scale = std::max({deepest_bid, deepest_ask, 1e-9});
  ctx.big = orderbook_flow::big_threshold(bids, asks);
  ctx.size_dp = panel.size_dp();
  ctx.price_dp = panel.price_dp();
  ctx.delta_dp = panel.sz_decimals();
  ctx.colormap = panel.colormap();
  ctx.usd = panel.usd_mode();
  ctx.columns = panel.columns();
  return ctx;
}

// Price and delta are laid out from the left and sum from the right; size takes what lies between.
// A column that is off keeps its default cell, so callers check the flag before using it.
LevelCells level_cells(const Columns& columns, float row_width) {
  LevelCells c;
  c.price = {0, kPriceW};
  float x = kPriceW;
  if (columns.delta) {
    c.delta = {x, kDeltaW};
    x += kDeltaW;
  }
  // The cells never get narrower than the minimum, or sum would slide over the columns to its
  // left. The minimum includes the padding on both sides while row_width does not, hence the
  // subtraction.
  const float right = std::max(row_width, min_book_width(columns) - 2 * kBookPad);
  if (columns.sum) c.sum = {right - kSumW, kSumW};
  if (columns.size) c.size = {x, std::max(kMinSizeW, (columns.sum ? right - kSumW : right) - x)};
  return c;
}

float min_book_width(const Columns& columns) {
  return 2 * kBookPad + kPriceW + (columns.delta ? kDeltaW : 0) + (columns.size ? kMinSizeW : 0) +
         (columns.sum ? kSumW : 0);
}

// Later calls draw over earlier ones, so the depth bar and heat tint come before the numbers, and
// the highlight of a big size before its own text.
void paint_level_row(kr::PaintSink& sink, const kr::SkinColours& colours, const RowContext& ctx, const FlowLevel& level,
                     Side side, float x, float y, float w) {
  const kr::Colour side_c = side == Side::Bid ? colours.up : colours.down;
  const kr::Colour delta_c = level.delta > 0 ? colours.up : colours.down;
  const float right = x + w;
  if (ctx.columns.depth) {
    const double ratio = std::clamp(level.cum_size / ctx.depth_scale, 0.0, 1.0);
    // std::clamp passes NaN through, so a ratio that is not finite is turned into no bar here. The
    // bar grows leftwards from the row's right edge.
    const float bw = kDepthBarWidth * static_cast<float>(std::isfinite(ratio) ? ratio : 0.0);
    if (bw > 0) sink.rect({right - bw, y, bw, kRowHeight}, kr::at(side_c, 0.12f));
  }
  if (ctx.columns.heat && level.heat > 0.02f) {
    // A heat of 0.5 tints the row at 0.05 + 0.11 = 0.16 opacity and the 3 px edge stripe at 0.35 +
    // 0.325 = 0.675; anything above 1 paints like 1.
    const float h = std::min(level.heat, 1.0f);
    const std::uint32_t rgb = hl_depth_heatmap::sample(ctx.colormap, h);
    // The sampled colour holds red in its lowest byte, then green, then blue.
    const kr::Colour c = kr::hsla_of_rgba(rgb & 0xff, (rgb >> 8) & 0xff, (rgb >> 16) & 0xff, 255);
    sink.rect({x, y, w, kRowHeight}, kr::at(c, 0.05f + 0.22f * h));
    sink.rect({x, y, 3, kRowHeight}, kr::at(c, 0.35f + 0.65f * h));
  }
  const float ty = y + (kRowHeight - kNumberPx) / 2;
  const LevelCells cells = level_cells(ctx.columns, w);
  kr::paint_label(sink, self_tick_lot::format_size(ctx.price_dp, level.price), side_c, x + cells.price.x, ty,
                  kNumberPx);
  if (ctx.columns.delta) {
    const std::string d = orderbook_flow::fmt_delta_at(ctx.delta_dp, ctx.usd, level.delta, level.price);
    if (!d.empty())
      kr::paint_label_right(sink, d, delta_c, x + cells.delta.x + cells.delta.w - kCellPad, ty, kNumberPx);
  }
  if (ctx.columns.size) {
    const float sx = x + cells.size.x;
    // The size and the threshold are both in coin units, so switching to USD leaves the same rows
    // highlighted.
    if (level.size >= ctx.big) sink.rect({sx, y, cells.size.w, kRowHeight}, kr::at(side_c, 0.2f));
    // In USD mode a size of 1.5 at price 2000 is shown as the compact form of 3000.
    const std::string s = ctx.usd ? self_tick_lot::format_compact(level.price * level.size)
                                  : self_tick_lot::format_size_rounded(ctx.size_dp, level.size);
    kr::paint_label_right(sink, s, colours.text, sx + cells.size.w - kCellPad, ty, kNumberPx);
  }
  if (ctx.columns.sum)
    kr::paint_label_right(sink, self_tick_lot::format_compact(ctx.usd ? level.cum_notional : level.cum_size),
                          colours.muted, x + cells.sum.x + cells.sum.w, ty, kNumberPx);
}

namespace {

void paint_spread_row(kr::PaintSink& sink, const kr::SkinColours& colours, const OrderbookLivePanel& panel,
                      const std::function<std::string(std::string_view)>& text, float x, float y, float w) {
  const BookView* book = panel.book() ? &*panel.book() : nullptr;
  const std::uint32_t dp = panel.price_dp();
  struct Item {
    std::string s;
    kr::Colour c;
    float size;
  };
  const Item items[] = {
      {text("ob_spread"), colours.muted, kSmallPx},   {spread_text(book, dp), colours.text, kNumberPx},
      {bps_text(book), colours.gold, kNumberPx},      {std::string(), colours.line, 0},  // the separator
      {mid_text(book, dp), colours.muted, kNumberPx}, {text("mid"), colours.muted, kSmallPx}};
  constexpr float gap = 8;
  float widths[std::size(items)];
  float total = gap * static_cast<float>(std::size(items) - 1);
  for (std::size_t i = 0; i < std::size(items); ++i) {
    widths[i] = items[i].size > 0 ? sink.measure(items[i].s, items[i].size) : 1.f;
    total += widths[i];
  }
  // Six items have five gaps, 40 px together. If the items and gaps take 240 of 300 px, drawing
  // starts 30 px in; a row too narrow starts at x and runs over on the right.
  float cx = x + std::max(0.f, (w - total) / 2);
  for (std::size_t i = 0; i < std::size(items); ++i) {
    if (items[i].size > 0)
      sink.text(items[i].s, items[i].c, cx, y + (kSpreadHeight - items[i].size) / 2, items[i].size);
    else
      sink.rect({cx, y + (kSpreadHeight - 10) / 2, 1, 10}, items[i].c);
    cx += widths[i] + gap;
  }
}

}  // namespace

void paint_book(kr::PaintSink& sink, const kr::SkinColours& colours, const OrderbookLivePanel& panel,
                const std::function<std::string(std::string_view)>& text, float w, float h, float from_y, float to_y) {
  const auto& bids = panel.bid_rows();
  const auto& asks = panel.ask_rows();
  if (bids.empty() && asks.empty()) {
    kr::paint_label_centered(sink, text("ob_empty"), colours.muted, 0, (h - kNumberPx) / 2, w, kNumberPx);
    return;
  }
  const RowContext ctx = row_context(panel);
  const float x = kBookPad;
  const float rw = std::max(0.f, w - 2 * kBookPad);
  float y = 0;
  // Rows wholly outside [from_y, to_y] are left out: a repaint of part of the book is clipped to it.
  const auto reaches = [&](float top, float height) { return top <= to_y && top + height >= from_y; };
  // The ask rows run from the best price outwards, so reading them backwards puts the best ask
  // next to the spread.
  for (const auto& level : asks | std::views::reverse) {
    if (reaches(y, kRowHeight)) paint_level_row(sink, colours, ctx, level, Side::Ask, x, y, rw);
    // The position moves on for skipped rows too, or the rows after them would be painted too
    // high.
    y += kRowHeight;
  }
  if (reaches(y, kSpreadHeight)) paint_spread_row(sink, colours, panel, text, x, y, rw);
  y += kSpreadHeight;
  for (const auto& level : bids) {
    if (y >= h || y > to_y) break;  // clipped below the area or the repainted part
    if (reaches(y, kRowHeight)) paint_level_row(sink, colours, ctx, level, Side::Bid, x, y, rw);
    y += kRowHeight;
  }
}

}  // namespace quillmarch::orderbook_live
