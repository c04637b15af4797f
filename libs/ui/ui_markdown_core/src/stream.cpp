/*
 * Cuts streamed Markdown into settled segments with a line scanner that resumes where it last
 * stopped. `append` adds to the tail and scans its newly completed lines; `finish` also scans a
 * last line without a line feed, then turns what is left into Markdown. One scan collects the
 * furthest cut and the closed diagrams below it, and only afterwards is the tail shortened and the
 * segments pushed. The offsets in `scan_` count from the start of `pending_`, so they must move
 * whenever its front is erased.
 */
#include <algorithm>
#include <utility>

#include <mermaid_to_svg/mermaid_to_svg.hpp>
#include <ui_markdown_core/stream.hpp>
#include <unicode_text/unicode_text.hpp>

namespace ui_markdown_core::stream {
namespace {

using unicode_text::trim;

// `s` without its trailing White_Space: what trim leaves, extended back to the start.
std::string_view trim_end(std::string_view s) {
  // Relies on `trim` returning a view into `s`: the pointer difference is the number of leading
  // bytes it dropped.
  const std::string_view both = trim(s);
  return both.empty() ? std::string_view()
                      : s.substr(0, static_cast<std::size_t>(both.data() - s.data()) + both.size());
}

// Length in bytes of the first word of `s`: up to the first White_Space character (or a
// malformed byte, which no word is cut at).
std::size_t first_word_length(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp = 0;
    const std::size_t n = unicode_text::decode_utf8(s, i, cp);
    if (n == 0) {
      ++i;
      continue;
    }
    if (unicode_text::is_white_space(cp)) break;
    i += n;
  }
  return i;
}

std::size_t leading_spaces(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && s[n] == ' ') ++n;
  return n;
}

struct Range {
  std::size_t start;
  std::size_t end;
};

}  // namespace

void MarkdownStream::append(std::string_view piece) {
  if (finished_) return;
  pending_.append(piece);
  settle(false);
}

void MarkdownStream::finish() {
  if (finished_) return;
  settle(true);
  // What the final scan could not cut, such as a diagram whose fence never closed, becomes one
  // Markdown segment.
  if (!pending_.empty()) push(std::exchange(pending_, std::string()), SegmentKind::Markdown);
  finished_ = true;
}

std::string MarkdownStream::source() const {
  std::size_t size = pending_.size();
  for (const Segment& seg : segments_) size += seg.text.size();
  std::string out;
  out.reserve(size);
  for (const Segment& seg : segments_) out += seg.text;
  out += pending_;
  return out;
}

void MarkdownStream::push(std::string text, SegmentKind kind) {
  segments_.push_back(Segment{std::move(text), next_id_++, kind});
}

void MarkdownStream::settle(bool final_mode) {
  std::size_t scan_end;
  if (final_mode) {
    if (pending_.empty()) return;
    scan_end = pending_.size();
  } else {
    // Only the text after the scanned lines is searched: the tail may be megabytes long.
    const auto last_lf = std::string_view(pending_).substr(scan_.next_line).rfind('\n');
    // A line without its line feed is not judged yet: a later piece could still turn it into a
    // fence or make it non-blank.
    if (last_lf == std::string_view::npos) return;
    scan_end = scan_.next_line + last_lf + 1;
  }

  const std::string_view text(pending_.data(), scan_end);
  std::size_t cut = 0;
  Scan& fence = scan_;
  std::vector<Range> diagrams;

  for (std::size_t line_start = scan_.next_line; line_start < scan_end;) {
    const auto lf = text.find('\n', line_start);
    const std::size_t line_end = lf == std::string_view::npos ? scan_end : lf + 1;
    std::string_view content = text.substr(line_start, line_end - line_start);
    if (content.ends_with('\n')) content.remove_suffix(1);
    while (content.ends_with('\r')) content.remove_suffix(1);

    const std::size_t indent = leading_spaces(content);
    if (!fence.fence_open) {
      bool opened = false;
      if (indent <= 3 && indent < content.size() && (content[indent] == '`' || content[indent] == '~')) {
        const char ch = content[indent];
        std::size_t run = 0;
        while (indent + run < content.size() && content[indent + run] == ch) ++run;
        const std::string_view info = trim(content.substr(indent + run));
        // An info string with a backtick rules out a backtick fence only; a tilde fence may have
        // one.
        if (run >= 3 && !(ch == '`' && info.find('`') != std::string_view::npos)) {
          const bool diagram = mermaid_to_svg::is_mermaid_diagram(info.substr(0, first_word_length(info)));
          fence.fence_open = true;
          fence.fence_ch = ch;
          fence.fence_run = run;
          fence.fence_line_start = line_start;
          fence.fence_diagram = diagram;
          // Text before a diagram settles without waiting for a blank line. The cut stops at the
          // opening fence, since the diagram may never close.
          if (diagram) cut = std::max(cut, line_start);
          opened = true;
        }
      }
      // Blank lines inside an open fence never get here, so a code block is not split at them.
      if (!opened && trim(content).empty()) cut = std::max(cut, line_end);
    } else if (indent <= 3) {
      const std::string_view rest = trim_end(content.substr(indent));
      // After an opening "```", the line "````" closes, while "``", "~~~" and "``` a" do not.
      const bool closes = !rest.empty() && rest.size() >= fence.fence_run &&
                          rest.find_first_not_of(fence.fence_ch) == std::string_view::npos;
      if (closes) {
        // Another code block's closing fence makes no cut; the block settles with a later blank
        // line or diagram.
        if (fence.fence_diagram) {
          diagrams.push_back({fence.fence_line_start, line_end});
          cut = std::max(cut, line_end);
        }
        fence.fence_open = false;
      }
    }
    line_start = line_end;
  }
  scan_.next_line = scan_end;

  if (cut == 0) return;
  // Every cut lies at a line start with no fence open, and a fence still open began after it.
  scan_.next_line -= cut;
  // With "a\n\n```js\nx\n" the cut is 3: `next_line` goes from 11 to 8 and `fence_line_start` from
  // 3 to 0.
  if (scan_.fence_open) scan_.fence_line_start -= cut;
  // Copied before the erase because the ranges are offsets into the old tail; `text` must not be
  // used after it.
  std::string settled = pending_.substr(0, cut);
  pending_.erase(0, cut);
  std::size_t pos = 0;
  for (const auto& range : diagrams) {
    if (range.start > pos) push(settled.substr(pos, range.start - pos), SegmentKind::Markdown);
    push(settled.substr(range.start, range.end - range.start), SegmentKind::Mermaid);
    pos = range.end;
  }
  if (pos < settled.size()) push(settled.substr(pos), SegmentKind::Markdown);
}

}  // namespace ui_markdown_core::stream
