/*
 * Checks the news display values first, then a real panel widget, then that panel inside a
 * workspace. The panel tests run on a hand-driven clock and a scripted source: a test advances the
 * clock until a request is due, answers it, and looks at the widgets and the model behind them.
 * Skin, locale, registered markets and panel constructors are shared by the whole process, so a
 * test that changes the skin, locale or constructor puts it back.
 */
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/layout.hpp>
#include <quillmarch/market_data.hpp>
#include <quillmarch/news_panel_view.hpp>
#include <quillmarch/news_render.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/workspace.hpp>
#include <testkit/temp_dir.hpp>
#include <ui_floating/canvas.hpp>
#include <ui_floating/types.hpp>

#include "../../news_panel/tests/news_panel_fakes.hpp"

namespace {

namespace nr = quillmarch::news_render;
namespace np = quillmarch::news_panel;
namespace news_nd = quillmarch::news_data;
namespace ws = quillmarch::workspace;
using news_fakes::ManualHost;
using news_fakes::page;
using news_fakes::row;
using news_fakes::ScriptedSource;

// Sets the locale for one test and puts the earlier one back.
struct LocaleScope {
  // The initializer list copies the current locale before the body changes it; the other way
  // round, the destructor would restore the new one.
  explicit LocaleScope(const char* l) : before(quillmarch::locale()) { quillmarch::set_locale(l); }
  ~LocaleScope() { quillmarch::set_locale(before); }
  std::string before;
};

// The fixed time of 1'000 ms sets the age: at a now of 61'000 the item is 60 seconds old, shown as
// "1m ago".
news_nd::NewsItem item_with(std::string symbol, std::vector<std::string> tags, news_nd::Sentiment s) {
  news_nd::NewsItem i;
  i.symbol = std::move(symbol);
  i.tags = std::move(tags);
  i.sentiment = s;
  i.ts_ms = 1'000;
  return i;
}

TEST(NewsCardLook, ChipsHighlightsAndSelection) {
  qt_testing::app();
  LocaleScope en("en");
  const auto bull = news_nd::color(news_nd::Sentiment::Bullish);
  // Five tags: three tag chips after the symbol and sentiment chips.
  auto card = nr::news_card(4, item_with("ETH", {"a", "b", "c", "d", "e"}, news_nd::Sentiment::Bullish), false, true,
                            std::nullopt, std::nullopt, 61'000);
  EXPECT_EQ(card.id, "news-card-4");
  // One symbol chip, one sentiment chip and three of the five tags. The ASSERT stops the test
  // before the indexing below could run past a shorter list.
  ASSERT_EQ(card.chips.size(), 5u);
  EXPECT_EQ(card.chips[0].text, "ETH");
  EXPECT_FALSE(card.chips[0].plain);
  EXPECT_EQ(card.chips[0].color, bull);
  EXPECT_NEAR(card.chips[0].background.alphaF(), bull.alphaF() * 0.15, 0.01);
  EXPECT_EQ(card.chips[1].text, "Bullish");
  EXPECT_EQ(card.chips[4].text, "c");
  EXPECT_EQ(card.age, "1m ago");
  EXPECT_TRUE(card.hover);
  EXPECT_EQ(card.border.alpha(), 0);
  // Not a link: the symbol is bare text. No symbol: only the sentiment chip.
  card =
      nr::news_card(0, item_with("ETH", {}, news_nd::Sentiment::Neutral), false, false, std::nullopt, std::nullopt, 0);
  EXPECT_TRUE(card.chips[0].plain);
  card =
      nr::news_card(0, item_with("  ", {}, news_nd::Sentiment::Bearish), false, false, std::nullopt, std::nullopt, 0);
  ASSERT_EQ(card.chips.size(), 1u);
  EXPECT_EQ(card.chips[0].text, "Bearish");

  // A tinted card takes the highlight's colour and no hover; a selected one the selection colour.
  const auto down = news_nd::color(news_nd::Sentiment::Bearish);
  // The item is bullish and both highlights are bearish, so the down colour can only come from the
  // highlights, not from the item's own sentiment.
  card = nr::news_card(0, item_with("", {}, news_nd::Sentiment::Bullish), false, false, news_nd::Sentiment::Bearish,
                       news_nd::Sentiment::Bearish, 0);
  EXPECT_EQ(card.background.rgb(), down.rgb());
  EXPECT_NEAR(card.background.alphaF(), down.alphaF() * 0.12, 0.01);
  EXPECT_NEAR(card.border.alphaF(), down.alphaF() * 0.4, 0.01);
  EXPECT_FALSE(card.hover);
  card = nr::news_card(0, item_with("", {}, news_nd::Sentiment::Bullish), true, false, std::nullopt, std::nullopt, 0);
  // With no highlight given, selection sets the background, while the border takes the item's own
  // sentiment colour.
  EXPECT_EQ(card.background, nr::hover_color());
  EXPECT_EQ(card.border.rgb(), bull.rgb());
  EXPECT_FALSE(card.hover);
  // The third skin draws unselected cards without a background; the others with a faint overlay.
  const unsigned skin = quillmarch::skin::current_index();
  // The skin index is global. The checks up to the restoring call are EXPECTs, which carry on
  // after a failure, so the earlier skin is put back even then.
  quillmarch::skin::set_current_index(2);
  EXPECT_EQ(
      nr::news_card(0, item_with("", {}, news_nd::Sentiment::Neutral), false, false, {}, {}, 0).background.alpha(), 0);
  quillmarch::skin::set_current_index(1);
  EXPECT_EQ(nr::news_card(0, item_with("", {}, news_nd::Sentiment::Neutral), false, false, {}, {}, 0).background,
            nr::overlay(0.04));
  // rgb() reports an opaque alpha in its top byte, so the mask leaves just red, green and blue to
  // compare with zero.
  EXPECT_EQ(nr::overlay(0.5).rgb() & 0xffffff, 0u);  // black on the light skin
  quillmarch::skin::set_current_index(skin);
}

TEST(NewsStatusText, CountAndConnectionInBothLocales) {
  {
    LocaleScope en("en");
    EXPECT_EQ(nr::status_text(12, 1), "12 items · live");
    EXPECT_EQ(nr::status_text(0, 2), "0 items · feed stopped");
  }
  LocaleScope zh("zh-CN");
  EXPECT_EQ(nr::status_text(12, 1), "12 条 · 实时");
  EXPECT_EQ(nr::status_text(3, 0), "3 条 · 重连中");
}

// A shown panel in English with its clock, its source and its model. Members are destroyed in
// reverse order, so the model reference goes first, then the panel, and the locale is restored
// last.
class NewsView : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application object has to exist before any widget is made.
    qt_testing::app();
    clock_ = std::make_shared<ManualHost>();
    source_ = std::make_shared<ScriptedSource>();
    panel_.reset(nr::make_panel({source_, clock_}));
    panel_->resize(400, 600);
    panel_->show();
    model_ = nr::model_of(panel_.get());
  }
  // Answers the one request that is waiting. The request goes out only after a delay, so the clock
  // moves 300 ms first; calling this with none or several waiting fails the check. That ASSERT
  // leaves only this helper, and the calling test goes on.
  void serve(np::PageOutcome outcome) {
    clock_->advance(300);
    ASSERT_EQ(source_->requests.size(), 1u);
    source_->answer(std::move(outcome));
  }
  // The body holds its pages in a stacked layout, one visible at a time, so the current widget
  // tells which state the panel shows. The cast is unchecked and depends on that layout type.
  QWidget* shown() const {
    auto* body = panel_->findChild<QWidget*>("news-body");
    return static_cast<QStackedLayout*>(body->layout())->currentWidget();
  }
  QWidget* list() const { return panel_->findChild<QWidget*>("news-list"); }

  LocaleScope locale_{"en"};
  std::shared_ptr<ManualHost> clock_;
  std::shared_ptr<ScriptedSource> source_;
  std::unique_ptr<ws::Panel> panel_;
  std::shared_ptr<np::NewsPanel> model_;
};

TEST_F(NewsView, LoadingErrorRetryAndTheEmptyNote) {
  ASSERT_TRUE(model_);
  EXPECT_EQ(shown(), list());  // the first page is loading: the list with its loading row
  // No Subscribed has arrived yet, so the connection part is not live although a page is already
  // loading.
  EXPECT_EQ(panel_->status_text(), "0 items · reconnecting");
  // A failure on an empty list: heading, the failure as plain text, the retry button.
  serve(np::PageFailed{"HTTP 500 Internal Server Error: <b>down</b>"});
  EXPECT_EQ(shown()->objectName(), "news-error");
  EXPECT_EQ(panel_->findChild<QLabel*>("news-error-heading")->text(), "Failed to load news");
  auto* text = panel_->findChild<QLabel*>("news-error-text");
  // Plain text makes the label show the tags in the failure as characters; as rich text,
  // "<b>down</b>" would turn into a bold word.
  EXPECT_EQ(text->textFormat(), Qt::PlainText);
  EXPECT_EQ(text->text(), "HTTP 500 Internal Server Error: <b>down</b>");
  auto* retry = panel_->findChild<QPushButton*>("news-retry");
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->text(), "Retry");
  QTest::mouseClick(retry, Qt::LeftButton);
  EXPECT_EQ(shown(), list());
  // Each connection adds a sender, so the realtime messages below go through senders[1], the one
  // the retry opened.
  EXPECT_EQ(source_->senders.size(), 2u);  // the retry reconnected
  serve(std::vector<supabase_news::SupabaseMessage>{});
  EXPECT_EQ(shown()->objectName(), "news-empty");
  EXPECT_EQ(static_cast<QLabel*>(shown())->text(), "No news yet");
  // A realtime row brings the list back, live.
  source_->senders[1].send(supabase_news::Subscribed{});
  source_->senders[1].send(supabase_news::Row{row(5, 5)});
  clock_->advance(500);
  EXPECT_EQ(shown(), list());
  // The count is put into a fixed phrase with no singular form, hence "1 items".
  EXPECT_EQ(panel_->status_text(), "1 items · live");
}

// A failure too long for one line: heading, text and button stand 0.5 rem apart, and the text
// is as high as its wrapped lines.
TEST_F(NewsView, AFailureThatWrapsGetsTheHeightOfItsLines) {
  panel_->resize(280, 400);
  serve(np::PageFailed{"WebSocket connect failed: Connection refused (news.quillmarch.local:8000, after 3 attempts)"});
  ASSERT_EQ(shown()->objectName(), "news-error");
  auto* heading = panel_->findChild<QLabel*>("news-error-heading");
  auto* text = panel_->findChild<QLabel*>("news-error-text");
  auto* retry = panel_->findChild<QPushButton*>("news-retry");
  ASSERT_TRUE(heading && text && retry);
  // Geometry means nothing until the layout has run, so the test waits for a visible label with a
  // width before measuring.
  ASSERT_TRUE(qt_testing::wait_until([&] { return text->isVisible() && text->width() > 0; }));
  QApplication::processEvents();
  const QFontMetrics fm = text->fontMetrics();
  // Measures the text wrapped at the label's real content width. The height of 10'000 is just
  // ample room, so the result is the height the lines need.
  const QRect lines = fm.boundingRect(QRect(0, 0, text->contentsRect().width(), 10'000),
                                      Qt::AlignCenter | Qt::TextWordWrap, text->text());
  EXPECT_GE(lines.height(), 2 * fm.lineSpacing());  // it does wrap at this width
  EXPECT_GE(text->contentsRect().height(), lines.height());
  // QRect's bottom() is the last pixel row inside, so the gap needs the extra 1: a heading ending
  // at row 49 and a text starting at row 58 are 8 pixels apart.
  EXPECT_EQ(text->geometry().top() - heading->geometry().bottom() - 1, 8);
  EXPECT_EQ(retry->geometry().top() - text->geometry().bottom() - 1, 8);
  // All of it inside the body, across its width less 1 rem at each side, the button centred.
  const QWidget* error = shown();
  EXPECT_GE(heading->geometry().top(), 0);
  EXPECT_LE(retry->geometry().bottom(), error->height());
  EXPECT_EQ(text->geometry().left(), 16);
  // right() is also the last pixel inside: at a width of 280, a 16 pixel margin ends the text at
  // column 263, which is 280 - 17.
  EXPECT_EQ(text->geometry().right(), error->width() - 17);
  // Halving whole pixels can round either way, so one pixel of difference is allowed.
  EXPECT_LE(std::abs(retry->geometry().center().x() - error->width() / 2), 1);
}

// Drives one panel through mouse, keyboard and wheel in sequence; the later steps depend on the
// selection and the page left by the earlier ones.
TEST_F(NewsView, ClicksOnLinkCardsPublishKeysAndWheelReachTheModel) {
  quillmarch::market_data::MarketRow m;
  m.name = "NWSVIEW";
  m.provider = "vorn";
  quillmarch::market_data::register_market_rows({m});
  std::vector<std::string> published;
  auto sub = panel_->market_selected.subscribe([&](const ws::MarketSel& s) { published.push_back(s.coin); });
  serve(std::vector<supabase_news::SupabaseMessage>{row(3, 30, "other"), row(2, 20, "nwsview"), row(1, 10)});
  QApplication::processEvents();
  // Card 1 is a link (index 0 is a card too, but its symbol resolves to nothing).
  const int y1 = 4 + 124 + 60;
  // Cards follow each other every 124 pixels after a 4 pixel offset, and 60 more lands inside one:
  // card 0 is clicked at y 64, card 1 at y 188.
  QTest::mouseClick(list(), Qt::LeftButton, {}, QPoint(100, 4 + 60));
  // A click on a card that is not a link leaves the selection empty as well as publishing nothing.
  EXPECT_FALSE(model_->selected());
  QTest::mouseClick(list(), Qt::LeftButton, {}, QPoint(100, y1));
  EXPECT_EQ(model_->selected(), 1u);
  // The row says "nwsview", but the published name is the registered spelling.
  EXPECT_EQ(published, (std::vector<std::string>{"NWSVIEW"}));
  QTest::keyClick(panel_.get(), Qt::Key_Down);
  EXPECT_EQ(model_->selected(), 2u);
  QTest::keyClick(panel_.get(), Qt::Key_Up);
  QTest::keyClick(panel_.get(), Qt::Key_Return);
  // One from the click and one from Return: the arrow keys moved the selection without publishing.
  EXPECT_EQ(published.size(), 2u);
  EXPECT_EQ(panel_->status_text(), "3 items · reconnecting");

  // Wheel up over the body, a second after the page: a refresh at the top, with its loading row.
  clock_->advance(1000);
  // The angle delta of 120 is one wheel notch, and positive means up; the pixel delta is left
  // empty.
  QWheelEvent up(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                 Qt::NoScrollPhase, false);
  QApplication::sendEvent(list(), &up);
  EXPECT_TRUE(model_->refreshing());
  // The model counts as refreshing at once, but the request itself follows only after the 300 ms
  // delay. Offset 0 then shows that it asks for the newest page, not the next one.
  EXPECT_EQ(source_->requests.size(), 0u);
  clock_->advance(300);
  EXPECT_EQ(source_->requests.size(), 1u);
  EXPECT_EQ(source_->requests[0].offset, 0u);
  // The end marker once a short page said there is no more; painting all of it must not fail.
  source_->answer(page(9, 2));
  EXPECT_FALSE(model_->has_more());
  panel_->repaint();
  // Over the list's scroll bar too.
  clock_->advance(1000);
  QWheelEvent again(QPointF(1, 1), QPointF(1, 1), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(panel_->findChild<QWidget*>("news-scrollbar"), &again);
  EXPECT_TRUE(model_->refreshing());
}

// Runs the panel in a real workspace beside a Quote panel, to check that activating a card reaches
// the other panel and that the canvas refresh button reaches the news model.
TEST(NewsWorkspace, ACardSwitchesLinkedPanelsAndTheRefreshReconnects) {
  qt_testing::app();
  testkit::TempDir tmp("qm-news-ws");
  ::setenv("LOCALAPPDATA", tmp.path().c_str(), 1);
  // Runs after LOCALAPPDATA points into the temporary folder, so layout and configuration start
  // afresh for this test.
  quillmarch::layout::detail::reset_for_tests();
  quillmarch::config::detail::reset_store_for_tests();
  quillmarch::market_data::MarketRow m;
  m.name = "bbb:NWSLINK";
  m.provider = "bbb";
  quillmarch::market_data::register_market_rows({m});
  auto clock = std::make_shared<ManualHost>();
  auto source = std::make_shared<ScriptedSource>();
  // The lambda holds source and clock by reference, so it must be unregistered before this test's
  // locals go away; the call near the end does that.
  ws::set_panel_constructor(quillmarch::panels::PanelKind::News, [&] { return nr::make_panel({source, clock}); });
  quillmarch::focus_bus::FocusBus bus;
  auto hub = std::make_shared<quillmarch::link_hub::LinkHub>();
  auto w = ws::TradingWorkspace::create(1, "news-ws", true, bus, hub);
  w->process_canvas_events();
  const auto news = w->add_panel(quillmarch::panels::PanelKind::News, 2, std::nullopt, 0, 0, 400, 600);
  const auto quote = w->add_panel(quillmarch::panels::PanelKind::Quote, 2, std::nullopt, 0, 0, 300, 200);
  auto model = nr::model_of(w->panel(news));
  ASSERT_TRUE(model);
  clock->advance(300);
  // "nwslinkusdt" has to find "bbb:NWSLINK" despite the lower case, the added "usdt" and the
  // absent "bbb:" prefix.
  source->answer(std::vector<supabase_news::SupabaseMessage>{row(1, 1, "nwslinkusdt")});
  model->activate(0);
  // The cast is unchecked: it relies on the workspace having made a PlaceholderPanel for the Quote
  // kind.
  auto* q = static_cast<ws::PlaceholderPanel*>(w->panel(quote));
  ASSERT_TRUE(q->market);
  EXPECT_EQ(q->market->coin, "bbb:NWSLINK");

  EXPECT_TRUE(w->has_refresh_sink(news));
  w->canvas().press_refresh(news);
  // The press is handled when the canvas events are processed, so the results are checked after
  // this call.
  w->process_canvas_events();
  EXPECT_EQ(source->senders.size(), 2u);
  // The list is emptied by the refresh itself, before the new connection has delivered a page.
  EXPECT_TRUE(model->items().empty());
  // The workspace and its panels go first, while the bus, the hub and the constructor they were
  // made with still exist.
  w.reset();
  ws::set_panel_constructor(quillmarch::panels::PanelKind::News, nullptr);
  quillmarch::layout::detail::reset_for_tests();
}

}  // namespace
