#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace ui_markdown_core::segment {

enum class SegmentKind { Markdown, Mermaid };

// A settled piece of a Markdown document: never changes once made.
struct Segment {
  std::string text;  // exact source text; a diagram segment includes both fence lines
  std::uint64_t id = 0;
  SegmentKind kind = SegmentKind::Markdown;

  // The diagram body of a Mermaid segment: the lines between the opening and the closing
  // fence line, line endings included; empty when there are none. Borrows from `text`.
  std::string_view mermaid_source() const;

  bool operator==(const Segment&) const = default;
};

}  // namespace ui_markdown_core::segment

namespace ui_markdown_core {
using segment::Segment;
using segment::SegmentKind;
}  // namespace ui_markdown_core
