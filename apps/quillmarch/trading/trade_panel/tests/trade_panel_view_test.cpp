#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <mutex>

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

namespace {

namespace tp = quillmarch::trade_panel;
namespace oe = quillmarch::order_exec;
namespace af = quillmarch::approval_flow;
namespace bj = boost::json;
using hl_common::Network;
using namespace std::chrono_literals;

constexpr std::string_view kKey = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
constexpr std::string_view kAccount = "0x1111111111111111111111111111111111111111";

std::string ctx(std::string_view mark) {
  return R"({"dayNtlVlm":"0","funding":"0","impactPxs":null,"markPx":")" + std::string(mark) +
         R"(","midPx":null,"openInterest":"0","oraclePx":"1","premium":null,"prevDayPx":"1"})";
}
const std::string kMeta = R"([{"universe":[{"name":"BTC","szDecimals":5,"maxLeverage":50},)"
                          R"({"name":"ETH","szDecimals":4,"maxLeverage":50}]},[)" +
                          ctx("65000") + "," + ctx("2000") + "]]";

std::string open_orders(std::string_view oids) {
  bj::array orders;
  std::string_view rest = oids;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const auto oid = std::stoull(std::string(rest.substr(0, comma)));
    orders.push_back(bj::object{{"coin", "BTC"},
                                {"limitPx", "64000"},
                                {"oid", oid},
                                {"side", oid % 2 ? "B" : "A"},
                                {"sz", "0.001"},
                                {"timestamp", 1}});
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return bj::serialize(
      bj::object{{"channel", "openOrders"}, {"data", bj::object{{"dex", ""}, {"user", kAccount}, {"orders", orders}}}});
}

// The ceremony's outside world, without a page: it only records the link it was to open.
struct QuietApproval : af::Services {
  quillmarch::wallet::Wallet& wallet;
  std::mutex m;
  std::string opened;
  explicit QuietApproval(quillmarch::wallet::Wallet& w) : wallet(w) {}
  std::optional<std::string> builder_address() override { return std::nullopt; }
  std::optional<std::string> trading_address() override { return std::nullopt; }
  std::expected<void, std::string> set_trading_address(const std::string&) override { return {}; }
  std::optional<std::string> agent_address() override { return wallet.agent_address(); }
  std::expected<std::string, std::string> ensure_pending() override { return wallet.ensure_pending(); }
  std::expected<std::string, std::string> promote_pending() override { return wallet.promote_pending(); }
  bool agent_alive(Network, bool) override { return false; }
  std::expected<void, std::string> submit(Network, const af::VerifiedStep&) override {
    return std::unexpected(std::string("unexpected"));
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

// The panel over a loopback exchange (/info, /exchange and the "openOrders" feed), a wallet on
// the in-memory keychain, an audit store in a temporary directory and a ceremony without a page.
class TradePanelView : public ::testing::Test {
 protected:
  void SetUp() override {
    qt_testing::app();
    quillmarch::set_locale("zh-CN");
    hl_common::set_endpoints(Network::Mainnet, {http.url(), ws.url()});
    http.set_handler([this](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
      const auto body = bj::parse(r.body).as_object();
      if (r.target == "/info") {
        if (body.at("type").as_string() == "metaAndAssetCtxs") return testkit::HttpReply::json(kMeta);
        return testkit::HttpReply::json("0");
      }
      if (r.target != "/exchange") return std::nullopt;
      const auto type = body.at("action").at("type").as_string();
      if (type == "order")
        return testkit::HttpReply::json(
            R"({"status":"ok","response":{"type":"order","data":{"statuses":[{"resting":{"oid":77}}]}}})");
      // The exchange refuses a second cancel of an order it has cancelled.
      if (type == "cancel")
        return testkit::HttpReply::json(
            ++cancels_seen == 1
                ? R"({"status":"ok","response":{"type":"cancel","data":{"statuses":["success"]}}})"
                : R"({"status":"ok","response":{"type":"cancel","data":{"statuses":[{"error":"Order was never placed, already canceled, or filled. asset=0"}]}}})");
      return std::nullopt;
    });
    testkit::WsScript script;
    script.wait_for_messages(1).send_text(open_orders("77,78")).keep_open();
    ws.script(0, script);
  }
  void TearDown() override {
    flow.cancel();
    flow.join();
    hl_common::reset_endpoints();
  }

  std::unique_ptr<tp::TradePanelView> make(quillmarch::audit::AuditSlot& audit_slot) {
    executor = std::make_unique<oe::Executor>(oe::Services{
        .wallet = &wallet,
        .audit = &audit_slot,
        .exchange_client = nullptr,
        .trading_address = [] { return std::optional<std::string>(); },
        .builder_address = [] { return std::optional<std::string>(); },
        .info_timeout = 2s,
    });
    tp::Deps d;
    d.wallet = &wallet;
    tp::bind_flow(d, flow);
    d.place = [this](quillmarch::order_gate::OrderDraft o) {
      return executor->place_order_with_correlation(Network::Mainnet, std::move(o), "human_click", std::nullopt);
    };
    d.cancel = [this](std::string coin, std::uint64_t oid) {
      return executor->cancel_order(Network::Mainnet, std::move(coin), oid, "human_click");
    };
    d.known_builder_approval = [this] { return executor->known_builder_approval(); };
    d.refresh_builder_approval = [this] { executor->refresh_builder_approval(Network::Mainnet); };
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
    return v;
  }

  void import_key() {
    std::string k(kKey);
    ASSERT_TRUE(wallet.import_key(k));
  }
  std::size_t posts(std::string_view type) const {
    std::size_t n = 0;
    for (const auto& r : http.requests())
      if (r.target == "/exchange" && bj::parse(r.body).at("action").at("type").as_string() == type) ++n;
    return n;
  }
  static bool wait_status(tp::TradePanelView& v, const std::string& want) {
    return QTest::qWaitFor([&] { return v.model().status() == want; }, 10'000);
  }
  static void press(QWidget& v, const char* name) {
    auto* b = child<QPushButton>(v, name);
    ASSERT_TRUE(b) << name;
    QTest::mouseClick(b, Qt::LeftButton);
  }
  static void type(QWidget& v, const char* name, const QString& text) {
    auto* e = child<QLineEdit>(v, name);
    ASSERT_TRUE(e) << name;
    e->setText(text);
  }

  testkit::TempDir dir;
  keychain::MemoryKeychain keys;
  quillmarch::wallet::Wallet wallet{keys};
  quillmarch::audit::AuditSlot audit{dir / "audit.db"};
  std::shared_ptr<QuietApproval> approval = std::make_shared<QuietApproval>(wallet);
  af::Flow flow{approval, [] {
                  af::Timing t;
                  t.event_wait = 50ms;
                  return t;
                }()};
  std::unique_ptr<oe::Executor> executor;
  std::atomic<int> cancels_seen{0};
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
  EXPECT_EQ(child<QLabel>(*v, "tr-notional")->text(), "Notional $650.00");
  quillmarch::set_locale("zh-CN");
  v->redraw_texts();
  type(*v, "tr-sz", " 0.001");
  EXPECT_EQ(child<QLabel>(*v, "tr-notional")->text(), "名义 $65.00");

  press(*v, "tr-submit");
  EXPECT_EQ(child<QPushButton>(*v, "tr-submit")->text(), "再点一次确认");
  EXPECT_EQ(posts("order"), 0u);
  press(*v, "tr-submit");
  ASSERT_TRUE(wait_status(*v, "已挂单 #77")) << v->model().status();
  EXPECT_EQ(posts("order"), 1u);
  const auto rows = audit.with([](quillmarch::audit::Audit& a) { return a.recent_rows(10); });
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
  QTest::qWait(200);
  EXPECT_EQ(v->model().status(), "已撤单");
  ASSERT_EQ(posts("cancel"), 1u);
  for (const auto& r : http.requests()) {
    if (r.target == "/exchange" && bj::parse(r.body).at("action").at("type").as_string() == "cancel") {
      EXPECT_EQ(bj::serialize(bj::parse(r.body).at("action").at("cancels")), R"([{"a":0,"o":78}])");
    }
  }
}

// Nothing is signed or sent when the gate refuses, the key is missing or the audit row cannot
// be written.
TEST_F(TradePanelView, FailsClosed) {
  quillmarch::audit::AuditSlot broken(dir.path());  // a directory cannot be opened as a database
  struct Case {
    const char* name;
    bool key;
    bool broken_audit;
    const char* px;
    const char* sz;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"no key", false, false, "65000", "0.001",
       quillmarch::order_gate::Reject::message({quillmarch::order_gate::Reject::NoWallet{}})},
      {"gate refuses", true, false, "65000", "1", ""},
      {"audit failing", true, true, "65000", "0.001", std::string(quillmarch::audit::kUnavailableText)},
  };
  for (const auto& c : cases) {
    if (c.key)
      import_key();
    else
      (void)wallet.clear();
    auto v = make(c.broken_audit ? broken : audit);
    v->deliver_market({"BTC", "vorn", 5, false});
    type(*v, "tr-px", c.px);
    type(*v, "tr-sz", c.sz);
    press(*v, "tr-submit");
    press(*v, "tr-submit");
    if (c.status.empty()) {
      EXPECT_EQ(v->model().status_kind(), tp::StatusKind::Error) << c.name;
      EXPECT_FALSE(v->model().sending()) << c.name;
    } else {
      EXPECT_TRUE(wait_status(*v, c.status)) << c.name << ": " << v->model().status();
    }
    QTest::qWait(100);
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
  img.fill(Qt::black);
  v->render(&img);
  const QPoint at = submit->mapTo(v.get(), QPoint(4, submit->height() / 2));
  const QColor c = img.pixelColor(at);
  const QColor down = quillmarch::palette::down(), bg = quillmarch::palette::panel_bg();
  EXPECT_NEAR(c.red(), 0.85 * down.red() + 0.15 * bg.red(), 4) << c.name().toStdString();
  EXPECT_NEAR(c.green(), 0.85 * down.green() + 0.15 * bg.green(), 4) << c.name().toStdString();
  EXPECT_NEAR(c.blue(), 0.85 * down.blue() + 0.15 * bg.blue(), 4) << c.name().toStdString();
  press(*v, "tr-tif");
  EXPECT_EQ(child<QLabel>(*v, "tr-tif-name")->text(), "Alo");
  EXPECT_EQ(child<QPushButton>(*v, "tr-tif")->text(), "TIF Alo");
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
  const int before = copied_toasts();
  press(*v, "ap-copy");
  press(*v, "ap-copy");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), url);
  EXPECT_EQ(copied_toasts(), before + 2);

  press(*v, "ap-cancel");
  ASSERT_TRUE(QTest::qWaitFor([&] { return child<QPushButton>(*v, "ap-retry") != nullptr; }, 10'000));
  EXPECT_EQ(v->banner().accent, tp::Role::Down);
  EXPECT_TRUE(v->banner().lines.at(0).text.starts_with("失败：")) << v->banner().lines.at(0).text;
  press(*v, "ap-fail-ok");
  ASSERT_TRUE(child<QPushButton>(*v, "ap-start"));
  EXPECT_FALSE(child<QPushButton>(*v, "ap-retry"));
}

}  // namespace
