#pragma once
// Open interest per minute: the last value accepted in each minute, quiet minutes filled with
// the last known value while the feed is connected.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <quillmarch/coverage.hpp>

namespace quillmarch::kline_oi {

struct OiStore {
  std::optional<double> last_value;
  std::map<std::int64_t, double> buckets;  // minute key -> open interest
  bool dirty = false;

  // Ignores values that are not finite or are negative.
  void ingest(std::int64_t t_ms, double open_interest);
  // Puts the last known value into t's minute when that minute has none yet.
  void heartbeat(std::int64_t t_ms);
};

struct OiSnapshot {
  std::map<std::int64_t, double> buckets;
  std::string to_csv() const;
};

// Messages of the asset-context feed; each travels with its coin.
struct OiCtx {
  std::optional<double> open_interest;
  std::optional<double> funding;
};
struct OiConnected {};
struct OiDisconnected {};
using OiEvent = std::variant<OiCtx, OiConnected, OiDisconnected>;

std::filesystem::path oi_path(std::string_view coin);
OiStore load(std::string_view coin);
// Saves a dirty store (clearing its mark) in the background; does nothing otherwise.
void save(std::string_view coin, OiStore& store);

// The process-wide save counters of open-interest files.
coverage::SaveSeq& save_seq();

}  // namespace quillmarch::kline_oi
