// A run of the indicator script: the series functions against hand-worked series, plot and
// print, the errors and their texts, and the limits of a run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <quillmarch/indicator_script.hpp>

namespace {

namespace is = quillmarch::indicator_script;

// Marks a bar without a value in the expected series. NaN is unequal to itself, so expect_series
// looks for it with isnan.
constexpr double N = std::numeric_limits<double>::quiet_NaN();

const std::string kSample{is::SAMPLE_SCRIPT};

// Bars whose every series is `close`.
struct CloseBars {
  std::vector<double> close;
  // All five spans view the one vector, so the object must outlive the run that reads them.
  is::ScriptInputs inputs() const { return {close, close, close, close, close}; }
};

// A sine around 100 that stays between 90 and 110 and repeats about every 31 bars, so neighbouring
// values differ and a window of them has a spread.
CloseBars wave(std::size_t n) {
  CloseBars b;
  for (std::size_t i = 0; i < n; ++i) b.close.push_back(100 + 10 * std::sin(static_cast<double>(i) / 5));
  return b;
}

std::expected<is::ScriptOutput, is::ScriptError> run(std::string_view src, const std::vector<double>& close) {
  // The named copy keeps the spans valid until the run returns; the output owns its strings and
  // values and does not point back into it.
  const CloseBars b{close};
  return is::run(src, b.inputs());
}

// The values of `plot("x", <expr>)` over `close`, NaN where absent.
std::vector<double> series_of(const std::string& expr, const std::vector<double>& close) {
  auto out = run("plot(\"x\", " + expr + ");", close);
  if (!out) {
    // Marks the test as failed and carries on. The empty result then fails the size check in
    // expect_series as well, instead of being indexed.
    ADD_FAILURE() << expr << ": " << out.error().message();
    return {};
  }
  std::vector<double> v;
  for (const auto& x : out->plots.at(0).values) v.push_back(x.value_or(N));
  return v;
}

void expect_series(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
  // Guards the indexing below. A fatal assertion leaves this helper but not the calling test, so
  // the remaining cases are still tried.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << what << " at " << i << ": " << got[i];
    } else {
      EXPECT_NEAR(got[i], want[i], 1e-12) << what << " at " << i;
    }
  }
}

TEST(IndicatorScript, SampleDrawsABollingerBand) {
  // Counts UTF-8 bytes, not characters; the Chinese text in the first line takes several bytes a
  // character. Any edit to the sample has to change this number too.
  ASSERT_EQ(kSample.size(), 273u);
  const CloseBars b = wave(100);
  auto out = is::run(kSample, b.inputs());
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_EQ(out->plots.size(), 3u);
  // In the order of the plot calls. The two outer bands share palette slot 2.
  const std::pair<const char*, std::uint8_t> want[] = {{"basis", 1}, {"upper", 2}, {"lower", 2}};
  for (std::size_t k = 0; k < 3; ++k) {
    const is::Plot& p = out->plots[k];
    EXPECT_EQ(p.name, want[k].first);
    EXPECT_EQ(p.color, want[k].second);
    ASSERT_EQ(p.values.size(), 100u);
    // A window of 20 is first full at index 19, so bars 0 to 18 have no value. The bands are
    // computed from the basis and the deviation and inherit the same gap.
    for (std::size_t i = 0; i < 19; ++i) EXPECT_FALSE(p.values[i]) << p.name << " " << i;
    for (std::size_t i = 19; i < 100; ++i) EXPECT_TRUE(p.values[i]) << p.name << " " << i;
  }
  double sum = 0;
  // The first full window is bars 0 to 19, so the basis at index 19 is their plain mean.
  for (std::size_t i = 0; i < 20; ++i) sum += b.close[i];
  EXPECT_DOUBLE_EQ(*out->plots[0].values[19], sum / 20);
  // The comparison can be strict because the wave is not flat: the deviation at bar 50 is above
  // zero and moves both bands off the basis.
  EXPECT_GT(*out->plots[1].values[50], *out->plots[0].values[50]);
  EXPECT_LT(*out->plots[2].values[50], *out->plots[0].values[50]);
  // n is an integer in the script, so it prints without a decimal point.
  EXPECT_EQ(out->prints, std::vector<std::string>{"bars = 100"});
}

TEST(IndicatorScript, SeriesFunctionsAsWritten) {
  // Steady rises of 1. With no falls at all rsi is 100, and its first value comes at index 3 for
  // period 3, since three changes need four bars.
  const std::vector<double> up = {1, 2, 3, 4, 5, 6};
  // One gap at index 2 voids each window that contains it: sma of 2 loses indexes 2 and 3 and is
  // back at index 4 with (4 + 5) / 2 = 4.5.
  const std::vector<double> gap = {1, 2, N, 4, 5, 6};
  // Neither rises nor falls, for which rsi is 50.
  const std::vector<double> flat = {7, 7, 7, 7, 7};
  struct Case {
    const char* expr;
    std::vector<double> close;
    std::vector<double> want;
  };
  // Periods below 1 act as 1, so sma of 0 or -3 gives the series back. stdev divides by the
  // period: 1, 2, 3 gives the root of 2 / 3. ema starts from the mean of the first period values:
  // for 1, 3, 5 and period 2 it is 2, then 2 + (5 - 2) * 2 / 3 = 4. A gap in that start or after
  // it leaves ema without values to the end, which is why ema over sma(close, 10) is wholly
  // absent. In the rsi case that rises at the end, the gain is 1 and the loss 0.25, so the value
  // is 100 - 100 / 5 = 80.
  const std::vector<Case> cases = {
      {"sma(close, 3)", up, {N, N, 2, 3, 4, 5}},
      {"sma(close, 0)", gap, {1, 2, N, 4, 5, 6}},
      {"sma(close, -3)", up, {1, 2, 3, 4, 5, 6}},
      {"sma(close, 2)", gap, {N, 1.5, N, N, 4.5, 5.5}},
      {"sma(close, 7)", up, {N, N, N, N, N, N}},
      {"stdev(close, 1)", up, {0, 0, 0, 0, 0, 0}},
      {"stdev(close, 3)", up, {N, N, std::sqrt(2.0 / 3), std::sqrt(2.0 / 3), std::sqrt(2.0 / 3), std::sqrt(2.0 / 3)}},
      {"stdev(close, 2)", gap, {N, 0.5, N, N, 0.5, 0.5}},
      {"highest(close, 2)", {3, 1, 4, 1, 5}, {N, 3, 4, 4, 5}},
      {"lowest(close, 2)", {3, 1, 4, 1, 5}, {N, 1, 1, 1, 1}},
      {"highest(close, 3)", gap, {N, N, N, N, N, 6}},
      {"lowest(close, 9)", up, {N, N, N, N, N, N}},
      {"ema(close, 3)", up, {N, N, 2, 3, 4, 5}},
      {"ema(close, 2)", {1, 3, 5, N, 9}, {N, 2, 4, N, N}},
      {"ema(close, 3)", {N, 1, 2, 3, 4}, {N, N, N, N, N}},
      {"ema(close, 6)", {1, 2, 3}, {N, N, N}},
      {"ema(sma(close, 10), 5)", std::vector<double>(20, 1.0), std::vector<double>(20, N)},
      {"rsi(close, 3)", up, {N, N, N, 100, 100, 100}},
      {"rsi(close, 3)", flat, {N, N, N, 50, 50}},
      {"rsi(close, 6)", up, {N, N, N, N, N, N}},
      {"rsi(close, 5)", up, {N, N, N, N, N, 100}},
      // Seed over 2, -1: G = 1, L = 0.5, value 100 - 100 / 3; then a rise of 1.
      {"rsi(close, 2)", {1, 3, 2, 3}, {N, N, 100 - 100.0 / 3, 100 - 100 / ((1.0 * 1 + 1) / 2 / (0.5 / 2) + 1)}},
      {"rsi(close, 2)", {1, 3, N, 3, 4}, {N, N, N, N, N}},
      // Integers count as floats, anything else is a gap.
      {"[1, 2.5, \"x\", (), true, 4]", {0, 0, 0, 0, 0, 0}, {1, 2.5, N, N, N, 4}},
      {"sma([1, 3, \"a\", 5], 1)", {0, 0, 0, 0}, {1, 3, N, 5}},
  };
  // The cases that plot an array literal pass zeros as close merely to give as many bars as the
  // literal has elements; otherwise the plot would fail its length check.
  for (const Case& c : cases) expect_series(series_of(c.expr, c.close), c.want, c.expr);
}

TEST(IndicatorScript, InfinitiesAreAbsentInPlots) {
  // Dividing by 0 and by -0.0 gives infinities of opposite sign, so both signs are covered.
  auto out = run("plot(\"x\", close.map(|v| 1.0 / v));", {0, 1, -0.0});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->plots[0].values, (std::vector<std::optional<double>>{std::nullopt, 1.0, std::nullopt}));
}

TEST(IndicatorScript, PlotsAndTheirLimits) {
  const std::vector<double> bars(100, 1.0);
  std::string twelve, thirteen;
  // Names need not be unique: plots of the same name stay separate.
  for (int i = 0; i < 12; ++i) twelve += "plot(\"same\", close);\n";
  thirteen = twelve + "plot(\"same\", close);\n";
  auto ok = run(twelve, bars);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->plots.size(), 12u);
  auto many = run(thirteen, bars);
  ASSERT_FALSE(many);
  // The message gives the number of calls, 13, although 12 series were stored.
  EXPECT_EQ(many.error().message(), "最多画 12 条线，脚本画了 13 条");

  // The range 0..99 leaves out its end, so s has 99 values for 100 bars. Both plots have a wrong
  // length, and the first in call order is the one reported.
  std::string short_one = "let s = []; for i in 0..99 { s.push(1.0); } plot(\"x\", s); plot(\"y\", []);";
  auto len = run(short_one, bars);
  ASSERT_FALSE(len);
  EXPECT_EQ(len.error().message(),
            "「x」画了 99 个点，但图上有 100 根 bar —— 长度必须一致，否则整条线会错位（我们不猜该往哪边对齐）");
  // The count is checked before the lengths.
  std::string many_short;
  // Each of these plots is empty as well, so the count and the lengths are both wrong at once.
  for (int i = 0; i < 13; ++i) many_short += "plot(\"s\", []);";
  EXPECT_TRUE(std::holds_alternative<is::ScriptError::TooManyPlots>(run(many_short, bars).error().error));

  auto colours =
      run("plot(\"a\", close, 300); plot(\"b\", close, -5); plot(\"c\", close, 3); plot(\"d\", close);", bars);
  ASSERT_TRUE(colours);
  std::vector<int> got;
  for (const auto& p : colours->plots) got.push_back(p.color);
  // 300 is clamped to 255 and -5 to 0; the call without a colour also gives 0, the automatic
  // colour.
  EXPECT_EQ(got, (std::vector<int>{255, 0, 3, 0}));

  // A return at the top level ends the script as a success, keeping what was plotted before it.
  auto early = run("plot(\"a\", close); plot(\"b\", close); return; plot(\"c\", close);", bars);
  ASSERT_TRUE(early);
  EXPECT_EQ(early->plots.size(), 2u);
  // An empty source compiles and runs; it is no error.
  auto empty = run("", bars);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->plots.empty());
  EXPECT_TRUE(empty->prints.empty());
}

TEST(IndicatorScript, ErrorsAndTheirTexts) {
  const std::vector<double> bars(10, 1.0);
  // The fault is on the third line so that a line number stuck at 1 would show. The position
  // counts from 1 within that line, which puts eval at 9.
  auto syntax = run("let a = 1;\nlet b = 2;\nlet c = eval(\"1\");", bars);
  ASSERT_FALSE(syntax);
  // Points into the error held by syntax, so it is valid while that result lives.
  const auto* s = std::get_if<is::ScriptError::Syntax>(&syntax.error().error);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->line, 3u);
  EXPECT_EQ(syntax.error().message(),
            "第 3 行语法错误：Syntax error: 'eval' is a reserved keyword (line 3, position 9)");

  // The empty body still uses up operations; otherwise this loop would never end.
  auto endless = run("loop { }", bars);
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().message(), "脚本跑太久（超过 5000000 步）—— 是不是有死循环？");

  // Calls are matched by argument types: a float period such as 20.0 is not converted to an
  // integer and finds no function. With ten bars, index 10 is one past the last.
  const std::pair<const char*, const char*> runtime[] = {
      {"sma(close, 20.0);", "运行出错：Function not found: sma (array, f64) (line 1, position 1)"},
      {"rsi(5, 2);", "运行出错：Function not found: rsi (i64, i64) (line 1, position 1)"},
      {"plot(1, close);", "运行出错：Function not found: plot (i64, array) (line 1, position 1)"},
      {"throw \"boom\";", "运行出错：Runtime error: boom (line 1, position 1)"},
      {"import \"ta\" as ta;", "运行出错：Module not found: ta (line 1, position 1)"},
      {"let x = close[10];", "运行出错：Array index 10 out of bounds: only 10 elements (line 1, position 14)"},
  };
  for (const auto& [src, want] : runtime) {
    auto r = run(src, bars);
    ASSERT_FALSE(r) << src;
    EXPECT_EQ(r.error().message(), want) << src;
  }
  // What was plotted and printed before a failure is dropped with it.
  auto late = run("print(\"a\"); plot(\"a\", close); throw 1;", bars);
  ASSERT_FALSE(late);
}

TEST(IndicatorScript, WindowWorkCountsAgainstTheOperationLimit) {
  // Half a million values per window over a million bars: the run stops at the operation
  // limit instead of reading 2.5e11 values.
  const std::vector<double> big(1'000'000, 1.0);
  // The empty series are harmless here, because the scripts name close alone and the bar count is
  // taken from it.
  const is::ScriptInputs in{{}, {}, {}, big, {}};
  // The script is a single call, so the limit can stop it only because sma charges what it reads
  // to the run.
  auto out = is::run("let x = sma(close, 500000);", in);
  ASSERT_FALSE(out);
  EXPECT_TRUE(std::holds_alternative<is::ScriptError::TooManyOperations>(out.error().error));
  // A small window over the same bars is within the limit.
  EXPECT_TRUE(is::run("let x = sma(close, 20);", in));
}

// A script that spends its whole budget calling one series function does bounded work: at
// most two bars converted and written per operation, and 32 window values read, whatever the
// bar count. The script counts its own calls and ends normally only once more calls than
// that bound allows have finished.
TEST(IndicatorScript, ABudgetSpentOnOneSeriesFunctionDoesBoundedWork) {
  constexpr std::uint64_t kBarsPerOperation = 2;
  constexpr std::uint64_t kReadsPerOperation = 32;
  struct Case {
    const char* call;
    // stdev is put at twice its period, while ema and rsi are put at 1 whatever the period.
    std::uint64_t reads_per_bar;  // window values read per bar
  };
  const Case cases[] = {
      {"sma(close, 1)", 1},     {"sma(close, 300)", 300},     {"stdev(close, 2)", 4},  {"stdev(close, 300)", 600},
      {"highest(close, 1)", 1}, {"highest(close, 300)", 300}, {"lowest(close, 1)", 1}, {"lowest(close, 300)", 300},
      {"ema(close, 1)", 1},     {"ema(close, 300)", 1},       {"rsi(close, 1)", 1},    {"rsi(close, 300)", 1},
  };
  for (const std::size_t bars : {std::size_t{1'500}, std::size_t{100'000}}) {
    const CloseBars b = wave(bars);
    for (const Case& c : cases) {
      const std::uint64_t bar_ops = bars / kBarsPerOperation;
      const std::uint64_t read_ops = bars * c.reads_per_bar / kReadsPerOperation;
      // For sma(close, 1) over 1,500 bars: 750 + 46 = 796 operations a call, so 6,281 calls at
      // most. For sma(close, 300) it is 750 + 14,062 = 14,812, so 337. The divisions round down,
      // which makes the allowed number of calls slightly generous. bar_ops is at least 750, so the
      // divisor is never zero.
      const std::uint64_t most_calls = is::MAX_OPERATIONS / (bar_ops + read_ops);
      const std::string src = "let k = 0; loop { " + std::string(c.call) + "; k += 1; if k > " +
                              std::to_string(most_calls) + " { exit; } }";
      auto out = is::run(src, b.inputs());
      // Success is the failing outcome: the script reaches exit only after most_calls + 1 finished
      // calls.
      if (out) {
        ADD_FAILURE() << c.call << " over " << bars << " bars: more than " << most_calls << " calls fit";
        continue;
      }
      EXPECT_TRUE(std::holds_alternative<is::ScriptError::TooManyOperations>(out.error().error))
          << c.call << ": " << out.error().message();
    }
  }
}

TEST(IndicatorScript, LiveDataIsCapped) {
  const CloseBars b = wave(100'000);
  // Each turn adds a new array of 100,000 values. That is below the array limit, and so is the
  // length of the outer array, so it is the total of live bytes that stops the loop.
  auto out = is::run("let all = []; loop { all.push(sma(close, 1)); }", b.inputs());
  ASSERT_FALSE(out);
  // 67108864 is 64 << 20, the value of MAX_LIVE_BYTES. Position 31 is the sma call, not the push
  // around it.
  EXPECT_EQ(out.error().message(),
            "运行出错：Data size of the script exceeds the limit of 67108864 bytes (line 1, position 31)");
}

// Scripts that once froze the window: each walk over a shared structure now ends at the
// string or operation limit, and no error quotes more than a piece of a long token.
TEST(IndicatorScript, RunawayWalksEndWithTheLimitErrors) {
  const std::vector<double> bars(10, 1.0);
  // Ends before the position number, as the cases are compared by this prefix and the number
  // differs between scripts.
  const std::string too_long = "运行出错：Length of string exceeds the limit of 100000 characters (line 1, position ";
  const std::string slow = "脚本跑太久（超过 5000000 步）—— 是不是有死循环？";
  // Each round stores one small value that refers to the previous one twice, so memory stays low
  // while the paths to walk double: 2^200 after 200 rounds, 2^60 after 60. In the comparisons both
  // sides are equal throughout, b having popped its one element, so no difference can end the walk
  // early.
  const std::pair<std::string, std::string> cases[] = {
      {"let a = []; for i in 0..200 { a = [a, a]; } print(a);", too_long},
      {"let m = #{}; for i in 0..200 { m = #{x: m, y: m}; } print(\"\" + m);", too_long},
      {"let a = []; let b = [1]; b.pop(); for i in 0..60 { a = [a, a]; b = [b, b]; } print(a == b);", slow},
      {"let a = []; let b = [1]; b.pop(); for i in 0..60 { a = [a, a]; b = [b, b]; } print([a].contains(b));", slow},
  };
  for (const auto& [src, want] : cases) {
    auto r = run(src, bars);
    ASSERT_FALSE(r) << src;
    EXPECT_EQ(r.error().message().substr(0, want.size()), want) << src;
  }
  const std::string mb(1'000'000, '1');
  const auto literal = run("let x = " + mb + ";", bars);
  ASSERT_FALSE(literal);
  // The quoted token is cut to 40 digits and an ellipsis, so the message stays short for a literal
  // of a million digits.
  EXPECT_EQ(literal.error().message(), "第 1 行语法错误：Syntax error: Integer literal out of range: " +
                                           std::string(40, '1') + "… (line 1, position 9)");
  // Here the long text is the plot's name, which ScriptError::message() shortens in the same way.
  const auto name = run("plot(\"" + std::string(1'000'000, 'n') + "\", []);", bars);
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error().message(),
            "「" + std::string(40, 'n') +
                "…」画了 0 个点，但图上有 10 根 bar —— 长度必须一致，否则整条线会错位（我们不猜该往哪边对齐）");
}

TEST(IndicatorScript, PrintsAreCappedPerRun) {
  const std::vector<double> bars(3, 1.0);
  auto lines = run("for i in 0..1500 { print(i); }", bars);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->prints.size(), 1001u);
  // The first 1,000 lines are kept, not the last; the line that counts the other 500 follows them.
  EXPECT_EQ(lines->prints[999], "999");
  EXPECT_EQ(lines->prints[1000], "…… 另有 500 行 print 没有收下（每次运行最多 1000 行、1 MiB）");
  // Sixteen doublings give 65,536 characters, and appending the length adds the five digits of
  // 65536: 65,541 bytes. Fifteen such lines take 983,115 bytes; a sixteenth would reach 1,048,656,
  // over the 1,048,576 allowed, so 5 of the 20 are dropped.
  auto big = run("let s = \"x\"; for i in 0..16 { s += s; } s = s + s.len(); for i in 0..20 { print(s); }", bars);
  ASSERT_TRUE(big) << big.error().message();
  ASSERT_EQ(big->prints.size(), 16u);  // 15 of 65,541 bytes fit in 1 MiB, then the count
  EXPECT_EQ(big->prints.back(), "…… 另有 5 行 print 没有收下（每次运行最多 1000 行、1 MiB）");
}

}  // namespace
