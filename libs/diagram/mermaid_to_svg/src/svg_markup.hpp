// Markup several diagram writers write alike: the opening of the picture, and the geometry of
// rectangles and lines with every number in the shortest plain form.
#pragma once

#include <string>
#include <string_view>

#include <mermaid_to_svg/svg_text.hpp>

namespace mermaid_to_svg::detail {

// The opening <svg> tag of a diagram with a role description: the view box from (x, y) of
// size width × height, at most `width` pixels wide on `background`, the class `css_class`
// when there is one, both name spaces, the full width and the id "my-svg".
inline void append_svg_open(std::string& out, std::string_view role, double x, double y, double width, double height,
                            std::string_view background, std::string_view css_class = {}) {
  out += R"(<svg aria-roledescription=")";
  out += role;
  out += R"(" role="graphics-document document" viewBox=")";
  svg_text::append_plain(out, x);
  out += ' ';
  svg_text::append_plain(out, y);
  out += ' ';
  svg_text::append_plain(out, width);
  out += ' ';
  svg_text::append_plain(out, height);
  out += R"(" style="max-width: )";
  svg_text::append_plain(out, width);
  out += "px; background-color: ";
  out += background;
  out += ";\"";
  if (!css_class.empty()) {
    out += R"( class=")";
    out += css_class;
    out += '"';
  }
  out += R"( xmlns:xlink="http://www.w3.org/1999/xlink" xmlns="http://www.w3.org/2000/svg" width="100%" id="my-svg">)";
}

// The opening <svg> tag that begins with the id "my-svg", the full width and both name
// spaces: at most `max_width` pixels wide on `background`, the view box from (x, y) of size
// width × height, and the role description.
inline void append_svg_open_id_first(std::string& out, std::string_view role, double max_width,
                                     std::string_view background, double x, double y, double width, double height) {
  out +=
      R"(<svg id="my-svg" width="100%" xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
      R"(style="max-width: )";
  svg_text::append_plain(out, max_width);
  out += "px; background-color: ";
  out += background;
  out += R"(;" viewBox=")";
  svg_text::append_plain(out, x);
  out += ' ';
  svg_text::append_plain(out, y);
  out += ' ';
  svg_text::append_plain(out, width);
  out += ' ';
  svg_text::append_plain(out, height);
  out += R"(" role="graphics-document document" aria-roledescription=")";
  out += role;
  out += R"(">)";
}

// The opening of a timeline or a user journey, numbers as whole numbers: the <svg> tag, at
// most `width` pixels wide, its view box from (0, -25) of size width × view_height, and its
// `height`; then the style sheet `style` and the arrowhead marker.
inline void append_strip_open(std::string& out, std::string_view role, double width, double view_height, double height,
                              std::string_view style) {
  out += R"~(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" style="max-width: )~";
  svg_text::append_fixed(out, width, 0);
  out += R"~(px;" width="100%" viewBox="0 -25 )~";
  svg_text::append_fixed(out, width, 0);
  out += ' ';
  svg_text::append_fixed(out, view_height, 0);
  out += R"~(" preserveAspectRatio="xMinYMin meet" height=")~";
  svg_text::append_fixed(out, height, 0);
  out += R"~(" role="graphics-document document" aria-roledescription=")~";
  out += role;
  out += R"~("><style>)~";
  out += style;
  out += R"~(</style><defs><marker id="arrowhead" refX="5" refY="2" markerWidth="6" markerHeight="4" orient="auto">)~"
         R"~(<path d="M 0,0 V 4 L6,2 Z"/></marker></defs>)~";
}

// The geometry of a rectangle: `x="…" y="…" width="…" height="…"`.
inline void append_rect_geometry(std::string& out, double x, double y, double width, double height) {
  out += R"(x=")";
  svg_text::append_plain(out, x);
  out += R"(" y=")";
  svg_text::append_plain(out, y);
  out += R"(" width=")";
  svg_text::append_plain(out, width);
  out += R"(" height=")";
  svg_text::append_plain(out, height);
  out += '"';
}

// The end points of a line: `x1="…" y1="…" x2="…" y2="…"`.
inline void append_line_geometry(std::string& out, double x1, double y1, double x2, double y2) {
  out += R"(x1=")";
  svg_text::append_plain(out, x1);
  out += R"(" y1=")";
  svg_text::append_plain(out, y1);
  out += R"(" x2=")";
  svg_text::append_plain(out, x2);
  out += R"(" y2=")";
  svg_text::append_plain(out, y2);
  out += '"';
}

}  // namespace mermaid_to_svg::detail
