/*
 * Drives the order executor over HTTP against a scripted local exchange, then checks its answer
 * parsers directly on literal JSON. A placement looks up the asset, applies the price and size
 * limits, writes an open audit row, reads the key, signs, posts once and completes the row. The
 * tests break this path at different stages and compare the returned text and failure kind, the
 * audit rows and the number of posts. Server callbacks run while the test thread waits, so what
 * they share is atomic or guarded by the fixture's mutex. Time stands still unless a test moves
 * it.
 */
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/http.hpp>
#include <hl_common/network.hpp>
#include <hl_exchange/signing.hpp>
#include <json_io/value.hpp>
#include <keychain/keychain.hpp>
#include <log_sink/log_sink.hpp>
#include <quillmarch/audit.hpp>
#include <quillmarch/feed_runtime.hpp>
#include <quillmarch/order_exec.hpp>
#include <quillmarch/wallet.hpp>
#include <sqlite/sqlite.hpp>
#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace oe = quillmarch::order_exec;
namespace bj = boost::json;
using hl_common::Network;
using quillmarch::order_gate::OrderDraft;
using quillmarch::order_gate::Tif;
using namespace std::chrono_literals;

constexpr std::string_view kAgentKey = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
constexpr std::string_view kTrader = "0x1111111111111111111111111111111111111111";
constexpr std::string_view kBuilderAddress = "0x2222222222222222222222222222222222222222";
// In hexadecimal this is 18bcfe56800, the tail of the client order id that the first placement
// test expects.
constexpr std::int64_t kClockMs = 1'700'000'000'000;

// The mark is pasted between JSON quotes, so it must be a plain decimal string. The other fields
// stay fixed because the tests vary only the mark.
std::string ctx(std::string_view mark) {
  return R"({"dayNtlVlm":"0","funding":"0","impactPxs":null,"markPx":")" + std::string(mark) +
         R"(","midPx":null,"openInterest":"0","oraclePx":"1","premium":null,"prevDayPx":"1"})";
}

// BTC at position 0 (mark 100), a delisted OLD at 1, ETH at 2 (mark 2000).
const std::string kMeta = R"([{"universe":[{"name":"BTC","szDecimals":5,"maxLeverage":50},)"
                          R"({"name":"OLD","szDecimals":0,"maxLeverage":3,"isDelisted":true},)"
                          R"({"name":"ETH","szDecimals":4,"maxLeverage":50}]},[)" +
                          ctx("100") + "," + ctx("1") + "," + ctx("2000") + "]]";

// Builds the answer to an accepted order that stays on the book. The oid is written as a JSON
// number, without quotes.
std::string resting(std::uint64_t oid) {
  return R"({"status":"ok","response":{"type":"order","data":{"statuses":[{"resting":{"oid":)" + std::to_string(oid) +
         "}}]}}}";
}

// Collects log messages while it lives. The sink captures this object's address, so the destructor
// must unhook it before the string and mutex go away. Declare it before an Executor, so that
// reverse destruction order keeps the sink in place until the executor is gone.
struct ExecLogCapture {
  std::mutex m;
  std::string all;
  ExecLogCapture() {
    log_sink::set_sink([this](log_sink::Level, std::string_view, std::string_view msg) {
      // Messages can come from threads other than the test's, so both writing and reading take the
      // lock.
      std::lock_guard g(m);
      all += msg;
      all += '\n';
    });
  }
  ~ExecLogCapture() { log_sink::set_sink({}); }
  std::string text() {
    std::lock_guard g(m);
    return all;
  }
};

// A loopback exchange (/info answers the metadata and the builder fee, /exchange as the test
// scripts it), a wallet over the in-memory keychain, an audit store in a temporary directory.
class OrderExec : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both networks lead to the same server, so the address a request reaches does not tell them
    // apart. A mix-up would show in the signature, whose digest includes the network.
    hl_common::set_endpoints(Network::Mainnet, {server.url(), "ws://127.0.0.1:1/ws"});
    hl_common::set_endpoints(Network::Testnet, {server.url(), "ws://127.0.0.1:1/ws"});
    // The clocks are read through the fixture on each call, so changing an atomic moves time at
    // once. The lambdas hold this fixture's address, which is why TearDown has to reset them.
    quillmarch::feed_runtime::set_clock([this] { return wall.load(); }, [this] { return steady.load(); });
    server.set_handler([this](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
      if (r.target == "/info") {
        const auto body = bj::parse(r.body).as_object();
        const auto type = body.at("type").as_string();
        if (type == "metaAndAssetCtxs") {
          // The delay is a plain field that a test may change while the server is running, so it
          // is read under the lock.
          std::lock_guard g(m);
          auto reply = testkit::HttpReply::json(kMeta);
          reply.delay = meta_delay;
          return reply;
        }
        if (type == "maxBuilderFee") {
          ++fee_queries;
          // The answer is a bare JSON number, such as 10, not an object.
          return testkit::HttpReply::json(std::to_string(approved_fee.load()));
        }
      }
      if (r.target == "/exchange") {
        // The script is copied under the lock but run after it is released. A script may open the
        // database or call back into the fixture, and holding the non-recursive mutex meanwhile
        // could block or deadlock. An empty function means the default answer, a resting order
        // with oid 1.
        std::function<testkit::HttpReply(const testkit::HttpRequest&)> f;
        {
          std::lock_guard g(m);
          f = exchange;
        }
        return f ? f(r) : testkit::HttpReply::json(resting(1));
      }
      return std::nullopt;
    });
    std::string pasted(kAgentKey);
    // The import yields the address that belongs to the key. It is kept so that a signer recovered
    // from a sent request can be compared with it.
    agent = *wallet.import_key(pasted);
  }
  // Executors are locals of the test bodies, so they are already destroyed when this runs.
  void TearDown() override {
    quillmarch::feed_runtime::reset_clock();
    hl_common::reset_endpoints();
  }

  // The returned struct holds pointers and lambdas into the fixture, so it is valid only during
  // the test. With a null client, placements still reach the server through the executor's own
  // default. A client that is passed in must outlive the executor.
  oe::Services services(hl_common::http::Client* client = nullptr) {
    oe::Services s;
    s.wallet = &wallet;
    s.audit = &slot;
    s.exchange_client = client;
    // The address is looked up on each call, not captured, so a test can set it after the fixture
    // is built. It starts empty, which leaves the builder fee out of most tests.
    s.trading_address = [this]() -> std::optional<std::string> {
      std::lock_guard g(m);
      return trading;
    };
    s.builder_address = [this]() -> std::optional<std::string> {
      std::lock_guard g(m);
      return builder;
    };
    // Metadata answers delayed beyond this count as missing. The stale metadata test uses 1500 ms
    // to be well past it.
    s.info_timeout = 500ms;
    return s;
  }

  // Replaces the answer to later /exchange requests. Passing an empty function brings back the
  // default answer.
  void on_exchange(std::function<testkit::HttpReply(const testkit::HttpRequest&)> f) {
    std::lock_guard g(m);
    exchange = std::move(f);
  }

  // Counts requests received, whatever the answer was, so timed-out and refused orders count too.
  // This is how the tests prove that something was sent once or not at all.
  std::size_t exchange_posts() const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.target == "/exchange";
    return n;
  }

  // There are two layers to check: whether anything arrived within 15 seconds, and whether it
  // carries a result. A refusal by the executor is a normal result and passes through. EXPECT is
  // used since ASSERT cannot return from a non-void function, so the explicit return is what
  // prevents dereferencing an empty value.
  static oe::PlaceResult wait(channel::Receiver<oe::PlaceResult> rx) {
    auto r = rx.recv_for(15s);
    EXPECT_TRUE(r.has_value() && r->has_value()) << "no result";
    if (!r || !*r) return std::unexpected(oe::ExecError{"no result"});
    return std::move(**r);
  }
  static oe::CancelResult wait(channel::Receiver<oe::CancelResult> rx) {
    auto r = rx.recv_for(15s);
    EXPECT_TRUE(r.has_value() && r->has_value()) << "no result";
    if (!r || !*r) return std::unexpected(oe::ExecError{"no result"});
    return std::move(**r);
  }

  // Callers treat front() as the newest row. A failed read marks the test as failed and gives an
  // empty list, so check the size before indexing.
  std::vector<quillmarch::audit::AuditRow> rows() {
    auto r = slot.with([](quillmarch::audit::Audit& a) { return a.recent_rows(100); });
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::vector<quillmarch::audit::AuditRow>{};
  }

  // The defaults pass each limit: 100.50 is 0.5 % above the mark of 100, and 100.50 times 0.10 is
  // 10.05 dollars, far below 500. The trailing zeros are deliberate, because the first test checks
  // that they reach the exchange and the audit unchanged.
  static OrderDraft btc(std::string px = "100.50", std::string sz = "0.10") {
    return OrderDraft{.coin = "BTC", .px = std::move(px), .sz = std::move(sz), .is_buy = true, .tif = Tif::Alo};
  }

  // Declaration order matters here: the wallet refers to the keychain and the audit slot to a path
  // in the directory, so those two come first and are destroyed later.
  testkit::TempDir dir;
  keychain::MemoryKeychain kc;
  quillmarch::wallet::Wallet wallet{kc};
  quillmarch::audit::AuditSlot slot{dir / "audit.db"};
  std::string agent;
  std::atomic<std::int64_t> wall{kClockMs};
  std::atomic<std::int64_t> steady{1'000'000};
  std::atomic<std::uint64_t> approved_fee{0};
  std::atomic<int> fee_queries{0};
  std::mutex m;
  std::chrono::milliseconds meta_delay{0};
  std::optional<std::string> trading;
  std::optional<std::string> builder;
  std::function<testkit::HttpReply(const testkit::HttpRequest&)> exchange;
  // Last, so that it stops before anything its handler reads goes away.
  testkit::HttpServer server;
};

// The row with this client order id as another connection sees it: (found, ok is null).
std::pair<bool, bool> audit_row_state(const std::filesystem::path& db, std::string_view cloid) {
  // A separate SQLite connection sees only committed data, so finding the row proves that the
  // write was finished and not just pending in the executor's transaction. Any failure on the way
  // returns not found, which makes the calling test fail instead of passing by accident.
  auto c = sqlite::Connection::open(db, {.read_only = true, .uri = false});
  if (!c) return {false, false};
  auto st = c->prepare("SELECT ok IS NULL FROM order_audit WHERE cloid = ?1");
  if (!st || !st->bind(1, cloid)) return {false, false};
  auto row = st->step();
  if (!row || !*row) return {false, false};
  return {true, st->column_int64(0) == 1};
}

// The script inspects the audit from inside the request, the one moment when the row must exist
// but have no outcome yet. Checking afterwards could not show that the audit came before the send.
TEST_F(OrderExec, PlacementIsAuditedThenSignedByTheAgentAndSentOnce) {
  ExecLogCapture log;
  std::atomic<bool> audited_first{false};
  on_exchange([&](const testkit::HttpRequest& r) {
    const auto body = bj::parse(r.body);
    const auto cloid = body.at("action").at("orders").at(0).at("c").as_string();
    const auto [found, open] = audit_row_state(dir / "audit.db", cloid);
    // Written on the server's side and read by the test after the result arrives, hence the
    // atomic.
    audited_first = found && open;
    return testkit::HttpReply::json(resting(77));
  });
  oe::Executor ex(services());
  auto r = wait(ex.place_order_with_correlation(Network::Mainnet, btc(), "human_click", std::nullopt));
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_TRUE(std::holds_alternative<oe::OrderOutcome::Resting>(r->value));
  EXPECT_EQ(std::get<oe::OrderOutcome::Resting>(r->value).oid, 77u);
  EXPECT_TRUE(audited_first);

  ASSERT_EQ(exchange_posts(), 1u);
  std::string sent;
  for (const auto& q : server.requests())
    if (q.target == "/exchange") sent = q.body;
  const auto body = bj::parse(sent).as_object();
  const auto nonce = body.at("nonce").to_number<std::uint64_t>();
  // The nonce is the clock reading itself as long as no nonce at or above that value has been
  // issued before.
  EXPECT_EQ(nonce, static_cast<std::uint64_t>(kClockMs));
  const std::string cloid = oe::client_order_id(nonce);
  EXPECT_EQ(cloid, "0x00000000000000000000018bcfe56800");
  const auto& action = body.at("action");
  // The text is compared as a whole, so key order and number spelling are pinned as well. BTC is
  // asset 0, its position in the universe.
  EXPECT_EQ(json_io::JsonValue(action).to_compact(),
            R"({"type":"order","orders":[{"a":0,"b":true,"p":"100.50","s":"0.10","r":false,)"
            R"("t":{"limit":{"tif":"Alo"}},"c":")" +
                cloid + R"("}],"grouping":"na"})");

  // The signature recovers to the agent's address.
  const auto& sig = body.at("signature").as_object();
  hl_exchange::signing::ExchangeSignature s{std::string(sig.at("r").as_string()), std::string(sig.at("s").as_string()),
                                            static_cast<std::uint8_t>(sig.at("v").to_number<int>())};
  // The hash is rebuilt from the action and nonce as they arrived. A signature over anything other
  // than the body actually sent would recover to a different address.
  auto hash = hl_exchange::signing::l1_action_hash(json_io::JsonValue(action), std::nullopt, nonce, std::nullopt);
  ASSERT_TRUE(hash);
  auto signer =
      hl_exchange::signing::recover_digest_signer(hl_exchange::signing::l1_eip712_digest(*hash, Network::Mainnet), s);
  ASSERT_TRUE(signer);
  EXPECT_EQ(*signer, agent);

  const auto all = rows();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].kind, "place");
  EXPECT_EQ(all[0].source, "human_click");
  EXPECT_EQ(all[0].side, "B");
  EXPECT_EQ(all[0].price, "100.50");
  EXPECT_EQ(all[0].size, "0.10");
  EXPECT_EQ(all[0].ts_ms, kClockMs);
  EXPECT_EQ(all[0].cloid, cloid);
  EXPECT_EQ(all[0].ok, true);
  EXPECT_EQ(all[0].error, std::nullopt);
  // The search leaves off the 0x prefix, so the key is found in the log whether or not it was
  // written with it.
  EXPECT_EQ(log.text().find(kAgentKey.substr(2)), std::string::npos);
}

// The clock is frozen, so both orders see the same millisecond and the second nonce has to run
// ahead of the clock. With a first nonce of 1700000000000, the second would be at least
// 1700000000001.
TEST_F(OrderExec, NoncesAndClientOrderIdsStrictlyIncreaseWithinOneMillisecond) {
  oe::Executor ex(services());
  auto a = ex.place_order_with_correlation(Network::Mainnet, btc(), "human_click", std::nullopt);
  // Both placements are queued before either result is awaited, so the second does not depend on
  // the first being finished.
  auto b = ex.place_order_with_correlation(Network::Mainnet, btc("100.4"), "human_click", std::nullopt);
  ASSERT_TRUE(wait(std::move(a)));
  ASSERT_TRUE(wait(std::move(b)));
  const auto all = rows();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_NE(all[0].cloid, all[1].cloid);
  EXPECT_NE(all[0].ts_ms, all[1].ts_ms);
  const auto n1 = oe::next_nonce();
  const auto n2 = oe::next_nonce();
  EXPECT_GT(n2, n1);
  // next_nonce is called without an executor and still continues above the nonces the executor
  // used. They therefore share one sequence, and a second executor cannot repeat a nonce.
  EXPECT_GT(n1, static_cast<std::uint64_t>(std::max(all[0].ts_ms, all[1].ts_ms)));
}

// Every refusal happens before anything reaches /exchange.
TEST_F(OrderExec, RefusalsSendNothing) {
  // The case that clears the wallet must stay last, because the wallet belongs to the fixture and
  // remains empty for whatever follows.
  struct Case {
    const char* name;
    OrderDraft order;
    bool clear_wallet;
    std::string text;
  };
  // Each order breaks a single limit. 130 against a mark of 100 is 30 % off, but its notional of
  // 130 is allowed; 100 times 5.01 is 501, over the limit of 500, but priced exactly at the mark.
  // A delisted coin reads the same as an unknown one.
  const Case cases[] = {
      {"unknown coin",
       OrderDraft{.coin = "NOPE", .px = "1", .sz = "1"},
       {},
       "主 dex 未找到资产 NOPE（现货/builder-dex v1 不支持下单）"},
      {"delisted coin",
       OrderDraft{.coin = "OLD", .px = "1", .sz = "1"},
       {},
       "主 dex 未找到资产 OLD（现货/builder-dex v1 不支持下单）"},
      {"deviation from the fresh mark", btc("130", "1"), {}, "限价偏离标记价 30.0%（上限 20%）"},
      {"notional", btc("100", "5.01"), {}, "单笔名义 $501.00 超过上限 $500"},
      {"no wallet", btc(), true, "未配置交易钱包（账户面板导入 agent 私钥）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.clear_wallet) {
      ASSERT_TRUE(wallet.clear());
    }
    // A new executor for each case starts without cached metadata, so the mark is fetched anew.
    oe::Executor ex(services());
    auto r = wait(ex.place_order_with_correlation(Network::Mainnet, c.order, "human_click", std::nullopt));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.text);
    EXPECT_EQ(r.error().kind, oe::FailureKind::NotSent);
  }
  EXPECT_EQ(exchange_posts(), 0u);
  EXPECT_TRUE(rows().empty());  // nothing was audited either
}

TEST_F(OrderExec, WithoutAnAuditStoreNothingIsSignedOrSent) {
  quillmarch::audit::AuditSlot broken(dir.path());  // a directory cannot be opened as a database
  auto s = services();
  s.audit = &broken;
  oe::Executor ex(s);
  auto p = wait(ex.place_order_with_correlation(Network::Mainnet, btc(), "human_click", std::nullopt));
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().text, "审计库不可用，已拒绝操作（审计不可绕过）");
  auto c = wait(ex.cancel_order(Network::Mainnet, "BTC", 5, "human_click"));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text, "审计库不可用，已拒绝操作（审计不可绕过）");

  // Giving a correlation makes the order canonical. Its audit failures then carry a prefix naming
  // the stage, and they close the health latch; the plain orders above get the bare text.
  const oe::OrderAuditCorrelation corr{std::string(32, 'a'), "cred-1"};
  auto q = wait(ex.place_order_with_correlation(Network::Mainnet, btc(), "mcp_proposed_human_approved", corr));
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().text,
            "canonical order audit request before send write failed: 审计库不可用，已拒绝操作（审计不可绕过）");
  EXPECT_FALSE(broken.canonical_healthy());
  EXPECT_EQ(exchange_posts(), 0u);
  EXPECT_EQ(kc.writes(), 1);  // the import only
}

TEST_F(OrderExec, ASecondPlacementOfOneProposalIsRefusedAndLatchesTheAudit) {
  oe::Executor ex(services());
  const oe::OrderAuditCorrelation corr{std::string(32, 'b'), "cred-1"};
  ASSERT_TRUE(wait(ex.place_order_with_correlation(Network::Mainnet, btc(), "mcp_proposed_human_approved", corr)));
  EXPECT_TRUE(slot.canonical_healthy());
  // The same correlation is used again, so the row written before sending is refused and no second
  // request leaves. The post count stays at 1.
  auto again = wait(ex.place_order_with_correlation(Network::Mainnet, btc(), "mcp_proposed_human_approved", corr));
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().text.starts_with("canonical order audit request before send write failed: "))
      << again.error().text;
  EXPECT_FALSE(slot.canonical_healthy());
  EXPECT_EQ(exchange_posts(), 1u);
}

// "eeee…" and "EEEE…" are one proposal: the second spelling is refused before anything is sent.
TEST_F(OrderExec, ACaseVariantOfAPlacedProposalIsRefusedBeforeSending) {
  oe::Executor ex(services());
  const oe::OrderAuditCorrelation lower{std::string(32, 'e'), "cred-1"};
  const oe::OrderAuditCorrelation upper{std::string(32, 'E'), "cred-1"};
  ASSERT_TRUE(wait(ex.place_order_with_correlation(Network::Mainnet, btc(), "mcp_proposed_human_approved", lower)));
  auto again = wait(ex.place_order_with_correlation(Network::Mainnet, btc(), "mcp_proposed_human_approved", upper));
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().text.starts_with("canonical order audit request before send write failed: "))
      << again.error().text;
  EXPECT_EQ(again.error().kind, oe::FailureKind::NotSent);
  EXPECT_FALSE(slot.canonical_healthy());
  EXPECT_EQ(exchange_posts(), 1u);
}

// The audit file deleted while the program runs: the next orders are refused as with no store
// (a canonical one closes the latch) and nothing is sent or written elsewhere.
TEST_F(OrderExec, AnAuditFileDeletedWhileRunningRefusesTheNextOrders) {
  oe::Executor ex(services());
  ASSERT_TRUE(wait(ex.place_order_with_correlation(Network::Mainnet, btc(), "human_click", std::nullopt)));
  // On POSIX systems a removed file can still be written through an open handle, so a write that
  // succeeds would not prove that the row can ever be found again.
  std::filesystem::remove(dir / "audit.db");
  auto p = wait(ex.place_order_with_correlation(Network::Mainnet, btc(), "human_click", std::nullopt));
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().text, "审计库不可用，已拒绝操作（审计不可绕过）");
  EXPECT_EQ(p.error().kind, oe::FailureKind::NotSent);
  auto c = wait(ex.cancel_order(Network::Mainnet, "BTC", 5, "human_click"));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text, "审计库不可用，已拒绝操作（审计不可绕过）");
  // Two plain operations have been refused by now and the latch is still open. Only the canonical
  // order below closes it.
  EXPECT_TRUE(slot.canonical_healthy());
  const oe::OrderAuditCorrelation corr{std::string(32, 'd'), "cred-1"};
  auto q = wait(ex.place_order_with_correlation(Network::Mainnet, btc(), "mcp_proposed_human_approved", corr));
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().text,
            "canonical order audit request before send write failed: 审计库不可用，已拒绝操作（审计不可绕过）");
  EXPECT_FALSE(slot.canonical_healthy());
  EXPECT_EQ(exchange_posts(), 1u);
}

// The key is read after the audit row is written. The text is the same as for a missing wallet,
// but that case leaves no row, while this one leaves a row that must be completed as failed and
// not stay open.
TEST_F(OrderExec, AnUnreadableKeyFailsClosedAndCompletesTheAuditRow) {
  ASSERT_TRUE(wallet.has_wallet());  // the address is cached ...
  kc.fail_with("keyring locked");    // ... but the key cannot be read any more
  oe::Executor ex(services());
  auto r = wait(ex.place_order_with_correlation(Network::Mainnet, btc(), "human_click", std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "未配置交易钱包（账户面板导入 agent 私钥）");
  EXPECT_EQ(r.error().kind, oe::FailureKind::NotSent);
  EXPECT_EQ(exchange_posts(), 0u);
  const auto all = rows();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].ok, false);
  EXPECT_EQ(all[0].error, "未配置交易钱包（账户面板导入 agent 私钥）");
}

// Transport failures keep the text but carry a kind taken from the client's error; none is
// retried.
TEST_F(OrderExec, TransportFailuresAreClassifiedAndNeverRetried) {
  hl_common::http::Options quick;
  // Shorter than the 1500 ms answer below, so that case ends in a timeout on the client's side.
  quick.total_timeout = 300ms;
  hl_common::http::Client client(quick);
  struct Case {
    const char* name;
    testkit::HttpReply reply;
    oe::FailureKind kind;
    const char* prefix;
  };
  // The kind tells whether the order may exist. A dropped connection, a timeout, a 503 or an
  // unreadable success leaves that open, so the outcome is unknown. A 422 or an explicit refusal
  // means the order was not accepted, which is reported as NotSent although a request did go out.
  const Case cases[] = {
      {"connection dropped after the request", testkit::HttpReply::dropped(), oe::FailureKind::OutcomeUnknown,
       "发送失败："},
      {"answer after the limit",
       [] {
         auto r = testkit::HttpReply::json(resting(1));
         r.delay = 1500ms;
         return r;
       }(),
       oe::FailureKind::OutcomeUnknown, "发送失败："},
      {"server error", testkit::HttpReply::text("busy", 503), oe::FailureKind::OutcomeUnknown, "发送失败："},
      {"client error", testkit::HttpReply::text("bad", 422), oe::FailureKind::NotSent, "发送失败："},
      {"ok without statuses", testkit::HttpReply::json(R"({"status":"ok","response":{"type":"order"}})"),
       oe::FailureKind::OutcomeUnknown, "响应缺 statuses："},
      {"refused", testkit::HttpReply::json(R"({"status":"err","response":"bad nonce"})"), oe::FailureKind::NotSent,
       "交易所拒绝："},
  };
  oe::Executor ex(services(&client));
  std::size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    on_exchange([reply = c.reply](const testkit::HttpRequest&) { return reply; });
    auto r = wait(ex.place_order_with_correlation(Network::Mainnet, btc(), "human_click", std::nullopt));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with(c.prefix)) << r.error().text;
    EXPECT_EQ(r.error().kind, c.kind);
    // Each case must add exactly one post; a retry would push the count ahead of the expected one.
    EXPECT_EQ(exchange_posts(), ++sent);
    const auto row = rows().front();
    EXPECT_EQ(row.ok, false);
    EXPECT_EQ(row.error, r.error().text);
  }
  // Leaves time for a late background retry to show up before the last count.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(exchange_posts(), sent);
}

TEST_F(OrderExec, ACanonicalOrderWhoseAuditCannotBeCompletedReportsTheAuditFailure) {
  on_exchange([&](const testkit::HttpRequest&) {
    // The row vanishes while the order is on its way.
    auto c = sqlite::Connection::open(dir / "audit.db", {.uri = false});
    (void)c->exec("DELETE FROM order_audit");
    return testkit::HttpReply::json(resting(9));
  });
  oe::Executor ex(services());
  const oe::OrderAuditCorrelation corr{std::string(32, 'c'), "cred-1"};
  auto r = wait(ex.place_order_with_correlation(Network::Mainnet, btc(), "mcp_proposed_human_approved", corr));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text.starts_with("canonical order audit response after send write failed: ")) << r.error().text;
  // The exchange accepted the order, but its row could not be completed. The kind is
  // OutcomeUnknown because NotSent would invite a second order while the first is live.
  EXPECT_EQ(r.error().kind, oe::FailureKind::OutcomeUnknown);
  EXPECT_FALSE(slot.canonical_healthy());

  // The same for a trader's click is reported as the exchange answered.
  auto h = wait(ex.place_order_with_correlation(Network::Mainnet, btc(), "human_click", std::nullopt));
  // The script deletes this row too, and the latch is already closed. Neither stops an order
  // without a correlation.
  ASSERT_TRUE(h) << h.error().text;
}

TEST_F(OrderExec, StaleMetadataServesFromTheCachedUniverseWithoutAMark) {
  oe::Executor ex(services());
  // This first placement fills the executor's cached universe, which the next order relies on.
  ASSERT_TRUE(wait(ex.place_order_with_correlation(Network::Mainnet, btc(), "human_click", std::nullopt)));
  {
    std::lock_guard g(m);
    meta_delay = 1500ms;  // longer than the test's 500 ms limit
  }
  // 130 is 30 % off the mark, but without a fresh mark the deviation test is skipped.
  auto r = wait(ex.place_order_with_correlation(Network::Mainnet, btc("130", "1"), "human_click", std::nullopt));
  ASSERT_TRUE(r) << r.error().text;
  // The cached universe belongs to one executor. A new one has nothing to fall back on while the
  // metadata is late, so even BTC is unknown to it.
  oe::Executor fresh(services());
  auto f = wait(fresh.place_order_with_correlation(Network::Mainnet, btc(), "human_click", std::nullopt));
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().text, "主 dex 未找到资产 BTC（现货/builder-dex v1 不支持下单）");
}

// An absent builder key gives nullopt, so a caller can tell an order without the fee from one with
// it.
std::optional<std::string> sent_builder(const std::string& body) {
  const auto v = bj::parse(body);
  const auto& a = v.at("action").as_object();
  const auto* b = a.if_contains("builder");
  if (b == nullptr) return std::nullopt;
  return json_io::JsonValue(*b).to_compact();
}

TEST_F(OrderExec, BuilderFeeIsAttachedOnlyWhenApprovedAndCachedForTenMinutes) {
  {
    std::lock_guard g(m);
    trading = std::string(kTrader);
    builder = std::string(kBuilderAddress);
  }
  oe::Executor ex(services());
  // The approval has three states: nullopt when nothing current is known, false when known to be
  // too low, and true when the fee may be attached.
  EXPECT_EQ(ex.known_builder_approval(), std::nullopt);
  const auto last_body = [&] {
    std::string b;
    for (const auto& q : server.requests())
      if (q.target == "/exchange") b = q.body;
    return b;
  };
  struct Case {
    std::uint64_t fee;
    bool attached;
  };
  // The order carries a fee of 10, so an approval of 9 is too low and 10 is just enough. The cache
  // is emptied for each case, or the answer for 9 would still apply to the second.
  for (const Case c : {Case{9, false}, Case{10, true}}) {
    SCOPED_TRACE(c.fee);
    ex.invalidate_builder_approval();
    approved_fee = c.fee;
    ASSERT_TRUE(wait(ex.place_order_with_correlation(Network::Mainnet, btc(), "human_click", std::nullopt)));
    EXPECT_EQ(sent_builder(last_body()).has_value(), c.attached);
    EXPECT_EQ(ex.known_builder_approval(), c.attached);
  }
  EXPECT_EQ(sent_builder(last_body()), R"({"b":"0x2222222222222222222222222222222222222222","f":10})");
  EXPECT_EQ(fee_queries, 2);

  // Fresh for less than 600 s: no new query; at 600 s the exchange is asked again.
  steady += 599'999;
  ASSERT_TRUE(wait(ex.place_order_with_correlation(Network::Mainnet, btc(), "human_click", std::nullopt)));
  EXPECT_EQ(fee_queries, 2);
  steady += 1;
  EXPECT_EQ(ex.known_builder_approval(), std::nullopt);
  ASSERT_TRUE(wait(ex.place_order_with_correlation(Network::Mainnet, btc(), "human_click", std::nullopt)));
  EXPECT_EQ(fee_queries, 3);

  // A per-order refusal of an order with a builder empties the cache: the next order asks again.
  on_exchange([](const testkit::HttpRequest&) {
    return testkit::HttpReply::json(
        R"({"status":"ok","response":{"type":"order","data":{"statuses":[{"error":"Builder fee has not been approved."}]}}})");
  });
  auto refused = wait(ex.place_order_with_correlation(Network::Mainnet, btc(), "human_click", std::nullopt));
  // A refusal listed in the statuses is an answer from the exchange, so the call succeeds and
  // holds an Error outcome. The audit row is still completed as not ok.
  ASSERT_TRUE(refused);
  ASSERT_TRUE(std::holds_alternative<oe::OrderOutcome::Error>(refused->value));
  EXPECT_EQ(ex.known_builder_approval(), std::nullopt);
  EXPECT_EQ(rows().front().error, "Builder fee has not been approved.");
  EXPECT_EQ(rows().front().ok, false);
  on_exchange({});
  ASSERT_TRUE(wait(ex.place_order_with_correlation(Network::Mainnet, btc(), "human_click", std::nullopt)));
  EXPECT_EQ(fee_queries, 4);

  // refresh fills the cache in the background.
  ex.invalidate_builder_approval();
  ex.refresh_builder_approval(Network::Mainnet);
  // Polls for up to two seconds. The condition asks whether an answer is present, not whether it
  // is true, so a cached false would end the loop as well.
  for (int i = 0; i < 200 && !ex.known_builder_approval(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ex.known_builder_approval(), true);

  // An approval just confirmed elsewhere replaces what was cached: known at once, and the next
  // order attaches the fee without asking again.
  approved_fee = 0;
  ex.invalidate_builder_approval();
  ex.refresh_builder_approval(Network::Mainnet);
  for (int i = 0; i < 200 && !ex.known_builder_approval().has_value(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(ex.known_builder_approval(), false);
  ex.record_builder_approval(std::string(kTrader), std::string(kBuilderAddress), 10);
  EXPECT_EQ(ex.known_builder_approval(), true);
  // The server still reports 0, so a new query would drop the fee. The attached builder and the
  // unchanged count together show that the recorded approval was used.
  const int queries = fee_queries;
  ASSERT_TRUE(wait(ex.place_order_with_correlation(Network::Mainnet, btc(), "human_click", std::nullopt)));
  EXPECT_TRUE(sent_builder(last_body()).has_value());
  EXPECT_EQ(fee_queries, queries);
  // Another account's answer says nothing of the configured one.
  ex.record_builder_approval(std::string(kBuilderAddress), std::string(kBuilderAddress), 10);
  EXPECT_EQ(ex.known_builder_approval(), std::nullopt);
}

TEST_F(OrderExec, CancelIsAuditedSignedAndRead) {
  on_exchange([](const testkit::HttpRequest&) {
    return testkit::HttpReply::json(R"({"status":"ok","response":{"type":"cancel","data":{"statuses":["success"]}}})");
  });
  oe::Executor ex(services());
  auto ok = wait(ex.cancel_order(Network::Mainnet, "ETH", 12345, "human_click"));
  ASSERT_TRUE(ok) << ok.error().text;
  std::string body;
  for (const auto& q : server.requests())
    if (q.target == "/exchange") body = q.body;
  // ETH is asset 2 because the delisted OLD keeps its position 1. Skipping it when counting would
  // cancel on the wrong asset.
  EXPECT_EQ(json_io::JsonValue(bj::parse(body).at("action")).to_compact(),
            R"({"type":"cancel","cancels":[{"a":2,"o":12345}]})");
  auto row = rows().front();
  EXPECT_EQ(row.kind, "cancel");
  EXPECT_EQ(row.side, "");
  EXPECT_EQ(row.cloid, std::nullopt);
  EXPECT_EQ(row.ok, true);

  auto unknown = wait(ex.cancel_order(Network::Mainnet, "NOPE", 1, "human_click"));
  ASSERT_FALSE(unknown);
  // An unknown coin is refused before the request, with a shorter text than for a placement.
  EXPECT_EQ(unknown.error().text, "主 dex 未找到资产 NOPE");
  EXPECT_EQ(exchange_posts(), 1u);
}

// Parsing throws on malformed JSON, so a typing error in a literal fails the test.
json_io::JsonValue json(std::string_view text) { return json_io::JsonValue(bj::parse(text)); }

TEST(OrderAnswers, OrderAnswersReadAsTheFirstStatus) {
  struct Case {
    const char* answer;
    std::string expect;  // "resting N", "filled SZ@PX", "error T", or "! kind text"
  };
  // Only the first status is read, so the error after the resting order is ignored. Missing fill
  // fields read as empty strings, which gives "filled @". In the failures, 0 is NotSent and 1 is
  // OutcomeUnknown: without an ok status the answer is a refusal, while an ok answer that cannot
  // be read leaves the outcome open.
  const Case cases[] = {
      {R"({"status":"ok","response":{"data":{"statuses":[{"resting":{"oid":42}},{"error":"x"}]}}})", "resting 42"},
      {R"({"status":"ok","response":{"data":{"statuses":[{"filled":{"totalSz":"0.01","avgPx":"50000","oid":1}}]}}})",
       "filled 0.01@50000"},
      {R"({"status":"ok","response":{"data":{"statuses":[{"filled":{}}]}}})", "filled @"},
      {R"({"status":"ok","response":{"data":{"statuses":[{"error":"Order must have minimum value of $10."}]}}})",
       "error Order must have minimum value of $10."},
      {R"({"status":"err","response":"User or API Wallet 0x1 does not exist."})",
       R"(! 0 交易所拒绝：{"status":"err","response":"User or API Wallet 0x1 does not exist."})"},
      {R"({"response":1})", R"(! 0 交易所拒绝：{"response":1})"},
      {R"({"status":"ok","response":{"data":{"statuses":[]}}})",
       R"(! 1 响应缺 statuses：{"status":"ok","response":{"data":{"statuses":[]}}})"},
      {R"({"status":"ok","response":{"data":{"statuses":[{"waiting":true}]}}})",
       R"(! 1 未知 status 形状：{"waiting":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const auto r = oe::parse_order_response(json(c.answer));
    std::string got;
    if (!r) {
      got = "! " + std::to_string(static_cast<int>(r.error().kind)) + " " + r.error().text;
    } else if (const auto* rest = std::get_if<oe::OrderOutcome::Resting>(&r->value)) {
      got = "resting " + std::to_string(rest->oid);
    } else if (const auto* f = std::get_if<oe::OrderOutcome::Filled>(&r->value)) {
      got = "filled " + f->total_sz + "@" + f->avg_px;
    } else {
      // std::get throws if the outcome holds some other alternative, so a wrong type cannot pass
      // as an error.
      got = "error " + std::get<oe::OrderOutcome::Error>(r->value).text;
    }
    EXPECT_EQ(got, c.expect);
  }
}

TEST(OrderAnswers, CancelAnswersAndAuditClassification) {
  EXPECT_TRUE(oe::parse_cancel_response(json(R"({"status":"ok","response":{"data":{"statuses":["success"]}}})")));
  const auto refused = oe::parse_cancel_response(
      json(R"({"status":"ok","response":{"data":{"statuses":[{"error":"Order was never placed"}]}}})"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, R"(撤单失败：{"error":"Order was never placed"})");

  const std::expected<void, std::string> failed = std::unexpected(std::string("disk I/O error"));
  // Only a failed write for a canonical order gives a message. A failed write for a plain order,
  // or a successful one for a canonical order, gives nullopt and leaves the exchange's answer as
  // the result.
  EXPECT_EQ(oe::classify_order_audit_write(false, "response after send", failed), std::nullopt);
  EXPECT_EQ(oe::classify_order_audit_write(true, "response after send", {}), std::nullopt);
  EXPECT_EQ(oe::classify_order_audit_write(true, "response after send", failed),
            "canonical order audit response after send write failed: disk I/O error");
}

TEST(OrderAnswers, UniverseSkipsDelistedAssetsButCountsTheirPositions) {
  hl_common::types::PerpMeta meta;
  // The four assets take positions 0 to 3. OLD is left out of the map, yet it still uses up
  // position 1, so ETH stays 2 and SOL stays 3.
  meta.universe = {{.name = "BTC"}, {.name = "OLD", .isDelisted = true}, {.name = "ETH"}, {.name = "SOL"}};
  const auto map = oe::universe_map(meta);
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at("ETH"), 2u);
  EXPECT_EQ(map.at("SOL"), 3u);
  EXPECT_FALSE(map.contains("OLD"));
  // The nonce is written in lower-case hexadecimal and padded to 32 digits: 255 becomes thirty
  // zeros followed by ff.
  EXPECT_EQ(oe::client_order_id(255), "0x000000000000000000000000000000ff");
}

}  // namespace
