// The trade panel with the wallet on the system keychain (gnome-keyring on a private session
// bus), as a trader uses it: 启用交易 stores the pending agent key from the ceremony's thread, a
// pasted key is imported on the main thread, and an order and a cancel are signed with the key
// read on the order worker, against a loopback exchange; the window must stay up throughout.
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/network.hpp>
#include <keychain/keychain.hpp>
#include <qt_testing/qt_testing.hpp>
#include <quillmarch/approval_flow.hpp>
#include <quillmarch/audit.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/order_exec.hpp>
#include <quillmarch/trade_panel_view.hpp>
#include <quillmarch/wallet.hpp>
#include <testkit/http_server.hpp>
#include <testkit/secret_service_test.hpp>
#include <testkit/temp_dir.hpp>
#include <testkit/ws_server.hpp>

#include "loopback_panel.hpp"

namespace {

using namespace trade_panel_testing;
using namespace std::chrono_literals;

void press(QWidget& v, const char* name) {
  auto* b = child<QPushButton>(v, name);
  ASSERT_TRUE(b) << name;
  QTest::mouseClick(b, Qt::LeftButton);
}

TEST(TradePanelSystemKeychain, EnablesTradingAndPlacesAndCancelsAnOrder) {
  if (!testkit::in_secret_service_child())
    return testkit::run_case_in_session(testkit::SecretServiceSession::Keyring::Unlocked);
  qt_testing::app();
  quillmarch::set_locale("zh-CN");

  testkit::HttpServer http;
  testkit::WsServer ws;
  hl_common::set_endpoints(Network::Mainnet, {http.url(), ws.url()});
  answer_orders_and_cancels(http);
  testkit::WsScript script;
  script.wait_for_messages(1).send_text(open_orders("78")).keep_open();
  ws.script(0, script);

  testkit::TempDir dir;
  const auto store = keychain::make_system_keychain();
  quillmarch::wallet::Wallet wallet{*store};
  quillmarch::audit::AuditSlot audit{dir / "audit.db"};
  auto ceremony = std::make_shared<QuietApproval>(wallet);
  af::Timing timing;
  timing.event_wait = 50ms;
  af::Flow flow{ceremony, timing};
  oe::Executor executor(oe::Services{
      .wallet = &wallet,
      .audit = &audit,
      .exchange_client = nullptr,
      .trading_address = [] { return std::optional<std::string>(); },
      .builder_address = [] { return std::optional<std::string>(); },
      .info_timeout = 5s,
  });
  auto v = std::make_unique<tp::TradePanelView>(tp::system_host(), loopback_deps(wallet, flow, executor));
  v->resize(360, 760);
  v->show();

  // 启用交易: the ceremony stores a fresh pending key from its own thread before it opens the page.
  press(*v, "ap-start");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !ceremony->url().empty(); }, 30'000))
      << af::stage_debug(flow.snapshot().stage);
  const auto pending = wallet.load_address(quillmarch::wallet::kPending);
  ASSERT_TRUE(pending) << af::stage_debug(flow.snapshot().stage);
  flow.cancel();
  ASSERT_TRUE(QTest::qWaitFor([&] { return child<QPushButton>(*v, "ap-retry") != nullptr; }, 30'000));

  // A pasted key goes into the keychain from the main thread.
  QTest::mouseClick(child<QWidget>(*v, "tr-key-prompt"), Qt::LeftButton);
  auto* key = child<QLineEdit>(*v, "tr-key");
  ASSERT_TRUE(key);
  key->setText(QString::fromLatin1(kKey.data(), static_cast<qsizetype>(kKey.size())));
  press(*v, "tr-import");
  ASSERT_TRUE(wallet.agent_address());
  EXPECT_NE(*wallet.agent_address(), *pending);

  // An order and a cancel, each signed with the key read on the order worker.
  ASSERT_TRUE(QTest::qWaitFor([&] { return v->model().status() == "实时"; }, 30'000)) << v->model().status();
  v->deliver_market({"BTC", "vorn", 5, false});
  child<QLineEdit>(*v, "tr-px")->setText("65000");
  child<QLineEdit>(*v, "tr-sz")->setText("0.001");
  press(*v, "tr-submit");
  press(*v, "tr-submit");
  ASSERT_TRUE(QTest::qWaitFor([&] { return v->model().status() == "已挂单 #77"; }, 60'000)) << v->model().status();
  press(*v, "tr-cancel-78");
  ASSERT_TRUE(QTest::qWaitFor([&] { return v->model().status() == "已撤单"; }, 60'000)) << v->model().status();
  // What the keychain library still delivers after each call is delivered before the end.
  QTest::qWait(500);

  const auto rows = audit.with([](quillmarch::audit::Audit& a) { return a.recent_rows(10); });
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  for (const auto& row : *rows) EXPECT_EQ(row.ok, std::optional<bool>(true)) << row.kind;
  std::size_t signed_posts = 0;
  for (const auto& r : http.requests())
    if (r.target == "/exchange") signed_posts += bj::parse(r.body).as_object().contains("signature");
  EXPECT_EQ(signed_posts, 2u);

  // The keychain holds what the panel put there; nothing of this test stays in it.
  EXPECT_EQ(wallet.load_address(quillmarch::wallet::kPending), pending);
  EXPECT_TRUE(wallet.clear());
  EXPECT_TRUE(store->remove(quillmarch::wallet::kService, quillmarch::wallet::kPending));
  v.reset();
  flow.join();
  hl_common::reset_endpoints();
}

}  // namespace
