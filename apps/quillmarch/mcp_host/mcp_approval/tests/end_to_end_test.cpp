// An MCP client's proposal through the real gateway, the host parts, the approval card and
// order execution, to a loopback exchange that checks both audits as the order arrives.
#include <cstdlib>
#include <fstream>
#include <thread>
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/http.hpp>
#include <keychain/keychain.hpp>
#include <qt_testing/qt_testing.hpp>
#include <quillmarch/ai_proposal_audit.hpp>
#include <quillmarch/audit.hpp>
#include <quillmarch/mcp_approval_view.hpp>
#include <quillmarch/mcp_host_parts.hpp>
#include <quillmarch/wallet.hpp>
#include <sqlite/sqlite.hpp>
#include <testkit/http_server.hpp>
#include <testkit/secret_service_test.hpp>
#include <testkit/temp_dir.hpp>
#include <vorn_mcp/credentials.hpp>
#include <vorn_mcp/provider.hpp>
#include <vorn_mcp/runtime.hpp>
#include <vorn_mcp/server.hpp>
#include <vorn_mcp/streamable_http.hpp>

namespace {

namespace bj = boost::json;
namespace mh = quillmarch::mcp_host;
using namespace std::chrono_literals;

constexpr std::string_view kKey = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";

// Only the mark price varies; `mark` is put between quotes unescaped, so it must be a plain number
// text.
std::string ctx(std::string_view mark) {
  return R"({"dayNtlVlm":"0","funding":"0","impactPxs":null,"markPx":")" + std::string(mark) +
         R"(","midPx":null,"openInterest":"0","oraclePx":"1","premium":null,"prevDayPx":"1"})";
}
// The reply has two parallel arrays: the context at an index belongs to the coin at the same index
// of "universe". Here both hold one entry, BTC with a mark of 100.
const std::string kMeta = R"([{"universe":[{"name":"BTC","szDecimals":5,"maxLeverage":50}]},[)" + ctx("100") + "]]";

// A blocking request to the loopback port that returns the body as received, without looking at
// the status line. It returns an empty string if the connection fails or no end of headers
// arrives. It runs on the test's main thread, so no Qt events are handled meanwhile; the gateway
// answers from the threads of `Loop`.
std::string http_post(std::uint16_t port, const std::string& token, const std::string& body) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return {};
  }
  std::string req = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nAuthorization: Bearer " +
                    token +
                    "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n"
                    "Content-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string data;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The request asks for "Connection: close", so reading normally ends when the peer closes. A
    // silence of 10 seconds ends it too, with whatever has arrived.
    if (::poll(&p, 1, 10'000) <= 0) break;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const auto at = data.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : data.substr(at + 4);
}

// `args` is inserted as it is and must be the text of a JSON object.
std::string call(int id, std::string_view tool, const std::string& args) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
         std::string(tool) + R"(","arguments":)" + args + "}}";
}

// The tool result's data object ({"ok":true,"data":...}); null when the call failed.
bj::value data_of(const std::string& body) {
  // Text that isn't JSON, such as the empty string of a failed http_post, makes parse throw, as
  // does an answer without "result". A tool failure is only recorded, and the null returned lets
  // the caller stop in its own way.
  auto v = bj::parse(body, {}, {});
  const auto* sc = v.as_object().at("result").as_object().if_contains("structuredContent");
  if (!sc || !sc->as_object().at("ok").as_bool()) {
    ADD_FAILURE() << body;
    return nullptr;
  }
  return sc->as_object().at("data");
}

// Returns -1 when the database can't be opened or queried, which keeps that apart from a true
// count of 0. The connection is read-only and opened anew for each call, so it sees rows other
// connections have committed by then. `b` is bound only if given, so a statement with one
// parameter can omit it.
std::int64_t count(const std::filesystem::path& db, std::string_view sql, std::string_view a, std::string_view b = "") {
  auto c = sqlite::Connection::open(db, {.read_only = true, .uri = false});
  if (!c) return -1;
  auto st = c->prepare(sql);
  if (!st) return -1;
  (void)st->bind(1, a);
  if (!b.empty()) (void)st->bind(2, b);
  auto row = st->step();
  return row && *row ? st->column_int64(0) : -1;
}

// Two threads run the io_context, and the work guard keeps run() from returning while there is
// nothing to do.
struct Loop {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::vector<std::thread> threads;
  Loop() {
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
  }
  // stop() abandons handlers that haven't started, and the joins make sure no thread still uses
  // `io` when it is destroyed. Destroying a joinable std::thread would terminate the process.
  ~Loop() {
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }
};

// The configuration directory points into a temporary directory for the test's length.
struct LocalAppData {
  testkit::TempDir dir{"qm-e2e"};
  std::optional<std::string> saved;
  LocalAppData() {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned. An
    // empty optional records that the variable wasn't set, so the destructor removes it instead of
    // leaving a value.
    if (const char* old = std::getenv("LOCALAPPDATA")) saved = old;
    ::setenv("LOCALAPPDATA", dir.path().c_str(), 1);
  }
  ~LocalAppData() {
    // Resetting here undoes the set_endpoints calls of the test body too, even when a failed
    // ASSERT returns early.
    hl_common::reset_endpoints();
    if (saved)
      ::setenv("LOCALAPPDATA", saved->c_str(), 1);
    else
      ::unsetenv("LOCALAPPDATA");
  }
};

// The whole path with the agent key in `keys`.
void approved_proposal_reaches_the_exchange_once_after_both_audits(keychain::Keychain& keys) {
  (void)qt_testing::app();
  // Declared first and so destroyed last: the directory and the redirected endpoints outlast the
  // databases, the gateway and the worker threads that use them.
  LocalAppData local_app_data;
  const auto& local = local_app_data.dir;
  const auto base = local.path() / "quillmarch";
  std::filesystem::create_directories(base);
  // The temporary stream closes at the end of this statement, so the configuration is complete on
  // disk before the host parts are created.
  std::ofstream(base / "config.json") << R"({"version":1,"ai_trading_mode":"testnet","ai_gate":{"rate_per_min":100}})";

  // The loopback exchange: the order arrives only after both audit rows exist.
  testkit::HttpServer exchange;
  // The atomics and the locked ids let the exchange handler run on another thread than the test
  // body that reads and fills them.
  std::atomic<int> posts{0};
  std::atomic<bool> audited{false};
  std::mutex id_lock;
  std::string proposal_id;
  std::string credential_id;
  exchange.set_handler([&](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
    if (r.target == "/info") {
      if (bj::parse(r.body).as_object().at("type").as_string() == "metaAndAssetCtxs")
        return testkit::HttpReply::json(kMeta);
      return testkit::HttpReply::json("null");
    }
    if (r.target == "/exchange") {
      // Counted before any check, so a second order is noticed whatever the audits say.
      ++posts;
      std::string id, credential;
      {
        // The ids are copied out so that the lock isn't held during the database queries.
        std::lock_guard g(id_lock);
        id = proposal_id;
        credential = credential_id;
      }
      // `ok IS NULL` picks the row written before the outcome is known. The end of the test looks
      // for a row of the same proposal with ok = 1.
      const auto requested = count(base / "audit.db",
                                   "SELECT count(*) FROM order_audit WHERE source = 'mcp_proposed_human_approved' "
                                   "AND proposal_id = ?1 AND credential_id = ?2 AND ok IS NULL",
                                   id, credential);
      const auto received = count(base / "ai_proposal_audit.db",
                                  "SELECT count(*) FROM ai_proposal_audit WHERE canonical_proposal_id = ?1 AND "
                                  "disposition = 'received'",
                                  id);
      // Each order overwrites the flag; the later check that exactly one was posted makes it speak
      // for that one.
      audited = received == 1 && requested == 1;
      return testkit::HttpReply::json(
          R"({"status":"ok","response":{"type":"order","data":{"statuses":[{"resting":{"oid":42}}]}}})");
    }
    return std::nullopt;
  });
  // Both networks point to the loopback server, so an order sent to the wrong one would still stay
  // on this machine.
  hl_common::set_endpoints(hl_common::Network::Testnet, {exchange.url(), "ws://127.0.0.1:1/ws"});
  hl_common::set_endpoints(hl_common::Network::Mainnet, {exchange.url(), "ws://127.0.0.1:1/ws"});

  quillmarch::wallet::Wallet wallet(keys);
  std::string pasted(kKey);
  ASSERT_TRUE(wallet.import_key(pasted));
  quillmarch::audit::AuditSlot order_audit(base / "audit.db");
  quillmarch::ai_proposal_audit::AuditSlot proposal_audit(base / "ai_proposal_audit.db");
  quillmarch::order_exec::Services exec_services;
  // The services hold plain pointers, so the wallet and the audit slot are declared before the
  // executor and outlive it.
  exec_services.wallet = &wallet;
  exec_services.audit = &order_audit;
  exec_services.trading_address = [] { return std::optional<std::string>(); };
  exec_services.builder_address = [] { return std::optional<std::string>(); };
  quillmarch::order_exec::Executor executor(exec_services);
  quillmarch::ai_gate::Gate gate;

  // Declared after the executor, the gate and the audit slots, so its threads are joined before
  // any of those is destroyed.
  Loop loop;
  auto& io = loop.io;

  mh::HostPartsOptions options;
  options.config_dir = base;
  options.proposal_slot = &proposal_audit;
  options.order_audit_healthy = [&] { return order_audit.canonical_healthy(); };
  // Starts from the live services and replaces the gate, the wallet check, the price source and
  // the order call; the rest stays as in production.
  auto services = mh::ExecutionServices::live();
  services.gate = &gate;
  services.has_wallet = [&] { return wallet.has_wallet(); };
  services.fetch_perps = [](hl_common::Network) {
    quillmarch::market_data::MarketRow row;
    row.name = "BTC";
    row.mark = 100;
    // The value is sent before the receiver is returned, so the caller finds the result waiting.
    // The mark of 100 equals the price proposed below.
    auto [tx, rx] = channel::oneshot<quillmarch::market_data::RowsResult>();
    (void)std::move(tx).send(quillmarch::market_data::MarketRows{row});
    return std::move(rx);
  };
  // The correlation is passed on unchanged to the real executor, whose audit rows are later looked
  // up by proposal and credential id.
  services.place_order = [&](hl_common::Network n, quillmarch::order_gate::OrderDraft d, std::string_view source,
                             std::optional<quillmarch::order_exec::OrderAuditCorrelation> c) {
    return executor.place_order_with_correlation(n, std::move(d), source, std::move(c));
  };
  options.execution = services;
  auto parts = mh::QuillmarchHostParts::create(io, std::move(options));
  ASSERT_FALSE(parts.proposal_audit->latch_closed());
  const auto providers = parts.providers();
  ASSERT_EQ(providers.size(), 1u);

  // The receiver drains into the same process store that overlay() reads, which is how a proposal
  // from the gateway reaches this window's card.
  quillmarch::mcp_approval::install(parts.take_approval_receiver());
  QWidget window;
  window.resize(900, 600);
  QWidget* card = quillmarch::mcp_approval::overlay(&window);
  window.show();

  auto registry = vorn_mcp::provider::ProviderRegistry::build(providers).value();
  auto server = std::make_shared<const vorn_mcp::server::VornMcpServer>(
      registry, vorn_mcp::access::ClientPrincipal::local(vorn_mcp::access::Toolset::MarketRead));
  auto config = vorn_mcp::config::HttpServerConfig::default_value();
  config.runtime_file = base / "mcp" / "runtime.json";
  config.legacy_token_file = base / "mcp" / "credential.token";
  // Port 0 lets the system choose a free port; the real one is read back from the gateway after it
  // starts.
  config.port = 0;
  config.shutdown_grace_timeout = 2s;
  auto gateway = vorn_mcp::transport::HttpGateway::start(io, vorn_mcp::runtime::GatewayState(server), config);
  ASSERT_TRUE(gateway) << gateway.error().text();
  auto store = vorn_mcp::credentials::CredentialStore::open_or_create_with_parent_policy(
      base / "mcp" / "credentials.json", true);
  ASSERT_TRUE(store);
  // This credential carries the "trade:propose" scope, whereas the server's local principal was
  // built with MarketRead only. The proposal is sent with this token.
  auto issued = store->create({"agent", vorn_mcp::access::Toolset::FullSafe, {"trade:propose"}, std::nullopt});
  ASSERT_TRUE(issued) << issued.error().text();
  const std::string token(issued->token.view());
  {
    std::lock_guard g(id_lock);
    // Stored before any proposal is made, so the handler can't see an order while the id is still
    // missing.
    credential_id = issued->summary.credential_id;
  }
  const auto port = gateway->port();

  (void)http_post(port, token,
                  R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
                  R"("capabilities":{},"clientInfo":{"name":"e2e","version":"1"}}})");
  auto proposed = data_of(http_post(
      port, token,
      call(
          2, "quillmarch_propose_order",
          R"({"coin":"BTC","side":"buy","price":"100","size":"0.01","reduce_only":false,"tif":"gtc","reason":"e2e"})")));
  ASSERT_TRUE(proposed.is_object());
  // The call returns as soon as the proposal is queued; it doesn't wait for the human.
  EXPECT_EQ(proposed.at("state").as_string(), "awaiting_human");
  {
    std::lock_guard g(id_lock);
    proposal_id = std::string(proposed.at("proposal_id").as_string());
  }
  // A copy for the test body, which can then use the id without taking the lock.
  const std::string id = proposal_id;

  // Waits up to about 2 seconds. qWait runs the event loop, without which neither the drained
  // request nor the card's refresh would be processed.
  for (int i = 0; i < 200 && !card->isVisible(); ++i) QTest::qWait(10);
  ASSERT_TRUE(card->isVisible());
  EXPECT_EQ(posts.load(), 0);
  // Must stay above kClickGuard: at 600 ms the click passes the 500 ms limit, while an earlier one
  // would be ignored. A single click is enough because the configuration trades on testnet.
  QTest::qWait(600);  // the card has been in view long enough for a deliberate click
  QTest::mouseClick(card->findChild<QPushButton*>("mcp-proposal-approve"), Qt::LeftButton);

  std::string state;
  // The wait between the requests keeps the event loop running, and `3 + i` gives each request its
  // own id after 1 and 2. Any terminal state ends the loop, so a refusal fails at once on the
  // state check and not after 500 rounds.
  for (int i = 0; i < 500 && state != "submitted"; ++i) {
    QTest::qWait(10);
    auto got = data_of(
        http_post(port, token, call(3 + i, "quillmarch_get_order_proposal", R"({"proposal_id":")" + id + R"("})")));
    if (!got.is_object()) break;
    state = std::string(got.at("state").as_string());
    if (got.at("terminal").as_bool()) {
      // 42 is the "oid" the loopback exchange answered with, so the id has come all the way back
      // to the client.
      EXPECT_EQ(got.at("order_id").as_int64(), 42);
      break;
    }
  }
  EXPECT_EQ(state, "submitted");
  EXPECT_EQ(posts.load(), 1);
  EXPECT_TRUE(audited.load());
  // The broker publishes the terminal state before it writes the terminal audit row (outside its
  // lock), so the row may land a moment after the state reads "submitted".
  const auto terminal_rows = [&] {
    return count(base / "ai_proposal_audit.db",
                 "SELECT count(*) FROM ai_proposal_audit WHERE canonical_proposal_id = ?1 AND terminal_state = "
                 "'submitted' AND order_id = 42",
                 id);
  };
  // Allows about 2 seconds for the row to land; the exact count of 1 is checked afterwards, so a
  // duplicate row fails too.
  for (int i = 0; i < 200 && terminal_rows() == 0; ++i) QTest::qWait(10);
  EXPECT_EQ(terminal_rows(), 1);
  EXPECT_EQ(count(base / "audit.db",
                  "SELECT count(*) FROM order_audit WHERE proposal_id = ?1 AND source = 'mcp_proposed_human_approved' "
                  "AND ok = 1",
                  id),
            1);

  (void)std::move(*gateway).shutdown();
}

TEST(EndToEnd, ApprovedProposalReachesTheExchangeOnceAfterBothAudits) {
  // An in-memory keychain lets this case run without any system service.
  keychain::MemoryKeychain keys;
  approved_proposal_reaches_the_exchange_once_after_both_audits(keys);
}

// The same with the system keychain (gnome-keyring on a private session bus): the key is
// imported on the main thread and read for signing on the order worker after the click.
TEST(EndToEnd, ApprovedProposalIsSignedWithTheSystemKeychain) {
  // The outer process only starts the case again inside a private session with an unlocked keyring
  // and returns; the lines below run in that child.
  if (!testkit::in_secret_service_child())
    return testkit::run_case_in_session(testkit::SecretServiceSession::Keyring::Unlocked);
  (void)qt_testing::app();
  // Kept in this scope so that the keychain outlives the wallet and executor inside the call, and
  // also the final wait.
  const auto keys = keychain::make_system_keychain();
  approved_proposal_reaches_the_exchange_once_after_both_audits(*keys);
  // What the keychain library still delivers after the last call is delivered before the end.
  QTest::qWait(500);
}

}  // namespace
