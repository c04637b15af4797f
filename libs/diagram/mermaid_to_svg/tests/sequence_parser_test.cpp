// Sequence diagram text to participants and events, and the parser's errors.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <mermaid_to_svg/limits.hpp>
#include <mermaid_to_svg/sequence_diagram.hpp>

namespace {

using namespace mermaid_to_svg::sequence_diagram;

// Participants as "id=label(alias,alias)", joined by " | ".
std::string participants_of(const SequenceDiagram& d) {
  // The result is compared as a whole string, so the order of participants is checked along with
  // their names. That order is first mention in the diagram text, whether by a message, a note or
  // a declaration.
  std::string out;
  for (const auto& p : d.participants) {
    if (!out.empty()) out += " | ";
    out += p.id + "=" + p.label;
    // A participant known by a single name has no aliases and prints as "D=D", without
    // parentheses. One declared with two names lists both, as in "A=Alice(A,Alice)".
    if (!p.aliases.empty()) {
      out += "(";
      for (std::size_t i = 0; i < p.aliases.size(); ++i) out += (i ? "," : "") + p.aliases[i];
      out += ")";
    }
  }
  return out;
}

// Events, joined by " | ": a message "M" then s/d (solid, dashed), u/b (one or both ends)
// and the head F, X, O or N, then "from>to:text"; a note "N" then L, R or O and
// "first,second:text"; "+p" and "-p" for activations; "start kind:label", "branch:label" and
// "end" for fragment lines.
std::string events_of(const SequenceDiagram& d) {
  std::string out;
  for (const auto& e : d.events) {
    if (!out.empty()) out += " | ";
    // The chain tries one event type after another, and the last else prints "end" for whatever is
    // left. An event type added to the variant needs its own branch here, or it would be printed
    // as a fragment end.
    if (const auto* m = std::get_if<Message>(&e)) {
      out += "M";
      out += m->dashed ? 'd' : 's';
      out += m->bidirectional ? 'b' : 'u';
      // The enumerator's number is the index into the string, so "->>" must be 0, "-x" 1, "-)" 2
      // and "->" 3. Reordering the enum changes the letters, and a fifth value would pick the
      // terminating null character.
      out += "FXON"[static_cast<int>(m->head)];
      out += " " + m->from + ">" + m->to + ":" + m->text;
    } else if (const auto* n = std::get_if<Note>(&e)) {
      out += "N";
      // This is indexed like the message head: left, right and over must keep the values 0, 1 and
      // 2.
      out += "LRO"[static_cast<int>(n->placement.side)];
      // A note beside or over a single participant carries that name twice, so "note over C : z"
      // prints as "NO C,C:z".
      out += " " + n->placement.first + "," + n->placement.second + ":" + n->text;
    } else if (const auto* a = std::get_if<Activate>(&e)) {
      out += "+" + a->participant;
    } else if (const auto* da = std::get_if<Deactivate>(&e)) {
      out += "-" + da->participant;
    } else if (const auto* s = std::get_if<FragmentStart>(&e)) {
      out += "start " + std::string(fragment_keyword(s->kind)) + ":" + s->label;
    } else if (const auto* b = std::get_if<FragmentBranch>(&e)) {
      out += "branch:" + b->label;
    } else {
      out += "end";
    }
  }
  return out;
}

}  // namespace

TEST(SequenceParser, StatementsToParticipantsAndEvents) {
  // Each row is a diagram body with its expected participants and events in the notation of the
  // two helpers above. An activation sign on an arrow gives two events: "A->>+B: go" becomes the
  // message and then "+B", while "B-->>-A: done" ends the sender's activation, "-B".
  const struct {
    const char* body;  // after a "sequenceDiagram" line
    // In the rows with " as ", the shorter name becomes the id whichever side it stands on: "Bob
    // as B" gives id B and label Bob. With equal lengths the left one is taken, so "ab as cd"
    // gives id ab.
    const char* participants;
    // Numbering rows show the counter's rules. "autonumber 10 5" gives 10 and 15, "off" leaves the
    // next message bare without advancing, and a plain "autonumber" then resumes at 20. From
    // 18446744073709551614 with step 5 the next number is 18446744073709551615, the largest 64-bit
    // value, where it stays instead of wrapping.
    const char* events;
  } cases[] = {
      {"", "Participant=Participant", ""},
      // Keyword forms come before messages: "note->>B" is a message from "note".
      {"note->>B", "note=note | B=B", "MsuF note>B:"},
      {"Alice->>Bob: hi", "Alice=Alice | Bob=Bob", "MsuF Alice>Bob:hi"},
      {"Alice-->>Bob: a->b", "Alice=Alice | Bob=Bob", "MduF Alice>Bob:a->b"},
      // The arrow table, row by row.
      {"A<<-->>B\nA<<->>B\nA-->>B\nA->>B\nA--xB\nA-xB\nA--)B\nA-)B\nA-->B\nA->B", "A=A | B=B",
       "MdbF A>B: | MsbF A>B: | MduF A>B: | MsuF A>B: | MduX A>B: | MsuX A>B: | MduO A>B: | MsuO A>B: | "
       "MduN A>B: | MsuN A>B:"},
      {"A->>+B: go\nB-->>-A: done", "A=A | B=B", "MsuF A>B:go | +B | MduF B>A:done | -B"},
      {"A ->> + B : spaced", "A=A | B=B", "MsuF A>B:spaced | +B"},
      // Declarations: " as " picks the id; quotes are dropped.
      {"participant A as Alice\nparticipant Bob as B\nactor Web Server as ws\nPARTICIPANT \"Long Name\" as L",
       "A=Alice(A,Alice) | B=Bob(Bob,B) | ws=Web Server(Web Server,ws) | L=Long Name(Long Name,L)", ""},
      {"participant ab as cd\nparticipant x as 'y z'", "ab=cd(ab,cd) | x=y z(x,y z)", ""},
      // A later declaration joins the first participant sharing a name.
      {"participant A\nparticipant A as Alice\nAlice->>A: x", "A=Alice(A,Alice)", "MsuF A>A:x"},
      {"A->>B: 1\nparticipant B as Bee\nparticipant Bee as B", "A=A | B=Bee(B,Bee)", "MsuF A>B:1"},
      {"create participant C as Carl\ncreate actor D\ncreate E\ndestroy F", "C=Carl(C,Carl) | D=D | E=E | F=F", ""},
      // Notes: placement forms, "#59;" decoded in notes only.
      {"Note over A,B: a#59;b\nnote right of A: x\nNOTE LEFT OF B:y\nnote over C : z\nA->>B: a#59;b", "A=A | B=B | C=C",
       "NO A,B:a;b | NR A,A:x | NL B,B:y | NO C,C:z | MsuF A>B:a#59;b"},
      // Activation statements resolve names; "else" outside a fragment is accepted.
      {"activate A\ndeactivate A\nelse x\nend", "A=A", "+A | -A | branch:x | end"},
      // Fragment keywords in order; branches.
      {"alt ok\nA->>B: 1\nelse bad\nA->>B: 2\nend\nloop\nopt o\npar p\nand q\ncritical c\noption d\nbreak b\nrect "
       "rgb(1,2,3)\nEND",
       "A=A | B=B",
       "start alt:ok | MsuF A>B:1 | branch:bad | MsuF A>B:2 | end | start loop: | start opt:o | start par:p | "
       "branch:q | start critical:c | branch:d | start break:b | start rect:rgb(1,2,3) | end"},
      // "end" closes a fragment before it closes the box around it.
      {"box Aqua Team\nparticipant A\nloop x\nA->>A: y\nend\nend\nend", "A=A", "start loop:x | MsuF A>A:y | end | end"},
      // Autonumber forms.
      {"autonumber\nA->>B: a\nNote over A: n\nA->>B: b\nA->>B", "A=A | B=B",
       "MsuF A>B:1. a | NO A,A:n | MsuF A>B:2. b | MsuF A>B:3."},
      {"autonumber 10 5\nA->>B: a\nA->>B: b\nautonumber off\nA->>B: c\nautonumber\nA->>B: d", "A=A | B=B",
       "MsuF A>B:10. a | MsuF A>B:15. b | MsuF A>B:c | MsuF A>B:20. d"},
      {"autonumber x 3\nA->>B: a\nA->>B: b\nautonumber +7 -1\nA->>B: c\nA->>B: d", "A=A | B=B",
       "MsuF A>B:1. a | MsuF A>B:4. b | MsuF A>B:7. c | MsuF A>B:10. d"},
      {"autonumber 18446744073709551614 5\nA->>B\nA->>B\nA->>B\nautonumber 18446744073709551616\nA->>B", "A=A | B=B",
       "MsuF A>B:18446744073709551614. | MsuF A>B:18446744073709551615. | MsuF A>B:18446744073709551615. | "
       "MsuF A>B:18446744073709551615."},
      // Ignored lines and accessibility blocks.
      {"accTitle: t\naccDescr {\nA->>B: hidden\n\n%% c\n}\nlink A: Dashboard\nlinks A: {}\nproperties A: {}\nA->>B: "
       "seen",
       "A=A | B=B", "MsuF A>B:seen"},
  };
  for (const auto& c : cases) {
    const auto d = parse_sequence_diagram(std::string("sequenceDiagram\n") + c.body);
    // The assertion must come before the dereferences below, since a failed result holds no
    // diagram. It leaves the test at once, so the rows after a failing one are not run.
    ASSERT_TRUE(d) << c.body << "\n" << d.error().to_string();
    EXPECT_EQ(participants_of(*d), c.participants) << c.body;
    EXPECT_EQ(events_of(*d), c.events) << c.body;
  }
}

TEST(SequenceParser, HeaderAndTitle) {
  const struct {
    const char* text;
    // A null pointer stands for a missing title, which keeps that case apart from an empty one.
    const char* title;  // nullptr: none
  } cases[] = {
      {"sequenceDiagram", nullptr},
      {"\n%% only comments\n\n", nullptr},
      {"  sequenceDiagram extra words\ntitle My flow", "My flow"},
      {"sequenceDiagram\ntitle : My flow", "My flow"},
      {"sequenceDiagram\nTITLE ::  a#59;b ", "a;b"},
      {"sequenceDiagram\ntitle first\ntitle\ntitle second", "second"},
  };
  for (const auto& c : cases) {
    const auto d = parse_sequence_diagram(c.text);
    ASSERT_TRUE(d) << c.text;
    // Comparing optionals tells "no title" from "empty title". In the last row the bare "title"
    // line is accepted and the later "second" replaces "first".
    EXPECT_EQ(d->title, c.title ? std::optional<std::string>(c.title) : std::nullopt) << c.text;
    // None of these texts names a participant, so this holds only through the default one, even
    // for the text with nothing but a comment and blank lines.
    EXPECT_EQ(participants_of(*d).empty(), false);
  }
}

TEST(SequenceParser, ErrorsNameTheirLine) {
  const struct {
    // Spacing decides some rows: "note ->> B" is read as a broken note, while "note->>B" in the
    // first test is a message. In the same way "title: My flow" fails but "title : My flow" is a
    // title.
    const char* text;
    const char* error;
  } cases[] = {
      {"\n%% c\nSequenceDiagram\nA->>B", "Parse error at line 3: Expected 'sequenceDiagram' declaration"},
      {"graph TD", "Parse error at line 1: Expected 'sequenceDiagram' declaration"},
      {"sequenceDiagram\n\nparticipant", "Parse error at line 3: Expected participant name"},
      {"sequenceDiagram\nactor \"\"", "Parse error at line 2: Expected participant name"},
      {"sequenceDiagram\nparticipant A as ' '", "Parse error at line 2: Expected participant name"},
      {"sequenceDiagram\ncreate participant", "Parse error at line 2: Expected participant name"},
      {"sequenceDiagram\nparticipantA", "Parse error at line 2: Unrecognized sequenceDiagram line: participantA"},
      {"sequenceDiagram\n  Note middle of A: x ", "Parse error at line 2: Invalid Note syntax: Note middle of A: x"},
      {"sequenceDiagram\nNote over A", "Parse error at line 2: Invalid Note syntax: Note over A"},
      {"sequenceDiagram\nnote right A: x", "Parse error at line 2: Invalid Note syntax: note right A: x"},
      {"sequenceDiagram\nnote ->> B", "Parse error at line 2: Invalid Note syntax: note ->> B"},
      {"sequenceDiagram\nA->>B\nactivate", "Parse error at line 3: Unrecognized sequenceDiagram line: activate"},
      {"sequenceDiagram\ntitle: My flow", "Parse error at line 2: Unrecognized sequenceDiagram line: title: My flow"},
      {"sequenceDiagram\r\nhello there\r\n", "Parse error at line 2: Unrecognized sequenceDiagram line: hello there"},
  };
  for (const auto& c : cases) {
    const auto d = parse_sequence_diagram(c.text);
    // error() may be called only on a failed result, so success has to stop the test here.
    ASSERT_FALSE(d) << c.text;
    EXPECT_EQ(d.error().to_string(), c.error);
  }
}

TEST(SequenceParser, SizeLimits) {
  using mermaid_to_svg::limits::kMaxParticipants;
  using mermaid_to_svg::limits::kMaxSequenceEvents;
  std::string text = "sequenceDiagram\n";
  for (std::size_t i = 0; i < kMaxParticipants; ++i) text += "participant p" + std::to_string(i) + "\n";
  ASSERT_TRUE(parse_sequence_diagram(text));
  const auto many = parse_sequence_diagram(text + "p0->>extra: one too many");
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().to_string(), "Parse error at line 1002: More than 1000 participants");

  // The event limit is crossed by the line that adds the event past it, even mid-line.
  text = "sequenceDiagram\n";
  for (std::size_t i = 0; i + 1 < kMaxSequenceEvents; ++i) text += "A->>B\n";
  ASSERT_TRUE(parse_sequence_diagram(text + "A->>B"));
  // The plus sign adds an activation after the message, so this one line brings events 20000 and
  // 20001, and the second is refused.
  const auto past = parse_sequence_diagram(text + "A->>+B");
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().to_string(), "Parse error at line 20001: More than 20000 events");
}

TEST(SequenceParser, Helpers) {
  EXPECT_EQ(strip_keyword_ci("Note over A", "note"), "over A");
  EXPECT_EQ(strip_keyword_ci("NOTE\tover", "note"), "over");
  // A keyword with nothing after it gives an empty string, not nullopt: the keyword matched and
  // the rest is empty.
  EXPECT_EQ(strip_keyword_ci("note", "note"), "");
  // Whitespace or the end of the text must follow the keyword, so a longer word starting with it
  // does not match.
  EXPECT_EQ(strip_keyword_ci("notes x", "note"), std::nullopt);
  EXPECT_EQ(strip_keyword_ci("not", "note"), std::nullopt);
  // "#59" without its semicolon stays as it is, and the "#59;" after it becomes ";". The output
  // then contains "#59;" again, which shows that decoded text is not scanned a second time.
  EXPECT_EQ(decode_sequence_text("a#59;b#59#59;;&#59;"), "a;b#59;;&;");
  // Both names have three characters once the quotes are gone, so the left one is the id. The
  // aliases keep the written order.
  EXPECT_EQ(parse_participant_declaration(" 'a b' as \"c d\" ", 4),
            (SequenceParticipant{"a b", "c d", {"a b", "c d"}}));
  // Equal names are stored as one alias, not two.
  EXPECT_EQ(parse_participant_declaration("x as x", 1), (SequenceParticipant{"x", "x", {"x"}}));
  // An empty name may be the id here but is left out of the aliases.
  EXPECT_EQ(parse_participant_declaration("'' as B", 1), (SequenceParticipant{"", "B", {"B"}}));
}
