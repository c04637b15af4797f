#pragma once
// Markdown arriving in pieces (a streamed answer) is cut into settled segments as soon as a
// part can no longer change: paragraphs at blank lines, diagram blocks at their closing fence.
// Only the short unsettled tail needs rendering again when a new piece arrives.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <ui_markdown_core/segment.hpp>

namespace ui_markdown_core::stream {

class MarkdownStream {
 public:
  // Appends a piece and settles what it completes. Ignored after `finish`.
  void append(std::string_view piece);
  // Settles everything left; afterwards the stream accepts nothing.
  void finish();

  // Everything appended: the segments' text and the tail, joined (made on each call).
  std::string source() const;
  const std::string& pending() const { return pending_; }
  const std::vector<Segment>& segments() const { return segments_; }
  std::uint64_t next_id() const { return next_id_; }
  bool finished() const { return finished_; }

 private:
  void settle(bool final_mode);
  void push(std::string text, SegmentKind kind);

  // Where the last scan of `pending_` stopped: each append scans only the lines it completed
  // rather than the whole unsettled tail again (one long paragraph arriving in small pieces).
  // The scan state at a cut is always "no fence open, at a line start", so what a resumed scan
  // finds is what a scan from the start of `pending_` would.
  struct Scan {
    std::size_t next_line = 0;  // offset in pending_ of the first line not scanned yet
    bool fence_open = false;
    char fence_ch = 0;
    std::size_t fence_run = 0;
    std::size_t fence_line_start = 0;  // offset in pending_
    bool fence_diagram = false;
  };

  // The text is held once, in the segments and the tail: a long answer is not copied twice as
  // it grows.
  std::string pending_;
  Scan scan_;
  std::vector<Segment> segments_;
  std::uint64_t next_id_ = 0;
  bool finished_ = false;
};

}  // namespace ui_markdown_core::stream

namespace ui_markdown_core {
using stream::MarkdownStream;
}  // namespace ui_markdown_core
