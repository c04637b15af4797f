/*
 * Checks the process-wide market registry and the pure helpers around it: naming, selection,
 * change notices, volume ranking, alias lookup, sorting and the building of venue rows. The small
 * builders at the top make rows and annotations, which tests register and then read back by key.
 * Registered coins are not removed between tests, so an assertion about the whole registry has to
 * hold with other tests' coins present. Notice checks subscribe first and mark a revision as seen
 * before looking for the next one.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/market_data.hpp>

namespace {

namespace md = quillmarch::market_data;
using md::MarketKind;
using md::MarketRow;

// The registry is process-wide: every test uses coins of its own.
MarketRow perp(std::string name, double mark = 1, double vlm = 1, std::string provider = "vorn") {
  MarketRow r;
  r.dex_index = 0;
  r.asset_index = 0;
  r.name = std::move(name);
  r.provider = std::move(provider);
  r.mark = mark;
  r.day_volume = vlm;
  r.sz_decimals = 3;
  return r;
}

// The label is not the registry key: without a known symbol, spot("NOSYM") is registered as
// "spot:NOSYM".
MarketRow spot(std::string label) {
  MarketRow r;
  r.name = std::move(label);
  r.provider = "vorn";
  r.kind = MarketKind::Spot;
  return r;
}

md::Annotations annotation(std::string coin, std::string category, std::optional<std::string> display) {
  hl_common::types::PerpConciseAnnotation a;
  a.category = std::move(category);
  a.displayName = std::move(display);
  return {{std::move(coin), std::move(a)}};
}

TEST(MarketRegistry, DisplayNamesFromAliasRowsAndAnnotations) {
  EXPECT_EQ(md::market_display_name("xyz:SKHX"), "SKHYNIX");
  EXPECT_EQ(md::market_display_name("qq:FOO"), "FOO");
  EXPECT_EQ(md::market_display_name("NOCOLON1"), "NOCOLON1");
  // Nothing follows the colon, so the derived name is empty and does not fall back to the key.
  EXPECT_EQ(md::market_display_name("qq:"), "");
  md::register_market_rows({perp("xyz:SKHX")});
  EXPECT_EQ(md::market_display_name("xyz:SKHX"), "SKHYNIX");  // the derived name keeps the alias

  // An annotated display survives later registrations; a derived one follows the rows.
  md::register_perp_annotations(annotation("ann:AAA", " Stocks ", "  Apple  "));
  EXPECT_EQ(md::market_display_name("ann:AAA"), "Apple");
  EXPECT_EQ(md::market_category("ann:AAA"), "stocks");
  // The mark differs each round (1, 2, 3), so every registration really changes the entry and gets
  // a chance to overwrite the annotated name.
  for (int i = 0; i < 3; ++i) md::register_market_rows({perp("ann:AAA", 1 + i)});
  EXPECT_EQ(md::market_display_name("ann:AAA"), "Apple");
  EXPECT_EQ(md::market_category("ann:AAA"), "stocks");

  // apply_perp_display_names uses the name untrimmed and ignores blank ones.
  md::register_market_rows({perp("ann:BBB")});
  // The perp and the spot row carry the same name, but only the perp takes the annotation, hence a
  // count of 1.
  EXPECT_EQ(md::apply_perp_display_names({perp("ann:BBB"), spot("ann:BBB")}, annotation("ann:BBB", "", " Bee ")), 1u);
  EXPECT_EQ(md::market_display_name("ann:BBB"), " Bee ");
  // A blank name takes the earlier " Bee " away: the display falls back to the derived "BBB", the
  // annotated flag is cleared, and the call still returns 1.
  EXPECT_EQ(md::apply_perp_display_names({perp("ann:BBB")}, annotation("ann:BBB", "", "   ")), 1u);
  EXPECT_EQ(md::market_display_name("ann:BBB"), "BBB");
  EXPECT_FALSE(md::registered_market("ann:BBB")->annotated);
}

// A market that display names bring in is announced to the registry's watchers even when its
// name is derived (the count stays that of the annotated names); names that change nothing
// announce nothing.
TEST(MarketRegistry, MarketsInsertedWithDisplayNamesAreAnnounced) {
  auto rx = md::subscribe_market_registry();
  EXPECT_EQ(md::apply_perp_display_names({perp("new:PLAIN")}, {}), 0u);
  EXPECT_TRUE(rx.has_changed());
  EXPECT_TRUE(md::market_selection("new:PLAIN"));
  // Marks the announcement as seen; without this the final check would still report the first
  // insertion.
  rx.borrow_and_update();
  EXPECT_EQ(md::apply_perp_display_names({perp("new:PLAIN")}, {}), 0u);
  md::register_market_rows({perp("new:PLAIN")});
  EXPECT_FALSE(rx.has_changed());
}

TEST(MarketRegistry, SelectionNeedsARegisteredProviderAndMarksSpotKeys) {
  // The annotation creates an entry with a category but no provider, and a selection cannot be
  // formed without one. Registering the row supplies it.
  md::register_perp_annotations(annotation("sel:ONLY", "x", std::nullopt));
  EXPECT_FALSE(md::market_selection("sel:ONLY"));  // known only from annotations
  md::register_market_rows({perp("sel:ONLY", 2, 1, "Sel Venue")});
  auto s = md::market_selection("sel:ONLY");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (md::MarketSel{"sel:ONLY", "Sel Venue", 3, false}));

  struct Row {
    std::string key;
    bool spot;
  };
  // All four rows come from perp(), so the spot flag follows from the spelling of the key: a
  // leading "@" or the exact prefix "spot:". "spot" lacks the colon and "SPOT:X" has the wrong
  // case.
  for (const Row& r : std::vector<Row>{{"@9107", true}, {"spot:SELPAIR", true}, {"spot", false}, {"SPOT:X", false}}) {
    MarketRow row = perp(r.key);
    md::register_market_rows({row});
    auto sel = md::market_selection(r.key);
    ASSERT_TRUE(sel) << r.key;
    EXPECT_EQ(sel->spot, r.spot) << r.key;
  }
  EXPECT_FALSE(md::market_selection("sel:UNKNOWN"));
  EXPECT_FALSE(md::market_mark_price("sel:UNKNOWN"));
}

TEST(MarketRegistry, RevisionsCountNotificationsAndRepeatsDoNotNotify) {
  auto rx = md::subscribe_market_registry();
  EXPECT_FALSE(rx.has_changed());
  const std::vector<MarketRow> rows = {perp("rev:A", 1), perp("rev:B", 2)};
  md::register_market_rows(rows);
  ASSERT_TRUE(rx.has_changed());
  const auto first = rx.borrow_and_update();
  md::register_market_rows(rows);  // the same rows again: no change
  EXPECT_FALSE(rx.has_changed());
  auto changed = rows;
  changed[1].mark = 2.5;
  md::register_market_rows(changed);
  ASSERT_TRUE(rx.has_changed());
  // The revision moves by one per notifying call, not per row.
  EXPECT_EQ(rx.borrow_and_update(), first + 1);
  // An explicit notice raises the revision although no row changed.
  md::notify_market_registry_changed();
  EXPECT_EQ(rx.borrow_and_update(), first + 2);
  EXPECT_EQ(md::market_mark_price("rev:B"), 2.5);

  // A NaN mark registers no mark; comparing absent with absent is no change.
  auto nan_row = perp("rev:C", std::numeric_limits<double>::quiet_NaN(), -5);
  md::register_market_rows({nan_row});
  rx.borrow_and_update();
  EXPECT_FALSE(md::market_mark_price("rev:C"));
  EXPECT_EQ(md::registered_market("rev:C")->day_volume, 0.0);  // negative clamped
  md::register_market_rows({nan_row});
  EXPECT_FALSE(rx.has_changed());
}

TEST(MarketRegistry, TopByVolumeLeavesOutSpotAndUnusableVolumesAndBreaksTiesByKey) {
  // Large enough to rank above the coins other tests leave behind, which mostly have a volume of
  // 1. Without that margin the exact top three could not be asserted.
  const double big = 1e18;
  md::register_market_rows({perp("top:B", 1, big), perp("top:A", 1, big), perp("top:C", 1, big * 2),
                            perp("top:Z", 1, 0), perp("top:N", 1, -1),
                            perp("top:I", 1, std::numeric_limits<double>::infinity())});
  MarketRow s = spot("TOPSPOT");
  // Ten times the tied volume would put this row first if spot markets were ranked.
  s.day_volume = big * 10;
  md::register_market_rows({s});
  // top:C leads with 2e18; top:A and top:B tie at 1e18 and follow in key order, although B was
  // registered first.
  EXPECT_EQ(md::top_perp_markets_by_volume(3), (std::vector<std::string>{"top:C", "top:A", "top:B"}));
  // The limit is far above the number of registered coins, so the list holds every ranked market
  // and an absent key was really left out.
  const auto all = md::top_perp_markets_by_volume(100000);
  for (auto k : {"top:Z", "top:N", "top:I", "spot:TOPSPOT"}) EXPECT_EQ(std::count(all.begin(), all.end(), k), 0) << k;
  const auto symbols = md::perp_market_symbols();
  EXPECT_TRUE(std::is_sorted(symbols.begin(), symbols.end()));
  EXPECT_EQ(std::count(symbols.begin(), symbols.end(), "spot:TOPSPOT"), 0);
}

TEST(MarketRegistry, RowTexts) {
  // The icon name uses the part before the slash and adds "_spot", which keeps a spot token apart
  // from the perp of the same name.
  EXPECT_EQ(spot("PURRX/USDT").icon_name(), "PURRX_spot");
  EXPECT_EQ(spot("ETHX").icon_name(), "ETHX_spot");
  EXPECT_EQ(perp("ETH").icon_name(), "ETH");
  EXPECT_EQ(spot("ETHX").uid(), "spot:ETHX");
  // The SKHYNIX alias belongs to the full key xyz:SKHX; the same coin under another venue prefix
  // keeps its plain name.
  EXPECT_EQ(perp("qq:SKHX").display_symbol(), "SKHX");
  // A spot pair without a known symbol registers under "spot:" and subscribes by its label.
  md::register_market_rows({spot("NOSYM")});
  EXPECT_TRUE(md::registered_market("spot:NOSYM"));
  EXPECT_EQ(md::market_subscription_key(spot("NOSYM")), "NOSYM");
}

TEST(MarketAliases, ResolveExactLooseAndAmbiguous) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"xyz:TSLA", "TSLA"}, {"abc:TSLA", "TSLA"}, {"xyz:SKHX", "SKHYNIX"}, {"BTC", "BTC"}};
  struct Row {
    std::string typed;
    std::optional<std::string> key;
    std::optional<std::string> error;
  };
  // An exact key wins at once, so "xyz:TSLA" resolves although its display name is shared.
  // Otherwise spaces are trimmed and case is ignored, for keys and display names alike. The
  // ambiguous keys are listed in sorted order, abc before xyz, not in the order of the input
  // pairs.
  const std::vector<Row> rows = {
      {"tsla", {}, "market tsla is ambiguous; use one of these exact case-sensitive raw keys: abc:TSLA, xyz:TSLA"},
      {"xyz:TSLA", "xyz:TSLA", {}},
      {" XYZ:tsla ", "xyz:TSLA", {}},
      {"skhynix", "xyz:SKHX", {}},
      {"btc", "BTC", {}},
      {"  ", {}, {}},
      {"DOGE", {}, {}},
  };
  for (const auto& r : rows) {
    auto got = md::resolve_perp_alias_pairs(pairs, r.typed);
    // The result has three states: empty for no match, a key, or an error text for an ambiguous
    // name. Blank input and DOGE belong to the first.
    if (!r.key && !r.error) {
      EXPECT_FALSE(got) << r.typed;
      continue;
    }
    ASSERT_TRUE(got) << r.typed;
    if (r.key)
      EXPECT_EQ(got->value_or("<error>"), *r.key) << r.typed;
    else
      EXPECT_EQ(got->has_value() ? "<key>" : got->error(), *r.error) << r.typed;
  }
  // Spot keys never take part against the registry.
  md::register_market_rows({perp("@90001"), spot("ALIASSPOT")});
  EXPECT_FALSE(md::resolve_perp_market_alias("@90001"));
  EXPECT_FALSE(md::resolve_perp_market_alias("spot:ALIASSPOT"));
  md::register_market_rows({perp("zz:ALIASONE")});
  EXPECT_EQ(md::resolve_perp_market_alias("aliasone")->value(), "zz:ALIASONE");
}

TEST(MarketSort, ColumnsStabilityDescendingAndNaN) {
  auto row = [](std::string name, double mark, std::uint32_t lev, MarketKind kind = MarketKind::Perp) {
    MarketRow r;
    r.name = std::move(name);
    r.mark = mark;
    r.max_leverage = lev;
    r.kind = kind;
    // With an open interest of 2, the oival column of a perp is twice its mark: 4, 6 and 18 for
    // the marks 2, 3 and 9, which gives "s1 s2 a b a".
    r.open_interest = kind == MarketKind::Spot ? 0 : 2;
    return r;
  };
  auto names = [](const md::MarketRows& rows) {
    std::string s;
    for (const auto& r : rows) s += r.name + " ";
    return s;
  };
  const md::MarketRows base = {row("b", 3, 20), row("s1", 1, 0, MarketKind::Spot), row("a", 2, 50),
                               row("s2", 5, 0, MarketKind::Spot), row("a", 9, 10)};
  struct Case {
    std::string key;
    bool desc;
    std::string want;
  };
  // Ascending ties keep their input order, as s1 and s2 do under "lev" with 0 each. An unknown
  // column leaves the rows as they were even when descending is asked for: "nope" returns the
  // input order, not its reverse.
  const std::vector<Case> cases = {
      {"lev", false, "s1 s2 a b a "},  {"name", false, "a a b s1 s2 "},
      {"name", true, "s2 s1 b a a "},                                     // equal names come out reversed
      {"type", false, "b a a s1 s2 "}, {"oival", false, "s1 s2 a b a "},  // spot rows tie at 0
      {"mark", true, "a s2 b a s1 "},  {"nope", true, "b s1 a s2 a "},
  };
  for (const auto& c : cases) {
    auto rows = base;
    md::sort_rows(rows, c.key, c.desc);
    EXPECT_EQ(names(rows), c.want) << c.key << " " << c.desc;
  }
  // NaN marks never count as less, so they do not move past other values; the sort is
  // well defined and deterministic.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // y with mark 1 ends up behind x with mark 3, because the NaN between them stops it from moving
  // forward; y and z are already in order.
  md::MarketRows rows = {row("x", 3, 0), row("n", nan, 0), row("y", 1, 0), row("z", 2, 0)};
  md::sort_rows(rows, "mark", false);
  EXPECT_EQ(names(rows), "x n y z ");
  md::MarketRows many;
  // Every seventh mark is NaN and the others are scattered over 0 to 100 with repeats, so a longer
  // input with many ties and gaps is sorted. Two copies must come out alike.
  for (int i = 0; i < 200; ++i) many.push_back(row(std::to_string(i), i % 7 == 0 ? nan : (i * 37) % 101, 0));
  auto again = many;
  md::sort_rows(many, "mark", false);
  md::sort_rows(again, "mark", false);
  EXPECT_EQ(names(many), names(again));
}

// Ten assets meet eight contexts, so A8 and A9 have none, and A3 is delisted. Rows therefore run
// ahead of the assets from index 3 on: rows[3] is A4 and rows[6] is A7, yet asset_index keeps the
// universe position.
TEST(MarketLoading, VenueRowsSkipDelistedAndContextlessAssets) {
  hl_common::types::PerpMeta meta;
  std::vector<hl_common::types::PerpAssetCtx> ctxs;
  for (int i = 0; i < 10; ++i) {
    hl_common::types::PerpAsset a;
    a.name = "v:A" + std::to_string(i);
    a.szDecimals = 2;
    a.maxLeverage = 10;
    if (i == 3) a.isDelisted = true;
    meta.universe.push_back(a);
  }
  const std::vector<std::pair<std::string, std::string>> marks_prev = {
      {"10", "8"}, {" 10 ", "0"}, {"-5", "-1"}, {"1", "1"}, {"4", "abc"}, {"x", "2"}, {"1", "2"}, {"1e400", "1"}};
  for (const auto& [m, p] : marks_prev) {
    // The shared fields probe number reading: "+12.5" is accepted with its sign, while the empty
    // string and "nan" both become 0.
    ctxs.push_back(hl_common::types::PerpAssetCtx{
        .dayNtlVlm = "+12.5", .funding = "0.0001", .markPx = m, .openInterest = "", .oraclePx = "nan", .prevDayPx = p});
  }
  auto rows = md::map_one_for_dex(meta, ctxs, "Venue", 2);
  ASSERT_EQ(rows.size(), 7u);  // 8 contexts, one delisted
  EXPECT_EQ(rows[3].asset_index, 4u);
  EXPECT_EQ(rows[3].name, "v:A4");
  EXPECT_EQ(rows[0].dex_index, 2u);
  EXPECT_EQ(rows[0].change_abs, 2);
  // From 10 against 8: a change of 2, and 2 / 8 is 25 percent.
  EXPECT_EQ(rows[0].change_pct, 25);
  EXPECT_EQ(rows[1].mark, 10);  // trimmed
  // A previous price of 0 gives no base for a change, so it stays 0 instead of becoming 10.
  EXPECT_EQ(rows[1].change_abs, 0);
  EXPECT_EQ(rows[2].mark, -5);  // a negative mark enters unchanged
  EXPECT_EQ(rows[2].change_pct, 0);
  EXPECT_EQ(rows[3].change_abs, 0);  // unreadable previous price
  EXPECT_EQ(rows[4].mark, 0);        // unreadable mark
  EXPECT_EQ(rows[6].mark, 0);        // out of range: unreadable
  EXPECT_EQ(rows[0].day_volume, 12.5);
  EXPECT_EQ(rows[0].oracle, 0);
  EXPECT_EQ(rows[0].open_interest, 0);
  EXPECT_EQ(rows[0].provider, "Venue");
  EXPECT_EQ(rows[0].max_leverage, 10u);
}

}  // namespace
