/*
 * Turns the text of a sequence diagram into a list of participants and an ordered list of events.
 * run() goes through the lines and checks the header and the size limits, and statement() picks a
 * handler by keyword; a line with no known keyword is tried as a message and then as a fragment.
 * Names go through resolve() or merge(), which share one name index, so the id, label and aliases
 * of a participant lead to the same id in the events. State carries over from line to line, so the
 * order of lines matters, and the first error ends the parse.
 */
#include <array>
#include <unordered_map>
#include <unordered_set>

#include <decimal/decimal.hpp>
#include <mermaid_to_svg/limits.hpp>
#include <mermaid_to_svg/sequence_diagram.hpp>
#include <unicode_text/unicode_text.hpp>

#include "text_util.hpp"

namespace mermaid_to_svg::sequence_diagram {
namespace {

using error::MermaidError;

struct Arrow {
  std::string_view text;
  bool dashed;
  bool bidirectional;
  ArrowHead head;
};

// Searched in this order: longer arrows before the arrows they contain.
constexpr std::array<Arrow, 10> kArrows = {{
    {"<<-->>", true, true, ArrowHead::Filled},
    {"<<->>", false, true, ArrowHead::Filled},
    {"-->>", true, false, ArrowHead::Filled},
    {"->>", false, false, ArrowHead::Filled},
    {"--x", true, false, ArrowHead::Cross},
    {"-x", false, false, ArrowHead::Cross},
    {"--)", true, false, ArrowHead::Open},
    {"-)", false, false, ArrowHead::Open},
    {"-->", true, false, ArrowHead::NoHead},
    {"->", false, false, ArrowHead::NoHead},
}};

constexpr std::array<FragmentKind, 7> kFragmentKinds = {FragmentKind::Alt, FragmentKind::Loop,     FragmentKind::Opt,
                                                        FragmentKind::Par, FragmentKind::Critical, FragmentKind::Break,
                                                        FragmentKind::Rect};

bool has_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t n = unicode_text::decode_utf8(text, i, c);
    if (n != 0 && unicode_text::is_white_space(c)) return true;
    // A decoded length of 0 still moves on by one byte; without that the loop would never end.
    i += n == 0 ? 1 : n;
  }
  return false;
}

// Trimmed, every leading and trailing quote or apostrophe removed, trimmed again.
std::string_view clean_name(std::string_view name) {
  name = unicode_text::trim(name);
  while (!name.empty() && (name.front() == '"' || name.front() == '\'')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == '"' || name.back() == '\'')) name.remove_suffix(1);
  // Blanks inside the quotes only reach the edge once the quotes are gone, so a quoted " Bob "
  // ends as Bob.
  return unicode_text::trim(name);
}

// Digits only, with one optional leading "+", within 64 bits.
std::optional<std::uint64_t> read_count(std::string_view word) {
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty() || word.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  return decimal::parse_u64(word);
}

// The is_transparent tag, together with std::equal_to<>, lets a container be searched with a
// string_view without building a std::string for the lookup.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using NameMap = std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>>;
using NameSet = std::unordered_set<std::string, NameHash, std::equal_to<>>;

// One parse. Names are looked up through an index (each name to the first participant that
// carries it) rather than by scanning every participant, so a long diagram stays linear.
class Parser {
 public:
  // Usable once per object: the result is moved out, and the flags and the name index are not
  // reset. Text without a single statement, even an empty one, is not an error and gives a diagram
  // with one placeholder participant.
  std::expected<SequenceDiagram, MermaidError> run(std::string_view text) {
    const auto lines = detail::split_lines(text);
    bool header_seen = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string_view line = unicode_text::trim(lines[i]);
      if (line.empty() || line.starts_with("%%")) continue;
      const std::size_t number = i + 1;
      if (!header_seen) {
        if (detail::first_word(line) != "sequenceDiagram") {
          return std::unexpected(MermaidError::parse("Expected 'sequenceDiagram' declaration", number));
        }
        header_seen = true;
        continue;
      }
      if (auto failed = statement(line, number)) return std::unexpected(std::move(*failed));
      // Checked after the statement, so the error names the line that crossed the limit. One line
      // adds at most two participants and two events.
      if (diagram_.participants.size() > limits::kMaxParticipants) {
        return std::unexpected(
            MermaidError::parse("More than " + std::to_string(limits::kMaxParticipants) + " participants", number));
      }
      if (diagram_.events.size() > limits::kMaxSequenceEvents) {
        return std::unexpected(
            MermaidError::parse("More than " + std::to_string(limits::kMaxSequenceEvents) + " events", number));
      }
    }
    if (diagram_.participants.empty()) diagram_.participants.push_back({"Participant", "Participant", {}});
    return std::move(diagram_);
  }

 private:
  // Takes one trimmed, non-empty line and returns an error, or nothing if the line was used or
  // ignored. Keywords are tried before arrows, but they need a blank or the end of the line after
  // them, so "actor->>B: hi" still reaches message() with actor as the sender.
  std::optional<MermaidError> statement(std::string_view line, std::size_t number) {
    if (in_accessibility_block_) {
      if (line.find('}') != std::string_view::npos) in_accessibility_block_ = false;
      return std::nullopt;
    }
    for (const std::string_view keyword : {"participant", "actor"}) {
      if (const auto rest = strip_keyword_ci(line, keyword)) return declare(*rest, number);
    }
    if (auto rest = strip_keyword_ci(line, "create")) {
      if (const auto r = strip_keyword_ci(*rest, "participant")) {
        rest = r;
      } else if (const auto a = strip_keyword_ci(*rest, "actor")) {
        rest = a;
      }
      return declare(*rest, number);
    }
    // Only makes sure that the participant exists; no event is recorded. A bare "destroy" falls
    // through and is reported as unrecognized.
    if (const auto rest = strip_keyword_ci(line, "destroy"); rest && !rest->empty()) {
      resolve(*rest);
      return std::nullopt;
    }
    if (strip_keyword_ci(line, "box")) {
      box_open_ = true;  // boxes are not drawn
      return std::nullopt;
    }
    // An open fragment owns the next "end". In a box that holds a loop, the first "end" finds
    // depth 1 and goes on to fragment(); the second finds depth 0 and closes the box.
    if (unicode_text::equal_ascii_nocase(line, "end") && box_open_ && fragment_depth_ == 0) {
      box_open_ = false;
      return std::nullopt;
    }
    if (const auto rest = strip_keyword_ci(line, "note")) return note(line, *rest, number);
    if (const auto rest = strip_keyword_ci(line, "activate"); rest && !rest->empty()) {
      diagram_.events.emplace_back(Activate{resolve(*rest)});
      return std::nullopt;
    }
    if (const auto rest = strip_keyword_ci(line, "deactivate"); rest && !rest->empty()) {
      diagram_.events.emplace_back(Deactivate{resolve(*rest)});
      return std::nullopt;
    }
    if (const auto rest = strip_keyword_ci(line, "autonumber")) {
      numbering_.apply(*rest);
      return std::nullopt;
    }
    if (auto rest = strip_keyword_ci(line, "title")) {
      std::string_view t = *rest;
      while (t.starts_with(':')) t.remove_prefix(1);
      t = unicode_text::trim(t);
      if (!t.empty()) diagram_.title = decode_sequence_text(t);
      return std::nullopt;
    }
    // Eleven bytes are enough for the longest prefix tested below, "properties " with its blank,
    // so a long line is not copied whole.
    const std::string lower = unicode_text::ascii_lower(line.substr(0, 11));
    if (lower.starts_with("acctitle") || lower.starts_with("accdescr")) {
      if (line.find('{') != std::string_view::npos && line.find('}') == std::string_view::npos) {
        in_accessibility_block_ = true;
      }
      return std::nullopt;
    }
    if (lower.starts_with("link ") || lower.starts_with("links ") || lower.starts_with("properties ")) {
      return std::nullopt;
    }
    if (message(line)) return std::nullopt;
    if (fragment(line)) return std::nullopt;
    return MermaidError::parse("Unrecognized sequenceDiagram line: " + std::string(line), number);
  }

  std::optional<MermaidError> declare(std::string_view rest, std::size_t number) {
    auto declared = parse_participant_declaration(rest, number);
    if (!declared) return std::move(declared.error());
    merge(std::move(*declared));
    return std::nullopt;
  }

  // Records that participant `index` carries `name`; the first carrier keeps the name.
  void index_name(std::string_view name, std::size_t index) {
    const auto [it, inserted] = first_with_name_.try_emplace(std::string(name), index);
    // Needed when an older participant gains a name that a later one already carries. After A, B
    // and then "participant A as B", the name B moves from index 1 to 0, so a later B means the
    // first participant.
    if (!inserted && index < it->second) it->second = index;
  }

  std::optional<std::size_t> find(std::string_view name) const {
    const auto it = first_with_name_.find(name);
    if (it == first_with_name_.end()) return std::nullopt;
    return it->second;
  }

  void push_alias(std::size_t index, std::string_view name) {
    if (name.empty() || !alias_sets_[index].emplace(name).second) return;
    diagram_.participants[index].aliases.emplace_back(name);
    index_name(name, index);
  }

  // Makes the id, label and aliases of p findable and adds it at the end. alias_sets_ must grow in
  // step with diagram_.participants, because push_alias() uses one index for both.
  std::size_t append(SequenceParticipant p) {
    const std::size_t index = diagram_.participants.size();
    index_name(p.id, index);
    index_name(p.label, index);
    NameSet aliases;
    for (const auto& a : p.aliases) {
      aliases.insert(a);
      index_name(a, index);
    }
    alias_sets_.push_back(std::move(aliases));
    diagram_.participants.push_back(std::move(p));
    return index;
  }

  // A declaration joins the first participant that shares any of its names, or is appended.
  void merge(SequenceParticipant p) {
    std::optional<std::size_t> match;
    const auto consider = [&](std::string_view name) {
      if (const auto found = find(name); found && (!match || *found < *match)) match = found;
    };
    consider(p.id);
    consider(p.label);
    for (const auto& a : p.aliases) consider(a);
    if (!match) {
      append(std::move(p));
      return;
    }
    SequenceParticipant& existing = diagram_.participants[*match];
    // The label is replaced only while it is still the plain id. "participant A" and then
    // "participant A as Alice" shows Alice; a later "A as Alina" adds an alias but keeps that
    // label. The id never changes, since events already hold it.
    if (existing.label == existing.id && p.label != p.id) {
      existing.label = p.label;
      index_name(existing.label, *match);
    }
    push_alias(*match, p.id);
    push_alias(*match, p.label);
    for (const auto& a : p.aliases) push_alias(*match, a);
  }

  // The id the name refers to; an unknown name becomes a participant.
  std::string resolve(std::string_view name) {
    const std::string_view cleaned = clean_name(name);
    // The id is returned as a copy, because a later append() may move the participants in memory.
    // New names are added in order of first use.
    if (const auto found = find(cleaned)) return diagram_.participants[*found].id;
    append({std::string(cleaned), std::string(cleaned), {}});
    return std::string(cleaned);
  }

  // The syntax is checked in full before resolve() runs, so an invalid note adds no participant.
  std::optional<MermaidError> note(std::string_view line, std::string_view rest, std::size_t number) {
    const auto invalid = [&] { return MermaidError::parse("Invalid Note syntax: " + std::string(line), number); };
    NotePlacement placement;
    std::optional<std::string_view> after;
    if ((after = strip_keyword_ci(rest, "over"))) {
      placement.side = NotePlacement::Side::Over;
    } else if (const auto right = strip_keyword_ci(rest, "right"); right && (after = strip_keyword_ci(*right, "of"))) {
      placement.side = NotePlacement::Side::RightOf;
    } else if (const auto left = strip_keyword_ci(rest, "left"); left && (after = strip_keyword_ci(*left, "of"))) {
      placement.side = NotePlacement::Side::LeftOf;
    } else {
      return invalid();
    }
    const std::size_t colon = after->find(':');
    if (colon == std::string_view::npos) return invalid();
    const std::string_view who = unicode_text::trim(after->substr(0, colon));
    std::string text = decode_sequence_text(unicode_text::trim(after->substr(colon + 1)));
    const std::size_t comma = who.find(',');
    // Only a note over participants can span two. After "left of" or "right of" a comma stays part
    // of the name, and first and second are the same.
    if (placement.side == NotePlacement::Side::Over && comma != std::string_view::npos) {
      placement.first = resolve(unicode_text::trim(who.substr(0, comma)));
      placement.second = resolve(unicode_text::trim(who.substr(comma + 1)));
    } else {
      placement.first = resolve(who);
      placement.second = placement.first;
    }
    diagram_.events.emplace_back(Note{std::move(text), std::move(placement)});
    return std::nullopt;
  }

  bool message(std::string_view line) {
    const std::size_t colon = line.find(':');
    const std::string_view head = unicode_text::trim(line.substr(0, colon));
    const std::string_view text =
        colon == std::string_view::npos ? std::string_view() : unicode_text::trim(line.substr(colon + 1));
    const Arrow* arrow = nullptr;
    std::size_t at = 0;
    // The order of the table decides, not the position in the line. "A-->>B" matches "-->>" at 1
    // and gives A and B; trying "->>" first would match at 2 and make the sender "A-".
    for (const Arrow& a : kArrows) {
      at = head.find(a.text);
      if (at != std::string_view::npos) {
        arrow = &a;
        break;
      }
    }
    if (arrow == nullptr) return false;
    const std::string_view source = unicode_text::trim(head.substr(0, at));
    std::string_view target = unicode_text::trim(head.substr(at + arrow->text.size()));
    // A "+" after the arrow activates the receiver, while a "-" ends the activation of the sender:
    // "B-->>-A: done" deactivates B.
    const bool activate = target.starts_with('+');
    const bool deactivate = !activate && target.starts_with('-');
    if (activate || deactivate) target = unicode_text::trim(target.substr(1));
    std::string from = resolve(source);
    std::string to = resolve(target);
    // number() uses up a number on each call while numbering is on, so it must run exactly once
    // per message.
    diagram_.events.emplace_back(
        Message{from, to, numbering_.number(text), arrow->dashed, arrow->bidirectional, arrow->head});
    if (activate) diagram_.events.emplace_back(Activate{std::move(to)});
    if (deactivate) diagram_.events.emplace_back(Deactivate{std::move(from)});
    return true;
  }

  bool fragment(std::string_view line) {
    for (const FragmentKind kind : kFragmentKinds) {
      if (const auto rest = strip_keyword_ci(line, fragment_keyword(kind))) {
        diagram_.events.emplace_back(FragmentStart{std::string(*rest), kind});
        ++fragment_depth_;
        return true;
      }
    }
    for (const std::string_view keyword : {"else", "and", "option"}) {
      if (const auto rest = strip_keyword_ci(line, keyword)) {
        diagram_.events.emplace_back(FragmentBranch{std::string(*rest)});
        return true;
      }
    }
    if (unicode_text::equal_ascii_nocase(line, "end")) {
      diagram_.events.emplace_back(FragmentEnd{});
      // An "end" with nothing open must not wrap the unsigned depth, which would keep statement()
      // from closing a box.
      if (fragment_depth_ > 0) --fragment_depth_;
      return true;
    }
    return false;
  }

  SequenceDiagram diagram_;
  NameMap first_with_name_;
  std::vector<NameSet> alias_sets_;
  AutoNumber numbering_;
  bool box_open_ = false;
  bool in_accessibility_block_ = false;
  // Fragments opened and not yet ended; statement() needs it to decide whether an "end" belongs to
  // a box.
  std::size_t fragment_depth_ = 0;
};

}  // namespace

std::string_view fragment_keyword(FragmentKind kind) {
  switch (kind) {
    case FragmentKind::Alt: return "alt";
    case FragmentKind::Loop: return "loop";
    case FragmentKind::Opt: return "opt";
    case FragmentKind::Par: return "par";
    case FragmentKind::Critical: return "critical";
    case FragmentKind::Break: return "break";
    case FragmentKind::Rect: break;
  }
  return "rect";
}

// The keyword must be a whole word, in either case: "Loop every day" gives "every day", "loop"
// gives an empty view and "looping" gives nothing. Callers that need an argument must therefore
// test for empty too. The result points into line.
std::optional<std::string_view> strip_keyword_ci(std::string_view line, std::string_view keyword) {
  if (line.size() < keyword.size() || !unicode_text::equal_ascii_nocase(line.substr(0, keyword.size()), keyword)) {
    return std::nullopt;
  }
  const std::string_view rest = line.substr(keyword.size());
  if (!rest.empty() && rest.front() != ' ' && rest.front() != '\t') return std::nullopt;
  return unicode_text::trim(rest);
}

std::expected<SequenceParticipant, error::MermaidError> parse_participant_declaration(std::string_view rest,
                                                                                      std::size_t line) {
  const auto missing = [&] { return std::unexpected(MermaidError::parse("Expected participant name", line)); };
  rest = unicode_text::trim(rest);
  if (rest.empty()) return missing();
  const std::size_t as = rest.find(" as ");
  if (as == std::string_view::npos) {
    const std::string_view name = clean_name(rest);
    if (name.empty()) return missing();
    return SequenceParticipant{std::string(name), std::string(name), {}};
  }
  const std::string_view left = clean_name(rest.substr(0, as));
  const std::string_view right = clean_name(rest.substr(as + 4));
  if (right.empty()) return missing();
  const bool left_spaced = has_white_space(left);
  const bool right_spaced = has_white_space(right);
  bool right_is_id = false;
  // The side without white space becomes the id, so "Alice Smith as A" and "A as Alice Smith" both
  // give A. If both sides or neither have white space, the one with fewer bytes wins, and on a tie
  // the left one.
  if (left_spaced != right_spaced) {
    right_is_id = left_spaced;
  } else {
    right_is_id = right.size() < left.size();
  }
  SequenceParticipant p;
  p.id = std::string(right_is_id ? right : left);
  p.label = std::string(right_is_id ? left : right);
  for (const std::string_view name : {left, right}) {
    if (!name.empty() && (p.aliases.empty() || p.aliases.front() != name)) p.aliases.emplace_back(name);
  }
  return p;
}

std::string decode_sequence_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 4, "#59;") == 0) {
      out += ';';
      i += 4;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// After "autonumber 10 5" the messages get 10, 15, 20. A word that is not a count leaves its value
// as it was. "off" keeps next and step, so a bare "autonumber" later goes on from there.
void AutoNumber::apply(std::string_view rest) {
  const auto words = detail::split_words(rest);
  if (words.empty()) {
    enabled = true;
    return;
  }
  if (unicode_text::equal_ascii_nocase(words[0], "off")) {
    enabled = false;
    return;
  }
  enabled = true;
  if (const auto start = read_count(words[0])) next = *start;
  if (words.size() > 1) {
    if (const auto by = read_count(words[1])) step = *by;
  }
}

std::string AutoNumber::number(std::string_view text) {
  if (!enabled) return std::string(text);
  const std::uint64_t n = next;
  // Stays at the largest value instead of wrapping round; the test subtracts, so it cannot
  // overflow itself.
  next = next > UINT64_MAX - step ? UINT64_MAX : next + step;
  std::string out = std::to_string(n) + ".";
  if (!text.empty()) {
    out += ' ';
    out += text;
  }
  return out;
}

std::expected<SequenceDiagram, error::MermaidError> parse_sequence_diagram(std::string_view text) {
  return Parser().run(text);
}

}  // namespace mermaid_to_svg::sequence_diagram
