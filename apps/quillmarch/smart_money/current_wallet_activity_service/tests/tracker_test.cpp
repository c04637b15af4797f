// The current wallet as the overview feeds it: wallet changes, silent first data per stream,
// the gap window after a disconnect, order and TWAP status words, the mute, and the delivery
// record shared with the local watch.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money/current_wallet_activity_service.hpp>

namespace cw = quillmarch::smart_money::current_wallet_activity_service;
namespace live = quillmarch::smart_money::live;
namespace up = quillmarch::smart_money::live::update;
namespace ap = quillmarch::smart_money::address_prefs;
using cw::ObservedActivityKind;
using hl_common::types::Fill;

namespace {

const std::string kTrackedA = "0x" + std::string(40, 'a');
const std::string kTrackedB = "0x" + std::string(40, 'b');
constexpr std::uint64_t kNow = 1'800'000'000'000;

// A purchase of 1 BTC at 100 from a flat position, one second old by default. The tid tells fills
// apart, while fills sharing an oid are grouped into one activity.
Fill tracker_fill(std::uint64_t tid, std::uint64_t oid, std::uint64_t time = kNow - 1000) {
  Fill f;
  f.coin = "BTC";
  f.tid = tid;
  f.oid = oid;
  f.side = "B";
  f.startPosition = "0";
  f.sz = "1";
  f.px = "100";
  f.time = time;
  f.closedPnl = "0";
  f.fee = "0";
  return f;
}

// The second address has no note, so selecting it shows the fallback label.
ap::AddressBook book(const std::string& selected, const std::string& note_a = "whale") {
  return {{ap::SmartAddress::make(kTrackedA, note_a), ap::SmartAddress::make(kTrackedB, "")}, selected};
}

// A service on a hand-driven clock, with wallet A selected and announcements collected in shown.
// The hooks capture this, so a fixture must stay where it was built and not be copied.
struct Fixture {
  cw::CurrentWalletActivityService s;
  std::uint64_t now = kNow;
  std::vector<cw::Announcement> shown;
  Fixture() {
    s.now_ms = [this] { return now; };
    s.announcer = [this](const cw::Announcement& a) { shown.push_back(a); };
    s.select_from_address_book(book(kTrackedA));
  }
  // Replaces the first six characters with a space, "0x" and four capital A's. The service must
  // trim the address and ignore its case, or every update fed here would be dropped as another
  // wallet's.
  void feed(live::LiveUpdate u) { s.observe_live_update(" 0xAAAA" + kTrackedA.substr(6), u); }
  void connect_all(std::uint64_t at) {
    for (auto st : {live::ActivityStream::Fills, live::ActivityStream::TwapSliceFills,
                    live::ActivityStream::TwapHistory, live::ActivityStream::Orders})
      feed(up::StreamConnected{st, at});
  }
};

TEST(CurrentWallet, FirstDataOfEachStreamIsSilentAndFillsGroupPerOrder) {
  Fixture f;
  ASSERT_TRUE(f.s.tracker);
  EXPECT_EQ(f.s.tracker->label, "whale");
  f.feed(up::FillActivity{false, {tracker_fill(1, 1)}});  // no snapshot flag, still the baseline
  EXPECT_TRUE(f.s.recent.empty());
  // Fill 1 is already known from the baseline. Fills 2, 3 and 5 belong to order 5 and fill 4 to
  // order 6, so two activities result, even though order 6 comes in between.
  f.feed(up::FillActivity{
      false, {tracker_fill(1, 1), tracker_fill(2, 5), tracker_fill(3, 5), tracker_fill(4, 6), tracker_fill(5, 5)}});
  ASSERT_EQ(f.s.recent.size(), 2u);
  EXPECT_EQ(f.s.recent.back().oid, 5u) << "first appearance first; recent is newest first";
  EXPECT_EQ(f.s.recent.back().fill_count, 3u);
  EXPECT_EQ(f.s.unread_count, 2u);
  ASSERT_EQ(f.shown.size(), 2u);
  EXPECT_EQ(f.shown[0].title, "当前钱包出现新成交");
  // The id is built from the stable event key, so the same event always gets the same announcement
  // id.
  EXPECT_EQ(f.shown[0].id,
            "current-wallet-" + quillmarch::smart_money::signal_engine::stable_event_key(f.s.recent.back()));
  EXPECT_TRUE(f.shown[0].sound);

  // Another wallet's updates are ignored.
  f.s.observe_live_update(kTrackedB, up::FillActivity{false, {tracker_fill(9, 9)}});
  EXPECT_EQ(f.s.recent.size(), 2u);

  // TWAP slices are marked.
  f.feed(up::TwapSliceActivity{true, {}});
  // The empty update just before used up this stream's own silent first data; without it this
  // slice would be taken as the baseline and not reported.
  f.feed(up::TwapSliceActivity{false, {{tracker_fill(20, 20), 7}}});
  EXPECT_TRUE(f.s.recent.front().is_twap);
  EXPECT_EQ(f.shown.back().title, "当前钱包出现新 TWAP 成交");
}

TEST(CurrentWallet, SnapshotAfterADisconnectReportsOnlyTheGap) {
  Fixture f;
  f.connect_all(kNow - 60'000);
  f.feed(up::FillActivity{true, {}});
  // The gap window opens a little before the disconnect: a fill 3 seconds earlier than T is
  // reported, one 10 seconds earlier is not.
  const std::uint64_t T = kNow - 20'000;
  f.feed(up::StreamDisconnected{live::ActivityStream::Fills, T});
  // Losing the connection makes the stream unready again, so the next snapshot is measured against
  // the gap instead of being treated as live data.
  EXPECT_FALSE(f.s.tracker->fills.ready);
  f.feed(up::StreamConnected{live::ActivityStream::Fills, kNow - 1000});
  f.feed(up::FillActivity{
      true, {tracker_fill(1, 1, T - 3'000), tracker_fill(2, 2, T - 10'000), tracker_fill(3, 3, kNow - 360'000)}});
  ASSERT_EQ(f.s.recent.size(), 1u);
  EXPECT_EQ(f.s.recent.front().oid, 1u);
  EXPECT_TRUE(f.s.tracker->fills.ready);
  // What the snapshot held is remembered: it does not come again live.
  f.feed(up::FillActivity{false, {tracker_fill(2, 2, T - 10'000)}});
  // Fill 2 was too old to report but its id was still noted, so the live repeat adds nothing.
  EXPECT_EQ(f.s.recent.size(), 1u);
}

TEST(CurrentWallet, OrderEventsFromLiveUpdatesTheOverviewSnapshotAndTheFirstOrderSnapshot) {
  Fixture f;
  quillmarch::smart_money::data::SmartMoneySnapshot snap;
  snap.address = kTrackedA;
  snap.fill_ids = {77};
  quillmarch::smart_money::data::SmartOpenOrder open;
  open.oid = 10;
  snap.open_orders.push_back(open);
  // Makes order 10 known before any live update arrives.
  f.s.baseline_snapshot(snap);

  hl_wss_order_updates::OrderUpdate u;
  u.order = {"BTC", "100", 10, "B", "2", kNow - 5};
  u.status = "open";
  f.feed(up::OrderUpdates{{u}});
  EXPECT_TRUE(f.s.recent.empty()) << "the snapshot's open order is known";
  // Knowing the order silences its opening, not its cancellation. The capital letter must not
  // matter.
  u.status = "Canceled";
  f.feed(up::OrderUpdates{{u}});
  ASSERT_EQ(f.s.recent.size(), 1u);
  EXPECT_EQ(f.s.recent.front().kind, ObservedActivityKind::OrderCancelled);
  // Price 100 times size 2.
  EXPECT_DOUBLE_EQ(f.s.recent.front().notional, 200);
  EXPECT_EQ(f.shown.back().title, "当前钱包取消委托");
  EXPECT_EQ(f.s.unread_count, 0u) << "orders are not unread fills";

  // The order stream's first snapshot reports the orders placed since it connected.
  f.feed(up::StreamConnected{live::ActivityStream::Orders, kNow - 4'000});
  // The stream connected at -4000 ms, so this order at -2000 counts as new and the next one at
  // -9000 does not.
  hl_common::types::OpenOrder late{"ETH", "3000", 11, "A", "1", kNow - 2'000};
  hl_common::types::OpenOrder early{"ETH", "3000", 12, "A", "1", kNow - 9'000};
  // Placed at -3000 and cancelled at -2500, both after the connection, so this one order yields
  // two activities.
  hl_common::types::HistoricalOrder gone;
  gone.order.coin = "ETH";
  gone.order.oid = 13;
  gone.order.timestamp = kNow - 3'000;
  gone.status = "canceled";
  gone.statusTimestamp = kNow - 2'500;
  f.feed(up::OrderBaseline{{late, early}, {gone}});
  // The earlier cancellation plus three new events: one for order 11 and two for order 13.
  ASSERT_EQ(f.s.recent.size(), 4u);
  // Sorted by time: 13 opened (-3000), 13 cancelled (-2500), 11 opened (-2000); newest first.
  EXPECT_EQ(f.s.recent[0].oid, 11u);
  EXPECT_EQ(f.s.recent[1].kind, ObservedActivityKind::OrderCancelled);
  EXPECT_EQ(f.s.recent[2].oid, 13u);
  EXPECT_TRUE(f.s.covers(f.s.recent[0]));

  // TWAP history: the first data is silent, a later terminated row is announced once.
  hl_twap_history::TwapHistoryRow row;
  row.state.coin = "BTC";
  row.state.executedSz = "2";
  row.state.executedNtl = "300";
  row.state.timestamp = kNow - 100;
  row.status.status = "activated";
  row.twapId = 5;
  f.feed(up::TwapHistoryActivity{false, {row}});
  const auto before = f.s.recent.size();
  row.status.status = "terminated";
  // The same row twice in one update must still give one activity.
  f.feed(up::TwapHistoryActivity{false, {row, row}});
  ASSERT_EQ(f.s.recent.size(), before + 1);
  // The average price is executed value over executed size: 300 / 2 = 150.
  EXPECT_DOUBLE_EQ(f.s.recent.front().price, 150);
  EXPECT_EQ(f.shown.back().title, "当前钱包终止 TWAP 委托");
}

TEST(CurrentWallet, StatusWords) {
  using K = ObservedActivityKind;
  // An empty expectation means the word causes no activity. Order and TWAP words differ:
  // "activated" opens a TWAP but says nothing for an order, and the Chinese words count for orders
  // alone.
  struct Case {
    std::string text;
    std::optional<K> order, twap;
  };
  // Words are trimmed and compared without case. "cancel rejected" must not pass for a
  // cancellation, so looking for "cancel" inside the text would be wrong.
  for (const Case& c : std::vector<Case>{{" Canceled ", K::OrderCancelled, K::OrderCancelled},
                                         {"rejected", std::nullopt, std::nullopt},
                                         {"cancel rejected", std::nullopt, std::nullopt},
                                         {"已挂单", K::OrderOpened, std::nullopt},
                                         {"已取消", K::OrderCancelled, std::nullopt},
                                         {"open", K::OrderOpened, K::OrderOpened},
                                         {"activated", std::nullopt, K::OrderOpened},
                                         {"finished", std::nullopt, std::nullopt},
                                         {"", std::nullopt, std::nullopt}}) {
    EXPECT_EQ(cw::order_status_kind(c.text), c.order) << c.text;
    EXPECT_EQ(cw::twap_status_kind(c.text), c.twap) << c.text;
  }
}

TEST(CurrentWallet, WalletChangeResetsAndANoteChangeOnlyRelabels) {
  Fixture f;
  f.feed(up::FillActivity{true, {}});
  f.feed(up::FillActivity{false, {tracker_fill(1, 1)}});
  ASSERT_EQ(f.s.unread_count, 1u);
  // The address is the same, so the list and the delivery record survive; losing the latter would
  // let old events be announced again.
  f.s.select_from_address_book(book(kTrackedA, "renamed"));
  EXPECT_EQ(f.s.tracker->label, "renamed");
  EXPECT_EQ(f.s.recent.size(), 1u);
  EXPECT_EQ(f.s.delivered.size(), 1u);
  f.s.select_from_address_book(book(kTrackedB));
  EXPECT_EQ(f.s.tracker->wallet, kTrackedB);
  // Without a note the label is the shortened address.
  EXPECT_EQ(f.s.tracker->label, "0xbbbb…bbbb");
  EXPECT_TRUE(f.s.recent.empty());
  EXPECT_EQ(f.s.unread_count, 0u);
  EXPECT_EQ(f.s.delivered.size(), 0u);
  // With nothing selected there is no wallet to track.
  f.s.select_from_address_book(ap::AddressBook{{}, ""});
  EXPECT_FALSE(f.s.tracker);
}

TEST(CurrentWallet, MutedActivitiesAreListedOnly) {
  Fixture f;
  f.feed(up::FillActivity{true, {}});
  f.s.mute_for(60'000, f.now);
  f.feed(up::FillActivity{false, {tracker_fill(1, 1)}});
  EXPECT_EQ(f.s.recent.size(), 1u);
  EXPECT_EQ(f.s.unread_count, 0u);
  EXPECT_TRUE(f.shown.empty());
  // A fill id never seen before, so the refusal below comes from the mute and not from an earlier
  // delivery.
  quillmarch::smart_money::signal_engine::ObservedActivity other;
  other.wallet = kTrackedA;
  other.fill_ids = {50};
  EXPECT_FALSE(f.s.claim_legacy_delivery(other)) << "the local watch stays quiet too";
  // Moves the clock exactly to the end of the mute, which already counts as over. The fill that
  // arrived while muted is not announced afterwards.
  f.now += 60'000;
  f.feed(up::FillActivity{false, {tracker_fill(2, 2)}});
  EXPECT_FALSE(f.s.muted_until_ms);
  EXPECT_EQ(f.shown.size(), 1u);
}

TEST(CurrentWallet, DeliveryIsSharedAndHeldForTenMinutesAndTwoThousandKeys) {
  Fixture f;
  f.feed(up::FillActivity{true, {}});
  // Built with the service's own grouping from the same fill as the live update below, so both
  // give the same delivery key.
  auto a = cw::aggregate_fill_activities(kTrackedA, "whale", {tracker_fill(1, 1)}, f.now).at(0);
  EXPECT_TRUE(f.s.claim_legacy_delivery(a));   // the local watch saw it first
  EXPECT_FALSE(f.s.claim_legacy_delivery(a));  // a second delivery is refused
  f.feed(up::FillActivity{false, {tracker_fill(1, 1)}});
  EXPECT_EQ(f.s.recent.size(), 1u);
  EXPECT_TRUE(f.shown.empty()) << "claimed by the local watch: not announced again";
  // A claim by the local watch stops the announcement only; the fill is still listed and counted
  // as unread.
  EXPECT_EQ(f.s.unread_count, 1u);

  auto other = a;
  other.wallet = kTrackedB;
  EXPECT_TRUE(f.s.claim_legacy_delivery(other));
  EXPECT_TRUE(f.s.claim_legacy_delivery(other)) << "other wallets are not the current wallet's business";

  // One millisecond past ten minutes.
  f.now += 600'001;
  EXPECT_TRUE(f.s.claim_legacy_delivery(a)) << "claimable again after 10 minutes";

  cw::DeliveryRecord r;
  quillmarch::smart_money::signal_engine::ObservedActivity many;
  many.wallet = kTrackedA;
  // Each fill id takes its own key, so 2049 ids overflow the limit of 2048 by one and id 0, the
  // oldest, is pushed out.
  for (std::uint64_t i = 0; i < 2049; ++i) many.fill_ids.push_back(i);
  EXPECT_TRUE(r.claim(many, 0));
  EXPECT_EQ(r.size(), 2048u);
  many.fill_ids = {0};
  EXPECT_TRUE(r.claim(many, 0)) << "the oldest key was forgotten";
  // The newest id is still held, so it is refused.
  many.fill_ids = {2048};
  EXPECT_FALSE(r.claim(many, 0));
  // With no fill ids the claim rests on the event itself, so an order event can be claimed too.
  many.fill_ids.clear();
  many.kind = ObservedActivityKind::OrderOpened;
  EXPECT_TRUE(r.claim(many, 0));
  many.is_twap = true;
  EXPECT_TRUE(r.claim(many, 0)) << "a TWAP event is its own key";
}

}  // namespace
