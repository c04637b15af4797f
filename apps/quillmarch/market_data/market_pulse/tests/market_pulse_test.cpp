/*
 * Checks the price table, expiry labels, outcome titles and latency probe of market_pulse. The
 * table and title tests feed the ingest functions directly and read back state the whole process
 * shares, so they look for single symbols rather than compare a whole list. The two background
 * tests start the probe against a local HTTP server, named in an environment variable before the
 * start, in a child process whose exit code tells the parent whether an expectation failed.
 */
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <quillmarch/feed_runtime.hpp>
#include <quillmarch/logging.hpp>
#include <quillmarch/market_pulse.hpp>
#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>

namespace {

using namespace std::chrono_literals;
namespace mp = quillmarch::market_pulse;
namespace fr = quillmarch::feed_runtime;

TEST(MarketPulse, IngestKeepsOnlyPositiveFiniteNumbersAndNeverForgets) {
  mp::ingest({{"PX1", " 101.5 "}, {"PX2", "7"}});
  mp::ingest({{"PX2", "0"}, {"PX3", "-3"}, {"PX4", "inf"}, {"PX5", "NaN"}, {"PX6", "abc"}});
  EXPECT_EQ(mp::price("PX1"), 101.5);
  EXPECT_EQ(mp::price("PX2"), 7.0);  // the earlier price stays
  for (auto c : {"PX3", "PX4", "PX5", "PX6"}) EXPECT_FALSE(mp::price(c)) << c;
  mp::ingest({{"kPEPE", "1"}, {"ETH", "2"}, {"BTC", "3"}});
  auto all = mp::symbols();
  // std::is_sorted compares bytes, so PX1 has to stand before kPEPE ('P' is 80, 'k' is 107); an
  // order that ignores case would fail here.
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  EXPECT_LT(std::find(all.begin(), all.end(), "BTC"), std::find(all.begin(), all.end(), "kPEPE"));
  EXPECT_NE(std::find(all.begin(), all.end(), "PX1"), all.end());
}

// The rule the table and the price alerts share, with its short cut for plain ends.
TEST(MarketPulse, ReadPriceTakesTrimmedPositiveFiniteNumbers) {
  // Non-breaking and ideographic spaces are trimmed like ASCII ones. That literal is in two pieces
  // because a hex escape takes in the hex digits that follow it, so a 7 right after \xa0 would
  // become part of the escape. 1e400 overflows a double and is refused, as is a 7 followed by half
  // a UTF-8 sequence.
  const struct {
    const char* text;
    std::optional<double> price;
  } cases[] = {
      {"101.5", 101.5},
      {" 101.5 ", 101.5},
      {"\t3\n", 3.0},
      {"\xc2\xa0"
       "7\xe3\x80\x80",
       7.0},
      {"0.001565", 0.001565},
      {"1e3", 1000.0},
      {"+2", 2.0},
      {"0", std::nullopt},
      {"-1", std::nullopt},
      {"inf", std::nullopt},
      {"NaN", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"1e400", std::nullopt},
      {"7\xc2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mp::read_price(c.text), c.price) << c.text;
}

TEST(MarketPulse, ExpiryLabels) {
  EXPECT_EQ(mp::expiry_label("20261231-0800"), "2026-12-31 08:00 UTC");
  EXPECT_EQ(mp::expiry_label("20261331-0800"), "2026-13-31 08:00 UTC");  // digits are not checked
  for (auto bad : {"20261231-080", "20261231-08000", "2026123a-0800", "20261231_0800", ""})
    EXPECT_FALSE(mp::expiry_label(bad)) << bad;
}

TEST(MarketPulse, OutcomeTitles) {
  mp::OutcomeMetaDocument doc;
  doc.outcomes.push_back({7, "class:priceBinary|underlying:BTC|targetPrice:100000|expiry:20261231-0800", {}});
  // The date has seven digits, so it gives no expiry label and the outcome gets no title.
  doc.outcomes.push_back({8, "class:priceBinary|underlying:BTC|targetPrice:1|expiry:2026123-0800", {}});
  // Side names are trimmed and a blank one falls back to the default: side 0 reads Up, side 1
  // reads No.
  for (std::uint64_t o = 20; o < 25; ++o) doc.outcomes.push_back({o, "", {{" Up "}, {""}}});
  doc.outcomes.push_back({30, "index:+2", {}});
  doc.outcomes.push_back({31, "index:-1", {}});
  doc.outcomes.push_back({32, "index:x", {}});
  doc.outcomes.push_back({40, "", {}});
  // Blank thresholds are dropped, which leaves 1, 2, 3 and so four ranges. Outcomes 20 to 23 fill
  // them by position, 24 is one too many, 99 has no outcome entry, and 40 is the fallback that
  // covers the other range.
  doc.questions.push_back(
      {"class:priceBucket|underlying:ETH|expiry:20270101-0000|priceThresholds:1, 2,,3", 40, {20, 21, 22, 23, 24, 99}});
  // A non-negative index in an outcome's description picks the range, counted from 0, ahead of its
  // position: outcome 30 stands first but gets range 2.
  doc.questions.push_back(
      {"class: priceBucket |underlying:SOL|expiry:20270101-0000|priceThresholds:1,2,3", std::nullopt, {30, 31, 32}});
  // A question with an unreadable expiry titles nothing and leaves outcome 7 the title from its
  // own description.
  doc.questions.push_back({"class:priceBucket|underlying:X|expiry:bad", 7, {}});
  const auto n = mp::ingest_outcome_metadata(doc);
  const std::string exp7 = " · 2026-12-31 08:00 UTC";
  const std::string exp = " · 2027-01-01 00:00 UTC";
  // A key is the outcome number followed by the side digit: #71 is side 1 of outcome 7.
  EXPECT_EQ(mp::title("#70"), "BTC ≥ 100000" + exp7 + " · Yes");
  EXPECT_EQ(mp::title("#71"), "BTC ≥ 100000" + exp7 + " · No");
  EXPECT_FALSE(mp::title("#80"));
  EXPECT_EQ(mp::title("#200"), "ETH < 1" + exp + " · Up");
  EXPECT_EQ(mp::title("#201"), "ETH < 1" + exp + " · No");
  EXPECT_EQ(mp::title("#210"), "ETH 1 – 2" + exp + " · Up");
  EXPECT_EQ(mp::title("#220"), "ETH 2 – 3" + exp + " · Up");
  EXPECT_EQ(mp::title("#230"), "ETH ≥ 3" + exp + " · Up");
  EXPECT_FALSE(mp::title("#240"));  // beyond the thresholds
  EXPECT_EQ(mp::title("#400"), "ETH Other range" + exp + " · Yes");
  EXPECT_EQ(mp::title("#300"), "SOL 2 – 3" + exp + " · Yes");  // index +2
  EXPECT_EQ(mp::title("#310"), "SOL 1 – 2" + exp + " · Yes");  // -1: its position
  EXPECT_EQ(mp::title("#320"), "SOL 2 – 3" + exp + " · Yes");  // x: its position
  // Two sides each for outcomes 7, 20 to 23, 30 to 32 and 40: 9 * 2 = 18.
  EXPECT_EQ(n, 18u);
  // Titles are replaced by each document, unlike prices, so an empty one clears them.
  EXPECT_EQ(mp::ingest_outcome_metadata({}), 0u);
  EXPECT_FALSE(mp::title("#70"));
}

// The probe runs for the life of the process, so it is checked in a process of its own.
void probe_times_requests_and_forgets_latency_on_failure() {
  testkit::HttpServer http;
  ::setenv("HYPERLIQUID_MAINNET_INFO_URL", (http.url() + "/info").c_str(), 1);
  std::atomic<int> calls = 0;
  // Only the second price request fails, so the latency has to appear and then vanish.
  http.set_handler([&](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
    if (r.body == R"({"type":"allMids"})")
      return ++calls == 2 ? testkit::HttpReply::text("down", 500) : testkit::HttpReply::json(R"({"PROBE":"5"})");
    if (r.body == R"({"type":"outcomeMeta"})")
      return testkit::HttpReply::json(
          R"({"outcomes":[{"outcome":3,"description":"class:priceBinary|underlying:B|targetPrice:1|expiry:20260101-0000"}]})");
    return std::nullopt;
  });
  // fetch_add returns the old value, so two readings in a row differ by exactly 1234.
  std::atomic<std::int64_t> steady = 0;
  // Every reading moves the clock by 1234 ms: each probe "takes" that long.
  fr::set_clock({}, [&] { return steady.fetch_add(1234); });
  fr::FeedTiming t;
  // The pause has to be much longer than the 5 ms polls below, or a poll could miss the short time
  // a latency is present or absent.
  t.latency_probe = 200ms;
  fr::set_feed_timing(t);
  EXPECT_FALSE(mp::snapshot());
  mp::start_probe(hl_common::Network::Mainnet);
  for (int i = 0; i < 500 && !mp::snapshot(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(mp::snapshot(), 1234u);
  EXPECT_EQ(mp::price("PROBE"), 5.0);
  for (int i = 0; i < 500 && mp::snapshot(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(mp::snapshot());  // the second probe failed
  EXPECT_EQ(mp::price("PROBE"), 5.0);
  // The titles come from a separate request, so they may arrive later than the prices and are
  // waited for on their own.
  for (int i = 0; i < 500 && !mp::title("#30"); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(mp::title("#30"));
}

TEST(MarketPulse, ProbeTimesRequestsAndForgetsLatencyOnFailure) {
  // The threadsafe style runs the test binary anew for the child instead of only forking, so the
  // child does not inherit a process whose other threads are gone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // _Exit ends the child without static destructors, which could otherwise run while the probe is
  // still working. It need not flush stdio either, hence the fflush that keeps the failure
  // messages.
  EXPECT_EXIT(
      {
        probe_times_requests_and_forgets_latency_on_failure();
        std::fflush(stdout);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Both tasks fail against an endpoint that answers 500: a failure is a warning of the
// application log with the exact message and the client's error text, and the same failure
// again within the minute is not logged again. Run in a process of its own, like the probe
// above.
void failures_are_logged_as_warnings() {
  testkit::TempDir tmp;
  testkit::HttpServer http;
  ::setenv("HYPERLIQUID_MAINNET_INFO_URL", (http.url() + "/info").c_str(), 1);
  http.set_default_reply(testkit::HttpReply::text("down", 500));
  fr::FeedTiming t;
  // A short interval makes the probe fail repeatedly within the minute in which a repeat must stay
  // out of the log.
  t.latency_probe = 20ms;
  fr::set_feed_timing(t);
  std::string log;
  {
    auto guard = quillmarch::logging::init_at(tmp.path() / "logs", tmp.path() / "crash.log", std::nullopt);
    mp::start_probe(hl_common::Network::Mainnet);
    // A failed ASSERT only returns from this function; the child still exits with 1 because
    // HasFailure sees it.
    ASSERT_TRUE(http.wait_for_requests(6));
    std::this_thread::sleep_for(200ms);  // the replies are logged after they arrive
  }                                      // dropping the guard writes every queued line out
  for (const auto& f : std::filesystem::directory_iterator(tmp.path() / "logs")) {
    std::ifstream in(f.path());
    std::stringstream ss;
    ss << in.rdbuf();
    log += ss.str();
  }
  const std::string probe_failed = "WARN quillmarch::market_pulse: 延迟探测失败 error=HTTP 请求失败: ";
  // If nothing is found, first + 1 wraps to 0 and the second search covers the whole log, so only
  // the first expectation fails.
  const auto first = log.find(probe_failed);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(probe_failed, first + 1), std::string::npos) << log;
  EXPECT_NE(log.find("WARN quillmarch::market_pulse: 预测市场题目元数据刷新失败 error=HTTP 请求失败: "),
            std::string::npos)
      << log;
}

TEST(MarketPulse, FailuresAreLoggedAsWarnings) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        failures_are_logged_as_warnings();
        std::fflush(stdout);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
