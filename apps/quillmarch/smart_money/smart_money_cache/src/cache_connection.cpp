// The cache file: its schema, the one connection held open to it and the lock around it.
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include <sys/stat.h>

#include <fmt/format.h>
#include <sqlite/sqlite.hpp>

#include <quillmarch/config.hpp>
#include <quillmarch/smart_money/cache.hpp>
#include <unicode_text/unicode_text.hpp>

#include "cache_internal.hpp"

namespace quillmarch::smart_money::cache {

namespace {

// The connection's page cache is bounded at 512 KiB (SQLite's default, about 2 MB, was a fifth
// of the heap a followed wallet's live fills cost in the process at 10,000 fills): the cache is
// written a fill at a time and read once at start-up, and neither got slower with the smaller
// bound (bench/smart_money_live_fills_bench, `BM_FillCacheLiveWrites`). A setting of the
// connection only: nothing of it is stored in the file.
constexpr std::string_view kSchema = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
PRAGMA cache_size = -512;
CREATE TABLE IF NOT EXISTS smart_fills (
  address TEXT NOT NULL,
  tid TEXT NOT NULL,
  time_ms INTEGER NOT NULL,
  body TEXT NOT NULL,
  updated_ms INTEGER NOT NULL,
  PRIMARY KEY (address, tid)
);
CREATE INDEX IF NOT EXISTS idx_smart_fills_address_time ON smart_fills(address, time_ms);
CREATE INDEX IF NOT EXISTS idx_smart_fills_address_nocase_time_updated
  ON smart_fills(address COLLATE NOCASE, time_ms, updated_ms);
CREATE TABLE IF NOT EXISTS smart_zero_tid_fills (
  address TEXT NOT NULL,
  fill_key TEXT NOT NULL,
  time_ms INTEGER NOT NULL,
  body TEXT NOT NULL,
  updated_ms INTEGER NOT NULL,
  PRIMARY KEY (address, fill_key)
);
CREATE INDEX IF NOT EXISTS idx_smart_zero_tid_fills_address_time ON smart_zero_tid_fills(address, time_ms);
CREATE INDEX IF NOT EXISTS idx_smart_zero_tid_fills_address_nocase_time_updated
  ON smart_zero_tid_fills(address COLLATE NOCASE, time_ms, updated_ms);
CREATE TABLE IF NOT EXISTS smart_fill_coverage (
  address TEXT NOT NULL,
  start_ms INTEGER NOT NULL,
  end_ms INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL,
  PRIMARY KEY (address, start_ms, end_ms)
);
CREATE INDEX IF NOT EXISTS idx_smart_fill_coverage_address_range ON smart_fill_coverage(address, start_ms, end_ms);
CREATE INDEX IF NOT EXISTS idx_smart_fill_coverage_address_nocase_range
  ON smart_fill_coverage(address COLLATE NOCASE, start_ms, end_ms);
CREATE TABLE IF NOT EXISTS smart_twap_fill_coverage (
  address TEXT NOT NULL,
  start_ms INTEGER NOT NULL,
  end_ms INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL,
  PRIMARY KEY (address, start_ms, end_ms)
);
CREATE INDEX IF NOT EXISTS idx_smart_twap_fill_coverage_address_range
  ON smart_twap_fill_coverage(address, start_ms, end_ms);
CREATE INDEX IF NOT EXISTS idx_smart_twap_fill_coverage_address_nocase_range
  ON smart_twap_fill_coverage(address COLLATE NOCASE, start_ms, end_ms);
CREATE TABLE IF NOT EXISTS smart_twap_history (
  address TEXT NOT NULL,
  twap_id TEXT NOT NULL,
  event_time_ms INTEGER NOT NULL,
  status TEXT NOT NULL,
  body TEXT NOT NULL,
  updated_ms INTEGER NOT NULL,
  PRIMARY KEY (address, twap_id, event_time_ms, status)
);
CREATE INDEX IF NOT EXISTS idx_smart_twap_history_address_nocase_event
  ON smart_twap_history(address COLLATE NOCASE, event_time_ms, twap_id);
)sql";

}  // namespace

namespace detail {

std::mutex& db_lock() {
  static std::mutex m;
  return m;
}

std::string normalize(std::string_view address) { return unicode_text::ascii_lower(unicode_text::trim(address)); }

Result<sqlite::Connection> open_conn_at(const fs::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
      return std::unexpected(fmt::format("create cache dir {} failed: {}", path.parent_path().string(), ec.message()));
  }
  sqlite::OpenOptions options;
  options.uri = false;
  auto conn = sqlite::Connection::open(path, options);
  if (!conn) return std::unexpected(fmt::format("open sqlite cache {} failed: {}", path.string(), conn.error().text()));
  if (auto r = conn->exec(kSchema); !r)
    return std::unexpected(fmt::format("init sqlite cache schema failed: {}", r.error().text()));
  return std::move(*conn);
}

HeldConn& held_conn() {
  static auto* held = new HeldConn();
  return *held;
}

std::optional<std::pair<dev_t, ino_t>> file_identity(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::make_pair(st.st_dev, st.st_ino);
}

}  // namespace detail

fs::path db_path() { return config::config_dir() / "smart_money" / "smart_money.sqlite3"; }

}  // namespace quillmarch::smart_money::cache
