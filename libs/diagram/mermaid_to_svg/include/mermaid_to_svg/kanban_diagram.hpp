// Kanban boards: columns of stacked cards, structure from indentation alone, fixed geometry.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <mermaid_to_svg/error.hpp>
#include <mermaid_to_svg/theme.hpp>

namespace mermaid_to_svg::kanban_diagram {

struct KanbanTask {
  std::string text;
  std::optional<std::string> assigned;  // a card with a name is taller and shows it at the right
  std::optional<std::string> priority;  // four values draw a coloured bar
  std::optional<std::string> ticket;    // kept, not drawn

  bool operator==(const KanbanTask&) const = default;
};

struct KanbanColumn {
  std::string title;  // the whole trimmed line
  std::vector<KanbanTask> tasks;

  bool operator==(const KanbanColumn&) const = default;
};

struct KanbanBoard {
  std::vector<KanbanColumn> columns;

  bool operator==(const KanbanBoard&) const = default;
};

// The board, or a ParseError with the line of the fault: no "kanban" header, a card before
// any column, card metadata that is not a YAML mapping.
[[nodiscard]] std::expected<KanbanBoard, error::MermaidError> parse_kanban_diagram(std::string_view text);

[[nodiscard]] std::expected<std::string, error::MermaidError> render_kanban_diagram_to_svg(
    std::string_view text, const theme::MermaidTheme& theme);

}  // namespace mermaid_to_svg::kanban_diagram
