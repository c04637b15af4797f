// Timelines, gantt charts, git graphs and user journeys through the entry: dispatch, the
// chosen theme, labels that stay in their elements and the same bytes on every thread.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <mermaid_to_svg/mermaid_to_svg.hpp>
#include <mermaid_to_svg/theme.hpp>

#include "svg_test_support.hpp"

namespace {

using mermaid_to_svg::render_mermaid_to_svg;
using mermaid_to_svg::theme::MermaidTheme;

// The order matters: the tests below pair these texts with their expected marks by index and pick
// out the git graph as number 2.
const std::vector<std::string> kDiagrams = {
    "timeline\ntitle History of Social Media Platform\n2002 : LinkedIn\n2004 : Facebook\n : Google\n"
    "2005 : YouTube\n2006 : Twitter\n",
    "gantt\ntitle A Gantt Diagram\ndateFormat YYYY-MM-DD\nsection Section\nA task : a1, 2014-01-01, 30d\n"
    "Another task : a2, after a1, 20d\nsection Another\nTask in sec : a3, 2014-01-12, 12d\n"
    "another task : a4, after a3, 24d\n",
    "gitGraph\ncommit\ncommit\nbranch develop\ncheckout develop\ncommit\ncommit\ncheckout main\nmerge develop\n"
    "commit\n",
    "journey\ntitle My working day\nsection Go to work\nMake tea: 5: Me\nGo upstairs: 3: Me\nDo work: 1: Me, Cat\n"
    "section Go home\nGo downstairs: 5: Me\nSit down: 5: Me\n",
};

}  // namespace

TEST(MermaidTimelineKinds, EachKindDrawsThroughTheEntry) {
  // One mark for each entry of kDiagrams, in the same order. The gantt chart is recognised by its
  // view box, the others by their role.
  const char* const roles[] = {R"(aria-roledescription="timeline")", "viewBox=\"0 0 784 196\"",
                               R"(aria-roledescription="gitGraph")", R"(aria-roledescription="journey")"};
  for (std::size_t i = 0; i < kDiagrams.size(); ++i) {
    const std::string svg = mermaid_svg_testing::expect_draws_through_entry(kDiagrams[i]);
    EXPECT_NE(svg.find(roles[i]), std::string::npos) << svg;
  }
  // Each kind's own errors come back unchanged.
  const struct {
    const char* text;
    const char* error;
  } errors[] = {
      {"timeline\n", "Parse error at line 1: Timeline requires at least one entry"},
      {"gantt\nT : a, 2024-01-01", "Parse error at line 2: Invalid gantt task spec:  a, 2024-01-01"},
      {"gitGraph\nswitch x", "Parse error at line 2: Unrecognized gitGraph command: switch"},
      {"journey\nsection S", "Parse error at line 1: Journey requires at least one task"},
  };
  // Each text must fail, as error() is read without a check. The gantt message shows two spaces
  // after the colon: its own and the one kept from the text.
  for (const auto& e : errors) EXPECT_EQ(render_mermaid_to_svg(e.text).error().to_string(), e.error);
}

TEST(MermaidTimelineKinds, OnlyTheGitGraphTakesTheTheme) {
  const std::string front = "---\nconfig:\n  theme: dark\n---\n";
  for (std::size_t i = 0; i < kDiagrams.size(); ++i) {
    const auto plain = render_mermaid_to_svg(kDiagrams[i]);
    const auto own = render_mermaid_to_svg(front + kDiagrams[i]);
    // The front matter asks for dark and the argument for forest, so the git graph's background
    // shows which of them won.
    const auto given = render_mermaid_to_svg(front + kDiagrams[i], MermaidTheme::forest());
    ASSERT_TRUE(plain && own && given);
    // The other three kinds must give the same bytes with a theme as without one, whether it comes
    // from the front matter or the caller.
    if (i != 2) {
      EXPECT_EQ(*own, *plain) << kDiagrams[i];
      EXPECT_EQ(*given, *plain) << kDiagrams[i];
      continue;
    }
    EXPECT_NE(own->find("background-color: #1e1e1e;"), std::string::npos);
    EXPECT_NE(given->find("background-color: #f4f4f4;"), std::string::npos);
  }
}

TEST(MermaidTimelineKinds, LabelsStayInsideTheirElements) {
  const std::string& odd = mermaid_svg_testing::kOddLabel;
  // The odd label goes into titles, sections, tasks, events, branch names and people, since each
  // place is written by its own code path and has to escape it.
  const std::vector<std::string> texts = {
      "timeline\ntitle " + odd + "\nsection " + odd + "\n" + odd + " : " + odd,
      "gantt\ntitle " + odd + "\nsection " + odd + "\n" + odd + " : a, 2024-01-01, 1d",
      "gitGraph\nbranch " + odd + "\ncheckout " + odd + "\ncommit\nmerge " + odd,
      "journey\ntitle " + odd + "\nsection " + odd + "\n" + odd + ": 3: " + odd + ", x" + odd,
  };
  for (const std::string& text : texts) {
    const std::string svg = mermaid_svg_testing::expect_labels_contained(text);
    // Checks the start of the label up to the ampersand, which shows that it was drawn in escaped
    // form and not just left out.
    EXPECT_NE(svg.find("a&lt;b&gt;&quot;q&quot;&apos;&amp;"), std::string::npos) << svg;
  }
}

TEST(MermaidTimelineKinds, SameBytesOnEveryThread) {
  std::vector<std::string> first;
  // Read without a check, so all four texts have to draw. These are the reference results, made on
  // one thread.
  for (const std::string& text : kDiagrams) first.push_back(*render_mermaid_to_svg(text));
  // Each thread's whole list is compared, so order counts too, and an error, which arrives as an
  // empty text, would not match.
  for (const auto& out : mermaid_svg_testing::render_on_threads(kDiagrams)) EXPECT_EQ(out, first);
}
