/*
 * Converts line breaks between Markdown's hard-break notation and br tags, with md4c deciding what
 * counts as a break so that code is left alone. Both directions start with a cheap byte scan that
 * returns the text unchanged when nothing can match. Otherwise the parser's callbacks collect byte
 * spans in a walk record, and the text around those spans is copied to the output. Spans are
 * offsets worked out from md4c's pointers into the caller's buffer, so that buffer must stay in
 * place during the parse.
 */
#include <algorithm>
#include <cstdint>
#include <functional>

#include <md4c.h>

#include <ui_markdown/compat.hpp>

namespace ui_markdown::compat {

namespace {

// Position of the line end of the line feed at `lf` (the carriage return before it, if any).
std::size_t line_end_of(std::string_view text, std::size_t lf) {
  return (lf > 0 && text[lf - 1] == '\r') ? lf - 1 : lf;
}

// Looks at bytes only, so a line inside a code block can qualify too; the parser settles that
// later. Here end excludes the line ending: two spaces after "a" give end 3.
bool line_end_breaks(std::string_view text, std::size_t end) {
  return (end >= 2 && text[end - 1] == ' ' && text[end - 2] == ' ') || (end >= 1 && text[end - 1] == '\\');
}

bool needs_work(std::string_view text) {
  for (std::size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1)) {
    if (line_end_breaks(text, line_end_of(text, i))) return true;
  }
  return false;
}

// The parser reports a hard break without its place in the source. Every other text it hands
// over points into the source, so the break is the first qualifying line end after the text
// that came before it.
struct Walk {
  std::string_view text;
  // Where the search for the next break starts: the furthest source text reported, or the end of
  // the last break matched.
  std::size_t last_end = 0;
  std::vector<std::pair<std::size_t, std::size_t>> spans;

  void on_text(MD_TEXTTYPE type, const MD_CHAR* p, MD_SIZE size) {
    const auto base = reinterpret_cast<std::uintptr_t>(text.data());
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    if (type != MD_TEXT_BR) {
      // md4c passes some text from its own constants, such as the newline of a soft break; such a
      // pointer has no offset in the source and is ignored. The max keeps the position from moving
      // backwards.
      if (at >= base && at + size <= base + text.size()) last_end = std::max<std::size_t>(last_end, at - base + size);
      return;
    }
    for (std::size_t lf = text.find('\n', last_end); lf != std::string_view::npos; lf = text.find('\n', lf + 1)) {
      const std::size_t end = line_end_of(text, lf);
      if (!line_end_breaks(text, end)) continue;
      std::size_t start = end;
      if (text[end - 1] == '\\') {
        start = end - 1;
      } else {
        while (start > last_end && text[start - 1] == ' ') --start;
      }
      // For "a", two spaces, CR LF, "b", last_end is 1 and lf is 4, so the span is [1, 5) and
      // takes in the whole line ending.
      spans.emplace_back(start, lf + 1);
      last_end = lf + 1;
      return;
    }
  }
};

int noop_block(MD_BLOCKTYPE, void*, void*) { return 0; }
int noop_span(MD_SPANTYPE, void*, void*) { return 0; }
int on_text(MD_TEXTTYPE type, const MD_CHAR* p, MD_SIZE size, void* user) {
  static_cast<Walk*>(user)->on_text(type, p, size);
  return 0;
}

// UTF-8 continuation bytes have the form 10xxxxxx; the end of the text counts as a boundary.
bool is_char_boundary(std::string_view text, std::size_t i) {
  return i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
}

// Inline "<br>" tags, found by the parser so that code spans and blocks are left alone.
struct BrWalk {
  std::string_view text;
  // Text of raw HTML blocks arrives with the same type as inline HTML, so this depth tells them
  // apart.
  int html_blocks = 0;
  std::vector<std::pair<std::size_t, std::size_t>> tags;  // offset, length
};

bool is_br_tag(std::string_view s) {
  if (s.size() < 4 || s[0] != '<' || (s[1] != 'b' && s[1] != 'B') || (s[2] != 'r' && s[2] != 'R')) return false;
  std::size_t i = 3;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (i < s.size() && s[i] == '/') ++i;
  // Nothing but blanks and one slash may precede the closing bracket, so a tag with attributes is
  // refused.
  return i + 1 == s.size() && s[i] == '>';
}

// Looser than is_br_tag: a word such as "brown" after the bracket passes too, which costs a parse
// but changes nothing.
bool contains_br(std::string_view text) {
  for (std::size_t i = text.find('<'); i != std::string_view::npos; i = text.find('<', i + 1)) {
    if (i + 2 < text.size() && (text[i + 1] | 0x20) == 'b' && (text[i + 2] | 0x20) == 'r') return true;
  }
  return false;
}

int br_enter_block(MD_BLOCKTYPE type, void*, void* user) {
  if (type == MD_BLOCK_HTML) ++static_cast<BrWalk*>(user)->html_blocks;
  return 0;
}
int br_leave_block(MD_BLOCKTYPE type, void*, void* user) {
  if (type == MD_BLOCK_HTML) --static_cast<BrWalk*>(user)->html_blocks;
  return 0;
}
int br_text(MD_TEXTTYPE type, const MD_CHAR* p, MD_SIZE size, void* user) {
  auto& walk = *static_cast<BrWalk*>(user);
  if (type != MD_TEXT_HTML || walk.html_blocks > 0 || !is_br_tag(std::string_view(p, size))) return 0;
  const auto base = reinterpret_cast<std::uintptr_t>(walk.text.data());
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  if (at >= base && at + size <= base + walk.text.size()) walk.tags.emplace_back(at - base, size);
  return 0;
}

}  // namespace

std::string resolve_br_tags(std::string_view text) {
  // MD_SIZE is 32 bits wide, so a longer text would be cut short by the cast below.
  if (!contains_br(text) || text.size() > UINT32_MAX) return std::string(text);
  BrWalk walk{text};
  MD_PARSER parser{};
  parser.flags = MD_DIALECT_GITHUB;
  parser.enter_block = br_enter_block;
  parser.leave_block = br_leave_block;
  parser.enter_span = noop_span;
  parser.leave_span = noop_span;
  parser.text = br_text;
  if (md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, &walk) != 0) return std::string(text);
  std::ranges::sort(walk.tags);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (auto [at, size] : walk.tags) {
    if (at < copied) continue;
    out.append(text.substr(copied, at - copied));
    const std::size_t after = at + size;
    // A backslash is a hard break only directly before a line ending, which is copied later with
    // the text that follows. A lone carriage return does not count as one here.
    const bool line_end = after < text.size() && (text[after] == '\n' || text.substr(after).starts_with("\r\n"));
    out += line_end ? "\\" : "\u2028";
    copied = after;
  }
  out.append(text.substr(copied));
  return out;
}

std::vector<std::pair<std::size_t, std::size_t>> collect_break_ranges(std::string_view text) {
  Walk walk{text};
  MD_PARSER parser{};
  parser.abi_version = 0;
  parser.flags = MD_DIALECT_GITHUB;
  parser.enter_block = noop_block;
  parser.leave_block = noop_block;
  parser.enter_span = noop_span;
  parser.leave_span = noop_span;
  parser.text = on_text;
  // An empty result makes normalize_for_text_view return its input unchanged.
  if (text.size() > UINT32_MAX || md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, &walk) != 0) {
    return {};
  }
  std::ranges::sort(walk.spans);
  walk.spans.erase(std::unique(walk.spans.begin(), walk.spans.end()), walk.spans.end());
  return walk.spans;
}

std::string normalize_for_text_view(std::string_view text) {
  if (!needs_work(text)) return std::string(text);
  const auto spans = collect_break_ranges(text);
  std::string out;
  // A replacement adds at most three bytes (backslash and line feed, 2 bytes, become 5), so this
  // reservation is enough.
  out.reserve(text.size() + spans.size() * 4);
  std::size_t copied = 0;
  bool changed = false;
  for (auto [start, end] : spans) {
    // Skips a span that overlaps the one before it or would split a UTF-8 character.
    if (start < copied || start >= end || end > text.size() || !is_char_boundary(text, start) ||
        !is_char_boundary(text, end)) {
      continue;
    }
    out.append(text.substr(copied, start - copied));
    out += "<br>";
    const auto span = text.substr(start, end - start);
    // The original line ending is put back, so CR LF text keeps its style.
    if (span.size() > 1 && span.ends_with("\r\n")) {
      out += "\r\n";
    } else if (span.ends_with('\n')) {
      out += '\n';
    }
    copied = end;
    changed = true;
  }
  if (!changed) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace ui_markdown::compat
