// Git graphs: the four commands and their errors, commit labels, the bounds, and the bytes
// written for lanes, arrows, dots and labels.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <mermaid_to_svg/gitgraph_diagram.hpp>
#include <mermaid_to_svg/limits.hpp>
#include <mermaid_to_svg/mermaid_to_svg.hpp>

#include "svg_test_support.hpp"

namespace {

using namespace mermaid_to_svg::gitgraph_diagram;
using mermaid_to_svg::theme::MermaidTheme;

// Draws with the light theme unless a test passes another, and sends the result through
// checked_svg from the shared test support before any comparison.
std::string gitgraph_svg(std::string_view text, const MermaidTheme& theme = MermaidTheme::light()) {
  return mermaid_svg_testing::checked_svg(render_gitgraph_diagram_to_svg(text, theme));
}

// Parses without drawing and turns the result into text, "ok" or the whole error message, so that
// the error table can compare plain strings.
std::string gitgraph_outcome(std::string_view text) { return mermaid_svg_testing::outcome_of(parse_gitgraph(text)); }

// The part of a commit that the command tests compare. Sequence numbers and the index are left out
// because they follow from the position and are checked in a loop of their own.
struct Row {
  std::string branch;
  std::vector<std::string> parents;
  bool merge = false;
};

// Keeps the order of the commits, so comparing two lists of rows also checks the order in which
// the commands took effect.
std::vector<Row> rows_of(const GitGraph& g) {
  std::vector<Row> out;
  for (const Commit& c : g.commits) out.push_back({c.branch, c.parents, c.is_merge});
  return out;
}

// Comparing vectors of rows in EXPECT_EQ needs this operator.
bool operator==(const Row& a, const Row& b) {
  return a.branch == b.branch && a.parents == b.parents && a.merge == b.merge;
}

// GoogleTest finds this function by its name and argument type, and prints a failed row as for
// example "main merge <- 2 1" instead of raw bytes.
void PrintTo(const Row& r, std::ostream* os) {
  *os << r.branch << (r.merge ? " merge" : "") << " <-";
  for (const auto& p : r.parents) *os << " " << p;
}

// Three commits: 0 on main, 1 on develop with parent 0, and 2, a merge on main with parents 0 and
// 1. main gains nothing between the fork and the merge, so the arrow from 0 to 2 stays on one
// lane.
const char* const kExample =
    "gitGraph\ncommit\nbranch develop\ncheckout develop\ncommit\ncheckout main\nmerge develop\n";

}  // namespace

TEST(MermaidGitGraph, Errors) {
  std::string many = "gitGraph\n";
  for (std::size_t i = 0; i <= mermaid_to_svg::limits::kMaxChartLines; ++i) many += "commit\n";
  // The header must match as a whole word, so "gitGraph:" fails although "gitGraph LR:" is
  // accepted in the next test. Command names are case-sensitive. A single % does not start a
  // comment; it is read as a command or a header like any other word. Blank and comment lines
  // count towards the reported line number.
  const struct {
    std::string text, expected;
  } cases[] = {
      {"", "Parse error at line 1: Expected 'gitGraph' declaration"},
      {"\n%% a\n   \n", "Parse error at line 1: Expected 'gitGraph' declaration"},
      {"\n%% note\nx\ngitGraph", "Parse error at line 3: Expected 'gitGraph' declaration"},
      {"gitGraph:\ncommit", "Parse error at line 1: Expected 'gitGraph' declaration"},
      {"%\ngitGraph", "Parse error at line 1: Expected 'gitGraph' declaration"},
      {"gitGraph\ngitGraph", "Parse error at line 2: Unrecognized gitGraph command: gitGraph"},
      {"gitGraph\nswitch x", "Parse error at line 2: Unrecognized gitGraph command: switch"},
      {"gitGraph\n\ncherry-pick id: \"1\"", "Parse error at line 3: Unrecognized gitGraph command: cherry-pick"},
      {"gitGraph\nCommit", "Parse error at line 2: Unrecognized gitGraph command: Commit"},
      {"gitGraph\n%", "Parse error at line 2: Unrecognized gitGraph command: %"},
      {"gitGraph\nbranch", "Parse error at line 2: Expected branch name"},
      {"gitGraph\ncheckout  \t", "Parse error at line 2: Expected branch name"},
      {"gitGraph\nmerge", "Parse error at line 2: Expected branch name"},
      {many, "Parse error at line 20002: More than 20000 gitGraph lines"},
  };
  for (const auto& c : cases) EXPECT_EQ(gitgraph_outcome(c.text), c.expected) << c.text.substr(0, 60);
  // Seven characters are one "commit" with its newline. Without it exactly 20000 commands remain,
  // and the header is not counted.
  EXPECT_EQ(gitgraph_outcome(many.substr(0, many.size() - 7)), "ok");
}

TEST(MermaidGitGraph, Commands) {
  // Parents are named by the commit's sequence number in decimal, even where the text gives an id:
  // the commit after id "x" has parent "0". Checkout adds an unknown branch to the list while
  // merge does not, so "nowhere" is missing from the branches. Repeating a branch changes nothing,
  // and words after a merged branch's name are ignored.
  const struct {
    const char* text;
    std::vector<std::string> branches;
    std::vector<Row> rows;
  } cases[] = {
      {"gitGraph", {"main"}, {}},
      {"  gitGraph LR:\r\ncommit id: \"x\" tag: \"rel\"\ncommit", {"main"}, {{"main", {}}, {"main", {"0"}}}},
      // A new branch does not become current; it keeps main's tip of that moment.
      {"gitGraph\ncommit\nbranch develop\ncommit\ncheckout develop\ncommit",
       {"main", "develop"},
       {{"main", {}}, {"main", {"0"}}, {"develop", {"0"}}}},
      // An unknown branch is made, empty, on checkout.
      {"gitGraph\ncommit\ncheckout feature\ncommit", {"main", "feature"}, {{"main", {}}, {"feature", {}}}},
      // Merging an unknown or empty branch adds no second parent; merging main into itself two.
      {"gitGraph\nbranch empty\nmerge nowhere\nmerge empty\nmerge main",
       {"main", "empty"},
       {{"main", {}, true}, {"main", {"0"}, true}, {"main", {"1", "1"}, true}}},
      {"gitGraph\nbranch main\nbranch x\nbranch x\ncommit", {"main", "x"}, {{"main", {}}}},
      {"gitGraph\n%% c\ncommit\nbranch b\ncheckout b\ncommit\ncheckout main\ncommit\nmerge b extra words",
       {"main", "b"},
       {{"main", {}}, {"b", {"0"}}, {"main", {"0"}}, {"main", {"2", "1"}, true}}},
  };
  for (const auto& c : cases) {
    const auto g = parse_gitgraph(c.text);
    // The loop goes on to dereference the result, so a failed parse has to end the test here.
    ASSERT_TRUE(g) << c.text << g.error().to_string();
    EXPECT_EQ(g->branch_order, c.branches) << c.text;
    EXPECT_EQ(rows_of(*g), c.rows) << c.text;
    // The sequence number, the position in the list and the index entry under the decimal text
    // must agree, since parents are stored as that text and have to lead back to a commit.
    for (std::size_t i = 0; i < g->commits.size(); ++i) {
      EXPECT_EQ(g->commits[i].seq, i);
      EXPECT_EQ(g->commit_index.at(std::to_string(i)), i);
    }
  }
}

TEST(MermaidGitGraph, CommitLabels) {
  // A label is the full sequence number, a dash and seven hex digits. 4294967296 is 2 to the power
  // 32, so its low 32 bits are 0: its hash part equals that of commit 0, while the number before
  // the dash keeps the two labels apart.
  const struct {
    std::uint64_t seq;
    const char* label;
  } cases[] = {{0, "0-79ad076"},
               {1, "1-9ada9cf"},
               {2, "2-bf42304"},
               {10, "10-9b0114c"},
               {4294967296, "4294967296-79ad076"}};  // only the low 32 bits are hashed
  for (const auto& c : cases) EXPECT_EQ(commit_label(c.seq), c.label);
}

TEST(MermaidGitGraph, MergeOfABranch) {
  const std::string svg = gitgraph_svg(kExample);
  // The view box is the bounds checked at the end of this test with a margin of 8 on each side:
  // -119.5 - 8 = -127.5, and 150 + 119.5 + 16 = 285.5 for the width. The same width serves as
  // max-width.
  EXPECT_EQ(
      svg.substr(0, svg.find("<style>")),
      R"~(<svg id="my-svg" width="100%" xmlns="http://www.w3.org/2000/svg" )~"
      R"~(xmlns:xlink="http://www.w3.org/1999/xlink" style="max-width: 285.5px; background-color: #ffffff;" )~"
      R"~(viewBox="-127.5 -19 285.5 173.66875" role="graphics-document document" aria-roledescription="gitGraph">)~");
  // Lanes are 90 apart and 150 long, 50 for each commit. The name boxes are right-aligned: -72 +
  // 56 and -100.5 + 84.5 both give -16, so a longer name grows to the left and widens the picture.
  const std::string lanes =
      R"~(</style><g/><g class="commit-bullets"/><g class="commit-labels"/><g>)~"
      R"~(<line x1="0" y1="0" x2="150" y2="0" class="branch branch0"/>)~"
      R"~(<rect class="branchLabelBkg label0" rx="4" ry="4" x="-72" y="-1.5" width="56" height="23" )~"
      R"~(transform="translate(-19, -9.5)"/><g class="branchLabel"><g class="label branch-label0" )~"
      R"~(transform="translate(-82, -10.5)"><text><tspan xml:space="preserve" dy="1em" x="0" class="row">main)~"
      R"~(</tspan></text></g></g>)~"
      R"~(<line x1="0" y1="90" x2="150" y2="90" class="branch branch1"/>)~"
      R"~(<rect class="branchLabelBkg label1" rx="4" ry="4" x="-100.5" y="-1.5" width="84.5" height="23" )~"
      R"~(transform="translate(-19, 80.5)"/><g class="branchLabel"><g class="label branch-label1" )~"
      R"~(transform="translate(-110.5, 79.5)"><text><tspan xml:space="preserve" dy="1em" x="0" class="row">develop)~"
      R"~(</tspan></text></g></g></g>)~";
  // Commits sit at x = 10, 60 and 110. The fork goes down first and then bends into develop's
  // lane; the merge runs along develop first and then bends up. Both take the class of develop's
  // lane, and the arrow that stays on main takes main's.
  const std::string arrows =
      R"~(<g class="commit-arrows">)~"
      R"~(<path d="M 10 0 L 10 70 A 20 20, 0, 0, 0, 30 90 L 60 90" class="arrow arrow1"/>)~"
      R"~(<path d="M 10 0 L 110 0" class="arrow arrow0"/>)~"
      R"~(<path d="M 60 90 L 90 90 A 20 20, 0, 0, 0, 110 70 L 110 0" class="arrow arrow1"/></g>)~";
  // A merge commit is drawn as two circles, of radius 9 and 6, the smaller on top. An ordinary
  // commit is a single circle of radius 10.
  const std::string dots =
      R"~(<g class="commit-bullets"><circle cx="10" cy="0" r="10" class="commit 0-79ad076 commit0"/>)~"
      R"~(<circle cx="60" cy="90" r="10" class="commit 1-9ada9cf commit1"/>)~"
      R"~(<circle cx="110" cy="0" r="9" class="commit 2-bf42304 commit0"/>)~"
      R"~(<circle cx="110" cy="0" r="6" class="commit commit-merge 2-bf42304 commit0"/></g>)~";
  // There are two labels for three commits, because the merge gets none. Each box is centred on
  // its commit before the rotation: -18.71875 + 57.4375 / 2 = 10. The trailing digits of
  // 28.168750000000003 come from floating-point arithmetic, so even regrouping a sum in the writer
  // can change these bytes.
  const std::string labels =
      R"~(<g class="commit-labels"><g transform="translate(-31.60625, 28.168750000000003) rotate(-45, 0, 0)">)~"
      R"~(<rect class="commit-label-bkg" x="-18.71875" y="13.5" width="57.4375" height="15"/>)~"
      R"~(<text x="-16.71875" y="25" class="commit-label">0-79ad076</text></g>)~"
      R"~(<g transform="translate(-31.60625, 28.168750000000003) rotate(-45, 50, 90)">)~"
      R"~(<rect class="commit-label-bkg" x="31.28125" y="103.5" width="57.4375" height="15"/>)~"
      R"~(<text x="33.28125" y="115" class="commit-label">1-9ada9cf</text></g></g></svg>)~";
  // Comparing everything after the style sheet fixes the order too: arrows over lanes, dots over
  // arrows, labels last. Any element added in between fails the test.
  EXPECT_EQ(svg.substr(svg.find("</style>")), lanes + arrows + dots + labels);

  // The left edge comes from develop's name box, -100.5 - 19 = -119.5. The bottom is that of the
  // second commit label, 103.5 + 15 + 28.16875 = 146.66875, which takes in the label's shift but
  // not its rotation.
  const GitGraphBounds b = gitgraph_bounds(*parse_gitgraph(kExample));
  EXPECT_EQ(b.min_x, -119.5);
  EXPECT_EQ(b.min_y, -11);
  EXPECT_EQ(b.max_y, 146.66875);
}

TEST(MermaidGitGraph, StyleSheetTakesTheThemesColours) {
  const std::string svg = gitgraph_svg("gitGraph\ncommit", MermaidTheme::dark());
  EXPECT_NE(
      svg.find(R"~(<style>#my-svg{font-family:"trebuchet ms",verdana,arial,sans-serif;font-size:16px;fill:#ffffff;})~"
               "#my-svg .commit-id,#my-svg .commit-msg,#my-svg .branch-label{fill:lightgrey;color:lightgrey;"
               "font-family:'trebuchet ms',verdana,arial,sans-serif;font-family:var(--mermaid-font-family);}"
               "#my-svg .branch-label0{fill:#ffffff;}#my-svg .commit0{stroke:hsl(240, 100%, 46.2745098039%);"
               "fill:hsl(240, 100%, 46.2745098039%);}"),
      std::string::npos);
  // The general branch rule follows directly on arrow7, so the numbered colour rules end at 7.
  EXPECT_NE(svg.find("#my-svg .arrow7{stroke:hsl(0, 100%, 46.2745098039%);}"
                     "#my-svg .branch{stroke-width:1;stroke:#888888;stroke-dasharray:2;}"),
            std::string::npos);
  EXPECT_NE(svg.find("#my-svg .commit-merge{stroke:#2d2d2d;fill:#2d2d2d;}"), std::string::npos);
  EXPECT_NE(svg.find("#my-svg .gitTitleText{text-anchor:middle;font-size:18px;fill:#ffffff;}</style>"),
            std::string::npos);
  EXPECT_NE(svg.find("background-color: #1e1e1e;"), std::string::npos);
}

// Without commits the lane has length 0, and the picture is just the name box: its left edge at
// -72 - 19 = -91 and a margin of 8 on both sides give the width of 107. The three groups are still
// written, though empty.
TEST(MermaidGitGraph, NoCommitsShowsTheMainLaneOnly) {
  const std::string svg = gitgraph_svg("gitGraph");
  EXPECT_NE(svg.find(R"~(style="max-width: 107px; background-color: #ffffff;" viewBox="-99 -19 107 37")~"),
            std::string::npos);
  EXPECT_NE(svg.find(R"~(<line x1="0" y1="0" x2="0" y2="0" class="branch branch0"/>)~"), std::string::npos);
  EXPECT_NE(
      svg.find(R"~(<g class="commit-arrows"></g><g class="commit-bullets"></g><g class="commit-labels"></g></svg>)~"),
      std::string::npos);
}

TEST(MermaidGitGraph, NinthBranchHasNoColourRule) {
  std::string text = "gitGraph\n";
  // main is lane 0, so b8 is lane 8, the ninth. The merge into main is needed to get an arrow
  // carrying that lane's number.
  for (int i = 1; i <= 8; ++i) text += "branch b" + std::to_string(i) + "\n";
  text += "checkout b8\ncommit\ncheckout main\nmerge b8\n";
  const std::string svg = gitgraph_svg(text);
  // Lane numbers go into the class names without wrapping round. The sheet has rules for 0 to 7,
  // so these elements keep their class but find no numbered colour rule.
  for (const char* cls : {"branch branch8", "label8", "branch-label8", "commit8", "arrow arrow8"})
    EXPECT_NE(svg.find(cls), std::string::npos) << cls;
  EXPECT_EQ(svg.find(".commit8{"), std::string::npos);
}

// The writer checks the theme's colours itself: a direct call cannot put markup in the sheet.
TEST(MermaidGitGraph, ThemeColoursAreChecked) {
  // Starts from the dark theme so that the fallback can be told apart: a rejected background turns
  // into the light #ffffff and not the dark #1e1e1e. The fields left untouched must keep their
  // dark values, so the check works on each colour and does not replace the whole theme.
  MermaidTheme hostile = MermaidTheme::dark();
  hostile.background = ";}</style><script>x</script>";
  hostile.primary_color = "red;}</style><g onload='x'>";
  hostile.primary_text_color = "url(javascript:x)";
  const std::string svg = gitgraph_svg(kExample, hostile);
  EXPECT_EQ(svg.find("<script"), std::string::npos);
  EXPECT_EQ(svg.find("onload"), std::string::npos);
  EXPECT_EQ(svg.find("javascript"), std::string::npos);
  EXPECT_NE(svg.find("background-color: #ffffff;"), std::string::npos);  // the light palette's colour instead
  EXPECT_NE(svg.find(".branch{stroke-width:1;stroke:#888888;"), std::string::npos)
      << "the dark theme's own colour stays";

  // Sends similar values through the public entry point, where they arrive as theme variables in
  // the front matter. The doubled escaping leaves a backslash and a quote in the text, which is a
  // quote inside the YAML string.
  const auto through_entry = mermaid_to_svg::render_mermaid_to_svg(
      "---\nconfig:\n  themeVariables:\n    background: \";}</style><script>x</script>\"\n"
      "    primaryColor: \"red\\\"/><g onload='x'\"\n---\n" +
      std::string(kExample));
  // Unusable colours do not make the call fail; a drawing is still expected.
  ASSERT_TRUE(through_entry);
  EXPECT_EQ(through_entry->find("<script"), std::string::npos);
  EXPECT_EQ(through_entry->find("onload"), std::string::npos);
  EXPECT_EQ(mermaid_svg_testing::svg_problem(*through_entry), "");
}

TEST(MermaidGitGraph, BranchNamesStayInTheirElement) {
  // Combines markup characters, two control characters and byte sequences that are not valid
  // UTF-8. The name holds no space, since a branch name ends at the first one.
  const std::string odd = "a<b>\"q\"'&\x01\x7F\xC3\x28\xED\xA0\x80";
  // Branch and checkout get the same bytes, so the commit lands on this lane and the name is drawn
  // as its label.
  const std::string svg = gitgraph_svg("gitGraph\nbranch " + odd + "\ncheckout " + odd + "\ncommit\n");
  EXPECT_NE(svg.find("a&lt;b&gt;&quot;q&quot;&apos;&amp;"), std::string::npos);
  EXPECT_EQ(svg.find("<b>"), std::string::npos);
  // XML 1.0 has no way to write this character, not even as an escape, so it must be gone from the
  // output altogether.
  EXPECT_EQ(svg.find('\x01'), std::string::npos);
}
