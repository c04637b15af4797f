// The tree walk: one Run per call of Engine::run walks the program's statements, assignments,
// expressions and calls, with its variable stack, its operation count and its live-data
// account. Errors unwind as a Failure and become the run's Error.
#include <algorithm>
#include <limits>

#include <unicode_text/unicode_text.hpp>

#include "run.hpp"

namespace script_lang::detail {

// ---- statements ---------------------------------------------------------------------------

// The statements of a block in a scope of their own; `out` takes the block's value.
Flow Run::exec_block(const Node* b, Value* out) {
  // Runs the statements until one gives a flow other than Normal, then drops the variables they
  // declared. Only the last statement of a block whose flag is set writes to out; otherwise out
  // keeps what the caller put there, which is why eval and call_script pass a fresh unit value.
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
  // An exception skips this line, so whoever catches a FlowSignal and goes on running must cut the
  // stack back itself, as loop_body and call_script do.
  slots.resize(saved);
  return f;
}

Flow Run::exec(const Node* s, Value* out) {
  DepthGuard g(*this, s);
  tick(s);
  switch (s->kind) {
    case NodeKind::ExprStmt: {
      const Node* e = s->kids[0];
      // An if or a block used as a statement bypasses eval, so a break, continue or return inside
      // it comes back as a plain Flow. Through eval the same flow would have to be thrown.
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
      // The value is computed before the slot exists, so in "let x = x + 1" the right side reads
      // the earlier x.
      Value v = s->kids.empty() ? Value() : eval(s->kids[0]);
      slots.emplace_back(s->name, s->flag, std::move(v), nullptr);
      return Flow::Normal;
    }
    case NodeKind::Assign: assign(s); return Flow::Normal;
    case NodeKind::While: {
      const std::size_t saved = slots.size();
      for (;;) {
        // Counted per turn, besides the one tick for the statement itself. A Continue from the
        // body needs no case of its own: it falls through to the next test of the condition.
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
        // An empty body has no statements to count, so this tick is what makes "loop {}" reach the
        // operation limit.
        tick(s);
        const Flow f = loop_body(s->kids[0], saved);
        if (f == Flow::Break) return Flow::Normal;
        if (f == Flow::Return || f == Flow::Exit) return f;
      }
    }
    case NodeKind::For: return exec_for(s);
    case NodeKind::Break: return Flow::Break;
    case NodeKind::Continue: return Flow::Continue;
    // The value waits in ret while the flow travels outward, since neither Flow nor FlowSignal
    // carries one; call_script picks it up.
    case NodeKind::Return: ret = s->kids.empty() ? Value() : eval(s->kids[0]); return Flow::Return;
    case NodeKind::Exit:
      // The operand is evaluated for its effects and errors only; its value is dropped.
      if (!s->kids.empty()) eval(s->kids[0]);
      return Flow::Exit;
    case NodeKind::Throw: {
      const Value v = s->kids.empty() ? Value() : eval(s->kids[0]);
      if (v.is_unit()) error_at(s, "Runtime error");
      error_at(s, "Runtime error: " + text_piece(v, kThrownChars, s));
    }
    case NodeKind::Import: {
      const Value v = eval(s->kids[0]);
      if (!v.is_string())
        error_at(s->kids[0], "Module name must be a string, found " + std::string(type_name(v.type())));
      error_at(s, "Module not found: " + excerpt(v.as_string()));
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
Flow Run::loop_body(const Node* body, std::size_t saved) {
  try {
    return exec_block(body, nullptr);
  } catch (const FlowSignal& sig) {
    // Return and Exit are not the loop's to handle; they go on to the enclosing call_script or to
    // Engine::run.
    if (sig.flow != Flow::Break && sig.flow != Flow::Continue) throw;
    slots.resize(saved);
    return sig.flow;
  }
}

Flow Run::exec_for(const Node* s) {
  const bool is_range = s->kids[0]->kind == NodeKind::Range;
  // Holding src keeps a reference to the array's body. If the loop's body changes the array
  // variable, copy on write gives the variable a new body, and the loop goes on over the elements
  // it started with.
  const Value src = is_range ? Value() : eval(s->kids[0]);
  const Node* body = s->kids[1];
  // The node's literal holds the id of the optional index variable; without an integer there, -1
  // means the loop has none.
  const int index_name = s->lit.is_int() ? static_cast<int>(s->lit.as_int()) : -1;
  const std::size_t saved = slots.size();
  slots.emplace_back(s->name, false, Value(), nullptr);
  if (index_name >= 0) slots.emplace_back(index_name, false, Value(), nullptr);
  Flow result = Flow::Normal;
  // Runs one turn and tells whether to go on. Break only stops the loop, while Return and Exit are
  // also kept in result for the caller of exec_for.
  auto turn = [&](Value v, std::int64_t i) {
    tick(s);
    // Each turn binds fresh variables: a closure made in one turn keeps that turn's value.
    slots.resize(saved);
    slots.emplace_back(s->name, false, std::move(v), nullptr);
    if (index_name >= 0) slots.emplace_back(index_name, false, Value(i), nullptr);
    // The stack size is taken after the loop variables are pushed, so a thrown continue removes
    // only what the body added.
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
      // The index counts turns from 0, whatever the range starts at: 5..8 gives the values 5, 6, 7
      // with the indexes 0, 1, 2. A range whose start is past its end makes no turn.
      if (!turn(Value(i), i - from)) break;
      // An inclusive range may end at the largest integer. Leaving here avoids the ++i that would
      // overflow, and the condition i <= to would never turn false.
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

Flow Run::exec_if(const Node* n, Value* out) {
  // The children are condition and block pairs, with the else block last when flag is set. For "if
  // a {} else if b {} else {}" there are 5 children: 5 / 2 gives 2 pairs, and back() is the else
  // block.
  const std::size_t pairs = n->kids.size() / 2;
  for (std::size_t i = 0; i < pairs; ++i) {
    tick(n->kids[2 * i]);
    if (truth(eval(n->kids[2 * i]), n->kids[2 * i])) return exec_block(n->kids[2 * i + 1], out);
  }
  if (n->flag) return exec_block(n->kids.back(), out);
  if (out) *out = Value();
  return Flow::Normal;
}

bool Run::truth(const Value& v, const Node* at) {
  if (!v.is_bool()) error_at(at, "Expecting a boolean condition, found " + std::string(type_name(v.type())));
  return v.as_bool();
}

void Run::assign(const Node* s) {
  const Node* target = s->kids[0];
  const auto op = static_cast<BinOp>(s->op);
  // Evaluate first (the right side, then the indexes, left to right), then reach the
  // place: nothing runs while a reference into the variables is held.
  Value rhs = eval(s->kids[1]);
  // Walking from the target to its variable collects the steps from the outside in. For "a[1].k =
  // 5" that is k, then 1; reversed, it is 1, then k, the order in which keys are evaluated and the
  // containers entered.
  std::vector<PathStep> path;
  const Node* root = target;
  while (root->kind != NodeKind::Var) {
    path.push_back({root->kind == NodeKind::Prop, Value(), root});
    root = root->kids[0];
  }
  std::reverse(path.begin(), path.end());
  for (PathStep& p : path) p.key = p.prop ? Value::string((*p.at->keys)[0]) : eval(p.at->kids[1]);
  // Looked up only after every eval: an expression can push variables and make the slots vector
  // reallocate, which would leave an earlier reference dangling.
  Slot& slot = var_slot(root);
  if (slot.is_const) error_at(root, "Cannot assign to the constant " + excerpt(prog.names[root->name]));
  Value* place = &slot.value();
  Value* container = nullptr;
  for (PathStep& p : path) {
    container = place;
    place = element_mut(*place, p.key, p.at);
  }
  if (op == BinOp::None) {
    *place = std::move(rhs);
  } else if (op == BinOp::Add && place->is_string()) {
    // The text is built as a separate string before the target changes, so "s += s" appends the
    // old text once.
    const std::string more = text_of(rhs, false, s);
    before_change(*place, s);
    place->string_mut() += more;
    charge(*place, s);
  } else if (op == BinOp::Add && place->is_array() && rhs.is_array()) {
    work(size_of(rhs) * kElementWork, s);
    before_change(*place, s);
    // In "a += a" both sides share one body at first. array_mut gives the target its own copy, so
    // b still refers to the old body and the insert does not read from the vector it is growing.
    Array& a = place->array_mut();
    const Array& b = rhs.as_array();
    a.insert(a.end(), b.begin(), b.end());
    charge(*place, s);
  } else {
    *place = binary(op, *place, rhs, s);
  }
  // Reaching the place may have added a key to the innermost container, so its charge is brought
  // up to date once the new value is in.
  if (container) charge(*container, s);
}

// The element at `key` of `v` for changing (a new map entry is made).
Value* Run::element_mut(Value& v, const Value& key, const Node* at) {
  // The pointer returned leads into the container's body and holds only until that container is
  // next resized or copied. Callers therefore evaluate all keys beforehand and use the pointer at
  // once.
  if (v.is_array()) {
    if (!key.is_int()) error_at(at, "Array index must be an integer, found " + std::string(type_name(key.type())));
    before_change(v, at);
    Array& a = v.array_mut();
    const std::size_t i = array_index(a.size(), key.as_int(), at);
    return &a[i];
  }
  if (v.is_map()) {
    if (!key.is_string()) error_at(at, "Map key must be a string, found " + std::string(type_name(key.type())));
    before_change(v, at);
    Map& m = v.map_mut();
    // A missing key gets a unit entry. In "m.a.b = 1" with no a, the step to a adds that entry,
    // and the step to b then fails because a unit value has no elements.
    const auto [it, added] = m.try_emplace(key.as_string());
    // heap() is read after map_mut, which may have replaced a shared body, so the key's bytes are
    // added to the body that received the key.
    if (added) static_cast<MapBody*>(v.heap())->key_bytes += key.as_string().size();
    return &it->second;
  }
  error_at(at, "Cannot change an element of " + std::string(type_name(v.type())));
}

std::size_t Run::array_index(std::size_t len, std::int64_t i, const Node* at) {
  const std::int64_t n = static_cast<std::int64_t>(len);
  // Negative indexes count from the end: with 3 elements, -1 becomes 2, while -4 becomes -1 and
  // fails. An empty array rejects every index. The sum cannot overflow, as i is negative and n is
  // not.
  const std::int64_t j = i < 0 ? i + n : i;
  if (j < 0 || j >= n)
    error_at(at, "Array index " + std::to_string(i) + " out of bounds: only " + std::to_string(len) + " elements");
  return static_cast<std::size_t>(j);
}

// ---- expressions --------------------------------------------------------------------------

Value Run::eval(const Node* n) {
  DepthGuard g(*this, n);
  tick(n);
  switch (n->kind) {
    case NodeKind::Lit: return n->lit;
    // Gives a copy of the value. For a string, array or map it shares the variable's body, so
    // reading a large one copies no elements.
    case NodeKind::Var: return var_slot(n).value();
    case NodeKind::ArrayLit: {
      Array a;
      a.reserve(n->kids.size());
      for (const Node* k : n->kids) a.push_back(eval(k));
      return new_array(std::move(a), n);
    }
    case NodeKind::MapLit: {
      Map m;
      // The right side is evaluated before the entry is made, and a repeated key keeps its last
      // value.
      for (std::size_t i = 0; i < n->kids.size(); ++i) m[(*n->keys)[i]] = eval(n->kids[i]);
      Value v = Value::map(std::move(m));
      charge(v, n);
      return v;
    }
    case NodeKind::Unary: return unary(n->op, eval(n->kids[0]), n);
    case NodeKind::Binary: {
      // Two separate statements fix the order, left before right; C++ leaves the order of
      // evaluating function arguments open.
      Value a = eval(n->kids[0]);
      Value b = eval(n->kids[1]);
      return binary(static_cast<BinOp>(n->op), a, b, n);
    }
    case NodeKind::And: {
      // The right side is neither run nor checked when the left decides: "false && 1" gives false,
      // while "true && 1" fails because 1 is not a bool.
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
        error_at(n, "Property '" + excerpt((*n->keys)[0]) + "' not found on " + std::string(type_name(target.type())));
      const Map& m = target.as_map();
      auto it = m.find((*n->keys)[0]);
      // A missing property reads as unit, just as a missing key does in index; only a target that
      // is not a map is an error.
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
        // An expression can only hand back a Value, so a break, continue, return or exit in its
        // blocks has to be thrown. loop_body, call_script or Engine::run turns it back into a
        // Flow.
        throw FlowSignal{f};
      }
      return out;
    }
    case NodeKind::Range: error_at(n, "A range can only be iterated by a for loop");
    default: error_at(n, "Not an expression");
  }
}

bool Run::logic(const Value& v, const Node* at) {
  if (!v.is_bool()) error_at(at, "Boolean operator expects a bool, found " + std::string(type_name(v.type())));
  return v.as_bool();
}

// Reads one element. An array or string index out of bounds fails, while a missing map key gives
// unit. Each check of the key's type depends on the target's type, so the same key may suit one
// container and not another.
Value Run::index(const Value& target, const Value& key, const Node* at) {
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
    // Characters are found by walking the text from its start (a negative index counts them
    // all first); decoding is a few times the work of a copy.
    work(kDecodeWork * s.size(), at);
    auto next = [&s](std::size_t i) {
      char32_t cp = 0;
      // Moves on by at least one byte even where nothing decodes, so a walk over malformed text
      // still ends.
      return i + std::max<std::size_t>(unicode_text::decode_utf8(s, i, cp), 1);
    };
    auto count = [&] {
      std::int64_t n = 0;
      for (std::size_t i = 0; i < s.size(); i = next(i)) ++n;
      return n;
    };
    std::int64_t j = key.as_int();
    // For a text of 5 characters, -1 becomes 4 and -6 becomes -1, which fails below. A positive
    // index is not counted first: the walk stops at the character or at the end of the text.
    if (j < 0) j += count();
    std::size_t off = 0;
    for (std::int64_t c = 0; j >= 0 && c < j && off < s.size(); ++c) off = next(off);
    if (j < 0 || off >= s.size())
      error_at(at, "String index " + std::to_string(key.as_int()) + " out of bounds: only " + std::to_string(count()) +
                       " characters");
    return new_string(s.substr(off, next(off) - off), at);
  }
  error_at(at, "Cannot index into " + std::string(type_name(target.type())));
}

// ---- functions ----------------------------------------------------------------------------

Value Run::make_closure(const Node* n) {
  auto* body = new FnBody;
  body->def = n->fn;
  Value v(Type::Fn, body);
  for (int name : n->fn->captures) {
    Slot* s = find_slot(name);
    if (!s) continue;  // a function's name, or a variable the closure never reaches
    // A variable captured before already has its cell; reusing it makes all closures over that
    // variable share it, and its memory is counted once.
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
Value Run::call_script(const FnDef* def, const FnBody* closure, std::span<Value> args, const Node* at) {
  if (args.size() != def->params.size())
    error_at(at, "Function expects " + std::to_string(def->params.size()) + " arguments, given " +
                     std::to_string(args.size()));
  if (call_depth >= limits.max_call_depth)
    error_at(at, "Stack overflow: more than " + std::to_string(limits.max_call_depth) + " nested calls");
  tick(at);
  ++call_depth;
  const std::size_t saved_base = frame_base;
  const std::size_t base = slots.size();
  // Captured variables go onto the stack as slots that refer to the closure's cells, so an
  // assignment in the body reaches the shared variable. Arguments get plain slots of their own.
  if (closure)
    for (const auto& [name, cell] : closure->captured) slots.emplace_back(name, false, Value(), cell);
  for (std::size_t i = 0; i < args.size(); ++i) slots.emplace_back(def->params[i], false, std::move(args[i]), nullptr);
  frame_base = base;
  Value out;
  Flow f;
  try {
    f = exec_block(def->body, &out);
  } catch (const FlowSignal& sig) {
    f = sig.flow;
  }
  // Reached by a normal end and by a caught FlowSignal alike, so the caller's frame and depth are
  // restored before the flow is acted on.
  slots.resize(base);
  frame_base = saved_base;
  --call_depth;
  switch (f) {
    case Flow::Return: out = std::move(ret); break;
    // An exit must end the whole script, so it is thrown again from each call level until
    // Engine::run receives it.
    case Flow::Exit: throw FlowSignal{Flow::Exit};
    case Flow::Break:
    case Flow::Continue: error_at(at, "break or continue outside a loop");
    default: break;
  }
  return out;
}

Value Run::call_value(const Value& f, std::span<Value> args, const Node* at) {
  if (!f.is_fn()) error_at(at, "Not a function: " + std::string(type_name(f.type())));
  const auto* body = static_cast<const FnBody*>(f.heap());
  return call_script(body->def, body, args, at);
}

std::string Run::signature(std::string_view name, std::span<const Value> args) {
  std::string s = "Function not found: " + excerpt(name) + " (";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) s += ", ";
    s += type_name(args[i].type());
  }
  return s + ")";
}

// By the name: the script's own function of that arity, a native of exactly these types,
// the library, and last a variable holding a closure.
Value Run::invoke(int name, std::span<Value> args, const Node* at) {
  const Callee& c = callees[name];
  for (const FnDef* f : c.script)
    if (f->params.size() == args.size()) return call_script(f, nullptr, args, at);
  for (const NativeEntry* nat : c.natives) {
    if (nat->args.size() != args.size()) continue;
    bool match = true;
    // Types must be equal, with no conversion: a native registered for f64 is not chosen for an
    // i64 argument, and the search goes on.
    for (std::size_t i = 0; i < args.size() && match; ++i) match = nat->args[i] == args[i].type();
    if (!match) continue;
    tick(at);
    NativeContext ctx(*this);
    Value out = nat->fn(ctx, std::span<const Value>(args.data(), args.size()));
    // NativeContext only reports an exceeded limit to the native; this is the point where the run
    // itself looks at its budget after the native's work.
    check_budget(at);
    charge(out, at);
    return out;
  }
  if (c.builtin != Builtin::None) return builtin(c.builtin, name, args, at);
  if (Slot* s = find_slot(name); s && s->value().is_fn()) {
    // A copy, because the call pushes slots and may move the variable, or the script may assign to
    // it. The copy keeps the closure's body alive until the call ends.
    const Value f = s->value();
    return call_value(f, args, at);
  }
  error_at(at, signature(prog.names[name], args));
}

Value Run::call(const Node* n) {
  std::vector<Value> args;
  args.reserve(n->kids.size());
  for (const Node* k : n->kids) args.push_back(eval(k));
  return invoke(n->name, args, n);
}

static bool mutates(Builtin b) { return b == Builtin::Push || b == Builtin::Pop; }

Value Run::method_call(const Node* n) {
  const Node* target = n->kids[0];
  const Callee& c = callees[n->name];
  std::vector<Value> args(n->kids.size());
  // The in-place path is only for the built-in push and pop on something that leads back to a
  // variable. With a script or native function of the same name, the target is passed to invoke as
  // an ordinary first argument.
  const bool in_place = c.script.empty() && c.natives.empty() && mutates(c.builtin) && assignable(target);
  if (!in_place) args[0] = eval(target);
  // The arguments are evaluated before place_of, whose raw pointer would not survive another eval.
  for (std::size_t i = 1; i < n->kids.size(); ++i) args[i] = eval(n->kids[i]);
  if (!in_place) {
    // For a closure, "f.call(x)" passes only x: the target in args[0] is the function itself and
    // is left out of its arguments.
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

bool Run::assignable(const Node* e) {
  while (e->kind == NodeKind::Index || e->kind == NodeKind::Prop) e = e->kids[0];
  return e->kind == NodeKind::Var;
}

// The place an assignable expression names; evaluates the indexes along the way first.
Value* Run::place_of(const Node* target) {
  std::vector<std::pair<const Node*, Value>> path;
  const Node* root = target;
  while (root->kind != NodeKind::Var) {
    path.emplace_back(root, Value());
    root = root->kids[0];
  }
  std::reverse(path.begin(), path.end());
  // All keys are ready before the variable is looked up, the same order as in assign. From here to
  // the return no script code runs, so the pointer is still valid when the caller gets it.
  for (auto& [at, key] : path) key = at->kind == NodeKind::Prop ? Value::string((*at->keys)[0]) : eval(at->kids[1]);
  Slot& slot = var_slot(root);
  if (slot.is_const) error_at(root, "Cannot change the constant " + excerpt(prog.names[root->name]));
  Value* place = &slot.value();
  for (auto& [at, key] : path) place = element_mut(*place, key, at);
  return place;
}

}  // namespace script_lang::detail
