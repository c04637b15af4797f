#include <chrono>
#include <cmath>
#include <csignal>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <quillmarch/depth_store.hpp>
#include <sqlite/sqlite.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace ds = quillmarch::depth_store;
using ds::DepthDb;
using ds::TradeIngest;
using quillmarch::depth_store::DepthFrame;
using Frames = std::vector<std::pair<std::string, DepthFrame>>;
using Trades = std::vector<std::pair<std::string, TradeIngest>>;

DepthDb open_db(const std::filesystem::path& p) {
  auto db = DepthDb::open_at(p);
  EXPECT_TRUE(db) << db.error();
  return std::move(*db);
}

sqlite::Connection raw(const std::filesystem::path& p) { return std::move(*sqlite::Connection::open(p)); }

std::int64_t scalar(sqlite::Connection& c, std::string_view sql) {
  auto st = c.prepare(sql);
  EXPECT_TRUE(st) << st.error().text();
  EXPECT_TRUE(*st->step());
  return st->column_int64(0);
}

TradeIngest trade(std::int64_t tid, std::int64_t ts, std::optional<std::string> buyer = std::nullopt,
                  std::optional<std::string> seller = std::nullopt) {
  return TradeIngest{std::move(buyer), std::move(seller), tid, ts, 100.0, 1.0, true};
}

TEST(DepthStore, FramesAreSnappedToTheTickAndBadLevelsLeftOut) {
  testkit::TempDir dir;
  auto db = open_db(dir / "sub" / "depth.db");  // missing parents are created
  const double kNan = std::nan("");
  Frames frames = {
      // 100.26 at tick 0.5 reads back as 100.5; 100.25 is halfway and goes away from zero.
      {"BTC",
       {100.5, {{100.26, 2.0}, {100.25, 0.1}, {99.0, 0.0}, {-1.0, 1.0}, {kNan, 1.0}}, {{101.0, 1.5}}, 1000, 0.5}},
      // No bids: the anchor is the best ask; a level 2^31 ticks away is left out, the rest kept.
      {"BTC", {std::nullopt, {}, {{50.0, 1.0}, {50.0 + 0.5 * 3e9, 1.0}, {51.0, 0.25}}, 2000, 0.5}},
      {"BTC", {std::nullopt, {}, {}, 3000, 0.5}},                         // no levels: not written
      {"BTC", {std::nullopt, {{100.0, 0.0}}, {{kNan, 1.0}}, 4000, 0.5}},  // every level left out
      {"BTC", {std::nullopt, {{100.0, 1.0}}, {}, 5000, 0.0}},             // no usable tick
      {"ETH", {std::nullopt, {{2000.0, 1.0}}, {}, 1000, 0.1}},
  };
  ASSERT_EQ(*db.insert_batch(frames), 3u);
  auto got = db.range("BTC", 0, 10'000);
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->size(), 2u);
  const DepthFrame& a = (*got)[0];
  EXPECT_EQ(a.ts_ms, 1000);
  EXPECT_EQ(a.mid, 100.5);
  ASSERT_EQ(a.bids.size(), 2u);
  EXPECT_EQ(a.bids[0], (ds::Level{100.5, 2.0}));
  EXPECT_EQ(a.bids[1], (ds::Level{100.5, static_cast<double>(0.1f)}));  // single precision
  EXPECT_EQ(a.asks, (std::vector<ds::Level>{{101.0, 1.5}}));
  const DepthFrame& b = (*got)[1];
  EXPECT_TRUE(b.bids.empty());
  EXPECT_EQ(b.asks, (std::vector<ds::Level>{{50.0, 1.0}, {51.0, 0.25}}));
  EXPECT_FALSE(b.mid);

  // The same coin and time again keeps the second frame.
  Frames again = {{"BTC", {std::nullopt, {{90.0, 3.0}}, {}, 1000, 0.5}}};
  ASSERT_EQ(*db.insert_batch(again), 1u);
  got = db.range("BTC", 1000, 1000);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].bids, (std::vector<ds::Level>{{90.0, 3.0}}));

  EXPECT_EQ(*db.stats(), (std::vector<ds::CoinStats>{{"BTC", 2, 1000, 2000}, {"ETH", 1, 1000, 1000}}));
  EXPECT_EQ(*db.covered_minutes("BTC", 0, 200'000), (std::vector<std::int64_t>{0}));
}

// What SQLite's own grouping ranks, with equal counts in dictionary order.
std::vector<std::string> grouped_ranking(const std::filesystem::path& p, int limit) {
  auto c = raw(p);
  auto st = c.prepare(
      "SELECT a.a FROM (SELECT buyer AS id FROM trade WHERE buyer IS NOT NULL "
      "UNION ALL SELECT seller FROM trade WHERE seller IS NOT NULL) x JOIN addr a ON a.id = x.id "
      "GROUP BY a.id ORDER BY COUNT(*) DESC, a.id LIMIT ?1");
  EXPECT_TRUE(st && st->bind(1, limit));
  std::vector<std::string> out;
  while (*st->step()) out.emplace_back(st->column_text(0));
  return out;
}

std::string addr_text(std::int64_t n) {
  std::string s = "0x" + std::to_string(n);
  s.resize(42, '0');
  return s;
}

// The ranking is counted in one pass over the trades: the same list as SQLite's grouping,
// while the scan's SQLite memory stays near its small page cache whatever the recording holds.
TEST(DepthStore, TopAddressesAreCountedInOnePass) {
  testkit::TempDir dir;
  {
    auto db = open_db(dir / "depth.db");
    Trades t;
    // Uneven counts with many ties: buyers cycle over 4,000 addresses, sellers over 3,000 in
    // another order, and every 13th trade is a self-trade of a rare address.
    for (std::int64_t i = 0; i < 60'000; ++i) {
      const bool self = i % 13 == 0;
      const std::int64_t b = self ? 5'000 + i % 97 : (i * i) % 4'000;
      t.push_back({"BTC", trade(i + 1, 1'000 + i, addr_text(b), addr_text(self ? b : (i * 7) % 3'000))});
    }
    t.push_back({"ETH", trade(1, 5, std::nullopt, addr_text(1))});  // one side only, another coin
    ASSERT_EQ(*db.insert_trades(t), t.size());
  }
  auto scan = [&](std::optional<int> cache_kib, std::size_t limit, std::vector<std::string>& out) {
    ds::OpenOptions o;
    o.cache_kib = cache_kib;
    auto db = DepthDb::open_at(dir / "depth.db", o);
    EXPECT_TRUE(db) << db.error();
    const sqlite3_int64 before = sqlite3_memory_used();
    (void)sqlite3_memory_highwater(1);  // from here
    out = *db->top_addrs_by_trade_count(limit);
    return static_cast<std::int64_t>(sqlite3_memory_highwater(0) - before);
  };
  std::vector<std::string> got;
  for (const int limit : {1, 800, 10'000}) {
    scan(std::nullopt, static_cast<std::size_t>(limit), got);
    EXPECT_EQ(got, grouped_ranking(dir / "depth.db", limit)) << limit;
  }
  auto c = raw(dir / "depth.db");
  EXPECT_EQ(static_cast<std::int64_t>(got.size()), scalar(c, "SELECT COUNT(*) FROM addr"));  // every address
  // SQLite's grouping held 2.8 MB here on the same small cache.
  const std::int64_t peak = scan(256, 800, got);
  EXPECT_LT(peak, 1'000'000) << peak;
}

// Trades naming ids the dictionary lacks count for nothing, and a dictionary whose ids are
// too spread to count by id is ranked by SQLite's grouping, to the same list.
TEST(DepthStore, TopAddressesSkipUnknownIdsAndSpreadDictionaries) {
  testkit::TempDir dir;
  {
    auto db = open_db(dir / "depth.db");
    EXPECT_EQ(*db.top_addrs_by_trade_count(800), std::vector<std::string>{});  // nothing recorded
    Trades t;
    for (std::int64_t i = 0; i < 30; ++i) t.push_back({"BTC", trade(i + 1, i, addr_text(i % 3), addr_text(i % 5))});
    ASSERT_EQ(*db.insert_trades(t), t.size());
  }
  auto top = [&](std::size_t limit) { return *open_db(dir / "depth.db").top_addrs_by_trade_count(limit); };
  {
    auto c = raw(dir / "depth.db");
    // Id 2's entry goes: its trades stay, pointing at nothing.
    ASSERT_TRUE(c.exec("DELETE FROM addr WHERE id = 2"));
  }
  EXPECT_EQ(top(800), grouped_ranking(dir / "depth.db", 800));
  EXPECT_EQ(top(800).size(), 4u);
  EXPECT_EQ(top(0), std::vector<std::string>{});
  {
    auto c = raw(dir / "depth.db");
    ASSERT_TRUE(
        c.exec("INSERT INTO addr (id, a) VALUES (100000000, 'far');"
               "UPDATE trade SET buyer = 100000000 WHERE tid <= 20"));
  }
  EXPECT_EQ(top(800), grouped_ranking(dir / "depth.db", 800));
  EXPECT_EQ(top(1), std::vector<std::string>{"far"});
}

TEST(DepthStore, TradesKeepTheFirstCopyAndShareTrimmedAddresses) {
  testkit::TempDir dir;
  auto db = open_db(dir / "depth.db");
  const std::string a = "0xAbC0000000000000000000000000000000000001";
  std::string lower = a;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Trades t = {{"BTC", trade(1, 59'999, "  " + a + " ", lower)},
              {"BTC", trade(2, 60'000, a, a)},
              {"BTC", trade(3, 60'001, std::nullopt, "   ")},
              {"BTC", {std::nullopt, std::nullopt, 4, 60'002, 0.0, 1.0, false}},  // no price: skipped
              {"ETH", trade(1, 59'999, a)}};
  ASSERT_EQ(*db.insert_trades(t), 4u);
  EXPECT_EQ(*db.insert_trades(std::span(t).first(1)), 0u);  // already stored
  EXPECT_EQ(*db.trades_range("BTC", 0, 60'000),
            (std::vector<ds::TradeRow>{{1, 59'999, 100.0, 1.0, true}, {2, 60'000, 100.0, 1.0, true}}));
  EXPECT_EQ(*db.top_addrs_by_trade_count(800), (std::vector<std::string>{a, lower}));  // a: 4 times, lower: once
  EXPECT_EQ(*db.top_addrs_by_trade_count(1), (std::vector<std::string>{a}));
  EXPECT_EQ(*db.trade_horizon("BTC"), 59'999);
  EXPECT_EQ(*db.trade_horizon("SOL"), std::nullopt);
  auto c = raw(dir / "depth.db");
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM addr"), 2);

  Frames f = {{"BTC", {std::nullopt, {{1.0, 1.0}}, {}, 125'000, 0.1}}};
  ASSERT_TRUE(db.insert_batch(f));
  EXPECT_EQ(*db.covered_minutes_online("BTC", 0, 200'000), (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(*db.covered_minutes("BTC", 0, 200'000), (std::vector<std::int64_t>{2}));

  EXPECT_EQ(*db.purge_before(200'000, 60'000), 3u);  // the frame and the two trades at 59,999
  EXPECT_EQ(*db.trades_range("BTC", 0, 1'000'000),
            (std::vector<ds::TradeRow>{{2, 60'000, 100.0, 1.0, true}, {3, 60'001, 100.0, 1.0, true}}));
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM addr"), 2);  // the dictionary is never purged
}

TEST(DepthStore, AFailedTradeBatchLeavesNoIdOfItsOwnInTheAddressMap) {
  testkit::TempDir dir;
  auto db = open_db(dir / "depth.db");
  auto c = raw(dir / "depth.db");
  ASSERT_TRUE(
      c.exec("CREATE TRIGGER boom BEFORE INSERT ON trade WHEN NEW.tid = 666 BEGIN SELECT RAISE(ABORT, 'boom'); END"));
  const std::string a = "0x00000000000000000000000000000000000000aa";
  const std::string b = "0x00000000000000000000000000000000000000bb";
  Trades bad = {{"BTC", trade(1, 1, a)}, {"BTC", trade(666, 2, a)}};
  auto r = db.insert_trades(bad);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("boom"), std::string::npos);
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM addr"), 0);
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM trade"), 0);
  ASSERT_TRUE(c.exec("DROP TRIGGER boom"));
  // b now takes the id a had in the rolled-back call; a must get a fresh one.
  Trades good = {{"BTC", trade(2, 3, b)}, {"BTC", trade(3, 4, a)}};
  ASSERT_EQ(*db.insert_trades(good), 2u);
  EXPECT_EQ(
      scalar(c, "SELECT COUNT(*) FROM trade t JOIN addr x ON x.id = t.buyer WHERE t.tid = 3 AND x.a = '" + a + "'"), 1);
  EXPECT_EQ(
      scalar(c, "SELECT COUNT(*) FROM trade t JOIN addr x ON x.id = t.buyer WHERE t.tid = 2 AND x.a = '" + b + "'"), 1);
}

TEST(DepthStore, OlderFilesAreUpgradedAndCurrentOnesOpenWithoutWriting) {
  testkit::TempDir dir;
  const auto p = dir / "depth.db";
  {
    auto c = raw(p);
    ASSERT_TRUE(c.exec(
        "CREATE TABLE depth (coin TEXT NOT NULL, ts_ms INTEGER NOT NULL, tick_size REAL NOT NULL, anchor INTEGER NOT "
        "NULL, mid REAL, bids BLOB NOT NULL, asks BLOB NOT NULL, PRIMARY KEY (coin, ts_ms));"
        "INSERT INTO depth VALUES ('BTC', 5, 1.0, 100, NULL, x'0000000000008040', x'');"
        "CREATE TABLE trade (coin TEXT, ts_ms INTEGER, tid INTEGER, px REAL, sz REAL, buy INTEGER);"
        "CREATE INDEX trade_ts ON trade (ts_ms);"
        "INSERT INTO trade VALUES ('BTC', 1, 1, 1.0, 1.0, 1);"
        "PRAGMA user_version = 2;"));
  }
  {
    auto db = open_db(p);
    EXPECT_EQ(db.range("BTC", 0, 10)->at(0).bids, (std::vector<ds::Level>{{100.0, 4.0}}));
    EXPECT_EQ(*db.trade_horizon("BTC"), std::nullopt);  // version 2's trades are gone
  }
  auto c = raw(p);
  EXPECT_EQ(scalar(c, "PRAGMA user_version"), 4);
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'trade_ts'"), 0);

  // A trade table from before the counterparty columns gains them.
  ASSERT_TRUE(
      c.exec("DROP TABLE trade; CREATE TABLE trade (coin TEXT NOT NULL, ts_ms INTEGER NOT NULL, tid INTEGER NOT "
             "NULL, px REAL NOT NULL, sz REAL NOT NULL, buy INTEGER NOT NULL, PRIMARY KEY (coin, ts_ms, tid)) "
             "WITHOUT ROWID; INSERT INTO trade VALUES ('BTC', 7, 1, 2.0, 3.0, 0); PRAGMA user_version = 3;"));
  {
    auto db = open_db(p);
    EXPECT_EQ(*db.trades_range("BTC", 0, 10), (std::vector<ds::TradeRow>{{1, 7, 2.0, 3.0, false}}));
  }
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM trade WHERE buyer IS NULL AND seller IS NULL"), 1);
  EXPECT_EQ(scalar(c, "PRAGMA user_version"), 4);

  // A current file opens while another connection holds the write lock: nothing to write.
  auto tx = sqlite::Transaction::begin(c, sqlite::Transaction::Kind::Immediate);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(c.exec("INSERT INTO depth VALUES ('ETH', 1, 1.0, 1, NULL, x'', x'')"));
  const auto t0 = std::chrono::steady_clock::now();
  auto reader = DepthDb::open_at(p);
  ASSERT_TRUE(reader) << reader.error();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  EXPECT_EQ(reader->stats()->size(), 1u);  // the uncommitted ETH row is not seen
}

TEST(DepthStore, DbBytesCountsTheFileAndItsCompanions) {
  testkit::TempDir dir;
  EXPECT_EQ(ds::db_bytes(dir / "depth.db"), 0u);
  testkit::write_file(dir / "depth.db", "12345");
  EXPECT_EQ(ds::db_bytes(dir / "depth.db"), 5u);
  testkit::write_file(dir / "depth.db-wal", "123");
  testkit::write_file(dir / "depth.db-shm", "12");
  EXPECT_EQ(ds::db_bytes(dir / "depth.db"), 10u);
}

// A process killed while it writes batch after batch leaves a sound file holding whole
// batches only; readers opening meanwhile never fail on the writer's lock.
TEST(DepthStore, KilledWriterLeavesWholeBatchesAndASoundFile) {
  testkit::TempDir dir;
  const auto p = dir / "depth.db";
  { auto db = open_db(p); }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto db = DepthDb::open_at(p);
    if (!db) ::_exit(2);
    for (std::int64_t batch = 0;; ++batch) {
      Frames frames;
      for (int i = 0; i < 64; ++i) {
        DepthFrame f{std::nullopt, {}, {}, batch * 64 + i, 0.1};
        for (int l = 0; l < 20; ++l) {
          f.bids.emplace_back(100.0 - 0.1 * l, 1.0 + l);
          f.asks.emplace_back(100.1 + 0.1 * l, 1.0 + l);
        }
        frames.emplace_back("BTC", std::move(f));
      }
      if (!db->insert_batch(frames)) ::_exit(3);
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::size_t seen = 0;
  while (seen < 2000 && std::chrono::steady_clock::now() < deadline) {
    auto reader = DepthDb::open_at(p);
    ASSERT_TRUE(reader) << reader.error();
    auto stats = reader->stats();
    ASSERT_TRUE(stats) << stats.error();
    seen = stats->empty() ? 0 : static_cast<std::size_t>(stats->front().frames);
    EXPECT_EQ(seen % 64, 0u);
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself: " << status;
  auto c = raw(p);
  auto st = c.prepare("PRAGMA integrity_check");
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->column_text(0), "ok");
  const auto n = scalar(c, "SELECT COUNT(*) FROM depth");
  EXPECT_GE(n, 64);
  EXPECT_EQ(n % 64, 0);
  EXPECT_EQ(scalar(c, "SELECT MAX(ts_ms) FROM depth"), n - 1);  // no batch missing in between
}

}  // namespace
