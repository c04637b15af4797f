// Catalog building from analysis runs that the search engine really builds (so their rounds
// rebuild exactly) and from hand-made curated snapshots; admission, selection, derivation,
// assembly, and the validation stages that only such a snapshot reaches.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money_search/analysis.hpp>
#include <quillmarch/smart_money_search/catalog/build.hpp>
#include <quillmarch/smart_money_search/catalog/fingerprint.hpp>
#include <quillmarch/smart_money_search/catalog/publish.hpp>
#include <quillmarch/smart_money_search/catalog/validate.hpp>
#include <testkit/temp_dir.hpp>

#include "window_fixture.hpp"

namespace {

using namespace quillmarch::smart_money_search;
using namespace quillmarch::smart_money_search::catalog::schema;
namespace build = quillmarch::smart_money_search::catalog::build;
namespace publish = quillmarch::smart_money_search::catalog::publish;
namespace validate = quillmarch::smart_money_search::catalog::validate;
namespace fp = quillmarch::smart_money_search::catalog::fingerprint;
using model::AnalysisRun;
using SearchFill = model::Fill;

// The three addresses are in lower case and ascend a1 < b2 < c3, and tests lean on that: the
// catalog lists its wallets by address, so `wallets[0]` is kA, and kC comes after kB when both are
// present. Spellings with capitals are written out where a test needs them.
constexpr const char* kA = "0x00000000000000000000000000000000000000a1";
constexpr const char* kB = "0x00000000000000000000000000000000000000b2";
constexpr const char* kC = "0x00000000000000000000000000000000000000c3";
// The market id that the raw coin "BTC" becomes in the catalog. It is also one of the parts hashed
// into a round id, so tests that rebuild round ids pass it as it stands here.
constexpr const char* kBtc = "hyperliquid:mainnet:perp:main:BTC";
// The catalog's data cutoff in milliseconds, and its generation time as well in `input_of`. Runs
// are generated at 900'000 by default and the curated snapshot is captured at 950'000, so both
// fall before it; rows that test the limit use kCutoff itself, which passes, and kCutoff + 1,
// which does not.
constexpr std::uint64_t kCutoff = 1'000'000;

// Amounts are passed as decimal text. `start` is the position held before the fill, so an opening
// buy has "0" and the sale that closes one unit has "1". The default fee of 0.5 applies to opening
// and closing fills alike, which makes a two-fill round cost 1.0.
SearchFill fill(const char* coin, std::uint64_t time, std::uint64_t oid, const char* side, const char* start,
                const char* sz, const char* px, const char* pnl = "0", const char* fee = "0.5") {
  SearchFill f;
  f.coin = coin;
  f.oid = oid;
  f.time = time;
  // The order id doubles as the trade id. Admission wants trade ids that are unique and not zero,
  // so callers give each fill of a wallet its own `oid`, starting from 1.
  f.tid = oid;
  f.side = side;
  f.startPosition = start;
  f.sz = sz;
  f.px = px;
  f.closedPnl = pnl;
  f.fee = fee;
  f.feeToken = "USDC";
  return f;
}

// One long round per coin: bought at `t`, sold one second later with the given profit.
std::vector<SearchFill> round_trip(const char* coin, std::uint64_t t, std::uint64_t oid, const char* pnl) {
  // Uses `oid` and `oid + 1`, so the next round of the same wallet must start at least two higher.
  // Only the closing fill has a profit, and both pay 0.5: a `pnl` of "5" ends as a net of 4.
  return {fill(coin, t, oid, "B", "0", "1", "10"), fill(coin, t + 1000, oid + 1, "A", "1", "1", "12", pnl)};
}

// Builds a run through the engine itself, so its orders and rounds agree and admission can rebuild
// them exactly. `fills` are expected in time order, as the callers here give them.
AnalysisRun run_of(std::string_view address, std::vector<SearchFill> fills, std::uint64_t generated = 900'000,
                   std::string_view name = "") {
  // The requested range and the one coverage interval are both 0 to `generated`, and the history
  // is not marked truncated, so the run has no gaps and counts as complete.
  return analysis::build_analysis_run(fills, address, name, generated, 0, generated, false, {{0, generated, false}});
}

// A run on BTC and ETH for wallet A, named Bob.
AnalysisRun run_a() {
  // Three rounds with order ids 1 to 6, in time order across coins: BTC closes at 2000 with 5, ETH
  // at 6000 with -2, BTC again at 10'000 with 3. Expected figures below come from these, for
  // example BTC realized 5 + 3 = 8, four fees of 0.5 = 2, net 6.
  auto fills = round_trip("BTC", 1000, 1, "5");
  for (auto& f : round_trip("ETH", 5000, 3, "-2")) fills.push_back(f);
  for (auto& f : round_trip("BTC", 9000, 5, "3")) fills.push_back(f);
  return run_of(kA, fills, 900'000, "Bob");
}

// A small curated snapshot that passes the curated rules as it stands: three records in two
// scopes, one bound to BTC and one open to other markets. Tests change one thing in a copy, so its
// counts, statuses and references have to agree with each other before that change.
HyperdashCuratedSnapshot curated() {
  HyperdashCuratedSnapshot s;
  s.source_kind = CuratedSourceKind::PublicPageEndpoint;
  s.source_url = "https://hyperdash.info/copytrading";
  s.source_snapshot_id = "hyperdash-public-1";
  s.captured_at_ms = 950'000;
  s.data_cutoff_ms = 950'000;
  s.completeness = CompletenessStatus::Complete;
  HyperdashQueryScope members;
  members.scope_id = "g1-members";
  members.group_id = "g1";
  members.declared_label = "Whales · group membership";
  // A scope that names a market binds its records to it: their `raw_coin` must equal this text
  // exactly, and even " BTC" is refused.
  members.market = "BTC";
  members.window = "30d-public-page";
  members.page_count = 1;
  // Two rows imported, none rejected, two expected. A Complete scope must account for its expected
  // rows in full, so adding a record here means raising both numbers.
  members.imported_rows = 2;
  members.expected_rows = 2;
  members.completeness = CompletenessStatus::Complete;
  members.source_ref = "https://api.hyperdash.info/graphql#GetSystemGroupTraders/g1";
  // Copied before the missing fields are counted, so both scopes start from the same empty counts.
  // The id, market, window, row numbers and reference are then set apart from the copy's.
  HyperdashQueryScope assets = members;
  assets.scope_id = "g1-top-assets";
  // This scope has no market, which is what lets it hold the xyz:TSLA record and lets other tests
  // put several markets into it.
  assets.market.reset();
  assets.window = "reported-top-assets";
  assets.imported_rows = 1;
  assets.expected_rows = 1;
  assets.source_ref += "/topAssets";
  HyperdashCuratedRecord alice;
  alice.source_record_id = "hd-g1-member-a1";
  alice.scope_id = "g1-members";
  alice.source_ref = members.source_ref + "/member/0";
  alice.wallet = "0x00000000000000000000000000000000000000A1";  // capitals: the catalog lowers them
  alice.display_name = "Alice";
  alice.market = HyperdashMarketRef{"BTC", "Bitcoin"};
  // The first value is the reported profit and the second the volume. The volume may be zero but
  // not negative, and a summary with neither value is refused.
  alice.top_asset_summary = HyperdashTopAssetSummary{5.0, 100.0};
  alice.trader_summary = HyperdashTraderSummary{};
  alice.trader_summary->label = "whale";
  // 100 is the highest score allowed; a row below raises it to 100.5 and is refused.
  alice.trader_summary->reported_copy_score = 100;
  // The point's timestamp of 1 is the smallest that passes, since a point at 0 is refused. The
  // value may be negative.
  alice.trader_summary->portfolio_graph = {{1, -3.5}};
  HyperdashCuratedRecord carol;
  carol.source_record_id = "hd-g1-member-c3";
  carol.scope_id = "g1-members";
  carol.source_ref = members.source_ref + "/member/1";
  carol.wallet = kC;
  // Carol has no display symbol, name or summaries, so the optional members are seen both present
  // and absent within one scope.
  carol.market = HyperdashMarketRef{"BTC", std::nullopt};
  HyperdashCuratedRecord asset;
  asset.source_record_id = "hd-g1-asset-1";
  asset.scope_id = "g1-top-assets";
  asset.source_ref = assets.source_ref + "/member/0/asset/0";
  // The same wallet as Alice's, spelled in lower case this time. The catalog has to join the two
  // spellings into one wallet with a reference from each record.
  asset.wallet = kA;
  asset.display_name = "Alice";
  asset.market = HyperdashMarketRef{"xyz:TSLA", "TSLA"};
  // The profit is left out here, so this scope's count of missing top-asset profits is 1. Rows
  // that set that count to 0 rely on this.
  asset.top_asset_summary = HyperdashTopAssetSummary{std::nullopt, 7.0};
  s.records = {alice, carol, asset};
  for (const auto& r : s.records) {
    // Both branches name variables of the same type, so `scope` refers to the variable itself and
    // the counts land there. The loop must therefore come before the scopes are copied into the
    // snapshot.
    auto& scope = r.scope_id == members.scope_id ? members : assets;
    // The counts are taken with the same function the schema offers for it, not written by hand,
    // because validation compares them with the records. EXPECT is used since ASSERT needs a
    // function that returns void.
    EXPECT_TRUE(count_missing(scope.field_missing_counts, r));
  }
  s.scopes = {members, assets};
  return s;
}

// Makes the generation time equal to the cutoff, the earliest that is accepted. A test that needs
// later data must raise both times together, as `RecordsFromARun` does.
build::CatalogBuildInput input_of(std::vector<AnalysisRun> runs, std::optional<HyperdashCuratedSnapshot> hd,
                                  std::string id = "desktop-1") {
  return {std::move(id), std::move(runs), std::move(hd), kCutoff, kCutoff};
}

// The snapshot most validation tests start from: wallet A from a run and from curated records, B
// from a run alone, C from a record alone. Each case where a wallet can come from is thus present
// once.
CatalogSnapshot built_full() {
  auto s = build::build_catalog_snapshot(input_of({run_a(), run_of(kB, round_trip("BTC", 2000, 11, "20"))}, curated()));
  EXPECT_TRUE(s) << s.error().display();
  // A failed build is recorded as a test failure above and an empty snapshot is returned, because
  // a function with a return value cannot stop the test with ASSERT.
  return s ? *s : CatalogSnapshot{};
}

// Turns success into "ok" and failure into its full text, so one string per table row states
// either outcome and the comparison pins the exact message. The `auto` parameter lets it take
// results with a value and without one.
std::string message(const auto& result) { return result ? std::string("ok") : result.error().display(); }

// ---- the whole way ------------------------------------------------------------------------

TEST(CatalogBuild, RunsAndCuratedSnapshotBuildPublishAndLoadBackEqual) {
  const CatalogSnapshot s = built_full();
  EXPECT_EQ(s.manifest.status, SnapshotStatus::Built);
  EXPECT_TRUE(s.manifest.artifacts.empty());
  ASSERT_EQ(s.manifest.source_snapshots.size(), 1u);
  // The manifest does not repeat the snapshot; it holds a reference derived from it. The
  // validation rows below change the snapshot alone to make the two disagree.
  EXPECT_EQ(s.manifest.source_snapshots[0], source_snapshot_ref(*s.hyperdash));

  // Four sources give three wallets: A's run, with Alice's capitals and the asset record's lower
  // case both folded into it, B's run, and Carol's record.
  ASSERT_EQ(s.wallets.size(), 3u);
  // The curated name came first and wins over the run's "Bob"; curated-only wallets have no times.
  EXPECT_EQ(s.wallets[0].wallet_id, kA);
  EXPECT_EQ(s.wallets[0].display_name, "Alice");
  // The time of A's first BTC fill. Curated records give no such time, which is why C's stays
  // empty.
  EXPECT_EQ(s.wallets[0].first_observed_at_ms, 1000u);
  // One reference for the run and one for each of A's two curated records. A's two profiles rest
  // on the same run, so it is listed once.
  EXPECT_EQ(s.wallets[0].source_refs.size(), 3u);
  EXPECT_EQ(s.wallets[2].wallet_id, kC);
  EXPECT_FALSE(s.wallets[2].first_observed_at_ms);
  // A curated reference is "hyperdash", the snapshot id, the scope id and the record's own
  // `source_ref`, joined with colons. The record's reference may hold colons too, so the parts
  // cannot be told apart by splitting.
  EXPECT_EQ(s.wallets[2].source_refs,
            std::vector<std::string>{"hyperdash:hyperdash-public-1:g1-members:"
                                     "https://api.hyperdash.info/graphql#GetSystemGroupTraders/g1/member/1"});

  // BTC, ETH and the curated xyz:TSLA; the curated records' display symbols came first and win.
  ASSERT_EQ(s.markets.size(), 3u);
  EXPECT_EQ(s.markets[0].market_id, kBtc);
  // Alice's record calls the market "Bitcoin". Carol's record names no symbol and the runs know
  // the coin as "BTC", and neither replaces it.
  EXPECT_EQ(s.markets[0].display_symbol, "Bitcoin");
  EXPECT_EQ(s.markets[1].display_symbol, "ETH");
  EXPECT_EQ(s.markets[2].market_id, "hyperliquid:mainnet:perp:xyz:TSLA");
  EXPECT_EQ(s.markets[2].display_symbol, "TSLA");

  // Profiles: A on BTC and ETH, B on BTC; the run's name is the profile's.
  ASSERT_EQ(s.wallet_market_profiles.size(), 3u);
  const auto& a_btc = s.wallet_market_profiles[0];
  EXPECT_EQ(a_btc.display_name, "Bob");
  EXPECT_EQ(a_btc.coverage.status, CompletenessStatus::Complete);
  ASSERT_EQ(a_btc.windows.size(), 1u);
  const auto& w = a_btc.windows[0];
  // The window takes in the two BTC rounds and leaves the ETH loss to the other profile. The
  // rounds net 5 - 1 = 4 and 3 - 1 = 2, so both are wins.
  EXPECT_EQ(w.closed_rounds, 2u);
  EXPECT_EQ(w.wins, 2u);
  EXPECT_DOUBLE_EQ(*w.realized_pnl, 8.0);
  EXPECT_DOUBLE_EQ(*w.fee, 2.0);
  EXPECT_DOUBLE_EQ(*w.net_pnl, 6.0);
  // The fills lie between 1000 and 10'000 ms, all within the first UTC day.
  EXPECT_EQ(w.active_days, 1u);
  EXPECT_EQ(w.last_active_at_ms, 10'000u);
  EXPECT_EQ(w.median_holding_ms, 1000u);
  // The window reaches as far as the run's data, 900'000, and not as far as the catalog's cutoff
  // of 1'000'000.
  EXPECT_EQ(w.sample_through_ms, 900'000u);
  EXPECT_FALSE(w.return_on_capital);

  // The BTC market lists B (net 19) before A (net 6).
  ASSERT_EQ(s.by_market[0].market_id, kBtc);
  // B's single round nets 20 - 1 = 19 and A's two net 6, so profile 2 stands before profile 0: the
  // list ranks by result and not by wallet.
  EXPECT_EQ(s.by_market[0].windows[0].profile_ordinals, (std::vector<std::uint32_t>{2, 0}));

  // Four closed rounds, newest first within an edge.
  ASSERT_EQ(s.closed_rounds.size(), 4u);
  EXPECT_EQ(s.closed_rounds[0].edge_id, a_btc.edge_id);
  // The two rounds are A's on BTC, closed at 10'000 and at 2000.
  EXPECT_GT(s.closed_rounds[0].close_at_ms, s.closed_rounds[1].close_at_ms);

  ASSERT_EQ(s.curated_memberships.size(), 3u);
  // By wallet, group, then market: A's BTC and TSLA memberships, then C's.
  EXPECT_EQ(s.curated_memberships[0].source_record_id, "hd-g1-member-a1");
  EXPECT_EQ(s.curated_memberships[1].source_record_id, "hd-g1-asset-1");
  // The membership keeps the market as the source wrote it; the canonical id has a field of its
  // own.
  EXPECT_EQ(s.curated_memberships[1].raw_market, "xyz:TSLA");
  EXPECT_EQ(s.curated_memberships[2].wallet_id, kC);
  // An ordinal is the membership's position in the sorted list. The wallet and market indexes
  // refer to memberships by it, so position and ordinal must not drift apart.
  EXPECT_EQ(s.curated_memberships[2].ordinal, 2u);

  const CatalogCounts& c = s.manifest.counts;
  EXPECT_EQ(c.hyperdash_scopes, 2u);
  EXPECT_EQ(c.hyperdash_records, 3u);
  EXPECT_EQ(c.selected_analysis_runs, 2u);
  EXPECT_EQ(c.closed_rounds, 4u);
  // The completeness report holds a second copy of the counts, and it has to match the manifest's.
  EXPECT_EQ(s.completeness.counts, c);
  EXPECT_EQ(s.completeness.source_status, CompletenessStatus::Complete);

  // Equal inputs give equal bytes.
  auto again =
      build::build_catalog_snapshot(input_of({run_of(kB, round_trip("BTC", 2000, 11, "20")), run_a()}, curated()));
  // The runs were passed in the opposite order, so equality here shows that the order of the input
  // runs has no effect on the catalog.
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, s);
  // Compares the encoded files as well as the structures, since equal values could still be
  // written in a different order or form.
  auto bytes_1 = publish::encode_artifacts(s);
  auto bytes_2 = publish::encode_artifacts(*again);
  ASSERT_TRUE(bytes_1 && bytes_2);
  for (std::size_t i = 0; i < bytes_1->size(); ++i) EXPECT_EQ((*bytes_1)[i].bytes, (*bytes_2)[i].bytes);

  testkit::TempDir tmp;
  const auto root = tmp.path() / "catalog";
  auto pub = publish::publish_snapshot(root, s);
  ASSERT_TRUE(pub) << pub.error().display();
  auto loaded = publish::load_current_snapshot(root);
  ASSERT_TRUE(loaded) << loaded.error().display();
  // Publishing gives the snapshot a new manifest; as built, it has the status Built and lists no
  // artifacts. The loaded snapshot can equal the built one only after the published manifest is
  // put in its place.
  auto expected = s;
  expected.manifest = pub->manifest;
  EXPECT_EQ(*loaded, expected);
}

// Every file of a published snapshot, its pointer included, from a build that holds every
// record kind, with members that may be absent both held and absent. These bytes are what
// catalogs already on disk hold: a change to how any record is written shows here. When the
// bytes differ, the ones made are left in the test's temporary folder for a diff.
TEST(CatalogBuild, PublishedBytesStayTheRecordedOnes) {
  HyperdashCuratedSnapshot hd = curated();
  // Fills in Alice's summary while Carol's record keeps none at all. The missing-field counts were
  // taken before these members are set and the build still has to succeed, so a member added here
  // must not be one that those counts cover.
  HyperdashTraderSummary& t = *hd.records[0].trader_summary;
  t.verified = true;
  t.avatar_url = "https://hyperdash.info/avatar/a1.png";
  // The quotation marks make the writer escape them, so the recorded bytes fix the escaping too.
  t.twitter = "alice \"the whale\"";
  t.last_trade_at_ms = 940'000;
  t.last_fill_at_ms = 940'001;
  t.reported_pnl = 1234.5;
  // 0.1, 1.5e-7 and 1e20 are written by different routes in many number formatters: a short
  // fraction, a small exponent and a large whole value. A change in how numbers are printed shows
  // up in at least one of them.
  t.reported_perps_equity = 0.1;
  t.reported_win_rate_percent = 55.25;
  t.pnl_cohort = "profit";
  t.size_cohort = "whale";
  // The totals agree with their parts: 6 long and 4 short, and 7 won and 3 lost, each make 10.
  t.total_trades = 10;
  t.total_long_trades = 6;
  t.total_short_trades = 4;
  t.total_winning_trades = 7;
  t.total_losing_trades = 3;
  t.reported_sharpe = 1.5e-7;
  t.reported_drawdown = -0.25;
  t.style_tag = "swing";
  t.portfolio_graph.push_back({2, 1e20});
  auto s = build::build_catalog_snapshot(input_of({run_a(), run_of(kB, round_trip("BTC", 2000, 11, "20"))}, hd));
  ASSERT_TRUE(s) << s.error().display();

  testkit::TempDir tmp;
  const auto root = tmp.path() / "catalog";
  auto pub = publish::publish_snapshot(root, *s);
  ASSERT_TRUE(pub) << pub.error().display();
  // The pointer again with a fixed publication time in place of the clock's.
  auto manifest = publish::read_limited(pub->snapshot_dir / "manifest.json", publish::kManifestMaxBytes);
  ASSERT_TRUE(manifest);
  // Takes the manifest bytes as read back from disk, not encoded again. Without the fixed time the
  // pointer would differ on each run and could not be compared with a recorded file.
  ASSERT_TRUE(publish::finish_publication(root, pub->snapshot_dir, pub->manifest, *manifest, 1'700'000'000'123));

  std::string actual;
  // ASSERT inside this lambda leaves the lambda and not the test. A file that cannot be read is
  // then also absent from `actual`, and the comparison at the end fails as well.
  const auto add = [&](const std::filesystem::path& file) {
    auto bytes = publish::read_limited(file, publish::kArtifactMaxBytes);
    ASSERT_TRUE(bytes) << bytes.error().display();
    // The name and byte count before each file let a diff of the single text show which file
    // changed, also where the contents run together without a line break.
    actual += "--- " + file.filename().string() + " (" + std::to_string(bytes->size()) + " bytes)\n" + *bytes;
  };
  // Pointer, manifest, then the artifacts in the order of `artifact_kinds()`. The recorded file
  // has the same sequence, so reordering the kinds changes the comparison even when no file does.
  add(root / "current.json");
  add(pub->snapshot_dir / "manifest.json");
  for (const auto& kind : artifact_kinds()) add(pub->snapshot_dir / kind.file_name);

  const auto golden = std::filesystem::path(QM_CATALOG_GOLDEN_DIR) / "published_snapshot.txt";
  auto expected = publish::read_limited(golden, publish::kArtifactMaxBytes);
  ASSERT_TRUE(expected) << expected.error().display();
  if (actual != *expected) {
    const auto made = std::filesystem::path(::testing::TempDir()) / "published_snapshot.actual.txt";
    // Binary mode keeps line ends as they are, so that the file can be compared byte by byte with
    // the recorded one. The stream is a temporary and is closed at the end of the statement,
    // before the message names the file.
    std::ofstream(made, std::ios::binary | std::ios::trunc) << actual;
    ADD_FAILURE() << "published bytes differ from " << golden << "; these bytes are in " << made;
  }
}

// No runs and no curated snapshot is a valid input and not an error. The source status is then
// Unknown and the check on the query scopes is a warning, not a failure, so such a catalog still
// passes validation.
TEST(CatalogBuild, NothingToBuildGivesAValidEmptySnapshot) {
  auto s = build::build_catalog_snapshot(input_of({}, std::nullopt));
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(s->manifest.counts, CatalogCounts{});
  EXPECT_TRUE(s->wallets.empty() && s->markets.empty() && s->closed_rounds.empty());
  EXPECT_EQ(s->completeness.source_status, CompletenessStatus::Unknown);
  EXPECT_TRUE(s->completeness.source_scope_statuses.empty());
  ASSERT_EQ(s->completeness.checks.size(), 4u);
  EXPECT_EQ(s->completeness.checks[3].status, CheckStatus::Warning);
  EXPECT_EQ(s->completeness.checks[3].detail, "公开查询空间完整性: Unknown");
  EXPECT_EQ(s->completeness.issues, std::vector<std::string>{"Hyperdash 显式查询 scope 未声明为完整"});

  auto early = input_of({}, std::nullopt);
  // One millisecond before the cutoff is refused; the first build above, with both times equal,
  // passes.
  early.generated_at_ms = kCutoff - 1;
  EXPECT_EQ(message(build::build_catalog_snapshot(std::move(early))),
            "catalog generated_at_ms 不能早于 data_cutoff_ms");
}

// ---- admission and selection ---------------------------------------------------------------

TEST(CatalogBuild, EachAdmissionCheckAsItsRow) {
  // Each row changes a copy of this run, and nothing but the run is given to the build, so the
  // message shows which admission rule speaks first. A row that touches two fields does so to keep
  // the earlier rules satisfied.
  const AnalysisRun base = run_a();
  // Taken before the changes, since the expected messages name the run by it. The row that blanks
  // the id expects a message without one.
  const std::string id = base.run_id;
  struct Row {
    const char* name;
    // A plain function pointer, so the lambdas in these rows may not capture. Values they need
    // must be constants, such as kCutoff, or be written out.
    void (*change)(AnalysisRun&);
    std::string expected;
  } rows[] = {
      {"as built", [](AnalysisRun&) {}, "ok"},
      {"not an address", [](AnalysisRun& r) { r.address = "0x12"; }, "无效钱包地址: 0x12"},
      {"capitals", [](AnalysisRun& r) { r.address = "0x00000000000000000000000000000000000000A1"; },
       "analysis_run 地址未规范化: 0x00000000000000000000000000000000000000A1"},
      {"engine", [](AnalysisRun& r) { r.engines.metrics = 2; }, "analysis_run 版本不兼容: " + id},
      {"schema", [](AnalysisRun& r) { r.schema_version = 2; }, "analysis_run 版本不兼容: " + id},
      {"blank id", [](AnalysisRun& r) { r.run_id = " \t"; }, "analysis_run id 为空"},
      {"generated at the cutoff", [](AnalysisRun& r) { r.generated_at_ms = kCutoff; }, "ok"},
      {"generated after the cutoff", [](AnalysisRun& r) { r.generated_at_ms = kCutoff + 1; },
       "analysis_run 晚于 catalog 截止时间: " + id},
      {"requested after the cutoff", [](AnalysisRun& r) { r.source.requested_through_ms = kCutoff + 1; },
       "analysis_run 晚于 catalog 截止时间: " + id},
      {"fill count", [](AnalysisRun& r) { ++r.source.fill_count; },
       "analysis_run fill_count 与成交身份数量不一致: " + id},
      {"tids descending", [](AnalysisRun& r) { std::swap(r.source.fill_tids[0], r.source.fill_tids[1]); },
       "analysis_run 成交身份必须由排序唯一的非零 TID 与规范零 TID 身份组成: " + id},
      {"tid zero", [](AnalysisRun& r) { r.source.fill_tids[0] = 0; },
       "analysis_run 成交身份必须由排序唯一的非零 TID 与规范零 TID 身份组成: " + id},
      {"zero identity with a capital",
       [](AnalysisRun& r) {
         // The right length, "zero:" and 64 characters, with a capital as the last one: the digits
         // must be in lower case.
         r.source.fill_ids.push_back("zero:" + std::string(63, 'a') + "A");
         // The count goes up with the added identity. Otherwise the rule that compares
         // `fill_count` with the number of identities would answer first and the identity's form
         // would not be reached.
         ++r.source.fill_count;
       },
       "analysis_run 成交身份必须由排序唯一的非零 TID 与规范零 TID 身份组成: " + id},
      {"zero identity of 68 bytes",
       [](AnalysisRun& r) {
         // "zero:" is 5 bytes, so 63 digits make 68 where 69 are needed.
         r.source.fill_ids.push_back("zero:" + std::string(63, 'a'));
         ++r.source.fill_count;
       },
       "analysis_run 成交身份必须由排序唯一的非零 TID 与规范零 TID 身份组成: " + id},
      {"zero identity fine",
       [](AnalysisRun& r) {
         // 5 + 64 = 69 bytes, in lower case: the form that passes, beside the two near misses
         // above.
         r.source.fill_ids.push_back("zero:" + std::string(64, 'a'));
         ++r.source.fill_count;
       },
       "ok"},
      {"no coverage", [](AnalysisRun& r) { r.source.coverage_intervals.clear(); },
       "analysis_run 覆盖区间为空、倒置或未排序: " + id},
      {"descending intervals",
       [](AnalysisRun& r) {
         // Together the intervals still cover 0 to 900'000 without a hole, so their order alone is
         // at fault.
         r.source.coverage_intervals = {{500, 900'000, false}, {0, 499, false}};
       },
       "analysis_run 覆盖区间为空、倒置或未排序: " + id},
      {"two equal intervals",
       [](AnalysisRun& r) { r.source.coverage_intervals.push_back(r.source.coverage_intervals[0]); }, "ok"},
      {"stored gap that is not there",
       [](AnalysisRun& r) {
         // The coverage interval runs from 0 to 900'000, so working the gaps out again finds none,
         // and the stored one has nothing to match.
         r.source.known_gaps.push_back({1, 2, "not_covered"});
       },
       "analysis_run known_gaps 与覆盖区间重算不一致: " + id},
      {"truncated though its gaps agree", [](AnalysisRun& r) { r.source.history_truncated = true; },
       "analysis_run 历史覆盖不完整，不能进入发布目录: " + id},
      {"a real gap",
       [](AnalysisRun& r) {
         // Leaves 100 to 199 uncovered. The stored gaps are worked out anew on the next line, so
         // they agree with the intervals and the run is refused for being incomplete, not for an
         // inconsistent record.
         r.source.coverage_intervals = {{0, 99, false}, {200, 900'000, false}};
         r.source.known_gaps = analysis::coverage_gaps(0, 900'000, r.source.coverage_intervals);
       },
       "analysis_run 历史覆盖不完整，不能进入发布目录: " + id},
      {"orders out of time order",
       [](AnalysisRun& r) {
         // BTC's orders are 1, 2, 5 and 6 by time. Swapping the first two changes nothing but the
         // sequence, which must ascend strictly by time and then order id.
         auto& o = r.orders_by_coin.at("BTC");
         std::swap(o[0], o[1]);
       },
       "analysis_run 同币种订单未严格按 time/oid 排序: " + id},
      {"order under another coin", [](AnalysisRun& r) { r.orders_by_coin.at("ETH")[0].coin = "BTC"; },
       "analysis_run 订单币种映射错误或 oid 重复: " + id},
      {"oid twice", [](AnalysisRun& r) { r.orders_by_coin.at("BTC")[2].oid = 1; },
       "analysis_run 订单币种映射错误或 oid 重复: " + id},
      {"price not finite", [](AnalysisRun& r) { r.orders_by_coin.at("BTC")[0].px = INFINITY; },
       "analysis_run 订单币种映射错误或 oid 重复: " + id},
      {"round of an unknown coin", [](AnalysisRun& r) { r.rounds[0].coin = "SOL"; },
       "analysis_run 回合引用不存在的币种订单: " + id},
      {"round without orders", [](AnalysisRun& r) { r.rounds[0].order_ids.clear(); },
       "analysis_run 回合引用其他币种、重复或不存在的 oid: " + id},
      {"round naming an order twice", [](AnalysisRun& r) { r.rounds[0].order_ids.push_back(r.rounds[0].order_ids[0]); },
       "analysis_run 回合引用其他币种、重复或不存在的 oid: " + id},
      {"round naming another coin's order", [](AnalysisRun& r) { r.rounds[0].order_ids[0] = 999; },
       "analysis_run 回合引用其他币种、重复或不存在的 oid: " + id},
      {"round fee off by a bit", [](AnalysisRun& r) { r.rounds[0].fee = std::nextafter(*r.rounds[0].fee, 10.0); },
       "analysis_run 回合无法由同币种订单精确重建（时间/价格/数量/盈亏/手续费/订单数不一致）: " + id},
  };
  for (const auto& row : rows) {
    // A fresh copy for each row, so no change carries over into the next.
    AnalysisRun run = base;
    row.change(run);
    EXPECT_EQ(message(build::build_catalog_snapshot(input_of({run}, std::nullopt))), row.expected) << row.name;
  }
}

TEST(CatalogBuild, SelectionKeepsTheLatestRunOfEachWallet) {
  // Makes runs for one wallet that differ in generation time, id and profit. The id is set after
  // the engine has built the run, so it can be chosen to sort against the times.
  const auto named = [](std::uint64_t generated, std::string id, const char* pnl) {
    AnalysisRun r = run_of(kA, round_trip("BTC", 1000, 1, pnl), generated);
    r.run_id = std::move(id);
    return r;
  };
  const auto kept = [&](std::vector<AnalysisRun> runs) {
    auto s = build::build_catalog_snapshot(input_of(std::move(runs), std::nullopt));
    EXPECT_TRUE(s) << s.error().display();
    // The run that backs the first profile is the one selection kept. A failed build gives an
    // empty string, which matches none of the expected ids.
    return s ? s->wallet_market_profiles.at(0).analysis_run_ids.at(0) : std::string();
  };
  // The later run wins although its id sorts first, so the time is compared before the id.
  EXPECT_EQ(kept({named(800'000, "r-z", "1"), named(900'000, "r-a", "2")}), "r-a");
  EXPECT_EQ(kept({named(900'000, "r-a", "2"), named(800'000, "r-z", "1")}), "r-a");
  // With equal times the greater id wins. Both this pair and the one above are tried in both
  // orders, so the result cannot come from the position in the input.
  EXPECT_EQ(kept({named(900'000, "r-b", "1"), named(900'000, "r-c", "2")}), "r-c");
  EXPECT_EQ(kept({named(900'000, "r-c", "2"), named(900'000, "r-b", "1")}), "r-c");
  // A run that would lose still has to pass admission.
  AnalysisRun loser = named(100, "r-old", "1");
  // The generation time of 100 would lose to 900'000, yet the message names this run: admission
  // goes through the runs before one is selected per wallet.
  loser.engines.rounds = 2;
  EXPECT_EQ(message(build::build_catalog_snapshot(input_of({named(900'000, "r-a", "2"), loser}, std::nullopt))),
            "analysis_run 版本不兼容: r-old");
}

// ---- records from runs --------------------------------------------------------------------

TEST(CatalogBuild, RecordsFromARun) {
  // A round of three orders (11, 12, 13) and an open ETH position.
  std::vector<SearchFill> fills = {
      fill("BTC", 1000, 11, "B", "0", "1", "10"), fill("BTC", 2000, 12, "B", "1", "1", "10"),
      fill("BTC", 86'402'000, 13, "A", "2", "2", "11", "2"), fill("ETH", 3000, 21, "B", "0", "1", "10")};
  // The round ends on the next UTC day, so the run and the catalog reach further.
  const auto later = [&](std::vector<AnalysisRun> runs) {
    // The round closes at 86'402'000 and the run is generated at 90'000'000, far beyond kCutoff,
    // so admission would refuse it as later than the catalog. Both catalog times move to
    // 100'000'000.
    auto in = input_of(std::move(runs), std::nullopt);
    in.generated_at_ms = in.data_cutoff_ms = 100'000'000;
    return build::build_catalog_snapshot(std::move(in));
  };
  auto s = later({run_of(kA, fills, 90'000'000)});
  ASSERT_TRUE(s) << s.error().display();
  ASSERT_EQ(s->closed_rounds.size(), 1u);
  const auto& r = s->closed_rounds[0];
  // A round id is a fingerprint of the wallet, the market id, "3", the open and close times and
  // the order ids joined by commas. The "3" is not the number of orders: the rounds of two orders
  // in `RoundsClosedInTheSameMillisecond` use it too. Changing a part or its position gives each
  // round a new id.
  EXPECT_EQ(r.round_id, "round-" + fp::stable_fingerprint_parts({kA, kBtc, "3", "1000", "86402000", "11,12,13"}));
  EXPECT_EQ(r.order_count, 3u);
  // From the first buy at 1000 to the sale at 86'402'000; the second buy does not restart the
  // holding time.
  EXPECT_EQ(r.holding_ms, 86'401'000u);
  EXPECT_TRUE(r.coverage_complete);
  // The profit of 2 less three fees of 0.5, one for each order of the round.
  EXPECT_DOUBLE_EQ(r.net_pnl, 2.0 - 1.5);

  // The open ETH position gives a market, a profile and an empty window that follows its order.
  ASSERT_EQ(s->wallet_market_profiles.size(), 2u);
  const auto& btc = s->wallet_market_profiles[0].windows[0];
  // A UTC day has 86'400'000 ms. The buys at 1000 and 2000 fall on the first day and the sale at
  // 86'402'000 two seconds into the next.
  EXPECT_EQ(btc.active_days, 2u);
  const auto& eth = s->wallet_market_profiles[1].windows[0];
  EXPECT_EQ(eth.closed_rounds, 0u);
  // A sum over no rounds is a present 0, while the ratios and the median on the next line are
  // absent, because they have no value without a closed round.
  EXPECT_EQ(eth.net_pnl, 0.0);
  EXPECT_FALSE(eth.win_rate || eth.profit_factor || eth.median_holding_ms);
  EXPECT_EQ(eth.last_active_at_ms, 3000u);
  EXPECT_EQ(eth.active_days, 1u);

  EXPECT_EQ(s->manifest.counts.selected_analysis_runs, 1u);
  EXPECT_EQ(s->completeness.checks[2].detail, "选择 1 个最新运行，0 个存在覆盖警告");

  // A run without trades gives its wallet the run's reference but no profile backs it, so the
  // final validation refuses the snapshot.
  EXPECT_EQ(message(later({run_of(kA, fills, 90'000'000), run_of(kB, {})})),
            std::string("wallet source_refs 与 profile/策展来源不精确一致: ") + kB);
}

// Two rounds of one coin closing in the same millisecond, below an earlier peak: walked in
// one order the drawdown is 11, in the other 7. The window must be walked the way validation
// recomputes it (close time, then round id), whatever order the run lists the rounds in.
TEST(CatalogBuild, RoundsClosedInTheSameMillisecond) {
  // Round ids are fingerprints, so a tie whose ids sort against the run's order cannot be written
  // down directly. The loop tries up to 40 sets of order ids, ten apart with eight used, until one
  // gives such a tie.
  bool tried_disagreeing_order = false;
  for (std::uint64_t base = 0; base < 400 && !tried_disagreeing_order; base += 10) {
    // With fees of 1 per round the nets are 9, -7, -4 and 4. The first two bring the sum to the
    // peak of 9 and then down to 2; the last two rounds both close at 4000.
    std::vector<SearchFill> fills = {
        fill("BTC", 1000, base + 1, "B", "0", "1", "10"), fill("BTC", 2000, base + 2, "A", "1", "1", "20", "10"),
        fill("BTC", 2500, base + 3, "B", "0", "1", "10"), fill("BTC", 3000, base + 4, "A", "1", "1", "4", "-6"),
        fill("BTC", 3500, base + 5, "B", "0", "1", "10"), fill("BTC", 4000, base + 6, "A", "1", "1", "7", "-3"),
        fill("BTC", 4000, base + 7, "B", "0", "1", "10"), fill("BTC", 4000, base + 8, "A", "1", "1", "15", "5"),
    };
    const AnalysisRun run = run_of(kA, fills);
    // The two tied rounds in the run's order, and their round ids.
    std::vector<std::string> tied_ids;
    std::vector<double> tied_pnl;
    for (const auto& r : run.rounds) {
      // An open round has no place in the closed figures, and the close time of 4000 singles out
      // the tied pair from the two earlier rounds.
      if (r.open || r.close_time != 4000u) continue;
      std::string oids;
      for (const auto oid : r.order_ids) oids += (oids.empty() ? "" : ",") + std::to_string(oid);
      // Rebuilds the id the way the catalog derives it, so the test knows which of the two
      // validation walks first before anything is built.
      tied_ids.push_back("round-" +
                         fp::stable_fingerprint_parts({kA, kBtc, "3", std::to_string(*r.open_time), "4000", oids}));
      tied_pnl.push_back(*r.pnl);
    }
    ASSERT_EQ(tied_ids.size(), 2u);
    // When the ids already ascend in the run's order, both ways of walking give the same drawdown
    // and the case proves nothing, so the next order ids are tried.
    if (tied_ids[0] < tied_ids[1]) continue;
    tried_disagreeing_order = true;
    auto s = build::build_catalog_snapshot(input_of({run}, std::nullopt));
    ASSERT_TRUE(s) << s.error().display();
    // From a sum of 2 under a peak of 9: the winner first gives 6 then 2 (drawdown 7), the
    // loser first gives -2 (drawdown 11). Validation walks the smaller round id first.
    EXPECT_DOUBLE_EQ(*s->wallet_market_profiles[0].windows[0].max_drawdown, tied_pnl[1] > 0 ? 7.0 : 11.0);
  }
  // Without this check the test would pass having compared nothing, should no set of order ids
  // give a tie that disagrees.
  EXPECT_TRUE(tried_disagreeing_order);
}

// These runs pass admission and fail later, when markets, windows and rounds are derived from the
// coin summaries.
TEST(CatalogBuild, CoinSummaryFaultsStopTheBuild) {
  const AnalysisRun base = run_a();
  struct Row {
    const char* name;
    void (*change)(AnalysisRun&);
    std::string expected;
  } rows[] = {
      {"rounds of a coin without summary",
       [](AnalysisRun& r) { std::erase_if(r.coin_summaries, [](const auto& c) { return c.coin == "ETH"; }); },
       "analysis_run 回合币种缺少 coin_summary: ETH"},
      {"volume not finite", [](AnalysisRun& r) { r.coin_summaries[0].volume = NAN; }, "catalog 数值不是有限数"},
      {"spot pair name",
       [](AnalysisRun& r) {
         // A summary for a coin without orders or rounds still has its name turned into a market
         // key, and "@" is not allowed in one.
         r.coin_summaries.push_back({"@107", 0, 0, 1, 0, std::nullopt});
       },
       "市场键包含不支持的字符: @107"},
      {"one coin twice, other volume",
       [](AnalysisRun& r) {
         // The copy goes in first and its volume is raised afterwards, which gives two windows for
         // the same wallet, market and window kind that disagree. An equal copy is not a conflict
         // and fails later, on the rounds.
         r.coin_summaries.push_back(r.coin_summaries[0]);
         r.coin_summaries.back().volume += 1;
       },
       std::string("同一地址市场存在冲突窗口: wallet=") + kA + " market=" + kBtc + " window=local_analysis"},
      // The equal window is kept once, but the coin's rounds come twice.
      {"one coin twice, equal", [](AnalysisRun& r) { r.coin_summaries.push_back(r.coin_summaries[0]); },
       "round ordinal 不连续或 round_id 重复"},
  };
  for (const auto& row : rows) {
    AnalysisRun run = base;
    // The rows change the summary at position 0 and expect messages that name BTC, so the test
    // stops if the engine lists the coins in another order.
    ASSERT_EQ(run.coin_summaries[0].coin, "BTC");
    row.change(run);
    EXPECT_EQ(message(build::build_catalog_snapshot(input_of({run}, std::nullopt))), row.expected) << row.name;
  }
}

// ---- the curated phase --------------------------------------------------------------------

TEST(CatalogBuild, EachCuratedRuleAsItsRow) {
  using S = HyperdashCuratedSnapshot;
  // Shared by the rows for a foreign port, plain http and a user name in the URL: one rule covers
  // them, so the message does not tell them apart. Port 443 written out is accepted.
  const std::string https_rule = "Hyperdash 非测试来源只允许 hyperdash.info 合法子域的 HTTPS URL";
  struct Row {
    const char* name;
    void (*change)(S&);
    std::string expected;
  } rows[] = {
      {"as made", [](S&) {}, "ok"},
      {"version", [](S& s) { s.schema_version = 2; }, "Hyperdash 策展快照版本不兼容"},
      {"id", [](S& s) { s.source_snapshot_id = "a b"; }, "Hyperdash source_snapshot_id 为空"},
      {"cutoff after the catalog's", [](S& s) { s.data_cutoff_ms = s.captured_at_ms = kCutoff + 1; },
       "Hyperdash 策展快照时间范围无效"},
      {"cutoff at the catalog's", [](S& s) { s.data_cutoff_ms = s.captured_at_ms = kCutoff; }, "ok"},
      {"cutoff after capture", [](S& s) { s.data_cutoff_ms = s.captured_at_ms + 1; }, "Hyperdash 策展快照时间范围无效"},
      {"space in url", [](S& s) { s.source_url = "https://hyperdash.info/copy trading"; },
       "Hyperdash source_url 为空或无效"},
      {"no-break space in url", [](S& s) { s.source_url = "https://hyperdash.info/\xC2\xA0"; },
       "Hyperdash source_url 为空或无效"},
      {"synthetic https", [](S& s) { s.source_kind = CuratedSourceKind::Synthetic; },
       "Hyperdash source_kind 与 source_url 不一致"},
      {"synthetic fixture",
       [](S& s) {
         // The kind and the URL have to change together. A synthetic kind with an https address is
         // refused in the row above.
         s.source_kind = CuratedSourceKind::Synthetic;
         s.source_url = "synthetic://fixture";
       },
       "ok"},
      {"synthetic with permission",
       [](S& s) {
         s.source_kind = CuratedSourceKind::Synthetic;
         s.source_url = "synthetic://fixture";
         // The kind and the URL agree here, so the permission reference alone is what a synthetic
         // snapshot may not have.
         s.permission_reference = "ticket-1";
       },
       "合成 fixture 不能冒充 permission_reference"},
      {"not a url", [](S& s) { s.source_url = "https://hyperdash.info/a|b"; }, "Hyperdash source_url 不是合法 URL"},
      {"no host", [](S& s) { s.source_url = "mailto:x@hyperdash.info"; }, "Hyperdash source_url 缺少域名"},
      {"port 443", [](S& s) { s.source_url = "https://app.hyperdash.info:443/copytrading"; }, "ok"},
      {"port 8443", [](S& s) { s.source_url = "https://hyperdash.info:8443/"; }, https_rule},
      {"http", [](S& s) { s.source_url = "http://hyperdash.info/"; }, https_rule},
      {"user name", [](S& s) { s.source_url = "https://me@hyperdash.info/"; }, https_rule},
      {"official without permission", [](S& s) { s.source_kind = CuratedSourceKind::OfficialExport; },
       "官方导出或获许可 API 必须提供 permission_reference"},
      {"manual page with permission",
       [](S& s) {
         // A permission reference is required for an official export but merely allowed for a
         // manual page.
         s.source_kind = CuratedSourceKind::ManualPublicPage;
         s.permission_reference = "ticket-1";
       },
       "ok"},
      {"permission with control", [](S& s) { s.permission_reference = "a\x01"; },
       "Hyperdash permission_reference 无效"},
      {"failed", [](S& s) { s.completeness = CompletenessStatus::Failed; },
       "Hyperdash 策展快照 completeness 不能为 Failed"},
      {"universe", [](S& s) { s.market_universe_complete = true; }, "Hyperdash 策展快照不能声明市场全集或完整回合历史"},
      {"complete without scopes",
       [](S& s) {
         // The records go with the scopes, since a record must name a scope that exists.
         s.scopes.clear();
         s.records.clear();
       },
       "空 Hyperdash scopes 不能声明 Complete"},
      {"unknown without scopes",
       [](S& s) {
         s.scopes.clear();
         s.records.clear();
         // With nothing queried, Complete would claim something no scope supports; Unknown is the
         // status that passes.
         s.completeness = CompletenessStatus::Unknown;
       },
       "ok"},
      {"scope id twice", [](S& s) { s.scopes[1].scope_id = s.scopes[0].scope_id; },
       "Hyperdash 查询 scope id 为空或重复: g1-members"},
      {"group", [](S& s) { s.scopes[1].group_id = ""; }, "Hyperdash 查询 scope 缺少 group/source_ref"},
      {"label blank", [](S& s) { s.scopes[0].declared_label = ""; }, "Hyperdash scope 含空值或控制字符"},
      {"rows overflow",
       [](S& s) {
         // Two imported rows plus the largest 64-bit number would wrap round to 1, which looks
         // like a small, valid total. The sum has to be tested for overflow before it is compared.
         s.scopes[0].rejected_rows = std::numeric_limits<std::uint64_t>::max();
         // The scope is still Complete and now lacks its expected rows, a fault of its own with
         // another message. That the overflow is reported shows it is looked for first.
         s.scopes[0].expected_rows.reset();
       },
       "Hyperdash scope 行数溢出"},
      {"rows without pages", [](S& s) { s.scopes[0].page_count = 0; }, "非空 Hyperdash scope 的 page_count 不能为 0"},
      {"empty scope without pages",
       [](S& s) {
         // Drops the asset record so that the scope is truly empty. Rows, expected rows and
         // missing counts all go to zero with it, and zero pages are then allowed.
         s.records.resize(2);
         s.scopes[1].imported_rows = 0;
         s.scopes[1].expected_rows = 0;
         s.scopes[1].page_count = 0;
         s.scopes[1].field_missing_counts = {};
       },
       "ok"},
      {"accounted beyond expected", [](S& s) { s.scopes[0].rejected_rows = 1; },
       "Hyperdash scope 已核算行数超过 expected_rows"},
      {"complete but short", [](S& s) { s.scopes[0].expected_rows = 3; }, "完整 Hyperdash scope 的行数未全部核算"},
      {"partial and short",
       [](S& s) {
         // Two of three rows accounted for is fine for a Partial scope. The snapshot's status must
         // follow: one Partial scope beside a Complete one makes the whole Partial.
         s.scopes[0].expected_rows = 3;
         s.scopes[0].completeness = CompletenessStatus::Partial;
         s.completeness = CompletenessStatus::Partial;
       },
       "ok"},
      {"complete without expected", [](S& s) { s.scopes[0].expected_rows.reset(); },
       "完整 Hyperdash scope 必须提供 expected_rows"},
      {"missing beyond imported", [](S& s) { s.scopes[1].field_missing_counts.market = 2; },
       "Hyperdash scope 字段缺失数超过 imported_rows"},
      {"aggregate", [](S& s) { s.scopes[1].completeness = CompletenessStatus::Unknown; },
       "Hyperdash snapshot completeness 与 scope 状态不一致"},
      {"complete and unknown make unknown",
       [](S& s) {
         // Complete beside Unknown gives Unknown for the snapshot. The row above changes the scope
         // alone and fails because the stated total is still Complete.
         s.scopes[1].completeness = CompletenessStatus::Unknown;
         s.completeness = CompletenessStatus::Unknown;
       },
       "ok"},
      {"record id twice", [](S& s) { s.records[1].source_record_id = s.records[0].source_record_id; },
       "Hyperdash source_record_id 为空或重复: hd-g1-member-a1"},
      {"reference twice", [](S& s) { s.records[1].source_ref = s.records[0].source_ref; },
       "Hyperdash 记录缺少或重复 source_ref"},
      {"unknown scope", [](S& s) { s.records[1].scope_id = "nope"; }, "Hyperdash 记录引用不存在的 scope"},
      {"scope market differs", [](S& s) { s.records[1].market->raw_coin = " BTC"; },
       "Hyperdash 记录市场与 scope.market 不一致: scope=g1-members expected=BTC actual= BTC"},
      {"scope market missing", [](S& s) { s.records[1].market.reset(); },
       "Hyperdash 记录市场与 scope.market 不一致: scope=g1-members expected=BTC actual=<missing>"},
      {"wallet", [](S& s) { s.records[1].wallet = "0xabc"; }, "无效钱包地址: 0xabc"},
      {"name with a space at the end", [](S& s) { s.records[0].display_name = "Alice "; },
       "Hyperdash 记录 display_name 无效"},
      {"top asset without market", [](S& s) { s.records[2].market.reset(); },
       "Hyperdash topAsset 摘要必须绑定明确市场"},
      {"top asset empty", [](S& s) { s.records[2].top_asset_summary = HyperdashTopAssetSummary{}; },
       "Hyperdash topAsset 摘要不能全部为空"},
      {"top asset not finite and negative",
       [](S& s) {
         // Breaks two rules at once, and the expected message shows that values are tested for
         // being finite before the sign of the volume.
         s.records[2].top_asset_summary = HyperdashTopAssetSummary{NAN, -1.0};
       },
       "Hyperdash topAsset 摘要包含非有限数值"},
      {"top asset negative volume",
       [](S& s) {
         // The profit is absent, which is allowed as long as the volume is there, so the negative
         // volume is what fails. The next row shows that 0.0 passes.
         s.records[2].top_asset_summary = HyperdashTopAssetSummary{std::nullopt, -1.0};
       },
       "Hyperdash topAsset volume 不能为负数"},
      {"top asset volume zero",
       [](S& s) {
         s.records[2].top_asset_summary = HyperdashTopAssetSummary{std::nullopt, 0.0};
       },
       "ok"},
      {"trader text", [](S& s) { s.records[0].trader_summary->style_tag = "\x7F"; },
       "Hyperdash trader 摘要包含无效文本"},
      {"avatar", [](S& s) { s.records[0].trader_summary->avatar_url = "https://x/a b.png"; },
       "Hyperdash trader avatar_url 无效"},
      {"trader not finite", [](S& s) { s.records[0].trader_summary->reported_sharpe = INFINITY; },
       "Hyperdash trader 摘要包含非有限数值"},
      {"copy score above 100", [](S& s) { s.records[0].trader_summary->reported_copy_score = 100.5; },
       "Hyperdash trader 胜率或 Copy Score 超出 0..=100"},
      {"curve point at 0", [](S& s) { s.records[0].trader_summary->portfolio_graph[0].timestamp_ms = 0; },
       "Hyperdash trader 收益曲线点无效"},
      {"market key", [](S& s) { s.records[2].market->raw_coin = "main:TSLA"; },
       "主市场必须使用裸市场键，拒绝歧义别名: main:TSLA"},
      {"relation twice in a scope",
       [](S& s) {
         // Record 0 spells this wallet with a capital, and both are on BTC. The relation is
         // compared after the address is lowered, so the two count as one given twice.
         s.records[1].wallet = kA;
         // The counts are taken again from the changed records, so that a difference in them
         // cannot be the cause of the failure.
         s.scopes[0].field_missing_counts = {};
         for (const auto& r : {s.records[0], s.records[1]}) (void)count_missing(s.scopes[0].field_missing_counts, r);
       },
       "Hyperdash scope 含重复 wallet/market 策展关系"},
      {"imported rows",
       [](S& s) {
         // Both numbers go up together, so the scope stays consistent in itself and the mismatch
         // shows only against its single record.
         s.scopes[1].imported_rows = 2;
         s.scopes[1].expected_rows = 2;
       },
       "Hyperdash scope imported_rows 与 records 不一致"},
      {"missing counts", [](S& s) { s.scopes[1].field_missing_counts.top_asset_pnl = 0; },
       "Hyperdash scope field_missing_counts 与 records 不一致"},
  };
  for (const auto& row : rows) {
    S hd = curated();
    row.change(hd);
    // No run is passed, so the curated rules are tested alone and the snapshot must also stand
    // without any local analysis.
    EXPECT_EQ(message(build::build_catalog_snapshot(input_of({}, hd))), row.expected) << row.name;
  }
}

TEST(CatalogBuild, CuratedRelationsAcrossScopesAndMarkets) {
  // The same wallet in two scopes without a market: two memberships, one wallet, two references.
  HyperdashCuratedSnapshot hd = curated();
  // Without this the ETH record would break the rule that a record's market equals its scope's.
  hd.scopes[0].market.reset();
  // A copy keeps Alice's wallet and text, so it needs an id and a reference of its own; both must
  // be unique across the snapshot.
  hd.records[1] = hd.records[0];
  hd.records[1].source_record_id = "hd-g1-member-a1-again";
  hd.records[1].source_ref += "-again";
  hd.records[1].market = HyperdashMarketRef{"ETH", std::nullopt};
  hd.scopes[0].field_missing_counts = {};
  for (const auto& r : {hd.records[0], hd.records[1]}) ASSERT_TRUE(count_missing(hd.scopes[0].field_missing_counts, r));
  auto s = build::build_catalog_snapshot(input_of({}, hd));
  ASSERT_TRUE(s) << s.error().display();
  ASSERT_EQ(s->wallets.size(), 1u);
  EXPECT_EQ(s->wallets[0].source_refs.size(), 3u);
  EXPECT_EQ(s->curated_memberships.size(), 3u);
  // One wallet entry lists the three memberships, while BTC, ETH and xyz:TSLA each get a market
  // entry.
  EXPECT_EQ(s->curated_by_wallet.size(), 1u);
  EXPECT_EQ(s->curated_by_market.size(), 3u);

  // " BTC" and "BTC" name one market: a repeated relation in a scope without a market.
  hd.records[1].market = HyperdashMarketRef{" BTC", std::nullopt};
  // The leading space is accepted because the scope names no market to compare with, but both
  // records now lead to the same market id. The counts need no update: the record still has a
  // market and still lacks a display symbol.
  EXPECT_EQ(message(build::build_catalog_snapshot(input_of({}, hd))), "Hyperdash scope 含重复 wallet/market 策展关系");
}

TEST(CatalogBuild, MembershipOrderAndIndexesDoNotDependOnRecordOrder) {
  // Wallets interleaved and spelled with capitals, groups whose scope ids sort the other way,
  // two references naming one market, one wallet and market twice in a group (the membership
  // id decides): every order of the records gives the reference derivation's memberships.
  const std::string upper_a = "0x00000000000000000000000000000000000000A1";
  HyperdashCuratedSnapshot base = curated();
  const HyperdashQueryScope scope_template = base.scopes[1];  // no market
  const HyperdashCuratedRecord record_template = base.records[2];
  struct Scope {
    const char* id;
    const char* group;
  };
  // Sorted by scope id, "a-members" comes first; sorted by group, its g2 comes last. An order
  // built on the scope id in place of the group would show.
  const Scope scopes[] = {{"a-members", "g2"}, {"z-assets", "g1"}, {"y-assets", "g1"}};
  struct Rec {
    const char* scope;
    std::string wallet;
    std::optional<HyperdashMarketRef> market;
  };
  // Entries 2 and 5 put wallet A on BTC twice in group g1, from different scopes, so they break no
  // rule but tie on wallet, group and market. Two entries have no market at all and may not appear
  // in the market index.
  const std::vector<Rec> recs = {
      {"z-assets", kC, HyperdashMarketRef{"ETH", "Ether"}},
      {"a-members", upper_a, std::nullopt},
      {"z-assets", kA, HyperdashMarketRef{"BTC", std::nullopt}},
      {"z-assets", kC, HyperdashMarketRef{"BTC", "Bitcoin"}},
      {"a-members", kC, std::nullopt},
      {"y-assets", upper_a, HyperdashMarketRef{"BTC", "Bitcoin"}},
      {"z-assets", kB, HyperdashMarketRef{"xyz:TSLA", "TSLA"}},
      {"y-assets", kB, HyperdashMarketRef{"ETH", std::nullopt}},
  };
  const auto snapshot_of = [&](const std::vector<std::size_t>& order) {
    HyperdashCuratedSnapshot hd = base;
    hd.scopes.clear();
    hd.records.clear();
    for (const auto& sc : scopes) {
      HyperdashQueryScope scope = scope_template;
      scope.scope_id = sc.id;
      scope.group_id = sc.group;
      scope.source_ref = std::string(scope_template.source_ref) + "/" + sc.id;
      // `emplace` returns the new value inside the optional, so both numbers start at 0. They are
      // counted up below as records are added.
      scope.imported_rows = scope.expected_rows.emplace(0);
      scope.field_missing_counts = {};
      hd.scopes.push_back(scope);
    }
    for (const std::size_t i : order) {
      HyperdashCuratedRecord r = record_template;
      // The id and the reference come from the entry's number in `recs`, not from its place in
      // `order`. The records stay the same in each turn and only their sequence differs.
      r.source_record_id = "hd-rec-" + std::to_string(i);
      r.scope_id = recs[i].scope;
      r.source_ref = "row/" + std::to_string(i);
      r.wallet = recs[i].wallet;
      r.market = recs[i].market;
      // A top-asset summary needs a market, so a record without one has to drop the summary taken
      // over from the template.
      if (!r.market) r.top_asset_summary.reset();
      for (auto& scope : hd.scopes)
        if (scope.scope_id == r.scope_id) {
          // Raises the expected rows and copies the result, which keeps the scope Complete after
          // each record.
          scope.imported_rows = ++*scope.expected_rows;
          EXPECT_TRUE(count_missing(scope.field_missing_counts, r));
        }
      hd.records.push_back(r);
    }
    return hd;
  };

  std::vector<std::size_t> order(recs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::optional<CatalogSnapshot> first;
  // Turn 0 takes the entries as written, turn 1 takes them as 7 to 0, turn 2 as 4 3 2 1 0 7 6 5,
  // and so on.
  for (int turn = 0; turn < 6; ++turn) {
    const HyperdashCuratedSnapshot hd = snapshot_of(order);
    auto built = build::build_catalog_snapshot(input_of({}, hd));
    ASSERT_TRUE(built) << built.error().display();
    // The schema's own derivation serves as the measure. The indexes are derived from its result
    // too, so a fault in the built memberships cannot hide in indexes built from them.
    const auto reference = curated_memberships(hd);
    ASSERT_TRUE(reference) << reference.error().display();
    EXPECT_EQ(built->curated_memberships, *reference) << "turn " << turn;
    EXPECT_EQ(built->curated_by_wallet, curated_by_wallet_index(*reference)) << "turn " << turn;
    EXPECT_EQ(built->curated_by_market, curated_by_market_index(*reference)) << "turn " << turn;
    if (!first) {
      first = *built;
      EXPECT_EQ(first->curated_by_wallet.size(), 3u);
      // BTC, ETH and xyz:TSLA. The two memberships without a market give no entry.
      EXPECT_EQ(first->curated_by_market.size(), 3u);
      ASSERT_EQ(first->wallets.size(), 3u);
      EXPECT_EQ(first->wallets[0].source_refs.size(), 3u);  // A's: one of them spelled with capitals
    } else {
      // Neither do the wallets and their sources (a market's display symbol is its first
      // source's, and may).
      EXPECT_EQ(built->curated_memberships, first->curated_memberships) << "turn " << turn;
      EXPECT_EQ(built->wallets, first->wallets) << "turn " << turn;
    }
    // Reversed, then rotated by three, then reversed again, ...
    if (turn % 2 == 0)
      std::ranges::reverse(order);
    else
      std::ranges::rotate(order, order.begin() + 3);
  }
}

TEST(CatalogBuild, WalletSourcesFollowByteOrderWhereScopeNamesNest) {
  // Scope ids that are prefixes of each other, joined to the references with ":": the byte
  // order of the joined texts, not the order of the scope ids, decides where each reference goes.
  HyperdashCuratedSnapshot hd = curated();
  // Starts from the scope without a market. The counts are cleared because each new scope takes in
  // one record and counts it anew.
  HyperdashQueryScope base = hd.scopes[1];
  base.field_missing_counts = {};
  base.imported_rows = 1;
  base.expected_rows = 1;
  HyperdashCuratedRecord record = hd.records[2];
  hd.scopes.clear();
  hd.records.clear();
  for (const auto& [scope_id, ref] : {std::pair{"g1", "x:zzz"}, {"g1:x", "aaa"}, {"g1-x", "m"}, {"g1:x:a", "a"}}) {
    HyperdashQueryScope scope = base;
    scope.scope_id = scope_id;
    record.source_record_id = std::string("hd-") + scope_id;
    record.scope_id = scope_id;
    record.source_ref = ref;
    // Counted on this turn's own copy of the scope, which must happen before the copy is added to
    // the snapshot.
    ASSERT_TRUE(count_missing(scope.field_missing_counts, record));
    hd.scopes.push_back(scope);
    hd.records.push_back(record);
  }
  const std::string p = "hyperdash:hyperdash-public-1:";
  auto built = build::build_catalog_snapshot(input_of({run_a()}, hd));
  ASSERT_TRUE(built) << built.error().display();
  ASSERT_EQ(built->wallets.size(), 1u);
  // "analysis_run:" sorts before "hyperdash:", so the run's reference stands first. Its text
  // depends on the run's id and is read back, not written out.
  const std::string run_ref = built->wallets[0].source_refs.front();
  EXPECT_TRUE(run_ref.starts_with("analysis_run:")) << run_ref;
  // '-' is 0x2D and ':' is 0x3A, so "g1-x:m" precedes the rest, and "g1:x:a:a" precedes "g1:x:aaa"
  // because ':' is below 'a'. Going scope by scope would put "g1:x:zzz" first, since its scope is
  // the bare "g1".
  EXPECT_EQ(built->wallets[0].source_refs,
            (std::vector<std::string>{run_ref, p + "g1-x:m", p + "g1:x:a:a", p + "g1:x:aaa", p + "g1:x:zzz"}));

  // A reference changed, dropped or added is caught by the wallet-source stage.
  for (const auto& change : std::vector<std::function<void(std::vector<std::string>&)>>{
           [&](auto& refs) { refs[2] = p + "g1:x:a:b"; }, [&](auto& refs) { refs.pop_back(); },
           [&](auto& refs) { refs.push_back(p + "g1:x:zzzz"); }, [&](auto& refs) { refs.erase(refs.begin()); }}) {
    // The changes leave the list sorted and without repeats; "g1:x:a:b" still fits before
    // "g1:x:aaa". They are therefore found by comparing with the sources and not by a look at the
    // list alone.
    CatalogSnapshot s = *built;
    change(s.wallets[0].source_refs);
    EXPECT_EQ(message(validate::validate_wallet_sources(s)),
              "wallet source_refs 与 profile/策展来源不精确一致: " + std::string(kA));
  }
}

TEST(CatalogValidate, ControlCharactersAnywhereInLongTexts) {
  // Texts are scanned eight bytes at a time: a control character at each place in and across
  // the words, and the bytes around the test values that are no control characters.
  const std::string base(70, 'a');
  // 0 and 1 lie at the start of a word, 7, 15 and 63 are the last byte of one, 8 and 16 the first
  // of the next. 68 falls in the six bytes left over after eight full words. A two-byte character
  // at 7, 15 or 63 is split between words.
  for (std::size_t at : {0u, 1u, 7u, 8u, 15u, 16u, 63u, 68u}) {
    // Besides the ASCII controls these are U+0080, U+009F and U+0085, written in UTF-8 as 0xC2 and
    // a byte from 0x80 to 0x9F. Neither byte alone decides; the pair does.
    for (const std::string bad : {"\x01", "\x1F", "\x7F", "\xC2\x80", "\xC2\x9F", "\xC2\x85"}) {
      std::string text = base;
      // Replaces as many bytes as it puts in, so the text stays 70 bytes long and the positions
      // keep their meaning.
      text.replace(at, bad.size(), bad);
      EXPECT_FALSE(validate::valid_source_ref(text)) << at << " " << static_cast<int>(bad[0]);
    }
    // Near misses: 0x7E is one below the delete character, 0xC2 0xA9 has the lead byte of the
    // controls, 0xC3 0x80 has their second byte, and the euro sign holds 0x82 in its middle.
    for (const std::string good : {"!", "\x7E", "\xC2\xA9", "\xC3\x80", "\xE2\x82\xAC"}) {
      std::string text = base;
      text.replace(at, good.size(), good);
      EXPECT_TRUE(validate::valid_source_ref(text)) << at << " " << static_cast<int>(good[0]);
    }
  }
}

TEST(CatalogValidate, WalletSourceGivenTwiceApart) {
  // A reference two profiles give, apart in the order the wallet's references are gathered
  // (x, y from one profile, x again from the next): the wallet lists it once.
  CatalogSnapshot s = built_full();
  ASSERT_EQ(s.wallets[0].wallet_id, kA);
  std::vector<WalletMarketProfile*> mine;
  // Pointers into the snapshot's own profiles, so the references set below change it in place.
  // They hold because no profile is added or removed afterwards.
  for (auto& p : s.wallet_market_profiles)
    if (p.wallet_id == kA) mine.push_back(&p);
  ASSERT_EQ(mine.size(), 2u);
  mine[0]->source_refs = {"analysis_run:x", "analysis_run:y"};
  mine[1]->source_refs = {"analysis_run:x"};
  auto& refs = s.wallets[0].source_refs;
  // Removes the real run reference and keeps the curated ones. The invented ones go in at the
  // front, where "analysis_run:" belongs in byte order.
  std::erase_if(refs, [](const std::string& r) { return r.starts_with("analysis_run:"); });
  refs.insert(refs.begin(), {"analysis_run:x", "analysis_run:y"});
  // The stage is called by itself. It compares the wallet's references with those of its profiles
  // and records, so invented run names are enough for it.
  EXPECT_EQ(message(validate::validate_wallet_sources(s)), "ok");
  // Now x is listed twice. Sources may give a reference twice, but the wallet's list may not
  // repeat it.
  refs.insert(refs.begin(), "analysis_run:x");
  EXPECT_EQ(message(validate::validate_wallet_sources(s)),
            "wallet source_refs 与 profile/策展来源不精确一致: " + std::string(kA));
}

TEST(CatalogValidate, WhiteSpaceAtEitherEndOfASourceText) {
  // Texts that begin and end with a visible ASCII character are taken as they are; any other
  // end goes through the Unicode trim.
  const struct {
    // Some texts are split into two literals because a hex escape takes in as many hex digits as
    // follow: "\xA0a" would be read as one escape that swallows the "a". The spaces beyond ASCII
    // are U+00A0, U+3000 and U+202F; the accented letter and the euro sign also end outside ASCII
    // but are no spaces.
    const char* text;
    bool valid;
  } rows[] = {
      {"a", true},
      {"~x!", true},
      {" a", false},
      {"a ", false},
      {"\ta", false},
      {"a\n", false},
      {"\xC2\xA0"
       "a",
       false},
      {"a\xE3\x80\x80", false},
      {"a\xE2\x80\xAF", false},
      {"\xC3\xA9"
       "a",
       true},
      {"a\xC3\xA9", true},
      {"\xE2\x82\xAC", true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(validate::valid_source_ref(row.text), row.valid) << row.text;
    // A text that is present in an optional member obeys the same rule, so both functions must
    // agree on each row.
    EXPECT_EQ(validate::valid_optional_source_text(row.text), row.valid) << row.text;
  }
}

// ---- validation stages a built snapshot reaches --------------------------------------------

TEST(CatalogValidate, CuratedSourceAndLocalFactRows) {
  const CatalogSnapshot base = built_full();
  // The unchanged snapshot must pass, or a row could match its message for a reason that has
  // nothing to do with its change.
  ASSERT_EQ(message(validate::validate_catalog_snapshot(base)), "ok");
  // Some URL rows expect the manifest message instead: an empty port, "0443" and a host in
  // capitals pass the URL rules, and then the manifest still refers to the old address. Port 65979
  // is refused as no valid URL; cut to 16 bits it would be 65979 - 65536 = 443 and pass.
  const std::string https_rule = "Hyperdash 非测试来源只允许 hyperdash.info 合法子域的 HTTPS URL";
  const std::string edge = base.wallet_market_profiles[0].edge_id;
  // The window messages end with this, so rows that change the figures work on profile 0, A on
  // BTC. The profit row moves realized and net by the same 1e-6: they still agree with each other,
  // and the difference shows only against the rounds.
  const std::string t = "edge=" + edge + " window=local_analysis";
  using C = CatalogSnapshot;
  struct Row {
    const char* name;
    void (*change)(C&);
    std::string expected;
  } rows[] = {
      {"no curated snapshot but a reference",
       [](C& s) {
         s.hyperdash.reset();
         // The memberships go with the snapshot they derive from, which leaves the manifest's
         // reference as the one thing without a source.
         s.curated_memberships.clear();
       },
       "无 Hyperdash 快照时 manifest 不能保留来源引用"},
      {"version", [](C& s) { s.hyperdash->schema_version = 0; }, "Hyperdash 策展快照版本不兼容"},
      {"cutoff after the catalog's", [](C& s) { s.hyperdash->data_cutoff_ms = kCutoff + 1; },
       "Hyperdash 策展快照身份或时间无效"},
      {"tab in url", [](C& s) { s.hyperdash->source_url += "\t"; }, "Hyperdash source_url 为空或无效"},
      {"synthetic https", [](C& s) { s.hyperdash->source_kind = CuratedSourceKind::Synthetic; },
       "Hyperdash source_kind 与 source_url 不一致"},
      {"lenient port reading", [](C& s) { s.hyperdash->source_url = "https://hyperdash.info:8x/copytrading"; },
       "Hyperdash source_url 不是合法 URL"},
      {"port beyond 65535", [](C& s) { s.hyperdash->source_url = "https://hyperdash.info:65979/"; },
       "Hyperdash source_url 不是合法 URL"},
      {"no authority", [](C& s) { s.hyperdash->source_url = "https:/hyperdash.info/x"; },
       "Hyperdash source_url 缺少域名"},
      {"password", [](C& s) { s.hyperdash->source_url = "https://:pw@hyperdash.info/"; }, https_rule},
      {"domain without its dot", [](C& s) { s.hyperdash->source_url = "https://evilhyperdash.info/"; }, https_rule},
      {"domain inside another", [](C& s) { s.hyperdash->source_url = "https://hyperdash.info.evil.io/"; }, https_rule},
      {"percent in the host", [](C& s) { s.hyperdash->source_url = "https://x%2f.hyperdash.info/"; }, https_rule},
      {"punycode label", [](C& s) { s.hyperdash->source_url = "https://xn--a.hyperdash.info/"; }, https_rule},
      {"empty port", [](C& s) { s.hyperdash->source_url = "https://hyperdash.info:/copytrading"; },
       "manifest Hyperdash 来源引用不一致"},
      {"port 443 written with a zero", [](C& s) { s.hyperdash->source_url = "https://hyperdash.info:0443/"; },
       "manifest Hyperdash 来源引用不一致"},
      {"capital host and scheme", [](C& s) { s.hyperdash->source_url = "HTTPS://A.B.HyperDash.INFO/"; },
       "manifest Hyperdash 来源引用不一致"},
      {"official without permission", [](C& s) { s.hyperdash->source_kind = CuratedSourceKind::PermittedApi; },
       "官方导出或获许可 API 必须提供 permission_reference"},
      {"two references", [](C& s) { s.manifest.source_snapshots.push_back(s.manifest.source_snapshots[0]); },
       "有 Hyperdash 快照时 manifest 必须有且只有一个来源引用"},
      {"reference claims history", [](C& s) { s.manifest.source_snapshots[0].round_history_complete = true; },
       "manifest Hyperdash 来源引用不一致"},
      {"scope twice", [](C& s) { s.hyperdash->scopes[1].scope_id = "g1-members"; }, "Hyperdash scope 为空或重复"},
      {"scope without pages", [](C& s) { s.hyperdash->scopes[0].page_count = 0; },
       "非空 Hyperdash scope 的 page_count 不能为 0"},
      {"aggregate", [](C& s) { s.hyperdash->scopes[1].completeness = CompletenessStatus::Partial; },
       "Hyperdash snapshot completeness 与 scope 状态不一致"},
      {"record id twice", [](C& s) { s.hyperdash->records[2].source_record_id = "hd-g1-member-a1"; },
       "Hyperdash 记录身份为空或重复"},
      {"market in lower case", [](C& s) { s.hyperdash->records[1].market->raw_coin = "btc"; },
       "Hyperdash 记录市场与 scope.market 不一致: scope=g1-members expected=BTC actual=btc"},
      {"wallet", [](C& s) { s.hyperdash->records[1].wallet = "0x1"; }, "Hyperdash 记录钱包无效"},
      {"top asset pnl not finite", [](C& s) { s.hyperdash->records[0].top_asset_summary->reported_pnl = NAN; },
       "catalog 指标含非有限数值"},
      {"win rate above 100", [](C& s) { s.hyperdash->records[0].trader_summary->reported_win_rate_percent = 100.5; },
       "Hyperdash trader 胜率或 Copy Score 超出 0..=100"},
      {"display symbol with a control", [](C& s) { s.hyperdash->records[2].market->display_symbol = "T\x1F"; },
       "Hyperdash 市场显示名无效"},
      {"counts", [](C& s) { s.hyperdash->scopes[1].field_missing_counts.top_asset_pnl = 0; },
       "Hyperdash scope 计数与 records 不一致"},
      {"scope statuses", [](C& s) { s.completeness.source_scope_statuses.erase("g1-top-assets"); },
       "completeness source scope 状态与策展快照不一致"},
      {"source status", [](C& s) { s.completeness.source_status = CompletenessStatus::Unknown; },
       "completeness source_status 不一致"},
      {"report claims the universe", [](C& s) { s.completeness.market_universe_complete = true; },
       "completeness 的策展完整性边界不一致"},
      {"memberships reordered", [](C& s) { std::swap(s.curated_memberships[0], s.curated_memberships[1]); },
       "curated_memberships 与 Hyperdash records 不是精确 1:1 映射"},
      {"membership ordinal", [](C& s) { s.curated_memberships[2].ordinal = 3; },
       "curated_memberships 与 Hyperdash records 不是精确 1:1 映射"},
      {"membership of a wallet that has no record",
       [](C& s) { std::erase_if(s.wallets, [](const WalletRecord& w) { return w.wallet_id == kC; }); },
       "curated_membership 引用不存在的钱包或市场"},
      {"realized and net pnl",
       [](C& s) {
         *s.wallet_market_profiles[0].windows[0].realized_pnl += 1e-6;
         *s.wallet_market_profiles[0].windows[0].net_pnl += 1e-6;
       },
       "LocalAnalysis realized_pnl 与回合事实不一致: " + t},
      {"wins absent", [](C& s) { s.wallet_market_profiles[0].windows[0].wins.reset(); },
       "LocalAnalysis wins 与回合事实不一致: " + t},
      {"profit factor without losses", [](C& s) { s.wallet_market_profiles[0].windows[0].profit_factor = 1.0; },
       "LocalAnalysis profit_factor 与回合事实不一致: " + t},
      {"win rate", [](C& s) { s.wallet_market_profiles[0].windows[0].win_rate = 0.5; },
       "LocalAnalysis win_rate 与回合事实不一致: " + t},
      {"wilson", [](C& s) { s.wallet_market_profiles[0].windows[0].wilson_lower_bound = 0.5; },
       "LocalAnalysis wilson_lower_bound 与回合事实不一致: " + t},
      {"drawdown", [](C& s) { s.wallet_market_profiles[0].windows[0].max_drawdown = 1.0; },
       "LocalAnalysis max_drawdown 与回合事实不一致: " + t},
      {"median", [](C& s) { s.wallet_market_profiles[0].windows[0].median_holding_ms = 999; },
       "LocalAnalysis median_holding_ms 与回合事实不一致: " + t},
      {"last active before the last close",
       [](C& s) { s.wallet_market_profiles[0].windows[0].last_active_at_ms = 9999; },
       "LocalAnalysis last_active_at_ms 早于最后闭合回合: " + t},
      {"a round no window covers",
       [](C& s) {
         // The window ends before the later BTC round; its figures follow the one left.
         auto& p = s.wallet_market_profiles[0];
         auto& w = p.windows[0];
         // A's BTC rounds close at 2000 and 10'000, so an end of 5000 keeps the first and leaves
         // the second to no window. This has to be set before the figures are worked out, since it
         // decides which rounds count.
         w.sample_through_ms = 5000;
         // Puts the figures of the remaining round into the window. With the old ones the window
         // would fail on its own numbers and the uncovered round would not be reached.
         catalog_tests::put_metrics(w, window_metrics(rounds_of_window(p, w, s.closed_rounds)));
       },
       "closed_rounds 含未被任何 LocalAnalysis 窗口覆盖的回合: edge=" + edge},
      {"earliest stage wins",
       [](C& s) {
         *s.wallet_market_profiles[0].windows[0].realized_pnl += 1;
         // Together with the changed profit and the changed status this makes three faults for
         // three stages. The answer must be the completeness report's, since that is compared
         // before the memberships and the windows.
         s.curated_memberships.clear();
         s.completeness.source_status = CompletenessStatus::Failed;
       },
       "completeness source_status 不一致"},
  };
  for (const auto& row : rows) {
    // Copied for each row, so the expected messages, which use the edge id taken from `base`, stay
    // right throughout.
    C s = base;
    row.change(s);
    EXPECT_EQ(message(validate::validate_catalog_snapshot(s)), row.expected) << row.name;
  }
}

TEST(CatalogValidate, CuratedMembershipsAndIndexesAgainstTheRecords) {
  // Memberships A/BTC, A/TSLA, C/BTC; by wallet A {0, 1}, C {2}; by market BTC {0, 2}, TSLA {1}.
  const CatalogSnapshot base = built_full();
  ASSERT_EQ(message(validate::validate_catalog_snapshot(base)), "ok");
  ASSERT_EQ(base.curated_memberships.size(), 3u);
  // One message covers order, fields and number of the memberships. The row that names wallet B
  // expects it as well: B is in the catalog, so the wallet is known and the membership merely
  // differs from its record.
  const std::string one_to_one = "curated_memberships 与 Hyperdash records 不是精确 1:1 映射";
  const std::string relation = "Hyperdash scope 含重复 wallet/market 策展关系";
  const std::string by_wallet = "curated_by_wallet 索引与 curated_memberships 不一致";
  const std::string by_market = "curated_by_market 索引与 curated_memberships 不一致";
  using C = CatalogSnapshot;
  // Gives each membership its position as ordinal again. The numbering is then right after a swap
  // and the sequence itself has to be judged.
  const auto renumber = [](C& s) {
    for (std::size_t i = 0; i < s.curated_memberships.size(); ++i) s.curated_memberships[i].ordinal = i;
  };
  struct Row {
    const char* name;
    // Holds a `std::function` because the rows that reorder memberships capture `renumber`, which
    // a plain function pointer cannot do.
    std::function<void(C&)> change;
    std::string expected;
  } rows[] = {
      // Numbered by position but out of order: by market within a wallet, then by wallet.
      {"markets swapped",
       [&](C& s) {
         std::swap(s.curated_memberships[0], s.curated_memberships[1]);
         renumber(s);
       },
       one_to_one},
      {"wallets swapped",
       [&](C& s) {
         // Moves C's membership in front of A's two, while A's keep their order between
         // themselves.
         std::rotate(s.curated_memberships.begin(), s.curated_memberships.begin() + 2, s.curated_memberships.end());
         renumber(s);
       },
       one_to_one},
      {"group", [](C& s) { s.curated_memberships[1].group_id = "g2"; }, one_to_one},
      {"wallet", [](C& s) { s.curated_memberships[2].wallet_id = kB; }, one_to_one},
      {"raw market", [](C& s) { s.curated_memberships[1].raw_market = "TSLA"; }, one_to_one},
      {"market dropped",
       [](C& s) {
         // The id and the raw text go together, as in a membership that never had a market, so the
         // membership is consistent in itself and differs only from its record.
         s.curated_memberships[2].market_id.reset();
         s.curated_memberships[2].raw_market.reset();
       },
       one_to_one},
      {"source reference", [](C& s) { s.curated_memberships[0].source_ref += "x"; }, one_to_one},
      {"snapshot id", [](C& s) { s.curated_memberships[2].source_snapshot_id += "x"; }, one_to_one},
      {"record id", [](C& s) { s.curated_memberships[1].source_record_id += "x"; }, one_to_one},
      {"summary", [](C& s) { s.curated_memberships[0].top_asset_summary.reset(); }, one_to_one},
      {"one id twice", [](C& s) { s.curated_memberships[2].membership_id = s.curated_memberships[0].membership_id; },
       one_to_one},
      {"one membership short", [](C& s) { s.curated_memberships.pop_back(); }, one_to_one},
      // A wallet written two ways, a market named by two keys: one relation each time.
      {"wallet in two forms", [](C& s) { s.hyperdash->records[1].wallet = kA; }, relation},
      {"market under two keys",
       [](C& s) {
         auto copy = s.hyperdash->records[2];
         // The copy gets its own id and reference, so that neither of these is what repeats. The
         // scope's row count is left at one, yet the repeated relation is what gets reported.
         copy.source_record_id += "-again";
         copy.source_ref += "-again";
         // Another spelling of the same market: the raw texts differ and the market id does not.
         // This scope names no market, so the spelling is not compared with one.
         copy.market->raw_coin = " xyz:TSLA";
         s.hyperdash->records.push_back(copy);
       },
       relation},
      {"wallet entry short", [](C& s) { s.curated_by_wallet[0].membership_ordinals = {0}; }, by_wallet},
      {"wallet entry ordinals",
       [](C& s) {
         // The right number of entries, but 2 is C's membership and not A's.
         s.curated_by_wallet[0].membership_ordinals = {0, 2};
       },
       by_wallet},
      {"wallet entry names another", [](C& s) { s.curated_by_wallet[1].wallet_id = kB; }, by_wallet},
      {"wallet entries swapped", [](C& s) { std::swap(s.curated_by_wallet[0], s.curated_by_wallet[1]); }, by_wallet},
      {"wallet entry missing", [](C& s) { s.curated_by_wallet.pop_back(); }, by_wallet},
      {"market entries swapped", [](C& s) { std::swap(s.curated_by_market[0], s.curated_by_market[1]); }, by_market},
      {"market entry ordinals",
       [](C& s) {
         // The right memberships in the wrong sequence: the ordinals within an entry must ascend.
         s.curated_by_market[0].membership_ordinals = {2, 0};
       },
       by_market},
      {"market entry names another", [](C& s) { s.curated_by_market[1].market_id = kBtc; }, by_market},
      {"market entry extra", [](C& s) { s.curated_by_market.push_back(s.curated_by_market[1]); }, by_market},
  };
  for (const auto& row : rows) {
    C s = base;
    row.change(s);
    EXPECT_EQ(message(validate::validate_catalog_snapshot(s)), row.expected) << row.name;
  }
}

TEST(CatalogValidate, WalletSourcesInManyRunsOfRecordOrder) {
  // One wallet's top assets in record order (asset/0 .. asset/11 are two ascending runs in byte
  // order), then shuffled: both validate, and a missing or extra reference is still caught.
  for (const bool shuffled : {false, true}) {
    HyperdashCuratedSnapshot hd = curated();
    // Takes out the TSLA record and so leaves the asset scope empty for the twelve records made
    // below.
    hd.records.pop_back();
    auto& assets = hd.scopes[1];
    assets.field_missing_counts = {};
    std::vector<int> order(12);
    // 7 and 12 have no common factor, so each number from 0 to 11 comes up once: 0, 7, 2, 9, 4,
    // 11, 6, 1, 8, 3, 10, 5. The references then fall into many short ascending runs.
    for (int j = 0; j < 12; ++j) order[j] = shuffled ? (j * 7) % 12 : j;
    for (const int j : order) {
      HyperdashCuratedRecord r;
      r.source_record_id = "hd-g1-asset-" + std::to_string(j);
      r.scope_id = assets.scope_id;
      r.source_ref = assets.source_ref + "/member/0/asset/" + std::to_string(j);
      r.wallet = kA;
      // A market of its own for each record, since the same wallet and market twice in a scope
      // would be refused.
      r.market = HyperdashMarketRef{"C" + std::to_string(j), std::nullopt};
      ASSERT_TRUE(count_missing(assets.field_missing_counts, r));
      hd.records.push_back(r);
    }
    // Set after the loop to the number of records added; the scope is Complete, so both numbers
    // have to match them.
    assets.imported_rows = 12;
    assets.expected_rows = 12;
    auto built = build::build_catalog_snapshot(input_of({run_a()}, hd));
    ASSERT_TRUE(built) << built.error().display();
    ASSERT_EQ(message(validate::validate_catalog_snapshot(*built)), "ok");
    const auto& a = built->wallets[0];
    ASSERT_EQ(a.wallet_id, kA);
    // Sorted, the run comes first, then the membership, then the assets as bytes: 0, 1, 10, 11, 2
    // up to 9. Position 5 is therefore asset/11, and the last one is asset/9.
    ASSERT_EQ(a.source_refs.size(), 1u + 1u + 12u);  // the run, the membership, the assets
    const std::string differs = "wallet source_refs 与 profile/策展来源不精确一致: " + std::string(kA);
    struct Change {
      std::function<void(std::vector<std::string>&)> change;
      // The two differ for a repeated reference: the whole validation checks earlier that the list
      // is sorted and free of repeats, and stops there. Turning asset/9 into asset/90 keeps the
      // list sorted, so that change gets as far as the comparison with the sources.
      std::string whole;  // what the whole validation says; the wallet-source stage alone says `differs`
    } changes[] = {
        {[](auto& refs) { refs.erase(refs.begin() + 5); }, differs},
        {[](auto& refs) { refs.back() += "0"; }, differs},
        {[](auto& refs) { refs.insert(refs.begin() + 5, refs[5]); },
         "wallet source_refs 未排序去重: " + std::string(kA)},
    };
    for (const auto& c : changes) {
      // Starts again from the built snapshot, so the positions used by the changes refer to the
      // same list each time.
      CatalogSnapshot s = *built;
      c.change(s.wallets[0].source_refs);
      EXPECT_EQ(message(validate::validate_wallet_sources(s)), differs) << shuffled;
      EXPECT_EQ(message(validate::validate_catalog_snapshot(s)), c.whole) << shuffled;
    }
  }
}

}  // namespace
