/*
 * Walks a column's children from the top, adding up heights so that each unread text view is met
 * at its y position, and reads until the deadline, the end of the first screen or, in a live
 * stream, the horizon below the screen stops it. The caller passes the span from visible_span in
 * ReadPass, and put_away drops hidden children from the walk. Views left waiting get a height
 * estimated from those already read.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>
#include <QWidget>

#include <ui_markdown/view.hpp>

#include "ordered_reading.hpp"

namespace ui_markdown::view {

namespace {

// Height per byte assumed before any text is read: a line of about 60 bytes, 20 px high.
constexpr double kBytePixels = 1.0 / 3.0;

int height_of(const QWidget& w, int width) {
  return w.hasHeightForWidth() ? w.heightForWidth(width) : w.sizeHint().height();
}

}  // namespace

bool put_away(const QWidget& w) { return w.isHidden() && w.testAttribute(Qt::WA_WState_ExplicitShowHide); }

std::optional<std::pair<int, int>> visible_span(const QWidget& view) {
  if (!view.isVisible()) return std::nullopt;
  int top = INT_MIN, bottom = INT_MAX;
  // Each ancestor up to the window narrows the span: a view at y = -300 in a parent 200 high is in
  // sight from 300 to 500.
  for (const QWidget* p = view.parentWidget(); p; p = p->parentWidget()) {
    const int at = view.mapTo(p, QPoint(0, 0)).y();
    top = std::max(top, -at);
    bottom = std::min(bottom, p->height() - at);
    if (p->isWindow()) break;
  }
  if (bottom == INT_MAX) bottom = view.height();
  return std::pair{std::max(top, 0), std::max(bottom, 0)};
}

ReadOutcome read_in_order(std::span<QWidget* const> children, const ReadPass& pass) {
  const auto past = [&] { return pass.deadline && std::chrono::steady_clock::now() >= *pass.deadline; };
  // Blocks starting before this are read now; while a stream arrives, the others wait.
  // (Plain numbers: GCC 12 warns about optionals read here.)
  const bool bounded = pass.visible.has_value();
  const int bottom = bounded ? pass.visible->second : 0;
  const int horizon = bounded ? bottom + (bottom - pass.visible->first) : 0;
  const bool to_screen_end = bounded && pass.first_screen;
  std::vector<MarkdownTextView*> waiting;
  double read_height = 0, read_bytes = 0;
  int y = 0;
  bool any = false;
  for (QWidget* w : children) {
    if (put_away(*w)) continue;
    auto* text = qobject_cast<MarkdownTextView*>(w);
    if (text && text->has_unread()) {
      // Once one view waits, every later unread one does too: order is kept, and the early returns
      // below never leave a waiting view without its estimate.
      if (!waiting.empty() || (pass.live && bounded && y > horizon)) {
        waiting.push_back(text);
        continue;
      }
      // The first unread view is read even when the deadline has passed, so each slice makes
      // progress.
      if (any && past()) return ReadOutcome::More;
      const bool done = text->read_some(pass.deadline, to_screen_end ? std::optional<int>(bottom - y) : std::nullopt);
      any = true;
      if (to_screen_end && y + text->heightForWidth(pass.width) >= bottom) return ReadOutcome::ScreenFull;
      if (!done) return ReadOutcome::More;
    }
    const int h = height_of(*w, pass.width);
    if (text && waiting.empty()) {
      read_height += h;
      read_bytes += static_cast<double>(text->markdown().size());
    }
    y += h + pass.gap;
  }
  // With 6000 px read from 12000 bytes, a waiting view of 3000 bytes gets 1500 px.
  const double per_byte = read_bytes > 0 ? read_height / read_bytes : kBytePixels;
  for (MarkdownTextView* text : waiting) {
    text->set_unread_height(static_cast<int>(std::ceil(static_cast<double>(text->markdown().size()) * per_byte)));
  }
  return waiting.empty() ? ReadOutcome::Done : ReadOutcome::Waiting;
}

}  // namespace ui_markdown::view
