/*
 * Runs the HyperDash fetch code against an HTTP server on the loopback and a clock that does not
 * really wait. FakeHyperdash points the process-wide endpoints at its own server and hands out
 * queued replies, FakeTime stands behind the fetcher's pauses, and Warnings catches its log lines.
 * A test queues replies, drives the coroutine to its end through run_hyperdash, then compares the
 * result with the requests the server saw and the pauses that were recorded. The fake has to exist
 * before the fetch begins, because its constructor redirects the endpoints.
 */
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/http.hpp>
#include <log_sink/log_sink.hpp>
#include <quillmarch/smart_money_search/hyperdash_asio.hpp>
#include <testkit/http_server.hpp>

namespace {

namespace hd = quillmarch::smart_money_search::hyperdash;
using quillmarch::smart_money_search::Result;
using quillmarch::smart_money_search::StopSleep;
using quillmarch::smart_money_search::Timing;

// Writes n in decimal and pads it with zeros to 40 characters after 0x, so 12 becomes 38 zeros and
// then 12. Decimal digits are also hex digits, which makes the result a well-formed address for n
// of zero or more.
std::string fetch_wallet(int n) {
  std::string hex = std::to_string(n);
  return "0x" + std::string(40 - hex.size(), '0') + hex;
}

// One trader row of a group: the group's market among its top assets when it has one.
std::string group_answer(std::string_view gid, int first_wallet) {
  // copytraders and equities fall through to ETH. With SOL added below, an answer holds one trader
  // and two assets, and the counts in the first test rest on that.
  std::string market = gid == "btc" ? "BTC" : gid == "hype" ? "HYPE" : gid == "cl" ? "xyz:CL" : "ETH";
  return R"({"data":{"getSystemGroupTraders":[{"address":")" + fetch_wallet(first_wallet) +
         R"(","displayName":"T","pnl":"12.5","perpsEquity":"1000","winrate":60,"copyScore":70,)"
         R"("portfolioGraph":[{"timestamp":1700000000000,"value":"99.5"}],)"
         R"("topAssets":[{"coin":")" +
         market + R"(","volume":10,"pnl":2},{"coin":"SOL","volume":1}]}]}})";
}

// The loopback HyperDash: answers per group id, in turn; the last answer repeats.
class FakeHyperdash {
 public:
  FakeHyperdash() {
    server_.set_handler([this](const testkit::HttpRequest& req) -> std::optional<testkit::HttpReply> {
      const auto body = boost::json::parse(req.body).as_object();
      const std::string gid(body.at("variables").at("groupId").as_string());
      std::lock_guard lock(mu_);
      auto& queue = answers_[gid];
      // A group with nothing queued still gets a valid row. The wallet number comes from the
      // length of the id: btc gives 4, hype 5, cl 3, equities 9 and copytraders 12, so the five
      // groups have different wallets.
      if (queue.empty()) return testkit::HttpReply::json(group_answer(gid, 1 + static_cast<int>(gid.size())));
      testkit::HttpReply reply = queue.front();
      if (queue.size() > 1) queue.erase(queue.begin());
      return reply;
    });
    // The endpoints are shared by the process, so two live fakes would overwrite each other's
    // address. The destructor resets them for the next test.
    hd::Endpoints ep = hd::default_endpoints();
    ep.graphql = server_.url() + "/graphql";
    hd::set_endpoints(ep);
  }
  ~FakeHyperdash() { hd::reset_endpoints(); }
  // Replaces whatever is still queued for the group, so a test can use one fake for several
  // scenarios.
  void answer(std::string gid, std::vector<testkit::HttpReply> replies) {
    std::lock_guard lock(mu_);
    answers_[std::move(gid)] = std::move(replies);
  }
  std::vector<std::string> groups_asked() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests())
      out.emplace_back(boost::json::parse(r.body).at("variables").at("groupId").as_string());
    return out;
  }

 private:
  // Guards answers_, which the handler reads and shortens and which answer() refills.
  std::mutex mu_;
  std::map<std::string, std::vector<testkit::HttpReply>> answers_;

 public:
  // Declared last so it stops first: its handler reads the members above.
  testkit::HttpServer server_;
};

// Pauses are recorded and end at once; the steady clock moves by what was slept.
struct FakeTime {
  std::mutex mu;
  std::vector<std::chrono::milliseconds> sleeps;
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  Timing timing() {
    Timing t;
    t.now = [this] {
      std::lock_guard lock(mu);
      return now;
    };
    t.sleep = [this](std::chrono::milliseconds wait, std::function<void()> done) -> StopSleep {
      {
        // The lock ends with this block, before done() runs. done() may resume the fetcher, which
        // can ask for now() or another sleep, and one thread cannot lock mu twice.
        std::lock_guard lock(mu);
        sleeps.push_back(wait);
        now += wait;
      }
      done();
      // The pause is already over, so there is nothing left to stop.
      return {};
    };
    return t;
  }
};

// Warning events of the import, as "message fields".
struct Warnings {
  Warnings() {
    // The sink is global and captures this, so the destructor has to take it out before lines goes
    // away.
    log_sink::set_sink([this](log_sink::Level level, std::string_view target, std::string_view message) {
      std::lock_guard lock(mu);
      if (target == hd::kTarget && level == log_sink::Level::Warn) lines.emplace_back(message);
    });
  }
  ~Warnings() { log_sink::set_sink(nullptr); }
  std::mutex mu;
  std::vector<std::string> lines;
};

// Blocks the test until the coroutine finishes on a one-thread pool. get() also rethrows an
// exception that left the coroutine, and join() waits for the worker before the pool is destroyed.
template <class T>
T run_hyperdash(boost::asio::awaitable<T> task) {
  boost::asio::thread_pool pool(1);
  auto f = boost::asio::co_spawn(pool, std::move(task), boost::asio::use_future);
  T out = f.get();
  pool.join();
  return out;
}

// Fetches a single group, which leaves only retry pauses in time.sleeps. gid has to be an id from
// group_table(). The client, options and timing are locals, and they outlive the task because
// run_hyperdash returns after it has ended.
Result<std::vector<hd::RawTrader>> fetch_one(FakeTime& time, std::string_view gid, std::uint64_t attempts = 3) {
  hl_common::http::Client client;
  const Timing timing = time.timing();
  hd::HyperdashFetchOptions options;
  options.max_attempts = attempts;
  const hd::HyperdashGroupSpec* group = nullptr;
  for (const auto& g : hd::group_table())
    if (g.id == gid) group = &g;
  return run_hyperdash(hd::fetch_group(client, options, *group, timing));
}

using ms = std::chrono::milliseconds;

TEST(HyperdashFetch, FiveGroupsInOrderMakeACheckedSnapshot) {
  FakeHyperdash fake;
  FakeTime time;
  // Two clocks go in: the fake steady one for pauses and elapsed time, and a fixed wall clock that
  // becomes captured_at_ms.
  hd::FetchClock clock{time.timing(), [] { return Result<std::uint64_t>(1'700'000'000'123); }};
  const auto out = run_hyperdash(hd::fetch_public_snapshot({}, clock));
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(fake.groups_asked(), (std::vector<std::string>{"copytraders", "equities", "btc", "hype", "cl"}));
  // Five groups have four gaps, each one second long. Only these pauses move the fake clock, which
  // is why elapsed_ms below is exactly 4000.
  EXPECT_EQ(time.sleeps, std::vector<ms>(4, ms(1000)));
  for (const auto& req : fake.server_.requests()) {
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/graphql");
    EXPECT_EQ(req.header("Accept"), "application/graphql-response+json, application/json");
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    EXPECT_EQ(req.header("Origin"), "https://hyperdash.info");
    EXPECT_EQ(req.header("User-Agent"), "vorn-smart-money-importer/0.1 (+public-data-research)");
    const std::string gid(boost::json::parse(req.body).at("variables").at("groupId").as_string());
    EXPECT_EQ(req.body, hd::request_body(gid));
    EXPECT_EQ(req.header("Referer"),
              gid == "copytraders" ? "https://hyperdash.info/copytrading" : "https://hyperdash.info/explore/" + gid);
  }
  const auto& s = out->snapshot;
  EXPECT_EQ(s.captured_at_ms, 1'700'000'000'123u);
  EXPECT_EQ(s.source_url, "https://hyperdash.info/copytrading");
  EXPECT_EQ(s.scopes.size(), 10u);
  EXPECT_EQ(s.scopes[0].source_ref, fake.server_.url() + "/graphql#GetSystemGroupTraders/copytraders");
  const auto& st = out->stats;
  EXPECT_EQ(st.group_count, 5u);
  EXPECT_EQ(st.scope_count, 10u);
  // One member per group and two assets per member. The two kinds go to separate scopes, which
  // also gives the 10 scopes.
  EXPECT_EQ(st.record_count, 5u + 10u);
  EXPECT_EQ(st.elapsed_ms, 4000u);
  ASSERT_EQ(st.groups.size(), 5u);
  EXPECT_EQ(st.groups[4], (hd::HyperdashGroupStats{"cl", 1, 2}));
}

TEST(HyperdashFetch, RetriesOnlyServerBusyAndTransportFailures) {
  FakeHyperdash fake;
  FakeTime time;
  Warnings warnings;
  // Two failures and a success use up the three attempts. The pause doubles from 1000 to 2000 ms,
  // and a warning is logged for each failure that is followed by another try.
  fake.answer("btc", {testkit::HttpReply::text("busy", 503), testkit::HttpReply::text("busy", 503),
                      testkit::HttpReply::json(group_answer("btc", 7))});
  const auto ok = fetch_one(time, "btc");
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(ok->size(), 1u);
  EXPECT_EQ(time.sleeps, (std::vector<ms>{ms(1000), ms(2000)}));
  ASSERT_EQ(warnings.lines.size(), 2u);
  EXPECT_EQ(warnings.lines[0], "Hyperdash 公共分类响应可重试 group=btc attempt=1 status=503 Service Unavailable");

  // 429 three times: the third body in the message.
  time.sleeps.clear();
  // The limit is three attempts, so the third 429 ends the fetch after two pauses.
  fake.answer("hype", {testkit::HttpReply::text("one", 429), testkit::HttpReply::text("two", 429),
                       testkit::HttpReply::text("  third  ", 429)});
  const auto limited = fetch_one(time, "hype");
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().display(),
            "Hyperdash 分类 hype 返回 HTTP 429 Too Many Requests：third；采集器不会绕过验证码或访问控制");
  EXPECT_EQ(time.sleeps.size(), 2u);

  // 404 fails at once with the trimmed first 240 characters of the body.
  time.sleeps.clear();
  // The server counts requests over the whole test, so the one request for cl is measured as a
  // difference.
  const std::size_t before = fake.server_.request_count();
  // The cut comes before the trim: the line feed and the space take two of the 240 characters, and
  // 238 of the 300 z remain.
  fake.answer("cl", {testkit::HttpReply::text("\n " + std::string(300, 'z'), 404)});
  const auto missing = fetch_one(time, "cl");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "Hyperdash 分类 cl 返回 HTTP 404 Not Found：" + std::string(238, 'z') + "；采集器不会绕过验证码或访问控制");
  EXPECT_EQ(fake.server_.request_count() - before, 1u);
  EXPECT_TRUE(time.sleeps.empty());

  // A connection closed without an answer is retried; the last one fails with the cause.
  fake.answer("equities", {testkit::HttpReply::dropped()});
  // Drops the lines left by the btc and hype parts. The single queued reply repeats for all three
  // attempts, and the last attempt logs no retry warning, so two lines are expected.
  warnings.lines.clear();
  const auto dropped = fetch_one(time, "equities");
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().message, "请求 Hyperdash 分类 equities 失败");
  EXPECT_EQ(dropped.error().causes.size(), 1u);
  ASSERT_EQ(warnings.lines.size(), 2u);
  EXPECT_TRUE(warnings.lines[1].starts_with("Hyperdash 公共分类请求失败，准备有界重试 group=equities attempt=2 error="))
      << warnings.lines[1];
}

TEST(HyperdashFetch, AnswersThatFailAtOnce) {
  FakeHyperdash fake;
  FakeTime time;
  // Reported errors win over data that is present, while an empty errors list counts as none and
  // leads on to the check for data. An absent trader list is treated as an empty one, and a row
  // without an address makes the whole body unreadable.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"data":{"getSystemGroupTraders":[]},"errors":[{"message":" first "},{"message":"second"}]})",
       "Hyperdash 分类 btc GraphQL 错误：first；second"},
      {R"({"errors":[]})", "Hyperdash 分类 btc 缺少 data"},
      {R"({"data":null})", "Hyperdash 分类 btc 缺少 data"},
      {R"({"data":{}})", "Hyperdash 公开分类 btc 返回空列表；拒绝用空响应覆盖上一份快照"},
      {R"({"data":{"getSystemGroupTraders":[{"label":"no address"}]}})",
       "Hyperdash 分类 btc 未返回合法 GraphQL JSON：{\"data\":{\"getSystemGroupTraders\":[{\"label\":\"no "
       "address\"}]}}"},
      {"<html>captcha</html>", "Hyperdash 分类 btc 未返回合法 GraphQL JSON：<html>captcha</html>"},
  };
  for (const auto& [body, message] : cases) {
    fake.answer("btc", {testkit::HttpReply::json(body)});
    const std::size_t before = fake.server_.request_count();
    const auto r = fetch_one(time, "btc");
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error().message, message);
    // One request for each body: a wrong answer is not retried, unlike a busy server.
    EXPECT_EQ(fake.server_.request_count() - before, 1u) << body;
  }
  EXPECT_TRUE(time.sleeps.empty());
}

// Bodies are read up to 16 MiB; a longer one fails as unreadable, whether its length is
// announced or it comes in chunks.
TEST(HyperdashFetch, BodiesAreCappedAtSixteenMebibytes) {
  FakeHyperdash fake;
  FakeTime time;
  const std::size_t cap = std::size_t{16} << 20;
  // Exactly 16 MiB still gets through the reader. The spaces then fail as JSON, and that different
  // message shows the cap is inclusive.
  fake.answer("btc", {testkit::HttpReply::json(std::string(cap, ' '))});
  const auto exact = fetch_one(time, "btc");
  ASSERT_FALSE(exact);
  EXPECT_TRUE(exact.error().message.starts_with("Hyperdash 分类 btc 未返回合法 GraphQL JSON："))
      << exact.error().message;

  const std::string over = "读取 Hyperdash 分类 btc 响应失败";
  // One byte over the cap is enough, and the failure now comes from reading and not from parsing.
  fake.answer("btc", {testkit::HttpReply::json(std::string(cap + 1, ' '))});
  const auto announced = fetch_one(time, "btc");
  ASSERT_FALSE(announced);
  EXPECT_EQ(announced.error().message, over);

  std::vector<testkit::StreamStep> steps;
  // 17 chunks of 1 MiB pass the cap with no total length given up front, so the limit has to be
  // applied while the body arrives.
  for (int i = 0; i < 17; ++i) steps.push_back(testkit::StreamStep::data(std::string(1 << 20, ' ')));
  fake.answer("btc", {testkit::HttpReply::streamed(steps, "application/json")});
  const auto chunked = fetch_one(time, "btc");
  ASSERT_FALSE(chunked);
  EXPECT_EQ(chunked.error().message, over);
  EXPECT_TRUE(time.sleeps.empty());
}

TEST(HyperdashFetch, AnEmptyGroupRefusesTheWholeFetch) {
  FakeHyperdash fake;
  FakeTime time;
  // btc is the third of five groups. Its error discards the two groups already fetched, and hype
  // and cl are never requested.
  fake.answer("btc", {testkit::HttpReply::json(R"({"data":{"getSystemGroupTraders":[]}})")});
  const auto out =
      run_hyperdash(hd::fetch_public_snapshot({}, {time.timing(), [] { return Result<std::uint64_t>(5); }}));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().display(), "Hyperdash 公开分类 btc 返回空列表；拒绝用空响应覆盖上一份快照");
  EXPECT_EQ(fake.groups_asked(), (std::vector<std::string>{"copytraders", "equities", "btc"}));

  hd::HyperdashFetchOptions none;
  none.max_attempts = 0;
  EXPECT_EQ(run_hyperdash(hd::fetch_public_snapshot(none, {time.timing(), {}})).error().display(),
            "Hyperdash max_attempts 必须大于 0");

  // A clock before 1970.
  EXPECT_EQ(hd::unix_ms(std::chrono::system_clock::time_point(-std::chrono::seconds(1))).error().message,
            "系统时间早于 Unix epoch");
  // 1,234,567 microseconds are 1234.567 ms, and the fraction is dropped.
  EXPECT_EQ(*hd::unix_ms(std::chrono::system_clock::time_point(std::chrono::microseconds(1'234'567))), 1'234u);
}

}  // namespace
