/*
 * Pins down the JSON form of a whole analysis run: its defaults, the exact bytes written, what
 * survives a round trip and what the reader refuses. A shared builder supplies a small filled-in
 * run, which one test extends with further records and another writes and reads back unchanged.
 * Reading is more lenient than writing: missing keys take defaults, unknown keys are dropped, and
 * some strategy facts are read but not written out. Bad values and repeated keys make the whole
 * read fail.
 */
#include <string>

#include <gtest/gtest.h>

#include <quillmarch/smart_money_search/model.hpp>

namespace {

using namespace quillmarch::smart_money_search::model;

// Builds a run whose optional members are partly set and partly empty. The direction bias and its
// round counts are left at their defaults because they are not written; setting them here would
// break the equality check in the round trip test.
AnalysisRun sample_run() {
  AnalysisRun run;
  run.run_id = "local-v3-5-ab-fnv1a64:0123456789abcdef";
  run.address = "0xab";
  run.generated_at_ms = 5;
  run.source.requested_from_ms = 1;
  run.source.requested_through_ms = 5;
  run.source.observed_from_ms = 2;
  run.source.observed_through_ms = 4;
  run.source.fill_count = 2;
  run.source.fill_tids = {7};
  // The fill count of 2 is made up of one fill listed by trade id and one, without a trade id,
  // listed by its "zero:" name.
  run.source.fill_ids = {"zero:" + std::string(64, 'b')};
  run.source.coverage_intervals = {{1, 5, true}};
  run.source.known_gaps = {{1, 1, std::string(kGapLeftBoundaryTruncated)}};
  run.source.history_truncated = true;
  AnalysisOrder o{2, "ETH", 9, "B", "开多", 10.5, 1.0, 0.0, 1.0, 0.0, 0.01, 1, 0};
  // Coins are added in reverse byte order on purpose, so that sorted output cannot come from
  // insertion order. The same ETH order sits under all three keys; the key is independent of the
  // order's own coin.
  run.orders_by_coin["SOL"] = {o};
  run.orders_by_coin["ETH"] = {o};
  run.orders_by_coin["BTC"] = {o};
  // An open round has no close time and no exit price, and both are written as null. The notional
  // is 10.5 × 1.0 = 10.5.
  AnalysisRound open_round;
  open_round.coin = "ETH";
  open_round.open = true;
  open_round.long_ = true;
  open_round.open_time = 2;
  open_round.order_ids = {9};
  open_round.entry = 10.5;
  open_round.qty = 1.0;
  open_round.notional = 10.5;
  open_round.pnl = 0.0;
  open_round.fee = 0.01;
  open_round.order_count = 1;
  run.rounds = {open_round};
  run.coin_summaries = {{"ETH", 0, 0.01, 10.5, 1, std::nullopt}};
  run.account_summary.first_time = 2;
  run.strategy_facts.top_markets = {"ETH"};
  run.strategy_facts.taker_ratio = 1.0;
  run.ranking.rejected_reasons = {"r"};
  return run;
}

TEST(AnalysisRunRecord, EmptyObjectReadsTheDefaults) {
  auto run = json_io::from_text<AnalysisRun>("{}");
  ASSERT_TRUE(run) << run.error().to_string();
  EXPECT_EQ(run->schema_version, 1u);
  EXPECT_EQ(run->engine_version, 3u);
  EXPECT_EQ(run->engines, (AnalysisEngineVersions{3, 3, 3, 3}));
  EXPECT_EQ(run->status, AnalysisRunStatus::Complete);
  EXPECT_EQ(run->producer, AnalysisProducer::LocalDiscovery);
  EXPECT_EQ(*run, AnalysisRun{});
  // Defaults apply member by member inside nested objects too: naming only "orders" changes that
  // version to 2 and leaves the other three at 3.
  auto partial = json_io::from_text<AnalysisRun>(R"({"engines":{"orders":2}})");
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->engines, (AnalysisEngineVersions{2, 3, 3, 3}));
  const std::string text = to_compact_json(*run);
  // Only the beginning and the end of the text are compared, up to the opening of "metrics" and
  // from "coin_summaries" on.
  EXPECT_TRUE(
      text.starts_with(R"({"schema_version":1,"engine_version":3,"engines":{"orders":3,"rounds":3,)"
                       R"("metrics":3,"strategy_facts":3},"run_id":"","address":"","address_name":"",)"
                       R"("generated_at_ms":0,"status":"complete","producer":"local_discovery",)"
                       R"("source":{"requested_from_ms":0,"requested_through_ms":0,"observed_from_ms":null,)"
                       R"("observed_through_ms":null,"fill_count":0,"fill_tids":[],"fill_ids":[],)"
                       R"("input_checksum":"","coverage_intervals":[],"known_gaps":[],"history_truncated":false},)"
                       R"("orders_by_coin":{},"rounds":[],"metrics":{)"))
      << text;
  EXPECT_TRUE(
      text.ends_with(R"("coin_summaries":[],"strategy_facts":{"tempo":"unknown","median_closed_holding_ms":null,)"
                     R"("top_markets":[],"taker_ratio":null},"ranking":{"score":0.0,"qualified":false,)"
                     R"("rejected_reasons":[]}})"))
      << text;
}

// Every record of a run written whole: optional members present and absent, the facts kept in
// memory only left out.
TEST(AnalysisRunRecord, TheWholeRunIsWrittenInItsExactForm) {
  AnalysisRun run = sample_run();
  run.address_name = "甲";
  run.producer = AnalysisProducer::Server;
  // Four different versions, so that a swapped pair would be visible; the defaults are all 3 and
  // would hide it.
  run.engines = {1, 2, 3, 4};
  // The closed round is a copy of the open one, so the order ids, entry, notional and fee carry
  // over. Clearing order_count and qty shows that an empty optional keeps its key and is written
  // as null.
  AnalysisRound closed = run.rounds[0];
  closed.open = false;
  closed.long_ = false;
  closed.close_time = 3;
  closed.exit = 11.0;
  closed.order_count.reset();
  closed.qty.reset();
  run.rounds.push_back(closed);
  run.metrics.profit_factor = 2.0;
  // Given by position in the order of the written keys, from first_time to gross_loss. The net is
  // 0.5 - 0.01 = 0.49, and the empty optional is the profit factor.
  run.account_summary = {2, 4, 1, 3, 0.5, 0.01, 0.49, 21.0, 1, 1, 1.0, std::nullopt, 0.5, 0.0};
  run.coin_summaries.push_back({"BTC", 1.0, 0.5, 2.0, 3, AnalysisRoundStats{2, 0.5, 1.0, -0.5, 2.0, 60000.0, true}});
  // Round stats that are present but all default are written as an object of zeros, unlike the ETH
  // summary, whose absent stats are written as null.
  run.coin_summaries.push_back({"SOL", 0, 0, 0, 0, AnalysisRoundStats{}});
  // The last three values, the Long bias and the counts 4 and 5, have no counterpart in the
  // expected text.
  run.strategy_facts = {AnalysisTempo::Scalping, 1000, {"ETH", "BTC"}, std::nullopt, AnalysisDirectionBias::Long, 4, 5};
  // Replaces the whole ranking, so the reason "r" from the sample is gone and the list is written
  // as [].
  run.ranking = {7.5, true, {}};
  // The writer copies each part as it stands and reconciles nothing: history_truncated is true
  // under "source" but false under "metrics", and top_markets is filled only in the strategy
  // facts. Coin summaries keep the order they were added in (ETH, BTC, SOL), while orders_by_coin
  // comes out sorted.
  EXPECT_EQ(to_compact_json(run),
            R"({"schema_version":1,"engine_version":3,"engines":{"orders":1,"rounds":2,"metrics":3,)"
            R"("strategy_facts":4},"run_id":"local-v3-5-ab-fnv1a64:0123456789abcdef","address":"0xab",)"
            R"("address_name":"甲","generated_at_ms":5,"status":"complete","producer":"server",)"
            R"("source":{"requested_from_ms":1,"requested_through_ms":5,"observed_from_ms":2,)"
            R"("observed_through_ms":4,"fill_count":2,"fill_tids":[7],)"
            R"("fill_ids":["zero:bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"],)"
            R"("input_checksum":"","coverage_intervals":[{"from_ms":1,"through_ms":5,)"
            R"("left_boundary_truncated":true}],"known_gaps":[{"from_ms":1,"through_ms":1,)"
            R"("reason":"left_boundary_truncated"}],"history_truncated":true},"orders_by_coin":{"BTC":[{"time":2,)"
            R"("coin":"ETH","oid":9,"side":"B","action":"开多","px":10.5,"sz":1.0,"start_position":0.0,)"
            R"("end_position":1.0,"pnl":0.0,"fee":0.01,"taker":1,"maker":0}],"ETH":[{"time":2,"coin":"ETH","oid":9,)"
            R"("side":"B","action":"开多","px":10.5,"sz":1.0,"start_position":0.0,"end_position":1.0,"pnl":0.0,)"
            R"("fee":0.01,"taker":1,"maker":0}],"SOL":[{"time":2,"coin":"ETH","oid":9,"side":"B","action":"开多",)"
            R"("px":10.5,"sz":1.0,"start_position":0.0,"end_position":1.0,"pnl":0.0,"fee":0.01,"taker":1,)"
            R"("maker":0}]},"rounds":[{"coin":"ETH","open":true,"long":true,"open_time":2,"close_time":null,)"
            R"("order_ids":[9],"entry":10.5,"exit":null,"qty":1.0,"notional":10.5,"pnl":0.0,"fee":0.01,)"
            R"("order_count":1},{"coin":"ETH","open":false,"long":false,"open_time":2,"close_time":3,)"
            R"("order_ids":[9],"entry":10.5,"exit":11.0,"qty":null,"notional":10.5,"pnl":0.0,"fee":0.01,)"
            R"("order_count":null}],"metrics":{"sample_start_ms":0,"sample_end_ms":0,"fill_count":0,)"
            R"("order_count":0,"closed_rounds":0,"wins":0,"losses":0,"active_days":0,"holding_duration_rounds":0,)"
            R"("median_holding_duration_ms":0,"rounds_le_1m":0,"rounds_le_1m_ratio":0.0,"copyable_rounds":0,)"
            R"("copyable_round_ratio":0.0,"copyability_score":0.0,"win_rate":0.0,"wilson_lower_bound":0.0,)"
            R"("net_pnl":0.0,"gross_profit":0.0,"gross_loss":0.0,"profit_factor":2.0,"average_win":0.0,)"
            R"("average_loss":0.0,"max_drawdown":0.0,"drawdown_to_net_profit":0.0,"history_truncated":false,)"
            R"("strategy_tempo":"unknown","top_markets":[]},"account_summary":{"first_time":2,"last_time":4,)"
            R"("coin_count":1,"order_count":3,"realized_pnl":0.5,"total_fee":0.01,"net_pnl":0.49,"volume":21.0,)"
            R"("active_days":1,"round_count":1,"win_rate":1.0,"profit_factor":null,"gross_win":0.5,)"
            R"("gross_loss":0.0},"coin_summaries":[{"coin":"ETH","realized_pnl":0.0,"fee":0.01,"volume":10.5,)"
            R"("order_count":1,"round_stats":null},{"coin":"BTC","realized_pnl":1.0,"fee":0.5,"volume":2.0,)"
            R"("order_count":3,"round_stats":{"n":2,"win_rate":0.5,"gross_win":1.0,"gross_loss":-0.5,)"
            R"("profit_factor":2.0,"avg_duration_ms":60000.0,"duration_is_lower_bound":true}},{"coin":"SOL",)"
            R"("realized_pnl":0.0,"fee":0.0,"volume":0.0,"order_count":0,"round_stats":{"n":0,"win_rate":0.0,)"
            R"("gross_win":0.0,"gross_loss":0.0,"profit_factor":null,"avg_duration_ms":0.0,)"
            R"("duration_is_lower_bound":false}}],"strategy_facts":{"tempo":"scalping",)"
            R"("median_closed_holding_ms":1000,"top_markets":["ETH","BTC"],"taker_ratio":null},)"
            R"("ranking":{"score":7.5,"qualified":true,"rejected_reasons":[]}})");
}

TEST(AnalysisRunRecord, RoundTripAndExactForms) {
  const AnalysisRun run = sample_run();
  const std::string text = to_compact_json(run);
  auto back = json_io::from_text<AnalysisRun>(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, run);
  // Writing the parsed run again must give the same bytes, which is stricter than equal values:
  // key order and number format have to hold as well.
  EXPECT_EQ(to_compact_json(*back), text);
  // Coins in byte order, whatever order they were added in.
  EXPECT_LT(text.find("\"BTC\":["), text.find("\"ETH\":["));
  // The pattern includes the colon and bracket, so it finds the map key and not the "coin" values
  // or the market list, which also contain "ETH".
  EXPECT_LT(text.find("\"ETH\":["), text.find("\"SOL\":["));
  // The closing bracket is part of the match, so the open round must be the only one in the list.
  EXPECT_NE(text.find(R"("rounds":[{"coin":"ETH","open":true,"long":true,"open_time":2,"close_time":null,)"
                      R"("order_ids":[9],"entry":10.5,"exit":null,"qty":1.0,"notional":10.5,"pnl":0.0,"fee":0.01,)"
                      R"("order_count":1}])"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"({"time":2,"coin":"ETH","oid":9,"side":"B","action":"开多","px":10.5,"sz":1.0,)"
                      R"("start_position":0.0,"end_position":1.0,"pnl":0.0,"fee":0.01,"taker":1,"maker":0})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("round_stats":null)"), std::string::npos);
}

// Covers keys that are accepted on reading but absent from what is written. Reading a run and
// writing it again therefore loses the direction bias and the long and short round counts.
TEST(AnalysisRunRecord, OlderKeysUnknownKeysAndRefusals) {
  auto facts = json_io::from_text<AnalysisRun>(
      R"({"strategy_facts":{"direction_bias":"long","long_closed_rounds":3,"short_closed_rounds":1},)"
      R"("orders_by_coin":{"BTC":[{"oid":1,"future":true}]},"future":{"x":1}})");
  ASSERT_TRUE(facts) << facts.error().to_string();
  EXPECT_EQ(facts->strategy_facts.direction_bias, AnalysisDirectionBias::Long);
  EXPECT_EQ(facts->strategy_facts.long_closed_rounds, 3u);
  const std::string text = to_compact_json(*facts);
  EXPECT_EQ(text.find("direction_bias"), std::string::npos);
  // The unknown key appeared both at the top level and inside an order; neither may come back out.
  EXPECT_EQ(text.find("future"), std::string::npos);
  // The default producer is LocalDiscovery, so this result can only come from the text that was
  // read.
  auto server = json_io::from_text<AnalysisRun>(R"({"producer":"server"})");
  ASSERT_TRUE(server);
  EXPECT_EQ(server->producer, AnalysisProducer::Server);
  // Refused in turn: four unknown enum texts, a repeated key, null for the required entry price, a
  // negative trade id and a fractional count. The last three sit inside nested records, so one bad
  // element fails the whole run instead of being skipped.
  for (const char* bad :
       {R"({"status":"failed"})", R"({"producer":"remote"})", R"({"strategy_facts":{"tempo":"fast"}})",
        R"({"strategy_facts":{"direction_bias":"bullish"}})", R"({"run_id":"a","run_id":"b"})",
        R"({"rounds":[{"entry":null}]})", R"({"source":{"fill_tids":[-1]}})", R"({"rounds":[{"order_count":1.5}]})"})
    EXPECT_FALSE(json_io::from_text<AnalysisRun>(bad)) << bad;
}

}  // namespace
