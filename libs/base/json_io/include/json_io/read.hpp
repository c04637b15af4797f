#pragma once
// Declarative JSON reading. A record is described once by a field table (key, kind via the
// member's C++ type, required / optional / defaulted) and is then read from JSON text or
// from a parsed value by the same rules: object form or array form, unknown keys skipped,
// duplicates refused, and the same messages from both readers.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace boost::json {
class value;
}

namespace json_io {

class JsonValue;

struct ReadError {
  std::string message;     // e.g. "missing field `coin`"
  std::uint32_t line = 0;  // 1-based; 0 when the error comes from a parsed value
  std::uint32_t column = 0;
  // The message, followed by " at line L column C" when the error has a position.
  std::string to_string() const;
};

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

// The deepest nesting of arrays and objects that the text reader accepts.
inline constexpr int max_depth = 128;

// One source of JSON tokens. Every operation returns false once an error is recorded;
// the first error sticks and later calls fail at once.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual bool peek(Kind& kind) = 0;
  virtual bool read_null() = 0;
  virtual bool read_bool(bool& out, std::string_view expected) = 0;
  // A non-negative integer no larger than `max`; `expected` is "u64", "u32", ...
  virtual bool read_uint(std::uint64_t& out, std::uint64_t max, std::string_view expected) = 0;
  // An integer (no fraction, no exponent) within [`min`, `max`]; `expected` is "i64", ...
  virtual bool read_int(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected) = 0;
  // Any JSON number as a double.
  virtual bool read_double(double& out, std::string_view expected) = 0;
  virtual bool read_string(std::string& out, std::string_view expected) = 0;
  virtual bool read_raw(JsonValue& out) = 0;
  virtual bool skip() = 0;
  // Enters an object; anything else fails with the invalid-type message naming `expected`.
  virtual bool begin_object(std::string_view expected) = 0;
  // The next key of the current object (valid until the next call) with the reader placed
  // on its value; `has` is false when the object ended (it is then left).
  virtual bool next_key(std::string_view& key, bool& has) = 0;
  virtual bool begin_array(std::string_view expected) = 0;
  // Whether another element follows; when false, the reader stays at the array's end and
  // may be asked again. `end_array` then leaves the array.
  virtual bool next_element(bool& has) = 0;
  // Leaves an array after a fixed number of elements; elements that remain are an error.
  virtual bool end_array() = 0;
  // Records "invalid type: <what comes next>, expected <expected>".
  virtual bool invalid_type(std::string_view expected) = 0;
  // Records a message of the caller's own at the current position.
  virtual bool fail(std::string message) = 0;
  // The parsed value the reader stands on, when it reads from a tree (null for text). Unions
  // that must look at a whole value before reading it use it in place of a copy.
  virtual const boost::json::value* current() { return nullptr; }
  // Leaves an array that held a record of `fields` members; further elements are an error.
  virtual bool end_record_array(std::size_t fields) {
    (void)fields;
    return end_array();
  }
};

// ---- field tables -----------------------------------------------------------------------

// Required: must be present. Optional: absent key gives none, but in array form the element
// must be there (null allowed). Default: absent key or missing trailing element gives the
// member's initial value.
enum class Presence : std::uint8_t { Required, Optional, Default };

struct Field {
  std::string_view key;
  Presence presence;
  bool (*read)(Reader&, void* record);
  // A second key that fills the same member; messages always name `key`.
  std::string_view alias = {};
};

struct Record {
  std::string_view name;  // "Trade": errors say "struct Trade", "struct Trade with 8 elements"
  std::span<const Field> fields;
  // Strict records refuse a key outside their table ("unknown field `k`") instead of
  // skipping it.
  bool deny_unknown = false;
  // The whole name in messages when it is not "struct <name>" ("struct variant Block::Text").
  std::string_view message = {};
};

bool read_record(Reader& r, void* record, const Record& desc);

// ---- unions -----------------------------------------------------------------------------

// Reads one value into the object behind the pointer.
using ReadFn = bool (*)(Reader&, void* out);

// One variant of an internally tagged union: its tag (and an optional second tag) and the
// reader of its record, which stores the variant into the union object.
struct Variant {
  std::string_view tag;
  std::string_view alias = {};
  ReadFn read = nullptr;
};

struct TaggedUnion {
  std::string_view name;     // "Block": "invalid type: null, expected internally tagged enum Block"
  std::string_view tag_key;  // "kind"
  std::span<const Variant> variants;
};

// An object whose tag stands anywhere among its keys, or an array whose first element is the
// tag. The tag is checked first ("invalid type: ..., expected variant identifier", "unknown
// variant `x`, expected ...", "missing field `kind`"); the variant's record is then read from
// the other keys, or from the remaining elements. Inside, a record array longer than its
// fields fails with "invalid length N, expected M elements in sequence".
bool read_internally_tagged(Reader& r, void* union_object, const TaggedUnion& desc);

// An untagged union: each form is tried on the whole value in order (a form that fails leaves
// no trace); when none reads it, "data did not match any variant of untagged enum {name}".
struct UntaggedUnion {
  std::string_view name;
  std::span<const ReadFn> forms;
};
bool read_untagged(Reader& r, void* union_object, const UntaggedUnion& desc);

// A unit variant given by name: a string, or an object with that name as its only key and
// null or {} as its value. `index` is the position of the name in `names`.
struct UnitName {
  std::string_view name;
  std::string_view alias = {};
};
bool read_unit_variant(Reader& r, std::span<const UnitName> names, std::size_t& index);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`": the names as messages list them, each alias
// before its name.
std::string expected_names(std::span<const UnitName> names);

// A text in double quotes with quote, backslash and control characters escaped, as error
// messages and debug forms show texts.
std::string debug_quoted(std::string_view s);

// Error texts shared by hand-written readers.
std::string invalid_length(std::size_t n, std::string_view expected);
std::string struct_len_text(std::string_view name, std::size_t fields);

// ---- value readers ----------------------------------------------------------------------
// Records take part by declaring `bool read_json(json_io::Reader&, T&)` in their own
// namespace (JSON_IO_RECORD below); the overloads here cover the scalar kinds and the
// containers built from them.

bool read_json(Reader& r, std::string& v);
bool read_json(Reader& r, std::uint64_t& v);
bool read_json(Reader& r, std::uint32_t& v);
bool read_json(Reader& r, std::int64_t& v);
bool read_json(Reader& r, bool& v);
bool read_json(Reader& r, double& v);
bool read_json(Reader& r, JsonValue& v);
template <class T>
bool read_json(Reader& r, std::optional<T>& v);
template <class T>
bool read_json(Reader& r, std::vector<T>& v);
template <class A, class B>
bool read_json(Reader& r, std::pair<A, B>& v);
template <class T>
bool read_json(Reader& r, std::map<std::string, T>& v);

template <class T>
bool read_json(Reader& r, std::optional<T>& v) {
  Kind k = Kind::Null;
  if (!r.peek(k)) return false;
  if (k == Kind::Null) {
    v.reset();
    return r.read_null();
  }
  v.emplace();
  return read_json(r, *v);
}

template <class T>
bool read_json(Reader& r, std::vector<T>& v) {
  if (!r.begin_array("a sequence")) return false;
  v.clear();
  for (;;) {
    bool has = false;
    if (!r.next_element(has)) return false;
    if (!has) break;
    v.emplace_back();
    if (!read_json(r, v.back())) return false;
  }
  return r.end_array();
}

template <class A, class B>
bool read_json(Reader& r, std::pair<A, B>& v) {
  static constexpr std::string_view tuple2 = "a tuple of size 2";
  if (!r.begin_array(tuple2)) return false;
  bool has = false;
  if (!r.next_element(has)) return false;
  if (!has) return r.fail(invalid_length(0, tuple2));
  if (!read_json(r, v.first)) return false;
  if (!r.next_element(has)) return false;
  if (!has) return r.fail(invalid_length(1, tuple2));
  if (!read_json(r, v.second)) return false;
  return r.end_array();
}

// Reads one member; called from field tables so that lookup starts in this namespace.
template <class T>
bool read_field(Reader& r, T& v) {
  return read_json(r, v);
}

// A JSON object as a map; a key given twice keeps the later value.
//
// Each member is placed with the one read before it as the hint: the exchange writes its maps
// in key order, and a search of the tree for every key (string compares all the way down) was
// about half of reading a 500-coin all-mids frame. A hint that does not fit costs two compares
// before the usual search, and the map is the same either way.
template <class T>
bool read_json(Reader& r, std::map<std::string, T>& v) {
  if (!r.begin_object("a map")) return false;
  v.clear();
  auto last = v.end();
  for (;;) {
    std::string_view key;
    bool has = false;
    if (!r.next_key(key, has)) return false;
    if (!has) return true;
    std::string k(key);  // the key is only valid until the reader moves on
    T value{};
    if (!read_json(r, value)) return false;
    last = v.insert_or_assign(last, std::move(k), std::move(value));
  }
}

namespace detail {
using Body = bool (*)(Reader&, void*);
bool run_text(std::string_view text, Body body, void* out, ReadError& err);
bool run_value(const boost::json::value& value, Body body, void* out, ReadError& err);
}  // namespace detail

// Reads a whole document: the value, then nothing but white space.
template <class T>
[[nodiscard]] std::expected<T, ReadError> from_text(std::string_view text) {
  std::expected<T, ReadError> out{std::in_place};
  ReadError err;
  if (!detail::run_text(
          text, [](Reader& r, void* p) { return read_json(r, *static_cast<T*>(p)); }, &*out, err))
    return std::unexpected(std::move(err));
  return out;
}

template <class T>
[[nodiscard]] std::expected<T, ReadError> from_value(const boost::json::value& value) {
  std::expected<T, ReadError> out{std::in_place};
  ReadError err;
  if (!detail::run_value(
          value, [](Reader& r, void* p) { return read_json(r, *static_cast<T*>(p)); }, &*out, err))
    return std::unexpected(std::move(err));
  return out;
}

}  // namespace json_io

// Declares the reader of a record type; place it in the record's namespace.
#define JSON_IO_RECORD(Type) bool read_json(::json_io::Reader& r, Type& v)

// One entry of a field table whose key is the member's name.
#define JSON_IO_FIELD(Type, member, presence) JSON_IO_FIELD_KEY(Type, member, #member, presence)

#define JSON_IO_FIELD_KEY(Type, member, key, presence)                                                        \
  ::json_io::Field {                                                                                          \
    key, ::json_io::Presence::presence,                                                                       \
        [](::json_io::Reader& r, void* p) { return ::json_io::read_field(r, static_cast<Type*>(p)->member); } \
  }

// One entry whose key also has an alias.
#define JSON_IO_FIELD_ALIAS(Type, member, key, alias, presence)                                                      \
  ::json_io::Field {                                                                                                 \
    key, ::json_io::Presence::presence,                                                                              \
        [](::json_io::Reader& r, void* p) { return ::json_io::read_field(r, static_cast<Type*>(p)->member); }, alias \
  }

// The same for a strict record, which refuses unknown keys.
#define JSON_IO_DEFINE_STRICT_RECORD(Type, name, ...)              \
  bool read_json(::json_io::Reader& r, Type& v) {                  \
    static constexpr ::json_io::Field fields_[] = {__VA_ARGS__};   \
    static constexpr ::json_io::Record desc_{name, fields_, true}; \
    return ::json_io::read_record(r, &v, desc_);                   \
  }

// Defines the reader declared by JSON_IO_RECORD from a field table in declaration order.
#define JSON_IO_DEFINE_RECORD(Type, name, ...)                   \
  bool read_json(::json_io::Reader& r, Type& v) {                \
    static constexpr ::json_io::Field fields_[] = {__VA_ARGS__}; \
    static constexpr ::json_io::Record desc_{name, fields_};     \
    return ::json_io::read_record(r, &v, desc_);                 \
  }
