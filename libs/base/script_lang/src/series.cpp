// The series functions, each window summed afresh as the chart's indicators are defined, and
// their registration: every call charges its bars before it converts or writes them and its
// window reads as it goes.
#include <script_lang/series.hpp>

#include <cmath>
#include <limits>
#include <memory>
#include <utility>

namespace script_lang::series {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Counts values read and charges them kReadWork each, gathered into a few operations at a
// time (a call per window would cost about as much as a short window's reading).
class Meter {
 public:
  explicit Meter(const Charge& charge) : charge_(charge) {}
  // The rest is charged too; past the limit the run stops at its next step.
  ~Meter() {
    if (pending_ > 0) charge_(pending_);
  }
  Meter(const Meter&) = delete;
  Meter& operator=(const Meter&) = delete;
  bool read(std::uint64_t values) {
    pending_ += values * kReadWork;
    if (pending_ < kChunk) return true;
    const std::uint64_t units = pending_;
    pending_ = 0;
    return charge_(units);
  }

 private:
  static constexpr std::uint64_t kChunk = 16 * kWorkPerOperation;
  const Charge& charge_;
  std::uint64_t pending_ = 0;
};

// The effective period: 0 and negative periods count as 1.
std::size_t effective(std::int64_t period) { return period < 1 ? 1 : static_cast<std::size_t>(period); }

bool finite(double v) { return std::isfinite(v); }

// Writes window(values of window i) for every full window i (from p - 1 to n - 1); a
// window holding a value that is not finite stays NaN. `reads` is how many times the
// calculation reads each value of a window.
template <class Window>
bool each_window(std::span<const double> x, std::size_t p, std::uint64_t reads, std::vector<double>& out,
                 const Charge& charge, Window window) {
  const std::size_t n = x.size();
  out.assign(n, kNaN);
  if (n < p) return true;
  Meter meter(charge);
  for (std::size_t i = p - 1; i < n; ++i) {
    if (!meter.read(reads * p)) return false;
    out[i] = window(x.subspan(i + 1 - p, p));
  }
  return true;
}

// The sum of a window in index order from zero, or NaN when a value is not finite.
double window_sum(std::span<const double> w) {
  double s = 0;
  for (const double v : w) {
    if (!finite(v)) return kNaN;
    s += v;
  }
  return s;
}

}  // namespace

bool sma(std::span<const double> x, std::int64_t period, std::vector<double>& out, const Charge& charge) {
  const std::size_t p = effective(period);
  return each_window(x, p, 1, out, charge,
                     [p](std::span<const double> w) { return window_sum(w) / static_cast<double>(p); });
}

bool stdev(std::span<const double> x, std::int64_t period, std::vector<double>& out, const Charge& charge) {
  const std::size_t p = effective(period);
  return each_window(x, p, 2, out, charge, [p](std::span<const double> w) {
    const double sum = window_sum(w);
    if (std::isnan(sum)) return kNaN;
    const double mean = sum / static_cast<double>(p);
    double sq = 0;
    for (const double v : w) sq += (v - mean) * (v - mean);
    return std::sqrt(sq / static_cast<double>(p));
  });
}

// The largest (or smallest) value of a window, or NaN when a value is not finite.
template <bool Largest>
double extreme(std::span<const double> w) {
  double m = w[0];
  for (const double v : w) {
    if (!finite(v)) return kNaN;
    if (Largest ? v > m : v < m) m = v;
  }
  return m;
}

bool highest(std::span<const double> x, std::int64_t period, std::vector<double>& out, const Charge& charge) {
  return each_window(x, effective(period), 1, out, charge, extreme<true>);
}

bool lowest(std::span<const double> x, std::int64_t period, std::vector<double>& out, const Charge& charge) {
  return each_window(x, effective(period), 1, out, charge, extreme<false>);
}

bool ema(std::span<const double> x, std::int64_t period, std::vector<double>& out, const Charge& charge) {
  const std::size_t p = effective(period);
  const std::size_t n = x.size();
  out.assign(n, kNaN);
  if (n < p) return true;
  Meter meter(charge);
  if (!meter.read(p)) return false;
  double e = 0;
  for (std::size_t i = 0; i < p; ++i) {
    if (!finite(x[i])) return true;
    e += x[i];
  }
  e /= static_cast<double>(p);
  out[p - 1] = e;
  const double alpha = 2.0 / (static_cast<double>(p) + 1.0);
  for (std::size_t i = p; i < n; ++i) {
    if (!meter.read(1)) return false;
    if (!finite(x[i])) return true;  // this and every later value stay NaN
    e = (1 - alpha) * e + alpha * x[i];
    out[i] = e;
  }
  return true;
}

bool rsi(std::span<const double> x, std::int64_t period, std::vector<double>& out, const Charge& charge) {
  const std::size_t p = effective(period);
  const std::size_t n = x.size();
  out.assign(n, kNaN);
  if (n <= p) return true;
  Meter meter(charge);
  auto value = [](double g, double l) {
    if (l == 0) return g != 0 ? 100.0 : 50.0;
    return 100.0 - 100.0 / (g / l + 1.0);
  };
  if (!meter.read(p + 1)) return false;
  double gain = 0, loss = 0;
  for (std::size_t i = 1; i <= p; ++i) {
    const double d = x[i] - x[i - 1];
    if (!(d >= 0)) {
      loss += -d;
    } else {
      gain += d;
    }
  }
  const double pd = static_cast<double>(p);
  double g = gain / pd, l = loss / pd;
  out[p] = value(g, l);
  for (std::size_t i = p + 1; i < n; ++i) {
    if (!meter.read(1)) return false;
    const double d = x[i] - x[i - 1];
    const double up = d > 0 ? d : 0;
    const double down = (d < 0 || std::isnan(d)) ? -d : 0;
    g = ((pd - 1) * g + up) / pd;
    l = ((pd - 1) * l + down) / pd;
    out[i] = value(g, l);
  }
  return true;
}

bool to_floats(NativeContext& ctx, const Value& array, std::vector<double>& out) {
  const Array& a = array.as_array();
  if (!ctx.charge_work(a.size() * kConvertWork)) return false;
  out.resize(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    const Value& e = a[i];
    out[i] = e.is_float() ? e.as_float() : e.is_int() ? static_cast<double>(e.as_int()) : kNaN;
  }
  return true;
}

namespace {

using Calculator = bool (*)(std::span<const double>, std::int64_t, std::vector<double>&, const Charge&);

// The floats in and out of a call, kept between the calls of one engine: a fresh pair of
// buffers per call costs the kernel's page faults on every call over many bars.
struct Scratch {
  std::vector<double> in, out;
};

NativeFn native(Calculator calc, std::shared_ptr<Scratch> scratch) {
  return [calc, scratch = std::move(scratch)](NativeContext& ctx, std::span<const Value> args) -> Value {
    std::vector<double>& x = scratch->in;
    std::vector<double>& out = scratch->out;
    if (!to_floats(ctx, args[0], x)) return Value();
    // The result's elements are charged before any is written.
    if (!ctx.charge_work(x.size() * kResultWork)) return Value();
    const Charge charge = [&ctx](std::uint64_t units) { return ctx.charge_work(units); };
    if (!calc(x, args[1].as_int(), out, charge)) return Value();
    Array a;
    a.reserve(out.size());
    for (const double v : out) a.emplace_back(v);
    return ctx.make_array(std::move(a));
  };
}

}  // namespace

void register_functions(Engine& engine) {
  auto scratch = std::make_shared<Scratch>();
  const std::pair<const char*, Calculator> fns[] = {{"sma", sma},       {"stdev", stdev}, {"highest", highest},
                                                    {"lowest", lowest}, {"ema", ema},     {"rsi", rsi}};
  for (const auto& [name, calc] : fns) engine.register_fn(name, {Type::Array, Type::Int}, native(calc, scratch));
}

}  // namespace script_lang::series
