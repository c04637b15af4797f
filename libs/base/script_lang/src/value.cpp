// Values: bodies with share counts, copy on write, the run's live-data account and text forms.
#include <algorithm>
#include <charconv>
#include <cmath>

#include <unicode_text/unicode_text.hpp>

#include "internal.hpp"

namespace script_lang {

namespace detail {

Heap::~Heap() {
  if (budget) budget->live -= charged;
}

std::size_t body_bytes(const Heap& h, Type t) {
  constexpr std::size_t kBody = 32;
  switch (t) {
    case Type::String: return kBody + static_cast<const StringBody&>(h).s.size();
    case Type::Array: return kBody + static_cast<const ArrayBody&>(h).a.size() * sizeof(Value);
    case Type::Map: {
      const auto& m = static_cast<const MapBody&>(h);
      return kBody + m.m.size() * 64 + m.key_bytes;
    }
    case Type::Fn: return kBody + static_cast<const FnBody&>(h).captured.size() * 16;
    default: return kBody;
  }
}

std::string string_limit_text(std::size_t max) {
  return "Length of string exceeds the limit of " + std::to_string(max) + " characters";
}

bool recharge(Heap& h, Type t) {
  Budget* b = h.budget;
  if (!b) return true;
  const std::size_t now = body_bytes(h, t);
  b->live = b->live - h.charged + now;
  h.charged = now;
  if (b->exceeded) return false;
  if (t == Type::String) {
    const std::string& s = static_cast<StringBody&>(h).s;
    // Characters never outnumber bytes: only a long text needs counting, and that count is
    // work like any other scan (a long text grown a character at a time is counted again and
    // again).
    if (s.size() > b->max_string) {
      b->work += s.size();
      if (unicode_text::char_count(s) > b->max_string) {
        b->exceeded = true;
        b->what = string_limit_text(b->max_string);
        return false;
      }
    }
  } else if (t == Type::Array && static_cast<ArrayBody&>(h).a.size() > b->max_array) {
    b->exceeded = true;
    b->what = "Size of array exceeds the limit of " + std::to_string(b->max_array) + " elements";
    return false;
  }
  if (b->live > b->max) {
    b->exceeded = true;
    b->what = "Data size of the script exceeds the limit of " + std::to_string(b->max) + " bytes";
    return false;
  }
  return true;
}

}  // namespace detail

using detail::ArrayBody;
using detail::MapBody;
using detail::StringBody;

std::string excerpt(std::string_view text, std::size_t max_chars) {
  std::size_t i = 0;
  for (std::size_t chars = 0; i < text.size(); ++chars) {
    if (chars == max_chars) return std::string(text.substr(0, i)) + "…";
    char32_t cp = 0;
    i += std::max<std::size_t>(unicode_text::decode_utf8(text, i, cp), 1);
  }
  return std::string(text);
}

std::string_view type_name(Type t) {
  switch (t) {
    case Type::Unit: return "()";
    case Type::Bool: return "bool";
    case Type::Int: return "i64";
    case Type::Float: return "f64";
    case Type::String: return "string";
    case Type::Array: return "array";
    case Type::Map: return "map";
    case Type::Fn: return "Fn";
  }
  return "?";
}

Value Value::string(std::string s) {
  auto* b = new StringBody;
  b->s = std::move(s);
  return Value(Type::String, b);
}
Value Value::array(Array a) {
  auto* b = new ArrayBody;
  b->a = std::move(a);
  return Value(Type::Array, b);
}
Value Value::map(Map m) {
  auto* b = new MapBody;
  b->m = std::move(m);
  for (const auto& [k, v] : b->m) b->key_bytes += k.size();
  return Value(Type::Map, b);
}

namespace {

// Takes the bodies that only `v` holds out of it (they are freed by the caller's loop); a
// body held elsewhere as well just loses this reference.
void take_child(Value& v, std::vector<detail::Heap*>& todo) {
  detail::Heap* h = v.detach();
  if (!h) return;
  if (h->refs == 1) {
    todo.push_back(h);
  } else {
    --h->refs;
  }
}

bool has_children(Type t) { return t == Type::Array || t == Type::Map; }

}  // namespace

// Frees with a work list rather than by recursion: containers may nest far deeper than the
// stack is deep.
void Value::release() noexcept {
  if (--h_->refs != 0) return;
  if (!has_children(type_)) {
    delete h_;
    return;
  }
  std::vector<detail::Heap*> todo{h_};
  while (!todo.empty()) {
    detail::Heap* h = todo.back();
    todo.pop_back();
    if (auto* a = dynamic_cast<ArrayBody*>(h)) {
      for (Value& e : a->a) take_child(e, todo);
    } else if (auto* m = dynamic_cast<MapBody*>(h)) {
      for (auto& [k, e] : m->m) take_child(e, todo);
    }
    delete h;
  }
}

const std::string& Value::as_string() const noexcept { return static_cast<const StringBody*>(h_)->s; }
const Array& Value::as_array() const noexcept { return static_cast<const ArrayBody*>(h_)->a; }
const Map& Value::as_map() const noexcept { return static_cast<const MapBody*>(h_)->m; }

namespace {

// The work of copying a body: its bytes, its elements, or its entries (they allocate) and keys.
std::uint64_t body_copy_work(const StringBody& b) { return b.s.size(); }
std::uint64_t body_copy_work(const ArrayBody& b) { return b.a.size() * detail::kCopyElementWork; }
std::uint64_t body_copy_work(const MapBody& b) { return b.m.size() * 3 * detail::kVisitWork + b.key_bytes; }

}  // namespace

namespace detail {

std::uint64_t copy_work(const Heap& h, Type t) {
  switch (t) {
    case Type::String: return body_copy_work(static_cast<const StringBody&>(h));
    case Type::Array: return body_copy_work(static_cast<const ArrayBody&>(h));
    case Type::Map: return body_copy_work(static_cast<const MapBody&>(h));
    default: return 0;
  }
}

}  // namespace detail

namespace {

// Makes the body unique: a shared one is copied, and the copy charged to the same account.
template <class Body>
Body& unique_body(detail::Heap*& h, Type t) {
  if (h->refs > 1) {
    auto* copy = new Body(*static_cast<Body*>(h));
    copy->refs = 1;
    copy->charged = 0;
    copy->budget = h->budget;
    --h->refs;
    h = copy;
    detail::recharge(*copy, t);
  }
  return *static_cast<Body*>(h);
}

// The float's text appended in place: a text of many floats makes no string for each.
void append_float(std::string& out, double f) {
  if (std::isnan(f)) {
    out += "NaN";
    return;
  }
  if (std::isinf(f)) {
    out += f > 0 ? "inf" : "-inf";
    return;
  }
  char buf[64];
  if (f == std::trunc(f) && std::fabs(f) < 1e15) {
    auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
    out.append(buf, r.ptr);
    out += ".0";
    return;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  out.append(buf, r.ptr);
}

void append_quoted(std::string& out, const std::string& s) {
  out.push_back('"');
  for (const char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  out.push_back('"');
}

// Containers nested deeper than this show as "[…]" or "#{…}": the text is cut rather than
// the stack overflowed.
constexpr int kMaxTextDepth = 64;

// Every value visited is charged, and the text's length reported after every piece: a
// structure that holds one part many times over is as long to write out as its text, and the
// walker stops it once that passes the string limit.
void text_at(std::string& out, const Value& v, bool debug, int depth, detail::Walker& w) {
  w.charge(detail::kVisitWork);
  switch (v.type()) {
    case Type::Unit:
      if (debug) out += "()";
      break;
    case Type::Bool: out += v.as_bool() ? "true" : "false"; break;
    case Type::Int: out += std::to_string(v.as_int()); break;
    case Type::Float:
      w.charge(detail::kFloatTextWork);
      append_float(out, v.as_float());
      break;
    case Type::String:
      if (debug) {
        append_quoted(out, v.as_string());
      } else {
        out += v.as_string();
      }
      break;
    case Type::Array: {
      if (depth >= kMaxTextDepth) {
        out += "[…]";
        break;
      }
      out.push_back('[');
      bool first = true;
      for (const Value& e : v.as_array()) {
        if (!first) out += ", ";
        first = false;
        text_at(out, e, true, depth + 1, w);
      }
      out.push_back(']');
      break;
    }
    case Type::Map: {
      if (depth >= kMaxTextDepth) {
        out += "#{…}";
        break;
      }
      out += "#{";
      bool first = true;
      for (const auto& [k, e] : v.as_map()) {
        if (!first) out += ", ";
        first = false;
        append_quoted(out, k);
        out += ": ";
        w.wrote(out.size());
        text_at(out, e, true, depth + 1, w);
      }
      out.push_back('}');
      break;
    }
    case Type::Fn: out += "Fn(<closure>)"; break;
  }
  w.wrote(out.size());
}

struct PlainWalker final : detail::Walker {};

}  // namespace

namespace detail {

void append_text(std::string& out, const Value& v, bool debug, Walker& w) { text_at(out, v, debug, 0, w); }

}  // namespace detail

std::string& Value::string_mut() { return unique_body<StringBody>(h_, type_).s; }
Array& Value::array_mut() { return unique_body<ArrayBody>(h_, type_).a; }
Map& Value::map_mut() { return unique_body<MapBody>(h_, type_).m; }

std::string Value::to_text() const {
  if (type_ == Type::String) return as_string();
  std::string out;
  PlainWalker w;
  text_at(out, *this, false, 0, w);
  return out;
}

std::string Value::to_debug() const {
  std::string out;
  PlainWalker w;
  text_at(out, *this, true, 0, w);
  return out;
}

std::string float_text(double f) {
  std::string out;
  append_float(out, f);
  return out;
}

namespace {

// Containers nested deeper than this compare unequal (unless they are one body).
constexpr int kMaxEqualDepth = 256;

// One body is equal to itself at once; otherwise every pair of values compared is charged (a
// pair of containers as a visit, a pair of elements as a copy), so two structures that share
// their parts many times over (whose walk doubles with every level) are stopped by the walker
// rather than compared for ever.
bool equal_at(const Value& a, const Value& b, int depth, detail::Walker& w) {
  if (a.is_int() && b.is_int()) return a.as_int() == b.as_int();
  if ((a.is_int() || a.is_float()) && (b.is_int() || b.is_float())) {
    const double x = a.is_int() ? static_cast<double>(a.as_int()) : a.as_float();
    const double y = b.is_int() ? static_cast<double>(b.as_int()) : b.as_float();
    return x == y;
  }
  if (a.type() != b.type()) return false;
  if (a.heap() && a.heap() == b.heap()) return true;
  if (depth >= kMaxEqualDepth) return false;
  switch (a.type()) {
    case Type::Unit: return true;
    case Type::Bool: return a.as_bool() == b.as_bool();
    case Type::String:
      w.charge(std::min(a.as_string().size(), b.as_string().size()));
      return a.as_string() == b.as_string();
    case Type::Array: {
      const Array& x = a.as_array();
      const Array& y = b.as_array();
      if (x.size() != y.size()) return false;
      w.charge(detail::kVisitWork);
      for (std::size_t i = 0; i < x.size(); ++i) {
        w.charge(detail::kElementWork);
        if (!equal_at(x[i], y[i], depth + 1, w)) return false;
      }
      return true;
    }
    case Type::Map: {
      const Map& x = a.as_map();
      const Map& y = b.as_map();
      if (x.size() != y.size()) return false;
      w.charge(detail::kVisitWork);
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        w.charge(detail::kVisitWork + std::min(i->first.size(), j->first.size()));
        if (i->first != j->first || !equal_at(i->second, j->second, depth + 1, w)) return false;
      }
      return true;
    }
    case Type::Fn: return a.heap() == b.heap();
    default: return false;
  }
}

}  // namespace

namespace detail {

bool equal(const Value& a, const Value& b, Walker& w) { return equal_at(a, b, 0, w); }

}  // namespace detail

bool equal(const Value& a, const Value& b) {
  PlainWalker w;
  return equal_at(a, b, 0, w);
}

}  // namespace script_lang
