#pragma once
// Selectable text of the application's own panels (addresses, amounts, messages). Unlike the
// toolkit's, an element can carry an explicit key, so a caller that keeps its key while the
// text changes keeps one element whose selection is dropped on the change. The selection is
// drawn in the skin's accent at 28 % opacity; select-all is not handled.
#include <source_location>
#include <string>
#include <string_view>

#include <ui_floating/widgets.hpp>

namespace quillmarch::smart_money::selectable_text {

using Widget = ui_floating::SelectableTextWidget;

// "smart-money-selectable:" + file:line:column + ":" + key.
std::string element_id(const std::source_location& loc, std::string_view key);

// With `single_line` the text stays on one line and is cut with an ellipsis (table cells,
// labels of outside text).
Widget* selectable_text_at(const std::source_location& loc, std::string_view key, std::string_view text,
                           QWidget* parent = nullptr, bool single_line = false);

// The same on one line, cut with an ellipsis where it does not fit (toolbars, summaries).
Widget* selectable_line_at(const std::source_location& loc, std::string_view key, std::string_view text,
                           QWidget* parent = nullptr);

inline Widget* selectable_text(std::string_view text, QWidget* parent = nullptr,
                               const std::source_location& loc = std::source_location::current()) {
  return selectable_text_at(loc, text, text, parent);
}

inline Widget* selectable_text_with_key(std::string_view key, std::string_view text, QWidget* parent = nullptr,
                                        const std::source_location& loc = std::source_location::current()) {
  return selectable_text_at(loc, key, text, parent);
}

inline Widget* selectable_line_with_key(std::string_view key, std::string_view text, QWidget* parent = nullptr,
                                        const std::source_location& loc = std::source_location::current()) {
  return selectable_line_at(loc, key, text, parent);
}

}  // namespace quillmarch::smart_money::selectable_text
