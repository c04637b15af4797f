// Validation of the catalog contract's own stages, verified loading and locked publication on
// temporary roots.
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money_search/catalog/fingerprint.hpp>
#include <quillmarch/smart_money_search/catalog/publish.hpp>
#include <quillmarch/smart_money_search/catalog/schema.hpp>
#include <quillmarch/smart_money_search/catalog/validate.hpp>
#include <testkit/temp_dir.hpp>

#include "window_fixture.hpp"

namespace {

namespace publish = quillmarch::smart_money_search::catalog::publish;
namespace validate = quillmarch::smart_money_search::catalog::validate;
namespace fp = quillmarch::smart_money_search::catalog::fingerprint;
using namespace quillmarch::smart_money_search::catalog::schema;
namespace fs = std::filesystem;

// The stream truncates and writes in place in binary mode, so an existing file keeps its path
// while its content becomes exactly these bytes. That is how tests damage a published file: the
// manifest entry still holds the old length and fingerprint.
void pub_put(const fs::path& p, std::string_view bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
}
// Reads in binary so that the result can be fingerprinted or compared byte for byte. A file that
// cannot be opened gives an empty string, not an error.
std::string pub_slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}
// Gives the file's identity on disk, or 0 when stat fails. Comparing it before and after a call
// shows whether the same file is still there or another one was put under its name, which a
// comparison of contents could not tell.
ino_t inode(const fs::path& p) {
  // The elaborated form is needed because stat names both a function and a type, and the plain
  // name would mean the function.
  struct ::stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The local-analysis window that the given rounds make, as the builder writes it.
WalletMarketWindowSummary window_of(std::vector<const ClosedRoundRecord*> rounds) {
  // The numbers are computed from the rounds, not typed in, because validation compares a local
  // window with the round facts. An empty list gives the window of a profile that has no rounds.
  // The pointers are used only during this call, so they may point at locals of the caller.
  WalletMarketWindowSummary w;
  w.window_code = "local_analysis";
  catalog_tests::put_metrics(w, window_metrics(rounds));
  return w;
}

// A small built snapshot that passes validation.
CatalogSnapshot built(std::string id, std::uint64_t cutoff = 100, std::uint64_t generated = 200) {
  // The parts are filled in order of dependence: wallets and markets, the profile and its round,
  // the indexes made from those, then the counts taken from the indexes. Changing one part without
  // the ones after it gives a snapshot that validation refuses, which is how the fault table below
  // works.
  CatalogSnapshot s;
  s.manifest.snapshot_id = id;
  s.manifest.data_cutoff_ms = cutoff;
  s.manifest.generated_at_ms = generated;
  // This wallet has the only profile. Its source_refs must be exactly what that profile gives,
  // here analysis_run:r1, and its observed times 1 and 2 must not be inverted. Wallets must also
  // be strictly ascending by wallet_id, so a1 comes before b2.
  s.wallets.push_back({"0x00000000000000000000000000000000000000a1",
                       "0x00000000000000000000000000000000000000a1",
                       std::nullopt,
                       1,
                       2,
                       {"analysis_run:r1"}});
  // No profile refers to this wallet, so its source_refs must stay empty. It shows that a wallet
  // without profiles or observed times is still valid.
  s.wallets.push_back({"0x00000000000000000000000000000000000000b2",
                       "0x00000000000000000000000000000000000000b2",
                       "Bee",
                       std::nullopt,
                       std::nullopt,
                       {}});
  // The ids become hyperliquid:mainnet:perp:main:BTC and hyperliquid:mainnet:perp:xyz:TSLA, and
  // markets must be strictly ascending by id: "main" sorts before "xyz".
  s.markets.push_back(*market_record("BTC", std::nullopt));
  s.markets.push_back(*market_record("xyz:TSLA", std::nullopt));
  WalletMarketProfile p;
  p.wallet_id = s.wallets[0].wallet_id;
  p.market_id = s.markets[0].market_id;
  // The edge id is derived from the two ids and validation checks it, so it has to be computed
  // again whenever a test changes either of them.
  p.edge_id = edge_id(p.wallet_id, p.market_id);
  p.analysis_run_ids = {"r1"};
  p.source_refs = {"analysis_run:r1"};
  ClosedRoundRecord r;
  r.round_id = "round-1";
  r.edge_id = p.edge_id;
  r.wallet_id = p.wallet_id;
  r.market_id = p.market_id;
  r.analysis_run_id = "r1";
  // net_pnl must agree with realized_pnl - fee: 2.0 - 0.5 = 1.5. The open, close and holding times
  // keep their defaults, so a test that sets close_at_ms alone makes them contradict each other.
  r.realized_pnl = 2.0;
  r.fee = 0.5;
  r.net_pnl = 1.5;
  r.order_count = 1;
  s.closed_rounds.push_back(r);
  p.windows.push_back(window_of({&r}));
  s.wallet_market_profiles.push_back(p);
  // The indexes are made from the finished profiles and rounds, since validation compares them
  // with what those records give. The wallet index can fail, hence the dereference; the other two
  // are returned directly.
  s.by_wallet = *by_wallet_index(s.wallet_market_profiles);
  s.by_market = by_market_index(s.wallet_market_profiles);
  s.rounds_by_edge = round_edge_index(s.closed_rounds);
  CatalogCounts c;
  c.selected_analysis_runs = 1;
  c.wallets = 2;
  c.markets = 2;
  c.wallet_market_profiles = 1;
  c.closed_rounds = 1;
  c.by_wallet_entries = s.by_wallet.size();
  // One entry, not two: the TSLA market has no profile, so the market index does not list it
  // although counts.markets is 2.
  c.by_market_entries = s.by_market.size();
  c.rounds_by_edge_entries = s.rounds_by_edge.size();
  s.manifest.counts = c;
  // The report gets the same id and counts as the manifest, because validation compares both with
  // each other and with the content.
  s.completeness = completeness_report(id, c, nullptr, 1, 0);
  return s;
}

// Turns a result into one string, so a table can expect "ok" or an exact message in the same
// column. It is generic because validation and publication results are passed to it alike.
std::string publication_message(const auto& result) { return result ? std::string("ok") : result.error().message; }

TEST(CatalogValidate, SnapshotIdRules) {
  // The longest id allowed: 128 characters pass, and the row that adds one more, 129 in all, is
  // refused.
  const std::string max(128, 'a');
  // The id names a folder under "snapshots", where "." and ".." would mean that directory or its
  // parent. Single dots inside or in front of a name pass, as in "a.b.c" and ".hidden", but two in
  // a row are refused wherever they stand, as in "a..b". Separators, colons, spaces and non-ASCII
  // letters are refused too.
  struct Row {
    std::string id;
    bool ok;
  } rows[] = {{"snap-1_A.b", true}, {".hidden", true}, {"a.b.c", true}, {max, true},    {"", false},
              {".", false},         {"..", false},     {"a..b", false}, {"a:b", false}, {max + "a", false},
              {"a/b", false},       {"a b", false},    {"é", false}};
  for (const auto& r : rows) {
    auto v = validate::validate_snapshot_id(r.id);
    EXPECT_EQ(v.has_value(), r.ok) << r.id;
    if (!r.ok) {
      EXPECT_EQ(v.error().message, "无效 catalog snapshot_id: " + r.id);
    }
  }
}

TEST(CatalogValidate, OneFaultPerRowGivesItsMessage) {
  // The unchanged snapshot has to pass first. Otherwise a row could get its message from a fault
  // in the base and prove nothing about its own change.
  ASSERT_EQ(publication_message(validate::validate_catalog_snapshot(built("snap"))), "ok");
  const std::string fpr(64, 'a');
  struct Row {
    const char* name;
    // A plain function pointer takes only lambdas without captures, so each row has to build the
    // values it needs inside its own body.
    void (*change)(CatalogSnapshot&);
    std::string expected;
  } rows[] = {
      {"schema", [](CatalogSnapshot& s) { s.manifest.schema_version = 2; }, "catalog schema 版本不兼容: 2"},
      {"id", [](CatalogSnapshot& s) { s.manifest.snapshot_id = "a:b"; }, "无效 catalog snapshot_id: a:b"},
      {"generated before cutoff", [](CatalogSnapshot& s) { s.manifest.generated_at_ms = 99; },
       "catalog generated_at_ms 早于 data_cutoff_ms"},
      {"generated equal cutoff", [](CatalogSnapshot& s) { s.manifest.generated_at_ms = 100; }, "ok"},
      {"engine", [](CatalogSnapshot& s) { s.manifest.engines.analysis_run_engine = 2; }, "catalog 引擎版本不兼容"},
      {"kind twice before path",
       [](CatalogSnapshot& s) {
         // The two entries repeat the path as well as the kind. The expected message shows that
         // the kind is compared before the path.
         s.manifest.artifacts = {{ArtifactKind::Wallets, "w", "", 0, 0, "sha256-v1", std::string(64, 'a')},
                                 {ArtifactKind::Wallets, "w", "", 0, 0, "sha256-v1", std::string(64, 'a')}};
       },
       "manifest artifact kind 重复: Wallets"},
      {"absolute path",
       [](CatalogSnapshot& s) {
         s.manifest.artifacts = {{ArtifactKind::Wallets, "/w", "", 0, 0, "sha256-v1", std::string(64, 'a')}};
       },
       "manifest artifact 路径无效或重复: /w"},
      {"dotdot path",
       [](CatalogSnapshot& s) {
         // A ".." component is refused as written, although a/../b would resolve to a name inside
         // the folder.
         s.manifest.artifacts = {{ArtifactKind::Wallets, "a/../b", "", 0, 0, "sha256-v1", std::string(64, 'a')}};
       },
       "manifest artifact 路径无效或重复: a/../b"},
      {"upper-case fingerprint",
       [](CatalogSnapshot& s) {
         // The length is right, 64 characters, and A is a hex digit, so the letter case alone
         // makes this fingerprint invalid.
         s.manifest.artifacts = {{ArtifactKind::Wallets, "w", "", 0, 0, "sha256-v1", std::string(64, 'A')}};
       },
       "manifest artifact 指纹无效: w"},
      {"completeness id", [](CatalogSnapshot& s) { s.completeness.snapshot_id = "other"; },
       "completeness 与 manifest 版本或 snapshot_id 不一致"},
      {"upper-case wallet, not order",
       [](CatalogSnapshot& s) {
         // Address and wallet_id change together so that they still agree. 'B' (0x42) sorts before
         // 'a' (0x61), so the order of the wallets is broken too, yet the identity message is
         // expected because that check comes first.
         s.wallets[1].address = s.wallets[1].wallet_id = "0x00000000000000000000000000000000000000B2";
       },
       "catalog 钱包身份无效: 0x00000000000000000000000000000000000000B2"},
      {"duplicate wallet", [](CatalogSnapshot& s) { s.wallets[1] = s.wallets[0]; },
       "wallets 未严格按 wallet_id 排序或存在重复"},
      {"observed inverted", [](CatalogSnapshot& s) { s.wallets[0].first_observed_at_ms = 3; },
       "wallet observed 时间倒置: 0x00000000000000000000000000000000000000a1"},
      {"source refs duplicate", [](CatalogSnapshot& s) { s.wallets[0].source_refs.push_back("analysis_run:r1"); },
       "wallet source_refs 未排序去重: 0x00000000000000000000000000000000000000a1"},
      {"main prefix", [](CatalogSnapshot& s) { s.markets[0].raw_coin = "main:BTC"; },
       "主市场必须使用裸市场键，拒绝歧义别名: main:BTC"},
      {"market venue", [](CatalogSnapshot& s) { s.markets[1].venue = "other"; },
       "catalog market 身份无效: hyperliquid:mainnet:perp:xyz:TSLA"},
      {"market dex", [](CatalogSnapshot& s) { s.markets[1].dex = "main"; },
       "catalog market 身份无效: hyperliquid:mainnet:perp:xyz:TSLA"},
      {"market order", [](CatalogSnapshot& s) { std::swap(s.markets[0], s.markets[1]); },
       "markets 未严格按 market_id 排序或存在重复"},
      {"profile of unknown market",
       [](CatalogSnapshot& s) { s.wallet_market_profiles[0].market_id = "hyperliquid:mainnet:perp:main:ETH"; },
       "profile 引用不存在的钱包或市场"},
      {"profile edge id", [](CatalogSnapshot& s) { s.wallet_market_profiles[0].edge_id = "edge-x"; },
       "profile edge_id 无效或重复"},
      {"profile ref without run", [](CatalogSnapshot& s) { s.wallet_market_profiles[0].source_refs = {"hyperdash:x"}; },
       "profile 必须且只能引用 AnalysisRun，并至少包含一个本地窗口"},
      {"window ratio", [](CatalogSnapshot& s) { s.wallet_market_profiles[0].windows[0].win_rate = 1.0000001; },
       "profile window 比率不在 0..=1"},
      {"window wins and losses",
       [](CatalogSnapshot& s) {
         auto& w = s.wallet_market_profiles[0].windows[0];
         // In wrapping 64-bit arithmetic UINT64_MAX + 1 gives 0, which would not match the
         // closed_rounds value set below. A sum that stops at the maximum does match it, so the
         // check gets as far as the rounds.
         w.wins = UINT64_MAX;
         w.losses = 1;
         w.closed_rounds = UINT64_MAX;
       },
       // The saturated sum passes the plain window rules; only the rounds disagree.
       "LocalAnalysis closed_rounds 与回合事实不一致: edge=" +
           edge_id("0x00000000000000000000000000000000000000a1", "hyperliquid:mainnet:perp:main:BTC") +
           " window=local_analysis"},
      {"window observed inverted",
       [](CatalogSnapshot& s) {
         s.wallet_market_profiles[0].coverage.observed_from_ms = 5;
         s.wallet_market_profiles[0].coverage.observed_through_ms = 4;
       },
       "profile observed coverage 时间范围倒置"},
      {"wallet ref no profile gives", [](CatalogSnapshot& s) { s.wallets[1].source_refs = {"analysis_run:r1"}; },
       "wallet source_refs 与 profile/策展来源不精确一致: 0x00000000000000000000000000000000000000b2"},
      {"round of unknown edge", [](CatalogSnapshot& s) { s.closed_rounds[0].edge_id = "edge-x"; },
       "round 引用不存在的 edge"},
      {"round run not the profile's", [](CatalogSnapshot& s) { s.closed_rounds[0].analysis_run_id = "r2"; },
       "round 与 profile 身份不一致"},
      {"round holding", [](CatalogSnapshot& s) { s.closed_rounds[0].close_at_ms = 5; }, "round 时间或订单数无效"},
      {"round nan", [](CatalogSnapshot& s) { s.closed_rounds[0].quantity = std::nan(""); }, "catalog 指标含非有限数值"},
      {"round net within agreement", [](CatalogSnapshot& s) { s.closed_rounds[0].net_pnl = 1.5 + 1e-9; }, "ok"},
      {"round net beyond agreement", [](CatalogSnapshot& s) { s.closed_rounds[0].net_pnl = 1.5 + 2e-8; },
       "round net_pnl 与 realized_pnl - fee 不一致"},
      {"wallet index count", [](CatalogSnapshot& s) { s.by_wallet[0].profile_count = 2; },
       "by_wallet 索引与 profiles 不一致"},
      {"market index", [](CatalogSnapshot& s) { s.by_market[0].windows[0].profile_ordinals.push_back(0); },
       "by_market 索引与 profiles 不一致"},
      {"round index start", [](CatalogSnapshot& s) { s.rounds_by_edge[0].round_start_ordinal = 1; },
       "rounds_by_edge 索引与 closed_rounds 不一致"},
      {"curated wallet index", [](CatalogSnapshot& s) { s.curated_by_wallet.push_back({}); },
       "curated_by_wallet 索引与 curated_memberships 不一致"},
      {"completeness counts only", [](CatalogSnapshot& s) { s.completeness.counts.wallets = 3; },
       "manifest/completeness counts 与 snapshot 内容不一致"},
      {"two profiles one run",
       [](CatalogSnapshot& s) {
         // Taken by value, because push_back below may move the vector's elements and would leave
         // a reference dangling.
         auto p = s.wallet_market_profiles[0];
         p.ordinal = 1;
         p.market_id = s.markets[1].market_id;
         p.edge_id = edge_id(p.wallet_id, p.market_id);
         // The only round belongs to the first edge, so this profile's window has to be the one
         // computed from no rounds.
         p.windows = {window_of({})};
         s.wallet_market_profiles.push_back(p);
         // Both profiles share the wallet and the run r1, so the wallet index still has one entry
         // and selected_analysis_runs stays 1. The wallet's source_refs remain right as well,
         // since the second profile adds no new reference.
         s.by_wallet = *by_wallet_index(s.wallet_market_profiles);
         s.by_market = by_market_index(s.wallet_market_profiles);
         // Both copies of the counts are changed because each is compared with the content. The
         // market index grows to two entries, one for each market that now has a profile.
         for (auto* c : {&s.manifest.counts, &s.completeness.counts}) {
           c->wallet_market_profiles = 2;
           c->by_market_entries = 2;
         }
       },
       "ok"},
      {"earliest stage wins",
       [](CatalogSnapshot& s) {
         // Three faults at once. The engine versions are checked before the markets and the
         // counts, so theirs is the message that comes back.
         s.manifest.counts.wallets = 9;
         s.markets[0].venue = "x";
         s.manifest.engines.index = 2;
       },
       "catalog 引擎版本不兼容"},
  };
  for (const auto& r : rows) {
    // A fresh snapshot for each row, so that one row's change cannot leak into the next.
    auto s = built("snap");
    r.change(s);
    EXPECT_EQ(publication_message(validate::validate_catalog_snapshot(s)), r.expected) << r.name;
  }
  // These four results fit a tolerance of 1e-8 times the larger magnitude, and no less than 1e-8.
  // At 1e9 that is 10, so a difference of 5 agrees and 11 does not; near zero 1e-8 agrees and 2e-8
  // does not. The net_pnl rows above fit as well: at 1.5 the limit is 1.5e-8.
  EXPECT_TRUE(validate::agrees(1e9, 1e9 + 5));
  EXPECT_FALSE(validate::agrees(1e9, 1e9 + 11));
  EXPECT_TRUE(validate::agrees(0.0, 1e-8));
  EXPECT_FALSE(validate::agrees(0.0, 2e-8));
  EXPECT_FALSE(validate::valid_source_ref(" x"));
  // The two bytes are U+0085, a control character, in UTF-8. The literal is split because 'b' is a
  // hex digit and would otherwise be read as part of the \x85 escape.
  EXPECT_FALSE(
      validate::valid_source_ref("a\xC2\x85"
                                 "b"));
  // The limit is inclusive: 256 bytes pass and 257 do not.
  EXPECT_TRUE(validate::valid_optional_source_text(std::string(256, 'x')));
  EXPECT_FALSE(validate::valid_optional_source_text(std::string(257, 'x')));
}

// GoogleTest makes a new fixture for each test, so each one starts with its own directory. The
// member tmp must stay declared before root, which is initialised from it. The "cat" folder is not
// created here, so tests can also see what happens when the root is missing.
struct Root : ::testing::Test {
  testkit::TempDir tmp;
  fs::path root = tmp.path() / "cat";
  fs::path dir(std::string_view id) const { return root / "snapshots" / id; }
};

TEST_F(Root, PublishIntoEmptyRootAndLoadBack) {
  const auto s = built("first");
  auto pub = publish::publish_snapshot(root, s);
  ASSERT_TRUE(pub) << pub.error().display();
  for (const char* p : {".publish.lock", "snapshots", "snapshots/first/manifest.json", "current.json"})
    EXPECT_TRUE(fs::exists(root / p)) << p;
  // The pointer holds the fingerprint of the manifest's bytes as they lie on disk, so a change of
  // mere white space in that file breaks the link.
  EXPECT_EQ(pub->pointer.manifest_fingerprint, fp::stable_fingerprint(pub_slurp(dir("first") / "manifest.json")));
  // The input had the Built status and no artifacts; publication fills in both and returns the
  // manifest as it was written.
  EXPECT_EQ(pub->manifest.status, SnapshotStatus::Published);
  // Twelve entries even though this snapshot has no curated records, so an empty section still
  // gets its artifact.
  ASSERT_EQ(pub->manifest.artifacts.size(), 12u);
  // Nothing but the snapshot folder is left in "snapshots".
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "snapshots"), fs::directory_iterator()), 1);

  auto loaded = publish::load_current_snapshot(root);
  ASSERT_TRUE(loaded) << loaded.error().display();
  // The records must come back unchanged, while the manifest is taken from the publication because
  // its status and artifact list were set there.
  auto expected = s;
  expected.manifest = pub->manifest;
  EXPECT_EQ(*loaded, expected);
  // Extra files are ignored; loading writes nothing.
  pub_put(dir("first") / "notes.txt", "x");
  const auto before = pub_slurp(root / "current.json");
  EXPECT_TRUE(publish::load_current_snapshot(root));
  EXPECT_EQ(pub_slurp(root / "current.json"), before);
}

TEST_F(Root, RefusedBeforeTheLockWhenNotBuiltOrCarryingArtifacts) {
  auto s = built("x");
  // The status alone is enough for the refusal. Taking the lock would create the root, as the lock
  // test below relies on, so a missing root afterwards shows that the check ran first.
  s.manifest.status = SnapshotStatus::Published;
  EXPECT_EQ(publication_message(publish::publish_snapshot(root, s)), "只能发布尚未包含 artifact 的 Built catalog");
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(Root, NoRegressionOnCutoffThenGenerated) {
  ASSERT_TRUE(publish::publish_snapshot(root, built("base", 100, 200)));
  const auto pointer = pub_slurp(root / "current.json");
  // Cutoff is compared first and generated_at_ms only on a tie. 99/500 loses to 100/200 despite
  // its later generation, and 100/199 loses on the second number.
  struct Row {
    const char* id;
    std::uint64_t cutoff, generated;
    bool ok;
  } rows[] = {{"older-cutoff", 99, 500, false}, {"older-generated", 100, 199, false}};
  for (const auto& r : rows) {
    auto pub = publish::publish_snapshot(root, built(r.id, r.cutoff, r.generated));
    ASSERT_FALSE(pub) << r.id;
    EXPECT_EQ(pub.error().message, "拒绝倒退 catalog current：候选 " + std::string(r.id) + " (cutoff=" +
                                       std::to_string(r.cutoff) + ", generated=" + std::to_string(r.generated) +
                                       ") 早于当前 base (cutoff=100, generated=200)；候选不可变 snapshot 已保留");
    // Comparing the bytes shows that the pointer was not rewritten at all, not merely that it
    // still names the same snapshot.
    EXPECT_EQ(pub_slurp(root / "current.json"), pointer);
    // The candidate's folder is complete before the pointer decision is made, and a refusal leaves
    // it there for loading by path.
    EXPECT_TRUE(publish::load_snapshot_dir(dir(r.id), r.id)) << "folder stays complete";
  }
  // An equal pair is not a step back, so another id with the same two times becomes current.
  auto equal = publish::publish_snapshot(root, built("equal", 100, 200));
  ASSERT_TRUE(equal) << equal.error().display();
  EXPECT_EQ(publish::load_current_snapshot(root)->manifest.snapshot_id, "equal");
}

TEST_F(Root, RepublishingTheSameId) {
  ASSERT_TRUE(publish::publish_snapshot(root, built("s1")));
  // Already current.
  const auto pointer = pub_slurp(root / "current.json");
  EXPECT_EQ(publication_message(publish::publish_snapshot(root, built("s1"))),
            "catalog snapshot 已存在且已是 current，禁止覆盖: " + fs_private::display(dir("s1")));
  EXPECT_EQ(pub_slurp(root / "current.json"), pointer);

  // Stopped between the folder rename and the pointer switch: finished without writing artifacts.
  fs::remove(root / "current.json");
  // Publishing again must accept the folder that is already there. An unchanged inode shows that
  // wallets.jsonl was not replaced by a new file of equal content.
  const auto wallets_inode = inode(dir("s1") / "wallets.jsonl");
  auto resumed = publish::publish_snapshot(root, built("s1"));
  ASSERT_TRUE(resumed) << resumed.error().display();
  EXPECT_EQ(inode(dir("s1") / "wallets.jsonl"), wallets_inode);
  EXPECT_EQ(publish::load_current_snapshot(root)->manifest.snapshot_id, "s1");

  // The id taken by other, valid content.
  testkit::TempDir other;
  // A second root produces a valid folder with the same id and another generation time, 300
  // instead of 200. Copied into the first root, it can be verified completely but differs from the
  // candidate.
  ASSERT_TRUE(publish::publish_snapshot(other.path(), built("s2", 100, 300)));
  // Without the recursive option fs::copy takes just the files directly inside the folder, which
  // is enough for a snapshot folder.
  fs::copy(other.path() / "snapshots" / "s2", dir("s2"));
  EXPECT_EQ(publication_message(publish::publish_snapshot(root, built("s2", 100, 200))),
            "catalog snapshot id 已被不同内容占用，禁止覆盖: " + fs_private::display(dir("s2")));

  // The same id with one artifact changed.
  fs::copy(other.path() / "snapshots" / "s2", dir("s3"));
  ASSERT_TRUE(publish::publish_snapshot(other.path(), built("s3", 100, 400)));
  fs::remove_all(dir("s3"));
  fs::copy(other.path() / "snapshots" / "s3", dir("s3"));
  // The manifest still describes the original file, so the length no longer matches. The candidate
  // itself equals what was published under this id, which leaves the damage as the reason for the
  // refusal.
  pub_put(dir("s3") / "markets.jsonl", "{}\n");
  auto damaged = publish::publish_snapshot(root, built("s3", 100, 400));
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().message,
            "已存在 catalog snapshot 无法完整验证: " + fs_private::display(dir("s3") / "manifest.json"));
  // The outer message names the folder's manifest; the reason found while verifying it is kept as
  // the first cause.
  EXPECT_EQ(damaged.error().causes.at(0), "catalog artifact 长度或指纹不一致: markets.jsonl");
}

TEST_F(Root, DamagedCurrentFallsBackToLastGood) {
  // The cutoffs rise from 100 to 150 to 200, so each publication moves the pointer forward and
  // "new" ends up current.
  ASSERT_TRUE(publish::publish_snapshot(root, built("old", 100, 200)));
  ASSERT_TRUE(publish::publish_snapshot(root, built("mid", 150, 200)));
  ASSERT_TRUE(publish::publish_snapshot(root, built("new", 200, 200)));
  // A staging leftover and a link to a newer valid folder elsewhere are skipped.
  fs::create_directory(root / "snapshots" / ".zzz.staging-1-2");
  testkit::TempDir other;
  // With a cutoff of 900 this snapshot would win the scan if the link were followed, so expecting
  // "mid" below proves that it is not.
  ASSERT_TRUE(publish::publish_snapshot(other.path(), built("zlink", 900, 900)));
  fs::create_directory_symlink(other.path() / "snapshots" / "zlink", dir("zlink"));
  pub_put(dir("new") / "wallets.jsonl", "damaged\n");

  auto current = publish::load_current_snapshot(root);
  ASSERT_FALSE(current);
  EXPECT_EQ(current.error().message, "catalog artifact 长度或指纹不一致: wallets.jsonl");
  // Success with an empty optional means that nothing usable was found, so the result and the
  // optional are checked separately. Of the two intact folders, "mid" with cutoff 150 beats "old"
  // with 100.
  auto good = publish::load_last_good_snapshot(root);
  ASSERT_TRUE(good);
  ASSERT_TRUE(good->has_value());
  EXPECT_EQ((*good)->manifest.snapshot_id, "mid");

  // A re-encoded manifest breaks the pointer's fingerprint but still loads by scanning.
  testkit::TempDir third;
  const fs::path r3 = third.path();
  ASSERT_TRUE(publish::publish_snapshot(r3, built("only")));
  const auto m = r3 / "snapshots" / "only" / "manifest.json";
  // The added space leaves the JSON valid and changes its fingerprint. Loading through the pointer
  // compares that fingerprint, while the scan has no pointer to compare with.
  pub_put(m, pub_slurp(m) + " ");
  EXPECT_EQ(publication_message(publish::load_current_snapshot(r3)), "catalog manifest 与 current pointer 指纹不一致");
  EXPECT_EQ(publish::load_last_good_snapshot(r3)->value().manifest.snapshot_id, "only");
  // A newer publication passes: the damaged pointer's baseline is the scan's newest.
  EXPECT_TRUE(publish::publish_snapshot(r3, built("later", 300, 300)));
}

// Rewrites one artifact of a published folder and its manifest entry, so that the folder's
// length, fingerprint and count checks pass and the line rules are what is tested.
void rewrite_artifact(const fs::path& folder, const std::string& file, const std::string& bytes,
                      std::uint64_t records) {
  const auto manifest_path = folder / "manifest.json";
  auto manifest = publish::parse_json<CatalogManifest>(pub_slurp(manifest_path));
  // A fatal assertion only returns from this helper, so the caller goes on after a failure here.
  ASSERT_TRUE(manifest);
  for (auto& a : manifest->artifacts) {
    if (a.path != file) continue;
    // Length, fingerprint and count come from the caller's bytes and number. The pointer in
    // current.json is not updated, so callers load the folder by path and not through the pointer.
    a.byte_length = bytes.size();
    a.fingerprint = fp::stable_fingerprint(bytes);
    a.record_count = records;
  }
  fs::remove(folder / file);
  pub_put(folder / file, bytes);
  fs::remove(manifest_path);
  pub_put(manifest_path, *publish::json_bytes(*manifest));
}

TEST_F(Root, LoadingReadsJsonLinesInPieces) {
  // Enough wallets with names of three-byte characters that wallets.jsonl spans several read
  // pieces; the first name is padded until a piece boundary falls inside a character.
  CatalogSnapshot s = built("lines");
  for (int i = 0; i < 3000; ++i) {
    // "0x", 40 digits and the closing zero make 43 characters.
    char address[43];
    // Zero-padded lower-case hex keeps text order equal to number order. Starting at 0x100000 puts
    // these wallets after a1 and b2, so the list stays strictly ascending.
    std::snprintf(address, sizeof address, "0x%040x", 0x100000 + i);
    s.wallets.push_back(
        {address, address, "交易员" + std::string(40 * 3 / 3, 'x') + "汉字汉字汉字", std::nullopt, std::nullopt, {}});
  }
  s.manifest.counts.wallets = s.completeness.counts.wallets = s.wallets.size();
  std::string bytes;
  // Each added 'p' moves the bytes after it by one position. The lines that follow hold many
  // three-byte characters, so a continuation byte soon reaches the boundary and the loop ends.
  for (std::size_t pad = 0;; ++pad) {
    s.wallets[2].display_name = std::string(pad, 'p') + "交易员";
    bytes = *publish::jsonl_bytes(std::span<const WalletRecord>(s.wallets));
    const auto at = static_cast<unsigned char>(bytes.at(1 << 18));
    // UTF-8 continuation bytes have 10 as their top bits. In the first character of the name, E4
    // BA A4, the lead byte masks to 0xC0 and goes on, while BA masks to 0x80 and stops the search.
    if ((at & 0xC0) == 0x80) break;
  }
  ASSERT_TRUE(publish::publish_snapshot(root, s));
  const fs::path folder = dir("lines");
  auto loaded = publish::load_snapshot_dir(folder, "lines");
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(loaded->wallets, s.wallets);

  // Line endings: CR before LF is dropped, a last line without LF counts.
  std::string crlf;
  // The lines are views into bytes, so that string has to stay unchanged while they are used.
  for (const auto& line : publish::jsonl_lines(bytes)) crlf += std::string(line) + "\r\n";
  // The two calls remove the last CR and LF. The record count stays the same, since the
  // unterminated last line still holds a wallet.
  crlf.pop_back();
  crlf.pop_back();
  rewrite_artifact(folder, "wallets.jsonl", crlf, s.wallets.size());
  loaded = publish::load_snapshot_dir(folder, "lines");
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(loaded->wallets, s.wallets);

  const std::string first = std::string(publish::jsonl_lines(bytes)[0]) + "\n";
  // The counts are chosen so that the line rule is what fails. The blank-line rows claim 3, which
  // counts the blank line; were it skipped, the count message would come instead. The byte FF
  // cannot occur in UTF-8, and its error wins although a blank line stands before it. E6 B1 is a
  // three-byte character without its last byte. Line numbers in messages start at 1.
  struct Row {
    const char* name;
    std::string bytes;
    std::uint64_t records;
    std::string expected;
  } rows[] = {
      {"blank line", first + "\n" + first, 3, "catalog JSONL 含空行"},
      {"line of wide spaces", first + "\xE3\x80\x80 \t\n" + first, 3, "catalog JSONL 含空行"},
      {"not UTF-8 after a blank line", first + "\n\xFF" + first, 3, "catalog JSONL 不是 UTF-8"},
      {"cut character at the end", first + "\xE6\xB1", 2, "catalog JSONL 不是 UTF-8"},
      {"count", first + first, 3, "catalog artifact record_count 不一致: wallets.jsonl"},
      {"not a record", first + "{\"x\":1}\n", 2, "解析 catalog JSONL 第 2 行失败"},
  };
  for (const auto& row : rows) {
    // Each row replaces the file and the manifest entry of the row before, so nothing has to be
    // restored in between.
    rewrite_artifact(folder, "wallets.jsonl", row.bytes, row.records);
    EXPECT_EQ(publication_message(publish::load_snapshot_dir(folder, "lines")), row.expected) << row.name;
  }
}

TEST_F(Root, LoadingAnEmptyOrMissingRoot) {
  auto current = publish::load_current_snapshot(root);
  ASSERT_FALSE(current);
  EXPECT_EQ(current.error().message, "读取 catalog 文件元数据失败: " + fs_private::display(root / "current.json"));
  // A missing root is an error for the current pointer, but for the scan it is merely a result
  // without a snapshot.
  auto none = publish::load_last_good_snapshot(root);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  // A folder without a manifest is passed over and does not make the scan fail.
  fs::create_directories(root / "snapshots" / "junk");
  EXPECT_FALSE(publish::load_last_good_snapshot(root)->has_value());
}

TEST_F(Root, FolderAtCurrentIsRefused) {
  // A directory stands where the pointer file belongs. It has to be reported, not replaced.
  fs::create_directories(root / "current.json");
  EXPECT_EQ(publication_message(publish::publish_snapshot(root, built("a"))),
            "catalog current pointer 不是普通文件: " + fs_private::display(root / "current.json"));
}

TEST_F(Root, UnloadableCurrentPointer) {
  fs::create_directories(root);
  pub_put(root / "current.json", "{");
  // The candidate's own folder is found by the scan and serves as the baseline.
  EXPECT_TRUE(publish::publish_snapshot(root, built("a")));

  // Nothing in the root loads: the pointer is not moved.
  testkit::TempDir t;
  const fs::path r = t.path();
  fs::create_directories(r / "snapshots");
  pub_put(r / "current.json", "{");
  // Called directly because publish_snapshot would first write the candidate's folder, which the
  // scan would then find and use as the baseline, as in the case above. Here the folder "x" does
  // not exist, so no baseline is left.
  auto pub = publish::finish_publication(r, r / "snapshots" / "x", built("x").manifest, "", 1);
  ASSERT_FALSE(pub);
  // Just the beginning is compared, since the parser's own detail follows it.
  EXPECT_TRUE(pub.error().message.starts_with(
      "catalog current 无法完整验证，且没有可验证的 last-good，拒绝推进：解析 catalog current.json 失败"))
      << pub.error().message;
  EXPECT_EQ(pub_slurp(r / "current.json"), "{");
}

TEST(CatalogPublishSizes, RefusesWhatTheLoadersCouldNotRead) {
  // The sizes are 5 and 6 bytes. A limit of 6 passes both, so it is inclusive; a limit of 5
  // refuses the second one and names it. The manifest has its own limit, here one byte, which "mm"
  // exceeds.
  std::vector<publish::EncodedArtifact> artifacts(2);
  artifacts[0].file_name = "a";
  artifacts[0].bytes = "12345";
  artifacts[1].file_name = "b";
  artifacts[1].bytes = "123456";
  EXPECT_EQ(publication_message(publish::check_readable_sizes(artifacts, "m", 6, 1)), "ok");
  EXPECT_EQ(publication_message(publish::check_readable_sizes(artifacts, "m", 5, 1)),
            "catalog artifact 超过读取上限，拒绝发布: b");
  EXPECT_EQ(publication_message(publish::check_readable_sizes(artifacts, "mm", 6, 1)),
            "catalog manifest 超过读取上限，拒绝发布");
}

TEST_F(Root, PublicationsTakeTurnsAndAHungHolderTimesOut) {
  // The returned handle owns the lock. Assigning an empty File to it closes the old one and lets
  // the next publication in.
  auto held = publish::acquire_publish_lock(root);
  ASSERT_TRUE(held);
  auto timed_out = publish::publish_snapshot(root, built("a"), std::chrono::milliseconds(120));
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(timed_out.error().message.starts_with("获取 catalog 发布锁失败: ")) << timed_out.error().message;
  // The lock is taken before anything is written under "snapshots", so a timeout leaves no folder
  // behind.
  EXPECT_FALSE(fs::exists(root / "snapshots"));

  // A waiting publication goes ahead once the holder lets go, and its baseline is what was
  // current when it got the lock.
  *held = fs_private::File();
  ASSERT_TRUE(publish::publish_snapshot(root, built("newer", 100, 100)));
  auto again = publish::acquire_publish_lock(root);
  ASSERT_TRUE(again);
  std::thread waiter([&] {
    // Uses the default waiting time, which has to be longer than the sleep below. A fatal
    // assertion inside the lambda ends the lambda and not the test.
    auto pub = publish::publish_snapshot(root, built("older", 50, 50));
    ASSERT_FALSE(pub);
    EXPECT_TRUE(pub.error().message.starts_with("拒绝倒退")) << pub.error().message;
  });
  // Gives the waiter time to reach the lock, so that the next check sees it blocked and not merely
  // not yet started.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(fs::exists(dir("older"))) << "nothing written while the lock is held";
  *again = fs_private::File();
  // Joined before the folder is checked. The older candidate is refused as current, but its folder
  // has been written by then.
  waiter.join();
  EXPECT_TRUE(fs::exists(dir("older")));

  // Two at once: both complete, one after the other.
  std::thread t1([&] { EXPECT_TRUE(publish::publish_snapshot(root, built("p1", 100, 100))); });
  // Both have the same cutoff and generation time, so neither counts as a step back whichever
  // comes second.
  std::thread t2([&] { EXPECT_TRUE(publish::publish_snapshot(root, built("p2", 100, 100))); });
  t1.join();
  t2.join();
  // The order of the two threads is open, so either id may be current; the load itself shows that
  // pointer and folder fit together.
  const auto id = publish::load_current_snapshot(root)->manifest.snapshot_id;
  EXPECT_TRUE(id == "p1" || id == "p2") << id;
}

}  // namespace
