// Git graphs: commits as dots on horizontal branch lanes, joined by rounded arrows to their
// parents. Four commands (commit, branch, checkout, merge); commit ids are generated.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <mermaid_to_svg/error.hpp>
#include <mermaid_to_svg/theme.hpp>

namespace mermaid_to_svg::gitgraph_diagram {

struct Commit {
  std::string branch;                // the branch that was current when it was made
  std::vector<std::string> parents;  // commit ids: the previous tip, then the merged tip
  std::uint64_t seq = 0;             // position in GitGraph::commits; the id is its decimal text
  bool is_merge = false;

  bool operator==(const Commit&) const = default;
};

struct GitGraph {
  std::string main_branch = "main";
  std::vector<std::string> branch_order{"main"};  // fixes each branch's lane
  std::vector<Commit> commits;
  std::unordered_map<std::string, std::uint64_t> commit_index;  // id -> seq
};

// The graph, or a ParseError: "Expected 'gitGraph' declaration", "Unrecognized gitGraph
// command: {word}", "Expected branch name", or more than limits::kMaxChartLines commands.
[[nodiscard]] std::expected<GitGraph, error::MermaidError> parse_gitgraph(std::string_view text);

// "{seq}-{hash}": the commit's label and the class that names its dot.
std::string commit_label(std::uint64_t seq);

// The picture's bounds.
struct GitGraphBounds {
  double min_x = 0;
  double min_y = 0;
  double max_y = 0;
  double lanes_width = 0;  // W: lanes run from 0 to W
  // The view box.
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};
GitGraphBounds gitgraph_bounds(const GitGraph& graph);

// Theme colours go through theme::safe_theme here too, so a direct call cannot carry markup.
std::string write_gitgraph_svg(const GitGraph& graph, const theme::MermaidTheme& theme);

[[nodiscard]] std::expected<std::string, error::MermaidError> render_gitgraph_diagram_to_svg(
    std::string_view text, const theme::MermaidTheme& theme);

}  // namespace mermaid_to_svg::gitgraph_diagram
