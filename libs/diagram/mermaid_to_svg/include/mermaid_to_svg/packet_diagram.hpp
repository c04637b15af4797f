// Packet diagrams: the fields of a bit-level record as labelled boxes in rows of 32 bits, in
// fixed colours and sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <mermaid_to_svg/error.hpp>

namespace mermaid_to_svg::packet_diagram {

struct PacketBlock {
  std::string label;  // quotes removed
  std::uint32_t start = 0;
  std::uint32_t end = 0;  // never below start
  std::size_t line = 0;   // the block's line in the body

  bool operator==(const PacketBlock&) const = default;
};

struct PacketDiagram {
  std::optional<std::string> title;
  std::vector<PacketBlock> blocks;  // in line order, each starting one bit after the one before

  bool operator==(const PacketDiagram&) const = default;
};

using PacketRow = std::vector<PacketBlock>;  // pieces within one row of 32 bits

// The diagram, or a ParseError: at the faulty line, or at line 1 for a missing header, no
// block, or a block that does not start right after the one before.
[[nodiscard]] std::expected<PacketDiagram, error::MermaidError> parse_packet_diagram(std::string_view text);

// The blocks cut at every 32-bit boundary into rows. The rows begin at the row of the first
// block; more than limits::kMaxPacketRows rows is a ParseError at the line of the block that
// needs them.
[[nodiscard]] std::expected<std::vector<PacketRow>, error::MermaidError> cut_rows(const PacketDiagram& diagram);

[[nodiscard]] std::expected<std::string, error::MermaidError> render_packet_diagram_to_svg(std::string_view text);

// The module's escaper (the apostrophe as "&apos;").
std::string escape_xml(std::string_view text);

}  // namespace mermaid_to_svg::packet_diagram
