// Sequence diagram geometry: box size, gaps, picture size, anchors, fragments and bars.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <mermaid_to_svg/sequence_diagram.hpp>

namespace {

using namespace mermaid_to_svg::sequence_diagram;

SequenceLayout sequence_laid_out(const std::string& body) {
  const auto d = parse_sequence_diagram("sequenceDiagram\n" + body);
  EXPECT_TRUE(d) << body;
  return d ? layout_sequence_diagram(*d) : SequenceLayout{};
}

std::vector<double> anchors(const SequenceLayout& l) {
  std::vector<double> out;
  for (const auto& a : l.anchors) out.push_back(a ? *a : -1);
  return out;
}

}  // namespace

TEST(SequenceLayout, TwoParticipantExample) {
  const auto l = sequence_laid_out("A->>B: hi");
  EXPECT_EQ(l.top, 16);
  EXPECT_EQ(l.box_width, 100);
  EXPECT_EQ(l.box_height, 32);
  EXPECT_EQ(l.centres, (std::vector<double>{60, 190}));
  EXPECT_EQ(anchors(l), (std::vector<double>{94.5}));
  EXPECT_EQ(l.final_y, 113);
  EXPECT_EQ(l.bottom_box_top, 123);
  EXPECT_EQ(l.width, 360);
  EXPECT_EQ(l.height, 220);
  EXPECT_EQ(l.centre("B"), 190);
  EXPECT_EQ(l.centre("nobody"), 60);
}

TEST(SequenceLayout, BoxesGapsAndWidth) {
  const std::string x100(100, 'x');
  const std::string w30(30, 'w');
  const struct {
    std::string body;
    double box_width, box_height;
    std::vector<double> centres;
    double width;
  } cases[] = {
      // A long label widens every box; a multi-line label makes every box 44 high.
      {"participant L as " + w30 + "\nparticipant B", 232, 32, {126, 388}, 514},
      {"participant A as A<br/>B<br/>C\nparticipant B", 100, 44, {60, 190}, 360},
      {"participant C as \xE5\xAD\x97\xE5\xAD\x97\xE5\xAD\x97\xE5\xAD\x97\xE5\xAD\x97\xE5\xAD\x97\xE5\xAD\x97\xE5"
       "\xAD\x97\xE5\xAD\x97\xE5\xAD\x97",
       160,
       32,
       {90},
       360},
      // A message between neighbours widens its one gap (0.95 x 6.5 x 40 = 247).
      {"A->>B: " + std::string(40, 'm'), 100, 32, {60, 307}, 367},
      // First to third: the need (617.5) is spread over both gaps; the text reaches 703.75.
      {"participant A\nparticipant B\nparticipant C\nA->>C: " + x100, 100, 32, {60, 368.75, 677.5}, 737.5},
      {"participant A\nparticipant B\nparticipant C\nC-->>A: " + x100 + "\nA->>C: short",
       100,
       32,
       {60, 368.75, 677.5},
       737.5},
      // A message whose text reaches past the last box widens the picture, not the gaps.
      {"A->>B: " + std::string(50, 'm'), 100, 32, {60, 368.75}, 0},
      // A self message widens no gap; over notes are not measured by their text.
      {"A->>A: " + x100 + "\nparticipant B", 100, 32, {60, 190}, 360},
      {"note over A,B: " + x100, 100, 32, {60, 190}, 360},
      // A right note: the picture holds it with 10 to spare (12 + 380 wide at most).
      {"participant A\nparticipant B\nnote right of B: " + std::string(60, 'n'), 100, 32, {60, 190}, 592},
      {"participant A\nnote left of A: " + std::string(60, 'n'), 100, 32, {60}, 360},
      // A long title: 6.5 x 1.25 x 60 + 20.
      {"title " + std::string(60, 't') + "\nA->>B", 100, 32, {60, 190}, 507.5},
  };
  for (const auto& c : cases) {
    const auto l = sequence_laid_out(c.body);
    EXPECT_EQ(l.box_width, c.box_width) << c.body;
    EXPECT_EQ(l.box_height, c.box_height) << c.body;
    EXPECT_EQ(l.centres, c.centres) << c.body;
    if (c.width > 0) {
      EXPECT_EQ(l.width, c.width) << c.body;
    }
  }
  // 50 letters between neighbours: gap 0.95 x 6.5 x 50 = 308.75; the text reaches
  // 10 + 214.375 + 162.5, short of the last box's edge 428.75.
  EXPECT_EQ(sequence_laid_out("A->>B: " + std::string(50, 'm')).width, 428.75);
}

TEST(SequenceLayout, VerticalPass) {
  const struct {
    const char* body;
    std::vector<double> anchors;  // -1: none
    double final_y;
    double height;
  } cases[] = {
      {"A->>B\nelse x\nA->>B", {94.5, -1, 159.5}, 178, 236},  // a stray branch still moves down 28
      {"A->>B\nend\nA->>B", {94.5, -1, 131.5}, 150, 220},     // a stray end moves nothing
      {"activate A\nA->>B\nactivate B\nnote over B: n\ndeactivate B", {76, 94.5, 94.5, 131.5, 131.5}, 150, 220},
      {"title T\nA->>B", {120.5}, 139, 223},
      {"loop x\nA->>B", {-1, 122.5}, 153, 220},  // never closed: finished 12 below the cursor
  };
  for (const auto& c : cases) {
    const auto l = sequence_laid_out(c.body);
    EXPECT_EQ(anchors(l), c.anchors) << c.body;
    EXPECT_EQ(l.final_y, c.final_y) << c.body;
    EXPECT_EQ(l.height, c.height) << c.body;
  }
}

TEST(SequenceLayout, FragmentsOuterFirst) {
  const auto l = sequence_laid_out("loop outer\nalt inner\nA->>B\nelse other\nA->>B\nend\nend\nopt\nend");
  ASSERT_EQ(l.fragments.size(), 3u);
  EXPECT_EQ(l.fragments[0], (SequenceFragmentLayout{"outer", {}, 0, 76, 258, FragmentKind::Loop}));
  EXPECT_EQ(l.fragments[1], (SequenceFragmentLayout{"", {}, 0, 258, 298, FragmentKind::Opt}));
  EXPECT_EQ(l.fragments[2], (SequenceFragmentLayout{"inner", {{"other", 169}}, 1, 104, 246, FragmentKind::Alt}));
  EXPECT_EQ(l.final_y, 298);

  // Open fragments are finished innermost first, each 12 further down.
  const auto open = sequence_laid_out("loop a\nloop b\nA->>B");
  ASSERT_EQ(open.fragments.size(), 2u);
  EXPECT_EQ(open.fragments[0].y_end, 193);
  EXPECT_EQ(open.fragments[1].y_end, 181);
}

TEST(SequenceLayout, ActivationBars) {
  const struct {
    const char* body;
    std::vector<SequenceActivationLayout> bars;
  } cases[] = {
      // Before any message a bar starts at the cursor; one ended at once is 6 high.
      {"activate A\ndeactivate A", {{"A", 0, 76, 82}}},
      // Nested bars of one participant get depths 0 and 1 and close innermost first.
      {"A->>B\nactivate B\nA->>B\nactivate B\nA->>B\ndeactivate B\ndeactivate B",
       {{"B", 0, 94.5, 168.5}, {"B", 1, 131.5, 168.5}}},
      // Each participant has its own stack; equal starts keep the order finished, and bars
      // left open end at the final cursor in the order they were opened.
      {"A->>B\nactivate B\nactivate A\nA->>B\ndeactivate A", {{"A", 0, 94.5, 131.5}, {"B", 0, 94.5, 150}}},
      {"A->>B\nactivate B\nactivate A", {{"B", 0, 94.5, 113}, {"A", 0, 94.5, 113}}},
      // A deactivation without an open bar does nothing; "-" deactivates the source.
      {"deactivate A\nA->>+B: go\nB-->>-A: back", {{"B", 0, 94.5, 131.5}}},
  };
  for (const auto& c : cases) EXPECT_EQ(sequence_laid_out(c.body).activations, c.bars) << c.body;
}
