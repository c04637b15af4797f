/*
 * Opens the SQLite file behind a handle, brings its schema up to date, and carries out the reads,
 * the purge and the interning of addresses. Opening checks the schema first and runs the upgrade
 * only when something is lacking; the connection then moves into an Impl that also holds the
 * prepared statements and the address-to-id map. Range reads take a cached statement from stmt(),
 * bind it in query_range and drain it through each_row, which resets it for the next call. Because
 * statements and map are shared by the calls on a handle, a row callback must not ask for the
 * statement that is feeding it. Errors travel upward as text, and a failed read gives no partial
 * result.
 */
#include <algorithm>
#include <bit>
#include <limits>
#include <system_error>

#include <quillmarch/config.hpp>
#include <quillmarch/depth_store.hpp>
#include <sqlite/sqlite.hpp>

#include "store_internal.hpp"

namespace quillmarch::depth_store {

namespace fs = std::filesystem;

using detail::err_text;
using detail::Stmt;

namespace {

// Each statement is IF NOT EXISTS, so the script runs unchanged on a new file and on an older one.
// It also means that editing a column here leaves existing tables as they are: such a change needs
// its own step in upgrade_schema and a new kSchemaVersion.
constexpr std::string_view kCreateScript = R"sql(
-- One order-book snapshot per coin and millisecond. Each side is packed as 8-byte records
-- (i32 tick offset from "anchor", f32 size), so a level costs 8 bytes.
CREATE TABLE IF NOT EXISTS depth (
  coin      TEXT    NOT NULL,
  ts_ms     INTEGER NOT NULL,
  tick_size REAL    NOT NULL,
  anchor    INTEGER NOT NULL,
  mid       REAL,
  bids      BLOB    NOT NULL,
  asks      BLOB    NOT NULL,
  PRIMARY KEY (coin, ts_ms)
);
-- Public trades, clustered on the range query's own order: the primary key is the only index
-- needed (90 to 49 bytes a trade against a row-id table with a second index).
-- Counterparties go through the "addr" dictionary: a few market-making addresses appear in
-- almost every trade, and two small integers cost far less than two address texts (49 to 133
-- bytes a trade).
CREATE TABLE IF NOT EXISTS trade (
  coin   TEXT    NOT NULL,
  ts_ms  INTEGER NOT NULL,
  tid    INTEGER NOT NULL,
  px     REAL    NOT NULL,
  sz     REAL    NOT NULL,
  buy    INTEGER NOT NULL,
  buyer  INTEGER,
  seller INTEGER,
  PRIMARY KEY (coin, ts_ms, tid)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS addr (
  id INTEGER PRIMARY KEY,
  a  TEXT    NOT NULL UNIQUE
);
)sql";

// Assembled byte by byte, so the result depends on neither the host's byte order nor the alignment
// of p: bytes 01 02 00 00 give 1 + 2 * 256 = 513.
std::uint32_t get_le32(const std::byte* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return v;
}

// stmt() indexes this array with the Stmt value, so the entries must stay in that enum's order.
// The two inserts treat a repeated key differently: a second frame of a coin at the same
// millisecond replaces the first, while a repeated trade is ignored and adds nothing to the count
// insert_trades returns. The column order of each SELECT is a contract with the code that reads
// its rows by number.
constexpr std::string_view kSql[detail::kStmtCount] = {
    "INSERT OR REPLACE INTO depth (coin, ts_ms, tick_size, anchor, mid, bids, asks) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
    "?7)",
    "INSERT OR IGNORE INTO trade (coin, ts_ms, tid, px, sz, buy, buyer, seller) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
    "?8)",
    "SELECT ts_ms, tick_size, anchor, mid, bids, asks FROM depth WHERE coin = ?1 AND ts_ms BETWEEN ?2 AND ?3 "
    "ORDER BY ts_ms",
    "SELECT tid, ts_ms, px, sz, buy FROM trade WHERE coin = ?1 AND ts_ms BETWEEN ?2 AND ?3 ORDER BY ts_ms, tid",
    "SELECT DISTINCT ts_ms / 60000 FROM depth WHERE coin = ?1 AND ts_ms BETWEEN ?2 AND ?3 ORDER BY 1",
    "SELECT ts_ms / 60000 FROM depth WHERE coin = ?1 AND ts_ms BETWEEN ?2 AND ?3 "
    "UNION SELECT ts_ms / 60000 FROM trade WHERE coin = ?1 AND ts_ms BETWEEN ?2 AND ?3 ORDER BY 1",
    "SELECT a.a FROM (SELECT buyer AS id FROM trade WHERE buyer IS NOT NULL "
    "UNION ALL SELECT seller FROM trade WHERE seller IS NOT NULL) x JOIN addr a ON a.id = x.id "
    "GROUP BY a.id ORDER BY COUNT(*) DESC, a.id LIMIT ?1",
    "SELECT MIN(id), MAX(id) FROM addr",
    "SELECT buyer, seller FROM trade",
    "SELECT a FROM addr WHERE id = ?1",
};

Result<void> upgrade_schema(sqlite::Connection& db) {
  auto version = db.user_version();
  // The drop has to come before the create script, whose IF NOT EXISTS would otherwise keep the
  // old trade table.
  if (version && *version == 2) {
    // Version 2's trade table had another layout; its trades go, its frames stay.
    if (auto r = db.exec("DROP INDEX IF EXISTS trade_ts; DROP TABLE IF EXISTS trade;"); !r) {
      return std::unexpected(err_text(r.error()));
    }
  }
  if (auto r = db.exec(kCreateScript); !r) return std::unexpected(err_text(r.error()));
  // Asked after the create script, so a trade table just created already has the column and the
  // ALTER is skipped.
  auto has_buyer = db.has_column("trade", "buyer");
  if (!has_buyer || !*has_buyer) {
    // A trade table from before the counterparty columns gains them (NULL in old rows).
    if (auto r = db.exec("ALTER TABLE trade ADD COLUMN buyer  INTEGER;\nALTER TABLE trade ADD COLUMN seller INTEGER;");
        !r) {
      return std::unexpected(err_text(r.error()));
    }
  }
  // Written last: if an earlier step fails, the file keeps its old version and the next open runs
  // the upgrade again.
  if (auto r = db.set_user_version(kSchemaVersion); !r) return std::unexpected(err_text(r.error()));
  return {};
}

// True when the file already holds the current schema, so that opening needs no write.
bool schema_current(sqlite::Connection& db) {
  auto version = db.user_version();
  if (!version || *version != kSchemaVersion) return false;
  // The version number alone is not enough: a file that carries it but lacks a table or a
  // counterparty column goes through the upgrade too. A check that itself fails counts as not
  // current.
  for (std::string_view t : {"depth", "trade", "addr"}) {
    auto has = db.has_table(t);
    if (!has || !*has) return false;
  }
  for (std::string_view c : {"buyer", "seller"}) {
    auto has = db.has_column("trade", c);
    if (!has || !*has) return false;
  }
  return true;
}

}  // namespace

Result<sqlite::Statement*> DepthDb::Impl::stmt(Stmt which) {
  // Prepared on first use and kept for the life of the handle. The caller gets a pointer into that
  // cache, so two requests for the same Stmt share one statement, and the second resets whatever
  // the first was reading.
  auto& s = stmts[which];
  if (!s) {
    auto p = db.prepare(kSql[which]);
    if (!p) return std::unexpected(err_text(p.error()));
    s = std::move(*p);
  }
  s.reset();
  return &s;
}

DepthDb::DepthDb(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
// The moves and the destructor are defined here, where Impl is a complete type, as unique_ptr
// needs in order to delete it. A moved-from handle has a null impl_ and may only be destroyed or
// assigned to.
DepthDb::DepthDb(DepthDb&&) noexcept = default;
DepthDb& DepthDb::operator=(DepthDb&&) noexcept = default;
DepthDb::~DepthDb() = default;

fs::path default_path() { return config::config_dir() / "depth.db"; }

Result<DepthDb> DepthDb::open_at(const fs::path& path, const OpenOptions& options) {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);  // opening reports a failure
  sqlite::OpenOptions open_options;
  if (options.busy_timeout) open_options.busy_timeout = *options.busy_timeout;
  auto conn = sqlite::Connection::open(path, open_options);
  if (!conn) return std::unexpected(err_text(conn.error()));
  if (auto r = conn->use_wal(); !r) return std::unexpected(err_text(r.error()));
  if (options.cache_kib) {
    // SQLite reads a negative cache_size as KiB and a positive one as a number of pages. The floor
    // of 1 keeps the number after the minus sign positive: 256 gives -256, and 0 gives -1.
    const std::string pragma = "PRAGMA cache_size = -" + std::to_string(std::max(*options.cache_kib, 1));
    if (auto r = conn->exec(pragma); !r) return std::unexpected(err_text(r.error()));
  }
  if (!schema_current(*conn)) {
    if (auto r = upgrade_schema(*conn); !r) return std::unexpected(std::move(r.error()));
  }
  auto impl = std::make_unique<Impl>();
  impl->db = std::move(*conn);
  return DepthDb(std::move(impl));
}

std::vector<Level> decode_side(std::span<const std::byte> bytes, std::int64_t anchor, double tick_size) {
  std::vector<Level> out;
  out.reserve(bytes.size() / 8);
  // Reads whole 8-byte records only; a shorter tail is ignored, so 20 bytes give two levels.
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    // The cast to a signed type brings back offsets below the anchor. With anchor 1000, tick size
    // 0.5 and stored offset -2, the tick is 998 and the price 499.
    const auto offset = static_cast<std::int32_t>(get_le32(bytes.data() + i));
    const float size = std::bit_cast<float>(get_le32(bytes.data() + i + 4));
    // Wrapping sum: a damaged anchor gives a wrong price, never undefined behaviour.
    const auto tick =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(anchor) + static_cast<std::uint64_t>(offset));
    out.emplace_back(tick_size * static_cast<double>(tick), static_cast<double>(size));
  }
  return out;
}

Result<std::optional<std::int64_t>> DepthDb::intern_addr(std::optional<std::string_view> address) {
  const auto trimmed = detail::trimmed_addr(address);
  if (!trimmed) return std::optional<std::int64_t>();
  const std::string_view a = *trimmed;
  // A known address costs no SQL, which is why the two statements below are prepared on the spot
  // and not cached: they run only for an address this handle has not met.
  if (auto it = impl_->addr_ids.find(a); it != impl_->addr_ids.end()) return std::optional<std::int64_t>(it->second);
  auto ins = impl_->db.prepare("INSERT OR IGNORE INTO addr (a) VALUES (?1)");
  if (!ins) return std::unexpected(err_text(ins.error()));
  auto r = ins->bind(1, a);
  if (r) r = ins->run();
  if (!r) return std::unexpected(err_text(r.error()));
  // The id is read back by text because an ignored insert, for an address already in the table,
  // yields no new row id. The same query thus serves both cases.
  auto sel = impl_->db.prepare("SELECT id FROM addr WHERE a = ?1");
  if (!sel) return std::unexpected(err_text(sel.error()));
  if (auto r = sel->bind(1, a); !r) return std::unexpected(err_text(r.error()));
  auto row = sel->step();
  if (!row) return std::unexpected(err_text(row.error()));
  if (!*row) return std::unexpected(std::string("address missing from addr after insert"));
  const std::int64_t id = sel->column_int64(0);
  // A rollback of the surrounding transaction does not undo this entry. A caller that interns
  // inside a transaction must erase the entries it added when that fails, as insert_trades does;
  // otherwise later trades could carry an id that belongs to no address or to another one.
  impl_->addr_ids.emplace(std::string(a), id);
  return std::optional<std::int64_t>(id);
}

Result<std::size_t> DepthDb::purge_before(std::int64_t depth_cutoff_ms, std::int64_t trade_cutoff_ms) {
  auto tx = sqlite::Transaction::begin(impl_->db);
  if (!tx) return std::unexpected(err_text(tx.error()));
  std::size_t rows = 0;
  // The cutoffs are exclusive: with 5000, a row at 4999 goes and one at 5000 stays. The addr table
  // is left alone, so ids held in addr_ids remain valid after a purge.
  const std::pair<std::string_view, std::int64_t> steps[] = {{"DELETE FROM depth WHERE ts_ms < ?1", depth_cutoff_ms},
                                                             {"DELETE FROM trade WHERE ts_ms < ?1", trade_cutoff_ms}};
  for (const auto& [sql, cutoff] : steps) {
    auto st = impl_->db.prepare(sql);
    if (!st) return std::unexpected(err_text(st.error()));
    auto r = st->bind(1, cutoff);
    if (r) r = st->run();
    if (!r) return std::unexpected(err_text(r.error()));
    // Read right after each run, since the connection reports the changes of its latest statement
    // only.
    rows += static_cast<std::size_t>(impl_->db.changes());
  }
  if (auto c = tx->commit(); !c) return std::unexpected(err_text(c.error()));
  return rows;
}

namespace {

// Runs a statement to its end, handing each row to `row`.
template <class F>
Result<void> each_row(sqlite::Statement& s, F&& row) {
  // The statement is reset on both ways out. One left in the middle of its rows would keep its
  // read open and could not be bound again. Text and blobs of a row last only until the next step,
  // so the callback has to copy what it keeps.
  for (;;) {
    auto more = s.step();
    if (!more) {
      s.reset();
      return std::unexpected(err_text(more.error()));
    }
    if (!*more) break;
    row(s);
  }
  s.reset();
  return {};
}

// Runs a reused range statement bound to (coin, from, to) and converts each row.
template <class T, class Row>
Result<std::vector<T>> query_range(Result<sqlite::Statement*> st, std::string_view coin, std::int64_t from,
                                   std::int64_t to, Row&& row) {
  // Takes the Result of stmt() as it is, so callers need no check of their own. When from is
  // greater than to, BETWEEN matches nothing and the result is an empty vector, not an error.
  if (!st) return std::unexpected(std::move(st.error()));
  sqlite::Statement& s = **st;
  if (auto r = s.bind_all(coin, from, to); !r) {
    s.reset();
    return std::unexpected(err_text(r.error()));
  }
  std::vector<T> out;
  if (auto r = each_row(s, [&](sqlite::Statement& at) { out.push_back(row(at)); }); !r)
    return std::unexpected(std::move(r.error()));
  return out;
}

}  // namespace

Result<std::vector<DepthFrame>> DepthDb::range(std::string_view coin, std::int64_t from_ms, std::int64_t to_ms) {
  return query_range<DepthFrame>(impl_->stmt(detail::kRange), coin, from_ms, to_ms, [](sqlite::Statement& s) {
    DepthFrame f;
    f.ts_ms = s.column_int64(0);
    f.tick_size = s.column_double(1);
    const std::int64_t anchor = s.column_int64(2);
    // SQLite converts NULL to 0.0 when read as a double, so without this check a frame stored
    // without a mid would come back with a mid of zero.
    if (!s.column_is_null(3)) f.mid = s.column_double(3);
    f.bids = decode_side(s.column_blob(4), anchor, f.tick_size);
    f.asks = decode_side(s.column_blob(5), anchor, f.tick_size);
    return f;
  });
}

Result<std::vector<TradeRow>> DepthDb::trades_range(std::string_view coin, std::int64_t from_ms, std::int64_t to_ms) {
  return query_range<TradeRow>(impl_->stmt(detail::kTradesRange), coin, from_ms, to_ms, [](sqlite::Statement& s) {
    // Filled by position: the SELECT list and the member order of TradeRow must both stay tid,
    // ts_ms, px, sz, buy.
    return TradeRow{s.column_int64(0), s.column_int64(1), s.column_double(2), s.column_double(3),
                    s.column_int64(4) != 0};
  });
}

Result<std::vector<std::int64_t>> DepthDb::covered_minutes(std::string_view coin, std::int64_t from_ms,
                                                           std::int64_t to_ms) {
  // Looks at frames only, and one frame is enough to cover its minute: a frame at 125,000 ms
  // yields minute 2.
  return query_range<std::int64_t>(impl_->stmt(detail::kCovered), coin, from_ms, to_ms,
                                   [](sqlite::Statement& s) { return s.column_int64(0); });
}

Result<std::vector<std::int64_t>> DepthDb::covered_minutes_online(std::string_view coin, std::int64_t from_ms,
                                                                  std::int64_t to_ms) {
  // A minute counts here when it holds a frame or a trade; UNION removes the duplicates when it
  // holds both.
  return query_range<std::int64_t>(impl_->stmt(detail::kCoveredOnline), coin, from_ms, to_ms,
                                   [](sqlite::Statement& s) { return s.column_int64(0); });
}

Result<std::optional<std::int64_t>> DepthDb::trade_horizon(std::string_view coin) {
  auto st = impl_->db.prepare("SELECT MIN(ts_ms) FROM trade WHERE coin = ?1");
  if (!st) return std::unexpected(err_text(st.error()));
  if (auto r = st->bind(1, coin); !r) return std::unexpected(err_text(r.error()));
  auto row = st->step();
  if (!row) return std::unexpected(err_text(row.error()));
  // MIN over no rows still returns one row, holding NULL. Without the null test, a coin with no
  // trades would seem to have one at time 0.
  if (!*row || st->column_is_null(0)) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(st->column_int64(0));
}

// The ranking is counted here, in one pass over the trades, rather than grouped by SQLite:
// grouping sorts two rows a trade, which took the scan megabytes every pass as the recording
// grew, where a count per address takes 8 bytes. Dictionary ids are handed out in turn, so
// their span is the number of addresses. A span past `kMaxCountedIds` (over four million
// addresses, 32 MB of counts, or a file written by something else) is grouped by SQLite as
// before, which can sort on disk.
Result<std::vector<std::string>> DepthDb::top_addrs_by_trade_count(std::size_t limit) {
  constexpr std::uint64_t kMaxCountedIds = std::uint64_t{1} << 22;
  // One snapshot for the counts and the texts: the recorder may add trades and addresses
  // meanwhile.
  std::optional<sqlite::Transaction> txn;
  // SQLite does not nest BEGIN, so inside a transaction that is already open its snapshot is used.
  // Otherwise txn, declared outside this block, lives until the function returns; it is never
  // committed, which loses nothing because only reads happen here.
  if (!impl_->db.in_transaction()) {
    auto begun = sqlite::Transaction::begin(impl_->db);
    if (!begun) return std::unexpected(err_text(begun.error()));
    txn.emplace(std::move(*begun));
  }
  auto span_st = impl_->stmt(detail::kAddrSpan);
  if (!span_st) return std::unexpected(std::move(span_st.error()));
  std::optional<std::pair<std::int64_t, std::int64_t>> span;
  if (auto r = each_row(**span_st,
                        [&](sqlite::Statement& s) {
                          // An empty dictionary gives one row of NULLs, which leaves span unset
                          // and ends the call with an empty list.
                          if (!s.column_is_null(0)) span.emplace(s.column_int64(0), s.column_int64(1));
                        });
      !r)
    return std::unexpected(std::move(r.error()));
  std::vector<std::string> out;
  if (!span || limit == 0) return out;
  const auto [lo, hi] = *span;
  // Unsigned, so ids at both ends of the range cannot overflow the difference.
  const std::uint64_t width = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
  // Ids 1 to 4,194,304 have width 4,194,303 and are still counted here; one id more reaches the
  // bound and goes to SQLite. That query runs while txn is alive, so it sees the same snapshot.
  if (hi < lo || width >= kMaxCountedIds) return grouped_top_addrs(limit);

  // One counter per id with both ends included: ids 3 to 7 have width 4 and need 5 counters.
  std::vector<std::uint64_t> counts(static_cast<std::size_t>(width) + 1, 0);
  auto parties = impl_->stmt(detail::kTradeParties);
  if (!parties) return std::unexpected(std::move(parties.error()));
  if (auto r = each_row(**parties,
                        [&](sqlite::Statement& s) {
                          for (int c = 0; c < 2; ++c) {
                            if (s.column_is_null(c)) continue;
                            const std::int64_t id = s.column_int64(c);
                            // A trade may name an id outside the dictionary's span; the test keeps
                            // it from indexing past the counters.
                            if (id >= lo && id <= hi) ++counts[static_cast<std::size_t>(id - lo)];
                          }
                        });
      !r)
    return std::unexpected(std::move(r.error()));

  std::vector<std::uint32_t> ranked;  // offsets from `lo`, most trades first, then by id
  for (std::size_t i = 0; i < counts.size(); ++i)
    if (counts[i] != 0) ranked.push_back(static_cast<std::uint32_t>(i));
  // The tie-break on the offset makes the order total, so the result is repeatable although
  // std::sort is not stable: counts 2, 5, 5 rank as offsets 1, 2, 0.
  std::sort(ranked.begin(), ranked.end(),
            [&](std::uint32_t a, std::uint32_t b) { return counts[a] != counts[b] ? counts[a] > counts[b] : a < b; });

  auto text = impl_->stmt(detail::kAddrText);
  if (!text) return std::unexpected(std::move(text.error()));
  sqlite::Statement& t = **text;
  // The loop is bounded by the texts found, not by the ids tried, so an id without a text does not
  // use up a place: with limit 2 and no text for the top id, the second and third are returned.
  for (std::size_t i = 0; i < ranked.size() && out.size() < limit; ++i) {
    // An id the dictionary lacks is not an address: the join drops it.
    if (auto r = t.bind(1, lo + static_cast<std::int64_t>(ranked[i])); !r) return std::unexpected(err_text(r.error()));
    // each_row also resets t, which SQLite requires before the next id can be bound.
    if (auto r = each_row(t, [&](sqlite::Statement& s) { out.emplace_back(s.column_text(0)); }); !r)
      return std::unexpected(std::move(r.error()));
  }
  return out;
}

Result<std::vector<std::string>> DepthDb::grouped_top_addrs(std::size_t limit) {
  auto st = impl_->stmt(detail::kTopAddrs);
  if (!st) return std::unexpected(std::move(st.error()));
  sqlite::Statement& s = **st;
  // Clamped because a larger size_t would turn negative in the conversion, and SQLite takes a
  // negative LIMIT as no limit.
  const auto lim = static_cast<std::int64_t>(std::min<std::size_t>(limit, std::numeric_limits<std::int64_t>::max()));
  if (auto r = s.bind(1, lim); !r) return std::unexpected(err_text(r.error()));
  std::vector<std::string> out;
  if (auto r = each_row(s, [&](sqlite::Statement& row) { out.emplace_back(row.column_text(0)); }); !r)
    return std::unexpected(std::move(r.error()));
  return out;
}

Result<std::vector<CoinStats>> DepthDb::stats() {
  // Built from the depth table alone, so a coin that has trades but no frames does not appear.
  auto st = impl_->db.prepare("SELECT coin, COUNT(*), MIN(ts_ms), MAX(ts_ms) FROM depth GROUP BY coin ORDER BY coin");
  if (!st) return std::unexpected(err_text(st.error()));
  std::vector<CoinStats> out;
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(err_text(more.error()));
    if (!*more) break;
    out.push_back(
        CoinStats{std::string(st->column_text(0)), st->column_int64(1), st->column_int64(2), st->column_int64(3)});
  }
  return out;
}

std::uint64_t db_bytes(const fs::path& path) {
  std::uint64_t total = 0;
  for (const char* ext : {"", ".db-wal", ".db-shm"}) {
    fs::path p = path;
    // The extension is replaced together with its dot, which turns depth.db into depth.db-wal and
    // depth.db-shm.
    if (*ext != '\0') p.replace_extension(ext);
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    // A companion that does not exist is an ordinary case; the error code form of file_size lets
    // it add nothing instead of throwing.
    if (!ec) total += n;
  }
  return total;
}

}  // namespace quillmarch::depth_store
