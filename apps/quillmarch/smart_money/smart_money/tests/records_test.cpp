/*
 * Pins down the record types' derived values: fill identities, compact fills, address and
 * reuse-proof JSON, snapshot policies, round labels and snapshot copies. The identity tests
 * rebuild the hashed bytes by hand and compare the result with the library's, so a change in field
 * order, separators or markers shows up. The JSON tests compare exact text and then read it back,
 * which fixes both key order and which keys may be absent.
 */
#include <gtest/gtest.h>

#include <json_io/read.hpp>
#include <quillmarch/smart_money/records.hpp>

namespace {

using namespace quillmarch::smart_money::data;
using hl_common::types::Fill;

// No trade id, builder fee or liquidation is set, so the identity has to come from the hash. The
// order id has eight different bytes, which makes a wrong byte order visible.
Fill sample_fill() {
  Fill f;
  f.hash = "0xh";
  f.oid = 0x0102030405060708ULL;
  f.time = 1700000000123ULL;
  f.coin = "BTC";
  f.side = "B";
  f.px = "101.5";
  f.sz = "0.25";
  f.startPosition = "-1";
  f.dir = "Close Short";
  f.closedPnl = "3.5";
  f.fee = "0.01";
  f.feeToken = "USDC";
  f.crossed = true;
  return f;
}

// FNV-1a 64 over an explicit byte stream, written out field by field below.
std::uint64_t fnv(const std::string& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  // The byte must be unsigned: where plain char is signed, the separator 0xFF would widen to a
  // value with all high bits set and change the hash.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

// Writes the low byte first whatever the host's byte order: 0x0102030405060708 becomes 08 07 06 05
// 04 03 02 01.
std::string le64(std::uint64_t v) {
  std::string s;
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// Each field ends with 0xFF, a byte that valid UTF-8 text never contains, so neighbouring texts
// cannot run together. The top bit is then set, which keeps hashed identities apart from trade ids
// below 2^63.
TEST(SmartMoneyFillIdentity, HashesTheDocumentedByteStream) {
  const std::string ff = "\xFF";
  Fill f = sample_fill();
  std::string bytes = "0xh" + ff + le64(f.oid) + ff + le64(f.time) + ff + "BTC" + ff + "B" + ff + "101.5" + ff +
                      "0.25" + ff + "-1" + ff + "Close Short" + ff + "3.5" + ff + "0.01" + ff + "USDC" + ff +
                      "builder_fee:none" + ff + "liquidation:none" + ff + std::string(1, '\x01') + ff;
  EXPECT_EQ(fill_identity(f), fnv(bytes) | 0x8000000000000000ULL);

  // A present but empty builder fee hashes differently from an absent one: the marker says some,
  // and the empty text still adds its own separator, hence two in a row below.
  f.builderFee = "";
  f.liquidation = hl_common::types::FillLiquidation{"0xu", "99", "market"};
  f.crossed = false;
  bytes = "0xh" + ff + le64(f.oid) + ff + le64(f.time) + ff + "BTC" + ff + "B" + ff + "101.5" + ff + "0.25" + ff +
          "-1" + ff + "Close Short" + ff + "3.5" + ff + "0.01" + ff + "USDC" + ff + "builder_fee:some" + ff + ff +
          "liquidation:some" + ff + "0xu" + ff + "99" + ff + "market" + ff + std::string(1, '\x00') + ff;
  EXPECT_EQ(fill_identity(f), fnv(bytes) | 0x8000000000000000ULL);
}

TEST(SmartMoneyFillIdentity, TradeIdWinsAndEveryHashedFieldCounts) {
  Fill f = sample_fill();
  const std::uint64_t base = fill_identity(f);
  EXPECT_NE(base & 0x8000000000000000ULL, 0u);
  EXPECT_EQ(fill_identity(sample_fill()), base);
  Fill with_tid = f;
  with_tid.tid = 12345;
  with_tid.coin = "ETH";
  EXPECT_EQ(fill_identity(with_tid), 12345u);

  // Each edit changes one field, and each must change the identity. The price edit keeps the
  // number but not the text, since 101.5 and 101.50 are hashed as written. The last one shows that
  // an empty liquidation differs from none.
  const std::vector<void (*)(Fill&)> edits = {
      [](Fill& x) { x.hash = "0xi"; },
      [](Fill& x) { x.oid += 1; },
      [](Fill& x) { x.time += 1; },
      [](Fill& x) { x.coin = "ETH"; },
      [](Fill& x) { x.side = "A"; },
      [](Fill& x) { x.px = "101.50"; },
      [](Fill& x) { x.sz = "0.5"; },
      [](Fill& x) { x.startPosition = "-2"; },
      [](Fill& x) { x.dir = "Open Long"; },
      [](Fill& x) { x.closedPnl = "0"; },
      [](Fill& x) { x.fee = "0.02"; },
      [](Fill& x) { x.feeToken = "HYPE"; },
      [](Fill& x) { x.crossed = false; },
      [](Fill& x) { x.builderFee = "0"; },
      [](Fill& x) { x.liquidation = hl_common::types::FillLiquidation{}; },
  };
  for (std::size_t i = 0; i < edits.size(); ++i) {
    // A fresh copy for each edit keeps an earlier change from hiding a field that is not hashed.
    Fill g = f;
    edits[i](g);
    EXPECT_NE(fill_identity(g), base) << "edit " << i;
  }
}

// Surrounding blanks and a leading plus sign are accepted, while text that is not a number becomes
// 0 instead of an error.
TEST(SmartMoneyCompactFill, ParsesTrimmedTextsAndZeroesTheRest) {
  Fill f = sample_fill();
  f.px = "  101.5\t";
  f.sz = "abc";
  f.fee = "+0.5";
  const CompactFill c = compact_fill(f);
  EXPECT_EQ(c.px, 101.5);
  EXPECT_EQ(c.sz, 0.0);
  EXPECT_EQ(c.fee, 0.5);
  EXPECT_EQ(c.start_position, -1.0);
  EXPECT_EQ(c.oid, f.oid);
  EXPECT_TRUE(c.crossed);
}

TEST(SmartMoneyAddress, JsonKeepsKeyOrderAndLeavesAbsentKeysOut) {
  // The address is kept as given, including its letter case and trailing space.
  SmartAddress e = SmartAddress::make("0xABC ", "whale");
  EXPECT_EQ(e.address, "0xABC ");
  EXPECT_EQ(to_json_text(e), R"({"address":"0xABC ","note":"whale","favorite":false,"origin":"personal"})");
  e.origin = SmartAddressOrigin::Discovery;
  e.favorite = true;
  e.pinned_analysis_run_id = "run-1";
  e.pinned_analysis_generated_at_ms = 42;
  const std::string text = to_json_text(e);
  EXPECT_EQ(text, R"({"address":"0xABC ","note":"whale","favorite":true,"origin":"discovery",)"
                  R"("pinned_analysis_run_id":"run-1","pinned_analysis_generated_at_ms":42})");
  auto back = json_io::from_text<SmartAddress>(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, e);

  auto bad = json_io::from_text<SmartAddress>(R"({"address":"a","note":"","favorite":false,"origin":"other"})");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("unknown variant \"other\", expected `personal` or `discovery`"),
            std::string::npos);
}

TEST(SmartMoneyAddress, SnapshotPolicies) {
  struct Case {
    SmartAddressOrigin origin;
    std::optional<std::string> run;
    std::optional<std::uint64_t> at;
    std::string want;  // "personal", "pinned:<id>:<ms>" or the error text
  };
  // A personal address ignores any pinned values. A discovery address needs both a run id and a
  // time; a run id of blanks counts as missing, and a usable one is trimmed.
  const Case cases[] = {
      {SmartAddressOrigin::Personal, "run", 5, "personal"},
      {SmartAddressOrigin::Discovery, std::nullopt, 5, "发现地址缺少固定 analysis_run_id，请重新搜索后再导入"},
      {SmartAddressOrigin::Discovery, " \t", 5, "发现地址缺少固定 analysis_run_id，请重新搜索后再导入"},
      {SmartAddressOrigin::Discovery, "run", std::nullopt, "发现地址缺少固定分析时间，请重新搜索后再导入"},
      {SmartAddressOrigin::Discovery, "  run-7 ", 9, "pinned:run-7:9"},
  };
  for (const Case& c : cases) {
    SmartAddress e = SmartAddress::make("0x1", "");
    e.origin = c.origin;
    e.pinned_analysis_run_id = c.run;
    e.pinned_analysis_generated_at_ms = c.at;
    auto p = e.snapshot_policy();
    // Flattens the three outcomes into one text so that each case needs a single comparison. The
    // error is tested first because the policy exists only on success.
    std::string got;
    if (!p) {
      got = p.error();
    } else if (auto* pin = std::get_if<SnapshotPolicy::PinnedAnalysis>(&p->value)) {
      got = "pinned:" + pin->run_id + ":" + std::to_string(pin->generated_at_ms);
    } else {
      got = "personal";
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(SmartMoneyReuseProof, JsonKeyOrderOptionalIdAndLenientReading) {
  AnalysisReuseProof p;
  p.analysis_run_hit = 2;
  p.live_state_refresh = 7;
  EXPECT_EQ(to_json_text(p), R"({"scope":"untracked","pinned_discovery_route_entered":0,"analysis_run_hit":2,)"
                             R"("historical_fill_request":0,"historical_fill_decode":0,"historical_order_aggregate":0,)"
                             R"("historical_round_engine":0,"local_analysis_fallback":0,"overview_first_usable":false,)"
                             R"("live_state_refresh":7})");
  p.import_operation_id = "op";
  p.scope = "pinned_discovery_route";
  // The import operation id, absent above, is written just before the last key once it is set.
  EXPECT_EQ(to_json_text(p),
            R"({"scope":"pinned_discovery_route","pinned_discovery_route_entered":0,)"
            R"("analysis_run_hit":2,"historical_fill_request":0,"historical_fill_decode":0,)"
            R"("historical_order_aggregate":0,"historical_round_engine":0,"local_analysis_fallback":0,)"
            R"("overview_first_usable":false,"import_operation_id":"op","live_state_refresh":7})");
  auto back = json_io::from_text<AnalysisReuseProof>(to_json_text(p));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, p);
  // Unknown keys are ignored; scope, the route counter and the import operation may be missing.
  auto loose = json_io::from_text<AnalysisReuseProof>(
      R"({"live_state_refresh":3,"future":[1],"analysis_run_hit":0,"historical_fill_request":0,)"
      R"("historical_fill_decode":0,"historical_order_aggregate":0,"historical_round_engine":0,)"
      R"("local_analysis_fallback":0,"overview_first_usable":false})");
  ASSERT_TRUE(loose) << loose.error().to_string();
  EXPECT_EQ(loose->live_state_refresh, 3u);
  EXPECT_EQ(loose->scope, "untracked");
  EXPECT_EQ(loose->pinned_discovery_route_entered, 0u);
  EXPECT_FALSE(loose->import_operation_id);
}

TEST(SmartMoneyReuseProof, RequiredKeysAndTheTwoScopes) {
  const std::string all = to_json_text(AnalysisReuseProof{});
  // Cuts a key that must be present, with its value and the comma after it. The last key has no
  // such comma, so removing live_state_refresh leaves ",}" and the final step drops that comma.
  // The search stops at the first comma or brace, so the value must contain neither.
  auto without = [&](std::string_view key) {
    std::string text = all;
    const auto at = text.find("\"" + std::string(key) + "\":");
    auto end = text.find_first_of(",}", at);
    if (text[end] == ',') ++end;
    text.erase(at, end - at);
    if (text.ends_with(",}")) text.erase(text.size() - 2, 1);
    return text;
  };
  auto missing = json_io::from_text<AnalysisReuseProof>(without("live_state_refresh"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `live_state_refresh`");
  EXPECT_TRUE(json_io::from_text<AnalysisReuseProof>(without("scope")));
  // Puts an invalid scope before the remaining keys. The search finds the route counter's key
  // because the default scope, untracked, does not start with the same text.
  auto bad_scope = json_io::from_text<AnalysisReuseProof>(R"({"scope":"pinned",)" + all.substr(all.find("\"pinned_")));
  ASSERT_FALSE(bad_scope);
  EXPECT_NE(bad_scope.error().message.find("unknown variant"), std::string::npos) << bad_scope.error().message;
}

TEST(SmartMoneyRecords, RoundTextsAndDeepCopies) {
  RoundTrip r;
  r.coin = "@107";
  r.is_open = true;
  EXPECT_EQ(round_status_label(r), "持有现货");
  r.is_open = false;
  r.partial = true;
  EXPECT_EQ(round_status_label(r), "现货片段");
  r.coin = "BTC";
  EXPECT_EQ(round_status_label(r), "历史片段");
  r.twap_summary = true;
  // The TWAP label wins although the round is still marked partial.
  EXPECT_EQ(round_status_label(r), "TWAP汇总");
  r.entry_notional = 0;
  r.pnl = 5;
  // Without an entry notional there is nothing to divide by, so no percentage is given; with 50 it
  // is 5 / 50 = 10 percent.
  EXPECT_FALSE(round_return_pct(r));
  r.entry_notional = 50;
  EXPECT_EQ(round_return_pct(r), 10.0);

  SmartMoneySnapshot s;
  s.fills[1].coin = "BTC";
  s.active_twaps[3].slice_fills[9] = {1, 2};
  // Later edits to the original, even in the nested slice map, must not reach the copy.
  SmartMoneySnapshot copy = s;
  s.fills[1].coin = "ETH";
  s.active_twaps[3].slice_fills[9].first = 5;
  EXPECT_EQ(copy.fills[1].coin, "BTC");
  EXPECT_EQ(copy.active_twaps[3].slice_fills[9].first, 1);
  EXPECT_FALSE(copy.analysis);
}

}  // namespace
