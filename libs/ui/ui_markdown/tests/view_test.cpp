#include <chrono>
#include <optional>
#include <string>
#include <vector>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QThreadPool>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <ui_markdown/compat.hpp>
#include <ui_markdown/view.hpp>

namespace {

using ui_markdown::MarkdownDocView;
using ui_markdown::MarkdownTextView;
using ui_markdown_core::MarkdownTheme;

MarkdownTheme light_theme() {
  MarkdownTheme t;
  t.text = {20, 20, 20, 255};
  t.muted = {120, 120, 120, 255};
  t.background = {255, 255, 255, 255};
  t.surface = {240, 240, 240, 255};
  t.accent = {0, 90, 200, 255};
  t.line = {200, 200, 200, 255};
  return t;
}

// A renderer that records its calls and answers with a fixed SVG or error.
struct FakeRenderer {
  std::string svg;
  std::string error;
  std::vector<std::pair<std::string, MarkdownTheme>> calls;

  ui_markdown::view::DiagramRenderer fn() {
    return [this](std::string_view body, const MarkdownTheme& theme) -> std::expected<std::string, std::string> {
      calls.emplace_back(std::string(body), theme);
      if (!error.empty()) return std::unexpected(error);
      return svg;
    };
  }
};

std::string svg_sized(int w, int h) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h) +
         "\"><rect width=\"4\" height=\"4\" fill=\"#123456\"/></svg>";
}

// The object names of the view's visible children, in layout order.
std::vector<std::string> shown(const MarkdownDocView& view) {
  std::vector<std::string> out;
  for (QObject* child : view.children()) {
    auto* w = qobject_cast<QWidget*>(child);
    if (w && !w->isHidden()) out.push_back(w->objectName().toStdString());
  }
  return out;
}

const MarkdownTextView* text_view(const MarkdownDocView& view, const char* name) {
  return view.findChild<MarkdownTextView*>(name);
}

constexpr const char* kDiagramDoc = "Intro line\n```mermaid\ngraph TD\n  A --> B\n```\ntrailing";

}  // namespace

TEST(MarkdownDocView, TailShowsUntilFinishThenBecomesSegmentZero) {
  qt_testing::app();
  MarkdownDocView view(light_theme());
  view.append("hello **world**");
  EXPECT_TRUE(view.render_pending());
  view.render(1.0f);
  EXPECT_FALSE(view.render_pending());
  EXPECT_EQ(shown(view), std::vector<std::string>{"md-tail"});
  EXPECT_EQ(text_view(view, "md-tail")->markdown(), "hello **world**");
  EXPECT_EQ(text_view(view, "md-tail")->document().toPlainText(), "hello world");

  view.finish();
  view.render(1.0f);
  EXPECT_EQ(shown(view), std::vector<std::string>{"md-seg-0"});
  EXPECT_EQ(text_view(view, "md-seg-0")->markdown(), "hello **world**");

  // Finished: a further piece is ignored, and a second finish asks for nothing.
  view.append("more");
  view.render(1.0f);
  EXPECT_EQ(view.source(), "hello **world**");
  view.finish();
  EXPECT_FALSE(view.render_pending());
}

TEST(MarkdownDocView, StreamedPiecesBuildTheSameChildrenAsOneSource) {
  qt_testing::app();
  const std::string doc = "# Title\n\nfirst para\n\n\n\n```mermaid\ngraph LR\n  X --> Y\n```\nlast line  \nend\n";
  FakeRenderer fake{svg_sized(40, 20)};
  MarkdownDocView streamed(light_theme(), nullptr, fake.fn());
  for (char c : doc) {
    streamed.append(std::string_view(&c, 1));
    streamed.render(1.0f);
  }
  streamed.finish();
  streamed.render(1.0f);
  EXPECT_EQ(streamed.source(), doc);

  MarkdownDocView whole(light_theme(), nullptr, fake.fn());
  whole.set_source(doc);
  whole.render(1.0f);
  // Streamed, the blank lines settle one by one as segments of their own and add no child.
  EXPECT_EQ(streamed.stream().segments()[2].text, "\n");
  EXPECT_EQ(streamed.stream().segments()[3].text, "\n");
  EXPECT_EQ(shown(streamed), (std::vector<std::string>{"md-seg-0", "md-seg-1", "md-seg-4", "md-seg-5"}));
  // At once, everything before the diagram settles together.
  EXPECT_EQ(shown(whole), (std::vector<std::string>{"md-seg-0", "md-seg-1", "md-seg-2"}));
  EXPECT_EQ(fake.calls.size(), 2u);  // each view renders its one diagram once
  EXPECT_EQ(fake.calls[0].first, "graph LR\n  X --> Y\n");
  // A hard break by two trailing spaces is shown as a line break.
  for (const auto& [view, name] : {std::pair{&streamed, "md-seg-5"}, std::pair{&whole, "md-seg-2"}}) {
    EXPECT_EQ(text_view(*view, name)->markdown(), "last line<br>\nend\n");
    // A line break, where a plain line end would show as a space.
    EXPECT_EQ(text_view(*view, name)->document().toPlainText(), "last line\nend");
  }
}

TEST(MarkdownDocView, CodeKeepsTrailingSpacesAndBrTagsKeepTheTextAfterThem) {
  qt_testing::app();
  MarkdownDocView view(light_theme());
  view.set_source("```\ncode  \nmore\n```\n\nsay<br>hi, then <br>\nbye\n");
  view.render(1.0f);
  EXPECT_EQ(text_view(view, "md-seg-0")->markdown(), "```\ncode  \nmore\n```\n\n");
  EXPECT_EQ(text_view(view, "md-seg-0")->document().toPlainText(), "code  \nmore");
  EXPECT_EQ(text_view(view, "md-seg-1")->markdown(), "say<br>hi, then <br>\nbye\n");
  EXPECT_EQ(text_view(view, "md-seg-1")->document().toPlainText(), "say\nhi, then \nbye");
}

TEST(MarkdownDocView, FailedDiagramsShowTheFallbackPair) {
  qt_testing::app();
  struct Case {
    const char* doc;
    std::string svg;     // answered by the fake renderer, when error is empty
    std::string error;   // answered by the fake renderer
    bool real_renderer;  // use the application's renderer instead
    std::string code;    // expected text of the fallback code block
    std::string line_prefix;
  };
  const Case cases[] = {
      {"```mermaid\n```\n", "", "", true, "```\n```\n", "mermaid 渲染失败：Parse error at line 1: "},
      {"```mermaid\ngraph TD\nA -- B\n```\n", "", "", true, "```\ngraph TD\nA -- B\n```\n",
       "mermaid 渲染失败：Parse error at line 2: "},
      {"```mermaid\nx\n```\n", "", "Invalid node shape: ((<b>))", false, "```\nx\n```\n",
       "mermaid 渲染失败：Invalid node shape: ((<b>))"},
      {"```mermaid\nx\n```\n", "<svg broken", "", false, "```\nx\n```\n", "mermaid 渲染失败：SVG 栅格化失败"},
  };
  for (const auto& c : cases) {
    FakeRenderer fake{c.svg, c.error};
    MarkdownDocView view(light_theme(), nullptr, c.real_renderer ? ui_markdown::view::DiagramRenderer{} : fake.fn());
    view.set_source(c.doc);
    view.render(1.0f);
    EXPECT_EQ(shown(view), (std::vector<std::string>{"md-seg-0-fallback", "md-seg-0-error"})) << c.doc;
    ASSERT_TRUE(text_view(view, "md-seg-0-fallback")) << c.doc;
    EXPECT_EQ(text_view(view, "md-seg-0-fallback")->markdown(), c.code);
    const auto* line = view.findChild<QLabel*>("md-seg-0-error");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->textFormat(), Qt::PlainText);
    EXPECT_TRUE(line->text().toStdString().starts_with(c.line_prefix)) << line->text().toStdString();
  }
}

TEST(MarkdownDocView, DiagramImageDependsOnScaleAndIsCachedPerKey) {
  qt_testing::app();
  FakeRenderer fake{svg_sized(5000, 30)};
  MarkdownDocView view(light_theme(), nullptr, fake.fn());
  view.set_source(kDiagramDoc);
  view.render(1.0f);
  EXPECT_EQ(shown(view), (std::vector<std::string>{"md-seg-0", "md-seg-1", "md-seg-2"}));
  auto* image = view.findChild<QWidget*>("md-seg-1");
  ASSERT_TRUE(image);
  EXPECT_FALSE(qobject_cast<MarkdownTextView*>(image));
  EXPECT_EQ(image->sizeHint(), QSize(5000, 30));
  EXPECT_EQ(image->heightForWidth(2500), 15);  // narrowed to the width it has, proportions kept

  view.render(1.0f);
  EXPECT_EQ(fake.calls.size(), 1u);
  // On a 2x display the same diagram is 10000 pixels wide: too large.
  view.render(2.0f);
  EXPECT_EQ(fake.calls.size(), 2u);
  EXPECT_EQ(view.diagram_cache_size(), 2u);
  EXPECT_EQ(view.findChild<QLabel*>("md-seg-1-error")->text(), "mermaid 渲染失败：SVG 栅格化失败");
  // Failures are remembered like successes.
  view.render(2.0f);
  EXPECT_EQ(fake.calls.size(), 2u);
}

TEST(MarkdownDocView, ThemeChangeRendersDiagramsAgainInTheNewColours) {
  qt_testing::app();
  FakeRenderer fake{svg_sized(40, 20)};
  MarkdownDocView view(light_theme(), nullptr, fake.fn());
  view.set_source(kDiagramDoc);
  view.render(1.0f);
  ASSERT_EQ(fake.calls.size(), 1u);

  view.set_theme(light_theme());
  EXPECT_FALSE(view.render_pending());

  MarkdownTheme dark = light_theme();
  dark.dark = true;
  view.set_theme(dark);
  EXPECT_TRUE(view.render_pending());
  view.render(1.0f);
  ASSERT_EQ(fake.calls.size(), 2u);
  EXPECT_TRUE(fake.calls[1].second.dark);
  EXPECT_EQ(shown(view), (std::vector<std::string>{"md-seg-0", "md-seg-1", "md-seg-2"}));
}

TEST(MarkdownDocView, SetSourceStartsOverWithEmptyCaches) {
  qt_testing::app();
  FakeRenderer fake{svg_sized(40, 20)};
  MarkdownDocView view(light_theme(), nullptr, fake.fn());
  view.set_source(kDiagramDoc);
  view.render(1.0f);
  EXPECT_EQ(view.diagram_cache_size(), 1u);
  EXPECT_EQ(view.text_cache_size(), 2u);

  view.set_source(kDiagramDoc);
  EXPECT_EQ(view.diagram_cache_size(), 0u);
  EXPECT_EQ(view.text_cache_size(), 0u);
  EXPECT_EQ(view.stream().segments().front().id, 0u);
  view.render(1.0f);
  EXPECT_EQ(shown(view), (std::vector<std::string>{"md-seg-0", "md-seg-1", "md-seg-2"}));
  EXPECT_EQ(fake.calls.size(), 2u);
  EXPECT_EQ(view.source(), kDiagramDoc);
}

TEST(MarkdownDocView, RendersByItselfAfterAChange) {
  qt_testing::app();
  MarkdownDocView view(light_theme());
  view.set_source("one\n\ntwo\n");
  ASSERT_TRUE(view.render_pending());
  QCoreApplication::processEvents();
  EXPECT_FALSE(view.render_pending());
  EXPECT_EQ(shown(view), (std::vector<std::string>{"md-seg-0", "md-seg-1"}));
}

namespace {

// How many times `word` occurs in `text`.
std::size_t occurrences(const std::string& text, const std::string& word) {
  std::size_t n = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// Lets every preparation still running end and its result arrive.
void let_preparations_end() {
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
}

}  // namespace

TEST(MarkdownDocView, LongSourceIsPreparedAsideWholeAndTheLatestSourceWins) {
  qt_testing::app();
  // Long enough to be prepared on a worker thread.
  const auto long_doc = [](const std::string& tag) {
    std::string doc;
    for (int i = 0; doc.size() < 1536 * 1024; ++i) doc += tag + " " + std::to_string(i) + " with *marks*.\n\n";
    return doc + "```mermaid\ngraph TD\n  A --> B\n```\n" + tag + " after the diagram\n";
  };
  const std::string first = long_doc("Alpha");
  const std::string second = long_doc("Beta");
  FakeRenderer fake{svg_sized(40, 20)};
  MarkdownDocView view(light_theme(), nullptr, fake.fn());
  view.resize(600, 400);

  // Asked for at once, the text is there whole and in order; the document is finished already.
  view.set_source(first);
  view.append("late piece");
  view.finish();
  view.render(1.0f);
  EXPECT_EQ(view.source(), first);
  EXPECT_EQ(shown(view), (std::vector<std::string>{"md-seg-0", "md-seg-1", "md-seg-2"}));
  const std::string body = text_view(view, "md-seg-0")->plain_text().toStdString();
  EXPECT_EQ(occurrences(body, "Alpha "), occurrences(first, "Alpha ") - 1);
  EXPECT_TRUE(body.starts_with("Alpha 0 with marks.\n"));
  EXPECT_EQ(text_view(view, "md-seg-2")->plain_text(), "Alpha after the diagram");

  // A later source wins over one still being prepared, whichever ends first.
  for (const std::string* later : {&second, static_cast<const std::string*>(nullptr)}) {
    view.set_source(first);
    view.set_source(later ? *later : "short *one*\n");
    let_preparations_end();
    for (int i = 0; i < 5000 && (view.render_pending() || view.reading()); ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    let_preparations_end();
    EXPECT_EQ(view.source(), later ? *later : "short *one*\n");
    QString all;
    for (const auto* v : view.findChildren<MarkdownTextView*>()) all += v->plain_text();
    EXPECT_FALSE(all.contains(QStringLiteral("Alpha")));
    if (later) {
      EXPECT_EQ(occurrences(text_view(view, "md-seg-0")->plain_text().toStdString(), "Beta "),
                occurrences(second, "Beta ") - 1);
    } else {
      EXPECT_EQ(shown(view), std::vector<std::string>{"md-seg-0"});
      EXPECT_EQ(text_view(view, "md-seg-0")->plain_text(), "short one");
    }
  }
}

TEST(MarkdownDocView, LongStreamedParagraphsArePreparedAsideAndShownWhole) {
  qt_testing::app();
  // Two paragraphs with no blank line inside, each long enough that its tail and then its
  // segment are prepared on a worker thread, the segment from the worker's copy of the tail.
  const auto paragraph = [](const std::string& tag, std::size_t bytes) {
    std::string p;
    for (int i = 0; p.size() < bytes; ++i) p += tag + " " + std::to_string(i) + " with *marks*\n";
    return p;
  };
  const std::string doc = paragraph("Alpha", 1200 * 1024) + "\n" + paragraph("Beta", 1500 * 1024);
  MarkdownDocView view(light_theme());
  view.resize(600, 400);
  const auto wait = [&] {
    for (int i = 0; i < 100000 && (view.render_pending() || view.reading()); ++i) let_preparations_end();
  };
  const auto normalized = [](std::string_view text) { return ui_markdown::compat::normalize_for_text_view(text); };
  constexpr std::size_t kPiece = 64 * 1024;
  const std::size_t half_of_beta = doc.size() - 700 * 1024;
  for (std::size_t at = 0; at < doc.size(); at += kPiece) {
    view.append(std::string_view(doc).substr(at, kPiece));
    QCoreApplication::processEvents();
    if (at < half_of_beta && at + kPiece >= half_of_beta) {
      // Mid-stream the long tail shows all of itself once its preparation has caught up.
      wait();
      EXPECT_EQ(shown(view), (std::vector<std::string>{"md-tail", "md-seg-0"}));
      EXPECT_TRUE(text_view(view, "md-tail")->markdown() == normalized(view.stream().pending()));
    }
  }
  view.finish();
  wait();
  EXPECT_EQ(shown(view), (std::vector<std::string>{"md-seg-0", "md-seg-1"}));
  const auto& segments = view.stream().segments();
  ASSERT_EQ(segments.size(), 2u);
  // Compared whole (megabytes: a failure's listing would be too long to read).
  EXPECT_TRUE(segments[0].text + segments[1].text == doc);
  EXPECT_TRUE(text_view(view, "md-seg-0")->markdown() == normalized(segments[0].text));
  EXPECT_TRUE(text_view(view, "md-seg-1")->markdown() == normalized(segments[1].text));
}

namespace {

// The first point of `view` over a link, scanning its first lines.
std::optional<QPoint> link_point(const ui_markdown::MarkdownTextView& view) {
  for (int y = 2; y < 60; y += 3)
    for (int x = 0; x < view.width(); x += 2)
      if (!view.link_at({x, y}).isEmpty()) return QPoint(x, y);
  return std::nullopt;
}

}  // namespace

// A link does something only when pressed and released on it, and only through the handler.
TEST(MarkdownTextView, LinksGoOnlyToTheHandlerOnAClick) {
  qt_testing::app();
  ui_markdown::MarkdownTextView view;
  view.resize(400, 200);
  view.set_markdown("[open](https://example.test/p) and more text", {});
  const auto at = link_point(view);
  ASSERT_TRUE(at);
  EXPECT_EQ(view.link_at(*at).toStdString(), "https://example.test/p");
  // No handler: a click is an ordinary click.
  QTest::mouseClick(&view, Qt::LeftButton, {}, *at);
  std::vector<std::string> clicked;
  view.set_link_handler([&](const QString& href) { clicked.push_back(href.toStdString()); });
  QTest::mouseClick(&view, Qt::LeftButton, {}, *at);
  EXPECT_EQ(clicked, (std::vector<std::string>{"https://example.test/p"}));
  // Pressed on the link, released elsewhere: nothing.
  QTest::mousePress(&view, Qt::LeftButton, {}, *at);
  QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(390, 190));
  EXPECT_EQ(clicked.size(), 1u);
}

// Heights are remembered per width: asked at widths in turn, across reads and a text that grows,
// a view gives what a fresh view of the same text laid out at that one width gives.
TEST(MarkdownTextView, RememberedHeightsAreThoseOfAFreshLayout) {
  qt_testing::app();
  const ui_markdown::view::TextStyle style{false, {20, 20, 20, 255}, {240, 240, 240, 255}};
  std::string text;
  for (int i = 0; i < 40; ++i)
    text += "## Part " + std::to_string(i) +
            "\n\nA paragraph long enough to wrap at narrow widths, with **bold** and `code` " +
            std::string(static_cast<std::size_t>(i % 7) * 9, 'x') + ".\n\n```\ncode line " + std::to_string(i) +
            "\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n";
  const auto fresh = [&](const std::string& t, int width) {
    MarkdownTextView view;
    view.resize(width, 100);
    view.set_markdown(t, style);
    return view.heightForWidth(width);
  };
  MarkdownTextView view;
  view.resize(490, 100);
  view.set_markdown_later(text, style);
  const int widths[] = {490, 640, 100, 490, 640, 490, 333, 100, 640};
  for (const int w : widths) EXPECT_EQ(view.heightForWidth(w), 0) << w;  // nothing read yet
  view.read_some();
  for (const int w : widths) EXPECT_EQ(view.heightForWidth(w), fresh(text, w)) << w;
  // Grown at its end (kept pieces keep what they knew), and after a resize.
  const std::string longer = text + "One more paragraph at the end of the answer.\n";
  view.set_markdown(longer, style);
  view.resize(640, 100);
  for (const int w : widths) EXPECT_EQ(view.heightForWidth(w), fresh(longer, w)) << w;
  EXPECT_GT(view.heightForWidth(100), view.heightForWidth(640));
}

namespace {

// A view in a shown scroll area, as the panels hold it.
struct Scrolled {
  explicit Scrolled(const MarkdownTheme& theme) {
    area.setWidgetResizable(true);
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    view = new MarkdownDocView(theme);
    layout->addWidget(view);
    layout->addStretch();
    area.setWidget(column);
    area.resize(420, 300);
    area.show();
  }
  // Events handled until the view has read everything (or a few seconds have passed).
  void settle() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((view->reading() || view->render_pending()) && std::chrono::steady_clock::now() < until) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  // Each child's name, place and size.
  std::vector<std::pair<std::string, QRect>> children() const {
    std::vector<std::pair<std::string, QRect>> out;
    for (QObject* child : view->children()) {
      if (auto* w = qobject_cast<QWidget*>(child); w && !w->isHidden())
        out.emplace_back(w->objectName().toStdString(), w->geometry());
    }
    return out;
  }
  QScrollArea area;
  MarkdownDocView* view = nullptr;
};

std::string long_answer(int parts) {
  std::string text;
  for (int i = 0; i < parts; ++i) {
    text += "## Part " + std::to_string(i) +
            "\n\nA paragraph long enough to wrap in a narrow column, with **bold**, `code` and " +
            std::string(static_cast<std::size_t>(i % 5) * 12, 'x') + ".\n\n- one\n- two\n\n";
  }
  return text;
}

}  // namespace

// While a stream arrives, text far below the screen waits with an estimated height; what comes
// into sight is read; once finished, every child stands where the plain way (all read at every
// piece) puts it.
TEST(MarkdownDocView, StreamedTextOutOfSightWaitsAndEndsAsIfReadAtOnce) {
  qt_testing::app();
  const std::string text = long_answer(150);
  Scrolled streamed(light_theme()), plain(light_theme());
  constexpr std::size_t kPiece = 700;
  for (std::size_t at = 0; at < text.size(); at += kPiece) {
    const std::string_view piece = std::string_view(text).substr(at, kPiece);
    streamed.view->append(piece);
    plain.view->append(piece);
    plain.view->render(1.0f);
    QCoreApplication::processEvents();
  }
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  const auto waiting = [&] {
    std::vector<MarkdownTextView*> out;
    for (auto* v : streamed.view->findChildren<MarkdownTextView*>())
      if (!v->isHidden() && v->has_unread()) out.push_back(v);
    return out;
  };
  // Mid-stream: the text below waits, taking room.
  ASSERT_FALSE(waiting().empty());
  for (auto* v : waiting()) EXPECT_GT(v->height(), 0) << v->objectName().toStdString();
  EXPECT_GT(streamed.view->height(), 4 * streamed.area.viewport()->height());
  // Scrolled to the end, what is in sight (and all above it) is read.
  streamed.area.verticalScrollBar()->setValue(streamed.area.verticalScrollBar()->maximum());
  for (int i = 0; i < 200 && streamed.view->reading() && !waiting().empty() &&
                  waiting().front()->mapTo(&streamed.area, QPoint(0, 0)).y() < streamed.area.height();
       ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  for (auto* v : waiting()) EXPECT_GE(v->mapTo(&streamed.area, QPoint(0, 0)).y(), streamed.area.height());

  streamed.view->finish();
  plain.view->finish();
  plain.view->render(1.0f);
  streamed.settle();
  plain.settle();
  EXPECT_TRUE(waiting().empty());
  EXPECT_EQ(streamed.view->source(), text);
  EXPECT_EQ(streamed.children(), plain.children());
  EXPECT_EQ(streamed.view->height(), plain.view->height());
}

// A long note shows its first screen before the rest is read, and ends laid out as the plain way
// (everything read at once) lays it out.
TEST(MarkdownDocView, LongTextShowsItsFirstScreenFirstAndEndsAsIfReadAtOnce) {
  qt_testing::app();
  std::string text;
  while (text.size() < 300 * 1024) text += long_answer(40);
  Scrolled lazy(light_theme()), plain(light_theme());
  lazy.view->set_source(text);
  const int screen = lazy.area.viewport()->height();
  for (int i = 0; i < 1000 && lazy.view->childrenRect().bottom() < screen; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  EXPECT_GE(lazy.view->childrenRect().bottom(), screen);
  EXPECT_TRUE(lazy.view->reading());  // the rest follows, a slice at a time
  plain.view->set_source(text);
  plain.view->render(1.0f);
  lazy.settle();
  plain.settle();
  EXPECT_FALSE(lazy.view->reading());
  EXPECT_EQ(lazy.children(), plain.children());
  EXPECT_EQ(text_view(*lazy.view, "md-seg-0")->plain_text(), text_view(*plain.view, "md-seg-0")->plain_text());
}

// A growing view repaints only what it gains: after a stream and a narrower and a wider column,
// the window shows what painting it afresh shows.
TEST(MarkdownDocView, GrownAndResizedViewShowsWhatAFreshPaintShows) {
  qt_testing::app();
  const std::string text = long_answer(60);
  Scrolled s(light_theme());
  const auto on_screen = [&] {
    return s.area.screen()->grabWindow(s.area.winId()).toImage().convertToFormat(QImage::Format_RGB32);
  };
  const auto fresh = [&] { return s.area.grab().toImage().convertToFormat(QImage::Format_RGB32); };
  for (std::size_t at = 0; at < text.size(); at += 300) {
    s.view->append(std::string_view(text).substr(at, 300));
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  for (const QSize size : {QSize(380, 300), QSize(460, 320)}) {
    s.area.resize(size);
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(on_screen() == fresh()) << size.width();
  }
  // The window's image is what was painted, not painted again when asked for.
  s.view->set_source("# Changed\n");
  s.view->render(1.0f);
  EXPECT_FALSE(on_screen() == fresh());
}
