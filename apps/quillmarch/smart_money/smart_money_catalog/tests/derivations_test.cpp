// What the records carry beyond their bytes: identities, orders, indexes, window metrics,
// coverage, missing counts, memberships and the completeness report.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money_search/catalog/fingerprint.hpp>
#include <quillmarch/smart_money_search/catalog/schema.hpp>
#include <quillmarch/smart_money_search/model.hpp>

namespace {

namespace schema = quillmarch::smart_money_search::catalog::schema;
namespace fp = quillmarch::smart_money_search::catalog::fingerprint;
namespace model = quillmarch::smart_money_search::model;
using namespace schema;

// The key is trimmed before it is checked, and error texts quote the trimmed form: " :BTC" is
// reported as ":BTC". Case is kept, so BTC and btc are two different markets. A key without a
// namespace belongs to main, while spelling main out is refused, so one market cannot have two
// keys. Control characters cover 0x01, 0x7F and U+0085. The literals are split after \x01 and \x7F
// because a hex escape would otherwise take the following C as another hex digit.
TEST(CatalogIdentity, CanonicalMarketKeys) {
  // Sits exactly at the length limit: 64 characters pass, and the rows that append one more C
  // fail, with or without a namespace.
  const std::string c64(64, 'C');
  struct Case {
    std::string key;
    std::string market_id;  // empty: fails with `error`
    std::string dex;
    std::string raw_coin;
    std::string error;
  } cases[] = {
      {" BTC ", "hyperliquid:mainnet:perp:main:BTC", "main", "BTC", ""},
      {"btc", "hyperliquid:mainnet:perp:main:btc", "main", "btc", ""},
      {"xyz:ABC", "hyperliquid:mainnet:perp:xyz:ABC", "xyz", "xyz:ABC", ""},
      {"k-1.x_y:A.b-9_", "hyperliquid:mainnet:perp:k-1.x_y:A.b-9_", "k-1.x_y", "k-1.x_y:A.b-9_", ""},
      {c64, "hyperliquid:mainnet:perp:main:" + c64, "main", c64, ""},
      {"", "", "", "", "市场键为空或含控制字符"},
      {" \t ", "", "", "", "市场键为空或含控制字符"},
      {"BT\x01"
       "C",
       "", "", "", "市场键为空或含控制字符"},
      {"BT\u0085C", "", "", "", "市场键为空或含控制字符"},
      {"BT\x7F"
       "C",
       "", "", "", "市场键为空或含控制字符"},
      {"main:BTC", "", "", "", "主市场必须使用裸市场键，拒绝歧义别名: main:BTC"},
      {" :BTC", "", "", "", "市场键命名空间无效: :BTC"},
      {"xyz:", "", "", "", "市场键命名空间无效: xyz:"},
      {"xyz:A:B", "", "", "", "市场键命名空间无效: xyz:A:B"},
      {c64 + "C", "", "", "", "市场键包含不支持的字符: " + c64 + "C"},
      {"xyz:" + c64 + "C", "", "", "", "市场键包含不支持的字符: xyz:" + c64 + "C"},
      {"BT/C", "", "", "", "市场键包含不支持的字符: BT/C"},
      {"B TC", "", "", "", "市场键包含不支持的字符: B TC"},
      {"币", "", "", "", "市场键包含不支持的字符: 币"},
  };
  for (const auto& c : cases) {
    auto id = canonical_market_identity(c.key);
    // Failing rows compare the complete display text, so a key refused by the wrong check is
    // caught even though it is still refused.
    if (c.market_id.empty()) {
      ASSERT_FALSE(id) << c.key;
      EXPECT_EQ(id.error().display(), c.error) << c.key;
    } else {
      ASSERT_TRUE(id) << c.key << ": " << id.error().display();
      EXPECT_EQ(*id, (MarketIdentity{c.market_id, c.dex, c.raw_coin})) << c.key;
    }
  }
}

TEST(CatalogIdentity, MarketRecordDisplaySymbol) {
  // Without a given name the symbol is the coin with its namespace removed: "xyz:ABC" shows as
  // "ABC", while the raw coin keeps the prefix.
  auto plain = market_record("xyz:ABC", std::nullopt);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, (MarketRecord{"hyperliquid:mainnet:perp:xyz:ABC", "mainnet", "hyperliquid", "perpetual", "xyz",
                                  "xyz:ABC", "ABC"}));
  EXPECT_EQ(market_record("xyz:ABC", " Abc ")->display_symbol, "Abc");
  // A name that is blank after trimming counts as absent and falls back to the coin, so the symbol
  // does not end up empty.
  EXPECT_EQ(market_record("BTC", "  ")->display_symbol, "BTC");
  auto bad = market_record("BTC", "B\x07");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "市场显示名含控制字符");
  // The name is fine here. The error comes from the key check and reaches the caller with the same
  // text that canonical_market_identity gives.
  EXPECT_EQ(market_record("main:BTC", "BTC").error().message, "主市场必须使用裸市场键，拒绝歧义别名: main:BTC");
}

TEST(CatalogIdentity, WalletNormalForm) {
  // The mixed-case ending aB shows that hex digits are lowered, so the two spellings of one
  // address below become a single wallet id.
  const std::string hex40 = "00000000000000000000000000000000000000aB";
  EXPECT_EQ(normalize_wallet(" 0x" + hex40 + "\n").value(), "0x00000000000000000000000000000000000000ab");
  EXPECT_EQ(normalize_wallet("0X" + hex40).value(), "0x00000000000000000000000000000000000000ab");
  // One digit short, one digit too many, the right length but no 0x prefix, the right length with
  // a non-hex digit, and empty. Each message quotes the input it refused.
  for (std::string bad :
       {"0x" + hex40.substr(1), "0x" + hex40 + "0", "00" + hex40, "0x" + hex40.substr(1) + "g", std::string()}) {
    auto r = normalize_wallet(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, "无效钱包地址: " + bad);
  }
}

TEST(CatalogIdentity, EdgeAndMembershipIds) {
  // The hashed bytes are each field as length, colon, text and a closing 0xFF. The length prefix
  // keeps pairs such as ("ab", "c") and ("a", "bc") apart. Each field takes 4 bytes here, hence 8.
  // The literal is split so that \xFF does not absorb the following digit. A change to this layout
  // changes every edge id.
  EXPECT_EQ(edge_id("w", "m"), "edge-" + fp::stable_fingerprint(std::string_view("1:w\xFF"
                                                                                 "1:m\xFF",
                                                                                 8)));
  // The source name is hashed first as a fixed field: 9:hyperdash with its 0xFF is 12 bytes, and
  // the three one-letter fields add 4 each, giving 24.
  EXPECT_EQ(membership_id("s", "c", "r"), "curated-" + fp::stable_fingerprint(std::string_view("9:hyperdash\xFF"
                                                                                               "1:s\xFF"
                                                                                               "1:c\xFF"
                                                                                               "1:r\xFF",
                                                                                               24)));
}

// Builds a profile whose edge id agrees with its wallet and market. The id is computed from the
// stored members because the parameters have already been moved from.
WalletMarketProfile profile(std::uint32_t ordinal, std::string wallet, std::string market,
                            std::vector<std::pair<std::string, std::optional<double>>> windows) {
  WalletMarketProfile p;
  p.ordinal = ordinal;
  p.wallet_id = std::move(wallet);
  p.market_id = std::move(market);
  p.edge_id = edge_id(p.wallet_id, p.market_id);
  for (auto& [code, pnl] : windows) {
    WalletMarketWindowSummary w;
    w.window_code = code;
    w.net_pnl = pnl;
    p.windows.push_back(w);
  }
  return p;
}

TEST(CatalogIndexes, ByWalletRuns) {
  std::vector<WalletMarketProfile> ps;
  // The size before each insertion serves as the ordinal, so ordinals equal positions. Profiles of
  // one wallet stand next to each other, which lets an index entry describe them as a single run.
  for (const char* w : {"a", "a", "b", "c", "d", "d", "d"}) ps.push_back(profile(ps.size(), w, "m", {}));
  auto idx = by_wallet_index(ps);
  ASSERT_TRUE(idx);
  // Each entry is wallet, first position and count: {"d", 4, 3} covers positions 4 to 6.
  EXPECT_EQ(*idx, (std::vector<WalletIndexEntry>{{"a", 0, 2}, {"b", 2, 1}, {"c", 3, 1}, {"d", 4, 3}}));
  EXPECT_TRUE(by_wallet_index({})->empty());
}

TEST(CatalogIndexes, ByMarketRanksByNetPnlInTotalOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<WalletMarketProfile> ps{
      profile(0, "a", "m2", {{"local_analysis", std::nullopt}}),
      profile(1, "b", "m2", {{"local_analysis", -0.0}, {"alt", 1.0}}),
      profile(2, "c", "m2", {{"local_analysis", 0.0}}),
      profile(3, "d", "m1", {{"local_analysis", 5.0}}),
      profile(4, "e", "m2", {{"local_analysis", std::nullopt}}),
      profile(5, "f", "m2", {{"local_analysis", 7.5}}),
      profile(6, "g", "m2", {{"local_analysis", -3.0}}),
      profile(7, "0", "m2", {{"local_analysis", 7.5}}),
      profile(8, "h", "m2", {{"local_analysis", nan}}),
  };
  // Ordinals 7 and 5 both have 7.5, and wallet "0" sorts before "f", so 7 comes first. Ordinals 0
  // and 4 have no figure and close the list, below even the loss of -3 at ordinal 6. Only profile
  // 1 has an "alt" window, so that list holds just its ordinal.
  const auto idx = by_market_index(ps);
  const std::vector<MarketIndexEntry> want{
      {"m1", {{"local_analysis", {3}}}},
      // NaN ranks highest in the total order; equal values by wallet; -0 below 0; absent last.
      {"m2", {{"alt", {1}}, {"local_analysis", {8, 7, 5, 2, 1, 6, 0, 4}}}},
  };
  EXPECT_EQ(idx, want);
}

// Uses one amount for both net and realized profit, and derives the opening time from close and
// holding. The default run r1 is one of the runs the window test accepts.
ClosedRoundRecord round(std::string edge, std::uint64_t close, std::string id, double net = 0,
                        std::uint64_t holding = 0, std::string run = "r1") {
  ClosedRoundRecord r;
  r.edge_id = std::move(edge);
  r.close_at_ms = close;
  r.open_at_ms = close - holding;
  r.holding_ms = holding;
  r.round_id = std::move(id);
  r.net_pnl = net;
  r.realized_pnl = net;
  r.analysis_run_id = std::move(run);
  return r;
}

TEST(CatalogRounds, OrderAndEdgeIndex) {
  std::vector<ClosedRoundRecord> rs{round("ab", 5, "round-z"), round("a", 10, "round-b"), round("a", 20, "round-c"),
                                    round("a", 20, "round-a"), round("b", 1, "round-y")};
  // Sorts by edge, then latest close first, then round id, and only then numbers the rounds. The
  // two rounds of edge "a" that close at 20 are therefore settled by id: round-a before round-c.
  order_rounds(rs);
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < rs.size(); ++i) {
    EXPECT_EQ(rs[i].ordinal, i);
    ids.push_back(rs[i].round_id);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"round-a", "round-c", "round-b", "round-z", "round-y"}));
  // Entries are edge, first ordinal and count. This works because ordering has put all rounds of
  // an edge side by side; "ab" stays a block of its own between "a" and "b".
  EXPECT_EQ(round_edge_index(rs), (std::vector<RoundEdgeIndexEntry>{{"a", 0, 3}, {"ab", 3, 1}, {"b", 4, 1}}));
  EXPECT_TRUE(round_edge_index({}).empty());

  // One edge met in two separate stretches of the list still forms one block.
  std::vector<ClosedRoundRecord> split{round("b", 7, "round-1"), round("a", 3, "round-2"), round("b", 9, "round-3"),
                                       round("a", 3, "round-0")};
  order_rounds(split);
  ids.clear();
  for (const auto& r : split) ids.push_back(r.round_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"round-0", "round-2", "round-3", "round-1"}));
  EXPECT_EQ(split[3].ordinal, 3u);
}

// A round belongs to a window when its edge matches, its run is among the profile's runs and its
// close lies within the sample bounds. Each of the four rejected rounds breaks exactly one of
// these conditions.
TEST(CatalogRounds, RoundsOfAWindow) {
  WalletMarketProfile p = profile(0, "w", "m", {{"local_analysis", std::nullopt}});
  p.analysis_run_ids = {"r1", "r2"};
  p.windows[0].sample_from_ms = 10;
  p.windows[0].sample_through_ms = 30;
  const std::vector<ClosedRoundRecord> rs{
      round(p.edge_id, 30, "round-b", 0, 0, "r2"),
      round(p.edge_id, 10, "round-c"),
      round(p.edge_id, 30, "round-a"),
      round(p.edge_id, 9, "round-early"),
      round(p.edge_id, 31, "round-late"),
      round(p.edge_id, 20, "round-other-run", 0, 0, "r3"),
      round("edge-other", 20, "round-other-edge"),
  };
  std::vector<std::string> ids;
  for (const auto* r : rounds_of_window(p, p.windows[0], rs)) ids.push_back(r->round_id);
  // Both bounds are inclusive: closes at 10 and 30 stay, 9 and 31 go. The result runs oldest
  // first, opposite to order_rounds, with ids settling the tie at 30.
  EXPECT_EQ(ids, (std::vector<std::string>{"round-c", "round-a", "round-b"}));
  p.windows[0].sample_from_ms.reset();
  p.windows[0].sample_through_ms.reset();
  // A missing bound leaves that side open, so the early and late rounds return and make five. The
  // foreign run and the foreign edge stay out.
  EXPECT_EQ(rounds_of_window(p, p.windows[0], rs).size(), 5u);
}

// Adapts plain records to the pointer list that window_metrics takes, in the given order. The
// pointers refer into rs, so they must not be kept beyond the call.
RoundMetrics metrics_of(const std::vector<ClosedRoundRecord>& rs) {
  std::vector<const ClosedRoundRecord*> ptrs;
  for (const auto& r : rs) ptrs.push_back(&r);
  return window_metrics(ptrs);
}

TEST(CatalogRounds, WindowMetricFigures) {
  const RoundMetrics empty = metrics_of({});
  EXPECT_EQ(empty, RoundMetrics{});
  // With no rounds the ratios and the median are absent rather than zero, so "no data" can be told
  // from a real win rate of 0.
  EXPECT_FALSE(empty.profit_factor || empty.win_rate || empty.median_holding_ms);

  // A round that nets exactly 1e-9 loses; 1.1e-9 wins.
  const RoundMetrics edge = metrics_of({round("e", 1, "a", 1e-9), round("e", 2, "b", 1.1e-9)});
  EXPECT_EQ(edge.wins, 1u);
  EXPECT_EQ(edge.losses, 1u);
  // A losing round adds the size of its net result, so the tiny positive 1e-9 is counted as a loss
  // of 1e-9.
  EXPECT_DOUBLE_EQ(edge.gross_loss, 1e-9);
  EXPECT_FALSE(edge.profit_factor);  // gross loss not above 1e-9

  const RoundMetrics all_win = metrics_of({round("e", 1, "a", 2.0), round("e", 2, "b", 3.0)});
  EXPECT_EQ(all_win.gross_loss, 0.0);
  // Without losses the factor would divide by zero; it is left absent instead of infinite.
  EXPECT_FALSE(all_win.profit_factor);
  EXPECT_EQ(all_win.win_rate, 1.0);

  // Net results 5, -3, -4, 6 in close order: peak 5, trough -2, drawdown 7.
  const RoundMetrics dd = metrics_of({round("e", 1, "a", 5, 1000), round("e", 2, "b", -3, 1001),
                                      round("e", 3, "c", -4, 4000), round("e", 4, "d", 6, 10)});
  // The running total goes 5, 2, -2, 4. The last win does not shrink the drawdown, because the
  // largest fall from a peak is kept.
  EXPECT_EQ(dd.max_drawdown, 7.0);
  EXPECT_EQ(dd.net_pnl, 4.0);
  EXPECT_EQ(dd.gross_profit, 11.0);
  EXPECT_EQ(dd.gross_loss, 7.0);
  EXPECT_DOUBLE_EQ(*dd.profit_factor, 11.0 / 7.0);
  EXPECT_EQ(dd.win_rate, 0.5);
  // The holdings sort to 10, 1000, 1001, 4000, so the two middle values come from the first two
  // rounds.
  EXPECT_EQ(dd.median_holding_ms, 1000u);  // (1000 + 1001) / 2 rounded down
  EXPECT_EQ(dd.latest_close_at_ms, 4u);
  // Drawdown counts from 0 when the first round loses.
  EXPECT_EQ(metrics_of({round("e", 1, "a", -2), round("e", 2, "b", 1)}).max_drawdown, 2.0);

  const std::uint64_t big = std::numeric_limits<std::uint64_t>::max();
  // Adding the two middle values would overflow 64 bits, so the midpoint has to be found without
  // forming their sum. It lies at big - 0.5 and rounds down to big - 1.
  EXPECT_EQ(metrics_of({round("e", big, "a", 0, big), round("e", big, "b", 0, big - 1)}).median_holding_ms, big - 1);
  // An odd count takes the middle value after sorting: 7, 1, 3 becomes 1, 3, 7.
  EXPECT_EQ(
      metrics_of({round("e", 9, "a", 0, 7), round("e", 9, "b", 0, 1), round("e", 9, "c", 0, 3)}).median_holding_ms, 3u);
}

// The lower bound rewards sample size: 58 of 100 scores above 3 of 4 despite the lower win rate.
// With no rounds it returns 0 instead of dividing by zero.
TEST(CatalogRounds, WilsonLowerBound) {
  struct {
    std::uint64_t wins, n;
    double want;
  } cases[] = {{1, 1, 0.20654}, {3, 4, 0.30064}, {58, 100, 0.48206}, {0, 5, 0.0}, {0, 0, 0.0}};
  // The tolerance is tight enough to fix the constant at 1.96. For 1 of 1 the bound is 1 / (1 +
  // 1.96 * 1.96) = 0.206543, whereas 1.959964 would give 0.206549 and fail.
  for (const auto& c : cases) EXPECT_NEAR(wilson_lower_bound(c.wins, c.n), c.want, 5e-6) << c.wins << "/" << c.n;
}

TEST(CatalogCoverage, MergedOverRuns) {
  model::AnalysisSource a;
  a.requested_from_ms = 100;
  a.requested_through_ms = 200;
  // Only a has an observed start and only b an observed end, so the merged pair 120 and 190 below
  // is put together from two sources.
  a.observed_from_ms = 120;
  a.known_gaps.resize(1);
  model::AnalysisSource b;
  b.requested_from_ms = 50;
  b.requested_through_ms = 150;
  b.observed_through_ms = 190;
  b.history_truncated = true;
  b.known_gaps.resize(2);
  model::AnalysisSource clean;
  clean.requested_from_ms = 1;
  clean.requested_through_ms = 2;

  const model::AnalysisSource* one[] = {&clean};
  const ProfileCoverage c1 = merge_coverage(one);
  // Missing observed bounds do not make coverage partial; they simply stay absent.
  EXPECT_EQ(c1, (ProfileCoverage{CompletenessStatus::Complete, 1, 2, std::nullopt, std::nullopt, 0}));

  const model::AnalysisSource* two[] = {&clean, &b};
  // Requested bounds widen to the earliest start and latest end, here 1 from the first source and
  // 150 from b. A complete source does not hide the gaps of another.
  EXPECT_EQ(merge_coverage(two), (ProfileCoverage{CompletenessStatus::Partial, 1, 150, std::nullopt, 190, 2}));

  const model::AnalysisSource* three[] = {&a, &b, &clean};
  // Gap counts add up, 1 + 2 + 0 = 3, and the requested end is now 200 from a.
  EXPECT_EQ(merge_coverage(three), (ProfileCoverage{CompletenessStatus::Partial, 1, 200, 120, 190, 3}));
}

TEST(CatalogHyperdash, MissingCountsAndAggregate) {
  HyperdashCuratedRecord bare;
  HyperdashCuratedRecord full;
  full.display_name = "n";
  full.market = HyperdashMarketRef{"BTC", std::nullopt};
  full.top_asset_summary = HyperdashTopAssetSummary{1.0, 2.0};
  HyperdashCuratedRecord pnl_only = full;
  pnl_only.top_asset_summary->reported_volume.reset();

  HyperdashFieldMissingCounts c;
  for (const auto* r : {&bare, &full, &pnl_only, &bare}) ASSERT_TRUE(count_missing(c, *r));
  // The bare record is counted twice and lacks all five fields, which gives 2 everywhere. The
  // record without a volume raises only the last counter to 3.
  EXPECT_EQ(c, (HyperdashFieldMissingCounts{2, 2, 2, 2, 3}));

  // Only the last counter is full. Every counter has to be checked before any is raised, otherwise
  // display_name would already stand at 1 when the volume fails.
  HyperdashFieldMissingCounts full_count{0, 0, 0, 0, std::numeric_limits<std::uint64_t>::max()};
  auto r = count_missing(full_count, bare);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Hyperdash missing top_asset_volume 计数溢出");
  EXPECT_EQ(full_count.display_name, 0u);  // nothing counted on failure

  using S = CompletenessStatus;
  struct {
    std::vector<S> scopes;
    S want;
  } cases[] = {{{}, S::Unknown},
               {{S::Complete}, S::Complete},
               {{S::Complete, S::Unknown}, S::Unknown},
               {{S::Unknown, S::Partial}, S::Partial},
               {{S::Partial, S::Complete, S::Failed, S::Unknown}, S::Failed}};
  // The worst status wins, in the order Failed, Partial, Unknown, Complete, wherever it stands in
  // the list. No scopes at all gives Unknown, since nothing vouches for completeness.
  for (const auto& cs : cases) {
    std::vector<HyperdashQueryScope> scopes(cs.scopes.size());
    for (std::size_t i = 0; i < scopes.size(); ++i) scopes[i].completeness = cs.scopes[i];
    EXPECT_EQ(aggregate_completeness(scopes), cs.want);
  }
}

// Builds the source reference as scope/record from the stored members, the parameters having been
// moved from. Without a coin the market stays unset.
HyperdashCuratedRecord curated_record(std::string id, std::string scope, std::string wallet,
                                      std::optional<std::string> coin) {
  HyperdashCuratedRecord r;
  r.source_record_id = std::move(id);
  r.scope_id = std::move(scope);
  r.source_ref = r.scope_id + "/" + r.source_record_id;
  r.wallet = std::move(wallet);
  if (coin) r.market = HyperdashMarketRef{*coin, std::nullopt};
  return r;
}

TEST(CatalogCurated, MembershipOrderAndIndexes) {
  const std::string wa = "0x00000000000000000000000000000000000000aa";
  const std::string wb = "0x00000000000000000000000000000000000000bb";
  HyperdashCuratedSnapshot s;
  s.source_snapshot_id = "snap-1";
  s.scopes.resize(3);
  // Records name only their scope; the group comes from the matching scope entry. Two scopes share
  // the group copytraders, so their records are sorted together.
  s.scopes[0].scope_id = "z-members";
  s.scopes[0].group_id = "copytraders";
  s.scopes[1].scope_id = "z-assets";
  s.scopes[1].group_id = "copytraders";
  s.scopes[2].scope_id = "btc-members";
  s.scopes[2].group_id = "btc";
  // The records are listed out of their final order, and r0 writes wallet wb with spaces, 0X and
  // capitals. It must be normalized before sorting, or r0 would not join the other wb records.
  s.records = {
      curated_record("r0", "z-assets", " 0X00000000000000000000000000000000000000BB ", "xyz:CL"),
      curated_record("r1", "btc-members", wb, "BTC"),
      curated_record("r2", "z-assets", wb, "BTC"),
      curated_record("r3", "z-members", wb, std::nullopt),
      curated_record("r4", "z-members", wa, std::nullopt),
  };
  s.records[2].top_asset_summary = HyperdashTopAssetSummary{5.0, std::nullopt};
  auto ms = curated_memberships(s);
  ASSERT_TRUE(ms) << ms.error().display();
  std::vector<std::string> order;
  for (const auto& m : *ms) order.push_back(m.source_record_id);
  // wa first; then wb: group btc before copytraders; within copytraders no market, main:BTC, xyz:CL.
  EXPECT_EQ(order, (std::vector<std::string>{"r4", "r1", "r3", "r2", "r0"}));
  const auto& m = (*ms)[3];
  EXPECT_EQ(m.ordinal, 3u);
  EXPECT_EQ(m.wallet_id, wb);
  EXPECT_EQ(m.group_id, "copytraders");
  EXPECT_EQ(m.market_id, "hyperliquid:mainnet:perp:main:BTC");
  EXPECT_EQ(m.raw_market, "BTC");
  EXPECT_EQ(m.source_snapshot_id, "snap-1");
  EXPECT_EQ(m.source_ref, "z-assets/r2");
  EXPECT_EQ(m.top_asset_summary, s.records[2].top_asset_summary);
  // The id is built from snapshot, scope and record, not from the wallet, group or market.
  EXPECT_EQ(m.membership_id, membership_id("snap-1", "z-assets", "r2"));
  EXPECT_EQ((*ms)[4].raw_market, "xyz:CL");

  // The lists hold ordinals into the sorted memberships, so they are valid only for that same
  // ordering.
  EXPECT_EQ(curated_by_wallet_index(*ms), (std::vector<CuratedWalletIndexEntry>{{wa, {0}}, {wb, {1, 2, 3, 4}}}));
  // BTC collects ordinals 1 and 3 from two different groups. Ordinals 0 and 2 have no market and
  // appear under none.
  EXPECT_EQ(curated_by_market_index(*ms),
            (std::vector<CuratedMarketIndexEntry>{{"hyperliquid:mainnet:perp:main:BTC", {1, 3}},
                                                  {"hyperliquid:mainnet:perp:xyz:CL", {4}}}));

  // Another snapshot id gives other identities for every membership.
  HyperdashCuratedSnapshot s2 = s;
  s2.source_snapshot_id = "snap-2";
  auto ms2 = curated_memberships(s2);
  ASSERT_TRUE(ms2);
  for (const auto& a : *ms)
    for (const auto& b : *ms2) EXPECT_NE(a.membership_id, b.membership_id);

  // Records without markets give no market index entries.
  HyperdashCuratedSnapshot no_market = s;
  no_market.records = {curated_record("r3", "z-members", wb, std::nullopt)};
  EXPECT_TRUE(curated_by_market_index(*curated_memberships(no_market)).empty());

  HyperdashCuratedSnapshot bad = s;
  bad.records[0].wallet = "0x1";
  // One invalid wallet fails the whole snapshot; the record is not silently dropped.
  EXPECT_EQ(curated_memberships(bad).error().message, "无效钱包地址: 0x1");
  // Restores the valid wallet, so that the refused main: alias is the only reason for the next
  // failure.
  bad = s;
  bad.records[0].market->raw_coin = "main:BTC";
  EXPECT_FALSE(curated_memberships(bad));
}

// The last two arguments of completeness_report are the number of selected runs and how many of
// them have coverage warnings. The null pointer stands for an absent curated snapshot.
TEST(CatalogCompleteness, ChecksIssuesAndReport) {
  CatalogCounts counts;
  counts.wallet_market_profiles = 12;
  counts.curated_memberships = 0;

  // Without a curated snapshot.
  const CompletenessReport none = completeness_report("snap", counts, nullptr, 3, 0);
  EXPECT_EQ(none.schema_version, 1u);
  EXPECT_EQ(none.snapshot_id, "snap");
  EXPECT_EQ(none.counts, counts);
  EXPECT_EQ(none.source_status, CompletenessStatus::Unknown);
  EXPECT_TRUE(none.source_scope_statuses.empty());
  EXPECT_FALSE(none.market_universe_complete || none.round_history_complete);
  EXPECT_EQ(
      none.checks,
      (std::vector<CompletenessCheck>{
          {"sparse_wallet_market_edges", CheckStatus::Passed, "仅发布 12 条本地 AnalysisRun 事实关系"},
          {"curated_fact_separation", CheckStatus::Passed, "0 条外部策展关系独立发布，未生成 profile/window/round"},
          {"selected_analysis_runs", CheckStatus::Passed, "选择 3 个最新运行，0 个存在覆盖警告"},
          {"hyperdash_public_scope", CheckStatus::Warning, "公开查询空间完整性: Unknown"},
      }));
  // The two notes on what a curated snapshot does not cover are left out here, because there is no
  // snapshot for them to describe.
  EXPECT_EQ(none.issues, (std::vector<std::string>{"Hyperdash 显式查询 scope 未声明为完整"}));

  // A complete curated snapshot and no coverage warnings.
  HyperdashCuratedSnapshot hd;
  hd.completeness = CompletenessStatus::Complete;
  hd.scopes.resize(2);
  hd.scopes[0].scope_id = "b";
  hd.scopes[0].completeness = CompletenessStatus::Complete;
  hd.scopes[1].scope_id = "a";
  hd.scopes[1].completeness = CompletenessStatus::Complete;
  counts.curated_memberships = 4;
  const CompletenessReport full = completeness_report("snap", counts, &hd, 3, 0);
  EXPECT_EQ(full.checks[2].status, CheckStatus::Passed);
  EXPECT_EQ(full.checks[3],
            (CompletenessCheck{"hyperdash_public_scope", CheckStatus::Passed, "公开查询空间完整性: Complete"}));
  EXPECT_EQ(full.checks[1].detail, "4 条外部策展关系独立发布，未生成 profile/window/round");
  // Even a complete snapshot keeps these two issues: Complete speaks only for the queried scopes,
  // not for all market addresses or the full round history.
  EXPECT_EQ(full.issues, (std::vector<std::string>{"Hyperdash 策展快照不代表市场地址全集",
                                                   "Hyperdash 策展快照不包含完整成交回合历史"}));
  // Statuses are keyed by scope id, so they come out as a, b although the scopes were given as b,
  // a.
  EXPECT_EQ(full.source_scope_statuses, (std::map<std::string, CompletenessStatus>{
                                            {"a", CompletenessStatus::Complete}, {"b", CompletenessStatus::Complete}}));

  // A partial one with runs that have coverage warnings.
  hd.completeness = CompletenessStatus::Partial;
  // Both scopes are still Complete while the snapshot itself says Partial. The report goes by the
  // snapshot's own status and does not recompute it from the scopes.
  const CompletenessReport warn = completeness_report("snap", counts, &hd, 5, 2);
  EXPECT_EQ(warn.checks[2],
            (CompletenessCheck{"selected_analysis_runs", CheckStatus::Warning, "选择 5 个最新运行，2 个存在覆盖警告"}));
  EXPECT_EQ(warn.checks[3].detail, "公开查询空间完整性: Partial");
  // Issues keep a fixed order with the run warning last, and it carries the number of affected
  // runs, 2, not the 5 selected.
  EXPECT_EQ(warn.issues, (std::vector<std::string>{
                             "Hyperdash 显式查询 scope 未声明为完整", "Hyperdash 策展快照不代表市场地址全集",
                             "Hyperdash 策展快照不包含完整成交回合历史", "2 个分析运行存在截断或已知覆盖缺口"}));
}

TEST(CatalogCompleteness, SourceReferenceCopiesTheSnapshot) {
  HyperdashCuratedSnapshot hd;
  hd.source_kind = CuratedSourceKind::PermittedApi;
  hd.source_url = "https://x.test/";
  hd.permission_reference = "p";
  hd.source_snapshot_id = "id";
  // Capture time and data cutoff get different values so that swapping them in the copy would
  // show.
  hd.captured_at_ms = 9;
  hd.data_cutoff_ms = 8;
  hd.completeness = CompletenessStatus::Partial;
  EXPECT_EQ(source_snapshot_ref(hd),
            (SourceSnapshotRef{CuratedSource::Hyperdash, CuratedSourceKind::PermittedApi, "https://x.test/", "p", "id",
                               9, 8, CompletenessStatus::Partial, false, false}));
  // The same spelling ends the detail text of the hyperdash_public_scope check, so renaming a
  // status also changes the report.
  EXPECT_EQ(display_name(CompletenessStatus::Failed), "Failed");
}

}  // namespace
