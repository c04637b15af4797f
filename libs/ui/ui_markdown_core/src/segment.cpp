/*
 * Finds a diagram's body by cutting the first and last lines off the segment's text, without
 * checking that they are fences.
 */
#include <ui_markdown_core/segment.hpp>

namespace ui_markdown_core::segment {

std::string_view Segment::mermaid_source() const {
  std::string_view rest = text;
  const auto first = rest.find('\n');
  if (first == std::string_view::npos) return {};
  rest.remove_prefix(first + 1);
  // The final line ending goes first, so that rfind stops before the closing fence line and not
  // after it.
  if (rest.ends_with("\r\n")) {
    rest.remove_suffix(2);
  } else if (rest.ends_with('\n')) {
    rest.remove_suffix(1);
  }
  const auto last = rest.rfind('\n');
  if (last == std::string_view::npos) return {};
  return rest.substr(0, last + 1);
}

}  // namespace ui_markdown_core::segment
