/*
 * Turns gitGraph commands into a commit graph and draws it as SVG. Parsing replays the commands in
 * order, tracking the checked-out branch and the latest commit of each branch, and numbers commits
 * from 0. Drawing maps that number to x and the branch's place in branch_order, its lane, to y.
 * Lanes, label widths and bounds are worked out before any output, because the opening tag needs
 * the final size. Lines, arrows, bullets and labels then follow as layers, each painted over the
 * one before.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <unordered_map>

#include <mermaid_to_svg/block_diagram.hpp>
#include <mermaid_to_svg/gitgraph_diagram.hpp>
#include <mermaid_to_svg/svg_text.hpp>
#include <mermaid_to_svg/text_wrap.hpp>
#include <ordered_hashmap/ordered_hashmap.hpp>
#include <unicode_text/unicode_text.hpp>

#include "statements.hpp"
#include "svg_markup.hpp"
#include "text_util.hpp"

namespace mermaid_to_svg::gitgraph_diagram {
namespace {

using error::MermaidError;
template <typename V>
using TextMap = std::unordered_map<std::string, V, ordered_hashmap::KeyHash, std::equal_to<>>;

// Distance between neighbouring lanes, downwards; it must stay well above the arrows' corner
// radius of 20.
constexpr double kLaneStep = 90;
// Distance between neighbouring commits, to the right.
constexpr double kCommitStep = 50;

struct BranchColour {
  const char* colour;
  const char* label_text;
};
// Entry i supplies the style rules numbered i, which the elements of lane i name in their classes.
constexpr std::array<BranchColour, 8> kBranchColours = {{
    {"hsl(240, 100%, 46.2745098039%)", "#ffffff"},
    {"hsl(60, 100%, 43.5294117647%)", "black"},
    {"hsl(80, 100%, 46.2745098039%)", "black"},
    {"hsl(210, 100%, 46.2745098039%)", "#ffffff"},
    {"hsl(180, 100%, 46.2745098039%)", "black"},
    {"hsl(150, 100%, 46.2745098039%)", "black"},
    {"hsl(300, 100%, 46.2745098039%)", "black"},
    {"hsl(0, 100%, 46.2745098039%)", "black"},
}};

std::string escape(std::string_view text) { return block_diagram::escape_xml(text); }

double branch_label_width(std::string_view name) { return text_wrap::display_width_units(name) * 9.5; }

// Same measure as for branch names, scaled by 10/16 because commit labels are set at 10px and the
// base font is 16px: 8 units give 47.5.
double label_width(std::string_view label) { return text_wrap::display_width_units(label) * 9.5 * 0.625; }

// Commit 0 sits at x 10, commit 1 at 60.
double commit_x(std::uint64_t seq) { return kCommitStep * static_cast<double>(seq) + 10; }

// Lanes by branch name, built once from the branch order.
struct Lanes {
  TextMap<std::size_t> index;
  explicit Lanes(const GitGraph& g) {
    index.reserve(g.branch_order.size());
    // try_emplace keeps the first lane if a name occurs twice in the branch order.
    for (std::size_t i = 0; i < g.branch_order.size(); ++i) index.try_emplace(g.branch_order[i], i);
  }
  std::optional<std::size_t> find(std::string_view name) const {
    const auto it = index.find(name);
    if (it == index.end()) return std::nullopt;
    return it->second;
  }
};

void num(std::string& out, double v) { svg_text::append_plain(out, v); }

}  // namespace

// Example: commit, branch dev, checkout dev, commit, checkout main, merge dev gives commit 0 on
// main, commit 1 on dev with parent 0, and merge commit 2 on main with parents 0 and 1. Words
// after "commit", and after the branch name in the other commands, are not read.
std::expected<GitGraph, MermaidError> parse_gitgraph(std::string_view text) {
  GitGraph g;
  // Latest commit id of each known branch; no value means the branch exists but has no commit yet.
  TextMap<std::optional<std::string>> heads;
  heads.emplace("main", std::nullopt);
  std::string current = "main";
  // Kept equal to the entry of the current branch in heads, so both have to change together.
  std::optional<std::string> head;
  // Appends a commit to the current branch and moves its head there. The number is the commit's
  // index in g.commits, and the id is that number in decimal, so seq must be taken before the
  // push.
  const auto make_commit = [&](bool merge, const std::optional<std::string>& other) {
    const std::uint64_t seq = g.commits.size();
    std::string id = std::to_string(seq);
    Commit c{current, {}, seq, merge};
    // Must read the old head before it is replaced below. The branch's own parent comes first, the
    // merged one second; the first commit of an empty branch has no parent here.
    if (head) c.parents.push_back(*head);
    if (merge && other) c.parents.push_back(*other);
    g.commits.push_back(std::move(c));
    g.commit_index.emplace(id, seq);
    head = id;
    heads.insert_or_assign(current, std::move(id));
  };

  auto body = detail::body_statements(text, "gitGraph");
  if (!body) return std::unexpected(std::move(body.error()));
  std::size_t statements = 0;
  for (const auto& [line, number] : *body) {
    if (auto e = detail::count_chart_line(statements, "gitGraph", number)) return std::unexpected(std::move(*e));
    const auto words = detail::split_words(line);
    const std::string_view command = words.front();
    if (command == "commit") {
      make_commit(false, std::nullopt);
      continue;
    }
    if (command != "branch" && command != "checkout" && command != "merge")
      return std::unexpected(MermaidError::parse("Unrecognized gitGraph command: " + std::string(command), number));
    if (words.size() < 2) return std::unexpected(MermaidError::parse("Expected branch name", number));
    const std::string_view name = words[1];
    if (command == "branch") {
      // A new branch starts at the current head but is not checked out. For a known name nothing
      // changes, so it gets no second lane.
      if (heads.try_emplace(std::string(name), head).second) g.branch_order.emplace_back(name);
    } else if (command == "checkout") {
      current = std::string(name);
      if (const auto it = heads.find(name); it != heads.end()) {
        head = it->second;
      } else {
        // Checking out an unknown name creates an empty branch, whose first commit will have no
        // link to the rest of the graph.
        head.reset();
        heads.emplace(std::string(name), std::nullopt);
        g.branch_order.emplace_back(name);
      }
    } else {
      // A merge with an unknown or empty branch still adds a merge commit, with the current head
      // as its sole possible parent. The merged branch's own head does not move.
      const auto it = heads.find(name);
      make_commit(true, it == heads.end() ? std::nullopt : it->second);
    }
  }
  return g;
}

// Builds the label from the number alone, so the same graph gets the same labels on each run; the
// leading number keeps them distinct. The hex part uses the low 32 bits with a product that wraps.
// Commit 0 gives "0-79ad076".
std::string commit_label(std::uint64_t seq) {
  const auto low = static_cast<std::uint32_t>(seq);
  const std::uint32_t h = ((low * 0x0E3779B9u) & 0x0FFFFFFFu) ^ 0x079AD076u;
  std::string out = std::to_string(seq);
  out += '-';
  // Seven hex digits: the mask leaves 28 bits.
  for (int shift = 24; shift >= 0; shift -= 4) out += "0123456789abcdef"[(h >> shift) & 0xF];
  return out;
}

namespace {

// Each commit's label and its width, made and measured once for the bounds and the drawing.
struct Labels {
  std::vector<std::string> text;
  std::vector<double> width;
  explicit Labels(const GitGraph& g) {
    text.reserve(g.commits.size());
    width.reserve(g.commits.size());
    for (const Commit& c : g.commits) {
      text.push_back(commit_label(c.seq));
      width.push_back(label_width(text.back()));
    }
  }
};

// Each commit's lane, looked up once.
std::vector<std::optional<std::size_t>> commit_lanes(const GitGraph& g, const Lanes& lanes) {
  std::vector<std::optional<std::size_t>> out;
  out.reserve(g.commits.size());
  for (const Commit& c : g.commits) out.push_back(lanes.find(c.branch));
  return out;
}

// Repeats the offsets used by write_gitgraph_svg, so a change to a label's position or size there
// has to be made here too, or the drawing may be cut off.
GitGraphBounds bounds_of(const GitGraph& g, const Labels& labels,
                         const std::vector<std::optional<std::size_t>>& lane_of) {
  GitGraphBounds b;
  b.lanes_width = kCommitStep * static_cast<double>(g.commits.size());
  for (std::size_t i = 0; i < g.branch_order.size(); ++i) {
    const double bw = branch_label_width(g.branch_order[i]);
    // Left edge of the branch name's box: a name 38 wide gives -19 - 72 = -91.
    b.min_x = std::min(b.min_x, -19 - (bw + 4 + 30));
    b.min_y = std::min(b.min_y, kLaneStep * static_cast<double>(i) - 9.5 - 1.5);
  }
  // Leaves room for a bullet of radius 10 on the last lane. Without the empty case, no branches
  // would give -80.
  b.max_y = g.branch_order.empty() ? 10 : kLaneStep * (static_cast<double>(g.branch_order.size()) - 1) + 10;
  for (std::size_t i = 0; i < g.commits.size(); ++i) {
    if (g.commits[i].is_merge || !lane_of[i]) continue;
    const double tw = labels.width[i];
    // Lower edge of the label's box before rotation: its downward shift, then its offset of 13.5
    // and height of 15. A label 50 wide on lane 0 reaches 27 + 28.5 = 55.5.
    b.max_y = std::max(b.max_y, kLaneStep * static_cast<double>(*lane_of[i]) + (tw / 25) * 8.5 + 10 + 13.5 + 15);
  }
  b.x = b.min_x - 8;
  b.y = b.min_y - 8;
  // A margin of 8 on both sides, matching the 8 taken off x and y above.
  b.width = (b.lanes_width - b.min_x) + 16;
  b.height = (b.max_y - b.min_y) + 16;
  return b;
}

}  // namespace

// Runs the same calculation as the drawing, so the result agrees with the viewBox that
// write_gitgraph_svg emits.
GitGraphBounds gitgraph_bounds(const GitGraph& g) {
  const Lanes lanes(g);
  return bounds_of(g, Labels(g), commit_lanes(g, lanes));
}

std::string write_gitgraph_svg(const GitGraph& g, const theme::MermaidTheme& given) {
  // Colours are pasted straight into the style text below, so take them from this theme and not
  // from the one passed in.
  const theme::MermaidTheme theme = theme::safe_theme(given);
  const Lanes lanes(g);
  const Labels labels(g);
  const auto lane_of = commit_lanes(g, lanes);
  // A commit on a branch with no lane is drawn on the first.
  const auto lane_index = [&](std::size_t i) { return lane_of[i].value_or(0); };
  const auto lane_y = [&](std::size_t i) { return kLaneStep * static_cast<double>(lane_index(i)); };
  const GitGraphBounds b = bounds_of(g, labels, lane_of);
  std::string out;
  out.reserve(4096 + g.branch_order.size() * 600 + g.commits.size() * 500);
  detail::append_svg_open_id_first(out, "gitGraph", b.width, theme.background, b.x, b.y, b.width, b.height);
  out += "<style>";
  out += R"(#my-svg{font-family:"trebuchet ms",verdana,arial,sans-serif;font-size:16px;fill:)" +
         theme.primary_text_color + ";}";
  out +=
      "#my-svg .commit-id,#my-svg .commit-msg,#my-svg .branch-label{fill:lightgrey;color:lightgrey;"
      "font-family:'trebuchet ms',verdana,arial,sans-serif;font-family:var(--mermaid-font-family);}";
  for (std::size_t i = 0; i < kBranchColours.size(); ++i) {
    const std::string n = std::to_string(i);
    const std::string c = kBranchColours[i].colour;
    // Comes after the general .branch-label rule with equal specificity, so this fill replaces the
    // light grey.
    out += "#my-svg .branch-label" + n + "{fill:" + kBranchColours[i].label_text + ";}";
    out += "#my-svg .commit" + n + "{stroke:" + c + ";fill:" + c + ";}";
    out += "#my-svg .commit-highlight" + n + "{stroke:" + c + ";fill:" + c + ";}";
    out += "#my-svg .label" + n + "{fill:" + c + ";}";
    out += "#my-svg .arrow" + n + "{stroke:" + c + ";}";
  }
  out += "#my-svg .branch{stroke-width:1;stroke:" + theme.line_color + ";stroke-dasharray:2;}";
  out += "#my-svg .commit-label{font-size:10px;fill:#000021;}";
  out += "#my-svg .commit-label-bkg{font-size:10px;fill:#ffffde;opacity:0.5;}";
  out += "#my-svg .tag-label{font-size:10px;fill:#131300;}";
  out += "#my-svg .tag-label-bkg{fill:" + theme.primary_color + ";stroke:hsl(240, 60%, 86.2745098039%);}";
  out += "#my-svg .tag-hole{fill:" + theme.primary_text_color + ";}";
  // Has to follow the numbered .commit rules: specificity is equal, so the later rule decides the
  // colour of a merge's inner circle.
  out += "#my-svg .commit-merge{stroke:" + theme.primary_color + ";fill:" + theme.primary_color + ";}";
  out += "#my-svg .commit-reverse{stroke:" + theme.primary_color + ";fill:" + theme.primary_color + ";stroke-width:3;}";
  out += "#my-svg .commit-highlight-inner{stroke:" + theme.primary_color + ";fill:" + theme.primary_color + ";}";
  out += "#my-svg .arrow{stroke-width:8;stroke-linecap:round;fill:none;}";
  out += "#my-svg .gitTitleText{text-anchor:middle;font-size:18px;fill:" + theme.primary_text_color + ";}";
  out += R"(</style><g/><g class="commit-bullets"/><g class="commit-labels"/><g>)";

  for (std::size_t i = 0; i < g.branch_order.size(); ++i) {
    const std::string n = std::to_string(i);
    const double y = kLaneStep * static_cast<double>(i);
    const double bw = branch_label_width(g.branch_order[i]);
    out += R"(<line x1="0" y1=")";
    num(out, y);
    out += R"(" x2=")";
    num(out, b.lanes_width);
    out += R"(" y2=")";
    num(out, y);
    out += R"(" class="branch branch)" + n + R"("/><rect class="branchLabelBkg label)" + n + R"(" rx="4" ry="4" x=")";
    // Box and text share a margin of 9 on both sides. For a name 38 wide the box runs from -91 to
    // -35 and the text from -82 to -44.
    num(out, -(bw + 4 + 30));
    out += R"(" y="-1.5" width=")";
    num(out, bw + 18);
    out += R"(" height="23" transform="translate(-19, )";
    num(out, y - 9.5);
    out += ")\"/><g class=\"branchLabel\"><g class=\"label branch-label" + n + "\" transform=\"translate(";
    num(out, -(bw + 14 + 30));
    out += ", ";
    num(out, y - 9.5 - 1);
    out += ")\"><text><tspan xml:space=\"preserve\" dy=\"1em\" x=\"0\" class=\"row\">";
    out += escape(g.branch_order[i]);
    out += "</tspan></text></g></g>";
  }
  out += R"(</g><g class="commit-arrows">)";

  // Draws one arrow from each parent to its child, before the bullets, so that the circles cover
  // the line ends.
  for (std::size_t i = 0; i < g.commits.size(); ++i) {
    const Commit& c = g.commits[i];
    const double cx = commit_x(c.seq);
    const double cy = lane_y(i);
    for (const std::string& parent_id : c.parents) {
      const auto found = g.commit_index.find(parent_id);
      if (found == g.commit_index.end() || found->second >= g.commits.size()) continue;
      const std::size_t parent = found->second;
      const double px = commit_x(parent);
      const double py = lane_y(parent);
      // An arrow into a merge takes the colour of the lane it comes from, others that of the
      // child's lane. Merging lane 1 into lane 0 thus draws the incoming line with arrow1.
      const std::size_t k = c.is_merge ? lane_index(parent) : lane_index(i);
      out += R"(<path d="M )";
      num(out, px);
      out += ' ';
      num(out, py);
      // Lanes lie 90 apart, so a difference this small means the same lane, and a straight line is
      // enough.
      if (std::abs(py - cy) < 0.1) {
        out += " L ";
      } else if (cy > py) {
        out += " L ";
        // To a lower lane the path goes down first, then turns right. From (10, 0) to (60, 90) it
        // runs to (10, 70), curves to (30, 90) and ends at (60, 90).
        num(out, px);
        out += ' ';
        num(out, cy - 20);
        out += " A 20 20, 0, 0, 0, ";
        num(out, px + 20);
        out += ' ';
        num(out, cy);
        out += " L ";
      } else {
        out += " L ";
        // To a higher lane it goes right first, then turns up. From (60, 90) to (110, 0) it runs
        // to (90, 90), curves to (110, 70) and ends at (110, 0).
        num(out, cx - 20);
        out += ' ';
        num(out, py);
        out += " A 20 20, 0, 0, 0, ";
        num(out, cx);
        out += ' ';
        num(out, py - 20);
        out += " L ";
      }
      num(out, cx);
      out += ' ';
      num(out, cy);
      out += R"(" class="arrow arrow)" + std::to_string(k) + R"("/>)";
    }
  }
  out += R"(</g><g class="commit-bullets">)";

  std::string tail;
  for (std::size_t i = 0; i < g.commits.size(); ++i) {
    const Commit& c = g.commits[i];
    // Finishes the class attribute and the element for each circle of this commit; the label
    // doubles as a class, as in "commit 0-79ad076 commit0".
    tail = labels.text[i];
    tail += " commit";
    tail += std::to_string(lane_index(i));
    tail += "\"/>";
    const auto circle = [&](std::string_view r, std::string_view classes) {
      out += R"(<circle cx=")";
      num(out, commit_x(c.seq));
      out += R"(" cy=")";
      num(out, lane_y(i));
      out += R"(" r=")";
      out += r;
      out += R"(" class=")";
      out += classes;
      out += tail;
    };
    if (c.is_merge) {
      circle("9", "commit ");
      // Drawn second so that it lies on the larger circle and leaves a ring of the lane colour
      // around it.
      circle("6", "commit commit-merge ");
    } else {
      circle("10", "commit ");
    }
  }
  out += R"(</g><g class="commit-labels">)";

  for (std::size_t i = 0; i < g.commits.size(); ++i) {
    const Commit& c = g.commits[i];
    if (c.is_merge || !lane_of[i]) continue;
    const std::string& label = labels.text[i];
    const double tw = labels.width[i];
    const double x = commit_x(c.seq);
    const double y = lane_y(i);
    out += R"(<g transform="translate()";
    // The rotation listed after this shift is applied first, about a point on the lane. Wider
    // labels move further left and down: a width of 40 gives -26.5 and 23.6.
    num(out, ((tw + 10) / 25) * -9.5 - 7.5);
    out += ", ";
    num(out, (tw / 25) * 8.5 + 10);
    out += ") rotate(-45, ";
    num(out, kCommitStep * static_cast<double>(c.seq));
    out += ", ";
    num(out, y);
    out += ")\"><rect class=\"commit-label-bkg\" x=\"";
    // The box extends 2 beyond the text at both ends, and the baseline at y + 25 lies inside its
    // range of y + 13.5 to y + 28.5.
    num(out, x - tw / 2 - 2);
    out += R"(" y=")";
    num(out, y + 13.5);
    out += R"(" width=")";
    num(out, tw + 4);
    out += R"(" height="15"/><text x=")";
    num(out, x - tw / 2);
    out += R"(" y=")";
    num(out, y + 25);
    out += R"(" class="commit-label">)";
    out += label;  // digits, "-" and hex digits: nothing to escape
    out += "</text></g>";
  }
  out += "</g></svg>";
  return out;
}

// Parse errors are handed on unchanged and nothing is drawn.
std::expected<std::string, MermaidError> render_gitgraph_diagram_to_svg(std::string_view text,
                                                                        const theme::MermaidTheme& theme) {
  auto g = parse_gitgraph(text);
  if (!g) return std::unexpected(std::move(g.error()));
  return write_gitgraph_svg(*g, theme);
}

}  // namespace mermaid_to_svg::gitgraph_diagram
