#pragma once
// The widget side of painted selectable texts: text widths measured as the paint sink measures
// them, outside a paint pass, and the copy key.
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>

#include <quillmarch/kline_render_qt.hpp>
#include <quillmarch/smart_money/view_parts/painted_selection.hpp>
#include <quillmarch/smart_money/view_parts/qt_style.hpp>

namespace quillmarch::smart_money::view_parts {

// Calls f with a measure that gives the widths the paint sink gives.
template <class F>
decltype(auto) with_measure(F&& f) {
  QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  kline_render::QPainterSink sink(painter);
  const PaintedSelection::Measure measure = [&sink](std::string_view s, float size) { return sink.measure(s, size); };
  return f(measure);
}

// The selection's highlight over what was painted, in the accent at 28 % opacity.
inline void paint_highlight(kline_render::PaintSink& sink, const PaintedSelection& selection,
                            kline_render::Colour accent) {
  const PaintedSelection::Measure measure = [&sink](std::string_view s, float size) { return sink.measure(s, size); };
  if (auto r = selection.highlight(measure)) sink.rect(*r, kline_render::at(accent, 0.28f));
}

// The copy key puts the selected text on the clipboard; whether it was taken.
inline bool copy_selection(QKeyEvent* e, const PaintedSelection& selection) {
  if (!e->matches(QKeySequence::Copy)) return false;
  auto text = selection.selected();
  if (!text) return false;
  QGuiApplication::clipboard()->setText(q(*text));
  return true;
}

}  // namespace quillmarch::smart_money::view_parts
