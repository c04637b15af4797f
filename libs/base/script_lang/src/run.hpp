#pragma once
// A run's state, shared by the evaluator's parts: the tree walk (eval.cpp), the operators
// (operators.cpp) and the library (library.cpp). The accounting of the run's limits is kept
// inline here, as every step of the walk charges it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unicode_text/unicode_text.hpp>

#include "internal.hpp"

namespace script_lang {

struct NativeEntry {
  std::string name;
  std::vector<Type> args;
  NativeFn fn;
};

struct Engine::Impl {
  Limits limits;
  std::vector<NativeEntry> natives;
  std::function<void(std::string_view)> print;
};

namespace detail {

// The evaluator's own recursion (expressions, statements and calls together) stops here: the
// tree's height and the call depth are bounded separately, but their product is not.
constexpr std::size_t kMaxEvalDepth = 2048;

// Characters of a thrown value's text that its error quotes: enough for a message, not a
// whole megabyte to lay out.
constexpr std::size_t kThrownChars = 200;

enum class Builtin : std::uint8_t {
  None,
  Print,
  Debug,
  Len,
  IsEmpty,
  Push,
  Pop,
  Map,
  Filter,
  Reduce,
  Contains,
  Abs,
  Sqrt,
  Exp,
  Ln,
  Log,
  Floor,
  Ceil,
  Round,
  Min,
  Max,
  ToFloat,
  ToInt,
  IsNan,
  IsFinite,
  Call,
};

constexpr std::pair<std::string_view, Builtin> kBuiltins[] = {
    {"print", Builtin::Print},       {"debug", Builtin::Debug},   {"len", Builtin::Len},
    {"is_empty", Builtin::IsEmpty},  {"push", Builtin::Push},     {"pop", Builtin::Pop},
    {"map", Builtin::Map},           {"filter", Builtin::Filter}, {"reduce", Builtin::Reduce},
    {"contains", Builtin::Contains}, {"abs", Builtin::Abs},       {"sqrt", Builtin::Sqrt},
    {"exp", Builtin::Exp},           {"ln", Builtin::Ln},         {"log", Builtin::Log},
    {"floor", Builtin::Floor},       {"ceil", Builtin::Ceil},     {"round", Builtin::Round},
    {"min", Builtin::Min},           {"max", Builtin::Max},       {"to_float", Builtin::ToFloat},
    {"to_int", Builtin::ToInt},      {"is_nan", Builtin::IsNan},  {"is_finite", Builtin::IsFinite},
    {"call", Builtin::Call},
};

enum class Flow : std::uint8_t { Normal, Break, Continue, Return, Exit };

// A break, continue, return or exit met inside an expression (an if or a block used as a
// value) travels to its loop, function or run as this.
struct FlowSignal {
  Flow flow;
};

struct Slot {
  int name = -1;
  bool is_const = false;
  Value v;
  Cell* cell = nullptr;  // set once a closure captured the variable
  Value& value() { return cell ? cell->v : v; }
};

struct Callee {
  std::vector<const FnDef*> script;
  std::vector<const NativeEntry*> natives;
  Builtin builtin = Builtin::None;
};

inline bool is_number(const Value& v) { return v.is_int() || v.is_float(); }
inline double num(const Value& v) { return v.is_int() ? static_cast<double>(v.as_int()) : v.as_float(); }

struct Run {
  Run(const Program& p, Engine::Impl& e) : prog(p), eng(e), limits(e.limits) {
    budget.max = limits.max_live_bytes;
    budget.max_string = limits.max_string_len;
    budget.max_array = limits.max_array_len;
    slots.reserve(256);
    callees.resize(prog.names.size());
    for (const FnDef* f : prog.globals) callees[f->name].script.push_back(f);
    for (const NativeEntry& n : eng.natives) {
      const int id = prog.find(n.name);
      if (id >= 0) callees[id].natives.push_back(&n);
    }
    for (const auto& [name, b] : kBuiltins) {
      const int id = prog.find(name);
      if (id >= 0) callees[id].builtin = b;
    }
  }

  ~Run() {
    // Values first (they may hold closures), then the cells, emptied before any is freed.
    slots.clear();
    for (auto& c : cells) c->v = Value();
    cells.clear();
  }

  const Program& prog;
  Engine::Impl& eng;
  const Limits& limits;
  Budget budget;
  std::uint64_t ops = 0;
  std::vector<Slot> slots;
  std::size_t frame_base = 0;
  std::size_t call_depth = 0;
  std::size_t eval_depth = 0;
  std::vector<Callee> callees;
  std::vector<std::unique_ptr<Cell>> cells;
  Value ret;  // the value of the last return

  // ---- limits and variables --------------------------------------------------------------------

  [[noreturn]] static void error_at(const Node* at, std::string what) {
    fail(ErrorKind::Runtime, std::move(what), at ? at->line : 0, at ? at->position : 0);
  }

  std::uint64_t used() const { return ops + work_ops(budget.work); }

  void tick(const Node* at) {
    ++ops;
    if (used() > limits.max_operations) too_many(at);
  }

  [[noreturn]] static void too_many(const Node* at) {
    fail(ErrorKind::TooManyOperations, "Too many operations", at->line, at->position);
  }

  void check_budget(const Node* at) {
    if (budget.exceeded) error_at(at, budget.what);
    if (used() > limits.max_operations) too_many(at);
  }

  // Charges engine work proportional to a value's size and stops the run past the limit.
  void work(std::uint64_t values, const Node* at) {
    budget.work += values;
    if (used() > limits.max_operations) too_many(at);
  }

  // A walk over values charged to this run: its work counts against the operation limit, and
  // a text stops once it is sure to pass the string limit (characters never take more than
  // four bytes).
  // A walker for a piece of text only stops the walk (with Enough) where the text is long enough.
  struct Enough {};
  struct RunWalker final : Walker {
    Run& r;
    const Node* at;
    std::size_t max_chars;
    bool piece;
    std::size_t max_bytes;
    std::size_t seen = 0;
    RunWalker(Run& run, const Node* node, std::size_t chars, bool only_piece = false)
        : r(run),
          at(node),
          max_chars(chars),
          piece(only_piece),
          max_bytes(chars > SIZE_MAX / 4 ? SIZE_MAX : chars * 4) {}
    void charge(std::uint64_t units) override { r.work(units, at); }
    void wrote(std::size_t bytes) override {
      r.work(bytes - seen, at);
      seen = bytes;
      if (bytes <= max_bytes) return;
      if (piece) throw Enough{};
      error_at(at, string_limit_text(max_chars));
    }
  };

  // The text of `v` as print (or, with `debug`, debug) shows it, at most a string's length.
  std::string text_of(const Value& v, bool debug, const Node* at) {
    std::string out;
    RunWalker w(*this, at, limits.max_string_len);
    append_text(out, v, debug, w);
    if (out.size() > limits.max_string_len) {
      work(out.size(), at);
      if (unicode_text::char_count(out) > limits.max_string_len) error_at(at, string_limit_text(limits.max_string_len));
    }
    return out;
  }

  // The first `max_chars` characters of the text of `v`, for an error to quote: the walk ends
  // there.
  std::string text_piece(const Value& v, std::size_t max_chars, const Node* at) {
    std::string out;
    RunWalker w(*this, at, max_chars, true);
    try {
      append_text(out, v, false, w);
    } catch (const Enough&) {}
    return excerpt(out, max_chars);
  }

  bool equals(const Value& a, const Value& b, const Node* at) {
    RunWalker w(*this, at, limits.max_string_len);
    return equal(a, b, w);
  }

  static std::uint64_t size_of(const Value& v) {
    if (v.is_string()) return v.as_string().size();
    if (v.is_array()) return v.as_array().size();
    if (v.is_map()) return v.as_map().size();
    return 0;
  }

  // Before a change of `v` in place: a shared body is copied first, and that copy is work
  // (also of a body the run did not make, such as a series of the scope).
  void before_change(const Value& v, const Node* at) {
    const Heap* h = v.heap();
    if (h && h->refs > 1) work(copy_work(*h, v.type()), at);
  }

  // Charges a new or changed body; fails the run when that passes a limit.
  void charge(const Value& v, const Node* at) {
    Heap* h = v.heap();
    if (!h) return;
    if (!h->budget) h->budget = &budget;
    if (!recharge(*h, v.type())) error_at(at, budget.what);
  }

  Value new_string(std::string s, const Node* at) {
    Value v = Value::string(std::move(s));
    charge(v, at);
    return v;
  }
  Value new_array(Array a, const Node* at) {
    Value v = Value::array(std::move(a));
    charge(v, at);
    return v;
  }

  struct DepthGuard {
    Run& r;
    DepthGuard(Run& run, const Node* at) : r(run) {
      if (++r.eval_depth > kMaxEvalDepth) {
        --r.eval_depth;
        error_at(at, "Stack overflow: the script nests too deeply");
      }
    }
    ~DepthGuard() { --r.eval_depth; }
  };

  // The variables are searched from the newest: a scope of very many of them makes every
  // lookup long, so the slots passed count as work.
  Slot* find_slot(int name) {
    for (std::size_t i = slots.size(); i-- > frame_base;) {
      if (slots[i].name == name) {
        budget.work += slots.size() - i;
        return &slots[i];
      }
    }
    budget.work += slots.size() - frame_base;
    return nullptr;
  }

  Slot& var_slot(const Node* n) {
    Slot* s = find_slot(n->name);
    if (!s) error_at(n, "Variable not found: " + excerpt(prog.names[n->name]));
    return *s;
  }

  // ---- statements (eval.cpp) ---------------------------------------------------------------

  Flow exec_block(const Node* b, Value* out);
  Flow exec(const Node* s, Value* out);
  Flow loop_body(const Node* body, std::size_t saved);
  Flow exec_for(const Node* s);
  Flow exec_if(const Node* n, Value* out);
  static bool truth(const Value& v, const Node* at);

  // ---- assignment (eval.cpp) ---------------------------------------------------------------

  struct PathStep {
    bool prop;
    Value key;
    const Node* at;
  };

  void assign(const Node* s);
  Value* element_mut(Value& v, const Value& key, const Node* at);
  static std::size_t array_index(std::size_t len, std::int64_t i, const Node* at);

  // ---- expressions (eval.cpp) --------------------------------------------------------------

  Value eval(const Node* n);
  static bool logic(const Value& v, const Node* at);
  Value index(const Value& target, const Value& key, const Node* at);

  // ---- operators (operators.cpp) ----------------------------------------------------------

  Value unary(std::uint8_t op, const Value& v, const Node* at);
  [[noreturn]] static void no_operator(BinOp op, const Value& a, const Value& b, const Node* at);
  static std::int64_t int_pow(std::int64_t base, std::int64_t exp, const Node* at);
  Value binary(BinOp op, const Value& a, const Value& b, const Node* at);

  // ---- functions (eval.cpp) ----------------------------------------------------------------

  Value make_closure(const Node* n);
  Value call_script(const FnDef* def, const FnBody* closure, std::span<Value> args, const Node* at);
  Value call_value(const Value& f, std::span<Value> args, const Node* at);
  std::string signature(std::string_view name, std::span<const Value> args);
  Value invoke(int name, std::span<Value> args, const Node* at);
  Value call(const Node* n);
  Value method_call(const Node* n);
  static bool assignable(const Node* e);
  Value* place_of(const Node* target);

  // ---- the library (library.cpp) ----------------------------------------------------------

  Value builtin(Builtin b, int name, std::span<Value> args, const Node* at);
};

}  // namespace detail
}  // namespace script_lang
