// The operators: unary, arithmetic with its integer overflow checks, comparison, equality and
// the concatenation of strings and arrays.
#include <algorithm>
#include <cmath>
#include <limits>

#include "run.hpp"

namespace script_lang::detail {

// `op` is the operator's own character, as the parser stores it in the node. Whatever is neither
// '!' nor '+' is handled as minus.
Value Run::unary(std::uint8_t op, const Value& v, const Node* at) {
  if (op == '!') {
    if (!v.is_bool()) error_at(at, "Function not found: ! (" + std::string(type_name(v.type())) + ")");
    return Value(!v.as_bool());
  }
  if (op == '+') {
    if (!is_number(v)) error_at(at, "Function not found: + (" + std::string(type_name(v.type())) + ")");
    return v;
  }
  if (v.is_int()) {
    // Negating the smallest integer would give 2^63, one more than the type can hold.
    if (v.as_int() == std::numeric_limits<std::int64_t>::min()) error_at(at, "Integer overflow: -" + v.to_text());
    return Value(-v.as_int());
  }
  if (v.is_float()) return Value(-v.as_float());
  error_at(at, "Function not found: - (" + std::string(type_name(v.type())) + ")");
}

void Run::no_operator(BinOp op, const Value& a, const Value& b, const Node* at) {
  // Indexed by the numeric value of BinOp: a new operator needs its name at the matching position.
  static constexpr std::string_view kNames[] = {"", "+", "-", "*", "/", "%", "**", "==", "!=", "<", "<=", ">", ">="};
  error_at(at, "Function not found: " + std::string(kNames[static_cast<int>(op)]) + " (" +
                   std::string(type_name(a.type())) + ", " + std::string(type_name(b.type())) + ")");
}

// Squares the base once per bit of the exponent and multiplies in the squares whose bit is set. 3
// ** 5: result 3, b 9; b 81; result 243. At most 63 rounds, however large the exponent.
std::int64_t Run::int_pow(std::int64_t base, std::int64_t exp, const Node* at) {
  if (exp < 0) error_at(at, "Integer raised to a negative power: " + std::to_string(exp));
  std::int64_t result = 1;
  std::int64_t b = base;
  std::int64_t e = exp;
  while (e > 0) {
    if (e & 1) {
      if (__builtin_mul_overflow(result, b, &result))
        error_at(at, "Integer overflow: " + std::to_string(base) + " ** " + std::to_string(exp));
    }
    e >>= 1;
    // No squaring after the last bit, as that square is not used and might overflow: 2 ** 32 ends
    // with b = 2^32, whose square doesn't fit although the result does.
    if (e > 0 && __builtin_mul_overflow(b, b, &b))
      error_at(at, "Integer overflow: " + std::to_string(base) + " ** " + std::to_string(exp));
  }
  return result;
}

// The order of the cases matters. Two integers are computed exactly, any other pair of numbers as
// doubles; then come equality for all remaining types, joining, and the ordering of strings. What
// is left has no operator.
Value Run::binary(BinOp op, const Value& a, const Value& b, const Node* at) {
  if (a.is_int() && b.is_int()) {
    const std::int64_t x = a.as_int(), y = b.as_int();
    std::int64_t r = 0;
    // error_at does not return, so the `return Value(r)` after each check sees only results that
    // fit.
    auto overflow = [&](std::string_view sym) {
      error_at(at, "Integer overflow: " + std::to_string(x) + " " + std::string(sym) + " " + std::to_string(y));
    };
    switch (op) {
      case BinOp::Add:
        if (__builtin_add_overflow(x, y, &r)) overflow("+");
        return Value(r);
      case BinOp::Sub:
        if (__builtin_sub_overflow(x, y, &r)) overflow("-");
        return Value(r);
      case BinOp::Mul:
        if (__builtin_mul_overflow(x, y, &r)) overflow("*");
        return Value(r);
      case BinOp::Div:
        if (y == 0) error_at(at, "Division by zero: " + std::to_string(x) + " / 0");
        // The one quotient that doesn't fit: -2^63 / -1 is 2^63. Otherwise division truncates
        // towards zero, so -7 / 2 is -3 and -7 % 2 is -1.
        if (x == std::numeric_limits<std::int64_t>::min() && y == -1) overflow("/");
        return Value(x / y);
      case BinOp::Mod:
        if (y == 0) error_at(at, "Division by zero: " + std::to_string(x) + " % 0");
        // Any remainder by -1 is 0, but the machine division behind % overflows for the smallest
        // integer, so it is not run.
        if (y == -1) return Value(std::int64_t{0});
        return Value(x % y);
      case BinOp::Pow: return Value(int_pow(x, y, at));
      case BinOp::Eq: return Value(x == y);
      case BinOp::Ne: return Value(x != y);
      case BinOp::Lt: return Value(x < y);
      case BinOp::Le: return Value(x <= y);
      case BinOp::Gt: return Value(x > y);
      case BinOp::Ge: return Value(x >= y);
      default: break;
    }
  }
  if (is_number(a) && is_number(b)) {
    const double x = num(a), y = num(b);
    switch (op) {
      case BinOp::Add: return Value(x + y);
      case BinOp::Sub: return Value(x - y);
      case BinOp::Mul: return Value(x * y);
      // Division by zero is no error once a float takes part: it gives an infinity or NaN. 7 / 2
      // is 3, but 7 / 2.0 is 3.5.
      case BinOp::Div: return Value(x / y);
      case BinOp::Mod: return Value(std::fmod(x, y));
      case BinOp::Pow: return Value(std::pow(x, y));
      case BinOp::Eq: return Value(x == y);
      case BinOp::Ne: return Value(x != y);
      case BinOp::Lt: return Value(x < y);
      case BinOp::Le: return Value(x <= y);
      case BinOp::Gt: return Value(x > y);
      case BinOp::Ge: return Value(x >= y);
      default: break;
    }
  }
  if (op == BinOp::Eq || op == BinOp::Ne) return Value(equals(a, b, at) == (op == BinOp::Eq));
  // One string is enough and the other side is turned into text: "n=" + 5 gives "n=5". An array
  // added to a string therefore becomes text too and doesn't reach the next case.
  if (op == BinOp::Add && (a.is_string() || b.is_string())) {
    std::string s = text_of(a, false, at);
    s += text_of(b, false, at);
    return new_string(std::move(s), at);
  }
  if (op == BinOp::Add && a.is_array() && b.is_array()) {
    // Charged for both lengths before anything is copied; the operands stay as they are.
    work((size_of(a) + size_of(b)) * kElementWork, at);
    Array r = a.as_array();
    r.insert(r.end(), b.as_array().begin(), b.as_array().end());
    return new_array(std::move(r), at);
  }
  if (a.is_string() && b.is_string()) {
    // A comparison reads at most the shorter string. The order is by bytes, so "Z" comes before
    // "a", and "ab" before "abc".
    work(std::min(a.as_string().size(), b.as_string().size()), at);
    const int c = a.as_string().compare(b.as_string());
    switch (op) {
      case BinOp::Lt: return Value(c < 0);
      case BinOp::Le: return Value(c <= 0);
      case BinOp::Gt: return Value(c > 0);
      case BinOp::Ge: return Value(c >= 0);
      default: break;
    }
  }
  no_operator(op, a, b, at);
}

}  // namespace script_lang::detail
