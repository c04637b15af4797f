// The Smart Money routing over real workspaces and their bus, with fake panels and a fake
// address hub: which panels of which group receive which value and in which order, the
// address-hub memberships and the replay into a positions panel, and the two import flows.
// Then what the router answers the workspace: the MCP wallet chart command and the scopes'
// wallets in its snapshot (on a private workspace, and end to end from the tool's arguments
// over the shell's MCP fixtures), and the one positions panel of a restored layout.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/focus_bus.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/kline_overlay.hpp>
#include <quillmarch/layout.hpp>
#include <quillmarch/link_hub.hpp>
#include <quillmarch/smart_money/routing.hpp>
#include <quillmarch/workspace.hpp>
#include <testkit/temp_dir.hpp>
#include <ui_baseui/toast.hpp>
#include <ui_floating/canvas.hpp>
#include <ui_floating/widgets.hpp>

#include "../../../shell/workspace/tests/mcp_end_to_end_fixture.hpp"
#include "../../../shell/workspace/tests/mcp_workspace_fixture.hpp"
#include "fake_wallet_scopes.hpp"
#include "placeholder_overview.hpp"

namespace {

namespace ws = quillmarch::workspace;
namespace sm = quillmarch::smart_money;
namespace routing = quillmarch::smart_money::routing;
using quillmarch::panels::PanelKind;

// What every fake panel was handed, "<name> <what>", in the order it happened.
using RoutingLog = std::vector<std::string>;

// The kind is a constructor argument so the same fake can stand in for a plain Kline and a
// SmartKline. Both implement OverlaySink, which lets a test show that the routing picks charts by
// panel kind and not merely by finding the interface.
class RoutingFakeChart final : public ws::Panel, public quillmarch::kline_overlay::OverlaySink {
 public:
  RoutingFakeChart(PanelKind kind, std::string name, RoutingLog& log)
      : Panel(kind), name_(std::move(name)), log_(log) {}
  void set_wallet_round_focus(const quillmarch::kline_overlay::RoundFocus& f) override {
    log_.push_back(name_ + " round " + f.coin);
  }
  void set_wallet_order_focus(const quillmarch::kline_overlay::OrderFocus& f) override {
    log_.push_back(name_ + " order " + std::to_string(f.oid));
  }
  void set_wallet_overlay(quillmarch::kline_overlay::Overlay o) override {
    // Only the wallet and the number of rounds are logged. An overlay for 0xabc holding two round
    // trips from a panel named "chart" becomes "chart overlay 0xabc 2".
    log_.push_back(name_ + " overlay " + o.wallet + " " + std::to_string(o.rounds.size()));
  }
  void clear_wallet_overlay() override { log_.push_back(name_ + " clear"); }

 private:
  std::string name_;
  // Refers to the fixture's log, shared by every fake panel of a test, so one list shows the order
  // of deliveries across panels. The log must outlive the panels; it does because the workspaces
  // are locals of the test body and go before the fixture.
  RoutingLog& log_;
};

// Logs the calls that a positions panel takes from its group. The name passed beside each address
// is left unnamed and never logged, so these tests make no statement about it.
class RoutingFakePositions final : public ws::Panel, public routing::PositionsTarget {
 public:
  RoutingFakePositions(std::string name, RoutingLog& log)
      : Panel(PanelKind::SmartPositions), name_(std::move(name)), log_(log) {}
  void set_round_focus(const sm::SmartMoneyRoundFocus& f) override { log_.push_back(name_ + " round " + f.coin); }
  void set_day_filter(const std::string& address, const std::string&, std::optional<std::int64_t> day) override {
    // An absent day is written as "none", which keeps a cleared filter distinct from a filter on
    // day 0.
    log_.push_back(name_ + " day " + address + " " + (day ? std::to_string(*day) : "none"));
  }
  void set_coin_history(const std::string& address, const std::string&, const std::string& coin) override {
    log_.push_back(name_ + " coin " + address + " " + coin);
  }
  void clear_coin_history(const std::string& address, const std::string&) override {
    log_.push_back(name_ + " coin cleared " + address);
  }

 private:
  std::string name_;
  RoutingLog& log_;
};

// Keeps the answers to import requests in a list of its own instead of the shared log, because the
// tests compare whole expected values and also count them: one request must give exactly one
// answer.
class RoutingFakeDiscovery final : public ws::Panel, public routing::ImportAnswerTarget {
 public:
  RoutingFakeDiscovery() : Panel(PanelKind::SmartDiscovery) {}
  // The value tells whether any overview took the wallet, the error carries the failure text. The
  // request that is being answered is ignored here.
  void apply_import_result(const sm::SmartMoneyImportRequested&, const std::expected<bool, std::string>& r) override {
    answers.push_back(r);
  }
  std::vector<std::expected<bool, std::string>> answers;
};

// An address hub that records what the routing tells it.
class RoutingFakeHub final : public routing::PanelAddressHub {
 public:
  // What the hub was last told about one panel. The receiver is reduced to whether a pointer was
  // given, so the record stays usable after the panel itself is destroyed.
  struct Registration {
    std::uint64_t workspace = 0;
    std::uint8_t group = 0;
    bool receiver = false;
  };
  void register_panel(std::uint64_t entity, std::uint64_t workspace, std::uint8_t group, ws::Panel* receiver) override {
    // Keyed by entity id, so registering the same entity again replaces its record.
    registrations[entity] = {workspace, group, receiver != nullptr};
  }
  void unregister(std::uint64_t entity) override { registrations.erase(entity); }
  void set_group(std::uint64_t entity, std::uint8_t group) override {
    // An unknown entity is skipped and not inserted. Otherwise a group change for a panel that
    // never joined would create a membership, and the tests that look for absent registrations
    // would see it.
    if (auto it = registrations.find(entity); it != registrations.end()) it->second.group = group;
  }
  // Repeats are kept on purpose: the tests count replays, so two replays into one panel must show
  // as two entries.
  void replay_selection(std::uint64_t entity) override { replays.push_back(entity); }
  void address_book_changed(std::uint64_t source, const sm::SmartMoneyAddressBookChanged&) override {
    changes_from.push_back(source);
  }
  // Stores the asking entity with the wallet, then answers the number a test has put in
  // import_takers. That lets a test choose between the "linked" and "saved only" outcomes without
  // building real overviews.
  std::size_t import_wallet(std::uint64_t source, const routing::SmartMoneyImported& imported) override {
    imports.emplace_back(source, imported.wallet);
    return import_takers;
  }
  void reload_address_from_cache(const std::string& address) override { reloaded.push_back(address); }

  std::map<std::uint64_t, Registration> registrations;
  std::vector<std::uint64_t> replays;
  std::vector<std::uint64_t> changes_from;
  std::vector<std::pair<std::uint64_t, routing::SelectedWallet>> imports;
  std::vector<std::string> reloaded;
  std::size_t import_takers = 0;  // what import_wallet answers
};

// Workspaces made by this fixture share one focus bus and one link hub. A value published in one
// workspace could therefore reach another, so the tests can check that the routing keeps them
// apart.
class SmartMoneyRouting : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt needs its application object before any widget is built, so this comes before everything
    // that may create a panel.
    qt_testing::app();
    ::setenv("LOCALAPPDATA", tmp_.path().c_str(), 1);
    // The layout and settings stores are process-wide. They are reset after the environment
    // variable points at the temporary directory, so that nothing kept from an earlier test
    // carries over into this one.
    quillmarch::layout::detail::reset_for_tests();
    quillmarch::config::detail::reset_store_for_tests();
    // The toast checks compare whole English sentences, so the locale has to be fixed.
    quillmarch::set_locale("en");
  }
  void TearDown() override {
    // Panel constructors are process-wide. add() clears its own after use; this also covers a test
    // that left add() early through an exception.
    for (PanelKind k : {PanelKind::Kline, PanelKind::SmartKline, PanelKind::SmartPositions, PanelKind::SmartDiscovery})
      ws::set_panel_constructor(k, nullptr);
    // The hooks installed by the tests capture locals of the test body by reference. They must be
    // dropped here, because those locals are already gone and a later publish would call into
    // them.
    routing::set_import_hooks({});
    quillmarch::layout::detail::reset_for_tests();
  }
  // Builds a real workspace with the routing attached to the recording hub, then drains the canvas
  // events from its creation so that a test starts from a settled state. Give each workspace of a
  // test its own id: the routing tells them apart although they share the bus.
  std::shared_ptr<ws::TradingWorkspace> routed(std::uint64_t id) {
    auto w =
        ws::TradingWorkspace::create(id, "w" + std::to_string(id), true, focus_, links_, {}, {routing::attacher(hub_)});
    w->process_canvas_events();
    return w;
  }
  // Adds a panel the next constructor call builds.
  ws::PanelId add(ws::TradingWorkspace& w, PanelKind kind, std::uint8_t group, std::function<ws::Panel*()> make) {
    // The constructor is installed only around this one add_panel call. Left in place, it would
    // also build later panels of the same kind that a test adds directly through add_panel.
    ws::set_panel_constructor(kind, std::move(make));
    const auto id = w.add_panel(kind, group, std::nullopt, 0, 0, 400, 300);
    ws::set_panel_constructor(kind, nullptr);
    return id;
  }
  ws::PanelId chart(ws::TradingWorkspace& w, std::uint8_t group, std::string name,
                    PanelKind kind = PanelKind::SmartKline) {
    // The name and kind are captured by value because the lambda is stored as a std::function
    // before it runs; only the log is reached through the fixture.
    return add(w, kind, group, [this, kind, name] { return new RoutingFakeChart(kind, name, log_); });
  }
  ws::PanelId positions(ws::TradingWorkspace& w, std::uint8_t group, std::string name) {
    return add(w, PanelKind::SmartPositions, group, [this, name] { return new RoutingFakePositions(name, log_); });
  }

  // Declared first and so destroyed last among these members: the directory is still there while
  // the others go.
  testkit::TempDir tmp_{"qm-routing"};
  quillmarch::focus_bus::FocusBus focus_;
  std::shared_ptr<quillmarch::link_hub::LinkHub> links_ = std::make_shared<quillmarch::link_hub::LinkHub>();
  std::shared_ptr<RoutingFakeHub> hub_ = std::make_shared<RoutingFakeHub>();
  RoutingLog log_;
};

// Each row publishes one value from the source and compares the complete log, so a missing
// delivery, an extra receiver and a wrong order all fail. The same table is run again once the
// source is unlinked, where every row must log nothing.
TEST_F(SmartMoneyRouting, EachValueReachesItsKindsInTheSendersGroupOfTheSameWorkspaceInOrder) {
  auto a = routed(1);
  auto b = routed(2);
  // The sender is itself a logging fake of a kind that takes these values. As no expected log has
  // a line starting with "src", the rows also prove that a panel does not get its own value back.
  const auto src = positions(*a, 2, "src");
  // Added before the chart, yet "chart round ETH" is expected ahead of "mate round ETH". The
  // delivery order follows the panel kinds and not the order in which panels were added.
  positions(*a, 2, "mate");
  positions(*a, 3, "elsewhere");
  chart(*a, 2, "chart");
  chart(*a, 3, "chart3");
  chart(*a, 2, "kline", PanelKind::Kline);  // a plain chart takes no wallet
  // Same group number and same bus as the source but another workspace, so a routing that compared
  // groups alone would log "foreign" lines.
  positions(*b, 2, "foreign");
  chart(*b, 2, "foreign-chart");
  // The raw pointer stays usable through the group moves below because the panel is never removed
  // while the table is in use.
  ws::Panel* source = a->panel(src);

  sm::SmartMoneyRoundFocus round;
  round.coin = "ETH";
  sm::SmartMoneyOrderFocus order;
  order.coin = "ETH";
  order.oid = 77;
  sm::SmartMoneyChartOverlay overlay;
  overlay.wallet = "0xabc";
  // Two default-made round trips are enough, since the fake chart logs only their count.
  overlay.rounds = std::vector<sm::data::RoundTrip>(2);
  // The publish functions hold references to the source and the values above, which is why the
  // table can be replayed after the source has changed group.
  const struct {
    const char* name;
    std::function<void()> publish;
    RoutingLog want;
  } cases[] = {
      {"round: the group's charts, then its other positions panels",
       [&] { source->publish(round); },
       {"chart round ETH", "mate round ETH"}},
      {"order", [&] { source->publish(order); }, {"chart order 77"}},
      {"overlay, in the chart's records", [&] { source->publish(overlay); }, {"chart overlay 0xabc 2"}},
      {"wallet picked", [&] { source->publish(sm::AddressSelected{}); }, {"chart clear"}},
      {"day",
       [&] {
         source->publish(sm::DaySelection{"0xabc", "n", 19'785});
       },
       {"mate day 0xabc 19785"}},
      {"day cleared",
       [&] {
         source->publish(sm::DaySelection{"0xabc", "n", std::nullopt});
       },
       {"mate day 0xabc none"}},
      {"coin history",
       [&] {
         source->publish(sm::CoinHistorySelection{"0xabc", "n", "SOL"});
       },
       {"mate coin 0xabc SOL"}},
      {"coin history left",
       [&] {
         source->publish(sm::CoinHistoryCleared{"0xabc", "n"});
       },
       {"mate coin cleared 0xabc"}},
  };
  for (const auto& c : cases) {
    // Cleared per case so that each comparison sees the deliveries of one publish only.
    log_.clear();
    c.publish();
    EXPECT_EQ(log_, c.want) << c.name;
  }
  // Unlinked, the source drives only itself.
  a->canvas().set_group(src, 0);
  // The group change is made on the canvas and reaches the routing through canvas events.
  // Publishing before they are processed would still go by the old group.
  a->process_canvas_events();
  for (const auto& c : cases) {
    log_.clear();
    c.publish();
    EXPECT_TRUE(log_.empty()) << c.name;
  }
  // Moved into group 3, it reaches group 3's panels.
  a->canvas().set_group(src, 3);
  a->process_canvas_events();
  log_.clear();
  source->publish(round);
  // "elsewhere" was added before "chart3" but is expected second, so the chart-first order holds
  // in this group as well.
  EXPECT_EQ(log_, (RoutingLog{"chart3 round ETH", "elsewhere round ETH"}));
}

// Covers the whole life of a hub membership: joining, book changes, moves by canvas and by
// command, closing one panel and dropping the workspace.
TEST_F(SmartMoneyRouting, PanelsJoinTheAddressHubByKindAndAPositionsPanelGetsItsGroupsWalletReplayed) {
  auto w = routed(5);
  // Three outcomes are told apart: true for a member registered with its panel pointer, false for
  // a member registered with a null receiver, and empty for a kind that never registers. A plain
  // bool could not separate the last two.
  struct Case {
    PanelKind kind;
    std::optional<bool> receiver;  // none: not a member
  };
  const std::vector<Case> cases = {{PanelKind::SmartMoney, true},
                                   {PanelKind::SmartPositions, true},
                                   {PanelKind::SmartHyperdash, false},
                                   {PanelKind::SmartDiscovery, false},
                                   {PanelKind::SmartSignals, {}},
                                   {PanelKind::SmartKline, {}},
                                   {PanelKind::Quote, {}}};
  std::map<PanelKind, ws::PanelId> ids;
  for (const auto& c : cases) {
    // Positions panels come from the fake, the other kinds from whatever constructor the workspace
    // uses by itself.
    const auto id = c.kind == PanelKind::SmartPositions ? positions(*w, 2, "p")
                                                        : w->add_panel(c.kind, 2, std::nullopt, 0, 0, 400, 300);
    ids[c.kind] = id;
    const auto entity = w->panel(id)->entity_id();
    auto reg = hub_->registrations.find(entity);
    // An assertion and not an expectation, because the iterator is dereferenced below for the
    // kinds that must be members.
    ASSERT_EQ(reg != hub_->registrations.end(), c.receiver.has_value()) << c.kind.title_key();
    if (!c.receiver) continue;
    EXPECT_EQ(reg->second.receiver, *c.receiver) << c.kind.title_key();
    EXPECT_EQ((std::pair{reg->second.workspace, reg->second.group}), (std::pair{w->canvas_id(), std::uint8_t{2}}));
  }
  // The canvas works with panel ids while the hub is keyed by entity ids. The entity ids are read
  // now, since the positions panel is removed later and its id is still needed to check that the
  // hub has dropped it.
  const auto overview = *w->entity_of(ids[PanelKind::SmartMoney]);
  const auto pos = *w->entity_of(ids[PanelKind::SmartPositions]);
  // Joining replays the group's wallet into the positions panel, and only into it.
  EXPECT_EQ(hub_->replays, (std::vector{pos}));

  // Book changes go to the hub from their panel.
  w->panel(ids[PanelKind::SmartMoney])->publish(sm::SmartMoneyAddressBookChanged{});
  w->panel(ids[PanelKind::SmartPositions])->publish(sm::SmartMoneyAddressBookChanged{});
  EXPECT_EQ(hub_->changes_from, (std::vector{overview, pos}));

  // A move changes the membership's group and replays again; an overview's move replays nothing.
  w->canvas().set_group(ids[PanelKind::SmartPositions], 99);
  w->canvas().set_group(ids[PanelKind::SmartMoney], 1);
  w->process_canvas_events();
  EXPECT_EQ(hub_->registrations.at(pos).group, 99);
  EXPECT_EQ(hub_->registrations.at(overview).group, 1);
  // The second entry comes from the move to group 99. The overview moved in the same batch of
  // events and added nothing.
  EXPECT_EQ(hub_->replays, (std::vector{pos, pos}));
  // An MCP command that moves panels does the same.
  const std::array<PanelKind, 1> kinds{PanelKind::SmartPositions};
  // Unlike a move on the canvas, this one needs no process_canvas_events before the hub shows the
  // new group.
  w->set_groups_for_mcp_kinds(kinds, 3);
  EXPECT_EQ(hub_->registrations.at(pos).group, 3);
  EXPECT_EQ(hub_->replays, (std::vector{pos, pos, pos}));

  // Closing a panel leaves the hub; dropping the workspace leaves it for every panel.
  w->canvas().remove(ids[PanelKind::SmartPositions]);
  w->process_canvas_events();
  EXPECT_FALSE(hub_->registrations.contains(pos));
  // The test holds the workspace through this pointer, so the reset destroys it. The overview,
  // hyperdash and discovery panels are still registered at this point and must all leave.
  w.reset();
  EXPECT_TRUE(hub_->registrations.empty());
}

// The kind and text of every toast shown since the recorder was made, oldest first.
class RoutingToastRecorder {
 public:
  // The toast manager is global and may still hold toasts of earlier tests or cases. Remembering
  // the highest sequence number separates old from new: with 4 and 7 present, only toasts from 8
  // on are reported.
  RoutingToastRecorder() {
    for (const auto& t : ui_baseui::ToastManager::global().state().toasts) since_ = std::max(since_, t.seq);
  }
  std::vector<std::pair<ui_baseui::ToastKind, std::string>> shown() const {
    std::vector<ui_baseui::Toast> list;
    for (const auto& t : ui_baseui::ToastManager::global().state().toasts)
      if (t.seq > since_) list.push_back(t);
    // The manager's own list order is not relied on; sorting by sequence number gives the order in
    // which the toasts were shown, which the import tests compare.
    std::ranges::sort(list, {}, &ui_baseui::Toast::seq);
    std::vector<std::pair<ui_baseui::ToastKind, std::string>> out;
    for (const auto& t : list) out.emplace_back(t.kind, t.title);
    return out;
  }

 private:
  std::uint64_t since_ = 0;
};

// What the two recording hooks were given, each entry led by the request's operation id. The
// second part is the number of overviews that took the wallet, or the error text of a failed
// import.
struct RoutingImportLog {
  std::vector<std::pair<std::string, std::uint64_t>> linked;
  std::vector<std::pair<std::string, std::string>> failed;
};

using ui_baseui::ToastKind;
using RoutingToasts = std::vector<std::pair<ToastKind, std::string>>;

// Follows one request from publish to its effects: the save hook's result decides whether the hub,
// the linked-count hook, the cache reload, the panel's answer and the toasts follow, or the
// failure hook, an error answer and one warning.
TEST_F(SmartMoneyRouting, DiscoveryImportBroadcastsRecordsAnswersAndToasts) {
  auto w = routed(5);
  const auto id = add(*w, PanelKind::SmartDiscovery, 1, [] { return new RoutingFakeDiscovery; });
  auto* panel = dynamic_cast<RoutingFakeDiscovery*>(w->panel(id));
  ASSERT_TRUE(panel);
  // Kept because the panel is removed before the last publish, when its pointer may no longer be
  // used.
  const auto entity = panel->entity_id();

  struct Case {
    std::string name;
    std::expected<routing::SmartMoneyImported, std::string> saved;
    std::size_t takers;
    std::expected<bool, std::string> answer;
    RoutingToasts toasts;
  };
  // Builds a successful save result. The reused pair holds fills and then coverage intervals, so
  // {42, 3} reads as "reused 42 fills across 3 coverage intervals". With neither a pair nor an
  // error there is no history toast.
  auto ok = [](std::string note, std::optional<std::pair<std::uint64_t, std::uint64_t>> reused,
               std::optional<std::string> reuse_error) {
    routing::SmartMoneyImported i;
    i.wallet = {"0xabc", std::move(note)};
    i.history_reused = reused;
    i.history_reuse_error = std::move(reuse_error);
    return std::expected<routing::SmartMoneyImported, std::string>(std::move(i));
  };
  // A save that no overview picked up is still a success: the answer is the value false, not an
  // error, and only the toast is a warning. The takers column feeds the hub, and the recorded
  // linked count must equal it.
  const std::vector<Case> cases = {
      {"saved only, history reused",
       ok("w0", std::pair{42, 3}, std::nullopt),
       0,
       false,
       {{ToastKind::Warning, "Saved w0, but no Smart Money Overview is linked in the same group"},
        {ToastKind::Success, "Candidate history ready: reused 42 fills across 3 coverage intervals"}}},
      {"linked, reuse failed, blank note names the address",
       ok("  ", std::nullopt, "disk full"),
       2,
       true,
       {{ToastKind::Success, "Added to smart money watch: 0xabc"},
        {ToastKind::Warning,
         "Address was imported, but candidate history reuse failed; local backfill will continue: "
         "disk full"}}},
      {"linked, nothing to tell of the history",
       ok("w0", std::nullopt, std::nullopt),
       1,
       true,
       {{ToastKind::Success, "Added to smart money watch: w0"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RoutingImportLog log;
    routing::ImportHooks hooks;
    // Captures the current case and log by reference. Every pass installs fresh hooks before it
    // publishes, so none is called after its pass has ended.
    hooks.save_discovery = [&](const sm::SmartMoneyImportRequested&) { return c.saved; };
    hooks.record_linked_overviews = [&](const sm::SmartMoneyImportRequested& r, std::uint64_t n) {
      log.linked.emplace_back(r.operation_id, n);
    };
    hooks.record_failed_import = [&](const sm::SmartMoneyImportRequested& r, const std::string& e) {
      log.failed.emplace_back(r.operation_id, e);
    };
    routing::set_import_hooks(std::move(hooks));
    hub_->import_takers = c.takers;
    hub_->imports.clear();
    hub_->reloaded.clear();
    panel->answers.clear();
    // Made just before the publish, so toasts from the previous case are left out.
    RoutingToastRecorder toasts;
    // The request spells the address 0xABC while the saved wallet says 0xabc. The reload check
    // below expects the lower-case form, which shows that the saved result is used from here on
    // and not the request.
    panel->publish(sm::SmartMoneyImportRequested{"op-1", "0xABC", "w0", "run-1", 5});
    ASSERT_EQ(hub_->imports.size(), 1u);
    EXPECT_EQ(hub_->imports.at(0).first, entity);
    EXPECT_EQ(hub_->reloaded, std::vector<std::string>{"0xabc"});
    // The count is recorded even when it is 0, as in the first case; a save without a linked
    // overview is not treated as a failed import.
    EXPECT_EQ(log.linked, (std::vector<std::pair<std::string, std::uint64_t>>{{"op-1", c.takers}}));
    EXPECT_TRUE(log.failed.empty());
    ASSERT_EQ(panel->answers.size(), 1u);
    EXPECT_EQ(panel->answers[0], c.answer);
    // Compares order too: the toast about the link comes first, the one about the candidate
    // history second.
    EXPECT_EQ(toasts.shown(), c.toasts);
  }

  // A failed import records the failure, answers the error and touches no hub.
  RoutingImportLog log;
  routing::ImportHooks hooks;
  // The error text made here must arrive unchanged in three places: the failure record, the
  // panel's answer and the tail of the toast.
  hooks.save_discovery = [](const sm::SmartMoneyImportRequested&) {
    return std::expected<routing::SmartMoneyImported, std::string>(std::unexpected(std::string("没有 analysis_run")));
  };
  hooks.record_linked_overviews = [&](const sm::SmartMoneyImportRequested& r, std::uint64_t n) {
    log.linked.emplace_back(r.operation_id, n);
  };
  hooks.record_failed_import = [&](const sm::SmartMoneyImportRequested& r, const std::string& e) {
    log.failed.emplace_back(r.operation_id, e);
  };
  routing::set_import_hooks(std::move(hooks));
  hub_->imports.clear();
  hub_->reloaded.clear();
  panel->answers.clear();
  RoutingToastRecorder toasts;
  panel->publish(sm::SmartMoneyImportRequested{"op-2", "0xabc", "w0", std::nullopt, 0});
  EXPECT_TRUE(hub_->imports.empty());
  EXPECT_TRUE(hub_->reloaded.empty());
  EXPECT_TRUE(log.linked.empty());
  EXPECT_EQ(log.failed, (std::vector<std::pair<std::string, std::string>>{{"op-2", "没有 analysis_run"}}));
  ASSERT_EQ(panel->answers.size(), 1u);
  EXPECT_EQ(panel->answers[0], (std::expected<bool, std::string>(std::unexpected(std::string("没有 analysis_run")))));
  EXPECT_EQ(toasts.shown(), (RoutingToasts{{ToastKind::Warning, "Smart money import failed: 没有 analysis_run"}}));

  // An import whose source panel has closed meanwhile answers no one; its toasts still show.
  routing::set_import_hooks({});
  w->canvas().remove(id);
  w->process_canvas_events();
  RoutingToastRecorder after;
  // Published straight on the bus under the old entity id, as the panel that would normally send
  // it is gone.
  w->bus().publish(entity, sm::SmartMoneyImportRequested{"op-3", "0xabc", "", std::nullopt, 0});
  // With the hooks cleared there is no save function, so the import ends as a failure; the missing
  // failure hook and the missing panel must not keep its toast from showing.
  EXPECT_EQ(after.shown(), (RoutingToasts{{ToastKind::Warning, "Smart money import failed: 聪明钱地址簿不可用"}}));
}

// Differs from the discovery flow in that no answer goes back to the panel and no import records
// are written; the hub and the toasts are what can be observed.
TEST_F(SmartMoneyRouting, HyperdashImportBroadcastsFromItsPanelAndToasts) {
  auto w = routed(5);
  const auto id = w->add_panel(PanelKind::SmartHyperdash, 2, std::nullopt, 0, 0, 400, 300);
  auto* panel = w->panel(id);
  // Held by reference in the hook, so assigning to it below changes the next import from failing
  // to succeeding without installing new hooks.
  std::expected<routing::SmartMoneyImported, std::string> saved = std::unexpected(std::string("地址无效"));
  routing::ImportHooks hooks;
  hooks.import_hyperdash = [&](const sm::SmartMoneyHyperdashImportRequested&) { return saved; };
  routing::set_import_hooks(std::move(hooks));

  {
    RoutingToastRecorder toasts;
    panel->publish(sm::SmartMoneyHyperdashImportRequested{"0xbad", "x"});
    EXPECT_TRUE(hub_->imports.empty());
    EXPECT_EQ(toasts.shown(), (RoutingToasts{{ToastKind::Warning, "Smart money import failed: 地址无效"}}));
  }
  routing::SmartMoneyImported ok;
  // The empty note makes the toasts name the address, as a blank one does for a discovery import.
  ok.wallet = {"0xdef", ""};
  saved = ok;
  for (std::size_t takers : {0u, 1u}) {
    hub_->import_takers = takers;
    hub_->imports.clear();
    RoutingToastRecorder toasts;
    panel->publish(sm::SmartMoneyHyperdashImportRequested{"0xdef", ""});
    ASSERT_EQ(hub_->imports.size(), 1u);
    EXPECT_EQ(hub_->imports[0].first, panel->entity_id());
    EXPECT_TRUE(hub_->reloaded.empty());  // only a discovery import reloads from the cache
    // With 0 takers the save is reported as a warning, with 1 as a success; the hub is asked in
    // both cases because only its answer tells them apart.
    const auto expected = takers ? std::pair{ToastKind::Success, std::string("Added to smart money watch: 0xdef")}
                                 : std::pair{ToastKind::Warning, std::string("Saved 0xdef, but no Smart Money Overview "
                                                                             "is linked in the same group")};
    EXPECT_EQ(toasts.shown(), (RoutingToasts{expected}));
  }
}

// ---- the MCP wallet chart ------------------------------------------------------------------------

namespace ui = vorn_mcp::modules::quillmarch_ui;
namespace cmd = ui::command;
using MK = ui::QuillmarchPanelKind;
using routing_tests::PlaceholderOverview;
using workspace_tests::kEth;

// The private workspace with the routing attached over recording scopes; the overview kind is
// the recording placeholder.
class McpWalletChart : public workspace_tests::McpWorkspaceTest {
 protected:
  // No panel address hub is given, only the wallet scopes. In this class the member address_hub_
  // holds those scopes.
  ws::WorkspaceServices services() override { return {routing::attacher(nullptr, address_hub_)}; }
  void SetUp() override {
    // Installed ahead of the base SetUp so that an overview built there would already be the
    // placeholder. The scopes are bound after it, because they need the workspace held in w_.
    ws::set_panel_constructor(PanelKind::SmartMoney, [] { return new PlaceholderOverview; });
    McpWorkspaceTest::SetUp();
    address_hub_->scope_of = routing_tests::scope_in(w_);
  }
  void TearDown() override {
    ws::set_panel_constructor(PanelKind::SmartMoney, nullptr);
    McpWorkspaceTest::TearDown();
  }

  std::shared_ptr<routing_tests::FakeWalletScopes> address_hub_ = std::make_shared<routing_tests::FakeWalletScopes>();
};

// "0x" and 40 hex digits, 42 characters in all.
const std::string kWallet = "0x" + std::string(40, 'b');

// An overview whose selection fails the way the real panel reports a refused wallet.
class RefusingOverview : public ws::PlaceholderPanel, public routing::McpWalletTarget {
 public:
  RefusingOverview() : PlaceholderPanel(PanelKind::SmartMoney) {}
  std::expected<routing::SelectedWallet, std::string> select_address_for_mcp(const std::string&,
                                                                             const std::optional<std::string>&,
                                                                             bool) override {
    // The command must fail with exactly this text, so the wording of the refusal reaches the
    // caller unaltered.
    return std::unexpected(std::string("address book is full"));
  }
};

// Runs the command three times: without a known market, on an empty workspace, and again with
// another wallet. The arguments are the address, note, coin, interval, whether to apply the
// layout, and the group.
TEST_F(McpWalletChart, OpenWalletChartSelectsTheWalletInTheGroupsOverviewAndReportsIt) {
  auto& hub = address_hub_;

  // Without a market nothing changes, not even with the layout step.
  EXPECT_EQ(fails(cmd::OpenWalletChart{kWallet, "whale", "ETH", "4h", true, 99}),
            "market ETH is not available in Quillmarch's current universe");
  // The market is checked before the layout and panel steps, so a refused command leaves the
  // workspace empty.
  EXPECT_TRUE(panels().empty());

  const auto m = run(cmd::OpenWalletChart{kWallet, "whale", "ETH", "4h", true, 99}, kEth);
  EXPECT_EQ(m.opened_panels, (std::vector{MK::SmartMoneyOverview, MK::SmartMoneyPositions, MK::SmartMoneyKline}));
  const auto snap = w_->mcp_snapshot();
  // The order matters to the rest of the test: index 0 is used as the overview and index 2 as the
  // chart.
  ASSERT_EQ(kinds(snap.panels), (std::vector{MK::SmartMoneyOverview, MK::SmartMoneyPositions, MK::SmartMoneyKline}));
  EXPECT_EQ((std::tuple{snap.panels[2].x, snap.panels[2].y}), (std::tuple{360.0f, 260.0f}));  // the research preset

  auto* overview = dynamic_cast<PlaceholderOverview*>(w_->panel(snap.panels[0].panel_id));
  ASSERT_TRUE(overview);
  EXPECT_EQ(overview->selected, (routing::SelectedWallet{kWallet, "whale"}));
  EXPECT_EQ(overview->selected_for_user_workspace, false);  // the workspace belongs to a principal
  ASSERT_EQ(hub->remembered.size(), 1u);
  // The selection is remembered under the overview's entity id, not its panel id.
  EXPECT_EQ(hub->remembered[0].first, *w_->entity_of(snap.panels[0].panel_id));

  auto* chart = dynamic_cast<ws::ChartPanel*>(w_->panel(snap.panels[2].panel_id));
  ASSERT_TRUE(chart);
  EXPECT_EQ(chart->settings_snapshot().interval, "4h");
  EXPECT_EQ(snap.selected_markets, (std::vector<ui::QuillmarchUiMarketSelection>{{99, "ETH", "4h"}}));
  EXPECT_EQ(snap.selected_wallets, (std::vector<ui::QuillmarchUiWalletSelection>{{99, kWallet, "whale"}}));

  // A second call reuses the panels; a new wallet replaces the group's selection.
  const auto before = w_->mcp_snapshot().revision;
  // The first 41 characters are "0x" and 39 b's; the added "c" brings it back to 42, a different
  // wallet of the same valid length.
  run(cmd::OpenWalletChart{kWallet.substr(0, 41) + "c", "", "ETH", "4h", false, 99}, kEth);
  const auto again = w_->mcp_snapshot();
  EXPECT_EQ(again.panels.size(), 3u);
  EXPECT_EQ(again.selected_wallets,
            (std::vector<ui::QuillmarchUiWalletSelection>{{99, kWallet.substr(0, 41) + "c", ""}}));
  // One command counts as one revision, even though it changes both the overview and the
  // remembered wallet.
  EXPECT_EQ(again.revision, before + 1);
}

TEST_F(McpWalletChart, OpenWalletChartInGroupZeroSelectsButRemembersNothing) {
  auto& hub = address_hub_;
  run(cmd::OpenWalletChart{kWallet, "", "ETH", "1h", false, 0}, kEth);
  const auto snap = w_->mcp_snapshot();
  ASSERT_EQ(snap.panels.size(), 3u);
  for (const auto& p : snap.panels) EXPECT_EQ(p.group, 0);
  auto* overview = dynamic_cast<PlaceholderOverview*>(w_->panel(snap.panels[0].panel_id));
  ASSERT_TRUE(overview && overview->selected);
  EXPECT_TRUE(hub->remembered.empty());  // group 0 has no scope
  // The overview did select the wallet, but the snapshot takes its wallets from the scopes and not
  // from the panels, so there is nothing to report.
  EXPECT_TRUE(snap.selected_wallets.empty());
}

TEST_F(McpWalletChart, OpenWalletChartFailuresEndTheCommandAfterTheirStep) {
  struct Case {
    std::function<ws::Panel*()> overview;
    std::string text;
  };
  // The second row is a panel of the right kind that does not implement McpWalletTarget. The kind
  // alone is not enough to take a wallet, and the command says that the overview is unavailable.
  const std::vector<Case> cases = {
      {[] { return new RefusingOverview; }, "address book is full"},
      {[] { return new ws::PlaceholderPanel(PanelKind::SmartMoney); }, "smart-money overview panel is unavailable"},
  };
  for (const auto& c : cases) {
    // Replaces the placeholder that the fixture installed for this kind.
    ws::set_panel_constructor(PanelKind::SmartMoney, c.overview);
    // Empties the workspace between cases. The command reuses panels that are already open, so
    // without this the second case would meet the first case's overview and its own constructor
    // would never run.
    run(cmd::ApplyLayout{{ui::QuillmarchUiLayoutSpec::Preset{ui::QuillmarchLayoutPreset::Blank}}});
    EXPECT_EQ(fails(cmd::OpenWalletChart{kWallet, "", "ETH", "1h", true, 99}, kEth), c.text);
    // Not transactional: the panels of the earlier steps stay; no wallet or market is reported.
    const auto snap = w_->mcp_snapshot();
    EXPECT_EQ(snap.panels.size(), 3u) << c.text;
    EXPECT_TRUE(snap.selected_wallets.empty()) << c.text;
    // The market is not reported either, so the wallet step comes before the one that selects the
    // market.
    EXPECT_TRUE(w_->mcp_market_selections().empty()) << c.text;
  }
  ws::set_panel_constructor(PanelKind::SmartMoney, {});
}

TEST_F(McpWalletChart, WalletsOfProcessWideScopesAreReadFromTheirGroups) {
  // Private workspaces only hold groups 0 and 99; a user workspace's groups 1 to 3 read the
  // process-wide scopes.
  auto hub = address_hub_;
  // The scope is looked up with workspace 0 but read below by workspace 9: for group 2 the
  // workspace id makes no difference.
  hub->selections[*ws::link_scope(0, 2)] = {kWallet, "shared"};
  quillmarch::focus_bus::FocusBus user_bus;
  auto user = ws::TradingWorkspace::create(9, "user", true, user_bus, hub_, {}, {routing::attacher(nullptr, hub)});
  user->add_panel(PanelKind::SmartMoney, 2, std::nullopt, 0, 0, 300, 300);
  // A panel in group 0 that must not add an entry to the reported wallets.
  user->add_panel(PanelKind::Quote, 0, std::nullopt, 0, 0, 300, 300);
  EXPECT_EQ(user->mcp_snapshot().selected_wallets,
            (std::vector<ui::QuillmarchUiWalletSelection>{{2, kWallet, "shared"}}));
  EXPECT_EQ(ws::link_scope(5, 0), std::nullopt);
  // Group 99 is private to its workspace, so its scope is the workspace id itself, while group 0
  // has none.
  EXPECT_EQ(ws::link_scope(5, 99), 5u);

  EXPECT_TRUE(user->apply_mcp_command(cmd::OpenWalletChart{kWallet, "mine", "ETH", "1h", false, 99}, kEth));
  auto* overview = dynamic_cast<PlaceholderOverview*>(user->panel(user->mcp_snapshot().panels.at(0).panel_id));
  ASSERT_TRUE(overview);
  // The counterpart of the private workspace, where the same flag arrives as false.
  EXPECT_EQ(overview->selected_for_user_workspace, true);
}

// ---- the wallet chart tool end to end --------------------------------------------------------

namespace bj = boost::json;

// The host's workspaces with the routing attached over recording scopes; the overview kind is
// the recording placeholder.
class McpWalletEndToEnd : public workspace_tests::McpEndToEndTest {
 protected:
  // The base SetUp runs first because it provides host_. The two functions capture the scopes by
  // value, so the host can go on calling them whatever happens to the fixture's own pointer.
  void SetUp() override {
    McpEndToEndTest::SetUp();
    ws::set_panel_constructor(PanelKind::SmartMoney, [] { return new routing_tests::PlaceholderOverview; });
    host_->services = [scopes = address_hub_] { return ws::WorkspaceServices{routing::attacher(nullptr, scopes)}; };
    host_->opened = [scopes = address_hub_](const std::shared_ptr<ws::TradingWorkspace>& w) {
      // Rebinds the scopes to the workspace just handed over, so after the private tab is closed
      // and replaced they follow the new one.
      scopes->scope_of = routing_tests::scope_in(w);
    };
  }
  void TearDown() override {
    ws::set_panel_constructor(PanelKind::SmartMoney, nullptr);
    McpEndToEndTest::TearDown();
  }

  std::shared_ptr<routing_tests::FakeWalletScopes> address_hub_ = std::make_shared<routing_tests::FakeWalletScopes>();
};

// Drives the tools with JSON arguments through save, close and reopen, then compares the reopened
// panels with the saved ones.
TEST_F(McpWalletEndToEnd, ASavedLayoutComesBackWithTheNextPrivateTab) {
  const auto opened = call("quillmarch_ui_open_wallet_chart",
                           R"({"address":"0xABCDEF0123456789abcdef0123456789ABCDEF01","note":" whale ","coin":"BTC"})");
  ASSERT_EQ(code(opened), "") << bj::serialize(opened);
  // The address was sent in mixed case and the note as " whale ". The expected text shows the
  // address in lower case, the note trimmed, and group 99 used as the arguments name none.
  EXPECT_EQ(bj::serialize(data(opened).at("workspace").at("selected_wallets")),
            R"([{"group":99,"address":"0xabcdef0123456789abcdef0123456789abcdef01","note":"whale"}])");

  // A wait for the wallet finds it in the selection (letters compared without case).
  EXPECT_EQ(code(call("quillmarch_ui_wait", R"({"address":"0xABCDEF0123456789ABCDEF0123456789ABCDEF01"})")), "");

  const auto dashboard = call("quillmarch_ui_open_account_dashboard", R"({"apply_layout":false})");
  EXPECT_EQ(bj::serialize(data(dashboard)),
            R"({"account_configured":false,"opened_panels":["smart_money_positions","audit_log"]})");

  const auto saved = call("quillmarch_ui_save_layout", "{}");
  ASSERT_EQ(code(saved), "") << bj::serialize(saved);
  EXPECT_EQ(data(saved).at("layout_saved"), true);
  // Copied out of the answer, so it still holds the old panels after the tab is closed.
  const auto before = data(saved).at("workspace").at("panels");

  host_->close_private_tab("agent-1");
  // Asking for the state must not open a tab by itself; the workspace stays null until the ensure
  // call.
  EXPECT_TRUE(call("quillmarch_ui_get_state", "{}").at("data").at("workspace").is_null());

  const auto again = call("quillmarch_ui_ensure_workspace", "{}");
  ASSERT_EQ(code(again), "") << bj::serialize(again);
  EXPECT_EQ(data(again).at("workspace").at("workspace_id").to_number<std::uint64_t>(), 3u);  // a new tab
  const auto& after = data(again).at("workspace").at("panels").as_array();
  // The sizes are asserted first because the loop indexes both arrays together. Comparing by
  // position also checks that the panel order survives.
  ASSERT_EQ(after.size(), before.as_array().size());
  for (std::size_t i = 0; i < after.size(); ++i)
    for (const char* key : {"kind", "x", "y", "width", "height", "group", "z_index"})
      EXPECT_EQ(after[i].at(key), before.as_array()[i].at(key)) << i << " " << key;
}

// ---- the layout restore ------------------------------------------------------------------------

namespace lay = quillmarch::layout;

class RoutedLayoutRestore : public workspace_tests::OwnSettingsTest {
 protected:
  RoutedLayoutRestore() : OwnSettingsTest("qm-routed-restore") {}
  // The title is the key under which the layout is stored, so a test has to store its panels under
  // that title before it calls this.
  std::shared_ptr<ws::TradingWorkspace> make(std::uint64_t id, std::string title) {
    // Attached without an address hub; the restore test needs only the routing's rule on positions
    // panels.
    auto w = ws::TradingWorkspace::create(id, std::move(title), false, bus_, hub_, {}, {routing::attacher(nullptr)});
    w->process_canvas_events();
    return w;
  }
  static std::vector<std::string> titles(const ws::TradingWorkspace& w) {
    std::vector<std::string> out;
    for (const auto& s : w.canvas().snapshot()) out.push_back(s.title);
    return out;
  }

  quillmarch::focus_bus::FocusBus bus_;
  std::shared_ptr<quillmarch::link_hub::LinkHub> hub_ = std::make_shared<quillmarch::link_hub::LinkHub>();
};

TEST_F(RoutedLayoutRestore, RestoresStoredPanelsAndDropsDuplicatesAndUnknowns) {
  // Five entries become three panels. "panel_positions" returns as "panel_smart_positions", which
  // makes the second entry a duplicate that is dropped; "panel_watchlist" returns as
  // "panel_market_table"; the unknown key is skipped; the chart is kept with its settings.
  lay::set_panels("t", {{"panel_positions", 1, 2, 300, 200, 3, std::nullopt},
                        {"panel_smart_positions", 5, 5, 300, 200, 99, std::nullopt},
                        {"panel_watchlist", 0, 0, 400, 300, 2, std::nullopt},
                        {"panel_nonsense", 0, 0, 400, 300, 2, std::nullopt},
                        {"panel_kline", 10, 20, 500, 400, 1, ws::seed_kline("4h", true)}});
  auto w = make(7, "t");
  EXPECT_EQ(titles(*w), (std::vector<std::string>{"panel_smart_positions", "panel_market_table", "panel_kline"}));
  const auto snap = w->canvas().snapshot();
  // Group 3 and the bounds 1, 2, 300, 200 belong to the first stored entry. They show that the
  // earlier of the two positions panels wins, not the one stored under the current key with group
  // 99.
  EXPECT_EQ(snap[0].group, 3);
  EXPECT_EQ(snap[0].bounds, (ui_floating::Bounds{1, 2, 300, 200}));
  // Nothing saved yet the list was restored; the next save writes the canonical keys.
  w->persist_layout();
  auto stored = lay::panels_for("t");
  ASSERT_EQ(stored->size(), 3u);
  EXPECT_EQ((*stored)[1].kind, "panel_market_table");
  // Asserted before it is dereferenced. The 4h interval has then gone through both the restore and
  // the save.
  ASSERT_TRUE((*stored)[2].kline);
  EXPECT_EQ((*stored)[2].kline->interval, "4h");
}

}  // namespace
