// Flowchart and state-diagram parsing: statement rows and error texts.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <mermaid_to_svg/parser.hpp>

namespace {

using namespace mermaid_to_svg::ast;
using mermaid_to_svg::parser::normalize_label;
using mermaid_to_svg::parser::parse_mermaid;
using mermaid_to_svg::state_diagram::parse_state_diagram;

// Gives "ok" for accepted input, so passing and failing cases can share one table. The flag picks
// the state-diagram parser, whose result is handled exactly like the flowchart one.
std::string error_of(std::string_view text, bool state = false) {
  const auto r = state ? parse_state_diagram(text) : parse_mermaid(text);
  return r ? std::string("ok") : r.error().to_string();
}

// Records a failure and returns an empty list when parsing fails, so the caller's comparison goes
// on without reading a missing graph.
std::vector<Statement> statements_of(std::string_view text) {
  const auto r = parse_mermaid(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().to_string());
  return r ? r->statements : std::vector<Statement>{};
}

// A label of nullopt stands for a node named without brackets, which differs from an empty label.
// The default shape is the one that square brackets or a bare id give.
Node node(std::string id, std::optional<std::string> label, NodeShape shape = NodeShape::Rectangle) {
  return Node{std::move(id), std::move(label), shape};
}
// The defaults describe a plain "-->" without text, so rows spell out only what differs.
Edge edge(std::string from, std::string to, std::optional<std::string> label = std::nullopt,
          EdgeKind kind = EdgeKind::Arrow) {
  return Edge{std::move(from), std::move(to), std::move(label), kind};
}

}  // namespace

TEST(MermaidParser, HeaderErrors) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "Parse error at line 1: Expected graph declaration"},
      {"\n%% c\n  \n", "Parse error at line 4: Expected graph declaration"},
      {"graph", "Parse error at line 1: Expected 'graph' or 'flowchart' declaration"},
      {"\n\nGraph TD", "Parse error at line 3: Expected 'graph' or 'flowchart' declaration"},
      {"graph TD;", "Invalid graph direction: TD;"},
      {"graph  ", "Parse error at line 1: Expected 'graph' or 'flowchart' declaration"},
      {"flowchart-elk TD", "Unsupported diagram type: flowchart-elk"},
      {"classDiagram-v2", "Unsupported diagram type: classDiagram-v2"},
      {"graph TD\nA -- B", "Parse error at line 2: Invalid edge syntax: -- B"},
      {"graph TD\n\n%%x\nA --> B -. C", "Parse error at line 4: Invalid edge syntax: -. C"},
      {"graph td\nA", "ok"},
      {"flowchart RL extra words", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
  EXPECT_EQ(parse_mermaid("graph bt")->direction, Direction::BottomUp);
  EXPECT_EQ(parse_mermaid("graph Lr")->direction, Direction::LeftRight);
}

TEST(MermaidParser, StatementRows) {
  // In these rows a line's nodes come before its edges, left to right, and a repeated id is not
  // merged: A[x] --> A[y] gives two A nodes. An endpoint that is no valid node adds no node row,
  // yet the edge keeps its raw text, as with "B;". A label without an id lends its letters as the
  // id, "x y" becoming "xy". An "end" outside a subgraph stops the reading, so C-->D yields
  // nothing.
  const struct {
    const char* body;
    std::vector<Statement> statements;
  } cases[] = {
      {"A[Start] --> B{Is it?} -->|Yes| C((End))",
       {node("A", "Start"), node("B", "Is it?", NodeShape::Rhombus), node("C", "End", NodeShape::Circle),
        edge("A", "B"), edge("B", "C", "Yes")}},
      {"A -- some text --> B", {node("A", std::nullopt), node("B", std::nullopt), edge("A", "B", "some text")}},
      {"A --> |x| B", {node("A", std::nullopt), edge("A", "|x| B")}},
      {"A-->B;", {node("A", std::nullopt), edge("A", "B;")}},
      {"[Hello, World]", {node("HelloWorld", "Hello, World")}},
      {"A[\"quoted\"]", {node("A", "quoted")}},
      {"A['x<br>y']", {node("A", "x\ny")}},
      {"A(r) --- B([s]) -.- C[(c)] ==> D[[d]] === E{{h}} -.-> F>a]",
       {node("A", "r", NodeShape::RoundedRect), node("B", "s", NodeShape::Stadium), node("C", "c", NodeShape::Cylinder),
        node("D", "d", NodeShape::Subroutine), node("E", "h", NodeShape::Hexagon),
        node("F", "a", NodeShape::Asymmetric), edge("A", "B", std::nullopt, EdgeKind::Open),
        edge("B", "C", std::nullopt, EdgeKind::DottedOpen), edge("C", "D", std::nullopt, EdgeKind::ThickArrow),
        edge("D", "E", std::nullopt, EdgeKind::ThickOpen), edge("E", "F", std::nullopt, EdgeKind::DottedArrow)}},
      {"A -. t .-> B == u === C -- v --- D -. w .- E",
       {node("A", std::nullopt), node("B", std::nullopt), node("C", std::nullopt), node("D", std::nullopt),
        node("E", std::nullopt), edge("A", "B", "t", EdgeKind::DottedArrow), edge("B", "C", "u", EdgeKind::ThickOpen),
        edge("C", "D", "v", EdgeKind::Open), edge("D", "E", "w", EdgeKind::DottedOpen)}},
      {"A -->|no close B", {node("A", std::nullopt), edge("A", "|no close B")}},
      {"A -->", {node("A", std::nullopt)}},
      {"A(b)) \n A{b}} \n A-1 \n A B \n classDef x fill:#f00 \n click A call", {}},
      {"A[x] --> A[y]", {node("A", "x"), node("A", "y"), edge("A", "A")}},
      {"A-->B\nend\nC-->D", {node("A", std::nullopt), node("B", std::nullopt), edge("A", "B")}},
      {"style A fill:#f9f,stroke:#333, color : red",
       {Style{"A", {{"fill", "#f9f"}, {"stroke", "#333"}, {"color", "red"}}}}},
      {"style A", {Style{"A", {}}}},
      {"A[\"a -- b\"] --> B", {node("A", "a -- b"), node("B", std::nullopt), edge("A", "B")}},
      {">a]", {node("", "a", NodeShape::Asymmetric)}},
      {"(x y)", {node("xy", "x y", NodeShape::RoundedRect)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(statements_of(std::string("graph TD\n") + c.body), c.statements) << c.body;
  }
}

TEST(MermaidParser, Subgraphs) {
  // A title of several words gets a generated id, while a single word is its own id, even "t[open"
  // with its bracket left open. Only generated ids advance the counter: "My Box", "x y" and "never
  // closed" get 0, 1 and 2, and the named ones in between use none. The end of the input closes a
  // subgraph that is still open.
  const auto s = statements_of(
      "graph LR\nsubgraph My Box\nA\nsubgraph one[Title]\nB\nend\nend\nsubgraph two\nC\nend\nsubgraph x y\nend\n"
      "subgraph t[open\nend\nsubgraph never closed");
  // Checked before indexing. The count is five because "one" is nested in the first box and does
  // not appear at the top level.
  ASSERT_EQ(s.size(), 5u);
  const auto& box = std::get<Subgraph>(s[0]);
  EXPECT_EQ(box.id, "subGraph0");
  EXPECT_EQ(box.label, "My Box");
  ASSERT_EQ(box.statements.size(), 2u);
  // The inner subgraph is stored as a statement of the outer one, after node A, so nesting and
  // source order both survive.
  EXPECT_EQ(std::get<Subgraph>(box.statements[1]), (Subgraph{"one", "Title", {Statement{node("B", std::nullopt)}}}));
  EXPECT_EQ(std::get<Subgraph>(s[1]), (Subgraph{"two", std::nullopt, {Statement{node("C", std::nullopt)}}}));
  EXPECT_EQ(std::get<Subgraph>(s[2]).id, "subGraph1");
  EXPECT_EQ(std::get<Subgraph>(s[3]).id, "t[open");
  EXPECT_EQ(std::get<Subgraph>(s[4]).id, "subGraph2");
}

TEST(MermaidParser, Labels) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{" \"a\" ", "a"},
               {"'a'", "a"},
               {"\"", "\""},
               {"'a\"", "'a\""},
               {"&amp;lt;", "&lt;"},
               {"&lt;b&gt; &quot;&#39;&apos;", "<b> \"''"},
               {"a\\nb<br/>c<BR />d", "a\nb\nc\nd"},
               {"<b>x</b>", "<b>x</b>"}};
  // Quotes are removed only as a matching pair, so a single quote mark or a mixed pair stays.
  // Entities are decoded once: "&amp;lt;" becomes "&lt;" and must not go on to "<". Line breaks
  // come from br tags in either case and from a written backslash followed by n; other tags are
  // kept as text.
  for (const auto& c : cases) EXPECT_EQ(normalize_label(c.in), c.out) << c.in;
}

TEST(MermaidParser, LimitsAreParseErrors) {
  std::string many = "graph TD\n";
  for (int i = 0; i <= 1000; ++i) many += "n" + std::to_string(i) + "\n";
  EXPECT_EQ(error_of(many), "Parse error at line 1002: More than 1000 nodes");
  // The same two ids are repeated so that only the edge limit can trip: 2001 lines mention nodes
  // 4002 times without reaching the limit of 1000 nodes.
  std::string edges = "graph TD\n";
  for (int i = 0; i < 2001; ++i) edges += "A-->B\n";
  EXPECT_EQ(error_of(edges), "Parse error at line 2002: More than 2000 edges");
  std::string states = "stateDiagram\n";
  for (int i = 0; i <= 1000; ++i) states += "state s" + std::to_string(i) + "\n";
  EXPECT_EQ(error_of(states, true), "Parse error at line 1002: More than 1000 states");
  std::string deep = "graph TD\n";
  for (int i = 0; i < 33; ++i) deep += "subgraph s" + std::to_string(i) + "\n";
  EXPECT_EQ(error_of(deep), "Parse error at line 34: Subgraphs nested deeper than 32 levels");
}

TEST(MermaidStateParser, RowsAndErrors) {
  // "[*]" means the start when it is the source and the end when it is the target, giving two
  // separate nodes without labels. Other states take their id as label. All nodes come first, in
  // order of first mention, followed by all edges.
  const auto g = parse_state_diagram("stateDiagram-v2\n[*] --> Idle\nIdle --> Busy : start\nBusy --> [*]");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->statements,
            (std::vector<Statement>{
                node("__start", std::nullopt, NodeShape::StateStart), node("Idle", "Idle", NodeShape::RoundedRect),
                node("Busy", "Busy", NodeShape::RoundedRect), node("__end", std::nullopt, NodeShape::StateEnd),
                edge("__start", "Idle"), edge("Idle", "Busy", "start"), edge("Busy", "__end")}));
  // Both spellings of the header must lead to the same statements.
  EXPECT_EQ(parse_state_diagram("stateDiagram\n[*] --> Idle\nIdle --> Busy : start\nBusy --> [*]")->statements,
            g->statements);
  // Check is mentioned by an edge before it is declared a choice: the declaration changes the
  // shape of the existing node, which keeps its place. The second "[*]" source reuses the one
  // start node. A missing source gives a state with an empty id, and nothing after the colon means
  // no edge label. "state Big {" adds Big as an ordinary state.
  const auto shapes = parse_state_diagram(
      "stateDiagram\n[*] --> A\n[*] --> Check\nstate Check <<choice>>\nstate Fork1 <<fork>>\nstate J <<join>>\n"
      "--> B : \nstate Big {");
  ASSERT_TRUE(shapes);
  EXPECT_EQ(shapes->statements,
            (std::vector<Statement>{node("__start", std::nullopt, NodeShape::StateStart),
                                    node("A", "A", NodeShape::RoundedRect), node("Check", "Check", NodeShape::Rhombus),
                                    node("Fork1", std::nullopt, NodeShape::ForkJoin),
                                    node("J", std::nullopt, NodeShape::ForkJoin), node("", "", NodeShape::RoundedRect),
                                    node("B", "B", NodeShape::RoundedRect), node("Big", "Big", NodeShape::RoundedRect),
                                    edge("__start", "A"), edge("__start", "Check"), edge("", "B")}));
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "Parse error at line 1: Expected 'stateDiagram' or 'stateDiagram-v2' declaration"},
      {"\n\ngraph TD", "Parse error at line 3: Expected 'stateDiagram' or 'stateDiagram-v2' declaration"},
      {"\n\nstateDiagram", "ok"},
      {"stateDiagram\nstate Big {\n}", "Parse error at line 3: Unrecognized stateDiagram line: }"},
      {"stateDiagram\n  A : description ", "Parse error at line 2: Unrecognized stateDiagram line: A : description"},
  };
  // The quoted line is trimmed of its outer spaces. A closing brace on its own is not a known
  // line, so the body of a composite state ends in an error at that brace.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text, true), c.error) << c.text;
}
