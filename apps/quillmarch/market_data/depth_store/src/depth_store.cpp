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

std::uint32_t get_le32(const std::byte* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return v;
}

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
    "GROUP BY a.id ORDER BY COUNT(*) DESC LIMIT ?1",
};

Result<void> upgrade_schema(sqlite::Connection& db) {
  auto version = db.user_version();
  if (version && *version == 2) {
    // Version 2's trade table had another layout; its trades go, its frames stay.
    if (auto r = db.exec("DROP INDEX IF EXISTS trade_ts; DROP TABLE IF EXISTS trade;"); !r) {
      return std::unexpected(err_text(r.error()));
    }
  }
  if (auto r = db.exec(kCreateScript); !r) return std::unexpected(err_text(r.error()));
  auto has_buyer = db.has_column("trade", "buyer");
  if (!has_buyer || !*has_buyer) {
    // A trade table from before the counterparty columns gains them (NULL in old rows).
    if (auto r = db.exec("ALTER TABLE trade ADD COLUMN buyer  INTEGER;\nALTER TABLE trade ADD COLUMN seller INTEGER;");
        !r) {
      return std::unexpected(err_text(r.error()));
    }
  }
  if (auto r = db.set_user_version(kSchemaVersion); !r) return std::unexpected(err_text(r.error()));
  return {};
}

// True when the file already holds the current schema, so that opening needs no write.
bool schema_current(sqlite::Connection& db) {
  auto version = db.user_version();
  if (!version || *version != kSchemaVersion) return false;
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
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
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
  if (auto it = impl_->addr_ids.find(a); it != impl_->addr_ids.end()) return std::optional<std::int64_t>(it->second);
  auto ins = impl_->db.prepare("INSERT OR IGNORE INTO addr (a) VALUES (?1)");
  if (!ins) return std::unexpected(err_text(ins.error()));
  auto r = ins->bind(1, a);
  if (r) r = ins->run();
  if (!r) return std::unexpected(err_text(r.error()));
  auto sel = impl_->db.prepare("SELECT id FROM addr WHERE a = ?1");
  if (!sel) return std::unexpected(err_text(sel.error()));
  if (auto r = sel->bind(1, a); !r) return std::unexpected(err_text(r.error()));
  auto row = sel->step();
  if (!row) return std::unexpected(err_text(row.error()));
  if (!*row) return std::unexpected(std::string("address missing from addr after insert"));
  const std::int64_t id = sel->column_int64(0);
  impl_->addr_ids.emplace(std::string(a), id);
  return std::optional<std::int64_t>(id);
}

Result<std::size_t> DepthDb::purge_before(std::int64_t depth_cutoff_ms, std::int64_t trade_cutoff_ms) {
  auto tx = sqlite::Transaction::begin(impl_->db);
  if (!tx) return std::unexpected(err_text(tx.error()));
  std::size_t rows = 0;
  const std::pair<std::string_view, std::int64_t> steps[] = {{"DELETE FROM depth WHERE ts_ms < ?1", depth_cutoff_ms},
                                                             {"DELETE FROM trade WHERE ts_ms < ?1", trade_cutoff_ms}};
  for (const auto& [sql, cutoff] : steps) {
    auto st = impl_->db.prepare(sql);
    if (!st) return std::unexpected(err_text(st.error()));
    auto r = st->bind(1, cutoff);
    if (r) r = st->run();
    if (!r) return std::unexpected(err_text(r.error()));
    rows += static_cast<std::size_t>(impl_->db.changes());
  }
  if (auto c = tx->commit(); !c) return std::unexpected(err_text(c.error()));
  return rows;
}

namespace {

// Runs a reused range statement bound to (coin, from, to) and converts each row.
template <class T, class Row>
Result<std::vector<T>> query_range(Result<sqlite::Statement*> st, std::string_view coin, std::int64_t from,
                                   std::int64_t to, Row&& row) {
  if (!st) return std::unexpected(std::move(st.error()));
  sqlite::Statement& s = **st;
  std::vector<T> out;
  auto r = s.bind_all(coin, from, to);
  while (r) {
    auto more = s.step();
    if (!more) {
      r = std::unexpected(std::move(more.error()));
      break;
    }
    if (!*more) break;
    out.push_back(row(s));
  }
  s.reset();
  if (!r) return std::unexpected(err_text(r.error()));
  return out;
}

}  // namespace

Result<std::vector<DepthFrame>> DepthDb::range(std::string_view coin, std::int64_t from_ms, std::int64_t to_ms) {
  return query_range<DepthFrame>(impl_->stmt(detail::kRange), coin, from_ms, to_ms, [](sqlite::Statement& s) {
    DepthFrame f;
    f.ts_ms = s.column_int64(0);
    f.tick_size = s.column_double(1);
    const std::int64_t anchor = s.column_int64(2);
    if (!s.column_is_null(3)) f.mid = s.column_double(3);
    f.bids = decode_side(s.column_blob(4), anchor, f.tick_size);
    f.asks = decode_side(s.column_blob(5), anchor, f.tick_size);
    return f;
  });
}

Result<std::vector<TradeRow>> DepthDb::trades_range(std::string_view coin, std::int64_t from_ms, std::int64_t to_ms) {
  return query_range<TradeRow>(impl_->stmt(detail::kTradesRange), coin, from_ms, to_ms, [](sqlite::Statement& s) {
    return TradeRow{s.column_int64(0), s.column_int64(1), s.column_double(2), s.column_double(3),
                    s.column_int64(4) != 0};
  });
}

Result<std::vector<std::int64_t>> DepthDb::covered_minutes(std::string_view coin, std::int64_t from_ms,
                                                           std::int64_t to_ms) {
  return query_range<std::int64_t>(impl_->stmt(detail::kCovered), coin, from_ms, to_ms,
                                   [](sqlite::Statement& s) { return s.column_int64(0); });
}

Result<std::vector<std::int64_t>> DepthDb::covered_minutes_online(std::string_view coin, std::int64_t from_ms,
                                                                  std::int64_t to_ms) {
  return query_range<std::int64_t>(impl_->stmt(detail::kCoveredOnline), coin, from_ms, to_ms,
                                   [](sqlite::Statement& s) { return s.column_int64(0); });
}

Result<std::optional<std::int64_t>> DepthDb::trade_horizon(std::string_view coin) {
  auto st = impl_->db.prepare("SELECT MIN(ts_ms) FROM trade WHERE coin = ?1");
  if (!st) return std::unexpected(err_text(st.error()));
  if (auto r = st->bind(1, coin); !r) return std::unexpected(err_text(r.error()));
  auto row = st->step();
  if (!row) return std::unexpected(err_text(row.error()));
  if (!*row || st->column_is_null(0)) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(st->column_int64(0));
}

Result<std::vector<std::string>> DepthDb::top_addrs_by_trade_count(std::size_t limit) {
  auto st = impl_->stmt(detail::kTopAddrs);
  if (!st) return std::unexpected(std::move(st.error()));
  sqlite::Statement& s = **st;
  const auto lim = static_cast<std::int64_t>(std::min<std::size_t>(limit, std::numeric_limits<std::int64_t>::max()));
  std::vector<std::string> out;
  auto r = s.bind(1, lim);
  while (r) {
    auto more = s.step();
    if (!more) {
      r = std::unexpected(std::move(more.error()));
      break;
    }
    if (!*more) break;
    out.emplace_back(s.column_text(0));
  }
  s.reset();
  if (!r) return std::unexpected(err_text(r.error()));
  return out;
}

Result<std::vector<CoinStats>> DepthDb::stats() {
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
    if (*ext != '\0') p.replace_extension(ext);
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    if (!ec) total += n;
  }
  return total;
}

}  // namespace quillmarch::depth_store
