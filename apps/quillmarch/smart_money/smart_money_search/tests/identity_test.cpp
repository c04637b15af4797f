/*
 * Pins down the text that names a fill, the order fills are sorted in, and the JSON form of the
 * performance metrics. A fill with a nonzero trade id is named from that id; with trade id 0 the
 * name is "zero:" followed by a digest of its contents. Sorting falls back on that same text when
 * times are equal, so the identity format also decides the order of fills. The metrics tests
 * compare whole JSON strings, so a renamed, moved or reformatted field fails them.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <hl_common/types/fill.hpp>
#include <quillmarch/smart_money_search/model.hpp>

namespace {

using namespace quillmarch::smart_money_search::model;

TEST(FillIdentity, TidFillsAreNamedByTheirTradeId) {
  Fill f;
  f.tid = 1;
  EXPECT_EQ(fill_identity(f), "tid:1");
  f.tid = 18446744073709551615ULL;
  EXPECT_EQ(fill_identity(f), "tid:18446744073709551615");
  // The largest unsigned 64-bit value has 20 digits, and 4 more for "tid:" make 24. A signed or
  // narrower conversion would fail here.
  EXPECT_EQ(fill_identity(f).size(), 24u);
  EXPECT_FALSE(is_zero_fill_identity(fill_identity(f)));
}

// The digests are written out as literals, so a change to the hashed fields, their order or their
// encoding shows up as a changed name. The current and legacy forms give different digests for the
// same empty fill, yet both have the "zero:" shape.
TEST(FillIdentity, KnownDigestsOfTheEmptyFill) {
  const Fill empty;
  EXPECT_EQ(fill_identity(empty), "zero:727b75e73b4fb76f318daaa2c9ba31be92daf3e995aa1719ddab7b6d0099b4d2");
  // The length of the JSON text is pinned separately, so a change in how an empty fill is
  // serialized is seen on its own.
  EXPECT_EQ(hl_common::types::to_json_text(empty).size(), 191u);
  EXPECT_EQ(legacy_json_zero_fill_identity(empty),
            "zero:36250fc3d96b9d7805cbe51ee8bfde5e85d1cac53a1860a481b97184a3cc9997");
  EXPECT_TRUE(is_zero_fill_identity(fill_identity(empty)));
  EXPECT_TRUE(is_zero_fill_identity(legacy_json_zero_fill_identity(empty)));
  // The legacy key is a "zero:" text whatever the trade id.
  Fill with_tid;
  with_tid.tid = 7;
  EXPECT_TRUE(legacy_json_zero_fill_identity(with_tid).starts_with("zero:"));
  // The trade id takes part in the legacy digest: 7 and 0 give different keys.
  EXPECT_NE(legacy_json_zero_fill_identity(with_tid), legacy_json_zero_fill_identity(empty));
}

// Trade id stays 0 throughout, so each name is a digest. Every edit must yield a name not seen
// before, neither from the untouched fill nor from an earlier edit, which makes all the names
// pairwise different. A field left out of the hash would reproduce the base name and fail.
TEST(FillIdentity, EveryFieldAndEveryPresenceCounts) {
  const Fill base;
  using Edit = void (*)(Fill&);
  const std::vector<Edit> edits = {
      [](Fill& f) { f.closedPnl = "1"; },
      [](Fill& f) { f.coin = "BTC"; },
      [](Fill& f) { f.crossed = true; },
      [](Fill& f) { f.dir = "Open Long"; },
      [](Fill& f) { f.hash = "0x1"; },
      [](Fill& f) { f.oid = 1; },
      [](Fill& f) { f.px = "1"; },
      [](Fill& f) { f.side = "B"; },
      [](Fill& f) { f.startPosition = "1"; },
      [](Fill& f) { f.sz = "1"; },
      [](Fill& f) { f.time = 1; },
      [](Fill& f) { f.fee = "1"; },
      [](Fill& f) { f.feeToken = "USDC"; },
      [](Fill& f) { f.builderFee = ""; },
      [](Fill& f) { f.liquidation = hl_common::types::FillLiquidation{}; },
      [](Fill& f) {
        // A present liquidation with empty texts and one that says "market" must differ from each
        // other as well as from an absent one. In the same way, builderFee set to "" is not the
        // same as no builderFee.
        f.liquidation = hl_common::types::FillLiquidation{"", "", "market"};
      },
      // Moving bytes between neighbouring texts changes the identity too: lengths are hashed.
      [](Fill& f) {
        f.closedPnl = "";
        f.coin = "1";
      },
  };
  std::vector<std::string> seen{fill_identity(base)};
  for (const auto& edit : edits) {
    // Each edit starts from a fresh copy, so a new name is owed to that edit alone and not to
    // earlier ones.
    Fill f = base;
    edit(f);
    const std::string id = fill_identity(f);
    EXPECT_TRUE(is_zero_fill_identity(id));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), id), 0) << id;
    seen.push_back(id);
    EXPECT_EQ(fill_identity(f), id);  // stable
  }
  // Simply joined, closedPnl "1" with an empty coin and an empty closedPnl with coin "1" would
  // both read "1".
  Fill a;
  a.closedPnl = "1";
  Fill b;
  b.coin = "1";
  EXPECT_NE(fill_identity(a), fill_identity(b));
}

// The accepted shape is 5 characters of prefix plus exactly 64 lowercase hex digits, 69 in all.
// The refusals cover one digit short, one too many, a capital in the prefix, a capital digit, a
// letter past f, and a trade id name.
TEST(FillIdentity, ZeroShape) {
  const std::string ok = "zero:" + std::string(64, 'a');
  EXPECT_TRUE(is_zero_fill_identity(ok));
  EXPECT_FALSE(is_zero_fill_identity(ok.substr(0, 68)));
  EXPECT_FALSE(is_zero_fill_identity(ok + "a"));
  EXPECT_FALSE(is_zero_fill_identity("Zero:" + std::string(64, 'a')));
  EXPECT_FALSE(is_zero_fill_identity("zero:" + std::string(63, 'a') + "A"));
  EXPECT_FALSE(is_zero_fill_identity("zero:" + std::string(63, 'a') + "g"));
  EXPECT_FALSE(is_zero_fill_identity("tid:1"));
}

TEST(FillIdentity, OrderIsTimeThenIdentityText) {
  std::vector<Fill> fills(5);
  fills[0].time = 2;
  fills[0].tid = 99;
  fills[1].time = 2;
  fills[1].tid = 100;
  fills[2].time = 2;  // tid 0: "zero:" sorts after every "tid:"
  fills[3].time = 1;
  fills[3].tid = 5;
  fills[4].time = 2;
  fills[4].tid = 100;  // same identity as fills[1]: the stable sort keeps input order
  fills[4].coin = "second";
  // Expected result by input index: 3, 1, 4, 0, 2. Index 3 has the earliest time; the rest share
  // time 2 and go by text, where '1' sorts before '9' and 't' before 'z'.
  sort_fills(fills);
  EXPECT_EQ(fill_identity(fills[0]), "tid:5");
  EXPECT_EQ(fill_identity(fills[1]), "tid:100");  // "tid:100" before "tid:99": text, not number
  EXPECT_EQ(fills[1].coin, "");
  EXPECT_EQ(fills[2].coin, "second");
  EXPECT_EQ(fill_identity(fills[3]), "tid:99");
  EXPECT_TRUE(fill_identity(fills[4]).starts_with("zero:"));
  // Checked both ways round, since a sort needs a strict order: if one fill is less than another,
  // the reverse must be false.
  EXPECT_TRUE(fill_order_less(fills[3], fills[4]));
  EXPECT_FALSE(fill_order_less(fills[4], fills[3]));
}

TEST(PerformanceMetricsRecord, DefaultsNullsAndUnknownKeys) {
  auto empty = json_io::from_text<PerformanceMetrics>("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, PerformanceMetrics{});
  const std::string text = to_compact_json(*empty);
  // An absent profit factor is written as null, not left out, and whole doubles keep their ".0".
  EXPECT_EQ(text,
            R"({"sample_start_ms":0,"sample_end_ms":0,"fill_count":0,"order_count":0,"closed_rounds":0,"wins":0,)"
            R"("losses":0,"active_days":0,"holding_duration_rounds":0,"median_holding_duration_ms":0,"rounds_le_1m":0,)"
            R"("rounds_le_1m_ratio":0.0,"copyable_rounds":0,"copyable_round_ratio":0.0,"copyability_score":0.0,)"
            R"("win_rate":0.0,"wilson_lower_bound":0.0,"net_pnl":0.0,"gross_profit":0.0,"gross_loss":0.0,)"
            R"("profit_factor":null,"average_win":0.0,"average_loss":0.0,"max_drawdown":0.0,)"
            R"("drawdown_to_net_profit":0.0,"history_truncated":false,"strategy_tempo":"unknown","top_markets":[]})");

  // Values are given by position, so they follow the member declaration order. The numbers all
  // differ, so two swapped fields would show up in the text below.
  const PerformanceMetrics full{1,
                                2,
                                3,
                                4,
                                5,
                                6,
                                7,
                                8,
                                9,
                                10,
                                11,
                                0.5,
                                12,
                                0.25,
                                0.75,
                                0.125,
                                0.0625,
                                100.5,
                                200.0,
                                -99.5,
                                2.5,
                                10.0,
                                -5.0,
                                7.5,
                                0.3,
                                true,
                                AnalysisTempo::Swing,
                                {"BTC", "ETH"}};
  EXPECT_EQ(
      to_compact_json(full),
      R"({"sample_start_ms":1,"sample_end_ms":2,"fill_count":3,"order_count":4,"closed_rounds":5,"wins":6,)"
      R"("losses":7,"active_days":8,"holding_duration_rounds":9,"median_holding_duration_ms":10,"rounds_le_1m":11,)"
      R"("rounds_le_1m_ratio":0.5,"copyable_rounds":12,"copyable_round_ratio":0.25,"copyability_score":0.75,)"
      R"("win_rate":0.125,"wilson_lower_bound":0.0625,"net_pnl":100.5,"gross_profit":200.0,"gross_loss":-99.5,)"
      R"("profit_factor":2.5,"average_win":10.0,"average_loss":-5.0,"max_drawdown":7.5,)"
      R"("drawdown_to_net_profit":0.3,"history_truncated":true,"strategy_tempo":"swing","top_markets":["BTC","ETH"]})");

  auto extra = json_io::from_text<PerformanceMetrics>(
      R"({"later_key":{"a":[1]},"strategy_tempo":"swing","profit_factor":2.5,"top_markets":["BTC"]})");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->strategy_tempo, AnalysisTempo::Swing);
  EXPECT_EQ(extra->profit_factor, 2.5);
  // An unknown key is skipped on reading, nested value included, and is not kept, so reading and
  // rewriting a record drops it.
  EXPECT_EQ(to_compact_json(*extra).find("later_key"), std::string::npos);
  auto back = json_io::from_text<PerformanceMetrics>(to_compact_json(*extra));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *extra);

  // Refused in turn: a number given as text, an unknown tempo, a repeated key, null for a plain
  // number, a negative count and a fractional count.
  for (const char* bad : {R"({"profit_factor":"2"})", R"({"strategy_tempo":"fast"})", R"({"wins":1,"wins":2})",
                          R"({"win_rate":null})", R"({"wins":-1})", R"({"wins":1.5})"})
    EXPECT_FALSE(json_io::from_text<PerformanceMetrics>(bad)) << bad;
  // Null is accepted here because profit_factor is optional; the same null for win_rate is refused
  // above.
  auto null_pf = json_io::from_text<PerformanceMetrics>(R"({"profit_factor":null})");
  ASSERT_TRUE(null_pf);
  EXPECT_FALSE(null_pf->profit_factor);
}

TEST(PerformanceMetricsRecord, TempoTexts) {
  const std::vector<std::pair<AnalysisTempo, std::string>> texts = {
      {AnalysisTempo::Unknown, "unknown"},   {AnalysisTempo::UltraFast, "ultra_fast"},
      {AnalysisTempo::Scalping, "scalping"}, {AnalysisTempo::Intraday, "intraday"},
      {AnalysisTempo::Swing, "swing"},       {AnalysisTempo::Position, "position"}};
  for (const auto& [t, text] : texts) {
    EXPECT_EQ(to_text(t), text);
    EXPECT_EQ(tempo_from_text(text), t);
  }
  // Tempo texts match by exact case, and an unknown one gives an empty result instead of falling
  // back to Unknown.
  EXPECT_FALSE(tempo_from_text("Swing"));
}

}  // namespace
