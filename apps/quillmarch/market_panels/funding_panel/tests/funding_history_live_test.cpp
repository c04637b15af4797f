/*
 * Runs the live source's history request against a local HTTP server, once with a recorded reply
 * and once with a handle dropped early. Both tests redirect the Mainnet endpoints before asking
 * and reset them at the end, since that setting is shared by the process.
 */
#include <future>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/network.hpp>
#include <quillmarch/funding_data.hpp>
#include <quillmarch/funding_panel.hpp>
#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>

namespace fp = quillmarch::funding_panel;

namespace {

// The recorded fundingHistory reply for BTC, answered to every fundingHistory request.
std::string recorded_history() {
  // The fixture wraps the exchange's answer in a "response" field; only that part is served as the
  // body.
  const auto doc = boost::json::parse(testkit::read_file(QM_FIXTURE_DIR "/exchange/get_funding_history_None-1.json"));
  return boost::json::serialize(doc.at("response"));
}

// Runs the answer where it arrives (a runtime thread); the test waits on a promise.
const auto kInline = [](std::function<void()> fn) { fn(); };

}  // namespace

TEST(FundingHistoryLive, RecordedReplyReachesThePanelAsPoints) {
  testkit::HttpServer server;
  const std::string reply = recorded_history();
  server.set_handler([&](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
    // Anything but a funding history request gets 404, so a wrong request type cannot pass as a
    // success.
    if (r.body.find("\"fundingHistory\"") == std::string::npos) return testkit::HttpReply{404};
    testkit::HttpReply out;
    out.body = reply;
    out.headers.emplace_back("Content-Type", "application/json");
    return out;
  });
  hl_common::set_endpoints(hl_common::Network::Mainnet, {server.url(), "ws://127.0.0.1:1/ws"});
  auto source = fp::live_source(kInline);
  std::promise<std::pair<std::string, fp::HistoryReply>> got;
  // The handle has to stay alive until the future is ready, because LiveSource delivers nothing
  // once it is released.
  auto handle = source->history("BTC", 1'681'923'833'000, [&](std::string coin, fp::HistoryReply r) {
    got.set_value({std::move(coin), std::move(r)});
  });
  auto fut = got.get_future();
  // The bounded wait turns a missing answer into a failure instead of a test that hangs.
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto [coin, r] = fut.get();
  EXPECT_EQ(coin, "BTC");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->size(), 1038u);
  const auto points = quillmarch::funding_data::history_points(*r);
  ASSERT_EQ(points.size(), 1038u);
  EXPECT_DOUBLE_EQ(points.front().second, -0.00061334);
  // Comparing parsed JSON makes the order of keys and the spacing of the request irrelevant.
  const auto sent = boost::json::parse(server.requests().at(0).body);
  EXPECT_EQ(sent, boost::json::parse(R"({"type":"fundingHistory","coin":"BTC","startTime":1681923833000})"));
  hl_common::reset_endpoints();
}

TEST(FundingHistoryLive, ADroppedRequestDeliversNothing) {
  testkit::HttpServer server;
  testkit::HttpReply slow;
  slow.body = "[]";
  slow.delay = std::chrono::milliseconds(300);
  server.set_default_reply(slow);
  hl_common::set_endpoints(hl_common::Network::Mainnet, {server.url(), "ws://127.0.0.1:1/ws"});
  auto source = fp::live_source(kInline);
  // Atomic because kInline would run the callback on a runtime thread while the test thread reads
  // the count.
  std::atomic<int> calls = 0;
  auto handle = source->history("ETH", 0, [&](std::string, fp::HistoryReply) { ++calls; });
  // The request must have reached the server before the handle is dropped; otherwise a count of
  // zero would prove nothing about a pending answer.
  ASSERT_TRUE(server.wait_for_requests(1));
  handle.reset();
  // 600 ms is twice the server's delay, which leaves the reply time to arrive and be discarded.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(calls.load(), 0);
  hl_common::reset_endpoints();
}
