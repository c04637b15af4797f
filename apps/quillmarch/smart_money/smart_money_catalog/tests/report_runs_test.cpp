// The runs a rankings report selects, loaded from a real archive and checked entry by entry.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money_search/analysis.hpp>
#include <quillmarch/smart_money_search/catalog/report.hpp>
#include <quillmarch/smart_money_search/history_archive.hpp>
#include <testkit/temp_dir.hpp>

namespace {

using namespace quillmarch::smart_money_search;
using model::AnalysisRun;
using SearchFill = model::Fill;

// Builds two analysis runs, stores them in a SQLite archive in a temporary directory, and hands
// the loader a report whose entries copy the runs' ranking facts. One test checks which runs come
// back and in what order. The other alters one fresh report per row and compares the loader's
// whole error text, or "ok" when loading succeeds.
constexpr const char* kRunWalletA = "0x00000000000000000000000000000000000000ab";
constexpr const char* kRunWalletB = "0x00000000000000000000000000000000000000cd";

// `tid` doubles as the order id, so fills with different trade ids also belong to different
// orders.
SearchFill btc_fill(std::uint64_t time, std::uint64_t tid, const char* side, const char* start, const char* pnl = "0") {
  SearchFill f;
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

AnalysisRun make_report_run(std::string_view address, std::uint64_t generated) {
  // The fills chain into one closed round: the buy of 1 starts from position 0, and the sell of 1
  // starts from 1 and returns to 0 with a closed PnL of 4.
  std::vector<SearchFill> fills = {btc_fill(100, 1, "B", "0"), btc_fill(200, 2, "A", "1", "4")};
  return analysis::build_analysis_run(fills, address, "n", generated, 0, generated, false, {{0, generated, false}});
}

// The address is passed apart from the run so that a report can spell it differently from the
// stored run.
model::RankedAddress entry_for(const AnalysisRun& run, std::string address) {
  model::RankedAddress e;
  e.address = std::move(address);
  e.qualified = run.ranking.qualified;
  e.score = run.ranking.score;
  e.rejected_reasons = run.ranking.rejected_reasons;
  e.evaluated_at_ms = run.generated_at_ms;
  e.analysis_run_id = run.run_id;
  e.analysis_schema_version = 1;
  // Must stay a version the loader accepts; the "versions" row sets 2 here to provoke the
  // incompatibility error.
  e.analysis_engine_version = 3;
  return e;
}

// `tmp` must be declared before `path`, whose initializer reads it. Both runs stay in memory as
// the expected values for what is loaded back.
struct ReportRuns : ::testing::Test {
  testkit::TempDir tmp;
  std::filesystem::path path = tmp.path() / "archive.sqlite3";
  AnalysisRun a = make_report_run(kRunWalletA, 1000);
  AnalysisRun b = make_report_run(kRunWalletB, 2000);
  void SetUp() override {
    // One qualified run, one not: qualified-only keeps the first and skips the second.
    b.ranking.qualified = true;
    // Set before the run is stored, so archive and report entries agree. The exact 0.0 lets the
    // "negative zero score" row differ by sign alone.
    b.ranking.score = 0.0;
    // The archive object is destroyed when SetUp returns, before a test body passes the same path
    // to the loader.
    history_archive::FillArchive archive(path);
    ASSERT_TRUE(archive.store_analysis_run(a));
    ASSERT_TRUE(archive.store_analysis_run(b));
  }
  model::RankingReport make_report() const {
    model::RankingReport r;
    // b comes first though it was stored second and generated later, so report order differs from
    // storage order. The leading space and upper-case AB check that a's address still matches its
    // run.
    r.addresses = {entry_for(b, kRunWalletB), entry_for(a, " 0x00000000000000000000000000000000000000AB")};
    return r;
  }
};

TEST_F(ReportRuns, LoadsInReportOrder) {
  auto all = catalog::report::load_analysis_runs_for_report(make_report(), path, false);
  ASSERT_TRUE(all) << all.error().display();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0], b);
  EXPECT_EQ((*all)[1], a);
  auto qualified = catalog::report::load_analysis_runs_for_report(make_report(), path, true);
  ASSERT_TRUE(qualified) << qualified.error().display();
  ASSERT_EQ(qualified->size(), 1u);
  EXPECT_EQ((*qualified)[0], b);
}

TEST_F(ReportRuns, EachCheckAsItsRow) {
  // Names entry 0, which is b, the entry most rows alter; a new first entry in `make_report` would
  // break these texts.
  std::string tagB = "address=";
  tagB.append(kRunWalletB).append(" run=").append(b.run_id);
  struct Row {
    const char* name;
    std::function<void(model::RankingReport&)> change;
    bool qualified_only;
    std::string expected;
  } rows[] = {
      {"unqualified without run skipped",
       [](model::RankingReport& r) {
         // With qualified-only set, this entry is skipped before its empty run id is looked at;
         // the next row shows the same entry failing without it.
         r.addresses.push_back({});
         r.addresses.back().address = "0xbad";
       },
       true, "ok"},
      {"unqualified without run checked",
       [](model::RankingReport& r) {
         r.addresses.push_back({});
         r.addresses.back().address = "0xbad";
       },
       false, "排行榜候选缺少 analysis_run_id: 0xbad"},
      {"versions", [](model::RankingReport& r) { r.addresses[0].analysis_engine_version = 2; }, false,
       "排行榜候选分析版本不兼容: " + tagB},
      {"same run twice", [](model::RankingReport& r) { r.addresses.push_back(r.addresses[0]); }, false,
       "排行榜重复引用同一分析运行: " + tagB},
      {"missing run", [](model::RankingReport& r) { r.addresses[0].analysis_run_id = "nope"; }, false,
       std::string("排行榜引用的分析运行不存在: address=").append(kRunWalletB).append(" run=nope")},
      {"negative zero score", [](model::RankingReport& r) { r.addresses[0].score = -0.0; }, false,
       "排行榜候选资格/分数/拒绝原因与不可变分析运行不一致: " + tagB},
      {"reasons", [](model::RankingReport& r) { r.addresses[0].rejected_reasons.push_back("x"); }, false,
       "排行榜候选资格/分数/拒绝原因与不可变分析运行不一致: " + tagB},
  };
  for (const auto& row : rows) {
    // A new report for each row keeps one row's change from reaching the next.
    auto r = make_report();
    row.change(r);
    auto runs = catalog::report::load_analysis_runs_for_report(r, path, row.qualified_only);
    EXPECT_EQ(runs ? std::string("ok") : runs.error().message, row.expected) << row.name;
  }
}

}  // namespace
