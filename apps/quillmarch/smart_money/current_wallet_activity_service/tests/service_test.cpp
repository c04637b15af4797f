/*
 * Exercises the wallet activity service without a tracked wallet, reading its public fields after
 * each call. Times are passed straight into record and mute_for, so the tests need no clock.
 * Batches go in through record, which updates the list, the unread count and the mute, and then
 * tells the observers. A counting observer shows which calls really changed something.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money/current_wallet_activity_service.hpp>

namespace sm = quillmarch::smart_money::signal_engine;
using quillmarch::smart_money::current_wallet_activity_service::CurrentWalletActivityService;

namespace {

// Kinds 0 and 1 behave as trades below and 2 as an order event. The mixed-case wallet lets the key
// test see the lower-casing.
sm::ObservedActivity act(int kind, std::uint64_t time) {
  sm::ObservedActivity a;
  a.kind = static_cast<sm::ObservedActivityKind>(kind);
  a.event_time_ms = time;
  a.market_id = "BTC";
  a.wallet = "0xAbC";
  return a;
}

}  // namespace

TEST(WalletActivity, StableEventKey) {
  auto a = act(0, 1700000000000);
  a.oid = 42;
  // With no fill ids the last part is the word "order"; otherwise it is the ids joined by commas.
  EXPECT_EQ(sm::stable_event_key(a), "0xabc|BTC|42|1700000000000|fill|false|order");
  a.fill_ids = {7, 9};
  a.is_twap = true;
  a.kind = sm::ObservedActivityKind::OrderCancelled;
  EXPECT_EQ(sm::stable_event_key(a), "0xabc|BTC|42|1700000000000|order-cancelled|true|7,9");
  a.kind = sm::ObservedActivityKind::Round;
  EXPECT_NE(sm::stable_event_key(a).find("|round|"), std::string::npos);
  a.kind = sm::ObservedActivityKind::OrderOpened;
  EXPECT_NE(sm::stable_event_key(a).find("|order-opened|"), std::string::npos);
}

TEST(WalletActivity, RecordCountsUnreadOnlyForTradesWhileNotMuted) {
  CurrentWalletActivityService s;
  int changes = 0;
  const auto id = s.observe([&] { ++changes; });
  s.record({act(0, 1), act(1, 2), act(2, 3)}, 100);
  EXPECT_EQ(s.unread_count, 2u);
  ASSERT_EQ(s.recent.size(), 3u);
  EXPECT_EQ(s.recent.front().event_time_ms, 3u);  // newest first
  EXPECT_EQ(changes, 1);

  // Muting also marks everything read, so unread falls from 2 to 0. The end is now plus the
  // duration: 100 + 1000 = 1100.
  s.mute_for(1000, 100);
  EXPECT_EQ(s.unread_count, 0u);
  EXPECT_EQ(s.muted_until_ms, 1100u);
  s.record({act(0, 4)}, 500);  // muted: recorded, not counted
  EXPECT_EQ(s.unread_count, 0u);
  EXPECT_EQ(s.recent.size(), 4u);
  s.record({act(0, 5)}, 1100);  // the mute has run out: cleared and counted
  EXPECT_FALSE(s.muted_until_ms);
  EXPECT_EQ(s.unread_count, 1u);

  s.unobserve(id);
  s.mark_read();
  // Three records and one mute make four calls. The mark_read above did clear an unread trade, but
  // the observer was already gone.
  EXPECT_EQ(changes, 4);
}

TEST(WalletActivity, MuteResumeAndReadNotifyOnlyOnChange) {
  CurrentWalletActivityService s;
  int changes = 0;
  s.observe([&] { ++changes; });
  s.mark_read();
  s.resume();
  EXPECT_EQ(changes, 0);
  s.mute_for(28800000, 10);
  s.mute_for(900000, 10);  // the newest choice wins, even shorter
  EXPECT_EQ(s.muted_until_ms, 900010u);
  s.resume();
  EXPECT_FALSE(s.muted_until_ms);
  // Two mutes and one resume.
  EXPECT_EQ(changes, 3);
  // The end saturates: a plain sum would wrap round to 4 and the mute would be over at once.
  s.mute_for(10, std::numeric_limits<std::uint64_t>::max() - 5);
  EXPECT_EQ(s.muted_until_ms, std::numeric_limits<std::uint64_t>::max());
}

TEST(WalletActivity, KeepsTwoHundredOfEachFamilyNewestFirst) {
  CurrentWalletActivityService s;
  std::vector<sm::ObservedActivity> batch;
  for (std::uint64_t i = 0; i < 250; ++i) batch.push_back(act(static_cast<int>(i % 2), i));
  for (std::uint64_t i = 0; i < 210; ++i) batch.push_back(act(2, 1000 + i));
  s.record(std::move(batch), 0);
  std::size_t trades = 0;
  std::size_t orders = 0;
  for (const auto& a : s.recent) (sm::is_trade(a.kind) ? trades : orders)++;
  EXPECT_EQ(trades, 200u);
  EXPECT_EQ(orders, 200u);
  EXPECT_EQ(s.recent.front().event_time_ms, 1209u);
  EXPECT_EQ(s.recent.back().event_time_ms, 50u);  // the oldest 50 trades went
  // Trimming the list does not lower the unread count: all 250 trades count though 50 were
  // dropped.
  EXPECT_EQ(s.unread_count, 250u);
}

// An observer that removes another (its owner being destroyed) keeps that one from being
// called in the same round; one removing itself is safe.
TEST(WalletActivity, ObserverRemovedDuringANotificationIsNotCalled) {
  CurrentWalletActivityService s;
  std::vector<std::string> calls;
  std::uint64_t second = 0;
  std::uint64_t first = 0;
  // Both ids are captured by reference because neither is known yet when this lambda is made.
  first = s.observe([&] {
    calls.push_back("first");
    s.unobserve(second);
    s.unobserve(first);
  });
  second = s.observe([&] { calls.push_back("second"); });
  // Nothing is unread, so this notifies nobody; the record below starts the single round.
  s.mark_read();
  s.record({act(0, 1)}, 100);
  EXPECT_EQ(calls, std::vector<std::string>{"first"});
}
