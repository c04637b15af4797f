#pragma once
// The script engine: compiles a source text into a program and runs it over a scope of named
// variables, with native functions chosen by name and exact argument types. Every run is
// bounded: operations, string and array sizes, live data, expression nesting and call depth.
// Nothing is shared between engines; an engine and the values of its runs stay on one thread.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <script_lang/value.hpp>

namespace script_lang {

struct Limits {
  // One operation per statement, expression, loop turn and call.
  std::uint64_t max_operations = 5'000'000;
  std::size_t max_string_len = 100'000;   // characters of one string
  std::size_t max_array_len = 1'000'000;  // elements of one array
  std::size_t max_expr_depth = 64;        // nesting of expressions and blocks at global level
  std::size_t max_fn_expr_depth = 64;     // the same inside a function body
  std::size_t max_call_depth = 64;        // nested calls of script functions and closures
  // Bytes of strings, arrays and maps a run's script holds at one time (the scope's own
  // values are not counted until the script changes them).
  std::size_t max_live_bytes = std::size_t{64} << 20;
};

enum class ErrorKind : std::uint8_t {
  Syntax,             // the source does not parse
  Runtime,            // anything that fails while running, a throw included
  TooManyOperations,  // the operation limit was reached
};

struct Error {
  ErrorKind kind = ErrorKind::Runtime;
  std::string description;  // what went wrong, without the position
  std::uint32_t line = 0;   // 1-based; 0 without a position
  std::uint32_t position = 0;
  // "Syntax error: " + description for a syntax error, the description otherwise, then
  // " (line L, position P)" when there is a position.
  std::string text() const;
};

// A short piece of `text` for an error message to quote: its first `max_chars` characters,
// then "…" when there is more. A long token (a 1 MB literal) never makes a long error, nor
// one that is long to lay out.
inline constexpr std::size_t kQuoteChars = 40;
std::string excerpt(std::string_view text, std::size_t max_chars = kQuoteChars);

namespace detail {
struct Program;
struct Run;
}  // namespace detail

// A parsed script, reusable by the engine that compiled it.
class Program {
 public:
  Program();
  ~Program();
  Program(Program&&) noexcept;
  Program& operator=(Program&&) noexcept;

  // Whether the script names `name` anywhere (a scope variable it never names need not be
  // built).
  bool uses(std::string_view name) const;

 private:
  friend class Engine;
  std::unique_ptr<detail::Program> p_;
};

// What a native function may ask of the run that calls it.
class NativeContext {
 public:
  // Counts `n` operations against the run's limit; false once the limit is passed (the
  // function should return at once; the run then fails with TooManyOperations).
  bool charge(std::uint64_t n);
  // Counts `units` of work, 64 to an operation, as the engine counts its own (a function that
  // reads or writes many values charges each of them a fraction of an operation).
  bool charge_work(std::uint64_t units);
  // A new array value of `len` elements charged to the run; a unit value when that passes
  // the array or live-data limit (the run then fails with that error).
  Value make_array(Array elements);

 private:
  friend struct detail::Run;
  explicit NativeContext(detail::Run& run) : run_(run) {}
  detail::Run& run_;
};

using NativeFn = std::function<Value(NativeContext& ctx, std::span<const Value> args)>;

// One variable of the scope a program runs in.
struct Variable {
  std::string name;
  Value value;
};

class Engine {
 public:
  explicit Engine(Limits limits = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Registers `fn` under `name` for exactly these argument types; a call whose arguments do
  // not match any registration of the name fails with "Function not found: …". Natives are
  // chosen before the built-in library and after the script's own functions.
  void register_fn(std::string name, std::initializer_list<Type> args, NativeFn fn);
  // Where print() sends its text; by default it is dropped. debug() lines go to the log sink.
  void on_print(std::function<void(std::string_view)> sink);

  [[nodiscard]] std::expected<Program, Error> compile(std::string_view source) const;
  // Runs the program's statements with `scope` as its global variables, pushed in order. A
  // top-level return or an exit ends the run normally.
  [[nodiscard]] std::expected<void, Error> run(const Program& program, std::vector<Variable> scope);

  struct Impl;  // opaque: the natives, the print sink and the limits

 private:
  std::unique_ptr<Impl> d_;
};

}  // namespace script_lang
