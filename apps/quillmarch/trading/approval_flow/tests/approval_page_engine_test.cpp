// The approval page in a real browser engine: a test wallet injected into the page announces
// itself (EIP-6963 and window.ethereum) and signs typed data with an EIP-712 implementation not
// our own (ethers' browser bundle), while the ceremony submits to a loopback exchange.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <QApplication>
#include <QElapsedTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/network.hpp>
#include <hl_exchange/signing.hpp>
#include <hl_exchange/user_signed.hpp>
#include <keychain/keychain.hpp>
#include <qt_testing/qt_testing.hpp>
#include <qt_testing/web_engine_exit.hpp>
#include <quillmarch/approval_flow.hpp>
#include <quillmarch/audit.hpp>
#include <quillmarch/wallet.hpp>
#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>
#include <ui_webviews_zudiz/web_view.hpp>

namespace {

// The browser needs its switches before the application object exists.
const bool kEnginePrepared = (ui_webviews_zudiz::prepare_web_engine(), true);

namespace af = quillmarch::approval_flow;
namespace bj = boost::json;
namespace us = hl_exchange::user_signed;
using hl_common::Network;
using namespace std::chrono_literals;

// The test wallet's key and address (lower case, as the page reports it).
constexpr std::string_view kWalletKey = "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";
// The checks compare this text exactly with recovered signers and page reports, so its letter case
// matters.
constexpr std::string_view kWalletAddress = "0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266";
constexpr std::string_view kPageBuilder = "0x2222222222222222222222222222222222222222";
// Stands for the account the wallet switches to, and for a configured account that is not the
// wallet's.
constexpr std::string_view kOtherAccount = "0x3333333333333333333333333333333333333333";

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The repository root is two levels above the fixture directory that the build passes in.
std::filesystem::path ethers_bundle() {
  const auto root = std::filesystem::path(QM_FIXTURE_DIR).parent_path().parent_path();
  return root / "third_party_assets/node_modules/ethers/dist/ethers.umd.min.js";
}

// How the injected wallet behaves.
struct TestWallet {
  int providers = 1;            // announced over EIP-6963 (0: none)
  bool window_ethereum = true;  // also as window.ethereum
  // 0xa4b1 is 42161. The wallet answers eth_chainId with this text, and the submitted actions are
  // expected to carry it as their signing chain.
  std::string chain = "0xa4b1";
  // Compared with the number of signatures already made: 0 refuses the first request, 1 lets the
  // agent's pass and refuses the fee's. -1 matches no count.
  int refuse_at = -1;  // the signature (0-based) the user refuses with 4001
  int switch_at = -1;  // before this signature the wallet is on another account
};

// Builds the script for one wallet behaviour. It uses the global `ethers`, so the bundle has to
// run before it.
std::string wallet_script(const TestWallet& w) {
  // The settings go in as serialized JSON, which is also a valid script literal, so the quoting of
  // the values is taken care of.
  const bj::object cfg{
      {"key", kWalletKey},       {"chain", w.chain},        {"providers", w.providers}, {"ethereum", w.window_ethereum},
      {"refuseAt", w.refuse_at}, {"switchAt", w.switch_at}, {"other", kOtherAccount}};
  // The switched account shows only through eth_accounts, once enough signatures are made.
  // EIP712Domain is removed because ethers derives the domain type itself and would see a second
  // primary type. A refusal throws before the counter moves, so __walletSigned counts finished
  // signatures. The wallet announces itself at once and again on request, so it is found whichever
  // side starts first.
  return "(function () { const cfg = " + bj::serialize(cfg) + R"JS(;
  const wallet = new ethers.Wallet(cfg.key);
  let signed = 0;
  const account = () => (cfg.switchAt >= 0 && signed >= cfg.switchAt) ? cfg.other : wallet.address;
  const provider = {
    async request(args) {
      const method = args.method, params = args.params || [];
      if (method === "eth_requestAccounts") return [wallet.address];
      if (method === "eth_accounts") return [account()];
      if (method === "eth_chainId") return cfg.chain;
      if (method === "eth_signTypedData_v4") {
        if (signed === cfg.refuseAt) { const e = new Error("User rejected the request."); e.code = 4001; throw e; }
        const td = JSON.parse(params[1]);
        const types = Object.assign({}, td.types);
        delete types.EIP712Domain;
        const sig = await wallet.signTypedData(td.domain, types, td.message);
        signed += 1;
        window.__walletSigned = signed;
        return sig;
      }
      const e = new Error("unsupported " + method); e.code = 4200; throw e;
    },
    on() {}, removeListener() {},
  };
  window.__walletSigned = 0;
  if (cfg.ethereum) window.ethereum = provider;
  const announce = () => {
    for (let i = 0; i < cfg.providers; i++)
      window.dispatchEvent(new CustomEvent("eip6963:announceProvider", { detail: Object.freeze({
        info: { uuid: "test-wallet-" + i, name: "Test wallet " + i, icon: "data:,", rdns: "test.wallet" + i },
        provider: provider }) }));
  };
  window.addEventListener("eip6963:requestProvider", announce);
  announce();
})();
)JS";
}

// Waits while running the Qt event loop. Page loads and script results are delivered on this
// thread, so a plain sleep would keep the awaited thing from happening. The condition is checked
// before the time; false means that the limit passed.
bool wait_until(const std::function<bool()>& done, int ms = 20'000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// The live services over the test wallet and audit store; the settings and the browser
// launcher are the test's.
struct EngineServices : af::Services {
  // Wallet access, signing, submission and fee queries go through this object, so the tests run
  // the real service code against the loopback exchange.
  std::shared_ptr<af::Services> live;
  // The ceremony thread writes the fields below while the test thread polls them.
  std::mutex m;
  std::optional<std::string> builder, trading;
  std::optional<std::string> url;
  std::vector<std::string> events;
  EngineServices(quillmarch::wallet::Wallet& w, quillmarch::audit::AuditSlot& a) : live(af::live_services(w, a)) {}

  std::optional<std::string> builder_address() override {
    std::lock_guard g(m);
    return builder;
  }
  std::optional<std::string> trading_address() override {
    std::lock_guard g(m);
    return trading;
  }
  std::expected<void, std::string> set_trading_address(const std::string& a) override {
    std::lock_guard g(m);
    trading = a;
    return {};
  }
  std::optional<std::string> agent_address() override { return live->agent_address(); }
  std::expected<std::string, std::string> ensure_pending() override { return live->ensure_pending(); }
  std::expected<std::string, std::string> promote_pending() override { return live->promote_pending(); }
  bool agent_alive(Network n, bool pending) override { return live->agent_alive(n, pending); }
  std::expected<void, std::string> submit(Network n, const af::VerifiedStep& s) override { return live->submit(n, s); }
  std::expected<std::uint64_t, std::string> max_builder_fee(Network n, const std::string& u,
                                                            const std::string& b) override {
    return live->max_builder_fee(n, u, b);
  }
  // The live version would empty the order executor's cache, which is process-wide state these
  // tests leave alone.
  void invalidate_builder_approval() override {}
  // Hands the URL to the test, which loads it in its own engine page; no outside browser starts.
  std::expected<void, std::string> open_browser(const std::optional<std::string>&, const std::string& u) override {
    std::lock_guard g(m);
    url = u;
    return {};
  }
  std::string interface_language() override { return "en"; }
  void event_log(int, std::string_view, std::string_view text) override {
    std::lock_guard g(m);
    events.emplace_back(text);
  }
  std::uint64_t now_ms() override { return live->now_ms(); }
  // Returns a copy taken under the lock, so the test can keep it while the ceremony goes on.
  std::optional<std::string> opened() {
    std::lock_guard g(m);
    return url;
  }
  std::size_t event_count() {
    std::lock_guard g(m);
    return events.size();
  }
};

class ApprovalPageEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kEnginePrepared);
    // The application object comes after the engine switches, which were set during static
    // initialization.
    qt_testing::app();
    ASSERT_TRUE(std::filesystem::exists(ethers_bundle()))
        << "ethers 6.17.0 is missing from third_party_assets; scripts/install-deps installs it";
    // Endpoints are process-wide: from here on, code that asks for Mainnet reaches the loopback
    // server. TearDown puts them back, or later tests would call a server that is gone.
    hl_common::set_endpoints(Network::Mainnet, {exchange.url(), "ws://127.0.0.1:1/ws"});
    exchange.set_handler([this](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
      if (r.target == "/info") {
        std::lock_guard g(m);
        // No scripted answer means 10, which is enough at once, so tests that do not care about
        // the fee need no setup.
        const auto fee = fee_answers.empty() ? 10 : fee_answers.front();
        // Each answer is used once except the last, which stays: {9, 9, 10} gives 9, 9, 10, 10 and
        // so on.
        if (fee_answers.size() > 1) fee_answers.erase(fee_answers.begin());
        ++fee_queries;
        return testkit::HttpReply::json(std::to_string(fee));
      }
      // Every action is accepted, so the failures in these tests come from the wallet or the page
      // and not from the exchange.
      if (r.target == "/exchange") return testkit::HttpReply::json(R"({"status":"ok","response":{"type":"default"}})");
      return std::nullopt;
    });
  }
  void TearDown() override {
    // Qt requires a profile to outlive its pages, so the page goes first.
    page.reset();
    profile.reset();
    hl_common::reset_endpoints();
  }

  // Starts a ceremony and opens its page with the wallet of `test_wallet`, then presses the page's button.
  void open_page(af::Flow& flow, const TestWallet& test_wallet, bool press = true) {
    profile = std::make_unique<QWebEngineProfile>();  // off the record
    QWebEngineScript script;
    script.setName("test-wallet");
    // The wallet has to exist before the page's own scripts run, or they would find no
    // window.ethereum when they look.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    // Only the main world shares `window` with the page; in an isolated world the page would not
    // see the provider.
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    // One source text with the bundle first, because the wallet script uses `ethers` as soon as it
    // runs.
    script.setSourceCode(QString::fromStdString(read_file(ethers_bundle()) + "\n" + wallet_script(test_wallet)));
    profile->scripts()->insert(script);
    page = std::make_unique<QWebEnginePage>(profile.get());
    {
      std::lock_guard g(services->m);
      // Services are shared by the ceremonies of one test. Without this reset the wait below would
      // succeed at once with the previous ceremony's URL.
      services->url.reset();
    }
    // No forced account switch: a wallet without an agent key is reason enough for the ceremony to
    // ask for the agent approval.
    flow.start(Network::Mainnet, std::nullopt, false);
    ASSERT_TRUE(wait_until([&] { return services->opened().has_value(); }));
    bool loaded = false;
    QObject::connect(page.get(), &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
    page->load(QUrl(QString::fromStdString(*services->opened())));
    ASSERT_TRUE(wait_until([&] { return loaded; })) << "the page did not load";
    // The page asks the wallet only after this click; tests that look at the page first pass
    // `press` as false and click later.
    if (press) page->runJavaScript("document.getElementById('go').click();");
  }

  // The value of a script expression in the approval page.
  QVariant js(const QString& expr) {
    // The result comes through a callback on the event loop. The optional tells "not answered yet"
    // from an answer that is itself an empty QVariant.
    std::optional<QVariant> out;
    page->runJavaScript(expr, [&](const QVariant& v) { out = v; });
    EXPECT_TRUE(wait_until([&] { return out.has_value(); }, 5'000)) << expr.toStdString();
    return out.value_or(QVariant());
  }

  af::Stage final_stage(af::Flow& flow) {
    // Waits by running the event loop instead of joining: the ceremony depends on the page, and
    // the page stands still while this thread blocks.
    EXPECT_TRUE(wait_until([&] { return !flow.active(); }, 30'000)) << af::stage_debug(flow.snapshot().stage);
    return flow.snapshot().stage;
  }

  // What reached /exchange, in order: the action's type and the whole body.
  std::vector<std::pair<std::string, bj::object>> sent() const {
    // Built from the server's full request log, so it covers all ceremonies of the test so far; a
    // caller that wants one ceremony has to skip the earlier entries.
    std::vector<std::pair<std::string, bj::object>> out;
    for (const auto& r : exchange.requests())
      if (r.target == "/exchange") {
        auto body = bj::parse(r.body).as_object();
        out.emplace_back(std::string(body.at("action").at("type").as_string()), body);
      }
    return out;
  }

  // Only the repeated waits are shortened. The total and the two page deadlines keep their
  // defaults, since a browser engine can be slow to load, and the longer linger gives the real
  // page time to fetch its outcome.
  static af::Timing fast() {
    af::Timing t;
    t.event_wait = 50ms;
    t.proof_wait = 50ms;
    t.fee_poll = 50ms;
    t.fee_deadline = 5s;
    t.linger = 300ms;
    return t;
  }

  testkit::TempDir dir;
  keychain::MemoryKeychain keys;
  // Members are destroyed in reverse order, so what is built over something must come after it:
  // the wallet after the keychain, the audit slot after its directory, the services after both.
  quillmarch::wallet::Wallet wallet{keys};
  quillmarch::audit::AuditSlot audit{dir / "audit.db"};
  std::shared_ptr<EngineServices> services = std::make_shared<EngineServices>(wallet, audit);
  std::unique_ptr<QWebEngineProfile> profile;
  // Declared after the profile so that it is destroyed before it, as Qt requires.
  std::unique_ptr<QWebEnginePage> page;
  std::mutex m;
  std::vector<int> fee_answers;
  int fee_queries = 0;
  // Declared last and so destroyed first, ahead of the mutex and the fee fields that its handler
  // uses through `this`.
  testkit::HttpServer exchange;
};

// Through the real page the wallet approves the agent and the builder fee; every signature
// recovers to it and what is sent is the signed action with the chain the wallet reported.
TEST_F(ApprovalPageEngine, TheWalletEnablesTradingThroughThePage) {
  services->builder = std::string(kPageBuilder);
  fee_answers = {9, 9, 10};  // 9 tenths of a basis point is not enough: the ceremony waits
  af::Flow flow(services, fast());
  TestWallet test_wallet;
  test_wallet.providers = 2;  // two announcements: the page offers a choice and uses the first
  // The button is not pressed yet, so the page can be inspected and reloaded while the ceremony
  // still waits for the wallet.
  open_page(flow, test_wallet, false);
  // The address bar shows "/" (no token); a reload comes back by the session cookie; the rows
  // follow the two approvals (connect, agent, fee) and a choice of two wallets is offered.
  EXPECT_EQ(page->url().path().toStdString(), "/");
  // The path changed but the port did not: the page is still on the ceremony's own server.
  EXPECT_EQ(page->url().port(), QUrl(QString::fromStdString(*services->opened())).port());
  bool reloaded = false;
  QObject::connect(page.get(), &QWebEnginePage::loadFinished, [&](bool ok) { reloaded = ok; });
  // The address no longer holds the token, so this load has only the cookie to identify the
  // session. The injected script runs again too, with its signature count at zero.
  page->triggerAction(QWebEnginePage::Reload);
  ASSERT_TRUE(wait_until([&] { return reloaded; }));
  EXPECT_EQ(js("document.querySelectorAll('.step').length").toInt(), 3);
  EXPECT_EQ(js("document.getElementById('providers').options.length").toInt(), 2);
  // Checks two things at once: if the CSRF value were visible in the text, the expression would
  // give false instead of the title.
  EXPECT_EQ(js("document.body.innerText.indexOf(BOOT.csrf) < 0 && document.title").toString(), "quillmarch");
  page->runJavaScript("document.getElementById('go').click();");
  const auto stage = final_stage(flow);
  ASSERT_TRUE(std::holds_alternative<af::stage::Confirmed>(stage)) << af::stage_debug(stage);
  // Two answers of 9 come before the first 10, so a confirmation needs three queries at least.
  EXPECT_GE(fee_queries, 3);
  EXPECT_EQ(js("window.__walletSigned").toInt(), 2);

  const auto agent = wallet.agent_address();
  ASSERT_TRUE(agent);
  EXPECT_EQ(services->trading_address(), std::string(kWalletAddress));
  const auto bodies = sent();
  std::vector<std::string> types;
  for (const auto& [type, body] : bodies) types.push_back(type);
  // The number of proofs depends on the ceremony, so only the frame is fixed: the agent approval
  // first, the fee last, at least one noop in between and nothing else.
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types.front(), "approveAgent");
  EXPECT_EQ(types.back(), "approveBuilderFee");
  for (std::size_t i = 1; i + 1 < types.size(); ++i) EXPECT_EQ(types[i], "noop");
  for (const auto& [type, body] : bodies) {
    // The noop is signed by the agent key and not by the wallet, so the checks below do not apply
    // to it.
    if (type == "noop") continue;
    const auto& action = body.at("action").as_object();
    EXPECT_EQ(action.at("signatureChainId"), "0xa4b1") << type;
    EXPECT_EQ(action.at("hyperliquidChain"), "Mainnet") << type;
    const auto& sig = body.at("signature").as_object();
    hl_exchange::signing::ExchangeSignature s{std::string(sig.at("r").as_string()),
                                              std::string(sig.at("s").as_string()),
                                              static_cast<std::uint8_t>(sig.at("v").to_number<int>())};
    // Recovers from the action exactly as it was sent. Had any signed member or the chain changed
    // after signing, the digest would differ and another address would come out.
    auto signer = us::recover_user_signed_signer(json_io::JsonValue(body.at("action")), s);
    ASSERT_TRUE(signer) << type;
    EXPECT_EQ(*signer, kWalletAddress) << type;
    if (type == "approveAgent") {
      // Ties the two halves together: the address the wallet approved is that of the key now
      // active in the agent wallet.
      EXPECT_EQ(action.at("agentAddress").as_string(), bj::string_view(*agent)) << "the promoted key was approved";
      EXPECT_EQ(action.at("agentName"), "quillmarch");
    } else {
      EXPECT_EQ(action.at("builder").as_string(), bj::string_view(kPageBuilder));
      // 0.01% is 1 basis point, the same as the 10 tenths that the fee query has to reach.
      EXPECT_EQ(action.at("maxFeeRate"), "0.01%");
    }
  }
  // An audit row for each submitted action.
  auto rows = audit.with([](quillmarch::audit::Audit& a) { return a.recent_rows(20); });
  ASSERT_TRUE(rows);
  std::size_t approvals = 0;
  // Each comparison adds 1 or 0. Only the two approval kinds are counted; the proofs of the agent
  // key write no audit row.
  for (const auto& r : *rows) approvals += r.kind == "approve_agent" || r.kind == "approve_builder_fee";
  EXPECT_EQ(approvals, 2u);
}

// Each way the wallet can fail ends in its stage and text, with nothing sent that should not be.
TEST_F(ApprovalPageEngine, WalletFailuresEndInTheirStage) {
  // One wallet behaviour and its expected end. `sent_types` must match exactly, including the
  // single noop: the loopback exchange accepts the first proof.
  struct Case {
    const char* name;
    TestWallet test_wallet;
    std::optional<std::string> trading;
    std::string stage;  // stage_debug prefix
    std::string text;
    std::vector<std::string> sent_types;
    int signatures;  // what the wallet signed
  };
  // Each row sets only the behaviour it tests and leaves the rest at the defaults. Refusing the
  // fee still sends the agent approval alone, while switching accounts after the same single
  // signature sends nothing: the page holds the first signature back until it knows how the second
  // ended.
  const std::vector<Case> cases = {
      {"refused first signature", {.refuse_at = 0}, {}, "Failed", "你取消了签名", {}, 0},
      {"refused fee signature: the agent alone",
       {.refuse_at = 1},
       {},
       "TradingOnly",
       "交易已启用；返佣未授权（不影响下单）",
       {"approveAgent", "noop"},
       1},
      {"account switched between signatures",
       {.switch_at = 1},
       {},
       "Failed",
       "签名途中切换了账户，已中止（请重新开始）",
       {},
       1},
      {"another chain", {.chain = "0x1"}, {}, "Confirmed", "", {"approveAgent", "noop", "approveBuilderFee"}, 2},
      // The mismatch is found before anything is signed.
      {"wallet on another account than configured", {}, std::string(kOtherAccount), "AddressMismatch", "", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)wallet.clear();
    // The exchange's log grows over all cases, so only entries from this index on belong to the
    // current one. The agent wallet was cleared just before, so each case needs a new agent
    // approval.
    const auto before = sent().size();
    services->builder = std::string(kPageBuilder);
    services->trading = c.trading;
    af::Flow flow(services, fast());
    open_page(flow, c.test_wallet);
    const auto stage = final_stage(flow);
    const auto text = af::stage_debug(stage);
    // Only the beginning is compared, since the debug form continues with the message or the
    // addresses.
    EXPECT_TRUE(text.starts_with(c.stage)) << text;
    if (!c.text.empty()) {
      EXPECT_NE(text.find(c.text), std::string::npos) << text;
    }
    if (auto* mm = std::get_if<af::stage::AddressMismatch>(&stage)) {
      EXPECT_EQ(mm->connected, kWalletAddress);
      EXPECT_EQ(mm->configured, kOtherAccount);
    }
    // The counter lives in the page's window, so it has to be read before the page is destroyed
    // below.
    EXPECT_EQ(js("window.__walletSigned").toInt(), c.signatures);
    std::vector<std::string> types;
    const auto all = sent();
    for (std::size_t i = before; i < all.size(); ++i) types.push_back(all[i].first);
    EXPECT_EQ(types, c.sent_types);
    for (std::size_t i = before; i < all.size(); ++i)
      if (all[i].first != "noop") {
        // The action must name the chain the wallet reported, "0x1" in one case and the default
        // "0xa4b1" in the others.
        EXPECT_EQ(all[i].second.at("action").at("signatureChainId"), bj::string_view(c.test_wallet.chain))
            << all[i].first;
      }
    // Page before profile, and both before the next round: open_page replaces the profile first,
    // which would otherwise destroy it under a page that is still alive.
    page.reset();
    profile.reset();
  }
}

// A browser without a wallet: the page says so once, the ceremony keeps waiting until cancelled.
TEST_F(ApprovalPageEngine, NoWalletInTheBrowserWaitsUntilCancelled) {
  af::Flow flow(services, fast());
  TestWallet test_wallet;
  // Both ways of finding a wallet are closed: nothing is announced and window.ethereum stays
  // unset.
  test_wallet.providers = 0;
  test_wallet.window_ethereum = false;
  open_page(flow, test_wallet);
  // The first event line shows that the page has reported back, so the stage is checked after the
  // report and not before it.
  ASSERT_TRUE(wait_until([&] { return services->event_count() >= 1; }));
  // A missing wallet is not an ending: the user may still open the link in a browser that has one.
  EXPECT_TRUE(std::holds_alternative<af::stage::WaitingWallet>(flow.snapshot().stage));
  flow.cancel();
  const auto stage = final_stage(flow);
  ASSERT_TRUE(std::holds_alternative<af::stage::Failed>(stage)) << af::stage_debug(stage);
  EXPECT_EQ(std::get<af::stage::Failed>(stage).message, "已取消");
  EXPECT_TRUE(sent().empty());
}

// A page of another loopback origin reaches no event: its fetch fails the preflight and its
// form post is refused; the ceremony still waits and the real page still works afterwards.
TEST_F(ApprovalPageEngine, AnotherLoopbackOriginGetsNoEvent) {
  // Same host but another port, which makes it a different origin to the browser.
  testkit::HttpServer evil;
  evil.set_handler([](const testkit::HttpRequest&) -> std::optional<testkit::HttpReply> {
    testkit::HttpReply reply = testkit::HttpReply::text("<!doctype html><html><body>evil</body></html>");
    // Sent as HTML so that the engine loads it as a document in which scripts can run.
    reply.headers = {{"Content-Type", "text/html"}};
    return reply;
  });
  af::Flow flow(services, fast());
  // The real page is loaded but not clicked, so the ceremony waits for the wallet during the whole
  // attempt and any accepted event would show in its stage.
  open_page(flow, TestWallet{}, false);
  const QUrl approval(QString::fromStdString(*services->opened()));
  const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(approval.port());

  // Uses the same profile and therefore the same cookie store as the approval page, as two tabs of
  // one browser would.
  QWebEnginePage attacker(profile.get());
  bool loaded = false;
  QObject::connect(&attacker, &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
  attacker.load(QUrl(QString::fromStdString(evil.url() + "/")));
  ASSERT_TRUE(wait_until([&] { return loaded; }));
  // Has the members of a real result, so a refusal is not owed to a malformed body.
  const QString done_body = QStringLiteral(R"({"address":"%1","signatures":["0x00"],"chains":["0x1"]})")
                                .arg(QString::fromLatin1(kOtherAccount.data(), kOtherAccount.size()));
  std::optional<QString> fetch_result;
  // JSON with credentials from another origin needs a preflight, which the server refuses.
  attacker.runJavaScript(
      QStringLiteral("window.__r = 'pending'; fetch('%1/done', {method:'POST', credentials:'include', "
                     "headers:{'content-type':'application/json'}, body:'%2'})"
                     ".then(r => { window.__r = 'status ' + r.status; }, e => { window.__r = 'blocked'; });")
          .arg(origin, done_body));
  // The fetch finishes at some later time, so each round asks for its state again and the callback
  // stores the latest text; the wait ends when it is no longer "pending".
  ASSERT_TRUE(wait_until([&] {
    attacker.runJavaScript("window.__r", [&](const QVariant& v) { fetch_result = v.toString(); });
    return fetch_result && *fetch_result != "pending";
  }));
  // A rejected fetch sets "blocked". Had the request been answered, the text would be "status" and
  // a number instead.
  EXPECT_EQ(fetch_result->toStdString(), "blocked");
  // A form post: no preflight, a simple content type.
  attacker.runJavaScript(
      QStringLiteral("const f = document.createElement('form'); f.method = 'POST'; f.action = '%1/progress';"
                     "f.enctype = 'text/plain'; const i = document.createElement('input'); i.name = "
                     "'{\"stage\":\"declined\",\"x\":\"';"
                     "i.value = '\"}'; f.appendChild(i); document.body.appendChild(f); f.submit();")
          .arg(origin));
  // A text/plain form sends name=value, so the name and value above join around the equals sign to
  // {"stage":"declined","x":"="}, which is valid JSON. If it were accepted, the ceremony would end
  // as cancelled by the user.
  bool form_done = false;
  QObject::connect(&attacker, &QWebEnginePage::loadFinished, [&](bool) { form_done = true; });
  // The result is not checked: whether the refused post ends in a load signal does not matter, and
  // the wait only gives the request time to arrive.
  wait_until([&] { return form_done; }, 5'000);
  QApplication::processEvents(QEventLoop::AllEvents, 300);
  // Still waiting for the wallet shows that neither the posted result nor the "declined" event
  // reached the ceremony.
  EXPECT_TRUE(std::holds_alternative<af::stage::WaitingWallet>(flow.snapshot().stage))
      << af::stage_debug(flow.snapshot().stage);

  // The real page still completes the ceremony.
  page->runJavaScript("document.getElementById('go').click();");
  const auto stage = final_stage(flow);
  // No builder is configured in this test, so enabled trading without a fee approval is the full
  // success here.
  EXPECT_TRUE(std::holds_alternative<af::stage::TradingOnly>(stage)) << af::stage_debug(stage);
}

}  // namespace
