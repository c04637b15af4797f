// The positions panel in a real workspace with the real address hub and an address book in a
// temporary folder; and one load end to end through the snapshot engine against the loopback
// exchange with its recorded replies.
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <thread>
#include <QAbstractButton>
#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextDocument>
#include <QToolTip>
#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/focus_bus.hpp>
#include <quillmarch/layout.hpp>
#include <quillmarch/link_hub.hpp>
#include <quillmarch/selectable_text.hpp>
#include <quillmarch/smart_money/address_prefs.hpp>
#include <quillmarch/smart_money/positions_panel.hpp>
#include <quillmarch/smart_money/routing.hpp>
#include <quillmarch/smart_money_workspace_hub.hpp>
#include <quillmarch/workspace.hpp>
#include <testkit/temp_dir.hpp>

#include <quillmarch/smart_money/positions/calendar.hpp>
#include <quillmarch/smart_money/positions/history_texts.hpp>
#include "../../positions/tests/positions_sample.hpp"
#include "../../smart_money_fetch/tests/fetch_test_support.hpp"
#include "../src/body_view.hpp"
#include "../src/cells_view.hpp"
#include "../src/date_picker_view.hpp"
#include "../src/frame_view.hpp"
#include "../src/month_grid_view.hpp"
#include "../src/virtual_list.hpp"

namespace {

namespace pos = quillmarch::smart_money::positions;
namespace ap = quillmarch::smart_money::address_prefs;
namespace ws = quillmarch::workspace;
namespace hub = quillmarch::smart_money_address_hub;
using quillmarch::panels::PanelKind;
using quillmarch::smart_money::SnapshotMessage;
using quillmarch::smart_money::data::SmartAddress;
using quillmarch::smart_money::data::SmartMoneySnapshot;

const std::string kPW1 = "0x1111111111111111111111111111111111111111";
const std::string kPW2 = "0x2222222222222222222222222222222222222222";
const std::string kPW3 = "0x3333333333333333333333333333333333333333";

// Turns the event loop until `done` holds (false after a generous limit).
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Typed as a user types: a key press carrying the text, and Enter.
void type_into(QLineEdit* input, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
  QApplication::sendEvent(input, &press);
}
void press_enter(QLineEdit* input) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(input, &press);
}

// A press and a release at `at` of `w`: a click.
void click_in(QWidget* w, QPointF at) {
  QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

// What a row click may change in the panel's state.
std::string state_text(const pos::PositionsPanelState& s) {
  std::string out =
      "tab " + std::to_string(static_cast<int>(s.tab)) + " coin " + s.coin_filter.value_or("-") + " linked " +
      s.linked_coin.value_or("-") + " range " + std::to_string(static_cast<int>(s.time_range)) + " day " +
      (s.day_filter ? std::to_string(*s.day_filter) : "-") + " round filter " + std::to_string(s.round_filter) +
      " sort " + std::to_string(s.position_sort_column) + (s.position_sort_desc ? " desc" : " asc");
  if (s.round_focus)
    out += " focus " + s.round_focus->coin + " " + std::to_string(s.round_focus->span_start_ms.value_or(0)) + " " +
           std::to_string(s.round_focus->order_ids.size());
  for (const auto& h : s.scroll_handles) out += " " + std::to_string(h.offset_px);
  return out;
}

// The events a row click sends, as text, in order.
struct EventLog {
  std::vector<std::string> seen;
  std::vector<quillmarch::workspace::Subscription> subs;
  // The panel's market picks and the rounds and orders it publishes on `bus`.
  void follow(pos::SmartMoneyPositionsPanel* p, quillmarch::workspace::PanelBus& bus) {
    const std::uint64_t from = p->entity_id();
    subs.push_back(p->market_selected.subscribe([this](const auto& m) { seen.push_back("market " + m.coin); }));
    subs.push_back(bus.subscribe<quillmarch::smart_money::SmartMoneyRoundFocus>(
        [this, from](const quillmarch::workspace::Sender& s, const auto& f) {
          if (s.entity != from) return;
          seen.push_back("round " + f.coin + " " + f.wallet + " " + std::to_string(f.span_start_ms.value_or(0)));
        }));
    subs.push_back(bus.subscribe<quillmarch::smart_money::SmartMoneyOrderFocus>(
        [this, from](const quillmarch::workspace::Sender& s, const auto& f) {
          if (s.entity != from) return;
          seen.push_back("order " + f.coin + " " + f.wallet + " " + std::to_string(f.time_ms) + " " +
                         std::to_string(f.oid));
        }));
  }
};

struct Fetches {
  struct Call {
    std::string address;
    bool force = false;
    ::channel::Sender<SnapshotMessage> tx;
  };
  std::vector<Call> calls;
  std::vector<quillmarch::smart_money::live::UpdateSender> live;
};

class PositionsPanelWorkspace : public ::testing::Test {
 protected:
  void SetUp() override {
    qt_testing::app();
    ::setenv("LOCALAPPDATA", tmp_.path().c_str(), 1);
    quillmarch::layout::detail::reset_for_tests();
    quillmarch::config::detail::reset_store_for_tests();
    auto saved = ap::save_to(book_path(), {SmartAddress::make(kPW1, "one"), SmartAddress::make(kPW2, "two")}, kPW2);
    ASSERT_TRUE(saved) << saved.error();
    address_hub_ =
        std::make_shared<hub::WorkspaceAddressHub>(hub::SmartMoneyAddressHub(*ap::load_checked_from(book_path())));
    pos::PanelSources sources;
    sources.book_path = book_path();
    auto fetches = fetches_;
    sources.fetch = [fetches](const std::string& address, const std::string&, const auto&, bool force) {
      auto [tx, rx] = ::channel::unbounded<SnapshotMessage>();
      fetches->calls.push_back({address, force, tx});
      return std::move(rx);
    };
    sources.subscribe = [fetches](const std::string&, const std::vector<std::string>&, auto) {
      auto [tx, rx] = ::channel::unbounded<quillmarch::smart_money::live::SharedUpdate>();
      fetches->live.push_back(tx);
      return std::move(rx);
    };
    pos::install(std::move(sources));
    links_ = std::make_shared<quillmarch::link_hub::LinkHub>();
    w_ = ws::TradingWorkspace::create(7, "sm", true, bus_, links_, {},
                                      {quillmarch::smart_money::routing::attacher(address_hub_, address_hub_)});
    w_->process_canvas_events();
  }
  void TearDown() override {
    w_.reset();
    ws::set_panel_constructor(PanelKind::SmartPositions, nullptr);
    quillmarch::layout::detail::reset_for_tests();
  }
  std::filesystem::path book_path() const { return tmp_ / "smart_money_addresses.json"; }
  pos::SmartMoneyPositionsPanel* add(std::uint8_t group, ws::PanelId* id_out = nullptr) {
    const auto id = w_->add_panel(PanelKind::SmartPositions, group, std::nullopt, 0, 0, 800, 400);
    w_->process_canvas_events();
    if (id_out) *id_out = id;
    return dynamic_cast<pos::SmartMoneyPositionsPanel*>(w_->panel(id));
  }
  static SmartMoneySnapshot snapshot_of(const std::string& address) {
    SmartMoneySnapshot s;
    s.address = address;
    s.positions["ETH"].coin = "ETH";
    s.perp_dexes = {""};
    s.account.order_count = 4;
    return s;
  }

  testkit::TempDir tmp_{"qm-sm-positions"};
  quillmarch::focus_bus::FocusBus bus_;
  std::shared_ptr<quillmarch::link_hub::LinkHub> links_;
  std::shared_ptr<hub::WorkspaceAddressHub> address_hub_;
  std::shared_ptr<Fetches> fetches_ = std::make_shared<Fetches>();
  std::shared_ptr<ws::TradingWorkspace> w_;
};

TEST_F(PositionsPanelWorkspace, ShowsTheWalletFollowsTheHubTheLinkGroupAndTypedAddresses) {
  ws::PanelId ida = 0;
  auto* a = add(1, &ida);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status_text().toStdString(), "positions pending");
  EXPECT_TRUE(w_->has_refresh_sink(ida));
  auto* b = add(1);
  ASSERT_TRUE(spin_until([&] { return fetches_->calls.size() == 2; }));
  EXPECT_EQ(fetches_->calls[0].address, kPW2);

  // The first panel's load answers; the MCP snapshot reports it.
  std::vector<std::string> overlays;
  auto sub = w_->bus().subscribe<quillmarch::smart_money::SmartMoneyChartOverlay>(
      [&, from = a->entity_id()](const ws::Sender& s, const quillmarch::smart_money::SmartMoneyChartOverlay& o) {
        if (s.entity == from) overlays.push_back(o.wallet);
      });
  fetches_->calls[0].tx.send({kPW2, snapshot_of(kPW2)});
  ASSERT_TRUE(spin_until([&] { return a->model().state().load_state == pos::PositionsLoadState::Loaded; }));
  EXPECT_EQ(a->status_text().toStdString(), "0x2222…2222 · 1持仓 · 0回合");
  EXPECT_EQ(overlays, std::vector<std::string>{kPW2});
  const auto snap = w_->mcp_snapshot();
  const auto it =
      std::find_if(snap.panels.begin(), snap.panels.end(), [&](const auto& p) { return p.panel_id == ida; });
  ASSERT_NE(it, snap.panels.end());
  ASSERT_TRUE(it->runtime);
  EXPECT_EQ(it->runtime->phase, ws::mcp_ui::QuillmarchUiRuntimePhase::Ready);
  EXPECT_EQ(it->runtime->address, kPW2);
  EXPECT_EQ(it->runtime->item_count, 4u);

  // A live fill of the wallet reaches the panel through its reader.
  ASSERT_EQ(fetches_->live.size(), 1u);
  quillmarch::smart_money::live::update::Fills fills;
  hl_common::types::Fill f;
  f.coin = "ETH";
  f.px = "2000";
  f.sz = "1";
  f.side = "B";
  f.dir = "Open Long";
  f.startPosition = "0";
  f.closedPnl = "0";
  f.fee = "0";
  f.tid = 5;
  f.oid = 6;
  f.time = 1'700'000'000'000;
  fills.fills.push_back(f);
  fetches_->live[0].send(std::make_shared<const quillmarch::smart_money::live::LiveUpdate>(fills));
  ASSERT_TRUE(spin_until([&] { return a->model().state().live_counts[0] == 1; }));
  EXPECT_EQ(a->model().snapshot()->fills.size(), 1u);

  // Typing a new wallet in the second panel: the book is saved, the hub hands the wallet to
  // the first panel of the same link group, and the chart overlay of the group is cleared.
  int cleared = 0;
  auto sub2 = w_->bus().subscribe<quillmarch::smart_money::AddressSelected>(
      [&, from = b->entity_id()](const ws::Sender& s, const auto&) { cleared += s.entity == from ? 1 : 0; });
  type_into(b->address_input(), QString::fromStdString(kPW3 + ",  big   whale "));
  press_enter(b->address_input());
  EXPECT_EQ(cleared, 1);
  EXPECT_EQ(b->model().state().address, kPW3);
  EXPECT_EQ(b->model().state().note, "big whale");
  EXPECT_EQ(a->model().state().address, kPW3);
  EXPECT_EQ(a->model().state().note, "big whale");
  EXPECT_EQ(a->status_text().toStdString(), "positions pending");
  EXPECT_EQ(ap::load_checked_from(book_path())->selected, kPW3);

  // A bad address shows its error under the input, and typing clears it.
  b->address_input()->clear();
  type_into(b->address_input(), "0xnope");
  press_enter(b->address_input());
  EXPECT_EQ(b->model().state().address_error, std::optional<std::string>("地址格式应为 42 位 0x 十六进制地址"));
  type_into(b->address_input(), "1");
  EXPECT_FALSE(b->model().state().address_error);

  // A market picked in the second panel reaches the first through the link group.
  b->model().click_position_row("ETH");
  EXPECT_EQ(a->model().state().linked_coin, "ETH");

  // A panel joining the group is shown the group's wallet at once.
  auto* c = add(1);
  EXPECT_EQ(c->model().state().address, kPW3);
  // A panel of another group starts from the saved book, which now selects the typed wallet.
  auto* d = add(2);
  EXPECT_EQ(d->model().state().address, kPW3);  // the saved book now selects it

  // The refresh request reaches the panel through its refresh sink.
  a->refresh();
  EXPECT_EQ(a->status_text().toStdString(), "positions loading");
}

TEST_F(PositionsPanelWorkspace, DaySelectionsReachTheGroupsOtherPanelsWithAnOptionalDay) {
  auto* a = add(1);
  ws::PanelId idb = 0;
  auto* b = add(1, &idb);
  w_->panel(idb)->publish(quillmarch::smart_money::DaySelection{kPW2, "two", 19'785});
  EXPECT_EQ(a->model().state().day_filter, 19'785);
  EXPECT_EQ(a->model().state().tab, pos::SmartMoneyTab::PositionHistory);
  EXPECT_FALSE(b->model().state().day_filter);
  w_->panel(idb)->publish(quillmarch::smart_money::DaySelection{kPW2, "two", std::nullopt});
  EXPECT_FALSE(a->model().state().day_filter);
}

// The frame, driven as a user drives it: tabs, the account switch and its popover, the address
// input, the toggles of each tab and the placeholder body.
TEST_F(PositionsPanelWorkspace, FrameTabsAccountSwitchAndToggles) {
  auto* p = add(1);
  ASSERT_TRUE(p);
  auto find = [&](const char* name) { return p->findChild<QWidget*>(QString::fromUtf8(name)); };
  auto button = [&](const char* name) { return p->findChild<QAbstractButton*>(QString::fromUtf8(name)); };
  auto label = [&](const char* name) { return p->findChild<QLabel*>(QString::fromUtf8(name)); };
  ASSERT_TRUE(find("sm-positions-tabs"));
  EXPECT_EQ(find("sm-positions-tabs")->height(), 34);
  ASSERT_TRUE(find("sm-positions-tab-scroll"));
  ASSERT_TRUE(find("sm-positions-scroll"));
  // The header row comes first, then the popover, then the body.
  auto* col = p->body()->layout();
  EXPECT_EQ(col->indexOf(find("sm-positions-tabs")), 0);
  EXPECT_EQ(col->indexOf(find("sm-positions-account-popover")), 1);
  EXPECT_EQ(col->indexOf(find("sm-positions-scroll")), 2);

  const char* tabs[] = {"仓位", "当前委托", "TWAP", "历史委托", "历史成交", "资金流水", "仓位历史记录", "资产"};
  for (int i = 0; i < 8; ++i) {
    auto* b = button(("sm-positions-tab-" + std::to_string(i)).c_str());
    ASSERT_TRUE(b) << i;
    EXPECT_EQ(b->text().toStdString(), tabs[i]);
  }
  auto* placeholder = label("sm-positions-placeholder");
  ASSERT_TRUE(placeholder);
  EXPECT_GE(placeholder->minimumHeight(), 180);
  EXPECT_EQ(placeholder->text().toStdString(), p->model().state().status);

  // Only the hide-other toggle on the positions tab; the grouping toggle joins on fills.
  EXPECT_FALSE(find("sm-hide-other-contracts")->isHidden());
  EXPECT_TRUE(find("sm-fill-grouping-order-id")->isHidden());
  EXPECT_TRUE(find("sm-history-round-filter")->isHidden());
  button("sm-positions-tab-4")->click();
  EXPECT_EQ(p->model().state().tab, pos::SmartMoneyTab::Fills);
  EXPECT_FALSE(find("sm-fill-grouping-order-id")->isHidden());
  button("sm-fill-grouping-order-id")->click();
  EXPECT_TRUE(p->model().state().group_fills_by_order);
  EXPECT_EQ(find("sm-fill-grouping-order-id")->findChildren<QLabel*>().front()->text().toStdString(), "✓");
  button("sm-fill-grouping-order-id")->click();
  EXPECT_FALSE(p->model().state().group_fills_by_order);

  // The round filter without a coin filter: its tooltip says so and a click changes nothing.
  button("sm-positions-tab-3")->click();
  EXPECT_FALSE(find("sm-history-round-filter")->isHidden());
  EXPECT_TRUE(find("sm-fill-grouping-order-id")->isHidden());
  EXPECT_TRUE(find("sm-history-round-filter")->toolTip().contains(QStringLiteral("暂未指定合约")));
  EXPECT_TRUE(find("sm-history-round-filter-checkbox")->toolTip().contains(QStringLiteral("暂未指定合约")));
  button("sm-history-round-filter")->click();
  EXPECT_FALSE(p->model().state().round_filter);
  // ... and no hover: the pointer over it keeps its muted text.
  auto round_text = [&] { return find("sm-history-round-filter")->findChildren<QLabel*>().back()->styleSheet(); };
  const QString muted = round_text();
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(find("sm-history-round-filter"), &enter);
  EXPECT_EQ(round_text(), muted);
  // Hide other contracts takes the linked coin as the filter, and the round filter's tooltip
  // turns to the round span.
  p->model().set_linked_market("ETH");
  button("sm-hide-other-contracts")->click();
  EXPECT_EQ(p->model().state().coin_filter, std::optional<std::string>("ETH"));
  EXPECT_TRUE(find("sm-history-round-filter")->toolTip().contains(QStringLiteral("仅当前回合时段")));
  // With a coin filter it hovers (the pointer is still over it from before).
  EXPECT_NE(round_text(), muted);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(find("sm-history-round-filter"), &leave);
  EXPECT_EQ(round_text(), muted);
  button("sm-hide-other-contracts")->click();
  EXPECT_FALSE(p->model().state().coin_filter);

  // The account switch opens the popover with the label, the input and its placeholder.
  auto* popover = find("sm-positions-account-popover");
  EXPECT_TRUE(popover->isHidden());
  EXPECT_EQ(find("sm-positions-account-switch-badge")->property("icon").toString().toStdString(), "chevron-down");
  button("sm-positions-account-switch")->click();
  EXPECT_TRUE(p->model().state().account_popover_open);
  EXPECT_FALSE(popover->isHidden());
  EXPECT_EQ(find("sm-positions-account-switch-badge")->property("icon").toString().toStdString(), "chevron-up");
  // The label is selectable text of the panel's own kind.
  auto account_label = [&] { return popover->findChild<quillmarch::smart_money::selectable_text::Widget*>(); };
  ASSERT_TRUE(account_label());
  EXPECT_TRUE(account_label()->objectName().endsWith(":account-label"));
  EXPECT_EQ(account_label()->text().toStdString(), "two · 0x2222…2222");
  EXPECT_EQ(p->address_input()->placeholderText().toStdString(), "0x 地址  备注（可选），回车切换");
  button("sm-positions-account-popover-close")->click();
  EXPECT_TRUE(popover->isHidden());
  button("sm-positions-account-switch")->click();

  // A note carrying markup is shown as typed; a successful commit closes the popover.
  type_into(p->address_input(), QString::fromStdString(kPW3 + " <b>big</b>"));
  press_enter(p->address_input());
  EXPECT_FALSE(p->model().state().account_popover_open);
  EXPECT_TRUE(popover->isHidden());
  // Selectable text lays its text out as plain text: the markup stays visible.
  EXPECT_EQ(account_label()->text().toStdString(), "<b>big</b> · 0x3333…3333");
  // A rejected commit shows its error as plain text until the next edit.
  button("sm-positions-account-switch")->click();
  p->address_input()->clear();
  type_into(p->address_input(), "<i>0xnope</i>");
  press_enter(p->address_input());
  auto* error = label("sm-address-error");
  EXPECT_FALSE(error->isHidden());
  EXPECT_EQ(error->textFormat(), Qt::PlainText);
  type_into(p->address_input(), "1");
  EXPECT_TRUE(error->isHidden());
}

// The history toolbar as a user meets it: the six range buttons, Custom with its picker box,
// the calendar opened from the input and a range picked in it, then cleared.
TEST_F(PositionsPanelWorkspace, HistoryToolbarPicksACustomRangeInTheCalendar) {
  auto* p = add(1);
  ASSERT_TRUE(p);
  ASSERT_TRUE(spin_until([&] { return fetches_->calls.size() == 1; }));
  auto find = [&](QWidget* in, const std::string& name) {
    return in->findChild<QWidget*>(QString::fromStdString(name));
  };
  auto click_at = [](QWidget* w) {
    ASSERT_TRUE(w);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
  };
  auto* toolbar = find(p, "sm-history-toolbar");
  ASSERT_TRUE(toolbar);
  p->model().select_tab(pos::SmartMoneyTab::Fills);
  EXPECT_TRUE(toolbar->isHidden()) << "no toolbar before the first snapshot";
  fetches_->calls[0].tx.send({kPW2, snapshot_of(kPW2)});
  ASSERT_TRUE(spin_until([&] { return p->model().state().load_state == pos::PositionsLoadState::Loaded; }));
  EXPECT_FALSE(toolbar->isHidden());
  ASSERT_TRUE(find(toolbar, "sm-time-range-controls"));
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(find(toolbar, "sm-time-range-" + std::to_string(i))) << i;
  auto* box = find(toolbar, "sm-date-range-box");
  EXPECT_TRUE(box->isHidden());
  auto* summary = toolbar->findChild<quillmarch::smart_money::selectable_text::Widget*>();
  ASSERT_TRUE(summary);
  // The fills body's summary: the range's label and the local coverage line.
  const auto drawn_summary = [&] {
    const auto body = p->frame().body_view().shown();
    if (body && body->history_summary) {
      EXPECT_EQ(summary->text().toStdString(), *body->history_summary);
    }
    return summary->text();
  };
  EXPECT_TRUE(drawn_summary().contains(QStringLiteral("全部时间")));
  EXPECT_TRUE(summary->text().contains(QStringLiteral("本地 尚无成交数据 / 0笔原始成交 · 持续缓存")));

  // Custom: the picker box with the range the preset starts with (the last 30 days).
  click_at(find(toolbar, "sm-time-range-5"));
  EXPECT_EQ(p->model().state().time_range, pos::PositionsTimeRange::Custom);
  EXPECT_FALSE(box->isHidden());
  EXPECT_EQ(box->width(), 264);
  const pos::DayNumber today = p->model().today();
  auto* input = find(box, "sm-date-range-picker-input");
  ASSERT_TRUE(input);
  EXPECT_FALSE(find(box, "sm-date-range-picker-clean")->isHidden()) << "a start date shows the clear button";

  // The popup is made while the loop is idle, before its first opening.
  auto* popup = p->findChild<QWidget*>("sm-date-range-picker-popup");
  ASSERT_TRUE(popup);
  QApplication::processEvents();
  EXPECT_FALSE(popup->isVisible());
  EXPECT_TRUE(find(popup, "sm-date-calendar-month-0"));

  // The input opens the calendar: this month and the next, 84 day cells, today's tooltip.
  click_at(input);
  EXPECT_TRUE(p->model().state().calendar_open);
  EXPECT_TRUE(popup->isVisible());
  // The day cells are painted in one grid a month; their element names are the grids' records.
  const auto month_grids = [&] {
    std::vector<pos::MonthGridView*> out;
    for (auto* w : popup->findChildren<QWidget*>(QRegularExpression("^sm-date-calendar-month-\\d$")))
      out.push_back(dynamic_cast<pos::MonthGridView*>(w));
    return out;
  };
  const auto grids = month_grids();
  ASSERT_EQ(grids.size(), 2u);
  ASSERT_TRUE(grids[0] && grids[1]);
  EXPECT_LT(popup->findChildren<QWidget*>().size(), 20) << "a few widgets, not one a day";
  std::set<QString> names;
  for (auto* g : grids)
    for (std::size_t i = 0; i < 42; ++i) names.insert(g->cell_name(i));
  EXPECT_EQ(names.size(), 84u);
  const auto day_cell = [&](const std::string& name) -> std::pair<pos::MonthGridView*, std::size_t> {
    for (auto* g : month_grids())
      if (const auto i = g->cell_named(name)) return {g, *i};
    return {nullptr, 0};
  };
  EXPECT_TRUE(day_cell("sm-date-calendar-day-0").first);
  EXPECT_TRUE(day_cell("sm-date-calendar-day-156").first);
  EXPECT_FALSE(day_cell("sm-date-calendar-day-57").first) << "no eighth column";
  EXPECT_TRUE(find(popup, "sm-date-calendar-preset-2"));
  // Only today's cell has a tooltip, "今天 · " and the date, shown where the pointer rests.
  const QString tip = QStringLiteral("今天 · ") + QString::fromStdString(pos::format_day(today));
  int todays = 0;
  for (auto* g : grids)
    for (std::size_t i = 0; i < 42; ++i) {
      const QPoint at = pos::MonthGridView::cell_rect(i).center();
      const QString shown = g->tool_tip_at(at);
      if (shown.isEmpty()) continue;
      ++todays;
      QTextDocument doc;
      doc.setHtml(shown);
      EXPECT_EQ(doc.toPlainText(), tip);
      QHelpEvent help(QEvent::ToolTip, at, g->mapToGlobal(at));
      QApplication::sendEvent(g, &help);
      EXPECT_TRUE(QToolTip::isVisible());
      EXPECT_EQ(QToolTip::text(), shown);
      QToolTip::hideText();
    }
  EXPECT_EQ(todays, 1);

  // The 1st of the shown month starts a range and keeps the calendar open; the 3rd ends it.
  const pos::DayNumber first = p->model().state().calendar_month.value();
  const auto click_day = [&](pos::DayNumber day) {
    const pos::CalendarMonthView m = pos::calendar_month_view(first, 0, today, std::nullopt);
    for (const auto& c : m.cells)
      if (c.day == day) {
        const auto [grid, i] = day_cell("sm-date-calendar-day-" + std::to_string(c.id_index));
        ASSERT_TRUE(grid);
        click_in(grid, QPointF(pos::MonthGridView::cell_rect(i).center()));
        return;
      }
    FAIL() << "no cell for the day";
  };
  click_day(first);
  QApplication::processEvents();
  EXPECT_EQ(p->model().state().date_calendar, (pos::DateRange{first, std::nullopt}));
  EXPECT_TRUE(popup->isVisible());
  click_day(first + 2);
  QApplication::processEvents();
  EXPECT_EQ(p->model().state().date_calendar, (pos::DateRange{first, first + 2}));
  EXPECT_FALSE(popup->isVisible());
  EXPECT_TRUE(drawn_summary().contains(QStringLiteral("自定义 ") + QString::fromStdString(pos::format_day(first))));

  // Back in, the previous month; a release outside the popup closes it.
  click_at(input);
  ASSERT_TRUE(popup->isVisible());
  EXPECT_EQ(month_grids(), grids) << "the popup's widgets are kept and restyled";
  click_at(find(popup, "sm-date-calendar-prev"));
  QApplication::processEvents();
  EXPECT_EQ(p->model().state().calendar_month, pos::add_months(first, -1));
  EXPECT_EQ(grids[0]->month().month, *pos::add_months(first, -1));
  EXPECT_EQ(grids[1]->month().month, first);
  EXPECT_EQ(grids[1]->month().cells, pos::calendar_month_view(first, 1, today, pos::DateRange{first, first + 2}).cells);
  const QPoint outside(popup->width() + 30, popup->height() + 30);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(outside), popup->mapToGlobal(QPointF(outside)),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(popup, &release);
  EXPECT_FALSE(p->model().state().calendar_open);
  EXPECT_FALSE(popup->isVisible());

  // The input's clear button empties the range.
  click_at(find(box, "sm-date-range-picker-clean"));
  EXPECT_EQ(p->model().state().date_calendar, pos::DateRange{});
  EXPECT_TRUE(find(box, "sm-date-range-picker-clean")->isHidden());
}

// Without the switch the header holds the inline selector with the address input; the render
// first runs the prepaint hook with the panel's model.
TEST_F(PositionsPanelWorkspace, InlineSelectorAndPrepaintHook) {
  auto* p = add(1);
  ASSERT_TRUE(p);
  int prepaints = 0;
  p->set_prepaint_hook([&](const std::weak_ptr<pos::PositionsModel>& m) {
    ++prepaints;
    EXPECT_EQ(m.lock().get(), &p->model());
  });
  auto* selector = p->findChild<QWidget*>("sm-positions-account-selector");
  ASSERT_TRUE(selector);
  EXPECT_TRUE(selector->isHidden());
  p->model().toggle_account_popover();
  p->model().set_account_switch_enabled(false);
  EXPECT_GE(prepaints, 2);
  EXPECT_FALSE(selector->isHidden());
  EXPECT_TRUE(p->findChild<QWidget*>("sm-positions-account-switch")->isHidden());
  EXPECT_TRUE(p->findChild<QWidget*>("sm-positions-account-popover")->isHidden());
  EXPECT_TRUE(selector->isAncestorOf(p->address_input()));
  EXPECT_EQ(p->address_input()->parentWidget()->width(), 218);
  auto* label = selector->findChild<quillmarch::smart_money::selectable_text::Widget*>();
  ASSERT_TRUE(label);
  EXPECT_EQ(label->text().toStdString(), "two · 0x2222…2222");
  EXPECT_LE(label->maximumWidth(), 132);
  type_into(p->address_input(), "nope");
  press_enter(p->address_input());
  auto* error = selector->findChild<QLabel*>("sm-address-error-inline");
  ASSERT_TRUE(error);
  EXPECT_FALSE(error->isHidden());
  EXPECT_LE(error->maximumWidth(), 120);
  // Back to the switch: the input returns to the popover.
  p->model().set_account_switch_enabled(true);
  EXPECT_TRUE(p->findChild<QWidget*>("sm-positions-account-popover")->isAncestorOf(p->address_input()));
}

// The snapshot engine answers from the loopback exchange's recorded replies; the fill cache is
// a real SQLite file in the test's folder.
TEST(PositionsPanelEndToEnd, LoadsTheWalletFromTheLoopbackExchange) {
  qt_testing::app();
  fetch_test::Env env(1'700'000'000'000);
  env.exchange.base_fixtures();
  const std::string wallet = "0xabcdef0000000000000000000000000000000042";
  ASSERT_TRUE(ap::save_to(env.dir / "book.json", {SmartAddress::make(wallet, "e2e")}, wallet));
  pos::PanelSources sources = pos::live_sources(hl_common::Network::Mainnet);
  sources.book_path = env.dir / "book.json";
  // The live stream stays open (its sending end is kept): one subscription for every snapshot.
  int subscribed = 0;
  std::vector<quillmarch::smart_money::live::UpdateSender> streams;
  sources.subscribe = [&](const std::string&, const std::vector<std::string>&, auto) {
    ++subscribed;
    auto [tx, rx] = ::channel::unbounded<quillmarch::smart_money::live::SharedUpdate>();
    streams.push_back(tx);
    return std::move(rx);
  };
  auto panel = std::make_unique<pos::SmartMoneyPositionsPanel>(sources);
  EXPECT_EQ(panel->status_text().toStdString(), "positions pending");
  ASSERT_TRUE(spin_until([&] { return panel->model().state().load_state == pos::PositionsLoadState::Loaded; }));
  ASSERT_TRUE(spin_until([&] { return !panel->model().loading(); }));
  const auto snapshot = panel->model().snapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_FALSE(snapshot->positions.empty());  // from the recorded account state
  EXPECT_EQ(snapshot->note, "e2e");
  EXPECT_EQ(panel->status_text().toStdString(), pos::snapshot_status(*snapshot));
  EXPECT_TRUE(panel->status_text().startsWith("0xabcd…0042 · "));
  EXPECT_EQ(subscribed, 1);
  EXPECT_FALSE(env.exchange.requests("clearinghouseState").empty());
}

// Two panels of one wallet in two link groups, both shown the sample snapshot: one is clicked
// as a user clicks, the other is handed the clicked row's action directly.
struct TwinPanels {
  pos::SmartMoneyPositionsPanel* clicked = nullptr;
  pos::SmartMoneyPositionsPanel* told = nullptr;
  EventLog clicked_events, told_events;
};

class PositionsPanelBodies : public PositionsPanelWorkspace {
 protected:
  TwinPanels twins(std::uint8_t pair) {
    TwinPanels t;
    const std::size_t before = fetches_->calls.size();
    t.clicked = add(static_cast<std::uint8_t>(2 * pair + 1));
    t.told = add(static_cast<std::uint8_t>(2 * pair + 2));
    EXPECT_TRUE(spin_until([&] { return fetches_->calls.size() == before + 2; }));
    for (std::size_t i = before; i < before + 2; ++i)
      fetches_->calls[i].tx.send({kPW2, *positions_testing::rich_snapshot(kPW2)});
    EXPECT_TRUE(spin_until([&] {
      return t.clicked->model().state().load_state == pos::PositionsLoadState::Loaded &&
             t.told->model().state().load_state == pos::PositionsLoadState::Loaded;
    }));
    t.clicked_events.follow(t.clicked, w_->bus());
    t.told_events.follow(t.told, w_->bus());
    // Shown, so that the lists are laid out as a user sees them.
    for (auto* p : {t.clicked, t.told}) {
      QWidget* top = p->window();
      if (top->width() < 1200) top->resize(1600, 900);
      top->show();
    }
    settle();
    return t;
  }
  static void settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
  }
};

// For every tab whose drawn body has clickable rows, a click on the first row of its list does
// what the row's action asks: the same state and the same events as the action applied to an
// identical panel.
TEST_F(PositionsPanelBodies, AClickOnATabsFirstRowDoesWhatItsActionAsks) {
  std::vector<int> clicked_tabs;
  for (std::uint8_t tab = 0; tab < pos::kTabCount; ++tab) {
    TwinPanels t = twins(tab);
    for (auto* p : {t.clicked, t.told}) p->model().select_tab(static_cast<pos::SmartMoneyTab>(tab));
    settle();
    const auto body = t.clicked->frame().body_view().shown();
    ASSERT_TRUE(body) << int(tab);
    EXPECT_EQ(body->tab, static_cast<pos::SmartMoneyTab>(tab));
    const auto drawn = t.clicked->frame().body_view().tables();
    ASSERT_EQ(drawn.size(), body->tables.size());
    for (std::size_t i = 0; i < body->tables.size(); ++i) {
      const pos::BodyTable& table = body->tables[i];
      if (!table.action || table.row_count == 0 || !table.row(0).clickable) continue;
      pos::VirtualList* rows = drawn[i].rows;
      ASSERT_TRUE(rows && rows->isVisible()) << int(tab);
      const pos::RowAction action = table.action(0);
      click_in(rows, QPointF(3, table.row_height / 2));
      t.told->model().apply_row_action(action);
      settle();
      EXPECT_EQ(state_text(t.clicked->model().state()), state_text(t.told->model().state())) << int(tab);
      EXPECT_EQ(t.clicked_events.seen, t.told_events.seen) << int(tab);
      EXPECT_FALSE(t.clicked_events.seen.empty()) << int(tab);
      clicked_tabs.push_back(tab);
      break;
    }
  }
  // The sample wallet has clickable rows on every tab but funding and assets.
  EXPECT_EQ(clicked_tabs, (std::vector<int>{0, 1, 2, 3, 4, 6}));
}

// A body of every click kind, drawn by the panel's body view as any body is: each list's
// first row clicked does what its action asks; a table drawn in full is as tall as its rows
// and the gaps between them, and its rows do not click; an empty table shows its note; the
// sorting header cells sort the positions.
TEST_F(PositionsPanelBodies, EveryClickKindAndTheSortingHeader) {
  TwinPanels t = twins(0);
  settle();
  const auto snapshot = t.clicked->model().snapshot();
  ASSERT_TRUE(snapshot);
  auto table = [](std::string_view name, std::string_view id, pos::RowAction action, bool clickable = true) {
    pos::BodyTable b;
    b.header = {pos::header_cell("币种", 90), pos::flexible_header_cell("说明", 100)};
    b.list_name = name;
    b.list_id = id;
    b.row_count = 3;
    b.row = [clickable](std::size_t i) {
      pos::RowLook r;
      r.name = "sm-test-row";
      r.clickable = clickable;
      r.cells = {pos::text_cell("C" + std::to_string(i), pos::Tone::Text, 90),
                 pos::flexible_text_cell("x", pos::Tone::Muted, 100)};
      r.cells[0].badge = "20x";
      return r;
    };
    b.action = [action](std::size_t) { return action; };
    return b;
  };
  pos::TabBody sample;
  sample.min_width = 300;
  sample.summary_note = pos::summary_note("sample");
  sample.tables.push_back(table("positions", "sm-positions-list", pos::ShowPositionCoin{"C0"}));
  sample.tables.push_back(table("open-orders", "sm-open-orders-list",
                                pos::FocusOrderRow{"C1", positions_testing::kSampleNow - 60'000, 11, true}));
  sample.tables.push_back(table("active-twap", "sm-active-twap-list", pos::LinkMarketRow{"C1"}));
  sample.tables.push_back(table("position-history", "sm-position-history-list", pos::FocusRoundRow{0}));
  sample.tables.push_back(table("", "", pos::LinkMarketRow{"C0"}, false));
  sample.tables.back().title = pos::NoteLook{"Spot 余额\t3个", pos::kExtraSmallPx, pos::Tone::Text};
  pos::BodyTable empty = table("funding", "sm-funding-list", {});
  empty.row_count = 0;
  empty.empty = pos::empty_note("全部时间 暂无资金流水");
  sample.tables.push_back(empty);
  sample.tables[0].header = {pos::header_cell("币种", 90), pos::header_cell("数量", 110)};
  sample.tables[0].header[0].sort_key = 0;
  sample.tables[0].header[1].sort_key = 1;
  const auto shared = std::make_shared<const pos::TabBody>(sample);

  auto& view = t.clicked->frame().body_view();
  auto show_sample = [&] {
    view.show(shared);
    settle();
  };
  show_sample();
  auto drawn = view.tables();
  ASSERT_EQ(drawn.size(), 6u);
  EXPECT_EQ(view.summary_note()->text()->text().toStdString(), "sample");
  EXPECT_FALSE(view.summary_note()->isHidden());
  EXPECT_EQ(drawn[0].rows, t.clicked->frame().list(pos::SmartMoneyTab::Positions));
  EXPECT_EQ(drawn[0].rows->objectName().toStdString(), "sm-virtual-list-frame-positions");
  EXPECT_EQ(drawn[0].rows->list_id(), "sm-positions-list");
  EXPECT_EQ(drawn[3].rows->objectName().toStdString(), "sm-virtual-list-frame-position-history");
  // In full: three 24 px rows and two 8 px gaps, no scrollbar, a click on a row does nothing.
  ASSERT_TRUE(drawn[4].rows);
  EXPECT_EQ(drawn[4].rows->height(), 3 * 24 + 2 * 8);
  EXPECT_TRUE(drawn[4].rows->scrollbar()->isHidden());
  // Its title: the two ends of one text.
  ASSERT_TRUE(drawn[4].title && drawn[4].title->isVisible());
  EXPECT_EQ(drawn[4].title->left()->text().toStdString(), "Spot 余额");
  EXPECT_EQ(drawn[4].title->right()->text().toStdString(), "3个");
  EXPECT_EQ(drawn[4].title->height(), 24);
  EXPECT_FALSE(drawn[0].title);
  const std::string before = state_text(t.clicked->model().state());
  click_in(drawn[4].rows, QPointF(3, 12));
  EXPECT_EQ(state_text(t.clicked->model().state()), before);
  EXPECT_TRUE(t.clicked_events.seen.empty());
  // No rows: the note in place of the list.
  EXPECT_FALSE(drawn[5].rows);
  ASSERT_TRUE(drawn[5].empty);
  EXPECT_EQ(drawn[5].empty->text()->text().toStdString(), "全部时间 暂无资金流水");
  // The body is as wide as its minimum and the padding at least.
  EXPECT_GE(t.clicked->frame().body_view().summary_note()->parentWidget()->minimumWidth(), 324);

  for (std::size_t i = 0; i < 4; ++i) {
    show_sample();
    drawn = view.tables();
    ASSERT_TRUE(drawn[i].rows && drawn[i].rows->isVisible()) << i;
    click_in(drawn[i].rows, QPointF(3, 12));
    t.told->model().apply_row_action(sample.tables[i].action(0));
    settle();
    EXPECT_EQ(state_text(t.clicked->model().state()), state_text(t.told->model().state())) << i;
    EXPECT_EQ(t.clicked_events.seen, t.told_events.seen) << i;
  }
  // The position (no open round of C0): the market; the order: market and order; the TWAP: the
  // market; the round: round and market.
  EXPECT_EQ(t.clicked_events.seen.size(), 1u + 2u + 1u + 2u);

  // The sorting header: "数量" sorts by size, descending first; again, ascending.
  show_sample();
  pos::VirtualList* header = view.tables()[0].header;
  ASSERT_TRUE(header && header->isVisible());
  const auto spans = pos::layout_cells(sample.tables[0].header, static_cast<float>(header->width()));
  click_in(header, QPointF(spans[1].x + 4, 11));
  EXPECT_EQ(t.clicked->model().state().position_sort_column, 1);
  EXPECT_TRUE(t.clicked->model().state().position_sort_desc);
  show_sample();
  click_in(view.tables()[0].header, QPointF(spans[1].x + 4, 11));
  EXPECT_FALSE(t.clicked->model().state().position_sort_desc);
  // Over a sorting cell the pointer is a hand; over the plain header of another table it is not.
  show_sample();
  header = view.tables()[0].header;
  QMouseEvent move(QEvent::MouseMove, QPointF(spans[0].x + 4, 11), header->mapToGlobal(QPointF(spans[0].x + 4, 11)),
                   Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(header, &move);
  EXPECT_EQ(header->cursor().shape(), Qt::PointingHandCursor);
  QApplication::sendEvent(view.tables()[1].header, &move);
  EXPECT_EQ(view.tables()[1].header->cursor().shape(), Qt::ArrowCursor);

  // The drawn positions body, once it has sorting headers, sorts the same way.
  t.clicked->model().select_tab(pos::SmartMoneyTab::Positions);
  settle();
  const auto body = view.shown();
  ASSERT_TRUE(body);
  if (!body->tables.empty() && body->tables[0].header.size() > 1 && body->tables[0].header[1].sort_key) {
    pos::VirtualList* h = view.tables()[0].header;
    const auto hs = pos::layout_cells(body->tables[0].header, static_cast<float>(h->width()));
    const std::uint8_t key = *body->tables[0].header[1].sort_key;
    const bool was = t.clicked->model().state().position_sort_column == key;
    const bool desc = t.clicked->model().state().position_sort_desc;
    click_in(h, QPointF(hs[1].x + 4, 11));
    EXPECT_EQ(t.clicked->model().state().position_sort_column, key);
    EXPECT_EQ(t.clicked->model().state().position_sort_desc, was ? !desc : key != 0);
  }
}

// The recorded fills (with the "feeToken" and "tid" later replies carry), orders, funding and
// account state of the loopback exchange through a loaded panel: every tab draws its body
// record: the text above the tables, the header cells, the lists with their ids and row counts,
// and the first row in view painted with the texts of the record's first row.
TEST(PositionsPanelEndToEnd, EveryTabDrawsItsBodyFromTheRecordedWallet) {
  qt_testing::app();
  fetch_test::Env env(1'700'000'000'000);
  env.exchange.base_fixtures();
  {
    auto doc = boost::json::parse(testkit::read_file(std::string(QM_FIXTURE_DIR) + "/exchange/get_user_fills.json"));
    auto& reply = doc.as_object()["response"];
    std::uint64_t tid = 5'000;
    for (auto& e : reply.as_array()) {
      e.as_object()["feeToken"] = "USDC";
      e.as_object()["tid"] = tid++;
    }
    auto fills = hl_common::types::read_fills_value(reply);
    ASSERT_TRUE(fills);
    std::stable_sort(fills->begin(), fills->end(), [](const auto& a, const auto& b) { return a.time < b.time; });
    env.exchange.fills = std::move(*fills);
  }
  const std::string wallet = "0xabcdef0000000000000000000000000000000042";
  ASSERT_TRUE(ap::save_to(env.dir / "book.json", {SmartAddress::make(wallet, "e2e")}, wallet));
  pos::PanelSources sources = pos::live_sources(hl_common::Network::Mainnet);
  sources.book_path = env.dir / "book.json";
  std::vector<quillmarch::smart_money::live::UpdateSender> streams;
  sources.subscribe = [&](const std::string&, const std::vector<std::string>&, auto) {
    auto [tx, rx] = ::channel::unbounded<quillmarch::smart_money::live::SharedUpdate>();
    streams.push_back(tx);
    return std::move(rx);
  };
  auto panel = std::make_unique<pos::SmartMoneyPositionsPanel>(sources);
  panel->resize(1400, 700);
  panel->show();
  ASSERT_TRUE(spin_until([&] { return panel->model().state().load_state == pos::PositionsLoadState::Loaded; }));
  ASSERT_TRUE(spin_until([&] { return !panel->model().loading(); }));
  const auto snapshot = panel->model().snapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_FALSE(snapshot->fills.empty());
  EXPECT_FALSE(snapshot->open_orders.empty());
  EXPECT_FALSE(snapshot->historical_orders.empty());
  EXPECT_FALSE(snapshot->ledger_rows.empty());
  EXPECT_FALSE(snapshot->positions.empty());

  auto& frame = panel->frame();
  auto& view = frame.body_view();
  // The lists' frames carry their names whether or not a body uses them yet.
  const std::pair<pos::SmartMoneyTab, const char*> frames[] = {
      {pos::SmartMoneyTab::Positions, "positions"},
      {pos::SmartMoneyTab::OpenOrders, "open-orders"},
      {pos::SmartMoneyTab::Twap, "active-twap"},
      {pos::SmartMoneyTab::OrderHistory, "historical-orders"},
      {pos::SmartMoneyTab::Fills, "fills"},
      {pos::SmartMoneyTab::Funding, "funding"},
      {pos::SmartMoneyTab::PositionHistory, "position-history"}};
  for (const auto& [tab, name] : frames) {
    EXPECT_EQ(frame.list(tab)->objectName().toStdString(), std::string("sm-virtual-list-frame-") + name);
    EXPECT_EQ(frame.list(tab)->scrollbar()->objectName().toStdString(), std::string("sm-virtual-scrollbar-") + name);
  }
  auto* history_summary = frame.history_toolbar()->findChild<quillmarch::smart_money::selectable_text::Widget*>();
  ASSERT_TRUE(history_summary);
  for (std::uint8_t t = 0; t < pos::kTabCount; ++t) {
    const auto tab = static_cast<pos::SmartMoneyTab>(t);
    panel->model().select_tab(tab);
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    const auto body = view.shown();
    ASSERT_TRUE(body) << int(t);
    EXPECT_EQ(body->tab, tab);
    EXPECT_FALSE(body->tables.empty()) << int(t);
    // Without a filter and over the whole history, a list per record of the wallet.
    const std::size_t whole = tab == pos::SmartMoneyTab::Positions    ? snapshot->positions.size()
                              : tab == pos::SmartMoneyTab::OpenOrders ? snapshot->open_orders.size()
                              : tab == pos::SmartMoneyTab::Fills      ? snapshot->fills.size()
                              : tab == pos::SmartMoneyTab::Funding    ? snapshot->ledger_rows.size()
                                                                      : 0;
    if (whole) {
      EXPECT_EQ(body->tables.front().row_count, whole) << int(t);
    }
    EXPECT_TRUE(frame.history_toolbar()->isVisible() == pos::is_history_tab(tab)) << int(t);
    EXPECT_TRUE(panel->findChild<QWidget*>("sm-positions-placeholder")->isHidden());
    // The text above the tables.
    EXPECT_EQ(view.summary_note()->isVisible(), body->summary_note.has_value()) << int(t);
    if (body->summary_note) {
      EXPECT_EQ(view.summary_note()->text()->text().toStdString(), body->summary_note->text) << int(t);
    }
    EXPECT_EQ(view.summary_toolbar()->isVisible(), body->summary_toolbar.has_value()) << int(t);
    if (body->summary_toolbar) {
      EXPECT_EQ(view.summary_toolbar()->objectName().toStdString(), body->summary_toolbar->id);
      EXPECT_EQ(view.summary_toolbar()->note()->text()->text().toStdString(), body->summary_toolbar->text.text);
    }
    if (pos::is_history_tab(tab)) {
      const std::string range = pos::time_range_label(panel->model().state(), panel->model().wall_ms());
      EXPECT_TRUE(history_summary->text().contains(QString::fromStdString(range))) << int(t);
      if (body->history_summary) {
        EXPECT_EQ(history_summary->text().toStdString(), *body->history_summary) << int(t);
      }
    }
    // The tables.
    const auto drawn = view.tables();
    ASSERT_EQ(drawn.size(), body->tables.size()) << int(t);
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      const pos::BodyTable& table = body->tables[i];
      ASSERT_TRUE(drawn[i].header && drawn[i].header->isVisible());
      std::vector<std::string> expected_header;
      for (const auto& c : table.header) expected_header.push_back(c.text);
      drawn[i].header->repaint();
      ASSERT_TRUE(drawn[i].header->first_painted());
      EXPECT_EQ(drawn[i].header->first_painted()->texts, expected_header) << int(t) << "/" << i;
      if (table.title) {
        ASSERT_TRUE(drawn[i].title);
        const QString right = drawn[i].title->right()->text();
        EXPECT_EQ((drawn[i].title->left()->text() + (right.isEmpty() ? QString() : "\t" + right)).toStdString(),
                  table.title->text);
      }
      if (!drawn[i].rows) {
        ASSERT_TRUE(table.row_count == 0 && table.empty) << int(t) << "/" << i;
        ASSERT_TRUE(drawn[i].empty && drawn[i].empty->isVisible());
        EXPECT_EQ(drawn[i].empty->text()->text().toStdString(), table.empty->text);
        continue;
      }
      pos::VirtualList* rows = drawn[i].rows;
      EXPECT_TRUE(rows->isVisible());
      EXPECT_EQ(rows->list_id(), std::string(table.list_id));
      EXPECT_EQ(rows->row_count(), table.row_count);
      if (!table.list_name.empty())
        EXPECT_EQ(rows->objectName().toStdString(), "sm-virtual-list-frame-" + std::string(table.list_name));
      else
        EXPECT_EQ(rows->height(), static_cast<int>(std::ceil(rows->content_height())));
      if (table.row_count == 0) continue;
      rows->repaint();
      ASSERT_TRUE(rows->first_painted()) << int(t) << "/" << i;
      EXPECT_EQ(rows->first_painted()->index, 0u);
      std::vector<std::string> expected;
      for (const auto& c : table.row(0).cells) expected.push_back(c.text);
      EXPECT_EQ(rows->first_painted()->texts, expected) << int(t) << "/" << i;
    }
  }
  // On the assets tab (tables drawn in full) the tabs' lists are out of sight and hold no rows,
  // so no list keeps an old snapshot alive.
  for (const auto& [tab, name] : frames) EXPECT_EQ(frame.list(tab)->row_count(), 0u) << name;
}

}  // namespace
