/*
 * Draws a parsed sequence diagram as SVG text, using positions from a finished layout.
 * write_sequence_svg() builds one string through Out, and the small writers each append one kind
 * of shape. SVG paints later elements over earlier ones, so the order is background, title,
 * participants with their lifelines, activation bars, fragment frames and last the notes and
 * messages. The layout must belong to the same diagram, because participants are found by id and
 * events by their index. render_sequence_diagram_to_svg() joins parsing, layout and drawing and
 * passes on a parse error.
 */
#include <algorithm>
#include <cmath>

#include <mermaid_to_svg/sequence_diagram.hpp>
#include <mermaid_to_svg/svg_text.hpp>
#include <mermaid_to_svg/text_wrap.hpp>

namespace mermaid_to_svg::sequence_diagram {
namespace {

constexpr std::string_view kFont = "Trebuchet MS,Verdana,Arial,sans-serif";
constexpr std::string_view kFrameColour = "#d7c8f8";

// Writes an SVG document piece by piece: literal text, numbers with three digits, plain
// numbers and escaped text.
class Out {
 public:
  explicit Out(std::size_t reserve) { s_.reserve(reserve); }
  // Appends text as it is, so it is meant for markup, fixed strings and theme colours. Text from
  // the diagram must go through text(), or a "<" in a label would break the document.
  Out& operator<<(std::string_view text) {
    s_ += text;
    return *this;
  }
  Out& fix(double v) {
    svg_text::append_fixed(s_, v, 3);
    return *this;
  }
  Out& plain(double v) {
    svg_text::append_plain(s_, v);
    return *this;
  }
  Out& text(std::string_view t) {
    s_ += escape_xml(t);
    return *this;
  }
  std::string take() { return std::move(s_); }

 private:
  std::string s_;
};

// Centres the label on (x, y) and starts a new line at each "<br/>". The split has to come before
// the escaping in text(), which would turn the tag into plain characters. An empty label still
// gives one empty line.
void write_label(Out& o, std::string_view label, std::string_view fill, double x, double y) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t cut = label.find("<br/>", start);
    lines.push_back(label.substr(start, cut == std::string_view::npos ? cut : cut - start));
    if (cut == std::string_view::npos) break;
    start = cut + 5;
  }
  if (lines.size() == 1) {
    o << "<text x=\"";
    o.fix(x) << "\" y=\"";
    o.fix(y) << "\" text-anchor=\"middle\" dominant-baseline=\"middle\" font-family=\"" << kFont
             << "\" font-size=\"12\" fill=\"" << fill << "\">";
    o.text(lines[0]) << "</text>";
    return;
  }
  // Lines are 15 apart, so the first moves up by half of the total step: with 3 lines it is at y -
  // 15, and the others follow at y and y + 15.
  const double first = y - 7.5 * static_cast<double>(lines.size()) + 7.5;
  o << "<text x=\"";
  o.fix(x) << "\" text-anchor=\"middle\" font-family=\"" << kFont << "\" font-size=\"12\" fill=\"" << fill << "\">";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Each tspan repeats x, since otherwise a line would start where the one before it ended.
    o << "<tspan x=\"";
    o.fix(x);
    if (i == 0) {
      o << "\" y=\"";
      o.fix(first);
    } else {
      o << "\" dy=\"";
      o.fix(15);
    }
    o << "\">";
    o.text(lines[i]) << "</tspan>";
  }
  o << "</text>";
}

void write_box(Out& o, double x, double y0, const SequenceLayout& l, const theme::MermaidTheme& theme) {
  o << "<rect x=\"";
  o.fix(x - l.box_width / 2) << "\" y=\"";
  o.fix(y0) << "\" width=\"";
  o.fix(l.box_width) << "\" height=\"";
  o.fix(l.box_height) << "\" rx=\"3\" ry=\"3\" fill=\"" << theme.primary_color << "\" stroke=\""
                      << theme.primary_border_color << "\" stroke-width=\"1\"/>";
}

void write_fragment(Out& o, const SequenceFragmentLayout& f, double xmin, double xmax,
                    const theme::MermaidTheme& theme) {
  const double depth = static_cast<double>(f.depth);
  // Each level of nesting moves both sides in by 18. With participants from 100 to 300, depth 0
  // runs from 80 to 320 and depth 1 from 98 to 302.
  const double fx = xmin - 20 + 18 * depth;
  const double fw = (xmax - xmin + 40) - 36 * depth;
  // The name tab reaches 22 below the top edge, so a height of at least 28 keeps it inside the
  // frame of a very short fragment.
  const double fh = std::max(f.y_end - f.y_start, 28.0);
  o << "<rect x=\"";
  o.fix(fx) << "\" y=\"";
  o.fix(f.y_start) << "\" width=\"";
  o.fix(fw) << "\" height=\"";
  o.fix(fh) << "\" fill=\"none\" stroke=\"" << kFrameColour << "\" stroke-width=\"1\" stroke-dasharray=\"3,3\"/>";
  // A Rect fragment gets neither a tab nor its label; only the frame and its branch lines are
  // drawn.
  if (f.kind != FragmentKind::Rect) {
    const std::string_view name = fragment_keyword(f.kind);
    // The path below writes a minus sign in front of tw, so tw must not be negative. A name 4
    // units wide gives 46.
    const double tw = std::max(6.5 * text_wrap::display_width_units(name) + 20, 10.0);
    const double tx = fx + 8;
    const double ty = f.y_start + 4;
    o << "<path d=\"M ";
    o.fix(tx) << ",";
    o.fix(ty) << " h ";
    o.fix(tw) << " l 10,0 l 0,10 l -10,8 h -";
    o.fix(tw) << " z\" fill=\"" << theme.primary_color << "\" stroke=\"" << kFrameColour << "\" stroke-width=\"1\"/>";
    o << "<text x=\"";
    o.fix(tx + tw / 2) << "\" y=\"";
    o.fix(ty + 9) << "\" text-anchor=\"middle\" dominant-baseline=\"central\" font-family=\"" << kFont
                  << "\" font-size=\"11\" fill=\"#4c3f6f\">" << name << "</text>";
    if (!f.label.empty()) {
      o << "<text x=\"";
      // Starts 8 past the tip of the tab, which is at tx + tw + 10, but no further right than 8
      // before the edge of the frame.
      o.fix(std::min(tx + tw + 18, fx + fw - 8)) << "\" y=\"";
      o.fix(f.y_start + 14) << "\" text-anchor=\"start\" dominant-baseline=\"central\" font-family=\"" << kFont
                            << "\" font-size=\"11\" fill=\"" << theme.primary_text_color << "\">[";
      o.text(f.label) << "]</text>";
    }
  }
  for (const auto& [label, y] : f.branches) {
    o << "<line x1=\"";
    o.fix(fx) << "\" y1=\"";
    o.fix(y) << "\" x2=\"";
    o.fix(fx + fw) << "\" y2=\"";
    o.fix(y) << "\" stroke=\"" << kFrameColour << "\" stroke-width=\"1\" stroke-dasharray=\"3,3\"/>";
    if (!label.empty()) {
      o << "<text x=\"";
      o.fix(fx + fw / 2) << "\" y=\"";
      o.fix(y + 14) << "\" text-anchor=\"middle\" dominant-baseline=\"central\" font-family=\"" << kFont
                    << "\" font-size=\"11\" fill=\"" << theme.primary_text_color << "\">[";
      o.text(label) << "]</text>";
    }
  }
}

void write_note(Out& o, const Note& note, double a, const SequenceLayout& l, const theme::MermaidTheme& theme) {
  const NoteBox box = note_box(note, l);
  // box.lines must have at least one entry, as size() - 1 is unsigned. The anchor is the middle of
  // the first line, so a longer note grows downwards: the top stays at a - 13, and the height
  // gains one step per further line.
  const double extra = kNoteLineStep * static_cast<double>(box.lines.size() - 1);
  o << "<rect x=\"";
  o.fix(box.x) << "\" y=\"";
  o.fix(a - 13) << "\" width=\"";
  o.fix(box.width) << "\" height=\"";
  o.fix(26 + extra) << "\" rx=\"4\" ry=\"4\" fill=\"#fff2b0\" stroke=\"" << theme.line_color
                    << "\" stroke-width=\"1\"/>";
  o << "<text x=\"";
  o.fix(box.x + box.width / 2) << "\" y=\"";
  o.fix(a) << "\" text-anchor=\"middle\" dominant-baseline=\"middle\" font-family=\"" << kFont
           << "\" font-size=\"11\" fill=\"#333333\">";
  if (box.lines.size() == 1) {
    o.text(box.lines[0]) << "</text>";
    return;
  }
  for (std::size_t i = 0; i < box.lines.size(); ++i) {
    o << "<tspan x=\"";
    o.fix(box.x + box.width / 2);
    if (i == 0) {
      o << "\" y=\"";
      o.fix(a);
    } else {
      o << "\" dy=\"";
      o.fix(kNoteLineStep);
    }
    o << "\">";
    o.text(box.lines[i]) << "</tspan>";
  }
  o << "</text>";
}

void write_message(Out& o, const Message& m, double a, const SequenceLayout& l, const theme::MermaidTheme& theme) {
  const double x1 = l.centre(m.from);
  const double x2 = l.centre(m.to);
  const std::string_view dash = m.dashed ? " stroke-dasharray=\"5,4\"" : "";
  std::string_view end;
  // The ids must match the markers that write_sequence_svg() defines. NoHead leaves end empty,
  // which gives a plain line.
  switch (m.head) {
    case ArrowHead::Filled: end = " marker-end=\"url(#seq_arrow)\""; break;
    case ArrowHead::Cross: end = " marker-end=\"url(#seq_cross)\""; break;
    case ArrowHead::Open: end = " marker-end=\"url(#seq_open)\""; break;
    case ArrowHead::NoHead: break;
  }
  const std::string_view start = m.bidirectional ? " marker-start=\"url(#seq_arrow_rev)\"" : "";
  // The positions are compared, not the ids. A straight line would have almost no length here, so
  // a curve is drawn with control points 26 to the right, and it meets the lifeline again 15.54
  // lower.
  if (std::abs(x2 - x1) < 1) {  // a message to oneself: a loop out to the right and back
    o << "<path d=\"M ";
    o.fix(x1) << ",";
    o.fix(a) << " C ";
    o.fix(x1 + 26) << ",";
    o.fix(a) << " ";
    o.fix(x1 + 26) << ",";
    o.fix(a + 15.54) << " ";
    o.fix(x1) << ",";
    o.fix(a + 15.54) << "\" stroke=\"" << theme.line_color << "\" stroke-width=\"1.5\" fill=\"none\"" << dash << end
                     << "/>";
    if (!m.text.empty()) {
      o << "<text x=\"";
      o.fix(x1 + 4) << "\" y=\"";
      o.fix(a - 6) << "\" text-anchor=\"start\" font-family=\"" << kFont << "\" font-size=\"11\" fill=\""
                   << theme.primary_text_color << "\">";
      o.text(m.text) << "</text>";
    }
    return;
  }
  o << "<line x1=\"";
  o.fix(x1) << "\" y1=\"";
  o.fix(a) << "\" x2=\"";
  o.fix(x2) << "\" y2=\"";
  o.fix(a) << "\" stroke=\"" << theme.line_color << "\" stroke-width=\"1.5\"" << end << start << dash << "/>";
  if (!m.text.empty()) {
    o << "<text x=\"";
    o.fix((x1 + x2) / 2) << "\" y=\"";
    o.fix(a - 6) << "\" text-anchor=\"middle\" font-family=\"" << kFont << "\" font-size=\"11\" fill=\""
                 << theme.primary_text_color << "\">";
    o.text(m.text) << "</text>";
  }
}

}  // namespace

std::string escape_xml(std::string_view text) { return svg_text::escape_xml(text, svg_text::Apostrophe::Named); }

std::string render_participant_label(std::string_view label, std::string_view fill, double x, double y) {
  Out o(256);
  write_label(o, label, fill, x, y);
  return o.take();
}

std::string write_sequence_svg(const SequenceDiagram& diagram, const SequenceLayout& l,
                               const theme::MermaidTheme& given_theme) {
  // Colours are written unescaped: whatever the caller passed, only colours reach the text.
  const theme::MermaidTheme theme = theme::safe_theme(given_theme);
  // Only an estimate, to save regrowing the string: 3 participants and 10 events reserve 2048 +
  // 2700 + 4000 = 8748 bytes. Longer output still works.
  Out o(2048 + diagram.participants.size() * 900 + diagram.events.size() * 400);
  o << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 ";
  o.plain(l.width) << " ";
  o.plain(l.height) << "\">";
  o << "<rect x=\"0\" y=\"0\" width=\"";
  o.plain(l.width) << "\" height=\"";
  o.plain(l.height) << "\" fill=\"" << theme.background << "\"/>";
  if (diagram.title) {
    o << "<text x=\"";
    o.fix(l.width / 2) << "\" y=\"20\" text-anchor=\"middle\" font-family=\"" << kFont
                       << "\" font-size=\"13\" font-weight=\"bold\" fill=\"" << theme.primary_text_color << "\">";
    o.text(*diagram.title) << "</text>";
  }
  const std::string_view c = theme.line_color;
  // With orient set to auto, a marker turns with its line and points forwards, even at the start.
  // That is why seq_arrow_rev has its tip on the left: it then points back at the sender.
  o << "<defs><marker id=\"seq_arrow\" markerWidth=\"8\" markerHeight=\"8\" refX=\"7\" refY=\"4\" orient=\"auto\">"
       "<path d=\"M0,0 L8,4 L0,8 Z\" fill=\""
    << c
    << "\"/></marker><marker id=\"seq_arrow_rev\" markerWidth=\"8\" markerHeight=\"8\" refX=\"1\" refY=\"4\" "
       "orient=\"auto\"><path d=\"M8,0 L0,4 L8,8 Z\" fill=\""
    << c
    << "\"/></marker><marker id=\"seq_cross\" markerWidth=\"11\" markerHeight=\"11\" refX=\"5\" refY=\"5\" "
       "orient=\"auto\"><path d=\"M1,1 L9,9 M9,1 L1,9\" stroke=\""
    << c
    << "\" stroke-width=\"1.5\" fill=\"none\"/></marker><marker id=\"seq_open\" markerWidth=\"10\" "
       "markerHeight=\"10\" refX=\"7\" refY=\"4\" orient=\"auto\"><path d=\"M0,0 L8,4 L0,8\" stroke=\""
    << c << "\" stroke-width=\"1.2\" fill=\"none\"/></marker></defs>";

  for (const auto& p : diagram.participants) {
    const double x = l.centre(p.id);
    write_box(o, x, l.top, l, theme);
    write_label(o, p.label, theme.primary_text_color, x, l.top + l.box_height / 2);
    o << "<line x1=\"";
    o.fix(x) << "\" y1=\"";
    o.fix(l.top + l.box_height) << "\" x2=\"";
    o.fix(x) << "\" y2=\"";
    o.fix(l.bottom_box_top) << "\" stroke=\"" << theme.line_color << "\" stroke-width=\"0.5\"/>";
    write_box(o, x, l.bottom_box_top, l, theme);
    write_label(o, p.label, theme.primary_text_color, x, l.bottom_box_top + l.box_height / 2);
  }

  for (const auto& bar : l.activations) {
    const auto it = l.index_of.find(bar.participant);
    // A bar for an unknown participant is skipped, as there is no lifeline to put it on.
    if (it == l.index_of.end()) continue;
    const double x = l.centres[it->second];
    o << "<rect x=\"";
    // A bar is 8 wide: depth 0 covers x - 4 to x + 4, and each deeper one is shifted right by 4,
    // so the bar below stays partly visible.
    o.fix(x - 4 + 4 * static_cast<double>(bar.depth)) << "\" y=\"";
    o.fix(bar.y_start) << "\" width=\"";
    o.fix(8) << "\" height=\"";
    o.fix(bar.y_end - bar.y_start) << "\" fill=\"" << theme.primary_color << "\" stroke=\""
                                   << theme.primary_border_color << "\" stroke-width=\"0.8\"/>";
  }

  // Without centres, minmax_element() would return end iterators, which must not be dereferenced.
  if (!l.fragments.empty() && !l.centres.empty()) {
    const auto [lo, hi] = std::minmax_element(l.centres.begin(), l.centres.end());
    for (const auto& f : l.fragments) write_fragment(o, f, *lo, *hi, theme);
  }

  // anchors[e] belongs to events[e]. Events without an anchor are skipped, and those that are
  // neither notes nor messages draw nothing here: activations and fragments were drawn above from
  // the layout's own lists.
  for (std::size_t e = 0; e < diagram.events.size() && e < l.anchors.size(); ++e) {
    if (!l.anchors[e]) continue;
    const double a = *l.anchors[e];
    if (const auto* note = std::get_if<Note>(&diagram.events[e])) {
      write_note(o, *note, a, l, theme);
    } else if (const auto* m = std::get_if<Message>(&diagram.events[e])) {
      write_message(o, *m, a, l, theme);
    }
  }
  o << "</svg>";
  return o.take();
}

std::expected<std::string, error::MermaidError> render_sequence_diagram_to_svg(std::string_view text,
                                                                               const theme::MermaidTheme& theme) {
  auto diagram = parse_sequence_diagram(text);
  if (!diagram) return std::unexpected(std::move(diagram.error()));
  return write_sequence_svg(*diagram, layout_sequence_diagram(*diagram), theme);
}

}  // namespace mermaid_to_svg::sequence_diagram
