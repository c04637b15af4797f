/*
 * Tests how finished analysis runs are stored, indexed, loaded and pinned, and which
 * inconsistencies make a run unacceptable. Small runs are built from three fills by the real
 * analysis code, then written through the archive or altered in one place and passed to the
 * validator. Loading takes the run id together with the report's time, and both must fit the
 * stored run. Damaged rows are produced with direct SQL, since storing goes through checks of its
 * own. Errors are matched by their full text, which also shows which check fires first.
 */
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money_search/analysis.hpp>
#include <quillmarch/smart_money_search/history_archive.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace fs = std::filesystem;
using namespace quillmarch::smart_money_search;
using history_archive::FillArchive;
using model::AnalysisRun;
using model::Fill;

constexpr const char* kRunStoreAddr = "0x00000000000000000000000000000000000000ab";

// The order id copies the trade id, so fills with different trade ids belong to different orders.
Fill simple_fill(std::uint64_t time, std::uint64_t tid, const char* side, const char* start, const char* pnl = "0") {
  Fill f;
  f.coin = "BTC";
  f.oid = tid;
  f.time = time;
  f.tid = tid;
  f.side = side;
  f.startPosition = start;
  f.sz = "1";
  f.px = "10";
  f.closedPnl = pnl;
  f.fee = "0";
  f.feeToken = "USDC";
  return f;
}

// The result has three orders in two coins and one closed round: BTC is bought from 0 at size 1
// and sold again from 1, while the ETH position stays open. The ETH fill has trade id 0, so the
// source lists two trade ids and one zero identity. A salt shifts the first fill's time, which is
// enough to give another run id for the same generated time.
AnalysisRun make_run(std::uint64_t generated, std::string_view address = kRunStoreAddr, std::uint64_t salt = 0) {
  std::vector<Fill> fills = {simple_fill(100 + salt, 1, "B", "0"), simple_fill(200, 2, "A", "1", "4")};
  Fill zero = simple_fill(150, 0, "B", "0");
  zero.coin = "ETH";
  fills.push_back(zero);
  return analysis::build_analysis_run(fills, address, "n", generated, 0, generated, false, {{0, generated, false}});
}

std::int64_t count(const FillArchive& a, const char* sql) {
  auto conn = a.open();
  auto stmt = conn->prepare(sql);
  auto row = stmt->step();
  EXPECT_TRUE(row && *row);
  return stmt->column_int64(0);
}

class RunStore : public ::testing::Test {
 protected:
  // Must stay above archive_: members are built in declaration order, and the archive's path is
  // derived from this folder.
  testkit::TempDir tmp_;
  // The data folder doesn't exist at the start, so a test can tell whether a call created
  // anything.
  FillArchive archive_{tmp_.path() / "data" / "archive.sqlite3"};
};

TEST_F(RunStore, StoresOnceAndLoadsTheSameRunBack) {
  const AnalysisRun run = make_run(1000);
  ASSERT_TRUE(archive_.store_analysis_run(run));
  ASSERT_TRUE(archive_.store_analysis_run(run));  // the same document again is harmless
  EXPECT_EQ(count(archive_, "SELECT COUNT(*) FROM smart_money_candidate_analysis_runs"), 1);
  // The address is given in upper case but was stored in lower case. The result holds an optional
  // inside an error-or-value wrapper, hence the two checks and the double dereference.
  auto loaded = archive_.load_analysis_run_for_report("0x00000000000000000000000000000000000000AB", run.run_id, 1000);
  ASSERT_TRUE(loaded) << loaded.error().display();
  ASSERT_TRUE(*loaded);
  EXPECT_EQ(**loaded, run);
  auto pinned = archive_.pin_selected_analysis_run(kRunStoreAddr, run.run_id, 1000, 5555);
  ASSERT_TRUE(pinned) << pinned.error().display();
  EXPECT_EQ(*pinned, run);
  EXPECT_EQ(count(archive_, "SELECT pinned_at_ms FROM smart_money_selected_analysis_runs"), 5555);

  // Keeps the run id but changes the content. A run id stands for one fixed document, so a
  // different one under the same id is refused and the stored run stays as it was.
  AnalysisRun other = run;
  other.address_name = "changed";
  auto refused = archive_.store_analysis_run(other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "候选分析 run_id 已存在但 payload 不同，拒绝覆盖: " + run.run_id);
  auto again = archive_.load_analysis_run_for_report(kRunStoreAddr, run.run_id, 1000);
  EXPECT_EQ(**again, run);
}

TEST_F(RunStore, TheLatestIndexOnlyMovesForward) {
  const AnalysisRun newer = make_run(200);
  const AnalysisRun older = make_run(100);
  ASSERT_TRUE(archive_.store_analysis_run(newer));
  // Stored second but generated earlier, at 100 against 200. Storing it succeeds without moving
  // the latest entry back.
  ASSERT_TRUE(archive_.store_analysis_run(older));
  auto index = archive_.latest_analysis_snapshots();
  ASSERT_TRUE(index);
  ASSERT_EQ(index->size(), 1u);
  EXPECT_EQ(index->at(kRunStoreAddr).run_id, newer.run_id);
  EXPECT_EQ(index->at(kRunStoreAddr).metrics, newer.metrics);
  // An equal generated time doesn't keep the index from moving. The check on the ids comes first
  // because with identical ids the next expectation would prove nothing.
  const AnalysisRun same_time = make_run(200, kRunStoreAddr, 1);  // another run id at the same time
  ASSERT_NE(same_time.run_id, newer.run_id);
  ASSERT_TRUE(archive_.store_analysis_run(same_time));
  EXPECT_EQ(archive_.latest_analysis_snapshots()->at(kRunStoreAddr).run_id, same_time.run_id);
  // The older run stays loadable.
  EXPECT_TRUE(*archive_.load_analysis_run_for_report(kRunStoreAddr, older.run_id, 100));
}

TEST_F(RunStore, StoringNeedsTheCurrentEngineBeforeAnyOtherCheck) {
  AnalysisRun run = make_run(1000);
  // Version 2 can still be read, as the readable range 1..=3 below shows, but new runs must carry
  // version 3. The address is broken too, so the engine message proves which check comes first.
  run.engine_version = 2;
  run.address = "bad";
  auto r = archive_.store_analysis_run(run);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "候选分析写入必须使用当前引擎: aggregate=2 orders=3 rounds=3 metrics=3 facts=3 expected=3");
}

TEST(ValidateAnalysisRun, EachBrokenRuleGivesItsText) {
  const AnalysisRun good = make_run(1000);
  ASSERT_TRUE(history_archive::validate_analysis_run(good));
  const std::string mismatch = "候选分析 metrics 超出输入来源或截断状态不一致";
  // Each change starts from a good run, and the other values are chosen so that earlier rules
  // still hold; otherwise another message would appear. A stage version of 2 fails although 2 is
  // readable, because the stages must agree with the aggregate version.
  const struct {
    const char* name;
    std::function<void(AnalysisRun&)> change;
    std::string message;
  } cases[] = {
      {"upper-case address", [](AnalysisRun& r) { r.address = "0x00000000000000000000000000000000000000AB"; },
       "候选分析地址必须是规范化 EVM 地址: 0x00000000000000000000000000000000000000AB"},
      {"schema", [](AnalysisRun& r) { r.schema_version = 2; }, "不兼容的候选分析 schema: 2 != 1"},
      {"engine stage", [](AnalysisRun& r) { r.engines.rounds = 2; },
       "不兼容的候选分析引擎版本: aggregate=3 orders=3 rounds=2 metrics=3 facts=3 readable=1..=3"},
      {"engine 4",
       [](AnalysisRun& r) {
         // The five versions move together, so they agree with one another and the readable range
         // is what rejects them.
         r.engine_version = r.engines.orders = r.engines.rounds = r.engines.metrics = r.engines.strategy_facts = 4;
       },
       "不兼容的候选分析引擎版本: aggregate=4 orders=4 rounds=4 metrics=4 facts=4 readable=1..=3"},
      {"blank id", [](AnalysisRun& r) { r.run_id = " "; }, "候选分析 run_id 为空或过长"},
      {"257-byte id", [](AnalysisRun& r) { r.run_id = std::string(257, 'x'); }, "候选分析 run_id 为空或过长"},
      {"through", [](AnalysisRun& r) { r.source.requested_through_ms = 999; },
       "候选分析截止时间不一致: generated=1000 source_through=999"},
      {"from", [](AnalysisRun& r) { r.source.requested_from_ms = 1001; }, "候选分析请求窗口起点晚于终点"},
      {"checksum", [](AnalysisRun& r) { r.source.input_checksum = "  "; }, "候选分析缺少输入校验和"},
      {"count", [](AnalysisRun& r) { r.source.fill_count = 9; },
       "候选分析 fill_count 与非零 TID/零 TID 身份总数不一致: 9 != 3"},
      {"tids repeat",
       [](AnalysisRun& r) {
         // Two entries again, like the original list. The total stays 3, the count rule passes and
         // the order rule is reached.
         r.source.fill_tids = {5, 5};
       },
       "当前候选分析 fill_tids 必须非零、严格递增且无重复"},
      {"tid zero",
       [](AnalysisRun& r) {
         r.source.fill_tids = {0, 7};
       },
       "当前候选分析 fill_tids 必须非零、严格递增且无重复"},
      {"upper-case zero id",
       [](AnalysisRun& r) {
         // The whole identity is upper-cased and then its five-character prefix restored, so the
         // fault lies in the case of the remaining part and not in the prefix.
         for (auto& c : r.source.fill_ids[0]) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         r.source.fill_ids[0].replace(0, 5, "zero:");
       },
       "当前候选分析 fill_ids 必须是规范零 TID 身份、严格递增且无重复"},
      {"metrics count", [](AnalysisRun& r) { r.metrics.fill_count = 4; }, mismatch},
      {"truncation", [](AnalysisRun& r) { r.metrics.history_truncated = true; }, mismatch},
      {"orders", [](AnalysisRun& r) { r.metrics.order_count = 1; },
       "候选分析订单数不一致: payload=3 metrics=1 summary=3"},
      {"order order", [](AnalysisRun& r) { std::swap(r.orders_by_coin["BTC"][0], r.orders_by_coin["BTC"][1]); },
       "候选分析币种订单索引损坏: BTC"},
      {"rounds", [](AnalysisRun& r) { r.account_summary.round_count = 0; },
       "候选分析闭合回合数不一致: payload=1 metrics=1 summary=0"},
      {"summaries", [](AnalysisRun& r) { r.coin_summaries.pop_back(); }, "候选分析币种汇总数量不一致"},
      {"interval",
       [](AnalysisRun& r) {
         r.source.coverage_intervals = {{5, 4, false}};
       },
       "候选分析覆盖区间起点晚于终点"},
      {"gap",
       [](AnalysisRun& r) {
         // The span 1 to 2 is in order; the blank text is what makes the record invalid.
         r.source.known_gaps = {{1, 2, " "}};
       },
       "候选分析缺口记录损坏"},
  };
  for (const auto& c : cases) {
    AnalysisRun run = good;
    c.change(run);
    auto r = history_archive::validate_analysis_run(run);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
  }
  // Equal (time, oid) pairs pass; a 256-byte id passes; an engine-1 run may hold trade id 0.
  AnalysisRun run = good;
  run.run_id = std::string(256, 'x');
  // Both orders now share time and order id. Orders need not increase strictly, unlike trade ids,
  // where a repeat is an error.
  run.orders_by_coin["BTC"][1].time = run.orders_by_coin["BTC"][0].time;
  run.orders_by_coin["BTC"][1].oid = run.orders_by_coin["BTC"][0].oid;
  EXPECT_TRUE(history_archive::validate_analysis_run(run));
  AnalysisRun old = good;
  old.engine_version = old.engines.orders = old.engines.rounds = old.engines.metrics = old.engines.strategy_facts = 1;
  // An engine-1 run keeps id 0 in the trade id list, so the zero identities are emptied and both
  // fill counts become 2 to match the two remaining entries.
  old.source.fill_ids.clear();
  old.source.fill_tids = {0, 7};
  old.source.fill_count = 2;
  old.metrics.fill_count = 2;
  EXPECT_TRUE(history_archive::validate_analysis_run(old));
}

TEST_F(RunStore, MissingRunsAndTamperedRowsOnLoad) {
  // No archive file: none, and the load creates nothing.
  auto none = archive_.load_analysis_run_for_report(kRunStoreAddr, "x", 1);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(fs::exists(archive_.path()));

  const AnalysisRun run = make_run(1000);
  ASSERT_TRUE(archive_.store_analysis_run(run));
  EXPECT_FALSE(*archive_.load_analysis_run_for_report(kRunStoreAddr, "missing", 1000));
  // Loading a missing run gives an empty result, but pinning one is an error, since a ranking
  // would then refer to nothing.
  auto pin_missing = archive_.pin_selected_analysis_run(kRunStoreAddr, "missing", 1000, 1);
  ASSERT_FALSE(pin_missing);
  EXPECT_EQ(pin_missing.error().message,
            std::string("排行榜引用的候选分析不存在: address=") + kRunStoreAddr + " run=missing");
  // The id exists, but the run was generated at 1000 and the report says 999. This is an error
  // rather than a missing run; pinning applies the same rule with its own text.
  auto late = archive_.load_analysis_run_for_report(kRunStoreAddr, run.run_id, 999);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "候选分析截止时间与排行榜不一致: run=1000 report=999 id=" + run.run_id);
  auto pin_late = archive_.pin_selected_analysis_run(kRunStoreAddr, run.run_id, 999, 1);
  ASSERT_FALSE(pin_late);
  EXPECT_EQ(pin_late.error().message, "候选分析选择截止时间不一致: expected=999 actual=1000 run=" + run.run_id);
  EXPECT_EQ(count(archive_, "SELECT COUNT(*) FROM smart_money_selected_analysis_runs"), 0);
  auto bad_addr = archive_.load_analysis_run_for_report("0xzz", run.run_id, 1000);
  ASSERT_FALSE(bad_addr);
  EXPECT_EQ(bad_addr.error().message, "候选分析查询地址非法: 0xzz");

  const struct {
    const char* sql;
    std::string message;
  } tampered[] = {
      {"UPDATE smart_money_candidate_analysis_runs SET payload_json = replace(payload_json, '\"n\"', '\"m\"')",
       "候选分析 payload 校验失败: " + run.run_id},
      {"UPDATE smart_money_candidate_analysis_runs SET status = 'partial'", "候选分析记录未完成: " + run.run_id},
      {"UPDATE smart_money_candidate_analysis_runs SET engine_version = 4",
       "候选分析版本不兼容: schema=1 engine=4 readable_engine=1..=3 run=" + run.run_id},
      {"UPDATE smart_money_candidate_analysis_runs SET input_checksum = 'other'",
       "候选分析列索引与 payload 不一致: " + run.run_id},
  };
  for (const auto& t : tampered) {
    // A new archive for each entry keeps one alteration from hiding the next.
    testkit::TempDir dir;
    FillArchive a(dir.path() / "a.sqlite3");
    ASSERT_TRUE(a.store_analysis_run(run));
    ASSERT_TRUE(a.open()->exec(t.sql));
    auto r = a.load_analysis_run_for_report(kRunStoreAddr, run.run_id, 1000);
    ASSERT_FALSE(r) << t.sql;
    EXPECT_EQ(r.error().message, t.message);
    // Pinning must refuse the same row and leave no selection behind.
    EXPECT_FALSE(a.pin_selected_analysis_run(kRunStoreAddr, run.run_id, 1000, 1));
    EXPECT_EQ(count(a, "SELECT COUNT(*) FROM smart_money_selected_analysis_runs"), 0);
  }
}

TEST_F(RunStore, ACorruptIndexRowFailsTheWholeRead) {
  ASSERT_TRUE(archive_.store_analysis_run(make_run(1000)));
  // The text is valid JSON, but fill_count is a string where a number is expected. The read
  // reports an error instead of returning the index without this entry.
  ASSERT_TRUE(
      archive_.open()->exec(R"(UPDATE smart_money_candidate_latest_analysis SET metrics_json = '{"fill_count":"x"}')"));
  auto r = archive_.latest_analysis_snapshots();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, std::string("解析候选最新分析指标失败: ") + kRunStoreAddr);
  // The broken metrics are still in the row, so getting the version message shows that version and
  // address are checked before the metrics are parsed.
  ASSERT_TRUE(archive_.open()->exec("UPDATE smart_money_candidate_latest_analysis SET schema_version = 2"));
  EXPECT_EQ(archive_.latest_analysis_snapshots().error().message,
            std::string("候选最新分析索引版本或地址损坏: ") + kRunStoreAddr);
}

}  // namespace
