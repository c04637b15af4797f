/*
 * Tests the smart money cache against real SQLite files in a temporary directory. Most cases write
 * through the cache's own calls, then read back either through its load functions or over a plain
 * second connection that shows what the file really holds. Some rows are inserted by hand to get
 * states the writers do not produce, such as capital addresses, damaged bodies or a trade id in
 * the other table. The seeding tests add a hand-made archive database and check what is copied
 * from it, and that a bad row leaves the cache without fills.
 */
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include <quillmarch/smart_money/cache.hpp>
#include <quillmarch/smart_money_search/model.hpp>
#include <sqlite/sqlite.hpp>
#include <testkit/temp_dir.hpp>

#include "../src/cache_internal.hpp"

namespace cache = quillmarch::smart_money::cache;
using cache::Interval;
using hl_common::types::Fill;

namespace {

// Lower case, the form in which the cache stores addresses; tests that need another spelling write
// the same address with capitals.
constexpr std::string_view kAddr = "0xabcdef0000000000000000000000000000000001";

// Only trade id, time, coin and size vary. Equal arguments give equal text, which matters for
// zero-tid fills because their text is their identity.
Fill cache_fill(std::uint64_t tid, std::uint64_t time, std::string coin = "BTC", std::string sz = "1") {
  Fill f;
  f.coin = std::move(coin);
  f.px = "100";
  f.sz = std::move(sz);
  f.side = "B";
  f.dir = "Open Long";
  f.closedPnl = "0";
  f.startPosition = "0";
  f.fee = "0.1";
  f.feeToken = "USDC";
  f.hash = "0x00";
  f.oid = 7;
  f.time = time;
  f.tid = tid;
  return f;
}

struct CacheTest : ::testing::Test {
  testkit::TempDir dir{"qm-smart-cache"};
  // Built from dir, so dir must stay declared before it. The folder in between does not exist
  // until the cache creates it.
  std::filesystem::path db = dir / "smart_money" / "smart_money.sqlite3";
  std::atomic<bool> stop{false};

  // Records both kinds of coverage unless told otherwise. A failed ASSERT leaves just this helper,
  // not the calling test, which goes on with the failure noted.
  void store(std::string_view addr, std::uint64_t s, std::uint64_t e, const std::vector<Fill>& fills, bool fc = true,
             bool tc = true, std::uint64_t updated = 1) {
    ASSERT_TRUE(cache::store_fill_window_at_with_coverage(db, addr, s, e, fills, updated, fc, tc, stop));
  }
  // The default end of 1,000,000,000 lies above the fill times used with it. A failed load is
  // reported and then looks like an empty result.
  std::vector<Fill> load(std::string_view addr, std::uint64_t from = 0, std::uint64_t to = 1'000'000'000) {
    auto r = cache::load_fills_at(db, addr, from, to);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::vector<Fill>{};
  }
};

TEST_F(CacheTest, SchemaHasTheTablesAndIndexesInWalMode) {
  // Storing an empty list is enough to create the file and its schema.
  store(kAddr, 0, 10, {});
  auto conn = sqlite::Connection::open(db);
  ASSERT_TRUE(conn);
  auto st = conn->prepare(
      "SELECT name FROM sqlite_master WHERE type IN ('table','index') AND name LIKE 'idx_%' ORDER BY name");
  ASSERT_TRUE(st);
  std::vector<std::string> names;
  while (*st->step()) names.emplace_back(st->column_text(0));
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "idx_smart_fill_coverage_address_nocase_range", "idx_smart_fill_coverage_address_range",
                "idx_smart_fills_address_nocase_time_updated", "idx_smart_fills_address_time",
                "idx_smart_twap_fill_coverage_address_nocase_range", "idx_smart_twap_fill_coverage_address_range",
                "idx_smart_twap_history_address_nocase_event", "idx_smart_zero_tid_fills_address_nocase_time_updated",
                "idx_smart_zero_tid_fills_address_time"}));
  // WAL mode is kept in the database file, so a plain connection sees it without setting it.
  auto mode = conn->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode && *mode->step());
  EXPECT_EQ(mode->column_text(0), "wal");
  // The cache's own connection bounds its page cache at 512 KiB; the file keeps none of it (a
  // plain connection to it has SQLite's default).
  const auto cache_size = [](sqlite::Connection& c) {
    // SQLite gives a negative cache_size in KiB, so -512 means 512 KiB. The setting belongs to a
    // connection, which is why the two connections differ.
    auto q = c.prepare("PRAGMA cache_size");
    return q && *q->step() ? q->column_int64(0) : 0;
  };
  auto own = cache::detail::open_conn_at(db);
  ASSERT_TRUE(own);
  EXPECT_EQ(cache_size(*own), -512);
  EXPECT_EQ(cache_size(*conn), -2000);
}

TEST_F(CacheTest, MergeIntervalsSortsDropsEmptyAndJoinsTouching) {
  // In the second case [0, 3) and [2, 4) join to [0, 4), [7, 7) is empty and goes, and [10, 20)
  // stands apart. In the last one the end lies before the start, so nothing is left.
  struct Case {
    std::vector<Interval> in, out;
  } cases[] = {
      {{{5, 9}, {0, 5}}, {{0, 9}}},
      {{{10, 20}, {0, 3}, {2, 4}, {7, 7}}, {{0, 4}, {10, 20}}},
      {{{0, 10}, {2, 3}}, {{0, 10}}},
      {{{4, 2}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(cache::merge_intervals(c.in), c.out);
}

TEST_F(CacheTest, EffectiveCoverageNeedsBothKinds) {
  // Fill coverage is [0, 10) and TWAP coverage [5, 20); only their overlap [5, 10) counts as
  // covered.
  store(kAddr, 0, 10, {}, true, false);
  store(kAddr, 5, 20, {}, false, true);
  auto cov = cache::coverage_intervals_at(db, kAddr, 0, 100);
  ASSERT_TRUE(cov);
  EXPECT_EQ(*cov, (std::vector<Interval>{{5, 10}}));
  // Clipped to the asked span.
  cov = cache::coverage_intervals_at(db, kAddr, 7, 8);
  ASSERT_TRUE(cov);
  EXPECT_EQ(*cov, (std::vector<Interval>{{7, 8}}));
}

TEST_F(CacheTest, LatestMissingWindow) {
  // The wanted window is the end of the newest gap in [from, to), at most span long. With [0, 100)
  // and [280, 300) covered the newest gap is [100, 280), and a span of 50 leaves [230, 280). A
  // full cover, an empty range or a zero span gives no window.
  struct Case {
    std::vector<Interval> covered;
    std::uint64_t from, to, span;
    std::optional<Interval> want;
  } cases[] = {
      {{{100, 200}}, 0, 300, 50, Interval{250, 300}},
      {{{200, 300}}, 0, 300, 50, Interval{150, 200}},
      {{{0, 300}}, 0, 300, 50, std::nullopt},
      {{}, 300, 300, 50, std::nullopt},
      {{}, 0, 300, 0, std::nullopt},
      {{}, 0, 300, 1000, Interval{0, 300}},
      {{{0, 100}, {150, 300}}, 0, 300, 1000, Interval{100, 150}},
      {{{0, 100}, {280, 300}}, 0, 300, 50, Interval{230, 280}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case has its own address, so coverage from earlier cases in the same file does not mix
    // in.
    const std::string addr = "0xcase" + std::to_string(n++);
    for (auto [s, e] : c.covered) store(addr, s, e, {});
    auto w = cache::latest_missing_window_at(db, addr, c.from, c.to, c.span);
    ASSERT_TRUE(w) << w.error();
    // n was already raised when the address was built, so the printed case number starts at 1.
    EXPECT_EQ(*w, c.want) << "case " << n;
  }
}

TEST_F(CacheTest, LiveFillsDoNotShrinkTheMissingWindow) {
  // The fills lie at 250 and 260 but no range is recorded with them, so the newest 100 ms of [0,
  // 300) are still missing as a whole.
  ASSERT_TRUE(cache::store_uncovered_fills_at(db, kAddr, {cache_fill(1, 250), cache_fill(2, 260)}, 5));
  auto w = cache::latest_missing_window_at(db, kAddr, 0, 300, 100);
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, (Interval{200, 300}));
  EXPECT_EQ(load(kAddr).size(), 2u);
}

TEST_F(CacheTest, AddressesAreNormalisedAndComparedWithoutCase) {
  // Stored with spaces and capitals, found under the plain lower-case address: the writer
  // normalises before it binds.
  store("  0xABCDEF0000000000000000000000000000000001 ", 0, 10, {cache_fill(1, 5)});
  EXPECT_EQ(load(kAddr).size(), 1u);
  // A row written by another program with capitals is found too.
  {
    auto conn = sqlite::Connection::open(db);
    ASSERT_TRUE(conn);
    // This row skips the writer's normalisation, so it is found only because the cache's queries
    // compare addresses without case.
    auto st = conn->prepare("INSERT INTO smart_fills VALUES ('0xABCDEF0000000000000000000000000000000001','2',6,?1,1)");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind(1, std::string_view(hl_common::types::to_json_text(cache_fill(2, 6)))));
    ASSERT_TRUE(st->run());
  }
  auto fills = load("  0xabcdef0000000000000000000000000000000001\t");
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_EQ(fills[1].tid, 2u);
}

TEST_F(CacheTest, ZeroTidFillsAreKeptApartByContent) {
  const Fill a = cache_fill(0, 5, "PURR", "1");
  const Fill b = cache_fill(0, 5, "PURR", "2");
  // The first fill occurs twice in one call and once more in the next. Its text is its key, so one
  // row remains, next to the fill of size 2 and the one with trade id 9.
  store(kAddr, 0, 10, {a, b, a, cache_fill(9, 5)});
  store(kAddr, 0, 10, {a});
  auto fills = load(kAddr);
  ASSERT_EQ(fills.size(), 3u);
  // Sorted by (time, tid): the two tid-0 fills first, in identity (text) order.
  EXPECT_EQ(fills[0].tid, 0u);
  EXPECT_EQ(fills[1].tid, 0u);
  // Checks that both sizes survived without fixing which text comes first.
  EXPECT_NE(fills[0].sz, fills[1].sz);
  EXPECT_EQ(fills[2].tid, 9u);
}

TEST_F(CacheTest, RepeatedFillReplacesAndLoadSortsByTimeThenTid) {
  store(kAddr, 0, 100, {cache_fill(3, 50), cache_fill(1, 50), cache_fill(2, 10, "ETH", "1")}, true, true, 1);
  // Same trade id and address as before, so the row is replaced: size 5 takes the place of size 1
  // and the count stays at three.
  store(kAddr, 0, 100, {cache_fill(2, 10, "ETH", "5")}, true, true, 2);
  auto fills = load(kAddr);
  ASSERT_EQ(fills.size(), 3u);
  EXPECT_EQ(fills[0].tid, 2u);
  EXPECT_EQ(fills[0].sz, "5");
  EXPECT_EQ(fills[1].tid, 1u);
  EXPECT_EQ(fills[2].tid, 3u);
  // Bounds are half-open.
  EXPECT_EQ(load(kAddr, 10, 50).size(), 1u);
}

// One trade id stored under two spellings of the address: the latest update wins, of equal
// updates the row read last (rows are read by time), whatever its place in the result.
TEST_F(CacheTest, DuplicateRowsKeepTheLatestUpdateThenTheLastRead) {
  store(kAddr, 0, 100,
        {cache_fill(0, 4, "PURR"), cache_fill(1, 5, "BTC", "1"), cache_fill(2, 6, "BTC", "1"),
         cache_fill(3, 8, "BTC", "1")},
        true, true, 5);
  {
    auto conn = sqlite::Connection::open(db);
    ASSERT_TRUE(conn);
    // Trade id 1 keeps update time 5 while 2 and 3 drop to 1, which sets up one clear winner and
    // two ties with the rows added below.
    ASSERT_TRUE(conn->exec("UPDATE smart_fills SET updated_ms = 1 WHERE tid IN ('2','3')"));
    struct Row {
      std::uint64_t tid, time;
      std::string sz;
      int updated;
    };
    // Id 1 comes again with update 3, below 5, so the first row stays. Id 2 ties, and its new row
    // at time 3 is read before the one at 6, so the old one wins. Id 3 ties too, and its new row
    // at 9 is read after the one at 8, so size 4 wins.
    for (const Row& r : {Row{1, 7, "2", 3}, Row{2, 3, "9", 1}, Row{3, 9, "4", 1}}) {
      auto st =
          conn->prepare("INSERT INTO smart_fills VALUES ('0xABCDEF0000000000000000000000000000000001',?1,?2,?3,?4)");
      ASSERT_TRUE(st);
      ASSERT_TRUE(st->bind_all(std::string_view(std::to_string(r.tid)), static_cast<std::int64_t>(r.time),
                               std::string_view(hl_common::types::to_json_text(cache_fill(r.tid, r.time, "BTC", r.sz))),
                               static_cast<std::int64_t>(r.updated)));
      ASSERT_TRUE(st->run());
    }
  }
  auto fills = load(kAddr);
  // Three trade ids with one winner each, plus the zero-tid fill, which repeats nothing.
  ASSERT_EQ(fills.size(), 4u);
  const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> want{
      {0, 4, "1"}, {1, 5, "1"}, {2, 6, "1"}, {3, 9, "4"}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(fills[i].tid, std::get<0>(want[i])) << i;
    EXPECT_EQ(fills[i].time, std::get<1>(want[i])) << i;
    EXPECT_EQ(fills[i].sz, std::get<2>(want[i])) << i;
  }
}

// One trade id in both tables with equal update times: the zero-tid table is read after the
// other one, so its row wins even when its time puts it first.
TEST_F(CacheTest, EqualUpdatesAcrossTheTablesKeepTheRowReadLast) {
  store(kAddr, 0, 100, {cache_fill(5, 8, "BTC", "1")}, true, true, 3);
  {
    auto conn = sqlite::Connection::open(db);
    ASSERT_TRUE(conn);
    const std::string body = hl_common::types::to_json_text(cache_fill(5, 4, "BTC", "2"));
    // The body carries trade id 5 although the row sits in the zero-tid table. It serves as key
    // and content, with time 4 and the same update time 3 as the ordinary row.
    auto st = conn->prepare("INSERT INTO smart_zero_tid_fills VALUES (?1, ?2, 4, ?2, 3)");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind_all(kAddr, std::string_view(body)));
    ASSERT_TRUE(st->run());
  }
  auto fills = load(kAddr);
  ASSERT_EQ(fills.size(), 1u);
  // The merge meets the row at time 4 first, but its reading place starts at 2^31, so it still
  // ranks as the last one read and wins the tie.
  EXPECT_EQ(fills[0].time, 4u);
  EXPECT_EQ(fills[0].sz, "2");
}

// Rows written straight into both tables (address spellings, trade ids stored in the other
// table, equal times, repeated identities), loaded and compared with the rule worked out
// here: per identity the row updated last, the winners in (time, trade id) order and
// zero-tid fills of one time in text order. Seeds come in four kinds: no repeat (the rows
// come out of the tables already in order), one identity again at a later time, one again at
// the same time (both in otherwise ordered rows), and repeats everywhere.
TEST_F(CacheTest, LoadedFillsFollowTheIdentityRuleOverRandomRows) {
  struct Row {
    bool zero_table;
    std::string address, key;
    std::int64_t time, updated;
    std::string body;
  };
  const std::string upper = "0xABCDEF0000000000000000000000000000000001";
  for (unsigned seed = 1; seed <= 24; ++seed) {
    // Each seed starts from no database at all, so rows of an earlier seed cannot take part.
    std::filesystem::remove_all(dir / "smart_money");
    ASSERT_TRUE(cache::store_fill_window_at_with_coverage(db, kAddr, 0, 1, {}, 1, true, true, stop));  // the schema
    // A fixed seed repeats the same rows on the same C library, so a failure message that names
    // the seed can be replayed.
    std::srand(seed);
    const unsigned kind = seed % 4;  // 0 none, 1 one later, 2 one at the same time, 3 everywhere
    // Assigning to an existing key replaces the row, so the plain INSERT statements further down
    // do not hit a primary key conflict.
    std::map<std::tuple<bool, std::string, std::string>, Row> table;  // as the primary keys hold them
    std::vector<Fill> written;
    std::int64_t updated = 0;
    std::uint64_t next_tid = 0, next_time = 0;
    // Keeps the row as the tables will hold it and also the fill itself, so that a later step can
    // pick an earlier fill to repeat.
    const auto put = [&](const Fill& f, bool zero_table, const std::string& address) {
      Row r;
      r.body = hl_common::types::to_json_text(f);
      r.zero_table = zero_table;
      r.address = address;
      // Follows the table, not the trade id: a fill put in the zero-tid table is keyed by its text
      // even when it has a trade id.
      r.key = zero_table ? r.body : std::to_string(f.tid);
      r.time = static_cast<std::int64_t>(f.time);
      r.updated = ++updated;  // every row its own update time: the winner is never a tie
      table[{r.zero_table, r.address, r.key}] = r;
      written.push_back(f);
    };
    for (int i = 0; i < 200; ++i) {
      const bool zero = std::rand() % 4 == 0;
      // Kind 3 draws ids from 1 to 60, so about 150 non-zero fills repeat often. The other kinds
      // count upward, so their ids do not repeat by chance.
      const std::uint64_t tid = zero ? 0 : kind == 3 ? 1 + std::rand() % 60 : ++next_tid;
      // Equal times only where they are part of the test: one repeat must be all that stands
      // between the rows and their final order.
      const std::uint64_t time = kind == 3 ? std::rand() % 40 : (next_time += (kind == 0 ? 0 : 1) + std::rand() % 2);
      const Fill f = cache_fill(tid, time, std::rand() % 2 ? "BTC" : "ETH", std::to_string(std::rand() % 1000));
      // Now and then a fill in the other table than its trade id says.
      const bool other_table = kind == 3 && std::rand() % 10 == 0;
      // Comparing the two flags with != flips the table when other_table is set: a fill with a
      // trade id then goes to the zero-tid table, and a zero-tid fill to the ordinary one.
      put(f, zero != other_table, kind == 3 && std::rand() % 3 == 0 ? upper : std::string(kAddr));
    }
    if (kind == 1 || kind == 2) {
      // One earlier fill again under the other spelling: a later time and a new size, or the
      // same time (a zero-tid fill then with the same text: one identity).
      Fill f = written[static_cast<std::size_t>(std::rand()) % 150];
      // The later time lies past the others, so the repeat is read last. For a zero-tid fill the
      // new time and size change its text, which makes it a new identity and not a repeat.
      if (kind == 1) {
        f.time = next_time + 1;
        f.sz = "77";
      } else if (f.tid != 0) {
        f.sz = "77";
      }
      // The capital spelling gives the repeat a primary key of its own, so both rows stay in the
      // table and the load has to choose between them.
      put(f, f.tid == 0, upper);
      // Half the time the repeat is the older row.
      if (std::rand() % 2)
        table[{f.tid == 0, upper, f.tid == 0 ? hl_common::types::to_json_text(f) : std::to_string(f.tid)}].updated = 0;
    }
    {
      auto conn = sqlite::Connection::open(db);
      ASSERT_TRUE(conn);
      // One transaction for the rows of a seed, which spares a commit per row.
      auto tx = sqlite::Transaction::begin(*conn);
      ASSERT_TRUE(tx);
      for (const auto& [k, r] : table) {
        auto st = conn->prepare(r.zero_table ? "INSERT INTO smart_zero_tid_fills VALUES (?1, ?2, ?3, ?4, ?5)"
                                             : "INSERT INTO smart_fills VALUES (?1, ?2, ?3, ?4, ?5)");
        ASSERT_TRUE(st);
        ASSERT_TRUE(st->bind_all(std::string_view(r.address), std::string_view(r.key), r.time, std::string_view(r.body),
                                 r.updated));
        ASSERT_TRUE(st->run());
      }
      ASSERT_TRUE(tx->commit());
    }
    // The rule.
    std::map<std::string, const Row*> winner;  // identity -> row
    std::map<std::string, Fill> decoded;
    for (const auto& [k, r] : table) {
      Fill f = *hl_common::types::read_fill_text(r.body);
      // The identity comes from the decoded fill, not from the table, so a trade id that sits in
      // the zero-tid table still competes with its ordinary row.
      const std::string id = f.tid != 0 ? std::to_string(f.tid) : r.body;
      auto& w = winner[id];
      // A strict comparison is enough: update times are unique within a seed, as the counter gives
      // each put its own and at most one row is set back to 0.
      if (!w || w->updated < r.updated) {
        // The pointer stays valid because table is not changed after this point.
        w = &r;
        decoded[id] = f;
      }
    }
    std::vector<Fill> want;
    for (auto& [id, f] : decoded) want.push_back(f);
    // The same order the load promises, worked out here by a plain sort instead of the cache's
    // merge.
    std::sort(want.begin(), want.end(), [](const Fill& a, const Fill& b) {
      if (a.time != b.time) return a.time < b.time;
      if (a.tid != b.tid) return a.tid < b.tid;
      return hl_common::types::to_json_text(a) < hl_common::types::to_json_text(b);
    });
    const auto got = load(kAddr);
    // Must stop the test on a mismatch, since the loop below indexes both lists by the length of
    // want.
    ASSERT_EQ(got.size(), want.size()) << "seed " << seed;
    for (std::size_t i = 0; i < want.size(); ++i)
      ASSERT_EQ(hl_common::types::to_json_text(got[i]), hl_common::types::to_json_text(want[i]))
          << "seed " << seed << " place " << i;
  }
}

TEST_F(CacheTest, DamagedRowsAreSkipped) {
  store(kAddr, 0, 100, {cache_fill(1, 5)});
  // The fill body and the TWAP body are not valid JSON, and the coverage row starts at -5. The
  // three go in over a plain connection, past the cache's writers.
  auto conn = sqlite::Connection::open(db);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->exec("INSERT INTO smart_fills VALUES ('" + std::string(kAddr) +
                         "','2',6,'{not json',1);"
                         "INSERT INTO smart_fill_coverage VALUES ('" +
                         std::string(kAddr) +
                         "',-5,3,1);"
                         "INSERT INTO smart_twap_history VALUES ('" +
                         std::string(kAddr) + "','1',1,'x','[',1);"));
  EXPECT_EQ(load(kAddr).size(), 1u);
  auto cov = cache::coverage_intervals_at(db, kAddr, 0, 200);
  ASSERT_TRUE(cov);
  // Had the negative row been used, its start would have been cast to a huge number. It is skipped
  // and the stored [0, 100) stays as it was.
  EXPECT_EQ(*cov, (std::vector<Interval>{{0, 100}}));
  auto twaps = cache::load_twap_history_at(db, kAddr);
  ASSERT_TRUE(twaps);
  EXPECT_TRUE(twaps->empty());
}

TEST_F(CacheTest, AFileRemovedBetweenCallsIsOpenedAgain) {
  // The cache keeps its connection between calls; one still on a removed file would read and
  // write a file nobody else sees.
  store(kAddr, 0, 100, {cache_fill(1, 5)});
  // The -wal and -shm files go as well, because in WAL mode committed rows may still sit beside
  // the main file.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db.string() + suffix);
  EXPECT_TRUE(load(kAddr).empty());
  store(kAddr, 0, 100, {cache_fill(2, 6)});
  // A fresh connection opens whatever is at the path now. Finding trade id 2 and no other row
  // shows that the second store wrote to the new file and not to the removed one.
  auto conn = sqlite::Connection::open(db);
  ASSERT_TRUE(conn);
  auto st = conn->prepare("SELECT tid FROM smart_fills");
  ASSERT_TRUE(st);
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->column_text(0), "2");
  EXPECT_FALSE(*st->step());
}

TEST_F(CacheTest, EmptyWindowOrStopFlagStoresNothing) {
  // Start equals end, so the window is empty and the fill is not stored even though its time is
  // 10.
  store(kAddr, 10, 10, {cache_fill(1, 10)});
  EXPECT_TRUE(load(kAddr).empty());
  stop = true;
  store(kAddr, 0, 100, {cache_fill(1, 10)});
  stop = false;
  EXPECT_TRUE(load(kAddr).empty());
  auto w = cache::latest_missing_window_at(db, kAddr, 0, 100, 1000);
  ASSERT_TRUE(w);
  // The whole asked span is missing, so no coverage was recorded either; a span of 1000 does not
  // cut the 100 ms window.
  EXPECT_EQ(*w, (Interval{0, 100}));
}

TEST_F(CacheTest, StopFlagMidWindowLeavesNoFillOfTheWindow) {
  // A large window, the flag raised by another thread while it is written: either the whole
  // window (flag too late) or nothing is stored, never a part.
  std::vector<Fill> fills;
  // Times run from 1 to 50,000, inside the stored window [0, 60,000), so a full store gives back
  // every one of them.
  for (std::uint64_t i = 1; i <= 50'000; ++i) fills.push_back(cache_fill(i, i));
  std::thread t([&] {
    // The delay aims at the middle of the write but cannot guarantee it, which is why the checks
    // accept both outcomes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
  });
  auto r = cache::store_fill_window_at_with_coverage(db, kAddr, 0, 60'000, fills, 1, true, true, stop);
  // The join comes before the first ASSERT after the thread starts. A return with the thread still
  // joinable would end the whole program.
  t.join();
  // Stopping is not an error, so the result is a success whether or not the window was stored.
  ASSERT_TRUE(r) << r.error();
  stop = false;
  const auto n = load(kAddr, 0, 100'000).size();
  auto cov = cache::coverage_intervals_at(db, kAddr, 0, 100'000);
  ASSERT_TRUE(cov);
  // Coverage has to agree with the fills: none with none, or the full range with the full list.
  if (n == 0) {
    EXPECT_TRUE(cov->empty());
  } else {
    EXPECT_EQ(n, fills.size());
    EXPECT_EQ(*cov, (std::vector<Interval>{{0, 60'000}}));
  }
}

TEST_F(CacheTest, OutOfRangeTimesAreRefused) {
  // The window itself is valid; it is the fill's time, the largest unsigned 64-bit value, that
  // does not fit SQLite's signed integers. The error ends the call before the commit.
  auto r = cache::store_fill_window_at_with_coverage(db, kAddr, 0, 10, {cache_fill(1, ~0ULL)}, 1, true, true, stop);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "timestamp out of sqlite range: 18446744073709551615");
  EXPECT_TRUE(load(kAddr).empty());
}

TEST_F(CacheTest, TwapHistoryRowsTimesInSecondsAndReplacement) {
  hl_twap_history::TwapHistoryRow row;
  // In seconds, so it is stored as 1,700,000,000,000. The second row is already in milliseconds
  // and is stored unchanged.
  row.time = 1'700'000'000;
  row.twapId = 42;
  row.status.status = " Finished ";
  auto row2 = row;
  row2.time = 1'600'000'000'000;
  row2.twapId = 3;
  ASSERT_TRUE(cache::store_twap_history_at(db, kAddr, {row, row2}, 1, stop));
  // Same address, id, time and status as before, so the row is replaced and the table keeps two
  // rows.
  ASSERT_TRUE(cache::store_twap_history_at(db, kAddr, {row}, 2, stop));
  auto conn = sqlite::Connection::open(db);
  auto st = conn->prepare("SELECT twap_id, event_time_ms, status FROM smart_twap_history ORDER BY event_time_ms");
  ASSERT_TRUE(st);
  std::vector<std::string> got;
  while (*st->step())
    got.push_back(std::string(st->column_text(0)) + "/" + std::to_string(st->column_int64(1)) + "/" +
                  std::string(st->column_text(2)));
  EXPECT_EQ(got, (std::vector<std::string>{"3/1600000000000/finished", "42/1700000000000/finished"}));
  auto rows = cache::load_twap_history_at(db, "0xABCDEF0000000000000000000000000000000001");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  // The load also accepts the capital spelling and returns the older event first, id 3 at
  // 1,600,000,000,000.
  EXPECT_EQ((*rows)[0].twapId, 3u);
}

// ---- seeding ----------------------------------------------------------------------------

struct SeedTest : CacheTest {
  std::filesystem::path archive = dir / "archive.sqlite3";
  sqlite::Connection arc;
  void SetUp() override {
    auto c = sqlite::Connection::open(archive);
    ASSERT_TRUE(c);
    arc = std::move(*c);
    ASSERT_TRUE(
        arc.exec("CREATE TABLE smart_money_candidate_fills (address TEXT, tid TEXT, time_ms INTEGER, raw_json TEXT, "
                 "archived_at_ms INTEGER);"
                 "CREATE TABLE smart_money_candidate_coverage_intervals (address TEXT, covered_from_ms INTEGER, "
                 "covered_through_ms INTEGER, left_boundary_truncated INTEGER, updated_ms INTEGER);"));
  }
  // The stored id and time are passed apart from the fill, so a test can make them disagree with
  // the JSON.
  void add_fill(std::string tid, std::int64_t time, const Fill& f, std::string_view addr = kAddr) {
    auto st = arc.prepare("INSERT INTO smart_money_candidate_fills VALUES (?1, ?2, ?3, ?4, 0)");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind_all(addr, std::string_view(tid), time, std::string_view(hl_common::types::to_json_text(f))));
    ASSERT_TRUE(st->run());
  }
  // Here through is the last covered millisecond, included in the range, unlike the cache's
  // exclusive ends.
  void add_cov(std::int64_t from, std::int64_t through, int truncated) {
    auto st = arc.prepare("INSERT INTO smart_money_candidate_coverage_intervals VALUES (?1, ?2, ?3, ?4, 0)");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind_all(kAddr, from, through, truncated));
    ASSERT_TRUE(st->run());
  }
  // Gives 0 when the file or the table does not exist, and -1 when the connection or the query
  // cannot be made, which matches none of the expected counts.
  std::int64_t count(std::string_view table) {
    if (!std::filesystem::exists(db)) return 0;  // the cache was never opened
    auto conn = sqlite::Connection::open(db);
    if (!conn) return -1;
    auto has = conn->has_table(table);
    if (!has || !*has) return 0;  // the cache was never opened: nothing written
    auto st = conn->prepare("SELECT count(*) FROM " + std::string(table));
    EXPECT_TRUE(st && *st->step());
    return st ? st->column_int64(0) : -1;
  }
};

TEST_F(SeedTest, SeedsFillsAndConvertedCoverageOnce) {
  const Fill zero = cache_fill(0, 1500, "PURR");
  add_fill("12", 1200, cache_fill(12, 1200));
  // Zero-tid fills may be archived under their identity text, as here, or under a plain "0", as in
  // the next line; both are accepted.
  add_fill(quillmarch::smart_money_search::model::fill_identity(zero), 1500, zero);
  add_fill("0", 1600, cache_fill(0, 1600, "HYPE"));
  add_cov(1000, 1999, 1);  // -> [1001, 2000)
  add_cov(3000, 3000, 1);  // truncated single millisecond: dropped
  add_cov(4000, 4999, 0);  // -> [4000, 5000)
  auto r = cache::seed_overview_cache_from_candidate_archive_at(archive, db,
                                                                "  0xABCDEF0000000000000000000000000000000001", 9);
  ASSERT_TRUE(r) << r.error();
  // Three fills and two ranges: of the three archived ranges the truncated one of a single
  // millisecond is lost in the conversion.
  EXPECT_EQ(*r, (cache::OverviewSeedResult{cache::OverviewSeedResult::Kind::Seeded, 3, 2}));
  EXPECT_EQ(load(kAddr).size(), 3u);
  // Both zero-tid fills land here, whichever form of id the archive had, and trade id 12 goes to
  // the ordinary table.
  EXPECT_EQ(count("smart_zero_tid_fills"), 2);
  EXPECT_EQ(count("smart_twap_fill_coverage"), 0);
  auto conn = sqlite::Connection::open(db);
  auto st = conn->prepare("SELECT start_ms, end_ms FROM smart_fill_coverage ORDER BY start_ms");
  std::vector<Interval> cov;
  while (*st->step()) cov.emplace_back(st->column_int64(0), st->column_int64(1));
  EXPECT_EQ(cov, (std::vector<Interval>{{1001, 2000}, {4000, 5000}}));
  // Seeded history alone is not effective coverage.
  auto eff = cache::coverage_intervals_at(db, kAddr, 0, 10'000);
  ASSERT_TRUE(eff);
  EXPECT_TRUE(eff->empty());
  // Again: the same counts, nothing new.
  auto again = cache::seed_overview_cache_from_candidate_archive_at(archive, db, kAddr, 10);
  ASSERT_TRUE(again);
  // The result counts what the archive holds, so it is equal again although no rows are added. The
  // table counts below show that.
  EXPECT_EQ(*again, *r);
  EXPECT_EQ(count("smart_fills"), 1);
  EXPECT_EQ(count("smart_fill_coverage"), 2);
}

TEST_F(SeedTest, UnknownAddressIsSourceEmpty) {
  // The archive has a fill, but for another address, so this also shows that the read is limited
  // to the address asked for.
  add_fill("12", 1200, cache_fill(12, 1200), "0xother");
  auto r = cache::seed_overview_cache_from_candidate_archive_at(archive, db, kAddr, 9);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, cache::OverviewSeedResult::Kind::SourceEmpty);
  EXPECT_EQ(count("smart_fills"), 0);
}

TEST_F(SeedTest, OneBadRowAbortsTheSeedingWithNothingWritten) {
  const std::string a(kAddr);
  // Each case breaks one thing: a wrong trade id, a wrong time, a negative time, broken JSON, or a
  // zero-tid key that does not match the fill's text. raw_override, when set, replaces the stored
  // JSON.
  struct Case {
    std::string tid;
    std::int64_t time;
    Fill fill;
    std::string raw_override;
    std::string want;
  } cases[] = {
      {"12", 1300, cache_fill(13, 1300), "",
       "candidate fill tid does not match raw JSON: address=" + a + " stored_identity=12 json_tid=13"},
      {"13", 1301, cache_fill(13, 1300), "",
       "candidate fill time does not match raw JSON: address=" + a + " tid=13 stored=1301 json=1300"},
      {"13", -1, cache_fill(13, 1300), "", "candidate fill has negative time: address=" + a + " tid=13 time=-1"},
      {"13", 1300, cache_fill(13, 1300), "{", "decode candidate fill failed: address=" + a + " tid=13: "},
      {"zero:abc", 1300, cache_fill(0, 1300), "",
       "candidate fill tid does not match raw JSON: address=" + a + " stored_identity=zero:abc json_tid=0"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(arc.exec("DELETE FROM smart_money_candidate_fills"));
    // A good row stands beside the bad one, so the count at the end shows that it was not seeded
    // alone.
    add_fill("5", 500, cache_fill(5, 500));
    add_fill(c.tid, c.time, c.fill);
    if (!c.raw_override.empty()) {
      auto st = arc.prepare("UPDATE smart_money_candidate_fills SET raw_json = ?1 WHERE tid = ?2");
      ASSERT_TRUE(st->bind_all(std::string_view(c.raw_override), std::string_view(c.tid)));
      ASSERT_TRUE(st->run());
    }
    auto r = cache::seed_overview_cache_from_candidate_archive_at(archive, db, kAddr, 9);
    ASSERT_FALSE(r) << c.want;
    // Only the beginning is compared, because the decode error goes on with the JSON reader's own
    // words.
    EXPECT_EQ(r.error().substr(0, c.want.size()), c.want);
    EXPECT_EQ(count("smart_fills"), 0);
  }
}

TEST_F(SeedTest, CoverageErrorsAndLegacyTable) {
  // The range starts after it ends, which the conversion refuses, so the seeding fails instead of
  // dropping the range.
  add_cov(2000, 1000, 0);
  auto r = cache::seed_overview_cache_from_candidate_archive_at(archive, db, kAddr, 9);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "candidate coverage start exceeds end: address=" + std::string(kAddr) + " start=2000 end=1000");
  EXPECT_EQ(count("smart_fill_coverage"), 0);

  // Now the archive has just the older coverage table, with one row per address and another name
  // for the truncation flag. Its row covers 10 through 19 and is marked truncated.
  ASSERT_TRUE(
      arc.exec("DROP TABLE smart_money_candidate_coverage_intervals;"
               "CREATE TABLE smart_money_candidate_coverage (address TEXT PRIMARY KEY, covered_from_ms INTEGER, "
               "covered_through_ms INTEGER, boundary_truncated INTEGER, updated_ms INTEGER);"
               "INSERT INTO smart_money_candidate_coverage VALUES ('" +
               std::string(kAddr) + "', 10, 19, 1, 0);"));
  r = cache::seed_overview_cache_from_candidate_archive_at(archive, db, kAddr, 9);
  ASSERT_TRUE(r);
  // A truncated row of the older table gives no coverage at all, whereas the newer table would
  // have lost just its first millisecond.
  EXPECT_EQ(r->kind, cache::OverviewSeedResult::Kind::SourceEmpty);
  ASSERT_TRUE(arc.exec("UPDATE smart_money_candidate_coverage SET boundary_truncated = 0"));
  r = cache::seed_overview_cache_from_candidate_archive_at(archive, db, kAddr, 9);
  ASSERT_TRUE(r);
  // With the flag cleared the row counts: no fills and one range.
  EXPECT_EQ(*r, (cache::OverviewSeedResult{cache::OverviewSeedResult::Kind::Seeded, 0, 1}));

  // A missing archive is reported as an error and not taken for an empty source.
  EXPECT_EQ(cache::seed_overview_cache_from_candidate_archive_at(dir / "missing", db, kAddr, 9).error(),
            "candidate fill archive does not exist: " + (dir / "missing").string());
  EXPECT_EQ(cache::seed_overview_cache_from_candidate_archive_at(archive, db, "  ", 9).error(),
            "candidate archive seed address is empty");
}

}  // namespace
