// The tree evaluator: one Run per call of Engine::run, with its variable stack, its operation
// count and its live-data account. Errors unwind as a Failure and become the run's Error.
#include <algorithm>
#include <cmath>
#include <limits>

#include <log_sink/log_sink.hpp>
#include <unicode_text/unicode_text.hpp>

#include "internal.hpp"

namespace script_lang {

namespace detail {

[[noreturn]] void fail(ErrorKind kind, std::string description, std::uint32_t line, std::uint32_t position) {
  throw Failure{Error{kind, std::move(description), line, position}};
}

}  // namespace detail

std::string Error::text() const {
  std::string out = kind == ErrorKind::Syntax ? "Syntax error: " + description : description;
  if (line > 0) out += " (line " + std::to_string(line) + ", position " + std::to_string(position) + ")";
  return out;
}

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

namespace {

// The evaluator's own recursion (expressions, statements and calls together) stops here: the
// tree's height and the call depth are bounded separately, but their product is not.
constexpr std::size_t kMaxEvalDepth = 2048;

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

bool is_number(const Value& v) { return v.is_int() || v.is_float(); }
double num(const Value& v) { return v.is_int() ? static_cast<double>(v.as_int()) : v.as_float(); }

}  // namespace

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

  // ---- helpers ------------------------------------------------------------------------------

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

  static std::uint64_t size_of(const Value& v) {
    if (v.is_string()) return v.as_string().size();
    if (v.is_array()) return v.as_array().size();
    if (v.is_map()) return v.as_map().size();
    return 0;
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

  Slot* find_slot(int name) {
    for (std::size_t i = slots.size(); i-- > frame_base;)
      if (slots[i].name == name) return &slots[i];
    return nullptr;
  }

  Slot& var_slot(const Node* n) {
    Slot* s = find_slot(n->name);
    if (!s) error_at(n, "Variable not found: " + prog.names[n->name]);
    return *s;
  }

  // ---- statements ---------------------------------------------------------------------------

  // The statements of a block in a scope of their own; `out` takes the block's value.
  Flow exec_block(const Node* b, Value* out) {
    DepthGuard g(*this, b);
    const std::size_t saved = slots.size();
    Flow f = Flow::Normal;
    const std::size_t n = b->kids.size();
    for (std::size_t i = 0; i < n; ++i) {
      const Node* s = b->kids[i];
      const bool want = out && b->flag && i + 1 == n;
      f = exec(s, want ? out : nullptr);
      if (f != Flow::Normal) break;
    }
    slots.resize(saved);
    return f;
  }

  Flow exec(const Node* s, Value* out) {
    DepthGuard g(*this, s);
    tick(s);
    switch (s->kind) {
      case NodeKind::ExprStmt: {
        const Node* e = s->kids[0];
        if (e->kind == NodeKind::If) return exec_if(e, out);
        if (e->kind == NodeKind::Block) return exec_block(e, out);
        if (out) {
          *out = eval(e);
        } else {
          eval(e);
        }
        return Flow::Normal;
      }
      case NodeKind::Let: {
        Value v = s->kids.empty() ? Value() : eval(s->kids[0]);
        slots.emplace_back(s->name, s->flag, std::move(v), nullptr);
        return Flow::Normal;
      }
      case NodeKind::Assign: assign(s); return Flow::Normal;
      case NodeKind::While: {
        const std::size_t saved = slots.size();
        for (;;) {
          tick(s);
          if (!truth(eval(s->kids[0]), s->kids[0])) return Flow::Normal;
          const Flow f = loop_body(s->kids[1], saved);
          if (f == Flow::Break) return Flow::Normal;
          if (f == Flow::Return || f == Flow::Exit) return f;
        }
      }
      case NodeKind::Loop: {
        const std::size_t saved = slots.size();
        for (;;) {
          tick(s);
          const Flow f = loop_body(s->kids[0], saved);
          if (f == Flow::Break) return Flow::Normal;
          if (f == Flow::Return || f == Flow::Exit) return f;
        }
      }
      case NodeKind::For: return exec_for(s);
      case NodeKind::Break: return Flow::Break;
      case NodeKind::Continue: return Flow::Continue;
      case NodeKind::Return: ret = s->kids.empty() ? Value() : eval(s->kids[0]); return Flow::Return;
      case NodeKind::Exit:
        if (!s->kids.empty()) eval(s->kids[0]);
        return Flow::Exit;
      case NodeKind::Throw: {
        const Value v = s->kids.empty() ? Value() : eval(s->kids[0]);
        error_at(s, v.is_unit() ? std::string("Runtime error") : "Runtime error: " + v.to_text());
      }
      case NodeKind::Import: {
        const Value v = eval(s->kids[0]);
        if (!v.is_string())
          error_at(s->kids[0], "Module name must be a string, found " + std::string(type_name(v.type())));
        error_at(s, "Module not found: " + v.as_string());
      }
      default: {
        if (out) {
          *out = eval(s);
        } else {
          eval(s);
        }
        return Flow::Normal;
      }
    }
  }

  // One turn of a loop's body; a break or continue thrown from inside an expression lands
  // here, with the variable stack put back.
  Flow loop_body(const Node* body, std::size_t saved) {
    try {
      return exec_block(body, nullptr);
    } catch (const FlowSignal& sig) {
      if (sig.flow != Flow::Break && sig.flow != Flow::Continue) throw;
      slots.resize(saved);
      return sig.flow;
    }
  }

  Flow exec_for(const Node* s) {
    const bool is_range = s->kids[0]->kind == NodeKind::Range;
    const Value src = is_range ? Value() : eval(s->kids[0]);
    const Node* body = s->kids[1];
    const int index_name = s->lit.is_int() ? static_cast<int>(s->lit.as_int()) : -1;
    const std::size_t saved = slots.size();
    slots.emplace_back(s->name, false, Value(), nullptr);
    if (index_name >= 0) slots.emplace_back(index_name, false, Value(), nullptr);
    Flow result = Flow::Normal;
    auto turn = [&](Value v, std::int64_t i) {
      tick(s);
      // Each turn binds fresh variables: a closure made in one turn keeps that turn's value.
      slots.resize(saved);
      slots.emplace_back(s->name, false, std::move(v), nullptr);
      if (index_name >= 0) slots.emplace_back(index_name, false, Value(i), nullptr);
      const Flow f = loop_body(body, slots.size());
      if (f == Flow::Break) return false;
      if (f == Flow::Return || f == Flow::Exit) {
        result = f;
        return false;
      }
      return true;
    };
    if (is_range) {
      const Value a = eval(s->kids[0]->kids[0]);
      const Value b = eval(s->kids[0]->kids[1]);
      if (!a.is_int() || !b.is_int()) error_at(s->kids[0], "A range's bounds must be integers");
      const std::int64_t from = a.as_int(), to = b.as_int();
      const bool inclusive = s->kids[0]->flag;
      for (std::int64_t i = from; inclusive ? i <= to : i < to; ++i) {
        if (!turn(Value(i), i - from)) break;
        if (i == std::numeric_limits<std::int64_t>::max()) break;
      }
    } else if (src.is_array()) {
      const Array& arr = src.as_array();
      for (std::size_t i = 0; i < arr.size(); ++i)
        if (!turn(arr[i], static_cast<std::int64_t>(i))) break;
    } else {
      error_at(s->kids[0], "Cannot iterate over " + std::string(type_name(src.type())));
    }
    slots.resize(saved);
    return result;
  }

  Flow exec_if(const Node* n, Value* out) {
    const std::size_t pairs = n->kids.size() / 2;
    for (std::size_t i = 0; i < pairs; ++i) {
      tick(n->kids[2 * i]);
      if (truth(eval(n->kids[2 * i]), n->kids[2 * i])) return exec_block(n->kids[2 * i + 1], out);
    }
    if (n->flag) return exec_block(n->kids.back(), out);
    if (out) *out = Value();
    return Flow::Normal;
  }

  static bool truth(const Value& v, const Node* at) {
    if (!v.is_bool()) error_at(at, "Expecting a boolean condition, found " + std::string(type_name(v.type())));
    return v.as_bool();
  }

  // ---- assignment ---------------------------------------------------------------------------

  struct PathStep {
    bool prop;
    Value key;
    const Node* at;
  };

  void assign(const Node* s) {
    const Node* target = s->kids[0];
    const auto op = static_cast<BinOp>(s->op);
    // Evaluate first (the right side, then the indexes, left to right), then reach the
    // place: nothing runs while a reference into the variables is held.
    Value rhs = eval(s->kids[1]);
    std::vector<PathStep> path;
    const Node* root = target;
    while (root->kind != NodeKind::Var) {
      path.push_back({root->kind == NodeKind::Prop, Value(), root});
      root = root->kids[0];
    }
    std::reverse(path.begin(), path.end());
    for (PathStep& p : path) p.key = p.prop ? Value::string(p.at->keys[0]) : eval(p.at->kids[1]);
    Slot& slot = var_slot(root);
    if (slot.is_const) error_at(root, "Cannot assign to the constant " + prog.names[root->name]);
    Value* place = &slot.value();
    Value* container = nullptr;
    for (PathStep& p : path) {
      container = place;
      place = element_mut(*place, p.key, p.at);
    }
    if (op == BinOp::None) {
      *place = std::move(rhs);
    } else if (op == BinOp::Add && place->is_string()) {
      const std::string more = rhs.to_text();
      work(more.size(), s);
      place->string_mut() += more;
      charge(*place, s);
    } else if (op == BinOp::Add && place->is_array() && rhs.is_array()) {
      work(size_of(rhs), s);
      Array& a = place->array_mut();
      const Array& b = rhs.as_array();
      a.insert(a.end(), b.begin(), b.end());
      charge(*place, s);
    } else {
      *place = binary(op, *place, rhs, s);
    }
    if (container) charge(*container, s);
  }

  // The element at `key` of `v` for changing (a new map entry is made).
  Value* element_mut(Value& v, const Value& key, const Node* at) {
    if (v.is_array()) {
      if (!key.is_int()) error_at(at, "Array index must be an integer, found " + std::string(type_name(key.type())));
      Array& a = v.array_mut();
      const std::size_t i = array_index(a.size(), key.as_int(), at);
      return &a[i];
    }
    if (v.is_map()) {
      if (!key.is_string()) error_at(at, "Map key must be a string, found " + std::string(type_name(key.type())));
      return &v.map_mut()[key.as_string()];
    }
    error_at(at, "Cannot change an element of " + std::string(type_name(v.type())));
  }

  static std::size_t array_index(std::size_t len, std::int64_t i, const Node* at) {
    const std::int64_t n = static_cast<std::int64_t>(len);
    const std::int64_t j = i < 0 ? i + n : i;
    if (j < 0 || j >= n)
      error_at(at, "Array index " + std::to_string(i) + " out of bounds: only " + std::to_string(len) + " elements");
    return static_cast<std::size_t>(j);
  }

  // ---- expressions --------------------------------------------------------------------------

  Value eval(const Node* n) {
    DepthGuard g(*this, n);
    tick(n);
    switch (n->kind) {
      case NodeKind::Lit: return n->lit;
      case NodeKind::Var: return var_slot(n).value();
      case NodeKind::ArrayLit: {
        Array a;
        a.reserve(n->kids.size());
        for (const Node* k : n->kids) a.push_back(eval(k));
        return new_array(std::move(a), n);
      }
      case NodeKind::MapLit: {
        Map m;
        for (std::size_t i = 0; i < n->kids.size(); ++i) m[n->keys[i]] = eval(n->kids[i]);
        Value v = Value::map(std::move(m));
        charge(v, n);
        return v;
      }
      case NodeKind::Unary: return unary(n->op, eval(n->kids[0]), n);
      case NodeKind::Binary: {
        Value a = eval(n->kids[0]);
        Value b = eval(n->kids[1]);
        return binary(static_cast<BinOp>(n->op), a, b, n);
      }
      case NodeKind::And: {
        if (!logic(eval(n->kids[0]), n)) return Value(false);
        return Value(logic(eval(n->kids[1]), n));
      }
      case NodeKind::Or: {
        if (logic(eval(n->kids[0]), n)) return Value(true);
        return Value(logic(eval(n->kids[1]), n));
      }
      case NodeKind::Index: {
        const Node* t = n->kids[0];
        if (t->kind == NodeKind::Var) {
          // Indexed in place, without a copy of the variable's value; it is looked up after
          // the key, whose evaluation may move the variables.
          tick(t);
          const Value key = eval(n->kids[1]);
          return index(var_slot(t).value(), key, n);
        }
        const Value target = eval(t);
        return index(target, eval(n->kids[1]), n);
      }
      case NodeKind::Prop: {
        const Value target = eval(n->kids[0]);
        if (!target.is_map())
          error_at(n, "Property '" + n->keys[0] + "' not found on " + std::string(type_name(target.type())));
        const Map& m = target.as_map();
        auto it = m.find(n->keys[0]);
        return it == m.end() ? Value() : it->second;
      }
      case NodeKind::Call: return call(n);
      case NodeKind::MethodCall: return method_call(n);
      case NodeKind::Closure: return make_closure(n);
      case NodeKind::If:
      case NodeKind::Block: {
        Value out;
        const std::size_t saved = slots.size();
        const Flow f = n->kind == NodeKind::If ? exec_if(n, &out) : exec_block(n, &out);
        if (f != Flow::Normal) {
          slots.resize(saved);
          throw FlowSignal{f};
        }
        return out;
      }
      case NodeKind::Range: error_at(n, "A range can only be iterated by a for loop");
      default: error_at(n, "Not an expression");
    }
  }

  static bool logic(const Value& v, const Node* at) {
    if (!v.is_bool()) error_at(at, "Boolean operator expects a bool, found " + std::string(type_name(v.type())));
    return v.as_bool();
  }

  Value index(const Value& target, const Value& key, const Node* at) {
    if (target.is_array()) {
      if (!key.is_int()) error_at(at, "Array index must be an integer, found " + std::string(type_name(key.type())));
      const Array& a = target.as_array();
      return a[array_index(a.size(), key.as_int(), at)];
    }
    if (target.is_map()) {
      if (!key.is_string()) error_at(at, "Map key must be a string, found " + std::string(type_name(key.type())));
      const Map& m = target.as_map();
      auto it = m.find(key.as_string());
      return it == m.end() ? Value() : it->second;
    }
    if (target.is_string()) {
      if (!key.is_int()) error_at(at, "String index must be an integer, found " + std::string(type_name(key.type())));
      const std::string& s = target.as_string();
      work(s.size(), at);
      std::vector<std::pair<std::size_t, std::size_t>> chars;  // offset, length
      for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        const std::size_t len = std::max<std::size_t>(unicode_text::decode_utf8(s, i, cp), 1);
        chars.emplace_back(i, len);
        i += len;
      }
      const std::int64_t n = static_cast<std::int64_t>(chars.size());
      const std::int64_t j = key.as_int() < 0 ? key.as_int() + n : key.as_int();
      if (j < 0 || j >= n)
        error_at(at, "String index " + std::to_string(key.as_int()) + " out of bounds: only " +
                         std::to_string(chars.size()) + " characters");
      const auto [off, len] = chars[static_cast<std::size_t>(j)];
      return new_string(s.substr(off, len), at);
    }
    error_at(at, "Cannot index into " + std::string(type_name(target.type())));
  }

  Value unary(std::uint8_t op, const Value& v, const Node* at) {
    if (op == '!') {
      if (!v.is_bool()) error_at(at, "Function not found: ! (" + std::string(type_name(v.type())) + ")");
      return Value(!v.as_bool());
    }
    if (op == '+') {
      if (!is_number(v)) error_at(at, "Function not found: + (" + std::string(type_name(v.type())) + ")");
      return v;
    }
    if (v.is_int()) {
      if (v.as_int() == std::numeric_limits<std::int64_t>::min()) error_at(at, "Integer overflow: -" + v.to_text());
      return Value(-v.as_int());
    }
    if (v.is_float()) return Value(-v.as_float());
    error_at(at, "Function not found: - (" + std::string(type_name(v.type())) + ")");
  }

  [[noreturn]] static void no_operator(BinOp op, const Value& a, const Value& b, const Node* at) {
    static constexpr std::string_view kNames[] = {"", "+", "-", "*", "/", "%", "**", "==", "!=", "<", "<=", ">", ">="};
    error_at(at, "Function not found: " + std::string(kNames[static_cast<int>(op)]) + " (" +
                     std::string(type_name(a.type())) + ", " + std::string(type_name(b.type())) + ")");
  }

  static std::int64_t int_pow(std::int64_t base, std::int64_t exp, const Node* at) {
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
      if (e > 0 && __builtin_mul_overflow(b, b, &b))
        error_at(at, "Integer overflow: " + std::to_string(base) + " ** " + std::to_string(exp));
    }
    return result;
  }

  Value binary(BinOp op, const Value& a, const Value& b, const Node* at) {
    if (a.is_int() && b.is_int()) {
      const std::int64_t x = a.as_int(), y = b.as_int();
      std::int64_t r = 0;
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
          if (x == std::numeric_limits<std::int64_t>::min() && y == -1) overflow("/");
          return Value(x / y);
        case BinOp::Mod:
          if (y == 0) error_at(at, "Division by zero: " + std::to_string(x) + " % 0");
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
    if (op == BinOp::Eq || op == BinOp::Ne) {
      work(std::min(size_of(a), size_of(b)), at);
      return Value(equal(a, b) == (op == BinOp::Eq));
    }
    if (op == BinOp::Add && (a.is_string() || b.is_string())) {
      std::string s = a.to_text();
      s += b.to_text();
      work(s.size(), at);
      return new_string(std::move(s), at);
    }
    if (op == BinOp::Add && a.is_array() && b.is_array()) {
      work(size_of(a) + size_of(b), at);
      Array r = a.as_array();
      r.insert(r.end(), b.as_array().begin(), b.as_array().end());
      return new_array(std::move(r), at);
    }
    if (a.is_string() && b.is_string()) {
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

  // ---- functions ----------------------------------------------------------------------------

  Value make_closure(const Node* n) {
    auto* body = new FnBody;
    body->def = n->fn;
    Value v(Type::Fn, body);
    for (int name : n->fn->captures) {
      Slot* s = find_slot(name);
      if (!s) continue;  // a function's name, or a variable the closure never reaches
      if (!s->cell) {
        cells.push_back(std::make_unique<Cell>());
        s->cell = cells.back().get();
        s->cell->v = std::move(s->v);
        budget.live += sizeof(Cell) + sizeof(void*);
      }
      body->captured.emplace_back(name, s->cell);
    }
    charge(v, n);
    return v;
  }

  // Calls a script function or closure with its arguments (moved from).
  Value call_script(const FnDef* def, const FnBody* closure, std::span<Value> args, const Node* at) {
    if (args.size() != def->params.size())
      error_at(at, "Function expects " + std::to_string(def->params.size()) + " arguments, given " +
                       std::to_string(args.size()));
    if (call_depth >= limits.max_call_depth)
      error_at(at, "Stack overflow: more than " + std::to_string(limits.max_call_depth) + " nested calls");
    tick(at);
    ++call_depth;
    const std::size_t saved_base = frame_base;
    const std::size_t base = slots.size();
    if (closure)
      for (const auto& [name, cell] : closure->captured) slots.emplace_back(name, false, Value(), cell);
    for (std::size_t i = 0; i < args.size(); ++i)
      slots.emplace_back(def->params[i], false, std::move(args[i]), nullptr);
    frame_base = base;
    Value out;
    Flow f;
    try {
      f = exec_block(def->body, &out);
    } catch (const FlowSignal& sig) {
      f = sig.flow;
    }
    slots.resize(base);
    frame_base = saved_base;
    --call_depth;
    switch (f) {
      case Flow::Return: out = std::move(ret); break;
      case Flow::Exit: throw FlowSignal{Flow::Exit};
      case Flow::Break:
      case Flow::Continue: error_at(at, "break or continue outside a loop");
      default: break;
    }
    return out;
  }

  Value call_value(const Value& f, std::span<Value> args, const Node* at) {
    if (!f.is_fn()) error_at(at, "Not a function: " + std::string(type_name(f.type())));
    const auto* body = static_cast<const FnBody*>(f.heap());
    return call_script(body->def, body, args, at);
  }

  std::string signature(std::string_view name, std::span<const Value> args) {
    std::string s = "Function not found: " + std::string(name) + " (";
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i) s += ", ";
      s += type_name(args[i].type());
    }
    return s + ")";
  }

  // By the name: the script's own function of that arity, a native of exactly these types,
  // the library, and last a variable holding a closure.
  Value invoke(int name, std::span<Value> args, const Node* at) {
    const Callee& c = callees[name];
    for (const FnDef* f : c.script)
      if (f->params.size() == args.size()) return call_script(f, nullptr, args, at);
    for (const NativeEntry* nat : c.natives) {
      if (nat->args.size() != args.size()) continue;
      bool match = true;
      for (std::size_t i = 0; i < args.size() && match; ++i) match = nat->args[i] == args[i].type();
      if (!match) continue;
      tick(at);
      NativeContext ctx(*this);
      Value out = nat->fn(ctx, std::span<const Value>(args.data(), args.size()));
      check_budget(at);
      charge(out, at);
      return out;
    }
    if (c.builtin != Builtin::None) return builtin(c.builtin, name, args, at);
    if (Slot* s = find_slot(name); s && s->value().is_fn()) {
      const Value f = s->value();
      return call_value(f, args, at);
    }
    error_at(at, signature(prog.names[name], args));
  }

  Value call(const Node* n) {
    std::vector<Value> args;
    args.reserve(n->kids.size());
    for (const Node* k : n->kids) args.push_back(eval(k));
    return invoke(n->name, args, n);
  }

  static bool mutates(Builtin b) { return b == Builtin::Push || b == Builtin::Pop; }

  Value method_call(const Node* n) {
    const Node* target = n->kids[0];
    const Callee& c = callees[n->name];
    std::vector<Value> args(n->kids.size());
    const bool in_place = c.script.empty() && c.natives.empty() && mutates(c.builtin) && assignable(target);
    if (!in_place) args[0] = eval(target);
    for (std::size_t i = 1; i < n->kids.size(); ++i) args[i] = eval(n->kids[i]);
    if (!in_place) {
      if (c.builtin == Builtin::Call && args[0].is_fn() && c.script.empty()) {
        const Value f = args[0];
        return call_value(f, std::span<Value>(args).subspan(1), n);
      }
      return invoke(n->name, args, n);
    }
    // push and pop change the variable itself: it is moved into the call and back, so its
    // body stays unshared and is not copied.
    Value* place = place_of(target);
    args[0] = std::move(*place);
    Value out = builtin(c.builtin, n->name, args, n);
    *place = std::move(args[0]);
    return out;
  }

  static bool assignable(const Node* e) {
    while (e->kind == NodeKind::Index || e->kind == NodeKind::Prop) e = e->kids[0];
    return e->kind == NodeKind::Var;
  }

  // The place an assignable expression names; evaluates the indexes along the way first.
  Value* place_of(const Node* target) {
    std::vector<std::pair<const Node*, Value>> path;
    const Node* root = target;
    while (root->kind != NodeKind::Var) {
      path.emplace_back(root, Value());
      root = root->kids[0];
    }
    std::reverse(path.begin(), path.end());
    for (auto& [at, key] : path) key = at->kind == NodeKind::Prop ? Value::string(at->keys[0]) : eval(at->kids[1]);
    Slot& slot = var_slot(root);
    if (slot.is_const) error_at(root, "Cannot change the constant " + prog.names[root->name]);
    Value* place = &slot.value();
    for (auto& [at, key] : path) place = element_mut(*place, key, at);
    return place;
  }

  Value builtin(Builtin b, int name, std::span<Value> args, const Node* at);
};

// ---- the library ------------------------------------------------------------------------------

namespace {

double to_f(const Value& v) { return num(v); }

}  // namespace

Value Run::builtin(Builtin b, int name, std::span<Value> args, const Node* at) {
  const std::size_t n = args.size();
  auto not_found = [&]() -> Value { error_at(at, signature(prog.names[name], args)); };
  auto fn_arity = [&](const Value& f) -> std::size_t {
    return static_cast<const FnBody*>(f.heap())->def->params.size();
  };
  auto math1 = [&](double (*f)(double)) -> Value {
    if (n != 1 || !is_number(args[0])) return not_found();
    return Value(f(to_f(args[0])));
  };
  switch (b) {
    case Builtin::Print: {
      if (n != 1) return not_found();
      const std::string text = args[0].to_text();
      work(text.size(), at);
      if (eng.print) eng.print(text);
      return Value();
    }
    case Builtin::Debug: {
      if (n != 1) return not_found();
      const std::string text = args[0].to_debug();
      work(text.size(), at);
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
        work(args[0].as_string().size(), at);
        len = unicode_text::char_count(args[0].as_string());
      } else if (args[0].is_map()) {
        len = args[0].as_map().size();
      } else {
        return not_found();
      }
      return b == Builtin::Len ? Value(static_cast<std::int64_t>(len)) : Value(len == 0);
    }
    case Builtin::Push: {
      if (n != 2 || !args[0].is_array()) return not_found();
      args[0].array_mut().push_back(std::move(args[1]));
      charge(args[0], at);
      return Value();
    }
    case Builtin::Pop: {
      if (n != 1 || !args[0].is_array()) return not_found();
      Array& a = args[0].array_mut();
      if (a.empty()) return Value();
      Value last = std::move(a.back());
      a.pop_back();
      charge(args[0], at);
      return last;
    }
    case Builtin::Map:
    case Builtin::Filter: {
      if (n != 2 || !args[0].is_array() || !args[1].is_fn()) return not_found();
      const Value src = args[0];
      const Value f = args[1];
      const std::size_t arity = fn_arity(f);
      if (arity != 1 && arity != 2) error_at(at, "The function for " + prog.names[name] + " takes 1 or 2 parameters");
      const Array& a = src.as_array();
      Array out;
      if (b == Builtin::Map) out.reserve(a.size());
      Value call_args[2];
      for (std::size_t i = 0; i < a.size(); ++i) {
        call_args[0] = a[i];
        call_args[1] = Value(static_cast<std::int64_t>(i));
        Value r = call_value(f, std::span<Value>(call_args, arity), at);
        if (b == Builtin::Map) {
          out.push_back(std::move(r));
        } else {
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
      work(size_of(args[0]), at);
      if (args[0].is_array()) {
        for (const Value& e : args[0].as_array())
          if (equal(e, args[1])) return Value(true);
        return Value(false);
      }
      if (args[0].is_string() && args[1].is_string())
        return Value(args[0].as_string().find(args[1].as_string()) != std::string::npos);
      if (args[0].is_map() && args[1].is_string()) return Value(args[0].as_map().contains(args[1].as_string()));
      return not_found();
    }
    case Builtin::Abs: {
      if (n != 1) return not_found();
      if (args[0].is_int()) {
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
      if (n == 2 && is_number(args[0]) && is_number(args[1]))
        return Value(std::log(to_f(args[0])) / std::log(to_f(args[1])));
      return math1([](double x) { return std::log10(x); });
    }
    case Builtin::Floor: return math1([](double x) { return std::floor(x); });
    case Builtin::Ceil: return math1([](double x) { return std::ceil(x); });
    case Builtin::Round: return math1([](double x) { return std::round(x); });
    case Builtin::Min:
    case Builtin::Max: {
      if (n != 2 || !is_number(args[0]) || !is_number(args[1])) return not_found();
      const bool first = b == Builtin::Min ? !(num(args[1]) < num(args[0])) : !(num(args[1]) > num(args[0]));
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

}  // namespace detail

// ---- the public face ------------------------------------------------------------------------------

bool NativeContext::charge(std::uint64_t n) {
  run_.ops += n;
  return run_.used() <= run_.limits.max_operations;
}

Value NativeContext::make_array(Array elements) {
  Value v = Value::array(std::move(elements));
  detail::Heap* h = v.heap();
  h->budget = &run_.budget;
  if (!detail::recharge(*h, Type::Array)) return Value();
  return v;
}

Program::Program() = default;
Program::~Program() = default;
Program::Program(Program&&) noexcept = default;
Program& Program::operator=(Program&&) noexcept = default;
bool Program::uses(std::string_view name) const { return p_ && p_->find(name) >= 0; }

Engine::Engine(Limits limits) : d_(std::make_unique<Impl>()) { d_->limits = limits; }
Engine::~Engine() = default;

void Engine::register_fn(std::string name, std::initializer_list<Type> args, NativeFn fn) {
  d_->natives.push_back(NativeEntry{std::move(name), std::vector<Type>(args), std::move(fn)});
}

void Engine::on_print(std::function<void(std::string_view)> sink) { d_->print = std::move(sink); }

std::expected<Program, Error> Engine::compile(std::string_view source) const {
  try {
    Program p;
    p.p_ = detail::parse(source, d_->limits);
    return p;
  } catch (const detail::Failure& f) {
    return std::unexpected(f.error);
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error{ErrorKind::Syntax, "Out of memory", 0, 0});
  }
}

std::expected<void, Error> Engine::run(const Program& program, std::vector<Variable> scope) {
  if (!program.p_) return std::unexpected(Error{ErrorKind::Runtime, "No program", 0, 0});
  const detail::Program& prog = *program.p_;
  try {
    detail::Run r(prog, *d_);
    for (Variable& v : scope) {
      const int id = prog.find(v.name);
      r.slots.emplace_back(id, false, std::move(v.value), nullptr);
    }
    detail::Flow f = detail::Flow::Normal;
    try {
      f = r.exec_block(prog.main, nullptr);
    } catch (const detail::FlowSignal& sig) {
      f = sig.flow;
    }
    // A return or an exit ends the script normally.
    if (f == detail::Flow::Break || f == detail::Flow::Continue)
      return std::unexpected(Error{ErrorKind::Runtime, "break or continue outside a loop", 0, 0});
    return {};
  } catch (const detail::Failure& f) {
    return std::unexpected(f.error);
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error{ErrorKind::Runtime, "Out of memory", 0, 0});
  }
}

}  // namespace script_lang
