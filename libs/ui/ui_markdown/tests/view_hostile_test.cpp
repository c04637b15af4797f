/*
 * Feeds Markdown with raw HTML or image links to a fresh MarkdownTextView for each case, then
 * inspects the QTextDocument behind it. One test searches the plain text for pieces that must
 * survive, including what follows a tag. The other wants exact plain text, no image fragments and
 * no resource handed out for a file that does exist.
 */
#include <filesystem>
#include <string>
#include <QImage>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QUrl>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <testkit/temp_dir.hpp>
#include <ui_markdown/view.hpp>

namespace {

using ui_markdown::MarkdownTextView;

ui_markdown::view::TextStyle style() { return {false, {20, 20, 20, 255}, {240, 240, 240, 255}}; }

// Walks each block's fragments and adds 1 for each whose character format is an image. A fragment
// is a run of one format, so zero means the document holds no image at all.
int image_count(const QTextDocument& doc) {
  int n = 0;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) n += it.fragment().charFormat().isImageFormat();
  }
  return n;
}

TEST(MarkdownHostileText, InlineHtmlIsShownAsTextAndNothingAfterItIsLost) {
  // Comes before any view is built, since Qt widgets need an application object.
  qt_testing::app();
  struct Case {
    const char* markdown;
    std::vector<std::string> shown;  // each must appear in the text shown
  };
  const Case cases[] = {
      {"para1 <img src=x> more\n\npara2 important warning\n\npara3\n\nlast",
       {"para1 <img src=x> more", "para2 important warning", "para3", "last"}},
      {"<script>alert(1)</script>\n\nafter the script", {"<script>alert(1)</script>", "after the script"}},
      {"<style>p { color: #ffffff; font-size: 0 }</style>\n\nstill readable", {"<style>", "still readable"}},
      {"x <iframe src=\"file:///etc/passwd\"></iframe> tail", {"<iframe", "tail"}},
      {"<div style=\"display:none\">hidden warning</div>\n\nnext", {"hidden warning", "next"}},
      {"a <span style=\"background-image:url(/dev/zero)\">b</span> c", {"b</span> c"}},
      {"<!-- a comment hiding --> text", {"a comment hiding", "text"}},
      {"say<br>hi", {"say\nhi"}},
  };
  for (const auto& c : cases) {
    MarkdownTextView view;
    view.set_markdown(c.markdown, style());
    view.resize(400, 300);
    (void)view.heightForWidth(400);
    const std::string text = view.document().toPlainText().toStdString();
    // Each piece is searched for on its own, so neither their order nor the text between them is
    // checked. For the `<br>` case, toPlainText gives a line break as "\n", hence "say\nhi".
    for (const auto& s : c.shown) EXPECT_NE(text.find(s), std::string::npos) << c.markdown << "\n=> " << text;
  }
}

TEST(MarkdownHostileText, ImagesLoadNothingAndShowTheirAltText) {
  qt_testing::app();
  testkit::TempDir dir;
  const auto png = dir.path() / "pic.png";
  // A real file is written so that its path could be loaded; the pixels don't matter.
  QImage(4, 4, QImage::Format_ARGB32).save(QString::fromStdString(png.string()));
  const std::string path = png.string();
  struct Case {
    std::string markdown;
    std::string shown;
  };
  const Case cases[] = {
      {"![local picture](" + path + ") after", "local picture after"},
      {"![as url](file://" + path + ")", "as url"},
      {"![zeros](/dev/zero) and ![zeros too](file:///dev/zero)", "zeros and zeros too"},
      {"![relative](../../../../etc/passwd)", "relative"},
      {"![remote](https://example.invalid/x.png)", "remote"},
      {"before ![](" + path + ") after", "before  after"},
  };
  for (const auto& c : cases) {
    MarkdownTextView view;
    view.set_markdown(c.markdown, style());
    view.resize(400, 300);
    (void)view.heightForWidth(400);
    EXPECT_EQ(image_count(view.document()), 0) << c.markdown;
    // Whole-text equality also catches leftovers: an empty alt text leaves just the two spaces
    // around it, "before  after".
    EXPECT_EQ(view.document().toPlainText().toStdString(), c.shown) << c.markdown;
    // Even when asked, the document reads nothing from the machine.
    auto& doc = const_cast<QTextDocument&>(view.document());
    // An invalid QVariant means no data came back, and a missing file can't explain that here.
    EXPECT_FALSE(
        doc.resource(QTextDocument::ImageResource, QUrl::fromLocalFile(QString::fromStdString(path))).isValid());
    EXPECT_FALSE(
        doc.resource(QTextDocument::StyleSheetResource, QUrl::fromLocalFile(QString::fromStdString(path))).isValid());
  }
}

}  // namespace
