/*
 * Runs a script once over a bar series and hands back its plots and printed lines, or a single
 * error. The engine gets its limits, a print handler and its native functions first, then the
 * source is compiled, the scope filled and the program run. The print handler and both plot
 * overloads write into one local Collected, which becomes the output after a successful run. A
 * failed compile, a failed run, too many plots and a plot of the wrong length are tested in that
 * order, and the first one found replaces the whole output.
 */
#include <quillmarch/indicator_script.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

#include <script_lang/engine.hpp>
#include <script_lang/series.hpp>

namespace quillmarch::indicator_script {

namespace {

using script_lang::NativeContext;
using script_lang::Type;
using script_lang::Value;

// A plot as the script gave it, its length not yet checked. Gaps are still non-finite numbers here
// and become empty optionals when run() builds the output.
struct RawPlot {
  std::string name;
  std::vector<double> values;
  std::uint8_t color = 0;
};

// What a run collects through its natives and its print handler.
struct Collected {
  std::vector<RawPlot> plots;
  // Can exceed plots.size(), since calls whose series was not stored are counted too.
  std::size_t plot_calls = 0;
  std::vector<std::string> prints;
  std::size_t print_bytes = 0;
  std::size_t prints_dropped = 0;
};

Value array_of(std::span<const double> xs) {
  script_lang::Array a;
  a.reserve(xs.size());
  for (const double x : xs) a.emplace_back(x);
  return Value::array(std::move(a));
}

}  // namespace

std::string ScriptError::message() const {
  struct Visitor {
    std::string operator()(const Syntax& e) const {
      return "第 " + std::to_string(e.line) + " 行语法错误：" + e.message;
    }
    std::string operator()(const Runtime& e) const { return "运行出错：" + e.message; }
    std::string operator()(const TooManyOperations&) const {
      return "脚本跑太久（超过 " + std::to_string(MAX_OPERATIONS) + " 步）—— 是不是有死循环？";
    }
    std::string operator()(const PlotLength& e) const {
      // The name is the script's own string: only a piece of a long one is quoted.
      return "「" + script_lang::excerpt(e.name) + "」画了 " + std::to_string(e.points) + " 个点，但图上有 " +
             std::to_string(e.bars) + " 根 bar —— 长度必须一致，否则整条线会错位（我们不猜该往哪边对齐）";
    }
    std::string operator()(const TooManyPlots& e) const {
      return "最多画 " + std::to_string(MAX_PLOTS) + " 条线，脚本画了 " + std::to_string(e.count) + " 条";
    }
  };
  // std::visit needs an overload for each alternative, so a new error kind does not compile until
  // Visitor has a text for it.
  return std::visit(Visitor{}, error);
}

std::expected<ScriptOutput, ScriptError> run(std::string_view source, const ScriptInputs& inputs) {
  script_lang::Limits limits;
  limits.max_operations = MAX_OPERATIONS;
  limits.max_string_len = MAX_STRING_LEN;
  limits.max_array_len = MAX_ARRAY_LEN;
  limits.max_expr_depth = MAX_EXPR_DEPTH;
  limits.max_fn_expr_depth = MAX_FN_EXPR_DEPTH;
  limits.max_call_depth = MAX_CALL_DEPTH;
  limits.max_live_bytes = MAX_LIVE_BYTES;
  script_lang::Engine engine(limits);

  Collected got;
  engine.on_print([&got](std::string_view text) {
    // A dropped line adds nothing to print_bytes, so a shorter line after it can still fit in the
    // bytes that are left.
    if (got.prints.size() >= MAX_PRINT_LINES || got.print_bytes + text.size() > MAX_PRINT_BYTES) {
      ++got.prints_dropped;
      return;
    }
    got.print_bytes += text.size();
    got.prints.emplace_back(text);
  });

  script_lang::series::register_functions(engine);
  auto plot = [&got](NativeContext& ctx, std::span<const Value> args, std::uint8_t color) -> Value {
    // Every call counts; past the limit only the count is kept (the run fails with it), so a
    // loop of plot calls cannot pile up series in memory.
    ++got.plot_calls;
    if (got.plots.size() >= MAX_PLOTS) return Value();
    RawPlot p{args[0].as_string(), {}, color};
    // A series that fails to convert is not stored, though its call stays counted.
    if (!script_lang::series::to_floats(ctx, args[1], p.values)) return Value();
    got.plots.push_back(std::move(p));
    return Value();
  };
  engine.register_fn("plot", {Type::String, Type::Array},
                     [plot](NativeContext& ctx, std::span<const Value> args) { return plot(ctx, args, 0); });
  engine.register_fn("plot", {Type::String, Type::Array, Type::Int},
                     [plot](NativeContext& ctx, std::span<const Value> args) {
                       // Clamped before the narrowing cast: 300 becomes 255 and -5 becomes 0,
                       // where a bare cast would wrap 300 to 44 and -5 to 251.
                       const std::int64_t c = std::clamp<std::int64_t>(args[2].as_int(), 0, 255);
                       return plot(ctx, args, static_cast<std::uint8_t>(c));
                     });

  auto to_error = [](const script_lang::Error& e) -> ScriptError {
    switch (e.kind) {
      case script_lang::ErrorKind::TooManyOperations: return {ScriptError::TooManyOperations{}};
      case script_lang::ErrorKind::Syntax: return {ScriptError::Syntax{e.text(), e.line}};
      case script_lang::ErrorKind::Runtime: break;
    }
    return {ScriptError::Runtime{e.text()}};
  };
  // Compiled before the scope is built, because uses() needs the program to tell which series are
  // worth copying.
  auto program = engine.compile(source);
  if (!program) return std::unexpected(to_error(program.error()));
  // The scope, in its order; a series the script never names is left empty rather than
  // copied (nothing can reach it).
  std::vector<script_lang::Variable> scope;
  auto series = [&](const char* name, std::span<const double> xs) {
    scope.push_back({name, program->uses(name) ? array_of(xs) : Value::array({})});
  };
  series("open", inputs.open);
  series("high", inputs.high);
  series("low", inputs.low);
  series("close", inputs.close);
  series("volume", inputs.volume);
  // The bar count comes from close alone; both the script's n and the length check on plots rest
  // on it.
  const std::size_t n = inputs.close.size();
  scope.push_back({"n", Value(static_cast<std::int64_t>(n))});
  auto ran = engine.run(*program, std::move(scope));
  if (!ran) return std::unexpected(to_error(ran.error()));

  // Tests the number of calls, as the stored plots stop at MAX_PLOTS and could not show the
  // excess.
  if (got.plot_calls > MAX_PLOTS) return std::unexpected(ScriptError{ScriptError::TooManyPlots{got.plot_calls}});
  ScriptOutput out;
  out.prints = std::move(got.prints);
  if (got.prints_dropped > 0)
    out.prints.push_back("…… 另有 " + std::to_string(got.prints_dropped) + " 行 print 没有收下（每次运行最多 " +
                         std::to_string(MAX_PRINT_LINES) + " 行、1 MiB）");
  for (RawPlot& p : got.plots) {
    // The error copies the name, so this check has to stay ahead of the move below. With zero bars
    // an empty plot passes.
    if (p.values.size() != n) return std::unexpected(ScriptError{ScriptError::PlotLength{p.name, p.values.size(), n}});
    Plot plot_out{std::move(p.name), {}, p.color};
    plot_out.values.reserve(n);
    // NaN and both infinities become an absent value.
    for (const double v : p.values) plot_out.values.push_back(std::isfinite(v) ? std::optional(v) : std::nullopt);
    out.plots.push_back(std::move(plot_out));
  }
  return out;
}

}  // namespace quillmarch::indicator_script
