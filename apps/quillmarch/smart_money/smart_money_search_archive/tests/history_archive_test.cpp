/*
 * Exercises the SQLite-backed fill archive in two layers. The pure interval functions run on
 * tables of cases: what a fetch proves to be covered, how stored and new spans merge, and whether
 * a window is complete. The store tests then send fills through merge_incremental or
 * merge_and_load_window, and look at the returned window, the resume times and the raw tables
 * through separate connections. Most store tests work on a database file in a temporary folder of
 * their own, and the order of calls inside a test matters because later checks build on rows left
 * by earlier ones. Error texts are compared exactly, so rewording a message breaks these tests.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <quillmarch/smart_money_search/history_archive.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace fs = std::filesystem;
using namespace quillmarch::smart_money_search::history_archive;
namespace history_archive = quillmarch::smart_money_search::history_archive;
using quillmarch::smart_money_search::model::fill_identity;
using quillmarch::smart_money_search::model::legacy_json_zero_fill_identity;
using Iv = AnalysisCoverageInterval;

// Already in stored form: trimmed and lower-case. Other spellings passed to the archive below are
// expected to reach the rows filed under this one.
constexpr const char* kArchiveAddr = "0x00000000000000000000000000000000000000ab";

// With tid 0 the identity comes from the fill's content instead of the trade id, so two such fills
// at one time need another difference, here the coin, to count as two.
Fill archive_fill(std::uint64_t time, std::uint64_t tid, std::string coin = "BTC") {
  Fill f;
  f.coin = std::move(coin);
  f.time = time;
  f.tid = tid;
  f.px = "1";
  f.sz = "1";
  f.feeToken = "USDC";
  return f;
}

// The recorded reply with the "feeToken" and "tid" later replies carry; every tenth fill
// keeps trade id 0.
std::vector<Fill> recorded_fills() {
  // The edits are made on the parsed JSON before it is turned into fills, so the recorded data
  // goes through the same reader as a reply. A reply that can't be read gives an empty vector,
  // which the caller's check for 500 fills turns into a failure.
  std::string text = testkit::read_file(QM_FIXTURE_DIR "/exchange/get_user_fills.json");
  auto doc = boost::json::parse(text);
  auto& reply = doc.as_object()["response"];
  std::uint64_t i = 0;
  for (auto& e : reply.as_array()) {
    e.as_object()["feeToken"] = "USDC";
    // Index 0, 10, 20 and so on get id 0, and index 7 gets 1007. Of 500 fills, 50 therefore have
    // no usable trade id, while the other 450 have distinct ones.
    e.as_object()["tid"] = (i % 10 == 0) ? 0 : 1000 + i;
    ++i;
  }
  auto fills = hl_common::types::read_fills_value(reply);
  return fills ? *fills : std::vector<Fill>{};
}

// Trade ids run from first_tid upwards, so the fills are distinct although they share one time.
// The coverage cases use it to crowd 2000 fills into a single millisecond.
std::vector<Fill> many_at(std::uint64_t time, std::size_t n, std::uint64_t first_tid) {
  std::vector<Fill> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(archive_fill(time, first_tid + i));
  return out;
}

// Opens a connection of its own, so it counts what the archive has committed. The checks are
// EXPECT because a fatal gtest assertion needs a function that returns void.
std::int64_t count_rows(const FillArchive& a, const char* sql) {
  auto conn = a.open();
  auto stmt = conn->prepare(sql);
  EXPECT_TRUE(stmt);
  auto row = stmt->step();
  EXPECT_TRUE(row && *row);
  return stmt->column_int64(0);
}

// Changes rows behind the archive's back to set up old or damaged data. A failed ASSERT here
// leaves this helper and marks the test failed, but the calling test carries on.
void exec(const FillArchive& a, std::string_view sql) {
  auto conn = a.open();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->exec(sql));
}

TEST(ArchiveCoverage, FetchedIntervals) {
  struct Case {
    std::vector<Fill> fills;
    // Both ends are inclusive milliseconds, as is the case for the intervals: a complete fetch of
    // 10 to 20 yields 10 to 20.
    std::uint64_t from, through;
    bool truncated;
    std::vector<Iv> expected;
  };
  // Fills in the span start at 1000, so a truncated fetch proves nothing from 500 to 999.
  // Millisecond 3000 holds 2000 fills and may itself be cut short, so it is left out and coverage
  // splits into 1000 to 2999 and 3001 to 5000.
  std::vector<Fill> page = many_at(3000, 2000, 1);
  page.push_back(archive_fill(1000, 9999));
  page.push_back(archive_fill(400, 9998));  // outside the requested span: not counted
  // Here the crowded millisecond is also the earliest one. Nothing remains before it, so a single
  // interval starts at 1001, and its start is not marked as doubtful.
  std::vector<Fill> full_first = many_at(1000, 2000, 1);
  full_first.push_back(archive_fill(1500, 5000));
  // The third value of an interval says that its first millisecond may be incomplete. With a
  // truncated reply for 10 to 20 whose earliest fill is at 12, more fills at 12 may be missing,
  // giving 12 to 20 with the mark. A truncated reply with no fill inside the span proves nothing.
  // When the crowded millisecond is also the end, as with 5000, no interval is left on either
  // side.
  const std::vector<Case> cases = {
      {{}, 10, 20, false, {{10, 20, false}}},
      {{archive_fill(15, 1)}, 10, 20, false, {{10, 20, false}}},
      {{}, 10, 20, true, {}},
      {{archive_fill(25, 1)}, 10, 20, true, {}},
      {{archive_fill(12, 1), archive_fill(18, 2)}, 10, 20, true, {{12, 20, true}}},
      {page, 500, 5000, true, {{1000, 2999, true}, {3001, 5000, false}}},
      {full_first, 500, 5000, true, {{1001, 5000, false}}},
      {many_at(5000, 2000, 1), 500, 5000, true, {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(fetched_intervals(c.fills, c.from, c.through, c.truncated), c.expected) << i;
  }
}

TEST(ArchiveCoverage, MergeJoinsOverlapsNotNeighbours) {
  struct Case {
    std::vector<Iv> existing, added, expected;
  };
  // Spans join when they share a millisecond: 5 to 299 stays apart from 300 to 400, but 5 to 300
  // joins it. The joined span takes the mark of the one that starts first, because the mark
  // concerns the start. When both start at 10, one unmarked span is enough to clear it. Input may
  // be unsorted; the result is expected in ascending order.
  const std::vector<Case> cases = {
      {{{0, 100, false}}, {{50, 200, false}}, {{0, 200, false}}},
      {{{0, 100, false}}, {{101, 200, false}}, {{0, 100, false}, {101, 200, false}}},
      {{{10, 20, true}}, {{10, 30, false}}, {{10, 30, false}}},
      {{{10, 20, true}}, {{10, 30, true}}, {{10, 30, true}}},
      {{{10, 20, true}}, {{5, 12, false}}, {{5, 20, false}}},
      {{{5, 20, true}}, {{10, 30, false}}, {{5, 30, true}}},
      {{{300, 400, false}, {0, 10, false}}, {{5, 299, false}}, {{0, 299, false}, {300, 400, false}}},
      {{{300, 400, false}, {0, 10, false}}, {{5, 300, false}}, {{0, 400, false}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(merge_intervals(cases[i].existing, cases[i].added), cases[i].expected) << i;
}

TEST(ArchiveCoverage, WindowCompleteness) {
  struct Case {
    std::vector<Iv> merged;
    std::uint64_t from, through;
    bool truncated;
  };
  // Neighbours that stay separate after merging still make a complete window: 0 to 99 and 100 to
  // 500 leave no gap, while 101 to 500 misses millisecond 100. A marked start spoils a window that
  // includes that millisecond, so 0 to 500 with the mark is complete from 10 but not from 0. No
  // coverage at all, or a window whose start is after its end, counts as truncated.
  const std::vector<Case> cases = {
      {{{0, 99, false}, {100, 500, false}}, 0, 500, false},
      {{{0, 99, false}, {100, 500, true}}, 0, 500, true},
      {{{0, 500, true}}, 10, 400, false},
      {{{0, 500, true}}, 0, 400, true},
      {{{0, 99, false}, {101, 500, false}}, 0, 500, true},
      {{{0, 400, false}}, 0, 500, true},
      {{}, 0, 0, true},
      {{{0, 500, false}}, 10, 5, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(window_truncated(cases[i].merged, cases[i].from, cases[i].through), cases[i].truncated) << i;
}

TEST(ArchiveValues, TimesAddressesAndForms) {
  // SQLite integers are signed 64-bit, so 2^63 - 1 is the largest time that can be stored, and the
  // next value must fail instead of wrapping to a negative one.
  EXPECT_EQ(ms_i64(9223372036854775807ULL).value(), 9223372036854775807LL);
  EXPECT_EQ(ms_i64(9223372036854775808ULL).error().message, "时间戳超出 SQLite 范围: 9223372036854775808");
  EXPECT_EQ(i64_to_ms(-1).error().message, "归档中存在负时间戳: -1");
  EXPECT_EQ(normalize_address("  0xABcd\t"), "0xabcd");
  // Validation accepts upper-case hex digits but not an upper-case prefix. Normalizing lower-cases
  // the whole text, so an address with 0X passes once it has been normalized.
  EXPECT_TRUE(history_archive::is_valid_address("0x00000000000000000000000000000000000000AB"));
  EXPECT_FALSE(history_archive::is_valid_address("0X00000000000000000000000000000000000000AB"));
}

TEST(FillArchiveStore, OpenCreatesFoldersAndSchema) {
  testkit::TempDir tmp("qm-sms-archive");
  // Neither folder exists yet, and constructing the archive doesn't have to create them: open
  // makes the missing parents along with the file and its tables.
  const FillArchive archive(tmp.path() / "a" / "b" / "candidate_fill_history.sqlite3");
  ASSERT_TRUE(archive.open());
  EXPECT_TRUE(fs::exists(archive.path()));
  for (const char* table :
       {"smart_money_candidate_fills", "smart_money_candidate_coverage", "smart_money_candidate_coverage_intervals",
        "smart_money_candidate_discovery_state", "smart_money_candidate_analysis_runs",
        "smart_money_candidate_latest_analysis", "smart_money_selected_analysis_runs"}) {
    // A failed table lookup counts as a missing table, so an error can't pass for success.
    auto conn = archive.open();
    EXPECT_TRUE(conn->has_table(table).value_or(false)) << table;
  }
  // The path is a file name, never a URI.
  const fs::path uri_like = tmp.path() / "file:x.sqlite3?mode=ro";
  ASSERT_TRUE(FillArchive(uri_like).open());
  EXPECT_TRUE(fs::exists(uri_like));
  // A parent that is a file.
  testkit::write_file(tmp.path() / "plain", "x");
  auto bad = FillArchive(tmp.path() / "plain" / "x.sqlite3").open();
  ASSERT_FALSE(bad);
  // The message names the folder that could not be created, not the database file.
  EXPECT_EQ(bad.error().message, "创建成交归档目录失败: " + (tmp.path() / "plain").string());
}

TEST(FillArchiveStore, MergeStoresEachFillOnceAndLoadsTheWindowInOrder) {
  testkit::TempDir tmp("qm-sms-archive");
  const FillArchive archive(tmp.path() / "h.sqlite3");
  const std::vector<Fill> fills = recorded_fills();
  ASSERT_EQ(fills.size(), 500u);
  // The fetched span is taken from the recording itself, so lo and hi are the exact ends of the
  // coverage expected below.
  std::uint64_t lo = UINT64_MAX, hi = 0;
  for (const auto& f : fills) {
    lo = std::min(lo, f.time);
    hi = std::max(hi, f.time);
  }
  // The first lo and hi give the span that was fetched, the second pair the window to read back,
  // and the last value is the time of archiving. The padded, upper-case address must end up under
  // the normalized one that the later calls use.
  auto first =
      archive.merge_and_load_window(" 0X00000000000000000000000000000000000000AB ", fills, lo, hi, false, lo, hi, hi);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_FALSE(first->truncated);
  EXPECT_EQ(first->coverage, (std::vector<Iv>{{lo, hi, false}}));
  // Identical tid-0 fills (same content) are one fill.
  std::set<std::string> ids;
  for (const auto& f : fills) ids.insert(fill_identity(f));
  EXPECT_EQ(first->fills.size(), ids.size());
  for (std::size_t i = 1; i < first->fills.size(); ++i) {
    const Fill& a = first->fills[i - 1];
    const Fill& b = first->fills[i];
    // The comparison is strict, so besides the order it rules out two fills with the same time and
    // identity.
    ASSERT_TRUE(a.time < b.time || (a.time == b.time && fill_identity(a) < fill_identity(b))) << i;
  }
  const std::int64_t rows = count_rows(archive, "SELECT COUNT(*) FROM smart_money_candidate_fills");
  EXPECT_EQ(rows, static_cast<std::int64_t>(ids.size()));
  // Fetched again by an overlapping poll: nothing new.
  ASSERT_TRUE(archive.merge_incremental(kArchiveAddr, fills, lo, hi, false, hi + 1));
  EXPECT_EQ(count_rows(archive, "SELECT COUNT(*) FROM smart_money_candidate_fills"), rows);
  // The second poll archived at hi + 1. Had it rewritten all the rows, the minimum would have
  // moved there too.
  EXPECT_EQ(count_rows(archive, "SELECT MIN(archived_at_ms) FROM smart_money_candidate_fills"),
            static_cast<std::int64_t>(hi));
  EXPECT_EQ(archive.resume_time(kArchiveAddr).value(), hi);
  // The stored keys: the bare trade id, or the zero identity.
  EXPECT_EQ(count_rows(archive, "SELECT COUNT(*) FROM smart_money_candidate_fills WHERE tid LIKE 'tid:%'"), 0);
  EXPECT_GT(count_rows(archive, "SELECT COUNT(*) FROM smart_money_candidate_fills WHERE tid LIKE 'zero:%'"), 0);
}

TEST(FillArchiveStore, OlderTidZeroKeysAreRecognisedAndReadOnce) {
  testkit::TempDir tmp("qm-sms-archive");
  const FillArchive archive(tmp.path() / "h.sqlite3");
  Fill zero = archive_fill(100, 0);
  // Same time and same missing trade id as the first fill, but another coin, so its content gives
  // it a different identity.
  Fill other = archive_fill(100, 0, "ETH");
  Fill legacy = archive_fill(150, 0, "SOL");
  const std::string json = hl_common::types::to_json_text(zero);
  {
    // The connection and its statement are confined to this block, so both are closed before the
    // merge below opens its own connection.
    auto conn = archive.open();
    auto st = conn->prepare("INSERT INTO smart_money_candidate_fills VALUES (?1, ?2, ?3, ?4, 1)");
    ASSERT_TRUE(
        st->bind_all(std::string_view(kArchiveAddr), std::string_view("0"), std::int64_t{100}, std::string_view(json)));
    ASSERT_TRUE(st->run());
    // The same fill stored twice under two keys, and one under its legacy key.
    st->reset();
    ASSERT_TRUE(st->bind_all(std::string_view(kArchiveAddr), std::string_view(fill_identity(other)), std::int64_t{100},
                             std::string_view(hl_common::types::to_json_text(other))));
    ASSERT_TRUE(st->run());
    st->reset();
    ASSERT_TRUE(st->bind_all(std::string_view(kArchiveAddr), std::string_view(legacy_json_zero_fill_identity(other)),
                             std::int64_t{100}, std::string_view(hl_common::types::to_json_text(other))));
    ASSERT_TRUE(st->run());
    st->reset();
    ASSERT_TRUE(st->bind_all(std::string_view(kArchiveAddr), std::string_view(legacy_json_zero_fill_identity(legacy)),
                             std::int64_t{150}, std::string_view(hl_common::types::to_json_text(legacy))));
    ASSERT_TRUE(st->run());
  }
  // Fetched again: the fill under "0" is not stored again under its zero identity.
  auto w = archive.merge_and_load_window(kArchiveAddr, std::vector<Fill>{zero, legacy}, 0, 200, false, 0, 200, 300);
  ASSERT_TRUE(w) << w.error().display();
  // Four rows went in by hand, and neither refetched fill adds a fifth: one is recognised under
  // "0", the other under its legacy key.
  EXPECT_EQ(count_rows(archive, "SELECT COUNT(*) FROM smart_money_candidate_fills"), 4);
  // Four rows give three fills because the ETH fill, stored under two keys, is read once. The SOL
  // fill at 150 comes after the two at 100.
  ASSERT_EQ(w->fills.size(), 3u);
  EXPECT_EQ(w->fills[2].coin, "SOL");
}

TEST(FillArchiveStore, StoredRowsMustMatchTheirJson) {
  testkit::TempDir tmp("qm-sms-archive");
  const FillArchive archive(tmp.path() / "h.sqlite3");
  ASSERT_TRUE(archive.merge_incremental(kArchiveAddr, std::vector<Fill>{archive_fill(100, 7)}, 0, 200, false, 1));
  const std::string mismatch = std::string("归档成交索引与原始 JSON 不一致: address=") + kArchiveAddr + " tid=";
  // The JSON still says trade id 7. The index columns are checked against it when the window is
  // loaded, so even a call that brings no fills has to fail, and the message quotes the key found
  // in the row.
  exec(archive, "UPDATE smart_money_candidate_fills SET tid = '8'");
  auto w = archive.merge_and_load_window(kArchiveAddr, {}, 0, 200, false, 0, 200, 2);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message, mismatch + "8");
  // The key is put back first, so the time alone disagrees with the JSON.
  exec(archive, "UPDATE smart_money_candidate_fills SET tid = '7', time_ms = 101");
  w = archive.merge_and_load_window(kArchiveAddr, {}, 0, 200, false, 0, 200, 2);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message, mismatch + "7");
  // Key and time are right again; now the JSON itself can't be parsed, which has its own message.
  exec(archive, "UPDATE smart_money_candidate_fills SET time_ms = 100, raw_json = '{'");
  w = archive.merge_and_load_window(kArchiveAddr, {}, 0, 200, false, 0, 200, 2);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message, std::string("解析归档成交 JSON 失败: address=") + kArchiveAddr + " tid=7");
}

TEST(FillArchiveStore, AFailedCallLeavesEverythingAsItWas) {
  testkit::TempDir tmp("qm-sms-archive");
  const FillArchive archive(tmp.path() / "h.sqlite3");
  ASSERT_TRUE(archive.merge_incremental(kArchiveAddr, std::vector<Fill>{archive_fill(100, 1)}, 0, 200, false, 1));
  auto bad =
      archive.merge_and_load_window(kArchiveAddr, std::vector<Fill>{archive_fill(150, 2)}, 300, 200, false, 0, 400, 5);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "成交归档请求区间起点晚于终点: 300 > 200");
  EXPECT_EQ(count_rows(archive, "SELECT COUNT(*) FROM smart_money_candidate_fills"), 1);
  EXPECT_EQ(count_rows(archive, "SELECT COUNT(*) FROM smart_money_candidate_coverage_intervals"), 1);
  // Also shows that the earlier merge_incremental left no discovery state; that belongs to
  // merge_and_load_window.
  EXPECT_EQ(count_rows(archive, "SELECT COUNT(*) FROM smart_money_candidate_discovery_state"), 0);
  // A time beyond the file's range fails before the archive is touched.
  auto huge = archive.merge_incremental(kArchiveAddr, std::vector<Fill>{archive_fill(9223372036854775808ULL, 3)}, 0,
                                        200, false, 1);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message, "时间戳超出 SQLite 范围: 9223372036854775808");
  // Corrupt coverage is reported, not repaired.
  exec(archive, "UPDATE smart_money_candidate_coverage_intervals SET covered_from_ms = 500");
  auto corrupt = archive.merge_incremental(kArchiveAddr, {}, 0, 10, false, 1);
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().message,
            std::string("归档覆盖区间起点晚于终点: address=") + kArchiveAddr + " from=500 through=200");
}

TEST(FillArchiveStore, TruncatedFetchesAndLegacyCoverage) {
  testkit::TempDir tmp("qm-sms-archive");
  const FillArchive archive(tmp.path() / "h.sqlite3");
  // The columns are address, start, end, truncated mark and update time: a complete span from 0 to
  // 100. No interval rows exist yet.
  exec(
      archive,
      "INSERT INTO smart_money_candidate_coverage VALUES ('0x00000000000000000000000000000000000000ab', 0, 100, 0, 1)");
  EXPECT_EQ(archive.resume_time(kArchiveAddr).value(), 100u);
  // A truncated fetch with no fill in its span adds nothing; the legacy span becomes a row.
  auto w = archive.merge_and_load_window(kArchiveAddr, {}, 200, 300, true, 0, 300, 7);
  ASSERT_TRUE(w) << w.error().display();
  EXPECT_EQ(w->coverage, (std::vector<Iv>{{0, 100, false}}));
  // Coverage ends at 100, so the window up to 300 stays incomplete.
  EXPECT_TRUE(w->truncated);
  // Once interval rows exist, the legacy row no longer takes part in merges...
  exec(archive, "UPDATE smart_money_candidate_coverage SET covered_from_ms = 0, covered_through_ms = 900");
  w = archive.merge_and_load_window(kArchiveAddr, std::vector<Fill>{archive_fill(150, 1)}, 120, 300, true, 0, 300, 8);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->coverage, (std::vector<Iv>{{0, 100, false}, {150, 300, true}}));
  // The 0 to 100 span was first written at 7 and has not changed, yet it now carries 8, so a merge
  // restamps the untouched spans as well.
  EXPECT_EQ(count_rows(archive, "SELECT MIN(updated_ms) FROM smart_money_candidate_coverage_intervals"), 8);
  // ...though the resume time still counts its end.
  EXPECT_EQ(archive.resume_time(kArchiveAddr).value(), 900u);
  // A legacy row with a truncated boundary is ignored.
  exec(
      archive,
      "INSERT INTO smart_money_candidate_coverage VALUES ('0x00000000000000000000000000000000000000cd', 0, 100, 1, 1)");
  auto other =
      archive.merge_and_load_window("0x00000000000000000000000000000000000000cd", {}, 200, 300, false, 0, 300, 1);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->coverage, (std::vector<Iv>{{200, 300, false}}));
}

TEST(FillArchiveStore, DiscoveryResumeTime) {
  testkit::TempDir tmp("qm-sms-archive");
  const FillArchive archive(tmp.path() / "h.sqlite3");
  ASSERT_TRUE(archive.merge_incremental(kArchiveAddr, std::vector<Fill>{archive_fill(500, 1)}, 400, 600, false, 1));
  // No backfill recorded: the caller fetches its whole window, though fills are archived.
  EXPECT_EQ(archive.discovery_resume_time(kArchiveAddr, 100).value(), std::nullopt);
  // A fetch that did not reach the window's start records nothing.
  ASSERT_TRUE(archive.merge_and_load_window(kArchiveAddr, {}, 300, 700, false, 100, 700, 2));
  EXPECT_EQ(archive.discovery_resume_time(kArchiveAddr, 100).value(), std::nullopt);
  ASSERT_TRUE(archive.merge_and_load_window(kArchiveAddr, {}, 100, 800, false, 100, 800, 3));
  // The recorded attempt starts at 100, so a window from 100 or 150 can resume at 800. One from 99
  // reaches a millisecond before the attempt and needs a full fetch.
  EXPECT_EQ(archive.discovery_resume_time(kArchiveAddr, 100).value(), 800u);
  EXPECT_EQ(archive.discovery_resume_time("  0x00000000000000000000000000000000000000AB", 150).value(), 800u);
  EXPECT_EQ(archive.discovery_resume_time(kArchiveAddr, 99).value(), std::nullopt);
  // The attempt is only ever lowered.
  ASSERT_TRUE(archive.merge_and_load_window(kArchiveAddr, {}, 50, 800, false, 60, 800, 4));
  ASSERT_TRUE(archive.merge_and_load_window(kArchiveAddr, {}, 90, 800, false, 90, 800, 5));
  EXPECT_EQ(count_rows(archive, "SELECT attempted_from_ms FROM smart_money_candidate_discovery_state"), 50);
  EXPECT_EQ(count_rows(archive, "SELECT updated_ms FROM smart_money_candidate_discovery_state"), 5);
  exec(archive, "UPDATE smart_money_candidate_discovery_state SET attempted_from_ms = -5");
  auto neg = archive.discovery_resume_time(kArchiveAddr, 100);
  ASSERT_FALSE(neg);
  EXPECT_EQ(neg.error().message, "归档中存在负时间戳: -5");
  // An address without rows gives an empty result, not an error, even though it is not a valid
  // address.
  EXPECT_EQ(FillArchive(tmp.path() / "h.sqlite3").resume_time("0xother").value(), std::nullopt);
}

}  // namespace

namespace {
// Fills of one millisecond come back in identity order: trade ids compare as "tid:" texts
// (10 before 9), and a repeated tid-0 fill is read once wherever it sits among them.
TEST(FillArchiveStore, OneMillisecondIsReadInIdentityOrder) {
  testkit::TempDir tmp("qm-sms-archive");
  const FillArchive archive(tmp.path() / "h.sqlite3");
  const Fill zero = archive_fill(500, 0, "ETH");
  const std::vector<Fill> fills{archive_fill(500, 9), archive_fill(499, 3), zero, archive_fill(500, 10),
                                archive_fill(501, 2)};
  ASSERT_TRUE(archive.merge_incremental(kArchiveAddr, fills, 0, 600, false, 1));
  {
    // The same tid-0 fill also stored under "0", after the others.
    auto conn = archive.open();
    // As text, the key "0" sorts before "10" and "9", while the identity computed for this fill
    // begins with "zero:" and sorts after "tid:". Reading in stored key order would put the fill
    // in the wrong place.
    auto st = conn->prepare("INSERT INTO smart_money_candidate_fills VALUES (?1, '0', 500, ?2, 1)");
    ASSERT_TRUE(st->bind_all(std::string_view(kArchiveAddr), std::string_view(hl_common::types::to_json_text(zero))));
    ASSERT_TRUE(st->run());
  }
  auto w = archive.merge_and_load_window(kArchiveAddr, std::vector<Fill>{}, 0, 600, false, 0, 600, 2);
  ASSERT_TRUE(w) << w.error().display();
  std::vector<std::string> ids;
  for (const auto& f : w->fills) ids.push_back(fill_identity(f));
  // Sorted here as well, so the expectation follows plain string order whatever the content-based
  // identity looks like. Six rows must come back as five fills.
  std::vector<std::string> at500{fill_identity(zero), "tid:10", "tid:9"};
  std::sort(at500.begin(), at500.end());
  std::vector<std::string> expected{"tid:3"};
  expected.insert(expected.end(), at500.begin(), at500.end());
  expected.push_back("tid:2");
  EXPECT_EQ(ids, expected);
}
}  // namespace
