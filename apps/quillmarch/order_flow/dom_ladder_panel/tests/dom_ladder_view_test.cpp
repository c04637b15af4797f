/*
 * Drives the DOM ladder widget in two ways: with stub sources whose book callback the test calls
 * itself, and next to the order book panel with sources that talk to a loopback WebSocket server.
 * In the first case a book can be checked right after the call that delivers it. In the second,
 * messages reach the models through the event loop, so each send is followed by a
 * ladder_pump_until on the models. Endpoints and feed timing are set before the panels exist and
 * reset at the end.
 */
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QWheelEvent>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/network.hpp>
#include <json_io_testing/json_io_testing.hpp>
#include <qt_testing/qt_testing.hpp>
#include <quillmarch/dom_ladder_view.hpp>
#include <quillmarch/feed_runtime.hpp>
#include <quillmarch/market_drag.hpp>
#include <quillmarch/orderbook_live_view.hpp>
#include <quillmarch/panel_rows.hpp>
#include <quillmarch/panel_testing.hpp>
#include <testkit/ws_server.hpp>

namespace {

namespace dp = quillmarch::dom_ladder_panel;
namespace ol = quillmarch::orderbook_live;
using quillmarch::panel_rows::FlatButton;

// Opens no feed: the handles own a dummy integer, book sinks are kept for the test to call, and
// trade sinks are dropped, so no trade reaches the view. The newest book subscription is
// sinks.back().
struct QuietSources : dp::LadderSources {
  std::vector<BookSink> sinks;
  dp::TaskHandle book(const std::string&, BookSink sink) override {
    sinks.push_back(std::move(sink));
    return std::make_shared<int>(0);
  }
  dp::TaskHandle trades(const std::string&, TradesSink) override { return std::make_shared<int>(0); }
};

QString ladder_text_of(const QWidget& w, const char* name) { return w.findChild<FlatButton*>(name)->text(); }

// sendEvent delivers the event before it returns, so the caller can read the new centre on the
// next line.
void wheel(QWidget* target, QPoint pixels, QPoint angle) {
  QWheelEvent e(QPointF(10, 10), QPointF(10, 10), pixels, angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                false);
  QCoreApplication::sendEvent(target, &e);
}

TEST(LadderView, ToolbarSettingsWheelAndDrops) {
  qt_testing::app();
  quillmarch::panel_testing::SettingsSandbox sandbox;
  auto sources = std::make_shared<QuietSources>();
  dp::DomLadderView view(sources);
  view.resize(520, 640);
  EXPECT_EQ(ladder_text_of(view, "dom-pg"), "PG 0.5");
  EXPECT_EQ(ladder_text_of(view, "dom-quote"), "COIN");
  EXPECT_EQ(ladder_text_of(view, "dom-recenter"), "Center");
  EXPECT_EQ(view.status_text(), "connecting…");

  view.toggle_settings();
  EXPECT_EQ(ladder_text_of(view, "dom-set-retention"), "5m");
  EXPECT_EQ(ladder_text_of(view, "dom-set-edge"), "5");
  EXPECT_EQ(ladder_text_of(view, "dom-set-round-dp"), "3");
  view.findChild<FlatButton*>("dom-set-edge")->click();
  EXPECT_EQ(ladder_text_of(view, "dom-set-edge"), "8");

  // Row keys count steps of 0.5: the bid 100.0 is key 200 and the ask 100.5 is 201, and the view
  // is expected to centre on the bid's.
  sources->sinks.back()({{"BTC", hl_wss_l2book::WsBook{"BTC", {{{"100.0", "1", 1}}, {{"100.5", "2", 1}}}, 9}}});
  ASSERT_EQ(view.model().ladder().centre, 200);
  auto* body = view.body_area();
  ASSERT_EQ(body->objectName(), "dom-body");
  wheel(body, QPoint(0, 30), QPoint(0, 0));  // 1.5 rows round away from zero
  EXPECT_EQ(view.model().ladder().centre, 202);
  // 30 pixels were 1.5 rows, so a row is 20 pixels and 9 pixels are 0.45 of one, which rounds to
  // no movement.
  wheel(body, QPoint(0, 9), QPoint(0, 0));
  EXPECT_EQ(view.model().ladder().centre, 202);
  wheel(body, QPoint(0, -30), QPoint(0, 0));
  EXPECT_EQ(view.model().ladder().centre, 200);
  view.findChild<FlatButton*>("dom-recenter")->click();
  EXPECT_EQ(view.model().ladder().centre, 200);

  QImage img(view.size(), QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::black);
  view.render(&img);

  // A market without size decimals shows no decimals control.
  EXPECT_TRUE(view.drop_symbol(quillmarch::market_table::encode_drag({{"DOGE", "vorn", 0, false}, "DOGE"})));
  EXPECT_EQ(view.model().coin(), "DOGE");
  // The view is never shown, so isVisible would be false for any child; isVisibleTo asks whether
  // the button would appear if the view did.
  EXPECT_FALSE(view.findChild<FlatButton*>("dom-set-round-dp")->isVisibleTo(&view));
  EXPECT_FALSE(view.drop_symbol("{}"));
  view.findChild<FlatButton*>("dom-quote")->click();
  EXPECT_EQ(ladder_text_of(view, "dom-quote"), "USD");
}

// ---- both panels against the loopback exchange --------------------------------------------

template <class F>
bool ladder_pump_until(F done, int ms = 10'000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    // The 20 ms limit ends a pass even under a steady stream of events, so the condition and the
    // deadline are looked at again.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

TEST(OrderFlowLive, BothPanelsReadTheRecordedBookAndScriptedTrades) {
  qt_testing::app();
  quillmarch::panel_testing::SettingsSandbox sandbox;
  testkit::WsServer server;
  hl_common::set_endpoints(hl_common::Network::Mainnet, {"http://127.0.0.1:1", server.url()});
  auto timing = quillmarch::feed_runtime::feed_timing();
  timing.receiver_check = std::chrono::milliseconds(20);
  quillmarch::feed_runtime::set_feed_timing(timing);

  const auto recorded = json_io_testing::fixture_response("get_l2_snapshot-1.json");
  ASSERT_TRUE(recorded);
  const std::uint64_t book_time = recorded->at("time").to_number<std::uint64_t>();
  const std::string book_msg = R"({"channel":"l2Book","data":)" + boost::json::serialize(*recorded) + "}";
  // Two trades share the book's timestamp, but the second has a price that is not a number, so
  // each model is expected to end up with one.
  const std::string trades_msg = R"({"channel":"trades","data":[)"
                                 R"({"coin":"DYDX","side":"B","px":"2.111","sz":"10","time":)" +
                                 std::to_string(book_time) +
                                 R"(,"tid":1,"users":[]},)"
                                 R"({"coin":"DYDX","side":"A","px":"oops","sz":"1","time":)" +
                                 std::to_string(book_time) + R"(,"tid":2,"users":[]}]})";
  // Queues the callback on the application object, so it runs in that object's thread and only
  // while events are processed.
  const auto post = [](std::function<void()> fn) {
    QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
  };
  {
    ol::OrderbookLiveView book(ol::live_sources(post));
    dp::DomLadderView ladder(dp::live_sources(post));
    const quillmarch::workspace::MarketSel dydx{"DYDX", "vorn", 1, false};
    book.deliver_market(dydx);
    ladder.deliver_market(dydx);

    // The open DYDX subscriptions: one book feed, which both panels share, and two trade feeds.
    std::vector<std::size_t> books, trades;
    // Both lists are rebuilt on every pass, because connections may open or end between passes.
    ASSERT_TRUE(ladder_pump_until([&] {
      books.clear();
      trades.clear();
      for (std::size_t c = 0; c < server.connection_count(); ++c) {
        if (server.ended(c)) continue;
        const auto texts = server.texts(c);
        // A connection is sorted by its first message; one that has sent nothing yet, or whose
        // first message does not name DYDX, is passed over.
        if (texts.empty() || texts.front().find("\"DYDX\"") == std::string::npos) continue;
        (texts.front().find("l2Book") != std::string::npos ? books : trades).push_back(c);
      }
      return books.size() == 1 && trades.size() == 2;
    })) << books.size()
        << " books, " << trades.size() << " trade feeds";

    for (auto c : trades) server.send_text(c, trades_msg);
    // Trades and book travel on separate connections with no order between them, so the trades
    // must be seen to arrive before the book is sent.
    ASSERT_TRUE(ladder_pump_until(
        [&] { return book.model().trade_heat().trades.size() == 1 && ladder.model().ladder().trades.size() == 1; }));
    for (auto c : books) server.send_text(c, book_msg);
    ASSERT_TRUE(ladder_pump_until([&] { return book.model().book() && ladder.model().book(); }));

    const auto& bids = book.model().bid_rows();
    ASSERT_EQ(bids.size(), 12u);
    EXPECT_NEAR(bids[0].price, 2.111, 1e-9);
    EXPECT_DOUBLE_EQ(bids[0].size, 134.4);
    EXPECT_EQ(bids[0].heat, 1.0f);
    EXPECT_EQ(book.model().ask_rows().size(), 12u);
    EXPECT_NEAR(book.model().ask_rows()[0].price, 2.1124, 1e-9);
    EXPECT_EQ(book.model().price_dp(), 4u);
    EXPECT_TRUE(book.status_text().startsWith("DYDX")) << book.status_text().toStdString();

    const auto& rows = ladder.model().rows();
    ASSERT_EQ(rows.size(), 31u);
    const auto best = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.best_bid; });
    ASSERT_NE(best, rows.end());
    EXPECT_NEAR(best->price, 2.111, 1e-9);
    EXPECT_DOUBLE_EQ(best->bid, 134.4);
    // Only the valid trade counts: a buy of 10 at 2.111 with nothing sold, hence a volume of 10
    // too.
    EXPECT_DOUBLE_EQ(best->buy, 10);
    EXPECT_DOUBLE_EQ(best->volume, 10);
    EXPECT_EQ(ladder.status_text(), "DYDX · just now");
  }
  // Both panels gone, their sockets close.
  EXPECT_TRUE(ladder_pump_until(
      [&] {
        for (std::size_t c = 0; c < server.connection_count(); ++c)
          if (!server.ended(c)) return false;
        return true;
      },
      3'000));
  quillmarch::feed_runtime::reset_feed_timing();
  hl_common::reset_endpoints();
}

}  // namespace
