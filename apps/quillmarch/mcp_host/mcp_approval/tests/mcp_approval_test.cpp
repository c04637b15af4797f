/*
 * Checks the card on which a trader approves or declines a proposed order, first through its model
 * and then through the real widget. Requests go into a shared store; the model and the card show
 * the front one, and a click sends an answer down that request's one-shot channel, where the test
 * reads it. Time is a plain variable that the tests move by hand, so the click guard is exact and
 * no test sleeps. A request has to be seen before an approval counts, which makes the order of
 * drawing, waiting and clicking matter.
 */
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/mcp_approval.hpp>
#include <quillmarch/mcp_approval_view.hpp>
#include <quillmarch/palette.hpp>

namespace {

namespace ma = quillmarch::mcp_approval;
namespace mh = quillmarch::mcp_host;
namespace q = vorn_mcp::modules::quillmarch;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One waiting request and the decision channel the executor would wait on.
struct Waiting {
  mh::HostApprovalRequest request;
  // Stays empty until a click is delivered, so a failed try_recv() proves that nothing was sent.
  channel::Receiver<mh::HostApprovalDecision> decision;
};

// The defaults give a testnet buy; 100 times 0.01 is the notional of 1.
Waiting waiting(std::string id, bool mainnet = false, q::OrderSide side = q::OrderSide::Buy) {
  auto [tx, rx] = channel::oneshot<mh::HostApprovalDecision>();
  Waiting w;
  w.request.proposal_id = std::move(id);
  w.request.order.coin = "BTC";
  w.request.order.side = side;
  w.request.order.price = "100";
  w.request.order.size = "0.01";
  w.request.order.tif = q::TimeInForce::Ioc;
  w.request.notional = "1";
  w.request.mainnet = mainnet;
  // The responder is held by shared pointer, so the copy of the request pushed into the store
  // answers the same channel that this struct listens on.
  w.request.responder = mh::HostApprovalResponder::make(std::move(tx));
  w.decision = std::move(rx);
  return w;
}

// The ids differ within their first eight characters, the part the card prints.
const std::string kA = "aaaaaaaa000000000000000000000001";
const std::string kB = "bbbbbbbb000000000000000000000002";

struct ModelFixture : ::testing::Test {
  Clock::time_point now = Clock::time_point{} + 1h;
  std::shared_ptr<ma::ApprovalOverlayStore> store = std::make_shared<ma::ApprovalOverlayStore>();
  // Must stay below the store, which its initialiser reads. The lambda reads the fixture's time at
  // each call, so changing `now` takes effect at once.
  ma::ApprovalOverlayModel model{store, [this] { return now; }};
};

TEST_F(ModelFixture, OldestFirstEachProposalOnceAndCancelledOnesGo) {
  auto a = waiting(kA);
  auto b = waiting(kB);
  store->push(a.request);
  store->push(b.request);
  store->push(a.request);  // shown once
  EXPECT_EQ(store->size(), 2u);
  EXPECT_EQ(model.view()->proposal_id, kA);
  // The store holds a copy of the request, yet tripping the local token reaches it. The next
  // view() then skips to the request behind.
  a.request.cancel_token.trip();  // timed out or cancelled by its client
  EXPECT_EQ(model.view()->proposal_id, kB);
  b.request.cancel_token.trip();
  EXPECT_FALSE(model.view());
  EXPECT_EQ(model.approve(kB), ma::ClickResult::NoRequest);
}

TEST_F(ModelFixture, CardTextsAndTones) {
  auto sell = waiting(kA, true, q::OrderSide::Sell);
  sell.request.similar_recent = true;
  sell.request.order.reduce_only = true;
  // The second argument is the armed state, passed directly here, so the texts are checked without
  // clicks or a clock.
  const auto v = ma::card_view(sell.request, false);
  EXPECT_EQ(v.title, "MCP order proposal");
  EXPECT_EQ(v.id_text, "#aaaaaaaa");
  EXPECT_EQ(v.order, "SELL 0.01 BTC @ 100");
  EXPECT_EQ(v.order_tone, ma::Tone::Down);
  EXPECT_EQ(v.terms, "Notional $1 · Ioc · reduce-only true");
  EXPECT_EQ(v.warning, "A similar recent order was detected");
  EXPECT_EQ(v.network_note, "Mainnet order: approval requires a second explicit click");
  EXPECT_EQ(v.network_tone, ma::Tone::Gold);
  EXPECT_EQ(v.approve_label, "Approve");
  const auto armed = ma::card_view(sell.request, true);
  EXPECT_EQ(armed.network_note, "Mainnet: click Confirm mainnet order to execute once");
  EXPECT_EQ(armed.approve_label, "Confirm mainnet order");
  EXPECT_TRUE(armed.armed);

  // The temporary request is gone after this statement, so the view has to own its texts.
  const auto buy = ma::card_view(waiting(kB).request, false);
  EXPECT_EQ(buy.order_tone, ma::Tone::Up);
  EXPECT_FALSE(buy.warning);
  EXPECT_EQ(buy.network_note, "Testnet order: approval executes once after authoritative recheck");
  EXPECT_EQ(buy.network_tone, ma::Tone::Muted);
}

// The guard is 500 ms and runs twice. With the first click at 0, clicks at 0 and 499 are ignored
// and 500 arms; 600 is ignored, and 1000 resolves, 500 after the arming. The ignored click at 499
// does not restart the wait, or 500 would fail.
TEST_F(ModelFixture, ClicksTooSoonAfterTheCardOrTheArmingAreIgnored) {
  auto main = waiting(kA, true);
  store->push(main.request);
  // A click before the card was ever drawn, and one within the guard, approve nothing.
  EXPECT_EQ(model.approve(kA), ma::ClickResult::Ignored);
  now += 499ms;
  EXPECT_EQ(model.approve(kA), ma::ClickResult::Ignored);
  now += 1ms;
  EXPECT_EQ(model.approve(kA), ma::ClickResult::Armed);
  EXPECT_TRUE(model.view()->armed);
  now += 100ms;  // a double-click
  EXPECT_EQ(model.approve(kA), ma::ClickResult::Ignored);
  // Arming alone must leave the executor waiting.
  EXPECT_FALSE(main.decision.try_recv());
  now += 400ms;
  EXPECT_EQ(model.approve(kA), ma::ClickResult::Resolved);
  auto d = main.decision.try_recv();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->kind, mh::HostApprovalDecision::Kind::Approve);
  EXPECT_TRUE(d->mainnet_confirmed);
  EXPECT_FALSE(model.view());
}

TEST_F(ModelFixture, NextRequestNeedsItsOwnLookAndStaleArmingDoesNotCarryOver) {
  auto a = waiting(kA, true);
  auto b = waiting(kB, true);
  store->push(a.request);
  store->push(b.request);
  (void)model.view();
  // The view() above counts as the first look at the request, so one second later the guard has
  // passed.
  now += 1s;
  EXPECT_EQ(model.approve(kA), ma::ClickResult::Armed);
  // Declining takes one click even on an armed mainnet card.
  EXPECT_EQ(model.decline(kA), ma::ClickResult::Resolved);
  auto d = a.decision.try_recv();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->reason, ma::kDeclineReason);
  // The second card replaces the first under the pointer: the click lands on nothing seen.
  now += 1s;
  // A second has passed, but this request was never looked at. The ignored click becomes its first
  // look, so the click a second later is accepted, and it arms instead of resolving because the
  // first card's arming is gone.
  EXPECT_EQ(model.approve(kB), ma::ClickResult::Ignored);
  now += 1s;
  EXPECT_EQ(model.approve(kB), ma::ClickResult::Armed);
  EXPECT_FALSE(b.decision.try_recv());
  // An executor that gave up: the click sends nothing and clears the card.
  b.request.cancel_token.trip();
  now += 1s;
  EXPECT_EQ(model.approve(kB), ma::ClickResult::NoRequest);
  EXPECT_FALSE(b.decision.try_recv());
}

TEST_F(ModelFixture, TestnetApprovesWithOneClick) {
  auto t = waiting(kA);
  store->push(t.request);
  (void)model.view();
  now += 600ms;
  // Without the mainnet flag the first accepted click resolves, and the decision carries no
  // mainnet confirmation.
  EXPECT_EQ(model.approve(kA), ma::ClickResult::Resolved);
  auto d = t.decision.try_recv();
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->mainnet_confirmed);
}

// A click is bound to the card it was made on: when the front request changed before the card
// was drawn again, neither button decides the request the trader has not seen.
TEST_F(ModelFixture, ClicksOnACardThatNoLongerShowsTheCurrentRequestDoNothing) {
  auto a = waiting(kA);
  auto b = waiting(kB);
  store->push(a.request);
  store->push(b.request);
  ASSERT_EQ(model.view()->proposal_id, kA);
  now += 1s;
  a.request.cancel_token.trip();  // gone before the card is drawn again
  // The id no longer matches the front request. Ignored, unlike NoRequest, means that another
  // request is still waiting.
  EXPECT_EQ(model.decline(kA), ma::ClickResult::Ignored);
  EXPECT_EQ(model.approve(kA), ma::ClickResult::Ignored);
  EXPECT_FALSE(b.decision.try_recv());
  EXPECT_EQ(store->size(), 1u);
  ASSERT_EQ(model.view()->proposal_id, kB);
  // No time has passed since this card was viewed: the guard holds back approvals, not declines.
  EXPECT_EQ(model.decline(kB), ma::ClickResult::Resolved);
  auto d = b.decision.try_recv();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->kind, mh::HostApprovalDecision::Kind::Decline);
}

// ---- the widget ------------------------------------------------------------------------------

struct Card : ::testing::Test {
  // The comma expression discards the call's result and stores true. Members are initialised in
  // declaration order, and a QWidget needs the application object first.
  bool app_ready = (qt_testing::app(), true);  // before the window
  Clock::time_point now = Clock::time_point{} + 1h;
  std::shared_ptr<ma::ApprovalOverlayStore> store = std::make_shared<ma::ApprovalOverlayStore>();
  QWidget window;
  QWidget* card = nullptr;

  // Call this before find(), as `card` is null until then. The window is shown because a child
  // widget counts as visible only when its ancestors are.
  void make() {
    window.resize(900, 600);
    card = ma::make_overlay(&window, store, [this] { return now; });
    window.show();
  }
  template <class T>
  T* find(const char* name) {
    // Searches by object name and gives null when nothing matches, hence the assertions before
    // use.
    return card->findChild<T*>(name);
  }
};

TEST_F(Card, ShowsTheOldestRequestAndClicksDecideIt) {
  make();
  EXPECT_FALSE(card->isVisible());
  auto main = waiting(kA, true, q::OrderSide::Sell);
  auto next = waiting(kB);
  store->push(main.request);
  store->push(next.request);
  store->changed();
  ASSERT_TRUE(card->isVisible());
  // These pointers are used again for the second request, so the card has to update its widgets in
  // place, not rebuild them.
  auto* order = find<QLabel>("mcp-proposal-order");
  ASSERT_TRUE(order);
  EXPECT_EQ(order->text().toStdString(), "SELL 0.01 BTC @ 100");
  EXPECT_EQ(order->textFormat(), Qt::PlainText);
  EXPECT_EQ(order->palette().color(QPalette::WindowText), quillmarch::palette::down());
  auto* approve = find<QPushButton>("mcp-proposal-approve");
  auto* decline = find<QPushButton>("mcp-proposal-decline");
  ASSERT_TRUE(approve && decline);
  // Without focus the buttons receive no key presses, which the Enter and Space check below relies
  // on.
  EXPECT_EQ(approve->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(decline->focusPolicy(), Qt::NoFocus);

  QTest::mouseClick(approve, Qt::LeftButton);  // at once: ignored
  EXPECT_EQ(approve->text().toStdString(), "Approve");
  now += 1s;
  QTest::mouseClick(approve, Qt::LeftButton);
  EXPECT_EQ(approve->text().toStdString(), "Confirm mainnet order");
  EXPECT_EQ(find<QLabel>("mcp-proposal-network")->text().toStdString(),
            "Mainnet: click Confirm mainnet order to execute once");
  now += 1s;
  QTest::mouseClick(approve, Qt::LeftButton);
  auto d = main.decision.try_recv();
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->mainnet_confirmed);

  // The next card: Enter typed into the window decides nothing.
  EXPECT_EQ(order->text().toStdString(), "BUY 0.01 BTC @ 100");
  QTest::keyClick(&window, Qt::Key_Return);
  QTest::keyClick(&window, Qt::Key_Space);
  EXPECT_FALSE(next.decision.try_recv());
  QTest::mouseClick(decline, Qt::LeftButton);
  auto declined = next.decision.try_recv();
  ASSERT_TRUE(declined);
  EXPECT_EQ(declined->kind, mh::HostApprovalDecision::Kind::Decline);
  // With the last request answered, the card hides itself.
  EXPECT_FALSE(card->isVisible());
}

// The front request changes between two drawings of the card (a proposal timed out): a click
// on the card still showing the old one decides nothing; the next drawing shows the new one.
TEST_F(Card, AClickOnTheOldCardDoesNotDecideTheNextRequest) {
  make();
  auto first = waiting(kA);
  auto next = waiting(kB);
  store->push(first.request);
  store->push(next.request);
  store->changed();
  auto* decline = find<QPushButton>("mcp-proposal-decline");
  auto* approve = find<QPushButton>("mcp-proposal-approve");
  ASSERT_TRUE(decline && approve);
  now += 1s;
  first.request.cancel_token.trip();
  // The click decides nothing, but it does make the card draw the next request.
  QTest::mouseClick(decline, Qt::LeftButton);
  EXPECT_FALSE(next.decision.try_recv());
  ASSERT_TRUE(card->isVisible());
  EXPECT_EQ(store->size(), 1u);
  QTest::mouseClick(approve, Qt::LeftButton);  // the next request was only just drawn
  EXPECT_FALSE(next.decision.try_recv());
  // Accepted at the same clock time at which the approval was ignored.
  QTest::mouseClick(decline, Qt::LeftButton);
  auto d = next.decision.try_recv();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->kind, mh::HostApprovalDecision::Kind::Decline);
}

TEST_F(Card, OutsideTextStaysText) {
  make();
  auto w = waiting(kA);
  w.request.order.coin = "<b>BTC</b>";
  store->push(w.request);
  store->changed();
  // QLabel's default format detects markup and would render the coin's tags as bold. Checking
  // every label also covers ones added later.
  for (auto* label : card->findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_EQ(find<QLabel>("mcp-proposal-order")->text().toStdString(), "BUY 0.01 <b>BTC</b> @ 100");
}

}  // namespace
