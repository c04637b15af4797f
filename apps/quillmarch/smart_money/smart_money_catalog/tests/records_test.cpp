// Every catalog record read from a literal and written back byte for byte, and the variants
// the strict readers refuse.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include <quillmarch/smart_money_search/catalog/publish.hpp>
#include <quillmarch/smart_money_search/catalog/schema.hpp>

namespace {

namespace schema = quillmarch::smart_money_search::catalog::schema;
namespace publish = quillmarch::smart_money_search::catalog::publish;
using namespace schema;

// Reads the text strictly and writes it back compactly; an error comes back as "ERR: ...".
template <class T>
std::string compact_roundtrip(std::string_view text) {
  // Parsing and writing are checked together: what the reader accepts is turned into a typed
  // record, and the text that comes out shows both the values and the writer's own field order. A
  // failure becomes text as well, so the comparison in the table prints the reason in place of the
  // expected JSON.
  auto v = json_io::from_text<T>(text);
  if (!v) return "ERR: " + v.error().to_string();
  auto out = publish::compact_bytes(*v);
  return out ? *out : "ERR: " + out.error().display();
}

template <class T>
std::string records_pretty_roundtrip(std::string_view text) {
  auto v = publish::parse_json<T>(text);
  if (!v) return "ERR: " + v.error().display();
  auto out = publish::json_bytes(*v);
  return out ? *out : "ERR: " + out.error().display();
}

// The reader's message, empty when the text reads.
template <class T>
std::string refusal(std::string_view text) {
  // Uses the same strict reader as the round trips, but keeps just the message without further
  // detail. An empty string stands for success, so callers have to check for it before they search
  // the text.
  auto v = json_io::from_text<T>(text);
  return v ? std::string() : v.error().message;
}

// Macros, because adjacent string literals are joined at compile time and a constant could not be
// placed between two raw literals. They expand inside the constants and rows below.
#define WALLET_W1 "0x00000000000000000000000000000000000000a1"
#define MARKET_BTC "hyperliquid:mainnet:perp:main:BTC"

// The keys stand in the order in which the writer puts them out, and whole doubles carry ".0",
// because the text is compared byte for byte. The figures fit together: 15.0 - 3.0 = 12.0 equals
// 12.5 - 0.5, the profit factor is 15.0 / 3.0 = 5.0 and two wins of three rounds give the win
// rate. Null stands for an absent optional value, as in the observed times.
constexpr const char* kProfile =
    R"({"ordinal":0,"edge_id":"edge-abc","wallet_id":")" WALLET_W1 R"(","market_id":")" MARKET_BTC
    R"(","display_name":"Whale","first_observed_at_ms":100,"last_observed_at_ms":200,)"
    R"("source_refs":["analysis_run:r1"],"analysis_run_ids":["r1"],)"
    R"("coverage":{"status":"partial","requested_from_ms":50,"requested_through_ms":250,"observed_from_ms":null,)"
    R"("observed_through_ms":null,"known_gap_count":2},)"
    R"("windows":[{"window_code":"local_analysis","sample_from_ms":50,"sample_through_ms":250,)"
    R"("metric_origin":"local_analysis","realized_pnl":12.5,"fee":0.5,"net_pnl":12.0,"gross_profit":15.0,)"
    R"("gross_loss":3.0,"profit_factor":5.0,"closed_rounds":3,"wins":2,"losses":1,"win_rate":0.6666666666666666,)"
    R"("wilson_lower_bound":0.2076,"max_drawdown":3.0,"volume":1000.0,"active_days":2,"median_holding_ms":1000,)"
    R"("last_active_at_ms":240,"return_on_capital":null}]})";

// A consistent round: 1100 - 100 = 1000 ms held, 64000.5 * 0.01 = 640.005 notional, 9.995 - 0.25 =
// 9.745 net. The refusal table looks up "fee":0.25 and "order_count":2 in this text to change
// them, so those pieces must stay as they are.
constexpr const char* kRound =
    R"({"ordinal":0,"round_id":"round-1","edge_id":"edge-abc","wallet_id":")" WALLET_W1 R"(","market_id":")" MARKET_BTC
    R"(","analysis_run_id":"r1","open_at_ms":100,"close_at_ms":1100,"holding_ms":1000,"entry_price":64000.5,)"
    R"("exit_price":65000.0,"quantity":0.01,"notional":640.005,"realized_pnl":9.995,"fee":0.25,"net_pnl":9.745,)"
    R"("order_count":2,"coverage_complete":true})";

// Twenty null members and an empty graph, 21 in all. It is also the expected output for a summary
// that gives nothing but its graph, which shows that absent optional members are written as null
// and not left out.
constexpr const char* kSummaryAllNull =
    R"({"label":null,"verified":null,"avatar_url":null,"twitter":null,"last_trade_at_ms":null,)"
    R"("last_fill_at_ms":null,"reported_pnl":null,"reported_perps_equity":null,"reported_win_rate_percent":null,)"
    R"("pnl_cohort":null,"size_cohort":null,"total_trades":null,"total_long_trades":null,)"
    R"("total_short_trades":null,"total_winning_trades":null,"total_losing_trades":null,"reported_sharpe":null,)"
    R"("reported_drawdown":null,"reported_copy_score":null,"style_tag":null,"portfolio_graph":[]})";

// All members have values here, among them a non-ASCII label, a false that must not turn into
// null, negative amounts and two graph points whose order has to be kept.
constexpr const char* kSummaryFull =
    R"({"label":"Alpha 甲","verified":false,"avatar_url":"https://img.test/a.png","twitter":"@alpha",)"
    R"("last_trade_at_ms":1700000000000,"last_fill_at_ms":1700000000001,"reported_pnl":-1250.75,)"
    R"("reported_perps_equity":50000.0,"reported_win_rate_percent":61.5,"pnl_cohort":"profit","size_cohort":"whale",)"
    R"("total_trades":40,"total_long_trades":25,"total_short_trades":15,"total_winning_trades":24,)"
    R"("total_losing_trades":16,"reported_sharpe":1.25,"reported_drawdown":0.125,"reported_copy_score":88.0,)"
    R"("style_tag":"swing","portfolio_graph":[{"timestamp_ms":1,"reported_value":10.5},)"
    R"({"timestamp_ms":2,"reported_value":-0.5}]})";

// Rows with an empty output column are already in the writer's form. The others show how accepted
// input is normalised: absent optional members become null, members come out in a fixed order, and
// the number 3 for a double becomes 3.0. A null trader_summary is the exception, since it is left
// out when the record is written.
TEST(CatalogRecords, CompactLinesReadAndWriteBackByteForByte) {
  struct Case {
    const char* name;
    // A pointer to one instance of the template, so that records of different types fit in the
    // same table.
    std::string (*roundtrip)(std::string_view);
    // The limits are part of the inputs: 18446744073709551615 is the largest 64-bit time and
    // 4294967295 the largest 32-bit ordinal, and both must survive exactly. -0.0 keeps its sign,
    // -2.5e-10 keeps its form, and ordinals such as [2,0,4294967295] are neither sorted nor
    // checked against other records here.
    std::string in;
    std::string out;  // empty: the same as `in`
  } cases[] = {
      {"wallet", compact_roundtrip<WalletRecord>,
       R"({"wallet_id":")" WALLET_W1 R"(","address":")" WALLET_W1
       R"(","display_name":"鲸鱼 \"one\"","first_observed_at_ms":1,)"
       R"("last_observed_at_ms":18446744073709551615,"source_refs":["analysis_run:r1","hyperdash:s:c:r"]})",
       ""},
      {"wallet without display_name", compact_roundtrip<WalletRecord>,
       R"({"source_refs":[],"address":"a","wallet_id":"a"})",
       R"({"wallet_id":"a","address":"a","display_name":null,"first_observed_at_ms":null,"last_observed_at_ms":null,"source_refs":[]})"},
      {"market", compact_roundtrip<MarketRecord>,
       R"({"market_id":"hyperliquid:mainnet:perp:xyz:ABC","network":"mainnet","venue":"hyperliquid",)"
       R"("market_kind":"perpetual","dex":"xyz","raw_coin":"xyz:ABC","display_symbol":"ABC"})",
       ""},
      {"wallet index", compact_roundtrip<WalletIndexEntry>,
       R"({"wallet_id":")" WALLET_W1 R"(","profile_start_ordinal":4,"profile_count":3})", ""},
      {"market index", compact_roundtrip<MarketIndexEntry>,
       R"({"market_id":")" MARKET_BTC
       R"(","windows":[{"window_code":"local_analysis","profile_ordinals":[2,0,4294967295]}]})",
       ""},
      {"profile", compact_roundtrip<WalletMarketProfile>, kProfile, ""},
      {"round", compact_roundtrip<ClosedRoundRecord>, kRound, ""},
      {"round without optional prices", compact_roundtrip<ClosedRoundRecord>,
       R"({"ordinal":1,"round_id":"r","edge_id":"e","wallet_id":"w","market_id":"m","analysis_run_id":"a",)"
       R"("open_at_ms":0,"close_at_ms":0,"holding_ms":0,"entry_price":1.5,"realized_pnl":-0.0,"fee":0.0,)"
       R"("net_pnl":-2.5e-10,"order_count":1,"coverage_complete":false})",
       R"({"ordinal":1,"round_id":"r","edge_id":"e","wallet_id":"w","market_id":"m","analysis_run_id":"a",)"
       R"("open_at_ms":0,"close_at_ms":0,"holding_ms":0,"entry_price":1.5,"exit_price":null,"quantity":null,)"
       R"("notional":null,"realized_pnl":-0.0,"fee":0.0,"net_pnl":-2.5e-10,"order_count":1,"coverage_complete":false})"},
      {"round edge index", compact_roundtrip<RoundEdgeIndexEntry>,
       R"({"edge_id":"edge-abc","round_start_ordinal":7,"round_count":2})", ""},
      {"membership", compact_roundtrip<CuratedMembership>,
       R"({"ordinal":0,"membership_id":"curated-x","source":"hyperdash","source_snapshot_id":"snap",)"
       R"("scope_id":"btc-members","source_record_id":"hd-btc-member-a1","source_ref":"gql#GetSystemGroupTraders/btc/member/0",)"
       R"("group_id":"btc","wallet_id":")" WALLET_W1 R"(","market_id":")" MARKET_BTC
       R"(","raw_market":"BTC","top_asset_summary":{"reported_pnl":1500.5,"reported_volume":null}})",
       ""},
      {"membership without market", compact_roundtrip<CuratedMembership>,
       R"({"ordinal":3,"membership_id":"c","source":"hyperdash","source_snapshot_id":"s","scope_id":"x",)"
       R"("source_record_id":"r","source_ref":"f","group_id":"g","wallet_id":"w"})",
       R"({"ordinal":3,"membership_id":"c","source":"hyperdash","source_snapshot_id":"s","scope_id":"x",)"
       R"("source_record_id":"r","source_ref":"f","group_id":"g","wallet_id":"w","market_id":null,"raw_market":null,)"
       R"("top_asset_summary":null})"},
      {"curated wallet index", compact_roundtrip<CuratedWalletIndexEntry>,
       R"({"wallet_id":")" WALLET_W1 R"(","membership_ordinals":[0,1,5]})", ""},
      {"curated market index", compact_roundtrip<CuratedMarketIndexEntry>,
       R"({"market_id":")" MARKET_BTC R"(","membership_ordinals":[]})", ""},
      {"summary of nothing but its graph", compact_roundtrip<HyperdashTraderSummary>, R"({"portfolio_graph":[]})",
       kSummaryAllNull},
      {"summary all null", compact_roundtrip<HyperdashTraderSummary>, kSummaryAllNull, ""},
      {"summary full", compact_roundtrip<HyperdashTraderSummary>, kSummaryFull, ""},
      {"summary as an array of 21", compact_roundtrip<HyperdashTraderSummary>,
       R"(["L",true,null,null,5,null,1.5,null,null,null,null,7,null,null,null,null,null,null,null,null,[[1,2.5]]])",
       R"({"label":"L","verified":true,"avatar_url":null,"twitter":null,"last_trade_at_ms":5,"last_fill_at_ms":null,)"
       R"("reported_pnl":1.5,"reported_perps_equity":null,"reported_win_rate_percent":null,"pnl_cohort":null,)"
       R"("size_cohort":null,"total_trades":7,"total_long_trades":null,"total_short_trades":null,)"
       R"("total_winning_trades":null,"total_losing_trades":null,"reported_sharpe":null,"reported_drawdown":null,)"
       R"("reported_copy_score":null,"style_tag":null,"portfolio_graph":[{"timestamp_ms":1,"reported_value":2.5}]})"},
      {"portfolio point as an array", compact_roundtrip<HyperdashPortfolioPoint>, "[1700000000000, 3]",
       R"({"timestamp_ms":1700000000000,"reported_value":3.0})"},
      {"empty top-asset summary", compact_roundtrip<HyperdashTopAssetSummary>, "{}",
       R"({"reported_pnl":null,"reported_volume":null})"},
      {"top-asset summary as an array", compact_roundtrip<HyperdashTopAssetSummary>, "[null, 2.0]",
       R"({"reported_pnl":null,"reported_volume":2.0})"},
      {"market ref with raw_coin only", compact_roundtrip<HyperdashMarketRef>, R"({"raw_coin":"BTC"})",
       R"({"raw_coin":"BTC","display_symbol":null})"},
      {"record without trader summary", compact_roundtrip<HyperdashCuratedRecord>,
       R"({"source_record_id":"hd-a","scope_id":"s","source_ref":"r","wallet":")" WALLET_W1
       R"(","display_name":null,"market":null,"top_asset_summary":null})",
       ""},
      {"record with null trader summary", compact_roundtrip<HyperdashCuratedRecord>,
       R"({"source_record_id":"hd-a","scope_id":"s","source_ref":"r","wallet":"w","trader_summary":null})",
       R"({"source_record_id":"hd-a","scope_id":"s","source_ref":"r","wallet":"w","display_name":null,)"
       R"("market":null,"top_asset_summary":null})"},
      {"source reference without permission_reference", compact_roundtrip<SourceSnapshotRef>,
       R"({"source":"hyperdash","source_kind":"synthetic","source_url":"synthetic://x","source_snapshot_id":"s",)"
       R"("captured_at_ms":2,"data_cutoff_ms":1,"completeness":"failed","market_universe_complete":false,)"
       R"("round_history_complete":false})",
       R"({"source":"hyperdash","source_kind":"synthetic","source_url":"synthetic://x","permission_reference":null,)"
       R"("source_snapshot_id":"s","captured_at_ms":2,"data_cutoff_ms":1,"completeness":"failed",)"
       R"("market_universe_complete":false,"round_history_complete":false})"},
      {"free check id", compact_roundtrip<CompletenessCheck>,
       R"({"check_id":"anything","status":"warning","detail":"d"})", ""},
  };
  for (const auto& c : cases) {
    // The reference binds to a string inside the table, which outlives the loop body, so nothing
    // is copied.
    const std::string& want = c.out.empty() ? c.in : c.out;
    // The second comparison below starts from the written form. For a normalised row it shows that
    // the output is stable: a summary given as an array comes out as an object, and that object
    // comes out unchanged.
    EXPECT_EQ(c.roundtrip(c.in), want) << c.name;
    // What was written reads back to the same bytes.
    EXPECT_EQ(c.roundtrip(want), want) << c.name;
  }
}

// These rows mark the edge of what the readers accept. Catalog records are taken only as objects,
// while the Hyperdash summaries and graph points may also be arrays of the right length: 21
// elements pass above, and 20 or 22 fail here. Unknown and repeated members are refused, and
// enumeration values must match in case and spacing.
TEST(CatalogRecords, RefusedVariants) {
  struct Case {
    const char* name;
    // Returns the refusal text for one record type; an empty string means that the reader took the
    // input.
    std::string (*refuse)(std::string_view);
    // Integers are judged by how they are written: 1.0 and 1e3 are refused for a time although
    // their values are whole. 18446744073709551616 is one more than 64 bits hold, and 4294967296
    // one more than 32 bits hold. Rows that change a shared constant find the old text and replace
    // exactly its length, for example 10 characters for "fee":0.25. If the text were no longer
    // there, replace would throw instead of leaving the input valid.
    std::string text;
    // A part of the message, since the full text can carry more, such as a position. An empty part
    // asks for a refusal without fixing its wording.
    const char* message_part;
  } cases[] = {
      {"extra member", refusal<WalletRecord>,
       R"({"wallet_id":"a","address":"a","display_name":null,"first_observed_at_ms":null,"last_observed_at_ms":null,"source_refs":[],"x":1})",
       "unknown field `x`"},
      {"member twice", refusal<WalletRecord>, R"({"wallet_id":"a","wallet_id":"a","address":"a","source_refs":[]})",
       "duplicate field `wallet_id`"},
      {"missing source_refs", refusal<WalletRecord>, R"({"wallet_id":"a","address":"a"})",
       "missing field `source_refs`"},
      {"array form of a catalog record", refusal<WalletRecord>, R"(["a","a",null,null,null,[]])", "invalid type"},
      {"negative time", refusal<WalletRecord>,
       R"({"wallet_id":"a","address":"a","first_observed_at_ms":-1,"source_refs":[]})", "u64"},
      {"fractional time", refusal<WalletRecord>,
       R"({"wallet_id":"a","address":"a","first_observed_at_ms":1.0,"source_refs":[]})", "u64"},
      {"exponent time", refusal<WalletRecord>,
       R"({"wallet_id":"a","address":"a","first_observed_at_ms":1e3,"source_refs":[]})", "u64"},
      {"time past 64 bits", refusal<WalletRecord>,
       R"({"wallet_id":"a","address":"a","first_observed_at_ms":18446744073709551616,"source_refs":[]})", ""},
      {"text for a number", refusal<MarketRecord>,
       R"({"market_id":1,"network":"","venue":"","market_kind":"","dex":"","raw_coin":"","display_symbol":""})",
       "invalid type"},
      {"null display symbol", refusal<MarketRecord>,
       R"({"market_id":"","network":"","venue":"","market_kind":"","dex":"","raw_coin":"","display_symbol":null})",
       "invalid type"},
      {"ordinal past 32 bits", refusal<WalletIndexEntry>,
       R"({"wallet_id":"a","profile_start_ordinal":4294967296,"profile_count":1})", "u32"},
      {"null in a required round number", refusal<ClosedRoundRecord>,
       std::string(kRound).replace(std::string(kRound).find("\"fee\":0.25"), 10, "\"fee\":null"), "invalid type"},
      {"order count past 32 bits", refusal<ClosedRoundRecord>,
       std::string(kRound).replace(std::string(kRound).find("\"order_count\":2"), 15, "\"order_count\":4294967296"),
       "u32"},
      {"other metric origin", refusal<WalletMarketProfile>,
       std::string(kProfile).replace(std::string(kProfile).find("\"metric_origin\":\"local_analysis\""), 32,
                                     "\"metric_origin\":\"remote\""),
       "unknown variant"},
      {"missing metric origin", refusal<WalletMarketWindowSummary>, R"({"window_code":"local_analysis"})",
       "missing field `metric_origin`"},
      {"extra window member", refusal<WalletMarketWindowSummary>,
       R"({"window_code":"w","metric_origin":"local_analysis","sharpe":1.0})", "unknown field `sharpe`"},
      {"coverage status outside the four", refusal<ProfileCoverage>, R"({"status":"Complete","known_gap_count":0})",
       "unknown variant"},
      {"kind in display form", refusal<ArtifactMeta>,
       R"({"kind":"ClosedRounds","path":"closed_rounds.jsonl","media_type":"application/x-ndjson","record_count":0,"byte_length":0,"fingerprint_algorithm":"sha256-v1","fingerprint":"x"})",
       "unknown variant"},
      {"manifest without artifacts", refusal<CatalogManifest>,
       R"({"schema_version":1,"snapshot_id":"s","status":"built","generated_at_ms":0,"data_cutoff_ms":0,)"
       R"("engines":{"catalog":1,"normalizer":1,"profile":1,"index":1,"analysis_run_schema":1,"analysis_run_engine":3},)"
       R"("source_snapshots":[],"counts":{"hyperdash_scopes":0,"hyperdash_records":0,"selected_analysis_runs":0,)"
       R"("wallets":0,"markets":0,"curated_memberships":0,"wallet_market_profiles":0,"closed_rounds":0,)"
       R"("by_wallet_entries":0,"by_market_entries":0,"curated_by_wallet_entries":0,"curated_by_market_entries":0,)"
       R"("rounds_by_edge_entries":0}})",
       "missing field `artifacts`"},
      {"pointer with an extra key", refusal<CurrentCatalogPointer>,
       R"({"schema_version":1,"snapshot_id":"s","published_at_ms":0,"manifest_fingerprint_algorithm":"sha256-v1","manifest_fingerprint":"x","extra":null})",
       "unknown field `extra`"},
      {"membership source with a space", refusal<CuratedMembership>,
       R"({"ordinal":0,"membership_id":"c","source":"hyperdash ","source_snapshot_id":"s","scope_id":"x","source_record_id":"r","source_ref":"f","group_id":"g","wallet_id":"w"})",
       "unknown variant"},
      {"capitalised source kind", refusal<SourceSnapshotRef>,
       R"({"source":"hyperdash","source_kind":"Synthetic","source_url":"u","source_snapshot_id":"s","captured_at_ms":0,"data_cutoff_ms":0,"completeness":"unknown","market_universe_complete":false,"round_history_complete":false})",
       "unknown variant"},
      {"market ref with a further key", refusal<HyperdashMarketRef>, R"({"raw_coin":"BTC","coin":"BTC"})",
       "unknown field `coin`"},
      {"summary without portfolio_graph", refusal<HyperdashTraderSummary>, R"({"label":"a"})",
       "missing field `portfolio_graph`"},
      {"summary with a camel-case key", refusal<HyperdashTraderSummary>, R"({"portfolio_graph":[],"lastTradeAt":1})",
       "unknown field `lastTradeAt`"},
      {"negative trade count", refusal<HyperdashTraderSummary>, R"({"portfolio_graph":[],"total_trades":-1})", "u64"},
      {"fractional trade count", refusal<HyperdashTraderSummary>, R"({"portfolio_graph":[],"total_trades":1.5})",
       "u64"},
      {"summary array of 20", refusal<HyperdashTraderSummary>,
       R"([null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
       "invalid length"},
      {"summary array of 22", refusal<HyperdashTraderSummary>,
       R"([null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,[],1])",
       ""},
      {"one-element portfolio point", refusal<HyperdashPortfolioPoint>, "[1]", "invalid length"},
      {"null portfolio value", refusal<HyperdashPortfolioPoint>, R"({"timestamp_ms":1,"reported_value":null})",
       "invalid type"},
      {"top-asset volume as text", refusal<HyperdashTopAssetSummary>, R"({"reported_volume":"5"})", "invalid type"},
      {"scope completeness outside the four", refusal<HyperdashQueryScope>,
       R"({"scope_id":"s","group_id":"g","page_count":1,"imported_rows":0,"rejected_rows":0,"deduplicated_rows":0,"field_missing_counts":{"display_name":0,"market":0,"top_asset_summary":0,"top_asset_pnl":0,"top_asset_volume":0},"completeness":"done","source_ref":"r"})",
       "unknown variant"},
      {"report scope status outside the four", refusal<CompletenessReport>,
       R"({"schema_version":1,"snapshot_id":"s","source_status":"unknown","counts":{"hyperdash_scopes":0,"hyperdash_records":0,"selected_analysis_runs":0,"wallets":0,"markets":0,"curated_memberships":0,"wallet_market_profiles":0,"closed_rounds":0,"by_wallet_entries":0,"by_market_entries":0,"curated_by_wallet_entries":0,"curated_by_market_entries":0,"rounds_by_edge_entries":0},"checks":[],"issues":[],"source_scope_statuses":{"a":"ok"},"market_universe_complete":false,"round_history_complete":false})",
       "unknown variant"},
  };
  for (const auto& c : cases) {
    const std::string got = c.refuse(c.text);
    // Needed as a separate check: an empty message_part is found in every string, so without this
    // line such a row would pass even when the reader accepted the text.
    EXPECT_FALSE(got.empty()) << c.name;
    // The name and the full message are added to the failure, because the row itself shows only a
    // fragment.
    EXPECT_NE(got.find(c.message_part), std::string::npos) << c.name << ": " << got;
  }
}

TEST(CatalogRecords, NullVerifiedIsNotFalse) {
  // The two texts differ in one value. Null has to read as "not stated" and false as a statement,
  // which a plain bool could not keep apart.
  auto null_v = json_io::from_text<HyperdashTraderSummary>(R"({"verified":null,"portfolio_graph":[]})");
  auto false_v = json_io::from_text<HyperdashTraderSummary>(R"({"verified":false,"portfolio_graph":[]})");
  // Both results are dereferenced below, so the test has to stop here if either text was refused.
  ASSERT_TRUE(null_v && false_v);
  EXPECT_FALSE(null_v->verified.has_value());
  // Compared with an optional that holds false. An empty optional is not equal to it, so this
  // check fails if false were read as absent.
  EXPECT_EQ(false_v->verified, std::optional<bool>(false));
}

// The status map is the exception to the rule that a repeated member is refused: its keys are data
// and not fields. The text gives "b" as complete and later as partial, with "B" between them.
TEST(CatalogRecords, ReportScopeStatusesKeepTheLaterOfTwoEqualKeysAndWriteInByteOrder) {
  const std::string text =
      R"({"schema_version":1,"snapshot_id":"s","source_status":"partial","counts":{"hyperdash_scopes":0,)"
      R"("hyperdash_records":0,"selected_analysis_runs":0,"wallets":0,"markets":0,"curated_memberships":0,)"
      R"("wallet_market_profiles":0,"closed_rounds":0,"by_wallet_entries":0,"by_market_entries":0,)"
      R"("curated_by_wallet_entries":0,"curated_by_market_entries":0,"rounds_by_edge_entries":0},"checks":[],)"
      R"("issues":[],"source_scope_statuses":{"b":"complete","B":"failed","b":"partial"},)"
      R"("market_universe_complete":false,"round_history_complete":false})";
  auto r = publish::parse_json(text);
  ASSERT_TRUE(r) << r.error().display();
  // Three entries were given and two remain. Keys that differ in case stay apart, so "B" is not
  // merged with "b".
  ASSERT_EQ(r->source_scope_statuses.size(), 2u);
  // The later value has replaced the earlier "complete".
  EXPECT_EQ(r->source_scope_statuses.at("b"), CompletenessStatus::Partial);
  auto out = publish::compact_bytes(*r);
  ASSERT_TRUE(out);
  // Written in byte order and not in input order: 'B' is 0x42 and 'b' is 0x62, so "B" comes first
  // although "b" was read first. Equal maps therefore give equal bytes, which matters where
  // documents are fingerprinted.
  EXPECT_NE(out->find(R"("source_scope_statuses":{"B":"failed","b":"partial"})"), std::string::npos) << *out;
}

// A value that cannot be written so that it reads back fails the encoding; an optional one
// is written as null, which reads as absent.
TEST(CatalogRecords, NonFiniteNumbers) {
  ClosedRoundRecord round;
  // JSON has no form for NaN. Null would not do for this field, because the reader refuses null in
  // a required number, so the writer has to fail.
  round.fee = std::numeric_limits<double>::quiet_NaN();
  // The span covers the single local record without copying it; round has to stay alive during the
  // call.
  auto line = publish::jsonl_bytes(std::span<const ClosedRoundRecord>(&round, 1));
  ASSERT_FALSE(line);
  // The message says that a line could not be written and does not name the field or the value.
  EXPECT_EQ(line.error().message, "序列化 catalog JSONL 行失败");

  HyperdashCuratedSnapshot snap;
  HyperdashCuratedRecord rec;
  // The summary is optional and empty by default, so it has to be created before a graph point can
  // be added to it.
  rec.trader_summary.emplace();
  // The bad value lies deep in the document: a point in the graph of a summary in one of the
  // records. The failure must reach the top, so that no partly written text is returned as a
  // result.
  rec.trader_summary->portfolio_graph.push_back({1, std::numeric_limits<double>::infinity()});
  snap.records.push_back(rec);
  auto doc = publish::json_bytes(snap);
  ASSERT_FALSE(doc);
  // The whole-document encoder has its own message, different from the one for JSON lines.
  EXPECT_EQ(doc.error().message, "序列化 catalog JSON 失败");

  // The same record is used again, so the required field must be finite first. Otherwise it would
  // still fail the encoding and hide how the optional field is treated.
  round.fee = 0;
  // Unlike fee, exit_price may be absent, so there is a form that can be written and read back.
  round.exit_price = std::numeric_limits<double>::infinity();
  auto ok = publish::compact_bytes(round);
  ASSERT_TRUE(ok);
  // The member stays in the output with null as its value; it is not dropped.
  EXPECT_NE(ok->find(R"("exit_price":null)"), std::string::npos);
  auto back = json_io::from_text<ClosedRoundRecord>(*ok);
  ASSERT_TRUE(back);
  // The round trip does not keep the infinity: the record that comes back has no exit price. Code
  // that has to tell "infinite" from "absent" must do so before writing.
  EXPECT_FALSE(back->exit_price.has_value());

  WalletMarketWindowSummary window;
  // A profit factor can become infinite when there are gains and no losses to divide by. In the
  // window summary it is optional, so it is written as null, just like the exit price.
  window.profit_factor = std::numeric_limits<double>::infinity();
  auto w = publish::compact_bytes(window);
  // The other members of the default window are finite or absent, so the infinite factor alone
  // does not make the encoding fail.
  ASSERT_TRUE(w);
  EXPECT_NE(w->find(R"("profit_factor":null)"), std::string::npos);
}

}  // namespace

// The files compiled after this one must not see them.
#undef WALLET_W1
#undef MARKET_BTC
