#pragma once
// Selection state of a selectable text: byte offsets of the selection, the drag anchor, and
// what is painted and copied. Plain logic; the widget maps the pointer to text indices.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ui_floating/types.hpp>

namespace ui_floating::selectable_text {

struct SelectableTextState {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t anchor = 0;
  std::string text;
  bool selecting = false;

  // A changed text drops the selection; returns whether anything changed.
  bool set_text(std::string_view t);
  void press(std::size_t index);
  // Pointer moved with the button held; ignored unless selecting.
  bool drag_to(std::size_t index);
  bool release();
  void select_all();
  // The selected text, when the selection is not empty and its ends are character
  // boundaries of the UTF-8 text.
  std::optional<std::string> selected() const;
};

// Highlight rectangles for a selection from p0 to p1 (top-left of each position), line height
// lh, inside element bounds b: one rectangle on one line, else first line, middle block when
// there is room, last line.
std::vector<Bounds> highlight_rects(Point p0, Point p1, float lh, Bounds b);

}  // namespace ui_floating::selectable_text
