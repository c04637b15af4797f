// Packet diagrams: parsing and its errors, rows of 32 bits, and the exact bytes written.
#include <string>

#include <gtest/gtest.h>

#include <mermaid_to_svg/limits.hpp>
#include <mermaid_to_svg/mermaid_to_svg.hpp>
#include <mermaid_to_svg/packet_diagram.hpp>

#include "svg_test_support.hpp"

namespace {

using namespace mermaid_to_svg::packet_diagram;

// Calls the packet renderer directly, so ThroughTheEntry can hold the general entry's output
// against the same bytes.
std::string packet_svg(std::string_view text) {
  return mermaid_svg_testing::checked_svg(render_packet_diagram_to_svg(text));
}

// Runs the two stages in order, since rows can only be cut from a parsed diagram, and returns the
// first error met. "ok" therefore means that both parsing and cutting succeeded; the text does not
// tell which of the two refused the input.
std::string error_text(std::string_view text) {
  const auto d = parse_packet_diagram(text);
  if (!d) return d.error().to_string();
  const auto rows = cut_rows(*d);
  return rows ? "ok" : rows.error().to_string();
}

// Must match the written style element byte for byte, because TwoFieldsExactly places it right
// after the opening svg tag. It is a view, so it is turned into a std::string there before being
// joined with +.
constexpr std::string_view kStyle =
    "<style>.packetByte{font-size:10px;}.packetByte.start{fill:black;}.packetByte.end{fill:black;}"
    ".packetLabel{fill:black;font-size:12px;}.packetTitle{fill:black;font-size:14px;}"
    ".packetBlock{stroke:black;stroke-width:1;fill:#efefef;}</style>";

}  // namespace

TEST(MermaidPacket, Errors) {
  // Smallest range over the limit: with 1024 rows, 1024 * 32 = 32768, and 0-32768 holds 32769
  // bits, one more than fits. The expected message spells out 1024, so changing the constant means
  // changing those texts too.
  const std::string big = "packet-beta\n0-" + std::to_string(mermaid_to_svg::limits::kMaxPacketRows * 32) + ": x";
  const struct {
    std::string text, expected;
  } cases[] = {
      {"", "Parse error at line 1: Expected 'packet-beta' declaration"},
      {"\n%% note\n  \n", "Parse error at line 1: Expected 'packet-beta' declaration"},
      {"%% note\n\npacket\n0: x", "Parse error at line 3: Expected 'packet-beta' declaration"},
      {"packet-beta\n%% nothing", "Parse error at line 1: Packet diagram requires at least one block"},
      {"packet-beta\n  title  \n", "Parse error at line 2: Invalid packet block: title"},
      {"packet-beta\n0-7 a", "Parse error at line 2: Invalid packet block: 0-7 a"},
      {"packet-beta\n5-3: x", "Parse error at line 2: Packet block 5-3 is invalid (end < start)"},
      {"packet-beta\n0-7: a\n\n9-15: b",
       "Parse error at line 1: Packet block 9-15 is not contiguous. It should start from 8."},
      {"packet-beta\n0-7: a\n7: b",
       "Parse error at line 1: Packet block 7-7 is not contiguous. It should start from 8."},
      {"packet-beta\nx: y", "Parse error at line 2: Invalid packet bit index: x"},
      {"packet-beta\n4294967296: x", "Parse error at line 2: Invalid packet bit index: 4294967296"},
      {"packet-beta\n++1: x", "Parse error at line 2: Invalid packet bit index: ++1"},
      {"packet-beta\n-1: x", "Parse error at line 2: Invalid packet start: "},
      {"packet-beta\n 0 - 1e3 : x", "Parse error at line 2: Invalid packet end: 1e3"},
      {"packet-beta\n0-7:   ", "Parse error at line 2: Packet block label cannot be empty"},
      // A bit range is cut into one row per 32 bits; one that asks for more rows than the
      // limit is refused at its line rather than drawn for ever.
      {"packet-beta\n0-4294967295: all", "Parse error at line 2: Packet diagram needs more than 1024 rows"},
      {big, "Parse error at line 2: Packet diagram needs more than 1024 rows"},
      {"packet-beta\n0-32767: a\n32768: b", "Parse error at line 3: Packet diagram needs more than 1024 rows"},
      {"packet-beta\n4294934528-4294967295: top rows", "ok"},
      {"packet-beta\n0-32767: a", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(c.text), c.expected) << c.text;
}

TEST(MermaidPacket, ParsesRangesLabelsAndTitle) {
  // Packs the lenient cases into one input: words after the header, a CRLF ending, plus signs
  // before bit numbers, a colon inside a label and two titles. The label is split off at the first
  // colon, so "a: b" stays whole.
  const auto d = parse_packet_diagram(
      "packet-beta extra words\r\ntitle First\n0-15: \"Source Port\"\n16-31: 'Dest'\n32: \"\n+33-+40: a: b\n"
      "title  TCP  \n41: ''\n");
  ASSERT_TRUE(d) << d.error().to_string();
  // A later title replaces an earlier one, and the spaces around it are trimmed.
  EXPECT_EQ(d->title, "TCP");
  const std::vector<PacketBlock> expected = {
      {"Source Port", 0, 15, 3}, {"Dest", 16, 31, 4}, {"\"", 32, 32, 5}, {"a: b", 33, 40, 6}, {"", 41, 41, 8}};
  EXPECT_EQ(d->blocks, expected);
}

TEST(MermaidPacket, RowsCutAtEveryThirtyTwoBits) {
  // Reduces each row to its (start, end) pairs, so these cases check only where the cuts fall, not
  // the labels or line numbers.
  const auto rows_of = [](std::string_view text) {
    std::vector<std::vector<std::pair<unsigned, unsigned>>> out;
    const auto d = parse_packet_diagram(text);
    EXPECT_TRUE(d);
    const auto rows = cut_rows(*d);
    EXPECT_TRUE(rows);
    for (const PacketRow& row : *rows) {
      auto& r = out.emplace_back();
      for (const PacketBlock& b : row) r.emplace_back(b.start, b.end);
    }
    return out;
  };
  using Rows = std::vector<std::vector<std::pair<unsigned, unsigned>>>;
  // 16-47 crosses the boundary between bits 31 and 32, so it becomes 16-31 and 32-47. Pieces keep
  // their absolute bit numbers rather than restarting at 0.
  EXPECT_EQ(rows_of("packet-beta\n0-15: a\n16-47: b"), (Rows{{{0, 15}, {16, 31}}, {{32, 47}}}));
  EXPECT_EQ(rows_of("packet-beta\n0-63: a"), (Rows{{{0, 31}}, {{32, 63}}}));
  // A block ending exactly on bit 31 fills its row and must not leave an empty row or piece behind
  // it.
  EXPECT_EQ(rows_of("packet-beta\n0-31: a\n32: b"), (Rows{{{0, 31}}, {{32, 32}}}));
  // A first block beyond the first row begins the rows at its own row.
  EXPECT_EQ(rows_of("packet-beta\n70-100: a\n101-140: b"), (Rows{{{70, 95}}, {{96, 100}, {101, 127}}, {{128, 140}}}));
  // The end is the largest 32-bit value, where end + 1 would wrap to 0 in unsigned arithmetic.
  // Cutting has to stop here with a single piece.
  EXPECT_EQ(rows_of("packet-beta\n4294967290-4294967295: end"), (Rows{{{4294967290u, 4294967295u}}}));
}

TEST(MermaidPacket, TwoFieldsExactly) {
  // Each bit takes 32 units and a box gives up 5 as a gap: 16 bits are 16 * 32 - 5 = 507 wide, and
  // bit 16 starts at 16 * 32 + 1 = 513. The label sits at the box's centre, 1 + 507 / 2 = 254.5.
  // The title element is written even when there is no title.
  EXPECT_EQ(
      packet_svg("packet-beta\n0-15: \"Source Port\"\n16-31: \"Destination Port\""),
      std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1026 62">)") + std::string(kStyle) +
          R"(<g><rect class="packetBlock" x="1" y="15" width="507" height="32"/>)"
          R"(<text class="packetLabel" x="254.5" y="31" text-anchor="middle" dominant-baseline="middle">Source Port</text>)"
          R"(<text class="packetByte start" x="1" y="13" text-anchor="start" dominant-baseline="auto">0</text>)"
          R"(<text class="packetByte end" x="508" y="13" text-anchor="end" dominant-baseline="auto">15</text>)"
          R"(<rect class="packetBlock" x="513" y="15" width="507" height="32"/>)"
          R"(<text class="packetLabel" x="766.5" y="31" text-anchor="middle" dominant-baseline="middle">Destination Port</text>)"
          R"(<text class="packetByte start" x="513" y="13" text-anchor="start" dominant-baseline="auto">16</text>)"
          R"(<text class="packetByte end" x="1020" y="13" text-anchor="end" dominant-baseline="auto">31</text>)"
          R"(</g><text class="packetTitle" x="513" y="38.5" text-anchor="middle" dominant-baseline="middle"></text></svg>)");
}

TEST(MermaidPacket, HeightsBitNumbersAndEscaping) {
  // Each further row adds 47 units, so the height goes from 62 to 109 and the second box's top
  // from 15 to 62, with its bit numbers 2 above it. A full row is 32 * 32 - 5 = 1019 wide.
  const std::string two_rows = packet_svg("packet-beta\n0-63: wide");
  EXPECT_NE(two_rows.find(R"(viewBox="0 0 1026 109")"), std::string::npos);
  EXPECT_NE(two_rows.find(R"(<rect class="packetBlock" x="1" y="62" width="1019" height="32"/>)"), std::string::npos);
  EXPECT_NE(two_rows.find(R"(x="1" y="60" text-anchor="start" dominant-baseline="auto">32</text>)"), std::string::npos);
  EXPECT_NE(two_rows.find(R"(y="85.5" text-anchor="middle" dominant-baseline="middle"></text></svg>)"),
            std::string::npos);

  // A title adds 32 to the height, 109 to 141, and moves its own line down equally, from 85.5 to
  // 117.5. Apostrophes are escaped here, in the title as well as in labels.
  const std::string titled = packet_svg("packet-beta\ntitle A<b & 'c'\n0-63: x");
  EXPECT_NE(titled.find(R"(viewBox="0 0 1026 141")"), std::string::npos);
  EXPECT_NE(
      titled.find(R"(y="117.5" text-anchor="middle" dominant-baseline="middle">A&lt;b &amp; &apos;c&apos;</text>)"),
      std::string::npos);

  // One bit: one number, centred over the box.
  const std::string one = packet_svg("packet-beta\n7: \"f<l'ag\"");
  // Bit 7 starts at 7 * 32 + 1 = 225 and is 32 - 5 = 27 wide, so its number is centred at 225 +
  // 13.5 = 238.5.
  EXPECT_NE(one.find(R"(<rect class="packetBlock" x="225" y="15" width="27" height="32"/>)"), std::string::npos);
  EXPECT_NE(
      one.find(
          R"(dominant-baseline="middle">f&lt;l&apos;ag</text>)"
          R"(<text class="packetByte start" x="238.5" y="13" text-anchor="middle" dominant-baseline="auto">7</text>)"),
      std::string::npos);

  // Rows begin at the first block's row: one row, drawn at the top.
  const std::string late = packet_svg("packet-beta\n64-70: late");
  // Bit 64 is the first column of its row, hence x = 1; seven bits are 7 * 32 - 5 = 219 wide. The
  // two rows before it add no height.
  EXPECT_NE(late.find(R"(viewBox="0 0 1026 62")"), std::string::npos);
  EXPECT_NE(late.find(R"(<rect class="packetBlock" x="1" y="15" width="219" height="32"/>)"), std::string::npos);
}

TEST(MermaidPacket, ThroughTheEntry) {
  // The front matter and the comment are skipped before the diagram type is recognised. Equality
  // with the untitled rendering also shows that the front matter's title does not become the
  // packet title.
  const auto r = mermaid_to_svg::render_mermaid_to_svg("---\ntitle: x\n---\n%% c\npacket-beta\n0-7: a\n");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, packet_svg("packet-beta\n0-7: a"));
  // A parse error comes back through the entry with its text unchanged.
  const auto bad = mermaid_to_svg::render_mermaid_to_svg("packet-beta\n0-7: a\n9: b");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(),
            "Parse error at line 1: Packet block 9-9 is not contiguous. It should start from 8.");
}
