/*
 * Divides a Markdown text into consecutive byte ranges that together cover it exactly, so that no
 * single piece costs its reader too much. The text is first split into blocks at blank lines, with
 * counts gathered on the way that predict each block's cost. Neighbouring blocks are then merged
 * while they fit the piece budget, and a block too costly on its own is cut up as plain text.
 * Pieces hold offsets into the caller's text, not copies.
 */
#include <algorithm>

#include <ui_markdown/pieces.hpp>

namespace ui_markdown::pieces {
namespace {

bool is_blank(std::string_view line) {
  return std::ranges::all_of(line, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// The fence character and length when the line opens or closes a fenced code block.
std::pair<char, std::size_t> fence_of(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && i < 3 && line[i] == ' ') ++i;
  // A fourth leading space lands here as the character tested, so a line indented that far is no
  // fence.
  if (i >= line.size() || (line[i] != '`' && line[i] != '~')) return {0, 0};
  const char c = line[i];
  std::size_t n = 0;
  while (i + n < line.size() && line[i + n] == c) ++n;
  return n >= 3 ? std::pair{c, n} : std::pair{char(0), std::size_t(0)};
}

bool is_mark(char c) {
  switch (c) {
    case '*':
    case '_':
    case '`':
    case '[':
    case ']':
    case '~':
    case '<':
    case '&':
    case '\\':
    case '!': return true;
    default: return false;
  }
}

// A table delimiter row ("|---|:--:|"): the number of its columns, else 0.
std::size_t delimiter_columns(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  if (line.empty() || line.find('-') == std::string_view::npos) return 0;
  if (!std::ranges::all_of(line, [](char c) { return c == '|' || c == '-' || c == ':' || c == ' ' || c == '\t'; })) {
    return 0;
  }
  // The outer bars are optional and go first, so the bars left stand between columns: "|---|:--:|"
  // becomes "---|:--:" with one bar, hence 2.
  if (line.front() == '|') line.remove_prefix(1);
  if (!line.empty() && line.back() == '|') line.remove_suffix(1);
  return static_cast<std::size_t>(std::ranges::count(line, '|')) + 1;
}

struct Block {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t marks = 0;
  std::size_t columns = 0;  // when it holds a table
  std::size_t lines = 0;
};

// What one table cell costs the reader, in the units of Budget::block_cost.
constexpr std::size_t kCellCost = 2000;

// Blocks: runs of lines, each with the blank lines after it; fenced code is never cut.
std::vector<Block> blocks_of(std::string_view text) {
  std::vector<Block> out;
  Block cur;
  bool has_text = false;
  bool after_blank = false;
  // While a fence is open no block ends, so one that is never closed takes the rest of the text
  // into its block.
  std::pair<char, std::size_t> fence{0, 0};
  std::string_view previous;
  for (std::size_t at = 0; at < text.size();) {
    const auto lf = text.find('\n', at);
    const std::size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
    const std::string_view line = text.substr(at, next - at);
    const bool blank = is_blank(line);
    // The cut comes at the first text line after a blank one; blank lines at the very start have
    // no text before them and join the first block.
    if (fence.first == 0 && !blank && after_blank && has_text) {
      cur.end = at;
      out.push_back(cur);
      cur = Block{at, at};
      has_text = false;
      previous = {};
    }
    if (fence.first != 0) {
      const auto f = fence_of(line);
      if (f.first == fence.first && f.second >= fence.second) fence = {0, 0};
    } else if (const auto f = fence_of(line); f.first != 0) {
      fence = f;
    } else if (previous.find('|') != std::string_view::npos) {
      // A delimiter row counts only under a line with a bar, its possible header; the widest table
      // in the block wins.
      cur.columns = std::max(cur.columns, delimiter_columns(line));
    }
    has_text = has_text || !blank;
    after_blank = blank && fence.first == 0;
    cur.marks += static_cast<std::size_t>(std::ranges::count_if(line, is_mark));
    ++cur.lines;
    previous = line;
    at = next;
  }
  cur.end = text.size();
  if (cur.end > cur.begin) out.push_back(cur);
  return out;
}

// Cuts a plain block into pieces of at most `max` bytes: after a line feed, else after a space,
// else between characters.
void cut_plain(std::string_view text, std::size_t begin, std::size_t end, std::size_t max, std::vector<Piece>& out) {
  // Four bytes hold any UTF-8 character, so a cut between characters can always move forward.
  max = std::max<std::size_t>(max, 4);
  while (end - begin > max) {
    const std::string_view window = text.substr(begin, max);
    std::size_t cut = window.rfind('\n');
    if (cut == std::string_view::npos || cut == 0) cut = window.rfind(' ');
    if (cut == std::string_view::npos || cut == 0) {
      // Steps back from a continuation byte to the start of its character: with max 4 and two
      // ASCII letters before a three-byte character, cut goes from 4 to 2.
      cut = max;
      while (cut > 1 && (static_cast<unsigned char>(text[begin + cut]) & 0xC0) == 0x80) --cut;
    } else {
      ++cut;  // the line feed or space stays with the piece before
    }
    out.push_back({begin, begin + cut, true});
    begin += cut;
  }
  if (end > begin) out.push_back({begin, end, true});
}

}  // namespace

std::vector<Piece> plan(std::string_view text, const Budget& budget) {
  std::vector<Piece> out;
  Piece md;
  bool open = false;
  std::size_t md_bytes = 0;
  std::size_t md_cost = 0;
  const auto flush = [&] {
    if (open) out.push_back(md);
    open = false;
  };
  for (const Block& b : blocks_of(text)) {
    const std::size_t bytes = b.end - b.begin;
    const std::size_t cells = b.columns * b.lines;
    // Marks weigh in proportion to the block's length: 50 marks in 10000 bytes cost 500000. A
    // table of 5 columns in a block of 40 lines has 200 cells and costs 400000.
    const std::size_t cost = std::max(b.marks * bytes, cells * kCellCost);
    if (bytes > budget.block_bytes || cost > budget.block_cost || b.columns > budget.table_columns) {
      // The open piece goes out first, which keeps the pieces in text order.
      flush();
      cut_plain(text, b.begin, b.end, budget.plain_bytes, out);
      continue;
    }
    if (open && (md_bytes + bytes > budget.piece_bytes || md_cost + cost > budget.piece_cost)) flush();
    if (!open) {
      md = {b.begin, b.end, false};
      open = true;
      md_bytes = bytes;
      md_cost = cost;
    } else {
      // Blocks adjoin, so moving the end is enough to take this one in.
      md.end = b.end;
      md_bytes += bytes;
      md_cost += cost;
    }
  }
  flush();
  // An empty text has no blocks but still yields one empty piece, as the text view's document()
  // needs a first part.
  if (out.empty()) out.push_back({0, text.size(), false});
  return out;
}

}  // namespace ui_markdown::pieces
