/*
 * Drives the real trade panel with synthetic clicks and typed text, then checks what reached the
 * loopback server, the audit store, the toasts and the panel's own model. Each test gets a fresh
 * fixture: SetUp points the process-wide endpoints at the local servers, and make() then builds an
 * executor and a view on top of it. A ticket goes out in two clicks, the first arming the submit
 * button and the second sending. Results arrive through the Qt event loop, so tests wait on the
 * status or on widgets instead of reading them straight after a click.
 */
#include <atomic>
#include <mutex>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/network.hpp>
#include <keychain/keychain.hpp>
#include <qt_testing/qt_testing.hpp>
#include <quillmarch/approval_flow.hpp>
#include <quillmarch/audit.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/market_drag.hpp>
#include <quillmarch/order_exec.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/trade_panel_view.hpp>
#include <quillmarch/wallet.hpp>
#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>
#include <testkit/ws_server.hpp>
#include <ui_baseui/toast.hpp>

#include "loopback_panel.hpp"

namespace {

using namespace trade_panel_testing;
using namespace std::chrono_literals;

// The panel over a loopback exchange (/info, /exchange and the "openOrders" feed), a wallet on
// the in-memory keychain, an audit store in a temporary directory and a ceremony without a page.
class TradePanelView : public ::testing::Test {
 protected:
  // Endpoints are set here, before make() builds a view that connects to them. The locale is
  // pinned because the expected texts are compared literally. The feed script holds back orders 77
  // and 78 until one client message has arrived, then stays open without sending a further update.
  void SetUp() override {
    qt_testing::app();
    quillmarch::set_locale("zh-CN");
    hl_common::set_endpoints(Network::Mainnet, {http.url(), ws.url()});
    answer_orders_and_cancels(http);
    testkit::WsScript script;
    script.wait_for_messages(1).send_text(open_orders("77,78")).keep_open();
    ws.script(0, script);
  }
  // Cancel comes before join, so a ceremony still waiting for its page is told to stop before the
  // test waits for it.
  void TearDown() override {
    flow.cancel();
    flow.join();
    hl_common::reset_endpoints();
  }

  // Replaces the fixture's executor, to which the returned view's dependencies refer. An earlier
  // view must therefore be destroyed before this is called again, and the audit slot must outlive
  // the view.
  std::unique_ptr<tp::TradePanelView> make(quillmarch::audit::AuditSlot& audit_slot) {
    executor = std::make_unique<oe::Executor>(oe::Services{
        .wallet = &wallet,
        .audit = &audit_slot,
        .exchange_client = nullptr,
        .trading_address = [] { return std::optional<std::string>(); },
        .builder_address = [] { return std::optional<std::string>(); },
        .info_timeout = 2s,
    });
    tp::Deps d = loopback_deps(wallet, flow, *executor);
    auto v = std::make_unique<tp::TradePanelView>(tp::system_host(), std::move(d));
    v->resize(360, 760);
    v->show();
    return v;
  }

  // ASSERT_TRUE leaves just this helper on failure; the calling test carries on.
  void import_key() {
    std::string k(kKey);
    ASSERT_TRUE(wallet.import_key(k));
  }
  // Counts by the action type inside the JSON body. The target is tested first, so bodies sent to
  // /info are never parsed here. The count covers the whole test, not the time since the last
  // call.
  std::size_t posts(std::string_view type) const {
    std::size_t n = 0;
    for (const auto& r : http.requests())
      if (r.target == "/exchange" && bj::parse(r.body).at("action").at("type").as_string() == type) ++n;
    return n;
  }
  // Runs the event loop until the status equals the text exactly, for at most 10 s. A status that
  // appears and is replaced between two polls can be missed.
  static bool wait_status(tp::TradePanelView& v, const std::string& want) {
    return QTest::qWaitFor([&] { return v.model().status() == want; }, 10'000);
  }
  static void press(QWidget& v, const char* name) {
    auto* b = child<QPushButton>(v, name);
    ASSERT_TRUE(b) << name;
    QTest::mouseClick(b, Qt::LeftButton);
  }
  // setText replaces the whole content and emits textChanged but not textEdited, so the panel has
  // to react to the former.
  static void type(QWidget& v, const char* name, const QString& text) {
    auto* e = child<QLineEdit>(v, name);
    ASSERT_TRUE(e) << name;
    e->setText(text);
  }

  // Declaration order matters from here on: the wallet refers to the keychain, the approval to the
  // wallet and the flow to the approval. Destruction runs in reverse, so the executor goes before
  // the wallet and audit slot it points to, and the directory goes after the database inside it.
  testkit::TempDir dir;
  keychain::MemoryKeychain keys;
  quillmarch::wallet::Wallet wallet{keys};
  quillmarch::audit::AuditSlot audit{dir / "audit.db"};
  std::shared_ptr<QuietApproval> approval = std::make_shared<QuietApproval>(wallet);
  // The lambda is called on the spot to shorten one timing and leave the others at their defaults.
  af::Flow flow{approval, [] {
                  af::Timing t;
                  t.event_wait = 50ms;
                  return t;
                }()};
  std::unique_ptr<oe::Executor> executor;
  testkit::WsServer ws;
  testkit::HttpServer http;
};

TEST_F(TradePanelView, PlacesAndCancelsAgainstTheLoopbackExchange) {
  import_key();
  auto v = make(audit);
  ASSERT_TRUE(wait_status(*v, "实时"));
  EXPECT_FALSE(child<QLabel>(*v, "tr-none")->isVisible());
  ASSERT_TRUE(child<QPushButton>(*v, "tr-cancel-77"));
  ASSERT_TRUE(child<QPushButton>(*v, "tr-cancel-78"));

  v->deliver_market({"BTC", "vorn", 5, false});
  type(*v, "tr-px", "65000");
  type(*v, "tr-sz", "0.01");
  quillmarch::set_locale("en");
  v->redraw_texts();
  // 65000 × 0.01 = 650.00. Labels take up a new locale once redraw_texts() has run.
  EXPECT_EQ(child<QLabel>(*v, "tr-notional")->text(), "Notional $650.00");
  quillmarch::set_locale("zh-CN");
  v->redraw_texts();
  // The leading space must be tolerated: the notional is still 65000 × 0.001 = 65.00, and the
  // audit row below holds "0.001" without it.
  type(*v, "tr-sz", " 0.001");
  EXPECT_EQ(child<QLabel>(*v, "tr-notional")->text(), "名义 $65.00");

  press(*v, "tr-submit");
  EXPECT_EQ(child<QPushButton>(*v, "tr-submit")->text(), "再点一次确认");
  // The first click has only armed the button, so no order may have left yet.
  EXPECT_EQ(posts("order"), 0u);
  press(*v, "tr-submit");
  ASSERT_TRUE(wait_status(*v, "已挂单 #77")) << v->model().status();
  EXPECT_EQ(posts("order"), 1u);
  const auto rows = audit.with([](quillmarch::audit::Audit& a) { return a.recent_rows(10); });
  // Stops here if the read failed, since the lines below dereference the result.
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().source, "human_click");
  EXPECT_EQ(rows->front().price, "65000");
  EXPECT_EQ(rows->front().size, "0.001");
  EXPECT_EQ(ui_baseui::ToastManager::global().state().toasts.front().title, "已挂单 #77");

  // A double click: one cancel leaves, and the panel reports it done.
  press(*v, "tr-cancel-78");
  press(*v, "tr-cancel-78");
  ASSERT_TRUE(wait_status(*v, "已撤单")) << v->model().status();
  press(*v, "tr-cancel-78");  // the feed still lists the row
  // An absent request cannot be waited for, so this gives a stray second cancel time to arrive
  // before the count.
  QTest::qWait(200);
  EXPECT_EQ(v->model().status(), "已撤单");
  ASSERT_EQ(posts("cancel"), 1u);
  for (const auto& r : http.requests()) {
    if (r.target == "/exchange" && bj::parse(r.body).at("action").at("type").as_string() == "cancel") {
      // The list must hold exactly one entry, for order 78; order 77 stays untouched.
      EXPECT_EQ(bj::serialize(bj::parse(r.body).at("action").at("cancels")), R"([{"a":0,"o":78}])");
    }
  }
}

// Nothing is signed or sent when the gate refuses, the key is missing or the audit row cannot
// be written.
TEST_F(TradePanelView, FailsClosed) {
  quillmarch::audit::AuditSlot broken(dir.path());  // a directory cannot be opened as a database
  // An empty status means the exact text is not compared; the case then checks for an error status
  // with nothing in flight.
  struct Case {
    const char* name;
    bool key;
    bool broken_audit;
    const char* px;
    const char* sz;
    std::string status;
  };
  // The refused ticket differs from the others in size alone: 65000 × 1 = 65000 against 65000 ×
  // 0.001 = 65.
  const std::vector<Case> cases = {
      {"no key", false, false, "65000", "0.001",
       quillmarch::order_gate::Reject::message({quillmarch::order_gate::Reject::NoWallet{}})},
      {"gate refuses", true, false, "65000", "1", ""},
      {"audit failing", true, true, "65000", "0.001", std::string(quillmarch::audit::kUnavailableText)},
  };
  for (const auto& c : cases) {
    // The wallet is shared by all cases, so each one sets its key state explicitly.
    if (c.key)
      import_key();
    else
      (void)wallet.clear();
    // The view lives for one iteration, so it is gone before the next make() replaces the
    // executor.
    auto v = make(c.broken_audit ? broken : audit);
    v->deliver_market({"BTC", "vorn", 5, false});
    type(*v, "tr-px", c.px);
    type(*v, "tr-sz", c.sz);
    press(*v, "tr-submit");
    press(*v, "tr-submit");
    // Checked without waiting: the refusal has to be in the model as soon as the click returns.
    if (c.status.empty()) {
      EXPECT_EQ(v->model().status_kind(), tp::StatusKind::Error) << c.name;
      EXPECT_FALSE(v->model().sending()) << c.name;
    } else {
      EXPECT_TRUE(wait_status(*v, c.status)) << c.name << ": " << v->model().status();
    }
    QTest::qWait(100);
    // The server is shared too, so this zero also covers the cases before it.
    EXPECT_EQ(posts("order"), 0u) << c.name;
    EXPECT_EQ(v->status_text().toStdString(), v->model().status()) << c.name;
  }
}

TEST_F(TradePanelView, KeyRowImportMaskAndSellConfirmLook) {
  auto v = make(audit);
  EXPECT_TRUE(child<QWidget>(*v, "tr-key-prompt")->isVisible());
  QTest::mouseClick(child<QWidget>(*v, "tr-key-prompt"), Qt::LeftButton);
  auto* key = child<QLineEdit>(*v, "tr-key");
  ASSERT_TRUE(key->isVisible());
  EXPECT_EQ(key->echoMode(), QLineEdit::Password);
  key->setText("not a key");
  QTest::keyClick(key, Qt::Key_Return);
  // A rejected key stays in the field for correction, whereas a successful import empties it.
  EXPECT_EQ(key->text(), "not a key");
  EXPECT_TRUE(ui_baseui::ToastManager::global().state().toasts.front().title.starts_with("私钥无效："));
  // Enter with the secondary modifier imports too.
  key->setText(QString::fromLatin1(kKey.data(), kKey.size()));
  QTest::keyClick(key, Qt::Key_Enter, Qt::ControlModifier);
  EXPECT_TRUE(key->text().isEmpty());
  ASSERT_TRUE(wallet.agent_address());
  // Removed, then imported again with the button.
  press(*v, "tr-clear-key");
  EXPECT_FALSE(wallet.agent_address());
  EXPECT_EQ(ui_baseui::ToastManager::global().state().toasts.front().title, "已清除交易钱包");
  // Clearing the wallet brings the key field back by itself, without a click on the prompt.
  ASSERT_TRUE(key->isVisible());
  key->setText(QString::fromLatin1(kKey.data(), kKey.size()));
  press(*v, "tr-import");
  EXPECT_TRUE(key->text().isEmpty());
  EXPECT_FALSE(key->isVisible());
  auto* agent = child<QLabel>(*v, "tr-agent");
  ASSERT_TRUE(agent->isVisible());
  EXPECT_EQ(agent->text().toStdString(), quillmarch::account_data::short_address(*wallet.agent_address()));
  EXPECT_TRUE(child<QPushButton>(*v, "tr-clear-key")->isVisible());

  // An armed sell ticket: the falling colour at 85 % opacity.
  const std::string bytes = quillmarch::market_table::encode_drag({{"ETH", "vorn", 4, false}, "ETH"});
  // The symbol arrives as encoded drag bytes, the same form a drop delivers, and switches the
  // ticket to ETH.
  EXPECT_TRUE(v->drop_symbol(bytes));
  EXPECT_EQ(child<QLabel>(*v, "tr-coin")->text(), "ETH");
  press(*v, "tr-sell");
  type(*v, "tr-px", "2000");
  type(*v, "tr-sz", "0.01");
  press(*v, "tr-submit");
  auto* submit = child<QPushButton>(*v, "tr-submit");
  EXPECT_EQ(submit->text(), "再点一次确认");
  // Over the opaque panel: 85 % of the falling colour, 15 % of the panel's background.
  QImage img(v->size(), QImage::Format_ARGB32);
  // Starts from opaque black, so a panel that failed to paint its own background would show up as
  // a darker blend.
  img.fill(Qt::black);
  v->render(&img);
  // Samples 4 pixels in from the button's left edge at mid height, away from a centred caption,
  // and maps the point into the panel's coordinates because the image covers the whole panel.
  const QPoint at = submit->mapTo(v.get(), QPoint(4, submit->height() / 2));
  const QColor c = img.pixelColor(at);
  const QColor down = quillmarch::palette::down(), bg = quillmarch::palette::panel_bg();
  // For example, a falling red of 200 over a background red of 40 gives 170 + 6 = 176; the
  // tolerance of 4 absorbs rounding.
  EXPECT_NEAR(c.red(), 0.85 * down.red() + 0.15 * bg.red(), 4) << c.name().toStdString();
  EXPECT_NEAR(c.green(), 0.85 * down.green() + 0.15 * bg.green(), 4) << c.name().toStdString();
  EXPECT_NEAR(c.blue(), 0.85 * down.blue() + 0.15 * bg.blue(), 4) << c.name().toStdString();
  press(*v, "tr-tif");
  EXPECT_EQ(child<QLabel>(*v, "tr-tif-name")->text(), "Alo");
  EXPECT_EQ(child<QPushButton>(*v, "tr-tif")->text(), "TIF Alo");
  // Changing the order's time in force disarms the ticket: the caption returns from the
  // confirmation text to the plain sell label.
  EXPECT_EQ(submit->text(), "卖出 ETH");
}

// The banner walks with the ceremony: start, the page link copied twice, cancel, dismiss.
TEST_F(TradePanelView, BannerStartCopyCancelAndDismiss) {
  auto v = make(audit);
  ASSERT_EQ(v->banner().buttons.size(), 1u);
  press(*v, "ap-start");
  // The link may show while the browser is still being opened; the wallet wait follows.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // The emptiness test must precede at(0), which throws on an empty list.
        return child<QPushButton>(*v, "ap-copy") != nullptr && !v->banner().lines.empty() &&
               v->banner().lines.at(0).text == "等待你在浏览器里连接钱包…";
      },
      10'000))
      << (v->banner().lines.empty() ? std::string() : v->banner().lines.at(0).text);
  const std::string url = approval->url();
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  QGuiApplication::clipboard()->clear();
  auto copied_toasts = [] {
    int n = 0;
    for (const auto& t : ui_baseui::ToastManager::global().state().toasts)
      n += t.title == "已复制——请到装有钱包的浏览器里打开" && t.kind == ui_baseui::ToastKind::Success && !t.closed_at;
    return n;
  };
  // The toast manager is global and may still hold toasts from before, so the check compares a
  // difference. Two clicks must add two open toasts, not one merged toast.
  const int before = copied_toasts();
  press(*v, "ap-copy");
  press(*v, "ap-copy");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), url);
  EXPECT_EQ(copied_toasts(), before + 2);

  press(*v, "ap-cancel");
  // A cancelled ceremony ends in the failure banner, with retry and dismiss buttons; dismissing it
  // leads back to the start button.
  ASSERT_TRUE(QTest::qWaitFor([&] { return child<QPushButton>(*v, "ap-retry") != nullptr; }, 10'000));
  EXPECT_EQ(v->banner().accent, tp::Role::Down);
  EXPECT_TRUE(v->banner().lines.at(0).text.starts_with("失败：")) << v->banner().lines.at(0).text;
  press(*v, "ap-fail-ok");
  ASSERT_TRUE(child<QPushButton>(*v, "ap-start"));
  EXPECT_FALSE(child<QPushButton>(*v, "ap-retry"));
}

}  // namespace
