#pragma once
// The order in which a Markdown view reads its text blocks, and the room the unread ones take.
//
// Why this exists: reading a block (Qt's Markdown reader, then its first layout) is most of
// what showing text costs, about 1.5 s per megabyte here, and it runs on the UI thread.
//  - A streamed answer read every block as it settled, nearly all of them far below the
//    screen: a 1 MB answer in 20,000 pieces held the UI thread about 3.3 s, half of it
//    reading (and 1.3 s now, the rest read once it ends). While a stream is still arriving, blocks past the end of the
//    screen (and one screen more) now wait, taking an estimated height, until they come into sight or the stream pauses
//    or ends; then they are read, in order, a slice at a time.
//  - A long note was read in 20 ms slices that each ran before the layout that would show the
//    first screen (about 140 ms to it for 1 MB; 40 ms now). A slice now ends once the text read reaches
//    the end of the screen the first time, and slices run after layout and painting.
// Blocks are always read in document order up to the screen, so what is on screen and above
// it has its exact heights. MarkdownDocView's tests hold the heights of a streamed answer, once
// read, to those of the same text read at once.
#include <chrono>
#include <optional>
#include <span>
#include <utility>

class QWidget;

namespace ui_markdown::view {

// The part of `view` in sight, top and bottom in its own coordinates (the window and every
// parent clip it, the view's own height does not); none while it is not shown.
std::optional<std::pair<int, int>> visible_span(const QWidget& view);

// Whether a child is hidden by its owner (the tail without text), rather than made a moment ago
// and shown at the next turn of the event loop.
bool put_away(const QWidget& w);

struct ReadPass {
  int width = 0;                               // the column's
  int gap = 0;                                 // between shown children
  std::optional<std::pair<int, int>> visible;  // none: everything is read, in order
  bool live = false;                           // a stream still arriving: blocks past the screen wait
  bool first_screen = false;                   // give way once the text read reaches the end of the screen
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

enum class ReadOutcome {
  Done,        // nothing left to read
  More,        // the slice ended with text left to read now
  ScreenFull,  // the first screen is read: more follows once it is shown
  Waiting,     // what is left waits for sight or a pause of the stream
};

// Reads the text views among `children` (in layout order; others are only measured) as the
// pass says, and gives the waiting ones their estimated height: the height per byte of the
// text read so far.
ReadOutcome read_in_order(std::span<QWidget* const> children, const ReadPass& pass);

}  // namespace ui_markdown::view
