/*
 * Configures the shared ui_floating widget for this application; the wrapped and the one-line form
 * both go through one function, which sets options, highlight and object name together.
 */
#include <quillmarch/palette.hpp>
#include <quillmarch/selectable_text.hpp>
#include <ui_baseui/qstring.hpp>

namespace quillmarch::smart_money::selectable_text {

std::string element_id(const std::source_location& loc, std::string_view key) {
  return ui_floating::selectable_text::element_id("smart-money-selectable:", loc, key);
}

Widget* selectable_text_at(const std::source_location& loc, std::string_view key, std::string_view text,
                           QWidget* parent, bool single_line) {
  ui_floating::selectable_text::Options opt;
  opt.select_all = false;
  opt.single_line_elided = single_line;
  QColor accent = quillmarch::palette::chrome_palette().colors[6];
  // Scales the accent's own alpha instead of replacing it: an accent at 0.5 ends at 0.14.
  accent.setAlphaF(accent.alphaF() * 0.28);
  opt.highlight = accent;
  // Owned by `parent`; with a null parent the caller has to delete it.
  auto* w = new Widget(ui_baseui::to_qstring(text), opt, parent);
  w->setObjectName(QString::fromStdString(element_id(loc, key)));
  return w;
}

Widget* selectable_line_at(const std::source_location& loc, std::string_view key, std::string_view text,
                           QWidget* parent) {
  return selectable_text_at(loc, key, text, parent, true);
}

}  // namespace quillmarch::smart_money::selectable_text
