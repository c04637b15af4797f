#include <interned_text/label.hpp>

#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using interned_text::Label;

std::vector<std::string> label_texts() {
  return {"",
          "B",
          "A",
          "开多",
          "加仓(多)",
          "Close Long",
          std::string("a\0b", 3),
          std::string(Label::kMaxInterned, 'x'),
          std::string(Label::kMaxInterned + 1, 'y'),
          std::string(1000, 'z')};
}

// Every text reads back byte for byte, through copies and moves, and compares and orders as
// the string it was made from.
TEST(InternedLabel, ReadsAsItsText) {
  const auto texts = label_texts();
  for (const std::string& t : texts) {
    SCOPED_TRACE(t.size());
    const Label l(t);
    EXPECT_EQ(l.str(), t);
    EXPECT_EQ(l.size(), t.size());
    EXPECT_EQ(l.empty(), t.empty());
    EXPECT_EQ(l.owned(), t.size() > Label::kMaxInterned);
    Label copy = l;
    EXPECT_EQ(copy.str(), t);
    Label moved = std::move(copy);
    EXPECT_EQ(moved.str(), t);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from label is empty
    copy = moved;
    EXPECT_EQ(copy, moved);
    std::ostringstream os;
    os << l;
    EXPECT_EQ(os.str(), t);
    for (const std::string& u : texts) {
      EXPECT_EQ(l == Label(u), t == u);
      EXPECT_EQ(l == u, t == u);
      EXPECT_EQ(Label(t) <=> Label(u), t <=> u);
    }
  }
  EXPECT_TRUE(Label() == "");
  EXPECT_TRUE(Label("B") == "B");
  EXPECT_TRUE("B" == Label("B"));
  EXPECT_TRUE(Label("B") != "A");
}

TEST(InternedLabel, EqualShortTextsShareOneCopy) {
  const std::string a = "平空", b = "平空";
  EXPECT_EQ(Label(a).data(), Label(b).data());
  const std::string long_text(Label::kMaxInterned + 1, 'q');
  EXPECT_NE(Label(long_text).data(), Label(long_text).data());
}

// Past the table's bound a new text is held by its label and still reads back; texts interned
// before stay shared. Run in a child so the table of this process is left as it was.
TEST(InternedLabelDeathTest, TableStopsGrowingAtItsBound) {
  EXPECT_EXIT(
      {
        const Label first("bound-first");
        bool ok = true;
        for (std::size_t i = 0; i <= Label::kMaxTexts; ++i) {
          const std::string t = "bound-" + std::to_string(i);
          const Label l(t);
          ok = ok && l.str() == t;
        }
        const Label late("bound-late-text");
        ok = ok && late.owned() && late.str() == "bound-late-text" && Label(late) == late;
        ok = ok && !Label("bound-first").owned() && Label("bound-first").data() == first.data();
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
