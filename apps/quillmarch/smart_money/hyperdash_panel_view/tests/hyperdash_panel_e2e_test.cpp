// The HyperDash panel in a workspace, as a new user meets it: without a published catalog the
// first load fails; a refresh fetches the five groups from the loopback HyperDash, publishes
// them into the catalog and shows them; picking a coin sends its market to the link group; and
// hovering a trader opens the card with that wallet's live positions from the loopback
// exchange.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include <boost/json.hpp>

#include <hl_common/network.hpp>
#include <qt_testing/qt_testing.hpp>
#include <quillmarch/focus_bus.hpp>
#include <quillmarch/link_hub.hpp>
#include <quillmarch/smart_money/catalog_view.hpp>
#include <quillmarch/smart_money/hyperdash_live.hpp>
#include <quillmarch/smart_money/hyperdash_paint.hpp>
#include <quillmarch/smart_money/hyperdash_panel_view.hpp>
#include <quillmarch/smart_money_search/hyperdash.hpp>
#include <quillmarch/workspace.hpp>
#include <testkit/http_server.hpp>
#include <testkit/scoped_env.hpp>
#include <testkit/temp_dir.hpp>
#include <ui_floating/widgets.hpp>

#include "../../view_parts/tests/panel_e2e.hpp"

namespace hp = quillmarch::smart_money::hyperdash_panel;
namespace hd = quillmarch::smart_money_search::hyperdash;
namespace ws = quillmarch::workspace;
using quillmarch::panels::PanelKind;

namespace {

std::string trader_wallet(int n) {
  std::string hex = std::to_string(n);
  return "0x" + std::string(40 - hex.size(), '0') + hex;
}

std::string avatar_url;  // a reported picture on a loopback server that must never be asked

std::string group_answer(std::string_view gid) {
  const std::string market = gid == "btc" ? "BTC" : gid == "hype" ? "HYPE" : gid == "cl" ? "xyz:CL" : "ETH";
  return R"({"data":{"getSystemGroupTraders":[{"address":")" + trader_wallet(7) +
         R"(","displayName":"Seven","avatar":")" + avatar_url +
         R"(","pnl":"12.5","perpsEquity":"1000","winrate":60,"copyScore":70,"tag":"swing",)"
         R"("topAssets":[{"coin":")" +
         market + R"(","volume":10,"pnl":2}]},{"address":")" + trader_wallet(8) +
         R"(","displayName":"Eight","copyScore":90,"topAssets":[{"coin":"SOL","volume":1,"pnl":-1}]}]}})";
}

std::string clearinghouse() {
  auto doc = boost::json::parse(testkit::read_file(QM_FIXTURE_DIR "/exchange/get_user_state.json"));
  auto state = doc.as_object()["response"].as_object();
  state["crossMaintenanceMarginUsed"] = "0.0";
  state["time"] = 1;
  return boost::json::serialize(state);
}

using smart_money_e2e::wait_until;

}  // namespace

TEST(HyperdashPanelEndToEnd, RefreshPublishesCoinPickAndHoveredPositions) {
  qt_testing::app();
  testkit::TempDir dir;
  testkit::ScopedEnv env("LOCALAPPDATA", dir.path().c_str());
  testkit::HttpServer pictures;
  avatar_url = pictures.url() + "/avatar.png";
  testkit::HttpServer hyperdash;
  hyperdash.set_handler([](const testkit::HttpRequest& req) -> std::optional<testkit::HttpReply> {
    const auto body = boost::json::parse(req.body).as_object();
    return testkit::HttpReply::json(group_answer(body.at("variables").at("groupId").as_string()));
  });
  auto endpoints = hd::default_endpoints();
  endpoints.graphql = hyperdash.url() + "/graphql";
  hd::set_endpoints(endpoints);
  testkit::HttpServer exchange;
  exchange.set_handler([](const testkit::HttpRequest& req) -> std::optional<testkit::HttpReply> {
    const auto body = boost::json::parse(req.body).as_object();
    if (body.at("type").as_string() == "perpDexs") return testkit::HttpReply::json("[null]");
    return testkit::HttpReply::json(clearinghouse());
  });
  hl_common::set_endpoints(hl_common::Network::Mainnet, {exchange.url(), "ws://127.0.0.1:9"});

  ws::set_panel_constructor(PanelKind::SmartHyperdash,
                            [] { return hp::make_hyperdash_panel(hp::live_hyperdash_services()); });
  quillmarch::focus_bus::FocusBus bus;
  auto workspace = ws::TradingWorkspace::create(1, "w", true, bus, std::make_shared<quillmarch::link_hub::LinkHub>());
  const auto id = workspace->add_panel(PanelKind::SmartHyperdash, 0, std::nullopt, 0, 0, 900, 620);
  auto* panel = workspace->panel(id);
  ASSERT_TRUE(panel);
  panel->resize(900, 620);
  panel->show();
  auto model = hp::hyperdash_model(panel);
  ASSERT_TRUE(model);
  ASSERT_TRUE(wait_until([&] { return !model->loading; }));
  EXPECT_TRUE(model->error);  // nothing published yet
  EXPECT_FALSE(model->preview);

  auto* refresh = panel->findChild<QPushButton*>("hyperdash-refresh");
  ASSERT_TRUE(refresh);
  QTest::mouseClick(refresh, Qt::LeftButton);
  EXPECT_TRUE(model->loading);
  ASSERT_TRUE(wait_until([&] { return !model->loading; })) << "refresh";
  ASSERT_TRUE(model->preview) << model->error.value_or("");
  EXPECT_FALSE(model->error);
  EXPECT_EQ(model->preview->groups.size(), 5u);
  EXPECT_EQ(model->preview->groups[0].label, "Top 100");
  EXPECT_TRUE(panel->findChild<QPushButton*>("hyperdash-group-btc"));
  EXPECT_TRUE(quillmarch::smart_money::catalog_view::load_hyperdash_only());  // published
  EXPECT_TRUE(panel->status_text().startsWith(QStringLiteral("目录 desktop-"))) << panel->status_text().toStdString();

  // Pick a coin: its market goes to the link group.
  std::vector<std::string> markets;
  auto sub = panel->market_selected.subscribe([&](const ws::MarketSel& m) { markets.push_back(m.coin); });
  model->toggle_asset(model->preview->assets.front().coin);
  EXPECT_EQ(markets.size(), 1u);
  model->toggle_asset(model->preview->assets.front().coin);

  // Hover the first trader: the card reads the wallet's positions.
  QTest::qWait(50);
  auto* card = hp::hover_trader_row(panel, 0);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->objectName(), QStringLiteral("hyperdash-position-card"));
  EXPECT_TRUE(model->position_loading);
  ASSERT_TRUE(wait_until([&] { return !model->position_loading; }));
  EXPECT_FALSE(model->position_error) << *model->position_error;
  EXPECT_FALSE(model->position_previews.empty());
  EXPECT_EQ(card->height(), static_cast<int>(hp::position_card_height(hp::card_view(
                                {*model->position_wallet, &model->position_wallet, false, &model->position_error,
                                 &model->position_warning, &model->position_previews}))));
  // No picture the service reported was fetched, at any point.
  EXPECT_EQ(pictures.request_count(), 0u);
  auto* card_status = panel->findChild<QWidget*>("hyperdash-trader-list");
  ASSERT_TRUE(card_status);
  card_status->repaint();
  EXPECT_EQ(pictures.request_count(), 0u);
  // The first row's wallet is painted text the user can select and copy.
  {
    const std::string wallet = *model->position_wallet;  // the hovered first row's
    card_status->resize(900, card_status->height());     // as wide as the list shows it
    (void)card_status->grab();                           // a paint pass records the row's texts
    auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons held) {
      QMouseEvent e(type, at, card_status->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
      QApplication::sendEvent(card_status, &e);
    };
    send(QEvent::MouseButtonPress, {50.5, 32}, Qt::LeftButton);
    send(QEvent::MouseMove, {110, 32}, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {110, 32}, Qt::NoButton);
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QApplication::sendEvent(card_status, &copy);
    const std::string copied = QGuiApplication::clipboard()->text().toStdString();
    EXPECT_FALSE(copied.empty());
    EXPECT_TRUE(wallet.starts_with(copied)) << copied << " of " << wallet;
  }
  auto runtime = dynamic_cast<ws::McpRuntimeSource*>(panel)->mcp_ui_runtime_state();
  EXPECT_EQ(runtime.status, "Hyperdash snapshot ready · " + std::to_string(model->preview->record_count) + " records");
  hd::reset_endpoints();
  hl_common::reset_endpoints();
  ws::set_panel_constructor(PanelKind::SmartHyperdash, nullptr);
}

// A panel narrower than its columns: the sort cells keep their widths side by side (running
// past the right edge) rather than being squeezed over each other.
TEST(HyperdashPanelEndToEnd, NarrowPanelKeepsSortCellsApart) {
  qt_testing::app();
  testkit::TempDir dir;
  testkit::ScopedEnv env("LOCALAPPDATA", dir.path().c_str());
  hl_common::set_endpoints(hl_common::Network::Mainnet, {"http://127.0.0.1:9", "ws://127.0.0.1:9"});
  std::unique_ptr<QWidget> panel(hp::make_hyperdash_panel(hp::live_hyperdash_services()));
  panel->setMinimumSize(1, 1);  // as a workspace tile gives it: narrower than its cells
  panel->resize(460, 620);
  panel->show();
  QTest::qWait(20);
  std::map<QWidget*, std::vector<QPushButton*>> rows;
  for (auto* b : panel->findChildren<QPushButton*>())
    if (b->objectName().startsWith(QStringLiteral("hyperdash-sort-"))) rows[b->parentWidget()].push_back(b);
  ASSERT_EQ(rows.size(), 2u);  // traders and assets
  for (auto& [row, cells] : rows) {
    std::sort(cells.begin(), cells.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
    EXPECT_EQ(cells.front()->x(), 12);
    for (std::size_t i = 1; i < cells.size(); ++i) {
      EXPECT_EQ(cells[i]->x(), cells[i - 1]->x() + cells[i - 1]->width()) << cells[i]->objectName().toStdString();
    }
    for (auto* c : cells) {
      const auto name = c->objectName().toStdString();
      if (name.starts_with("hyperdash-sort-flex-")) continue;
      const int w = std::stoi(name.substr(std::string("hyperdash-sort-").size()));
      EXPECT_EQ(c->width(), w) << name;
    }
  }
}

// Every sort cell's title, the active one with its arrow, fits inside its own cell: "Copy
// Score ↓" never runs into "胜率".
TEST(HyperdashPanelEndToEnd, SortTitlesFitTheirCells) {
  qt_testing::app();
  testkit::TempDir dir;
  testkit::ScopedEnv env("LOCALAPPDATA", dir.path().c_str());
  hl_common::set_endpoints(hl_common::Network::Mainnet, {"http://127.0.0.1:9", "ws://127.0.0.1:9"});
  std::unique_ptr<QWidget> panel(hp::make_hyperdash_panel(hp::live_hyperdash_services()));
  panel->resize(1100, 680);
  panel->show();
  QTest::qWait(20);
  int checked = 0;
  for (auto* b : panel->findChildren<QPushButton*>()) {
    if (!b->objectName().startsWith(QStringLiteral("hyperdash-sort-")) ||
        b->objectName().startsWith(QStringLiteral("hyperdash-sort-flex-")))
      continue;
    ++checked;
    const int text = QFontMetrics(b->font()).horizontalAdvance(b->text());
    EXPECT_LE(text, b->width()) << b->objectName().toStdString() << " " << b->text().toStdString();
  }
  EXPECT_EQ(checked, 7 + 3);
  auto* copy =
      panel->findChild<QPushButton*>(QStringLiteral("hyperdash-sort-%1-Copy Score").arg(hp::kCopyScoreColumnWidth));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->text().toStdString(), "Copy Score ↓");
}

// A panel too narrow for a list's value cells keeps the trader and coin cells their room: the
// list lays its rows out at their minimum width and scrolls sideways, the sort cells with it.
// A wide panel does not scroll. The description line keeps the header's side padding.
TEST(HyperdashPanelEndToEnd, NarrowListsScrollSidewaysAndKeepTheNameCells) {
  qt_testing::app();
  testkit::TempDir dir;
  testkit::ScopedEnv env("LOCALAPPDATA", dir.path().c_str());
  hl_common::set_endpoints(hl_common::Network::Mainnet, {"http://127.0.0.1:9", "ws://127.0.0.1:9"});
  for (const int width : {700, 1600}) {
    SCOPED_TRACE(width);
    std::unique_ptr<quillmarch::workspace::Panel> panel(hp::make_hyperdash_panel(hp::live_hyperdash_services()));
    panel->setMinimumSize(1, 1);
    panel->resize(width, 620);
    panel->show();
    QTest::qWait(20);
    const struct {
      const char* scroll;
      const char* flex;
      int min_row, min_name;
    } lists[] = {{"hyperdash-trader-scroll", "hyperdash-sort-flex-交易员 / 地址", hp::kTraderRowMinWidth,
                  hp::kTraderNameMinWidth},
                 {"hyperdash-asset-scroll", "hyperdash-sort-flex-币种", hp::kAssetRowMinWidth, hp::kAssetNameMinWidth}};
    for (const auto& list : lists) {
      SCOPED_TRACE(list.scroll);
      auto* scroll = panel->findChild<QScrollArea*>(QString::fromUtf8(list.scroll));
      ASSERT_NE(scroll, nullptr);
      auto* flex = panel->findChild<QPushButton*>(QString::fromUtf8(list.flex));
      ASSERT_NE(flex, nullptr);
      EXPECT_GE(scroll->widget()->width(), list.min_row);
      EXPECT_GE(flex->width(), list.min_name);
      const bool narrow = scroll->viewport()->width() < list.min_row;
      EXPECT_EQ(scroll->horizontalScrollBar()->maximum() > 0, narrow);
      if (narrow) {
        // Scrolled to the end, the last sort cell ends where the rows' last cell does.
        auto* bar = scroll->horizontalScrollBar();
        bar->setValue(bar->maximum());
        QApplication::processEvents();
        int right = 0;
        for (auto* b : flex->parentWidget()->findChildren<QPushButton*>())
          right = std::max(right, b->geometry().right());
        EXPECT_EQ(right + 1, scroll->widget()->width() - 12 - bar->value());
      }
    }
    bool notice = false;
    for (auto* w : panel->findChildren<QWidget*>()) {
      const auto* text = dynamic_cast<ui_floating::SelectableTextWidget*>(w);
      if (!text || !text->text().startsWith(QString::fromUtf8(hp::kNotice.data(), 12))) continue;
      notice = true;
      EXPECT_EQ(w->mapTo(panel.get(), QPoint(0, 0)).x() - panel->body()->mapTo(panel.get(), QPoint(0, 0)).x(), 12);
    }
    EXPECT_TRUE(notice);
  }
}
