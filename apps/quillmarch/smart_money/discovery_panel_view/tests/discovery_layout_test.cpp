// The discovery panel as a new user first sees it, at its default size and at the workspace's
// smallest: every chip shows its whole label, nothing in the controls overlaps, what does not
// fit scrolls, and the empty state keeps off the frame.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/smart_money/discovery_panel_view.hpp>
#include <testkit/temp_dir.hpp>
#include <ui_floating/widgets.hpp>

namespace d = quillmarch::smart_money::discovery;

namespace {

// Services that never search: the panel starts without a report.
struct IdleDiscoveryServices : d::DiscoveryServices {
  testkit::TempDir dir;
  d::SearchRunning flag;
  d::SearchChannels start_search(quillmarch::smart_money_search::config::AppConfig, std::filesystem::path,
                                 d::SearchRunning&) override {
    auto [ptx, prx] = channel::unbounded<d::DiscoveryProgress>();
    auto [rtx, rrx] = channel::oneshot<d::SearchResult>();
    return {std::move(prx), std::move(rrx)};
  }
  channel::Receiver<d::PublishResult> publish(RankingReport, std::filesystem::path) override {
    auto [tx, rx] = channel::oneshot<d::PublishResult>();
    return std::move(rx);
  }
  std::expected<std::filesystem::path, std::string> archive_path() override { return dir.path() / "archive.sqlite3"; }
  std::filesystem::path rankings_path() override { return dir.path() / "smart_money_rankings.json"; }
  std::expected<void, std::string> record_report(const RankingReport&) override { return {}; }
  std::vector<std::string> address_book() override { return {}; }
  d::SearchRunning& running() override { return flag; }
};

// A fresh panel over idle services, a child of a canvas as in the workspace (it gets the size
// it is given), shown.
struct ShownPanel {
  std::shared_ptr<IdleDiscoveryServices> services = std::make_shared<IdleDiscoveryServices>();
  QWidget canvas;
  quillmarch::workspace::Panel* panel = nullptr;
  ShownPanel(int width, int height) {
    canvas.resize(width, height);
    panel = d::make_discovery_panel(services);
    panel->setParent(&canvas);
    panel->setGeometry(0, 0, width, height);
    canvas.show();
    QApplication::processEvents();
  }
};

QRect rect_in(const QWidget* w, const QWidget* ancestor) { return QRect(w->mapTo(ancestor, QPoint(0, 0)), w->size()); }

TEST(DiscoveryLayout, ChipsShowWholeLabelsNothingOverlapsAndTheRestScrolls) {
  qt_testing::app();
  const struct { int width, height; } sizes[] = {{900, 620}, {560, 400}, {200, 120}};
  for (const auto size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    const ShownPanel shown(size.width, size.height);
    quillmarch::workspace::Panel* panel = shown.panel;
    QWidget* body = panel->body();
    // The header, the controls and the results stand one above the other, none squeezed
    // over its neighbour.
    QWidget* page = panel->findChild<QWidget*>("sm-discovery-page");
    ASSERT_NE(page, nullptr);
    std::vector<QRect> blocks;
    for (const QObject* o : page->children())
      if (const auto* w = qobject_cast<const QWidget*>(o); w && w->isVisibleTo(page)) blocks.push_back(w->geometry());
    for (std::size_t i = 0; i < blocks.size(); ++i)
      for (std::size_t j = i + 1; j < blocks.size(); ++j)
        EXPECT_FALSE(blocks[i].intersects(blocks[j])) << i << " " << j;

    // Each chip is as wide as its label and its side padding (8 px each side).
    std::vector<const QWidget*> parts;
    for (const QPushButton* b : body->findChildren<QPushButton*>()) {
      if (!b->objectName().startsWith("sm-discovery-") || b->objectName() == "sm-discovery-search") continue;
      parts.push_back(b);
      const int text = QFontMetrics(b->font()).horizontalAdvance(b->text());
      EXPECT_LE(text + 16, b->width()) << b->objectName().toStdString() << " " << b->text().toStdString();
    }
    ASSERT_EQ(parts.size(), 2u + 6 + 6 + 1 + 14);
    // No two parts of the controls overlap, the explanatory lines among them.
    QWidget* controls = parts.front()->parentWidget();
    for (const QObject* o : controls->children())
      if (const auto* w = qobject_cast<const QWidget*>(o);
          w && w->isVisibleTo(controls) && !qobject_cast<const QPushButton*>(w))
        parts.push_back(w);
    for (std::size_t i = 0; i < parts.size(); ++i)
      for (std::size_t j = i + 1; j < parts.size(); ++j)
        EXPECT_FALSE(rect_in(parts[i], body).intersects(rect_in(parts[j], body)))
            << parts[i]->objectName().toStdString() << " / " << parts[j]->objectName().toStdString();
    // Everything lies inside the panel's width; what the height cannot hold scrolls.
    for (const QWidget* w : parts) EXPECT_LE(rect_in(w, body).right(), body->width() - 1);
    auto* scroll = panel->findChild<QScrollArea*>("sm-discovery-controls-scroll");
    EXPECT_NE(scroll, nullptr);
    EXPECT_GE(controls->height(), controls->heightForWidth(controls->width()));
    if (scroll && controls->height() > scroll->viewport()->height()) {
      EXPECT_EQ(scroll->verticalScrollBar()->maximum(), controls->height() - scroll->viewport()->height());
    }

    // The note reads in the muted colour, the quality rule in gold.
    int lines = 0;
    for (const auto* t : controls->findChildren<ui_floating::SelectableTextWidget*>()) {
      if (t->text().startsWith(QStringLiteral("分类参考")) || t->text().startsWith(QStringLiteral("持仓时长质量")))
        ++lines;
      if (t->text().startsWith(QStringLiteral("分类参考"))) {
        EXPECT_EQ(t->palette().color(QPalette::WindowText).name(), quillmarch::palette::muted().name());
      }
      if (t->text().startsWith(QStringLiteral("持仓时长质量"))) {
        EXPECT_EQ(t->palette().color(QPalette::WindowText).name(), quillmarch::palette::gold().name());
      }
    }
    EXPECT_EQ(lines, 2);

    // The empty state's title sits inside the panel's side padding.
    QLabel* title = panel->findChild<QLabel*>("sm-discovery-empty-title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text().toStdString(), "还没有发现结果");
    EXPECT_GE(rect_in(title, panel->body()).left(), 12);
  }
}

// At the workspace's smallest tile the panel scrolls as a whole to everything: the header with
// its whole search button, every line of the controls and a strip of the results, none cut or
// squeezed. A panel tall enough for them all does not scroll.
TEST(DiscoveryLayout, SmallestPanelScrollsToEverything) {
  qt_testing::app();
  const struct {
    int width, height;
    bool scrolls;
  } sizes[] = {{200, 120, true}, {900, 620, false}};
  for (const auto size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    const ShownPanel shown(size.width, size.height);
    quillmarch::workspace::Panel* panel = shown.panel;
    auto* page_scroll = panel->findChild<QScrollArea*>("sm-discovery-page-scroll");
    ASSERT_NE(page_scroll, nullptr);
    QWidget* page = page_scroll->widget();
    ASSERT_NE(page, nullptr);
    auto* bar = page_scroll->verticalScrollBar();
    EXPECT_EQ(bar->maximum() > 0, size.scrolls);
    EXPECT_EQ(bar->maximum(), std::max(0, page->height() - page_scroll->viewport()->height()));

    // The search button, whole, inside the page (and so reachable by scrolling it).
    auto* search = panel->findChild<QPushButton*>("sm-discovery-search");
    ASSERT_NE(search, nullptr);
    const QRect button = rect_in(search, page);
    EXPECT_EQ(search->height(), 26);
    EXPECT_GE(button.top(), 0);
    EXPECT_LE(button.bottom(), page->height() - 1);
    EXPECT_LE(button.right(), page->width() - 1);
    EXPECT_GE(search->width(), QFontMetrics(search->font()).horizontalAdvance(search->text()));

    // Every line of the controls shows, none left to an inner scroll.
    auto* controls_scroll = panel->findChild<QScrollArea*>("sm-discovery-controls-scroll");
    ASSERT_NE(controls_scroll, nullptr);
    QWidget* controls = controls_scroll->widget();
    EXPECT_EQ(controls_scroll->verticalScrollBar()->maximum(), 0);
    EXPECT_GE(controls_scroll->viewport()->height(), controls->heightForWidth(controls->width()));
    // And below them a strip of the results, inside the page.
    auto* results = panel->findChild<QScrollArea*>("sm-discovery-results-scroll");
    ASSERT_NE(results, nullptr);
    EXPECT_GE(results->height(), 24);
    EXPECT_LE(rect_in(results, page).bottom(), page->height() - 1);
  }
}

}  // namespace
