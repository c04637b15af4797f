/*
 * Drives the probe through injected dependencies, so the back-off is checked without real waiting.
 * Scripted answers passes from a queue and keeps the wake function, so calling it runs one further
 * pass. The second test leaves the pass at its default, aimed at loopback servers, and replaces
 * the sleep with one that never wakes, so one pass is seen.
 */
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/ip_data.hpp>
#include <testkit/http_server.hpp>

namespace {

namespace ipd = quillmarch::ip_data;
using namespace std::chrono_literals;
using std::chrono::seconds;

// A probe whose passes answer from a script and whose sleeps wait for the test to end them.
struct Scripted {
  std::deque<std::optional<std::string>> answers;
  std::vector<seconds> sleeps;
  std::vector<seconds> warnings;
  std::function<void()> wake;
  int passes = 0;

  ipd::ProbeDeps deps() {
    ipd::ProbeDeps d;
    // These lambdas capture this, so the Scripted object must stay in place and outlive the
    // probe's use of them.
    d.pass = [this](const ip_info::Sources&, ip_info::Done done) {
      ++passes;
      auto a = answers.front();
      answers.pop_front();
      // Answers within the call, so start_probe returns with the first pass done and its sleep
      // recorded; the test's loop therefore starts at 1.
      done(std::move(a));
    };
    d.sleep = [this](seconds s, std::function<void()> w) {
      sleeps.push_back(s);
      wake = std::move(w);
    };
    d.warn = [this](std::string_view message, seconds backoff) {
      EXPECT_EQ(message, ipd::kAllFailed);
      warnings.push_back(backoff);
    };
    return d;
  }
};

TEST(IpProbe, BacksOffKeepsTheOldValueAndRefreshes) {
  Scripted s;
  const std::optional<std::string> none;
  s.answers = {none, none, none, none, none, none, none, none, "203.0.113.7", none, none, "198.51.100.4"};
  const std::size_t total = s.answers.size();
  ipd::IpStore value;
  auto probe = ipd::start_probe(value, s.deps());
  EXPECT_EQ(value.get(), std::nullopt);  // "--" until the first success
  for (std::size_t i = 1; i < total; ++i) {
    ASSERT_TRUE(s.wake);
    auto w = std::move(s.wake);
    // Cleared before w() runs, because that call stores the next wake here; a pass that scheduled
    // nothing then fails the assertion on the next turn.
    s.wake = nullptr;
    w();
    // Pass i + 1 has run: the ninth found the address, the two failed passes after it keep it.
    if (i < 8) {
      EXPECT_EQ(value.get(), std::nullopt) << i;
    } else if (i <= 10) {
      EXPECT_EQ(value.get(), "203.0.113.7") << i;
    }
  }
  EXPECT_EQ(value.get(), "198.51.100.4");
  EXPECT_EQ(s.passes, static_cast<int>(total));
  // Eight failures climb to the cap, the success waits 300 s, and the reset back-off gives 5 s and
  // 10 s before the last success.
  EXPECT_EQ(s.sleeps, (std::vector<seconds>{5s, 10s, 20s, 40s, 80s, 160s, 300s, 300s, 300s, 5s, 10s, 300s}));
  EXPECT_EQ(s.warnings, (std::vector<seconds>{5s, 10s, 20s, 40s, 80s, 160s, 300s, 300s, 5s, 10s}));

  // Once the handle is gone, a wake that was already due starts nothing.
  auto w = std::move(s.wake);
  probe.reset();
  w();
  EXPECT_EQ(s.passes, static_cast<int>(total));
}

TEST(IpProbe, ALoopbackEchoFillsTheValue) {
  testkit::HttpServer echo, other;
  echo.set_default_reply(testkit::HttpReply::text("2001:0DB8::7\n"));
  other.set_default_reply(testkit::HttpReply::text("nothing", 404));
  ipd::ProbeDeps d;
  d.sources = {echo.url(), other.url(), other.url(), other.url()};
  std::vector<seconds> sleeps;
  std::mutex mu;
  d.sleep = [&](seconds s, std::function<void()>) {
    std::lock_guard lock(mu);
    sleeps.push_back(s);
  };
  ipd::IpStore value;
  auto probe = ipd::start_probe(value, d);
  for (int i = 0; i < 200 && !value.get(); ++i) std::this_thread::sleep_for(25ms);
  // The reply was upper case with a leading zero and a newline; the stored text is the normalised
  // form.
  EXPECT_EQ(value.get(), "2001:db8::7");
  // The address is stored before the sleep is requested, so seeing the value does not yet prove
  // that the wait was recorded.
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lock(mu);
      if (!sleeps.empty()) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  std::lock_guard lock(mu);
  EXPECT_EQ(sleeps, (std::vector<seconds>{300s}));
  EXPECT_EQ(other.request_count(), 0u);
}

}  // namespace
