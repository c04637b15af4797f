#pragma once
// The heights a text document was found to take at the last two widths it was asked about.
//
// Why this exists: Qt lays a whole document out again whenever its width changes, and every
// layout pass of a streamed answer asks each text block for its height at two widths (the
// size hint's and the one it gets). A 1 MB answer has thousands of settled blocks, so each
// repaint laid all of them out twice: a third of the 4 s the 1 MB stream took. A block's text
// does not change once read, so its height at a width is asked of its document once.
// MarkdownTextView's tests hold the heights given to those of a fresh document laid out at
// each width.
#include <array>
#include <cstddef>
#include <optional>

namespace ui_markdown::view {

class HeightCache {
 public:
  std::optional<double> find(int width) const {
    for (const Slot& s : slots_)
      if (s.width == width) return s.height;
    return std::nullopt;
  }
  void put(int width, double height) {
    slots_[next_] = Slot{width, height};
    next_ = (next_ + 1) % slots_.size();
  }
  void clear() { *this = HeightCache(); }

 private:
  struct Slot {
    int width = -1;
    double height = 0;
  };
  std::array<Slot, 2> slots_{};
  std::size_t next_ = 0;
};

}  // namespace ui_markdown::view
