// The library of built-in functions and methods: print and debug, the collections' len, push,
// pop, map, filter, reduce and contains, the maths and the conversions.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include <log_sink/log_sink.hpp>
#include <unicode_text/unicode_text.hpp>

#include "run.hpp"

namespace script_lang::detail {

namespace {

double to_f(const Value& v) { return num(v); }

// Whether `needle` occurs in `hay`, in time linear in both (Knuth-Morris-Pratt): a plain search
// takes the product of their lengths on texts like "aaaa…a" and "aa…ab".
bool contains_text(std::string_view hay, std::string_view needle) {
  // This test must come first: the loops below read needle[0], which an empty needle doesn't have.
  if (needle.empty()) return true;
  if (needle.size() > hay.size()) return false;
  // border[i] is the length of the longest proper prefix of needle[0..i] that is also its suffix.
  // For "aab" the table is 0, 1, 0.
  std::vector<std::size_t> border(needle.size(), 0);
  for (std::size_t i = 1, k = 0; i < needle.size(); ++i) {
    while (k > 0 && needle[i] != needle[k]) k = border[k - 1];
    if (needle[i] == needle[k]) ++k;
    border[i] = k;
  }
  // k is how many bytes of needle match up to hay[i]; on a mismatch it drops to the next shorter
  // border, and i does not go back. Searching "aaab" for "aab": after "aa" k is 2, the third 'a'
  // differs from 'b', k falls to border[1] = 1 and climbs back to 2, then 'b' makes it 3 and the
  // text is found.
  for (std::size_t i = 0, k = 0; i < hay.size(); ++i) {
    while (k > 0 && hay[i] != needle[k]) k = border[k - 1];
    if (hay[i] == needle[k]) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

}  // namespace

// Each case checks the count and types of its arguments itself and ends in not_found() when they
// don't fit. `name` is the interned name of the call and serves the error messages only. The
// arguments may be changed or moved from, so the caller can't rely on them afterwards.
Value Run::builtin(Builtin b, int name, std::span<Value> args, const Node* at) {
  const std::size_t n = args.size();
  // Declared to return a Value so that a case can write `return not_found()`, although error_at
  // does not come back.
  auto not_found = [&]() -> Value { error_at(at, signature(prog.names[name], args)); };
  // The cast is unchecked: call this only after is_fn() has held for the value.
  auto fn_arity = [&](const Value& f) -> std::size_t {
    return static_cast<const FnBody*>(f.heap())->def->params.size();
  };
  // For functions of one number. An integer is widened first and the result is a float even then,
  // so floor(7) gives 7.0 and a script needs to_int to get an integer back.
  auto math1 = [&](double (*f)(double)) -> Value {
    if (n != 1 || !is_number(args[0])) return not_found();
    return Value(f(to_f(args[0])));
  };
  switch (b) {
    case Builtin::Print: {
      if (n != 1) return not_found();
      // The text is made before eng.print is looked at, so an error in text_of shows whether or
      // not a print function is set.
      const std::string text = text_of(args[0], false, at);
      if (eng.print) eng.print(text);
      return Value();
    }
    case Builtin::Debug: {
      if (n != 1) return not_found();
      const std::string text = text_of(args[0], true, at);
      log_sink::write(log_sink::Level::Debug, "script_lang", text);
      return Value();
    }
    case Builtin::Len:
    case Builtin::IsEmpty: {
      if (n != 1) return not_found();
      std::size_t len = 0;
      if (args[0].is_array()) {
        len = args[0].as_array().size();
      } else if (args[0].is_string()) {
        const std::string& s = args[0].as_string();
        if (b == Builtin::Len) {
          // The cost is charged before the bytes are read. The result counts characters, not
          // bytes: "é" is two bytes in UTF-8 and has length 1.
          work(kDecodeWork * s.size(), at);
          len = unicode_text::char_count(s);
        } else {
          // Empty as len sees it (no character begins in it): only the bytes up to the first
          // character are read.
          const auto first = std::find_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; });
          // Here the cost is known only after the scan. Text that starts with a character costs
          // nothing, as `first` is then the beginning.
          work(kDecodeWork * static_cast<std::uint64_t>(first - s.begin()), at);
          len = first == s.end() ? 0 : 1;
        }
      } else if (args[0].is_map()) {
        len = args[0].as_map().size();
      } else {
        return not_found();
      }
      return b == Builtin::Len ? Value(static_cast<std::int64_t>(len)) : Value(len == 0);
    }
    case Builtin::Push: {
      if (n != 2 || !args[0].is_array()) return not_found();
      // Keep this order: before_change while the array is still untouched, the change itself, then
      // charge, which has to see the new size. Pop does the same.
      before_change(args[0], at);
      args[0].array_mut().push_back(std::move(args[1]));
      charge(args[0], at);
      return Value();
    }
    case Builtin::Pop: {
      if (n != 1 || !args[0].is_array()) return not_found();
      before_change(args[0], at);
      Array& a = args[0].array_mut();
      // Popping an empty array is not an error: it yields the empty value, and nothing is charged
      // because the size stays the same.
      if (a.empty()) return Value();
      Value last = std::move(a.back());
      a.pop_back();
      charge(args[0], at);
      return last;
    }
    case Builtin::Map:
    case Builtin::Filter: {
      if (n != 2 || !args[0].is_array() || !args[1].is_fn()) return not_found();
      // `a` below refers into src, so src must live through all the calls made in the loop.
      const Value src = args[0];
      const Value f = args[1];
      const std::size_t arity = fn_arity(f);
      // One parameter receives the element, two receive the element and its index: [5, 7] mapped
      // with |x, i| x + i gives [5, 8].
      if (arity != 1 && arity != 2) error_at(at, "The function for " + prog.names[name] + " takes 1 or 2 parameters");
      const Array& a = src.as_array();
      Array out;
      if (b == Builtin::Map) out.reserve(a.size());
      Value call_args[2];
      for (std::size_t i = 0; i < a.size(); ++i) {
        // Both slots are filled anew in each round, so nothing a call does to its arguments
        // reaches the next one. The span is cut to the arity, which hides the index from a
        // function of one parameter.
        call_args[0] = a[i];
        call_args[1] = Value(static_cast<std::int64_t>(i));
        Value r = call_value(f, std::span<Value>(call_args, arity), at);
        if (b == Builtin::Map) {
          out.push_back(std::move(r));
        } else {
          // Other types are not read as true or false: a function that returns 1 is an error.
          if (!r.is_bool())
            error_at(at, "The function for filter must return a bool, found " + std::string(type_name(r.type())));
          if (r.as_bool()) out.push_back(a[i]);
        }
      }
      return new_array(std::move(out), at);
    }
    case Builtin::Reduce: {
      if ((n != 2 && n != 3) || !args[0].is_array() || !args[1].is_fn()) return not_found();
      const Value src = args[0];
      const Value f = args[1];
      const std::size_t arity = fn_arity(f);
      if (arity != 2 && arity != 3) error_at(at, "The function for reduce takes 2 or 3 parameters");
      // Without a start value the first call gets the empty value as its accumulator, not the
      // first element. An empty array returns the start value, or the empty value if none was
      // given.
      Value acc = n == 3 ? args[2] : Value();
      const Array& a = src.as_array();
      Value call_args[3];
      for (std::size_t i = 0; i < a.size(); ++i) {
        call_args[0] = std::move(acc);
        call_args[1] = a[i];
        call_args[2] = Value(static_cast<std::int64_t>(i));
        acc = call_value(f, std::span<Value>(call_args, arity), at);
      }
      return acc;
    }
    case Builtin::Contains: {
      if (n != 2) return not_found();
      if (args[0].is_array()) {
        for (const Value& e : args[0].as_array()) {
          // Charged per element, since the search stops at the first match and only the elements
          // visited should count.
          work(kScanElementWork, at);
          if (equals(e, args[1], at)) return Value(true);
        }
        return Value(false);
      }
      if (args[0].is_string() && args[1].is_string()) {
        const std::string& hay = args[0].as_string();
        const std::string& needle = args[1].as_string();
        // The search reads each byte of both, about as dear as decoding it.
        work(kDecodeWork * (hay.size() + needle.size()), at);
        return Value(contains_text(hay, needle));
      }
      if (args[0].is_map() && args[1].is_string()) {
        // A lookup compares the key with some log(size) keys.
        const std::size_t steps = std::bit_width(args[0].as_map().size()) + 1;
        // For a map of 1000 entries bit_width gives 10, so steps is 11 and a key of 5 bytes costs
        // 55. The + 1 keeps the cost above zero for an empty map.
        work(steps * args[1].as_string().size(), at);
        return Value(args[0].as_map().contains(args[1].as_string()));
      }
      return not_found();
    }
    case Builtin::Abs: {
      if (n != 1) return not_found();
      if (args[0].is_int()) {
        // The smallest integer has no positive counterpart in 64 bits, so it is refused before the
        // negation could overflow.
        const std::int64_t x = args[0].as_int();
        if (x == std::numeric_limits<std::int64_t>::min())
          error_at(at, "Integer overflow: abs(" + std::to_string(x) + ")");
        return Value(x < 0 ? -x : x);
      }
      return math1([](double x) { return std::fabs(x); });
    }
    case Builtin::Sqrt: return math1([](double x) { return std::sqrt(x); });
    case Builtin::Exp: return math1([](double x) { return std::exp(x); });
    case Builtin::Ln: return math1([](double x) { return std::log(x); });
    case Builtin::Log: {
      // With two arguments the second is the base: log(8, 2) is about 3. With one the base is 10;
      // the natural logarithm is Ln.
      if (n == 2 && is_number(args[0]) && is_number(args[1]))
        return Value(std::log(to_f(args[0])) / std::log(to_f(args[1])));
      return math1([](double x) { return std::log10(x); });
    }
    case Builtin::Floor: return math1([](double x) { return std::floor(x); });
    case Builtin::Ceil: return math1([](double x) { return std::ceil(x); });
    // Halves go away from zero: 2.5 gives 3.0 and -2.5 gives -3.0.
    case Builtin::Round: return math1([](double x) { return std::round(x); });
    case Builtin::Min:
    case Builtin::Max: {
      if (n != 2 || !is_number(args[0]) || !is_number(args[1])) return not_found();
      // Written as a negated comparison, so a tie or a NaN on either side keeps the first
      // argument.
      const bool first = b == Builtin::Min ? !(num(args[1]) < num(args[0])) : !(num(args[1]) > num(args[0]));
      // Two integers give an integer; a mixed pair gives a float, so min(1, 2.5) is 1.0.
      if (args[0].is_int() && args[1].is_int()) return first ? args[0] : args[1];
      return Value(first ? to_f(args[0]) : to_f(args[1]));
    }
    case Builtin::ToFloat: {
      if (n != 1 || !is_number(args[0])) return not_found();
      return Value(to_f(args[0]));
    }
    case Builtin::ToInt: {
      if (n != 1 || !is_number(args[0])) return not_found();
      if (args[0].is_int()) return args[0];
      const double x = std::trunc(args[0].as_float());
      // The upper bound is exclusive because 2^63 is a double but not a 64-bit integer, while
      // -2^63 is both. NaN fails both comparisons, and the negation turns that into the error. The
      // cast below is undefined outside this range.
      if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0))
        error_at(at, "Cannot convert " + float_text(args[0].as_float()) + " to an integer");
      return Value(static_cast<std::int64_t>(x));
    }
    case Builtin::IsNan:
    case Builtin::IsFinite: {
      if (n != 1 || !is_number(args[0])) return not_found();
      if (args[0].is_int()) return Value(b == Builtin::IsFinite);
      const double x = args[0].as_float();
      return Value(b == Builtin::IsNan ? std::isnan(x) : std::isfinite(x));
    }
    case Builtin::Call: {
      if (n < 1 || !args[0].is_fn()) return not_found();
      const Value f = args[0];
      return call_value(f, args.subspan(1), at);
    }
    case Builtin::None: break;
  }
  return not_found();
}

}  // namespace script_lang::detail
