/*
 * Checks how the search state and the rankings report go to disk and come back: the exact bytes
 * written, the values reloaded and the error messages. Tests that touch files work in a temporary
 * folder of their own, so no test depends on another. The usual path is to build a value, save it,
 * compare the file text, then load it again and compare fields. Failure cases also read the file
 * afterwards to show that a refused load or save left the old bytes in place. One shared sample
 * candidate feeds the round-trip and exact-text tests, so its values and the expected literals
 * must change together.
 */
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <quillmarch/smart_money_search/state.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace fs = std::filesystem;
using namespace quillmarch::smart_money_search::model;

// The fractions 1.5, 2.0 and 42.25 have exact binary forms, so their printed text is short and
// stable. The name is non-ASCII to show that such text is written as it stands and not escaped.
// Fields left unset here, such as month_pnl, appear in the expected text with their defaults.
RankedAddress sample_ranked() {
  RankedAddress a;
  a.address = "0x00000000000000000000000000000000000000aa";
  a.display_name = "甲";
  a.account_value = 1.5;
  a.metrics.closed_rounds = 3;
  a.metrics.profit_factor = 2.0;
  a.metrics.strategy_tempo = AnalysisTempo::Intraday;
  a.metrics.top_markets = {"BTC"};
  a.score = 42.25;
  a.qualified = true;
  a.rejected_reasons = {"x"};
  a.evaluated_at_ms = 7;
  a.analysis_run_id = "local-v3-7-aa-fnv1a64:0000000000000000";
  a.analysis_schema_version = 1;
  a.analysis_engine_version = 3;
  return a;
}

TEST(SearchState, MissingFileGivesTheDefaultAndSavesIntoANewFolder) {
  testkit::TempDir tmp("qm-sms-state");
  // The "data" folder does not exist yet, so loading must treat a missing parent as a missing
  // file, and saving must create the folder.
  const fs::path file = tmp.path() / "data" / "state.json";
  auto st = PersistentState::load(file);
  ASSERT_TRUE(st) << st.error().display();
  EXPECT_EQ(st->version, 1u);
  EXPECT_EQ(st->last_search_at_ms, 0u);
  EXPECT_TRUE(st->discovered.empty() && st->cursors.empty());
  ASSERT_TRUE(st->save(file));
  // The text ends at the closing brace with no final newline, and empty containers stay on one
  // line.
  EXPECT_EQ(testkit::read_file(file),
            "{\n  \"version\": 1,\n  \"last_search_at_ms\": 0,\n  \"discovered\": [],\n  \"cursors\": {}\n}");
  // A finished save leaves no temporary file beside the target.
  EXPECT_FALSE(fs::exists(tmp.path() / "data" / "state.json.tmp"));
}

TEST(SearchState, RoundTripWithCursorsInByteOrder) {
  testkit::TempDir tmp("qm-sms-state");
  const fs::path file = tmp.path() / "state.json";
  PersistentState st;
  st.last_search_at_ms = 1700000000000;
  st.discovered = {sample_ranked()};
  // The keys are inserted as 0xb, 0xA, 0xa, which is not the expected output order. By bytes 'A'
  // (0x41) comes before 'a' (0x61) and 'b' (0x62), so the file must list 0xA, 0xa, 0xb. The two
  // spellings that differ only in case remain separate entries.
  st.cursors["0xb"] = AddressCursor{true, 5, {1, 2}, {"zero:" + std::string(64, 'a')}};
  st.cursors["0xA"] = AddressCursor{};
  st.cursors["0xa"] = AddressCursor{false, 1, {}, {}};
  ASSERT_TRUE(st.save(file));
  const std::string text = testkit::read_file(file);
  EXPECT_LT(text.find("\"0xA\""), text.find("\"0xa\""));
  EXPECT_LT(text.find("\"0xa\""), text.find("\"0xb\""));
  EXPECT_NE(text.find("\"analysis_run_id\": \"local-v3"), std::string::npos);
  auto back = PersistentState::load(file);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->discovered, st.discovered);
  EXPECT_EQ(back->cursors, st.cursors);
  EXPECT_EQ(back->last_search_at_ms, st.last_search_at_ms);
}

// The metrics object as the state file holds it, cut out of a written file: its writer is
// held by the model's tests, the bytes around it here.
std::string state_test_metrics_of(const std::string& text) {
  // The text `"metrics": ` is 11 characters long, so the cut starts at the opening brace of the
  // object.
  const std::size_t from = text.find("\"metrics\": ") + 11;
  // The added 8 covers the newline, six spaces and the closing brace. The brace is kept and the
  // comma after it is left out, which is why the expected text adds its own comma after the
  // metrics.
  const std::size_t to = text.find("\n      },\n      \"score\"", from) + 8;
  return text.substr(from, to - from);
}

TEST(SearchState, TheFilesAreWrittenInTheirExactForm) {
  testkit::TempDir tmp("qm-sms-state");
  const fs::path file = tmp.path() / "state.json";
  PersistentState st;
  st.last_search_at_ms = 12;
  st.discovered = {sample_ranked()};
  st.cursors["0xb"] = AddressCursor{true, 5, {1, 2}, {"z"}};
  st.cursors["0xa"] = AddressCursor{};
  st.recent_signals = {TradeSignal{}};  // never written
  // Like the signal above, this checkpoint must leave no trace: the full text compared below has
  // only the four top-level keys version, last_search_at_ms, discovered and cursors.
  st.consensus_checkpoints["k"] = ConsensusCheckpoint{1, "s"};
  ASSERT_TRUE(st.save(file));
  const std::string text = testkit::read_file(file);
  const std::string metrics = state_test_metrics_of(text);
  // The metrics text is cut from the very output it is later compared with, so the full comparison
  // cannot notice a change inside it. This line pins at least its first key and its indentation.
  EXPECT_TRUE(metrics.starts_with("{\n        \"sample_start_ms\": 0,")) << metrics;
  const std::string ranked =
      "      \"address\": \"0x00000000000000000000000000000000000000aa\",\n"
      "      \"display_name\": \"甲\",\n"
      "      \"account_value\": 1.5,\n"
      "      \"month_pnl\": 0.0,\n"
      "      \"month_roi\": 0.0,\n"
      "      \"all_time_pnl\": 0.0,\n"
      "      \"all_time_roi\": 0.0,\n"
      "      \"metrics\": " +
      metrics +
      ",\n"
      "      \"score\": 42.25,\n"
      "      \"qualified\": true,\n"
      "      \"rejected_reasons\": [\n        \"x\"\n      ],\n"
      "      \"evaluated_at_ms\": 7,\n"
      "      \"analysis_run_id\": \"local-v3-7-aa-fnv1a64:0000000000000000\",\n"
      "      \"analysis_schema_version\": 1,\n"
      "      \"analysis_engine_version\": 3\n";
  // The cursors come out as 0xa then 0xb although they were added the other way round, and the
  // default cursor shows that its zero and empty fields are written out, not omitted.
  EXPECT_EQ(text, "{\n  \"version\": 1,\n  \"last_search_at_ms\": 12,\n  \"discovered\": [\n    {\n" + ranked +
                      "    }\n  ],\n  \"cursors\": {\n"
                      "    \"0xa\": {\n      \"initialized\": false,\n      \"last_fill_time_ms\": 0,\n"
                      "      \"recent_tids\": [],\n      \"recent_fill_ids\": []\n    },\n"
                      "    \"0xb\": {\n      \"initialized\": true,\n      \"last_fill_time_ms\": 5,\n"
                      "      \"recent_tids\": [\n        1,\n        2\n      ],\n"
                      "      \"recent_fill_ids\": [\n        \"z\"\n      ]\n    }\n  }\n}");

  // The rankings file: its counts in order, then the candidates; a run id of none as null.
  RankingReport r;
  r.generated_at_ms = 9;
  r.leaderboard_total = 1;
  r.eligible_candidates = 2;
  r.candidate_pool_size = 3;
  r.pool_coverage_count = 4;
  r.analysis_batch_size = 5;
  r.leaderboard_candidates = 6;
  r.qualified_count = 7;
  // Two copies of the sample are used so that the second can lose its run id and its reasons,
  // which puts a full and a sparse record in one report.
  r.addresses = {sample_ranked(), sample_ranked()};
  r.addresses[1].analysis_run_id.reset();
  r.addresses[1].rejected_reasons.clear();
  const std::string report = to_json(r);
  // The expected text of the second record comes from the first by two replacements that mirror
  // the two changes above: the reasons list becomes [] and the run id becomes null. Both searched
  // strings must occur in the sample's text exactly as written.
  std::string unlisted = ranked;
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"[\n        \"x\"\n      ]", "[]"},
                                 {"\"local-v3-7-aa-fnv1a64:0000000000000000\"", "null"}})
    unlisted.replace(unlisted.find(from), from.size(), to);
  EXPECT_EQ(report,
            "{\n  \"generated_at_ms\": 9,\n  \"leaderboard_total\": 1,\n  \"eligible_candidates\": 2,\n"
            "  \"candidate_pool_size\": 3,\n  \"pool_coverage_count\": 4,\n  \"analysis_batch_size\": 5,\n"
            "  \"leaderboard_candidates\": 6,\n  \"qualified_count\": 7,\n  \"addresses\": [\n    {\n" +
                ranked + "    },\n    {\n" + unlisted + "    }\n  ]\n}");
}

TEST(SearchState, LoadFailures) {
  testkit::TempDir tmp("qm-sms-state");
  const fs::path file = tmp.path() / "state.json";
  const std::string corrupt = "状态文件损坏，请先保留现场再处理: " + file.string();
  struct Case {
    std::string text;
    std::string message;
  };
  // Each row breaks one rule: empty input, a missing version, an unknown top-level key, a repeated
  // key, an array where an object belongs, and null for a number. All of these share the
  // corrupt-file message. An unsupported version has its own message, and the byte 0xff, which is
  // never valid UTF-8, is reported as a read failure instead.
  const std::vector<Case> cases = {
      {"", corrupt},
      {"{}", corrupt},  // version is required
      {R"({"version":1,"extra":0})", corrupt},
      {R"({"version":1,"version":1})", corrupt},
      {R"({"version":1,"cursors":[]})", corrupt},
      {R"({"version":1,"discovered":[{"score":null}]})", corrupt},
      {R"({"version":2})", "不支持的状态版本 2，当前仅支持版本 1；已保留原状态文件"},
      {"\xff", "读取状态失败: " + file.string()},
  };
  for (const auto& c : cases) {
    testkit::write_file(file, c.text);
    auto r = PersistentState::load(file);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
    EXPECT_EQ(testkit::read_file(file), c.text);  // left as it was
  }
  // Unknown keys inside records are skipped.
  testkit::write_file(file, R"({"version":1,"cursors":{"0xa":{"initialized":true,"later":1}},)"
                            R"("discovered":[{"address":"0xa","later":[1]}]})");
  auto lenient = PersistentState::load(file);
  ASSERT_TRUE(lenient) << lenient.error().display();
  EXPECT_TRUE(lenient->cursors.at("0xa").initialized);
  EXPECT_EQ(lenient->discovered.at(0).address, "0xa");
}

TEST(SearchState, OlderKeysAreReadThenDropped) {
  testkit::TempDir tmp("qm-sms-state");
  const fs::path file = tmp.path() / "state.json";
  // Both keys are still accepted at the top level, where any other unknown key makes the load
  // fail. The unknown key inside the signal record is skipped like those in other records.
  testkit::write_file(file, R"({"version":1,"recent_signals":[{"coin":"BTC","price":1.5,"unknown":0}],)"
                            R"("consensus_checkpoints":{"k":{"sent_at_ms":1,"signature":"s"}}})");
  auto st = PersistentState::load(file);
  ASSERT_TRUE(st) << st.error().display();
  EXPECT_TRUE(st->recent_signals.empty());
  EXPECT_TRUE(st->consensus_checkpoints.empty());
  ASSERT_TRUE(st->save(file));
  EXPECT_EQ(testkit::read_file(file).find("recent_signals"), std::string::npos);
  // Their form must still be valid.
  testkit::write_file(file, R"({"version":1,"recent_signals":[{"price":"x"}]})");
  // The values would be dropped anyway, yet a string where the price number belongs still fails
  // the whole load.
  EXPECT_FALSE(PersistentState::load(file));
}

TEST(SearchState, SaveRefusesWhatItCouldNotLoadAgain) {
  testkit::TempDir tmp("qm-sms-state");
  const fs::path file = tmp.path() / "state.json";
  testkit::write_file(file, "old");
  PersistentState st;
  // Saving applies the same version rule, with the same message, as loading does.
  st.version = 2;
  auto v = st.save(file);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "不支持的状态版本 2，当前仅支持版本 1；已保留原状态文件");
  st.version = 1;
  st.discovered = {sample_ranked()};
  // JSON has no form for NaN, so the save must fail during encoding, before the target is touched.
  st.discovered[0].metrics.win_rate = std::nan("");
  auto nf = st.save(file);
  ASSERT_FALSE(nf);
  EXPECT_EQ(nf.error().message, "序列化 JSON 失败");
  // After both refusals the target still holds its first content.
  EXPECT_EQ(testkit::read_file(file), "old");
  // An infinite profit factor is optional: written as null, it reads back as absent.
  st.discovered[0].metrics.win_rate = 0.5;
  st.discovered[0].metrics.profit_factor = INFINITY;
  ASSERT_TRUE(st.save(file));
  auto back = PersistentState::load(file);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->discovered[0].metrics.profit_factor);
}

TEST(SearchState, SaveGoesThroughAFreshTemporaryFile) {
  testkit::TempDir tmp("qm-sms-state");
  // The suffix takes the place of the extension, so "state.json" and "state" both lead to
  // "state.json.tmp". Two such targets in one folder would share a temporary name.
  EXPECT_EQ(temporary_path("data/state.json"), fs::path("data/state.json.tmp"));
  EXPECT_EQ(temporary_path("rankings.json"), fs::path("rankings.json.tmp"));
  EXPECT_EQ(temporary_path("state"), fs::path("state.json.tmp"));
  // A link planted at the temporary name is never written through.
  const fs::path victim = tmp.path() / "victim";
  testkit::write_file(victim, "keep");
  // The target saved below is named "state", so its temporary name is exactly this link. The save
  // must replace the link itself and leave the file it points to alone.
  fs::create_symlink(victim, tmp.path() / "state.json.tmp");
  ASSERT_TRUE(PersistentState{}.save(tmp.path() / "state"));
  EXPECT_EQ(testkit::read_file(victim), "keep");
  EXPECT_TRUE(testkit::read_file(tmp.path() / "state").starts_with("{\n  \"version\": 1"));
  // A folder that cannot be created.
  testkit::write_file(tmp.path() / "plain", "x");
  // "plain" is an ordinary file, so no folder can be made beneath it. The message names the folder
  // that was wanted, not the state file.
  auto r = PersistentState{}.save(tmp.path() / "plain" / "sub" / "state.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "创建数据目录失败: " + (tmp.path() / "plain" / "sub").string());
  // A target that is a non-empty folder cannot be replaced.
  testkit::write_file(tmp.path() / "dir.json" / "x", "x");
  auto rename = PersistentState{}.save(tmp.path() / "dir.json");
  ASSERT_FALSE(rename);
  EXPECT_EQ(rename.error().message, "替换文件失败: " + (tmp.path() / "dir.json").string());
}

TEST(RankingFile, LenientRecordsAndExactForm) {
  // The report accepts an unknown top-level key, while the state file refuses one. An empty record
  // loads as a default candidate.
  auto empty = json_io::from_text<RankingReport>(R"({"addresses":[{}],"later":1})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->addresses.at(0), RankedAddress{});
  EXPECT_FALSE(empty->addresses[0].analysis_run_id);
  RankingReport r;
  r.generated_at_ms = 9;
  r.qualified_count = 1;
  r.addresses = {RankedAddress{}};
  const std::string text = to_json(r);
  EXPECT_TRUE(text.starts_with("{\n  \"generated_at_ms\": 9,\n  \"leaderboard_total\": 0,")) << text;
  EXPECT_NE(text.find("\"analysis_run_id\": null,\n      \"analysis_schema_version\": 0,"), std::string::npos);
  EXPECT_NE(text.find("      \"metrics\": {\n        \"sample_start_ms\": 0,"), std::string::npos);

  testkit::TempDir tmp("qm-sms-rank");
  ASSERT_TRUE(r.save(tmp.path() / "rankings.json"));
  auto back = json_io::from_text<RankingReport>(testkit::read_file(tmp.path() / "rankings.json"));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, r);
  // An infinite score makes the save fail, unlike an infinite profit factor, which is written as
  // null. The score is not optional: the last check shows that a null score could not be read
  // back.
  r.addresses[0].score = -INFINITY;
  auto refused = r.save(tmp.path() / "rankings.json");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "序列化 JSON 失败");
  EXPECT_FALSE(json_io::from_text<RankingReport>(R"({"addresses":[{"score":null}]})"));
}

}  // namespace
