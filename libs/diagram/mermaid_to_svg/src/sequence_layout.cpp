/*
 * Computes the geometry of a sequence diagram: participant columns, row heights, fragment frames,
 * activation bars and the picture size. layout_sequence_diagram works in two passes, first across,
 * then down. The horizontal pass has to finish first because a note's width, and so its wrapped
 * line count and row height, can depend on the participant centres. note_box is shared by the
 * vertical pass and by outside callers, and it reads centres, index_of and width from the layout
 * it is given. Events are handled by index throughout, so text_units and anchors run parallel to
 * the event list.
 */
#include <algorithm>

#include <mermaid_to_svg/sequence_diagram.hpp>
#include <mermaid_to_svg/text_wrap.hpp>

namespace mermaid_to_svg::sequence_diagram {
namespace {

using text_wrap::display_width_units;

// Matched literally; other spellings of the tag stay part of the text.
constexpr std::string_view kLineBreak = "<br/>";
constexpr double kMessageUnit = 6.5;  // messages, notes and tabs
constexpr double kLabelUnit = 7.2;    // participant labels
constexpr double kStep = 37;          // a message or note row
constexpr double kFragmentStep = 28;  // a fragment header or branch line
constexpr double kFragmentClose = 12;

// The widest line of a participant label, and its number of lines.
std::pair<double, std::size_t> measure_label(std::string_view label) {
  // An empty label measures 0 and counts as one line, and a break at the end adds an empty line.
  double widest = 0;
  std::size_t lines = 0;
  for (std::size_t start = 0;;) {
    const std::size_t cut = label.find(kLineBreak, start);
    const std::string_view piece = label.substr(start, cut == std::string_view::npos ? cut : cut - start);
    widest = std::max(widest, kLabelUnit * display_width_units(piece));
    ++lines;
    if (cut == std::string_view::npos) break;
    start = cut + kLineBreak.size();
  }
  return {widest, lines};
}

// The text plus 9 units of padding per side, held between 120 and 380. A text of 40 units gives
// 278; one of 100 units would need 668, so it gets 380 and note_box wraps it.
double side_note_width(std::string_view text) {
  return std::min(std::max(kMessageUnit * display_width_units(text) + 18, 120.0), 380.0);
}

// Outer frames before inner ones, then top to bottom; ties keep the order given.
template <class T>
void sort_by_depth_then_start(std::vector<T>& items) {
  std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) {
    if (a.depth != b.depth) return a.depth < b.depth;
    return a.y_start < b.y_start;
  });
}

}  // namespace

// Places a note and breaks its text. The width is settled before x, because a side note is shifted
// to stay in the picture by its own width.
NoteBox note_box(const Note& note, const SequenceLayout& l) {
  NoteBox box;
  const auto& place = note.placement;
  if (place.side == NotePlacement::Side::Over) {
    const double p = l.centre(place.first);
    const double q = l.centre(place.second);
    const double lo = std::min(p, q);
    const double hi = std::max(p, q);
    // The box reaches 50 units past the outer centres, whichever of the two is named first.
    // Centres 60 and 190 give x = 10 and width 230; a single participant gives 100, raised to 120.
    box.x = std::max(lo - 50, 8.0);
    box.width = std::max(hi - lo + 100, 120.0);
  } else {
    box.width = side_note_width(note.text);
    const double p = l.centre(place.first);
    // A left note keeps 8 units from the left edge and a right note 8 from the right edge, even if
    // that moves it over its participant. With width 120, a left note at centre 200 starts at 68,
    // and one at centre 60 is held at 8.
    box.x = place.side == NotePlacement::Side::LeftOf ? std::max(p - box.width - 12, 8.0)
                                                      : std::min(p + 12, std::max(l.width - box.width - 8, 8.0));
  }
  // The text keeps 9 units of padding on either side; what does not fit is wrapped.
  const double room = box.width - 18;
  if (kMessageUnit * display_width_units(note.text) <= room) {
    box.lines.push_back(note.text);
    return box;
  }
  for (const auto& line : text_wrap::wrap_text_lines(note.text, room, kMessageUnit)) {
    box.lines.push_back(text_wrap::join_line(line));
  }
  // At least one line is guaranteed, and the vertical pass relies on it when it subtracts 1 from
  // the unsigned line count.
  if (box.lines.empty()) box.lines.push_back(note.text);
  return box;
}

// An unknown id falls back to the first participant, and to 0 without participants, so note_box
// needs no failure path.
double SequenceLayout::centre(std::string_view id) const {
  const auto it = index_of.find(id);
  if (it != index_of.end()) return centres[it->second];
  return centres.empty() ? 0 : centres.front();
}

SequenceLayout layout_sequence_diagram(const SequenceDiagram& diagram) {
  SequenceLayout out;
  const auto& participants = diagram.participants;
  const auto& events = diagram.events;
  const std::size_t n = participants.size();
  out.top = diagram.title ? 42 : 16;

  // One box size for all participants.
  double widest = 0;
  bool multi_line = false;
  for (const auto& p : participants) {
    const auto [w, lines] = measure_label(p.label);
    widest = std::max(widest, w + 16);
    multi_line = multi_line || lines >= 2;
  }
  const double box_w = std::max(100.0, widest);
  // The taller box serves any label with a break; further lines do not raise it.
  const double box_h = multi_line ? 44 : 32;
  out.box_width = box_w;
  out.box_height = box_h;
  // If an id occurs twice, the later participant takes the entry.
  for (std::size_t i = 0; i < n; ++i) out.index_of[participants[i].id] = i;
  // Unlike centre(), this reports an unknown id, so that such events are left out of the width
  // calculations.
  const auto index = [&](const std::string& id) -> std::optional<std::size_t> {
    const auto it = out.index_of.find(id);
    if (it == out.index_of.end()) return std::nullopt;
    return it->second;
  };

  // Message text widths, measured once for the gaps and the picture width.
  std::vector<double> text_units(events.size(), 0);
  for (std::size_t e = 0; e < events.size(); ++e) {
    // Other events keep 0.
    if (const auto* m = std::get_if<Message>(&events[e])) text_units[e] = display_width_units(m->text);
  }

  // Gaps between neighbours: a message spreads the room its text needs over the gaps it
  // spans.
  std::vector<double> gaps(n > 0 ? n - 1 : 0, box_w + 30);
  for (std::size_t e = 0; e < events.size(); ++e) {
    const auto* m = std::get_if<Message>(&events[e]);
    if (m == nullptr) continue;
    const auto f = index(m->from);
    const auto t = index(m->to);
    // A message to its own sender spans no gap, and j - i would be a division by zero.
    if (!f || !t || *f == *t) continue;
    const std::size_t i = std::min(*f, *t);
    const std::size_t j = std::max(*f, *t);
    const double need = std::max(0.95 * kMessageUnit * text_units[e], box_w + 30);
    // A message of 100 units needs 0.95 * 6.5 * 100 = 617.5; across two gaps that asks 308.75 of
    // each. Gaps just grow, so the order of messages does not matter.
    const double share = need / static_cast<double>(j - i);
    for (std::size_t k = i; k < j; ++k) gaps[k] = std::max(gaps[k], share);
  }
  out.centres.resize(n);
  // Leaves 10 units before the first box. With boxes of 100 and default gaps the centres are 60,
  // 190, 320 and so on.
  if (n > 0) out.centres[0] = box_w / 2 + 10;
  for (std::size_t k = 0; k + 1 < n; ++k) out.centres[k + 1] = out.centres[k] + gaps[k];
  const std::vector<double>& x = out.centres;

  // Picture width: the boxes, then whatever messages and notes reach past them.
  const double last_edge = n > 0 ? x[n - 1] + box_w / 2 + 10 : 0;
  double right = last_edge;
  for (std::size_t e = 0; e < events.size(); ++e) {
    if (const auto* m = std::get_if<Message>(&events[e])) {
      const auto f = index(m->from);
      const auto t = index(m->to);
      if (!f || !t) continue;
      if (*f != *t) {
        // The text is centred between the two participants and may be wider than their distance,
        // so half its width is counted from the middle.
        right = std::max(right, 10 + (x[*f] + x[*t]) / 2 + kMessageUnit * text_units[e] / 2);
      } else {
        right = std::max(right, 10 + x[*f] + 50);
      }
    } else if (const auto* note = std::get_if<Note>(&events[e])) {
      const auto& place = note->placement;
      if (place.side == NotePlacement::Side::Over) {
        const auto a = index(place.first);
        const auto b = index(place.second);
        if (!a || !b) continue;
        const double lo = std::min(x[*a], x[*b]);
        const double hi = std::max(x[*a], x[*b]);
        // Repeats the x and width rules of note_box for such notes; the two must change together.
        right = std::max(right, 10 + std::max(lo - 50, 8.0) + std::max(hi - lo + 100, 120.0));
      } else if (place.side == NotePlacement::Side::RightOf) {
        // Notes to the left are not considered, as they do not extend the picture to the right.
        if (const auto p = index(place.first)) {
          right = std::max(right, 10 + x[*p] + 12 + side_note_width(note->text));
        }
      }
    }
  }
  out.width = std::max(std::max(last_edge, 360.0), right);
  if (diagram.title) {
    out.width = std::max(out.width, kMessageUnit * 1.25 * display_width_units(*diagram.title) + 20);
  }

  // Vertical pass: anchors, and fragment frames on a stack.
  struct OpenFragment {
    SequenceFragmentLayout frame;
  };
  std::vector<OpenFragment> open;
  // The first row starts 28 units below the boxes. Without a title and with one-line labels that
  // is 16 + 32 + 28 = 76.
  double y = out.top + box_h + 28;
  std::optional<double> last_anchor;
  out.anchors.assign(events.size(), std::nullopt);
  // Closes the innermost frame 12 units further down. It needs a non-empty stack, which both
  // callers check.
  const auto finish = [&] {
    y += kFragmentClose;
    SequenceFragmentLayout frame = std::move(open.back().frame);
    open.pop_back();
    frame.y_end = y;
    out.fragments.push_back(std::move(frame));
  };
  for (std::size_t e = 0; e < events.size(); ++e) {
    const SequenceEvent& ev = events[e];
    if (std::holds_alternative<Message>(ev) || std::holds_alternative<Note>(ev)) {
      // Half of kStep, so the anchor is the middle of the row. A first row at y = 76 is anchored
      // at 94.5 and the next starts at 113.
      out.anchors[e] = y + 18.5;
      last_anchor = out.anchors[e];
      y += kStep;
      if (const auto* note = std::get_if<Note>(&ev)) {
        // The row already holds one line, so just the extra ones add height. The layout is still
        // incomplete here, but the fields note_box reads are final.
        y += kNoteLineStep * static_cast<double>(note_box(*note, out).lines.size() - 1);
      }
    } else if (std::holds_alternative<Activate>(ev) || std::holds_alternative<Deactivate>(ev)) {
      // Activations take no row. They attach to the latest message or note, or to the current y if
      // there was none.
      out.anchors[e] = last_anchor ? *last_anchor : y;
    } else if (const auto* start = std::get_if<FragmentStart>(&ev)) {
      SequenceFragmentLayout frame;
      frame.label = start->label;
      frame.kind = start->kind;
      // The number of frames already open, so an outermost frame has depth 0.
      frame.depth = open.size();
      frame.y_start = y;
      open.push_back({std::move(frame)});
      y += kFragmentStep;
    } else if (const auto* branch = std::get_if<FragmentBranch>(&ev)) {
      // A branch outside any frame is not recorded, yet still takes its row.
      if (!open.empty()) open.back().frame.branches.emplace_back(branch->label, y);
      y += kFragmentStep;
    } else if (!open.empty()) {  // FragmentEnd
      finish();
    }
  }
  while (!open.empty()) finish();
  // Frames without an end event were closed just above, innermost first, and their closing space
  // counts towards the final height.
  out.final_y = y;
  // Frames were stored as they closed, inner before outer, hence the sort.
  sort_by_depth_then_start(out.fragments);

  // Activation bars: one stack of open bars per participant.
  struct OpenBar {
    double y_start;
    std::size_t depth;
    std::size_t opened;  // order of opening, for the bars left open at the end
  };
  std::unordered_map<std::string_view, std::vector<OpenBar>> bars;
  std::size_t opened = 0;
  for (std::size_t e = 0; e < events.size(); ++e) {
    if (const auto* a = std::get_if<Activate>(&events[e])) {
      auto& stack = bars[a->participant];
      // The stack size before the push is the nesting depth. The anchor is set, since the vertical
      // pass gave one to each Activate and Deactivate.
      stack.push_back({*out.anchors[e], stack.size(), opened++});
    } else if (const auto* d = std::get_if<Deactivate>(&events[e])) {
      const auto it = bars.find(d->participant);
      // A deactivation with nothing open is ignored.
      if (it == bars.end() || it->second.empty()) continue;
      const OpenBar bar = it->second.back();
      it->second.pop_back();
      // Both events may share one anchor, so a bar is kept at least 6 units high.
      out.activations.push_back({d->participant, bar.depth, bar.y_start, std::max(*out.anchors[e], bar.y_start + 6)});
    }
  }
  std::vector<std::pair<std::size_t, SequenceActivationLayout>> left_open;
  for (const auto& [participant, stack] : bars) {
    for (const OpenBar& bar : stack) {
      left_open.push_back(
          {bar.opened, {std::string(participant), bar.depth, bar.y_start, std::max(y, bar.y_start + 6)}});
    }
  }
  // The map yields participants in no defined order. Sorting by opening number makes the result
  // repeatable, and the stable sort below preserves that order among ties.
  std::sort(left_open.begin(), left_open.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [order, bar] : left_open) out.activations.push_back(std::move(bar));
  sort_by_depth_then_start(out.activations);

  out.bottom_box_top = y + 10;
  // The space above the upper boxes is repeated below the lower ones. With no events, top 16 and
  // boxes of 32, this comes to 86 + 32 + 16 = 134, raised to 220.
  out.height = std::max(out.bottom_box_top + box_h + out.top, 220.0);
  return out;
}

}  // namespace mermaid_to_svg::sequence_diagram
