// The desktop catalog: content-derived identifiers, publications from rankings and from
// HyperDash captures keeping each other's data, and the refusals that keep the old snapshot,
// on a real catalog root and candidate archive.
#include <gtest/gtest.h>

#include <quillmarch/smart_money/catalog_view.hpp>
#include <quillmarch/smart_money_search/analysis.hpp>
#include <quillmarch/smart_money_search/catalog/publish.hpp>
#include <quillmarch/smart_money_search/history_archive.hpp>
#include <testkit/temp_dir.hpp>

namespace cv = quillmarch::smart_money::catalog_view;
namespace sms = quillmarch::smart_money_search;
using sms::catalog::schema::HyperdashCuratedSnapshot;
using sms::model::AnalysisRun;

namespace {

// kA sorts before kB, which decides whose line comes first in the source identity.
constexpr const char* kA = "0x00000000000000000000000000000000000000a1";
constexpr const char* kB = "0x00000000000000000000000000000000000000b2";

// Size, price and fee are fixed, and oid doubles as the trade id, so fills of one run need
// distinct oids.
sms::model::Fill fill(std::uint64_t time, std::uint64_t oid, const char* side, const char* start, const char* pnl) {
  sms::model::Fill f;
  f.coin = "BTC";
  f.oid = oid;
  f.time = time;
  f.tid = oid;
  f.side = side;
  f.startPosition = start;
  f.sz = "1";
  f.px = "10";
  f.closedPnl = pnl;
  f.fee = "0";
  f.feeToken = "USDC";
  return f;
}

// Buys 1 BTC from a flat position at 1000 and sells it at 2000 for a profit of 4. That makes one
// closed round, which the refresh test later looks for in the published catalog.
AnalysisRun run_of(const char* address, std::uint64_t generated) {
  std::vector<sms::model::Fill> fills = {fill(1000, 1, "B", "0", "0"), fill(2000, 2, "A", "1", "4")};
  auto run =
      sms::analysis::build_analysis_run(fills, address, "n", generated, 0, generated, false, {{0, generated, false}});
  // Set by hand, whatever the analysis decided, so that the run can be published.
  run.ranking.qualified = true;
  return run;
}

// Copies its values from the run, so report and archive agree; analysis_run_id is the link by
// which the exact run is named.
sms::model::RankedAddress entry_for(const AnalysisRun& run) {
  sms::model::RankedAddress e;
  e.address = run.address;
  e.qualified = true;
  e.score = run.ranking.score;
  e.rejected_reasons = run.ranking.rejected_reasons;
  e.evaluated_at_ms = run.generated_at_ms;
  e.analysis_run_id = run.run_id;
  // The same schema and engine numbers as in the contract line of the source identity.
  e.analysis_schema_version = 1;
  e.analysis_engine_version = 3;
  return e;
}

// A capture with one group and one wallet. `captured` sets the capture time, the cutoff and the
// source id alike, so two calls with the same value give the same content and two different values
// do not.
HyperdashCuratedSnapshot curated(std::uint64_t captured) {
  namespace schema = sms::catalog::schema;
  HyperdashCuratedSnapshot s;
  s.source_url = "https://hyperdash.info/copytrading";
  s.source_snapshot_id = "hyperdash-public-" + std::to_string(captured);
  s.captured_at_ms = captured;
  s.data_cutoff_ms = captured;
  s.completeness = schema::CompletenessStatus::Complete;
  schema::HyperdashQueryScope members;
  members.scope_id = "g1-members";
  members.group_id = "g1";
  members.declared_label = "Whales";
  members.market = "BTC";
  members.window = "30d-public-page";
  members.page_count = 1;
  members.imported_rows = 1;
  members.expected_rows = 1;
  members.completeness = schema::CompletenessStatus::Complete;
  members.source_ref = "https://api.hyperdash.info/graphql#GetSystemGroupTraders/g1";
  schema::HyperdashCuratedRecord alice;
  alice.source_record_id = "hd-g1-member-a1";
  // Must equal the scope_id of `members`, which ties the record to its scope.
  alice.scope_id = "g1-members";
  alice.source_ref = members.source_ref + "/member/0";
  // The same wallet as the first local run, so both sources speak about one address.
  alice.wallet = kA;
  alice.market = schema::HyperdashMarketRef{"BTC", "Bitcoin"};
  // Fills the scope's counts from the record, and so must run before `members` is copied into the
  // snapshot below.
  EXPECT_TRUE(schema::count_missing(members.field_missing_counts, alice));
  s.records = {alice};
  s.scopes = {members};
  return s;
}

// Usable only after a publication: the iterator throws when the snapshots folder does not exist.
std::size_t snapshot_folders(const std::filesystem::path& root) {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(root / "snapshots"))
    if (e.is_directory() && e.path().filename().string().starts_with("desktop-")) ++n;
  return n;
}

class CatalogView : public ::testing::Test {
 protected:
  // Declared first because the paths below are built from it during member initialisation.
  testkit::TempDir dir{"qm-catalog-view"};
  cv::at::Places places{dir / "smart_money" / "smart_money_catalog", dir / "smart_money"};
  std::filesystem::path archive = dir / "smart_money" / "data" / "candidate_fill_history.sqlite3";
  // The two times differ so that a test can tell which run set the cutoff; b is the later one.
  AnalysisRun a = run_of(kA, 900'000);
  AnalysisRun b = run_of(kB, 910'000);
  // Stores both runs but writes no ranking file, so each test decides which reports can be found.
  // The archive object is gone before the test body runs.
  void SetUp() override {
    std::filesystem::create_directories(archive.parent_path());
    sms::history_archive::FillArchive store(archive);
    ASSERT_TRUE(store.store_analysis_run(a));
    ASSERT_TRUE(store.store_analysis_run(b));
  }
  sms::model::RankingReport report_of(std::vector<AnalysisRun> runs) const {
    sms::model::RankingReport r;
    // Earlier than both runs, so a cutoff taken from the report alone would show up in the
    // identifier.
    r.generated_at_ms = 800'000;
    for (const auto& run : runs) r.addresses.push_back(entry_for(run));
    r.qualified_count = r.addresses.size();
    return r;
  }
  void write_report(const std::filesystem::path& path, const sms::model::RankingReport& r) {
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(r.save(path));
  }
};

TEST_F(CatalogView, TheIdentityIsSortedAndIndependentOfTheRunOrder) {
  auto ab = cv::desktop_catalog_source_identity({a, b}, std::nullopt);
  auto ba = cv::desktop_catalog_source_identity({b, a}, curated(5));
  ASSERT_TRUE(ab && ba);
  EXPECT_EQ(*ab, *cv::desktop_catalog_source_identity({b, a}, std::nullopt));
  // The line of kA leads although the contract line was added first: "analysis" sorts before
  // "catalog_contract".
  EXPECT_TRUE(ab->starts_with("analysis\t" + std::string(kA) + "\t" + a.run_id + "\t900000\t"));
  EXPECT_TRUE(
      ab->ends_with("catalog_contract\tschema=1\tcatalog=1\tnormalizer=1\tprofile=1\tindex=1\t"
                    "analysis_schema=1\tanalysis_engine=3"));
  // Three lines, two runs and the contract, have two line feeds between them.
  EXPECT_EQ(std::count(ab->begin(), ab->end(), '\n'), 2);
  // "hyperdash" sorts after the other kinds, so its line has a line feed before it.
  EXPECT_NE(ba->find("\nhyperdash\t"), std::string::npos);
  const std::string id = cv::snapshot_identifier(42, *ab);
  EXPECT_TRUE(id.starts_with("desktop-42-"));
  // The tail is a SHA-256 in hex, 64 characters.
  EXPECT_EQ(id.size(), std::string("desktop-42-").size() + 64);
}

TEST_F(CatalogView, PublishingARankingTwiceGivesOneSnapshot) {
  // Nothing is published yet. Only the start of the message is compared, as the loader's own error
  // text follows it.
  EXPECT_EQ(cv::at::load_hyperdash_only(places.catalog_root)
                .error()
                .rfind("尚未发布包含 Hyperdash 数据的可用目录（" + places.catalog_root.string() + "）：", 0),
            0u);
  auto first = cv::at::publish_from_report(places, report_of({a, b}), archive);
  ASSERT_TRUE(first) << first.error();
  // 910000 is the time of run b, the largest of 800000, 900000 and 910000.
  EXPECT_TRUE(first->starts_with("desktop-910000-")) << *first;
  // Reversing the entries leaves the identifier alone, so the second call returns early and adds
  // no folder.
  auto again = cv::at::publish_from_report(places, report_of({b, a}), archive);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(snapshot_folders(places.catalog_root), 1u);
  EXPECT_EQ(cv::at::load_hyperdash_only(places.catalog_root).error(), "目录 " + *first + " 不包含 Hyperdash 抓取快照");

  sms::model::RankingReport none = report_of({a});
  // With its only address unqualified the report yields no runs, which is the refusal expected
  // here.
  none.addresses[0].qualified = false;
  EXPECT_EQ(cv::at::publish_from_report(places, none, archive).error(), "本轮没有可发布的合格地址，已保留上一份目录");
}

TEST_F(CatalogView, AHyperdashRefreshThatWouldDropTheLocalAnalysisIsRefusedBeforeAnyWrite) {
  ASSERT_TRUE(cv::at::publish_from_report(places, report_of({a, b}), archive));
  const auto capture = places.smart_money_dir / "data" / "hyperdash-curated-snapshot.json";
  // The catalog refers to two runs and neither ranking location has a file, so the refresh stops
  // before the capture is saved.
  auto refused = cv::at::publish_hyperdash_snapshot(places, curated(950'000));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "刷新会丢失现有本地分析，但找不到对应排行榜；已保留旧快照");
  EXPECT_FALSE(std::filesystem::exists(capture));

  // The discovery panel's report lacks a run: it is remembered and the engine's rankings used.
  write_report(places.smart_money_dir / "smart_money_rankings.json", report_of({a}));
  // The report offers a's run but not b's, and the second location is still empty, so the noted
  // failure becomes the error.
  auto missing = cv::at::publish_hyperdash_snapshot(places, curated(950'000));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(
      missing.error().starts_with("无法完整重建现有本地分析，已保留旧快照：排行榜缺少当前目录引用的精确分析运行 "))
      << missing.error();
  EXPECT_FALSE(std::filesystem::exists(capture));

  // No config.json is written here, so loading the configuration has to succeed without one, and
  // its paths have to lead to this file and to the fixture's archive.
  write_report(places.smart_money_dir / "data" / "rankings.json", report_of({a, b}));
  auto published = cv::at::publish_hyperdash_snapshot(places, curated(950'000));
  ASSERT_TRUE(published) << published.error();
  // The capture's 950000 exceeds both run times and becomes the cutoff.
  EXPECT_TRUE(published->first.starts_with("desktop-950000-"));
  EXPECT_EQ(published->second.source_snapshot_id, "hyperdash-public-950000");
  EXPECT_TRUE(std::filesystem::exists(capture));
  auto current = sms::catalog::publish::load_current_snapshot(places.catalog_root);
  ASSERT_TRUE(current);
  EXPECT_EQ(current->manifest.snapshot_id, published->first);
  EXPECT_FALSE(current->closed_rounds.empty());  // the local analysis came along

  // The same capture again: rebuilt, nothing new published.
  const auto folders = snapshot_folders(places.catalog_root);
  auto same = cv::at::publish_hyperdash_snapshot(places, curated(950'000));
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->first, published->first);
  EXPECT_EQ(snapshot_folders(places.catalog_root), folders);

  // A later ranking carries the HyperDash data along.
  auto ranked = cv::at::publish_from_report(places, report_of({a}), archive);
  ASSERT_TRUE(ranked) << ranked.error();
  auto hd = cv::at::load_hyperdash_only(places.catalog_root);
  ASSERT_TRUE(hd) << hd.error();
  // The capture is read from the snapshot just published, not from an older one that also holds
  // it.
  EXPECT_EQ(hd->first, *ranked);
}

}  // namespace
