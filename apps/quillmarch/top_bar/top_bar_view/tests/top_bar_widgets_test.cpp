/*
 * Exercises the bar's interactive parts through real Qt events: market pills with drag, drop and
 * picker, the clock picker, and the smart money bell with its panel. Registry supplies markets and
 * prices, the activity service supplies fills, and the fixture hands both to a shown bar along
 * with a settable clock. Tests find widgets by object name, act on them, then check the widgets,
 * the stored settings and sometimes the log. Resetting the settings store in mid-test stands for a
 * restart, so a later read must come from the file. Popover content may be replaced by a click, so
 * child widgets are looked up again afterwards.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <QAccessible>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/logging.hpp>
#include <quillmarch/market_drag.hpp>
#include <quillmarch/orderbook_data.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/sidebar_drag.hpp>
#include <quillmarch/smart_money/current_wallet_activity_service.hpp>
#include <quillmarch/top_bar_view.hpp>
#include <quillmarch/top_bar_widgets.hpp>
#include <testkit/temp_dir.hpp>
#include <ui_baseui/toast.hpp>
#include <ui_floating/widgets.hpp>

namespace ab = quillmarch::address_bar;
namespace tbv = quillmarch::top_bar_view;
namespace cfg = quillmarch::config;
namespace smq = quillmarch::smart_money;
namespace fs = std::filesystem;

namespace {

// A small market registry: names, selections, mark and pulse prices, volume order.
class Registry : public ab::KnowsNothingServices {
 public:
  std::map<std::string, quillmarch::orderbook_data::MarketSel> selections;
  std::map<std::string, double> marks, pulse;
  std::map<std::string, std::string> names;
  std::vector<std::string> perps, by_volume;
  std::map<std::string, std::string> aliases;
  std::vector<std::string> logo_requests;

  // A pulse price is separate from a mark price: a market can have one here with no selection, and
  // then its pill shows a price but cannot be dragged.
  std::optional<double> pulse_price(std::string_view s) const override { return find(pulse, s); }
  std::vector<std::string> pulse_symbols() const override {
    std::vector<std::string> out;
    for (const auto& [k, v] : pulse) out.push_back(k);
    return out;
  }
  // The answer decides whether a pill is draggable. Unknown markets give no value, not a blank
  // selection.
  std::optional<quillmarch::orderbook_data::MarketSel> market_selection(std::string_view c) const override {
    auto it = selections.find(std::string(c));
    if (it == selections.end()) return std::nullopt;
    return it->second;
  }
  std::optional<double> market_mark_price(std::string_view c) const override { return find(marks, c); }
  // An unknown text gives a default result, which stands for no match; a hit names the one
  // registered market.
  ab::AliasResolution resolve_perp_market_alias(std::string_view text) const override {
    auto it = aliases.find(std::string(text));
    if (it == aliases.end()) return {};
    return {it->second, {}};
  }
  // Tests that set no name get the same fallback the bar's own code offers, so "spot:PURR" reads
  // "PURR".
  std::string market_display_name(std::string_view c) const override {
    auto it = names.find(std::string(c));
    return it != names.end() ? it->second : ab::fallback_display_name(c);
  }
  std::vector<std::string> perp_market_symbols() const override { return perps; }
  // Ignores the requested count and returns the whole list, so entries the picker must filter out,
  // such as "#1", do reach it.
  std::vector<std::string> top_perp_markets_by_volume(std::size_t) const override { return by_volume; }
  // Keeps the coin and the policy in one string, so a test can check with a single comparison
  // which icons were asked for and how often.
  void start_logo_refresh(const std::vector<std::string>& coins, int policy) override {
    for (const auto& c : coins) logo_requests.push_back(c + "/" + std::to_string(policy));
  }

 private:
  // The maps have no transparent comparator, so the view is copied into a string for the lookup. A
  // missing key gives no value, unlike a stored 0.
  static std::optional<double> find(const std::map<std::string, double>& m, std::string_view k) {
    auto it = m.find(std::string(k));
    if (it == m.end()) return std::nullopt;
    return it->second;
  }
};

quillmarch::orderbook_data::MarketSel sel(std::string coin, std::uint32_t decimals) {
  return {std::move(coin), "vorn", decimals, false};
}

// Each test gets its own temp directory, log writer, registry, activity service and drag state,
// while settings and locale are global and are reset on both sides. The bar shares the services
// through shared pointers, so tests change them while it is open.
class TopBarWidgetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qt_testing::app();
    ::setenv("LOCALAPPDATA", tmp_.path().c_str(), 1);
    cfg::detail::reset_store_for_tests();
    quillmarch::set_locale("zh-CN");
    // The log goes under the temp directory, where logged() reads it back. The guard keeps the
    // writer running until it is reset or the fixture goes away.
    guard_.emplace(quillmarch::logging::init_at(tmp_ / "logs", tmp_ / "crash.log", std::nullopt));
    services_ = std::make_shared<Registry>();
    activity_ = std::make_shared<smq::current_wallet_activity_service::CurrentWalletActivityService>();
  }
  void TearDown() override {
    cfg::detail::reset_store_for_tests();
    quillmarch::set_locale("zh-CN");
  }
  // The bar is shown as well as built, because the tests click on it and ask isVisible(), which is
  // false for children of a hidden window. The clock callback reads now_ at call time, so a test
  // can move time under an open bar.
  std::unique_ptr<tbv::AddressBar> bar() {
    tbv::BarDeps d;
    d.services = services_;
    d.now_ms = [this] { return now_; };
    d.rate_used = [] { return 0u; };
    d.rate_official = []() -> std::optional<bool> { return true; };
    d.drags = drags_;
    d.activity = activity_;
    auto b = std::make_unique<tbv::AddressBar>(d);
    b->resize(1600, 38);  // room for the whole data strip
    b->show();
    return b;
  }
  // Everything logged so far (ends the writer first).
  std::string logged() {
    // Ending the writer comes before reading, so lines still queued are in the files. Nothing
    // logged later is collected, which is why tests call this last.
    guard_.reset();
    std::string all;
    for (const auto& e : fs::directory_iterator(tmp_ / "logs")) {
      std::ifstream in(e.path());
      all.append(std::istreambuf_iterator<char>(in), {});
    }
    return all;
  }
  template <class T = QWidget>
  static T* child(QObject* root, const QString& name) {
    // A missing widget is recorded as a failure and returned as null; the function returns a
    // value, so gtest's ASSERT macros cannot be used in it.
    auto* w = root->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name.toStdString();
    return w;
  }
  // Collects labels at any depth, in child order. Picker rows put the tick first and the name
  // last, so callers look at first() and last().
  static QStringList texts(QWidget* w) {
    QStringList out;
    for (auto* l : w->findChildren<QLabel*>()) out << l->text();
    return out;
  }

  // Declared first and therefore destroyed last, after the log writer and the services that may
  // still use the directory.
  testkit::TempDir tmp_;
  std::optional<quillmarch::logging::WriterGuard> guard_;
  std::shared_ptr<Registry> services_;
  std::shared_ptr<smq::current_wallet_activity_service::CurrentWalletActivityService> activity_;
  std::shared_ptr<quillmarch::sidebar_drag::DragStates> drags_ =
      std::make_shared<quillmarch::sidebar_drag::DragStates>();
  std::int64_t now_ = 1797472800000;  // 2026-12-17 02:00:00 UTC, 10:00 at UTC+8
};

// A left click, then what the event loop would do before the next one (layout, window
// geometry, deferred deletion of replaced popover content).
void click(QWidget* w) {
  QTest::mouseClick(w, Qt::LeftButton);
  QApplication::processEvents();
}

void drop(QWidget* target, const QByteArray& bytes) {
  QMimeData mime;
  // fromUtf8 reads up to a terminating null here, so the constant behind data() has to be a
  // null-terminated literal.
  mime.setData(QString::fromUtf8(quillmarch::market_table::kDragMarketSymbolMime.data()), bytes);
  // The drop goes to the target that accepted the drag's entry, as in a real drag.
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  // Both events point at the mime object on the stack. That holds because sendEvent returns after
  // the event has been handled.
  QDropEvent event(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

}  // namespace

TEST_F(TopBarWidgetsTest, PillsShowNamesAndPricesAndOnlyKnownMarketsDrag) {
  services_->selections["BTC"] = sel("BTC", 5);
  services_->marks["BTC"] = 97123.456;
  services_->pulse["ETH"] = 999.994;  // no selection: size-based decimals
  auto b = bar();
  auto* one = child<tbv::MarketPill>(b.get(), "top-market-1");
  auto* two = child<tbv::MarketPill>(b.get(), "top-market-2");
  // The first two labels are the name and the price. With 5 size decimals, 97123.456 is shown as
  // 97,123.
  EXPECT_EQ(texts(one).mid(0, 2), (QStringList{"BTC", "97,123"}));
  EXPECT_EQ(texts(two).mid(0, 2), (QStringList{"ETH", "999.99"}));
  EXPECT_TRUE(one->draggable());
  // ETH has a price but no registered selection, and a drag payload carries a selection, so there
  // is nothing to drag.
  EXPECT_FALSE(two->draggable());

  // An alias of exactly one registered market finds that market; markup in a name stays text.
  cfg::set_top_market_symbol(1, "gold");
  // Slots count from 0 and widget names from 1, so the symbol stored in slot 1 belongs to
  // top-market-2.
  services_->aliases["gold"] = "xyz:GOLD";
  services_->selections["xyz:GOLD"] = sel("xyz:GOLD", 2);
  services_->marks["xyz:GOLD"] = 2650.5;
  // The name is stored under "gold", the symbol in the slot, while the selection and mark are
  // under the market the alias leads to.
  services_->names["gold"] = "<b>Gold</b>";
  b->refresh();
  EXPECT_TRUE(two->draggable());
  EXPECT_EQ(texts(two).first(), "<b>Gold</b>");
  EXPECT_EQ(two->findChildren<QLabel*>().first()->textFormat(), Qt::PlainText);

  // Hidden slots are removed; the other keeps its place.
  cfg::toggle_address_bar_item(0);
  b->refresh();
  EXPECT_FALSE(one->isVisible());
  EXPECT_TRUE(two->isVisible());
}

// What an assistive technology reads for a pill: its market and its price, in step with the
// labels (the missing price included).
TEST_F(TopBarWidgetsTest, PillsNameTheirMarketAndPriceToAssistiveTechnology) {
  const auto spoken = [](QWidget* w) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Name) : QString("(no interface)");
  };
  auto b = bar();
  auto* one = child<tbv::MarketPill>(b.get(), "top-market-1");
  auto* two = child<tbv::MarketPill>(b.get(), "top-market-2");
  // With an empty registry the default symbols still show; the missing price is spoken as the same
  // dash the label has.
  EXPECT_EQ(spoken(one), "BTC —");
  EXPECT_EQ(spoken(two), "ETH —");

  services_->selections["BTC"] = sel("BTC", 5);
  services_->marks["BTC"] = 97123.456;
  b->refresh();
  EXPECT_EQ(spoken(one), "BTC 97,123");
  services_->marks["BTC"] = 0;  // a price that cannot be shown takes the missing form again
  b->refresh();
  EXPECT_EQ(spoken(one), "BTC —");

  // A new market in the slot renames the pill.
  cfg::set_top_market_symbol(0, "SOL");
  services_->pulse["SOL"] = 512.3456;
  b->refresh();
  EXPECT_EQ(spoken(one), "SOL 512.35");
}

TEST_F(TopBarWidgetsTest, DroppingAMarketPinsItAndSwapsWithTheOtherSlot) {
  auto b = bar();
  auto* one = child<tbv::MarketPill>(b.get(), "top-market-1");
  // The payload brings its own selection, so the drop works although the registry here knows no
  // markets.
  quillmarch::market_table::DragMarketSymbol eth{sel("ETH", 4), "ETH"};
  drop(one, QByteArray::fromStdString(quillmarch::market_table::encode_drag(eth)));
  // ETH was already in slot 2. Pinning it to slot 1 moves BTC over, so one market does not fill
  // both slots.
  EXPECT_EQ(cfg::top_market_symbols(), (std::array<std::string, 2>{"ETH", "BTC"}));
  // Every bar redraws at once.
  EXPECT_EQ(one->symbol(), "ETH");
  EXPECT_EQ(child<tbv::MarketPill>(b.get(), "top-market-2")->symbol(), "BTC");

  // Refused payloads and foreign bytes leave both slots as they are.
  quillmarch::market_table::DragMarketSymbol spot{sel("@107", 2), "HYPE"};
  // A well-formed payload for a spot market is refused by its symbol, while the bytes on the next
  // line fail to decode.
  drop(one, QByteArray::fromStdString(quillmarch::market_table::encode_drag(spot)));
  drop(one, "not a payload");
  EXPECT_EQ(cfg::top_market_symbols(), (std::array<std::string, 2>{"ETH", "BTC"}));

  // The choice is in the settings file: a fresh start reads it back.
  cfg::detail::reset_store_for_tests();
  EXPECT_EQ(cfg::top_market_symbols(), (std::array<std::string, 2>{"ETH", "BTC"}));
  const auto log = logged();
  EXPECT_NE(log.find("行情币种已拖放到顶栏价格槽"), std::string::npos);
  EXPECT_NE(log.find("market_1=ETH"), std::string::npos);
  EXPECT_NE(log.find("market_2=BTC"), std::string::npos);
}

TEST_F(TopBarWidgetsTest, PressOnADraggablePillArmsTheTrackerAndAClickOpensThePicker) {
  // Without a selection the pill would not be draggable and the press would not arm the tracker.
  services_->selections["BTC"] = sel("BTC", 5);
  auto b = bar();
  auto* one = child<tbv::MarketPill>(b.get(), "top-market-1");
  using quillmarch::sidebar_drag::Phase;
  QTest::mousePress(one, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(drags_->market.phase, Phase::Pressed);
  // From (10,10) this is 5 px across and 4 down, about 6.4 px in a straight line. Adding the axes
  // would give 9 and cross the threshold, so the distance must not be measured that way.
  QTest::mouseMove(one, QPoint(15, 14));  // under 8 px: never active
  EXPECT_EQ(drags_->market.phase, Phase::Pressed);
  QTest::mouseRelease(one, Qt::LeftButton, {}, QPoint(15, 14));
  EXPECT_EQ(drags_->market.phase, Phase::Idle);
  // A press that did not become a drag counts as a click on release, so one gesture serves both
  // the drag and the picker.
  EXPECT_TRUE(one->popover()->isVisible());
  EXPECT_EQ(one->popover()->objectName(), "top-market-popover-1");
}

TEST_F(TopBarWidgetsTest, PickerListsTopMarketsAndTabsAndAChoiceIsStoredAndClosesIt) {
  services_->perps = {"AAVE", "ADA", "APT", "ARB", "ATOM", "AVAX", "BCH", "BNB", "BTC", "DOGE", "ETH", "#1", "@107"};
  services_->pulse["kPEPE"] = 0.0000123;
  services_->pulse["spot:PURR"] = 0.2;
  // With "#1" left out, BTC, ETH, SOL and DOGE take indices 0 to 3, so index 3 must exist and
  // index 4 must not.
  services_->by_volume = {"BTC", "#1", "ETH", "SOL", "DOGE"};
  services_->names["DOGE"] = "<i>Doge</i>";
  auto b = bar();
  auto* two = child<tbv::MarketPill>(b.get(), "top-market-2");
  two->popover()->open();
  auto* pop = two->popover();
  // Top markets alternate between the columns; "#1" never shows.
  EXPECT_NE(pop->findChild<QWidget*>("market-picker-top-1-3"), nullptr);
  EXPECT_EQ(pop->findChild<QWidget*>("market-picker-top-1-4"), nullptr);
  // The pinned symbol's tab (E–H) is open; ETH is marked.
  auto* open_tab = child(pop, "market-picker-group-1");
  EXPECT_EQ(texts(open_tab), QStringList{"E–H"});
  // The name holds slot, tab and row: slot 1, tab E–H, first row.
  auto* eth = child(pop, "market-picker-symbol-1-1-0");
  EXPECT_EQ(texts(eth), (QStringList{"✓", "ETH"}));
  EXPECT_EQ(pop->findChild<QWidget*>("market-picker-symbol-scrollbar"), nullptr);

  // Tab A–D: ten rows, so the list scrolls and shows the indicator; a name with markup is text.
  click(child(pop, "market-picker-group-0"));
  EXPECT_EQ(two->picker_state().group, 0u);
  auto* list = child(pop, "market-picker-symbol-list");
  // Ten rows of 30 px, less the 2 px gap after the last, make 298 px. That is over the 260 px
  // limit, so the list stops there and scrolls.
  EXPECT_EQ(list->height(), 260);
  EXPECT_NE(pop->findChild<QScrollBar*>("market-picker-symbol-scrollbar"), nullptr);
  auto* doge = child(pop, "market-picker-symbol-1-0-9");
  // The symbol follows the name when the two differ; ETH, whose name equals its symbol, shows it
  // once.
  EXPECT_EQ(texts(doge).last(), "<i>Doge</i> · DOGE");
  EXPECT_EQ(doge->findChildren<QLabel*>().last()->textFormat(), Qt::PlainText);

  // Hovering a closed tab shows it in the text colour.
  auto* closed = child(pop, "market-picker-group-2");
  // The enter event is sent straight to the tab, so the real pointer's position plays no part.
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QApplication::sendEvent(closed, &enter);
  EXPECT_EQ(closed->findChild<QLabel*>()->palette().color(QPalette::WindowText), quillmarch::palette::text());

  // Choosing BTC in slot 2 swaps it with slot 1, asks for the coin icon and closes.
  click(child(pop, "market-picker-symbol-1-0-8"));
  EXPECT_EQ(cfg::top_market_symbols(), (std::array<std::string, 2>{"ETH", "BTC"}));
  // Exactly one request, for the chosen coin; ETH, which the swap moved to slot 1, asks for
  // nothing.
  EXPECT_EQ(services_->logo_requests, std::vector<std::string>{"BTC/1"});
  EXPECT_FALSE(pop->isVisible());
  EXPECT_EQ(two->symbol(), "BTC");

  // Reopening keeps the tab that was left open.
  pop->open();
  EXPECT_EQ(texts(child(pop, "market-picker-symbol-1-0-8")), (QStringList{"✓", "BTC"}));

  cfg::detail::reset_store_for_tests();
  EXPECT_EQ(cfg::top_market_symbols(), (std::array<std::string, 2>{"ETH", "BTC"}));
  EXPECT_NE(logged().find("顶栏行情币种已切换"), std::string::npos);
}

TEST_F(TopBarWidgetsTest, RefusedPickLogsAWarningAndKeepsThePickerOpen) {
  // The picker lists whatever has a pulse price, but the settings layer decides what may be
  // pinned. The two can disagree, and this symbol does.
  services_->pulse["spot:PURR"] = 0.2;  // listed under M–P, but not a usable pin
  auto b = bar();
  auto* one = child<tbv::MarketPill>(b.get(), "top-market-1");
  one->popover()->open();
  click(child(one->popover(), "market-picker-group-3"));
  EXPECT_TRUE(one->popover()->isVisible()) << "after tab";
  auto* purr = child(one->popover(), "market-picker-symbol-0-3-0");
  EXPECT_EQ(texts(purr).last(), "PURR · spot:PURR");
  click(purr);
  EXPECT_TRUE(one->popover()->isVisible());
  // The refused choice must leave both slots alone, with no half-done swap.
  EXPECT_EQ(cfg::top_market_symbols(), (std::array<std::string, 2>{"BTC", "ETH"}));
  const auto log = logged();
  EXPECT_NE(log.find("顶栏行情币种切换被配置层拒绝"), std::string::npos);
  EXPECT_NE(log.find("symbol=spot:PURR"), std::string::npos);
}

TEST_F(TopBarWidgetsTest, ClockPickerMarksTheStoredZoneAndStoresAChoice) {
  cfg::set_clock_timezone("Asia/Tokyo");
  auto b = bar();
  auto* clock = child(b.get(), "clock-tz");
  click(clock);
  auto* pop = child<tbv::Popover>(clock, "clock-tz-popover");
  ASSERT_TRUE(pop->isVisible());
  int marked = 0;
  // The number of presets is written out, so a longer list needs this loop and the one in the
  // custom offset test raised with it.
  for (int i = 0; i < 17; ++i) {
    const auto t = texts(child(pop, QString("clock-timezone-preset-%1").arg(i)));
    if (t.first() == "✓") ++marked;
  }
  EXPECT_EQ(marked, 1);
  EXPECT_EQ(texts(child(pop, "clock-timezone-preset-3")), (QStringList{"✓", "东京 (UTC+9)"}));
  auto* scroll = child<QScrollBar>(pop, "clock-timezone-scrollbar");
  EXPECT_EQ(scroll->maximum(), 212);

  click(child(pop, "clock-timezone-preset-0"));
  EXPECT_EQ(cfg::clock_timezone(), "Asia/Shanghai");
  EXPECT_FALSE(pop->isVisible());
  // Drops the settings held in memory, so the next line proves that the choice reached the file.
  cfg::detail::reset_store_for_tests();
  EXPECT_EQ(cfg::clock_timezone(), "Asia/Shanghai");
}

TEST_F(TopBarWidgetsTest, CustomOffsetAppliesOnEnterAndTheButtonClosesOnlyOnSuccess) {
  auto b = bar();
  click(child(b.get(), "clock-tz"));
  auto* pop = child<tbv::Popover>(b.get(), "clock-tz-popover");
  auto* field = child<QLineEdit>(pop, "clock-offset-input");
  EXPECT_EQ(field->text(), "");
  field->setText(" utc+09:00 ");
  QTest::keyClick(field, Qt::Key_Return);
  // UTC+9 is the offset of the Tokyo preset too, yet that row stays unticked below: the tick goes
  // by the stored text, not by the offset.
  EXPECT_EQ(cfg::clock_timezone(), "UTC+9");
  EXPECT_TRUE(pop->isVisible());
  EXPECT_EQ(field->text(), " utc+09:00 ");  // kept as typed
  // No preset is marked while a fixed offset is stored.
  for (int i = 0; i < 17; ++i) EXPECT_NE(texts(child(pop, QString("clock-timezone-preset-%1").arg(i))).first(), "✓");

  field->setText("UTC+14:30");
  click(child(pop, "clock-offset-apply"));
  // The button closes the popover only after a valid offset. A refused one keeps it open with a
  // warning, and the stored UTC+9 stays.
  EXPECT_TRUE(pop->isVisible());
  EXPECT_EQ(cfg::clock_timezone(), "UTC+9");
  EXPECT_EQ(ui_baseui::ToastManager::global().state().toasts.front().kind, ui_baseui::ToastKind::Warning);
  field->setText("UTC-5:30");
  click(child(pop, "clock-offset-apply"));
  EXPECT_FALSE(pop->isVisible());
  EXPECT_EQ(cfg::clock_timezone(), "UTC-5:30");

  // After a restart the field starts with the stored offset.
  b.reset();
  cfg::detail::reset_store_for_tests();
  auto again = bar();
  click(child(again.get(), "clock-tz"));
  EXPECT_EQ(child<QLineEdit>(again.get(), "clock-offset-input")->text(), "UTC-5:30");
}

namespace {

// The time doubles as the fill id, so two fills with different times get different event keys and
// separate rows. The default kind counts as a fill in the bell. Building the same activity twice
// gives the same key, which is how tests find a row.
smq::signal_engine::ObservedActivity widget_fill(std::uint64_t t, smq::signal_engine::ObservedActivityKind kind = {}) {
  smq::signal_engine::ObservedActivity a;
  a.market_id = "BTC";
  a.wallet = "0xAbC0000000000000000000000000000000000001";
  a.label = "whale";
  a.fill_ids = {t};
  a.oid = 77;
  a.event_time_ms = t;
  a.fill_count = 1;
  a.size = 0.5;
  a.price = 60000;
  a.notional = 30000;
  a.side = smq::signal_engine::ObservedActivitySide::Sell;
  a.kind = kind;
  return a;
}

// Matches the end of the object name, since the text's name has a prefix in front of this part. A
// miss is recorded and gives null, which selectable_text turns into an empty string so that the
// caller's comparison fails without a crash.
ui_floating::SelectableTextWidget* selectable(QWidget* root, const std::string& key, std::string_view part) {
  const QString suffix = QString::fromStdString(":smart-money-notification-text:" + key + ":" + std::string(part));
  for (auto* w : root->findChildren<ui_floating::SelectableTextWidget*>()) {
    if (w->objectName().endsWith(suffix)) return w;
  }
  ADD_FAILURE() << "no text " << suffix.toStdString();
  return nullptr;
}

QString selectable_text(QWidget* root, const std::string& key, std::string_view part) {
  auto* w = selectable(root, key, part);
  return w ? w->text() : QString();
}

}  // namespace

TEST_F(TopBarWidgetsTest, BellShowsQuietUnreadAndClickMarksReadAndOpensThePanel) {
  auto b = bar();
  auto* bell = child<tbv::SmartMoneyBell>(b.get(), "smart-money-notifications");
  auto* dot = child(bell, "smart-money-notifications-dot");
  // The bell's state shows in the name of its icon label: "bell" when quiet, "bell-ring" with
  // unread fills, "bell-off" while muted.
  EXPECT_NE(bell->findChild<QLabel*>("bell"), nullptr);
  EXPECT_FALSE(dot->isVisible());
  EXPECT_EQ(bell->toolTip(), "聪明钱成交消息");

  click(bell);
  auto* pop = bell->popover();
  EXPECT_EQ(child<QLabel>(pop, "smart-money-notifications-count")->text(), "最近 0 条 · 仅本次运行");
  EXPECT_EQ(child(pop, "smart-money-notifications-history")->height(), 72);
  EXPECT_NE(pop->findChild<QLabel*>("smart-money-notifications-empty"), nullptr);
  EXPECT_EQ(pop->findChild<QWidget*>("smart-money-mute-resume"), nullptr);
  pop->hide();

  // Three fills and an order event: the panel lists the fills only.
  activity_->record({widget_fill(now_ - 3000), widget_fill(now_ - 2000), widget_fill(now_ - 1000),
                     widget_fill(now_, smq::signal_engine::ObservedActivityKind::OrderOpened)},
                    now_);
  // No refresh() is called after record(), so the bell has to follow the activity service by
  // itself.
  EXPECT_NE(bell->findChild<QLabel*>("bell-ring"), nullptr);
  EXPECT_TRUE(dot->isVisible());
  EXPECT_EQ(bell->toolTip(), "聪明钱成交消息 · 3 条未读");
  click(bell);
  // Opening the panel is what marks the fills read, so the service's count falls to 0 and the dot
  // goes with it.
  EXPECT_EQ(activity_->unread_count, 0u);
  EXPECT_FALSE(dot->isVisible());
  EXPECT_EQ(child<QLabel>(pop, "smart-money-notifications-count")->text(), "最近 3 条 · 仅本次运行");
  // Three rows of 58 px make 174; the order event adds neither a row nor an unread count.
  EXPECT_EQ(child(pop, "smart-money-notifications-history")->height(), 174);
  const auto key = smq::signal_engine::stable_event_key(widget_fill(now_ - 1000));
  EXPECT_EQ(selectable_text(pop, key, "summary"),
            "卖出 · 1 笔 · 数量 0.500000 · 均价 60000.000000 · 名义金额 30000.00");
  // One second before 10:00 is 09:59:59, shown as 09:59: the minute is cut off, not rounded.
  EXPECT_EQ(selectable_text(pop, key, "time"), "12-17 09:59");
}

TEST_F(TopBarWidgetsTest, RowsExpandOneAtATimeAndShowOutsideTextAsPlainText) {
  auto round = widget_fill(now_ - 1000, smq::signal_engine::ObservedActivityKind::Round);
  round.label = "<b>whale</b>";
  round.is_twap = true;
  round.closed_pnl = 120;
  round.fee = 1.5;
  // Recorded before the bar exists, so the bell has to take up the history already held by the
  // service.
  activity_->record({widget_fill(now_ - 2000), round}, now_);
  auto b = bar();
  auto* bell = child<tbv::SmartMoneyBell>(b.get(), "smart-money-notifications");
  click(bell);
  auto* pop = bell->popover();
  const auto k_round = smq::signal_engine::stable_event_key(round);
  const auto k_fill = smq::signal_engine::stable_event_key(widget_fill(now_ - 2000));
  EXPECT_EQ(selectable_text(pop, k_round, "title"), "<b>whale</b> · BTC");
  auto* title = selectable(pop, k_round, "title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->palette().color(QPalette::WindowText), quillmarch::palette::gold());
  EXPECT_EQ(selectable_text(pop, k_fill, "title").toStdString(), "whale · BTC");
  EXPECT_EQ(child(pop, "smart-money-notifications-history")->height(), 116);

  click(child(pop, QString::fromStdString("smart-money-fill-notification-" + k_round)));
  // The open row is remembered by event key, not by position, so it still means the same event
  // when newer rows come in above it.
  EXPECT_EQ(bell->ui_state().expanded, k_round);
  // The two rows take 116 px and the open details add 132.
  EXPECT_EQ(child(pop, "smart-money-notifications-history")->height(), 248);
  EXPECT_EQ(selectable_text(pop, k_round, "detail-event-value"), "关注地址完成一个 TWAP 交易回合 · TWAP 分片成交");
  // The profit is shown after the fee: 120 less 1.5 is 118.50.
  EXPECT_EQ(selectable_text(pop, k_round, "detail-amount-value"),
            "名义 30000.00 · 费后已实现盈亏 118.50 · 手续费 1.5000");
  EXPECT_EQ(selectable_text(pop, k_round, "summary").left(7), "TWAP · ");

  // Another row takes the details over; clicking it again collapses everything.
  auto* other = child(pop, QString::fromStdString("smart-money-fill-notification-" + k_fill));
  click(other);
  EXPECT_EQ(bell->ui_state().expanded, k_fill);
  // The row is looked up again because the first click may have replaced the panel's content,
  // leaving the earlier pointer stale.
  click(child(pop, QString::fromStdString("smart-money-fill-notification-" + k_fill)));
  EXPECT_EQ(bell->ui_state().expanded, std::nullopt);
  EXPECT_EQ(child(pop, "smart-money-notifications-history")->height(), 116);
}

TEST_F(TopBarWidgetsTest, MuteButtonsSetReplaceAndEndTheMute) {
  activity_->record({widget_fill(now_ - 1000)}, now_);
  auto b = bar();
  auto* bell = child<tbv::SmartMoneyBell>(b.get(), "smart-money-notifications");
  click(bell);
  auto* pop = bell->popover();
  click(child(pop, "smart-money-mute-1h"));
  // One hour is 3600000 ms on top of the fixture's 10:00 clock, hence the 11:00 in the texts
  // below.
  EXPECT_EQ(activity_->muted_until_ms, static_cast<std::uint64_t>(now_) + 3600000);
  EXPECT_NE(bell->findChild<QLabel*>("bell-off"), nullptr);
  EXPECT_EQ(bell->toolTip(), "聪明钱成交提醒已暂时静音至 12-17 11:00");
  auto* subtitle = child<QLabel>(pop, "smart-money-notifications-subtitle");
  EXPECT_EQ(subtitle->text(), "弹窗与红点静音至 12-17 11:00 · 历史仍记录");
  EXPECT_EQ(subtitle->palette().color(QPalette::WindowText), quillmarch::palette::gold());
  ASSERT_NE(pop->findChild<QWidget*>("smart-money-mute-resume"), nullptr);

  // Muted activity is recorded but raises no dot.
  activity_->record({widget_fill(now_ - 500)}, now_);
  EXPECT_EQ(child<QLabel>(pop, "smart-money-notifications-count")->text(), "最近 2 条 · 仅本次运行");
  EXPECT_FALSE(child(bell, "smart-money-notifications-dot")->isVisible());

  click(child(pop, "smart-money-mute-15m"));  // the newest choice wins
  // A new choice counts from now and replaces the old end, so 15 minutes shortens the running hour
  // instead of adding to it.
  EXPECT_EQ(activity_->muted_until_ms, static_cast<std::uint64_t>(now_) + 900000);
  click(child(pop, "smart-money-mute-resume"));
  EXPECT_EQ(activity_->muted_until_ms, std::nullopt);
  // The quiet icon returns, not the ringing one: the fill recorded during the mute is not
  // announced afterwards.
  EXPECT_NE(bell->findChild<QLabel*>("bell"), nullptr);
  EXPECT_EQ(pop->findChild<QWidget*>("smart-money-mute-resume"), nullptr);

  // A mute that runs out while the panel is open stops showing at the next refresh.
  click(child(pop, "smart-money-mute-15m"));
  // Lands exactly on the end of the mute, so a mute is over at its end time and not one step
  // later.
  now_ += 900000;
  b->refresh();
  EXPECT_NE(bell->findChild<QLabel*>("bell"), nullptr);
  EXPECT_EQ(pop->findChild<QWidget*>("smart-money-mute-resume"), nullptr);
}

TEST_F(TopBarWidgetsTest, ScrolledListsShowTheirLastRowsAndKeepThePositionWhenReopened) {
  std::vector<smq::signal_engine::ObservedActivity> batch;
  // Built oldest first, from 12 minutes ago to 1 minute ago, while the panel lists newest first;
  // batch.front() is therefore the bottom row.
  for (int i = 0; i < 12; ++i) batch.push_back(widget_fill(now_ - 60000 * (12 - i)));
  activity_->record(batch, now_);
  auto b = bar();
  auto* bell = child<tbv::SmartMoneyBell>(b.get(), "smart-money-notifications");
  click(bell);
  auto* pop = bell->popover();
  // Twelve rows would need 696 px, so the panel stops at 360 and the scroll range is the remaining
  // 336.
  EXPECT_EQ(child(pop, "smart-money-notifications-history")->height(), 360);
  auto* scroll = child<QScrollBar>(pop, "smart-money-notifications-scrollbar");
  EXPECT_EQ(scroll->maximum(), 12 * 58 - 360);
  scroll->setValue(scroll->maximum());
  // The oldest fill is the last row.
  const auto oldest = smq::signal_engine::stable_event_key(batch.front());
  EXPECT_NE(pop->findChild<QWidget*>(QString::fromStdString("smart-money-fill-notification-" + oldest)), nullptr);
  pop->hide();
  click(bell);
  // The bar is fetched again after reopening, since the content may have been rebuilt; the
  // position has to come from state kept outside it.
  EXPECT_EQ(child<QScrollBar>(pop, "smart-money-notifications-scrollbar")->value(), 12 * 58 - 360);
  EXPECT_NE(pop->findChild<QWidget*>(QString::fromStdString("smart-money-fill-notification-" + oldest)), nullptr);

  // The market picker keeps its scroll position the same way.
  std::vector<std::string> many;
  // Makes twenty four-letter names, five for each of A to D, such as AAAA, ABBB and DEEE, all in
  // the first tab.
  for (char c = 'A'; c <= 'D'; ++c)
    for (int i = 0; i < 5; ++i) many.push_back(std::string(1, c) + std::string(3, static_cast<char>('A' + i)));
  services_->perps = many;
  auto* one = child<tbv::MarketPill>(b.get(), "top-market-1");
  click(one);
  auto* bar_ = child<QScrollBar>(one->popover(), "market-picker-symbol-scrollbar");
  // 21 rows at 30 px, less the last 2 px gap and the 260 px window, leave 368 px to scroll.
  EXPECT_EQ(bar_->maximum(), 21 * 30 - 2 - 260);  // BTC joins the twenty A–D markets
  bar_->setValue(100);
  // The stored scroll is the offset of the content, so it is the negative of the scroll bar's
  // value.
  EXPECT_EQ(one->picker_state().scroll, -100.0f);
  one->popover()->hide();
  click(one);
  EXPECT_EQ(child<QScrollBar>(one->popover(), "market-picker-symbol-scrollbar")->value(), 100);
}

// Every popover and menu of the bar opens inside the available area of its screen: where it
// fits, under its trigger with the left edges aligned; from a trigger in the screen's
// bottom-right corner, shifted left and up just enough to stay whole.
TEST_F(TopBarWidgetsTest, PopoversOpenInsideTheScreenFromAnyCorner) {
  for (int i = 0; i < 12; ++i) activity_->record({widget_fill(now_ - 1000 * (i + 1))}, now_);  // a tall bell panel
  auto b = bar();
  QApplication::processEvents();
  const QRect area = b->screen()->availableGeometry();
  struct Case {
    const char* trigger;
    int gap;  // between the trigger's foot and the popup when it fits there
    std::function<QWidget*(QWidget*)> open;
  };
  // More than one menu may carry the same name, so the visible one is taken; null means that none
  // opened.
  auto shown_menu = [&b](const char* name) -> QWidget* {
    for (auto* m : b->findChildren<QMenu*>(name))
      if (m->isVisible()) return m;
    return nullptr;
  };
  // The cast is unchecked, so this opener must be paired with market pill triggers only.
  auto pill_picker = [](QWidget* t) -> QWidget* {
    click(t);
    return static_cast<tbv::MarketPill*>(t)->popover();
  };
  const Case cases[] = {
      {"top-market-1", 4, pill_picker},
      {"top-market-2", 4, pill_picker},
      {"clock-tz", 4,
       [&b](QWidget* t) {
         click(t);
         return b->findChild<QWidget*>("clock-tz-popover");
       }},
      {"smart-money-notifications", 4,
       [](QWidget* t) {
         click(t);
         return static_cast<tbv::SmartMoneyBell*>(t)->popover();
       }},
      {"address-bar-settings", 0,
       [&](QWidget* t) {
         click(t);
         return shown_menu("address-bar-settings-popover");
       }},
      {"settings-gear", 0,
       [&](QWidget* t) {
         click(t);
         return shown_menu("settings-gear-popover");
       }},
  };
  for (const auto& c : cases) {
    for (bool far_corner : {false, true}) {
      auto* trigger = child(b.get(), c.trigger);
      ASSERT_TRUE(trigger->isVisible()) << c.trigger;
      // Move the bar so that the trigger sits in the screen's top-left or bottom-right corner.
      const QPoint at =
          far_corner ? area.bottomRight() - QPoint(trigger->width() - 1, trigger->height() - 1) : area.topLeft();
      // Shifts the whole bar by the distance from the trigger's present place to the wanted one.
      // Other parts of the bar may leave the screen; the popup depends on the trigger's place.
      b->move(b->pos() + at - trigger->mapToGlobal(QPoint(0, 0)));
      QApplication::processEvents();
      const std::string what = std::string(c.trigger) + (far_corner ? " from the far corner" : " from the near corner");
      QWidget* pop = c.open(trigger);
      ASSERT_NE(pop, nullptr) << what;
      ASSERT_TRUE(pop->isVisible()) << what;
      const QRect g = pop->frameGeometry();
      EXPECT_TRUE(area.contains(g)) << what << ": " << g.x() << "," << g.y() << " " << g.width() << "x" << g.height();
      // The first pixel row below the trigger, plus the gap: a 38 px high trigger at the top of
      // the screen with a gap of 4 gives 42 px below the area's top.
      const QPoint under = trigger->mapToGlobal(QPoint(0, trigger->height() + c.gap));
      if (far_corner) {
        EXPECT_EQ(g.right(), area.right()) << what;  // shifted just enough
        EXPECT_EQ(g.bottom(), area.bottom()) << what;
      } else {
        EXPECT_EQ(g.left(), under.x()) << what;
        // bottom() is the last pixel inside, hence the -1. On a screen too short for the popup its
        // top may move up, so it is checked only when the popup fits.
        if (under.y() + g.height() - 1 <= area.bottom()) {
          EXPECT_EQ(g.top(), under.y()) << what;
        }
      }
      // Closed before the next case, or shown_menu could find this menu again and report it as
      // newly opened.
      pop->hide();
      QApplication::processEvents();
    }
  }
}
