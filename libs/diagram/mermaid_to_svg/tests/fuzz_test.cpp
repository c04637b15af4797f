// Mutated diagram texts, fixed seed: every input gives an error or an SVG that parses as XML
// and loads in Qt SVG, of a size within a fixed multiple of the input's. QM_FUZZ_ITERATIONS
// sets a longer run.
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <mermaid_to_svg/limits.hpp>
#include <mermaid_to_svg/mermaid_to_svg.hpp>

#include "svg_test_support.hpp"

namespace {

// Renders damaged diagram texts and checks what comes back. `mutate` turns a hand-written seed
// into an input, `render_mermaid_to_svg` refuses it with a message or returns an SVG, and an SVG
// then passes the size bound, the search for non-finite numbers and `svg_problem`. `fuzz_kinds`
// runs that path over a table with one row of seeds per diagram kind, while one test runs it over
// the mixed list below. Another test does no mutation and renders three texts nested up to the
// node limit on a small stack. The tests share constant tables alone, and each generator starts
// from a fixed number, so the inputs of one test don't depend on another having run.
const std::vector<std::string> kSeeds = {
    "flowchart LR\nA[Start] --> B{Is it?} -->|Yes| C((End))\nB -- No --> A\n",
    "graph TD\nA -- some text --> B\nA --> |x| B\nA-->B;\n[Hello, World]\n",
    "graph TB\nsubgraph My Box\nA[\"quoted\"] -.-> B['x<br>y']\nend\nsubgraph one[Title]\nC[(db)] ==> D[[sub]]\nend\n"
    "one --> My Box\nstyle A fill:#f9f,stroke:#333, color : red\n",
    "graph RL\nA{{hex}} === B>asym] -. dotted .- C([stadium]) == thick ==> D(round)\nD --> A\nend\nE --> F\n",
    "stateDiagram-v2\n[*] --> Idle\nIdle --> Busy : start\nBusy --> [*]\nstate Check <<choice>>\nIdle --> Check\n"
    "state Fork1 <<fork>>\nCheck --> Fork1\n",
    "---\nconfig:\n  theme: dark\n  fontSize: \"20px\"\n  flowchart:\n    curve: linear\n    nodeSpacing: 80\n"
    "    wrappingWidth: 60\n  themeVariables: {primaryColor: \"#ff0000\", lineColor: 12}\n---\n"
    "flowchart BT\nA[a long label that wraps over several lines] --> B\nB --> B\n",
    "graph LR\nsubgraph S\nsubgraph T\nx --> y\nend\nend\nS --> z\nz --> T\n",
    "pie showData\ntitle Pets & 'more'\n\"Dogs\" : 42\nCats : 58\nFish: 0.5\n",
    "pie\nonly: 1\n",
    "info\n",
    "sequenceDiagram\ntitle Login <flow>\nautonumber 10 5\nparticipant W as Web<br/>Server\nactor U as User\n"
    "U->>+W: open\nW-->>-U: page\nloop every minute\nalt ok\nU-)W: ping\nelse failed\nU--xW: retry\nend\nend\n"
    "Note over U,W: a#59;b\nnote right of W: right\nnote left of U: left\nW->>W: self\nrect rgb(1,2,3)\n"
    "U<<-->>W: both\nend\nbox Team\nparticipant X\nend\naccDescr {\nx\n}\n",
    "sequenceDiagram\nloop a\nloop b\nloop c\nloop d\nloop e\nloop f\nA->>B: deep\nend\nend\nend\nend\nend\nend\n",
    "kanban\nTodo\n  Fix login @{ assigned: 'dev1', priority: 'Very High', ticket: T-1 }\n  Card @{ label: 42 }\n"
    "backlog[Backlog]\n\tNote @{ unfinished\n  x @{ a: [1, {b: c}] }\n",
    "mindmap\n  root((Ideas))\n    a[b]c]\n      h{{hex}}\n      b))bang((\n    ::icon(x)\n    r(round)\n  less\n",
    "block-beta\ncolumns 2\nblock:g\nA[\"Start\"] --> B['End']\nend\nspace\nC[x --> y]\n[x]\nQ&A --> A\n",
    "C4Dynamic\ntitle Shop\nPerson(u, \"User, (main)\", d)\nSystem_Boundary(b, B, k) {\nContainerDb_Ext(db, D, T, x)\n"
    "SystemQueue(q, Q)\n}\nend\nRel(u, db, \"reads\", SQL)\nBiRel(db, nobody)\nRel(q, u)\n",
};

// Fragments that `mutate` inserts whole, since random single bytes would seldom form an arrow or a
// keyword. Headers of several diagram kinds are among them, so one can land in the middle of
// another kind's text. The NUL is built with a count because the literal "\0" would convert to an
// empty string. Some entries are malformed UTF-8, and others, such as \x01, are characters that
// XML 1.0 forbids even when they are encoded correctly, so the renderer can't copy its input
// through unchanged.
const std::vector<std::string> kTokens = {"-->",
                                          "---",
                                          "-.->",
                                          "-.-",
                                          "==>",
                                          "===",
                                          "-- t -->",
                                          "-. t .->",
                                          "== t ==>",
                                          "|",
                                          "|l|",
                                          "[",
                                          "]",
                                          "(",
                                          ")",
                                          "{",
                                          "}",
                                          "((",
                                          "))",
                                          "[(",
                                          ")]",
                                          "[[",
                                          "]]",
                                          "{{",
                                          "}}",
                                          ">",
                                          "\"",
                                          "'",
                                          std::string(1, '\0'),
                                          "\xFF",
                                          "\xC3",
                                          "\xE4\xB8",
                                          "\xED\xA0\x80",
                                          "\n",
                                          "\r\n",
                                          "subgraph ",
                                          "subgraph x[y]\n",
                                          "end\n",
                                          "end",
                                          "style ",
                                          ":",
                                          "fill:",
                                          "<br>",
                                          "&amp;",
                                          "&lt;",
                                          "%%",
                                          "---\n",
                                          "[*]",
                                          "state ",
                                          "<<choice>>",
                                          "<<fork>>",
                                          " ",
                                          "\t",
                                          "\xE5\xAD\x97",
                                          "\xF0\x9F\x98\x80",
                                          "\x01",
                                          "\xEF\xBF\xBF",
                                          "graph TD\n",
                                          "stateDiagram\n",
                                          "A",
                                          "B",
                                          "_",
                                          "-",
                                          "    ",
                                          ";",
                                          "\\n",
                                          "->>",
                                          "-->>",
                                          "<<->>",
                                          "--x",
                                          "-)",
                                          "+",
                                          "Note over A,B: ",
                                          "note right of ",
                                          "activate A\n",
                                          "deactivate A\n",
                                          "loop x\n",
                                          "else\n",
                                          "autonumber\n",
                                          "participant ",
                                          " as ",
                                          "title ",
                                          "showData",
                                          "sequenceDiagram\n",
                                          "pie\n"};

// Takes the seed by value, so the table entry stays intact for later inputs. The result depends on
// the seed, the tokens and the generator's state alone. Numbers come from `rng() % n` and not from
// a standard distribution, whose output may differ between libraries, whereas the mt19937 sequence
// is fixed by the standard. `tokens` must not be empty, as its size is a divisor.
std::string mutate(std::string s, std::mt19937& rng, const std::vector<std::string>& tokens = kTokens) {
  // One to four rounds, each working on the result of the one before: a line duplicated in the
  // first round may be cut in half by the second.
  const int rounds = 1 + static_cast<int>(rng() % 4);
  for (int r = 0; r < rounds; ++r) {
    // A position from 0 to the size inclusive, so an insertion can also land after the last byte.
    // An earlier cut may have left the text empty, and then the position is 0 and no number is
    // drawn for it.
    const std::size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
    // Two of the six values insert a token, so insertion is twice as likely as any other change.
    switch (rng() % 6) {
      case 0:
      case 1: s.insert(pos, tokens[rng() % tokens.size()]); break;
      // Removes 0 to 7 bytes. `erase` stops at the end of the text, so a count that reaches past
      // it is fine, and with `pos` at the end nothing is removed. The bytes needn't match
      // character borders, so a multi-byte character may be split.
      case 2: s.erase(pos, rng() % 8); break;  // delete a few bytes
      // `pos` is at most the current size, so this can shorten the text but not pad it with NULs.
      // Position 0 leaves an empty text, which later rounds and the renderer have to accept.
      case 3: s.resize(pos); break;            // cut
      case 4: {                                // duplicate a line
        // Looks for the line break before `pos`. The search starts at `pos - 1` so that a `pos`
        // standing on a line break belongs to the line which that break ends; the test for 0 keeps
        // the subtraction from wrapping.
        const std::size_t start = s.rfind('\n', pos == 0 ? 0 : pos - 1);
        // Without an earlier line break the line starts at 0. Otherwise it starts just behind the
        // break, which may be the end of the text; the line is then empty and the insertion
        // changes nothing.
        const std::size_t from = start == std::string::npos ? 0 : start + 1;
        const std::size_t end = s.find('\n', from);
        // The line is taken with its line break, so that the copy stands on its own line. In
        // "pie\nonly: 1\n" with `pos` 6, `start` is 3, `from` is 4 and `end` is 11, so 8 bytes,
        // "only: 1\n", are copied. A last line without a break is taken to the end, and its copy
        // then runs on in the same line: "ab" becomes "abab".
        const std::string line = s.substr(from, end == std::string::npos ? std::string::npos : end - from + 1);
        // `line` is a separate string, so the insertion can't disturb what it is copying. Putting
        // the copy in front of the original gives the same text as putting it behind, and needs no
        // case for a missing line break.
        s.insert(from, line);
        break;
      }
      default:
        // Overwrites one byte with any of the 256 values, which may break a UTF-8 sequence or
        // happen to equal the old byte. A `pos` at the end is moved back to the last byte; the
        // check for an empty text must come first, because there is no last byte then and `pos -
        // 1` would wrap.
        if (!s.empty()) s[pos == s.size() ? pos - 1 : pos] = static_cast<char>(rng() % 256);
    }
  }
  return s;
}

// The chart kinds, each with its own seeds: numbers near the limits, signs, exponents and
// brackets, besides the common tokens.
const std::vector<std::vector<std::string>> kChartSeeds = {
    {"packet-beta\ntitle TCP <'hdr'>\n0-15: \"Source Port\"\n16-31: 'Destination Port'\n32-63: Sequence\n64: f\n"
     "65-95: \"\n",
     "packet-beta\n4294967200-4294967295: top\n", "packet-beta\n+8-+15: x\n16-32767: wide\n"},
    {"sankey-beta\nA,B,10\nA,C,5\nB,D,2.5e0\nC,D,-1\nD,D,3\n", "sankey-beta\nx,y,1e100\ny,z,-1e100\n,,0\n",
     "sankey-beta\nC,D,1\nB,C,1\nA,B,1\nD,A,1\n"},
    {"quadrantChart\ntitle Reach\nx-axis Low --> High\ny-axis Bottom --> Top\nquadrant-1 Expand\nquadrant-2 "
     "Promote\nquadrant-3 Re-evaluate\nquadrant-4 Improve\n\"Point A\": [0.3, 0.6]\nB: [-0.5, 7]\n",
     "quadrantChart\nquadrant-7 x\nquadrant--2147483648 y\np: [1e100, -1e-100]\n"},
    {"xychart-beta horizontal\ntitle \"Sales 'Q1'\"\nx-axis Months [jan, \"feb, mar\", apr]\ny-axis \"Revenue\" 0 --> "
     "5000\nline [100, 2500.5, 4000]\nline []\nline [1e3, -2e2]\nbar [1]\n",
     "xychart-beta\nx-axis -1e100 --> 1e100\ny-axis 5000 --> 0\nline [1e100, -1e100, 0.1]\n",
     "xychart-beta\ny-axis 0 --> 1e-15\nline [1, 2, 3]\n"},
    {"radar-beta\naxis A, B, C, D\ncurve one{1, 1, 1, 1}\ncurve two{4, -2, 0.5e1, 3}\ncurve short{1}\n",
     "radar-beta\naxis x\ncurve {1e-300}\ncurve big{1e100}\n"},
};

// One list for the five chart kinds. 4294967295 is the largest unsigned 32-bit number and
// 4294967296 the first that doesn't fit; 2147483648 is one past the signed range. The bare
// exponents take effect when they land behind a digit: "e308" after the 5000 of a seed gives
// 5000e308, which is beyond a double, while "e-308" takes a value down to where doubles lose
// precision. "nan" and "inf" are there because some number parsers accept them as values.
const std::vector<std::string> kChartTokens = {"0",
                                               "1",
                                               "-1",
                                               "+",
                                               "-",
                                               ".",
                                               "e",
                                               "E",
                                               "e308",
                                               "e-308",
                                               "1e100",
                                               "1e101",
                                               "4294967295",
                                               "4294967296",
                                               "2147483648",
                                               "32767",
                                               "nan",
                                               "inf",
                                               "[",
                                               "]",
                                               "{",
                                               "}",
                                               ",",
                                               ":",
                                               "-->",
                                               "\"",
                                               "'",
                                               " ",
                                               "\n",
                                               "\r\n",
                                               "%%",
                                               std::string(1, '\0'),
                                               "\xFF",
                                               "\xC3",
                                               "\xED\xA0\x80",
                                               "\xE5\xAD\x97",
                                               "<",
                                               "&",
                                               "title ",
                                               "x-axis ",
                                               "y-axis ",
                                               "line ",
                                               "axis ",
                                               "curve ",
                                               "quadrant-1 "};

// Kanban boards, mind maps, block and C4 diagrams, each with its own seeds: indentation,
// metadata YAML, shape marks, macro arguments and boundaries.
const std::vector<std::vector<std::string>> kBoardSeeds = {
    {"kanban\nTodo\n  Fix login @{ assigned: 'dev1', priority: 'Very High', ticket: T-1 }\n  Card @{ label: 42 }\n"
     "backlog[Backlog]\n\tNote @{ unfinished\n  x @{ a: [1, {b: c}] }\n",
     "---\nconfig:\n  kanban:\n    ticketBaseUrl: 'https://t/#TICKET#'\n---\nkanban\n  id1[Todo]\n    docs[Create "
     "Documentation]\n    id2[\"Draft <b>'x'</b>\"]@{ ticket: MC-2037, assigned: 'knsv', priority: 'High' }\n"
     "  id3[Done]\n    id4[Low] @{ priority: 'Very Low', label: true }\n",
     "kanban\nA\n  b @{ a: {b: {c: {d: [[[[1]]]]}}} }\n  c @{ priority: 'Low', assigned: \"\" }\n"},
    {"mindmap\n  root((Ideas))\n    a[b]c]\n      h{{hex}}\n      b))bang((\n    ::icon(x)\n    r(round)\n  less\n",
     "mindmap\nRoot\n  A\n    A1\n    A2\n      A21\n  B(\"quoted 'b'\")\n  C)cloud(\n  :::urgent large\n  D\n",
     "mindmap\n\troot[\"<x>&\"]\n\t\ta\n\t\t\tb\n\t\t\t\tc\n\t\td\n"},
    {"block-beta\ncolumns 2\nblock:g\nA[\"Start\"] --> B['End']\nend\nspace\nC[x --> y]\n[x]\nQ&A --> A\n",
     "block-beta\ncolumns 3\na:2 b(round) c((circle))\nspace:2 d>flag] e{diamond}\nblock:grp:3\ncolumns auto\nf g\n"
     "end\na -- label --> f\nclassDef red fill:#f00,stroke:#333\nclass a,b red\nstyle c fill:#0f0\n",
     "block-beta\ncolumns 1\nblock\nblock\nblock\nx\nend\nend\nend\nx --> x\ny<[\"arrow\"]>(right)\n"},
    {"C4Dynamic\ntitle Shop\nPerson(u, \"User, (main)\", d)\nSystem_Boundary(b, B, k) {\nContainerDb_Ext(db, D, T, x)\n"
     "SystemQueue(q, Q)\n}\nend\nRel(u, db, \"reads\", SQL)\nBiRel(db, nobody)\nRel(q, u)\n",
     "C4Context\ntitle System Context\nEnterprise_Boundary(b0, \"Bank\") {\nPerson(customerA, \"Customer A\", \"A "
     "customer\")\nPerson_Ext(c, \"C\")\nSystem(SystemAA, \"Internet Banking\", \"Lets <customers> view\")\n"
     "Enterprise_Boundary(b1, \"Inner\") {\nSystemDb_Ext(e, \"Mainframe\", \"Stores\")\n}\n}\n"
     "Rel(customerA, SystemAA, \"Uses\")\nRel_Back(e, c, \"x\", \"y\")\n"
     "UpdateRelStyle(customerA, SystemAA, $textColor=\"blue\", $offsetY=\"-40\")\n"
     "UpdateLayoutConfig($c4ShapeInRow=\"3\", $c4BoundaryInRow=\"1\")\n",
     "C4Container\nContainer_Boundary(c1, \"App\") {\nContainer(spa, \"SPA\", \"JS\", \"\")\n"
     "ComponentQueue(q, \"Q\", , )\n}\nDeployment_Node(n, \"Node\") {\nNode(m, m)\n}\nRel_U(spa, q, \"a\")\n"},
};

// One row for each row of `kBoardSeeds`, in the same order: kanban, mind map, block, C4. The rows
// are paired by index alone, so a kind added or moved in one table has to be added or moved in the
// other. The runs of spaces and the tab matter in the first two rows, where indentation decides
// what belongs to what.
const std::vector<std::vector<std::string>> kBoardTokens = {
    {"@{", " }", "assigned: ", "priority: ", "'Very High'", "ticket: ", "label: ", "[1, 2]", "{a: {b: 1}}", "&x", "*x",
     "!!str ", "? ", "- ", "|\n", "kanban\n", "  ", "    ", "\t"},
    {"((", "))", ")", "(", "{{", "}}", "[", "]", "::icon(fa)", ":::cls", "  ", "    ", "\t", "mindmap\n", "root",
     std::string(40, ' ')},
    {"block-beta\n",
     "columns ",
     "columns auto",
     "3",
     "-1",
     "99999",
     "block:",
     "block\n",
     "end\n",
     "space",
     ":2",
     ":0",
     ":999999",
     "-->",
     "---",
     "-- t -->",
     "<[",
     "]>",
     "(right)",
     "(up)",
     "classDef c fill:#f00\n",
     "class A c\n",
     "style A fill:#0f0\n",
     "A",
     "B",
     "Q&A"},
    {"Person(",
     "Person_Ext(",
     "System(",
     "SystemDb(",
     "SystemQueue_Ext(",
     "Container(",
     "ComponentDb(",
     "Boundary(",
     "System_Boundary(",
     "Enterprise_Boundary(",
     "Deployment_Node(",
     "Node_L(",
     "Rel(",
     "BiRel(",
     "Rel_Back(",
     "RelIndex(",
     "UpdateElementStyle(",
     "UpdateRelStyle(",
     "UpdateLayoutConfig(",
     "$c4ShapeInRow=",
     "$offsetX=",
     "\"0\"",
     "\"-99999\"",
     ",",
     ", ",
     ")",
     "(",
     "{\n",
     "}\n",
     "end\n",
     "\"",
     "title ",
     "C4Context\n",
     "C4Dynamic\n",
     "C4Deployment\n",
     "\xE5\xAD\x97\xE5\xAD\x97"},
};

// Timelines, gantt charts, git graphs and user journeys, each with its own seeds: dates and
// durations at the 32-bit edges, colons, commands and scores.
const std::vector<std::vector<std::string>> kTimelineSeeds = {
    {"timeline\ntitle History\n2021 : Launch\n: second\n2022 : a : b\n",
     "timeline\nsection A\n2020\n2021 : x\nsection B\n2022 : y\n: z\n# note\n%% c\nsection Empty\n",
     "timeline\npre : p\nsection " + std::string(40, 's') + "\n:x\ntitle\nsection\n"},
    {"gantt\ntitle Plan\ndateFormat YYYY-MM-DD\nsection Build\nDesign : a1, 2024-01-01, 3d\n"
     "Build : a2, after a1, 1w\nsection Ship\nTest : a3, 2024-02-30, -2d\n",
     "gantt\na : x, 1970-01-01, 2147483647d\nb : y, after x, -2147483648w\nc : z, 2147483647-12-31, 1d\n",
     "gantt\nT : a, , 2024-1-5, 2D, extra\nsection S\nU : b, after a, 0d\n"},
    {"gitGraph\ncommit\nbranch develop\ncheckout develop\ncommit\ncheckout main\nmerge develop\ncommit\n",
     "gitGraph LR:\ncommit id: \"x\"\ncheckout feature\ncommit\nmerge main\nmerge nowhere\nbranch b\n",
     "gitGraph\nbranch a\nbranch b\nbranch c\nbranch d\nbranch e\nbranch f\nbranch g\nbranch h\ncheckout h\n"
     "commit\ncheckout main\nmerge h\n"},
    {"journey\ntitle My day\nsection Go to work\nMake tea: 5: Me\nGo upstairs: 3: Me, Cat\nDo work: 1: Me\n",
     "journey\nearly: 0\nsection A\nTask: 7: a, b, c, d, e, f, g\nsection B\nx: -2147483648\nsection A\n"
     "y: 2147483647: A: B, , C\n",
     "journey\nT: +4\nsection S\n::U:: 2 ::\n"},
};

// Paired by index with `kTimelineSeeds`: timeline, gantt, git graph, journey. The gantt row holds
// the two ends of the signed 32-bit range and a day that no calendar has, 2024-02-30. The journey
// row holds 2147483648, one more than a signed 32-bit score could take.
const std::vector<std::vector<std::string>> kTimelineTokens = {
    {"timeline\n", "title ", "section ", ": ", " : ", "#", "2021", std::string(40, 'x')},
    {"gantt\n", "title ", "section ", "dateFormat ", ", ", "after ", "a1", "2024-01-01", "2024-02-30", "-",
     "2147483647", "-2147483648", "d", "w", "W", "h", "3d", "1w", "0d"},
    {"gitGraph\n", "commit\n", "branch ", "checkout ", "merge ", "main", "develop", "x\n", "switch ", "cherry-pick "},
    {"journey\n", "title ", "section ", ": ", "5", "-1", "2147483648", "+", ", ", "Me", "Cat"},
};

// The SVG without its element content: numbers live in the markup, user text in content.
std::string markup_of(const std::string& svg) {
  std::string markup;
  // Starts outside content, so anything in front of the first tag would be kept as markup.
  bool in_content = false;
  for (const char c : svg) {
    // The state changes before the append for '<' and after it for '>', so both brackets are kept.
    // `<text x="1">info</text>` becomes `<text x="1"></text>`: the label's "inf" is gone, while an
    // x of "inf" would still be found.
    if (c == '<') in_content = false;
    if (!in_content) markup += c;
    if (c == '>') in_content = true;
  }
  return markup;
}

using mermaid_svg_testing::on_small_stack;

// The common tokens followed by a kind's own.
std::vector<std::string> with_common_tokens(const std::vector<std::string>& own) {
  std::vector<std::string> tokens = kTokens;
  // Nothing is removed as a duplicate, so a token found in both lists is picked more often. "title
  // " is in the common list and in the timeline row: with 85 common tokens and 8 own ones it has
  // two chances in 93.
  tokens.insert(tokens.end(), own.begin(), own.end());
  return tokens;
}

// Mutates each kind's seeds in turn (QM_FUZZ_ITERATIONS inputs a kind, 5000 unless set; the
// generator seeded with `rng_base` + the kind's index) and renders every input through the
// entry: an error with a message, or an SVG of at most `per_byte` bytes for each input byte
// plus `slack`, with no non-finite number in its markup, that parses as XML and loads in Qt
// SVG. More than a tenth of each kind's inputs must draw. `small_stack` runs each kind on a
// 256 KiB stack.
void fuzz_kinds(const std::vector<std::vector<std::string>>& seeds,
                const std::function<std::vector<std::string>(std::size_t kind)>& tokens_of,
                std::mt19937::result_type rng_base, std::size_t per_byte, std::size_t slack, bool small_stack) {
  int iterations = 5000;
  // A value that `atoi` reads as 0, such as a word, makes the loop run no input, and the count at
  // the end of `run` then fails the test, as 0 is not greater than 0. Such a setting can't pass
  // for a successful run.
  if (const char* env = std::getenv("QM_FUZZ_ITERATIONS")) iterations = std::atoi(env);
  for (std::size_t kind = 0; kind < seeds.size(); ++kind) {
    const std::vector<std::string> tokens = tokens_of(kind);
    // A lambda, so that the same body can run on this thread or on a small stack. It captures by
    // reference, including `tokens` and `kind` of this loop pass, so it must have finished before
    // the pass ends. It returns nothing because the ASSERT macros leave with a plain `return`: a
    // failed one ends this kind, and the loop goes on to the next.
    const auto run = [&] {
      // A fresh generator for each kind, so its inputs don't change when another kind gets new
      // seeds or tokens. Moving a kind within the table does change them. Only `mutate` draws from
      // it, so a longer run begins with the same inputs as a shorter one.
      std::mt19937 rng(static_cast<std::mt19937::result_type>(rng_base + kind));
      const auto& kind_seeds = seeds[kind];
      int drawn = 0;
      for (int i = 0; i < iterations; ++i) {
        // Takes the seeds in rotation, so they get an equal share to within one: of three seeds,
        // input 4 uses the one at index 1. A row without seeds would make this a division by zero.
        const std::string input = mutate(kind_seeds[static_cast<std::size_t>(i) % kind_seeds.size()], rng, tokens);
        const auto r = mermaid_to_svg::render_mermaid_to_svg(input);
        // A refusal is an accepted outcome as long as it says something. The check is an EXPECT,
        // so an empty message is reported and the remaining inputs still run.
        if (!r) {
          EXPECT_FALSE(r.error().to_string().empty());
          continue;
        }
        ++drawn;
        // Measured against the mutated input, not the seed. With 2000 and 8192, an input of 30
        // bytes may give at most 68,192 bytes; for an empty one the slack is the whole allowance.
        // The input is printed escaped, as it may hold NULs and broken UTF-8.
        ASSERT_LE(r->size(), per_byte * input.size() + slack) << testing::PrintToString(input);
        const std::string markup = markup_of(*r);
        ASSERT_EQ(markup.find("NaN"), std::string::npos) << testing::PrintToString(input);
        // Also finds "-inf" and "infinity". Since this is a plain substring search, an element
        // name, attribute name or fixed attribute value containing "inf", such as a class called
        // "info", would fail it too.
        ASSERT_EQ(markup.find("inf"), std::string::npos) << testing::PrintToString(input);
        // An empty string means that no problem was found; otherwise the text describes it and
        // appears in the failure along with the input and the SVG.
        const std::string problem = mermaid_svg_testing::svg_problem(*r);
        ASSERT_EQ(problem, "") << "input: " << testing::PrintToString(input) << "\n" << *r;
      }
      // Keeps the test from passing on refusals alone: of 5000 inputs at least 501 must draw. The
      // kind has no name in the tables, so its first seed, which opens with the diagram's header,
      // tells which one fell short. An ASSERT that fails in the loop skips this check.
      EXPECT_GT(drawn, iterations / 10) << kind_seeds[0];
    };
    if (small_stack) {
      on_small_stack(run);
    } else {
      run();
    }
  }
}

}  // namespace

// The token function indexes `kBoardTokens` with the kind's position in `kBoardSeeds`, unchecked,
// so the token table needs at least as many rows as the seed table.
TEST(MermaidFuzz, BoardKindsGiveAnErrorOrAValidSvg) {
  // A person statement of a few bytes repeats its icon (under 1 KB); every other statement
  // draws a few elements.
  fuzz_kinds(
      kBoardSeeds, [](std::size_t kind) { return with_common_tokens(kBoardTokens[kind]); }, 20261218, 2000, 8192, true);
}

// The large slack is for the gantt axis, whose ticks depend on the span of the dates and not on
// the length of the text. Spread over 1,001 ticks, 200,000 bytes leave about 199 for each, before
// the share that the input's own bytes add.
TEST(MermaidFuzz, TimelineKindsGiveAnErrorOrAValidSvg) {
  // A line of a few bytes draws a box, a face, a lane or a dot with its label; a gantt axis
  // adds at most 1,001 ticks whatever the span.
  fuzz_kinds(
      kTimelineSeeds, [](std::size_t kind) { return with_common_tokens(kTimelineTokens[kind]); }, 20261219, 2000,
      200000, false);
}

// The multiplier is twenty times that of the other kinds because a short packet line can name a
// huge bit range: an input of 20 bytes is allowed 808,192 bytes. The token function ignores the
// kind, as the charts share one list.
TEST(MermaidFuzz, ChartKindsGiveAnErrorOrAValidSvg) {
  // A packet line of 20 bytes may ask for the largest number of rows (about 400 bytes each);
  // every other statement draws a few elements. These parsers refuse a whole chart for one
  // bad row, so fewer inputs draw; enough still do.
  fuzz_kinds(
      kChartSeeds, [](std::size_t) { return with_common_tokens(kChartTokens); }, 20261217, 40000, 8192, false);
}

// Runs the mixed seeds with the common tokens on the calling thread. Unlike `fuzz_kinds` it has
// one generator for all seeds, so adding or moving a seed changes the inputs that follow. The 16
// seeds get 1250 inputs each in a run of 20,000. The ASSERTs stand in the test body itself, so the
// first that fails ends the whole test, including the count at its end.
TEST(MermaidFuzz, MutatedExamplesGiveAnErrorOrAValidSvg) {
  int iterations = 20000;
  if (const char* env = std::getenv("QM_FUZZ_ITERATIONS")) iterations = std::atoi(env);
  std::mt19937 rng(20261217);
  int drawn = 0;
  for (int i = 0; i < iterations; ++i) {
    const std::string input = mutate(kSeeds[static_cast<std::size_t>(i) % kSeeds.size()], rng);
    const auto r = mermaid_to_svg::render_mermaid_to_svg(input);
    if (!r) {
      EXPECT_FALSE(r.error().to_string().empty());
      continue;
    }
    ++drawn;
    // Each statement draws a bounded number of elements: the output stays within a fixed
    // multiple of the input.
    ASSERT_LE(r->size(), 2000 * input.size() + 4096) << input;
    // Searches the whole SVG, labels included, and not just the markup. That works because no seed
    // or common token contains "NaN"; adding one that does would call for `markup_of` here.
    ASSERT_EQ(r->find("NaN"), std::string::npos) << input;
    const std::string problem = mermaid_svg_testing::svg_problem(*r);
    ASSERT_EQ(problem, "") << "input: " << testing::PrintToString(input) << "\n" << *r;
  }
  // The mutations leave many inputs drawable: the run exercises the writer, not only errors.
  EXPECT_GT(drawn, iterations / 4);
}

// Random changes to short seeds don't come near the node limit, so the deepest nesting is built by
// hand. Code that recurses once per level has to fit kMaxNodes levels on the small stack; running
// out of it would end the process instead of failing an assertion.
TEST(MermaidFuzz, DeepestBoardInputsRunOnASmallStack) {
  using mermaid_to_svg::limits::kMaxNodes;
  on_small_stack([] {
    std::string outline = "mindmap\n";
    // Line i is indented by i spaces, so each node is the child of the one before and the tree is
    // kMaxNodes levels deep. The text grows with the square of the limit: for 4 nodes the indents
    // add up to 0 + 1 + 2 + 3 spaces.
    for (std::size_t i = 0; i < kMaxNodes; ++i) outline += std::string(i, ' ') + "n\n";
    std::string boundaries = "C4Context\n";
    // Each pass adds two elements, a boundary and a system, which is why the count is halved: a
    // limit of 10 would give 4 passes and 8 elements. The braces stay open, so each boundary lies
    // within the previous one. The limit must be at least 2, or the subtraction goes below zero
    // and the bound becomes huge.
    for (std::size_t i = 0; i < kMaxNodes / 2 - 1; ++i) {
      boundaries += "Boundary(b" + std::to_string(i) + ", B) {\nSystem(s" + std::to_string(i) + ", S)\n";
    }
    std::string blocks = "block-beta\n";
    // Opens kMaxNodes - 1 blocks and ends none, so each lies within the one before. Adding 1 to
    // `i` instead of subtracting from the limit can't wrap.
    for (std::size_t i = 0; i + 1 < kMaxNodes; ++i) blocks += "block:g" + std::to_string(i) + "\n";
    // Puts an edge into the innermost block, so drawing has to get down to the last level.
    blocks += "a --> b\n";
    // Pointers, because a braced list of strings would copy these long texts.
    for (const std::string* text : {&outline, &boundaries, &blocks}) {
      const auto r = mermaid_to_svg::render_mermaid_to_svg(*text);
      // These inputs have to draw; here a refusal is a failure. The message is evaluated only when
      // the check fails, so `error()` is asked for only when there is one. A failure returns from
      // the lambda and leaves out the remaining texts.
      ASSERT_TRUE(r) << r.error().to_string();
      // The first 40 bytes include the header, which is enough to tell the three texts apart
      // without printing a whole one.
      EXPECT_EQ(mermaid_svg_testing::svg_problem(*r), "") << text->substr(0, 40);
    }
  });
}

namespace {

// Class, entity-relationship and requirement diagrams, each with its own seeds: arrows and
// cardinalities, quotes, braces and blocks left open.
const std::vector<std::vector<std::string>> kStructureSeeds = {
    {"classDiagram\ndirection LR\nclass Animal {\n<<interface>>\n+String name\n+getName() String\n}\n"
     "Animal <|-- Duck\nDuck \"1\" --> \"*\" Egg : lays\nDuck *-- Wing\nDuck ..> Pond\nDuck : +swim()\n",
     "classDiagram\nclass A~T~\nA o.. B\nB ..|> C : x\nC <.. A\nA -- A\nclass D {\n%% open\n+x",
     "classDiagram\nclass <b>&'q' {\n\"x\"\n}\n<b>&'q' <|.. Z\n"},
    {"erDiagram\nCUSTOMER ||--o{ ORDER : places\nORDER }|..|{ ITEM : \"contains\"\nCUSTOMER {\nstring name "
     "PK\nint\n}\n",
     "erDiagram\nA |o--o| B\nB }o..|{ A : back\nA ||--|| A : self\nMy Entity {\n}\n}\n",
     "erDiagram\n<e>&'x' {\na b\n}\n<e>&'x' ||--|{ y : z\n"},
    {"requirementDiagram\ndirection LR\nrequirement r1 {\nid: 1\ntext: \"the text\",\nrisk: HIGH\nverifymethod: "
     "test\n}\n"
     "element e1\n{\ntype: simulation\ndocRef: x\n}\ne1 - satisfies -> r1\nr1 <- contains - e1\nr1 - traces -> ghost\n",
     "requirementDiagram\nfunctionalRequirement f{ one line }\nid: 2\n}\ndesignConstraint d {\n}\nf -derives-> d\n",
     "requirementDiagram\nrequirement <r>&'x' {\ntext: 'a<b'\n}\n<r>&'x' - rel<'> -> y\n"},
};

// One list for the class, entity-relationship and requirement kinds, so a cardinality mark can
// land in a class diagram and a class arrow in a requirement. Most arrows are listed in both
// directions, and the braces both with and without a line break, because a block may be opened or
// closed in the middle of a line.
const std::vector<std::string> kStructureTokens = {"<|--",
                                                   "--|>",
                                                   "*--",
                                                   "--*",
                                                   "o..",
                                                   "..o",
                                                   "-->",
                                                   "<--",
                                                   "<|..",
                                                   "..|>",
                                                   "..>",
                                                   "<..",
                                                   "--",
                                                   "..",
                                                   "||",
                                                   "|o",
                                                   "o|",
                                                   "o{",
                                                   "}o",
                                                   "|{",
                                                   "}|",
                                                   "->",
                                                   "<-",
                                                   " - ",
                                                   "{\n",
                                                   "}\n",
                                                   "{",
                                                   "}",
                                                   "<<",
                                                   ">>",
                                                   ":",
                                                   "\"",
                                                   "'",
                                                   "~",
                                                   "class ",
                                                   "direction ",
                                                   "requirement ",
                                                   "element ",
                                                   "id: ",
                                                   "text: ",
                                                   "risk: ",
                                                   "verifymethod: ",
                                                   "type: ",
                                                   "docRef: ",
                                                   " : ",
                                                   "classDiagram\n",
                                                   "erDiagram\n",
                                                   "requirementDiagram\n"};

}  // namespace

// Starts from the same number as the timeline test. The raw random numbers therefore repeat, but
// they pick from other seeds and tokens, so the inputs differ.
TEST(MermaidFuzz, StructureKindsGiveAnErrorOrAValidSvg) {
  // Each statement draws a box or a line with its label: a bounded number of elements.
  fuzz_kinds(
      kStructureSeeds, [](std::size_t) { return with_common_tokens(kStructureTokens); }, 20261219, 2000, 8192, true);
}
