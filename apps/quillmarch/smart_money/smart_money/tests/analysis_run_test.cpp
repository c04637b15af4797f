// A snapshot built from a stored analysis run: the checks in their order and the mapping.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money/analysis_run.hpp>
#include <quillmarch/smart_money_search/analysis.hpp>

namespace data = quillmarch::smart_money::data;
namespace model = quillmarch::smart_money_search::model;
namespace analysis = quillmarch::smart_money_search::analysis;

namespace {

// Lower-case on purpose: the snapshot is expected to carry this spelling even when the caller's
// address has capitals.
constexpr std::string_view kRunAddr = "0x00000000000000000000000000000000000000ab";
constexpr std::uint64_t kGenerated = 10'000;

// `tid` doubles as the order id, so fills with different tids make different orders. `start` is
// the position before the fill and must follow on from the fills before it; size, price and fee
// are the same for every fill.
model::Fill run_fill(std::uint64_t time, std::uint64_t tid, const char* side, const char* start,
                     const char* pnl = "0") {
  model::Fill f;
  f.coin = "BTC";
  f.oid = tid;
  f.time = time;
  f.tid = tid;
  f.side = side;
  // Only long trades can be made here: a side starting with 'B' opens, any other closes.
  f.dir = side[0] == 'B' ? "Open Long" : "Close Long";
  f.startPosition = start;
  f.sz = "1";
  f.px = "10";
  f.closedPnl = pnl;
  f.fee = "0.5";
  f.feeToken = "USDC";
  return f;
}

// One closed round (orders 1 and 2) and an open one (order 3).
model::AnalysisRun valid_run() {
  // The position runs 0 to 1 (t=100), 1 to 0 with a result of 4 (t=200), then 0 to 1 (t=300),
  // which stays open. The counts checked below, 3 orders and 1 closed round, rest on this.
  std::vector<model::Fill> fills = {run_fill(100, 1, "B", "0"), run_fill(200, 2, "A", "1", "4"),
                                    run_fill(300, 3, "B", "0")};
  return analysis::build_analysis_run(fills, kRunAddr, "n", kGenerated, 0, kGenerated, false, {{0, kGenerated, false}});
}

TEST(SmartMoneyAnalysisRun, AValidRunMapsOntoASnapshot) {
  auto run = valid_run();
  // One gap and a truncated history, so that both warnings at the end of this test have a cause.
  run.source.known_gaps.push_back({1, 2, std::string(model::kGapNotCovered)});
  run.source.history_truncated = true;
  auto s = data::snapshot_from_analysis_run(run, " 0x00000000000000000000000000000000000000AB ", run.run_id, kGenerated,
                                            "note");
  // The address differs from the run's in case and surrounding space only: the comparison is
  // on the address as given, so surrounding space fails the address check.
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "analysis_run 地址与导入地址不一致");

  // Capitals alone are accepted, and the snapshot then takes the run's own spelling.
  s = data::snapshot_from_analysis_run(run, "0x00000000000000000000000000000000000000AB", run.run_id, kGenerated,
                                       "note");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->address, kRunAddr);
  EXPECT_EQ(s->account.address, kRunAddr);
  EXPECT_EQ(s->note, "note");
  ASSERT_TRUE(s->analysis);
  EXPECT_EQ(s->analysis->run_id, run.run_id);
  EXPECT_EQ(s->analysis->cutoff_ms, kGenerated);
  EXPECT_EQ(s->analysis->generated_at_ms, kGenerated);
  EXPECT_EQ(s->analysis->engine_version, 3u);
  EXPECT_EQ(s->analysis->input_checksum, run.source.input_checksum);
  EXPECT_EQ(s->analysis->reuse_proof, data::AnalysisReuseProof{});
  EXPECT_EQ(s->history_state, data::kHistoryPaused);
  // One order per fill, since no two fills share an order id.
  EXPECT_EQ(s->orders_by_coin.at("BTC").size(), 3u);
  EXPECT_EQ(s->orders_by_coin.at("BTC")[0].direction, run.orders_by_coin.at("BTC")[0].action);
  EXPECT_EQ(s->rounds.size(), run.rounds.size());
  EXPECT_EQ(s->account.order_count, 3u);
  // Closed rounds only: the one order 3 leaves open is not counted.
  EXPECT_EQ(s->account.round_count, 1u);
  // Both stay empty although the run was built from fills and ends with an open long.
  EXPECT_TRUE(s->positions.empty());
  EXPECT_TRUE(s->fills.empty());
  // Compared as a whole list, so the order counts too: truncation first, then the number of gaps.
  EXPECT_EQ(s->warnings,
            (std::vector<std::string>{"发现分析的更早历史受官方保留边界限制", "发现分析记录了 1 个历史覆盖缺口"}));
}

TEST(SmartMoneyAnalysisRun, ChecksInOrderWithTheirTexts) {
  struct Case {
    const char* name;
    std::function<void(model::AnalysisRun&)> change;
    std::string text;
  };
  // Each entry breaks a valid version 3 run in one respect and names the exact text expected, so
  // another check answering first fails the case. In "engines differ" the run still says 3, yet
  // one differing entry in `engines` is enough for the version error.
  const std::vector<Case> cases = {
      {"schema", [](auto& r) { r.schema_version = 2; }, "analysis_run schema 不兼容：包=2 客户端=1"},
      {"engine", [](auto& r) { r.engine_version = 4; }, "analysis_run 算法版本不兼容：包=4 客户端可读=1..=3"},
      {"engines differ", [](auto& r) { r.engines.rounds = 2; }, "analysis_run 算法版本不兼容：包=3 客户端可读=1..=3"},
      {"address", [](auto& r) { r.address = "0x00000000000000000000000000000000000000ac"; },
       "analysis_run 地址与导入地址不一致"},
      {"run id", [](auto& r) { r.run_id += "x"; }, "analysis_run id 与发现榜单不一致"},
      {"time", [](auto& r) { r.generated_at_ms += 1; }, "analysis_run 时间与发现榜单不一致"},
      {"v3 count", [](auto& r) { r.source.fill_count += 1; },
       "analysis_run fill_count 与非零 TID/零 TID 身份总数不一致"},
      {"v3 repeated tid",
       [](auto& r) {
         // The second 5 does not rise above the first. The count is set to 2 to match, or the
         // total check could answer instead.
         r.source.fill_tids = {5, 5};
         r.source.fill_count = 2;
       },
       "当前 analysis_run fill_tids 必须非零、严格递增且无重复"},
      {"v3 zero tid",
       [](auto& r) {
         // 0, 7 does rise, so only the zero can be refused.
         r.source.fill_tids = {0, 7};
         r.source.fill_count = 2;
       },
       "当前 analysis_run fill_tids 必须非零、严格递增且无重复"},
      {"v3 fill id",
       [](auto& r) {
         r.source.fill_ids = {"nonsense"};
         // One more than the tids, for the single id added, which keeps the total right and leaves
         // the id's form as the fault.
         r.source.fill_count = r.source.fill_tids.size() + 1;
       },
       "当前 analysis_run fill_ids 必须是规范零 TID 身份、严格递增且无重复"},
      {"v2 fill ids",
       [](auto& r) {
         r.engine_version = 2;
         // Moved together with `engine_version`; left at 3 they would give the version error, as
         // in "engines differ".
         r.engines = {2, 2, 2, 2};
         r.source.fill_ids = {"x"};
       },
       "旧版 analysis_run 不应包含 fill_ids"},
      {"v2 count",
       [](auto& r) {
         r.engine_version = 1;
         r.engines = {1, 1, 1, 1};
         // Nine against the three tids of the fills.
         r.source.fill_count = 9;
       },
       "analysis_run fill_count 与旧版 tid 集合不一致"},
      {"coin key", [](auto& r) { r.orders_by_coin["BTC"][0].coin = "ETH"; }, "analysis_run 订单币种键不一致"},
      {"orders", [](auto& r) { r.account_summary.order_count = 4; }, "analysis_run 订单数量与摘要不一致"},
      {"rounds", [](auto& r) { r.metrics.closed_rounds = 3; }, "analysis_run 回合数量与摘要不一致"},
      {"coins", [](auto& r) { r.account_summary.coin_count = 2; }, "analysis_run 币种数量与摘要不一致"},
      {"cut-off", [](auto& r) { r.source.requested_through_ms -= 1; }, "analysis_run 输入截止时间与生成时间不一致"},
      {"sample",
       [](auto& r) {
         // The sample starts at 500 and ends at 400, so the range runs backwards.
         r.source.observed_from_ms = 500;
         r.source.observed_through_ms = 400;
       },
       "analysis_run 样本时间范围无效"},
  };
  for (const auto& c : cases) {
    auto run = valid_run();
    // Taken before the change: read afterwards, the "run id" case would compare the altered id
    // with itself and pass.
    const std::string id = run.run_id;
    c.change(run);
    auto s = data::snapshot_from_analysis_run(run, kRunAddr, id, kGenerated, "");
    // Stops the test when a broken run is accepted, so `error()` is not read from a result that
    // holds a snapshot.
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error(), c.text) << c.name;
  }
  // An older algorithm's run with increasing tids and no zero-tid identities is readable.
  auto legacy = valid_run();
  // Only the versions change: tids 1, 2, 3 with a count of 3 also meet the older rules.
  legacy.engine_version = 2;
  legacy.engines = {2, 2, 2, 2};
  auto ok = data::snapshot_from_analysis_run(legacy, kRunAddr, legacy.run_id, kGenerated, "");
  ASSERT_TRUE(ok) << ok.error();
  // The run's own version is kept, not raised to 3.
  EXPECT_EQ(ok->analysis->engine_version, 2u);
}

}  // namespace
