#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QTest>
#include <cstdlib>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/market_drag.hpp>
#include <quillmarch/market_quote_view.hpp>
#include <json_io_testing/json_io_testing.hpp>
#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace mq = quillmarch::market_quote;
namespace cfg = quillmarch::config;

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

TEST(MarketQuoteView, FundingBoxFlipsStoredModeAndDropSelects) {
  qt_testing::app();
  testkit::TempDir tmp;
  ::setenv("LOCALAPPDATA", tmp.path().c_str(), 1);
  cfg::detail::reset_store_for_tests();
  quillmarch::set_locale("en");
  auto* sources = new QuietSources;
  mq::QuoteView a{std::unique_ptr<mq::QuoteSources>(sources)};
  mq::QuoteView b(std::make_unique<QuietSources>());
  a.resize(360, 480);
  a.show();
  QImage img(a.size(), QImage::Format_ARGB32);
  a.render(&img);
  EXPECT_EQ(a.shown().funding_label, "Funding · 1h");
  auto* box = a.findChild<QWidget*>("quote-funding-mode");
  ASSERT_NE(box, nullptr);
  ASSERT_GT(box->width(), 0);
  QTest::mouseClick(box, Qt::LeftButton);
  EXPECT_EQ(cfg::funding_rate_display(), cfg::FundingDisplayMode::Annualized);
  EXPECT_NE(testkit::read_file(tmp.path() / "quillmarch" / "config.json").find("\"annualized\""), std::string::npos);
  EXPECT_EQ(b.shown().funding_label, "Funding · APR·1h");  // the other card follows at once

  int published = 0;
  auto sub = a.market_selected.subscribe([&](const quillmarch::orderbook_data::MarketSel&) { ++published; });
  EXPECT_FALSE(a.drop_payload("not a payload"));
  EXPECT_EQ(a.model().coin(), "BTC");
  const auto bytes = quillmarch::market_table::encode_drag({{"ETH", "vorn", 4, false}, "ETH"});
  EXPECT_TRUE(a.drop_payload(bytes));
  EXPECT_EQ(a.model().coin(), "ETH");
  EXPECT_EQ(sources->asked.back(), "ETH");
  EXPECT_EQ(b.model().coin(), "BTC");
  EXPECT_EQ(published, 0);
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
  mq::TaskHandle fetch_high_low(const std::string& c, std::function<void(std::optional<mq::HighLowAnswer>)> d) override {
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
      return testkit::HttpReply::json(R"([{"t":1,"T":2,"s":"BTC","i":"1h","o":"1","c":"1","h":"31000","l":"29000","v":"1","n":1}])");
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
