// The pretty JSON documents: manifest, current pointer, completeness report and HyperDash
// curated snapshot, golden bytes written out by hand.
#include <string>

#include <gtest/gtest.h>

#include <quillmarch/smart_money_search/catalog/fingerprint.hpp>
#include <quillmarch/smart_money_search/catalog/publish.hpp>
#include <quillmarch/smart_money_search/catalog/schema.hpp>

namespace {

namespace schema = quillmarch::smart_money_search::catalog::schema;
namespace publish = quillmarch::smart_money_search::catalog::publish;
namespace fp = quillmarch::smart_money_search::catalog::fingerprint;
using namespace schema;

// Checks that catalog documents survive a read and a write with their bytes unchanged, and that
// altered documents are refused. The helper parses golden text into a typed value and writes it
// back in the pretty form. A failure at either step becomes a string starting with "ERR: ", so the
// comparison in the test prints the reason instead of crashing on a missing value. Golden texts
// live at namespace scope: the counts block is shared by the manifest and the report, and the
// snapshot serves both the round trip and the refusal test, which edits copies of it.
template <class T>
std::string pretty_roundtrip(std::string_view text) {
  auto v = publish::parse_json<T>(text);
  if (!v) return "ERR: " + v.error().display();
  auto out = publish::json_bytes(*v);
  return out ? *out : "ERR: " + out.error().display();
}

// Holds one object member of a larger document, with its indentation and its closing comma, so
// whatever follows it in a join must be another key. It is constexpr, so it is ready before the
// dynamic initializer of kManifest reads it. The manifest and the report both embed it, so a new
// or renamed count changes both goldens at once.
constexpr const char* kCounts =
    "  \"counts\": {\n"
    "    \"hyperdash_scopes\": 2,\n"
    "    \"hyperdash_records\": 3,\n"
    "    \"selected_analysis_runs\": 1,\n"
    "    \"wallets\": 2,\n"
    "    \"markets\": 1,\n"
    "    \"curated_memberships\": 3,\n"
    "    \"wallet_market_profiles\": 1,\n"
    "    \"closed_rounds\": 4,\n"
    "    \"by_wallet_entries\": 1,\n"
    "    \"by_market_entries\": 1,\n"
    "    \"curated_by_wallet_entries\": 2,\n"
    "    \"curated_by_market_entries\": 1,\n"
    "    \"rounds_by_edge_entries\": 1\n"
    "  },\n";

// Concatenates the pieces (in place of operator+, which GCC 12 misreads under -Warray-bounds).
std::string join(std::initializer_list<std::string_view> pieces) {
  // The pieces are views into the caller's text and are copied here, so the result stays valid
  // after the argument list is gone.
  std::string out;
  for (auto p : pieces) out += p;
  return out;
}

// Values differ from the defaults where possible, such as status "published" instead of "built",
// so that a field dropped on reading would show up in the output. The artifact list holds one
// entry although a full encoding yields twelve, and the counts describe rows that are not here:
// reading a manifest does not ask for these to agree.
const std::string kManifest =
    join({"{\n"
          "  \"schema_version\": 1,\n"
          "  \"snapshot_id\": \"offline-1700000000000-ab12\",\n"
          "  \"status\": \"published\",\n"
          "  \"generated_at_ms\": 1700000000500,\n"
          "  \"data_cutoff_ms\": 1700000000000,\n"
          "  \"engines\": {\n"
          "    \"catalog\": 1,\n"
          "    \"normalizer\": 1,\n"
          "    \"profile\": 1,\n"
          "    \"index\": 1,\n"
          "    \"analysis_run_schema\": 1,\n"
          "    \"analysis_run_engine\": 3\n"
          "  },\n"
          "  \"source_snapshots\": [\n"
          "    {\n"
          "      \"source\": \"hyperdash\",\n"
          "      \"source_kind\": \"official_export\",\n"
          "      \"source_url\": \"https://data.example.test/export\",\n"
          "      \"permission_reference\": \"contract-7\",\n"
          "      \"source_snapshot_id\": \"hd-1\",\n"
          "      \"captured_at_ms\": 1699999999000,\n"
          "      \"data_cutoff_ms\": 1699999998000,\n"
          "      \"completeness\": \"partial\",\n"
          "      \"market_universe_complete\": false,\n"
          "      \"round_history_complete\": false\n"
          "    }\n"
          "  ],\n",
          kCounts,
          "  \"artifacts\": [\n"
          "    {\n"
          "      \"kind\": \"hyperdash_curated_snapshot\",\n"
          "      \"path\": \"hyperdash_curated_snapshot.json\",\n"
          "      \"media_type\": \"application/json\",\n"
          "      \"record_count\": 0,\n"
          "      \"byte_length\": 5,\n"
          "      \"fingerprint_algorithm\": \"sha256-v1\",\n"
          "      \"fingerprint\": "
          "\"3cb4d7d6c3fb5fd8bd5d2f7a1ab6c21dd8e76f6ee6185a8bd8fcd5b0a5c1f8b0\"\n"
          "    }\n"
          "  ]\n"
          "}\n"});

TEST(CatalogDocuments, ManifestPointerAndReportGoldenBytes) {
  // Input and expected output are the same string, so one comparison pins key order, two-space
  // indentation, number spelling and the final newline. A new manifest key has to be added to the
  // golden text at the position where the writer puts it.
  EXPECT_EQ(pretty_roundtrip<CatalogManifest>(kManifest), kManifest);

  // The fingerprint begins with zeros, which must come back unchanged: it is carried as text and
  // not as a number.
  const std::string pointer =
      "{\n"
      "  \"schema_version\": 1,\n"
      "  \"snapshot_id\": \"offline-1700000000000-ab12\",\n"
      "  \"published_at_ms\": 1700000001000,\n"
      "  \"manifest_fingerprint_algorithm\": \"sha256-v1\",\n"
      "  \"manifest_fingerprint\": \"00000000c3fb5fd8bd5d2f7a1ab6c21dd8e76f6ee6185a8bd8fcd5b0a5c1f8b0\"\n"
      "}\n";
  EXPECT_EQ(pretty_roundtrip<CurrentCatalogPointer>(pointer), pointer);

  const std::string report =
      join({"{\n"
            "  \"schema_version\": 1,\n"
            "  \"snapshot_id\": \"offline-1700000000000-ab12\",\n"
            "  \"source_status\": \"partial\",\n",
            kCounts,
            "  \"checks\": [\n"
            "    {\n"
            "      \"check_id\": \"hyperdash_public_scope\",\n"
            "      \"status\": \"warning\",\n"
            "      \"detail\": \"公开查询空间完整性: Partial\"\n"
            "    }\n"
            "  ],\n"
            "  \"issues\": [],\n"
            "  \"source_scope_statuses\": {\n"
            "    \"btc-members\": \"partial\",\n"
            "    \"btc-top-assets\": \"complete\"\n"
            "  },\n"
            "  \"market_universe_complete\": false,\n"
            "  \"round_history_complete\": false\n"
            "}\n"});
  EXPECT_EQ(pretty_roundtrip<CompletenessReport>(report), report);
}

TEST(CatalogDocuments, BuiltManifestWritesEmptyListsAndEveryKey) {
  // Sets nothing but the id, so the expected text below records the defaults of the type: status
  // "built", times and counts of 0, and the engine versions. Changing a default, for example
  // raising an engine version, has to be matched here.
  CatalogManifest m;
  m.snapshot_id = "s";
  auto bytes = publish::json_bytes(m);
  // Must stop the test on failure, because the next check dereferences the result.
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes,
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"snapshot_id\": \"s\",\n"
            "  \"status\": \"built\",\n"
            "  \"generated_at_ms\": 0,\n"
            "  \"data_cutoff_ms\": 0,\n"
            "  \"engines\": {\n"
            "    \"catalog\": 1,\n"
            "    \"normalizer\": 1,\n"
            "    \"profile\": 1,\n"
            "    \"index\": 1,\n"
            "    \"analysis_run_schema\": 1,\n"
            "    \"analysis_run_engine\": 3\n"
            "  },\n"
            "  \"source_snapshots\": [],\n"
            "  \"counts\": {\n"
            "    \"hyperdash_scopes\": 0,\n"
            "    \"hyperdash_records\": 0,\n"
            "    \"selected_analysis_runs\": 0,\n"
            "    \"wallets\": 0,\n"
            "    \"markets\": 0,\n"
            "    \"curated_memberships\": 0,\n"
            "    \"wallet_market_profiles\": 0,\n"
            "    \"closed_rounds\": 0,\n"
            "    \"by_wallet_entries\": 0,\n"
            "    \"by_market_entries\": 0,\n"
            "    \"curated_by_wallet_entries\": 0,\n"
            "    \"curated_by_market_entries\": 0,\n"
            "    \"rounds_by_edge_entries\": 0\n"
            "  },\n"
            "  \"artifacts\": []\n"
            "}\n");
  // Equality of manifests covers every key: a changed engine version or artifact differs.
  CatalogManifest other = m;
  EXPECT_EQ(other, m);
  // The default is 3, as the expected text above shows, so 2 is a real change. It sits inside the
  // nested engines object, which shows that comparison goes below the top level.
  other.engines.analysis_run_engine = 2;
  EXPECT_NE(other, m);
}

// A curated snapshot with one members scope, a member record with its trader summary and a
// top-asset record without one (its key left out).
const std::string kSnapshot =
    "{\n"
    "  \"schema_version\": 1,\n"
    "  \"source_kind\": \"public_page_endpoint\",\n"
    "  \"source_url\": \"https://hd.example.test/copytrading\",\n"
    "  \"permission_reference\": null,\n"
    "  \"source_snapshot_id\": \"hyperdash-public-1700000000000-00ff\",\n"
    "  \"captured_at_ms\": 1700000000000,\n"
    "  \"data_cutoff_ms\": 1700000000000,\n"
    "  \"completeness\": \"complete\",\n"
    "  \"market_universe_complete\": false,\n"
    "  \"round_history_complete\": false,\n"
    "  \"scopes\": [\n"
    "    {\n"
    "      \"scope_id\": \"btc-members\",\n"
    "      \"group_id\": \"btc\",\n"
    "      \"declared_label\": \"BTC Top 100 · group membership\",\n"
    "      \"market\": \"BTC\",\n"
    "      \"window\": \"30d-public-page\",\n"
    "      \"page_count\": 1,\n"
    "      \"imported_rows\": 2,\n"
    "      \"expected_rows\": 2,\n"
    "      \"rejected_rows\": 0,\n"
    "      \"deduplicated_rows\": 0,\n"
    "      \"field_missing_counts\": {\n"
    "        \"display_name\": 1,\n"
    "        \"market\": 0,\n"
    "        \"top_asset_summary\": 1,\n"
    "        \"top_asset_pnl\": 1,\n"
    "        \"top_asset_volume\": 2\n"
    "      },\n"
    "      \"completeness\": \"complete\",\n"
    "      \"source_ref\": \"https://api.example.test/graphql#GetSystemGroupTraders/btc\"\n"
    "    }\n"
    "  ],\n"
    "  \"records\": [\n"
    "    {\n"
    "      \"source_record_id\": \"hd-btc-member-00000000000000000000000000000000000000a1\",\n"
    "      \"scope_id\": \"btc-members\",\n"
    "      \"source_ref\": \"https://api.example.test/graphql#GetSystemGroupTraders/btc/member/0\",\n"
    "      \"wallet\": \"0x00000000000000000000000000000000000000a1\",\n"
    "      \"display_name\": \"Tab\\there\",\n"
    "      \"market\": {\n"
    "        \"raw_coin\": \"BTC\",\n"
    "        \"display_symbol\": null\n"
    "      },\n"
    "      \"top_asset_summary\": {\n"
    "        \"reported_pnl\": 1200.5,\n"
    "        \"reported_volume\": null\n"
    "      },\n"
    "      \"trader_summary\": {\n"
    "        \"label\": \"Alpha\",\n"
    "        \"verified\": true,\n"
    "        \"avatar_url\": null,\n"
    "        \"twitter\": null,\n"
    "        \"last_trade_at_ms\": 1699999990000,\n"
    "        \"last_fill_at_ms\": null,\n"
    "        \"reported_pnl\": 25000.0,\n"
    "        \"reported_perps_equity\": null,\n"
    "        \"reported_win_rate_percent\": 55.5,\n"
    "        \"pnl_cohort\": null,\n"
    "        \"size_cohort\": null,\n"
    "        \"total_trades\": 12,\n"
    "        \"total_long_trades\": null,\n"
    "        \"total_short_trades\": null,\n"
    "        \"total_winning_trades\": null,\n"
    "        \"total_losing_trades\": null,\n"
    "        \"reported_sharpe\": null,\n"
    "        \"reported_drawdown\": null,\n"
    "        \"reported_copy_score\": 100.0,\n"
    "        \"style_tag\": null,\n"
    "        \"portfolio_graph\": [\n"
    "          {\n"
    "            \"timestamp_ms\": 1699990000000,\n"
    "            \"reported_value\": 1e21\n"
    "          }\n"
    "        ]\n"
    "      }\n"
    "    },\n"
    "    {\n"
    "      \"source_record_id\": \"hd-btc-member-00000000000000000000000000000000000000b2\",\n"
    "      \"scope_id\": \"btc-members\",\n"
    "      \"source_ref\": \"https://api.example.test/graphql#GetSystemGroupTraders/btc/member/1\",\n"
    "      \"wallet\": \"0x00000000000000000000000000000000000000b2\",\n"
    "      \"display_name\": null,\n"
    "      \"market\": {\n"
    "        \"raw_coin\": \"BTC\",\n"
    "        \"display_symbol\": null\n"
    "      },\n"
    "      \"top_asset_summary\": null\n"
    "    }\n"
    "  ]\n"
    "}\n";

TEST(CatalogDocuments, HyperdashSnapshotPrettyAndCompactForms) {
  // The golden text mixes the forms that are easy to lose. Null fields such as display_name stay
  // as explicit nulls, while an absent trader_summary stays absent. The tab in "Tab\there" is
  // decoded on reading and escaped again on writing. Whole doubles keep their fraction, as in
  // 25000.0, and large ones use the exponent form 1e21.
  EXPECT_EQ(pretty_roundtrip<HyperdashCuratedSnapshot>(kSnapshot), kSnapshot);
  auto snap = publish::parse_json<HyperdashCuratedSnapshot>(kSnapshot);
  ASSERT_TRUE(snap);
  // The second record has no trader_summary key at all, and that reads as an empty optional
  // instead of an error.
  EXPECT_FALSE(snap->records[1].trader_summary.has_value());

  // The compact form reads back to the same bytes, and so to the same identity digest.
  auto compact = publish::compact_bytes(*snap);
  ASSERT_TRUE(compact);
  // A line break inside a string value would be written as an escape, so a raw one could come from
  // layout alone. The next two searches look for the space after a colon and after a comma. They
  // rely on sample strings that do not contain those sequences themselves.
  EXPECT_EQ(compact->find('\n'), std::string::npos);
  EXPECT_EQ(compact->find("\": "), std::string::npos);
  EXPECT_EQ(compact->find(", \""), std::string::npos);
  auto again = json_io::from_text<HyperdashCuratedSnapshot>(*compact);
  ASSERT_TRUE(again);
  auto compact_again = publish::compact_bytes(*again);
  ASSERT_TRUE(compact_again);
  // Writing, reading and writing again must reach the same bytes, because a digest is taken over
  // bytes: a changed key order or number spelling would give equal data a different fingerprint.
  EXPECT_EQ(*compact_again, *compact);
  EXPECT_EQ(fp::stable_fingerprint(*compact_again), fp::stable_fingerprint(*compact));

  // An empty snapshot reads and writes with [] lists.
  const std::string empty = std::string(
      R"({"schema_version":1,"source_kind":"synthetic","source_url":"synthetic://t","permission_reference":null,)"
      R"("source_snapshot_id":"s","captured_at_ms":0,"data_cutoff_ms":0,"completeness":"unknown",)"
      R"("market_universe_complete":false,"round_history_complete":false,"scopes":[],"records":[]})");
  // The text is already in compact form and in writer order, so it can serve as the expected
  // output too. It also covers the spellings "synthetic" and "unknown", which the other documents
  // here do not use.
  auto e = json_io::from_text<HyperdashCuratedSnapshot>(empty);
  ASSERT_TRUE(e);
  EXPECT_EQ(*publish::compact_bytes(*e), empty);
}

TEST(CatalogDocuments, StrictDocumentRefusals) {
  // One refusal anywhere refuses the whole snapshot.
  const struct {
    // Shown when a check fails, since the loop reports the same line for each case.
    const char* name;
    // Must occur in kSnapshot exactly, line breaks and indentation included. The first match is
    // the one replaced, so some entries carry part of the following line to select the top-level
    // key and not a similar one in a scope.
    std::string from;
    // Each replacement makes one edit to a text that the test above proves readable, so a refusal
    // comes from that edit. The repeated key has the same value both times and is still refused,
    // and "Complete" fails on its capital letter alone.
    std::string to;
  } cases[] = {
      {"unknown top-level key", "\"round_history_complete\": false,\n  \"scopes\"",
       "\"round_history_complete\": false,\n  \"extra\": 1,\n  \"scopes\""},
      {"repeated key deep inside", "\"total_trades\": 12,", "\"total_trades\": 12,\n\"total_trades\": 12,"},
      {"fraction in a count", "\"page_count\": 1,", "\"page_count\": 1.5,"},
      {"completeness outside the list", "\"completeness\": \"complete\",\n  \"market",
       "\"completeness\": \"Complete\",\n  \"market"},
      {"camel-case summary key", "\"style_tag\": null,", "\"styleTag\": null,"},
      {"trailing text", "  ]\n}\n", "  ]\n}\n}"},
  };
  for (const auto& c : cases) {
    std::string text = kSnapshot;
    const auto at = text.find(c.from);
    // If the golden text changes and an edit no longer matches, the case must stop here: replace
    // would throw on npos, and without the edit there would be nothing to refuse. For example, the
    // fraction case needs "page_count": 1, to be present so it can become 1.5.
    ASSERT_NE(at, std::string::npos) << c.name;
    text.replace(at, c.from.size(), c.to);
    EXPECT_FALSE(publish::parse_json<HyperdashCuratedSnapshot>(text)) << c.name;
  }
}

}  // namespace
