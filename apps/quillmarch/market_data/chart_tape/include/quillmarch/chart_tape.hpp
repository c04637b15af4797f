/*
 * Holds the recent tape of one coin: trades become buy and sell counts per minute, and unusually
 * large ones are also kept one by one. A store is loaded, fed through ingest and saved; the CSV
 * carries only the minute counts, so the large trades, the notionals and the seen ids start empty
 * after a load.
 */
#pragma once
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <id_set/id_set.hpp>
#include <quillmarch/footprint_data.hpp>
#include <quillmarch/recent_notionals.hpp>

namespace quillmarch::chart_tape {

inline constexpr std::size_t kMaxLargeTrades = 400;
inline constexpr std::size_t kMaxRecentNotionals = 2000;
inline constexpr std::size_t kSeenTidLimit = 50'000;

struct LargeTrade {
  std::int64_t time = 0;
  double price = 0;
  double notional = 0;
  bool is_buy = false;
  friend bool operator==(const LargeTrade&, const LargeTrade&) = default;
};

struct TapeStore {
  // Set by load to the minute loading happened in. Only later minutes become covered by new
  // trades; without a value there is no such bar.
  std::optional<std::int64_t> cutoff_minute;
  std::deque<LargeTrade> large_trades;
  RecentNotionals recent_notionals{kMaxRecentNotionals};
  id_set::IdSet seen_tids{kSeenTidLimit + 1};                               // emptied once past the limit
  std::map<std::int64_t, std::pair<std::uint32_t, std::uint32_t>> buckets;  // minute -> (buys, sells)
  std::set<std::int64_t> covered;

  void ingest(const footprint_data::FootprintTrade& trade);
  void trim();
  // max(p95, 5 x median) of the recent notionals; none with fewer than 50.
  std::optional<double> large_threshold() const;
};

std::filesystem::path tape_path(std::string_view coin);
TapeStore load(std::string_view coin, std::int64_t now_ms);
void save(std::string_view coin, const TapeStore& store);
std::string to_csv(const TapeStore& store);

}  // namespace quillmarch::chart_tape
