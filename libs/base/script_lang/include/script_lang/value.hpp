#pragma once
// A script value: unit, bool, 64-bit integer, 64-bit float, string, array, object map or
// function. Strings, arrays and maps have value semantics: copies share one body until one of
// them is changed (copy on write). Values belong to the run that made them and are used on
// one thread only (their share counts are not atomic).
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace script_lang {

class Value;
using Array = std::vector<Value>;
using Map = std::map<std::string, Value, std::less<>>;

enum class Type : std::uint8_t { Unit, Bool, Int, Float, String, Array, Map, Fn };

// The type's name in error texts: "()", "bool", "i64", "f64", "string", "array", "map", "Fn".
std::string_view type_name(Type t);

namespace detail {
struct Budget;
struct Heap {
  std::uint32_t refs = 1;
  Budget* budget = nullptr;  // the run's live-data account, or none
  std::size_t charged = 0;   // bytes this body holds on that account
  virtual ~Heap();
};
struct StringBody;
struct ArrayBody;
struct MapBody;
struct FnBody;
}  // namespace detail

class Value {
 public:
  Value() noexcept : type_(Type::Unit), i_(0) {}
  explicit Value(bool b) noexcept : type_(Type::Bool), i_(0) { b_ = b; }
  explicit Value(std::int64_t i) noexcept : type_(Type::Int), i_(i) {}
  explicit Value(double f) noexcept : type_(Type::Float), f_(f) {}
  // Bodies not charged to any run (a run charges what its script makes).
  static Value string(std::string s);
  static Value array(Array a);
  static Value map(Map m);

  Value(const Value& o) noexcept : type_(o.type_), i_(o.i_) {
    if (is_heap()) ++h_->refs;
  }
  Value(Value&& o) noexcept : type_(o.type_), i_(o.i_) { o.type_ = Type::Unit; }
  Value& operator=(const Value& o) noexcept {
    Value tmp(o);
    swap(tmp);
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    Value tmp(std::move(o));
    swap(tmp);
    return *this;
  }
  ~Value() {
    if (is_heap()) release();
  }
  void swap(Value& o) noexcept {
    std::swap(type_, o.type_);
    std::swap(i_, o.i_);
  }

  Type type() const noexcept { return type_; }
  bool is_unit() const noexcept { return type_ == Type::Unit; }
  bool is_bool() const noexcept { return type_ == Type::Bool; }
  bool is_int() const noexcept { return type_ == Type::Int; }
  bool is_float() const noexcept { return type_ == Type::Float; }
  bool is_string() const noexcept { return type_ == Type::String; }
  bool is_array() const noexcept { return type_ == Type::Array; }
  bool is_map() const noexcept { return type_ == Type::Map; }
  bool is_fn() const noexcept { return type_ == Type::Fn; }

  bool as_bool() const noexcept { return b_; }
  std::int64_t as_int() const noexcept { return i_; }
  double as_float() const noexcept { return f_; }
  const std::string& as_string() const noexcept;
  const Array& as_array() const noexcept;
  const Map& as_map() const noexcept;

  // The body for changing, made unique first (a shared body is copied and the copy charged
  // to the same account). Only for a value of that type.
  std::string& string_mut();
  Array& array_mut();
  Map& map_mut();

  // Text forms: `to_text` is what print and string concatenation show (a string as it is,
  // unit as empty text); `to_debug` quotes strings and shows unit as "()". Containers show
  // their elements in debug form: [1, 2.5, "a"], #{"k": true}. Floats keep a ".0" when
  // integral; NaN and infinities show as NaN, inf and -inf. These walk the whole value and
  // count nothing, for values a host made; a run's own text forms count against its limits.
  std::string to_text() const;
  std::string to_debug() const;

  detail::Heap* heap() const noexcept { return is_heap() ? h_ : nullptr; }
  // Leaves a unit value behind and hands over the body's reference without releasing it.
  detail::Heap* detach() noexcept {
    if (!is_heap()) return nullptr;
    detail::Heap* h = h_;
    type_ = Type::Unit;
    i_ = 0;
    return h;
  }
  // Takes over a body (its one reference).
  Value(Type t, detail::Heap* h) noexcept : type_(t), h_(h) {}

 private:
  bool is_heap() const noexcept { return type_ >= Type::String; }
  void release() noexcept;

  Type type_;
  union {
    bool b_;
    std::int64_t i_;
    double f_;
    detail::Heap* h_;
  };
};

// Equality as the script's == sees it: numbers compare by value across integer and float,
// containers element by element; values of other, different types are unequal. One body is
// equal to itself without a walk; otherwise, like the text forms, this counts nothing (a run's
// == counts every value it compares).
bool equal(const Value& a, const Value& b);

// The float text form used by to_text: shortest round-trip digits, ".0" on integral values.
std::string float_text(double f);

}  // namespace script_lang
