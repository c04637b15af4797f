// Sequence diagrams: participants side by side with lifelines, and the messages, notes,
// activations and framed fragments between them from top to bottom. Parsing, layout and
// the SVG writer of one kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <mermaid_to_svg/error.hpp>
#include <mermaid_to_svg/theme.hpp>

namespace mermaid_to_svg::sequence_diagram {

struct SequenceParticipant {
  std::string id;                    // what messages and notes resolve to
  std::string label;                 // shown in the boxes; may hold "<br/>" line breaks
  std::vector<std::string> aliases;  // further names; none empty, no duplicate, in order added

  bool operator==(const SequenceParticipant&) const = default;
};

enum class ArrowHead { Filled, Cross, Open, NoHead };

enum class FragmentKind { Alt, Loop, Opt, Par, Critical, Break, Rect };

// "alt", "loop", "opt", "par", "critical", "break", "rect".
std::string_view fragment_keyword(FragmentKind kind);

struct NotePlacement {
  enum class Side { LeftOf, RightOf, Over };
  Side side = Side::Over;
  std::string first;
  std::string second;  // equals `first` except for a note over two participants

  bool operator==(const NotePlacement&) const = default;
};

struct Message {
  std::string from, to;
  std::string text;  // with the automatic number in front when numbering is on
  bool dashed = false;
  bool bidirectional = false;
  ArrowHead head = ArrowHead::Filled;

  bool operator==(const Message&) const = default;
};

struct Note {
  std::string text;
  NotePlacement placement;

  bool operator==(const Note&) const = default;
};

struct Activate {
  std::string participant;
  bool operator==(const Activate&) const = default;
};

struct Deactivate {
  std::string participant;
  bool operator==(const Deactivate&) const = default;
};

struct FragmentStart {
  std::string label;
  FragmentKind kind = FragmentKind::Alt;
  bool operator==(const FragmentStart&) const = default;
};

struct FragmentBranch {  // an "else", "and" or "option" line
  std::string label;
  bool operator==(const FragmentBranch&) const = default;
};

struct FragmentEnd {
  bool operator==(const FragmentEnd&) const = default;
};

using SequenceEvent = std::variant<Message, Note, Activate, Deactivate, FragmentStart, FragmentBranch, FragmentEnd>;

struct SequenceDiagram {
  std::vector<SequenceParticipant> participants;  // in order of first appearance
  std::vector<SequenceEvent> events;              // in line order
  std::optional<std::string> title;

  bool operator==(const SequenceDiagram&) const = default;
};

// Message numbering of one parse.
struct AutoNumber {
  std::uint64_t next = 1;
  std::uint64_t step = 1;
  bool enabled = false;

  // The rest of an "autonumber" line: nothing turns numbering on, "off" turns it off, a
  // first and second unsigned number set the start and the step.
  void apply(std::string_view rest);
  // "{n}. {text}" ("{n}." for an empty text) when enabled, the text unchanged otherwise.
  // The counter stays at the largest value instead of wrapping.
  std::string number(std::string_view text);
};

// When `line` begins with `keyword` (ASCII letters in any case) followed by a space, a tab
// or the end, the rest without leading white space.
std::optional<std::string_view> strip_keyword_ci(std::string_view line, std::string_view keyword);

// A "participant" or "actor" declaration: "A", "A as Alice", "Alice as A", ...
[[nodiscard]] std::expected<SequenceParticipant, error::MermaidError> parse_participant_declaration(
    std::string_view rest, std::size_t line);

// "#59;" as ";"; nothing else is decoded.
std::string decode_sequence_text(std::string_view text);

// The diagram, or the first ParseError. A diagram with more participants or events than
// the limits allow is refused at the line that crosses them.
[[nodiscard]] std::expected<SequenceDiagram, error::MermaidError> parse_sequence_diagram(std::string_view text);

struct SequenceFragmentLayout {
  std::string label;
  std::vector<std::pair<std::string, double>> branches;  // label and y of each branch line
  std::size_t depth = 0;                                 // fragments open when it started
  double y_start = 0;
  double y_end = 0;
  FragmentKind kind = FragmentKind::Alt;

  bool operator==(const SequenceFragmentLayout&) const = default;
};

struct SequenceActivationLayout {
  std::string participant;
  std::size_t depth = 0;  // activations of the same participant open when it started
  double y_start = 0;
  double y_end = 0;

  bool operator==(const SequenceActivationLayout&) const = default;
};

struct SequenceLayout {
  double top = 0;                              // T: 42 with a title, else 16
  double box_width = 0;                        // W
  double box_height = 0;                       // H
  std::vector<double> centres;                 // per participant, in participant order
  std::vector<std::optional<double>> anchors;  // per event; none for fragment events
  double final_y = 0;                          // Y
  double bottom_box_top = 0;                   // Yb
  double width = 0;
  double height = 0;
  std::vector<SequenceFragmentLayout> fragments;      // sorted by depth, then start
  std::vector<SequenceActivationLayout> activations;  // sorted by depth, then start

  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  // Participant id to index; of two participants with one id the later wins.
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_of;

  // The centre of a participant id; the first centre for an unknown id.
  double centre(std::string_view id) const;
};

SequenceLayout layout_sequence_diagram(const SequenceDiagram& diagram);

// Where a note is drawn: its left edge, its width and its text in lines that fit the box (one
// line when the whole text fits). Each line past the first makes the box kNoteLineStep taller
// and moves everything below it down as much.
inline constexpr double kNoteLineStep = 14;
struct NoteBox {
  double x = 0;
  double width = 0;
  std::vector<std::string> lines;
};
NoteBox note_box(const Note& note, const SequenceLayout& layout);

std::string write_sequence_svg(const SequenceDiagram& diagram, const SequenceLayout& layout,
                               const theme::MermaidTheme& theme);

// The text element of one participant label centred at (x, y); "<br/>" starts a new line.
std::string render_participant_label(std::string_view label, std::string_view fill, double x, double y);

// Parse, layout and SVG.
[[nodiscard]] std::expected<std::string, error::MermaidError> render_sequence_diagram_to_svg(
    std::string_view text, const theme::MermaidTheme& theme);

// The module's escaper (the apostrophe as "&apos;").
std::string escape_xml(std::string_view text);

}  // namespace mermaid_to_svg::sequence_diagram
