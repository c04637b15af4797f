#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace quillmarch::chart_book {

struct LiqBucket {
  double bid_notional = 0;
  double ask_notional = 0;
  std::uint32_t samples = 0;
  friend bool operator==(const LiqBucket&, const LiqBucket&) = default;
};

struct LiquidityStore {
  std::map<std::int64_t, LiqBucket> buckets;
  std::set<std::int64_t> covered;

  // Ignores a sample unless both sums are finite.
  void ingest(std::int64_t t_ms, double bid_notional, double ask_notional);
  void trim();
};

std::filesystem::path liq_path(std::string_view coin);
LiquidityStore load(std::string_view coin);
// Formats now and writes in the background; failures are silent.
void save(std::string_view coin, const LiquidityStore& store);
std::string to_csv(const LiquidityStore& store);

}  // namespace quillmarch::chart_book
