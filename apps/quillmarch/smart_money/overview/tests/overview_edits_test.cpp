// Address-book edits started in the overview panel and the MCP selection, on the real book file.
#include <fstream>

#include <gtest/gtest.h>

#include "overview_fake_host.hpp"

using namespace overview_testing;
namespace event = ov::event;

namespace {

struct Rig {
  Rig() {
    host->write_book({SmartAddress::make(a, "alpha"), SmartAddress::make(b, "beta"), SmartAddress::make(c, "gamma")},
                     b);
    panel = ov::SmartMoneyOverviewPanel::create(host);
    host->advance(300);
    host->fetches.back().tx.send({b, snapshot_for(b)});
    host->run_posted();
    host->events.clear();
  }
  const ov::OverviewPanelState& st() const { return panel->state(); }
  std::vector<std::string> listed() const {
    std::vector<std::string> out;
    for (const auto& e : st().addresses) out.push_back(e.address);
    return out;
  }
  const std::string a = wallet('a'), b = wallet('b'), c = wallet('c');
  std::shared_ptr<FakeOverviewHost> host = std::make_shared<FakeOverviewHost>();
  std::shared_ptr<ov::SmartMoneyOverviewPanel> panel;
};

}  // namespace

TEST(OverviewEdits, AddressInputParsing) {
  const std::string fresh = wallet('d');
  const struct {
    std::string typed;
    std::optional<std::string> error;
    std::string note;
  } cases[] = {
      {fresh + "，  big   fish", {}, "big fish"}, {fresh + ",", {}, "聪明钱 4"},
      {fresh + "\u3000whale", {}, "whale"},  // ideographic space separates too
      {" \t ", "请输入 0x 开头的钱包地址", ""},   {"0x1234 note", "地址格式应为 42 位 0x 十六进制地址", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.typed);
    Rig r;
    r.panel->ensure_address_input();
    r.panel->set_address_input_text(tc.typed);
    r.panel->add_address_from_input();
    if (tc.error) {
      EXPECT_EQ(r.st().address_error, tc.error);
      EXPECT_EQ(r.st().address_input, tc.typed);  // kept for correction
      EXPECT_EQ(r.host->stored_book().addresses.size(), 3u);
      EXPECT_TRUE(r.host->events.empty());
      r.panel->set_address_input_text(tc.typed + "x");
      EXPECT_FALSE(r.st().address_error);
      continue;
    }
    EXPECT_FALSE(r.st().address_error);
    EXPECT_EQ(r.st().address_input, "");
    EXPECT_EQ(r.st().address, fresh);
    EXPECT_EQ(r.st().note, tc.note);
    EXPECT_EQ(r.st().status, "smart money pending");
    EXPECT_EQ(r.listed(), [&] {
      std::vector<std::string> out;
      for (const auto& e : r.host->stored_book().addresses) out.push_back(e.address);
      return out;
    }());
    EXPECT_EQ(r.host->event_kinds(), "SB");
    const auto changed = r.host->events_of<event::AddressBookChanged>()[0].change;
    ASSERT_TRUE(changed.selected);
    EXPECT_EQ(changed.selected->note, tc.note);
  }
}

TEST(OverviewEdits, ErrorsAreRoutedByTheStorageFailurePrefix) {
  Rig r;
  ap::AddressBook before = r.host->stored_book();
  // Another panel removed the wallet meanwhile: an input error, the list stays.
  r.host->write_book({SmartAddress::make(r.b, "beta")}, r.b);
  r.panel->begin_rename(r.a, "alpha");
  r.panel->commit_rename();
  EXPECT_EQ(r.st().address_error, "该地址已被其他面板删除，请刷新后重试");
  EXPECT_FALSE(r.st().address_warning);
  EXPECT_FALSE(r.st().rename_target);
  EXPECT_EQ(r.st().addresses, before.addresses);
  // An unreadable file: a storage warning.
  {
    std::ofstream out(ap::AddressPaths::current(), std::ios::trunc);
    out << "{ not json";
  }
  r.panel->select_address(r.a, "alpha");
  ASSERT_TRUE(r.st().address_warning);
  EXPECT_TRUE(r.st().address_warning->starts_with("地址簿存储故障："));
  EXPECT_EQ(r.st().address, r.b);
  EXPECT_TRUE(r.host->events.empty());
}

TEST(OverviewEdits, RenameAndDelete) {
  Rig r;
  const auto shown = r.panel->snapshot();
  // Renaming the shown wallet reaches its snapshot without a reload.
  r.panel->begin_rename(r.b, "beta");
  EXPECT_EQ(r.st().rename_input, "beta");
  r.panel->set_rename_input_text("  new beta ");
  r.panel->commit_rename();
  EXPECT_EQ(r.st().note, "new beta");
  EXPECT_EQ(r.panel->snapshot()->note, "new beta");
  EXPECT_EQ(r.host->event_kinds(), "SOB");
  EXPECT_EQ(r.host->events_of<event::AddressBookChanged>()[0].change.selected->note, "new beta");
  EXPECT_EQ(r.host->fetches.size(), 1u);
  // Renaming another wallet leaves the shown one alone; the event names no entry.
  r.host->events.clear();
  r.panel->begin_rename(r.a, "alpha");
  r.panel->set_rename_input_text("other");
  r.panel->commit_rename();
  EXPECT_EQ(r.host->event_kinds(), "B");
  EXPECT_FALSE(r.host->events_of<event::AddressBookChanged>()[0].change.selected);
  EXPECT_EQ(r.st().addresses[0].note, "other");

  // Deleting another wallet keeps the shown one.
  r.host->events.clear();
  r.panel->delete_address(r.c);
  EXPECT_EQ(r.st().address, r.b);
  EXPECT_EQ(r.host->event_kinds(), "B");
  EXPECT_EQ(r.st().addresses.size(), 2u);
  // Deleting the shown wallet switches to the book's selected one.
  r.host->events.clear();
  r.panel->delete_address(r.b);
  EXPECT_EQ(r.st().address, r.host->stored_book().selected);
  EXPECT_NE(r.st().address, r.b);
  EXPECT_EQ(r.st().status, "smart money pending");
  EXPECT_EQ(r.host->event_kinds(), "SB");
  // The last wallet stays.
  r.host->events.clear();
  r.panel->delete_address(r.st().address);
  EXPECT_EQ(r.st().address_error, "至少保留一个聪明钱地址");
  EXPECT_TRUE(r.host->events.empty());
}

TEST(OverviewEdits, ReorderingReplacesTheListAndKeepsTheSelection) {
  Rig r;
  r.panel->drop_address(r.a, r.a);  // onto itself: saved unchanged, still announced
  EXPECT_EQ(r.listed(), (std::vector<std::string>{r.a, r.b, r.c}));
  EXPECT_EQ(r.host->event_kinds(), "B");
  r.panel->drop_address(r.c, r.a);
  EXPECT_EQ(
      r.listed(), r.host->stored_book().addresses.empty() ? std::vector<std::string>{} : [&] {
        std::vector<std::string> out;
        for (const auto& e : r.host->stored_book().addresses) out.push_back(e.address);
        return out;
      }());
  EXPECT_NE(r.listed(), (std::vector<std::string>{r.a, r.b, r.c}));
  EXPECT_EQ(r.st().address, r.b);
  r.host->write_book({SmartAddress::make(r.b, "beta")}, r.b);
  r.panel->drop_address(r.b, r.a);
  EXPECT_EQ(r.st().address_error, "拖放目标已被其他面板删除，请刷新后重试");
}

TEST(OverviewEdits, McpSelection) {
  Rig r;
  const std::string fresh = wallet('e');
  // Without persist: listed and shown here only; the stored book and other panels unchanged.
  auto got = r.panel->select_address_for_mcp(fresh, "from mcp", false);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(r.st().address, fresh);
  EXPECT_EQ(r.st().addresses.back().address, fresh);
  EXPECT_EQ(r.host->stored_book().addresses.size(), 3u);
  EXPECT_EQ(r.host->event_kinds(), "S");
  // A malformed address is refused without touching the panel.
  auto bad = r.panel->select_address_for_mcp("0xnot-an-address", "x", false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "地址格式应为 42 位 0x 十六进制地址");
  EXPECT_EQ(r.st().address, fresh);
  // An existing entry keeps its stored note, with and without persist.
  got = r.panel->select_address_for_mcp(r.a, "ignored", false);
  EXPECT_EQ(got->note, "alpha");
  r.host->events.clear();
  got = r.panel->select_address_for_mcp(r.c, "ignored", true);
  EXPECT_EQ(got->note, "gamma");
  EXPECT_EQ(r.host->stored_book().selected, r.c);
  EXPECT_EQ(r.host->event_kinds(), "SB");
  // With persist a new wallet is stored and broadcast.
  r.host->events.clear();
  got = r.panel->select_address_for_mcp(fresh, "from mcp", true);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(r.host->stored_book().addresses.size(), 4u);
  EXPECT_EQ(r.host->event_kinds(), "SB");
  // The stored book cannot be read: its error is returned, the panel unchanged.
  {
    std::ofstream out(ap::AddressPaths::current(), std::ios::trunc);
    out << "[";
  }
  EXPECT_FALSE(r.panel->select_address_for_mcp(r.a, "x", false));
  EXPECT_EQ(r.st().address, fresh);
  EXPECT_FALSE(r.st().address_warning);
}
