/*
 * Drives the registry of live sessions by hand, with a start callback that just records what it is
 * given, so no session task runs and the test plays that part itself. A subscribe yields a
 * recorded start, whose key and id the test hands back to publish, has_subscribers and
 * remove_session; what comes out of the receivers is then checked. Delivery depends on key and id
 * both matching the current session. The remaining tests check the pure helpers beside the
 * registry: stream state messages, the subscription bundle and the venue rules for coins.
 */
#include <quillmarch/smart_money/live/live.hpp>

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace live = quillmarch::smart_money::live;
using live::LiveUpdate;

namespace {

// The callback captures this, so a Registry has to stay where it was built. The fixed clock makes
// the at_ms of replayed updates an exact value to compare.
struct Registry {
  std::vector<live::SessionStart> starts;
  live::LiveSessions sessions{[this](live::SessionStart s) { starts.push_back(std::move(s)); },
                              [] { return std::uint64_t{1'700'000'000'000}; }};
};

// Takes what is queued now without waiting. Each update is copied out, since its payload may be
// shared with other receivers. An empty result does not tell an idle channel from a closed one.
std::vector<LiveUpdate> drain(live::UpdateReceiver& rx) {
  std::vector<LiveUpdate> out;
  while (auto u = rx.try_recv()) out.push_back(**u);
  return out;
}

// The marker tells one published state from another, so a test can see which of them a replay
// kept.
live::update::AccountStates account_states(std::int64_t marker) {
  return {{json_io::JsonValue(boost::json::value{{"marker", marker}})}};
}

}  // namespace

TEST(LiveSessions, SameAddressAnyCaseAndVenueSetSharesOneSession) {
  Registry r;
  auto a = r.sessions.subscribe("0xAbCd", {"xyz", "abc", "xyz"}, {});
  auto b = r.sessions.subscribe("0xabcd", {"abc", "xyz"}, {});
  // A smaller venue set makes a different key, hence the second start; the first two calls differ
  // just in case, order and a repeated venue.
  auto c = r.sessions.subscribe("0xABCD", {"abc"}, {});
  ASSERT_EQ(r.starts.size(), 2u);
  EXPECT_EQ(r.sessions.session_count(), 2u);
  // The task gets the address as given and the venues sorted and de-duplicated.
  EXPECT_EQ(r.starts[0].address, "0xAbCd");
  EXPECT_EQ(r.starts[0].dexes, (std::vector<std::string>{"abc", "xyz"}));
  EXPECT_EQ(r.starts[0].key, "0xabcd|abc,xyz");
  EXPECT_EQ(r.starts[1].key, "0xabcd|abc");
  EXPECT_NE(r.starts[0].session_id, r.starts[1].session_id);
  // Without venues the separator stays, so the key ends in a bar.
  EXPECT_EQ(live::session_key("0xAB", {}), "0xab|");
}

TEST(LiveSessions, JoinerGetsReplayThenLiveUpdatesInOrder) {
  Registry r;
  auto first = r.sessions.subscribe("0xa", {}, {});
  // This reference into starts holds only while no further session starts, as a push_back could
  // move the elements; the last check of the test confirms there was one start.
  const auto& s = r.starts.at(0);

  // Before any AccountStates the replay has eight updates; afterwards the last one is added.
  auto early = r.sessions.subscribe("0xA", {}, {});
  auto early_replay = drain(early);
  ASSERT_EQ(early_replay.size(), 8u);
  // Positions in the LiveUpdate variant: 7 is StreamConnected, once per activity stream, and 3 is
  // FillActivity. Reordering the variant's alternatives changes these numbers.
  const std::size_t expected_tags[] = {7, 7, 7, 7, 3, 4, 5, 6};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(early_replay[i].index(), expected_tags[i]) << i;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& c = std::get<live::update::StreamConnected>(early_replay[i]);
    EXPECT_EQ(static_cast<int>(c.stream), static_cast<int>(i));
    EXPECT_EQ(c.at_ms, 1'700'000'000'000u);
  }
  EXPECT_TRUE(std::get<live::update::FillActivity>(early_replay[4]).is_snapshot);

  EXPECT_TRUE(r.sessions.publish(s.key, s.session_id, account_states(1)));
  EXPECT_TRUE(r.sessions.publish(s.key, s.session_id, account_states(2)));
  auto late = r.sessions.subscribe("0xa", {}, {});
  auto late_replay = drain(late);
  // Eight as before plus one AccountStates: the state with marker 2 has replaced marker 1 instead
  // of being queued after it.
  ASSERT_EQ(late_replay.size(), 9u);
  const auto& acc = std::get<live::update::AccountStates>(late_replay[8]);
  EXPECT_EQ(acc.states.at(0).to_compact(), R"({"marker":2})");

  EXPECT_TRUE(r.sessions.publish(s.key, s.session_id, live::update::Fundings{}));
  for (auto* rx : {&first, &early}) {
    auto got = drain(*rx);
    // Two account states and the Fundings. The first subscriber started the session and got no
    // replay, and the early one's replay was drained above.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].index(), 14u);
  }
  EXPECT_EQ(drain(late).size(), 1u);
  EXPECT_EQ(r.starts.size(), 1u);
}

TEST(LiveSessions, StaleIdCannotDeliverKeepAliveOrRemove) {
  Registry r;
  auto rx = r.sessions.subscribe("0xa", {}, {});
  const auto& s = r.starts.at(0);
  // The key is right and a subscriber is present, so the wrong id alone must cause the refusal.
  EXPECT_FALSE(r.sessions.publish(s.key, s.session_id + 1, live::update::Fundings{}));
  EXPECT_FALSE(r.sessions.has_subscribers(s.key, s.session_id + 1));
  r.sessions.remove_session(s.key, s.session_id + 1);
  EXPECT_EQ(r.sessions.session_count(), 1u);
  EXPECT_TRUE(drain(rx).empty());
  EXPECT_TRUE(r.sessions.has_subscribers(s.key, s.session_id));

  r.sessions.remove_session(s.key, s.session_id);
  EXPECT_EQ(r.sessions.session_count(), 0u);
  EXPECT_FALSE(rx.try_recv());
  EXPECT_TRUE(rx.is_closed());
}

// A session whose publish or tick found nobody is over: a subscribe that comes before its task
// calls remove_session must start a new session, not join the ending one (whose stream would
// close right after the replay and leave the panel without a live feed).
TEST(LiveSessions, SubscribeAfterSessionDecidedToEndStartsANewOne) {
  enum class Ender { Publish, Tick };
  for (Ender ender : {Ender::Publish, Ender::Tick}) {
    SCOPED_TRACE(ender == Ender::Publish ? "publish" : "tick");
    Registry r;
    { auto gone = r.sessions.subscribe("0xa", {"xyz"}, {}); }
    // A copy, because the second subscribe appends to starts and may invalidate references into
    // it.
    const auto old = r.starts.at(0);
    if (ender == Ender::Publish)
      EXPECT_FALSE(r.sessions.publish(old.key, old.session_id, account_states(1)));
    else
      EXPECT_FALSE(r.sessions.has_subscribers(old.key, old.session_id));

    auto rx = r.sessions.subscribe("0xA", {"xyz"}, {});
    ASSERT_EQ(r.starts.size(), 2u);
    const auto& fresh = r.starts[1];
    EXPECT_NE(fresh.session_id, old.session_id);
    EXPECT_TRUE(drain(rx).empty());  // a new session: no replay

    // The old task finishing removes nothing of the new session.
    r.sessions.remove_session(old.key, old.session_id);
    // Both sessions have the same key; the differing id is what keeps the old task's removal from
    // hitting this one.
    EXPECT_TRUE(r.sessions.publish(fresh.key, fresh.session_id, live::update::Fundings{}));
    EXPECT_EQ(drain(rx).size(), 1u);
    EXPECT_FALSE(rx.is_closed());
  }
}

TEST(LiveSessions, DroppedSubscriberIsRemovedOthersKeepReceiving) {
  Registry r;
  auto keep = r.sessions.subscribe("0xa", {}, {});
  const auto& s = r.starts.at(0);
  { auto gone = r.sessions.subscribe("0xa", {}, {}); }
  // Still true with one receiver gone, since another one took the update.
  EXPECT_TRUE(r.sessions.publish(s.key, s.session_id, live::update::LedgerUpdates{}));
  EXPECT_TRUE(r.sessions.has_subscribers(s.key, s.session_id));
  EXPECT_EQ(drain(keep).size(), 1u);
}

TEST(LiveSessions, ActivityStreamStateSendsFourAndStopsOnClosedChannel) {
  auto [tx, rx] = channel::unbounded<live::SharedUpdate>();
  EXPECT_TRUE(live::send_activity_stream_state(tx, false, 42));
  auto got = drain(rx);
  ASSERT_EQ(got.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& d = std::get<live::update::StreamDisconnected>(got[i]);
    EXPECT_EQ(static_cast<std::size_t>(d.stream), i);
    EXPECT_EQ(d.at_ms, 42u);
  }
  rx.close();
  EXPECT_FALSE(live::send_activity_stream_state(tx, true, 1));
}

TEST(LiveSubscriptions, BundleMessagesInOrderWithNonBlankVenues) {
  const auto msgs = live::wallet_bundle_subscriptions("0xU", {"", "  ", "xyz"});
  // Ten fixed messages plus two for each venue that is not blank: here just xyz counts, giving 12,
  // while two venues give 14.
  ASSERT_EQ(msgs.size(), 12u);
  EXPECT_EQ(msgs[0].to_compact(), R"({"method":"subscribe","subscription":{"type":"userFills","user":"0xU"}})");
  EXPECT_EQ(msgs[7].to_compact(), R"({"method":"subscribe","subscription":{"type":"allDexsAssetCtxs"}})");
  EXPECT_EQ(msgs[10].to_compact(),
            R"({"method":"subscribe","subscription":{"type":"twapStates","user":"0xU","dex":"xyz"}})");
  EXPECT_EQ(msgs[11].to_compact(),
            R"({"method":"subscribe","subscription":{"type":"openOrders","user":"0xU","dex":"xyz"}})");
  const char* types[] = {
      "userFills",    "userTwapSliceFills",          "userTwapHistory",  "orderUpdates", "allDexsClearinghouseState",
      "userFundings", "userNonFundingLedgerUpdates", "allDexsAssetCtxs", "twapStates",   "openOrders"};
  for (std::size_t i = 0; i < 10; ++i)
    EXPECT_EQ(msgs[i].get().at("subscription").at("type").as_string(), types[i]) << i;
  EXPECT_EQ(live::wallet_bundle_subscriptions("0xU", {"a", "b"}).size(), 14u);
}

TEST(LiveVenues, CoinVenueHelpers) {
  struct Case {
    const char* coin;
    std::optional<std::string> dex;
  };
  // The venue is the text before the first colon, trimmed and lowercased, so " Ab :ETH:X" gives
  // "ab". No colon or a blank prefix gives no venue.
  for (const auto& c :
       std::vector<Case>{{"XYZ:BTC", "xyz"}, {"BTC", std::nullopt}, {"  :BTC", std::nullopt}, {" Ab :ETH:X", "ab"}})
    EXPECT_EQ(live::non_default_dex_for_coin(c.coin), c.dex) << c.coin;

  struct Join {
    const char *coin, *dex, *want;
  };
  // A prefix already in the coin wins over the given venue, and an empty venue adds nothing.
  for (const auto& j : std::vector<Join>{
           {"BTC", "", "BTC"}, {"xyz:BTC", "abc", "xyz:BTC"}, {"BTC", "xyz", "xyz:BTC"}, {"", "xyz", "xyz:"}})
    EXPECT_EQ(live::coin_with_dex(j.coin, j.dex), j.want) << j.coin << "/" << j.dex;
}

TEST(LiveVenues, WalletDexesFromEveryHolding) {
  quillmarch::smart_money::data::SmartMoneySnapshot snap;
  hl_twap_history::TwapHistoryRow row;
  row.state.coin = "HIST:BTC";
  snap.twap_history.push_back(row);
  quillmarch::smart_money::data::SmartOpenOrder order;
  order.coin = "ord:ETH";
  snap.open_orders.push_back(order);
  order.coin = "BTC";
  snap.open_orders.push_back(order);
  snap.positions["pos:SOL"] = {};
  quillmarch::smart_money::data::ActiveTwap named;
  // A TWAP's own venue, trimmed and lowercased, takes precedence over its coin's prefix, so
  // "other" is absent from the result.
  named.venue = " Venue ";
  named.state.coin = "other:X";
  snap.active_twaps[1] = named;
  quillmarch::smart_money::data::ActiveTwap unnamed;
  unnamed.state.coin = "tw:X";
  snap.active_twaps[2] = unnamed;
  // A repeated venue, which must appear once in the sorted result; the plain BTC order above adds
  // none.
  snap.active_twaps[3] = unnamed;
  EXPECT_EQ(live::wallet_dexes(snap), (std::vector<std::string>{"hist", "ord", "pos", "tw", "venue"}));
}

TEST(LiveSessions, SubscribersShareOnePublishedPayload) {
  Registry r;
  auto a = r.sessions.subscribe("0xa", {}, {});
  const auto& s = r.starts.at(0);
  auto b = r.sessions.subscribe("0xa", {}, {});
  // The joiner's replay has to go first, or its next update would not be the published one.
  while (b.try_recv()) {}
  EXPECT_TRUE(r.sessions.publish(s.key, s.session_id, live::update::AssetContexts{}));
  auto pa = a.try_recv();
  auto pb = b.try_recv();
  ASSERT_TRUE(pa && pb);
  // Equal addresses, not just equal contents: publishing hands every subscriber here the same
  // object.
  EXPECT_EQ(pa->get(), pb->get());
}
