/*
 * Drives run_discovery from end to end against a local leaderboard server and a fake exchange,
 * with a real archive in a temporary folder and a fixed clock. Leaderboard rows become the pool, a
 * batch of it has its history fetched and analysed, the analyses go to the archive, and the report
 * joins them with stored ones. Runs within one test share the archive, which is how resuming and
 * falling back are tested, so the order of the runs matters. Other tests make fetches or storage
 * fail, or drop the progress receiver, and check what the run still reports.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <channel/channel.hpp>
#include <quillmarch/smart_money_search/discovery_asio.hpp>

#include "../../smart_money_search_net/tests/fake_exchange.hpp"

namespace {

using namespace quillmarch::smart_money_search;
using namespace quillmarch::smart_money_search::discovery;
using namespace std::chrono_literals;
template <class T>
using RunResult = quillmarch::smart_money_search::Result<T>;
using fake_exchange::fill_at;

// The clock never moves between the runs of a test, so a stored analysis has age zero in the next
// run and equal inputs lead to the same run id.
constexpr std::uint64_t kRunNow = 1'700'000'000'000;
constexpr std::uint64_t kDay = 86'400'000;

// The buffer holds exactly "0x", 40 hex digits and the terminating null, 43 characters. The + 1
// keeps wallet 0 from being the all-zero address.
std::string run_wallet(int i) {
  char buf[43];
  std::snprintf(buf, sizeof buf, "0x%040x", i + 1);
  return buf;
}

// Everything qualifies: the run's own rules decide the outcome, not the thresholds.
config::AppConfig open_config(const std::string& leaderboard_url, std::uint64_t pool, std::uint64_t batch) {
  config::AppConfig c = config::AppConfig::defaults();
  c.leaderboard_url = leaderboard_url;
  c.candidate_pool_limit = pool;
  // The pool limit bounds the candidates a report can list; this one bounds how many of them a
  // single run analyses. The tests vary the two separately.
  c.candidate_limit = batch;
  c.history_days = 5;
  // Deliberately below the 5 s floor that the resume test expects to see applied.
  c.cursor_overlap_ms = 1000;
  auto& f = c.filters;
  f.min_account_value = 0;
  f.min_month_pnl = 0;
  f.min_month_roi = 0;
  f.require_positive_all_time = false;
  f.min_closed_rounds = 0;
  f.min_active_days = 0;
  f.min_win_rate = 0;
  f.min_wilson_lower_bound = 0;
  f.min_profit_factor = 0;
  f.min_net_pnl = -1e18;
  f.max_drawdown_to_net_profit = 1e18;
  f.min_median_holding_duration_ms = 0;
  f.max_rounds_le_1m_ratio = 1;
  f.reject_truncated_history = false;
  return c;
}

// The rows share the same month figures and differ in accountValue: wallet 0 has 1000000, wallet 1
// has 999999. That difference alone sets the ranking the tests rely on.
std::string leaderboard_json(int n) {
  std::string rows;
  for (int i = 0; i < n; ++i) {
    if (i) rows += ',';
    // Earlier wallets score higher, so the pool keeps their order.
    rows += R"({"ethAddress":")" + run_wallet(i) + R"(","accountValue":")" + std::to_string(1000000 - i) +
            R"(","displayName":"w)" + std::to_string(i) +
            R"(","windowPerformances":[["month",{"pnl":"10","roi":"0.1"}]]})";
  }
  return R"({"leaderboardRows":[)" + rows + "]}";
}

class DiscoveryRun : public ::testing::Test {
 protected:
  // Each wallet gets one fill a day old and one a second old. Both lie inside the five-day window,
  // and the newer one is the latest time expected in the cursor seed.
  void SetUp() override {
    leaderboard_.reply_to("GET", "/lb", testkit::HttpReply::json(leaderboard_json(3)));
    for (int i = 0; i < 3; ++i)
      info_.set_history(run_wallet(i), {fill_at(i, kRunNow - kDay, 100 + i), fill_at(i + 7, kRunNow - 1000, 200 + i)});
  }

  // Builds new clients on each call, so what one run leaves to the next is in the archive, not in
  // a client. The clients are locals the coroutine uses, so it has to finish before this function
  // returns.
  RunResult<DiscoveryOutcome> run(const config::AppConfig& config,
                                  std::optional<channel::Sender<DiscoveryProgress>> progress = std::nullopt) {
    auto lb = leaderboard::LeaderboardClient::create(config);
    hyperliquid::HyperliquidClient history(0ms, std::chrono::minutes(30), time_.timing());
    return fake_exchange::run(
        run_discovery(config, **lb, history, archive_path(), std::move(progress), [] { return kRunNow; }));
  }
  std::filesystem::path archive_path() const { return tmp_.path() / "data" / "archive.sqlite3"; }
  std::string url(const char* path = "/lb") const { return leaderboard_.url() + path; }

  // GoogleTest makes a new fixture object for each test, so the archive, the recorded pages and
  // the request count start empty every time.
  testkit::TempDir tmp_;
  fake_exchange::VirtualTime time_;
  fake_exchange::FakeInfo info_;
  testkit::HttpServer leaderboard_;
};

TEST_F(DiscoveryRun, RanksTheBatchStoresItsRunsAndReportsEveryEvent) {
  // The events are read after the run has ended, so the channel must be unbounded: with a bounded
  // one the run could wait for a reader that is not there yet.
  auto [tx, rx] = channel::unbounded<DiscoveryProgress>();
  auto out = run(open_config(url(), 3, 3), tx);
  ASSERT_TRUE(out) << out.error().display();
  const RankingReport& report = out->report;
  EXPECT_EQ(report.generated_at_ms, kRunNow);
  EXPECT_EQ(report.leaderboard_total, 3u);
  EXPECT_EQ(report.analysis_batch_size, 3u);
  EXPECT_EQ(report.pool_coverage_count, 3u);
  EXPECT_EQ(report.qualified_count, 3u);
  ASSERT_EQ(report.addresses.size(), 3u);
  history_archive::FillArchive archive(archive_path());
  for (const auto& row : report.addresses) {
    EXPECT_EQ(row.evaluated_at_ms, kRunNow);
    ASSERT_TRUE(row.analysis_run_id);
    auto loaded = archive.load_analysis_run_for_report(row.address, *row.analysis_run_id, kRunNow);
    // Two checks in one: the read itself succeeded, and it found a run under that id.
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->metrics, row.metrics);
    EXPECT_TRUE((*loaded)->ranking.qualified);
    EXPECT_TRUE(archive.pin_selected_analysis_run(row.address, *row.analysis_run_id, kRunNow, kRunNow + 1));
    ASSERT_TRUE(out->qualified_fills.contains(row.address));
    EXPECT_EQ(out->qualified_fills.at(row.address).latest_time_ms, kRunNow - 1000);
  }
  // Every page asked for the whole window, from its start to the run's now.
  for (const auto& p : info_.pages()) {
    EXPECT_EQ(p.start, kRunNow - 5 * kDay);
    EXPECT_EQ(p.end, kRunNow);
  }
  std::vector<std::string> events;
  // try_recv stops at an empty queue. A waiting receive would hang here, since tx is still in
  // scope and keeps the channel open.
  while (auto e = rx.try_recv()) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, progress::FetchingLeaderboard>) events.push_back("fetch");
          if constexpr (std::is_same_v<T, progress::BatchSelected>)
            events.push_back("batch" + std::to_string(v.batch_size));
          if constexpr (std::is_same_v<T, progress::Analyzing>)
            events.push_back("analyze" + std::to_string(v.current) + "/" + std::to_string(v.total));
          if constexpr (std::is_same_v<T, progress::CandidateDone>)
            events.push_back("done" + std::to_string(v.current) + "/" + std::to_string(v.total) + ":" +
                             v.result.address);
        },
        *e);
  }
  // The strict alternation shows that candidates are handled one at a time: each is done before
  // the next is analysed.
  EXPECT_EQ(events, (std::vector<std::string>{"fetch", "batch3", "analyze1/3", "done1/3:" + run_wallet(0), "analyze2/3",
                                              "done2/3:" + run_wallet(1), "analyze3/3", "done3/3:" + run_wallet(2)}));
}

TEST_F(DiscoveryRun, ASecondRunResumesFromTheArchiveAndReusesStoredAnalyses) {
  ASSERT_TRUE(run(open_config(url(), 3, 3)));
  const std::size_t first_pages = info_.pages().size();
  // Now only one candidate per run: the oldest analysed. The rest come from stored analyses.
  auto out = run(open_config(url(), 3, 1));
  ASSERT_TRUE(out) << out.error().display();
  // One wallet is analysed anew and the other two are covered by the analyses of the first run.
  EXPECT_EQ(out->report.pool_coverage_count, 3u);
  EXPECT_EQ(out->report.leaderboard_candidates, 3u);
  const auto pages = info_.pages();
  // A single extra page was fetched, for the one wallet in the batch. It starts 5 s before the
  // previous window's end instead of five days back.
  ASSERT_EQ(pages.size(), first_pages + 1);
  // The resume point is the window's end; an overlap under 5 s counts as 5 s.
  EXPECT_EQ(pages.back().start, kRunNow - 5000);
}

TEST_F(DiscoveryRun, AFailedFetchFallsBackToAStoredAnalysis) {
  ASSERT_TRUE(run(open_config(url(), 3, 3)));
  // Returning nullopt leaves a wallet with its history from SetUp, so wallet 0 alone fails.
  info_.set_script([](const fake_exchange::PageRequest& p) -> std::optional<testkit::HttpReply> {
    if (p.user == run_wallet(0)) return testkit::HttpReply::text("gone", 404);
    return std::nullopt;
  });
  auto out = run(open_config(url(), 3, 3));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->request_errors, 1u);
  // The wallet is still listed as failed although its row below comes from a stored analysis, so a
  // caller can tell that it was not refreshed.
  EXPECT_EQ(out->failed_addresses, std::set<std::string>{run_wallet(0)});
  const auto it = std::find_if(out->report.addresses.begin(), out->report.addresses.end(),
                               [](const RankedAddress& r) { return r.address == run_wallet(0); });
  ASSERT_NE(it, out->report.addresses.end());
  EXPECT_TRUE(it->analysis_run_id);  // the stored analysis took the failed row's place
  EXPECT_TRUE(it->rejected_reasons.empty());

  // Without a stored analysis the failed row is reported with its reason.
  testkit::TempDir other;
  // run() is tied to the fixture's archive, so the clients are built by hand to use an empty one.
  // The script is still in place, and wallet 0 fails again.
  config::AppConfig config = open_config(url(), 3, 3);
  auto lb = leaderboard::LeaderboardClient::create(config);
  hyperliquid::HyperliquidClient history(0ms, std::chrono::minutes(30), time_.timing());
  auto fresh = fake_exchange::run(
      run_discovery(config, **lb, history, other.path() / "a.sqlite3", std::nullopt, [] { return kRunNow; }));
  ASSERT_TRUE(fresh);
  const auto row = std::find_if(fresh->report.addresses.begin(), fresh->report.addresses.end(),
                                [](const RankedAddress& r) { return r.address == run_wallet(0); });
  ASSERT_NE(row, fresh->report.addresses.end());
  EXPECT_FALSE(row->qualified);
  EXPECT_EQ(row->score, 0.0);
  ASSERT_EQ(row->rejected_reasons.size(), 1u);
  EXPECT_TRUE(row->rejected_reasons[0].starts_with("成交查询失败: 查询用户成交失败: " + run_wallet(0)));
  EXPECT_FALSE(fresh->qualified_fills.contains(run_wallet(0)));
}

// Half the batch may fail: 50 of 100 still reports, 51 does not. When every fetch fails, as with 1
// of 1, the run gives the separate message for that instead of the count.
TEST_F(DiscoveryRun, TooManyFailedFetchesFailTheRun) {
  const struct {
    int batch;
    int failing;
    std::string error;  // empty: the run reports
  } cases[] = {
      {100, 50, ""},
      {100, 51, "候选地址查询失败过多（51/100），保留上一次发现结果"},
      {1, 1, "全部候选地址查询失败，保留上一次发现结果"},
  };
  for (const auto& c : cases) {
    // A new archive for each case, because the cases reuse the same wallets and analyses from an
    // earlier one could otherwise be found again.
    testkit::TempDir dir;
    leaderboard_.reply_to("GET", "/many", testkit::HttpReply::json(leaderboard_json(c.batch)));
    std::set<std::string> failing;
    for (int i = 0; i < c.failing; ++i) failing.insert(run_wallet(i));
    // The set is captured by value because the script stays installed in info_ after this pass of
    // the loop has destroyed its own copy.
    info_.set_script([failing](const fake_exchange::PageRequest& p) -> std::optional<testkit::HttpReply> {
      if (failing.contains(p.user)) return testkit::HttpReply::text("no", 404);
      // An empty list is a successful answer with no fills, so these wallets do not count as
      // request errors.
      return testkit::HttpReply::json("[]");
    });
    const config::AppConfig config = open_config(url("/many"), c.batch, c.batch);
    auto lb = leaderboard::LeaderboardClient::create(config);
    hyperliquid::HyperliquidClient history(0ms, std::chrono::minutes(30), time_.timing());
    auto out = fake_exchange::run(
        run_discovery(config, **lb, history, dir.path() / "a.sqlite3", std::nullopt, [] { return kRunNow; }));
    if (c.error.empty()) {
      ASSERT_TRUE(out) << out.error().display();
      EXPECT_EQ(out->request_errors, static_cast<std::uint64_t>(c.failing));
    } else {
      ASSERT_FALSE(out) << c.failing;
      EXPECT_EQ(out.error().message, c.error);
    }
  }
}

TEST_F(DiscoveryRun, AnEmptyPoolOrAFailedPoolFetchEndsTheRun) {
  // A body without leaderboardRows is read as an empty pool, not as a malformed reply, so the
  // error speaks of filters rather than parsing.
  leaderboard_.reply_to("GET", "/empty", testkit::HttpReply::json("{}"));
  auto empty = run(open_config(url("/empty"), 3, 3));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "排行榜预筛后没有候选地址，请检查筛选阈值或上游响应");
  // No reply is registered for this path, so the server answers with an error status.
  auto missing = run(open_config(url("/none"), 3, 3));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Hyperliquid 排行榜返回错误状态");
}

TEST_F(DiscoveryRun, ARunThatCannotStoreItsAnalysisListsTheCandidateUnqualified) {
  ASSERT_TRUE(run(open_config(url(), 3, 3)));
  // The same inputs give the same run ids; a different document under one of them is refused.
  history_archive::FillArchive archive(archive_path());
  // The appended space and the replaced checksum make wallet 1's stored document differ from the
  // one the next run produces. The other two wallets write an identical document under their
  // existing ids, which is accepted, hence one archive error in total.
  ASSERT_TRUE(
      archive.open()->exec("UPDATE smart_money_candidate_analysis_runs SET payload_json = payload_json || ' ', "
                           "payload_checksum = 'x' WHERE address = '" +
                           run_wallet(1) + "'"));
  // Without a stored analysis to fall back on, the report shows this run's row.
  ASSERT_TRUE(archive.open()->exec("DELETE FROM smart_money_candidate_latest_analysis WHERE address = '" +
                                   run_wallet(1) + "'"));
  auto out = run(open_config(url(), 3, 3));
  ASSERT_TRUE(out) << out.error().display();
  const auto row = std::find_if(out->report.addresses.begin(), out->report.addresses.end(),
                                [](const RankedAddress& r) { return r.address == run_wallet(1); });
  ASSERT_NE(row, out->report.addresses.end());
  EXPECT_FALSE(row->qualified);
  // No id is given, because the row's analysis is not what the archive holds under it.
  EXPECT_FALSE(row->analysis_run_id);
  ASSERT_EQ(row->rejected_reasons.size(), 1u);
  EXPECT_TRUE(
      row->rejected_reasons[0].starts_with("分析产物落盘失败，请重新搜索: 候选分析 run_id 已存在但 payload 不同"));
  EXPECT_FALSE(out->qualified_fills.contains(run_wallet(1)));
  EXPECT_EQ(out->archive_errors, 1u);
  // The analysis itself succeeded and kept its score, unlike a failed fetch, whose row scores 0.
  EXPECT_NE(row->score, 0.0);
}

TEST_F(DiscoveryRun, DroppingTheReceiverCancelsTheRun) {
  {
    // Gone before the start: the first send fails and nothing is fetched.
    auto [tx, rx] = channel::unbounded<DiscoveryProgress>();
    { auto dropped = std::move(rx); }
    auto out = run(open_config(url(), 3, 3), tx);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "聪明钱发现已取消");
    // The send comes before the leaderboard request, so a run nobody listens to costs no traffic.
    EXPECT_EQ(leaderboard_.request_count(), 0u);
  }
  {
    // Gone while the second candidate's history is on its way: the first keeps its stored run.
    auto gate = std::make_shared<testkit::StreamGate>();
    // Wallet 1's reply is held at the gate, which parks the run in the middle of that request. The
    // other wallets get their normal history.
    info_.set_script([gate](const fake_exchange::PageRequest& p) -> std::optional<testkit::HttpReply> {
      if (p.user == run_wallet(1))
        return testkit::HttpReply::streamed({testkit::StreamStep::hold(gate)}, "application/json");
      return std::nullopt;
    });
    auto [tx, rx] = channel::unbounded<DiscoveryProgress>();
    const config::AppConfig config = open_config(url(), 3, 3);
    auto lb = leaderboard::LeaderboardClient::create(config);
    hyperliquid::HyperliquidClient history(0ms, std::chrono::minutes(30), time_.timing());
    boost::asio::io_context ctx;
    std::optional<RunResult<DiscoveryOutcome>> out;
    // Spawned by hand, not through run(), because the test has to act between the steps of the
    // event loop. The handler fills out, which ends the loop below.
    boost::asio::co_spawn(ctx, run_discovery(config, **lb, history, archive_path(), tx, [] { return kRunNow; }),
                          [&](std::exception_ptr, RunResult<DiscoveryOutcome> r) { out = std::move(r); });
    // Without the guard the context would stop as soon as it ran out of work, and later
    // run_one_for calls would return at once without running anything.
    auto guard = boost::asio::make_work_guard(ctx);
    auto receiver = std::make_optional(std::move(rx));
    // Runs at most one handler per turn, then looks for wallet 1 among the recorded pages. Once it
    // is there the receiver is destroyed, a single time, and the loop goes on until the run
    // reports.
    while (!out) {
      ctx.run_one_for(5ms);
      bool waiting = false;
      for (const auto& p : info_.pages()) waiting = waiting || p.user == run_wallet(1);
      if (waiting && receiver) receiver.reset();
    }
    // Released after the loop, so the run was cancelled while the reply was still held and did not
    // wait for it to complete.
    gate->release();
    ASSERT_FALSE(*out);
    EXPECT_EQ(out->error().message, "聪明钱发现已取消");
    auto index = history_archive::FillArchive(archive_path()).latest_analysis_snapshots();
    ASSERT_TRUE(index);
    // Each analysis is stored as its candidate finishes, not at the end of the run, so cancelling
    // loses just the one in progress.
    EXPECT_TRUE(index->contains(run_wallet(0)));
    EXPECT_FALSE(index->contains(run_wallet(1)));
  }
}

}  // namespace
