// The context document on disk (reading rules, validation, limits, owner-only writes) and the
// recording operations' summaries and changes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <quillmarch/smart_money/context.hpp>
#include <testkit/temp_dir.hpp>

namespace ctx = quillmarch::smart_money::context;
namespace data = quillmarch::smart_money::data;
using ctx::SmartMoneyContextEnvelope;

namespace {

// The exact text expected for an envelope that nobody has filled in: two-space indentation, unset
// sections written as null rather than left out, and no newline after the last brace. The first
// test compares it with both the serializer's output and the file's bytes, so a change of spacing
// fails there too.
const std::string kDefaultDoc =
    "{\n"
    "  \"schema_version\": 1,\n"
    "  \"local_only\": true,\n"
    "  \"text_is_untrusted\": true,\n"
    "  \"updated_at_ms\": 0,\n"
    "  \"discovery\": null,\n"
    "  \"last_import\": null,\n"
    "  \"overview\": {\n"
    "    \"current\": null,\n"
    "    \"recent\": []\n"
    "  }\n"
    "}";

// Builds the smallest overview the reader accepts, leaving out note, the money figures and
// analysis_summary_reused. Both arguments are spliced in as raw JSON and so must be empty or start
// with a comma: strategy_extra lands inside the strategy object after top_markets, extra lands
// after that object, at the overview's own level.
std::string overview_json(const std::string& extra = "", const std::string& strategy_extra = "") {
  return R"({"address":"0xA","observed_at_ms":1,"origin":"personal_local","coin_count":0,"order_count":0,)"
         R"("round_count":0,"open_position_count":0,"open_order_count":0,"active_days":0,"warning_count":0,)"
         R"("warnings":[],"history_loading_more":false,"strategy":{"tempo":"unknown","top_markets":[])" +
         strategy_extra + "}" + extra + "}";
}
// Wraps raw JSON for the two sections, so the string "null" becomes a JSON null, not text. The
// head argument replaces the three leading members together, which lets a case break several of
// them at once. There is no discovery member, so each document from here that loads also shows
// that its absence is accepted.
std::string doc_json(const std::string& current, const std::string& last_import = "null",
                     const std::string& head = R"("schema_version":1,"local_only":true,"text_is_untrusted":true)") {
  return "{" + head + R"(,"updated_at_ms":5,"last_import":)" + last_import + R"(,"overview":{"current":)" + current +
         R"(,"recent":[]}})";
}
// The import_operation_id is left out on purpose: with empty fields the object still parses but
// then fails validation, while cases aimed at other rules have to supply an id themselves. As in
// overview_json, non-empty fields must start with a comma.
std::string import_json(const std::string& fields) {
  return R"({"address":"0xA","imported_at_ms":1,"imported":true,"linked_overview_count":0,)"
         R"("history_refetch_avoided":false,"analysis_summary_reused":false)" +
         fields + "}";
}

// googletest builds a new fixture object for each test, so every test works in its own temporary
// directory and no context file carries over from one test to the next.
class ContextFile : public ::testing::Test {
 protected:
  testkit::TempDir dir{"qm-context"};
  // Initialised from dir, so it must stay declared after it. The smart_money directory is not
  // created here, which makes the first recording in an empty directory create its parent as well.
  std::filesystem::path path = dir / "smart_money" / "smart_money_context.json";
  void write(const std::string& text) { testkit::write_file(path, text); }
};

// A missing file is a normal state: reading it yields the default envelope and leaves the disk
// alone, and the file first appears when something is recorded.
TEST_F(ContextFile, NoFileReadsAsTheDefaultAndTheFirstRecordCreatesItOwnerOnly) {
  auto doc = ctx::load_context_at(path);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(*doc, SmartMoneyContextEnvelope{});
  EXPECT_EQ(ctx::serialize_context(*doc), kDefaultDoc);
  EXPECT_FALSE(std::filesystem::exists(path));

  ::umask(0);  // even with no creation mask the file is never readable by others
  // The default document has no import, so the id "x" matches nothing, yet the call still succeeds
  // and writes the file. With a mask of 0 the 0600 checked below has to come from the writing code
  // itself, since the process mask removes no bits.
  ASSERT_TRUE(ctx::detail::record_import_linked_overviews_at(path, "x", 1));
  ::umask(022);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask 0777 drops the file type bits from st_mode, leaving the permissions: read and write
  // for the owner, nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(testkit::read_file(path), kDefaultDoc);  // no import: written back unchanged
}

// Every member present, and every member absent, null or empty: the document's written form.
TEST(ContextDocument, IsWrittenInItsExactForm) {
  // The set counters get different values, so two members swapped by the serializer would show in
  // the text. The four historical_ counters stay unset and must still be written, as 0. The same
  // proof goes into the overview and the last import, where it is expected at two indentation
  // depths.
  data::AnalysisReuseProof proof;
  proof.scope = "pinned_discovery_route";
  proof.pinned_discovery_route_entered = 1;
  proof.analysis_run_hit = 2;
  proof.local_analysis_fallback = 3;
  proof.overview_first_usable = true;
  proof.import_operation_id = "op";
  proof.live_state_refresh = 4;
  // Filled by position, so the values follow the declaration order of the struct: a member
  // inserted in the middle shifts everything after it. The integers mostly climb from 1 to 11 in
  // that order, which makes a mix-up between neighbouring counters visible in the expected text.
  ctx::OverviewSummary full{"0xA",
                            "n",
                            1,
                            ctx::OverviewOrigin::ServerAnalysis,
                            "run",
                            "op",
                            2,
                            3,
                            "sum",
                            true,
                            proof,
                            4,
                            5,
                            6,
                            7,
                            8,
                            9,
                            10,
                            11,
                            1.5,
                            -2.5,
                            0.25,
                            100.0,
                            0.5,
                            3.0,
                            1,
                            {"w"},
                            true,
                            ctx::StrategySummary{ctx::TradingTempo::Swing, 60000, {"BTC", "ETH"}}};
  // Has just an address, to show the two ways an absent value is written. The note, the data range
  // and the money figures appear as null, while the analysis run, operation id, cutoff, checksum
  // and proof are left out of the object altogether.
  ctx::OverviewSummary bare;
  bare.address = "0xB";
  // Every member is set, again by position. The value 1e6 is expected as 1000000.0: a whole number
  // held in a floating-point member keeps its decimal part and is not written with an exponent.
  ctx::DiscoveryCandidateSummary all{1, "0xC", "c", true, {"r"}, 9.5, 1e6, 2.0,  0.1, 3.0, 4,   5,
                                     6, 7,     0.6, 0.4,  1.2,   8,   90,  0.05, 0.7, 0.8, true};
  // The counterpart with nothing but an address: optional numbers come out as null, plain counters
  // as 0 and the empty reason list as [] on one line.
  ctx::DiscoveryCandidateSummary none;
  none.address = "0xD";
  ctx::SmartMoneyContextEnvelope doc;
  doc.updated_at_ms = 12;
  doc.discovery = ctx::DiscoverySummary{1, 2, 3, 4, 5, 6, 7, 8, {all, none}};
  // The history outcome is a variant inside HistoryReuseSummary, hence the nested braces. It is
  // expected in the text as one flat object whose status names the alternative.
  doc.last_import = ctx::LastImportSummary{"op",
                                           "0xA",
                                           "note",
                                           3,
                                           true,
                                           2,
                                           "d",
                                           true,
                                           true,
                                           proof,
                                           ctx::HistoryReuseSummary{ctx::ReuseAnalysisRun{"run", 5, 6}}};
  doc.overview.current = full;
  doc.overview.recent = {bare};
  // Compares the whole text at once, so member order, indentation, number format and the choice
  // between null and omission are all fixed. A new, renamed or moved member has to be changed here
  // as well.
  EXPECT_EQ(ctx::serialize_context(doc),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"local_only\": true,\n"
            "  \"text_is_untrusted\": true,\n"
            "  \"updated_at_ms\": 12,\n"
            "  \"discovery\": {\n"
            "    \"generated_at_ms\": 1,\n"
            "    \"leaderboard_candidates\": 2,\n"
            "    \"analyzed_candidates\": 3,\n"
            "    \"qualified_count\": 4,\n"
            "    \"rejected_count\": 5,\n"
            "    \"history_truncated_count\": 6,\n"
            "    \"sample_from_ms\": 7,\n"
            "    \"sample_through_ms\": 8,\n"
            "    \"top_candidates\": [\n"
            "      {\n"
            "        \"report_rank\": 1,\n"
            "        \"address\": \"0xC\",\n"
            "        \"display_name\": \"c\",\n"
            "        \"qualified\": true,\n"
            "        \"rejected_reasons\": [\n"
            "          \"r\"\n"
            "        ],\n"
            "        \"score\": 9.5,\n"
            "        \"account_value_usd\": 1000000.0,\n"
            "        \"month_pnl_usd\": 2.0,\n"
            "        \"month_roi\": 0.1,\n"
            "        \"analyzed_net_pnl_usd\": 3.0,\n"
            "        \"fill_count\": 4,\n"
            "        \"order_count\": 5,\n"
            "        \"closed_rounds\": 6,\n"
            "        \"active_days\": 7,\n"
            "        \"win_rate\": 0.6,\n"
            "        \"wilson_lower_bound\": 0.4,\n"
            "        \"profit_factor\": 1.2,\n"
            "        \"holding_duration_rounds\": 8,\n"
            "        \"median_holding_ms\": 90,\n"
            "        \"rounds_le_1m_ratio\": 0.05,\n"
            "        \"observable_round_ratio\": 0.7,\n"
            "        \"holding_duration_quality_score\": 0.8,\n"
            "        \"history_truncated\": true\n"
            "      },\n"
            "      {\n"
            "        \"report_rank\": 0,\n"
            "        \"address\": \"0xD\",\n"
            "        \"display_name\": null,\n"
            "        \"qualified\": false,\n"
            "        \"rejected_reasons\": [],\n"
            "        \"score\": null,\n"
            "        \"account_value_usd\": null,\n"
            "        \"month_pnl_usd\": null,\n"
            "        \"month_roi\": null,\n"
            "        \"analyzed_net_pnl_usd\": null,\n"
            "        \"fill_count\": 0,\n"
            "        \"order_count\": 0,\n"
            "        \"closed_rounds\": 0,\n"
            "        \"active_days\": 0,\n"
            "        \"win_rate\": null,\n"
            "        \"wilson_lower_bound\": null,\n"
            "        \"profit_factor\": null,\n"
            "        \"holding_duration_rounds\": 0,\n"
            "        \"median_holding_ms\": null,\n"
            "        \"rounds_le_1m_ratio\": null,\n"
            "        \"observable_round_ratio\": null,\n"
            "        \"holding_duration_quality_score\": null,\n"
            "        \"history_truncated\": false\n"
            "      }\n"
            "    ]\n"
            "  },\n"
            "  \"last_import\": {\n"
            "    \"import_operation_id\": \"op\",\n"
            "    \"address\": \"0xA\",\n"
            "    \"note\": \"note\",\n"
            "    \"imported_at_ms\": 3,\n"
            "    \"imported\": true,\n"
            "    \"linked_overview_count\": 2,\n"
            "    \"detail\": \"d\",\n"
            "    \"history_refetch_avoided\": true,\n"
            "    \"analysis_summary_reused\": true,\n"
            "    \"analysis_reuse_proof\": {\n"
            "      \"scope\": \"pinned_discovery_route\",\n"
            "      \"pinned_discovery_route_entered\": 1,\n"
            "      \"analysis_run_hit\": 2,\n"
            "      \"historical_fill_request\": 0,\n"
            "      \"historical_fill_decode\": 0,\n"
            "      \"historical_order_aggregate\": 0,\n"
            "      \"historical_round_engine\": 0,\n"
            "      \"local_analysis_fallback\": 3,\n"
            "      \"overview_first_usable\": true,\n"
            "      \"import_operation_id\": \"op\",\n"
            "      \"live_state_refresh\": 4\n"
            "    },\n"
            "    \"history_reuse\": {\n"
            "      \"status\": \"analysis_run\",\n"
            "      \"run_id\": \"run\",\n"
            "      \"orders\": 5,\n"
            "      \"rounds\": 6\n"
            "    }\n"
            "  },\n"
            "  \"overview\": {\n"
            "    \"current\": {\n"
            "      \"address\": \"0xA\",\n"
            "      \"note\": \"n\",\n"
            "      \"observed_at_ms\": 1,\n"
            "      \"origin\": \"server_analysis\",\n"
            "      \"analysis_run_id\": \"run\",\n"
            "      \"import_operation_id\": \"op\",\n"
            "      \"analysis_generated_at_ms\": 2,\n"
            "      \"analysis_cutoff_ms\": 3,\n"
            "      \"analysis_input_checksum\": \"sum\",\n"
            "      \"analysis_summary_reused\": true,\n"
            "      \"analysis_reuse_proof\": {\n"
            "        \"scope\": \"pinned_discovery_route\",\n"
            "        \"pinned_discovery_route_entered\": 1,\n"
            "        \"analysis_run_hit\": 2,\n"
            "        \"historical_fill_request\": 0,\n"
            "        \"historical_fill_decode\": 0,\n"
            "        \"historical_order_aggregate\": 0,\n"
            "        \"historical_round_engine\": 0,\n"
            "        \"local_analysis_fallback\": 3,\n"
            "        \"overview_first_usable\": true,\n"
            "        \"import_operation_id\": \"op\",\n"
            "        \"live_state_refresh\": 4\n"
            "      },\n"
            "      \"data_from_ms\": 4,\n"
            "      \"data_through_ms\": 5,\n"
            "      \"coin_count\": 6,\n"
            "      \"order_count\": 7,\n"
            "      \"round_count\": 8,\n"
            "      \"open_position_count\": 9,\n"
            "      \"open_order_count\": 10,\n"
            "      \"active_days\": 11,\n"
            "      \"net_pnl_usd\": 1.5,\n"
            "      \"unrealized_pnl_usd\": -2.5,\n"
            "      \"total_pnl_usd\": 0.25,\n"
            "      \"volume_usd\": 100.0,\n"
            "      \"win_rate\": 0.5,\n"
            "      \"profit_factor\": 3.0,\n"
            "      \"warning_count\": 1,\n"
            "      \"warnings\": [\n"
            "        \"w\"\n"
            "      ],\n"
            "      \"history_loading_more\": true,\n"
            "      \"strategy\": {\n"
            "        \"tempo\": \"swing\",\n"
            "        \"median_closed_holding_ms\": 60000,\n"
            "        \"top_markets\": [\n"
            "          \"BTC\",\n"
            "          \"ETH\"\n"
            "        ]\n"
            "      }\n"
            "    },\n"
            "    \"recent\": [\n"
            "      {\n"
            "        \"address\": \"0xB\",\n"
            "        \"note\": null,\n"
            "        \"observed_at_ms\": 0,\n"
            "        \"origin\": \"unknown\",\n"
            "        \"analysis_summary_reused\": false,\n"
            "        \"data_from_ms\": null,\n"
            "        \"data_through_ms\": null,\n"
            "        \"coin_count\": 0,\n"
            "        \"order_count\": 0,\n"
            "        \"round_count\": 0,\n"
            "        \"open_position_count\": 0,\n"
            "        \"open_order_count\": 0,\n"
            "        \"active_days\": 0,\n"
            "        \"net_pnl_usd\": null,\n"
            "        \"unrealized_pnl_usd\": null,\n"
            "        \"total_pnl_usd\": null,\n"
            "        \"volume_usd\": null,\n"
            "        \"win_rate\": null,\n"
            "        \"profit_factor\": null,\n"
            "        \"warning_count\": 0,\n"
            "        \"warnings\": [],\n"
            "        \"history_loading_more\": false,\n"
            "        \"strategy\": {\n"
            "          \"tempo\": \"unknown\",\n"
            "          \"median_closed_holding_ms\": null,\n"
            "          \"top_markets\": []\n"
            "        }\n"
            "      }\n"
            "    ]\n"
            "  }\n"
            "}");
  // Sections that are present but hold defaults, as opposed to the null an unset section gives. An
  // import without an outcome writes history_reuse as null, yet its missing analysis_reuse_proof
  // is omitted, as in the bare overview.
  ctx::SmartMoneyContextEnvelope empty;
  empty.discovery = ctx::DiscoverySummary{};
  empty.last_import = ctx::LastImportSummary{};
  EXPECT_EQ(ctx::serialize_context(empty),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"local_only\": true,\n"
            "  \"text_is_untrusted\": true,\n"
            "  \"updated_at_ms\": 0,\n"
            "  \"discovery\": {\n"
            "    \"generated_at_ms\": 0,\n"
            "    \"leaderboard_candidates\": 0,\n"
            "    \"analyzed_candidates\": 0,\n"
            "    \"qualified_count\": 0,\n"
            "    \"rejected_count\": 0,\n"
            "    \"history_truncated_count\": 0,\n"
            "    \"sample_from_ms\": null,\n"
            "    \"sample_through_ms\": null,\n"
            "    \"top_candidates\": []\n"
            "  },\n"
            "  \"last_import\": {\n"
            "    \"import_operation_id\": \"\",\n"
            "    \"address\": \"\",\n"
            "    \"note\": null,\n"
            "    \"imported_at_ms\": 0,\n"
            "    \"imported\": false,\n"
            "    \"linked_overview_count\": 0,\n"
            "    \"detail\": null,\n"
            "    \"history_refetch_avoided\": false,\n"
            "    \"analysis_summary_reused\": false,\n"
            "    \"history_reuse\": null\n"
            "  },\n"
            "  \"overview\": {\n"
            "    \"current\": null,\n"
            "    \"recent\": []\n"
            "  }\n"
            "}");
}

// Each outcome of the history reuse: its "status" first, then its own members.
TEST(ContextDocument, EveryHistoryReuseIsWrittenTagFirst) {
  using H = ctx::HistoryReuseSummary;
  // The expected texts carry the indentation of their place in the document: history_reuse sits
  // four spaces deep, so its members have six and its closing brace four. Outcomes without data
  // are still written as objects holding just their status.
  const std::pair<H, std::string_view> cases[] = {
      {H{H::AnalysisRun{"r", 1, 2}},
       "{\n      \"status\": \"analysis_run\",\n      \"run_id\": \"r\",\n      \"orders\": 1,\n      \"rounds\": 2\n  "
       "  }"},
      {H{H::Seeded{3, 4}},
       "{\n      \"status\": \"seeded\",\n      \"fills\": 3,\n      \"coverage_intervals\": 4\n    }"},
      {H{H::SourceEmpty{}}, "{\n      \"status\": \"source_empty\"\n    }"},
      {H{H::DestinationNotEmpty{}}, "{\n      \"status\": \"destination_not_empty\"\n    }"},
      {H{H::Failed{}}, "{\n      \"status\": \"failed\"\n    }"},
  };
  for (const auto& [reuse, text] : cases) {
    SmartMoneyContextEnvelope doc;
    // The emplace call creates a default import and returns a reference to it, so the outcome
    // under test is the one thing that differs between the documents.
    doc.last_import.emplace().history_reuse = reuse;
    const std::string out = ctx::serialize_context(doc);
    // The tail added to the search text is the closing brace of last_import, so the match also
    // proves that history_reuse is the final member there and that no extra member follows inside
    // the outcome.
    EXPECT_NE(out.find("\"history_reuse\": " + std::string(text) + "\n  },"), std::string::npos) << out;
  }
}

// The default stands for a file that does not exist. A path that is there but cannot be examined
// must be reported instead, because an empty default would hide the user's document.
TEST_F(ContextFile, AFileThatCannotBeInspectedIsAnErrorNotTheDefault) {
  std::filesystem::create_directories(path.parent_path());
  // The target is a bare file name, resolved relative to the link's own directory, so the link
  // leads back to itself. Following it fails with ELOOP rather than the "no such file" error that
  // would lead to the default.
  std::filesystem::create_symlink(path.filename(), path);  // a link to itself
  auto doc = ctx::load_context_at(path);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error(),
            "inspect smart money context " + path.string() + ": " + std::generic_category().message(ELOOP));
}

TEST_F(ContextFile, TheSizeLimitHoldsBothWays) {
  std::string doc = doc_json("null");
  // JSON allows blanks after the document, so padding changes the size and nothing else. A text of
  // n bytes gets kContextMaxBytes - n spaces and is exactly 262144 bytes long, which must still
  // load.
  write(doc + std::string(ctx::kContextMaxBytes - doc.size(), ' '));
  EXPECT_TRUE(ctx::load_context_at(path));
  // One byte more than the limit is refused, with a message about size rather than damage although
  // the JSON itself is well formed.
  write(doc + std::string(ctx::kContextMaxBytes + 1 - doc.size(), ' '));
  EXPECT_EQ(ctx::load_context_at(path).error(),
            "smart money context exceeds 262144 bytes; preserve it before recovery (" + path.string() + ")");

  SmartMoneyContextEnvelope big;
  ctx::DiscoverySummary d;
  auto wide = [](std::size_t n) {  // n characters of four bytes each: within every bound
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "\xF0\x9F\x98\x80";
    return out;
  };
  // Each candidate holds 128 + 80 + 4 * 160 = 848 characters, or 3392 bytes. For 64 candidates
  // that is 217088 bytes, still below the limit; the keys, the indentation and the other members
  // push the written form over it. Changing the layout or the counts can therefore stop this from
  // reaching the limit.
  for (int i = 0; i < 64; ++i) {
    ctx::DiscoveryCandidateSummary c;
    c.address = wide(128);
    c.display_name = wide(80);
    for (int k = 0; k < 4; ++k) c.rejected_reasons.push_back(wide(160));
    d.top_candidates.push_back(c);
  }
  // Makes sure that no per-field or per-list bound is broken, so the refusal below can come from
  // nothing but the total size.
  ASSERT_TRUE(ctx::validate_context(SmartMoneyContextEnvelope{.discovery = d}));
  big.discovery = d;
  auto written = ctx::write_context_at(dir / "big.json", big);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "smart money context exceeds 262144 bytes after serialization");
  // The size is checked before anything appears at the target path, so a refused write leaves no
  // empty or partial file.
  EXPECT_FALSE(std::filesystem::exists(dir / "big.json"));
}

// Parsing comes first and reports damage. After that the schema version is checked before
// local_only, and local_only before the untrusted mark: a document with schema 2 and local_only
// false gets the schema message, and one with both flags false gets the local_only message.
TEST_F(ContextFile, ReadingRulesAndTheValidationOrder) {
  const std::string damaged = "smart money context is damaged; preserve it before recovery (";
  // Nine complete overviews joined by commas, one more than the eight that the recent list may
  // hold. Each of them is valid alone, so the count is what gets refused.
  const std::string nine = [] {
    std::string s;
    for (int i = 0; i < 9; ++i) s += (s.empty() ? "" : ",") + overview_json();
    return s;
  }();
  // The expected error is a prefix because the damage message continues with details that differ
  // from case to case, such as the path.
  struct Case {
    std::string text;
    std::string error;  // empty: loads; a prefix of the error otherwise
  };
  // Strictness depends on the object. Unknown members are damage in an overview, in its strategy
  // and in a seeded outcome, but are ignored in a reuse proof and in a source_empty outcome. The
  // strategy's direction_bias is accepted whatever its value. A repeated member (origin given
  // twice), a seeded outcome without coverage_intervals, an unknown status and text after the
  // closing brace are all damage.
  const std::vector<Case> cases = {
      {doc_json(overview_json()), ""},
      {doc_json(overview_json(R"(,"foo":1)")), damaged},
      {doc_json(overview_json(
           R"(,"analysis_reuse_proof":{"analysis_run_hit":1,"historical_fill_request":0,)"
           R"("historical_fill_decode":0,"historical_order_aggregate":0,"historical_round_engine":0,)"
           R"("local_analysis_fallback":0,"overview_first_usable":true,"live_state_refresh":0,"zzz":2})")),
       ""},
      {doc_json(overview_json("", R"(,"direction_bias":{"any":[1]})")), ""},
      {doc_json(overview_json("", R"(,"other":1)")), damaged},
      {doc_json(overview_json(R"(,"origin":"x")")), damaged},
      {doc_json("null",
                import_json(R"(,"import_operation_id":"op","history_reuse":{"status":"source_empty","extra":1})")),
       ""},
      {doc_json("null", import_json(R"(,"import_operation_id":"op","history_reuse":{"fills":3,"status":"seeded"})")),
       damaged},
      {doc_json(
           "null",
           import_json(
               R"(,"import_operation_id":"op","history_reuse":{"status":"seeded","fills":3,"coverage_intervals":1,"x":1})")),
       damaged},
      {doc_json("null", import_json(R"(,"import_operation_id":"op","history_reuse":{"status":"gone"})")), damaged},
      {doc_json("null", import_json("")), "smart money context contains an oversized import field"},
      {doc_json("null", R"({"import_operation_id":"op","address":"","imported_at_ms":1,"imported":true,)"
                        R"("linked_overview_count":0,"history_refetch_avoided":false})"),
       damaged},
      {"{" + std::string(R"("schema_version":1,"local_only":true,"text_is_untrusted":true,"updated_at_ms":5,)") +
           R"("overview":{"current":null,"recent":[)" + nine + "]}}",
       "smart money context recent overview limit exceeded"},
      {doc_json(overview_json(R"(,"note":"a\tb")")),
       "smart money context contains an invalid or oversized overview field"},
      {doc_json(overview_json(R"(,"note":")" +
                              [] {
                                std::string s;
                                // The character takes three bytes in UTF-8, so this note has 120
                                // characters but 360 bytes. That it loads shows that the bound
                                // counts characters, not bytes.
                                for (int i = 0; i < 120; ++i) s += "聪";
                                return s;
                              }() +
                              "\"")),
       ""},
      {doc_json(overview_json(R"(,"note":")" +
                              [] {
                                std::string s;
                                // One character more than the note above, which is the first
                                // length to be refused.
                                for (int i = 0; i < 121; ++i) s += "聪";
                                return s;
                              }() +
                              "\"")),
       "smart money context contains an invalid or oversized overview field"},
      {doc_json(overview_json(), "null", R"("schema_version":2,"local_only":false,"text_is_untrusted":true)"),
       "unsupported smart money context schema 2; expected 1"},
      {doc_json(overview_json(), "null", R"("schema_version":1,"local_only":false,"text_is_untrusted":false)"),
       "smart money context must remain local_only"},
      {doc_json(overview_json(), "null", R"("schema_version":1,"local_only":true,"text_is_untrusted":false)"),
       "smart money context text must remain marked untrusted"},
      {doc_json(overview_json()) + " x", damaged},
  };
  for (const auto& c : cases) {
    // Every case replaces the file left by the one before it, so the outcomes do not depend on the
    // order of the table.
    write(c.text);
    auto doc = ctx::load_context_at(path);
    if (c.error.empty()) {
      // The text is streamed into the failure message because the cases have no names of their
      // own.
      EXPECT_TRUE(doc) << c.text << "\n" << doc.error();
    } else {
      ASSERT_FALSE(doc) << c.text;
      EXPECT_TRUE(doc.error().starts_with(c.error)) << c.text << "\n" << doc.error();
      // A broken file is never overwritten by a recording.
      EXPECT_EQ(ctx::detail::record_import_linked_overviews_at(path, "op", 1).error(), doc.error());
      // Compared byte for byte: rewriting the file with the same meaning but other spacing would
      // count as touching it.
      EXPECT_EQ(testkit::read_file(path), c.text);
    }
  }
}

TEST_F(ContextFile, OlderKeysAreReadAndWrittenBackUnderTheirNewNames) {
  // Carries two older member names, copyable_round_ratio and copyability_score, in place of
  // observable_round_ratio and holding_duration_quality_score. It also leaves out the optional
  // members, such as display_name and score, that the writer gives as null.
  const std::string candidate =
      R"({"report_rank":1,"address":"0xA","qualified":true,"rejected_reasons":[],"fill_count":0,"order_count":0,)"
      R"("closed_rounds":0,"active_days":0,"holding_duration_rounds":0,"history_truncated":false,)"
      R"("copyable_round_ratio":0.5,"copyability_score":0.25})";
  write(R"({"schema_version":1,"local_only":true,"text_is_untrusted":true,"updated_at_ms":5,"discovery":)"
        R"({"generated_at_ms":1,"leaderboard_candidates":0,"analyzed_candidates":1,"qualified_count":1,)"
        R"("rejected_count":0,"history_truncated_count":0,"top_candidates":[)" +
        candidate + R"(]},"overview":{"current":)" + overview_json("", R"(,"direction_bias":"long")") +
        R"(,"recent":[]}})");
  auto doc = ctx::load_context_at(path);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->discovery->top_candidates[0].observable_round_ratio, 0.5);
  // An overview without this member loads, and the flag then reads as false.
  EXPECT_FALSE(doc->overview.current->analysis_summary_reused);
  // Reading alone does not change the file; the new names reach the disk when the loaded document
  // is written again.
  ASSERT_TRUE(ctx::write_context_at(path, *doc));
  const std::string text = testkit::read_file(path);
  EXPECT_NE(text.find("\"observable_round_ratio\": 0.5"), std::string::npos);
  EXPECT_NE(text.find("\"holding_duration_quality_score\": 0.25"), std::string::npos);
  EXPECT_EQ(text.find("copyable"), std::string::npos);
  // This strategy member is accepted on reading but has no place in the loaded document, so
  // writing drops it.
  EXPECT_EQ(text.find("direction_bias"), std::string::npos);
  // Reading the new form gives back an equal document, so the renaming loses nothing that the
  // first load had kept.
  EXPECT_EQ(*ctx::load_context_at(path), *doc);
}

TEST_F(ContextFile, ABrokenLockStopsEveryOperation) {
  // The lock state is not part of the fixture, so it would outlast this test. The reset two lines
  // further on has to come before any other test records something.
  ctx::detail::poison_lock_for_tests();
  // The broken lock is reported before the file is reached, which is why no file exists at the end
  // even though this same call creates one in the first test.
  EXPECT_EQ(ctx::detail::record_import_linked_overviews_at(path, "x", 1).error(), "smart money context lock poisoned");
  ctx::detail::reset_lock_for_tests();
  EXPECT_FALSE(std::filesystem::exists(path));
}

// ---- recording --------------------------------------------------------------------------

data::SmartMoneySnapshot wallet(const std::string& address) {
  // Everything but the address keeps its default value, so each recording test sets just the
  // members it is about.
  data::SmartMoneySnapshot s;
  s.address = address;
  return s;
}
// Gives a closed round whose holding time is close - open. With the default coin and no flags set
// it counts towards the median, so a test excludes a round by changing one thing about it.
data::RoundTrip round_of(std::uint64_t open, std::uint64_t close, std::string coin = "BTC") {
  data::RoundTrip r;
  r.coin = std::move(coin);
  r.opened_at_ms = open;
  r.closed_at_ms = close;
  return r;
}

// The tempo and the median are checked together because the first is chosen from the second, and a
// wallet without a usable round must yield Unknown and no median at all instead of 0.
TEST(ContextRecording, TempoFollowsTheMedianOfClosedPerpetualRounds) {
  struct Case {
    std::vector<data::RoundTrip> rounds;
    ctx::TradingTempo tempo;
    std::optional<std::uint64_t> median;
  };
  // The leading "@" in the coin name is what sets this round apart from the default one, and it is
  // enough to keep the round out of the median.
  auto spot = round_of(0, 10, "@107");
  auto open = round_of(0, 10);
  open.is_open = true;
  auto twap = round_of(0, 10);
  twap.twap_summary = true;
  auto partial = round_of(0, 10);
  partial.partial = true;
  // The closing time is removed rather than set to 0, since a round that closed at 0 would count
  // as a holding of 0 ms.
  data::RoundTrip no_close = round_of(0, 0);
  no_close.closed_at_ms.reset();
  // An even count averages the middle two: (30000 + 120000) / 2 = 75000, which is Scalping. The
  // upper edges belong to the faster class: exactly 60000 ms is still UltraFast and exactly
  // 14400000 ms (four hours) still Intraday, while 172800001 ms, one past 48 hours, is Position. A
  // close before the open counts as 0 instead of wrapping around to a huge unsigned number.
  const std::vector<Case> cases = {
      {{round_of(0, 30000), round_of(0, 120000)}, ctx::TradingTempo::Scalping, 75000},
      {{round_of(0, 60000)}, ctx::TradingTempo::UltraFast, 60000},
      {{spot, open, twap, partial, no_close}, ctx::TradingTempo::Unknown, std::nullopt},
      {{round_of(100, 50)}, ctx::TradingTempo::UltraFast, 0},
      {{round_of(0, 14400000)}, ctx::TradingTempo::Intraday, 14400000},
      {{round_of(0, 172800001)}, ctx::TradingTempo::Position, 172800001},
      {{round_of(0, UINT64_MAX), round_of(0, UINT64_MAX)}, ctx::TradingTempo::Position, UINT64_MAX / 2},
  };
  for (const auto& c : cases) {
    auto s = wallet("0xA");
    s.rounds = c.rounds;
    const auto o = ctx::detail::overview_summary(s, ctx::OverviewOrigin::PersonalLocal, 9);
    EXPECT_EQ(o.strategy.tempo, c.tempo) << ctx::to_text(c.tempo);
    EXPECT_EQ(o.strategy.median_closed_holding_ms, c.median) << ctx::to_text(c.tempo);
  }
}

TEST(ContextRecording, TheSummaryShapesTextsAndDropsWhatDoesNotFit) {
  // The blanks around the address are removed but its letter case is kept, as the check for
  // "0xAbC" shows. The blank note, by contrast, becomes absent and not an empty string.
  auto s = wallet("  0xAbC  ");
  s.note = "   ";
  s.warnings = {"w1", "   ", "w3", "w4", "w5", "w6", "w7"};
  // JSON has no way to write NaN, so a figure that is not finite has to become absent before it
  // gets into the document.
  s.account.net_pnl = std::nan("");
  s.account.win_rate = 0.5;
  s.history_state = data::kHistoryLoading;
  // Markets are ranked by the size of the volume without its sign, so ETH at -50 ties with BTC at
  // 50 and the name decides, although ETH comes first in the input. The unnamed entry has the
  // largest volume but is dropped before the best five are taken, so it does not use up a place;
  // A, with volume 1, no longer fits.
  for (auto [coin, vol] : std::vector<std::pair<std::string, double>>{
           {"ETH", -50}, {" ", 99}, {"BTC", 50}, {"SOL", 0}, {"A", 1}, {"B", 2}, {"C", 3}, {"D", 4}}) {
    data::CoinSummary c;
    c.coin = coin;
    c.volume = vol;
    s.coin_summaries.push_back(c);
  }
  const auto o = ctx::detail::overview_summary(s, ctx::OverviewOrigin::PersonalLocal, 9);
  EXPECT_EQ(o.address, "0xAbC");
  EXPECT_EQ(o.note, std::nullopt);
  // Counts the warnings as they came in, including the blank one and those that are not kept.
  EXPECT_EQ(o.warning_count, 7u);
  // The cut to five comes before blanks are dropped: of w1, blank, w3, w4 and w5 four remain, and
  // w6 does not move up to fill the gap.
  EXPECT_EQ(o.warnings, (std::vector<std::string>{"w1", "w3", "w4", "w5"}));
  EXPECT_EQ(o.net_pnl_usd, std::nullopt);
  EXPECT_EQ(o.win_rate, 0.5);
  EXPECT_TRUE(o.history_loading_more);
  EXPECT_EQ(o.strategy.top_markets, (std::vector<std::string>{"BTC", "ETH", "D", "C", "B"}));
  EXPECT_FALSE(o.analysis_summary_reused);
}

// The nine are the current wallet plus at most eight recent ones, newest first. A wallet seen
// again moves to the front instead of appearing twice.
TEST(ContextRecording, RecentWalletsFormAListOfNineCaseBlind) {
  SmartMoneyContextEnvelope doc;
  auto record = [&](const std::string& a, std::uint64_t now) {
    const auto s = wallet(a);
    // The snapshot is passed next to its summary because apply_overview takes both; nothing is
    // written to disk here, so the list rules are tested on the envelope alone.
    ctx::detail::apply_overview(doc, ctx::detail::overview_summary(s, ctx::OverviewOrigin::PersonalLocal, now), s);
  };
  record("0xa", 10);
  record("0xb", 20);
  record("0xA", 5);  // an earlier clock: the document's time stays
  // "0xA" and "0xa" are the same wallet: the older entry leaves the recent list and the newest
  // spelling is the one shown.
  EXPECT_EQ(doc.overview.current->address, "0xA");
  ASSERT_EQ(doc.overview.recent.size(), 1u);
  EXPECT_EQ(doc.overview.recent[0].address, "0xb");
  EXPECT_EQ(doc.updated_at_ms, 20u);
  // Ten new wallets overflow the list. After 0x9 becomes current, 0x8 down to 0x1 fill the eight
  // places, and 0x0, 0xA and 0xb fall off the end.
  for (int i = 0; i < 10; ++i) record("0x" + std::to_string(i), 30 + i);
  EXPECT_EQ(doc.overview.current->address, "0x9");
  ASSERT_EQ(doc.overview.recent.size(), 8u);
  EXPECT_EQ(doc.overview.recent.front().address, "0x8");
  EXPECT_EQ(doc.overview.recent.back().address, "0x1");
}

// An import can finish before its analysis has been shown, so the proof of reuse is added to
// last_import later, when a matching overview arrives.
TEST(ContextRecording, AnOverviewFromTheImportedRunCompletesTheLastImport) {
  SmartMoneyContextEnvelope doc;
  // The import's address is spelled 0xABC and the wallet's 0xabc, so the match made below has to
  // ignore letter case. Its history outcome names run-1, the run that an overview must come from.
  doc.last_import =
      ctx::detail::import_summary("op-1", "0xABC", "n", true,
                                  quillmarch::smart_money::CandidateHistoryReuse{
                                      {quillmarch::smart_money::CandidateHistoryReuse::AnalysisRun{"run-1", 3, 2}}},
                                  0, std::nullopt, 1);
  auto s = wallet("0xabc");
  data::SnapshotAnalysis a;
  a.run_id = "run-1";
  a.reuse_proof.import_operation_id = "op-1";
  a.reuse_proof.overview_first_usable = true;
  a.reuse_proof.analysis_run_hit = 1;
  s.analysis = a;
  // Differs from the matching snapshot in the run id alone. It is applied first, since a completed
  // import could no longer show that the wrong run had been turned away.
  auto other = s;
  other.analysis->run_id = "run-2";
  ctx::detail::apply_overview(doc, ctx::detail::overview_summary(other, ctx::OverviewOrigin::DiscoveryCache, 2), other);
  EXPECT_FALSE(doc.last_import->analysis_summary_reused);
  ctx::detail::apply_overview(doc, ctx::detail::overview_summary(s, ctx::OverviewOrigin::DiscoveryCache, 3), s);
  EXPECT_TRUE(doc.last_import->analysis_summary_reused);
  // The whole proof is copied to the import, not just the flag.
  EXPECT_EQ(doc.last_import->analysis_reuse_proof, a.reuse_proof);
  EXPECT_TRUE(doc.overview.current->analysis_summary_reused);
  EXPECT_EQ(doc.overview.current->import_operation_id, "op-1");
}

TEST(ContextRecording, DiscoveryKeepsSixtyFourCandidatesWithTheRejectedOnesInView) {
  // Makes n addresses of which the first ones are qualified, so an address's index decides its
  // group. The blank name and the NaN score of the first address check that unusable values become
  // absent in candidates too.
  auto report_of = [](std::size_t n, std::size_t qualified) {
    quillmarch::smart_money_search::model::RankingReport r;
    r.generated_at_ms = 7;
    r.qualified_count = qualified;
    for (std::size_t i = 0; i < n; ++i) {
      quillmarch::smart_money_search::model::RankedAddress a;
      a.address = "0x" + std::to_string(i);
      a.qualified = i < qualified;
      a.display_name = "   ";
      a.score = i == 0 ? std::nan("") : 1.0;
      r.addresses.push_back(a);
    }
    return r;
  };
  auto ranks = [](const ctx::DiscoverySummary& d) {
    std::vector<std::uint64_t> out;
    for (const auto& c : d.top_candidates) out.push_back(c.report_rank);
    return out;
  };
  // With 40 qualified and 60 rejected addresses the 64 places are split in half: ranks 1 to 32
  // from the qualified, and the first 32 rejected ones, ranks 41 to 72. Ranks start at 1 and
  // remain those of the full report, hence the gap from 33 to 40.
  std::vector<std::uint64_t> want;
  for (std::uint64_t i = 1; i <= 32; ++i) want.push_back(i);
  for (std::uint64_t i = 41; i <= 72; ++i) want.push_back(i);
  const auto d = ctx::detail::discovery_summary(report_of(100, 40));
  EXPECT_EQ(ranks(d), want);
  // Counted over the whole report, 100 - 40 = 60, and not over the 32 rejected candidates that
  // were kept.
  EXPECT_EQ(d.rejected_count, 60u);
  EXPECT_EQ(d.sample_from_ms, std::nullopt);
  EXPECT_EQ(d.top_candidates[0].display_name, std::nullopt);
  EXPECT_EQ(d.top_candidates[0].score, std::nullopt);
  // Without rejected addresses no places are held back for them: the qualified fill all 64, and
  // just the 65th is cut.
  const auto all_qualified = ctx::detail::discovery_summary(report_of(65, 65));
  EXPECT_EQ(all_qualified.top_candidates.size(), 64u);
  EXPECT_EQ(all_qualified.top_candidates.back().report_rank, 64u);
}

TEST(ContextRecording, ImportSummariesMapTheHistoryOutcome) {
  using Reuse = quillmarch::smart_money::CandidateHistoryReuse;
  // The reason for the failure moves into the import's detail, trimmed, while the stored outcome
  // is a bare Failed without any text. The operation id is trimmed here as well, and an empty note
  // becomes absent.
  auto failed = ctx::detail::import_summary(" op ", "0xA", "", true, Reuse{{Reuse::Failed{"  archive locked "}}}, 0,
                                            std::nullopt, 1);
  EXPECT_EQ(failed.detail, "archive locked");
  EXPECT_EQ(failed.history_reuse, (ctx::HistoryReuseSummary{{ctx::HistoryReuseSummary::Failed{}}}));
  EXPECT_FALSE(failed.history_refetch_avoided);
  EXPECT_EQ(failed.import_operation_id, "op");
  EXPECT_EQ(failed.note, std::nullopt);
  // An empty source supplied no history, so nothing was saved even though the import itself
  // succeeded.
  EXPECT_FALSE(ctx::detail::import_summary("op", "0xA", "", true, Reuse{{Reuse::SourceEmpty{}}}, 0, std::nullopt, 1)
                   .history_refetch_avoided);
  // History already present at the destination counts as a fetch avoided, although this import
  // copied nothing.
  EXPECT_TRUE(
      ctx::detail::import_summary("op", "0xA", "", true, Reuse{{Reuse::DestinationNotEmpty{}}}, 0, std::nullopt, 1)
          .history_refetch_avoided);
  // The outcome alone is not enough: with imported false, even a seeded history does not count as
  // a fetch avoided.
  EXPECT_FALSE(ctx::detail::import_summary("op", "0xA", "", false, Reuse{{Reuse::Seeded{1, 1}}}, 0, "x", 1)
                   .history_refetch_avoided);
}

TEST_F(ContextFile, RecordingsChangeOnlyTheirPartAndTheTimeNeverGoesBack) {
  // Starts the document at time 500, which the older report below must not lower.
  ASSERT_TRUE(ctx::detail::record_import_at(
      path, ctx::detail::import_summary("op-1", "0xA", "a", true, std::nullopt, 0, std::nullopt, 500)));
  quillmarch::smart_money_search::model::RankingReport report;
  report.generated_at_ms = 100;  // older than the document
  ASSERT_TRUE(ctx::detail::record_discovery_report_at(path, report));
  auto doc = *ctx::load_context_at(path);
  EXPECT_EQ(doc.updated_at_ms, 500u);
  // The discovery section is stored although its report is older than the document; the age
  // affects the time and not whether the report is accepted.
  EXPECT_TRUE(doc.discovery);
  ASSERT_TRUE(ctx::detail::record_import_linked_overviews_at(path, " op-1", 3));  // no trimming: no match
  EXPECT_EQ(ctx::load_context_at(path)->last_import->linked_overview_count, 0u);
  ASSERT_TRUE(ctx::detail::record_import_linked_overviews_at(path, "op-1", 3));
  doc = *ctx::load_context_at(path);
  EXPECT_EQ(doc.last_import->linked_overview_count, 3u);
  // This call is given no time of its own, so the document's time moves on from the small made-up
  // 500.
  EXPECT_GT(doc.updated_at_ms, 500u);

  // A record that breaks the rules is refused and leaves the file as it was.
  const std::string before = testkit::read_file(path);
  auto s = wallet("0xB");
  data::SnapshotAnalysis a;
  // A run id of 513 characters breaks the overview's rules. The load succeeds and the new overview
  // fails validation, so this covers refusal of bad input, whereas the earlier cases cover a bad
  // file.
  a.run_id = std::string(513, 'r');
  s.analysis = a;
  EXPECT_EQ(ctx::detail::record_overview_snapshot_at(path, s, ctx::OverviewOrigin::ServerAnalysis).error(),
            "smart money context contains an invalid or oversized overview field");
  // Validation comes before writing, so the import and discovery recorded earlier are kept
  // unchanged.
  EXPECT_EQ(testkit::read_file(path), before);
}

}  // namespace
