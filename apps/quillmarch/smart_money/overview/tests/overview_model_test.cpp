// The overview panel's wallet switching, snapshot loading and live updates over a scripted host.
#include <gtest/gtest.h>

#include <quillmarch/smart_money/live/apply.hpp>

#include "overview_fake_host.hpp"

using namespace overview_testing;
namespace event = ov::event;
using quillmarch::smart_money::SmartMoneyImportOperation;
using quillmarch::smart_money::data::LiveCounters;

namespace {

// One panel over a fake host and a real book file. Without arguments the book holds alpha, beta
// and gamma with beta selected, and a, b and c carry their addresses; a rig given its own book
// leaves those three strings empty.
struct ModelRig {
  explicit ModelRig(std::vector<SmartAddress> book = {}, std::string selected = {}) {
    if (book.empty()) {
      a = wallet('a'), b = wallet('b'), c = wallet('c');
      book = {SmartAddress::make(a, "alpha"), SmartAddress::make(b, "beta"), SmartAddress::make(c, "gamma")};
      selected = b;
    }
    // The book must be on disk before the panel is created, because creation takes the first
    // wallet from it.
    host->write_book(book, selected);
    panel = ov::SmartMoneyOverviewPanel::create(host);
  }
  const ov::OverviewPanelState& st() const { return panel->state(); }
  // 300 is the delay in milliseconds between selecting a wallet and fetching it. Tests ask for
  // loaded(2) once a second wallet has been selected.
  FetchCall& loaded(std::size_t n = 1) { return host->fetch_after(300, n); }
  void send(FetchCall& f, SmartMoneySnapshot s) { host->deliver(f, std::move(s)); }
  std::string a, b, c;
  // Declared before panel, so that on destruction the rig lets go of the panel first, while the
  // host still exists.
  std::shared_ptr<FakeOverviewHost> host = std::make_shared<FakeOverviewHost>();
  std::shared_ptr<ov::SmartMoneyOverviewPanel> panel;
};

// A pin is the run id together with its generation time; the import test below matches on the same
// pair.
SmartAddress pinned_entry(const std::string& address, const std::string& run, std::uint64_t at) {
  SmartAddress e = SmartAddress::make(address, "pinned");
  e.origin = quillmarch::smart_money::data::SmartAddressOrigin::Discovery;
  e.pinned_analysis_run_id = run;
  e.pinned_analysis_generated_at_ms = at;
  return e;
}

}  // namespace

TEST(OverviewPanel, CreationPicksTheBooksEntryCaseBlindAndCollapsesUnlessOne) {
  const std::string a = wallet('a'), b = wallet('b');
  std::string upper_b = b;
  for (auto& ch : upper_b)
    if (ch >= 'a' && ch <= 'f') ch = static_cast<char>(ch - 'a' + 'A');
  upper_b[1] = 'x';
  // The first book selects its second wallet in upper-case letters, and the panel must show the
  // book's own spelling. Two entries start collapsed, a single one starts open.
  const struct {
    std::vector<SmartAddress> book;
    std::string selected;
    std::string want;
    bool collapsed;
  } cases[] = {
      {{SmartAddress::make(a, "A"), SmartAddress::make(b, "B")}, upper_b, b, true},
      {{SmartAddress::make(b, "B")}, b, b, false},
  };
  for (const auto& tc : cases) {
    ModelRig r(tc.book, tc.selected);
    SCOPED_TRACE(tc.selected);
    EXPECT_EQ(r.st().address, tc.want);
    EXPECT_EQ(r.st().collapsed, tc.collapsed);
    EXPECT_EQ(r.st().status, "smart money pending");
    EXPECT_EQ(r.st().load_state, ov::OverviewLoadState::Loading);
    EXPECT_TRUE(r.host->fetches.empty());
    // 299 ms and then 1 ms fix the delay at exactly 300: nothing is fetched before it, and one
    // fetch starts on it.
    r.host->advance(299);
    EXPECT_TRUE(r.host->fetches.empty());
    r.host->advance(1);
    ASSERT_EQ(r.host->fetches.size(), 1u);
    EXPECT_EQ(r.host->fetches[0].address, r.st().address);
  }
  ModelRig r({SmartAddress::make(a, "A"), SmartAddress::make(b, "B")}, b);
  EXPECT_EQ(r.st().address, b);
  EXPECT_EQ(r.st().note, "B");
}

TEST(OverviewPanel, RapidSwitchesFetchOnlyTheLastWalletAndStaleResultsAreDropped) {
  ModelRig r;
  r.panel->select_address_inner(r.a, "alpha", false);
  r.host->advance(100);
  r.panel->select_address_inner(r.c, "gamma", false);
  r.host->advance(100);
  r.panel->select_address_inner(r.a, "alpha", false);
  // The switches happen at 0, 100 and 200 ms, and the clock now stands at 499. Timers left from
  // the first two would have fired at 300 and 400, so an empty list shows that a new selection
  // replaces the waiting load.
  r.host->advance(299);
  EXPECT_TRUE(r.host->fetches.empty());
  auto& f = r.loaded();
  EXPECT_EQ(f.address, r.a);
  // A progress snapshot that arrives after the next switch is not installed.
  r.panel->select_address_inner(r.c, "gamma", false);
  r.send(f, snapshot_for(r.a));
  EXPECT_EQ(r.panel->snapshot(), nullptr);
  // The closed channel shows that the old reader has ended, not merely that its result was
  // ignored.
  EXPECT_TRUE(f.tx.is_closed());
  // Nor one addressed to another wallet than the shown one.
  auto& g = r.loaded(2);
  // g is the load of the wallet now shown, so its stream is current; the address inside the
  // message is what must get this one rejected.
  g.tx.send({r.a, snapshot_for(r.a)});
  r.host->run_posted();
  EXPECT_EQ(r.panel->snapshot(), nullptr);
}

TEST(OverviewPanel, SelectionStepBranches) {
  ModelRig r;
  auto& f = r.loaded();
  r.send(f, snapshot_for(r.b));
  r.host->events.clear();
  // Kept to show further down that neither the forced selection nor the note change starts a load.
  const int fetches = static_cast<int>(r.host->fetches.size());

  // A case-only difference is the shown wallet: nothing reloads, the address text stays.
  std::string upper = r.b;
  // Starts at 2 to leave the 0x prefix alone.
  for (std::size_t i = 2; i < upper.size(); ++i)
    if (upper[i] >= 'a' && upper[i] <= 'f') upper[i] = static_cast<char>(upper[i] - 'a' + 'A');
  const int repaints = r.host->repaints;
  r.panel->select_address_inner(upper, "beta", false);
  EXPECT_EQ(r.st().address, r.b);
  EXPECT_EQ(r.host->repaints, repaints + 1);
  EXPECT_TRUE(r.host->events.empty());

  // Forced: the selection and the overlay again, no load.
  r.panel->select_address_inner(r.b, "beta", true);
  // Order matters here: the selection is announced before the overlay.
  EXPECT_EQ(r.host->event_kinds(), "SO");
  // A note change reaches the shown snapshot without a reload.
  r.host->events.clear();
  r.panel->select_address_inner(r.b, "renamed", false);
  EXPECT_EQ(r.host->event_kinds(), "SO");
  EXPECT_EQ(r.panel->snapshot()->note, "renamed");
  // The note is held twice, in the snapshot and in its account, and a rename has to reach both.
  EXPECT_EQ(r.panel->snapshot()->account.note, "renamed");
  EXPECT_EQ(r.host->events_of<event::ChartOverlay>()[0].overlay.note, "renamed");
  // Well beyond the 300 ms delay, so a load scheduled by one of the selections above would have
  // shown up.
  r.host->advance(1000);
  EXPECT_EQ(static_cast<int>(r.host->fetches.size()), fetches);

  // A switch: pending, cleared view, load after 300 ms.
  r.panel->set_coin_filter("BTC");
  // Set beforehand so that the switch has a filter to clear.
  r.host->events.clear();
  r.panel->select_address_inner(r.c, "gamma", false);
  EXPECT_EQ(r.st().status, "smart money pending");
  EXPECT_EQ(r.panel->snapshot(), nullptr);
  EXPECT_FALSE(r.st().coin_filter);
  EXPECT_TRUE(r.st().live_key.empty());
  // No overlay yet: the old snapshot is gone, and the next overlay comes with the next installed
  // snapshot.
  EXPECT_EQ(r.host->event_kinds(), "S");
  r.host->advance(300);
  EXPECT_EQ(r.host->fetches.back().address, r.c);
}

TEST(OverviewPanel, AChangedPinnedRunReloadsAtOnce) {
  const std::string w = wallet('d');
  ModelRig r({pinned_entry(w, "run-1", 10)}, w);
  r.send(r.loaded(), snapshot_for(w));
  // The hub delivers the same wallet pinned to another run.
  ap::AddressBook book{{pinned_entry(w, "run-2", 20)}, w};
  // No selection is passed and the address is the same, so the panel has to notice the changed pin
  // by itself. The old snapshot belongs to run-1 and is dropped at once instead of staying up
  // during the load.
  r.panel->apply_address_book(book, std::nullopt, std::nullopt);
  EXPECT_EQ(r.st().status, "smart money loading exact analysis policy");
  EXPECT_EQ(r.panel->snapshot(), nullptr);
  // The clock is not moved: this load is posted directly and skips the 300 ms delay.
  r.host->run_posted();
  ASSERT_EQ(r.host->fetches.size(), 2u);
  // The fetch must carry the new pin; a policy of another kind would give a null pointer here.
  const auto* pin = std::get_if<SnapshotPolicy::PinnedAnalysis>(&r.host->fetches[1].policy.value);
  ASSERT_NE(pin, nullptr);
  EXPECT_EQ(pin->run_id, "run-2");
}

TEST(OverviewPanel, SnapshotStatusText) {
  SmartMoneySnapshot s = snapshot_for("0x1234000000000000000000000000000000005678");
  // The address is cut to its first six and last four characters; 3 and 42 come from snapshot_for.
  // In the first case one of two warnings contains the rate-limit phrase, which is shown in place
  // of a count. In the second none does, so the text is "2警告". Synced history adds no part of its
  // own.
  const struct {
    std::uint8_t history;
    std::vector<std::string> warnings;
    std::string want;
  } cases[] = {
      {0, {"x", "y API过多限流警告 z"}, "0x1234…5678 · 3币种 · 42订单 · 持续加载中 · API过多限流警告"},
      {1, {"a", "b"}, "0x1234…5678 · 3币种 · 42订单 · 历史续载暂停 · 2警告"},
      {2, {}, "0x1234…5678 · 3币种 · 42订单"},
  };
  for (const auto& tc : cases) {
    s.history_state = tc.history;
    s.warnings = tc.warnings;
    EXPECT_EQ(ov::snapshot_status(s), tc.want);
  }
}

TEST(OverviewPanel, ProgressiveSnapshotsSubscribeOncePerKeyAndRefreshLogosOnce) {
  ModelRig r;
  r.host->logos = {"BTC"};
  auto& f = r.loaded();
  // The braces give an empty dex list; leaving the argument out would give a list with one entry,
  // which is enough to subscribe.
  SmartMoneySnapshot s = snapshot_for(r.b, {});
  s.history_state = 0;
  s.coin_summaries.resize(3);
  s.coin_summaries[0].coin = "BTC";
  s.coin_summaries[1].coin = "ETH";
  s.coin_summaries[2].coin = "SOL";
  r.send(f, s);  // no universes, no dexes: no live subscription yet
  EXPECT_TRUE(r.host->subscriptions.empty());
  EXPECT_EQ(r.st().status, ov::snapshot_status(s));
  EXPECT_EQ(r.st().load_state, ov::OverviewLoadState::Ready);
  s.perp_dexes = {""};
  r.send(f, s);
  // Sent twice on purpose: the key is unchanged, so the second snapshot must keep the running
  // subscription.
  r.send(f, s);
  EXPECT_EQ(r.host->subscriptions.size(), 1u);
  s.positions["xyz:BTC"].coin = "xyz:BTC";  // a holding on another venue changes the key
  r.send(f, s);
  EXPECT_EQ(r.host->subscriptions.size(), 2u);
  EXPECT_EQ(r.host->subscriptions[1].dexes, (std::vector<std::string>{"xyz"}));
  // Logos: missing coins asked for once for the panel's life, one listener.
  ASSERT_EQ(r.host->logo_requests.size(), 1u);
  // BTC is missing from the request because the host already has its logo.
  EXPECT_EQ(r.host->logo_requests[0], (std::vector<std::string>{"ETH", "SOL"}));
  s.coin_summaries.push_back({});
  s.coin_summaries.back().coin = "DOGE";
  r.send(f, s);
  ASSERT_EQ(r.host->logo_requests.size(), 2u);
  // The host still has no logo for ETH or SOL, yet they are not requested again: the panel
  // remembers what it has asked for.
  EXPECT_EQ(r.host->logo_requests[1], (std::vector<std::string>{"DOGE"}));
  EXPECT_EQ(r.panel->background_task_count(), 1u);
  const int repaints = r.host->repaints;
  // The first request's channel must still cause a repaint after a second request has been made.
  r.host->logo_senders[0].send(1);
  r.host->run_posted();
  EXPECT_EQ(r.host->repaints, repaints + 1);
  // Every installed snapshot: the overlay and the activity baseline.
  EXPECT_EQ(r.host->events_of<event::ChartOverlay>().size(), 5u);
  EXPECT_EQ(std::count(r.host->trace.begin(), r.host->trace.end(), "baseline " + r.b), 5);
}

TEST(OverviewPanel, ALoadErrorKeepsTheShownSnapshotAndALaterSnapshotRecovers) {
  ModelRig r;
  auto& f = r.loaded();
  r.send(f, snapshot_for(r.b));
  const auto shown = r.panel->snapshot();
  // The message carries either a snapshot or an error text; a string means that the load failed.
  f.tx.send({f.address, std::string("HTTP 502")});
  r.host->run_posted();
  EXPECT_EQ(r.st().status, "smart money failed: HTTP 502");
  EXPECT_EQ(r.st().load_state, ov::OverviewLoadState::Error);
  // Compares pointers: the very same snapshot object stays up, while state and status report the
  // error.
  EXPECT_EQ(r.panel->snapshot(), shown);
  EXPECT_EQ(r.panel->mcp_runtime_state().phase, vorn_mcp::ui_control::UiRuntimePhase::Error);
  // Sent on the same channel, so an error must not end the reader.
  r.send(f, snapshot_for(r.b));
  EXPECT_EQ(r.st().load_state, ov::OverviewLoadState::Ready);
}

TEST(OverviewPanel, LiveUpdatesReachTheActivityServiceFirstAndCountByKind) {
  ModelRig r;
  r.send(r.loaded(), snapshot_for(r.b));
  ASSERT_EQ(r.host->subscriptions.size(), 1u);
  // The host calls the probe while it observes an update, so the trace records the counter as it
  // stood then. "counted 0" below shows that the activity service is told before the panel counts
  // the update.
  r.host->probe = [&] { return r.st().live_counters[0]; };
  auto& sub = r.host->subscriptions[0];
  // A raw pointer on purpose: a shared_ptr kept here would be a second holder and force the copy
  // that this step expects not to happen.
  const auto* before = r.panel->snapshot().get();
  sub.tx.send(slice_update(1));
  r.host->run_posted();
  EXPECT_EQ(r.host->trace.back(), "observe " + r.b + " counted 0");
  // One slice update raises slot 0, which the probe reads, and slot 2.
  EXPECT_EQ(r.st().live_counters, (LiveCounters{1, 0, 1, 0, 0}));
  EXPECT_EQ(r.panel->snapshot().get(), before);  // only holder: changed in place
  // Another holder: the update goes to a copy.
  auto held = r.panel->snapshot();
  const std::size_t fills = held->fills.size();
  const std::size_t overlays = r.host->events_of<event::ChartOverlay>().size();
  sub.tx.send(slice_update(2));
  r.host->run_posted();
  EXPECT_NE(r.panel->snapshot().get(), held.get());
  // The held snapshot must stay as it was, since its other holder may still be reading it.
  EXPECT_EQ(held->fills.size(), fills);
  EXPECT_GE(r.host->events_of<event::ChartOverlay>().size(), overlays);
  // An update that changes nothing sends no overlay.
  const std::size_t n = r.host->events_of<event::ChartOverlay>().size();
  // The same update as before: it has already been applied, so the picture does not change.
  sub.tx.send(slice_update(2));
  r.host->run_posted();
  EXPECT_EQ(r.host->events_of<event::ChartOverlay>().size(), n);
  // Once another wallet is shown the old stream's updates are dropped and its reader ends.
  r.panel->select_address_inner(r.a, "alpha", false);
  // Sent after the switch, so the old reader receives it while another wallet is shown; it must
  // drop the update and stop.
  sub.tx.send(slice_update(3));
  r.host->run_posted();
  EXPECT_FALSE(r.panel->live_reader_running());
  EXPECT_TRUE(sub.tx.is_closed());
}

TEST(OverviewPanel, HubDeliveriesReloadAndRefresh) {
  ModelRig r;
  r.send(r.loaded(), snapshot_for(r.b));
  ap::AddressBook book = r.host->stored_book();
  // Without a selection and with the shown wallet still listed: nothing reloads.
  r.host->events.clear();
  r.panel->apply_address_book(book, std::nullopt, std::nullopt);
  EXPECT_TRUE(r.host->events.empty());
  // The shown wallet left the book: the book's selected entry, forced.
  ap::AddressBook without{{SmartAddress::make(r.a, "alpha"), SmartAddress::make(r.c, "gamma")}, r.c};
  r.panel->apply_address_book(without, std::nullopt, std::nullopt);
  EXPECT_EQ(r.st().address, r.c);
  EXPECT_EQ(r.st().addresses.size(), 2u);
  // A delivered selection is taken, forced.
  r.panel->apply_address_book(without, SmartAddress::make(r.a, "x"), std::nullopt);
  EXPECT_EQ(r.st().address, r.a);
  // The delivered entry says "x", but the note of the matching entry in the delivered book wins.
  EXPECT_EQ(r.st().note, "alpha");

  // A wallet that is not shown is refused, and the return value tells the caller so.
  EXPECT_FALSE(r.panel->reload_from_cache_if_current(r.b));
  r.host->events.clear();
  EXPECT_TRUE(r.panel->reload_from_cache_if_current(r.a));
  EXPECT_EQ(r.st().status, "smart money loading cached history");
  EXPECT_EQ(r.host->event_kinds(), "S");
  // Like the pin change, a cache reload is posted at once without the 300 ms wait. It is not
  // forced, unlike refresh below.
  r.host->run_posted();
  EXPECT_EQ(r.host->fetches.back().address, r.a);
  EXPECT_FALSE(r.host->fetches.back().force);

  r.send(r.host->fetches.back(), snapshot_for(r.a));
  const auto shown = r.panel->snapshot();
  // Gives refresh a filter to clear, as the snapshot itself stays on screen.
  r.panel->set_day_filter(5);
  r.panel->refresh();
  EXPECT_EQ(r.st().status, "smart money loading");
  EXPECT_FALSE(r.st().day_filter);
  EXPECT_EQ(r.panel->snapshot(), shown);  // shown until the new one arrives
  r.host->run_posted();
  EXPECT_TRUE(r.host->fetches.back().force);
}

TEST(OverviewPanel, PendingImportLinksTheMatchingAnalysisSnapshot) {
  const std::string w = wallet('e');
  ModelRig r({pinned_entry(w, "run-1", 10)}, w);
  // Wallet, run id and generation time equal those of the pinned entry, which is what ties the
  // import to the snapshots below.
  const SmartMoneyImportOperation imp{"op-7", w, "run-1", 10};
  ap::AddressBook book{{pinned_entry(w, "run-1", 10)}, w};
  r.panel->apply_address_book(book, book.addresses[0], imp);
  ASSERT_TRUE(r.st().pending_import);
  auto& f = r.loaded();
  auto analysed = [&](std::string scope, std::uint64_t hit) {
    SmartMoneySnapshot s = snapshot_for(w);
    s.analysis.emplace();
    s.analysis->run_id = "run-1";
    s.analysis->generated_at_ms = 10;
    s.analysis->reuse_proof.scope = std::move(scope);
    s.analysis->reuse_proof.analysis_run_hit = hit;
    // Filled in beforehand so that both outcomes are visible: a matching snapshot gets the id
    // replaced, another one gets it removed.
    s.analysis->reuse_proof.import_operation_id = "stale";
    return s;
  };
  r.send(f, analysed("pinned_discovery_route", 1));
  EXPECT_EQ(r.panel->snapshot()->analysis->reuse_proof.import_operation_id, "op-7");
  EXPECT_TRUE(r.panel->snapshot()->analysis->reuse_proof.overview_first_usable);
  // The hit count is still 1, so the scope alone decides. The old id is cleared, not left at
  // "stale", while the first-usable mark is set as before.
  r.send(f, analysed("untracked", 1));
  EXPECT_FALSE(r.panel->snapshot()->analysis->reuse_proof.import_operation_id);
  EXPECT_TRUE(r.panel->snapshot()->analysis->reuse_proof.overview_first_usable);
  // Installing a snapshot does not use up the import, so later progress snapshots can be linked
  // too; refresh is what ends it.
  EXPECT_TRUE(r.st().pending_import);
  r.panel->refresh();
  EXPECT_FALSE(r.st().pending_import);
}

TEST(OverviewPanel, CopyFeedbackLastsFromTheLatestCopy) {
  ModelRig r;
  r.panel->copy_text("0xabc");
  EXPECT_EQ(r.host->clipboard, "0xabc");
  r.host->advance(1000);
  r.panel->copy_text("0xdef");
  // Now 1600 ms after the first copy but 600 after the second. The last step shows that the text
  // is gone 1500 ms after a copy, so a timer left from the first would already have cleared it.
  r.host->advance(600);
  EXPECT_EQ(r.st().copied_text, "0xdef");
  r.host->advance(900);
  EXPECT_FALSE(r.st().copied_text);
}

TEST(OverviewPanel, McpRuntimeState) {
  ModelRig r;
  auto st = r.panel->mcp_runtime_state();
  EXPECT_EQ(st.phase, vorn_mcp::ui_control::UiRuntimePhase::Loading);
  EXPECT_EQ(st.status, "smart money pending");
  // Empty, not zero, as long as no snapshot has been installed.
  EXPECT_FALSE(st.item_count);
  EXPECT_EQ(st.address, r.b);
  r.send(r.loaded(), snapshot_for(r.b));
  r.panel->set_coin_filter("ETH");
  st = r.panel->mcp_runtime_state();
  EXPECT_EQ(st.phase, vorn_mcp::ui_control::UiRuntimePhase::Ready);
  // The order count from snapshot_for, not its 3 coins.
  EXPECT_EQ(st.item_count, 42u);
  EXPECT_EQ(st.coin, "ETH");
  EXPECT_FALSE(st.interval);
}

TEST(OverviewPanel, DroppingThePanelEndsItsTasks) {
  ModelRig r;
  auto& f = r.loaded();
  r.send(f, snapshot_for(r.b));
  // A copy of the sending end, so that the channel can still be queried after the panel is gone.
  auto sub = r.host->subscriptions[0].tx;
  r.panel.reset();
  EXPECT_TRUE(f.tx.is_closed());
  EXPECT_TRUE(sub.is_closed());
  // Runs the clock past the delays used above, so a timer that outlived the panel would fire here.
  r.host->advance(2000);  // nothing left to run
}
