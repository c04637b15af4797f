#include <cmath>
#include <limits>

#include <quillmarch/kline_td_sequential.hpp>

namespace quillmarch::kline_td_sequential {

namespace {

constexpr double kNoLevel = std::numeric_limits<double>::quiet_NaN();

// min and max that ignore a NaN operand (NaN only when both are).
double min_nan(double a, double b) { return std::fmin(a, b); }
double max_nan(double a, double b) { return std::fmax(a, b); }

struct Countdown {
  bool active = false;
  std::uint32_t count = 0;
  void stop() {
    active = false;
    count = 0;
  }
};

}  // namespace

std::vector<TdSignal> calculate(std::span<const kline_data::KlineBar> bars) {
  std::vector<TdSignal> out;
  const std::size_t n = bars.size();
  if (n < 5) return out;
  std::uint32_t buy_setup = 0;
  std::uint32_t sell_setup = 0;
  Countdown buy_cd;
  Countdown sell_cd;
  double buy_level = kNoLevel;   // high of bar 1 of the latest completed buy setup
  double sell_level = kNoLevel;  // low of bar 1 of the latest completed sell setup
  std::vector<double> buy_levels(n, kNoLevel);
  std::vector<double> sell_levels(n, kNoLevel);

  // A completed setup restarts its countdown at 0 and ends the other side's, so a bar never
  // carries both a setup and a countdown signal.
  for (std::size_t j = 4; j < n; ++j) {
    const double c = bars[j].close;
    const double c4 = bars[j - 4].close;
    if (c < c4) {
      ++buy_setup;
      sell_setup = 0;
      sell_cd.stop();
      if (buy_setup == 9) {
        buy_level = bars[j - 8].high;
        const bool perfected = min_nan(bars[j - 1].low, bars[j].low) <= min_nan(bars[j - 3].low, bars[j - 2].low);
        out.push_back({j, TdKind::BuySetup, perfected, false});
        buy_cd.active = true;
        buy_cd.count = 0;
      }
    } else if (c > c4) {
      ++sell_setup;
      buy_setup = 0;
      buy_cd.stop();
      if (sell_setup == 9) {
        sell_level = bars[j - 8].low;
        const bool perfected = max_nan(bars[j - 1].high, bars[j].high) >= max_nan(bars[j - 3].high, bars[j - 2].high);
        out.push_back({j, TdKind::SellSetup, perfected, false});
        sell_cd.active = true;
        sell_cd.count = 0;
      }
    } else {
      buy_setup = 0;
      sell_setup = 0;
    }

    if (buy_cd.active) {
      if (c <= bars[j - 2].low && ++buy_cd.count == 13) {
        out.push_back({j, TdKind::BuyCountdown, false, false});
        buy_cd.stop();
      }
      if (c > buy_level) buy_cd.stop();
    }
    if (sell_cd.active) {
      if (c >= bars[j - 2].high && ++sell_cd.count == 13) {
        out.push_back({j, TdKind::SellCountdown, false, false});
        sell_cd.stop();
      }
      if (c < sell_level) sell_cd.stop();
    }
    buy_levels[j] = buy_level;
    sell_levels[j] = sell_level;
  }

  for (auto& s : out) {
    const double c = bars[s.index].close;
    const double buy = buy_levels[s.index];
    const double sell = sell_levels[s.index];
    switch (s.kind) {
      case TdKind::BuySetup: s.confirmed = s.perfected && c > sell; break;
      case TdKind::SellSetup: s.confirmed = s.perfected && c < buy; break;
      case TdKind::BuyCountdown: s.confirmed = c > sell; break;
      case TdKind::SellCountdown: s.confirmed = c < buy; break;
    }
  }
  return out;
}

}  // namespace quillmarch::kline_td_sequential
