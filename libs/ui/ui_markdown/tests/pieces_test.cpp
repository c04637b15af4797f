/*
 * Checks how Markdown is divided into pieces and how the views show them. The planning tests go
 * through one helper that also proves that the pieces join up to the whole input, so each
 * expectation covers both the cuts and the absence of gaps. The view tests then read the shown
 * text back, for costly blocks that must appear as source and for a long text read over several
 * turns of the event loop.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <ui_markdown/pieces.hpp>
#include <ui_markdown/view.hpp>

namespace {

using ui_markdown::pieces::Budget;
using ui_markdown::pieces::Piece;
using ui_markdown::pieces::plan;

std::string emphasised(std::size_t bytes) {
  // The phrase is 31 bytes and is added whole, so the result overshoots: 20000 asks for 646
  // phrases, 20026 bytes, plus the newline.
  std::string s;
  while (s.size() < bytes) s += "word *emph* more **bold** text ";
  return s + "\n";
}

std::string table(int columns, int rows) {
  std::string s = "|";
  for (int c = 0; c < columns; ++c) s += " h" + std::to_string(c) + " |";
  s += "\n|";
  for (int c = 0; c < columns; ++c) s += "---|";
  s += "\n";
  // These are body rows only; the header and delimiter rows above come on top of `rows`.
  for (int r = 0; r < rows; ++r) {
    s += "|";
    for (int c = 0; c < columns; ++c) s += " " + std::to_string(r * c) + " |";
    s += "\n";
  }
  return s;
}

// The pieces as (text, plain) pairs.
std::vector<std::pair<std::string, bool>> cut(const std::string& text, const Budget& b = {}) {
  std::vector<std::pair<std::string, bool>> out;
  std::size_t at = 0;
  for (const Piece& p : plan(text, b)) {
    EXPECT_EQ(p.begin, at) << "pieces must follow one another";
    out.emplace_back(text.substr(p.begin, p.end - p.begin), p.plain);
    at = p.end;
  }
  // With the check in the loop this proves full coverage: the pieces start at 0, touch each other
  // and stop at the last byte.
  EXPECT_EQ(at, text.size());
  return out;
}

TEST(MarkdownPieces, CheapTextIsOnePieceAndCostlyBlocksArePlain) {
  using Pieces = std::vector<std::pair<std::string, bool>>;
  // Empty input still gives one piece, an empty one, not an empty plan.
  EXPECT_EQ(cut(""), (Pieces{{"", false}}));
  EXPECT_EQ(cut("# T\n\npara *a*\n\n| a | b |\n|---|---|\n| 1 | 2 |\n"),
            (Pieces{{"# T\n\npara *a*\n\n| a | b |\n|---|---|\n| 1 | 2 |\n", false}}));

  const std::string costly = emphasised(20000);
  EXPECT_EQ(cut("intro\n\n" + costly + "\noutro\n"),
            (Pieces{{"intro\n\n", false}, {costly + "\n", true}, {"outro\n", false}}));

  const std::string wide = table(65, 3);
  EXPECT_EQ(cut("a\n\n" + wide), (Pieces{{"a\n\n", false}, {wide, true}}));
  EXPECT_EQ(cut(table(64, 3)).size(), 1u);
  // Only 16 columns, but 16 * 400 = 6400 body cells, so the size of a table counts as well as its
  // width.
  EXPECT_TRUE(cut(table(16, 400)).front().second);  // too many cells

  // A fence is never cut, even by blank lines inside it.
  const std::string code = "```\nx\n\n\ny\n```\n";
  // The budget of 4 bytes is far below the 14 bytes of the fence. The blank line after the fence
  // stays with the piece before it.
  EXPECT_EQ(cut(code + "\nz\n", Budget{.piece_bytes = 4}), (Pieces{{code + "\n", false}, {"z\n", false}}));
}

TEST(MarkdownPieces, LongTextIsCutBetweenBlocksAndPlainTextBetweenWords) {
  std::string doc;
  for (int i = 0; i < 40; ++i) doc += "Paragraph " + std::to_string(i) + " " + std::string(1000, 'x') + "\n\n";
  const auto pieces = cut(doc);
  EXPECT_GT(pieces.size(), 2u);
  for (const auto& [text, plain] : pieces) {
    EXPECT_FALSE(plain);
    // A paragraph is at most 1015 bytes with its blank line, so the slack of 1100 lets a piece
    // pass the budget by one whole paragraph but not by two.
    EXPECT_LE(text.size(), Budget{}.piece_bytes + 1100);
    EXPECT_TRUE(text.starts_with("Paragraph ")) << text.substr(0, 20);
  }

  // One line of 100 KB: plain, in pieces cut after a space, or between characters.
  std::string words;
  while (words.size() < 100000) words += "abc def ";
  const auto plain = cut(words);
  // Fatal on a mismatch, because plain[0] is read below.
  ASSERT_EQ(plain.size(), 4u);
  for (const auto& [text, is_plain] : plain) {
    EXPECT_TRUE(is_plain);
    EXPECT_LE(text.size(), Budget{}.plain_bytes);
  }
  EXPECT_TRUE(plain[0].first.ends_with(' '));
  std::string wide;
  // Each character takes three UTF-8 bytes and there is no space to cut at, so a piece whose
  // length is not a multiple of 3 would have split a character.
  for (int i = 0; i < 20000; ++i) wide += "\xe6\x8a\xa5";
  for (const auto& [text, is_plain] : cut(wide)) EXPECT_EQ(text.size() % 3, 0u);
}

TEST(MarkdownPieces, TextViewShowsCostlyBlocksAsPlainTextLosingNothing) {
  qt_testing::app();
  const std::string costly = emphasised(200000);
  const std::string doc = "# Heading\n\n" + costly + "\n" + table(200, 5) + "\nend *of* text\n";
  ui_markdown::MarkdownTextView view;
  view.set_markdown(doc, {false, {0, 0, 0, 255}, {240, 240, 240, 255}});
  EXPECT_GT(view.piece_count(), 3u);
  const std::string shown = view.plain_text().toStdString();
  EXPECT_TRUE(shown.starts_with("Heading\n"));
  // The costly paragraph is there to the letter, marks included.
  EXPECT_NE(shown.find(costly.substr(0, 1000)), std::string::npos);
  // The block ends in a newline; starting 1001 bytes from its end and taking 1000 leaves that
  // newline out of the search.
  EXPECT_NE(shown.find(costly.substr(costly.size() - 1001, 1000)), std::string::npos);
  // The pipes prove that the 200-column table is shown as source, while the heading and the last
  // line have lost their marks.
  EXPECT_NE(shown.find("| h199 |"), std::string::npos);
  EXPECT_TRUE(shown.ends_with("end of text"));

  // Growing at its end, the text keeps the pieces it had.
  const QTextDocument* first = &view.document();
  view.set_markdown(doc + "more\n", {false, {0, 0, 0, 255}, {240, 240, 240, 255}});
  // The same address means that the document was kept and not built anew.
  EXPECT_EQ(&view.document(), first);
}

TEST(MarkdownPieces, DocumentViewReadsALongTextAcrossTurnsOfTheEventLoop) {
  qt_testing::app();
  std::string doc;
  while (doc.size() < 600 * 1024) doc += "Some **bold** and *emphasis* in a paragraph of an answer, with `code`.\n\n";
  ui_markdown::MarkdownDocView view(ui_markdown_core::MarkdownTheme{});
  view.resize(600, 400);
  view.set_source(doc);
  QCoreApplication::processEvents();
  EXPECT_FALSE(view.render_pending());
  EXPECT_TRUE(view.reading());  // the first slice did not read it all
  // The turn limit makes a reader that never finishes fail the next check instead of hanging the
  // test.
  for (int i = 0; i < 2000 && view.reading(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_FALSE(view.reading());
  const auto* seg = view.findChild<ui_markdown::MarkdownTextView*>("md-seg-0");
  ASSERT_TRUE(seg);
  const std::string shown = seg->plain_text().toStdString();
  EXPECT_NE(shown.find("Some bold and emphasis"), std::string::npos);
  std::size_t n = 0;
  for (auto at = shown.find("an answer"); at != std::string::npos; at = shown.find("an answer", at + 1)) ++n;
  std::size_t expected = 0;
  for (auto at = doc.find("an answer"); at != std::string::npos; at = doc.find("an answer", at + 1)) ++expected;
  // Equal counts show that no paragraph was dropped or repeated where one slice of reading ended
  // and the next began.
  EXPECT_EQ(n, expected);
}

}  // namespace
