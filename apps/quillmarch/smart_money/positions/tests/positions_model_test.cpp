/*
 * Drives PositionsModel against a fake host that records fetches, subscriptions, events and
 * repaints and moves its clock when told to. A typical test builds a Rig, lets the load delay run
 * out, sends a snapshot or an error through the fetch's channel, then reads the panel state and
 * the recorded events. Messages put straight on a channel take effect when the host runs its
 * posted tasks, so run_posted has to come before the checks. A loaded snapshot in turn opens a
 * live subscription, whose updates change that snapshot.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "positions_fake_host.hpp"

namespace {

using namespace positions_testing;
using pos::PositionsLoadState;
using pos::PositionsModel;
using quillmarch::smart_money::SmartMoneyRoundFocus;
using quillmarch::smart_money::data::RoundTrip;
namespace live = quillmarch::smart_money::live;
namespace event = pos::event;

SmartAddress entry(std::string address, std::string note) { return SmartAddress::make(address, note); }

// Run id and time are set separately so that a test can leave one out. Either gap makes the
// entry's policy fail when a switch or a book delivery needs it.
SmartAddress pinned(std::string address, std::string note, std::optional<std::string> run,
                    std::optional<std::uint64_t> at) {
  SmartAddress e = SmartAddress::make(address, note);
  e.origin = quillmarch::smart_money::data::SmartAddressOrigin::Discovery;
  e.pinned_analysis_run_id = std::move(run);
  e.pinned_analysis_generated_at_ms = at;
  return e;
}

// Holds the strong reference that keeps the model alive. The host is declared first, so it is
// destroyed after the model.
struct Rig {
  std::shared_ptr<FakePositionsHost> host = std::make_shared<FakePositionsHost>();
  std::shared_ptr<PositionsModel> model;
  // The book has to be written before create, because the model picks its wallet during
  // construction. The default selects the second entry, so a wrong fallback to the first would
  // show.
  explicit Rig(std::vector<SmartAddress> book = {entry(kW1, "one"), entry(kW2, "two")}, std::string selected = kW2) {
    host->write_book(book, selected);
    model = PositionsModel::create(host);
  }
  // For a host prepared beforehand, for example with book_override; no book is written here.
  explicit Rig(std::shared_ptr<FakePositionsHost> h) : host(std::move(h)) { model = PositionsModel::create(host); }
  const pos::PositionsPanelState& st() const { return model->state(); }
  // The first load's fetch, after its 300 ms wait.
  FetchCall& loaded(std::size_t n = 1) { return host->fetch_after(300, n); }
  void send(FetchCall& f, SmartMoneySnapshot s) { host->deliver(f, std::move(s)); }
  void send_error(FetchCall& f, std::string e) { host->deliver(f, std::move(e)); }
};

TEST(PositionsModel, ConstructionPicksTheSelectedEntryAndWaitsBeforeTheFirstLoad) {
  // A selected address that is not in the book falls back to the first entry: 0x9999… gives kW1.
  const struct {
    std::vector<SmartAddress> book;
    std::string selected;
    std::string want;
  } cases[] = {
      {{entry(kW1, "one"), entry(kW2, "two")}, "0x2222222222222222222222222222222222222222", kW2},
      {{entry(kW1, "one"), entry(kW2, "two")}, "0x9999999999999999999999999999999999999999", kW1},
  };
  for (const auto& c : cases) {
    Rig r(c.book, c.selected);
    EXPECT_EQ(r.st().address, c.want);
    // Construction starts load number 1 itself, so later counts build on that.
    EXPECT_EQ(r.st().load_seq, 1u);
    const auto rt = r.model->mcp_runtime_state();
    EXPECT_EQ(rt.phase, vorn_mcp::ui_control::UiRuntimePhase::Loading);
    EXPECT_EQ(rt.status, "positions pending");
    EXPECT_EQ(rt.address, c.want);
    EXPECT_FALSE(rt.coin || rt.interval || rt.item_count);
    // Brackets the delay from both sides: nothing at 299 ms, one fetch at 300 ms.
    r.host->advance(299);
    EXPECT_TRUE(r.host->fetches.empty());
    r.host->advance(1);
    ASSERT_EQ(r.host->fetches.size(), 1u);
    EXPECT_FALSE(r.host->fetches[0].force);
  }
  // A discovery entry without a pinned run loads unpinned, without an error text.
  auto host = std::make_shared<FakePositionsHost>();
  // Has to be set before the Rig is built, since the model chooses its entry while it is being
  // created.
  host->book_override = ap::AddressBook{{pinned(kW3, "found", std::nullopt, 5)}, kW3};
  Rig r(host);
  EXPECT_EQ(r.st().snapshot_policy, SnapshotPolicy{});
  EXPECT_EQ(r.st().status, "positions pending");
  EXPECT_EQ(r.loaded().address, kW3);
}

TEST(PositionsModel, SnapshotsApplyInOrderAndAnErrorKeepsThePicture) {
  Rig r;
  auto& f = r.loaded();
  EXPECT_EQ(f.note, "two");
  auto s = snapshot_for(kW2, 3);
  s.market_universes.push_back({"", {"C0"}, {3}});
  r.send(f, s);
  EXPECT_EQ(r.st().load_state, PositionsLoadState::Loaded);
  EXPECT_EQ(r.st().status, "0x2222…2222 · 3持仓 · 0回合");
  ASSERT_TRUE(r.model->snapshot());
  EXPECT_EQ(r.model->snapshot()->note, "two");
  EXPECT_EQ(r.host->universes_registered, 1u);
  const auto overlays = r.host->events_of<event::ChartOverlay>();
  ASSERT_EQ(overlays.size(), 1u);
  EXPECT_EQ(overlays[0].overlay.wallet, kW2);
  EXPECT_EQ(overlays[0].overlay.note, "two");
  ASSERT_EQ(r.host->subscriptions.size(), 1u);
  EXPECT_EQ(r.st().live_key, kW2 + "|");
  EXPECT_EQ(r.model->mcp_runtime_state().item_count, 7u);

  // The same channel can carry several messages for one load. An error changes the load state, the
  // status and the runtime phase but leaves the last snapshot in place.
  r.send_error(f, "boom");
  EXPECT_EQ(r.st().load_state, PositionsLoadState::Failed);
  EXPECT_EQ(r.st().status, "positions failed: boom");
  EXPECT_TRUE(r.model->snapshot());
  EXPECT_EQ(r.model->mcp_runtime_state().phase, vorn_mcp::ui_control::UiRuntimePhase::Error);
  // A later message of the same load recovers; the same live key subscribes nothing new.
  r.send(f, snapshot_for(kW2, 1));
  EXPECT_EQ(r.st().load_state, PositionsLoadState::Loaded);
  EXPECT_EQ(r.host->subscriptions.size(), 1u);
  // A message for another spelling of the address is stale: dropped without a repaint.
  const int repaints = r.host->repaints;
  // The address in a message is compared as exact text, so the capital X alone makes it stale.
  // set_address and reload_from_cache_if_current do take this spelling for the same wallet.
  f.tx.send({"0X2222222222222222222222222222222222222222", snapshot_for(kW2, 9)});
  r.host->run_posted();
  // Still the single position of the previous message, not the nine sent here.
  EXPECT_EQ(r.model->snapshot()->positions.size(), 1u);
  EXPECT_EQ(r.host->repaints, repaints);
}

TEST(PositionsModel, ABurstOfMessagesIsOneRepaint) {
  Rig r;
  auto& f = r.loaded();
  const int before = r.host->repaints;
  // All three are queued before the posted tasks run and are then applied in order. The error
  // comes last and sets the status, while the second snapshot, with two positions, stays.
  f.tx.send({kW2, snapshot_for(kW2, 1)});
  f.tx.send({kW2, snapshot_for(kW2, 2)});
  f.tx.send({kW2, std::string("late error")});
  r.host->run_posted();
  EXPECT_EQ(r.host->repaints, before + 1);
  EXPECT_EQ(r.st().status, "positions failed: late error");
  EXPECT_EQ(r.model->snapshot()->positions.size(), 2u);
}

TEST(PositionsModel, NoLiveSubscriptionWithoutUniversesOrVenues) {
  Rig r;
  auto& f = r.loaded();
  r.send(f, snapshot_for(kW2, 1, {}));
  EXPECT_TRUE(r.host->subscriptions.empty());
  EXPECT_TRUE(r.st().live_key.empty());
  auto s = snapshot_for(kW2, 1, {"xyz"});
  // The part before the colon names the dex. It ends up in the live key after the wallet and the
  // bar, and in the list of dexes subscribed to.
  s.positions["xyz:GOLD"].coin = "xyz:GOLD";
  r.send(f, s);
  ASSERT_EQ(r.host->subscriptions.size(), 1u);
  EXPECT_EQ(r.st().live_key, kW2 + "|xyz");
  EXPECT_EQ(r.host->subscriptions[0].dexes, (std::vector<std::string>{"xyz"}));
}

TEST(PositionsModel, SwitchesWithin300msFetchOnceForTheLast) {
  Rig r;
  r.model->set_address(kW1, "one", {}, false);
  // Each switch restarts the wait. The second comes at 200 ms, so its fetch is due at 500 ms:
  // nothing at 499, one fetch a millisecond later.
  r.host->advance(200);
  r.model->set_address(kW3, "three", {}, false);
  r.host->advance(299);
  EXPECT_TRUE(r.host->fetches.empty());
  r.host->advance(1);
  ASSERT_EQ(r.host->fetches.size(), 1u);
  EXPECT_EQ(r.host->fetches[0].address, kW3);
  // One load from construction plus one for each switch.
  EXPECT_EQ(r.st().load_seq, 3u);
  // Replaced waits are cancelled, not left to run out unheeded.
  EXPECT_EQ(r.host->live_timers(), 0u);
}

TEST(PositionsModel, ResetTable) {
  const SmartMoneyRoundFocus focus{1, 2, kW2, "two", "BTC", {}};
  // Each row runs one operation on a fresh, loaded Rig with a coin filter, day filter, round focus
  // and scroll offsets set. The flags tell which of these survive; a null status means the text
  // stays as it was.
  struct Case {
    const char* name;
    std::function<void(PositionsModel&)> op;
    bool coin_kept, day_kept, focus_kept, scroll_kept, snapshot_kept;
    const char* status;
  } cases[] = {
      {"another wallet", [](PositionsModel& m) { m.set_address(kW1, "one", {}, false); }, false, false, false, false,
       false, "positions pending"},
      {"same wallet forced", [](PositionsModel& m) { m.set_address(kW2, "two", {}, true); }, false, false, false, false,
       false, "positions loading cached history"},
      {"same wallet new policy",
       [](PositionsModel& m) {
         // The capital X still means the wallet shown, so the new policy alone causes the reset.
         // The status shows it: a load of cached history, not the "pending" of a change of wallet.
         m.set_address("0X2222222222222222222222222222222222222222", "two",
                       SnapshotPolicy{SnapshotPolicy::PinnedAnalysis{"run", 5}}, false);
       },
       false, false, false, false, false, "positions loading cached history"},
      {"same wallet otherwise", [](PositionsModel& m) { m.set_address(kW2, "two", {}, false); }, true, true, true, true,
       true, nullptr},
      {"refresh", [](PositionsModel& m) { m.refresh(); }, false, false, false, false, true, "positions loading"},
      {"linked market elsewhere", [](PositionsModel& m) { m.set_linked_market("ETH"); }, true, true, false, false, true,
       nullptr},
      {"linked market same coin", [](PositionsModel& m) { m.set_linked_market("BTC"); }, true, true, true, true, true,
       nullptr},
      {"book switch", [](PositionsModel& m) { m.switch_address_from_book(kW1, "x"); }, true, true, true, true, false,
       "positions pending"},
  };
  for (const auto& c : cases) {
    Rig r;
    auto& f = r.loaded();
    r.send(f, snapshot_for(kW2));
    // Also sets the coin filter to BTC and opens the fills tab, which the checks below rely on.
    r.model->set_round_focus(focus);
    r.model->set_day_filter(kW2, "two", 4);
    r.model->set_round_focus(focus);  // again: the day filter cleared it
    // The model hands out its state read-only. The cast lets the test plant scroll offsets as if
    // lists had been scrolled, and st keeps referring to the live state, so it shows what the
    // operation did.
    auto& st = const_cast<pos::PositionsPanelState&>(r.st());
    for (auto& s : st.scroll_handles) s.offset_px = 40;
    // Copied before the operation, because st.status changes along with the model.
    const std::string status = st.status;
    c.op(*r.model);
    EXPECT_EQ(st.coin_filter.has_value(), c.coin_kept) << c.name;
    EXPECT_EQ(st.day_filter.has_value(), c.day_kept) << c.name;
    EXPECT_EQ(st.round_focus.has_value(), c.focus_kept) << c.name;
    // Handle 3 is not the one of the open fills list, which uses handle 4, so this shows that
    // lists out of view are treated too.
    EXPECT_EQ(st.scroll_handles[3].offset_px == 40, c.scroll_kept) << c.name;
    EXPECT_EQ(r.model->snapshot() != nullptr, c.snapshot_kept) << c.name;
    EXPECT_EQ(st.status, c.status ? std::string(c.status) : status) << c.name;
    EXPECT_EQ(st.tab, pos::SmartMoneyTab::Fills) << c.name;  // no entry point selects a tab here
    if (st.coin_filter) {
      // A kept filter may still move: it follows the linked market, so linking ETH turns a BTC
      // filter into ETH.
      EXPECT_EQ(*st.coin_filter, st.linked_coin.value_or("BTC")) << c.name;
    }
  }
}

TEST(PositionsModel, LoadDelaysAndForceByCaller) {
  Rig r;
  auto& first = r.loaded();
  r.send(first, snapshot_for(kW2));
  // Refresh: no wait, a fresh fetch; the picture stays until the answer.
  r.model->refresh();
  // The clock is not advanced, so a fetch appearing here proves that refresh does not wait.
  r.host->run_posted();
  ASSERT_EQ(r.host->fetches.size(), 2u);
  EXPECT_TRUE(r.host->fetches[1].force);
  EXPECT_TRUE(r.model->snapshot());
  // The replaced load's messages are never applied. (The refresh's fetch may have moved the
  // list of fetches, so the first one is looked up again.)
  r.host->fetches[0].tx.send({kW2, snapshot_for(kW2, 5)});
  r.host->run_posted();
  // The five positions sent by the replaced load did not arrive; the picture is still the one from
  // before the refresh.
  EXPECT_EQ(r.model->snapshot()->positions.size(), 1u);
  EXPECT_EQ(r.st().status, "positions loading");
  // A cache reload of the shown wallet: no wait, not forced.
  EXPECT_TRUE(r.model->reload_from_cache_if_current("0X2222222222222222222222222222222222222222"));
  // Another wallet is turned down and starts no load, which is why the count below is three and
  // not four.
  EXPECT_FALSE(r.model->reload_from_cache_if_current(kW1));
  r.host->run_posted();
  ASSERT_EQ(r.host->fetches.size(), 3u);
  EXPECT_FALSE(r.host->fetches[2].force);
  EXPECT_EQ(r.st().status, "positions loading cached history");
}

TEST(PositionsModel, LiveUpdatesCountByKindAndCopyOnlyASharedSnapshot) {
  Rig r;
  auto& f = r.loaded();
  r.send(f, snapshot_for(kW2));
  ASSERT_EQ(r.host->subscriptions.size(), 1u);
  auto& sub = r.host->subscriptions[0];
  // A raw pointer on purpose: keeping the shared pointer would add a second owner and make the
  // next update go to a copy.
  const auto* before = r.model->snapshot().get();
  const std::size_t overlays = r.host->events_of<event::ChartOverlay>().size();
  sub.tx.send(slice_update(1, 900));
  sub.tx.send(slice_update(2, 900));
  r.host->run_posted();
  EXPECT_EQ(r.st().live_counts, (quillmarch::smart_money::data::LiveCounters{2, 0, 2, 0, 0}));
  EXPECT_EQ(r.model->snapshot().get(), before);  // held by the model alone: changed in place
  // Asks for more overlays without fixing how many, since two updates handled together need not
  // send one each.
  EXPECT_GT(r.host->events_of<event::ChartOverlay>().size(), overlays);
  // A holder elsewhere: the next update goes to a copy, the holder's picture is unchanged.
  auto held = r.model->snapshot();
  // Taken before the update, to prove afterwards that the held snapshot did not grow.
  const std::size_t fills = held->fills.size();
  sub.tx.send(slice_update(3, 900));
  r.host->run_posted();
  EXPECT_NE(r.model->snapshot().get(), held.get());
  EXPECT_EQ(held->fills.size(), fills);
  // An update that changes nothing counts nothing and sends no overlay.
  const std::size_t n = r.host->events_of<event::ChartOverlay>().size();
  sub.tx.send(slice_update(3, 900));
  r.host->run_posted();
  EXPECT_EQ(r.st().live_counts[0], 3u);
  EXPECT_EQ(r.host->events_of<event::ChartOverlay>().size(), n);
}

TEST(PositionsModel, TheLiveReaderEndsWhenTheWalletMovesOnAndResubscribesOnReturn) {
  Rig r;
  r.send(r.loaded(), snapshot_for(kW2));
  // Copies the sender, because a later subscription may move the host's list.
  auto tx = r.host->subscriptions[0].tx;
  r.model->set_address(kW1, "one", {}, false);
  // Arrives after the wallet has changed. The reader has to notice this, drop the update without
  // counting it, and end.
  tx.send(slice_update(1, 900));
  r.host->run_posted();
  EXPECT_EQ(r.st().live_counts[0], 0u);
  EXPECT_FALSE(r.model->live_reader_running());
  EXPECT_TRUE(tx.is_closed());  // the receiver went with the reader
  // Back to the first wallet: its snapshot subscribes again.
  r.model->set_address(kW2, "two", {}, false);
  r.send(r.loaded(2), snapshot_for(kW2));
  // The wallet is the same as for the first subscription, yet a new one is made, because the
  // earlier reader has ended. While a reader still runs, a repeated key subscribes nothing.
  EXPECT_EQ(r.host->subscriptions.size(), 2u);
  EXPECT_TRUE(r.model->live_reader_running());
}

TEST(PositionsModel, LinkedSwitchFailures) {
  const struct {
    std::string address;
    const char* status;
  } cases[] = {
      {kW3, "positions address policy failed: 联动地址不在地址簿中"},
      {"0x4444444444444444444444444444444444444444",
       "positions address policy failed: 发现地址缺少固定分析时间，请重新搜索后再导入"},
  };
  for (const auto& c : cases) {
    auto host = std::make_shared<FakePositionsHost>();
    // kW3 is missing from this book, and the third entry has a run id but no time. These are the
    // two ways in which a linked switch fails below.
    host->book_override =
        ap::AddressBook{{entry(kW1, "one"), entry(kW2, "two"),
                         pinned("0x4444444444444444444444444444444444444444", "d", "run", std::nullopt)},
                        kW2};
    Rig r(host);
    // Filtering by day for a wallet other than the one shown needs a switch first, and the policy
    // for that switch comes from the book.
    r.model->set_day_filter(c.address, "note", 3);
    EXPECT_EQ(r.st().load_state, PositionsLoadState::Failed);
    EXPECT_EQ(r.st().status, c.status);
    // A failed switch reports its reason but leaves the wallet shown unchanged.
    EXPECT_EQ(r.st().address, kW2);
  }
  // The book's note wins unless it is blank.
  Rig r({entry(kW1, "  "), entry(kW2, "two")}, kW2);
  // The lookup accepts the capital X, and the state then holds the book's spelling. That entry's
  // note is blank, so the caller's note is used.
  r.model->set_coin_history("0X1111111111111111111111111111111111111111", "given", "BTC");
  EXPECT_EQ(r.st().address, kW1);
  EXPECT_EQ(r.st().note, "given");
  EXPECT_EQ(r.st().coin_filter, "BTC");
  EXPECT_EQ(r.st().tab, pos::SmartMoneyTab::PositionHistory);
  EXPECT_EQ(r.st().status, "positions pending");
}

TEST(PositionsModel, AddressInputCommits) {
  // The address ends at a blank or at a comma, ASCII or full-width. Runs of blanks inside the note
  // shrink to one, so "big   whale" becomes "big whale". Without a note, one is made from the
  // shortened address.
  const struct {
    const char* text;
    std::string address;
    std::string note;
    std::optional<std::string> error;
  } cases[] = {
      {"  0x3333333333333333333333333333333333333333,   big   whale  ", kW3, "big whale", std::nullopt},
      {"，0x3333333333333333333333333333333333333333，", kW3, "地址 0x3333…3333", std::nullopt},
      {"0x1111111111111111111111111111111111111111  one ", kW1, "one", std::nullopt},        // same note: selected
      {"0X1111111111111111111111111111111111111111 renamed", kW1, "renamed", std::nullopt},  // upper X refused
      {"0x1111111111111111111111111111111111111111 renamed", kW1, "renamed", std::nullopt},
      {"0x11 note", kW2, "two", "地址格式应为 42 位 0x 十六进制地址"},
  };
  for (const auto& c : cases) {
    // A fresh Rig for each row, because a commit writes to the stored book.
    Rig r;
    r.model->commit_address_input();  // no input yet: nothing happens
    EXPECT_FALSE(r.st().address_error);
    r.model->set_address_input_text(c.text);
    r.model->commit_address_input();
    // Typed text must begin with a lower-case 0x, though other entry points accept 0X for a wallet
    // in the book. This row takes the error branch, so its address and note are not compared.
    const bool refused = std::string_view(c.text).starts_with("0X");
    if (c.error || refused) {
      EXPECT_EQ(r.st().address_error, std::optional<std::string>("地址格式应为 42 位 0x 十六进制地址")) << c.text;
      EXPECT_TRUE(r.host->events.empty());
      r.model->set_address_input_text("x");
      EXPECT_FALSE(r.st().address_error);  // typing clears the error
      continue;
    }
    EXPECT_FALSE(r.st().address_error) << c.text;
    EXPECT_EQ(r.st().address, c.address) << c.text;
    EXPECT_EQ(r.st().note, c.note) << c.text;
    // The selection is announced before the changed book. Stopping here on a wrong count protects
    // the indexing below.
    ASSERT_EQ(r.host->events.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<event::AddressSelected>(r.host->events[0]));
    const auto& changed = std::get<event::AddressBookChanged>(r.host->events[1]).change;
    EXPECT_EQ(changed.book.selected, c.address);
    ASSERT_TRUE(changed.selected);
    EXPECT_EQ(changed.selected->note, c.note);
    // Reads the book back through the host, to show that the choice was stored and not just
    // announced.
    const auto stored = r.host->load_book();
    EXPECT_EQ(stored.selected, c.address);
  }
  // A book file that cannot be read: the error text is shown, nothing is emitted.
  Rig r;
  std::filesystem::remove(r.host->book_path());
  // A directory at the file's path makes reading fail. The file has to be removed first, or the
  // directory could not be created under that name.
  std::filesystem::create_directory(r.host->book_path());
  r.model->set_address_input_text(kW3);
  r.model->commit_address_input();
  ASSERT_TRUE(r.st().address_error);
  EXPECT_TRUE(r.host->events.empty());
  EXPECT_EQ(r.st().address, kW2);
}

TEST(PositionsModel, AddressBookDeliveries) {
  Rig r;
  // Without a selection: only the shown wallet's note and policy follow the book.
  ap::AddressBook book{{entry(kW1, "one"), entry(kW2, "renamed")}, kW1};
  // The result tells whether the wallet was switched, not whether anything changed: it is false
  // although the note is updated. The book's own selection, kW1, does not move the panel either.
  EXPECT_FALSE(r.model->apply_address_book(book, std::nullopt));
  EXPECT_EQ(r.st().address, kW2);
  EXPECT_EQ(r.st().note, "renamed");
  // A selected entry is taken; one whose policy fails is refused without change.
  EXPECT_FALSE(r.model->apply_address_book(book, pinned(kW3, "bad", std::nullopt, 1)));
  EXPECT_EQ(r.st().address, kW2);
  EXPECT_TRUE(r.model->apply_address_book(book, entry(kW1, "one")));
  EXPECT_EQ(r.st().address, kW1);
  // A book that no longer lists the wallet shown is not a switch either when no selection comes
  // with it.
  EXPECT_FALSE(r.model->apply_address_book(ap::AddressBook{{entry(kW3, "x")}, kW3}, std::nullopt));
}

TEST(PositionsModel, FiltersTogglesAndRowClicks) {
  Rig r;
  // Starts without positions, so ETH, added below, is the one coin the fallback can find.
  auto s = snapshot_for(kW2, 0);
  quillmarch::smart_money::data::PositionSnapshot big;
  big.coin = "ETH";
  big.position_value = 900;
  s.positions["ETH"] = big;
  // Both rounds open at 10 and differ in their order ids, 5 for the open one and 4 for the closed
  // one, so the id in a focus tells which round was taken.
  RoundTrip open_round;
  open_round.coin = "ETH";
  open_round.opened_at_ms = 10;
  open_round.is_open = true;
  open_round.order_ids = {5};
  RoundTrip closed = open_round;
  closed.is_open = false;
  closed.closed_at_ms = 20;
  closed.order_ids = {4};
  s.rounds = {closed, open_round};
  r.send(r.loaded(), s);
  // Drops the events caused by loading, so that the counts below cover the clicks alone.
  r.host->events.clear();

  // Hide other contracts: off without a snapshot reads the linked coin; on with one the fallback.
  r.model->set_linked_market("SOL");
  EXPECT_FALSE(r.st().coin_filter);
  // The argument is the state before the click: false turns the filter on, true turns it off. The
  // other toggles here take theirs the same way.
  r.model->toggle_hide_other_contracts(false);
  EXPECT_EQ(r.st().coin_filter, "SOL");
  r.model->toggle_hide_other_contracts(true);
  EXPECT_FALSE(r.st().coin_filter);
  // A blank market counts as no linked coin, so the next toggle falls back to the snapshot's
  // position.
  r.model->set_linked_market("  ");
  r.model->toggle_hide_other_contracts(false);
  EXPECT_EQ(r.st().coin_filter, "ETH");

  // Round filter: nothing without a coin filter; on takes the latest round and announces it.
  r.model->toggle_round_filter(false, false);
  EXPECT_FALSE(r.st().round_focus);
  r.model->toggle_round_filter(true, false);
  ASSERT_TRUE(r.st().round_focus);
  EXPECT_EQ(r.st().round_focus->order_ids, (std::vector<std::uint64_t>{5}));
  EXPECT_TRUE(r.st().round_filter);
  ASSERT_EQ(r.host->events_of<event::RoundSelected>().size(), 1u);
  r.model->toggle_round_filter(true, true);
  EXPECT_FALSE(r.st().round_filter);
  EXPECT_TRUE(r.st().round_focus);  // the focus stays

  // Group fills: only a change scrolls the fills list.
  auto& st = const_cast<pos::PositionsPanelState&>(r.st());
  st.scroll_handles[4].offset_px = 9;
  // Passing true asks for "off", which grouping already is, so the list keeps its place. Passing
  // false turns it on and scrolls to the top.
  r.model->toggle_group_fills(true);
  EXPECT_EQ(st.scroll_handles[4].offset_px, 9);
  r.model->toggle_group_fills(false);
  EXPECT_TRUE(st.group_fills_by_order);
  EXPECT_EQ(st.scroll_handles[4].offset_px, 0);

  // Time range: custom picks the last 30 days once, then keeps the range.
  r.model->set_time_range(pos::PositionsTimeRange::Custom);
  ASSERT_TRUE(st.date_calendar);
  const auto today = pos::day_of_ms(r.host->wall_ms());
  // Both ends count: if today were day 100, the range would be 71 to 100, which is 30 days.
  EXPECT_EQ(*st.date_calendar, (pos::DateRange{today - 29, today}));
  // Plants a range that differs from the default, so that overwriting it would show.
  st.date_calendar = pos::DateRange{100, 101};
  r.model->set_time_range(pos::PositionsTimeRange::Custom);
  EXPECT_EQ(*st.date_calendar, (pos::DateRange{100, 101}));
  st.calendar_open = true;
  r.model->set_time_range(pos::PositionsTimeRange::Week);
  EXPECT_FALSE(st.calendar_open);
  r.model->show_coin_history("ETH");
  // Opening a coin's history widens the range to all time, otherwise the Week chosen above would
  // still cut it.
  EXPECT_EQ(st.time_range, pos::PositionsTimeRange::All);
  // Coin history from another panel: set, then cleared, the day filter kept by the clear.
  r.model->set_time_range(pos::PositionsTimeRange::Week);
  r.model->set_day_filter(kW2, "two", 9);
  r.model->set_coin_history(kW2, "two", "SOL");
  EXPECT_EQ(st.coin_filter, "SOL");
  EXPECT_FALSE(st.day_filter);
  EXPECT_EQ(st.time_range, pos::PositionsTimeRange::All);
  r.model->set_day_filter(kW2, "two", 9);
  r.model->clear_coin_history(kW2, "renamed");
  EXPECT_FALSE(st.coin_filter);
  EXPECT_EQ(st.day_filter, 9);
  EXPECT_EQ(st.note, "renamed");
  EXPECT_EQ(r.model->snapshot()->note, "renamed");
  EXPECT_EQ(st.tab, pos::SmartMoneyTab::PositionHistory);
  // Puts back the note "two", which the order focus checked further down carries.
  EXPECT_TRUE(r.model->update_note_identity("two"));
  r.model->show_coin_history("ETH");

  // Row clicks: effects, then events in order.
  r.host->events.clear();
  r.model->click_position_row("ETH");
  EXPECT_EQ(st.coin_filter, "ETH");
  EXPECT_EQ(st.tab, pos::SmartMoneyTab::PositionHistory);
  ASSERT_TRUE(st.round_focus);
  // The position row focuses the open round of that coin, id 5, not the closed one listed before
  // it.
  EXPECT_EQ(st.round_focus->order_ids, (std::vector<std::uint64_t>{5}));
  ASSERT_EQ(r.host->events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<event::RoundSelected>(r.host->events[0]));
  EXPECT_EQ(std::get<event::MarketSelected>(r.host->events[1]).market.coin, "ETH");

  r.host->events.clear();
  r.model->click_round_row(closed);
  EXPECT_EQ(st.tab, pos::SmartMoneyTab::Fills);
  // A round row focuses exactly the round passed in, here the closed one.
  EXPECT_EQ(st.round_focus->order_ids, (std::vector<std::uint64_t>{4}));
  ASSERT_EQ(r.host->events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<event::RoundSelected>(r.host->events[0]));
  EXPECT_TRUE(std::holds_alternative<event::MarketSelected>(r.host->events[1]));

  r.host->events.clear();
  st.scroll_handles[0].offset_px = 5;
  // With false, the click links the market but leaves the coin filter and scroll offsets alone.
  // With true, below, the filter moves to the coin and the lists return to the top.
  r.model->click_order_row("BTC", 77, 9, false);
  EXPECT_EQ(st.linked_coin, "BTC");
  EXPECT_EQ(st.coin_filter, "ETH");
  EXPECT_EQ(st.scroll_handles[0].offset_px, 5);
  r.model->click_order_row("BTC", 77, 9, true);
  EXPECT_EQ(st.coin_filter, "BTC");
  EXPECT_EQ(st.scroll_handles[0].offset_px, 0);
  ASSERT_EQ(r.host->events.size(), 4u);
  // Each order click sends two events, so index 1 is the order event of the first click, after its
  // market event.
  const auto order = std::get<event::OrderSelected>(r.host->events[1]).focus;
  EXPECT_EQ(order, (quillmarch::smart_money::SmartMoneyOrderFocus{kW2, "two", "BTC", 77, 9}));
  r.host->events.clear();
  // Unlike an order row, a filter row announces the market and no order.
  r.model->click_filter_row("SOL", 1, 2, false);
  EXPECT_EQ(st.linked_coin, "SOL");
  ASSERT_EQ(r.host->events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<event::MarketSelected>(r.host->events[0]));
}

TEST(PositionsModel, DroppingTheModelEndsItsTasks) {
  Rig r;
  auto& f = r.loaded();
  r.send(f, snapshot_for(kW2));
  // Copied so that the channel can still be asked about after the model is gone. The weak pointer
  // below likewise does not keep the model alive.
  auto tx = r.host->subscriptions[0].tx;
  std::weak_ptr<PositionsModel> weak = r.model;
  r.model.reset();
  // Expires at once only if no pending task holds a strong reference to the model.
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(f.tx.is_closed());
  EXPECT_TRUE(tx.is_closed());
  // Runs whatever is still posted after the model is gone; such tasks have to cope with its
  // absence.
  r.host->run_posted();
}

}  // namespace
