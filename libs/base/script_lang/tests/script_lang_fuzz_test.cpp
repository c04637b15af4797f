// Random scripts against the interpreter: structures that share their parts, deep nesting,
// recursion, huge literals, bytes that are not UTF-8 and the series functions over 50 to a
// million bars, each run under a bound of time and memory. Every script must end, with its
// output or an error, and no error may be long.
//
// The committed run is a few thousand fixed seeds. A longer campaign (under the sanitizers):
//   SCRIPT_LANG_FUZZ_SCRIPTS=100000 SCRIPT_LANG_FUZZ_SEED=7 base_tests --gtest_filter='ScriptLangFuzz.*'
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <log_sink/log_sink.hpp>
#include <script_lang/engine.hpp>
#include <script_lang/series.hpp>
#include <unicode_text/unicode_text.hpp>

namespace {

// Deterministic on every platform (the standard distributions are not).
class FuzzScriptGen {
 public:
  // The multiplier is odd, so two different seeds never start from the same state, and the + 1
  // keeps seed 0 from starting at zero. The state is all a generator holds, so the seed in a
  // failure message is enough to build its script again.
  explicit FuzzScriptGen(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}

  // Draws the whole text from the one stream of next(), so one more or one fewer draw anywhere
  // changes everything that follows for that seed.
  std::string script() {
    // Half the scripts are made of sound pieces, so they run long enough to reach the deep
    // walks; the rest are anything the grammar allows, and so fail sooner.
    if (chance(50)) return typed_script();
    std::string out;
    // One script in ten goes without these declarations. The names var() hands out are then mostly
    // undeclared, which sends the script into the errors for unknown variables.
    if (chance(90))
      out += "let a = []; let b = [1]; let c = 0; let m = #{}; let s = \"\"; let x = 1.5; let f = |v| v; let y = (); ";
    // Calls to r, d, k, h, t and w are generated whether or not their definitions are, so many
    // scripts also call functions that do not exist.
    if (chance(30)) out += fn_defs();
    const std::size_t n = 1 + below(12);
    for (std::size_t i = 0; i < n; ++i) out += statement(0);
    // Runs last, over the finished text, so the damage can fall inside a literal, a keyword or a
    // bracket pair.
    if (chance(12)) mutate(out);
    return out;
  }

 private:
  // The stored state only moves by a constant step; the mixing below works on a copy. All of it
  // relies on unsigned arithmetic wrapping modulo 2^64.
  std::uint64_t next() {
    // splitmix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1. n must not be zero, since the remainder would be undefined; a caller with a
  // size that may be zero adds one first, as mutate() does.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // below(100) is 0 to 99, so 0 percent is never true and 100 percent always is. expr() relies on
  // the first: at depth 0 it passes 0.
  bool chance(unsigned percent) { return below(100) < percent; }
  // N comes from the braced list itself, so the index cannot leave it. The result is a plain
  // pointer to a literal: callers wrap it in std::string where it would otherwise be added to
  // another pointer.
  template <std::size_t N>
  const char* pick(const char* const (&options)[N]) {
    return options[below(N)];
  }

  // b is emptied by pop() so that it equals a and yet has a body of its own. Doubled equally
  // often, the two stay equal without being one value, and a == b has to walk them. r and d call
  // themselves twice per level: r(3) takes 1 + 2 + 4 + 8 = 15 calls.
  std::string typed_script() {
    std::string out = "let a = []; let b = [1]; b.pop(); let c = 0; let m = #{}; let s = \"\"; let x = 1.5; ";
    out += "fn r(n) { if n > 0 { r(n - 1) + r(n - 1) } else { 1 } } ";
    out += "fn d(n) { if n > 0 { [d(n - 1), d(n - 1)] } else { [] } } ";
    out += "fn k(n) { let q = []; for i in 0..n { q.push(q); } q } ";
    // 2 to 15 statements. They share the variables above, so the growth one leaves behind is what
    // the next one prints, compares or copies.
    const std::size_t n = 2 + below(14);
    for (std::size_t i = 0; i < n; ++i) out += typed_statement();
    if (chance(5)) mutate(out);
    return out;
  }

  // Statements whose types fit the declarations of typed_script(). A new case needs the bound of
  // the switch raised with it: below(33) gives 0 to 32, and only 32 reaches the default.
  std::string typed_statement() {
    // Drawn before the switch, so it uses up numbers of the stream also for the cases that ignore
    // it.
    const std::string n = count();
    switch (below(33)) {
      // Memory grows by one array a turn while the paths through it double: after 3 turns a walk
      // visits 1 + 2 + 4 + 8 = 15 arrays, after 60 about 2^61.
      case 0: return "for i in 0.." + n + " { a = [a, a]; } ";
      case 1: return "for i in 0.." + n + " { m = #{x: m, y: m}; } ";
      case 2: return "for i in 0.." + n + " { b = [b, b]; } ";
      case 3: return "for i in 0.." + n + " { s += \"ab\"; } ";
      case 4: return "for i in 0.." + n + " { s = s + s; } ";
      case 5: return "print(a == b); ";
      case 6: return "print(a != b); ";
      case 7: return "print([a].contains(b)); ";
      case 8: return "print(m == #{x: m, y: m}); ";
      case 9: return std::string(pick({"print(a); ", "debug(m); ", "print(\"\" + a); ", "debug(b); "}));
      case 10: return "print(s.len()); print(s.contains(\"abz\")); ";
      case 11: return "let t = a; t.push(1); ";
      case 12: return "let q = m; q.k = 1; m = q; ";
      // At most r(29), which would take 2^30 - 1 calls: small arguments finish, large ones are
      // left to the operation limit.
      case 13: return "c = r(" + std::to_string(below(30)) + "); ";
      case 14: return "c = d(" + std::to_string(below(30)) + ").len(); ";
      case 15: return "let z = k(" + n + "); print(z.len()); ";
      case 16: return "x = x * 1.5 + c; c += 1; ";
      case 17: return "for e in a { c += 1; } ";
      case 18: return "a.push([c, s]); ";
      case 19: return "m[\"k\" + c] = a; c += 1; ";
      case 20: return "let g = |v| v + c; c = g(c); ";
      case 21: return "if c > " + n + " { print(c); } else { c -= 1; } ";
      case 22: return "print(close.map(|v, i| v * i).filter(|v| v > 2.0).reduce(|p, v| p + v, 0.0)); ";
      case 23: return "let big = " + (chance(30) ? huge_literal() : "\"" + std::string(below(500), 'g') + "\"") + "; ";
      case 24: return "b = b + b; print(b.len()); ";
      // Writing to u while close still holds the same data forces a copy, so every turn copies the
      // whole series.
      case 25: return "for i in 0.." + n + " { let u = close; u[0] = i; } ";
      // w has at least 8 characters, and i % 7 is 0 to 6, so the index runs from -1 to -7 and
      // stays in range. What is exercised is the search for a character among ones of several
      // bytes, not the bounds error.
      case 26: return "let w = s + \"布林带 abcd\"; for i in 0.." + n + " { let p = w[-1 - i % 7]; } ";
      case 27: return "a = [a, m, s, b]; ";
      case 28:
        // Most draws only count down, because the other choices end the script and would leave the
        // statements after them unreached.
        if (chance(70)) return "c = c - 1; ";
        return std::string(pick({"throw a; ", "throw m; ", "throw s; ", "return; "}));
      // The series functions over the bars, in loops, over their own results and over
      // arrays of anything.
      case 29: return "let q = " + series_call("close") + "; print(q.len()); ";
      case 30: return "for i in 0.." + n + " { let q = " + series_call("close") + "; } ";
      case 31:
        // The result goes back into a variable of the script, so later calls get series made by
        // earlier ones, and arrays holding a string, a unit value or nested arrays.
        return std::string(pick({"a", "b", "x"})) + " = " +
               series_call(pick({"close.map(|v, i| v * i)", "a", "b + [1, \"x\", ()]", "[]", "sma(close, 3)"})) + "; ";
      default: return "print(m.len() + a.len() + b.len()); ";
    }
  }

  std::string series_call(const std::string& source) {
    // One period in five is 0 to -4, values no window can have; the rest come from count() and may
    // be far longer than the series.
    std::string period = chance(20) ? std::to_string(-static_cast<int>(below(5))) : count();
    // Half of the million-bar periods become 0 to 4999, which lies around the 50 and 1,500 bars
    // most scripts get.
    if (period == "1000000" && chance(50)) period = std::to_string(below(5000));
    return std::string(pick({"sma(", "stdev(", "highest(", "lowest(", "ema(", "rsi("})) + source + ", " + period + ")";
  }

  std::string var() { return pick({"a", "b", "c", "m", "s", "x", "f", "y"}); }

  // h never stops calling itself and so runs into the limit on nested calls; r and d branch in two
  // at each level; t and k push to arrays that are also held elsewhere.
  std::string fn_defs() {
    static const char* const defs[] = {
        "fn r(n) { if n > 0 { r(n - 1) + r(n - 1) } else { 1 } } ",
        "fn h(v) { h(v) } ",
        "fn d(n) { if n > 0 { [d(n - 1), d(n - 1)] } else { [] } } ",
        "fn t(v) { v.push(v); v } ",
        "fn w(a, b) { if a == b { a } else { [a, b] } } ",
        "fn k(n) { let q = []; for i in 0..n { q.push(q); } q } ",
    };
    std::string out;
    // A few of them, each at most once (a second definition is a syntax error).
    for (const char* d : defs)
      if (chance(35)) out += d;
    return out;
  }

  // The ranges overlap on purpose of size: tiny counts let a script finish, while a million turns
  // are more than the 200,000 operations most scripts may spend.
  std::string count() {
    switch (below(6)) {
      case 0: return "0";
      case 1: return std::to_string(below(4));
      case 2: return std::to_string(below(70));
      case 3: return std::to_string(below(300));
      case 4: return "1000000";
      default: return std::to_string(below(20));
    }
  }

  // May be empty. The depth goes up by one here, and that is what ends the nesting of blocks in
  // statement().
  std::string block(int depth) {
    std::string out = "{ ";
    const std::size_t n = below(4);
    for (std::size_t i = 0; i < n; ++i) out += statement(depth + 1);
    return out + "} ";
  }

  std::string statement(int depth) {
    const std::string v = var();
    // From depth 3 on only the first 14 cases are drawn, and none of those calls block() or
    // statement(). A new case that nests has to go after them, or the nesting loses its bound.
    switch (below(depth > 2 ? 14 : 22)) {
      case 0: return "let " + v + " = " + expr(0) + "; ";
      case 1: return v + " = " + expr(0) + "; ";
      case 2: return v + " += " + expr(0) + "; ";
      case 3: return v + "[" + expr(2) + "] = " + expr(0) + "; ";
      case 4: return v + "." + pick({"k", "x", "y"}) + " = " + expr(0) + "; ";
      case 5: return v + ".push(" + expr(0) + "); ";
      case 6: return v + ".pop(); ";
      case 7: return std::string(pick({"print(", "debug("})) + expr(0) + "); ";
      // Sharing: each turn doubles what a walk over the value visits.
      case 8: return "a = [a, a]; ";
      case 9: return "m = #{x: m, y: m}; ";
      case 10: return std::string(pick({"s = s + s; ", "s += s; ", "a = a + a; ", "b = [b, b]; "}));
      case 11:
        return "print(" +
               std::string(pick({"a == b", "a != b", "[a].contains(b)", "m == #{x: m, y: m}", "\"\" + a", "a < b",
                                 "s.contains(s + \"z\")"})) +
               "); ";
      case 12: return std::string(pick({"throw ", "return ", "exit "})) + expr(1) + "; ";
      case 13: return std::string(pick({"break; ", "continue; ", ";", "{ } "}));
      case 14: return "for i in 0.." + count() + " " + block(depth);
      case 15: return "for (e, i) in " + expr(1) + " " + block(depth);
      case 16: return "while " + expr(1) + " " + block(depth);
      // The break comes first in the body, so a true condition ends the loop at once; a false one
      // leaves it to the statement, an error or the operation limit.
      case 17: return "loop { if " + expr(1) + " { break; } " + statement(depth + 1) + "} ";
      case 18: return "if " + expr(1) + " " + block(depth) + "else " + block(depth);
      // f takes one or two parameters while expr() calls it with one argument or, through call,
      // with two, so matching and mismatched calls both occur.
      case 19: return "let f = |v" + std::string(chance(50) ? ", i" : "") + "| " + expr(1) + "; ";
      case 20: return "c = " + std::string(pick({"r(", "d(", "k(", "h("})) + count() + "); ";
      default: return expr(0) + "; ";
    }
  }

  // Ten of the sixteen draws give a single digit, which keeps most expressions small enough to be
  // evaluated before something fails.
  std::string literal() {
    switch (below(16)) {
      // The shift is 1 to 63, so the value fits a signed 64-bit integer and is never negative.
      // Varying it spreads the sizes: a shift of 63 leaves 0 or 1, a shift of 1 leaves up to 2^63
      // - 1.
      case 0: return std::to_string(static_cast<std::int64_t>(next() >> (1 + below(63))));
      case 1: return pick({"9223372036854775807", "-9223372036854775807 - 1", "0x7fffffffffffffff", "1_000"});
      case 2: return pick({"0.5", "1e308", "-0.0", "(0.0 / 0.0)", "(1.0 / 0.0)", "2.5e-3"});
      case 3: return pick({"true", "false", "()"});
      case 4: return pick({"\"\"", "\"x\"", "\"布林带\"", "'z'", "\"\\u00e9\\t\\x41\"", "\"a\\\"b\"", "\"\\0\""});
      case 5: return below(25) == 0 ? huge_literal() : "\"" + std::string(below(200), 'h') + "\"";
      default: return std::to_string(below(10));
    }
  }

  std::string huge_literal() {
    const std::size_t len = std::size_t{1} << (10 + below(11));  // 1 KiB to 1 MiB
    switch (below(5)) {
      case 0: return "\"" + std::string(len, 'a') + "\"";
      case 1: return std::string(len, '7');
      case 2: return std::string(len, 'q');  // a name
      case 3: return "1." + std::string(len, '5') + "e5";
      default: {
        std::string s = "\"";
        // The character takes three bytes in UTF-8, hence len / 3 copies: for 1,024 that is 341
        // characters in 1,023 bytes.
        for (std::size_t i = 0; i < len / 3; ++i) s += "布";
        return s + "\"";
      }
    }
  }

  std::string expr(int depth) {
    // The chance of stopping at a leaf is 0, 20, 40 and 60 percent at depths 0 to 3 and certain
    // beyond, which bounds how far operands nest.
    if (depth > 3 || chance(depth * 20)) return chance(50) ? var() : literal();
    switch (below(25)) {
      case 0:
      case 1:
      case 2: return var();
      case 3:
      case 4: return literal();
      case 5: return "[" + expr(depth + 1) + ", " + expr(depth + 1) + "]";
      case 6: return "#{" + std::string(pick({"k", "x", "\"q r\""})) + ": " + expr(depth + 1) + "}";
      case 7:
      case 8: {
        const char* op = pick(
            {" + ", " - ", " * ", " / ", " % ", " ** ", " == ", " != ", " < ", " <= ", " > ", " >= ", " && ", " || "});
        return "(" + expr(depth + 1) + op + expr(depth + 1) + ")";
      }
      case 9: return std::string(pick({"-", "!", "+"})) + expr(depth + 1);
      case 10: return expr(depth + 1) + "[" + expr(depth + 1) + "]";
      case 11: return expr(depth + 1) + "." + pick({"k", "x", "len()", "is_empty()", "pop()", "to_int()"});
      case 12: return expr(depth + 1) + ".contains(" + expr(depth + 1) + ")";
      case 13: return expr(depth + 1) + ".map(|v, i| " + expr(depth + 1) + ")";
      case 14: return expr(depth + 1) + ".filter(|v| " + expr(depth + 1) + ")";
      case 15: return expr(depth + 1) + ".reduce(|p, v| " + expr(depth + 1) + ", " + expr(depth + 1) + ")";
      case 16:
        return std::string(pick({"min(", "max(", "abs(", "sqrt(", "log(", "len(", "to_float("})) + expr(depth + 1) +
               (chance(50) ? ", " + expr(depth + 1) : "") + ")";
      case 17: return "if " + expr(depth + 1) + " { " + expr(depth + 1) + " } else { " + expr(depth + 1) + " }";
      // Depth 4 confines statement() to its cases without blocks, but the expressions inside it
      // start again from depth 0.
      case 18: return "{ " + statement(4) + expr(depth + 1) + " }";
      case 19: return "f(" + expr(depth + 1) + ")";
      case 20: return "f.call(" + expr(depth + 1) + ", " + expr(depth + 1) + ")";
      case 21: return std::string(pick({"r(", "d(", "t(", "w(1, "})) + expr(depth + 1) + ")";
      case 23:
        return std::string(pick({"sma(", "stdev(", "highest(", "lowest(", "ema(", "rsi("})) +
               (chance(60) ? std::string("close") : expr(depth + 1)) + ", " + expr(depth + 1) + ")";
      case 22: {
        if (!chance(15)) return var();
        // Nesting, closed or not, from a few levels to far past the parser's limit.
        const std::size_t n = std::size_t{1} << below(12);
        // n is a power of two from 1 to 2,048. The first two cases close what they open and so are
        // valid while shallow; the last never does.
        switch (below(5)) {
          case 0: return std::string(n, '(') + "1" + std::string(n, ')');
          case 1: return std::string(n, '[') + "1" + std::string(n, ']');
          case 2: return std::string(n, '-') + "1";
          case 3: return std::string(n, '!') + "true";
          default: return std::string(n, pick({"(", "[", "{"})[0]) + "1";
        }
      }
      default: return "\"s\" + " + expr(depth + 1);
    }
  }

  // Damage at the level of bytes: stray bytes that are not UTF-8, cut or repeated pieces.
  void mutate(std::string& s) {
    // The zero byte needs its explicit length: built from the pointer alone, the view would end
    // before it and insert nothing.
    static const std::string_view bytes[] = {
        "\xff", "\xc0\x80", "\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", {"\0", 1}, "\xe5\xb8", "\"", "/*", "}", "#{"};
    const std::size_t n = 1 + below(4);
    for (std::size_t k = 0; k < n && !s.empty(); ++k) {
      // The position may equal the size, which insert, erase and substr all accept as the end of
      // the string. The default case therefore only ever shortens the text.
      const std::size_t at = below(s.size() + 1);
      switch (below(4)) {
        case 0: s.insert(at, bytes[below(std::size(bytes))]); break;
        case 1: s.erase(at, below(16)); break;
        // substr() makes a separate string first, so the insertion does not read from the text it
        // is moving.
        case 2: s.insert(at, s.substr(at, below(64))); break;
        default: s.resize(at); break;
      }
    }
  }

  std::uint64_t state_;
};

// debug() lines go to the log sink: checked and dropped while the scripts run.
struct FuzzDebugSink {
  std::atomic<std::uint64_t> too_long{0};
  // The sink captures this, so the object has to stay where it was built until its destructor
  // replaces the sink.
  explicit FuzzDebugSink(std::size_t max_chars) {
    log_sink::set_sink([this, max_chars](log_sink::Level, std::string_view, std::string_view m) {
      // Counts characters rather than bytes, as the limit does, and only tallies: the test checks
      // the total once after the last script.
      if (unicode_text::char_count(m) > max_chars) ++too_long;
    });
  }
  ~FuzzDebugSink() { log_sink::set_sink({}); }
};

// Peak resident memory of the process in bytes.
std::size_t fuzz_peak_rss() {
  // The figure is a high-water mark and never falls when memory is freed, so a bound on it covers
  // the run so far, not one script alone.
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
#ifdef __APPLE__
  // macOS reports bytes, Linux kibibytes; without the two branches the bound would be off by a
  // factor of 1,024 on one of them.
  return static_cast<std::size_t>(u.ru_maxrss);
#else
  return static_cast<std::size_t>(u.ru_maxrss) * 1024;
#endif
}

// An unset or empty variable gives the fallback. Text that does not begin with a number reads as
// 0.
std::uint64_t fuzz_env(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

// Stops the process when the script running passes its bound of time or memory: a script that
// hangs or eats the machine cannot be returned from, only reported.
class FuzzWatchdog {
 public:
  // The memory bound is the peak at construction plus max_growth, fixed for the whole run. The
  // members are initialised in the order of their declaration, so the thread starts with
  // everything it reads in place.
  FuzzWatchdog(std::chrono::seconds per_script, std::size_t max_growth)
      : per_script_(per_script), max_rss_(fuzz_peak_rss() + max_growth), thread_([this] { watch(); }) {}
  ~FuzzWatchdog() {
    {
      // The inner scope releases the mutex before join(). Held any longer, watch() could not take
      // it back after its wait, and the join would never return.
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  // Call before compiling and pair with stop(). The beginning of the script is copied, so the
  // watcher keeps no reference to the caller's string.
  void start(std::uint64_t seed, const std::string& src) {
    std::lock_guard lock(mu_);
    seed_ = seed;
    head_ = src.substr(0, 200);
    started_ = std::chrono::steady_clock::now();
    running_ = true;
  }
  // From here the clock is ignored, so generating the next script does not count against any
  // bound.
  void stop() {
    std::lock_guard lock(mu_);
    running_ = false;
  }

 private:
  void watch() {
    std::unique_lock lock(mu_);
    while (!done_) {
      // The wait releases the mutex, which is when start() and stop() get in. It has no predicate
      // because an early wake only means an early check; a bound is noticed about 20 ms late at
      // worst.
      cv_.wait_for(lock, std::chrono::milliseconds(20));
      if (!running_) continue;
      const bool slow = std::chrono::steady_clock::now() - started_ > per_script_;
      const bool big = fuzz_peak_rss() > max_rss_;
      if (slow || big) {
        std::fprintf(stderr, "script of seed %llu passed its %s bound; it begins: %s\n",
                     static_cast<unsigned long long>(seed_), slow ? "time" : "memory", head_.c_str());
        // Flushed by hand because abort() runs no destructors and does not promise to write out
        // buffers.
        std::fflush(stderr);
        std::abort();
      }
    }
  }

  const std::chrono::steady_clock::duration per_script_;
  const std::size_t max_rss_;
  // Guards the flags, the seed, the head and the start time, which the test and the watcher share.
  // The two bounds above are constant and need no lock.
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool running_ = false;
  std::uint64_t seed_ = 0;
  std::string head_;
  std::chrono::steady_clock::time_point started_;
  // Must stay the last member: declared earlier, it could run watch() before the mutex or the
  // flags exist.
  std::thread thread_;
};

// The bar count of a script's `close`: mostly a short series, often a chart's 1,500 bars,
// now and then 100,000 and a million, where every series call is long.
std::size_t fuzz_bar_count(std::uint64_t seed) {
  // The tests go in order and the first match wins. The default 2,000 seeds start at
  // 1,000,000,000, so offsets 7, 507, 1007 and 1507 get a million bars and 80 others get 100,000.
  if (seed % 500 == 7) return 1'000'000;
  if (seed % 25 == 3) return 100'000;
  return seed % 3 == 0 ? 1'500 : 50;
}

// Prices that move, with a NaN now and then, and an integer among them.
script_lang::Array fuzz_bars(std::size_t n) {
  script_lang::Array a;
  a.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Even the 50-bar series has both odd values: the integer 5 at index 5 and a NaN at index 13.
    // The other bars lie between 90 and 110.
    if (i % 997 == 13) {
      a.emplace_back(std::numeric_limits<double>::quiet_NaN());
    } else if (i % 101 == 5) {
      a.emplace_back(static_cast<std::int64_t>(i % 200));
    } else {
      a.emplace_back(100 + 10 * std::sin(static_cast<double>(i) / 17));
    }
  }
  return a;
}

TEST(ScriptLangFuzz, RandomScriptsEndWithinTheirBounds) {
  const std::uint64_t scripts = fuzz_env("SCRIPT_LANG_FUZZ_SCRIPTS", 2000);
  // Gives each campaign a range of its own: 1 covers the seeds from 1,000,000,000 and 7 those from
  // 7,000,000,000, which do not meet below a billion scripts.
  const std::uint64_t first = fuzz_env("SCRIPT_LANG_FUZZ_SEED", 1) * 1'000'000'000ull;
  // Far beyond what any script takes: only a hang or a runaway allocation comes near.
  FuzzWatchdog dog(std::chrono::seconds(60), std::size_t{2} << 30);
  // The default string limit holds for every script here, since the loop lowers only the
  // operations and the live data.
  FuzzDebugSink debug_lines(script_lang::Limits{}.max_string_len);
  std::uint64_t failed = 0, too_many = 0, ran = 0;
  std::map<std::string, std::uint64_t> kinds;                   // how the failures begin
  const bool show = fuzz_env("SCRIPT_LANG_FUZZ_SHOW", 0) != 0;  // the first script of each
  double slowest_ms = 0;
  std::uint64_t slowest_seed = 0;
  for (std::uint64_t k = 0; k < scripts; ++k) {
    const std::uint64_t seed = first + k;
    FuzzScriptGen gen(seed);
    const std::string src = gen.script();
    script_lang::Limits limits;
    // Most scripts run on a small budget so the run stays short; some on the chart's own.
    if (seed % 200 != 0) {
      // Seeds divisible by 200 skip this, ten of the default 2,000, and keep the engine's default
      // limits.
      limits.max_operations = 200'000;
      limits.max_live_bytes = std::size_t{16} << 20;
    }
    script_lang::Engine engine(limits);
    script_lang::series::register_functions(engine);
    std::vector<std::string> prints;
    std::size_t print_bytes = 0;
    engine.on_print([&](std::string_view t) {
      EXPECT_LE(unicode_text::char_count(t), limits.max_string_len) << "seed " << seed;
      print_bytes += t.size();
      if (prints.size() < 4) prints.emplace_back(t.substr(0, 100));
    });
    const auto t0 = std::chrono::steady_clock::now();
    dog.start(seed, src);
    std::optional<script_lang::Error> error;
    try {
      auto program = engine.compile(src);
      if (!program) {
        error = program.error();
      } else {
        std::vector<script_lang::Variable> scope;
        // Built between start() and stop(), so the series itself counts toward the time and memory
        // the watchdog sees.
        scope.push_back({"close", script_lang::Value::array(fuzz_bars(fuzz_bar_count(seed)))});
        auto r = engine.run(*program, std::move(scope));
        if (!r) error = r.error();
      }
    } catch (...) {
      ADD_FAILURE() << "an exception left the engine, seed " << seed;
    }
    // Placed after the catch so that it also runs when an exception came out; otherwise the
    // watcher would go on timing a script that has ended.
    dog.stop();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (ms > slowest_ms) {
      slowest_ms = ms;
      slowest_seed = seed;
    }
    ++ran;
    if (error) {
      ++failed;
      if (error->kind == script_lang::ErrorKind::TooManyOperations) ++too_many;
      // Errors are grouped by their first 24 bytes. The increment stands left of && so that it
      // happens also when show is off; the other way round the summary would be empty.
      if (++kinds[error->description.substr(0, 24)] == 1 && show)
        std::printf("seed %llu: %s\n  %s\n", static_cast<unsigned long long>(seed), error->text().c_str(),
                    src.substr(0, 400).c_str());
      EXPECT_LE(error->text().size(), 400u) << "seed " << seed << ": " << error->text().substr(0, 200);
      // Scripts hold stray bytes and long multi-byte text, so an error that quotes them must
      // neither pass on a bad byte nor cut a character in half.
      EXPECT_TRUE(unicode_text::is_valid_utf8(error->text())) << "seed " << seed;
    }
  }
  EXPECT_EQ(debug_lines.too_long.load(), 0u);
  std::printf("%llu scripts: %llu failed (%llu at the operation limit); slowest %.1f ms, seed %llu\n",
              static_cast<unsigned long long>(ran), static_cast<unsigned long long>(failed),
              static_cast<unsigned long long>(too_many), slowest_ms, static_cast<unsigned long long>(slowest_seed));
  std::vector<std::pair<std::uint64_t, std::string>> common;
  for (const auto& [k, n] : kinds) common.emplace_back(n, k);
  // Sorting through reverse iterators leaves the largest first. The count is the first of each
  // pair, so the list begins with the most frequent failure.
  std::sort(common.rbegin(), common.rend());
  for (std::size_t i = 0; i < common.size() && i < 12; ++i)
    std::printf("  %6llu  %s\n", static_cast<unsigned long long>(common[i].first), common[i].second.c_str());
}

}  // namespace
