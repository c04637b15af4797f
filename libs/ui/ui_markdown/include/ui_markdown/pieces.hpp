#pragma once
// The text view's reader takes time that grows much faster than the text on long paragraphs
// full of inline marks and on wide or long tables, and it runs on the UI thread. So a text is
// cut, between its blocks, into pieces that are each cheap to read; a block too costly to read
// as Markdown is shown as plain text (all of its text, without the marks' formatting).
#include <cstddef>
#include <string_view>
#include <vector>

namespace ui_markdown::pieces {

struct Budget {
  std::size_t block_bytes = 32 * 1024;  // a longer block is plain text
  // The reading cost of a block: inline marks times bytes, or its table cells times 2,000; a
  // block over it is plain text. About 50 ms.
  std::size_t block_cost = 4'000'000;
  std::size_t table_columns = 64;       // a wider table is plain text
  std::size_t piece_bytes = 8 * 1024;   // Markdown blocks are gathered up to this size per piece
  std::size_t piece_cost = 4'000'000;   // and up to this cost
  std::size_t plain_bytes = 32 * 1024;  // plain text is cut into pieces of at most this size
};

struct Piece {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool plain = false;
  bool operator==(const Piece&) const = default;
};

// Consecutive pieces covering all of `text`. Cuts fall only after a blank line outside fenced
// code (between blocks), except inside a plain block, which is cut after a line feed or a space
// when there is one, else between characters.
std::vector<Piece> plan(std::string_view text, const Budget& budget = {});

}  // namespace ui_markdown::pieces
