#include <string>

#include <gtest/gtest.h>

#include <quillmarch/smart_money_search/model.hpp>

namespace {

using namespace quillmarch::smart_money_search::model;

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
  run.source.fill_ids = {"zero:" + std::string(64, 'b')};
  run.source.coverage_intervals = {{1, 5, true}};
  run.source.known_gaps = {{1, 1, std::string(kGapLeftBoundaryTruncated)}};
  run.source.history_truncated = true;
  AnalysisOrder o{2, "ETH", 9, "B", "开多", 10.5, 1.0, 0.0, 1.0, 0.0, 0.01, 1, 0};
  run.orders_by_coin["SOL"] = {o};
  run.orders_by_coin["ETH"] = {o};
  run.orders_by_coin["BTC"] = {o};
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
  auto partial = json_io::from_text<AnalysisRun>(R"({"engines":{"orders":2}})");
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->engines, (AnalysisEngineVersions{2, 3, 3, 3}));
  const std::string text = to_compact_json(*run);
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

TEST(AnalysisRunRecord, RoundTripAndExactForms) {
  const AnalysisRun run = sample_run();
  const std::string text = to_compact_json(run);
  auto back = json_io::from_text<AnalysisRun>(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, run);
  EXPECT_EQ(to_compact_json(*back), text);
  // Coins in byte order, whatever order they were added in.
  EXPECT_LT(text.find("\"BTC\":["), text.find("\"ETH\":["));
  EXPECT_LT(text.find("\"ETH\":["), text.find("\"SOL\":["));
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

TEST(AnalysisRunRecord, OlderKeysUnknownKeysAndRefusals) {
  auto facts = json_io::from_text<AnalysisRun>(
      R"({"strategy_facts":{"direction_bias":"long","long_closed_rounds":3,"short_closed_rounds":1},)"
      R"("orders_by_coin":{"BTC":[{"oid":1,"future":true}]},"future":{"x":1}})");
  ASSERT_TRUE(facts) << facts.error().to_string();
  EXPECT_EQ(facts->strategy_facts.direction_bias, AnalysisDirectionBias::Long);
  EXPECT_EQ(facts->strategy_facts.long_closed_rounds, 3u);
  const std::string text = to_compact_json(*facts);
  EXPECT_EQ(text.find("direction_bias"), std::string::npos);
  EXPECT_EQ(text.find("future"), std::string::npos);
  auto server = json_io::from_text<AnalysisRun>(R"({"producer":"server"})");
  ASSERT_TRUE(server);
  EXPECT_EQ(server->producer, AnalysisProducer::Server);
  for (const char* bad :
       {R"({"status":"failed"})", R"({"producer":"remote"})", R"({"strategy_facts":{"tempo":"fast"}})",
        R"({"strategy_facts":{"direction_bias":"bullish"}})", R"({"run_id":"a","run_id":"b"})",
        R"({"rounds":[{"entry":null}]})", R"({"source":{"fill_tids":[-1]}})", R"({"rounds":[{"order_count":1.5}]})"})
    EXPECT_FALSE(json_io::from_text<AnalysisRun>(bad)) << bad;
}

}  // namespace
