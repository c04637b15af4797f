// The trade panel with the wallet on the system keychain (gnome-keyring on a private session
// bus), as a trader uses it: 启用交易 stores the pending agent key from the ceremony's thread, a
// pasted key is imported on the main thread, and an order and a cancel are signed with the key
// read on the order worker, against a loopback exchange; the window must stay up throughout.
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <mutex>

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

namespace {

namespace tp = quillmarch::trade_panel;
namespace oe = quillmarch::order_exec;
namespace af = quillmarch::approval_flow;
namespace bj = boost::json;
using hl_common::Network;
using namespace std::chrono_literals;

constexpr std::string_view kKey = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
constexpr std::string_view kAccount = "0x1111111111111111111111111111111111111111";

const std::string kMeta =
    R"([{"universe":[{"name":"BTC","szDecimals":5,"maxLeverage":50}]},[{"dayNtlVlm":"0","funding":"0",)"
    R"("impactPxs":null,"markPx":"65000","midPx":null,"openInterest":"0","oraclePx":"1","premium":null,)"
    R"("prevDayPx":"1"}]])";
const std::string kOpenOrders =
    R"({"channel":"openOrders","data":{"dex":"","user":")" + std::string(kAccount) +
    R"(","orders":[{"coin":"BTC","limitPx":"64000","oid":78,"side":"B","sz":"0.001","timestamp":1}]}})";

// The ceremony up to the page: its key is the system keychain's, its page is never opened.
struct PagelessCeremony : af::Services {
  quillmarch::wallet::Wallet& wallet;
  std::mutex m;
  std::string opened;
  explicit PagelessCeremony(quillmarch::wallet::Wallet& w) : wallet(w) {}
  std::optional<std::string> builder_address() override { return std::nullopt; }
  std::optional<std::string> trading_address() override { return std::nullopt; }
  std::expected<void, std::string> set_trading_address(const std::string&) override { return {}; }
  std::optional<std::string> agent_address() override { return wallet.agent_address(); }
  std::expected<std::string, std::string> ensure_pending() override { return wallet.ensure_pending(); }
  std::expected<std::string, std::string> promote_pending() override { return wallet.promote_pending(); }
  bool agent_alive(Network, bool) override { return false; }
  std::expected<void, std::string> submit(Network, const af::VerifiedStep&) override {
    return std::unexpected(std::string("no page in this test"));
  }
  std::expected<std::uint64_t, std::string> max_builder_fee(Network, const std::string&, const std::string&) override {
    return 0;
  }
  void invalidate_builder_approval() override {}
  std::expected<void, std::string> open_browser(const std::optional<std::string>&, const std::string& url) override {
    std::lock_guard g(m);
    opened = url;
    return {};
  }
  std::string interface_language() override { return "zh-CN"; }
  void event_log(int, std::string_view, std::string_view) override {}
  std::uint64_t now_ms() override { return 1'700'000'000'000; }
  std::string url() {
    std::lock_guard g(m);
    return opened;
  }
};

template <class T>
T* child(QWidget& w, const char* name) {
  return w.findChild<T*>(QString::fromLatin1(name));
}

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
  http.set_handler([](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
    const auto body = bj::parse(r.body).as_object();
    if (r.target == "/info")
      return testkit::HttpReply::json(body.at("type").as_string() == "metaAndAssetCtxs" ? kMeta : "0");
    if (r.target != "/exchange") return std::nullopt;
    const auto type = body.at("action").at("type").as_string();
    if (type == "order")
      return testkit::HttpReply::json(
          R"({"status":"ok","response":{"type":"order","data":{"statuses":[{"resting":{"oid":77}}]}}})");
    if (type == "cancel")
      return testkit::HttpReply::json(
          R"({"status":"ok","response":{"type":"cancel","data":{"statuses":["success"]}}})");
    return std::nullopt;
  });
  testkit::WsScript script;
  script.wait_for_messages(1).send_text(kOpenOrders).keep_open();
  ws.script(0, script);

  testkit::TempDir dir;
  const auto store = keychain::make_system_keychain();
  quillmarch::wallet::Wallet wallet{*store};
  quillmarch::audit::AuditSlot audit{dir / "audit.db"};
  auto ceremony = std::make_shared<PagelessCeremony>(wallet);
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
  tp::Deps d;
  d.wallet = &wallet;
  tp::bind_flow(d, flow);
  d.place = [&](quillmarch::order_gate::OrderDraft o) {
    return executor.place_order_with_correlation(Network::Mainnet, std::move(o), "human_click", std::nullopt);
  };
  d.cancel = [&](std::string coin, std::uint64_t oid) {
    return executor.cancel_order(Network::Mainnet, std::move(coin), oid, "human_click");
  };
  d.known_builder_approval = [&] { return executor.known_builder_approval(); };
  d.refresh_builder_approval = [&] { executor.refresh_builder_approval(Network::Mainnet); };
  d.account_address = [] { return std::optional<std::string>(kAccount); };
  d.open_orders = [](std::string a) {
    return quillmarch::account_data::stream_open_orders(Network::Mainnet, std::move(a));
  };
  d.builder_address = [] { return std::optional<std::string>(); };
  d.approval_browser = [] { return std::optional<std::string>(); };
  d.set_approval_browser = [](std::optional<std::string>) {};
  d.installed_browsers = [] { return std::vector<std::string>{}; };
  auto v = std::make_unique<tp::TradePanelView>(tp::system_host(), std::move(d));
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
