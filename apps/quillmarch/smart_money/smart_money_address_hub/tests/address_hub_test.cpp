// The address hub's deliveries between panels of several workspaces, with fake sinks that
// record what they were handed; and its workspace side with real panel widgets.
#include <gtest/gtest.h>

#include <functional>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/smart_money_address_hub.hpp>
#include <quillmarch/smart_money_workspace_hub.hpp>

namespace hub = quillmarch::smart_money_address_hub;
using hub::AddressBook;
using hub::SmartAddress;
using quillmarch::smart_money::SmartMoneyImportOperation;

namespace {

// Addresses made of digits only, so letter case plays no part in these tests.
const std::string W1 = "0x" + std::string(40, '1');
const std::string W2 = "0x" + std::string(40, '2');
const std::string W3 = "0x" + std::string(40, '3');
const std::string Stranger = "0x" + std::string(40, '9');

// The note comes from the first character after 0x, so W2 gets "note 2". Tests use this to tell
// the book's entry from one passed in. The list must not be empty, because the first address
// becomes the selected one.
AddressBook book_of(std::vector<std::string> addresses) {
  AddressBook b;
  for (const auto& a : addresses) b.addresses.push_back(SmartAddress::make(a, "note " + a.substr(2, 1)));
  b.selected = b.addresses.front().address;
  return b;
}

// What one call handed over, reduced to addresses and the operation id so that it compares easily.
struct Delivery {
  std::vector<std::string> book;
  std::optional<std::string> wallet;
  std::optional<std::string> import;
};

class FakeSink : public hub::SmartMoneyAddressSink {
 public:
  bool takes = true;  // answer for a delivered wallet
  std::string shows;  // the wallet shown, for cache reloads
  std::vector<Delivery> got;
  // Runs once, inside the next delivery, to call the hub in the middle of a round.
  std::function<void()> during_delivery;
  bool deliver(const AddressBook& book, const std::optional<SmartAddress>& selected,
               const std::optional<SmartMoneyImportOperation>& import) override {
    Delivery d;
    for (const auto& e : book.addresses) d.book.push_back(e.address);
    if (selected) d.wallet = selected->address;
    if (import) d.import = import->operation_id;
    got.push_back(std::move(d));
    // The hook is cleared before it runs, so a delivery that it causes to this same sink does not
    // start it again.
    if (during_delivery) std::exchange(during_delivery, nullptr)();
    // A delivery of the book alone is answered false, so the totals count wallets taken and not
    // calls made.
    return selected && takes;
  }
  bool reload_from_cache_if_current(std::string_view address) override { return shows == address; }
};

// A hub that already knows W1 and W2 but has not broadcast yet, plus the fake sinks by panel id.
struct Panels {
  hub::SmartMoneyAddressHub h{book_of({W1, W2})};
  std::map<std::uint64_t, std::shared_ptr<FakeSink>> sinks;
  // With sink set to false the panel is registered as a source only; it returns null and is left
  // out of the map.
  std::shared_ptr<FakeSink> add(std::uint64_t id, std::uint64_t ws, std::uint8_t group, bool sink = true) {
    auto s = sink ? std::make_shared<FakeSink>() : nullptr;
    h.register_panel(id, ws, group, s);
    if (s) sinks[id] = s;
    return s;
  }
  // The note "picked" differs from the book's notes, which shows whose entry the hub keeps.
  std::optional<SmartAddress> entry(const std::string& a) { return SmartAddress::make(a, "picked"); }
};

// Each case sends one broadcast through a fresh set of seven panels, then checks the answer count
// and what each sink received.
TEST(AddressHub, BroadcastsReachTheBookEverywhereAndTheWalletOnlyWithinTheScope) {
  struct Case {
    const char* name;
    std::uint64_t source;
    std::optional<std::string> wallet;
    std::size_t taken;
    // panel -> wallet delivered (nullopt: book only); a panel absent got nothing
    std::map<std::uint64_t, std::optional<std::string>> want;
  };
  // 1: overview, group 1, workspace A; 2: positions, group 1, workspace A; 3: overview unlinked;
  // 4: positions, group 1, workspace B; 5, 6: group 99 of A and of B; 7: discovery (no sink), group 1.
  const std::vector<Case> cases = {
      {"linked source", 1, W2, 2, {{2, W2}, {3, std::nullopt}, {4, W2}, {5, std::nullopt}, {6, std::nullopt}}},
      {"unlinked source",
       3,
       W2,
       0,
       {{1, std::nullopt}, {2, std::nullopt}, {4, std::nullopt}, {5, std::nullopt}, {6, std::nullopt}}},
      {"workspace group",
       5,
       W1,
       0,
       {{1, std::nullopt}, {2, std::nullopt}, {3, std::nullopt}, {4, std::nullopt}, {6, std::nullopt}}},
      {"no wallet",
       1,
       std::nullopt,
       0,
       {{2, std::nullopt}, {3, std::nullopt}, {4, std::nullopt}, {5, std::nullopt}, {6, std::nullopt}}},
      {"sinkless source",
       7,
       W1,
       2,
       {{1, W1}, {2, W1}, {3, std::nullopt}, {4, W1}, {5, std::nullopt}, {6, std::nullopt}}},
      {"unregistered source",
       42,
       W1,
       0,
       {{1, std::nullopt},
        {2, std::nullopt},
        {3, std::nullopt},
        {4, std::nullopt},
        {5, std::nullopt},
        {6, std::nullopt}}},
  };
  for (const auto& c : cases) {
    Panels p;
    p.add(1, 100, 1);
    p.add(2, 100, 1);
    p.add(3, 100, 0);
    p.add(4, 200, 1);
    p.add(5, 100, 99);
    p.add(6, 200, 99);
    p.add(7, 100, 1, false);
    // This makes the counts differ from the number of targets: with source 7 the wallet goes to
    // panels 1, 2 and 4, but only 2 and 4 answer true, so the total is 2.
    p.sinks[1]->takes = false;  // an overview that shows the wallet but answers no
    const auto taken = p.h.broadcast(c.source, book_of({W1, W2}), c.wallet ? p.entry(*c.wallet) : std::nullopt, {});
    EXPECT_EQ(taken, c.taken) << c.name;
    for (const auto& [id, sink] : p.sinks) {
      auto want = c.want.find(id);
      // The source is the panel missing from the expectations, since a broadcast does not return
      // to its sender.
      if (want == c.want.end()) {
        EXPECT_TRUE(sink->got.empty()) << c.name << " panel " << id;
        continue;
      }
      ASSERT_EQ(sink->got.size(), 1u) << c.name << " panel " << id;
      EXPECT_EQ(sink->got[0].wallet, want->second) << c.name << " panel " << id;
      EXPECT_EQ(sink->got[0].book, (std::vector{W1, W2})) << c.name << " panel " << id;
    }
  }
}

TEST(AddressHub, JoiningAScopeShowsItsWalletAndNothingBeforeTheFirstBroadcast) {
  Panels p;
  auto early = p.add(1, 100, 3);
  EXPECT_TRUE(early->got.empty());  // no broadcast yet, no selection
  p.add(2, 100, 2, false);
  // The source has no sink, yet its group still fixes the scope that W2 is stored under.
  p.h.broadcast(2, book_of({W1, W2}), p.entry(W2), {});
  auto joined = p.add(3, 100, 2);
  ASSERT_EQ(joined->got.size(), 1u);
  EXPECT_EQ(joined->got[0].wallet, W2);
  // Group 3 has no wallet, but a broadcast has taken place, so the newcomer gets the book. Panel 1
  // joined the same group earlier and got nothing.
  auto other = p.add(4, 300, 3);
  ASSERT_EQ(other->got.size(), 1u);
  EXPECT_EQ(other->got[0].wallet, std::nullopt);  // the book only
  auto unlinked = p.add(5, 100, 0);
  ASSERT_EQ(unlinked->got.size(), 1u);
  EXPECT_EQ(unlinked->got[0].wallet, std::nullopt);

  // Regrouping delivers like joining; an unknown panel is ignored.
  p.h.set_group(4, 2);
  ASSERT_EQ(other->got.size(), 2u);
  EXPECT_EQ(other->got[1].wallet, W2);
  p.h.set_group(77, 2);
  // Workspace 999 has no panels, but a numbered group reads the same from any workspace. The note
  // is the book's "note 2", not "picked".
  EXPECT_EQ(p.h.group_selection(2, 999), (std::pair{W2, std::string("note 2")}));
  EXPECT_EQ(p.h.group_selection(0, 100), std::nullopt);

  // Deleting the wallet from the book ends the scope's selection.
  p.h.broadcast(5, book_of({W1}), std::nullopt, {});
  // Panel 5 is unlinked and sent no wallet, so only the missing W2 can have cleared group 2's
  // selection.
  auto late = p.add(6, 100, 2);
  ASSERT_EQ(late->got.size(), 1u);
  EXPECT_EQ(late->got[0].wallet, std::nullopt);
  EXPECT_EQ(p.h.group_selection(2, 100), std::nullopt);

  // A panel no longer registered gets nothing.
  p.h.unregister(6);
  p.h.broadcast(5, book_of({W1}), std::nullopt, {});
  EXPECT_EQ(late->got.size(), 1u);
}

TEST(AddressHub, ReplayingHandsAPanelItsScopesWalletAgain) {
  Panels p;
  auto shown = p.add(1, 100, 2);
  auto lone = p.add(2, 100, 0);
  EXPECT_FALSE(p.h.replay_selection(1));  // the scope has no wallet yet
  p.add(3, 100, 2, false);
  p.h.broadcast(3, book_of({W1, W2}), p.entry(W2), {});
  // This one delivery came from the broadcast; the replay below adds the second.
  ASSERT_EQ(shown->got.size(), 1u);
  EXPECT_TRUE(p.h.replay_selection(1));
  ASSERT_EQ(shown->got.size(), 2u);
  EXPECT_EQ(shown->got[1].wallet, W2);
  EXPECT_FALSE(p.h.replay_selection(2));  // unlinked: no scope
  EXPECT_FALSE(p.h.replay_selection(3));  // no sink
  EXPECT_FALSE(p.h.replay_selection(42));
  EXPECT_EQ(lone->got.size(), 1u);  // the book only
}

// W3 is not in the book at first. The scope's panels see it appended, and once a broadcast book
// contains it the book's own entry takes over.
TEST(AddressHub, AnUnlistedWalletIsAppendedForItsScopeUntilTheBookHoldsIt) {
  Panels p;
  p.add(1, 100, 99);
  auto mate = p.add(2, 100, 99);
  auto elsewhere = p.add(3, 200, 99);
  // Only panel 2 shares the workspace group of workspace 100. Panel 3 has the same group number
  // but belongs to workspace 200, so the count is 1.
  EXPECT_EQ(p.h.remember_selection(1, SmartAddress::make(W3, "from mcp")), 1u);
  ASSERT_EQ(mate->got.size(), 1u);
  EXPECT_EQ(mate->got[0].book, (std::vector{W1, W2, W3}));
  EXPECT_EQ(mate->got[0].wallet, W3);
  EXPECT_TRUE(elsewhere->got.empty());
  EXPECT_EQ(p.h.group_selection(99, 100), (std::pair{W3, std::string("from mcp")}));
  // Both calls give 0 for different reasons: panel 3 has a scope but no other panel in it, and
  // panel 42 is not registered.
  EXPECT_EQ(p.h.remember_selection(3, SmartAddress::make(W3, "x")) + p.h.remember_selection(42, *p.entry(W1)), 0u);

  // No wallet is sent here, so the change of entry comes from the new book alone.
  p.h.broadcast(1, book_of({W1, W3}), std::nullopt, {});
  ASSERT_EQ(mate->got.size(), 2u);
  EXPECT_EQ(mate->got[1].book, (std::vector{W1, W3}));                              // no longer appended
  EXPECT_EQ(p.h.group_selection(99, 100), (std::pair{W3, std::string("note 3")}));  // the book's entry
  EXPECT_TRUE(p.h.state().unlisted_selections.empty() || p.h.state().unlisted_selections.size() == 1u);
}

TEST(AddressHub, ImportOperationsGoOnlyToTargetsShowingTheImportedWallet) {
  Panels p;
  p.add(1, 100, 1, false);  // the discovery panel
  auto linked = p.add(2, 100, 1);
  auto unlinked = p.add(3, 100, 0);
  // The operation's address is that of W2, which decides below whether it is passed on.
  const SmartMoneyImportOperation op{"op-1", "0x" + std::string(40, '2'), "run", 5};
  EXPECT_EQ(p.h.broadcast(1, book_of({W1, W2}), p.entry(W2), op), 1u);
  EXPECT_EQ(linked->got[0].import, "op-1");
  EXPECT_EQ(unlinked->got[0].import, std::nullopt);
  p.h.broadcast(1, book_of({W1, W2}), p.entry(W1), op);  // another wallet: no operation
  EXPECT_EQ(linked->got[1].import, std::nullopt);

  linked->shows = W2;
  unlinked->shows = W2;
  // Reloading ignores scopes and goes by what each sink says it shows, so both panels count.
  EXPECT_EQ(p.h.reload_address_from_cache(W2), 2u);  // every group, unlinked included
  EXPECT_EQ(p.h.reload_address_from_cache(W1), 0u);
}

// Panel 1's broadcast reaches panel 2, whose hook broadcasts W3 back to panel 1 before the outer
// round returns. The outer call still counts panel 2's answer, and the hub keeps the nested book
// because the outer round stored its own before delivering.
TEST(AddressHub, ASinkMayBroadcastFromInsideItsDelivery) {
  Panels p;
  auto first = p.add(1, 100, 1);
  auto second = p.add(2, 100, 1);
  second->during_delivery = [&] { p.h.broadcast(2, book_of({W3}), SmartAddress::make(W3, ""), {}); };
  EXPECT_EQ(p.h.broadcast(1, book_of({W1, W2}), p.entry(W1), {}), 1u);
  ASSERT_EQ(first->got.size(), 1u);  // the nested broadcast from 2 reached 1
  EXPECT_EQ(first->got[0].wallet, W3);
  EXPECT_EQ(p.h.state().book.addresses.size(), 1u);  // the later book stands
}

// A panel widget that takes part in deliveries.
class ReceivingPanel : public quillmarch::workspace::Panel, public hub::SmartMoneyAddressSink {
 public:
  ReceivingPanel() : Panel(quillmarch::panels::PanelKind::SmartMoney) {}
  bool deliver(const AddressBook& book, const std::optional<SmartAddress>& selected,
               const std::optional<SmartMoneyImportOperation>&) override {
    books.push_back(book);
    return selected.has_value();
  }
  bool reload_from_cache_if_current(std::string_view) override { return true; }
  std::vector<AddressBook> books;
};

// Keeps a copy of each book, so the test can check how often and with what the services were
// called.
class RecordingServices : public hub::WatchServices {
 public:
  void revalidate_address_book(const AddressBook& b) override { revalidated.push_back(b); }
  void select_from_address_book(const AddressBook& b) override { selected.push_back(b); }
  std::vector<AddressBook> revalidated, selected;
};

// Runs the whole relay with a live receiver, a destroyed one and a panel without the sink
// interface, all in group 1.
TEST(WorkspaceAddressHub, RelaysBookChangesToPanelsAndServicesAndForgetsVanishedPanels) {
  // The Qt application has to exist before any panel widget is created.
  qt_testing::app();
  auto services = std::make_shared<RecordingServices>();
  hub::WorkspaceAddressHub ws(hub::SmartMoneyAddressHub(book_of({W1})), services);
  auto* receiving = new ReceivingPanel;
  auto* vanishing = new ReceivingPanel;
  auto* plain = new quillmarch::workspace::Panel(quillmarch::panels::PanelKind::SmartPositions);
  ws.register_panel(1, 100, 1, nullptr);  // the source
  ws.register_panel(2, 100, 1, receiving);
  ws.register_panel(3, 100, 1, vanishing);
  ws.register_panel(4, 100, 1, plain);  // a panel that does not take part answers false
  // The panel is deleted without being unregistered, so the hub still calls its sink, which must
  // answer false.
  delete vanishing;

  const quillmarch::smart_money::SmartMoneyAddressBookChanged change{book_of({W1, W2}), SmartAddress::make(W2, "")};
  ws.address_book_changed(1, change);
  ASSERT_EQ(receiving->books.size(), 1u);
  EXPECT_EQ(receiving->books[0].addresses.size(), 2u);
  ASSERT_EQ(services->revalidated.size(), 1u);
  EXPECT_EQ(services->selected.at(0), change.book);
  // The change carried an empty note for W2; the scope shows the book's "note 2" instead.
  EXPECT_EQ(ws.group_selection(1, 555), (hub::SelectedWallet{W2, "note 2"}));
  // Three sinks are asked, but only the live receiving panel answers true.
  EXPECT_EQ(ws.hub().reload_address_from_cache(W2), 1u);

  // The address is not in the book, so the scope keeps the note given here.
  ws.remember_selection(2, {Stranger, "agent"});
  EXPECT_EQ(ws.group_selection(1, 100), (hub::SelectedWallet{Stranger, "agent"}));
  // The hub does not own its panels, so the test deletes them; the registrations that remain hold
  // only weak handles.
  delete receiving;
  delete plain;
}

}  // namespace
