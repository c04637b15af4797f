#include <cstdlib>
#include <QApplication>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QTest>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <json_io_testing/json_io_testing.hpp>
#include <qt_testing/qt_testing.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/layout.hpp>
#include <quillmarch/market_drag.hpp>
#include <quillmarch/market_quote_view.hpp>
#include <quillmarch/panel.hpp>
#include <quillmarch/shell_hooks.hpp>
#include <quillmarch/workspace.hpp>
#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>
#include <ui_tab_popout/shell.hpp>

namespace {

namespace mq = quillmarch::market_quote;
namespace cfg = quillmarch::config;
namespace sh = quillmarch::shell_hooks;
namespace ws = quillmarch::workspace;
using quillmarch::panels::PanelKind;

// Records what the card asks for and answers nothing.
struct QuietSources : mq::QuoteSources {
  mq::TaskHandle fetch_quote(const std::string& coin, std::function<void(std::optional<mq::QuoteAnswer>)>) override {
    asked.push_back(coin);
    return std::make_shared<int>(0);
  }
  mq::TaskHandle fetch_high_low(const std::string&, std::function<void(std::optional<mq::HighLowAnswer>)>) override {
    return std::make_shared<int>(0);
  }
  mq::TaskHandle fetch_annotation(const std::string&,
                                  std::function<void(std::optional<mq::AnnotationAnswer>)>) override {
    return std::make_shared<int>(0);
  }
  mq::TaskHandle watch_logo(const std::string&, std::function<void()>) override { return std::make_shared<int>(0); }
  std::vector<std::string> asked;
};

void settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// The funding box flips and stores the mode and goes through the shell's one redraw: a card in
// a workspace of a running shell window shows the new mode at once, before any event runs.
// A drop selects in the card it lands on only, and publishes nothing.
TEST(MarketQuoteView, FundingBoxFlipsStoredModeAndDropSelects) {
  qt_testing::app();
  testkit::TempDir tmp;
  ::setenv("LOCALAPPDATA", tmp.path().c_str(), 1);
  cfg::detail::reset_store_for_tests();
  quillmarch::layout::detail::reset_for_tests();
  quillmarch::set_locale("en");
  // Counts the shell's redraws: steps stay for the process, so the step is added once.
  static int shell_redraws = 0;
  static const bool step_added = [] {
    sh::add_redraw_step([] { ++shell_redraws; });
    return true;
  }();
  (void)step_added;
  ws::set_panel_constructor(PanelKind::Quote, [] { return new mq::QuoteView(std::make_unique<QuietSources>()); });
  {
    auto ctx = std::make_shared<sh::Context>();
    auto config = std::make_shared<ui_tab_popout::Config>(sh::build_config(ctx, sh::default_tab_titles()));
    ui_tab_popout::Shell shell(config);
    ASSERT_NE(shell.open_main_window(), nullptr);
    settle();
    auto handle = ctx->focus_bus.get();
    ASSERT_TRUE(handle);
    auto workspace = handle->lock();
    ASSERT_TRUE(workspace);
    const auto id = workspace->open_at_cascade(PanelKind::Quote);
    workspace->process_canvas_events();
    settle();
    auto* b = dynamic_cast<mq::QuoteView*>(workspace->panel(id));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->shown().funding_label, "Funding · 1h");

    auto* sources = new QuietSources;
    mq::QuoteView a{std::unique_ptr<mq::QuoteSources>(sources)};
    a.resize(360, 480);
    a.show();
    QImage img(a.size(), QImage::Format_ARGB32);
    a.render(&img);
    EXPECT_EQ(a.shown().funding_label, "Funding · 1h");
    auto* box = a.findChild<QWidget*>("quote-funding-mode");
    ASSERT_NE(box, nullptr);
    ASSERT_GT(box->width(), 0);
    const int redraws_before = shell_redraws;
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_EQ(cfg::funding_rate_display(), cfg::FundingDisplayMode::Annualized);
    EXPECT_NE(testkit::read_file(tmp.path() / "quillmarch" / "config.json").find("\"annualized\""), std::string::npos);
    EXPECT_EQ(shell_redraws, redraws_before + 1);
    EXPECT_EQ(b->shown().funding_label, "Funding · APR·1h");  // the card in the workspace follows at once
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_EQ(cfg::funding_rate_display(), cfg::FundingDisplayMode::Periodic);
    EXPECT_EQ(b->shown().funding_label, "Funding · 1h");

    int published = 0;
    auto sub = a.market_selected.subscribe([&](const quillmarch::orderbook_data::MarketSel&) { ++published; });
    EXPECT_FALSE(a.drop_payload("not a payload"));
    EXPECT_EQ(a.model().coin(), "BTC");
    const auto bytes = quillmarch::market_table::encode_drag({{"ETH", "vorn", 4, false}, "ETH"});
    EXPECT_TRUE(a.drop_payload(bytes));
    EXPECT_EQ(a.model().coin(), "ETH");
    EXPECT_EQ(sources->asked.back(), "ETH");
    EXPECT_EQ(b->model().coin(), "BTC");
    EXPECT_EQ(published, 0);
  }
  ws::set_panel_constructor(PanelKind::Quote, nullptr);
  quillmarch::layout::detail::reset_for_tests();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  cfg::detail::reset_store_for_tests();
}

}  // namespace

namespace {

// The live data sources; icon downloads stay fake so nothing leaves the machine.
struct LiveDataSources : mq::QuoteSources {
  std::unique_ptr<mq::QuoteSources> live = mq::live_sources();
  mq::TaskHandle fetch_quote(const std::string& c, std::function<void(std::optional<mq::QuoteAnswer>)> d) override {
    return live->fetch_quote(c, std::move(d));
  }
  mq::TaskHandle fetch_high_low(const std::string& c,
                                std::function<void(std::optional<mq::HighLowAnswer>)> d) override {
    return live->fetch_high_low(c, std::move(d));
  }
  mq::TaskHandle fetch_annotation(const std::string& c,
                                  std::function<void(std::optional<mq::AnnotationAnswer>)> d) override {
    return live->fetch_annotation(c, std::move(d));
  }
  mq::TaskHandle watch_logo(const std::string&, std::function<void()>) override { return std::make_shared<int>(0); }
};

// The live sources against a loopback information endpoint: the card shows the recorded
// BTC context and a symbol the venue does not list ends as "symbol not found".
TEST(MarketQuoteView, LiveSourcesAgainstLoopbackExchange) {
  qt_testing::app();
  testkit::TempDir tmp;
  ::setenv("LOCALAPPDATA", tmp.path().c_str(), 1);
  cfg::detail::reset_store_for_tests();
  quillmarch::set_locale("en");
  testkit::HttpServer http;
  const std::string meta = boost::json::serialize(*json_io_testing::fixture_response("meta_and_asset_ctxs.json"));
  http.set_handler([&](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
    if (r.body == R"({"type":"metaAndAssetCtxs"})") return testkit::HttpReply::json(meta);
    if (r.body.find("candleSnapshot") != std::string::npos)
      return testkit::HttpReply::json(
          R"([{"t":1,"T":2,"s":"BTC","i":"1h","o":"1","c":"1","h":"31000","l":"29000","v":"1","n":1}])");
    return testkit::HttpReply::text("no", 500);
  });
  ::setenv("HYPERLIQUID_MAINNET_INFO_URL", (http.url() + "/info").c_str(), 1);
  {
    mq::QuoteView view(std::make_unique<LiveDataSources>());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.model().snapshot().has_value(); }, 10000));
    EXPECT_EQ(view.shown().mark, "30135.0");
    EXPECT_EQ(view.status_text().toStdString(), "live");
    view.model().set_market({"NOPE", "vorn", 0, false});
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.model().load_state() == 2; }, 10000));
    EXPECT_EQ(view.model().status(), "symbol not found");
  }
  ::unsetenv("HYPERLIQUID_MAINNET_INFO_URL");
  cfg::detail::reset_store_for_tests();
}

}  // namespace

namespace {

// A repaint of a strip of the card (a neighbour's update over it) gives there the pixels of a
// whole repaint, though the lines away from the strip are left out: bands across each of the
// card's rows of text, and a small box over the header.
TEST(MarketQuoteView, StripRepaintDrawsWhatAWholeRepaintDraws) {
  qt_testing::app();
  quillmarch::set_locale("en");
  mq::QuoteView view{std::make_unique<QuietSources>()};
  view.resize(360, 520);
  view.show();
  settle();
  auto* card = view.findChild<QWidget*>("quote-card");
  ASSERT_NE(card, nullptr);
  const QColor backdrop(0x14, 0x16, 0x1a);
  const auto picture = [&](const QRegion& region) {
    QImage img(card->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(backdrop);
    // The region's corner lands at the offset given: at its own place.
    card->render(&img, region.boundingRect().topLeft(), region, QWidget::DrawChildren);
    return img;
  };
  const QImage whole = picture(QRegion(card->rect()));
  std::vector<QRect> strips = {QRect(12, 14, 30, 8), QRect(card->width() - 40, 0, 40, card->height())};
  for (int y = 0; y + 6 <= std::min(card->height(), 420); y += 7) strips.emplace_back(0, y, card->width(), 6);
  for (const QRect& strip : strips) {
    SCOPED_TRACE(std::to_string(strip.x()) + "," + std::to_string(strip.y()) + " " + std::to_string(strip.width()) +
                 "x" + std::to_string(strip.height()));
    QImage expected(card->size(), QImage::Format_ARGB32_Premultiplied);
    expected.fill(backdrop);
    {
      QPainter p(&expected);
      p.drawImage(strip.topLeft(), whole.copy(strip));
    }
    EXPECT_EQ(picture(QRegion(strip)), expected);
  }
}

}  // namespace
