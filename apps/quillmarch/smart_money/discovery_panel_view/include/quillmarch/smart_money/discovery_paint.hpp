#pragma once
// The discovery panel's result rows drawn through the chart's paint sink: fixed-height rows,
// so only those in view are built and painted, and the hit boxes of each row's controls.
#include <cstdint>
#include <span>

#include <quillmarch/kline_render.hpp>
#include <quillmarch/smart_money/discovery_format.hpp>
#include <quillmarch/smart_money/view_parts/painted_selection.hpp>

namespace quillmarch::smart_money::discovery {

using kline_render::Colour;
using kline_render::PaintSink;
using kline_render::RectF;
using view_parts::PaintedSelection;

struct RowColours {
  Colour text, muted, up, down, gold, line;
  bool dark = true;
};
RowColours row_colours(const kline_render::SkinColours& skin, bool dark);

struct RowGeometry {
  float width = 0;
  int columns = 1;  // metric cells per line
  float height = 0;
};
RowGeometry row_geometry(float width);

// Boxes inside a row whose top is at 0.
struct RowHits {
  RectF import_button;
  RectF wilson_help, pf_help;
};
RowHits row_hits(const RowGeometry& g);

// With a selection, the row's texts other than the quality badge, the help marks and the
// button label are recorded as selectable.
void paint_row(PaintSink& sink, const ResultRowView& row, float top, const RowGeometry& g, const RowColours& c,
               bool hovered, PaintedSelection* selection = nullptr);

}  // namespace quillmarch::smart_money::discovery
