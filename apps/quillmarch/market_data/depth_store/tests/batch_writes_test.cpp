// The store's batch writes against the plain way of writing the same rows: each side packed
// byte by byte as the format is laid out, every value bound by copy, every address looked up in
// the "addr" table itself. Both write the same batches into files of their own; the files must
// hold the same rows, row ids and dictionary ids included.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/depth_store.hpp>
#include <sqlite/sqlite.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace ds = quillmarch::depth_store;
using BatchFramesForTest = std::vector<std::pair<std::string, ds::DepthFrame>>;
using BatchTradesForTest = std::vector<std::pair<std::string, ds::TradeIngest>>;

// Writes batches with freshly prepared statements and no state but its connection, as the
// reference for a store that keeps statements, packing buffers and address ids between calls. The
// test feeds the same generated batches to both in the same order, compares the returned counts
// after each batch, then compares the tables of the two files. Order matters as much as content:
// row ids and address ids follow the order of insertion, so a skipped or swapped insert can show
// even where the other values agree.
class PlainDepthWriter {
 public:
  // The inner scope closes the store's handle before the plain connection opens, so only the
  // schema comes from the store.
  explicit PlainDepthWriter(const std::filesystem::path& p) {
    { auto made = ds::DepthDb::open_at(p); }  // the schema
    db_ = std::move(*sqlite::Connection::open(p));
    EXPECT_TRUE(db_.use_wal());
  }

  std::size_t frames(const BatchFramesForTest& batch) {
    auto tx = sqlite::Transaction::begin(db_);
    std::size_t n = 0;
    for (const auto& [coin, f] : batch) {
      // The anchor comes from the first bid, or from the first ask only when there are no bids. A
      // first bid that is unusable drops the whole frame, even if its asks are good.
      const ds::Level* best = !f.bids.empty() ? &f.bids.front() : !f.asks.empty() ? &f.asks.front() : nullptr;
      if (best == nullptr || !usable(best->first) || !usable(f.tick_size)) continue;
      const double a = std::round(best->first / f.tick_size);
      if (!std::isfinite(a) || std::abs(a) > 9e15) continue;
      const auto anchor = static_cast<std::int64_t>(a);
      const auto bids = pack(f.bids, anchor, f.tick_size);
      const auto asks = pack(f.asks, anchor, f.tick_size);
      // One empty side is still written; only a frame that loses both is skipped.
      if (bids.empty() && asks.empty()) continue;
      auto st = db_.prepare(
          "INSERT OR REPLACE INTO depth (coin, ts_ms, tick_size, anchor, mid, bids, asks) VALUES (?1, ?2, ?3, ?4, ?5, "
          "?6, ?7)");
      EXPECT_TRUE(st->bind_all(std::string_view(coin), f.ts_ms, f.tick_size, anchor, f.mid));
      EXPECT_TRUE(st->bind_blob(6, bids));
      EXPECT_TRUE(st->bind_blob(7, asks));
      EXPECT_TRUE(st->run());
      // Counts frames written, not rows left: a frame that replaces an earlier one with the same
      // key counts again.
      ++n;
    }
    EXPECT_TRUE(tx->commit());
    return n;
  }

  std::size_t trades(const BatchTradesForTest& batch) {
    auto tx = sqlite::Transaction::begin(db_);
    std::size_t n = 0;
    for (const auto& [coin, t] : batch) {
      // Checked before the address lookups, so a skipped trade adds nothing to the dictionary.
      if (!usable(t.px) || !usable(t.sz)) continue;
      // Buyer before seller, as separate statements: new ids follow this order, and the evaluation
      // order of function arguments would not be fixed.
      const auto buyer = id_of(t.buyer);
      const auto seller = id_of(t.seller);
      auto st = db_.prepare(
          "INSERT OR IGNORE INTO trade (coin, ts_ms, tid, px, sz, buy, buyer, seller) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
          "?7, ?8)");
      EXPECT_TRUE(
          st->bind_all(std::string_view(coin), t.ts_ms, t.tid, t.px, t.sz, std::int64_t{t.buy ? 1 : 0}, buyer, seller));
      EXPECT_TRUE(st->run());
      // An ignored repeat adds 0. The count has to be read right after the trade's insert, since
      // the inserts in id_of change it too.
      n += static_cast<std::size_t>(db_.changes());
    }
    EXPECT_TRUE(tx->commit());
    return n;
  }

 private:
  static bool usable(double v) { return std::isfinite(v) && v > 0; }

  // Eight bytes a level: the signed tick offset from the anchor, then the size as a 32-bit float,
  // both low byte first. With tick 0.5 and anchor 200, price 99.5 and size 4.0 give tick 199 and
  // offset -1, so FF FF FF FF 00 00 80 40.
  static std::vector<std::byte> pack(const std::vector<ds::Level>& levels, std::int64_t anchor, double tick) {
    std::vector<std::byte> out;
    if (!usable(tick)) return out;
    auto put = [&](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>(v >> (8 * i)));
    };
    for (const auto& [price, size] : levels) {
      if (!usable(price) || !usable(size)) continue;
      const double t = std::round(price / tick);
      // Must come before the cast, which is undefined for values that do not fit. It also keeps
      // the subtraction below from overflowing, as the anchor has the same bound.
      if (!std::isfinite(t) || std::abs(t) > 9e15) continue;
      const std::int64_t offset = static_cast<std::int64_t>(t) - anchor;
      if (offset < INT32_MIN || offset > INT32_MAX) continue;
      put(static_cast<std::uint32_t>(offset));
      put(std::bit_cast<std::uint32_t>(static_cast<float>(size)));
    }
    return out;
  }

  // The id is selected whether or not the insert added a row, since an ignored insert yields no
  // new id. Absent and blank addresses give none and leave the table alone.
  std::optional<std::int64_t> id_of(const std::optional<std::string>& address) {
    if (!address) return std::nullopt;
    const auto b = address->find_first_not_of(" \t\r\n\f\v");
    if (b == std::string::npos) return std::nullopt;
    const std::string a = address->substr(b, address->find_last_not_of(" \t\r\n\f\v") - b + 1);
    auto ins = db_.prepare("INSERT OR IGNORE INTO addr (a) VALUES (?1)");
    EXPECT_TRUE(ins->bind(1, std::string_view(a)));
    EXPECT_TRUE(ins->run());
    auto sel = db_.prepare("SELECT id FROM addr WHERE a = ?1");
    EXPECT_TRUE(sel->bind(1, std::string_view(a)));
    EXPECT_TRUE(*sel->step());
    return sel->column_int64(0);
  }

  // Shared with id_of, so new addresses belong to the transaction that trades has open.
  sqlite::Connection db_;
};

// Batches that touch every branch of the two writes: sides of every length (a short frame
// after a long one reuses the packing buffers), empty and unusable sides and levels, offsets
// beyond 32 bits, bad ticks, the same key twice in a batch and across batches; trades with
// repeated, padded, blank, absent and case-differing addresses, bad prices and repeats.
struct MixedBatchesForTest {
  // Parallel to trades: the test writes entry b of both lists in the same round.
  std::vector<BatchFramesForTest> frames;
  std::vector<BatchTradesForTest> trades;
};

MixedBatchesForTest mixed_batches() {
  std::mt19937_64 rng(116);
  // A plain remainder rather than a library distribution, whose results may differ between
  // standard libraries.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  const double kNan = std::numeric_limits<double>::quiet_NaN();
  const double kInf = std::numeric_limits<double>::infinity();
  const char* coins[] = {"BTC", "ETH", "kPEPE", "@107"};
  // The first three are usable and the last three are not; one frame in eight draws from the
  // latter.
  const double ticks[] = {0.5, 0.1, 1e-6, 0.0, -1.0, kNan};
  const double odd[] = {0.0, -2.0, kNan, kInf, 1e300};
  MixedBatchesForTest out;
  for (int b = 0; b < 12; ++b) {
    BatchFramesForTest batch;
    for (int i = 0; i < 40; ++i) {
      const double tick = pick(8) == 0 ? ticks[3 + pick(3)] : ticks[pick(3)];
      const double mid = 100.0 + pick(1000) * 0.37;
      // 480 frames share 4 coins × 60 times = 240 keys, so repeats are certain.
      ds::DepthFrame f{pick(3) == 0 ? std::nullopt : std::optional<double>(mid), {}, {}, 1000 + pick(60), tick};
      const int nb = pick(4) == 0 ? 0 : pick(30);
      const int na = pick(4) == 0 ? 0 : pick(30);
      for (int l = 0; l < nb; ++l) {
        const bool bad = pick(10) == 0;
        // About half the bad levels keep an ordinary price and fail on size alone. The size draw
        // stops short of 1e300, which is positive and finite and would pass the check.
        f.bids.emplace_back(bad && pick(2) ? odd[pick(5)] : mid - 0.13 * l - (pick(20) == 0 ? 1e9 : 0.0),
                            bad ? odd[pick(4)] : 0.001 * (1 + pick(5000)));
      }
      for (int l = 0; l < na; ++l) f.asks.emplace_back(mid + 0.11 * l, pick(12) == 0 ? 0.0 : 1.0 / (1 + l));
      batch.emplace_back(coins[pick(4)], std::move(f));
    }
    out.frames.push_back(std::move(batch));

    BatchTradesForTest trades;
    auto addr = [&]() -> std::optional<std::string> {
      switch (pick(8)) {
        case 0: return std::nullopt;
        case 1: return std::string("  \t");
        // Once trimmed, this differs from the next case only in the letter's case.
        case 2: return " 0x00000000000000000000000000000000000000A" + std::to_string(pick(3)) + "\n";
        case 3: return "0x00000000000000000000000000000000000000a" + std::to_string(pick(3));
        default: return "0x" + std::string(38, '0') + std::to_string(1000 + pick(40));
      }
    };
    for (int i = 0; i < 60; ++i) {
      // The time is derived from the id (15 gives 5001), so a repeated coin and id repeats the
      // whole key. 720 trades share at most 400 keys, and a repeat may carry another price.
      const std::int64_t tid = pick(200);
      const double px = pick(15) == 0 ? odd[pick(4)] : 50.0 + pick(100);
      const double sz = pick(15) == 0 ? odd[pick(4)] : 0.01 * (1 + pick(9));
      trades.emplace_back(coins[pick(2)], ds::TradeIngest{addr(), addr(), tid, 5000 + tid % 7, px, sz, pick(2) == 0});
    }
    out.trades.push_back(std::move(trades));
  }
  return out;
}

// Rows of one file's table missing from the other's, both ways, with the plain file attached.
std::int64_t rows_differing(sqlite::Connection& c, std::string_view sql) {
  auto st = c.prepare(sql);
  EXPECT_TRUE(st) << st.error().text();
  EXPECT_TRUE(*st->step());
  return st->column_int64(0);
}

TEST(DepthStoreBatchWrites, WriteTheRowsThePlainWayWrites) {
  testkit::TempDir dir;
  // One handle serves all batches, so whatever it keeps from one batch is in play for the next.
  auto store = std::move(*ds::DepthDb::open_at(dir / "depth.db"));
  PlainDepthWriter plain(dir / "plain.db");
  const auto batches = mixed_batches();
  std::size_t frames = 0, trades = 0;
  for (std::size_t b = 0; b < batches.frames.size(); ++b) {
    const auto n = store.insert_batch(batches.frames[b]);
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, plain.frames(batches.frames[b])) << "batch " << b;
    const auto m = store.insert_trades(batches.trades[b]);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(*m, plain.trades(batches.trades[b])) << "batch " << b;
    frames += *n;
    trades += *m;
  }
  ASSERT_GT(frames, 200u);  // the batches do write, and also skip
  ASSERT_GT(trades, 300u);

  auto c = std::move(*sqlite::Connection::open(dir / "depth.db"));
  // From here bare table names mean the store's file, and the "plain" prefix means the other.
  auto attach = c.prepare("ATTACH DATABASE ?1 AS plain");
  ASSERT_TRUE(attach->bind(1, std::string_view((dir / "plain.db").native())));
  ASSERT_TRUE(attach->run());
  for (const char* sql : {
           "SELECT (SELECT COUNT(*) FROM (SELECT rowid, * FROM depth EXCEPT SELECT rowid, * FROM plain.depth)) + "
           "(SELECT COUNT(*) FROM (SELECT rowid, * FROM plain.depth EXCEPT SELECT rowid, * FROM depth))",
           "SELECT (SELECT COUNT(*) FROM (SELECT * FROM trade EXCEPT SELECT * FROM plain.trade)) + "
           "(SELECT COUNT(*) FROM (SELECT * FROM plain.trade EXCEPT SELECT * FROM trade))",
           "SELECT (SELECT COUNT(*) FROM (SELECT * FROM addr EXCEPT SELECT * FROM plain.addr)) + "
           "(SELECT COUNT(*) FROM (SELECT * FROM plain.addr EXCEPT SELECT * FROM addr))",
       }) {
    // EXCEPT treats nulls as equal, so missing mids and addresses match. Trades hold address ids,
    // not texts, so they agree only if both dictionaries numbered alike.
    EXPECT_EQ(rows_differing(c, sql), 0) << sql;
  }
  auto n = c.prepare(
      "SELECT (SELECT COUNT(*) FROM depth), (SELECT COUNT(*) FROM plain.depth), "
      "(SELECT COUNT(*) FROM addr), (SELECT COUNT(DISTINCT length(bids)) FROM depth)");
  ASSERT_TRUE(*n->step());
  EXPECT_EQ(n->column_int64(0), n->column_int64(1));
  // Guards against a comparison that passes because hardly any address was stored.
  EXPECT_GT(n->column_int64(2), 5);
  EXPECT_GT(n->column_int64(3), 10);  // sides of many lengths
}

}  // namespace
