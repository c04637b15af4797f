// User journeys: the steps of a journey left to right, grouped into sections, each rated with a
// face and tagged with its actors. Fixed colours, fonts and grid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <mermaid_to_svg/error.hpp>

namespace mermaid_to_svg::journey_diagram {

struct JourneySection {
  std::string name;

  bool operator==(const JourneySection&) const = default;
};

struct JourneyTask {
  std::string name;  // never empty
  std::int32_t score = 0;
  std::vector<std::string> actors;  // as written: may repeat, may be empty

  bool operator==(const JourneyTask&) const = default;
};

using JourneyRow = std::variant<JourneySection, JourneyTask>;

struct JourneyDiagram {
  std::vector<JourneyRow> rows;  // in line order
  std::optional<std::string> title;

  bool operator==(const JourneyDiagram&) const = default;
};

// The diagram, or a ParseError: "Expected 'journey' declaration", "Invalid journey task line:
// {line}", "Invalid journey score: {line}", "Journey requires at least one section/task",
// "Journey requires at least one task", or more than limits::kMaxChartLines lines.
[[nodiscard]] std::expected<JourneyDiagram, error::MermaidError> parse_journey_diagram(std::string_view text);

struct FlatTask {
  std::string name;
  std::vector<std::string> actors;
  std::int32_t score = 0;
  std::string section;  // the last section row before the task; empty before any

  bool operator==(const FlatTask&) const = default;
};

// One run of consecutive tasks of one section; tasks before any section form none.
struct SectionInfo {
  std::string name;
  std::size_t start = 0;  // index of the run's first task
  std::size_t count = 0;
  std::size_t colour_index = 0;  // the run's ordinal modulo 7

  bool operator==(const SectionInfo&) const = default;
};

struct JourneyModel {
  std::vector<std::string> actors;  // distinct, in order of first appearance; the position is the actor's number
  std::vector<FlatTask> tasks;
  std::vector<SectionInfo> sections;
};
JourneyModel derive_journey_model(const JourneyDiagram& diagram);

// The y of the centre of the face for a score: 300 for 5, 420 for 1; not clamped, and worked
// in 64 bits so that no score overflows.
double face_y(std::int32_t score);

std::string write_journey_svg(const JourneyDiagram& diagram, const JourneyModel& model);

[[nodiscard]] std::expected<std::string, error::MermaidError> render_journey_diagram_to_svg(std::string_view text);

// The module's escaper (the apostrophe as "&apos;").
std::string escape_xml(std::string_view text);

}  // namespace mermaid_to_svg::journey_diagram
