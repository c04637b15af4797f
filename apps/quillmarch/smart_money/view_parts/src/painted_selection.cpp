/*
 * Maps pointer positions to character boundaries within one recorded run, and the chosen range
 * back to a rectangle. A press copies the run it hits, so drags and the highlight still have their
 * text after the next paint pass has cleared the recorded runs. Runs must be recorded before a
 * press or a highlight is asked for.
 */
#include <quillmarch/smart_money/view_parts/painted_selection.hpp>

#include <cmath>

#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money::view_parts {

void PaintedSelection::record(std::string_view text, float x, float y, float size, float width) {
  runs_.push_back(Run{std::string(text), x, y, size, width});
}

const PaintedSelection::Run* PaintedSelection::run_at(float x, float y) const {
  // Where runs overlap, the first recorded wins. The height is 1.3 times the text size, as in the
  // highlight.
  for (const auto& r : runs_)
    if (x >= r.x && x <= r.x + r.width && y >= r.y && y < r.y + r.size * 1.3f) return &r;
  return nullptr;
}

// The character boundary nearest to x.
std::size_t PaintedSelection::index_at(const Run& run, float x, const Measure& measure) {
  const float dx = x - run.x;
  std::size_t best = 0;
  float best_gap = std::fabs(dx);
  std::size_t i = 0;
  char32_t cp = 0;
  while (i < run.text.size()) {
    i += unicode_text::decode_utf8(run.text, i, cp);
    const float gap = std::fabs(measure(std::string_view(run.text).substr(0, i), run.size) - dx);
    // Offsets are bytes, moved by whole characters. With 10 px characters and dx 21 the gaps run
    // 21, 11, 1, 9, so the boundary after the second character wins; a tie keeps the earlier one.
    if (gap < best_gap) {
      best_gap = gap;
      best = i;
    }
  }
  return best;
}

bool PaintedSelection::press(float x, float y, const Measure& measure) {
  const Run* run = run_at(x, y);
  if (!run) return clear();
  active_ = *run;
  state_.set_text(run->text);
  state_.press(index_at(*run, x, measure));
  return true;
}

bool PaintedSelection::drag(float x, float, const Measure& measure) {
  if (!active_ || !state_.selecting) return false;
  return state_.drag_to(index_at(*active_, x, measure));
}

bool PaintedSelection::release() { return active_ && state_.release(); }

bool PaintedSelection::clear() {
  if (!active_) return false;
  active_.reset();
  state_ = {};
  return true;
}

std::optional<std::string> PaintedSelection::selected() const {
  if (!active_) return std::nullopt;
  return state_.selected();
}

std::optional<kline_render::RectF> PaintedSelection::highlight(const Measure& measure) const {
  if (!active_ || state_.start == state_.end) return std::nullopt;
  bool painted = false;
  // Text, position, size and width must all match, so the same text painted elsewhere is not
  // highlighted.
  for (const auto& r : runs_) painted = painted || r == *active_;
  if (!painted) return std::nullopt;
  const std::string_view text = active_->text;
  const float x0 = measure(text.substr(0, state_.start), active_->size);
  const float x1 = measure(text.substr(0, state_.end), active_->size);
  return kline_render::RectF{active_->x + x0, active_->y, x1 - x0, active_->size * 1.3f};
}

}  // namespace quillmarch::smart_money::view_parts
