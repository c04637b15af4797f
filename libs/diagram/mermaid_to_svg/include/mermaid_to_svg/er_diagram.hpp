// Entity-relationship diagrams: entities as boxes listing their attributes, relationships as
// lines with a cardinality marker at each end, laid out by the layered layout. Parsing, layout
// and the SVG writer of one kind.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <mermaid_to_svg/error.hpp>
#include <mermaid_to_svg/theme.hpp>

namespace mermaid_to_svg::er_diagram {

enum class Cardinality : std::uint8_t { ZeroOrOne, ZeroOrMore, OneOrMore, OnlyOne };

// "zeroOrOne", "zeroOrMore", "oneOrMore", "onlyOne": also the markers' names.
std::string_view cardinality_name(Cardinality c);

struct Attribute {
  std::string data_type;
  std::string name;  // the rest of the line (name, key marks, comment); may be empty

  bool operator==(const Attribute&) const = default;
};

struct Entity {
  std::string name;
  std::vector<Attribute> attributes;

  bool operator==(const Entity&) const = default;
};

struct Relationship {
  std::string from;
  std::string to;
  std::string label;  // may be empty
  Cardinality left = Cardinality::OnlyOne;
  Cardinality right = Cardinality::OnlyOne;
  bool dashed = false;

  bool operator==(const Relationship&) const = default;
};

struct ErDiagram {
  std::map<std::string, Entity> entities;   // by name, byte order
  std::vector<Relationship> relationships;  // in line order

  bool operator==(const ErDiagram&) const = default;
};

// "|o" "o|", "o{" "}o", "|{" "}|", "||"; anything else is "Invalid cardinality: {text}".
[[nodiscard]] std::expected<Cardinality, error::MermaidError> parse_cardinality(std::string_view text,
                                                                                std::size_t line);

[[nodiscard]] std::expected<ErDiagram, error::MermaidError> parse_er_diagram(std::string_view text);

// Each of the colour's first three hexadecimal pairs moved `fraction` of the way to 255,
// as "#RRGGBB"; a text of fewer than six characters after its "#" comes back unchanged.
std::string lighten_hex(std::string_view colour, double fraction);

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct EntityLayout {
  std::string name;
  std::vector<Attribute> attributes;
  double width = 0, height = 0;
  double header_height = 42.75;
  double type_column_width = 0;
  std::vector<double> row_heights;
  double x = 0, y = 0;  // centre, after the layout
};

// The box of an entity before it is placed.
EntityLayout measure_entity(const Entity& entity);

struct EdgeLayout {
  std::string from, to, label;
  Cardinality left = Cardinality::OnlyOne;
  Cardinality right = Cardinality::OnlyOne;
  bool dashed = false;
  std::vector<Point> points;
  std::optional<Point> label_position;
  double label_width = 0, label_height = 0;
};

struct DiagramLayout {
  std::vector<EntityLayout> entities;  // by name
  std::vector<EdgeLayout> edges;       // in relationship order
  double width = 16, height = 16;
};

[[nodiscard]] std::expected<DiagramLayout, error::MermaidError> layout_er_diagram(const ErDiagram& diagram);

std::string write_er_svg(const DiagramLayout& layout, const theme::MermaidTheme& theme);

[[nodiscard]] std::expected<std::string, error::MermaidError> render_er_diagram_to_svg(
    std::string_view text, const theme::MermaidTheme& theme);

// The module's escaper (the apostrophe as "&apos;").
std::string escape_xml(std::string_view text);

}  // namespace mermaid_to_svg::er_diagram
