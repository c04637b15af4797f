#pragma once
// Selectable texts of painted rows. A paint pass records the texts it paints as selectable;
// the pointer selects within one of them, the selection is highlighted at that text while the
// same text is painted at the same place, and the selected part can be copied. No Qt: the
// widget passes pointer positions and a width measure.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quillmarch/kline_render.hpp>
#include <ui_floating/selectable_text.hpp>

namespace quillmarch::smart_money::view_parts {

class PaintedSelection {
 public:
  using Measure = std::function<float(std::string_view text, float size)>;
  struct Run {
    std::string text;
    float x = 0, y = 0, size = 0, width = 0;
    friend bool operator==(const Run&, const Run&) = default;
  };

  // A new paint pass: the runs of the last one are forgotten.
  void begin() { runs_.clear(); }
  void record(std::string_view text, float x, float y, float size, float width);
  const std::vector<Run>& runs() const { return runs_; }

  // Pointer events in the painting's coordinates; each says whether the highlight changed.
  // A press outside every run drops the selection.
  bool press(float x, float y, const Measure& measure);
  bool drag(float x, float y, const Measure& measure);
  bool release();
  bool clear();

  // The selected part of the text, when there is one.
  std::optional<std::string> selected() const;
  // The highlight of the selection in the last paint pass; none when its text was not painted.
  std::optional<kline_render::RectF> highlight(const Measure& measure) const;

 private:
  const Run* run_at(float x, float y) const;
  static std::size_t index_at(const Run& run, float x, const Measure& measure);

  std::vector<Run> runs_;
  std::optional<Run> active_;
  ui_floating::selectable_text::SelectableTextState state_;
};

// Paints one line of text and, with a selection, records it as selectable.
inline void selectable_text(kline_render::PaintSink& sink, PaintedSelection* selection, std::string_view text,
                            kline_render::Colour c, float x, float y, float size) {
  sink.text(text, c, x, y, size);
  if (selection && !text.empty()) selection->record(text, x, y, size, sink.measure(text, size));
}

}  // namespace quillmarch::smart_money::view_parts
