/*
 * Turns C4 diagram text into one SVG string. The text is parsed, the layout step is handed the
 * parsed diagram, and the drawing then reads positions and sizes back from that same object, so
 * nothing can be drawn before layout has run. Output is appended in paint order: style sheet,
 * symbols, boundaries, elements, markers, relations, title; whatever comes later covers what came
 * before. Relations find their two elements by alias. A parse error is handed back to the caller
 * before any markup is built.
 */
#include <cmath>
#include <string>
#include <unordered_map>

#include <mermaid_to_svg/c4_diagram.hpp>
#include <mermaid_to_svg/svg_text.hpp>

#include "svg_markup.hpp"

namespace mermaid_to_svg::c4_diagram {
namespace {

// 48 × 48 person icons: a white figure on each person kind's fill colour.
constexpr std::string_view kPersonIcon =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAADAAAAAwCAIAAADYYG7QAAAAeUlEQVR42u3W0Q2AIAxFUT6dy7Uc/"
    "rqARtEWnvXdMMBJGihtWTep0wwyyKCTA0iAOGoOiKuGgrjXX0H0ZNB0EP15ZAb5YaywyxS3veh/yF/"
    "Yr4CErr3WcuVpKSDeFQwiojAQcVUEEV0tEDkZlAQiM4MMMoj8PLIaoB0Kgc08UyANmQAAAABJRU5ErkJggg==";
constexpr std::string_view kExternalPersonIcon =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAADAAAAAwCAIAAADYYG7QAAAAc0lEQVR42u3WgQ2AMAgAQcd1/"
    "wXeBTRaBYv4P8ElpIVlLdYiSJCgg4ASIPaaA+"
    "KsV0Fc668gRhI0HcR4jkyQH2OHXVZx2xe9hzxhvwIq9OxrLVfulgLiWcEgIgoDEVdHENH1ApGToCQQmQkSJIj8HFkP0AaqLHQu8zjkgAAAAABJRU5E"
    "rkJggg==";

constexpr std::string_view kSymbols =
    R"~(<defs><symbol id="computer" width="24" height="24"><path transform="scale(.5)" )~"
    R"~(d="M4 6h40v26H4z M18 36h12v4h6v4H12v-4h6z"/></symbol></defs>)~"
    R"~(<defs><symbol id="database" fill-rule="evenodd" clip-rule="evenodd"><path transform="scale(.5)" )~"
    R"~(d="M24 4C13 4 6 7 6 11v26c0 4 7 7 18 7s18-3 18-7V11c0-4-7-7-18-7zm0 4c9 0 14 2 14 3s-5 3-14 3-14-2-14-3 )~"
    R"~(5-3 14-3z"/></symbol></defs>)~"
    R"~(<defs><symbol id="clock" width="24" height="24"><path transform="scale(.5)" )~"
    R"~(d="M24 4a20 20 0 1 0 0 40a20 20 0 1 0 0-40zm0 4a16 16 0 1 1 0 32a16 16 0 1 1 0-32zM22 12h4v12h8v4H22z"/>)~"
    R"~(</symbol></defs>)~";

// Relations refer to these by id through url(#arrowhead), so an id and its references must change
// together. With userSpaceOnUse the arrow keeps its size whatever the stroke width. Its tip is at
// x = 10 and refX is 9, so the tip reaches one unit past the end of the line.
constexpr std::string_view kMarkers =
    R"~(<defs><marker id="arrowhead" refX="9" refY="5" markerUnits="userSpaceOnUse" markerWidth="12" )~"
    R"~(markerHeight="12" orient="auto"><path d="M 0 0 L 10 5 L 0 10 z"/></marker></defs>)~"
    R"~(<defs><marker id="arrowend" refX="1" refY="5" markerUnits="userSpaceOnUse" markerWidth="12" )~"
    R"~(markerHeight="12" orient="auto"><path d="M 10 0 L 0 5 L 10 10 z"/></marker></defs>)~"
    R"~(<defs><marker id="crosshead" markerWidth="15" markerHeight="8" orient="auto" refX="16" refY="4">)~"
    R"~(<path fill="black" stroke="#000000" stroke-width="1px" d="M 9,2 V 6 L16,4 Z" )~"
    R"~(style="stroke-dasharray: 0, 0;"/><path fill="none" stroke="#000000" stroke-width="1px" )~"
    R"~(d="M 0,1 L 6,7 M 6,1 L 0,7" style="stroke-dasharray: 0, 0;"/></marker></defs>)~"
    R"~(<defs><marker id="filled-head" refX="18" refY="7" markerWidth="20" markerHeight="28" orient="auto">)~"
    R"~(<path d="M 18,7 L9,13 L14,7 L9,1 Z"/></marker></defs>)~";

// Single quotes around the family name matter: this text is placed inside style attributes that
// are delimited by double quotes.
constexpr std::string_view kFont = "font-family: 'Open Sans', sans-serif;";

struct Colours {
  const char* fill;
  const char* stroke;
};

// Picks fill and border by exact kind name. "container_queue" matches the "container" family
// through its suffix and gets #438DD5, while an unlisted kind falls through to the same pair as
// "system".
Colours colours(std::string_view kind) {
  if (kind == "person") return {"#08427B", "#073B6F"};
  if (kind == "external_person") return {"#686868", "#8A8A8A"};
  // Compares whole names instead of prefixes, so "external_system" cannot be taken for "system"
  // and the order of the tests below does not matter.
  const auto family = [&](std::string_view base) {
    return kind == base || kind == std::string(base) + "_db" || kind == std::string(base) + "_queue";
  };
  if (family("system")) return {"#1168BD", "#3C7FC0"};
  if (family("external_system")) return {"#999999", "#8A8A8A"};
  if (family("container")) return {"#438DD5", "#3C7FC0"};
  if (family("external_container")) return {"#B3B3B3", "#A6A6A6"};
  if (family("component")) return {"#85BBF0", "#78A8D8"};
  if (family("external_component")) return {"#CCCCCC", "#BFBFBF"};
  return {"#1168BD", "#3C7FC0"};
}

std::string n(double v) { return svg_text::plain(v); }

}  // namespace

// Apostrophes may stay as they are because this file puts escaped text only into element content,
// never into an attribute value.
std::string escape_xml(std::string_view text) { return svg_text::escape_xml(text, svg_text::Apostrophe::Kept); }

std::expected<std::string, error::MermaidError> render_c4_diagram_to_svg(std::string_view text,
                                                                         const theme::MermaidTheme& given_theme) {
  auto parsed = parse_c4_diagram(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  C4Diagram& d = *parsed;
  // The diagram is passed by reference, and the loops below read x, y, width and height from it.
  // The returned pair is the right and bottom limit used to size the canvas.
  const auto [max_x, max_y] = layout_c4_diagram(d);
  // The global area always starts at (50, 10); its elements only ever lie right of and below that.
  constexpr double start_x = 50, start_y = 10;
  // Colours go into the style sheet unescaped; only checked colours reach it.
  const theme::MermaidTheme theme = theme::safe_theme(given_theme);
  // Only these exact spellings are shortened; "#FFFFFF" in capitals passes through unchanged.
  const std::string bg = theme.background == "#ffffff" ? "white" : theme.background;
  const std::string fg = theme.primary_text_color == "#333333" ? "#333" : theme.primary_text_color;
  const std::string& marker = theme.line_color;

  // A title adds 60 units above the drawing. With max_x = 450, max_y = 310 and a title, w is 500,
  // h is 380 and the top edge is -70, so the visible area runs from (0, -70) to (500, 310).
  // Without the title, h is 320 and the top is -10.
  const double title_height = d.title.empty() ? 0 : 60;
  const double w = max_x - start_x + 100;
  const double h = max_y - start_y + 20 + title_height;
  std::string out;
  detail::append_svg_open_id_first(out, "c4", std::ceil(w), bg, start_x - 50, -(title_height + 10), w, h);
  const std::string font = R"("trebuchet ms",verdana,arial,sans-serif)";
  // The rules are scoped by #my-svg, so in an SVG embedded inline they apply only under the
  // element with that id. The root element has to carry this id for them to take effect.
  out += "<style>#my-svg{font-family:" + font + ";font-size:16px;fill:" + fg + ";}";
  out +=
      "@keyframes edge-animation-frame{from{stroke-dashoffset:0;}}@keyframes dash{to{stroke-dashoffset:0;}}"
      "#my-svg .edge-animation-slow{stroke-dasharray:9,5!important;stroke-dashoffset:900;animation:dash 50s "
      "linear infinite;stroke-linecap:round;}#my-svg .edge-animation-fast{stroke-dasharray:9,5!important;"
      "stroke-dashoffset:900;animation:dash 20s linear infinite;stroke-linecap:round;}#my-svg "
      ".error-icon{fill:#552222;}#my-svg .error-text{fill:#552222;stroke:#552222;}#my-svg "
      ".edge-thickness-normal{stroke-width:1px;}#my-svg .edge-thickness-thick{stroke-width:3.5px;}#my-svg "
      ".edge-pattern-solid{stroke-dasharray:0;}#my-svg .edge-thickness-invisible{stroke-width:0;fill:none;}"
      "#my-svg .edge-pattern-dashed{stroke-dasharray:3;}#my-svg .edge-pattern-dotted{stroke-dasharray:2;}";
  out += "#my-svg .marker{fill:" + marker + ";stroke:" + marker + ";}#my-svg .marker.cross{stroke:" + marker + ";}";
  out += "#my-svg svg{font-family:" + font + ";font-size:16px;}#my-svg p{margin:0;}";
  out += "#my-svg .person{stroke:hsl(240, 60%, 86.2745098039%);fill:#ECECFF;}";
  out += "#my-svg :root{--mermaid-font-family:" + font + ";}</style><g/>";
  out += kSymbols;

  for (const C4Boundary& b : d.boundaries) {
    // The negated test also drops a boundary whose width is NaN, which a plain "width < 1" would
    // let through.
    if (b.alias == "global" || !(b.width >= 1)) continue;
    const double cx = b.x + b.width / 2;
    out += R"(<g><rect x=")" + n(b.x) + R"(" y=")" + n(b.y) + R"(" fill="none" stroke="#444444" width=")" + n(b.width) +
           R"(" height=")" + n(b.height) + R"(" rx="2.5" ry="2.5" stroke-width="1" stroke-dasharray="7.0,7.0"/>)";
    out += R"(<text x=")" + n(cx) + R"(" y=")" + n(b.y + 15) +
           R"(" dominant-baseline="middle" fill="black" style="text-anchor: middle; font-size: 16px; )"
           R"(font-weight: bold; )" +
           std::string(kFont) + R"(">)" + escape_xml(b.label) + "</text>";
    if (!b.kind.empty()) {
      out += R"(<text x=")" + n(cx) + R"(" y=")" + n(b.y + 34) +
             R"(" dominant-baseline="middle" fill="black" style="text-anchor: middle; font-size: 14px; )"
             R"(font-weight: normal; )" +
             std::string(kFont) + R"(">[)" + escape_xml(b.kind) + "]</text>";
    }
    out += "</g>";
  }

  // Writes one centred white line of text. The content is inserted as given, so callers must
  // escape it first, and y is the middle of the line rather than its baseline.
  const auto element_text = [&](double x, double y, std::string_view style, const std::string& content) {
    out += R"(<text x=")" + n(x) + R"(" y=")" + n(y) +
           R"(" dominant-baseline="middle" fill="#FFFFFF" )"
           R"(style="text-anchor: middle; )" +
           std::string(style) + " " + std::string(kFont) + R"("><tspan dy="0" alignment-baseline="mathematical">)" +
           content + "</tspan></text>";
  };
  for (const C4Shape& s : d.shapes) {
    const Colours c = colours(s.kind);
    const double x = s.x, y = s.y, sw = s.width, sh = s.height, cx = x + sw / 2, half_w = sw / 2, half_h = sh / 2;
    out += R"(<g class="person-man">)";
    // Cylinder outline. The two caps bulge 10 units beyond the box: for height 80 the shape
    // reaches from y - 10 to y + 90. The closing segment returns to the start, so the five parts
    // must keep adding up to zero.
    if (s.kind.ends_with("_db")) {
      out += R"(<path fill=")" + std::string(c.fill) + R"(" stroke-width="0.5" stroke=")" + c.stroke + R"(" d="M)" +
             n(x) + "," + n(y) + "c0,-10 " + n(half_w) + ",-10 " + n(half_w) + ",-10c0,0 " + n(half_w) + ",0 " +
             n(half_w) + ",10l0," + n(sh) + "c0,10 -" + n(half_w) + ",10 -" + n(half_w) + ",10c0,0 -" + n(half_w) +
             ",0 -" + n(half_w) + ",-10l0,-" + n(sh) + R"("/>)";
      // The front rim of the lid, a separate unfilled curve that dips to y + 10 in the middle. It
      // has to follow the body, whose fill would otherwise hide it.
      out += R"(<path fill="none" stroke-width="0.5" stroke=")" + std::string(c.stroke) + R"(" d="M)" + n(x) + "," +
             n(y) + "c0,10 " + n(half_w) + ",10 " + n(half_w) + ",10c0,0 " + n(half_w) + ",0 " + n(half_w) +
             R"(,-10"/>)";
    } else if (s.kind.ends_with("_queue")) {
      // A cylinder lying on its side. Its ends reach 5 units beyond the box on the left and on the
      // right, while the height stays exactly sh.
      out += R"(<path fill=")" + std::string(c.fill) + R"(" stroke-width="0.5" stroke=")" + c.stroke + R"(" d="M)" +
             n(x) + "," + n(y) + "l" + n(sw) + ",0c5,0 5," + n(half_h) + " 5," + n(half_h) + "c0,0 0," + n(half_h) +
             " -5," + n(half_h) + "l-" + n(sw) + ",0c-5,0 -5,-" + n(half_h) + " -5,-" + n(half_h) + "c0,0 0,-" +
             n(half_h) + " 5,-" + n(half_h) + R"("/>)";
      // The near rim at the right end, curving 5 units inward at half height and again drawn over
      // the filled body.
      out += R"(<path fill="none" stroke-width="0.5" stroke=")" + std::string(c.stroke) + R"(" d="M)" + n(x + sw) +
             "," + n(y) + "c-5,0 -5," + n(half_h) + " -5," + n(half_h) + "c0," + n(half_h) + " 5," + n(half_h) + " 5," +
             n(half_h) + R"("/>)";
    } else {
      out += R"(<rect x=")" + n(x) + R"(" y=")" + n(y) + R"(" fill=")" + c.fill + R"(" stroke=")" + c.stroke +
             R"(" width=")" + n(sw) + R"(" height=")" + n(sh) + R"(" rx="2.5" ry="2.5" stroke-width="0.5"/>)";
    }
    // The width is estimated at 0.6 of the font size per byte: "<<person>>" has 10 bytes, giving
    // 10 * 12 * 0.6 = 72. It is measured before escaping, since the entities would inflate the
    // count. No text-anchor is set, so x is the left edge and half the length is subtracted to
    // centre the line.
    const std::string kind_line = "<<" + s.kind + ">>";
    const double length = static_cast<double>(kind_line.size()) * 12 * 0.6;
    out += R"(<text fill="#FFFFFF" font-family="'Open Sans', sans-serif" font-size="12" font-style="italic" )"
           R"(lengthAdjust="spacing" textLength=")" +
           n(length) + R"(" x=")" + n(cx - length / 2) + R"(" y=")" + n(y + 20) + R"(">)" + escape_xml(kind_line) +
           "</text>";
    // The cursor walks down the element, and optional parts move what follows. For a person at y =
    // 0 the icon starts at 30, the label is at 86, the technology at 109 and the description at
    // 145. A plain system without technology has its label at 38 and its description at 76.
    double cursor = y + 30;
    if (s.kind == "person" || s.kind == "external_person") {
      out += R"(<image width="48" height="48" x=")" + n(cx - 24) + R"(" y=")" + n(cursor) + R"(" xlink:href=")" +
             std::string(s.kind == "person" ? kPersonIcon : kExternalPersonIcon) + R"("/>)";
      cursor += 48;
    }
    cursor += 8;
    element_text(cx, cursor, "font-size: 16px; font-weight: bold;", escape_xml(s.label));
    cursor += 18;
    if (!s.technology.empty()) {
      cursor += 5;
      element_text(cx, cursor, "font-size: 14px; font-weight: normal; font-style: italic;",
                   "[" + escape_xml(s.technology) + "]");
      cursor += 16;
    }
    if (!s.description.empty()) {
      cursor += 20;
      element_text(cx, cursor, "font-size: 14px; font-weight: normal;", escape_xml(s.description));
    }
    out += "</g>";
  }
  out += kMarkers;

  if (!d.rels.empty()) {
    // First element of each alias, so that many relations do not rescan every element.
    std::unordered_map<std::string_view, const C4Shape*> by_alias;
    // try_emplace keeps the first entry, so a repeated alias resolves to the earliest element.
    // Keys and pointers refer into d.shapes, which must not change while the map is in use.
    for (const C4Shape& s : d.shapes) by_alias.try_emplace(s.alias, &s);
    const auto find = [&](const std::string& alias) -> const C4Shape* {
      const auto it = by_alias.find(alias);
      return it == by_alias.end() ? nullptr : it->second;
    };
    out += "<g>";
    for (std::size_t i = 0; i < d.rels.size(); ++i) {
      const C4Rel& r = d.rels[i];
      const C4Shape* from = find(r.from);
      const C4Shape* to = find(r.to);
      // A relation naming an unknown alias is left out without an error. It still uses up its
      // index, so the numbers of later relations do not close the gap.
      if (!from || !to) continue;
      // Each end is computed from its own box and the centre of the opposite one, which keeps the
      // line at the box edges instead of running between centres.
      const auto [sx, sy] = get_intersect_point(from->x, from->y, from->width, from->height, to->x + to->width / 2,
                                                to->y + to->height / 2);
      const auto [ex, ey] = get_intersect_point(to->x, to->y, to->width, to->height, from->x + from->width / 2,
                                                from->y + from->height / 2);
      // Only the relation at index 0 is drawn straight. If that one was skipped above, all those
      // drawn are curves.
      if (i == 0) {
        out += R"(<line x1=")" + n(sx) + R"(" y1=")" + n(sy) + R"(" x2=")" + n(ex) + R"(" y2=")" + n(ey) +
               R"~(" stroke-width="1" stroke="#444444" marker-end="url(#arrowhead)" style="fill: none;"/>)~";
      } else {
        // The control point lies a quarter of the way across and half of the way down: from (0, 0)
        // to (200, 100) it is (50, 50). For a purely horizontal or vertical relation it falls on
        // the line itself, so the curve looks straight.
        out += R"(<path fill="none" stroke-width="1" stroke="#444444" d="M)" + n(sx) + "," + n(sy) + " Q" +
               n(sx + (ex - sx) / 4) + "," + n(sy + (ey - sy) / 2) + " " + n(ex) + "," + n(ey) +
               R"~(" marker-end="url(#arrowhead)"/>)~";
      }
      // The midpoint of the straight connection, in either direction. On a curve the label
      // therefore sits beside the stroke: in the example above it is at x = 100 while the curve's
      // middle is at x = 75.
      const double lx = std::min(sx, ex) + std::abs(ex - sx) / 2;
      const double ly = std::min(sy, ey) + std::abs(ey - sy) / 2;
      // Dynamic diagrams number relations by their place in the list, counting from 1, so the
      // second one labelled "Sends" reads "2: Sends".
      const std::string label = d.diagram_type == "C4Dynamic" ? std::to_string(i + 1) + ": " + r.label : r.label;
      const auto rel_text = [&](double y, std::string_view extra, const std::string& content) {
        out += R"(<text x=")" + n(lx) + R"(" y=")" + n(y) +
               R"(" dominant-baseline="middle" fill="#444444" style="text-anchor: middle; font-size: 12px; )"
               R"(font-weight: normal; )" +
               std::string(extra) + std::string(kFont) + R"("><tspan dy="0" alignment-baseline="mathematical">)" +
               content + "</tspan></text>";
      };
      rel_text(ly, "", escape_xml(label));
      if (!r.technology.empty()) rel_text(ly + 17, "font-style: italic; ", "[" + escape_xml(r.technology) + "]");
    }
    out += "</g>";
  }
  if (!d.title.empty()) {
    // With no text-anchor the title starts at this x instead of being centred on it; max_x = 850
    // gives 200.
    out += R"(<text x=")" + n((max_x - start_x) / 2 - 200) + R"(" y=")" + n(start_y + 10) + R"(">)" +
           escape_xml(d.title) + "</text>";
  }
  out += "</svg>";
  return out;
}

}  // namespace mermaid_to_svg::c4_diagram
