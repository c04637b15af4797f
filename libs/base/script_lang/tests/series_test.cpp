// The series functions' charges: what each call reads is charged as it reads it, so a call
// stops within a few operations of a refused charge, and a run's calls share their buffers
// without one call's values reaching another's result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <script_lang/engine.hpp>
#include <script_lang/series.hpp>

namespace {

namespace sls = script_lang::series;
using SeriesCalc = bool (*)(std::span<const double>, std::int64_t, std::vector<double>&, const sls::Charge&);

struct SeriesFn {
  const char* name;
  SeriesCalc calc;
  // Values one call over n values with period p reads.
  std::uint64_t (*reads)(std::uint64_t n, std::uint64_t p);
};

const SeriesFn kSeriesFns[] = {
    {"sma", sls::sma, [](std::uint64_t n, std::uint64_t p) { return (n - p + 1) * p; }},
    {"stdev", sls::stdev, [](std::uint64_t n, std::uint64_t p) { return (n - p + 1) * 2 * p; }},
    {"highest", sls::highest, [](std::uint64_t n, std::uint64_t p) { return (n - p + 1) * p; }},
    {"lowest", sls::lowest, [](std::uint64_t n, std::uint64_t p) { return (n - p + 1) * p; }},
    {"ema", sls::ema, [](std::uint64_t n, std::uint64_t p) { return p + (n - p); }},
    {"rsi", sls::rsi, [](std::uint64_t n, std::uint64_t p) { return (p + 1) + (n - p - 1); }},
};

std::vector<double> series_rising(std::size_t n) {
  std::vector<double> x;
  for (std::size_t i = 0; i < n; ++i) x.push_back(100 + std::sin(static_cast<double>(i)) + static_cast<double>(i));
  return x;
}

TEST(ScriptLangSeries, EveryValueReadIsCharged) {
  const std::vector<double> x = series_rising(10'000);
  for (const SeriesFn& f : kSeriesFns) {
    for (const std::uint64_t p : {1u, 7u, 300u}) {
      std::uint64_t charged = 0;
      std::vector<double> out;
      ASSERT_TRUE(f.calc(x, static_cast<std::int64_t>(p), out, [&](std::uint64_t units) {
        charged += units;
        return true;
      })) << f.name;
      EXPECT_EQ(charged, f.reads(x.size(), p) * sls::kReadWork) << f.name << " period " << p;
    }
  }
}

TEST(ScriptLangSeries, ARefusedChargeStopsTheCallAsItReads) {
  const std::vector<double> x = series_rising(100'000);
  for (const SeriesFn& f : kSeriesFns) {
    for (const std::int64_t p : {1, 300}) {
      std::vector<double> out;
      std::uint64_t charges = 0;
      EXPECT_FALSE(f.calc(x, p, out, [&](std::uint64_t) {
        ++charges;
        return false;
      })) << f.name;
      std::size_t written = 0;
      for (const double v : out) written += std::isnan(v) ? 0 : 1;
      // Reads are gathered into a few operations' worth before each charge, no more.
      EXPECT_LE(written, 300u) << f.name << " period " << p;
    }
  }
}

std::vector<std::string> series_prints_of(std::string_view src, script_lang::Limits limits = {},
                                          std::vector<script_lang::Variable> scope = {},
                                          std::optional<script_lang::Error>* error = nullptr) {
  script_lang::Engine e(limits);
  sls::register_functions(e);
  std::vector<std::string> prints;
  e.on_print([&](std::string_view s) { prints.emplace_back(s); });
  auto prog = e.compile(src);
  if (!prog) {
    ADD_FAILURE() << prog.error().text();
    return prints;
  }
  auto r = e.run(*prog, std::move(scope));
  if (error) {
    *error = r ? std::nullopt : std::optional(r.error());
  } else if (!r) {
    ADD_FAILURE() << r.error().text();
  }
  return prints;
}

TEST(ScriptLangSeries, CallsOfARunKeepTheirOwnResults) {
  const auto got = series_prints_of(
      "let a = sma([1, 2, 3, 4, 5, 6], 2); let b = highest([7, 9.5, \"x\"], 1); let c = ema([2, 4], 5); "
      "print(a); print(b); print(c); print(rsi([1, 2, 1], 1));");
  EXPECT_EQ(got, (std::vector<std::string>{"[NaN, 1.5, 2.5, 3.5, 4.5, 5.5]", "[7.0, 9.5, NaN]", "[NaN, NaN]",
                                           "[NaN, 100.0, 0.0]"}));
}

// A call over a million bars on a budget of a thousand operations charges its bars before it
// converts or writes any: the run stops at the limit at that call.
TEST(ScriptLangSeries, AHugeCallStopsAtTheLimit) {
  script_lang::Limits l;
  l.max_operations = 1'000;
  std::vector<script_lang::Variable> scope;
  scope.push_back({"close", script_lang::Value::array(script_lang::Array(1'000'000, script_lang::Value(1.0)))});
  std::optional<script_lang::Error> error;
  const auto got =
      series_prints_of("print(\"before\"); let r = sma(close, 1); print(\"after\");", l, std::move(scope), &error);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, script_lang::ErrorKind::TooManyOperations);
  EXPECT_EQ(got, std::vector<std::string>{"before"});
}

}  // namespace
