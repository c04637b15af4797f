#pragma once
// What a table panel's paint drew (test code only; link quillmarch_panel_rows): the cells its
// texts went into through draw_cell, to hold a header or a row to the panel's laid-out cells.
#include <vector>
#include <QImage>
#include <QRect>
#include <QRegion>
#include <QWidget>

#include <quillmarch/panel_cells.hpp>
#include <quillmarch/panel_rows.hpp>

namespace quillmarch::panel_testing {

// The cells draw_cell was handed while `w` painted `area` (its whole rectangle when empty).
inline std::vector<QRect> drawn_cells(QWidget* w, QRect area = {}) {
  if (area.isEmpty()) area = w->rect();
  std::vector<QRect> cells;
  panel_rows::detail::trace_cells(&cells);
  QImage img(w->size(), QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  w->render(&img, QPoint(), QRegion(area), QWidget::RenderFlags());
  panel_rows::detail::trace_cells(nullptr);
  return cells;
}

// The left edges and widths of `spans`, moved left by `shift`.
inline std::vector<std::pair<int, int>> spans_at(const panel_rows::CellSpans& spans, int shift = 0) {
  std::vector<std::pair<int, int>> out;
  for (std::size_t i = 0; i < spans.size(); ++i) out.emplace_back(spans[i].x - shift, spans[i].width);
  return out;
}
inline std::vector<std::pair<int, int>> spans_of(const std::vector<QRect>& cells) {
  std::vector<std::pair<int, int>> out;
  for (const QRect& c : cells) out.emplace_back(c.x(), c.width());
  return out;
}

}  // namespace quillmarch::panel_testing
