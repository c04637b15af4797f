// The overview panel in a real workspace with the real address hub and an address book in a
// temporary configuration folder, driven through its widgets; and one load end to end through
// the snapshot engine against the loopback exchange with its recorded replies.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/focus_bus.hpp>
#include <quillmarch/layout.hpp>
#include <quillmarch/link_hub.hpp>
#include <quillmarch/market_logo.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money/address_prefs.hpp>
#include <quillmarch/smart_money/overview_panel.hpp>
#include <quillmarch/smart_money/routing.hpp>
#include <quillmarch/smart_money_workspace_hub.hpp>
#include <quillmarch/workspace.hpp>
#include <testkit/http_server.hpp>
#include <testkit/scoped_env.hpp>
#include <testkit/temp_dir.hpp>
#include <ui_floating/widgets.hpp>

#include "../../smart_money_fetch/tests/fetch_test_support.hpp"
#include "../../view_parts/tests/panel_e2e.hpp"
#include "../src/widgets.hpp"

namespace {

namespace ov = quillmarch::smart_money::overview;
namespace ap = quillmarch::smart_money::address_prefs;
namespace ws = quillmarch::workspace;
namespace hub = quillmarch::smart_money_address_hub;
namespace data = quillmarch::smart_money::data;
using quillmarch::panels::PanelKind;
using quillmarch::smart_money::SnapshotMessage;
using smart_money_e2e::wait_until;

// Wallets 1 and 2 make up the address book saved by the fixture, with wallet 2 selected. Wallet 3
// stays out of that book until a test adds it, so its arrival proves that an edit went through.
const std::string kW1 = "0x1111111111111111111111111111111111111111";
const std::string kW2 = "0x2222222222222222222222222222222222222222";
const std::string kW3 = "0x3333333333333333333333333333333333333333";
// At this instant it is 04:00 in UTC+8 but still 20:00 of the day before in UTC, so a day number
// worked out in the wrong zone would come out different.
constexpr std::int64_t kNow = 1'773'000'000'000;  // 2026-03-09, UTC+8

// The record shared by a test and the fake sources. The lambdas write what the panel asked for,
// and the test answers through the senders kept here.
struct Calls {
  struct Fetch {
    std::string address;
    ::channel::Sender<SnapshotMessage> tx;
  };
  // In order of request, over all panels of the test. The kept sender lets a test choose when to
  // answer, and answer the same request again, as the pulse test does.
  std::vector<Fetch> fetches;
  // Holding these senders keeps each live stream open after the subscribing call has returned.
  std::vector<quillmarch::smart_money::live::UpdateSender> live;
  std::vector<std::string> baselines;
  int observed = 0;
  // The monotonic clock given to the panel. It moves only when a test writes it, which pins an
  // animation to a chosen moment.
  std::uint64_t steady = 0;
};

// Nothing here answers by itself: a fetch stays pending until the test sends on its channel. Each
// lambda holds its own reference to the record, so it stays valid for as long as the sources do.
ov::OverviewSources fake_sources(const std::shared_ptr<Calls>& calls) {
  ov::OverviewSources s;
  s.fetch = [calls](const std::string& address, const std::string&, const auto&, bool) {
    auto [tx, rx] = ::channel::unbounded<SnapshotMessage>();
    calls->fetches.push_back({address, tx});
    // The move is spelled out because rx is a structured binding, which a return statement does
    // not treat like a plain local variable.
    return std::move(rx);
  };
  s.subscribe = [calls](const std::string&, const std::vector<std::string>&, auto) {
    auto [tx, rx] = ::channel::unbounded<quillmarch::smart_money::live::SharedUpdate>();
    calls->live.push_back(tx);
    return std::move(rx);
  };
  s.baseline_activity = [calls](const data::SmartMoneySnapshot& snap) { calls->baselines.push_back(snap.address); };
  s.observe_live_update = [calls](const std::string&, const auto&) { ++calls->observed; };
  s.wall_ms = [] { return kNow; };
  // Read at each call, so a later write to steady takes effect without installing the sources
  // again.
  s.steady_ms = [calls] { return calls->steady; };
  return s;
}

// The counts agree with each other: 3 BTC orders and 1 ETH order give the account's 4 orders over
// 2 coins. Tests rely on the coin order too, since BTC becomes card 0 and ETH card 1.
data::SmartMoneySnapshot wallet_snapshot(const std::string& address) {
  data::SmartMoneySnapshot s;
  s.address = address;
  s.perp_dexes = {""};
  s.account.order_count = 4;
  s.account.coin_count = 2;
  // A complete history means that the coverage chip does not pulse; the pulse test overrides this
  // one field.
  s.history_state = data::kHistoryComplete;
  data::CoinSummary btc;
  btc.coin = "BTC";
  btc.order_count = 3;
  data::CoinSummary eth;
  eth.coin = "ETH";
  eth.order_count = 1;
  s.coin_summaries = {btc, eth};
  // A closed ETH round: it opened 24 hours before kNow and closed 6,400 seconds later. No round is
  // open, so a click on the ETH card has no round to announce.
  data::RoundTrip r;
  r.coin = "ETH";
  r.opened_at_ms = static_cast<std::uint64_t>(kNow - 86'400'000);
  r.closed_at_ms = static_cast<std::uint64_t>(kNow - 80'000'000);
  r.order_ids = {7, 8};
  r.pnl = 12;
  s.rounds = {r};
  // The only dated order, exactly one day before kNow. It makes yesterday's heat map cell the busy
  // one and leaves its neighbours idle.
  data::SmartOrder o;
  o.time = static_cast<std::uint64_t>(kNow - 86'400'000);
  o.coin = "ETH";
  s.orders_by_coin["ETH"] = {o};
  return s;
}

// Coin icons from a loopback server: a red square for BTC, none for the rest.
struct IconServer {
  testkit::HttpServer server;
  IconServer() {
    // The handler is set before the icon source learns the address, so no icon request can arrive
    // without a reply ready for it.
    server.set_handler([](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
      if (r.target != "/coins/BTC.svg") return testkit::HttpReply::text("missing", 404);
      testkit::HttpReply svg;
      svg.headers = {{"Content-Type", "image/svg+xml"}};
      svg.body = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)"
                 R"(<rect width="10" height="10" fill="#ff0000"/></svg>)";
      return svg;
    });
    // The icon module is pointed at this server, so an IconServer has to exist before a panel asks
    // for its first logo.
    cdn_symbol_icons::source::SourceOptions o;
    o.base_url = server.url();
    quillmarch::market_logo::detail::reset_for_tests(o);
  }
};

// Sent straight to the widget, so neither keyboard focus nor an active window is needed. sendEvent
// returns once the event is handled, which is why an event on the stack will do.
void press_enter(QWidget* w) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
}
// The whole text travels in one key event. A line edit inserts it at the cursor, or puts it in
// place of the selection, so a caller that wants to overwrite has to select the old text first.
void type_into(QLineEdit* input, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
  QApplication::sendEvent(input, &press);
}

class OverviewPanelWorkspace : public ::testing::Test {
 protected:
  void SetUp() override {
    qt_testing::app();
    // Layout and configuration state belong to the process, so both are reset before anything here
    // reads or writes them.
    quillmarch::layout::detail::reset_for_tests();
    quillmarch::config::detail::reset_store_for_tests();
    // The book has to be on disk before the hub is built from it below. The path already leads to
    // the temporary folder, because the fixture's environment member was constructed before SetUp
    // runs.
    auto saved = ap::save_to(ap::AddressPaths::current(),
                             {data::SmartAddress::make(kW1, "one"), data::SmartAddress::make(kW2, "two")}, kW2);
    ASSERT_TRUE(saved) << saved.error();
    address_hub_ = std::make_shared<hub::WorkspaceAddressHub>(
        hub::SmartMoneyAddressHub(*ap::load_checked_from(ap::AddressPaths::current())));
    // This must come before the first add_panel, which builds its panel on the sources installed
    // here.
    ov::install(fake_sources(calls_));
    links_ = std::make_shared<quillmarch::link_hub::LinkHub>();
    // One hub object fills both of the attacher's parameters, so all panels of the workspace share
    // a single address state.
    w_ = ws::TradingWorkspace::create(7, "sm", true, bus_, links_, {},
                                      {quillmarch::smart_money::routing::attacher(address_hub_, address_hub_)});
    w_->process_canvas_events();
  }
  void TearDown() override {
    // The workspace and its panels go first. Only then is the panel constructor taken out, so that
    // a later test cannot build a panel on this fixture's sources.
    w_.reset();
    ws::set_panel_constructor(PanelKind::SmartMoney, nullptr);
    quillmarch::layout::detail::reset_for_tests();
  }
  // Returns null when the workspace built something other than the overview view, so callers check
  // it. The fixed size keeps the geometry for clicks and grabbed pixels the same in each run.
  ov::SmartMoneyOverviewView* add(std::uint8_t group, ws::PanelId* id_out = nullptr) {
    const auto id = w_->add_panel(PanelKind::SmartMoney, group, std::nullopt, 0, 0, 600, 1000);
    w_->process_canvas_events();
    if (id_out) *id_out = id;
    auto* p = dynamic_cast<ov::SmartMoneyOverviewView*>(w_->panel(id));
    if (p) p->resize(600, 1000);
    return p;
  }
  // Loads the panel's wallet and waits for it to be shown.
  void load(ov::SmartMoneyOverviewView* p, std::size_t fetch, const data::SmartMoneySnapshot& snap) {
    // The argument is an index into the recorded requests, not a panel number. A failed assertion
    // in this helper leaves only the helper, and the test body carries on.
    ASSERT_TRUE(wait_until([&] { return calls_->fetches.size() > fetch; }, 5000));
    calls_->fetches[fetch].tx.send({snap.address, snap});
    // This is satisfied by any snapshot already shown, so it proves a load only for a panel that
    // had none before.
    ASSERT_TRUE(wait_until([&] { return p->model().snapshot() != nullptr; }, 5000));
  }
  // Searches the whole subtree by object name and gives null when nothing matches. Hidden widgets
  // are found as well, which lets tests check that something is hidden.
  template <class W = QWidget>
  static W* find(QWidget* p, const char* name) {
    return p->findChild<W*>(QString::fromUtf8(name));
  }
  // An empty result may also mean that the widget is missing or of another type, since the cast
  // yields null in both cases.
  static std::string text_of(QWidget* w) {
    auto* t = dynamic_cast<ui_floating::SelectableTextWidget*>(w);
    return t ? t->text().toStdString() : std::string();
  }
  // isHidden looks at the widget's own flag. isVisible would also depend on its parents being on
  // screen.
  static std::vector<std::string> texts_in(QWidget* w) {
    std::vector<std::string> out;
    for (auto* t : w->findChildren<ui_floating::SelectableTextWidget*>())
      if (!t->isHidden()) out.push_back(t->text().toStdString());
    return out;
  }
  // A default point has both coordinates zero and stands for the centre, so the exact top-left
  // pixel cannot be asked for. The event loop then runs once, letting queued follow-up work finish
  // before the caller checks.
  static void click(QWidget* w, QPoint at = {}) {
    if (at.isNull()) at = w->rect().center();
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at);
    QApplication::processEvents();
  }

  IconServer icons_;
  testkit::TempDir tmp_{"qm-sm-overview"};
  // Declared after tmp_ because it takes its path from there. Destruction runs in reverse, so the
  // variable is restored before the folder object goes away.
  testkit::ScopedEnv env_{"LOCALAPPDATA", tmp_.path().c_str()};
  quillmarch::focus_bus::FocusBus bus_;
  std::shared_ptr<quillmarch::link_hub::LinkHub> links_;
  std::shared_ptr<hub::WorkspaceAddressHub> address_hub_;
  std::shared_ptr<Calls> calls_ = std::make_shared<Calls>();
  // Declared last, so it is destroyed before the bus, the links and the hub, even if SetUp stopped
  // early.
  std::shared_ptr<ws::TradingWorkspace> w_;
};

TEST_F(OverviewPanelWorkspace, RegistersLoadsAndFollowsTheHub) {
  ws::PanelId id = 0;
  auto* a = add(1, &id);
  ASSERT_TRUE(a);
  // The sink is looked up by the panel's id, which shows that the workspace itself can ask this
  // panel to refresh.
  EXPECT_TRUE(w_->has_refresh_sink(id));
  EXPECT_EQ(a->status_text().toStdString(), "smart money pending");
  // The placeholder is a plain QLabel, so the helper for selectable text finds nothing in it; the
  // next check reads the label directly.
  EXPECT_EQ(text_of(find(a, "sm-overview-placeholder")), "");
  EXPECT_EQ(find<QLabel>(a, "sm-overview-placeholder")->text().toStdString(), "smart money pending");
  load(a, 0, wallet_snapshot(kW2));
  EXPECT_EQ(calls_->fetches[0].address, kW2);
  // The address is cut to its first six and last four characters, followed by the 2 coins and 4
  // orders of the snapshot.
  EXPECT_EQ(a->status_text().toStdString(), "0x2222…2222 · 2币种 · 4订单");
  // Comparing the whole vector also shows that one loaded snapshot sets the baseline exactly once.
  EXPECT_EQ(calls_->baselines, std::vector<std::string>{kW2});
  EXPECT_TRUE(find(a, "sm-overview-placeholder")->isHidden());
  EXPECT_FALSE(find(a, "sm-overview-wallet")->isHidden());

  // The MCP snapshot reads the panel's runtime record.
  const auto snap = w_->mcp_snapshot();
  const auto it = std::find_if(snap.panels.begin(), snap.panels.end(), [&](const auto& p) { return p.panel_id == id; });
  ASSERT_NE(it, snap.panels.end());
  ASSERT_TRUE(it->runtime);
  EXPECT_EQ(it->runtime->phase, ws::mcp_ui::QuillmarchUiRuntimePhase::Ready);
  EXPECT_EQ(it->runtime->address, kW2);
  // The count reported is the 4 orders, not the 2 coins.
  EXPECT_EQ(it->runtime->item_count, 4u);

  // A live update reaches the activity service before the snapshot.
  ASSERT_EQ(calls_->live.size(), 1u);
  quillmarch::smart_money::live::update::Fills fills;
  calls_->live[0].send(std::make_shared<const quillmarch::smart_money::live::LiveUpdate>(fills));
  ASSERT_TRUE(wait_until([&] { return calls_->observed == 1; }, 5000));

  // A second panel of the group saves a new wallet: the hub hands it to the first.
  auto* b = add(1);
  ASSERT_TRUE(b);
  // A book with two entries starts collapsed, so the section has to be opened before its input can
  // be used.
  click(find(b, "sm-toggle-address-section"));
  EXPECT_FALSE(b->model().state().collapsed);
  auto* input = find<QLineEdit>(b, "sm-address-input");
  ASSERT_TRUE(input);
  EXPECT_EQ(input->placeholderText().toStdString(), "添加/改名 0x... 备注");
  // One input takes both parts: the address, a space, then the note.
  type_into(input, QString::fromStdString(kW3 + " three"));
  click(find(b, "sm-add-address"));
  EXPECT_EQ(b->model().state().address, kW3);
  // Panel a was not touched. It has the new wallet and note because the hub passed on what panel b
  // saved.
  EXPECT_EQ(a->model().state().address, kW3);
  EXPECT_EQ(a->model().state().note, "three");
  // The selection is read back from disk as well, so the change is more than state shared in
  // memory.
  EXPECT_EQ(ap::load_checked_from(ap::AddressPaths::current())->selected, kW3);

  // The MCP selection goes through the panel's model.
  auto chosen = a->select_address_for_mcp("0xnope", std::nullopt, false);
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error(), "地址格式应为 42 位 0x 十六进制地址");
  // No note is passed, so the one returned comes from the book entry of wallet 1.
  auto picked = a->select_address_for_mcp(kW1, std::nullopt, true);
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->note, "one");

  // No reply is sent for this request, so the panel stays in the loading state and the text can be
  // checked without waiting.
  a->refresh();
  EXPECT_EQ(a->status_text().toStdString(), "smart money loading");
}

TEST_F(OverviewPanelWorkspace, AddressSectionRowsAndEdits) {
  auto* p = add(1);
  ASSERT_TRUE(p);
  // The selected wallet is the second entry, so the header's first text is its note.
  EXPECT_EQ(text_of(find(p, "sm-overview-header")->findChildren<ui_floating::SelectableTextWidget*>()[0]), "two");
  // Collapsed (two entries): the title and toggle only.
  EXPECT_TRUE(find(p, "sm-address-list")->isHidden());
  EXPECT_EQ(find<QAbstractButton>(p, "sm-toggle-address-section")->text().toStdString(), "展开 ▸");
  click(find(p, "sm-toggle-address-section"));
  EXPECT_EQ(find<QAbstractButton>(p, "sm-toggle-address-section")->text().toStdString(), "收起 ▾");
  ASSERT_TRUE(find(p, "sm-address-row-0"));
  ASSERT_TRUE(find(p, "sm-address-row-1"));
  // The order matters here: the short address comes first, then the note. A later check reads the
  // note at index 1.
  EXPECT_EQ(texts_in(find(p, "sm-address-select-1")), (std::vector<std::string>{"0x2222…2222", "two"}));
  auto* up0 = find<QAbstractButton>(p, "sm-address-up-0");
  ASSERT_TRUE(up0);
  // A move that is not possible is marked by the inert property, here because row 0 has nothing
  // above it.
  EXPECT_TRUE(up0->property("inert").toBool());
  EXPECT_EQ(find<QAbstractButton>(p, "sm-address-delete-0")->text().toStdString(), "删");
  EXPECT_EQ(find<QAbstractButton>(p, "sm-address-favorite-0")->toolTip().toStdString(), "收藏置顶");

  // A click on a row's select area prefills the input and selects its wallet.
  click(find(p, "sm-address-select-0"));
  EXPECT_EQ(p->model().state().address, kW1);
  // The prefilled text has the same address and note form that the input accepts for adding.
  EXPECT_EQ(find<QLineEdit>(p, "sm-address-input")->text().toStdString(), kW1 + " one");
  // Move down, favourite (to the top with its star), then delete at once.
  click(find(p, "sm-address-down-0"));
  // The book goes from one, two to two, one.
  EXPECT_EQ(ap::load_checked_from(ap::AddressPaths::current())->addresses[1].address, kW1);
  // Widget names follow the position, not the wallet. After the move wallet 1 sits in row 1, so
  // this is its star.
  click(find(p, "sm-address-favorite-1"));
  auto book = *ap::load_checked_from(ap::AddressPaths::current());
  EXPECT_EQ(book.addresses[0].address, kW1);
  EXPECT_TRUE(book.addresses[0].favorite);
  EXPECT_EQ(find<QAbstractButton>(p, "sm-address-favorite-0")->text().toStdString(), "★");
  EXPECT_EQ(find<QAbstractButton>(p, "sm-address-favorite-0")->toolTip().toStdString(), "取消收藏");
  // Across the favourites' boundary the moves are inert.
  EXPECT_TRUE(find<QAbstractButton>(p, "sm-address-down-0")->property("inert").toBool());
  EXPECT_TRUE(find<QAbstractButton>(p, "sm-address-up-1")->property("inert").toBool());

  // Rename: "存"/"取消" only, the input takes the note; Enter saves it.
  click(find(p, "sm-address-rename-1"));
  EXPECT_TRUE(p->model().state().rename_target);
  EXPECT_TRUE(find(p, "sm-address-delete-1")->isHidden());
  EXPECT_FALSE(find(p, "sm-address-save-1")->isHidden());
  EXPECT_FALSE(find(p, "sm-address-cancel-1")->isHidden());
  // A row being renamed takes no drops, so its place cannot change under the open input.
  EXPECT_FALSE(find(p, "sm-address-row-1")->acceptDrops());
  auto* rename = find<QLineEdit>(p, "sm-address-rename-input");
  ASSERT_TRUE(rename);
  EXPECT_FALSE(rename->isHidden());
  EXPECT_EQ(rename->text().toStdString(), "two");
  // Without the selection the new text would be inserted beside "two" and not replace it.
  rename->selectAll();
  // A note that looks like markup shows whether any widget on the way interprets it as rich text.
  type_into(rename, "<b>deux</b>");
  press_enter(rename);
  EXPECT_FALSE(p->model().state().rename_target);
  EXPECT_EQ(ap::load_checked_from(ap::AddressPaths::current())->addresses[1].note, "<b>deux</b>");
  EXPECT_EQ(texts_in(find(p, "sm-address-select-1"))[1], "<b>deux</b>");  // shown as typed

  click(find(p, "sm-address-delete-1"));
  EXPECT_EQ(ap::load_checked_from(ap::AddressPaths::current())->addresses.size(), 1u);
  // The row widget can still be found after the deletion: a surplus row is hidden and stays in
  // place.
  EXPECT_TRUE(find(p, "sm-address-row-1")->isHidden());
  // The last entry stays: the error shows under the list.
  click(find(p, "sm-address-delete-0"));
  EXPECT_FALSE(find(p, "sm-address-error")->isHidden());
  EXPECT_EQ(find<QLabel>(p, "sm-address-error")->text().toStdString(), "至少保留一个聪明钱地址");
}

TEST_F(OverviewPanelWorkspace, DraggedRowsShowTheirLineAndDropIntoTheBook) {
  // This replaces the fixture's book of two. It has to happen before the panel is added, since the
  // test relies on the panel starting with three rows.
  auto saved = ap::save_to(ap::AddressPaths::current(),
                           {data::SmartAddress::make(kW1, "one"), data::SmartAddress::make(kW2, "two"),
                            data::SmartAddress::make(kW3, "three")},
                           kW2);
  ASSERT_TRUE(saved);
  auto* p = add(1);
  click(find(p, "sm-toggle-address-section"));
  QApplication::processEvents();
  auto* row2 = find(p, "sm-address-row-2");
  ASSERT_TRUE(row2);
  // Sends the event directly, without running a real drag. The event only points to the mime data,
  // which therefore has to live until sendEvent returns. The result tells whether the target
  // accepted.
  auto drag = [&](const std::string& bytes, QWidget* target, QEvent::Type type) {
    QMimeData mime;
    mime.setData(QString::fromLatin1(ov::kDragSmartAddressMime.data()), QByteArray::fromStdString(bytes));
    const QPointF at = target->rect().center();
    if (type == QEvent::DragEnter) {
      QDragEnterEvent e(at.toPoint(), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(target, &e);
      return e.isAccepted();
    }
    QDropEvent e(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
    return e.isAccepted();
  };
  // A damaged payload is refused and draws nothing.
  EXPECT_FALSE(drag("{\"address\":", row2, QEvent::DragEnter));
  // Row 0 over row 2: the gold line at the bottom edge, in the row's own pixels.
  EXPECT_TRUE(drag(ov::encode_drag({kW1, "one", 0, false}), row2, QEvent::DragEnter));
  const QImage img = row2->grab().toImage();
  const QColor gold = quillmarch::palette::gold();
  // Allows a difference of up to 3 in each colour channel, so small rounding in the painting does
  // not matter.
  auto near = [](QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 4 && std::abs(a.green() - b.green()) < 4 && std::abs(a.blue() - b.blue()) < 4;
  };
  const int x = img.width() / 2;
  EXPECT_TRUE(near(img.pixelColor(x, img.height() - 1), gold));
  // The line marks the side on which the row will land. Row 0 comes from above, so it belongs at
  // the bottom of row 2 and not at the top.
  EXPECT_FALSE(near(img.pixelColor(x, 0), gold));
  EXPECT_TRUE(drag(ov::encode_drag({kW1, "one", 0, false}), row2, QEvent::Drop));
  const auto book = *ap::load_checked_from(ap::AddressPaths::current());
  // The dragged row takes index 2 and the others close up: one, two, three becomes two, three,
  // one.
  EXPECT_EQ(book.addresses[2].address, kW1);  // landed at the target's place
  EXPECT_EQ(p->model().state().addresses[2].address, kW1);
}

// A positions panel of the group that keeps what the routing hands it.
class OverviewTestPositions final : public ws::Panel, public quillmarch::smart_money::routing::PositionsTarget {
 public:
  OverviewTestPositions() : Panel(PanelKind::SmartPositions) {}
  void set_round_focus(const quillmarch::smart_money::SmartMoneyRoundFocus&) override {}
  // Storing an empty d still fills the outer optional, so a cleared day filter can be told apart
  // from no delivery at all.
  void set_day_filter(const std::string&, const std::string&, std::optional<std::int64_t> d) override { day = d; }
  void set_coin_history(const std::string&, const std::string&, const std::string& coin) override {
    coin_history = coin;
  }
  void clear_coin_history(const std::string&, const std::string&) override { coin_history.reset(); }
  std::optional<std::string> coin_history;
  std::optional<std::optional<std::int64_t>> day;  // the last day delivered, if any was
};

TEST_F(OverviewPanelWorkspace, WalletContentClicksEmitInOrder) {
  namespace sm = quillmarch::smart_money;
  auto* p = add(1);
  load(p, 0, wallet_snapshot(kW2));
  // A positions panel of the group follows the coin and the day.
  ws::set_panel_constructor(PanelKind::SmartPositions, [] { return new OverviewTestPositions; });
  const auto pos_id = w_->add_panel(PanelKind::SmartPositions, 1, std::nullopt, 0, 0, 400, 300);
  // The constructor is needed only while add_panel runs. It is removed at once so that no further
  // panel of this kind is built from the test double.
  ws::set_panel_constructor(PanelKind::SmartPositions, nullptr);
  w_->process_canvas_events();
  auto* positions = dynamic_cast<OverviewTestPositions*>(w_->panel(pos_id));
  ASSERT_TRUE(positions);
  std::vector<std::string> events;
  // Declared after events, so the subscriptions are destroyed before the vector that their
  // callbacks write to.
  std::vector<ws::Subscription> subs;
  // The bus carries messages from the whole workspace. Keeping only those sent by the panel under
  // test leaves the order of its own messages.
  const auto from_p = [from = p->entity_id()](const ws::Sender& s) { return s.entity == from; };
  subs.push_back(p->market_selected.subscribe([&](const ws::MarketSel& m) { events.push_back("market:" + m.coin); }));
  subs.push_back(w_->bus().subscribe<sm::SmartMoneyRoundFocus>([&](const ws::Sender& s, const auto& f) {
    if (from_p(s)) events.push_back("round:" + f.coin);
  }));
  subs.push_back(w_->bus().subscribe<sm::CoinHistorySelection>([&](const ws::Sender& s, const auto& c) {
    if (from_p(s)) events.push_back("history:" + c.coin);
  }));
  subs.push_back(w_->bus().subscribe<sm::CoinHistoryCleared>([&](const ws::Sender& s, const auto&) {
    if (from_p(s)) events.push_back("history-cleared");
  }));
  subs.push_back(w_->bus().subscribe<sm::DaySelection>([&](const ws::Sender& s, const sm::DaySelection& d) {
    if (from_p(s)) events.push_back(d.day ? "day:" + std::to_string(*d.day) : std::string("day:none"));
  }));

  // The first card's logo: the loopback icon once it is stored, drawn from the cache's pixels.
  ASSERT_TRUE(wait_until([] { return quillmarch::market_logo::logo("BTC") != nullptr; }, 10000));
  QApplication::processEvents();
  QWidget* card0 = find(p, "sm-coin-card-0");
  ASSERT_TRUE(card0);
  QWidget* logo = nullptr;
  // The logo is recognised by its size of 18 by 18 pixels and by not being a text widget. Its
  // centre is therefore the point 9, 9 read below.
  for (auto* w : card0->findChildren<QWidget*>())
    if (w->size() == QSize(18, 18) && !dynamic_cast<ui_floating::SelectableTextWidget*>(w)) logo = w;
  ASSERT_TRUE(logo);
  const QColor centre = logo->grab().toImage().pixelColor(9, 9);
  EXPECT_GT(centre.red(), 200);
  EXPECT_LT(centre.green(), 60);

  // The summary and the sections.
  EXPECT_EQ(find<QAbstractButton>(p, "sm-account-copy-address")->text().toStdString(), "复制");
  click(find(p, "sm-account-copy-address"));
  EXPECT_EQ(find<QAbstractButton>(p, "sm-account-copy-address")->text().toStdString(), "✓ 已复制");
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), kW2);
  EXPECT_FALSE(ov::coverage_pulsing(find(p, "sm-account-summary")));  // synced: no timer

  // A coin card: the filter, then market, (no open round) and coin history.
  ASSERT_TRUE(find(p, "sm-coin-card-1"));
  click(find(p, "sm-coin-card-1"));
  EXPECT_EQ(p->model().state().coin_filter, std::optional<std::string>("ETH"));
  // The market goes out before the history. The snapshot's ETH round is closed, so no round
  // message stands between them.
  EXPECT_EQ(events, (std::vector<std::string>{"market:ETH", "history:ETH"}));
  EXPECT_EQ(positions->coin_history, std::optional<std::string>("ETH"));
  events.clear();
  click(find(p, "sm-coin-card-1"));  // drawn selected: clears
  EXPECT_FALSE(p->model().state().coin_filter);
  // Clearing the filter announces only that: the market is not sent a second time.
  EXPECT_EQ(events, std::vector<std::string>{"history-cleared"});
  events.clear();

  // A round row: coin filter, the focus, then the market.
  ASSERT_FALSE(find(p, "sm-overview-round-row-0")->isHidden());
  click(find(p, "sm-overview-round-row-0"));
  EXPECT_EQ(p->model().state().coin_filter, std::optional<std::string>("ETH"));
  // Here the focus comes before the market, and no coin history message goes out although the same
  // coin filter is set.
  EXPECT_EQ(events, (std::vector<std::string>{"round:ETH", "market:ETH"}));
  events.clear();

  // The heat map: yesterday's cell (it has an order) toggles the day filter.
  const ov::DayNumber yesterday = ov::today_of(kNow - 86'400'000);
  const auto& heat = p->frame().heat;
  // Cells are one per day from the first day of the map, so the difference of two day numbers is
  // the cell's index.
  const auto index = static_cast<std::size_t>(yesterday - heat.start);
  ASSERT_TRUE(heat.cells[index].interactive);
  QWidget* grid = find(p, "sm-heat-grid");
  // In pixels: the busy day is filled with the rising colour, an idle day only tinted, a day
  // still ahead left clear.
  {
    const QImage cells = grid->grab().toImage();
    auto px = [&](std::size_t i) { return cells.pixelColor(ov::heat_cell_rect(grid, i).center().toPoint()); };
    // The sum of the three channel differences, used to compare how close two colours are without
    // fixing an exact shade.
    auto distance = [](QColor a, QColor b) {
      return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    const QColor up = quillmarch::palette::up();
    // The bottom left pixel is taken as the bare background of the grid.
    const QColor background = cells.pixelColor(0, cells.height() - 1);
    // The day before yesterday has no order, so its cell has to be further from the rising colour
    // than the busy one.
    EXPECT_LT(distance(px(index), up), distance(px(index - 1), up));
    EXPECT_NE(px(index - 1), background);
    const auto ahead = std::find_if(heat.cells.begin(), heat.cells.end(), [](const auto& c) { return c.future; });
    // Whether the map holds a day still ahead depends on where today falls in it, so without such
    // a cell there is nothing to compare.
    if (ahead != heat.cells.end()) {
      EXPECT_LE(distance(px(static_cast<std::size_t>(ahead - heat.cells.begin())), background), 12);
    }
  }
  click(grid, ov::heat_cell_rect(grid, index).center().toPoint());
  EXPECT_EQ(p->model().state().day_filter, yesterday);
  { EXPECT_EQ(positions->day, std::optional<std::optional<std::int64_t>>(yesterday)); }
  EXPECT_FALSE(find(p, "sm-heat-clear-day")->isHidden());
  EXPECT_FALSE(find(p, "sm-overview-clear-round-filter")->isHidden());
  click(find(p, "sm-overview-clear-round-filter"));
  // The coin filter set by the round row was still active, so this one button had two filters to
  // clear.
  EXPECT_FALSE(p->model().state().coin_filter);
  EXPECT_FALSE(p->model().state().day_filter);
  // The list starts with the click on the heat map. The clear button then reports the coin history
  // first and the day last.
  EXPECT_EQ(events, (std::vector<std::string>{"day:" + std::to_string(yesterday), "history-cleared", "day:none"}));
  // An empty cell takes no click.
  events.clear();
  click(grid, ov::heat_cell_rect(grid, 0).center().toPoint());
  EXPECT_TRUE(events.empty());
}

// A card's statistics line: the label at the left of its half, the value whole at the half's
// right end, so the right half's value ends where the row ends.
TEST_F(OverviewPanelWorkspace, CardStatValuesEndAtTheRightOfTheirHalf) {
  auto* p = add(1);
  load(p, 0, wallet_snapshot(kW2));
  // Showing the window gives the layout its final sizes, which the measurements below depend on.
  p->window()->show();
  QApplication::processEvents();
  // The inner find limits the search to the first card.
  QWidget* stats = find(find(p, "sm-coin-card-0"), "sm-coin-stats");
  ASSERT_TRUE(stats);
  std::vector<ui_floating::SelectableTextWidget*> values;
  for (auto* t : stats->findChildren<ui_floating::SelectableTextWidget*>())
    if (t->objectName().endsWith(QStringLiteral(":stat-value"))) values.push_back(t);
  // Six values make three rows of two: an even index is the left half, the odd index after it the
  // right half of the same row.
  ASSERT_EQ(values.size(), 6u);
  // QRect::right gives the last pixel inside the rectangle, so one is added to get the edge
  // itself.
  const int row_end = stats->contentsRect().right() + 1;
  for (std::size_t k = 0; k < values.size(); ++k) {
    auto* v = values[k];
    SCOPED_TRACE(v->text().toStdString());
    const int advance = v->fontMetrics().horizontalAdvance(v->text());
    ASSERT_FALSE(v->text().isEmpty());
    ASSERT_LT(advance + 4, v->width());  // room to spare: drawn whole, not cut
    const int right = v->mapTo(stats, QPoint(v->width(), 0)).x();
    if (k % 2 == 1) {
      EXPECT_EQ(right, row_end);
    } else {
      // The left value has to end before the right value's widget begins, so the halves cannot
      // overlap.
      EXPECT_LT(right, values[k + 1]->mapTo(stats, QPoint(0, 0)).x());
    }
    // The ink ends at the widget's right edge and starts no earlier than a whole text would.
    QImage img(v->size(), QImage::Format_ARGB32);
    // On a transparent image, rendered without the background flag, what remains is the text's
    // ink. The alpha limit of 96 then skips the faint pixels at the edges of the letters.
    img.fill(Qt::transparent);
    v->render(&img, {}, {}, QWidget::RenderFlags());
    int first = -1, last = -1;
    for (int x = 0; x < img.width(); ++x)
      for (int y = 0; y < img.height(); ++y)
        if (qAlpha(img.pixel(x, y)) > 96) {
          if (first < 0) first = x;
          last = x;
        }
    ASSERT_GE(first, 0);
    // In a widget 100 wide with a text of 40, the first ink may not lie left of pixel 59, and the
    // last ink has to reach pixel 96.
    EXPECT_GE(first, v->width() - advance - 1);
    EXPECT_GE(last, v->width() - 4);
  }
}

TEST_F(OverviewPanelWorkspace, BackfillingChipPulsesAndStopsWhenSynced) {
  auto* p = add(1);
  auto snap = wallet_snapshot(kW2);
  // The only difference from the usual snapshot, so the pulse can come from nothing else.
  snap.history_state = data::kHistoryLoading;
  load(p, 0, snap);
  QWidget* summary = find(p, "sm-account-summary");
  EXPECT_TRUE(ov::coverage_pulsing(summary));
  auto* chip = find(p, "sm-history-coverage");
  ASSERT_TRUE(chip);
  // A known size makes sure that the sampled pixel at 3, 10 lies inside the chip.
  chip->resize(200, 20);
  // The pulse's background at two points of its cycle, read from the chip's pixels.
  auto alpha_at = [&](std::uint64_t ms) {
    // The clock is set before the grab, because the grab paints the chip and the colour depends on
    // that time.
    calls_->steady = ms;
    const QImage img = chip->grab().toImage();
    return img.pixelColor(3, 10);
  };
  const QColor trough = alpha_at(2100), peak = alpha_at(700);
  EXPECT_NE(trough, peak);
  // A second answer on the same request: the panel goes on listening after the first snapshot, and
  // this one has a complete history.
  calls_->fetches[0].tx.send({kW2, wallet_snapshot(kW2)});
  ASSERT_TRUE(wait_until([&] { return !ov::coverage_pulsing(summary); }, 5000));
}

// The panel in a workspace on the real pipeline: the snapshot engine answers from the loopback
// exchange's recorded replies and the fill cache is a real SQLite file in the test's folder.
TEST(OverviewPanelEndToEnd, LoadsTheWalletFromTheLoopbackExchange) {
  qt_testing::app();
  IconServer icons;
  fetch_test::Env env(1'700'000'000'000);
  env.exchange.base_fixtures();
  quillmarch::layout::detail::reset_for_tests();
  quillmarch::config::detail::reset_store_for_tests();
  const std::string wallet = "0xabcdef0000000000000000000000000000000042";
  ASSERT_TRUE(ap::save_to(ap::AddressPaths::current(), {data::SmartAddress::make(wallet, "e2e")}, wallet));
  // Only the live stream and the activity baseline are replaced below. The fetch stays the real
  // one.
  ov::OverviewSources sources = ov::live_overview_sources(hl_common::Network::Mainnet);
  // The live stream stays open (its sending end is kept): one subscription for every snapshot.
  auto subscribed = std::make_shared<int>(0);
  auto streams = std::make_shared<std::vector<quillmarch::smart_money::live::UpdateSender>>();
  sources.subscribe = [subscribed, streams](const std::string&, const std::vector<std::string>&, auto) {
    ++*subscribed;
    auto [tx, rx] = ::channel::unbounded<quillmarch::smart_money::live::SharedUpdate>();
    streams->push_back(tx);
    return std::move(rx);
  };
  auto baselines = std::make_shared<int>(0);
  sources.baseline_activity = [baselines](const data::SmartMoneySnapshot&) { ++*baselines; };
  // Installed after both replacements, so the panel is built on the mixed set.
  ov::install(sources);
  auto address_hub = std::make_shared<hub::WorkspaceAddressHub>(
      hub::SmartMoneyAddressHub(*ap::load_checked_from(ap::AddressPaths::current())));
  quillmarch::focus_bus::FocusBus bus;
  auto w = ws::TradingWorkspace::create(8, "sm-e2e", true, bus, std::make_shared<quillmarch::link_hub::LinkHub>(), {},
                                        {quillmarch::smart_money::routing::attacher(address_hub, address_hub)});
  w->process_canvas_events();
  const auto id = w->add_panel(PanelKind::SmartMoney, 1, std::nullopt, 0, 0, 600, 1200);
  w->process_canvas_events();
  auto* panel = dynamic_cast<ov::SmartMoneyOverviewView*>(w->panel(id));
  ASSERT_TRUE(panel);
  // Checked before the first wait, while the panel still shows its starting state.
  EXPECT_EQ(panel->status_text().toStdString(), "smart money pending");
  EXPECT_FALSE(panel->model().state().collapsed);  // one entry: expanded
  ASSERT_TRUE(wait_until([&] { return panel->model().state().load_state == ov::OverviewLoadState::Ready; }));
  // Ready alone does not mean finished, so the test also waits for loading to end before it reads
  // the snapshot.
  ASSERT_TRUE(wait_until([&] { return !panel->model().loading(); }));
  const auto snapshot = panel->model().snapshot();
  ASSERT_TRUE(snapshot);
  // The note comes from the address book and was carried through the fetch into the snapshot.
  EXPECT_EQ(snapshot->note, "e2e");
  EXPECT_EQ(panel->status_text().toStdString(), ov::snapshot_status(*snapshot));
  EXPECT_TRUE(panel->status_text().startsWith("0xabcd…0042 · "));
  EXPECT_EQ(*subscribed, 1);
  // A load may deliver more than one snapshot, so the number of baselines has only a lower bound,
  // while the stream is opened exactly once.
  EXPECT_GE(*baselines, 1);
  // Proves that the account data was requested from the loopback exchange.
  EXPECT_FALSE(env.exchange.requests("clearinghouseState").empty());
  // What the recorded account shows: its summary, a card per coin and the address row.
  const auto& f = panel->frame();
  EXPECT_TRUE(f.has_snapshot);
  EXPECT_EQ(f.summary.address, wallet);
  // Compared with the snapshot and not with a fixed number, so the check holds for whatever coins
  // the recorded replies contain.
  EXPECT_EQ(f.cards.size(), snapshot->coin_summaries.size());
  ASSERT_FALSE(f.cards.empty());
  EXPECT_FALSE(panel->findChild<QWidget*>(QStringLiteral("sm-coin-card-0"))->isHidden());
  EXPECT_FALSE(panel->findChild<QWidget*>(QStringLiteral("sm-address-row-0"))->isHidden());
  const auto snap = w->mcp_snapshot();
  const auto it = std::find_if(snap.panels.begin(), snap.panels.end(), [&](const auto& p) { return p.panel_id == id; });
  ASSERT_NE(it, snap.panels.end());
  ASSERT_TRUE(it->runtime);
  EXPECT_EQ(it->runtime->address, wallet);
  // The same order as in the fixture's teardown: the workspace first, then the constructor, then
  // the layout state.
  w.reset();
  ws::set_panel_constructor(PanelKind::SmartMoney, nullptr);
  quillmarch::layout::detail::reset_for_tests();
}

}  // namespace
