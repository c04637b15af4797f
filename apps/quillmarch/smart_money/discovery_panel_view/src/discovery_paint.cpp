/*
 * Lays out and paints one result row of the list. row_geometry turns a width into a column count
 * and a row height, row_hits places the button and help boxes inside that geometry, and paint_row
 * draws with the same numbers shifted down by the row's top. The canvas calls row_geometry and
 * row_hits again when the mouse moves or presses, so what is drawn and what reacts agree while
 * both use the same width. The caller owns the selection.
 */
#include <quillmarch/smart_money/discovery_paint.hpp>

#include <algorithm>

#include <quillmarch/smart_money/view_parts/paint.hpp>

namespace quillmarch::smart_money::discovery {

namespace {

constexpr float kPad = 12, kHeader = 44, kCellW = 88, kCellH = 34, kLine = 18, kSmall = 14, kXs = 12;
constexpr float kButtonW = 108, kTagW = 40, kBadgeW = 76;

Colour tone(const RowColours& c, Tone t) {
  switch (t) {
    case Tone::Text: return c.text;
    case Tone::Muted: return c.muted;
    case Tone::Up: return c.up;
    case Tone::Down: return c.down;
    case Tone::Gold: return c.gold;
    case Tone::Line: return c.line;
  }
  return c.text;
}

using view_parts::fit;

// The half-pixel inset centres the 1 px stroke on whole pixels inside the box, and the repeated
// first point closes the outline.
void outline(PaintSink& sink, RectF r, Colour c) {
  const kline_render::PointF pts[] = {{r.x + 0.5f, r.y + 0.5f},
                                      {r.x + r.w - 0.5f, r.y + 0.5f},
                                      {r.x + r.w - 0.5f, r.y + r.h - 0.5f},
                                      {r.x + 0.5f, r.y + r.h - 0.5f},
                                      {r.x + 0.5f, r.y + 0.5f}};
  sink.stroke(pts, c, 1);
}

}  // namespace

RowColours row_colours(const kline_render::SkinColours& s, bool dark) {
  // Filled by position, so the order here must follow the fields of RowColours.
  return {s.text, s.muted, s.up, s.down, s.gold, s.line, dark};
}

RowGeometry row_geometry(float width) {
  RowGeometry g;
  g.width = width;
  // Width 400 gives (400 - 24) / 88 = 4 columns; a panel narrower than one cell still gets one
  // column, which keeps the divisions below valid.
  g.columns = std::max(1, static_cast<int>((width - 2 * kPad) / kCellW));
  // Rounds up so a part-filled last line counts: 13 cells in 4 columns take 4 lines, and the
  // height is 44 + 4 * 34 + 2 * 18 + 10 = 226.
  const int lines = (13 + g.columns - 1) / g.columns;
  g.height = kHeader + static_cast<float>(lines) * kCellH + 2 * kLine + 10;
  return g;
}

RowHits row_hits(const RowGeometry& g) {
  RowHits h;
  h.import_button = {g.width - kPad - kButtonW, 10, kButtonW, 24};
  // Repeats the cell and help mark offsets of paint_row; a change to one must be made in the
  // other.
  auto cell = [&](int i) {
    const float x = kPad + static_cast<float>(i % g.columns) * kCellW;
    const float y = kHeader + static_cast<float>(i / g.columns) * kCellH;
    return RectF{x + 64, y + 2, 12, 12};
  };
  // Picked by position, while paint_row draws a mark wherever help_key is set, so cells 3 and 4 of
  // the row must stay the two with help.
  h.wilson_help = cell(3);
  h.pf_help = cell(4);
  return h;
}

void paint_row(PaintSink& sink, const ResultRowView& row, float top, const RowGeometry& g, const RowColours& c,
               bool hovered, PaintedSelection* selection) {
  auto text = [&](std::string_view s, Colour colour, float x, float y, float size) {
    view_parts::selectable_text(sink, selection, s, colour, x, y, size);
  };
  if (hovered) sink.rect({0, top, g.width, g.height}, view_parts::overlay(c.dark, 0.04f));
  const Colour qualified = tone(c, row.qualified_tone);
  // Header line.
  const bool is_qualified = row.tag == "精选";
  text(row.rank_text, is_qualified ? c.gold : c.muted, kPad, top + 14, kSmall);
  const RowHits hits = row_hits(g);
  // The name ends before the badge and tag: at width 400 the button starts at 280, right is 142
  // and the name gets 98 px. On a narrow row the width is held at 0.
  const float right = hits.import_button.x - 8 - kTagW - 6 - kBadgeW - 8;
  text(fit(sink, row.name, kSmall, std::max(0.f, right - 44)), c.text, 44, top + 8, kSmall);
  text(row.short_address, c.muted, 44, top + 26, kXs);
  const Colour badge = tone(c, row.badge_tone);
  const RectF badge_box{hits.import_button.x - 8 - kTagW - 6 - kBadgeW, top + 12, kBadgeW, 20};
  sink.rect(badge_box, kline_render::at(badge, 0.08f), 4);
  sink.text(row.badge, badge, badge_box.x + 6, badge_box.y + 4, kXs);
  const RectF tag_box{hits.import_button.x - 8 - kTagW, top + 12, kTagW, 20};
  sink.rect(tag_box, kline_render::at(qualified, 0.10f), 4);
  text(row.tag, qualified, tag_box.x + 8, tag_box.y + 4, kXs);
  const RectF button{hits.import_button.x, top + hits.import_button.y, hits.import_button.w, hits.import_button.h};
  const bool ready = row.button == ImportButton::Ready;
  outline(sink, button, ready ? c.gold : c.line);
  sink.text(row.button_label, ready ? c.gold : c.muted, button.x + 10, button.y + 6, kXs);
  // Metric cells.
  for (int i = 0; i < 13; ++i) {
    // The row must carry at least 13 cells; the count is fixed here and in row_geometry.
    const auto& cell = row.cells[static_cast<std::size_t>(i)];
    const float x = kPad + static_cast<float>(i % g.columns) * kCellW;
    const float y = top + kHeader + static_cast<float>(i / g.columns) * kCellH;
    // A label with a help mark stops at 62 px, just short of the mark at 64.
    text(fit(sink, cell.label, kXs, cell.help_key.empty() ? kCellW - 4 : 62), c.muted, x, y, kXs);
    if (!cell.help_key.empty()) {
      outline(sink, {x + 64, y + 2, 12, 12}, kline_render::at(c.muted, 0.65f));
      sink.text("?", c.muted, x + 67, y + 3, 9);
    }
    text(fit(sink, cell.value, kXs, kCellW - 4), tone(c, cell.tone), x, y + 16, kXs);
  }
  // Must round up as row_geometry does, or the two closing lines would miss the space reserved for
  // them.
  const int lines = (13 + g.columns - 1) / g.columns;
  float y = top + kHeader + static_cast<float>(lines) * kCellH;
  text(row.reasons_label, qualified, kPad, y, kXs);
  // The reasons start after the measured label, so their width shrinks as the label grows.
  const float label_w = sink.measure(row.reasons_label, kXs) + 6;
  text(fit(sink, row.reasons, kXs, std::max(0.f, g.width - 2 * kPad - label_w)), c.muted, kPad + label_w, y, kXs);
  y += kLine;
  text(fit(sink, row.sample, kXs, g.width - 2 * kPad), tone(c, row.sample_tone), kPad, y, kXs);
  sink.rect({0, top + g.height - 1, g.width, 1}, kline_render::at(c.line, 0.65f));
}

}  // namespace quillmarch::smart_money::discovery
