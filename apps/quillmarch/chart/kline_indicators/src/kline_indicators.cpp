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

void rsi_series(std::span<const double> values, std::size_t period, Series& out) {
  double* o = prepare(out, values.size());
  if (period == 0 || values.size() < period + 1) {
    std::fill_n(o, values.size(), kNan);
    return;
  }
  std::fill_n(o, period, kNan);
  double gain = 0;
  double loss = 0;
  for (std::size_t k = 1; k <= period; ++k) {
    const double d = values[k] - values[k - 1];
    if (d > 0)
      gain += d;
    else if (d <= 0)
      loss += std::abs(d);
  }
  const double p = static_cast<double>(period);
  gain /= p;
  loss /= p;
  o[period] = rsi_of(gain, loss);
  for (std::size_t k = period + 1; k < values.size(); ++k) {
    const double d = values[k] - values[k - 1];
    loss = ((p - 1) * loss + (d < 0 ? std::abs(d) : 0.0)) / p;
    gain = ((p - 1) * gain + std::max(d, 0.0)) / p;
    o[k] = rsi_of(gain, loss);
  }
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
  // The two averages and the signal's average of the line in one pass; each starts at its
  // input's first finite value, which is the same bar for all three (the line starts at 0).
  const double af = 2.0 / (static_cast<double>(fast) + 1.0);
  const double as = 2.0 / (static_cast<double>(slow) + 1.0);
  const double ag = 2.0 / (static_cast<double>(signal) + 1.0);
  double ef = values[i];
  double es = values[i];
  double eg = 0;
  line_out[i] = 0;
  signal_out[i] = 0;
  hist_out[i] = 0;
  for (++i; i < n; ++i) {
    const double v = values[i];
    ef += af * (v - ef);
    es += as * (v - es);
    const double line = ef - es;
    eg += ag * (line - eg);
    line_out[i] = line;
    signal_out[i] = eg;
    hist_out[i] = line - eg;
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
