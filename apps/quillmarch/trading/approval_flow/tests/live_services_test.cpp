/*
 * Drives the object returned by `af::live_services` against a local HTTP server standing in for
 * the Mainnet endpoint, with an in-memory keychain and an audit database in a temporary directory.
 * The server's handler records each request body and how many audit rows exist at that moment,
 * which lets a test prove the order of auditing and sending. The cases cover an accepted and a
 * refused submission, an audit store that cannot open, and the liveness check with and without a
 * pending key.
 */
#include <quillmarch/approval_flow.hpp>

#include <atomic>
#include <mutex>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/network.hpp>
#include <hl_exchange/signing.hpp>
#include <hl_exchange/user_signed.hpp>
#include <hl_exchange_approve_agent/approve_agent.hpp>
#include <keychain/keychain.hpp>
#include <quillmarch/audit.hpp>
#include <quillmarch/wallet.hpp>
#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace af = quillmarch::approval_flow;
namespace us = hl_exchange::user_signed;

constexpr std::string_view kSigningKey = "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";

af::VerifiedStep signed_agent_step() {
  auto action =
      hl_exchange_approve_agent::approve_agent_action("0x2222222222222222222222222222222222222222", 5, "quillmarch");
  // Both edits come before the digest, so the signature covers the action as it will be sent.
  // EXPECT is used because ASSERT needs a function returning void.
  EXPECT_TRUE(us::retarget_user_signed_action(action, hl_common::Network::Mainnet));
  EXPECT_TRUE(us::restamp_signature_chain_id(action, "0x1"));
  auto sig = hl_exchange::signing::sign_digest(kSigningKey, *us::user_signed_digest(action));
  return af::VerifiedStep{"approve_agent", std::move(action), *sig};
}

// Member order matters: `kc` and `dir` precede the members built from them, and `server` comes
// last so it is destroyed before the state its handler uses.
struct LiveSubmit : ::testing::Test {
  void SetUp() override {
    hl_common::set_endpoints(hl_common::Network::Mainnet, {server.url(), "ws://127.0.0.1:1/ws"});
    server.set_handler([this](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
      std::lock_guard l(m);
      bodies.push_back(r.body);
      // Runs with `m` held, so `rows()` must not lock it.
      rows_at_send = rows().size();
      return testkit::HttpReply::json(reply);
    });
  }
  // The endpoint override outlives the fixture object unless reset here.
  void TearDown() override { hl_common::reset_endpoints(); }
  // A failed read also gives an empty list, so it looks the same as no rows.
  std::vector<quillmarch::audit::AuditRow> rows() {
    auto r = slot.with([](quillmarch::audit::Audit& a) { return a.recent_rows(10); });
    return r ? *r : std::vector<quillmarch::audit::AuditRow>{};
  }

  testkit::TempDir dir;
  keychain::MemoryKeychain kc;
  quillmarch::wallet::Wallet wallet{kc};
  quillmarch::audit::AuditSlot slot{dir / "audit.db"};
  std::mutex m;
  std::vector<std::string> bodies;
  std::size_t rows_at_send = 0;
  std::string reply = R"({"status":"ok","response":{"type":"default"}})";
  testkit::HttpServer server;
};

// Audited before sending; what is sent is the stamped action with the wallet's signature.
TEST_F(LiveSubmit, AuditsThenSendsTheStampedAction) {
  auto svc = af::live_services(wallet, slot);
  auto step = signed_agent_step();
  auto ok = svc->submit(hl_common::Network::Mainnet, step);
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(rows_at_send, 1u);
  auto sent = boost::json::parse(bodies[0]);
  EXPECT_EQ(sent.at("action").at("signatureChainId"), "0x1");
  EXPECT_EQ(sent.at("action").at("hyperliquidChain"), "Mainnet");
  EXPECT_EQ(sent.at("signature").at("r"), boost::json::value(step.signature.r));
  auto audit = rows();
  // Still one row, as at send time: the outcome belongs to the row written beforehand, not to a
  // second one.
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0].source, "approval_ceremony");
  EXPECT_EQ(audit[0].kind, "approve_agent");
  EXPECT_EQ(audit[0].ok, true);

  // The handler reads `reply` on each request, so this changes the next answer.
  reply = R"({"status":"err","response":"User or API Wallet does not exist."})";
  auto r = svc->submit(hl_common::Network::Mainnet, step);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "交易所拒绝：" + reply);
  // The newest row comes first, so `front()` is the refused attempt.
  EXPECT_EQ(rows().front().ok, false);
}

TEST_F(LiveSubmit, NothingIsSentWithoutAnAuditRow) {
  quillmarch::audit::AuditSlot broken(dir.path());  // a directory cannot be opened as a database
  auto svc = af::live_services(wallet, broken);
  auto r = svc->submit(hl_common::Network::Mainnet, signed_agent_step());
  ASSERT_FALSE(r);
  EXPECT_TRUE(bodies.empty());
}

TEST_F(LiveSubmit, NoKeyIsNoLiveAgent) {
  auto svc = af::live_services(wallet, slot);
  EXPECT_FALSE(svc->agent_alive(hl_common::Network::Mainnet, false));
  EXPECT_FALSE(svc->agent_alive(hl_common::Network::Mainnet, true));
  EXPECT_TRUE(bodies.empty());
  // A pending key whose no-op the exchange accepts is alive.
  ASSERT_TRUE(wallet.ensure_pending());
  // `true` asks about the pending key; the fixture's default reply is the acceptance.
  EXPECT_TRUE(svc->agent_alive(hl_common::Network::Mainnet, true));
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(boost::json::parse(bodies[0]).at("action").at("type"), "noop");
}

}  // namespace
