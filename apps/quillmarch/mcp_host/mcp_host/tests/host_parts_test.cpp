/*
 * Builds the host parts on a live io_context thread and calls the resulting module the way a
 * gateway would. One test breaks one audit at a time and expects reads to answer while order
 * proposals are refused. The other takes the approval receiver twice and expects the process to
 * die. Tool replies arrive through a callback, so a helper turns each into a blocking result, and
 * log text is captured through the process-wide sink.
 */
#include <future>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <json_io/value.hpp>
#include <log_sink/log_sink.hpp>
#include <quillmarch/ai_proposal_audit.hpp>
#include <quillmarch/mcp_host_parts.hpp>
#include <testkit/temp_dir.hpp>
#include <vorn_mcp/quillmarch_module.hpp>

namespace {

namespace mh = quillmarch::mcp_host;
namespace q = vorn_mcp::modules::quillmarch;
using namespace std::chrono_literals;

// Member order matters: the thread is declared last, so io and its work guard exist before run()
// starts, and the guard keeps run() from returning while the queue is empty. The destructor must
// join, since destroying a joinable std::thread terminates the process.
struct PartsLoop {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread{[this] { io.run(); }};
  ~PartsLoop() {
    work.reset();
    io.stop();
    thread.join();
  }
};

// The sink is global and its lambda holds `this`, so the destructor uninstalls it. The mutex is
// there because a message may be logged from the loop thread while the test reads `all`.
struct Logs {
  std::mutex m;
  std::string all;
  Logs() {
    log_sink::set_sink([this](log_sink::Level, std::string_view target, std::string_view msg) {
      std::lock_guard g(m);
      all += std::string(target) + ": " + std::string(msg) + "\n";
    });
  }
  ~Logs() { log_sink::set_sink({}); }
};

// The reply may come on another thread; the promise carries it back to the test thread. The
// callback must run once only, as a second set_value would throw.
mcp::CallToolResult call_tool(const q::QuillmarchModule& module, std::string_view tool, std::string_view args) {
  std::promise<mcp::CallToolResult> p;
  auto f = p.get_future();
  const json_io::JsonValue parsed(*json_io::parse_value(args));
  module.call_authenticated(tool, &parsed, q::TradeProposalIdentity{"principal-1", "cred-1", std::nullopt},
                            mcp::CancellationToken(), [&](mcp::CallToolResult r) { p.set_value(std::move(r)); });
  EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
  return f.get();
}

// The text of the result envelope's error code, or "" for a success.
std::string code_of(const mcp::CallToolResult& r) {
  const auto text = r.text_content.empty() ? std::string() : r.text_content[0];
  const auto at = text.find(R"("code":")");
  if (at == std::string::npos) return "";
  // The marker is 8 characters long. In {"code":"X"} it is found at 1, the value starts at 9 and
  // the closing quote is at 10, so the length is 10 - 1 - 8 = 1.
  return text.substr(at + 8, text.find('"', at + 8) - at - 8);
}

TEST(HostParts, AnUntrustedAuditClosesTradingButReadsStillAnswer) {
  struct Case {
    const char* what;
    bool order_audit_healthy;
    bool proposal_store_opens;
    const char* log;
  };
  // Each case leaves the other audit healthy, so either failure alone must be enough to latch
  // trading closed.
  const Case cases[] = {
      {"order audit unopenable", false, true,
       "canonical order audit failed to initialize; MCP trading is latched closed"},
      {"proposal audit unopenable", true, false,
       "canonical proposal audit startup reconciliation failed; trading is latched closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Logs logs;
    testkit::TempDir dir;
    // A directory sitting where the database file belongs makes the store impossible to open.
    if (!c.proposal_store_opens) std::filesystem::create_directories(dir / "ai_proposal_audit.db");
    quillmarch::ai_proposal_audit::AuditSlot slot(dir / "ai_proposal_audit.db");
    PartsLoop loop;
    mh::HostPartsOptions options;
    options.config_dir = dir.path();
    options.proposal_slot = &slot;
    options.order_audit_healthy = [h = c.order_audit_healthy] { return h; };
    mh::ReadSources reads;
    // The other sources keep their defaults; the one read made below succeeds without them.
    reads.now_ms = [] { return std::uint64_t{1}; };
    options.reads = reads;
    // Locals go in reverse order: the parts are destroyed while the loop still runs, then the loop
    // is joined, and the slot, directory and log sink outlive both.
    auto parts = mh::QuillmarchHostParts::create(loop.io, std::move(options));
    EXPECT_TRUE(parts.proposal_audit->latch_closed());
    {
      std::lock_guard g(logs.m);
      EXPECT_NE(logs.all.find(std::string("mcp: ") + c.log), std::string::npos) << logs.all;
    }
    const auto providers = parts.providers();
    ASSERT_EQ(providers.size(), 1u);
    const auto& module = dynamic_cast<const q::QuillmarchModule&>(*providers[0]);

    EXPECT_EQ(code_of(call_tool(module, "quillmarch_get_workspace_context", "{}")), "");
    const auto refused = call_tool(module, "quillmarch_propose_order",
                                   R"({"coin":"BTC","side":"buy","price":"100","size":"0.01","reduce_only":false,)"
                                   R"("tif":"gtc","reason":"r"})");
    EXPECT_EQ(code_of(refused), "QUILLMARCH_UNAVAILABLE");
    EXPECT_NE(refused.text_content.at(0).find("proposal audit is unavailable; proposal was not accepted"),
              std::string::npos);
  }
}

TEST(HostPartsDeathTest, TheApprovalReceiverIsTakenOnce) {
  // The statement starts a thread, so the child re-executes the test binary instead of continuing
  // from a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        testkit::TempDir dir;
        quillmarch::ai_proposal_audit::AuditSlot slot(dir / "p.db");
        PartsLoop loop;
        mh::HostPartsOptions options;
        options.config_dir = dir.path();
        options.proposal_slot = &slot;
        options.order_audit_healthy = [] { return true; };
        options.reads = mh::ReadSources{};
        auto parts = mh::QuillmarchHostParts::create(loop.io, std::move(options));
        (void)parts.take_approval_receiver();
        (void)parts.take_approval_receiver();
      },
      "Quillmarch approval receiver may only be installed once");
}

}  // namespace
