/*
 * Builds the profile in passes over the bars and rows: bars leave period marks in rows, the marks
 * are counted, the fullest row becomes the point of control, and the value area grows outward from
 * it. A last pass over the bars finds the initial balance. Both bar passes map prices through the
 * same helper, so their row numbers agree.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include <quillmarch/kline_tpo.hpp>

namespace quillmarch::kline_tpo {

namespace {

constexpr std::int64_t kPeriodMs = 1'800'000;
constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kHourMs = 3'600'000;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // Division truncates toward zero, so -1 / 1'800'000 is 0; the correction makes it -1 and keeps
  // times just before 1970 out of period 0.
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Float to row index: NaN and negatives give 0, values past the end saturate.
std::size_t to_index(double v) {
  // Written as a negation so that NaN lands here too. Converting a double that does not fit the
  // integer type is undefined, hence both guards.
  if (!(v > 0)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<std::size_t>::max())) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(v);
}

struct RowSpan {
  std::size_t low = 0;
  std::size_t high = 0;
};

// The rows a bar covers, or none when its clamped range is empty.
std::optional<RowSpan> rows_of(const kline_data::KlineBar& b, std::size_t rows, double lo, double hi, double step) {
  // fmax and fmin drop a NaN operand, so a bar with a NaN low reaches down to lo, and one with a
  // NaN high up to hi.
  const double l = std::fmax(b.low, lo);
  const double h = std::fmin(b.high, hi);
  if (h < l) return std::nullopt;
  // A price equal to hi computes to one row past the end and is pulled back: with 4 rows over 0 to
  // 4, price 4 gives 4, then row 3.
  return RowSpan{std::min(rows - 1, to_index(std::floor((l - lo) / step))),
                 std::min(rows - 1, to_index(std::floor((h - lo) / step)))};
}

}  // namespace

std::vector<std::size_t> TpoProfile::single_prints() const {
  std::vector<std::size_t> out;
  for (std::size_t r = 0; r < counts.size(); ++r)
    if (counts[r] == 1) out.push_back(r);
  return out;
}

std::optional<TpoProfile> compute(std::span<const kline_data::KlineBar> bars, std::uint32_t rows, double lo,
                                  double hi) {
  // The negated comparison also refuses a NaN bound.
  if (!(hi - lo > 0) || bars.empty() || rows == 0 || rows > kMaxRows) return std::nullopt;
  const std::size_t n_rows = rows;
  const double step = (hi - lo) / static_cast<double>(rows);
  TpoProfile p;
  p.letters.resize(n_rows);
  // Periods count from the first bar even when that bar lies outside the price range, so the
  // lowest period stored may be above 0.
  const std::int64_t first_slot = floor_div(bars.front().open_time_ms, kPeriodMs);
  for (const auto& b : bars) {
    const auto span = rows_of(b, n_rows, lo, hi, step);
    if (!span) continue;
    const std::int64_t slot = floor_div(b.open_time_ms, kPeriodMs);
    // Out-of-order bars clamp at period 0; absurd gaps saturate.
    const std::uint64_t d =
        slot > first_slot ? static_cast<std::uint64_t>(slot) - static_cast<std::uint64_t>(first_slot) : 0;
    const std::uint32_t period =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(d, std::numeric_limits<std::uint32_t>::max()));
    for (std::size_t r = span->low; r <= span->high; ++r) {
      auto& row = p.letters[r];
      // Looking at the last mark is enough to avoid duplicates because ascending bars give periods
      // that never decrease.
      if (row.empty() || row.back() != period) row.push_back(period);
    }
  }

  p.counts.resize(n_rows);
  std::uint32_t max_count = 0;
  std::uint64_t total = 0;
  std::uint32_t max_period = 0;
  for (std::size_t r = 0; r < n_rows; ++r) {
    const auto c = static_cast<std::uint32_t>(p.letters[r].size());
    p.counts[r] = c;
    max_count = std::max(max_count, c);
    total += c;
    for (auto period : p.letters[r]) max_period = std::max(max_period, period);
  }
  if (max_count == 0) return std::nullopt;

  const double middle = static_cast<double>(n_rows - 1) * 0.5;
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t r = 0; r < n_rows; ++r) {
    if (p.counts[r] != max_count) continue;
    const double dist = std::fabs(static_cast<double>(r) - middle);
    if (dist < best) {  // strictly closer, so the lower row keeps a tie
      best = dist;
      p.poc = r;
    }
  }

  // The value area must hold 70% of all marks, rounded up: 10 marks give a target of 7.
  const auto target = static_cast<std::uint32_t>(
      std::min<double>(std::ceil(static_cast<double>(total) * 0.7), std::numeric_limits<std::uint32_t>::max()));
  std::size_t low = p.poc;
  std::size_t high = p.poc;
  std::uint64_t sum = p.counts[p.poc];
  // Takes one row at a time, the fuller neighbour first and the lower one on a tie. Counts 1 2 3 2
  // 2 start at row 2 with 3, add row 1 for 5, then row 3 for 7, giving rows 1 to 3.
  while (sum < target) {
    const bool below = low > 0;
    const bool above = high + 1 < n_rows;
    if (below && above) {
      if (p.counts[low - 1] >= p.counts[high + 1])
        sum += p.counts[--low];
      else
        sum += p.counts[++high];
    } else if (below) {
      sum += p.counts[--low];
    } else if (above) {
      sum += p.counts[++high];
    } else {
      break;
    }
  }
  p.value_area_low = low;
  p.value_area_high = high;
  // A saturated period would wrap to 0 if one were added.
  p.period_count = max_period == std::numeric_limits<std::uint32_t>::max() ? max_period : max_period + 1;

  // The day start of the earliest times lies below the 64-bit range: 128-bit differences.
  const std::int64_t last = bars.back().open_time_ms;
  // The remainder is negative before 1970; adding a day makes it the time since that day's
  // midnight.
  std::int64_t into_last_day = last % kDayMs;
  if (into_last_day < 0) into_last_day += kDayMs;
  const __int128 day_start = static_cast<__int128>(last) - into_last_day;
  for (const auto& b : bars) {
    const __int128 into_day = static_cast<__int128>(b.open_time_ms) - day_start;
    if (into_day < 0 || into_day >= kHourMs) continue;
    const auto span = rows_of(b, n_rows, lo, hi, step);
    if (!span) continue;
    if (!p.initial_balance)
      p.initial_balance.emplace(span->low, span->high);
    else
      p.initial_balance =
          std::pair{std::min(p.initial_balance->first, span->low), std::max(p.initial_balance->second, span->high)};
  }
  return p;
}

}  // namespace quillmarch::kline_tpo
