/*
 * Turns ladder rows into draw calls on a PaintSink, so one routine can serve both the screen and a
 * recording sink. paint_body finds the column maxima once, then walks the rows from the top at a
 * fixed height and passes those inside the asked strip to render_row. That places each cell by the
 * shared column table and scales its bar against the maxima. The view reads the same table for its
 * titles and minimum width, which keeps titles and cells in line.
 */
#include <algorithm>
#include <cmath>

#include <quillmarch/dom_ladder_panel.hpp>
#include <quillmarch/kline_render.hpp>
#include <self_tick_lot/format.hpp>

namespace quillmarch::dom_ladder_panel {

namespace kr = kline_render;

namespace {
// Order matters: volume, sell, buy, bid, price, ask, delta. render_row and the view's titles both
// address these cells by index, so moving a column means changing all three places.
constexpr panel_rows::Columns kColumns{
    .cells = {{{static_cast<int>(kBarW)},
               {static_cast<int>(kBarW)},
               {static_cast<int>(kBarW)},
               {static_cast<int>(kBarW)},
               {static_cast<int>(kPriceW)},
               {static_cast<int>(kBarW)},
               {static_cast<int>(kDeltaW)}}},
    .count = 7,
    .first_right = 7,
    .left_pad = static_cast<int>(kPad),
    .right_pad = static_cast<int>(kPad),
};
}  // namespace

panel_rows::CellSpans cell_spans() { return kColumns.spans(0); }
int min_row_width() { return kColumns.min_width(); }

// Bid and ask share one maximum, and so do buy and sell, so bar lengths can be compared across the
// two sides of a pair.
Maxima maxima(const std::vector<LadderRow>& rows) {
  Maxima m;
  for (const auto& r : rows) {
    m.volume = std::max(m.volume, r.volume);
    m.size = std::max({m.size, r.bid, r.ask});
    m.prints = std::max({m.prints, r.buy, r.sell});
  }
  return m;
}

namespace {

// A zero maximum gives NaN or infinity, which becomes 0 and so no bar. With a maximum of 10, a
// value of 5 gives 0.5, a 30 px bar in a 60 px cell.
double ratio(double v, double max) {
  const double r = v / max;
  return std::isfinite(r) ? std::clamp(r, 0.0, 1.0) : 0.0;
}

// A 60 px cell: a bar grown from its right edge under the right-aligned value.
void bar_cell(kr::PaintSink& sink, const std::string& text, kr::Colour bar, kr::Colour text_colour, float bar_width,
              float opacity, float x, float y) {
  if (bar_width > 0) sink.rect({x + kBarW - bar_width, y, bar_width, kRowHeight}, kr::at(bar, opacity));
  if (!text.empty())
    kr::paint_label_right(sink, text, text_colour, x + kBarW, y + (kRowHeight - kNumberPx) / 2, kNumberPx);
}

}  // namespace

void render_row(kr::PaintSink& sink, const kr::SkinColours& colours, const LadderRow& row, std::uint32_t delta_dp,
                std::uint32_t size_dp, std::uint32_t price_dp, bool usd_mode, const Maxima& max, float x, float y,
                float w) {
  // The negated test also catches NaN. An empty string tells bar_cell to write no label.
  const auto value = [&](double v) -> std::string {
    if (!(v > 0)) return {};
    return usd_mode ? self_tick_lot::format_compact(v * row.price) : self_tick_lot::format_size_rounded(size_dp, v);
  };
  // The tint goes down first so that the bars and texts lie over it.
  if (row.best_ask)
    sink.rect({x, y, w, kRowHeight}, kr::at(colours.down, 0.1f));
  else if (row.best_bid)
    sink.rect({x, y, w, kRowHeight}, kr::at(colours.up, 0.1f));
  const float ty = y + (kRowHeight - kNumberPx) / 2;
  const panel_rows::CellSpans cells = cell_spans();
  auto cx = [&](std::size_t i) { return x + static_cast<float>(cells[i].x); };
  bar_cell(sink, value(row.volume), colours.gold, colours.muted,
           kBarW * static_cast<float>(ratio(row.volume, max.volume)), 0.16f, cx(0), y);
  bar_cell(sink, value(row.sell), colours.down, colours.down, kBarW * static_cast<float>(ratio(row.sell, max.prints)),
           0.3f, cx(1), y);
  bar_cell(sink, value(row.buy), colours.up, colours.up, kBarW * static_cast<float>(ratio(row.buy, max.prints)), 0.3f,
           cx(2), y);
  bar_cell(sink, value(row.bid), colours.up, colours.text, kBarW * static_cast<float>(ratio(row.bid, max.size)), 0.22f,
           cx(3), y);
  const kr::Colour price_c = row.best_bid ? colours.up : row.best_ask ? colours.down : colours.text;
  kr::paint_label_centered(sink, self_tick_lot::format_size(price_dp, row.price), price_c, cx(4), ty, kPriceW,
                           kNumberPx);
  bar_cell(sink, value(row.ask), colours.down, colours.text, kBarW * static_cast<float>(ratio(row.ask, max.size)),
           0.22f, cx(5), y);
  const std::string d = orderbook_flow::fmt_delta_at(delta_dp, usd_mode, row.delta, row.price);
  if (!d.empty())
    kr::paint_label_right(sink, d, row.delta > 0 ? colours.up : colours.down, cx(6) + kDeltaW, ty, kNumberPx);
}

void paint_body(kr::PaintSink& sink, const kr::SkinColours& colours, const DomLadderPanel& panel,
                const std::function<std::string(std::string_view)>& text, float w, float h, float from_y, float to_y) {
  const auto& rows = panel.rows();
  if (rows.empty()) {
    kr::paint_label_centered(sink, text("ob_empty"), colours.muted, 0, (h - kNumberPx) / 2, w, kNumberPx);
    return;
  }
  // Taken over all rows, not just the repainted ones; otherwise a partial repaint would scale its
  // bars differently from the rows left on screen.
  const Maxima max = maxima(rows);
  const std::uint32_t price_dp = panel.price_dp();
  const std::uint32_t size_dp = panel.size_dp();
  float y = 0;
  for (const auto& row : rows) {
    if (y >= h || y > to_y) break;  // clipped below the body or the repainted part
    // Skipped rows still advance y, so each row keeps its place whatever part is repainted.
    if (y + kRowHeight >= from_y)
      render_row(sink, colours, row, panel.sz_decimals(), size_dp, price_dp, panel.usd_mode(), max, 0, y, w);
    y += kRowHeight;
  }
}

}  // namespace quillmarch::dom_ladder_panel
