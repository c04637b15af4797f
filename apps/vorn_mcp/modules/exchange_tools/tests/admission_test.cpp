#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include <vorn_mcp/admission.hpp>

namespace {

using namespace std::chrono_literals;
using namespace vorn_mcp::modules::common;

struct Outcome {
  std::promise<std::string> text;
  int upstream_calls = 0;
};

// Runs one admission whose upstream answers {} at once; returns the envelope text.
std::string run(std::shared_ptr<ConcurrencyLimiter> limiter, std::shared_ptr<vorn_mcp::policy::WeightGate> gate,
                std::uint32_t weight, mcp::CancellationToken token, int* upstream_calls,
                std::chrono::milliseconds timeout = 100ms) {
  std::promise<std::string> p;
  Admission a;
  a.limiter = std::move(limiter);
  a.gate = std::move(gate);
  a.weight = weight;
  a.timeout = timeout;
  a.token = std::move(token);
  a.operation = "meta";
  a.upstream = [upstream_calls](UpstreamDone done) {
    ++*upstream_calls;
    done(json_io::JsonValue());
    return UpstreamHandle{};
  };
  a.on_response = [](json_io::JsonValue v) { return success_result(std::move(v)); };
  a.done = [&p](mcp::CallToolResult r) { p.set_value(r.text_content.at(0)); };
  admit_and_run(std::move(a));
  return p.get_future().get();
}

std::string code_of(const std::string& envelope) {
  auto at = envelope.find(R"("code":")");
  if (at == std::string::npos) return "OK";
  return envelope.substr(at + 8, envelope.find('"', at + 8) - at - 8);
}

TEST(VornAdmission, PermitWeightDeadlineAndCancellation) {
  auto limiter = ConcurrencyLimiter::create(1);
  auto gate = vorn_mcp::policy::WeightGate::create(60s, 4);
  int upstream = 0;
  EXPECT_EQ(code_of(run(limiter, gate, 2, {}, &upstream)), "OK");
  EXPECT_EQ(limiter->available(), 1u);
  // Every permit taken: the call waits until its deadline and never reaches upstream.
  {
    auto held = limiter->try_acquire_or_wait([](bool) { return false; });
    ASSERT_TRUE(held);
    EXPECT_EQ(code_of(run(limiter, gate, 2, {}, &upstream, 60ms)), "DEADLINE_EXCEEDED");
    // Cancelled while waiting for a permit.
    mcp::CancellationToken token;
    std::thread canceller([token] {
      std::this_thread::sleep_for(20ms);
      token.cancel();
    });
    EXPECT_EQ(code_of(run(limiter, gate, 2, token, &upstream, 5s)), "CANCELLED");
    canceller.join();
  }
  EXPECT_EQ(limiter->available(), 1u);  // the waiters that gave up declined the permit
  EXPECT_EQ(upstream, 1);
  // Weight refused: the permit comes back at once, nothing is spent.
  EXPECT_EQ(code_of(run(limiter, gate, 3, {}, &upstream)), "RATE_LIMITED");
  EXPECT_EQ(limiter->available(), 1u);
  EXPECT_EQ(code_of(run(limiter, gate, 2, {}, &upstream)), "OK");
  // A token that already fired wins over everything else.
  mcp::CancellationToken fired;
  fired.cancel();
  EXPECT_EQ(code_of(run(limiter, gate, 0, fired, &upstream)), "CANCELLED");
  EXPECT_EQ(upstream, 2);
  // A closed limiter is the gateway's own failure.
  limiter->close();
  EXPECT_EQ(code_of(run(limiter, nullptr, 0, {}, &upstream)), "INTERNAL");
}

}  // namespace
