#include <boost/json/value.hpp>

#include <json_io/value.hpp>
#include <json_io/write.hpp>

namespace json_io {

namespace bj = boost::json;

// A kept value lives in the default storage, or in a storage adopted with it that nothing else
// uses: a value parsed into a shared arena (a WebSocket frame's, say) would otherwise keep
// that arena alive through every copy, and an arena is not safe to allocate from on two
// threads. A value's assignments keep its storage. Moving from a value in the default storage
// moves; from any other storage it copies.
JsonValue::JsonValue() noexcept = default;
JsonValue::JsonValue(const bj::value& v) : v_(std::make_unique<bj::value>(v, bj::storage_ptr())) {}
JsonValue::JsonValue(bj::value&& v) : v_(std::make_unique<bj::value>(std::move(v), bj::storage_ptr())) {}
JsonValue::JsonValue(bj::value&& v, AdoptStorage) : v_(std::make_unique<bj::value>(std::move(v))) {}
JsonValue::JsonValue(const JsonValue& other)
    : v_(other.v_ ? std::make_unique<bj::value>(*other.v_, bj::storage_ptr()) : nullptr) {}
JsonValue::JsonValue(JsonValue&& other) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) v_ = other.v_ ? std::make_unique<bj::value>(*other.v_, bj::storage_ptr()) : nullptr;
  return *this;
}
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept = default;
JsonValue::~JsonValue() = default;

const bj::value& JsonValue::get() const noexcept {
  static const bj::value null_value;
  return v_ ? *v_ : null_value;
}

bj::value& JsonValue::get() {
  if (!v_) v_ = std::make_unique<bj::value>();
  return *v_;
}

bool JsonValue::is_null() const noexcept { return !v_ || v_->is_null(); }

std::string JsonValue::to_compact() const {
  std::string out;
  Writer w(out);
  w.value(get());
  return out;
}

bool values_equal(const bj::value& a, const bj::value& b) noexcept {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case bj::kind::null: return true;
    case bj::kind::bool_: return a.get_bool() == b.get_bool();
    case bj::kind::int64: return a.get_int64() == b.get_int64();
    case bj::kind::uint64: return a.get_uint64() == b.get_uint64();
    case bj::kind::double_: return a.get_double() == b.get_double();
    case bj::kind::string: return a.get_string() == b.get_string();
    case bj::kind::array: {
      const auto& x = a.get_array();
      const auto& y = b.get_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!values_equal(x[i], y[i])) return false;
      return true;
    }
    case bj::kind::object: {
      const auto& x = a.get_object();
      const auto& y = b.get_object();
      if (x.size() != y.size()) return false;
      for (const auto& kv : x) {
        auto it = y.find(kv.key());
        if (it == y.end() || !values_equal(kv.value(), it->value())) return false;
      }
      return true;
    }
  }
  return false;
}

bool operator==(const JsonValue& a, const JsonValue& b) noexcept { return values_equal(a.get(), b.get()); }

}  // namespace json_io
