#pragma once
// Candles of every chart: the candle record, interval lengths, history windows of 1500
// intervals, older pages, the live candle feed of one coin and interval, and the merge rules a
// chart applies to its series. Network work runs on the shared runtime; each request returns
// at once with the receiving end of a channel.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include <channel/channel.hpp>
#include <hl_candle_snapshot/candle.hpp>
#include <hl_common/network.hpp>

namespace quillmarch::kline_data {

// One candle; a plain value, copied freely. A series is a list of bars in ascending
// open_time_ms without duplicates.
struct KlineBar {
  std::int64_t open_time_ms = 0;  // milliseconds since the Unix epoch
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;  // traded volume in base units

  friend bool operator==(const KlineBar&, const KlineBar&) = default;
};

// Intervals a history window spans.
inline constexpr std::uint64_t kHistoryIntervals = 1500;

// Length of an interval name in ms ("1M" is 30 days); any other name counts as one minute.
std::uint64_t interval_ms(std::string_view interval);

// One older page: the bars and the start of the requested range (0: the epoch).
struct HistoryPage {
  std::vector<KlineBar> bars;
  std::int64_t start_ms = 0;
  friend bool operator==(const HistoryPage&, const HistoryPage&) = default;
};

// Messages of the live feed.
struct History {
  std::vector<KlineBar> bars;
  std::int64_t start_ms = 0;
};
struct Connected {};
struct Update {
  std::vector<KlineBar> bars;  // never empty
};
struct Error {
  std::string text;
};
using KlineMsg = std::variant<History, Connected, Update, Error>;
// (coin, interval, message): the texts given to stream_candles, so a receiver can drop
// messages of a feed it has replaced.
using KlineFeedMsg = std::tuple<std::string, std::string, KlineMsg>;

using BarsResult = std::expected<std::vector<KlineBar>, std::string>;
using PageResult = std::expected<HistoryPage, std::string>;

channel::Receiver<BarsResult> fetch_history(hl_common::Network network, std::string coin, std::string interval,
                                            std::int64_t end_ms);
channel::Receiver<PageResult> fetch_history_page(hl_common::Network network, std::string coin, std::string interval,
                                                 std::int64_t end_ms);
// History first, then live bars; reconnects by itself and ends shortly after the receiver goes.
channel::Receiver<KlineFeedMsg> stream_candles(hl_common::Network network, std::string coin, std::string interval);

void merge_update(std::vector<KlineBar>& series, const std::vector<KlineBar>& live);
void merge_snapshot(std::vector<KlineBar>& series, const std::vector<KlineBar>& snapshot);
std::size_t prepend_history(std::vector<KlineBar>& series, const std::vector<KlineBar>& page);

// Candles whose four prices read (trimmed) as numbers; an unreadable volume counts as 0.
std::vector<KlineBar> parse_snapshot(const std::vector<hl_candle_snapshot::Candle>& candles);

}  // namespace quillmarch::kline_data
