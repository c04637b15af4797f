/*
 * Decides the colour and visibility of a panel's status line, and keeps a text selection together
 * with the rectangles painted behind it. The selection is a byte range into UTF-8 text: a press
 * sets the anchor, drags order the range around it, and a release ends the drag but keeps the
 * range. New text resets the range, since old offsets mean nothing in it.
 */
#include <algorithm>

#include <ui_floating/selectable_text.hpp>
#include <ui_floating/status.hpp>
#include <unicode_text/unicode_text.hpp>

namespace ui_floating::status {

Hsla tone_colour(Tone tone) {
  switch (tone) {
    case Tone::Live: return Hsla{0.42f, 0.55f, 0.55f, 1};
    case Tone::Failed: return Hsla{0.98f, 0.60f, 0.62f, 1};
    case Tone::Muted:
    case Tone::Busy:
    default: return Hsla{0, 0, 0.55f, 1};
  }
}

bool status_visible(const std::optional<PanelStatus>& s) {
  if (!s) return false;
  return !unicode_text::trim(s->text).empty();
}

}  // namespace ui_floating::status

namespace ui_floating::selectable_text {

bool SelectableTextState::set_text(std::string_view t) {
  if (text == t) return false;
  text = std::string(t);
  start = end = anchor = 0;
  selecting = false;
  return true;
}

void SelectableTextState::press(std::size_t index) {
  index = std::min(index, text.size());
  start = end = anchor = index;
  selecting = true;
}

bool SelectableTextState::drag_to(std::size_t index) {
  if (!selecting) return false;
  index = std::min(index, text.size());
  start = std::min(index, anchor);
  end = std::max(index, anchor);
  return true;
}

bool SelectableTextState::release() {
  if (!selecting) return false;
  selecting = false;
  return true;
}

void SelectableTextState::select_all() {
  anchor = 0;
  start = 0;
  end = text.size();
  selecting = false;
}

namespace {
// Continuation bytes have the form 10xxxxxx, so offset 1 of a three-byte character is refused and
// 3 is accepted.
bool boundary(const std::string& s, std::size_t i) {
  if (i == 0 || i == s.size()) return true;
  if (i > s.size()) return false;
  return (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}
}  // namespace

std::optional<std::string> SelectableTextState::selected() const {
  if (!(start < end) || !boundary(text, start) || !boundary(text, end)) return std::nullopt;
  return text.substr(start, end - start);
}

// Points on one line give one rectangle. Otherwise the first line runs to the right edge, the last
// stops at p1.x, and one block covers the lines between, if there are some.
std::vector<Bounds> highlight_rects(Point p0, Point p1, float lh, Bounds b) {
  if (p0.y == p1.y) return {Bounds{p0.x, p0.y, p1.x - p0.x, lh}};
  std::vector<Bounds> v;
  v.push_back(Bounds{p0.x, p0.y, b.right() - p0.x, lh});
  if (p0.y + lh < p1.y) v.push_back(Bounds{b.x, p0.y + lh, b.width, p1.y - (p0.y + lh)});
  v.push_back(Bounds{b.x, p1.y, p1.x - b.x, lh});
  return v;
}

}  // namespace ui_floating::selectable_text
