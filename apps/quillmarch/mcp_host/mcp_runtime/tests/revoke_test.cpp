// A proposal awaiting the trader is revoked when its credential is revoked in the store: the
// embedded gateway's lifecycle hook reaches the broker, the card leaves the window and nothing
// is sent to the exchange.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <fstream>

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
#include <quillmarch/mcp_runtime.hpp>
#include <quillmarch/mcp_ui_standin.hpp>
#include <quillmarch/wallet.hpp>
#include <testkit/http_server.hpp>
#include <testkit/port.hpp>
#include <testkit/temp_dir.hpp>
#include <vorn_mcp/credentials.hpp>
#include <vorn_mcp/quillmarch_broker.hpp>
#include <vorn_mcp/quillmarch_proposal.hpp>
#include <vorn_mcp/quillmarch_ui.hpp>

namespace {

namespace bj = boost::json;
namespace mh = quillmarch::mcp_host;
namespace rt = quillmarch::mcp_runtime;
using namespace std::chrono_literals;

constexpr std::string_view kAgentKey = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";

// Sends one request over a plain blocking socket and returns the response body, without looking at
// the HTTP status. The result is empty when the connection fails or no end of headers arrives.
std::string post_mcp(std::uint16_t port, const std::string& token, const std::string& body) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return {};
  }
  // "Connection: close" lets the loop below take the end of the stream as the end of the response,
  // so no length has to be parsed.
  const std::string req = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nAuthorization: Bearer " + token +
                          "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n"
                          "Content-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string data;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // Waits at most 10 s for each piece; on a timeout the bytes received so far are used.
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

// Points LOCALAPPDATA at a temporary directory for the life of the object, then restores the old
// value, or removes the variable if there was none.
struct RevokeAppData {
  testkit::TempDir dir{"qm-revoke"};
  std::optional<std::string> saved;
  RevokeAppData() {
    // Copied into a string because the pointer from getenv may stop being valid once setenv
    // changes the variable.
    if (const char* old = std::getenv("LOCALAPPDATA")) saved = old;
    ::setenv("LOCALAPPDATA", dir.path().c_str(), 1);
  }
  ~RevokeAppData() {
    // The endpoints set by the test are process-wide too, so they are undone here even when an
    // assertion ends the test early.
    hl_common::reset_endpoints();
    if (saved)
      ::setenv("LOCALAPPDATA", saved->c_str(), 1);
    else
      ::unsetenv("LOCALAPPDATA");
  }
};

TEST(EmbeddedMcpRevoke, RevokedCredentialRevokesItsWaitingProposal) {
  (void)qt_testing::app();
  RevokeAppData local;
  const auto base = local.dir.path() / "quillmarch";
  std::filesystem::create_directories(base);
  // Written before the host parts are created over the same directory.
  std::ofstream(base / "config.json") << R"({"version":1,"ai_trading_mode":"testnet","ai_gate":{"rate_per_min":100}})";

  testkit::HttpServer exchange;
  // Counts requests to /exchange, the path an order would take; the test ends by requiring zero.
  std::atomic<int> posts{0};
  exchange.set_handler([&](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
    if (r.target == "/exchange") {
      ++posts;
      return testkit::HttpReply::json(R"({"status":"err","response":"unexpected"})");
    }
    return testkit::HttpReply::json("null");
  });
  // Both networks lead to the local server, so an order sent to the wrong one would be counted as
  // well.
  hl_common::set_endpoints(hl_common::Network::Testnet, {exchange.url(), "ws://127.0.0.1:1/ws"});
  hl_common::set_endpoints(hl_common::Network::Mainnet, {exchange.url(), "ws://127.0.0.1:1/ws"});

  keychain::MemoryKeychain keys;
  quillmarch::wallet::Wallet wallet(keys);
  std::string pasted(kAgentKey);
  // With a key imported, has_wallet answers true for the proposal checks.
  ASSERT_TRUE(wallet.import_key(pasted));
  quillmarch::audit::AuditSlot order_audit(base / "audit.db");
  quillmarch::ai_proposal_audit::AuditSlot proposal_audit(base / "ai_proposal_audit.db");
  quillmarch::order_exec::Services exec_services;
  exec_services.wallet = &wallet;
  exec_services.audit = &order_audit;
  exec_services.trading_address = [] { return std::optional<std::string>(); };
  exec_services.builder_address = [] { return std::optional<std::string>(); };
  quillmarch::order_exec::Executor executor(exec_services);
  quillmarch::ai_gate::Gate gate;

  boost::asio::io_context host_io;
  // Keeps run() from returning while the context has no work. The context needs its own thread
  // because the test thread is busy with the Qt event loop and with blocking requests.
  auto work = boost::asio::make_work_guard(host_io);
  std::thread host_thread([&] { host_io.run(); });

  mh::HostPartsOptions options;
  options.config_dir = base;
  options.proposal_slot = &proposal_audit;
  options.order_audit_healthy = [&] { return order_audit.canonical_healthy(); };
  auto services = mh::ExecutionServices::live();
  // The services borrow the gate, wallet and executor. These are declared before parts and
  // therefore outlive it.
  services.gate = &gate;
  services.has_wallet = [&] { return wallet.has_wallet(); };
  // Answers from a oneshot that is already filled, so no market request is made. The mark of 100
  // equals the price proposed below.
  services.fetch_perps = [](hl_common::Network) {
    quillmarch::market_data::MarketRow row;
    row.name = "BTC";
    row.mark = 100;
    auto [tx, rx] = channel::oneshot<quillmarch::market_data::RowsResult>();
    (void)std::move(tx).send(quillmarch::market_data::MarketRows{row});
    return std::move(rx);
  };
  // Wired to the real executor on purpose: if the proposal were executed, the order could reach
  // the local exchange and be counted, instead of vanishing in a stub.
  services.place_order = [&](hl_common::Network n, quillmarch::order_gate::OrderDraft d, std::string_view source,
                             std::optional<quillmarch::order_exec::OrderAuditCorrelation> c) {
    return executor.place_order_with_correlation(n, std::move(d), source, std::move(c));
  };
  options.execution = services;
  auto parts = mh::QuillmarchHostParts::create(host_io, std::move(options));
  // The receiver is handed to the approval view before the overlay is made and before a proposal
  // can arrive.
  quillmarch::mcp_approval::install(parts.take_approval_receiver());
  QWidget window;
  window.resize(900, 600);
  QWidget* card = quillmarch::mcp_approval::overlay(&window);
  window.show();

  auto providers = parts.providers();
  providers.push_back(
      std::make_shared<const vorn_mcp::modules::quillmarch_ui::QuillmarchUiModule>(rt::closed_ui_provider()));
  const auto port = testkit::free_loopback_port();
  // Gets the same broker that the tools use, which is how a credential change seen by the gateway
  // can reach a waiting proposal.
  auto gateway = rt::EmbeddedMcpRuntime::start(std::move(providers), parts.broker, {base, port});
  ASSERT_TRUE(std::holds_alternative<rt::McpReady>(rt::status()));

  // A second handle on the credential file under the gateway's directory, opened while the gateway
  // runs. Creating and revoking both go through the file, not through a call on the gateway.
  auto store = vorn_mcp::credentials::CredentialStore::open_or_create_with_parent_policy(
      rt::McpPaths::under(base).credential_store_file, true);
  ASSERT_TRUE(store);
  auto issued = store->create({"agent", vorn_mcp::access::Toolset::FullSafe, {"trade:propose"}, std::nullopt});
  ASSERT_TRUE(issued) << issued.error().text();
  const std::string token(issued->token.view());

  (void)post_mcp(port, token,
                 R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
                 R"("capabilities":{},"clientInfo":{"name":"revoke","version":"1"}}})");
  const std::string reply = post_mcp(
      port, token,
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"quillmarch_propose_order","arguments":)"
      R"({"coin":"BTC","side":"buy","price":"100","size":"0.01","reduce_only":false,"tif":"gtc","reason":"r"}}})");
  const auto data = bj::parse(reply).at("result").at("structuredContent").at("data");
  // post_mcp blocks the GUI thread, so this answer arrived without the window's help: the tool
  // call returns at once with a waiting proposal.
  ASSERT_EQ(data.at("state").as_string(), "awaiting_human") << reply;
  const std::string id(data.at("proposal_id").as_string());
  // Allows up to 2 s in steps of 10 ms. QTest::qWait runs the event loop, which the card needs to
  // appear; a plain sleep would not.
  for (int i = 0; i < 200 && !card->isVisible(); ++i) QTest::qWait(10);
  ASSERT_TRUE(card->isVisible());

  {
    // The lock covers the load and the write together, so another writer cannot slip in between.
    // The enclosing block ends before the polling starts, which releases it.
    auto lock = store->open_lock(true);
    ASSERT_TRUE(lock);
    auto m = store->load_manifest();
    ASSERT_TRUE(m);
    for (auto& c : m->credentials)
      if (c.credential_id == issued->summary.credential_id) c.revoked_at_ms = 1;
    ASSERT_TRUE(store->write_manifest(*m));
  }

  std::string state;
  // Up to 500 rounds of 10 ms, about 5 s, for the gateway to notice the change and tell the
  // broker.
  for (int i = 0; i < 500 && state != "revoked"; ++i) {
    QTest::qWait(10);
    // Asks as the principal that made the proposal, using the id from the issued credential.
    auto p = parts.broker->get_order_proposal(issued->summary.principal_id, id);
    if (p) {
      state = vorn_mcp::modules::quillmarch::to_json_text(p->state);
      if (state == "revoked") {
        EXPECT_EQ(p->status_message, "credential invalidated: CredentialRevoked");
      }
    }
  }
  EXPECT_EQ(state, "revoked");
  for (int i = 0; i < 200 && card->isVisible(); ++i) QTest::qWait(10);
  EXPECT_FALSE(card->isVisible());
  EXPECT_EQ(posts.load(), 0);

  // The gateway stops first so that no further tool call reaches the broker; then the parts get 2
  // s to finish while host_io still runs. Only after that is the context stopped and its thread
  // joined, since destroying a joinable std::thread ends the process.
  gateway.shutdown_inner();
  parts.shutdown(2s);
  work.reset();
  host_io.stop();
  host_thread.join();
}

}  // namespace
