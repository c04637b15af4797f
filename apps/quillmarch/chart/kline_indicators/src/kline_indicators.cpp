#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include <quillmarch/kline_indicators.hpp>

namespace quillmarch::kline_indicators {

namespace {
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

double rsi_of(double avg_gain, double avg_loss) {
  return avg_loss > 0 ? 100.0 - 100.0 / (avg_gain / avg_loss + 1.0) : 100.0;
}
}  // namespace

Series sma_series(std::span<const double> values, std::size_t period) {
  Series out;
  sma_series(values, period, out);
  return out;
}

namespace {

// The running window of one moving average. The sum holds only the window's finite values and
// `bad` counts the others, so a missing close blanks exactly the windows that contain it
// instead of every later one.
struct Window {
  std::size_t period = 0;
  double p = 0;
  double sum = 0;
  std::size_t bad = 0;
  double* out = nullptr;

  void step(std::span<const double> values, std::size_t j) {
    const double v = values[j];
    if (std::isfinite(v))
      sum += v;
    else
      ++bad;
    if (j >= period) {
      const double old = values[j - period];
      if (std::isfinite(old))
        sum -= old;
      else
        --bad;
    }
    out[j] = j + 1 >= period && bad == 0 ? sum / p : kNan;
  }
};

// Sizes the series without filling it: every element is written once by the caller.
double* prepare(Series& out, std::size_t n) {
  out.resize(n);
  return out.data();
}

}  // namespace

void sma_series(std::span<const double> values, std::size_t period, Series& out) {
  double* o = prepare(out, values.size());
  if (period == 0 || period > values.size()) {
    std::fill_n(o, values.size(), kNan);
    return;
  }
  Window w{period, static_cast<double>(period), 0, 0, o};
  for (std::size_t j = 0; j < values.size(); ++j) w.step(values, j);
}

void sma_series(std::span<const double> values, std::span<const std::size_t, 4> periods, std::span<Series, 4> out) {
  // Each window's running sum is a chain of dependent additions; stepping the four windows
  // together lets those chains overlap.
  const std::size_t n = values.size();
  Window w[4];
  std::size_t live = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    double* o = prepare(out[k], n);
    if (periods[k] == 0 || periods[k] > n)
      std::fill_n(o, n, kNan);
    else
      w[live++] = Window{periods[k], static_cast<double>(periods[k]), 0, 0, o};
  }
  if (live == 4) {
    for (std::size_t j = 0; j < n; ++j) {
      w[0].step(values, j);
      w[1].step(values, j);
      w[2].step(values, j);
      w[3].step(values, j);
    }
  } else {
    for (std::size_t j = 0; j < n; ++j)
      for (std::size_t k = 0; k < live; ++k) w[k].step(values, j);
  }
}

Series ema_series(std::span<const double> values, std::size_t period) {
  if (period == 0) return {};
  Series out(values.size(), kNan);
  const double alpha = 2.0 / (static_cast<double>(period) + 1.0);
  std::size_t i = 0;
  while (i < values.size() && !std::isfinite(values[i])) ++i;
  if (i == values.size()) return out;
  double avg = values[i];
  out[i] = avg;
  for (++i; i < values.size(); ++i) {
    avg += alpha * (values[i] - avg);
    out[i] = avg;
  }
  return out;
}

Series rsi_series(std::span<const double> values, std::size_t period) {
  Series out;
  rsi_series(values, period, out);
  return out;
}

namespace {

// Wilder's averages of gains and losses, primed over the first `period` changes.
struct Rsi {
  double p = 0;
  double gain = 0;
  double loss = 0;
  double* out = nullptr;

  // Needs period > 0 and more than period values; writes the first period + 1 values.
  Rsi(std::span<const double> values, std::size_t period, double* o) : p(static_cast<double>(period)), out(o) {
    std::fill_n(o, period, kNan);
    for (std::size_t k = 1; k <= period; ++k) {
      const double d = values[k] - values[k - 1];
      if (d > 0)
        gain += d;
      else if (d <= 0)
        loss += std::abs(d);
    }
    gain /= p;
    loss /= p;
    o[period] = rsi_of(gain, loss);
  }
  void step(std::span<const double> values, std::size_t k) {
    const double d = values[k] - values[k - 1];
    loss = ((p - 1) * loss + (d < 0 ? std::abs(d) : 0.0)) / p;
    gain = ((p - 1) * gain + std::max(d, 0.0)) / p;
    out[k] = rsi_of(gain, loss);
  }
};

// The two averages and the signal's average of the line, each started at its input's first
// finite value, which is the same bar for all three (the line starts at 0).
struct MacdState {
  double af, as, ag;
  double ef = 0, es = 0, eg = 0;
  double *line, *signal, *hist;

  MacdState(std::size_t fast, std::size_t slow, std::size_t sig, double first, std::size_t i, double* l, double* s,
            double* h)
      : af(2.0 / (static_cast<double>(fast) + 1.0)),
        as(2.0 / (static_cast<double>(slow) + 1.0)),
        ag(2.0 / (static_cast<double>(sig) + 1.0)),
        ef(first),
        es(first),
        line(l),
        signal(s),
        hist(h) {
    line[i] = 0;
    signal[i] = 0;
    hist[i] = 0;
  }
  void step(double v, std::size_t i) {
    ef += af * (v - ef);
    es += as * (v - es);
    const double l = ef - es;
    eg += ag * (l - eg);
    line[i] = l;
    signal[i] = eg;
    hist[i] = l - eg;
  }
};

}  // namespace

void rsi_series(std::span<const double> values, std::size_t period, Series& out) {
  double* o = prepare(out, values.size());
  if (period == 0 || values.size() < period + 1) {
    std::fill_n(o, values.size(), kNan);
    return;
  }
  Rsi r(values, period, o);
  for (std::size_t k = period + 1; k < values.size(); ++k) r.step(values, k);
}

Macd macd_series(std::span<const double> values, std::size_t fast, std::size_t slow, std::size_t signal) {
  Macd m;
  macd_series(values, fast, slow, signal, m);
  return m;
}

void macd_series(std::span<const double> values, std::size_t fast, std::size_t slow, std::size_t signal, Macd& m) {
  const std::size_t n = values.size();
  double* line_out = prepare(m.line, n);
  double* signal_out = prepare(m.signal, n);
  double* hist_out = prepare(m.hist, n);
  std::size_t i = 0;
  // A zero period has no average, so the line (and with it the signal) has no values.
  if (n < slow || fast == 0 || slow == 0 || signal == 0) {
    i = n;
  } else {
    while (i < n && !std::isfinite(values[i])) ++i;
  }
  std::fill_n(line_out, i, kNan);
  std::fill_n(signal_out, i, kNan);
  std::fill_n(hist_out, i, kNan);
  if (i == n) return;
  MacdState st(fast, slow, signal, values[i], i, line_out, signal_out, hist_out);
  for (++i; i < n; ++i) st.step(values[i], i);
}

void indicator_set(std::span<const double> closes, std::span<const std::size_t, 4> ma_periods, IndicatorSet& out) {
  const std::size_t n = closes.size();
  const bool plain = n > kRsiPeriod && n >= kMacdSlow && std::isfinite(closes[0]) &&
                     std::all_of(ma_periods.begin(), ma_periods.end(), [n](std::size_t p) { return p > 0 && p <= n; });
  if (!plain) {
    sma_series(closes, ma_periods, std::span<Series, 4>(out.ma));
    Macd m{std::move(out.macd_line), std::move(out.macd_signal), std::move(out.macd_hist)};
    macd_series(closes, kMacdFast, kMacdSlow, kMacdSignal, m);
    out.macd_line = std::move(m.line);
    out.macd_signal = std::move(m.signal);
    out.macd_hist = std::move(m.hist);
    rsi_series(closes, kRsiPeriod, out.rsi);
    return;
  }
  // Every series' running values form a chain of dependent steps; walking the bars once for
  // all of them lets those chains overlap. The steps are the single series' own.
  Window w[4];
  for (std::size_t k = 0; k < 4; ++k)
    w[k] = Window{ma_periods[k], static_cast<double>(ma_periods[k]), 0, 0, prepare(out.ma[k], n)};
  MacdState macd(kMacdFast, kMacdSlow, kMacdSignal, closes[0], 0, prepare(out.macd_line, n),
                 prepare(out.macd_signal, n), prepare(out.macd_hist, n));
  Rsi rsi(closes, kRsiPeriod, prepare(out.rsi, n));
  const auto mas = [&](std::size_t j) {
    w[0].step(closes, j);
    w[1].step(closes, j);
    w[2].step(closes, j);
    w[3].step(closes, j);
  };
  mas(0);
  for (std::size_t j = 1; j <= kRsiPeriod; ++j) {
    mas(j);
    macd.step(closes[j], j);
  }
  for (std::size_t j = kRsiPeriod + 1; j < n; ++j) {
    mas(j);
    macd.step(closes[j], j);
    rsi.step(closes, j);
  }
}

std::string format_indicator_value(double value) {
  if (!std::isfinite(value)) return "\u2014";
  if (value == 0) return "0.000";
  const double mag = std::abs(value);
  const int decimals = mag >= 1 ? 2 : std::max(0, 3 - static_cast<int>(std::floor(std::log10(mag))));
  // The smallest double needs 327 decimals; the buffer holds them all.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

}  // namespace quillmarch::kline_indicators
