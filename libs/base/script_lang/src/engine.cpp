// The engine's public face: errors, programs, native functions' context, compile and run.
#include "run.hpp"

namespace script_lang {

namespace detail {

// The thrown Failure carries the finished Error. Engine::compile and Engine::run catch it and
// return that Error, so it does not leave the public interface as an exception.
[[noreturn]] void fail(ErrorKind kind, std::string description, std::uint32_t line, std::uint32_t position) {
  throw Failure{Error{kind, std::move(description), line, position}};
}

}  // namespace detail

std::string Error::text() const {
  std::string out = kind == ErrorKind::Syntax ? "Syntax error: " + description : description;
  if (line > 0) out += " (line " + std::to_string(line) + ", position " + std::to_string(position) + ")";
  return out;
}

// Only counts and reports: reaching the limit exactly still gives true, one more gives false. The
// count stays raised, so the check_budget that Run::invoke makes after the native returns sees it
// even if the native ignored the result.
bool NativeContext::charge(std::uint64_t n) {
  run_.ops += n;
  return run_.used() <= run_.limits.max_operations;
}

bool NativeContext::charge_work(std::uint64_t units) {
  run_.budget.work += units;
  return run_.used() <= run_.limits.max_operations;
}

Value NativeContext::make_array(Array elements) {
  Value v = Value::array(std::move(elements));
  detail::Heap* h = v.heap();
  // The account must be set before recharge, which works on the body alone and finds the run's
  // budget through it.
  h->budget = &run_.budget;
  if (!detail::recharge(*h, Type::Array)) return Value();
  return v;
}

Program::Program() = default;
Program::~Program() = default;
Program::Program(Program&&) noexcept = default;
Program& Program::operator=(Program&&) noexcept = default;
// find gives a negative id for a name the program lacks. A moved-from Program has no body and uses
// nothing.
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
      // A variable the script never names gets a negative id; it still takes its place on the
      // stack.
      const int id = prog.find(v.name);
      r.slots.emplace_back(id, false, std::move(v.value), nullptr);
    }
    detail::Flow f = detail::Flow::Normal;
    // A return or exit inside an expression arrives as a thrown FlowSignal, one at statement level
    // as a returned Flow. Both end up in f and are judged together below.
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
