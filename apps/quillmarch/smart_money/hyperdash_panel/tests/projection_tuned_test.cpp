// The tuned projection gives exactly what the plain way gives, on hand-made edge cases and on
// generated snapshots with overlapping groups, repeated coins, ties and missing figures.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

#include <quillmarch/smart_money/hyperdash_preview.hpp>

namespace hp = quillmarch::smart_money::hyperdash_panel;
namespace schema = quillmarch::smart_money_search::catalog::schema;

namespace {

schema::HyperdashQueryScope tuned_scope(std::string id, std::string group, std::optional<std::string> label = {}) {
  schema::HyperdashQueryScope s;
  s.scope_id = std::move(id);
  s.group_id = std::move(group);
  s.declared_label = std::move(label);
  return s;
}

// The base of the records in this file: it has a scope and a wallet and nothing more, so a case
// adds just the name, summary or market it is about.
schema::HyperdashCuratedRecord record(std::string tuned_scope, std::string wallet) {
  schema::HyperdashCuratedRecord r;
  r.scope_id = std::move(tuned_scope);
  r.wallet = std::move(wallet);
  return r;
}

// The verified flag and the style are fixed. The PnL and the label are what the cases vary,
// including a missing or non-finite PnL.
schema::HyperdashTraderSummary summary(std::optional<double> pnl, std::optional<std::string> label = {}) {
  schema::HyperdashTraderSummary s;
  s.reported_pnl = pnl;
  s.label = std::move(label);
  s.verified = true;
  s.style_tag = "swing";
  return s;
}

schema::HyperdashCuratedRecord asset(std::string tuned_scope, std::string wallet, std::string coin,
                                     std::optional<double> pnl, std::optional<double> volume,
                                     std::optional<std::string> symbol = {}) {
  auto r = record(std::move(tuned_scope), std::move(wallet));
  r.market = schema::HyperdashMarketRef{std::move(coin), std::move(symbol)};
  r.top_asset_summary = schema::HyperdashTopAssetSummary{pnl, volume};
  return r;
}

// Runs both projections on one snapshot. The parts are compared first so that a failure points at
// a trader, the groups or the coins; the last comparison takes in the remaining fields.
void expect_same(const schema::HyperdashCuratedSnapshot& s) {
  const auto tuned = hp::project_snapshot("cat-1", s);
  const auto plain = hp::detail::project_snapshot_plain("cat-1", s);
  // The sizes must match before the loop, which indexes both lists. On a mismatch the assertion
  // leaves this helper, though not the test that called it.
  ASSERT_EQ(tuned.traders.size(), plain.traders.size());
  for (std::size_t i = 0; i < plain.traders.size(); ++i) EXPECT_EQ(tuned.traders[i], plain.traders[i]) << i;
  EXPECT_EQ(tuned.groups, plain.groups);
  EXPECT_EQ(tuned.assets, plain.assets);
  EXPECT_EQ(tuned, plain);
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kQuietNan = std::numeric_limits<double>::quiet_NaN();

TEST(HyperdashProjectionTuned, EqualsThePlainWayOnEdgeCases) {
  // The same address twice, once with capitals and once without, for the case where both spellings
  // occur in one group.
  const std::string a = "0xAbC0000000000000000000000000000000000001";
  const std::string a_low = "0xabc0000000000000000000000000000000000001";
  const std::string b = "0x0000000000000000000000000000000000000002";
  const std::string c = "0x0000000000000000000000000000000000000003";
  // One snapshot reduced to what varies; the name is printed when its comparison fails.
  struct Case {
    std::string name;
    std::vector<schema::HyperdashQueryScope> scopes;
    std::vector<schema::HyperdashCuratedRecord> records;
  };
  // Takes the record by value and hands back the changed copy, so that calls can be nested inside
  // the table below.
  auto named = [](schema::HyperdashCuratedRecord r, std::optional<std::string> name) {
    r.display_name = std::move(name);
    return r;
  };
  auto with_summary = [](schema::HyperdashCuratedRecord r, schema::HyperdashTraderSummary s) {
    r.trader_summary = std::move(s);
    return r;
  };
  // Scope "s" is declared for g1 and again for g2, and "zz" is not declared at all. In the
  // repeated-coin case, BTC first has volume 9 and later 1, so keeping the last figures moves it
  // below ETH with 9. Among the ties, -0.0 and 0.0 compare equal, which leaves the order to the
  // next criterion. In the merge case, wallet a gets its name from the second group and its
  // summary from the third.
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"unlisted scope and repeated scope id",
       {tuned_scope("s", "g1"), tuned_scope("t", "g2", " Label · x"), tuned_scope("s", "g2")},
       {asset("s", a, "BTC", 1, 2), asset("zz", b, "ETH", 1, 1), asset("t", c, "SOL", std::nullopt, 3)}},
      {"case folding, names and labels",
       {tuned_scope("s", "copytraders")},
       {named(record("s", a), "  "), with_summary(record("s", a_low), summary(5, " Label ")),
        named(record("s", b), " Bob "), with_summary(named(record("s", c), "Carl"), summary(kQuietNan, "ignored")),
        asset("s", a, "BTC", 1, 1)}},
      {"repeated coin within a trader keeps the last figures",
       {tuned_scope("s", "g")},
       {asset("s", a, "BTC", 1, 9, "B1"), asset("s", a, "ETH", 2, 9), asset("s", a, "BTC", 3, 1, "B2")}},
      {"ties, missing and non-finite figures",
       {tuned_scope("s", "g")},
       {asset("s", a, "DOGE", 1, 5), asset("s", a, "ADA", 1, 5), asset("s", a, "XRP", 2, 5),
        asset("s", a, "SOL", std::nullopt, std::nullopt), asset("s", a, "AVAX", kInf, kQuietNan),
        asset("s", a, "LTC", -0.0, 5), asset("s", a, "BCH", 0.0, 5)}},
      {"merges across groups",
       {tuned_scope("m1", "g1"), tuned_scope("m2", "g2"), tuned_scope("m3", "g3")},
       {asset("m1", a, "BTC", 1, 1), named(record("m2", a), "Alice"), asset("m2", a, "BTC", 9, 9),
        asset("m2", a, "ETH", 2, 2), with_summary(record("m3", a), summary(7)), asset("m3", a, "SOL", 3, 3),
        with_summary(record("m1", b), summary(std::nullopt)), with_summary(record("m2", b), summary(4)),
        asset("m3", c, "ETH", 1, std::nullopt, "Ether")}},
  };
  for (const auto& c : cases) {
    // Adds the case's name to failures reported inside expect_same, whose own lines are the same
    // for each case.
    SCOPED_TRACE(c.name);
    schema::HyperdashCuratedSnapshot s;
    s.source_snapshot_id = "src";
    s.scopes = c.scopes;
    s.records = c.records;
    expect_same(s);
  }
}

TEST(HyperdashProjectionTuned, EqualsThePlainWayOnGeneratedSnapshots) {
  // The seed is fixed, so a failing round comes back on the next run.
  std::mt19937 rng(95);
  // Gives 0 to n - 1, so n must be above zero. That is why the calls with a computed bound add one
  // to it.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Of eight draws, on average one is missing, one is infinite and one is 0, 1 or 2. The other
  // five lie between -100 and about 185.6.
  auto figure = [&]() -> std::optional<double> {
    switch (pick(8)) {
      case 0: return std::nullopt;
      case 1: return kInf;
      case 2: return static_cast<double>(pick(3));  // frequent ties
      default: return pick(2000) / 7.0 - 100;
    }
  };
  for (int round = 0; round < 20; ++round) {
    schema::HyperdashCuratedSnapshot s;
    const int groups = 1 + pick(5);
    for (int g = 0; g < groups; ++g) {
      // A group has one scope for member records and one for asset records, so the projection has
      // to bring the two together by group id.
      s.scopes.push_back(tuned_scope("m" + std::to_string(g), "g" + std::to_string(g)));
      s.scopes.push_back(tuned_scope("a" + std::to_string(g), "g" + std::to_string(g)));
    }
    // Zero is possible, which gives a snapshot with scopes and no records.
    const int records = pick(600);
    for (int i = 0; i < records; ++i) {
      // Room for "0x", 40 digits and the closing zero byte: 2 + 40 + 1 = 43.
      char w[43];
      // With 40 numbers for up to 599 records, wallets repeat often, within a group and across
      // groups.
      std::snprintf(w, sizeof w, "0x%040x", pick(40));
      std::string wallet = w;
      // A capital in the first digit after "0x" makes the address mixed case and different from
      // the plain one.
      if (pick(4) == 0) wallet[2] = 'A';
      // With three groups this draws 0 to 3, and 3 has no scope, so about a quarter of the records
      // there must be passed over.
      const std::string g = std::to_string(pick(groups + 1));  // sometimes an unlisted scope
      if (pick(3) == 0) {
        auto r = record("m" + g, wallet);
        // Half of the member records have a name, and half of those names are a single blank.
        if (pick(2)) r.display_name = pick(2) ? "name " + std::to_string(pick(5)) : std::string(" ");
        if (pick(3)) r.trader_summary = summary(figure(), pick(2) ? std::optional<std::string>("lbl") : std::nullopt);
        s.records.push_back(std::move(r));
      } else {
        // Thirty coins are few enough for a wallet to report the same one twice and for many
        // wallets to share it.
        const std::string coin = "C" + std::to_string(pick(30));
        // The order in which the arguments are evaluated is up to the compiler, so another one may
        // build other snapshots from the same seed. The comparison holds for whatever comes out.
        s.records.push_back(asset("a" + g, wallet, coin, figure(), figure(),
                                  pick(3) ? std::nullopt : std::optional<std::string>(coin + "-PERP")));
      }
    }
    SCOPED_TRACE(round);
    expect_same(s);
  }
}

}  // namespace
