// The live-position load against a loopback information endpoint: the main account and every
// listed venue, at most eight venue requests at once, partial and total failures, the limit.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include <boost/json.hpp>

#include <hl_common/network.hpp>
#include <quillmarch/smart_money/hyperdash_live.hpp>
#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>

namespace hp = quillmarch::smart_money::hyperdash_panel;
using namespace std::chrono_literals;

namespace {

// Builds an account state from the recorded fixture, keeping just its first position and
// overwriting coin, size and PnL. The numbers are passed as strings.
std::string state_with(const std::string& coin, const std::string& szi, const std::string& pnl) {
  auto doc = boost::json::parse(testkit::read_file(QM_FIXTURE_DIR "/exchange/get_user_state.json"));
  auto state = doc.as_object()["response"].as_object();
  auto positions = state["assetPositions"].as_array();
  auto first = positions.at(0).as_object();
  first["position"].as_object()["coin"] = coin;
  first["position"].as_object()["szi"] = szi;
  first["position"].as_object()["unrealizedPnl"] = pnl;
  state["assetPositions"] = boost::json::array{first};
  state["crossMaintenanceMarginUsed"] = "0.0";
  state["time"] = 1;
  return boost::json::serialize(state);
}

// Builds the venue list reply: a leading null entry, n named venues, a blank name and a repeat.
// For n = 20 that is 23 entries, of which 20 should be queried.
std::string venues(int n) {
  boost::json::array list{nullptr};
  auto add = [&](std::string name) {
    list.push_back({{"name", name},
                    {"fullName", name},
                    {"deployer", "0x0000000000000000000000000000000000000001"},
                    {"oracleUpdater", nullptr},
                    {"feeRecipient", nullptr},
                    {"assetToStreamingOiCap", boost::json::array{}},
                    {"assetToFundingMultiplier", boost::json::array{}}});
  };
  for (int i = 0; i < n; ++i) add("v" + std::to_string(i));
  add("  ");  // blank: never queried
  add("v1");  // repeated: queried once
  return boost::json::serialize(list);
}

// A loopback exchange that answers three kinds of request: the venue list, the main account's
// state and one venue's state. It redirects the process-wide Mainnet endpoints to itself while it
// lives, so a test must create it before loading. Failures and delay are set through its fields
// before load is called.
struct Exchange {
  testkit::HttpServer server;
  std::atomic<int> venue_requests{0};
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  std::atomic<bool> main_fails{false}, venue_list_fails{false};
  std::chrono::milliseconds venue_delay{200};

  Exchange() {
    server.set_handler([this](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
      auto body = boost::json::parse(r.body).as_object();
      const std::string type(body["type"].as_string());
      if (type == "perpDexs") {
        if (venue_list_fails) return testkit::HttpReply::text("busy", 500);
        return testkit::HttpReply::json(venues(20));
      }
      if (type != "clearinghouseState") return std::nullopt;
      // A state request without a dex field is for the main account; it is neither counted nor
      // delayed.
      if (!body.contains("dex")) {
        if (main_fails) return testkit::HttpReply::text("down", 500);
        return testkit::HttpReply::json(state_with("BTC", "0.5", "3"));
      }
      const std::string dex(body["dex"].as_string());
      ++venue_requests;
      {
        std::lock_guard lock(mu);
        arrivals.push_back(std::chrono::steady_clock::now());
      }
      // v3 always fails, to give exactly one partial failure. v7 has a PnL of 9 against 1 for the
      // other venues and 3 for the main account, so the sort has one clear winner.
      auto reply = dex == "v3" ? testkit::HttpReply::text("no", 500)
                               : testkit::HttpReply::json(state_with("CL", "-2", dex == "v7" ? "9" : "1"));
      reply.delay = venue_delay;  // answered later, without holding the server
      return reply;
    });
    hl_common::set_endpoints(hl_common::Network::Mainnet, {server.url(), "ws://127.0.0.1:9"});
  }
  ~Exchange() { hl_common::reset_endpoints(); }

  // The most venue requests that arrived within less than one answer delay of each other: a
  // request can only start when an earlier one has been answered once the limit is reached.
  int peak() {
    std::lock_guard lock(mu);
    int best = 0;
    for (auto t : arrivals) {
      int n = 0;
      for (auto u : arrivals)
        if (u >= t && u < t + venue_delay * 3 / 4) ++n;
      best = std::max(best, n);
    }
    return best;
  }

  // Turns the callback into a blocking call. The callback must come exactly once: without it get()
  // waits forever, and a second set_value would throw.
  hp::PositionMessage load(std::chrono::milliseconds timeout = 15s) {
    std::promise<hp::PositionMessage> done;
    auto got = done.get_future();
    hp::start_position_load("0x00000000000000000000000000000000000000aa", timeout,
                            [&done](hp::PositionMessage m) { done.set_value(std::move(m)); });
    return got.get();
  }
};

}  // namespace

TEST(HyperdashPositions, EveryVenueAtMostEightAtOnce) {
  Exchange ex;
  auto m = ex.load();
  ASSERT_TRUE(m.result) << m.result.error();
  EXPECT_FALSE(m.timed_out);
  // The null, the blank and the second v1 add no request, while the failing v3 is still counted.
  EXPECT_EQ(ex.venue_requests.load(), 20);
  EXPECT_LE(ex.peak(), static_cast<int>(hp::kMaxVenueRequests));
  // Requests sent one after another would arrive at least 200 ms apart and give a peak of 1.
  EXPECT_GE(ex.peak(), 2);  // the venues do run side by side
  // 1 main + 19 venues answered; v3 failed.
  EXPECT_EQ(m.result->positions.size(), 20u);
  EXPECT_EQ(m.result->warning, hp::partial_warning(1));
  EXPECT_EQ(m.result->positions.front().unrealized_pnl, 9.0);  // the largest |PnL| first
  EXPECT_NE(m.result->positions.front().coin.find("CL"), std::string::npos);
}

TEST(HyperdashPositions, FailuresAndTheTimeLimit) {
  {
    Exchange ex;
    // With both the main account and the venue list failing nothing can be shown, so the load
    // gives an error that names both sources instead of a warning.
    ex.venue_list_fails = true;
    ex.main_fails = true;
    auto m = ex.load();
    ASSERT_FALSE(m.result);
    EXPECT_TRUE(m.result.error().starts_with("主合约账户：")) << m.result.error();
    EXPECT_NE(m.result.error().find("；builder dex 列表："), std::string::npos) << m.result.error();
  }
  {
    Exchange ex;
    ex.venue_delay = 1s;
    // The main account and the venue list answer at once, but the venues need 1 s against a limit
    // of 200 ms. The load then ends in an error, not in a partial result.
    auto m = ex.load(200ms);
    ASSERT_FALSE(m.result);
    EXPECT_TRUE(m.timed_out);
    // The message gives the limit in whole seconds, so 200 ms reads as 0.
    EXPECT_EQ(m.result.error(), "当前仓位读取超过 0 秒，请重新悬停该地址重试");
    // Below the venues' delay of 1 s, which shows that the load did not wait for their answers.
    EXPECT_LT(m.elapsed_ms, 1000u);
  }
}
