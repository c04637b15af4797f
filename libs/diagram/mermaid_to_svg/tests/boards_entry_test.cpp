// Kanban boards, mind maps, block and C4 diagrams through the entry: the same text gives the
// same bytes on every call and thread.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <mermaid_to_svg/mermaid_to_svg.hpp>

#include "svg_test_support.hpp"

namespace {

using mermaid_to_svg::render_mermaid_to_svg;

// Whole diagrams, each with its kind on the first line, where the entry looks to choose a parser.
// Between them they mix quoted and bare metadata, implicit and given ids, several node shapes,
// nesting and links.
const std::vector<std::string> kBoards = {
    "kanban\nTodo\n  Write notes @{ assigned: 'ana', priority: 'High', ticket: T-7 }\n  Review\n"
    "done[Done]\n  Ship @{ label: 3.5 }\n",
    "mindmap\n  root((Ideas))\n    Alpha\n      a1\n      a2[square]\n      a3))bang((\n    Beta\n      b1\n"
    "    Gamma{{hex}}\n      g1\n      g2\n      g3\n      g4\n",
    "block-beta\ncolumns 3\na b c\nblock:grp:2\nd(round) e((circle))\nend\nf{diamond}\na --> e\nb -- x --> f\n"
    "c --> a\n",
    "C4Container\ntitle Shop\nPerson(u, \"User\", \"Buys\")\nSystem_Boundary(b, \"Shop\") {\n"
    "Container(web, \"Web\", \"C++\", \"Serves pages\")\nContainerDb(db, \"DB\", \"SQLite\")\n}\n"
    "System_Ext(pay, \"Payments\")\nRel(u, web, \"Uses\", \"HTTPS\")\nRel(web, db, \"Reads\")\n"
    "BiRel(web, pay, \"Charges\")\n",
};

TEST(MermaidBoards, SameBytesOnEveryThread) {
  // The plain calls on the test's own thread set the reference. Each list coming back from
  // render_on_threads must equal it as a whole, so a lost, swapped or altered picture fails as
  // well as a differing byte.
  std::vector<std::string> first;
  for (const std::string& text : kBoards) {
    const auto svg = render_mermaid_to_svg(text);
    // Stops before the dereferences below, which need a value.
    ASSERT_TRUE(svg) << svg.error().to_string();
    EXPECT_EQ(mermaid_svg_testing::svg_problem(*svg), "") << text;
    first.push_back(*svg);
  }
  for (const auto& out : mermaid_svg_testing::render_on_threads(kBoards)) EXPECT_EQ(out, first);
}

}  // namespace
