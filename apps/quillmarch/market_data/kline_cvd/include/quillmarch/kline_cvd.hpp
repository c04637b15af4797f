#pragma once
// Volume delta per minute and the minutes during which the trade feed was watched; a
// cumulative value is shown only for bars whose minutes were all watched.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <hl_common/network.hpp>
#include <hl_wss_trades/trade.hpp>
#include <quillmarch/coverage.hpp>
#include <quillmarch/footprint_data.hpp>

namespace quillmarch::kline_cvd {

inline constexpr std::size_t kSeenTidLimit = 50'000;

struct CvdStore {
  std::optional<std::int64_t> cutoff_minute;
  std::unordered_set<std::uint64_t> seen_tids;
  std::map<std::int64_t, double> buckets;  // minute key -> buys minus sells
  std::set<std::int64_t> covered;
  bool dirty = false;

  void ingest(const footprint_data::FootprintTrade& trade);
  void trim();
  // One value per bar open time (NaN where none is shown); bars ascending.
  std::vector<double> cumulative(std::span<const std::int64_t> bar_open_ms, std::int64_t bar_ms) const;
};

struct CvdSnapshot {
  std::set<std::int64_t> covered;
  std::map<std::int64_t, double> buckets;
  std::string to_csv() const;
};

// 59m, 1h0m, 23h59m, 1d0h, ...
std::string fmt_covered(std::uint64_t minutes);

// The loop behind the chart's trades feed: every batch goes out with the coin; an error or the
// end of the subscription closes it and a new one opens 5 s later; failures are not reported.
// Ends when `send` reports the receiver gone. It reads the subscription blocking, so it runs
// off the I/O runtime threads.
void run_trades_feed(hl_common::Network network, const std::string& coin,
                     const std::function<bool(const std::string&, std::vector<hl_wss_trades::Trade>)>& send,
                     const std::function<void(std::chrono::milliseconds)>& sleep);

std::filesystem::path cvd_path(std::string_view coin);
CvdStore load(std::string_view coin, std::int64_t now_ms);
void save(std::string_view coin, CvdStore& store);
coverage::SaveSeq& save_seq();

}  // namespace quillmarch::kline_cvd
