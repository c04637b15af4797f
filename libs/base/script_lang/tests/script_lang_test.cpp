// The interpreter: values and their text forms, statements and expressions, the library,
// errors with their positions, and the limits.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdint>
#include <string>
#include <vector>

#include <script_lang/engine.hpp>

namespace {

using script_lang::Engine;
using script_lang::Error;
using script_lang::ErrorKind;
using script_lang::Limits;
using script_lang::Type;
using script_lang::Value;

// Both can be set at once: lines printed before a run-time error stay in prints.
struct Outcome {
  std::vector<std::string> prints;
  std::optional<Error> error;
};

// One script on an engine of its own, so nothing carries over between calls. A syntax error
// returns before anything runs and leaves prints empty.
Outcome run(std::string_view src, Limits limits = {}, std::vector<script_lang::Variable> scope = {}) {
  Engine e(limits);
  Outcome out;
  // The printed text comes as a view, so each line is copied into a string that outlives the
  // engine.
  e.on_print([&](std::string_view s) { out.prints.emplace_back(s); });
  auto prog = e.compile(src);
  if (!prog) {
    out.error = prog.error();
    return out;
  }
  auto r = e.run(*prog, std::move(scope));
  if (!r) out.error = r.error();
  return out;
}

// The one printed line of a script, or its error text.
std::string result(std::string_view src) {
  Outcome o = run(src);
  // An error hides the lines printed before it; a test that needs both calls run() itself.
  if (o.error) return "error: " + o.error->text();
  std::string s;
  // Lines are joined with a bar between them: print(1); print(2); gives 1|2. An empty line shows
  // as nothing between two bars.
  for (std::size_t i = 0; i < o.prints.size(); ++i) s += (i ? "|" : "") + o.prints[i];
  return s;
}

TEST(ScriptLang, ExpressionsAndTextForms) {
  // Several rows pin a choice between two readings. 2 ** 3 ** 2 is 2 ** 9 = 512 and not 8 ** 2 =
  // 64, so powers group from the right; -7 % 3 is -1, so the remainder takes the sign of the left
  // side; a map prints its keys sorted, not as written; whole floats keep their .0.
  const std::pair<const char*, const char*> cases[] = {
      {"print(1 + 2 * 3);", "7"},
      {"print((1 + 2) * 3);", "9"},
      {"print(2 ** 3 ** 2);", "512"},
      {"print(7 / 2);", "3"},
      {"print(-7 % 3);", "-1"},
      {"print(7.0 / 2);", "3.5"},
      {"print(2.0);", "2.0"},
      {"print(100);", "100"},
      {"print(0.1 + 0.2);", "0.30000000000000004"},
      {"print(0.0 / 0.0);", "NaN"},
      {"print(1.0 / 0.0);", "inf"},
      {"print(true && !false);", "true"},
      {"print(1 < 2 && 2.5 >= 2);", "true"},
      {"print(1 == 1.0);", "true"},
      {"print(\"a\" == 1);", "false"},
      {"print([1, 2.5]);", "[1, 2.5]"},
      {"print([\"a\", ()]);", "[\"a\", ()]"},
      {"print(#{b: 1, a: [true]});", "#{\"a\": [true], \"b\": 1}"},
      {"print(\"bars = \" + 100);", "bars = 100"},
      {"print(1.5 + \"x\");", "1.5x"},
      {"print(\"\\u0041\\t\".len());", "2"},
      {"print(\"布林带\"[-1]);", "带"},
      {"print(\"布林带\".len());", "3"},
      {"print([1, 2, 3][-1]);", "3"},
      {"let x = if 1 > 2 { \"a\" } else if 2 > 1 { \"b\" } else { \"c\" }; print(x);", "b"},
      {"let x = { let y = 2; y * 3 }; print(x);", "6"},
      {"print(0x1F + 1_000);", "1031"},
      {"print(1e3);", "1000.0"},
      {"print(-9223372036854775807 - 1);", "-9223372036854775808"},
      {"print('x' + \"y\");", "xy"},
  };
  // The source is added to the message because the rows share this one line and a failure would
  // not say which it was.
  for (const auto& [src, want] : cases) EXPECT_EQ(result(src), want) << src;
}

// String literals are views into the script until their first escape, and decoded from there;
// words are told apart from names once, by the lexer.
TEST(ScriptLang, StringLiteralsAndWords) {
  // Raw literals keep the backslashes for the script. In the last row the quote is at position 9
  // and the bad escape at 11 and 12, and the error points just past it, at 13. Names such as
  // lettuce and in_ begin with a keyword and must still be read whole: 1 + 2 + 3 + 4 + 5 = 15.
  const std::pair<const char*, const char*> cases[] = {
      {R"(print("plain");)", "plain"},
      {R"(print("");)", ""},
      {R"(print("\nx".len());)", "2"},
      {R"(print("ab\\" + "|");)", "ab\\|"},
      {R"(print("a\"b\"c");)", "a\"b\"c"},
      {R"(print("\u00e9t\u00e9 ok");)", "été ok"},
      {R"(print("x\x41y" + 'z' + '\'');)", "xAyz'"},
      {R"(let m = #{"k\u0041": 1, plain: "\t"}; print(m.kA + m["kA"]); print(m.plain.len());)", "2|1"},
      {R"(let a = "été"; let b = "\u00e9t\u00e9"; print(a == b);)", "true"},
      {"let lettuce = 1; let iff = 2; let fnx = 3; let in_ = 4; let truex = 5; print(lettuce + iff + fnx + in_ + "
       "truex);",
       "15"},
      {"let evaluate = 6; print(evaluate);", "6"},
      {"let x = true; let y = false; print(x && !y);", "true"},
      {"let in = 1;", "error: Syntax error: Expecting a variable name, found 'in' (line 1, position 5)"},
      {"let x = as;", "error: Syntax error: Expecting an expression, found 'as' (line 1, position 9)"},
      {"let x = \"a\\qb\";", "error: Syntax error: Invalid escape sequence: \\q (line 1, position 13)"},
  };
  for (const auto& [src, want] : cases) EXPECT_EQ(result(src), want) << src;
}

TEST(ScriptLang, Statements) {
  // Arrays behave as values: after b = a, pushing to b leaves a alone, and so does pushing to a
  // parameter. Closures behave the other way and share what they capture, so n = 10 after the
  // closure is made gives 1 + 10 = 11. A loop variable is new each turn, hence [0, 1, 2]. A
  // function does not see the script's variables, and exit inside one ends the whole script.
  const std::pair<const char*, const char*> cases[] = {
      {"let s = 0; for i in 0..5 { s += i; } print(s);", "10"},
      {"let s = 0; for i in 1..=5 { s += i; } print(s);", "15"},
      {"let s = 0; for x in [1, 2, 3] { if x == 2 { continue; } s += x; } print(s);", "4"},
      {"let i = 0; while i < 10 { i += 1; if i == 4 { break; } } print(i);", "4"},
      {"let i = 0; loop { i += 2; if i > 5 { break; } } print(i);", "6"},
      {"let a = [1, 2, 3]; a[1] = 20; a[-1] *= 10; print(a);", "[1, 20, 30]"},
      {"let m = #{a: 1}; m.b = 2; m[\"a\"] += 5; print(m);", "#{\"a\": 6, \"b\": 2}"},
      {"let a = [[1], [2]]; a[0][0] = 9; a[1].push(3); print(a);", "[[9], [2, 3]]"},
      {"let a = [1]; let b = a; b.push(2); print(a); print(b);", "[1]|[1, 2]"},
      {"fn f(x) { x.push(1); x } let a = []; let b = f(a); print(a.len()); print(b.len());", "0|1"},
      {"fn fib(n) { if n < 2 { n } else { fib(n - 1) + fib(n - 2) } } print(fib(15));", "610"},
      {"fn f(x) { return x * 2; print(\"no\"); } print(f(4));", "8"},
      {"let x = 5; fn f() { x } print(f());", "error: Variable not found: x (line 1, position 21)"},
      {"print(g(1)); fn g(x) { x + 1 }", "2"},
      {"let s = \"\"; s += 1; s += \"b\"; print(s);", "1b"},
      {"let x = 1; { let x = 2; print(x); } print(x);", "2|1"},
      {"print(1); exit; print(2);", "1"},
      {"fn f() { exit(3); } print(1); f(); print(2);", "1"},
      {"print(1); return; print(2);", "1"},
      {"let x; print(x);", ""},
      {"// line\n/* block /* nested */ */ print(\"c\");", "c"},
      {"let f = |a, b| a + b; print(f(1, 2)); print(f.call(3, 4));", "3|7"},
      {"let n = 1; let add = |x| x + n; n = 10; print(add(1));", "11"},
      {"let c = 0; let inc = || { c += 1; }; inc(); inc(); print(c);", "2"},
      {"let fs = []; for i in 0..3 { fs.push(|| i); } print(fs.map(|f| f.call()));", "[0, 1, 2]"},
  };
  for (const auto& [src, want] : cases) EXPECT_EQ(result(src), want) << src;
}

TEST(ScriptLang, Library) {
  // reduce without a start value begins from the unit value, which is why its closure tests for
  // (). pop() on an empty array gives the unit value too, printed as an empty line: 2|[1]||false.
  // Halves round away from zero, to_int cuts toward zero, and a closure with two parameters also
  // gets the index: 5 + 0 and 6 + 1.
  const std::pair<const char*, const char*> cases[] = {
      {"print([1, 2, 3].map(|v| v * 2));", "[2, 4, 6]"},
      {"print([5, 6].map(|v, i| v + i));", "[5, 7]"},
      {"print([1, 2, 3, 4].filter(|v| v % 2 == 0));", "[2, 4]"},
      {"print([1, 2, 3].reduce(|s, v| s + v, 0));", "6"},
      {"print([1, 2, 3].reduce(|s, v| if s == () { v } else { s * v }));", "6"},
      {"print([1, 2].contains(2.0)); print(\"abc\".contains(\"bc\")); print(#{a: 1}.contains(\"b\"));",
       "true|true|false"},
      {"let a = [1, 2]; print(a.pop()); print(a); print([].pop()); print(a.is_empty());", "2|[1]||false"},
      {"print(len([1, 2])); print(is_empty(\"\"));", "2|true"},
      {"print(abs(-3)); print(abs(-2.5)); print(sqrt(16)); print(exp(0.0)); print(ln(1.0));", "3|2.5|4.0|1.0|0.0"},
      {"print(log(100.0)); print(log(8.0, 2.0));", "2.0|3.0"},
      {"print(floor(1.5)); print(ceil(1.2)); print(round(2.5)); print(round(-2.5));", "1.0|2.0|3.0|-3.0"},
      {"print(min(1, 2)); print(max(1, 2.5)); print(max(3, 2));", "1|2.5|3"},
      {"print(to_float(3)); print(to_int(-3.9)); print(3.7.to_int());", "3.0|-3|3"},
      {"print(is_nan(0.0 / 0.0)); print(is_finite(1.0 / 0.0)); print(is_nan(1));", "true|false|false"},
  };
  for (const auto& [src, want] : cases) EXPECT_EQ(result(src), want) << src;
}

TEST(ScriptLang, ErrorsCarryTheirPosition) {
  // Lines and positions count from 1. A binary operator's error points at the operator: after the
  // 6 characters of print( come 19 digits and a space, so the + is at 27. An undefined name or
  // function is reported where it begins, and the break outside a loop carries no position at all.
  const std::pair<const char*, const char*> cases[] = {
      {"let x = 1;\nlet y = ;", "Syntax error: Expecting an expression, found symbol (line 2, position 9)"},
      {"print(\"a);", "Syntax error: Unterminated string (line 1, position 7)"},
      {"let x = 1 +\n\n eval(\"1\");", "Syntax error: 'eval' is a reserved keyword (line 3, position 2)"},
      {"let eval = 1;", "Syntax error: 'eval' is a reserved keyword (line 1, position 5)"},
      {"if true { fn f() {} }", "Syntax error: Functions can only be defined at global level (line 1, position 11)"},
      {"print(9223372036854775807 + 1);", "Integer overflow: 9223372036854775807 + 1 (line 1, position 27)"},
      {"print(1 / 0);", "Division by zero: 1 / 0 (line 1, position 9)"},
      {"print(1 % 0);", "Division by zero: 1 % 0 (line 1, position 9)"},
      {"print([1][1]);", "Array index 1 out of bounds: only 1 elements (line 1, position 10)"},
      {"nope(1, 2.0);", "Function not found: nope (i64, f64) (line 1, position 1)"},
      {"print(y);", "Variable not found: y (line 1, position 7)"},
      {"throw \"boom\";", "Runtime error: boom (line 1, position 1)"},
      {"import \"lib\" as lib;", "Module not found: lib (line 1, position 1)"},
      {"const c = 1; c = 2;", "Cannot assign to the constant c (line 1, position 14)"},
      {"const c = [1]; c.push(2);", "Cannot change the constant c (line 1, position 16)"},
      {"if 1 { }", "Expecting a boolean condition, found i64 (line 1, position 4)"},
      {"print(\"a\" < 1);", "Function not found: < (string, i64) (line 1, position 11)"},
      {"print(to_int(0.0 / 0.0));", "Cannot convert NaN to an integer (line 1, position 7)"},
      {"break;", "break or continue outside a loop"},
  };
  for (const auto& [src, want] : cases) {
    Outcome o = run(src);
    // The assertion comes before the dereference below. It also leaves the test, so the rows after
    // a missing error are not tried.
    ASSERT_TRUE(o.error) << src;
    EXPECT_EQ(o.error->text(), want) << src;
  }
  // The texts above do not show the kind, which is checked here for one error of each sort.
  EXPECT_EQ(run("let x = ;").error->kind, ErrorKind::Syntax);
  EXPECT_EQ(run("throw 1;").error->kind, ErrorKind::Runtime);
}

TEST(ScriptLang, OperationLimit) {
  Limits l;
  l.max_operations = 1000;
  // An empty body still has to cost something per turn, or this loop would never end.
  Outcome o = run("loop { }", l);
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->kind, ErrorKind::TooManyOperations);
  // A script well under the limit runs; the same over it stops.
  EXPECT_FALSE(run("let s = 0; for i in 0..50 { s += i; }", l).error);
  // The pair brackets the price of a turn: 50 turns have to fit into 1,000 operations and 500 must
  // not.
  EXPECT_TRUE(run("let s = 0; for i in 0..500 { s += i; }", l).error);
}

TEST(ScriptLang, WorkOnLargeValuesCountsAgainstTheOperationLimit) {
  // Each turn copies, scans or compares a 100,000-element value: a few turns of one operation
  // each would otherwise run for minutes.
  Limits l;
  // As many operations as a has elements, so a handful of full passes over the array should use
  // them up.
  l.max_operations = 100'000;
  const char* const cases[] = {
      "let b = a; loop { let c = b; c.push(1); }",  // a copy on write per turn
      "loop { let x = a == a + []; }",              // concatenation and comparison
      "let s = \"\"; for i in 0..1000 { s += \"xxxxxxxxxx\"; } loop { let c = s[5000]; }",  // string indexing
      "loop { let f = a.contains(\"z\"); }",
  };
  // The loops have no end of their own; were a pass charged as one operation, the test would still
  // stop in the end, only after 100,000 of them. The string row walks 5,000 characters into a text
  // of 1,000 * 10.
  for (const char* src : cases) {
    std::vector<script_lang::Variable> scope;
    // All elements are 1.0, so looking for "z" finds nothing and has to read to the end.
    scope.push_back({"a", Value::array(script_lang::Array(100'000, Value(1.0)))});
    Outcome o = run(src, l, std::move(scope));
    ASSERT_TRUE(o.error) << src;
    EXPECT_EQ(o.error->kind, ErrorKind::TooManyOperations) << src;
  }
}

// A script that spends its whole budget calling one built-in does bounded work per
// operation, whatever the size of what the built-in reads: the script counts its own calls
// and ends normally only once more have finished than that bound allows.
TEST(ScriptLang, ABudgetSpentOnOneBuiltinDoesBoundedWork) {
  // Holds the claim for one built-in: calls * work may not exceed operations * per_op.
  struct Case {
    const char* call;
    double work;    // bytes, elements or floats one call reads, copies or writes
    double per_op;  // at most this much of it per operation
  };
  // The sizes follow from the script and scope below: s is 8 characters doubled 13 times, 8 *
  // 8,192 = 65,536 bytes, and the search adds its 9-byte needle for 65,545. That needle and the
  // -1.0 do not occur, so those calls have to read everything. A change to the data has to be
  // carried over to work.
  const Case cases[] = {
      {"len(s)", 65'536, 16},
      {"is_empty(s)", 1, 1},
      {"s.contains(\"abcdefghz\")", 65'545, 16},
      {"a.contains(-1.0)", 100'000, 4},
      {"{ let c = a; c.push(1.5); }", 100'000, 5},
      {"{ let c = a; c.pop(); }", 100'000, 5},
      {"print(f)", 1'500, 0.5},
      {"a.map(|v| v)", 100'000, 1},
      {"a.filter(|v| true)", 100'000, 1},
      {"a.reduce(|p, v| v, 0.0)", 100'000, 1},
  };
  const Limits limits;
  for (const Case& c : cases) {
    // The most calls the bound allows. For a.contains that is the budget * 4 / 100,000, one call
    // for every 25,000 operations. The cast rounds down.
    const auto most_calls = static_cast<std::uint64_t>(static_cast<double>(limits.max_operations) * c.per_op / c.work);
    // The roles are turned round: the script's normal end through exit is the failure, since it
    // means one call more than allowed was finished, and the operation limit is the expected
    // outcome.
    const std::string src = "let s = \"abcdefgh\"; for i in 0..13 { s += s; } let k = 0; loop { " +
                            std::string(c.call) + "; k += 1; if k > " + std::to_string(most_calls) + " { exit; } }";
    std::vector<script_lang::Variable> scope;
    scope.push_back({"a", Value::array(script_lang::Array(100'000, Value(1.0)))});
    // These floats print with many digits, so print(f) has real text to write for each of the
    // 1,500.
    scope.push_back({"f", Value::array(script_lang::Array(1'500, Value(100.123456789)))});
    Outcome o = run(src, limits, std::move(scope));
    if (!o.error) {
      // Recorded without leaving the test, so one run lists every built-in that is too cheap.
      ADD_FAILURE() << c.call << ": more than " << most_calls << " calls fit";
      continue;
    }
    EXPECT_EQ(o.error->kind, ErrorKind::TooManyOperations) << c.call << ": " << o.error->text();
  }
  // is_empty of a text reads only up to its first character: empty as len counts characters,
  // also for bytes that begin none.
  std::vector<script_lang::Variable> bytes;
  bytes.push_back({"t", Value::string("\x80\x80")});
  // The literal is split in two because a is a hex digit and would otherwise be read as part of
  // the escape.
  bytes.push_back({"u", Value::string("\x80"
                                      "a")});
  Outcome o =
      run("print(is_empty(t)); print(len(t)); print(is_empty(u)); print(is_empty(\"\"));", {}, std::move(bytes));
  ASSERT_FALSE(o.error) << o.error->text();
  // t holds two bytes and yet counts as empty, in agreement with len giving 0. u has the same kind
  // of byte first but a real character after it, so the search for a first character must not stop
  // at the stray one.
  EXPECT_EQ(o.prints, (std::vector<std::string>{"true", "0", "false", "true"}));
}

// Walks over a value (its text, equality, contains) are charged by the values they visit and
// stop at the string limit: a structure that holds one part 2^k times over is as long to walk
// as it is to write out, however small it is in memory.
TEST(ScriptLang, WalksOverSharedStructuresStopAtTheLimits) {
  const std::string too_long = "Length of string exceeds the limit of 100000 characters";
  // Each turn adds one array and doubles the paths, so after 200 turns some 2^200 empty arrays
  // would have to be written out from about 200 in memory.
  const std::string doubled = "let a = []; for i in 0..200 { a = [a, a]; } ";
  const std::string doubled_map = "let m = #{}; for i in 0..200 { m = #{x: m, y: m}; } ";
  // a and b start as two separate empty arrays and are doubled apart. They are equal at every
  // level but share no body, so the comparison finds no shortcut and faces about 2^61 visits.
  const std::string two = "let a = []; let b = [1]; b.pop(); for i in 0..60 { a = [a, a]; b = [b, b]; } ";
  const std::string two_maps = "let a = #{}; let b = #{}; for i in 0..60 { a = #{x: a, y: a}; b = #{x: b, y: b}; } ";
  struct Case {
    std::string src;
    ErrorKind kind;
    std::string description;  // for a run-time error
  };
  // The two kinds show which limit ends the walk. Making text reaches the string limit first; a
  // comparison writes nothing, so only the charge for each visited value can stop it.
  const Case cases[] = {
      {doubled + "print(a);", ErrorKind::Runtime, too_long},
      {doubled + "let t = \"\" + a;", ErrorKind::Runtime, too_long},
      {doubled + "let t = a + \"\";", ErrorKind::Runtime, too_long},
      {doubled + "let t = \"\"; t += a;", ErrorKind::Runtime, too_long},
      {doubled + "debug(a);", ErrorKind::Runtime, too_long},
      {doubled_map + "print(m);", ErrorKind::Runtime, too_long},
      {doubled_map + "debug(m);", ErrorKind::Runtime, too_long},
      {doubled_map + "let t = \"\" + m;", ErrorKind::Runtime, too_long},
      {two + "print(a == b);", ErrorKind::TooManyOperations, ""},
      {two + "print(a != b);", ErrorKind::TooManyOperations, ""},
      {two + "print([a].contains(b));", ErrorKind::TooManyOperations, ""},
      {two_maps + "print(a == b);", ErrorKind::TooManyOperations, ""},
  };
  for (const Case& c : cases) {
    Outcome o = run(c.src);
    ASSERT_TRUE(o.error) << c.src;
    EXPECT_EQ(o.error->kind, c.kind) << c.src;
    if (c.kind == ErrorKind::Runtime) {
      EXPECT_EQ(o.error->description, c.description) << c.src;
    }
    // A print that fails must not have delivered part of its text.
    EXPECT_TRUE(o.prints.empty()) << c.src;
  }
  // A thrown value's text is walked only as far as its error quotes it.
  const Outcome thrown = run(doubled + "throw a;");
  ASSERT_TRUE(thrown.error);
  // The prefix has 15 characters, so the first 30 are the prefix and 15 opening brackets.
  EXPECT_EQ(thrown.error->description.substr(0, 30), "Runtime error: " + std::string(15, '['));
  EXPECT_LT(thrown.error->description.size(), 300u);
  // One body is equal to itself without a walk, and a text within the limit is whole.
  EXPECT_EQ(result(two + "print(a == a); let c = a; print(c == a);"), "true|true");
  // Three turns give 1 + 2 + 4 + 8 = 15 arrays, all written out in full although only four are in
  // memory.
  EXPECT_EQ(result("let a = []; for i in 0..3 { a = [a, a]; } print(a);"),
            "[[[[], []], [[], []]], [[[], []], [[], []]]]");
  // The limit counts characters, not bytes, in a value's text as in a string.
  Limits l;
  // The first text has 6 characters, 2 quotes and 2 brackets, 10 in all, but 22 bytes, so it
  // passes only when characters are counted. The list of five numbers is 15 characters long and
  // fails.
  l.max_string_len = 12;
  EXPECT_EQ(run("print([\"布林带布林带\"]);", l).prints, std::vector<std::string>{"[\"布林带布林带\"]"});
  EXPECT_EQ(run("print([1, 2, 3, 4, 5]);", l).error->description,
            "Length of string exceeds the limit of 12 characters");
}

// Each error quotes at most a short piece of a token or value, however long that is.
TEST(ScriptLang, ErrorsQuoteOnlyAPieceOfALongToken) {
  const std::string mb(1'000'000, '7');
  const std::string name(1'000'000, 'q');
  const std::string text = "\"" + std::string(1'000'000, 'a') + "\"";
  // Tokens are cut at 40 characters and a thrown text at 200, with an ellipsis after the cut. In
  // the third row the 40 include the start of the number: 4 characters of 1.5e and 36 digits. The
  // last row is short and has to come through without an ellipsis.
  const std::pair<std::string, std::string> cases[] = {
      {"let x = " + mb + ";", "Syntax error: Integer literal out of range: " + std::string(40, '7') + "…"},
      {"let x = " + mb + "z;", "Syntax error: Invalid number: " + std::string(40, '7') + "…"},
      {"let x = 1.5e" + mb + ";", "Syntax error: Invalid number: 1.5e" + std::string(36, '7') + "…"},
      {"let x = 1 " + name + ";", "Syntax error: Expecting ';', found '" + std::string(40, 'q') + "…'"},
      {"print(" + name + ");", "Variable not found: " + std::string(40, 'q') + "…"},
      {name + "(1);", "Function not found: " + std::string(40, 'q') + "… (i64)"},
      {"print(1." + name + ");", "Property '" + std::string(40, 'q') + "…' not found on i64"},
      {"const " + name + " = 1; " + name + " = 2;", "Cannot assign to the constant " + std::string(40, 'q') + "…"},
      {"throw " + text + ";", "Runtime error: " + std::string(200, 'a') + "…"},
      {"import " + text + " as x;", "Module not found: " + std::string(40, 'a') + "…"},
      {"throw \"布林带\";", "Runtime error: 布林带"},
  };
  for (const auto& [src, want] : cases) {
    Outcome o = run(src);
    // Messages show only the start of the source, as these scripts are a million characters long.
    ASSERT_TRUE(o.error) << src.substr(0, 30);
    std::string got = o.error->text();
    // Measured before the position is removed, so the bound holds for the whole text a user would
    // see.
    EXPECT_LT(got.size(), 300u) << src.substr(0, 30);
    // Drops the position, which the rows do not state. Searching for the word line as well leaves
    // the argument list (i64) in place.
    got = got.substr(0, got.find(" (line"));
    EXPECT_EQ(got, want) << src.substr(0, 30);
  }
  EXPECT_EQ(script_lang::excerpt("布林带布林带", 3), "布林带…");
  // A text of exactly the limit is whole and gets no ellipsis.
  EXPECT_EQ(script_lang::excerpt("布林带", 3), "布林带");
}

// The variables are searched from the newest one: in a scope of very many, each lookup is long
// and counts so.
TEST(ScriptLang, LookupsInAHugeScopeCountAgainstTheOperationLimit) {
  std::string src;
  // v0 is declared first and therefore found last: each use passes the 19,999 variables declared
  // after it.
  for (int i = 0; i < 20'000; ++i) src += "let v" + std::to_string(i) + " = 0; ";
  Limits l;
  // 100 turns pass about 2,000,000 variables and still have to fit, so one passed variable costs
  // less than one operation. 100,000 turns stop only if a turn costs about 10 operations or more,
  // which the lookup has to bring about.
  l.max_operations = 1'000'000;
  EXPECT_FALSE(run(src + "for i in 0..100 { v0 += 1; }", l).error);
  Outcome o = run(src + "for i in 0..100000 { v0 += 1; }", l);
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->kind, ErrorKind::TooManyOperations);
}

TEST(ScriptLang, TextSearchAndMapKeys) {
  // The second and third rows need a search that falls back correctly. In aabaabaaab the first try
  // fails after five matching characters, and the real match starts at index 3, inside the text
  // already read. m.a and m["a"] name one key, so the map ends with two entries.
  const std::pair<const char*, const char*> cases[] = {
      {"print(\"abcabcabd\".contains(\"abcabd\"));", "true"},
      {"print(\"aabaabaaab\".contains(\"aabaaab\"));", "true"},
      {"print(\"aabaabaab\".contains(\"aabaaab\"));", "false"},
      {"print(\"abc\".contains(\"\"));", "true"},
      {"print(\"ab\".contains(\"abc\"));", "false"},
      {"print(\"布林带\".contains(\"林\"));", "true"},
      {"let m = #{}; m.a = 1; m[\"a\"] = 2; m.b = 3; print(m); print(m.len());", "#{\"a\": 2, \"b\": 3}|2"},
  };
  for (const auto& [src, want] : cases) EXPECT_EQ(result(src), want) << src;
  // A map's keys count as live data as the map grows; dropping it gives them back.
  Limits l;
  l.max_live_bytes = 1 << 20;
  // The number added to k makes every key new, so the map grows by a long key each turn until the
  // cap of 1 << 20 bytes ends it.
  const char* grow =
      "let m = #{}; let k = \"kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk\"; "
      "for i in 0..20000 { m[k + i] = 1; }";
  EXPECT_EQ(run(grow, l).error->description, "Data size of the script exceeds the limit of 1048576 bytes");
  // Each turn makes a map of 500 keys and drops it, so the total over 20 turns must not be what is
  // compared with the cap.
  EXPECT_FALSE(run("for j in 0..20 { let m = #{}; for i in 0..500 { m[\"key\" + i] = 1; } }", l).error);
}

// A copy on write of a value the run did not make (a series of the scope) and the walk to a
// string's character are work of their own size, not one operation: a hundred turns of each
// pass the limit.
TEST(ScriptLang, CopiesAndCharacterSearchesCountTheirSize) {
  Limits l;
  // Unlike endless loops, these scripts end by themselves after 100 turns. At a flat price per
  // turn they would finish well within 100,000 operations, so the error proves that size is
  // charged: 100 copies of 100,000 elements, or 100 walks of 5,000 characters.
  l.max_operations = 100'000;
  const char* const cases[] = {
      "let b = a; for i in 0..100 { let c = b; c.push(1); }",
      "let b = a; for i in 0..100 { let c = b; c[0] = 2; }",
      "let s = \"\"; for i in 0..1000 { s += \"xxxxxxxxxx\"; } for i in 0..100 { let c = s[5000]; }",
  };
  for (const char* src : cases) {
    std::vector<script_lang::Variable> scope;
    scope.push_back({"a", Value::array(script_lang::Array(100'000, Value(1.0)))});
    Outcome o = run(src, l, std::move(scope));
    ASSERT_TRUE(o.error) << src;
    EXPECT_EQ(o.error->kind, ErrorKind::TooManyOperations) << src;
  }
  // Negative indexes count from the end, so -3 is the first of three characters and the lowest
  // index allowed.
  EXPECT_EQ(result("print(\"布林带\"[1]); print(\"布林带\"[-3]);"), "林|布");
  // Positions count characters too: the bracket is the 11th character of the line but its 15th
  // byte.
  EXPECT_EQ(result("print(\"布林\"[2]);"),
            "error: String index 2 out of bounds: only 2 characters (line 1, position 11)");
}

TEST(ScriptLang, SizeLimits) {
  Limits l;
  l.max_string_len = 10;
  l.max_array_len = 5;
  // The tenth character still fits and the eleventh is refused.
  EXPECT_EQ(run("let s = \"\"; for i in 0..20 { s += \"x\"; }", l).error->description,
            "Length of string exceeds the limit of 10 characters");
  // Ten characters of three bytes each: 30 bytes, yet exactly at the limit, which is itself
  // allowed.
  EXPECT_FALSE(run("let s = \"\"; for i in 0..10 { s += \"布\"; }", l).error);  // characters, not bytes
  EXPECT_EQ(run("let a = []; for i in 0..6 { a.push(i); }", l).error->description,
            "Size of array exceeds the limit of 5 elements");
  // Neither operand is over the limit; their sum of 6 is, so the joined size has to be checked as
  // well.
  EXPECT_EQ(run("let a = [1, 2, 3] + [4, 5, 6];", l).error->description,
            "Size of array exceeds the limit of 5 elements");
  EXPECT_FALSE(run("let a = [1, 2, 3, 4, 5];", l).error);
}

TEST(ScriptLang, LiveDataIsCapped) {
  // Many arrays each under the array limit, together over the live-data cap.
  Limits l;
  l.max_live_bytes = 1 << 20;
  // Nothing in the loop ends it, so either the cap or the operation limit must. Checking for the
  // Runtime kind below makes sure it was the cap.
  const char* src = "let all = []; loop { let a = []; for i in 0..1000 { a.push(i); } all.push(a); }";
  Outcome o = run(src, l);
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->kind, ErrorKind::Runtime);
  EXPECT_EQ(o.error->description, "Data size of the script exceeds the limit of 1048576 bytes");
  // Data that is dropped again is refunded: the same work without keeping it succeeds.
  EXPECT_FALSE(run("for k in 0..50 { let a = []; for i in 0..1000 { a.push(i); } }", l).error);
}

TEST(ScriptLang, NestingDepth) {
  // nested(2) is let x = ((1)); with every bracket closed, so depth is the only thing that can be
  // wrong with it.
  auto nested = [](int depth) { return "let x = " + std::string(depth, '(') + "1" + std::string(depth, ')') + ";"; };
  // 60 levels have to pass and 70 have to fail, so the parser's limit may move between the two
  // without breaking the test.
  EXPECT_FALSE(run(nested(60)).error);
  Outcome o = run(nested(70));
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->kind, ErrorKind::Syntax);
  EXPECT_EQ(o.error->description, "Expression exceeds maximum complexity");
  // The same inside a function, counted from its body.
  EXPECT_FALSE(run("fn f() { " + nested(60) + " }").error);
  EXPECT_TRUE(run("fn f() { " + nested(70) + " }").error);
  Limits l;
  l.max_call_depth = 10;
  // f(9) calls down to f(0), 10 nested calls and exactly the limit; f(10) needs an eleventh.
  EXPECT_FALSE(run("fn f(n) { if n > 0 { f(n - 1) } } f(9);", l).error);
  EXPECT_EQ(run("fn f(n) { if n > 0 { f(n - 1) } } f(10);", l).error->description,
            "Stack overflow: more than 10 nested calls");
}

// Runs `fn` on a thread with a small stack.
// The address sanitizer makes every frame several times larger: the same depth needs a
// larger stack there.
#ifdef __SANITIZE_ADDRESS__
constexpr std::size_t kStackScale = 4;
#else
constexpr std::size_t kStackScale = 1;
#endif
// 256 KiB, or 1 MiB under the address sanitizer.
constexpr std::size_t kSmallStack = 256 * 1024 * kStackScale;

// Takes a plain function pointer, so the lambdas passed in cannot capture and get their data
// through arg. Running out of stack kills the process instead of failing a check, so for these
// tests returning at all is part of the result.
void on_small_stack(void (*fn)(void*), void* arg, std::size_t stack = kSmallStack) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack);
  // Lives on the caller's stack while the new thread reads it. That holds only because the join
  // below comes before this function returns.
  struct Call {
    void (*fn)(void*);
    void* arg;
  } call{fn, arg};
  pthread_t t;
  // An ASSERT leaves only this helper, not the test that called it; the checks on the results
  // there have to notice that nothing ran.
  ASSERT_EQ(pthread_create(
                &t, &attr,
                [](void* p) -> void* {
                  auto* c = static_cast<Call*>(p);
                  c->fn(c->arg);
                  return nullptr;
                },
                &call),
            0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(ScriptLang, HostileNestingIsASyntaxErrorOnASmallStack) {
  // The worker only stores the error here; the checks are made afterwards on the main thread.
  struct Case {
    std::string src;
    std::optional<Error> error;
  };
  // The openers are never closed, so each of these is wrong anyway. What counts is that the parser
  // says so after a bounded depth instead of recursing 100,000 times.
  std::vector<Case> cases = {
      {"let x = " + std::string(100'000, '(') + "1;", {}},      {"let x = " + std::string(100'000, '[') + "1;", {}},
      {"let x = " + std::string(100'000, '-') + "1;", {}},      {"let x = " + std::string(100'000, '{') + "1;", {}},
      {"let x = #{a: " + std::string(100'000, '|') + "1;", {}},
  };
  // This one is correct syntax without any brackets. Each + puts the tree so far under a new node,
  // so its height grows by one per term, and it must be refused for height alone.
  std::string chain = "let x = 1";
  for (int i = 0; i < 100'000; ++i) chain += " + 1";
  cases.push_back({chain + ";", {}});
  // The same through indexing: every [0] wraps the expression before it.
  std::string calls = "let x = [1]";
  for (int i = 0; i < 100'000; ++i) calls += "[0]";
  cases.push_back({calls + ";", {}});
  on_small_stack(
      [](void* p) {
        for (Case& c : *static_cast<std::vector<Case>*>(p)) {
          // The engine and the program live inside the loop, so whatever the parser built is also
          // torn down on the small stack.
          Engine e;
          auto prog = e.compile(c.src);
          if (!prog) c.error = prog.error();
        }
      },
      &cases);
  for (const Case& c : cases) {
    ASSERT_TRUE(c.error) << c.src.substr(0, 20);
    EXPECT_EQ(c.error->kind, ErrorKind::Syntax) << c.src.substr(0, 20);
  }
}

TEST(ScriptLang, DeepDataIsFreedWithoutRecursion) {
  // Nesting built at run time (not in the source) is freed and printed without deep recursion.
  struct Result {
    std::optional<Error> error;
    std::vector<std::string> prints;
  } r;
  // Engine, program and values are all local to the lambda, so they are freed on the small stack
  // as well; only the Result outlives the thread.
  on_small_stack(
      [](void* p) {
        auto* res = static_cast<Result*>(p);
        Engine e;
        // Keeps the first 8 characters of each line, enough to show that the value's text was
        // produced.
        e.on_print([res](std::string_view s) { res->prints.emplace_back(s.substr(0, 8)); });
        // The source nests a single level, so the parser's limit plays no part: the 200,000 levels
        // come from the loop. b shares a's body, so the comparison needs no walk down.
        auto prog = e.compile("let a = []; for i in 0..200000 { a = [a]; } print(a); let b = a; print(a == b);");
        auto ok = e.run(*prog, {});
        if (!ok) res->error = ok.error();
      },
      &r);
  EXPECT_FALSE(r.error);
  ASSERT_EQ(r.prints.size(), 2u);
  EXPECT_EQ(r.prints[0], "[[[[[[[[");
  EXPECT_EQ(r.prints[1], "true");
}

TEST(ScriptLang, DeepEvaluationStopsBeforeTheStackEnds) {
  // 63 nested calls, each inside a long operator chain: within the tree-height and call
  // limits, but together deeper than the evaluator goes.
  std::string chain = "f(n - 1)";
  for (int i = 0; i < 400; ++i) chain += " + 0";
  struct Result {
    std::string src;
    std::optional<Error> error;
  } r{"fn f(n) { if n > 0 { " + chain + " } else { 0 } } f(63);", {}};
  // The stack here is 2 MiB, eight times the usual one, because the evaluator is meant to go deep
  // before it gives up by itself.
  on_small_stack(
      [](void* p) {
        auto* res = static_cast<Result*>(p);
        Engine e;
        auto prog = e.compile(res->src);
        if (!prog) {
          // Kept as well, so that a chain the parser refuses shows up as a wrong kind below and
          // not as a missing error.
          res->error = prog.error();
          return;
        }
        auto ok = e.run(*prog, {});
        if (!ok) res->error = ok.error();
      },
      &r, 2 * 1024 * 1024 * kStackScale);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->kind, ErrorKind::Runtime);
  // The wording tells this limit from the one on nested calls, which names a number of calls.
  EXPECT_EQ(r.error->description, "Stack overflow: the script nests too deeply");
}

TEST(ScriptLang, NativesMatchExactTypes) {
  Engine e;
  std::vector<std::string> seen;
  // The native is found by its name together with the types of its arguments. It builds its result
  // through the context instead of returning a bare array.
  e.register_fn("twice", {Type::Array, Type::Int}, [&](script_lang::NativeContext& ctx, std::span<const Value> args) {
    script_lang::Array out;
    for (const Value& v : args[0].as_array())
      out.push_back(Value(v.as_float() * static_cast<double>(args[1].as_int())));
    return ctx.make_array(std::move(out));
  });
  e.on_print([&](std::string_view s) { seen.emplace_back(s); });
  // Both spellings have to reach the same native: in xs.twice(3) the value before the dot becomes
  // the first argument. The results are 1.0 and 2.5 times 2, then times 3.
  auto prog = e.compile("print(twice(xs, 2)); print(xs.twice(3));");
  ASSERT_TRUE(prog);
  std::vector<script_lang::Variable> scope;
  scope.push_back({"xs", Value::array({Value(1.0), Value(2.5)})});
  ASSERT_TRUE(e.run(*prog, std::move(scope)));
  EXPECT_EQ(seen, (std::vector<std::string>{"[2.0, 5.0]", "[3.0, 7.5]"}));
  // A float where an integer is declared is not converted. The script still compiles, since a
  // native is looked up by argument types only when the call runs.
  auto bad = e.compile("twice([1.0], 2.0);");
  ASSERT_TRUE(bad);
  auto r = e.run(*bad, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Function not found: twice (array, f64) (line 1, position 1)");
}

TEST(ScriptLang, NativeWorkCountsAgainstTheOperationLimit) {
  Limits l;
  l.max_operations = 100;
  Engine e(l);
  // A native with a loop has to charge for its steps and return as soon as charge() says no. The
  // empty value it then returns is not what the caller sees, as run() reports the limit.
  e.register_fn("work", {Type::Int}, [](script_lang::NativeContext& ctx, std::span<const Value> args) {
    for (std::int64_t i = 0; i < args[0].as_int(); ++i)
      if (!ctx.charge(1)) return Value();
    return Value(true);
  });
  auto ok = e.compile("work(50);");
  // A single call in the script, so without the charges inside the native it would cost next to
  // nothing and run a billion steps.
  auto heavy = e.compile("work(1000000000);");
  // 50 charged steps plus the call itself have to fit into the 100 operations.
  EXPECT_TRUE(e.run(*ok, {}));
  auto r = e.run(*heavy, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::TooManyOperations);
}

}  // namespace
