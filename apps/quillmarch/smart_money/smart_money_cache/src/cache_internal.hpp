#pragma once
// What the fill cache's sources share: the one held connection to the cache file and the
// lock that serialises its use, and the row readers the reads and the seeding use.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

#include <sqlite/sqlite.hpp>

#include <quillmarch/smart_money/cache.hpp>

namespace quillmarch::smart_money::cache {

namespace fs = std::filesystem;

namespace detail {

// Serialises every use of the cache file inside the process: one connection at a time.
std::mutex& db_lock();

std::string normalize(std::string_view address);

// A connection to the cache file at `path`, its folder made and its schema applied.
[[nodiscard]] Result<sqlite::Connection> open_conn_at(const fs::path& path);

// The cache file's connection, kept open between calls: opening one and running the schema
// script cost more than most calls. Used only under db_lock(), so by one thread at a time. It
// is opened again when the path changes, when the file at the path is no longer the one
// opened (removed or replaced), and after a call that failed. Never destroyed: the cache
// worker thread may still use it while statics go at exit.
struct HeldConn {
  fs::path path;
  dev_t dev = 0;
  ino_t ino = 0;
  std::optional<sqlite::Connection> conn;
};
HeldConn& held_conn();

std::optional<std::pair<dev_t, ino_t>> file_identity(const fs::path& path);

// Runs `job` on the held connection to `path`, opened first when needed; a failed job drops
// the connection, so the next call starts from a fresh one. Call under db_lock().
template <class Job>
auto with_conn_at(const fs::path& path, Job&& job) -> decltype(job(std::declval<sqlite::Connection&>())) {
  HeldConn& held = held_conn();
  const auto current = held.conn ? file_identity(path) : std::nullopt;
  if (!held.conn || held.path != path || !current || current->first != held.dev || current->second != held.ino) {
    // The old connection goes first: closing the last one of a file removes its log by name,
    // which must not be the new file's.
    held.conn.reset();
    auto conn = open_conn_at(path);
    if (!conn) return std::unexpected(conn.error());
    // Without the file's identity the next call opens again.
    const auto opened = file_identity(path).value_or(std::make_pair(dev_t{}, ino_t{}));
    held.path = path;
    held.dev = opened.first;
    held.ino = opened.second;
    held.conn = std::move(*conn);
  }
  auto result = job(*held.conn);
  if (!result) held.conn.reset();
  return result;
}

std::string tid_text(std::uint64_t tid);

[[nodiscard]] Result<std::vector<Interval>> coverage_intervals_from_conn(sqlite::Connection& conn,
                                                                         std::string_view table,
                                                                         const std::string& address,
                                                                         std::uint64_t from_ms, std::uint64_t to_ms);

// The cache's fills of one wallet and time range, decoded, with their update times and their
// places in the reading order of the tables one after the other (the ordinary table's rows by
// time, then the zero-tid table's by time), which breaks ties between duplicates.
struct LoadedRows {
  std::vector<Fill> fills;
  std::vector<std::int64_t> updated;
  std::vector<std::uint32_t> read_order;
};

[[nodiscard]] Result<std::size_t> count_cached_fill_rows(sqlite::Connection& conn, std::string_view table,
                                                         const std::string& address, std::int64_t from,
                                                         std::int64_t to);

// Reads both tables at once, merged by stored time (zero-tid rows first at equal times, as
// they sort), so that the list usually comes out in its final order and no fill has to move
// again.
[[nodiscard]] Result<void> load_cached_fill_rows(sqlite::Connection& conn, const std::string& address,
                                                 std::int64_t from, std::int64_t to, LoadedRows& rows);

// True when the rows as read are already the answer: every identity once, in (time, trade id)
// order with zero-tid fills of one time in text order. The usual case, which then needs no
// sorting and no moving.
bool already_final(const std::vector<Fill>& fills);

// Puts the item at src[i] at place i for every i (src is a permutation): each item moves once,
// along the permutation's cycles, and no second list is allocated.
template <class T>
void permute_in_place(std::vector<T>& items, const std::vector<std::uint32_t>& src) {
  std::vector<bool> placed(items.size(), false);
  for (std::size_t i = 0; i < src.size(); ++i) {
    if (placed[i] || src[i] == i) continue;
    T held = std::move(items[i]);
    std::size_t j = i;
    for (;;) {
      const std::size_t from = src[j];
      placed[j] = true;
      if (from == i) {
        items[j] = std::move(held);
        break;
      }
      items[j] = std::move(items[from]);
      j = from;
    }
  }
}

// A candidate archive's coverage row as the overview cache's interval, or none when it
// covers nothing.
[[nodiscard]] Result<std::optional<Interval>> candidate_interval_to_overview(const std::string& address,
                                                                             std::int64_t from, std::int64_t through,
                                                                             bool truncated);

}  // namespace detail

}  // namespace quillmarch::smart_money::cache
