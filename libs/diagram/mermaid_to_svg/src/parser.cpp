/*
 * Turns Mermaid flowchart text into a graph of nodes, edges, subgraphs and styles, or returns the
 * first error it meets. parse() checks the first significant line for a keyword and a direction,
 * then parse_statements() walks the lines after it through the shared cursor_ and calls itself for
 * the body of a subgraph. A line holding an edge operator goes to parse_edge_chain(), which
 * alternates between match_operator() for the link and find_edge_start() for the end of the next
 * endpoint. Node lines and endpoints share try_parse_node(). The ids and counters live in the
 * Parser, so the limits span nested blocks.
 */
#include <array>
#include <unordered_set>

#include <mermaid_to_svg/limits.hpp>
#include <mermaid_to_svg/parser.hpp>
#include <unicode_text/unicode_text.hpp>

#include "text_util.hpp"

namespace mermaid_to_svg::parser {
namespace {

using ast::EdgeKind;
using ast::NodeShape;
using ast::Statement;
using error::MermaidError;

// Compared with the whole first word of the header, not with a prefix, so "stateDiagram" and
// "stateDiagram-v2" each need an entry. A match yields an "unsupported" error instead of a syntax
// error.
constexpr std::array<std::string_view, 27> kOtherKinds = {"pie",
                                                          "info",
                                                          "gantt",
                                                          "kanban",
                                                          "journey",
                                                          "mindmap",
                                                          "timeline",
                                                          "gitGraph",
                                                          "erDiagram",
                                                          "C4Context",
                                                          "C4Dynamic",
                                                          "C4Container",
                                                          "C4Component",
                                                          "C4Deployment",
                                                          "radar-beta",
                                                          "block-beta",
                                                          "packet-beta",
                                                          "sankey-beta",
                                                          "classDiagram",
                                                          "classDiagram-v2",
                                                          "stateDiagram",
                                                          "stateDiagram-v2",
                                                          "xychart-beta",
                                                          "quadrantChart",
                                                          "sequenceDiagram",
                                                          "requirementDiagram",
                                                          "flowchart-elk"};

bool is_alnum(char32_t c) { return unicode_text::is_alphanumeric(c); }

// Builds the result in one pass and does not rescan inserted text. `from` must not be empty: an
// empty match would leave pos where it is and the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  if (s.find(from) == std::string::npos) return;
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = s.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    out += to;
    pos = hit + from.size();
  }
  out.append(s, pos);
  s = std::move(out);
}

// Position of the first edge operator ("--", "==", "-.") outside brackets and quotes, or
// npos. One pass over the text.
std::size_t find_edge_start(std::string_view text) {
  // One counter serves the three bracket kinds. In "A[x--y] --> B" the inner "--" is met at depth
  // 1 and skipped, and the result is 8.
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') quoted = false;
      continue;
    }
    switch (c) {
      case '"': quoted = true; continue;
      case '(':
      case '[':
      case '{': ++depth; continue;
      case ')':
      case ']':
      case '}':
        // A closer without an opener must not push the depth below zero: in "A>text] --> B" the
        // "]" has no "[" before it, and at depth -1 the arrow would be missed.
        if (depth > 0) --depth;
        continue;
      default: break;
    }
    if (depth == 0 && i + 1 < text.size()) {
      const char d = text[i + 1];
      if ((c == '-' && (d == '-' || d == '.')) || (c == '=' && d == '=')) return i;
    }
  }
  return std::string_view::npos;
}

// Fallback for an endpoint that try_parse_node() refuses. "A[open" gives "A", and "my-node", which
// has no opener, is kept whole.
std::string extract_node_id(std::string_view text) {
  text = unicode_text::trim(text);
  for (const char opener : {'[', '(', '{', '<'}) {
    const std::size_t p = text.find(opener);
    if (p != std::string_view::npos) return std::string(unicode_text::trim(text.substr(0, p)));
  }
  return std::string(text);
}

// Tries the bracketed shapes first, then a bare id. In a shape, the text before the opener is the
// id and the text between opener and closer is the label: "A([x])" is a Stadium with id "A" and
// label "x".
std::optional<ast::Node> try_parse_node(std::string_view text) {
  text = unicode_text::trim(text);
  if (text.empty()) return std::nullopt;
  struct Rule {
    std::string_view opener;
    std::string_view closer;
    std::string_view not_closer;
    NodeShape shape;
  };
  // The order matters. Two-character forms come before the single ones, since "A[[x]]" also ends
  // with "]" and would otherwise become a Rectangle. "A>x]" passes the Rectangle rule because it
  // has no "[", and so reaches the last one.
  static constexpr Rule kRules[] = {
      {"((", "))", "", NodeShape::Circle},      {"([", "])", "", NodeShape::Stadium},
      {"[(", ")]", "", NodeShape::Cylinder},    {"[[", "]]", "", NodeShape::Subroutine},
      {"{{", "}}", "", NodeShape::Hexagon},     {"[", "]", "", NodeShape::Rectangle},
      {"(", ")", "))", NodeShape::RoundedRect}, {"{", "}", "}}", NodeShape::Rhombus},
      {">", "]", "", NodeShape::Asymmetric},
  };
  for (const Rule& r : kRules) {
    // not_closer keeps a single form from taking text with a doubled closer: "A(x))" has no "(("
    // for Circle and is refused here for RoundedRect too.
    if (!text.ends_with(r.closer) || (!r.not_closer.empty() && text.ends_with(r.not_closer))) continue;
    const std::size_t open = text.find(r.opener);
    if (open == std::string_view::npos) continue;
    const std::size_t inner_start = open + r.opener.size();
    const std::size_t inner_end = text.size() - r.closer.size();
    if (inner_end < inner_start) continue;  // opener and closer overlap: "(]" is no label
    ast::Node node;
    node.shape = r.shape;
    node.id = std::string(unicode_text::trim(text.substr(0, open)));
    node.label = normalize_label(text.substr(inner_start, inner_end - inner_start));
    // A shape without an id gets one from the letters and digits of its label: "[Hello World]"
    // becomes "HelloWorld". Asymmetric nodes keep the empty id.
    if (node.id.empty() && r.shape != NodeShape::Asymmetric) {
      const std::string& label = *node.label;
      for (std::size_t i = 0; i < label.size();) {
        char32_t c = 0;
        const std::size_t n = unicode_text::decode_utf8(label, i, c);
        // A length of 0 means nothing could be decoded here; stepping one byte keeps the loop
        // moving.
        if (n == 0) {
          ++i;
          continue;
        }
        if (is_alnum(c)) node.id.append(label, i, n);
        i += n;
      }
    }
    return node;
  }
  // A bare id may hold letters, digits and underscores. A space, a hyphen or an undecodable byte
  // refuses the whole text.
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t n = unicode_text::decode_utf8(text, i, c);
    if (n == 0 || (c != '_' && !is_alnum(c))) return std::nullopt;
    i += n;
  }
  // No label is set, which keeps a plain mention such as "A" distinct from a node written with
  // label text.
  return ast::Node{std::string(text), std::nullopt, NodeShape::Rectangle};
}

struct Operator {
  EdgeKind kind;
  std::optional<std::string> label;
  std::size_t length;  // bytes from the operator's start to just after it
};

// The operator at the start of `rest`. `bar_ahead` tells whether a "|" follows anywhere in
// the line, so a pipe form without a closing bar is refused without scanning for one.
std::optional<Operator> match_operator(std::string_view rest, bool bar_ahead) {
  // "-.->" must stand before "-.-", its own prefix; the other way round "-.-> B" would match as
  // DottedOpen and leave "> B" as the target.
  static constexpr std::pair<std::string_view, EdgeKind> kForms[] = {
      {"-->", EdgeKind::Arrow},      {"---", EdgeKind::Open},       {"-.->", EdgeKind::DottedArrow},
      {"-.-", EdgeKind::DottedOpen}, {"==>", EdgeKind::ThickArrow}, {"===", EdgeKind::ThickOpen}};
  for (const auto& [op, kind] : kForms) {
    // Piped forms are tried before the plain ones, or "-->" would match and leave the label in the
    // target. In "-->|yes| B" the closing bar is at 7, so the label is "yes" and the length 8. The
    // opening bar must touch the operator.
    if (bar_ahead && rest.starts_with(op) && rest.size() > op.size() && rest[op.size()] == '|') {
      const std::size_t close = rest.find('|', op.size() + 1);
      // bar_ahead is only an estimate, so the closing bar can still be absent; the plain forms
      // below then get their turn.
      if (close == std::string_view::npos) continue;
      const std::string_view label = rest.substr(op.size() + 1, close - op.size() - 1);
      return Operator{kind, normalize_label(label), close + 1};
    }
  }
  for (const auto& [op, kind] : kForms) {
    if (rest.starts_with(op)) return Operator{kind, std::nullopt, op.size()};
  }
  // Text forms: the nearest closer after the opener; one scan finds it, because the
  // closers of one opener share their first two characters.
  const auto text_form = [&](std::string_view opener, std::string_view stem, char arrow, char open_tail,
                             EdgeKind arrow_kind, EdgeKind open_kind, bool open_needs_tail) -> std::optional<Operator> {
    // In "-- yes --> B" the stem is found at 7 and followed by ">", so the label is "yes" and the
    // length 10.
    if (!rest.starts_with(opener)) return std::nullopt;
    std::size_t p = opener.size();
    while (true) {
      p = rest.find(stem, p);
      if (p == std::string_view::npos) return std::nullopt;
      // The zero character stands for the end of the text and avoids reading past it.
      const char next = p + stem.size() < rest.size() ? rest[p + stem.size()] : '\0';
      const std::string_view label = rest.substr(opener.size(), p - opener.size());
      if (next == arrow) return Operator{arrow_kind, normalize_label(label), p + stem.size() + 1};
      if (!open_needs_tail) return Operator{open_kind, normalize_label(label), p + stem.size()};
      if (next == open_tail) return Operator{open_kind, normalize_label(label), p + stem.size() + 1};
      // A stem followed by neither ending belongs to the label: "-- a--b --> B" passes over the
      // inner "--" and yields the label "a--b".
      ++p;
    }
  };
  if (auto op = text_form("--", "--", '>', '-', EdgeKind::Arrow, EdgeKind::Open, true)) return op;
  if (auto op = text_form("==", "==", '>', '=', EdgeKind::ThickArrow, EdgeKind::ThickOpen, true)) return op;
  // The dotted form needs no tail: ".-" alone closes an open link, and a ">" after it makes the
  // link an arrow. The '\0' passed as tail is therefore not consulted.
  if (auto op = text_form("-.", ".-", '>', '\0', EdgeKind::DottedArrow, EdgeKind::DottedOpen, false)) return op;
  return std::nullopt;
}

// Trims the left side only, by finding where the fully trimmed view starts within s. The result
// still points into s, which parse_edge_chain() relies on for its offsets.
std::string_view ltrim(std::string_view s) {
  const std::string_view t = unicode_text::trim(s);
  return t.empty() ? t : s.substr(static_cast<std::size_t>(t.data() - s.data()));
}

// Serves a single parse: nothing clears the ids and counters afterwards. lines_ holds views, so
// the characters behind them must outlive the object.
class Parser {
 public:
  explicit Parser(std::string_view text) : lines_(detail::split_lines(text)) {}

  std::expected<ast::FlowchartGraph, MermaidError> parse() {
    std::size_t header = 0;
    while (header < lines_.size() && !detail::is_significant(lines_[header])) ++header;
    if (header == lines_.size())
      return std::unexpected(MermaidError::parse("Expected graph declaration", lines_.size() + 1));
    const std::string_view line = unicode_text::trim(lines_[header]);
    const std::string_view first = detail::first_word(line);
    for (const std::string_view k : kOtherKinds) {
      if (first == k) return std::unexpected(MermaidError::unsupported(std::string(first)));
    }
    // The line is already trimmed, so a bare "graph" has no space after it and is refused here.
    // The space is tested literally; a tab in its place does not pass.
    if (!line.starts_with("graph ") && !line.starts_with("flowchart ")) {
      return std::unexpected(MermaidError::parse("Expected 'graph' or 'flowchart' declaration", header + 1));
    }
    const auto words = detail::split_words(line);
    if (words.size() < 2) {
      return std::unexpected(MermaidError::parse("Expected direction after 'graph' or 'flowchart'", header + 1));
    }
    // No character outside ASCII upper-cases to the letters of a direction, so ASCII case
    // mapping decides exactly as a full Unicode one would.
    std::string upper(words[1]);
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    ast::FlowchartGraph graph;
    if (upper == "TD" || upper == "TB") {
      graph.direction = ast::Direction::TopDown;
    } else if (upper == "BT") {
      graph.direction = ast::Direction::BottomUp;
    } else if (upper == "LR") {
      graph.direction = ast::Direction::LeftRight;
    } else if (upper == "RL") {
      graph.direction = ast::Direction::RightLeft;
    } else {
      // Reports the word as it was written, not its upper-cased copy.
      return std::unexpected(MermaidError{MermaidError::Kind::InvalidDirection, std::string(words[1]), 0});
    }
    // Must be set before parse_statements(), which starts reading at cursor_; header + 1 is the
    // line after the declaration.
    cursor_ = header + 1;
    auto statements = parse_statements(0);
    if (!statements) return std::unexpected(std::move(statements.error()));
    graph.statements = std::move(*statements);
    return graph;
  }

 private:
  // Reads statements until an "end" line or the end of the text. On "end" it returns with cursor_
  // still on that line, and the caller that opened the subgraph steps over it.
  std::expected<std::vector<Statement>, MermaidError> parse_statements(std::size_t depth) {
    std::vector<Statement> out;
    while (cursor_ < lines_.size()) {
      // Kept because cursor_ moves on before errors are built; index + 1 is the one-based line
      // number they report.
      const std::size_t index = cursor_;
      const std::string_view line = unicode_text::trim(lines_[index]);
      if (line.empty() || line.starts_with("%%")) {
        ++cursor_;
        continue;
      }
      if (line == "end") return out;
      if (line.starts_with("subgraph ")) {
        // Bounds the recursion. The top level has depth 0, so with a limit of 3 the subgraphs
        // opened at depths 0, 1 and 2 pass and one opened at depth 3 fails.
        if (depth >= limits::kMaxNesting) {
          return std::unexpected(MermaidError::parse(
              "Subgraphs nested deeper than " + std::to_string(limits::kMaxNesting) + " levels", index + 1));
        }
        ast::Subgraph sub;
        const std::string_view header = unicode_text::trim(line.substr(9));
        // Three header forms: "api [API layer]" gives id "api" and label "API layer"; several
        // words without "[" become the label of a generated id; a single word is the id and sets
        // no label. A "[" without a final "]" makes the whole header the id.
        if (const std::size_t open = header.find('['); open != std::string_view::npos) {
          if (header.ends_with(']')) {
            sub.id = std::string(unicode_text::trim(header.substr(0, open)));
            sub.label = normalize_label(header.substr(open + 1, header.size() - open - 2));
          } else {
            sub.id = std::string(header);
          }
        } else if (detail::split_words(header).size() > 1) {
          // The counter runs through the whole text, so nested and neighbouring untitled ids
          // differ: subGraph0, subGraph1 and so on.
          sub.id = "subGraph" + std::to_string(subgraph_counter_++);
          sub.label = normalize_label(header);
        } else {
          sub.id = std::string(header);
        }
        // Subgraph ids go into the same set as node ids and use up the same limit.
        if (auto e = count_id(sub.id, index)) return std::unexpected(std::move(*e));
        // Step past the header first, or the nested call would read the same subgraph line again.
        ++cursor_;
        auto inner = parse_statements(depth + 1);
        if (!inner) return std::unexpected(std::move(inner.error()));
        sub.statements = std::move(*inner);
        // If the text stopped before an "end", cursor_ is already past the last line and the block
        // simply closes there.
        if (cursor_ < lines_.size()) ++cursor_;  // the "end" line
        out.emplace_back(std::move(sub));
        continue;
      }
      // From here on a statement takes one line, so cursor_ advances once for the branches below.
      ++cursor_;
      if (line.starts_with("style ")) {
        const std::string_view rest = unicode_text::trim(line.substr(6));
        const std::size_t space = rest.find(' ');
        ast::Style style;
        style.node_id = std::string(rest.substr(0, space));
        if (space != std::string_view::npos) {
          std::string_view styles = rest.substr(space + 1);
          while (true) {
            // Splits "fill:#f9f,stroke:#333" into two pairs, each at its first colon. A piece
            // without a colon is dropped.
            const std::size_t comma = styles.find(',');
            const std::string_view piece = styles.substr(0, comma);
            const std::size_t colon = piece.find(':');
            if (colon != std::string_view::npos) {
              style.styles.emplace_back(std::string(unicode_text::trim(piece.substr(0, colon))),
                                        std::string(unicode_text::trim(piece.substr(colon + 1))));
            }
            // Must come before remove_prefix: with no comma left, npos + 1 wraps to 0 and the last
            // piece would repeat forever.
            if (comma == std::string_view::npos) break;
            styles.remove_prefix(comma + 1);
          }
        }
        out.emplace_back(std::move(style));
        continue;
      }
      // Edges are tested before nodes, because "A[x] --> B[y]" also ends with "]" and would pass
      // as one node labelled "x] --> B[y".
      if (const std::size_t op = find_edge_start(line); op != std::string_view::npos) {
        if (auto e = parse_edge_chain(line, op, index, out)) return std::unexpected(std::move(*e));
        continue;
      }
      // A line that no rule accepts is skipped without an error.
      if (auto node = try_parse_node(line)) {
        if (auto e = count_id(node->id, index)) return std::unexpected(std::move(*e));
        out.emplace_back(std::move(*node));
      }
    }
    return out;
  }

  // Only a new id can exceed the limit: insert() reports false for a repeated one. Exactly
  // kMaxNodes distinct ids are allowed.
  std::optional<MermaidError> count_id(const std::string& id, std::size_t index) {
    if (ids_.insert(id).second && ids_.size() > limits::kMaxNodes) {
      return MermaidError::parse("More than " + std::to_string(limits::kMaxNodes) + " nodes", index + 1);
    }
    return std::nullopt;
  }

  // Adds the statements of one edge line: first the endpoints written as nodes, then the
  // edges, in order.
  std::optional<MermaidError> parse_edge_chain(std::string_view line, std::size_t op_start, std::size_t index,
                                               std::vector<Statement>& out) {
    // Collected apart from `out`, so an error midway leaves `out` as it was.
    std::vector<Statement> nodes;
    std::vector<Statement> edges;
    // Returns the id of an endpoint and records a node if the text parses as one; otherwise only
    // the id is used by the edge. The id is copied before the node is moved away.
    const auto endpoint = [&](std::string_view text) -> std::string {
      if (auto node = try_parse_node(text)) {
        std::string id = node->id;
        nodes.emplace_back(std::move(*node));
        return id;
      }
      return extract_node_id(text);
    };
    std::string previous = endpoint(unicode_text::trim(line.substr(0, op_start)));
    if (auto e = count_id(previous, index)) return e;
    std::string_view rest = line.substr(op_start);
    const std::size_t last_bar = line.rfind('|');
    while (true) {
      rest = ltrim(rest);
      // rest is still a view into line and starts at an operator here, so the pointer difference
      // is its position in the line.
      const std::size_t offset = static_cast<std::size_t>(rest.data() - line.data());
      // The shortest operator has 3 bytes, so an opening bar sits at offset + 3 or later and a
      // closing bar must lie beyond that. One rfind per line answers this for the whole chain.
      const bool bar_ahead = last_bar != std::string_view::npos && last_bar > offset + 3;
      const auto op = match_operator(rest, bar_ahead);
      if (!op) return MermaidError::parse("Invalid edge syntax: " + std::string(rest), index + 1);
      rest = ltrim(rest.substr(op->length));
      const std::size_t next = find_edge_start(rest);
      const std::string_view target_text = unicode_text::trim(rest.substr(0, next));
      // An operator with nothing after it ends the chain without an error; "A --> B -->" keeps the
      // edge from A to B.
      if (target_text.empty()) break;
      std::string target = endpoint(target_text);
      if (auto e = count_id(target, index)) return e;
      if (++edge_count_ > limits::kMaxEdges) {
        return MermaidError::parse("More than " + std::to_string(limits::kMaxEdges) + " edges", index + 1);
      }
      edges.emplace_back(ast::Edge{previous, target, op->label, op->kind});
      // The target becomes the source of the next link: "A --> B --> C" yields the edges A to B
      // and B to C.
      previous = std::move(target);
      if (next == std::string_view::npos) break;
      rest = rest.substr(next);
    }
    for (auto& s : nodes) out.push_back(std::move(s));
    for (auto& s : edges) out.push_back(std::move(s));
    return std::nullopt;
  }

  std::vector<std::string_view> lines_;
  // Index of the next line to read, shared by the nested parse_statements() calls.
  std::size_t cursor_ = 0;
  std::size_t subgraph_counter_ = 0;
  std::size_t edge_count_ = 0;
  std::unordered_set<std::string> ids_;
};

}  // namespace

// Cleans the label text of nodes, edges and subgraphs: trims it, removes one pair of matching
// quotes, decodes a few entities and turns break markers into newlines.
std::string normalize_label(std::string_view text) {
  text = unicode_text::trim(text);
  // The size check keeps a lone quote, which is both front and back, from being taken for a pair.
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
    text = text.substr(1, text.size() - 2);
  }
  std::string s(text);
  replace_all(s, "&lt;", "<");
  replace_all(s, "&gt;", ">");
  replace_all(s, "&quot;", "\"");
  replace_all(s, "&#39;", "'");
  replace_all(s, "&apos;", "'");
  // Decoded last, so "&amp;lt;" ends as the text "&lt;". Done first, it would be decoded a second
  // time.
  replace_all(s, "&amp;", "&");
  // Runs after the entities, so a break tag written with them also becomes a newline. The first
  // entry is a backslash followed by the letter n, not a newline character.
  for (const std::string_view br : {"\\n", "<br/>", "<br />", "<br>", "<BR/>", "<BR />", "<BR>"}) {
    replace_all(s, br, "\n");
  }
  return s;
}

// Builds a fresh Parser for each call, so ids and counts do not carry over.
std::expected<ast::FlowchartGraph, error::MermaidError> parse_mermaid(std::string_view text) {
  return Parser(text).parse();
}

}  // namespace mermaid_to_svg::parser
