/*
 * Draws a packet layout as rows of 32 bits, each block a labelled box with its bit numbers above.
 * Statements are parsed into blocks, which must follow one another without a hole or overlap;
 * blocks crossing a row boundary are then cut into pieces, and each piece is written as SVG. The
 * cutting relies on the order the parser has checked. Bit numbers go up to the 32-bit maximum, so
 * sums that may pass it are done in 64 bits.
 */
#include <decimal/decimal.hpp>
#include <mermaid_to_svg/limits.hpp>
#include <mermaid_to_svg/packet_diagram.hpp>
#include <mermaid_to_svg/svg_text.hpp>
#include <unicode_text/unicode_text.hpp>

#include "statements.hpp"
#include "text_util.hpp"

namespace mermaid_to_svg::packet_diagram {
namespace {

using error::MermaidError;

// The 32 units of a box plus 15 above it for the bit numbers.
constexpr double kRowHeight = 47;

// Digits with at most one leading "+", within 32 bits.
std::optional<std::uint32_t> read_bit(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // Catches a lone "+" as well as empty text, such as the missing start in "-7".
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return decimal::parse_u32(digits);
}

std::string range_text(std::uint32_t start, std::uint32_t end) {
  return std::to_string(start) + "-" + std::to_string(end);
}

// Reads "0-15: Source port" as a range, or "16: Flag" as a single bit whose start and end are
// equal. `number` is kept in the block so that later errors can name its line.
std::expected<PacketBlock, MermaidError> parse_block(std::string_view line, std::size_t number) {
  // Only the first colon separates, so a label may contain more of them: "0-7: a:b" has the label
  // "a:b".
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos)
    return std::unexpected(MermaidError::parse("Invalid packet block: " + std::string(line), number));
  const std::string_view range = unicode_text::trim(line.substr(0, colon));
  PacketBlock block;
  block.line = number;
  if (const std::size_t hyphen = range.find('-'); hyphen != std::string_view::npos) {
    const std::string_view start_text = unicode_text::trim(range.substr(0, hyphen));
    const std::string_view end_text = unicode_text::trim(range.substr(hyphen + 1));
    const auto start = read_bit(start_text);
    if (!start) return std::unexpected(MermaidError::parse("Invalid packet start: " + std::string(start_text), number));
    const auto end = read_bit(end_text);
    if (!end) return std::unexpected(MermaidError::parse("Invalid packet end: " + std::string(end_text), number));
    // Equal ends are allowed, so "5-5" means the same as "5". Refusing a reversed range here lets
    // later code count on end >= start.
    if (*end < *start) {
      return std::unexpected(
          MermaidError::parse("Packet block " + range_text(*start, *end) + " is invalid (end < start)", number));
    }
    block.start = *start;
    block.end = *end;
  } else {
    const auto bit = read_bit(range);
    if (!bit) return std::unexpected(MermaidError::parse("Invalid packet bit index: " + std::string(range), number));
    block.start = block.end = *bit;
  }
  std::string_view label = unicode_text::trim(line.substr(colon + 1));
  if (label.empty()) return std::unexpected(MermaidError::parse("Packet block label cannot be empty", number));
  // Quotes are removed only as a matching pair. The size test keeps a single quote character from
  // counting as both its own start and end.
  if (label.size() >= 2 &&
      ((label.front() == '\'' && label.back() == '\'') || (label.front() == '"' && label.back() == '"'))) {
    label = label.substr(1, label.size() - 2);
  }
  block.label = std::string(label);
  return block;
}

}  // namespace

std::string escape_xml(std::string_view text) { return svg_text::escape_xml(text, svg_text::Apostrophe::Named); }

std::expected<PacketDiagram, MermaidError> parse_packet_diagram(std::string_view text) {
  PacketDiagram diagram;
  auto body = detail::body_statements(text, "packet-beta");
  if (!body) return std::unexpected(std::move(body.error()));
  for (const auto& [line, number] : *body) {
    // The last title with any text wins; one that is empty after trimming leaves an earlier title
    // in place.
    if (line.size() >= 6 && line.starts_with("title ")) {
      const std::string_view title = unicode_text::trim(line.substr(6));
      if (!title.empty()) diagram.title = std::string(title);
      continue;
    }
    auto block = parse_block(line, number);
    if (!block) return std::unexpected(std::move(block.error()));
    diagram.blocks.push_back(std::move(*block));
  }
  if (diagram.blocks.empty())
    return std::unexpected(MermaidError::parse("Packet diagram requires at least one block", 1));
  // The first block may start at any bit; each later one must start right after its predecessor.
  // After "0-15" only 16 is accepted, so "17-20" is refused.
  for (std::size_t i = 1; i < diagram.blocks.size(); ++i) {
    const PacketBlock& b = diagram.blocks[i];
    // Widened before adding, since a block ending at 4294967295 would otherwise make the expected
    // start wrap to 0.
    const std::uint64_t expected = std::uint64_t{diagram.blocks[i - 1].end} + 1;
    if (b.start != expected) {
      return std::unexpected(MermaidError::parse("Packet block " + range_text(b.start, b.end) +
                                                     " is not contiguous. It should start from " +
                                                     std::to_string(expected) + ".",
                                                 1));
    }
  }
  return diagram;
}

// Expects contiguous blocks, as the parser delivers them. Each row is a list of pieces, and a
// piece keeps the label of the block it came from.
std::expected<std::vector<PacketRow>, MermaidError> cut_rows(const PacketDiagram& diagram) {
  std::vector<PacketRow> rows;
  if (diagram.blocks.empty()) return rows;
  // Bit numbers reach 2^32 - 1, so row boundaries are counted in 64 bits; the first row is
  // the one that holds the first block.
  const std::uint64_t first_row = diagram.blocks.front().start / 32;
  // For a first block that starts at bit 40, `first_row` is 1 and `k` is 2, so the first row ends
  // at bit 63 and no empty row is made for bits 0 to 31.
  std::uint64_t k = first_row + 1;  // the row being filled ends at bit 32k - 1
  PacketRow current;
  for (const PacketBlock& block : diagram.blocks) {
    // Checked before the block is cut, because one short line can span billions of bits and the
    // loop below makes one row for every 32 of them.
    if (block.end / 32 - first_row + 1 > limits::kMaxPacketRows) {
      return std::unexpected(MermaidError::parse(
          "Packet diagram needs more than " + std::to_string(limits::kMaxPacketRows) + " rows", block.line));
    }
    PacketBlock piece = block;
    // Adds a piece to the current row and, when it ends on the row's last bit, stores the row and
    // advances `k`. The end is compared before the piece is moved away, and `current` is cleared
    // because a moved-from vector has no specified contents.
    const auto place = [&](PacketBlock part) {
      const bool closes = std::uint64_t{part.end} == 32 * k - 1;
      current.push_back(std::move(part));
      if (closes) {
        rows.push_back(std::move(current));
        current.clear();
        ++k;
      }
    };
    // Cuts off whole row ends until the rest fits. With `k` at 1, "24-39" gives 24-31, which
    // closes the row and makes `k` 2; the rest, 32-39, ends before 64 and is placed below.
    while (std::uint64_t{piece.end} >= 32 * k) {
      PacketBlock head = piece;
      head.end = static_cast<std::uint32_t>(32 * k - 1);
      piece.start = static_cast<std::uint32_t>(32 * k);
      place(std::move(head));
    }
    place(std::move(piece));
  }
  // The last row may be only partly filled and so was not stored by `place`.
  if (!current.empty()) rows.push_back(std::move(current));
  return rows;
}

std::expected<std::string, MermaidError> render_packet_diagram_to_svg(std::string_view text) {
  auto diagram = parse_packet_diagram(text);
  if (!diagram) return std::unexpected(std::move(diagram.error()));
  auto rows = cut_rows(*diagram);
  if (!rows) return std::unexpected(std::move(rows.error()));

  // One row height is added at the bottom for the title, or 15 of it when there is none: a single
  // row is 94 high with a title and 62 without.
  const double height = (static_cast<double>(rows->size()) + 1) * kRowHeight - (diagram->title ? 0 : 32);
  std::string out;
  out.reserve(512 + rows->size() * 1024);
  // The width is 32 columns of 32 units plus one unit on either side.
  out += R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1026 )";
  svg_text::append_plain(out, height);
  out += R"(">)";
  out +=
      "<style>.packetByte{font-size:10px;}.packetByte.start{fill:black;}.packetByte.end{fill:black;}"
      ".packetLabel{fill:black;font-size:12px;}.packetTitle{fill:black;font-size:14px;}"
      ".packetBlock{stroke:black;stroke-width:1;fill:#efefef;}</style>";
  out += "<g>";
  for (std::size_t r = 0; r < rows->size(); ++r) {
    const double y = kRowHeight * static_cast<double>(r) + 15;
    for (const PacketBlock& piece : (*rows)[r]) {
      // The column comes from the bit's place within its row, so bit 40 is in column 8 and starts
      // at 8 * 32 + 1 = 257.
      const double x = static_cast<double>(piece.start % 32) * 32 + 1;
      // Five units are left free before the next box: bits 24 to 31 give 8 * 32 - 5 = 251.
      const double w = (static_cast<double>(piece.end) - static_cast<double>(piece.start) + 1) * 32 - 5;
      const std::string label = escape_xml(piece.label);
      out += R"(<rect class="packetBlock" x=")";
      svg_text::append_plain(out, x);
      out += R"(" y=")";
      svg_text::append_plain(out, y);
      out += R"(" width=")";
      svg_text::append_plain(out, w);
      out += R"(" height="32"/><text class="packetLabel" x=")";
      svg_text::append_plain(out, x + w / 2);
      out += R"(" y=")";
      svg_text::append_plain(out, y + 16);
      out += R"(" text-anchor="middle" dominant-baseline="middle">)";
      out += label;
      out += "</text>";
      // A single bit gets one centred number, a longer piece one at each end. The numbers are
      // those of the piece, so a block "24-39" shows 24 and 31 in one row and 32 and 39 in the
      // next.
      if (piece.start == piece.end) {
        out += R"(<text class="packetByte start" x=")";
        svg_text::append_plain(out, x + w / 2);
        out += R"(" y=")";
        svg_text::append_plain(out, y - 2);
        out += R"(" text-anchor="middle" dominant-baseline="auto">)";
        out += std::to_string(piece.start);
        out += "</text>";
      } else {
        out += R"(<text class="packetByte start" x=")";
        svg_text::append_plain(out, x);
        out += R"(" y=")";
        svg_text::append_plain(out, y - 2);
        out += R"(" text-anchor="start" dominant-baseline="auto">)";
        out += std::to_string(piece.start);
        out += R"(</text><text class="packetByte end" x=")";
        svg_text::append_plain(out, x + w);
        out += R"(" y=")";
        svg_text::append_plain(out, y - 2);
        out += R"(" text-anchor="end" dominant-baseline="auto">)";
        out += std::to_string(piece.end);
        out += "</text>";
      }
    }
  }
  out += R"(</g><text class="packetTitle" x="513" y=")";
  // The middle of the bottom strip, half of 47 above the lower edge. The element is written even
  // without a title and is then empty.
  svg_text::append_plain(out, height - 23.5);
  out += R"(" text-anchor="middle" dominant-baseline="middle">)";
  if (diagram->title) out += escape_xml(*diagram->title);
  out += "</text></svg>";
  return out;
}

}  // namespace mermaid_to_svg::packet_diagram
