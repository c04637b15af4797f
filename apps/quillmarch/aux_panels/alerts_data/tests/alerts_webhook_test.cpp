/*
 * Checks how a fired alert becomes an HTTP POST, first as pure text and then over a loopback
 * server. The text tests compare the default JSON body, the template replacement and the number
 * format with exact strings, so a changed digit, key order or replacement order fails them. The
 * fixture tests call `fire_webhook`, which reports its outcome only through the log, so they wait
 * on two sides: the server's request list and the lines captured by the fixture's sink. Checks
 * that something does not happen sleep for a while first and then count requests.
 */
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <log_sink/log_sink.hpp>
#include <quillmarch/alerts_data.hpp>
#include <testkit/http_server.hpp>

namespace {

using namespace std::chrono_literals;
namespace ad = quillmarch::alerts_data;

// The metric is left at its default, which the expected bodies show as Price. Tests change their
// own copy, so id 3 and threshold 65000 hold in every expected text that doesn't override them.
ad::Alert btc_alert() {
  ad::Alert a;
  a.id = 3;
  a.coin = "BTC";
  a.op = ad::AlertOp::AtOrAbove;
  a.price = 65000;
  return a;
}

constexpr std::int64_t kT = 1'700'000'123'456;

TEST(AlertWebhook, DefaultBodyIsByteExact) {
  EXPECT_EQ(ad::default_body(btc_alert(), kT, 65012.5),
            R"({"coin":"BTC","op":"AtOrAbove","metric":"Price","threshold":65000.0,"value":65012.5,)"
            R"("price":65000.0,"mid":65012.5,"time":1700000123456,"alertId":3})");
  // A quote in the coin must come out escaped, and a negative time is written as it is. `price`
  // and `mid` repeat `threshold` and `value` even for a Funding alert.
  auto a = btc_alert();
  a.coin = "a\"b";
  a.metric = ad::AlertMetric::Funding;
  a.op = ad::AlertOp::Below;
  EXPECT_EQ(ad::default_body(a, -1, 0.0125),
            R"({"coin":"a\"b","op":"Below","metric":"Funding","threshold":65000.0,"value":0.0125,)"
            R"("price":65000.0,"mid":0.0125,"time":-1,"alertId":3})");
}

TEST(AlertWebhook, TemplatePlaceholdersInTheirOrder) {
  struct Row {
    std::string coin, tpl, want;
  };
  // Names match exactly, so `{COIN}` and `{ coin }` stay. In `{{coin}}` only the inner part is a
  // placeholder, and the outer braces remain around BTC.
  const std::vector<Row> rows = {
      {"BTC", "{coin} {op} {price} {value} {time}", "BTC AtOrAbove 65000 65012.5 1700000123456"},
      {"BTC", "{price}/{price} {mid} {metric}", "65000/65000 65012.5 Price"},
      {"BTC", "{COIN} { coin } {{coin}} {", "{COIN} { coin } {BTC} {"},
      // The coin's own text goes through the later replacements.
      {"X{op}", "{coin}", "XAtOrAbove"},
      {"BTC", "", ""},
  };
  for (const auto& r : rows) {
    auto a = btc_alert();
    a.coin = r.coin;
    EXPECT_EQ(ad::fill_template(r.tpl, a, kT, 65012.5), r.want) << r.tpl;
  }
  EXPECT_EQ(ad::fill_template("{time}", btc_alert(), -42, 1), "-42");
}

TEST(AlertWebhook, PlainNumbersHaveNoExponent) {
  struct Row {
    double v;
    const char* text;
  };
  // 0.1 + 0.2 needs all 17 digits to read back as the same double, while 1e21 and 1e-7 must be
  // written out with their zeros.
  for (const Row& r : {Row{65000, "65000"}, Row{1.0 / 80, "0.0125"}, Row{1e-7, "0.0000001"}, Row{-2.5, "-2.5"},
                       Row{1e21, "1000000000000000000000"}, Row{0.1 + 0.2, "0.30000000000000004"}})
    EXPECT_EQ(ad::plain_number(r.v), r.text);
}

// Webhooks against a loopback receiver, with the log lines they leave.
class AlertWebhookPost : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink writes `lines_` while the test thread may be polling it, hence the mutex on both
    // sides.
    log_sink::set_sink([this](log_sink::Level level, std::string_view target, std::string_view message) {
      std::lock_guard lock(mutex_);
      if (target == "alerts" || target == "quillmarch::alerts_data")
        lines_.push_back(std::string(log_sink::level_name(level)) + " " + std::string(message));
    });
  }
  // The sink captures `this`, so it has to be taken out before the fixture is destroyed.
  void TearDown() override { log_sink::set_sink({}); }
  // Waits for the n-th line.
  std::vector<std::string> lines(std::size_t n) {
    // 800 rounds of 10 ms give about 8 s, more than the 5 s an attempt may take. When the time
    // runs out the lines so far are returned, and the caller's size check fails instead of
    // hanging. The inner scope releases the lock before the sleep so that the sink can get in.
    for (int i = 0; i < 800; ++i) {
      {
        std::lock_guard lock(mutex_);
        if (lines_.size() >= n) return lines_;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::lock_guard lock(mutex_);
    return lines_;
  }
  ad::Alert hooked(std::string path, std::optional<std::string> body = std::nullopt) {
    auto a = btc_alert();
    a.webhook_url = http_.url() + path;
    a.webhook_body = std::move(body);
    return a;
  }

  testkit::HttpServer http_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(AlertWebhookPost, PostsTheBodyAsJsonOnceAndLogsTheStatus) {
  http_.reply_to("POST", "/hook?token=s3cret", testkit::HttpReply::text("ok"));
  http_.reply_to("POST", "/tpl", testkit::HttpReply::text("down", 500));
  ad::fire_webhook(hooked("/hook?token=s3cret"), kT, 65012.5);
  // Waiting here before the second call fixes which request is `reqs[0]`. The log lines have no
  // such order, so they are searched for below.
  ASSERT_TRUE(http_.wait_for_requests(1));
  ad::fire_webhook(hooked("/tpl", "{coin} {value}"), kT, 65012.5);
  ASSERT_TRUE(http_.wait_for_requests(2));
  const auto reqs = http_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, ad::default_body(btc_alert(), kT, 65012.5));
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  EXPECT_EQ(reqs[1].body, "BTC 65012.5");
  EXPECT_EQ(reqs[1].header("content-type"), "application/json");  // for a template too
  const auto l = lines(2);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_NE(std::find(l.begin(), l.end(), "INFO webhook 已发送 coin=BTC status=200 OK"), l.end()) << l[0];
  EXPECT_NE(std::find(l.begin(), l.end(), "INFO webhook 已发送 coin=BTC status=500 Internal Server Error"), l.end())
      << l[1];

  // No URL: nothing at all, whatever the template.
  auto none = btc_alert();
  none.webhook_body = "{coin}";
  ad::fire_webhook(none, kT, 1);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(http_.request_count(), 2u);
}

TEST_F(AlertWebhookPost, RedirectsAreNotFollowed) {
  // The redirect points back to this same server, so following it would show up as a second
  // request.
  http_.reply_to("POST", "/moved", testkit::HttpReply{302, {{"Location", http_.url() + "/elsewhere"}}, ""});
  ad::fire_webhook(hooked("/moved"), kT, 1);
  const auto l = lines(1);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0], "INFO webhook 已发送 coin=BTC status=302 Found");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(http_.request_count(), 1u);
}

// The whole attempt has 5 s: a receiver that answers after 6 s is a failure, never retried,
// and the line names no URL (webhook URLs often carry a token).
TEST_F(AlertWebhookPost, SlowOrUnreachableReceiversFailOnceWithoutTheUrl) {
  auto slow = testkit::HttpReply::text("late");
  slow.delay = 6s;
  http_.reply_to("POST", "/slow?token=s3cret", slow);
  const auto started = std::chrono::steady_clock::now();
  ad::fire_webhook(hooked("/slow?token=s3cret"), kT, 1);
  auto bad = btc_alert();
  // A URL without a host fails without reaching the server, which is why one request is expected
  // at the end although two webhooks were fired.
  bad.webhook_url = "http://";
  ad::fire_webhook(bad, kT, 1);
  const auto l = lines(2);
  ASSERT_EQ(l.size(), 2u);
  // Both lines are in by now, so the elapsed time covers the slow attempt. The bound sits just
  // under 5 s to allow for timer slack.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 4900ms);
  for (const auto& line : l) {
    EXPECT_TRUE(line.starts_with("WARN webhook 发送失败（不重试） coin=BTC error=")) << line;
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    EXPECT_EQ(line.find("127.0.0.1"), std::string::npos) << line;
  }
  // At least 4.9 s have passed, so this wait reaches beyond the 6 s at which the late reply is
  // due, leaving a retry time to be counted.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(http_.request_count(), 1u);
}

}  // namespace
