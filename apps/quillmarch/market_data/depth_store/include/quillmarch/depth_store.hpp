#pragma once
// The depth database `depth.db`: order-book snapshots of recorded coins with their levels
// packed against a per-frame anchor tick, public trades in a clustered table, and the
// dictionary of counterparty addresses. A `DepthDb` handle is used by one thread at a time;
// any number of handles may be open (write-ahead log), but only the recorder's writes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmarch::depth_store {

// The schema version every successful open leaves in "user_version".
inline constexpr std::int64_t kSchemaVersion = 4;

using Level = std::pair<double, double>;  // price, size

struct DepthFrame {
  std::optional<double> mid;
  std::vector<Level> bids;  // best first
  std::vector<Level> asks;  // best first
  std::int64_t ts_ms = 0;
  double tick_size = 0;
  friend bool operator==(const DepthFrame&, const DepthFrame&) = default;
};

struct TradeIngest {
  std::optional<std::string> buyer;
  std::optional<std::string> seller;
  std::int64_t tid = 0;
  std::int64_t ts_ms = 0;
  double px = 0;
  double sz = 0;
  bool buy = false;
};

struct TradeRow {
  std::int64_t tid = 0;
  std::int64_t ts_ms = 0;
  double px = 0;
  double sz = 0;
  bool buy = false;
  friend bool operator==(const TradeRow&, const TradeRow&) = default;
};

struct CoinStats {
  std::string coin;
  std::int64_t frames = 0;
  std::int64_t first_ts_ms = 0;
  std::int64_t last_ts_ms = 0;
  friend bool operator==(const CoinStats&, const CoinStats&) = default;
};

// Errors are the database layer's message as text.
template <class T>
using Result = std::expected<T, std::string>;

struct OpenOptions {
  // How long a statement waits for a lock before it fails; none keeps the database layer's
  // default. A reader on the UI thread gives a short one: a busy read is a failed query.
  std::optional<std::chrono::milliseconds> busy_timeout;
  // The page cache's size in KiB; none keeps the database layer's default (2,000 KiB). A handle
  // made for one scan gives a small one: it reads each page once, and SQLite's sorting memory
  // follows the cache's size too.
  std::optional<int> cache_kib;
};

class DepthDb {
 public:
  // Opens or creates the file (its parent directories first) and brings the schema to the
  // current version. A file already at that version with every table and column is only
  // opened: nothing is written, so a reader never waits on the writer's lock here.
  [[nodiscard]] static Result<DepthDb> open_at(const std::filesystem::path& path, const OpenOptions& options = {});

  DepthDb(DepthDb&&) noexcept;
  DepthDb& operator=(DepthDb&&) noexcept;
  ~DepthDb();

  // One transaction each; all or nothing.
  [[nodiscard]] Result<std::size_t> insert_batch(std::span<const std::pair<std::string, DepthFrame>> frames);
  [[nodiscard]] Result<std::size_t> insert_trades(std::span<const std::pair<std::string, TradeIngest>> trades);
  [[nodiscard]] Result<std::size_t> purge_before(std::int64_t depth_cutoff_ms, std::int64_t trade_cutoff_ms);

  // Ranges are inclusive at both ends.
  [[nodiscard]] Result<std::vector<DepthFrame>> range(std::string_view coin, std::int64_t from_ms, std::int64_t to_ms);
  [[nodiscard]] Result<std::vector<TradeRow>> trades_range(std::string_view coin, std::int64_t from_ms,
                                                           std::int64_t to_ms);
  [[nodiscard]] Result<std::optional<std::int64_t>> trade_horizon(std::string_view coin);
  // Minute numbers (ts_ms / 60000).
  [[nodiscard]] Result<std::vector<std::int64_t>> covered_minutes(std::string_view coin, std::int64_t from_ms,
                                                                  std::int64_t to_ms);
  [[nodiscard]] Result<std::vector<std::int64_t>> covered_minutes_online(std::string_view coin, std::int64_t from_ms,
                                                                         std::int64_t to_ms);
  // The addresses seen most often as buyer or seller of the recorded trades (a self-trade
  // counts twice), at most `limit`, most first; equal counts in the order first recorded.
  [[nodiscard]] Result<std::vector<std::string>> top_addrs_by_trade_count(std::size_t limit);
  [[nodiscard]] Result<std::vector<CoinStats>> stats();

  // The dictionary id of an address (trimmed); none for an absent or blank one.
  [[nodiscard]] Result<std::optional<std::int64_t>> intern_addr(std::optional<std::string_view> address);

 private:
  struct Impl;
  explicit DepthDb(std::unique_ptr<Impl> impl) noexcept;
  // The same ranking grouped by SQLite, for a dictionary whose ids are too spread to count.
  [[nodiscard]] Result<std::vector<std::string>> grouped_top_addrs(std::size_t limit);
  std::unique_ptr<Impl> impl_;
};

// "depth.db" in the configuration directory.
std::filesystem::path default_path();

// Bytes of the database file and its "-wal" and "-shm" companions; 0 for what cannot be read.
std::uint64_t db_bytes(const std::filesystem::path& path);

// Packs one side: per kept level a little-endian i32 tick offset from `anchor` and an f32 size.
std::vector<std::byte> encode_side(std::span<const Level> levels, std::int64_t anchor, double tick_size);
// The inverse: prices snapped to the tick grid, sizes in single precision.
std::vector<Level> decode_side(std::span<const std::byte> bytes, std::int64_t anchor, double tick_size);

}  // namespace quillmarch::depth_store
