#pragma once
// A kept JSON value of any kind, exactly as received: objects keep their member order,
// numbers stay unsigned, signed or floating-point. Copies are deep. A JsonValue owns its
// memory: what it is given lives in the default storage (a value from any other storage is
// copied there), unless it is adopted together with a storage made for it alone; copies are
// always in the default storage.
#include <memory>
#include <string>

namespace boost::json {
class value;
}

namespace json_io {

class JsonValue {
 public:
  JsonValue() noexcept;  // null
  JsonValue(const boost::json::value& v);
  JsonValue(boost::json::value&& v);
  // Takes `v` with its storage as it is: for a value whose storage (an arena made to parse one
  // message, say) nothing outside `v` uses any more. The storage then goes with this value.
  struct AdoptStorage {};
  JsonValue(boost::json::value&& v, AdoptStorage);
  JsonValue(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept;
  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept;
  ~JsonValue();

  // The held value; a default-constructed JsonValue reads as null.
  const boost::json::value& get() const noexcept;
  boost::json::value& get();
  bool is_null() const noexcept;

  // Compact JSON text, object members in their kept order.
  std::string to_compact() const;

  // Same kind and equal content: 1 and 1.0 differ, and so do a signed and an unsigned 1;
  // objects compare member by member regardless of order.
  friend bool operator==(const JsonValue& a, const JsonValue& b) noexcept;

 private:
  std::unique_ptr<boost::json::value> v_;
};

// Equality of two parsed values under the rules above.
bool values_equal(const boost::json::value& a, const boost::json::value& b) noexcept;

}  // namespace json_io
