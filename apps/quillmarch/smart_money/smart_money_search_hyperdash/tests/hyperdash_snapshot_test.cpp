/*
 * Checks how HyperDash answers become a curated snapshot and how that snapshot reaches the disk,
 * with no network involved. The tests follow the data: request text and JSON reading, then
 * build_snapshot over hand-made groups, then check_contract and snapshot_stats on the result, and
 * last write_snapshot_atomic into a temporary folder. Row counts, error texts and fingerprints are
 * pinned as literals, so a change of rule or encoding shows up here. The counts follow from the
 * rows a test builds, and editing those rows means working the counts out again.
 */
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <json_io/read.hpp>
#include <quillmarch/smart_money_search/catalog/build.hpp>
#include <quillmarch/smart_money_search/catalog/fingerprint.hpp>
#include <quillmarch/smart_money_search/catalog/publish.hpp>
#include <quillmarch/smart_money_search/hyperdash.hpp>
#include <testkit/temp_dir.hpp>

#include "hyperdash_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace hd = quillmarch::smart_money_search::hyperdash;
namespace schema = quillmarch::smart_money_search::catalog::schema;
using namespace hyperdash_testing;

// Pairs the rows with the group's spec, so a test can build a snapshot from one group alone. An id
// that is not in the table would give the first group, copytraders, because group() falls back to
// it.
hd::FetchedGroup one_group(std::string_view id, std::vector<hd::RawTrader> rows) {
  return {std::move(rows), group(id)};
}

// Throws on an unknown id, which fails the test with the name of the scope. The reference points
// into s, so s has to stay alive.
const schema::HyperdashQueryScope& scope(const schema::HyperdashCuratedSnapshot& s, std::string_view id) {
  for (const auto& sc : s.scopes)
    if (sc.scope_id == id) return sc;
  throw std::runtime_error("no scope " + std::string(id));
}

TEST(HyperdashRequest, QueryAndBodyAreByteExact) {
  const std::string_view q = hd::graphql_query();
  // The size, both ends and the line count of the query are pinned, so even a changed indent is
  // noticed.
  EXPECT_EQ(q.size(), 488u);
  EXPECT_TRUE(q.starts_with("\nquery GetSystemGroupTraders($groupId: ID!) {\n  getSystemGroupTraders"));
  EXPECT_TRUE(q.ends_with("    topAssets { coin volume pnl }\n  }\n}\n"));
  EXPECT_EQ(std::count(q.begin(), q.end(), '\n'), 29);
  const std::string body = hd::request_body("cl");
  EXPECT_TRUE(body.starts_with("{\"query\":\"\\nquery GetSystemGroupTraders($groupId: ID!) {\\n  "));
  // The JSON is compact, with the keys in the order query, operationName, variables.
  EXPECT_TRUE(body.ends_with("\",\"operationName\":\"GetSystemGroupTraders\",\"variables\":{\"groupId\":\"cl\"}}"));
  std::vector<std::string> ids;
  for (const auto& g : hd::group_table()) ids.emplace_back(g.id);
  // Table order is also the order in which a full fetch asks for the groups.
  EXPECT_EQ(ids, (std::vector<std::string>{"copytraders", "equities", "btc", "hype", "cl"}));
  EXPECT_EQ(hd::page_url(group("cl")), "https://hyperdash.info/explore/cl");
  EXPECT_EQ(hd::snapshot_source_url(), "https://hyperdash.info/copytrading");
}

TEST(HyperdashRequest, ExcerptAndRetryPause) {
  EXPECT_EQ(hd::response_excerpt("  \n hi \t"), "hi");
  // 240 code points, not bytes; the trim happens after the cut.
  const std::string long_text = "  " + std::string(300, 'x');
  // Two of the 240 kept characters are the leading spaces, and the trim then removes them: 240 - 2
  // = 238.
  EXPECT_EQ(hd::response_excerpt(long_text), std::string(238, 'x'));
  // Each of these characters takes three bytes in UTF-8, so a cut by bytes would keep 80 of them
  // instead of 240.
  std::string wide;
  for (int i = 0; i < 250; ++i) wide += "验";
  EXPECT_EQ(hd::response_excerpt(wide).size(), 240u * 3);

  using namespace std::chrono_literals;
  // The pause is the base doubled for each attempt after the first, held between 500 ms and 4 s.
  // For 1 s, attempt 4 would be 8 s and is cut to 4 s; 100 ms at attempt 2 is 200 ms and is raised
  // to 500 ms. Attempt 0 gets the lower bound. The last two rows would overflow a plain shift or
  // multiplication and must still end at 4 s.
  const struct {
    std::chrono::nanoseconds base;
    std::uint64_t attempt;
    std::chrono::nanoseconds want;
  } cases[] = {
      {1s, 1, 1s},
      {1s, 2, 2s},
      {1s, 4, 4s},
      {1s, 99, 4s},
      {1s, 0, 500ms},
      {100ms, 2, 500ms},
      {0s, 3, 500ms},
      {1s, ~std::uint64_t{0}, 4s},
      {std::chrono::nanoseconds::max(), 2, 4s},
  };
  for (const auto& c : cases) EXPECT_EQ(hd::retry_pause(c.base, c.attempt), c.want) << c.attempt;
}

TEST(HyperdashResponse, ReaderRules) {
  // Unknown keys are ignored; absent lists are empty; a row without address is unreadable.
  auto ok = json_io::from_text<hd::GraphqlResponse>(
      R"({"data":{"getSystemGroupTraders":[{"address":"a","extra":1,"pnl":null}]},"extensions":{}})");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->data->getSystemGroupTraders[0].topAssets.empty());
  // A null pnl reads as absent, whereas a null list is refused below.
  EXPECT_FALSE(ok->data->getSystemGroupTraders[0].pnl);
  // In turn: a missing address, a key given twice, null for a list, a number where pnl must be
  // text, and null for the errors list.
  for (std::string_view bad : {
           R"({"data":{"getSystemGroupTraders":[{"label":"x"}]}})",
           R"({"data":{"getSystemGroupTraders":[{"address":"a","address":"b"}]}})",
           R"({"data":{"getSystemGroupTraders":[{"address":"a","topAssets":null}]}})",
           R"({"data":{"getSystemGroupTraders":[{"address":"a","pnl":1.5}]}})",
           R"({"errors":null})",
       })
    EXPECT_FALSE(json_io::from_text<hd::GraphqlResponse>(bad)) << bad;
  // null is accepted for data at this level; it is the fetcher that turns the absent value into an
  // error.
  auto no_data = json_io::from_text<hd::GraphqlResponse>(R"({"data":null})");
  ASSERT_TRUE(no_data);
  EXPECT_FALSE(no_data->data);
}

TEST(HyperdashSnapshot, RowsAndAssetsAreAllAccountedFor) {
  std::vector<hd::RawTrader> rows;
  // Valid once the spaces are trimmed and the letters lowered. Both assets are new for this
  // wallet.
  rows.push_back(trader("  0X" + std::string(38, 'A') + "0b ", {asset("BTC"), asset("ETH")}));
  // One character short of the 42 an address needs, so the row is refused and its two assets count
  // as rejected with it.
  rows.push_back(trader(wallet(1).substr(0, 41), {asset("BTC"), asset("SOL")}));  // 41 characters
  // The length is right, but g is not a hex digit.
  rows.push_back(trader("0x" + std::string(39, '0') + "g", {asset("BTC")}));
  // Of these eleven coins, BTC, xyz:CL, the 129-byte pair and X are imported. The BTC with spaces
  // is a repeat after trimming. The other six are refused: two colons, an empty venue, an empty
  // symbol, a dollar sign, blanks only, and 130 bytes.
  rows.push_back(trader(
      wallet(2), {asset("BTC", 3.0, 4.0), asset(" BTC "), asset("xyz:CL"), asset("a:b:c"), asset(":CL"), asset("CL:"),
                  asset("B$C"), asset("  "), asset(std::string(130, 'Z')),
                  asset(std::string(64, 'y') + ":" + std::string(64, 'Y')), asset("X", std::nullopt, std::nullopt)}));
  // (The longest coin the rule takes, 129 bytes, is a venue and a symbol of 64 each, the
  // longest parts the catalog's market keys take.)
  // The same wallet again, written differently: a deduplicated member whose assets are still
  // examined; its invalid pnl is never read.
  auto again = trader("0X" + wallet(2).substr(2), {asset("BTC"), asset("HYPE")});
  again.pnl = "not a number";
  rows.push_back(again);
  const auto snapshot = hd::build_snapshot(1'700'000'000'000, std::vector{one_group("btc", rows)});
  ASSERT_TRUE(snapshot) << snapshot.error().display();

  const auto& members = scope(*snapshot, "btc-members");
  EXPECT_EQ(members.expected_rows, 5u);
  EXPECT_EQ(members.imported_rows, 2u);
  EXPECT_EQ(members.rejected_rows, 2u);
  EXPECT_EQ(members.deduplicated_rows, 1u);
  EXPECT_EQ(members.market, "BTC");
  EXPECT_EQ(members.declared_label, "BTC Top 100 · group membership");
  const auto& assets = scope(*snapshot, "btc-top-assets");
  EXPECT_EQ(assets.expected_rows, 2u + 2u + 1u + 11u + 2u);
  EXPECT_EQ(assets.rejected_rows, 3u + 6u);  // the refused rows' assets, then the coin rule
  EXPECT_EQ(assets.deduplicated_rows, 2u);   // " BTC " and the duplicate row's "BTC"
  // Two from the first row, four from wallet 2 and HYPE from its repeated row. BTC is imported for
  // both wallets, so repeats are judged per wallet and not per group.
  EXPECT_EQ(assets.imported_rows, 2u + 4u + 1u);
  // This scope mixes many coins, so it names no single market, unlike the members scope.
  EXPECT_FALSE(assets.market);
  // Each row and asset lands in exactly one of the three counts: members 2 + 2 + 1 = 5, assets 7 +
  // 9 + 2 = 18.
  for (const auto* s : {&members, &assets})
    EXPECT_EQ(s->imported_rows + s->rejected_rows + s->deduplicated_rows, s->expected_rows) << s->scope_id;

  const auto& first = snapshot->records.front();
  EXPECT_EQ(first.wallet, "0x" + std::string(38, 'a') + "0b");
  // The id carries the cleaned wallet without its 0x, not the address as it was received.
  EXPECT_EQ(first.source_record_id, "hd-btc-member-" + std::string(38, 'a') + "0b");
  EXPECT_TRUE(first.source_ref.ends_with("#GetSystemGroupTraders/btc/member/0")) << first.source_ref;
  // Records come row by row, each member followed by its assets.
  EXPECT_EQ(snapshot->records[1].scope_id, "btc-top-assets");
  EXPECT_TRUE(snapshot->records[1].source_ref.ends_with("/btc/member/0/asset/0"));
  EXPECT_EQ(snapshot->records[1].source_record_id.size(), std::string("hd-btc-asset-").size() + 24);
  // The member of wallet 2 takes its summary from the first "BTC" entry.
  const auto& member2 = snapshot->records[3];
  // This member sits at index 3 because the first member and its two assets come before it, and
  // the two refused rows leave no records.
  EXPECT_EQ(member2.wallet, wallet(2));
  ASSERT_TRUE(member2.top_asset_summary);
  // 3.0 belongs to the first BTC entry; the repeat with spaces carries the default 1.0.
  EXPECT_EQ(member2.top_asset_summary->reported_pnl, 3.0);
  EXPECT_EQ(member2.market->raw_coin, "BTC");
  // The coin has no venue prefix, so there is no separate symbol to show.
  EXPECT_FALSE(member2.market->display_symbol);
  bool saw_cl = false, saw_bare = false, saw_long = false;
  for (const auto& r : snapshot->records) {
    if (r.market && r.market->raw_coin == "xyz:CL") {
      saw_cl = true;
      EXPECT_EQ(r.market->display_symbol, "CL");
    }
    if (r.market && r.market->raw_coin == "X") {
      saw_bare = true;
      EXPECT_FALSE(r.top_asset_summary);  // neither pnl nor volume
    }
    if (r.market && r.market->raw_coin.size() == 129) saw_long = true;
  }
  EXPECT_TRUE(saw_cl && saw_bare && saw_long);
  // These three counts come from X, the one imported asset without pnl and volume.
  EXPECT_EQ(assets.field_missing_counts.top_asset_summary, 1u);
  EXPECT_EQ(assets.field_missing_counts.top_asset_pnl, 1u);
  EXPECT_EQ(assets.field_missing_counts.top_asset_volume, 1u);

  const auto checked = hd::check_contract(*snapshot);
  ASSERT_TRUE(checked) << checked.error().display();
  // A passing check hands back a snapshot equal to its input.
  EXPECT_EQ(*checked, *snapshot);
  const auto stats = hd::snapshot_stats(*snapshot, std::vector{one_group("btc", rows)});
  ASSERT_TRUE(stats);
  // The group figures count what was received, 5 rows and 18 assets, before any refusal. The
  // totals below add the two scopes: 2 + 9 rejected and 1 + 2 repeated.
  EXPECT_EQ(stats->groups, (std::vector<hd::HyperdashGroupStats>{{"btc", 5, 18}}));
  EXPECT_EQ(stats->wallet_count, 2u);
  EXPECT_EQ(stats->record_count, snapshot->records.size());
  EXPECT_EQ(stats->rejected_rows, 11u);
  EXPECT_EQ(stats->deduplicated_rows, 3u);
  EXPECT_EQ(stats->scope_count, 2u);
}

TEST(HyperdashSnapshot, IdentityAndHeader) {
  const auto groups = five_groups();
  // Equal input gives an equal identity, with nothing random in it, while one more millisecond in
  // the capture time changes it.
  const auto a = hd::build_snapshot(1'000, groups);
  const auto b = hd::build_snapshot(1'000, groups);
  const auto c = hd::build_snapshot(1'001, groups);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->source_snapshot_id, b->source_snapshot_id);
  EXPECT_NE(a->source_snapshot_id, c->source_snapshot_id);
  EXPECT_TRUE(a->source_snapshot_id.starts_with("hyperdash-public-1000-"));
  // 64 characters of fingerprint follow a prefix that itself contains the capture time.
  EXPECT_EQ(a->source_snapshot_id.size(), std::string("hyperdash-public-1000-").size() + 64);
  EXPECT_EQ(a->source_kind, schema::CuratedSourceKind::PublicPageEndpoint);
  EXPECT_EQ(a->data_cutoff_ms, 1'000u);
  EXPECT_EQ(a->completeness, schema::CompletenessStatus::Complete);
  EXPECT_FALSE(a->permission_reference);
  EXPECT_EQ(a->scopes.size(), 10u);
  // "copytraders" has no market: its members have no market and no summary.
  const auto& copy = scope(*a, "copytraders-members");
  // Without a market there is no coin to look up among the top assets, so the three summary counts
  // rise together with this one, up to the number of imported members.
  EXPECT_EQ(copy.field_missing_counts.market, copy.imported_rows);
  EXPECT_EQ(copy.field_missing_counts.top_asset_summary, copy.imported_rows);
  EXPECT_EQ(copy.field_missing_counts.top_asset_pnl, copy.imported_rows);
  EXPECT_EQ(copy.field_missing_counts.top_asset_volume, copy.imported_rows);
  EXPECT_EQ(scope(*a, "cl-members").market, "xyz:CL");
  EXPECT_TRUE(hd::check_contract(*a));
  // A changed record changes the identity.
  auto changed = groups;
  // Index 2 is btc and asset 0 is ETH, so one pnl going from 1.0 to 7.0 in a single asset record
  // is enough.
  changed[2].rows[0].topAssets[0].pnl = 7.0;
  EXPECT_NE(hd::build_snapshot(1'000, changed)->source_snapshot_id, a->source_snapshot_id);
}

// Rows that take every path of the rules: capitals and spaces in addresses, a repeated member,
// a refused address, escaped and non-ASCII texts, the label fallback, every optional field
// present and absent, numbers in each written form, refused and repeated coins, and a wallet
// that belongs to every group.
std::vector<hd::FetchedGroup> rich_groups() {
  std::vector<hd::FetchedGroup> out;
  // Makes the wallets differ by group: 101 to 105 for the first trader and 201 to 205 for d. With
  // the shared wallet 999 that gives 11 wallets in all.
  int gi = 0;
  for (const auto& g : hd::group_table()) {
    ++gi;
    std::vector<hd::RawTrader> rows;
    std::string upper = wallet(100 + gi).substr(2);
    // toupper needs a value that fits unsigned char, hence the inner cast.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::vector<hd::RawTopAsset> assets;
    // A group without a market, such as copytraders, skips this line, so its first row has one
    // asset fewer.
    if (g.market) assets.push_back(asset(std::string(*g.market), -12.5, 3e6));
    assets.push_back(asset("ETH", 0.1, std::nullopt));
    assets.push_back(asset(" xyz:TSLA ", std::nullopt, 100.0));
    assets.push_back(asset("SOL", std::nullopt, std::nullopt));
    assets.push_back(asset("a:b:c"));
    // ETH is listed a second time for the same wallet, so this entry counts as a repeat.
    assets.push_back(asset("ETH", 9.0, 9.0));
    auto a = trader(" 0X" + upper + "\t", assets);
    a.displayName = "  \"Quote\" \\ back 中文 " + std::to_string(gi) + " ";
    a.label = "label";
    a.verified = true;
    a.avatar = "https://x.example/a.png";
    a.twitter = "@t";
    a.lastTradeAt = 1'699'000'000'000;
    a.lastFillAt = 1'699'000'000'001;
    // The values exercise the reading and rewriting of numbers: large and small exponents,
    // negative zero, a plus sign, and an 18-digit integer that a double cannot hold exactly.
    a.portfolioGraph = {
        {1, "1e21"}, {2, "-0"}, {3, "0.1"}, {4, "+5"}, {5, "1.5e-7"}, {6, "100"}, {7, "123456789012345678"}};
    a.pnl = "12345.678";
    a.perpsEquity = "-0.000001";
    a.winrate = 61.5;
    a.pnlCohort = "profit";
    a.sizeCohort = "whale";
    a.totalTrades = 10;
    a.totalLongTrades = 6;
    a.totalShortTrades = 4;
    a.totalWinningTrades = 7;
    a.totalLosingTrades = 3;
    a.sharpe = -1.25;
    a.drawdown = 0.3;
    a.copyScore = 100;
    a.tag = "swing";
    rows.push_back(a);
    // The same wallet written plainly, so the member is a repeat. Its ETH is one too, while DOGE
    // is new and carries numbers near both ends of the double range.
    rows.push_back(trader(wallet(100 + gi), {asset("ETH"), asset("DOGE", 1e300, 5e-324)}));
    rows.push_back(trader("0x123", {asset("BTC")}));
    auto d = trader(wallet(200 + gi), {asset("BTC", 2.0, 0.0)});
    // The blank name hands over to label, and the resets below give a record in which pnl, win
    // rate and copy score are absent.
    d.displayName = " ";
    d.label = "fallback";
    d.pnl.reset();
    d.winrate.reset();
    d.copyScore.reset();
    rows.push_back(d);
    auto shared = trader(wallet(999), {asset("HYPE", 1.0, 1.0)});
    shared.displayName.reset();
    // In the hype group this adds HYPE a second time, so it counts as a repeat there and as a new
    // asset in btc and cl.
    if (g.market) shared.topAssets.push_back(asset(std::string(*g.market), 4.0, 5.0));
    rows.push_back(shared);
    out.push_back({std::move(rows), g});
  }
  return out;
}

// The bytes of everything the import and the catalog make from one fetch stay as they are:
// the source identity, the snapshot file and every artifact of a catalog built from it.
TEST(HyperdashSnapshot, BytesAndIdentitiesAreFixed) {
  namespace catalog = quillmarch::smart_money_search::catalog;
  const auto groups = rich_groups();
  const auto snapshot = hd::build_snapshot(1'700'000'000'123, groups);
  ASSERT_TRUE(snapshot) << snapshot.error().display();
  EXPECT_EQ(snapshot->source_snapshot_id,
            "hyperdash-public-1700000000123-d7d5e980444e1132481e518e025300d5fc408923f9e929ff611bddc35d3abbc4");

  testkit::TempDir dir("qm-hd-bytes");
  ASSERT_TRUE(hd::write_snapshot_atomic(dir / "s.json", *snapshot));
  const std::string file = testkit::read_file(dir / "s.json");
  EXPECT_EQ(file.size(), 45530u);
  EXPECT_EQ(catalog::fingerprint::stable_fingerprint(file),
            "a90d75022e2ecc7e11d4472a20ffa8bbb1138d3fed9c71bbe0d804efca410b44");

  const auto checked = hd::check_contract(*snapshot);
  ASSERT_TRUE(checked) << checked.error().display();
  EXPECT_EQ(*checked, *snapshot);

  catalog::build::CatalogBuildInput input;
  // The catalog's id and its times are fixed by hand; taking the current time instead could make
  // the encoded bytes differ from run to run.
  input.snapshot_id = "bytes";
  input.hyperdash = *snapshot;
  input.generated_at_ms = 1'700'000'000'200;
  input.data_cutoff_ms = 1'700'000'000'123;
  const auto built = catalog::build::build_catalog_snapshot(std::move(input));
  ASSERT_TRUE(built) << built.error().display();
  const auto artifacts = catalog::publish::encode_artifacts(*built);
  ASSERT_TRUE(artifacts);
  std::vector<std::string> prints;
  for (const auto& a : *artifacts)
    prints.push_back(a.file_name + " " + std::to_string(a.record_count) + " " +
                     catalog::fingerprint::stable_fingerprint(a.bytes));
  // The counts can be traced to rich_groups(): 11 wallets; 7 markets, namely ETH, xyz:TSLA, SOL,
  // DOGE, BTC, HYPE and xyz:CL; and 50 memberships, made of 15 members and 35 assets (6 + 6 + 8 +
  // 7 + 8 by group). The first fingerprint equals that of the file written above, so both
  // encodings of the snapshot agree. Artifacts with no records share one fingerprint.
  EXPECT_EQ(prints,
            (std::vector<std::string>{
                "hyperdash_curated_snapshot.json 1 a90d75022e2ecc7e11d4472a20ffa8bbb1138d3fed9c71bbe0d804efca410b44",
                "wallets.jsonl 11 804bfdac3f03845b948f6b33f9d4938a1b3de479a789877117d214661a8e1d9b",
                "markets.jsonl 7 a6bc5c8bdb5a65faf33137530e17c30a0e93335198dee8aac1b4fac52e69b914",
                "curated_memberships.jsonl 50 2d141b1c89eed262071cffde58b07ddf7143b9d72da728324c804d7b460e63af",
                "wallet_market_profiles.jsonl 0 e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
                "closed_rounds.jsonl 0 e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
                "by_wallet.jsonl 0 e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
                "by_market.jsonl 0 e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
                "curated_by_wallet.jsonl 11 cebd6f107eeccd1225dc9450390d90542268ddd8f3c4ae52d53c5211d27f2051",
                "curated_by_market.jsonl 7 6bfbb602549191e1b72eb71aea8e3ffabc3c8cfe7bbe9fecc4e5272e803950c1",
                "rounds_by_edge.jsonl 0 e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
                "completeness.json 1 cac4b2d261c7eca07f9c1980d2dad334c0b34c8cae0fe52d8f06bd7242414618",
            }));
}

// Blank text counts as absent after trimming, so the first row takes its label and the second ends
// with no name at all. The missing count therefore covers the second row alone.
TEST(HyperdashSnapshot, DisplayNameFallsBackToTheLabel) {
  auto row = trader(wallet(1));
  row.displayName = "  ";
  row.label = " Label ";
  auto nameless = trader(wallet(2));
  nameless.displayName = std::nullopt;
  nameless.label = "\t";
  const auto s = hd::build_snapshot(1, std::vector{one_group("equities", {row, nameless})});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->records[0].display_name, "Label");
  EXPECT_EQ(s->records[0].trader_summary->label, "Label");
  EXPECT_FALSE(s->records[1].display_name);
  EXPECT_EQ(scope(*s, "equities-members").field_missing_counts.display_name, 1u);
}

// Every content rule that fails the whole build, with the exact message.
TEST(HyperdashSnapshot, ContentFailuresEndTheBuild) {
  // One edit on an otherwise valid row, and the message it has to produce.
  struct Case {
    std::string name;
    std::function<void(hd::RawTrader&)> edit;
    std::string message;
  };
  // Two kinds of number failure are kept apart. Text that is empty or starts with a space does not
  // parse at all; NaN, inf and -1e400, which is too large for a double, are recognised but not
  // finite. Texts fail on control characters and on length: 257 is too long for twitter and
  // displayName, and 2049 is one over the limit for avatar.
  const std::vector<Case> cases = {
      {"empty pnl", [](auto& t) { t.pnl = ""; }, "Hyperdash pnl 不是合法数字"},
      {"spaced pnl", [](auto& t) { t.pnl = " 1"; }, "Hyperdash pnl 不是合法数字"},
      {"NaN pnl", [](auto& t) { t.pnl = "NaN"; }, "Hyperdash pnl 不是有限数字"},
      {"inf equity", [](auto& t) { t.perpsEquity = "inf"; }, "Hyperdash perpsEquity 不是有限数字"},
      {"huge equity", [](auto& t) { t.perpsEquity = "-1e400"; }, "Hyperdash perpsEquity 不是有限数字"},
      {"point value",
       [](auto& t) {
         t.portfolioGraph = {{5, "x"}};
       },
       "Hyperdash portfolioGraph.value 不是合法数字"},
      {"point NaN",
       [](auto& t) {
         t.portfolioGraph = {{5, "-NaN"}};
       },
       "Hyperdash portfolioGraph.value 不是有限数字"},
      {"point zero",
       [](auto& t) {
         t.portfolioGraph = {{0, "1"}};
       },
       "Hyperdash portfolioGraph.timestamp 不能为 0"},
      {"winrate", [](auto& t) { t.winrate = 100.5; }, "Hyperdash trader 胜率或 Copy Score 超出 0..=100"},
      {"copy score", [](auto& t) { t.copyScore = -0.1; }, "Hyperdash trader 胜率或 Copy Score 超出 0..=100"},
      {"control label", [](auto& t) { t.label = "a\x01"; }, "Hyperdash label 含无效文本"},
      {"long twitter", [](auto& t) { t.twitter = std::string(257, 't'); }, "Hyperdash twitter 含无效文本"},
      {"long avatar", [](auto& t) { t.avatar = std::string(2049, 'a'); }, "Hyperdash avatar 含无效文本"},
      {"C1 tag", [](auto& t) { t.tag = "x\xc2\x85y"; }, "Hyperdash tag 含无效文本"},
      {"display", [](auto& t) { t.displayName = std::string(257, 'd'); }, "Hyperdash displayName 含无效文本"},
      {"volume", [](auto& t) { t.topAssets = {asset("ETH", 1.0, -1.0)}; }, "Hyperdash topAsset.volume 不能为负数"},
      // The order: points, texts, numbers, then finiteness, then ranges.
      {"order",
       [](auto& t) {
         t.winrate = 101;
         t.pnl = "nan";
         t.label = "\x7f";
       },
       "Hyperdash label 含无效文本"},
  };
  for (const auto& c : cases) {
    auto row = trader(wallet(1));
    c.edit(row);
    const auto s = hd::build_snapshot(1, std::vector{one_group("hype", {row})});
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().message, c.message) << c.name;
  }
  // Allowed edges.
  auto edges = trader(wallet(1), {asset("ETH", -5.0, 0.0)});
  // 0 and 100 belong to the allowed range. Pnl, sharpe and drawdown may be negative, a volume of
  // zero passes, and 2048 characters is the longest avatar.
  edges.winrate = 100;
  edges.copyScore = 0;
  edges.sharpe = -3;
  edges.drawdown = -0.5;
  edges.pnl = "-12.5";
  edges.avatar = std::string(2048, 'a');
  const auto s = hd::build_snapshot(1, std::vector{one_group("hype", {edges})});
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(s->records[0].trader_summary->reported_pnl, -12.5);
  // A duplicate row's bad display name still fails the build.
  auto dup = trader(wallet(1));
  // The display name is checked even on a repeated row, whereas a repeat's pnl is not read, as the
  // row with "not a number" shows earlier.
  dup.displayName = "\x1b";
  EXPECT_EQ(hd::build_snapshot(1, std::vector{one_group("hype", {trader(wallet(1)), dup})}).error().message,
            "Hyperdash displayName 含无效文本");
}

TEST(HyperdashSnapshot, TextRuleAndMarketRef) {
  EXPECT_EQ(*hd::clean_text(std::nullopt, "f", 3), std::nullopt);
  // The ideographic space is trimmed like ASCII blanks. The limit of 3 applies to what is left, so
  // this longer input passes.
  EXPECT_EQ(*hd::clean_text(std::string("\u3000 x \n"), "f", 3), "x");
  // The limit is inclusive: three characters pass and a fourth fails.
  EXPECT_EQ(*hd::clean_text(std::string("abc"), "f", 3), "abc");
  EXPECT_EQ(hd::clean_text(std::string("abcd"), "f", 3).error().message, "Hyperdash f 含无效文本");
  EXPECT_EQ(*hd::clean_text(std::string("  "), "f", 3), std::nullopt);
  EXPECT_EQ(hd::market_ref("xyz:CL"), (schema::HyperdashMarketRef{"xyz:CL", "CL"}));
  EXPECT_EQ(hd::market_ref("BTC"), (schema::HyperdashMarketRef{"BTC", std::nullopt}));
  // market_ref splits at the colon and does no checking, so an empty symbol comes back as empty
  // text and not as absent. build_snapshot refuses such a coin, as "CL:" shows among the eleven
  // coins above.
  EXPECT_EQ(hd::market_ref("a:"), (schema::HyperdashMarketRef{"a:", ""}));
}

// ---- the snapshot file ----------------------------------------------------------------------

schema::HyperdashCuratedSnapshot built() { return *hd::build_snapshot(42, five_groups()); }

TEST(HyperdashSnapshotFile, WritesPrettyJsonWithALineFeedAndNoLeftovers) {
  testkit::TempDir dir("qm-hd-file");
  const auto snapshot = built();
  // Neither folder exists yet, so the writer has to make the whole chain.
  const fs::path path = dir / "deep/er/snapshot.json";
  ASSERT_TRUE(hd::write_snapshot_atomic(path, snapshot));
  const std::string text = testkit::read_file(path);
  EXPECT_TRUE(text.starts_with("{\n  \"schema_version\": 1,\n  \"source_kind\": \"public_page_endpoint\",\n"));
  EXPECT_TRUE(text.ends_with("}\n"));
  EXPECT_FALSE(text.ends_with("}\n\n"));
  auto back = json_io::from_text<schema::HyperdashCuratedSnapshot>(text);
  ASSERT_TRUE(back);
  // Reading the text back gives an equal snapshot, so the encoding loses nothing.
  EXPECT_EQ(*back, snapshot);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path.parent_path())) names.push_back(e.path().filename());
  // The temporary file is made in this same folder, so one left behind would appear in the list.
  EXPECT_EQ(names, std::vector<std::string>{"snapshot.json"});

  // A bare name goes to the current directory.
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  const auto bare = hd::write_snapshot_atomic("bare.json", snapshot);
  // The working directory belongs to the whole process. It is put back before the assertion, which
  // on failure would return and leave later tests in a temporary folder.
  fs::current_path(before);
  ASSERT_TRUE(bare) << bare.error().display();
  EXPECT_EQ(testkit::read_file(dir / "bare.json"), text);

  // The last part of each path is unusable: the first ends in two dots, the root has no file name,
  // and the byte FF is not valid UTF-8.
  for (const fs::path& bad : {dir / "x/..", fs::path("/"), dir / "x" / "\xff.json"}) {
    const auto r = hd::write_snapshot_atomic(bad, snapshot);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().display(), "Hyperdash 输出路径缺少合法文件名") << bad;
  }
}

TEST(HyperdashSnapshotFile, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  testkit::TempDir dir("qm-hd-file");
  const auto snapshot = built();
  // The target is a folder: the rename fails, the temporary file goes.
  fs::create_directories(dir / "taken.json" / "inside");
  const auto r = hd::write_snapshot_atomic(dir / "taken.json", snapshot);
  ASSERT_FALSE(r);
  // The temporary name is built from the target's name, the process id and the capture time, 42
  // from built(). It lies in the target's own folder, which keeps the rename within one directory.
  const std::string temp = (dir / (".taken.json." + std::to_string(::getpid()) + ".42.tmp")).string();
  EXPECT_EQ(r.error().message, "原子替换 Hyperdash 快照失败: " + temp + " -> " + (dir / "taken.json").string());
  EXPECT_FALSE(fs::exists(temp));
  // A failed rename leaves what stood at the target, here a folder with its contents.
  EXPECT_TRUE(fs::exists(dir / "taken.json" / "inside"));

  // A folder that cannot be made.
  testkit::write_file(dir / "file", "x");
  // The parent is a regular file, so no folder can be made beneath it, and the message names the
  // folder and not the snapshot.
  const auto no_dir = hd::write_snapshot_atomic(dir / "file" / "sub" / "s.json", snapshot);
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().message, "创建 Hyperdash 快照目录失败: " + (dir / "file" / "sub").string());

  // A link planted at the temporary name is never written through.
  testkit::write_file(dir / "victim", "keep");
  testkit::write_file(dir / "s.json", "old");
  // The link has the exact name the writer will pick, because the process id and the capture time
  // are the same.
  fs::create_symlink(dir / "victim", dir / (".s.json." + std::to_string(::getpid()) + ".42.tmp"));
  ASSERT_TRUE(hd::write_snapshot_atomic(dir / "s.json", snapshot));
  // The write succeeds although the name was taken: the linked file keeps its text, and s.json
  // gets the new content.
  EXPECT_EQ(testkit::read_file(dir / "victim"), "keep");
  EXPECT_NE(testkit::read_file(dir / "s.json"), "old");
}

}  // namespace
