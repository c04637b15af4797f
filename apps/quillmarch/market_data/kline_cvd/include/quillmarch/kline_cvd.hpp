#pragma once
// Volume delta per minute and the minutes during which the trade feed was watched; a
// cumulative value is shown only for bars whose minutes were all watched.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <channel/channel.hpp>
#include <hl_common/network.hpp>
#include <hl_wss_trades/trade.hpp>
#include <id_set/id_set.hpp>
#include <quillmarch/coverage.hpp>
#include <quillmarch/footprint_data.hpp>

namespace quillmarch::kline_cvd {

inline constexpr std::size_t kSeenTidLimit = 50'000;

struct CvdStore {
  std::optional<std::int64_t> cutoff_minute;
  id_set::IdSet seen_tids{kSeenTidLimit + 1};  // emptied once past the limit
  std::map<std::int64_t, double> buckets;      // minute key -> buys minus sells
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

// One batch of the chart's trades feed with the coin given to stream_trades.
using TradesMsg = std::pair<std::string, std::vector<hl_wss_trades::Trade>>;

// Starts the coin's trades feed on the shared runtime and returns its receiver at once: every
// batch goes out with the coin; an error or the end of the subscription closes it and a new
// one opens 5 s later; failures are not reported. The feed ends shortly after the receiver is
// dropped.
channel::Receiver<TradesMsg> stream_trades(hl_common::Network network, std::string coin);

std::filesystem::path cvd_path(std::string_view coin);
CvdStore load(std::string_view coin, std::int64_t now_ms);
void save(std::string_view coin, CvdStore& store);
coverage::SaveSeq& save_seq();

}  // namespace quillmarch::kline_cvd
