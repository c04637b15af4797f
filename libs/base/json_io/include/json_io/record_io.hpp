#pragma once
// One field table that drives both directions of a record: its reader (the same rules and
// messages as JSON_IO_DEFINE_RECORD) and its writer (the members in table order, each under its
// key), so a field added to the record's table is read and written alike.
//
//   JSON_IO_RECORD_IO(Trade);                       // in the header, the record's namespace
//   JSON_IO_DEFINE_RECORD_IO(Trade, "Trade",        // in one source
//       JSON_IO_IO_FIELD(Trade, coin, Required),
//       JSON_IO_IO_FIELD_OMIT_NONE(Trade, note, Optional))
//
// Values are written by type through write_json (strings, booleans, integers, doubles in the
// Writer's shortest form, floats, raw JSON, optionals as null, vectors as arrays, string maps
// as objects, records that have a writer); a record brings write_json for a type of its own.
// JSON_IO_IO_FIELD_OMIT_NONE leaves out an optional member that holds none instead of writing
// null; JSON_IO_IO_FIELD_OMIT_EMPTY leaves out a member while it equals its value-initialized
// form (false, zero, an empty string or list, none); JSON_IO_IO_FIELD_READ_ONLY reads a member
// that is never written (a key still accepted so that older files load). JSON_IO_IO_ENTRY pairs
// a reading entry of its own (a second key, a reader of its own) with the member's writer
// (JSON_IO_IO_ENTRY_OMIT_EMPTY leaves the member out as _OMIT_EMPTY does), and
// JSON_IO_IO_READ_ONLY_ENTRY takes a reading entry that is never written.
// JSON_IO_IO_FIELD_WRITTEN_AS reads a member and writes what a function of the record gives
// (a value that cannot be written replaced by its default).
// JSON_IO_IO_FIELD_WRITTEN_BY reads a member and writes it through a writer of its own when a
// predicate of the member is true (a map written without the entries that cannot be written).
// JSON_IO_IO_FIELD_FINITE is a double member that must be finite: write_checked reports a
// NaN or an infinity in it (written as null, which would not read back as it was) instead of
// the member going out as null unnoticed.
// JSON_IO_DEFINE_RECORD_WRITER and JSON_IO_WRITE_FIELD give a record that is never read a
// table that only writes. JSON_IO_DEFINE_STRICT_RECORD_IO refuses a key outside the table, and
// JSON_IO_DEFINE_STRICT_OBJECT_RECORD_IO also refuses the array form.
// write_members writes a table's members into an object of the caller's own, and write_variant
// writes one variant of a union chosen by a tag: the tag, then the variant's table.
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <json_io/read.hpp>
#include <json_io/value.hpp>
#include <json_io/write.hpp>

namespace json_io {

inline void write_json(Writer& w, const std::string& v) { w.string(v); }
inline void write_json(Writer& w, bool v) { w.boolean(v); }
template <std::unsigned_integral T>
requires(!std::same_as<T, bool>) void write_json(Writer& w, T v) { w.uint(v); }
template <std::signed_integral T>
void write_json(Writer& w, T v) {
  w.sint(v);
}
inline void write_json(Writer& w, double v) { w.number(v); }
inline void write_json(Writer& w, float v) { w.number_f32(v); }
inline void write_json(Writer& w, const JsonValue& v) { w.value(v); }

template <class T>
void write_json(Writer& w, const std::optional<T>& v);
template <class T>
void write_json(Writer& w, const std::vector<T>& v);
template <class T>
void write_json(Writer& w, const std::map<std::string, T>& v);

// Writes one member; called from field tables so that lookup starts in this namespace and
// finds a record's own write_json by argument-dependent lookup.
template <class T>
void write_field(Writer& w, const T& v) {
  write_json(w, v);
}

template <class T>
void write_json(Writer& w, const std::optional<T>& v) {
  if (v)
    write_field(w, *v);
  else
    w.null();
}
template <class T>
void write_json(Writer& w, const std::vector<T>& v) {
  w.begin_array();
  for (const auto& e : v) write_field(w, e);
  w.end_array();
}
template <class T>
void write_json(Writer& w, const std::map<std::string, T>& v) {
  w.begin_object();
  for (const auto& [k, e] : v) {
    w.key(k);
    write_field(w, e);
  }
  w.end_object();
}

namespace detail {
template <class T>
bool has_value(const T&) {
  return true;
}
template <class T>
bool has_value(const std::optional<T>& v) {
  return v.has_value();
}
template <class T>
bool not_empty(const T& v) {
  if constexpr (requires { v.empty(); })
    return !v.empty();
  else
    return !(v == T{});
}
inline bool never(const void*) { return false; }
}  // namespace detail

// One entry of a two-way table: the reading entry, the member's writer, and whether the
// member is written (always, or only while it holds a value).
struct IoField {
  Field read;
  void (*write)(Writer&, const void* record);     // null for a member that is only read
  bool (*written)(const void* record) = nullptr;  // null: always
};

// Writes a member of JSON_IO_IO_FIELD_FINITE as a double is written, counting a value that is
// not finite for write_checked. Only a double: a float or an optional would convert silently.
void write_finite(Writer& w, double v);
template <class T>
void write_finite(Writer& w, const T& v) = delete;

namespace detail {
// How many members of JSON_IO_IO_FIELD_FINITE this thread has written with a value that is not
// finite.
std::uint64_t refused_writes() noexcept;
}  // namespace detail

// Writes `v` as write_json does; false when a member of JSON_IO_IO_FIELD_FINITE anywhere in it
// (nested records, lists and optionals included) was not finite, so that the text, which would
// not read back as the value, is discarded. The count is per thread, as a Writer is.
template <class T>
[[nodiscard]] bool write_checked(Writer& w, const T& v) {
  const std::uint64_t before = detail::refused_writes();
  write_field(w, v);
  return detail::refused_writes() == before;
}

// The reader of a record that only takes the object form: anything else, an array included,
// fails as a wrong type ("invalid type: sequence, expected struct Trade").
bool read_object_record(Reader& r, void* record, const Record& desc);

// The reading half of a table, made once per table.
std::vector<Field> reading_fields(std::span<const IoField> table);
// The object form: each member the table writes, in table order, under its key.
void write_record(Writer& w, const void* record, std::span<const IoField> table);
// The same members into an object the caller has begun (and ends), for a record that writes
// members of its own after its table's.
void write_members(Writer& w, const void* record, std::span<const IoField> table);
// One variant of a union chosen by a tag, in object form: the tag under `tag_key` first, then
// the members of the variant's own table.
void write_variant(Writer& w, std::string_view tag_key, std::string_view tag, const void* record,
                   std::span<const IoField> table);
template <class T>
void write_variant(Writer& w, std::string_view tag_key, std::string_view tag, const T& v) {
  write_variant(w, tag_key, tag, &v, json_io_io_table(static_cast<const T*>(nullptr)));
}

}  // namespace json_io

// Declares the reader and the writer of a record type; place it in the record's namespace.
#define JSON_IO_RECORD_IO(Type)                  \
  bool read_json(::json_io::Reader& r, Type& v); \
  void write_json(::json_io::Writer& w, const Type& v)

#define JSON_IO_IO_FIELD(Type, member, presence) JSON_IO_IO_FIELD_KEY(Type, member, #member, presence)

#define JSON_IO_IO_FIELD_KEY(Type, member, key, presence)                                                           \
  ::json_io::IoField {                                                                                              \
    JSON_IO_FIELD_KEY(Type, member, key, presence),                                                                 \
        [](::json_io::Writer& w, const void* p) { ::json_io::write_field(w, static_cast<const Type*>(p)->member); } \
  }

#define JSON_IO_IO_FIELD_OMIT_NONE(Type, member, presence) \
  JSON_IO_IO_FIELD_KEY_OMIT_NONE(Type, member, #member, presence)

#define JSON_IO_IO_FIELD_KEY_OMIT_NONE(Type, member, key, presence)                                                  \
  ::json_io::IoField {                                                                                               \
    JSON_IO_FIELD_KEY(Type, member, key, presence),                                                                  \
        [](::json_io::Writer& w, const void* p) { ::json_io::write_field(w, static_cast<const Type*>(p)->member); }, \
        [](const void* p) { return ::json_io::detail::has_value(static_cast<const Type*>(p)->member); }              \
  }

#define JSON_IO_IO_FIELD_OMIT_EMPTY(Type, member, presence)                                                          \
  ::json_io::IoField {                                                                                               \
    JSON_IO_FIELD(Type, member, presence),                                                                           \
        [](::json_io::Writer& w, const void* p) { ::json_io::write_field(w, static_cast<const Type*>(p)->member); }, \
        [](const void* p) { return ::json_io::detail::not_empty(static_cast<const Type*>(p)->member); }              \
  }

#define JSON_IO_IO_FIELD_READ_ONLY(Type, member, presence) \
  JSON_IO_IO_READ_ONLY_ENTRY(JSON_IO_FIELD(Type, member, presence))

#define JSON_IO_IO_FIELD_WRITTEN_AS(Type, member, presence, written_value)           \
  ::json_io::IoField {                                                               \
    JSON_IO_FIELD(Type, member, presence), [](::json_io::Writer& w, const void* p) { \
      ::json_io::write_field(w, written_value(*static_cast<const Type*>(p)));        \
    }                                                                                \
  }

#define JSON_IO_IO_FIELD_FINITE(Type, member, presence)                                                              \
  ::json_io::IoField {                                                                                               \
    JSON_IO_FIELD(Type, member, presence),                                                                           \
        [](::json_io::Writer& w, const void* p) { ::json_io::write_finite(w, static_cast<const Type*>(p)->member); } \
  }

// A member read by its table and written by `write_fn(Writer&, const Member&)`, only when
// `written_fn(const Member&)` is true: a member whose written form leaves out or changes some of
// what it holds.
#define JSON_IO_IO_FIELD_WRITTEN_BY(Type, member, presence, write_fn, written_fn)                      \
  ::json_io::IoField {                                                                                 \
    JSON_IO_FIELD(Type, member, presence),                                                             \
        [](::json_io::Writer& w, const void* p) { write_fn(w, static_cast<const Type*>(p)->member); }, \
        [](const void* p) { return written_fn(static_cast<const Type*>(p)->member); }                  \
  }

// The reading entry is the last argument: a JSON_IO_FIELD_ALIAS or a ::json_io::Field.
#define JSON_IO_IO_ENTRY(Type, member, ...)                                                                         \
  ::json_io::IoField {                                                                                              \
    __VA_ARGS__,                                                                                                    \
        [](::json_io::Writer& w, const void* p) { ::json_io::write_field(w, static_cast<const Type*>(p)->member); } \
  }

// The same, written only while the member differs from its value-initialized form (as
// JSON_IO_IO_FIELD_OMIT_EMPTY): a member read by shape and left out until it holds something.
#define JSON_IO_IO_ENTRY_OMIT_EMPTY(Type, member, ...)                                                               \
  ::json_io::IoField {                                                                                               \
    __VA_ARGS__,                                                                                                     \
        [](::json_io::Writer& w, const void* p) { ::json_io::write_field(w, static_cast<const Type*>(p)->member); }, \
        [](const void* p) { return ::json_io::detail::not_empty(static_cast<const Type*>(p)->member); }              \
  }

#define JSON_IO_IO_READ_ONLY_ENTRY(...) \
  ::json_io::IoField { __VA_ARGS__, nullptr, ::json_io::detail::never }

// A table for a record that is only ever written (a state or a reply sent to clients): each
// entry is a key and its member's writer, and JSON_IO_DEFINE_RECORD_WRITER makes no reader.
#define JSON_IO_WRITE_FIELD(Type, member) JSON_IO_WRITE_FIELD_KEY(Type, member, #member)

#define JSON_IO_WRITE_FIELD_KEY(Type, member, key)                                                                  \
  ::json_io::IoField {                                                                                              \
    ::json_io::Field{key, ::json_io::Presence::Default, nullptr},                                                   \
        [](::json_io::Writer& w, const void* p) { ::json_io::write_field(w, static_cast<const Type*>(p)->member); } \
  }

// The same, written only when `written_fn(const Member&)` is true.
#define JSON_IO_WRITE_FIELD_IF(Type, member, written_fn) JSON_IO_WRITE_FIELD_KEY_IF(Type, member, #member, written_fn)

#define JSON_IO_WRITE_FIELD_KEY_IF(Type, member, key, written_fn)                                                    \
  ::json_io::IoField {                                                                                               \
    ::json_io::Field{key, ::json_io::Presence::Default, nullptr},                                                    \
        [](::json_io::Writer& w, const void* p) { ::json_io::write_field(w, static_cast<const Type*>(p)->member); }, \
        [](const void* p) { return written_fn(static_cast<const Type*>(p)->member); }                                \
  }

#define JSON_IO_DEFINE_RECORD_WRITER(Type, ...)                                          \
  inline std::span<const ::json_io::IoField> json_io_io_table(const Type*) {             \
    static constexpr ::json_io::IoField table_[] = {__VA_ARGS__};                        \
    return table_;                                                                       \
  }                                                                                      \
  void write_json(::json_io::Writer& w, const Type& v) {                                 \
    ::json_io::write_record(w, &v, json_io_io_table(static_cast<const Type*>(nullptr))); \
  }

// Defines the reader and the writer declared by JSON_IO_RECORD_IO from one table.
#define JSON_IO_DEFINE_RECORD_IO(Type, name, ...) \
  JSON_IO_DEFINE_RECORD_IO_(Type, name, false, ::json_io::read_record, __VA_ARGS__)
// The same for a strict record, whose reader refuses a key outside its table.
#define JSON_IO_DEFINE_STRICT_RECORD_IO(Type, name, ...) \
  JSON_IO_DEFINE_RECORD_IO_(Type, name, true, ::json_io::read_record, __VA_ARGS__)
// The same for a strict record that is only ever an object: the array form is refused too.
#define JSON_IO_DEFINE_STRICT_OBJECT_RECORD_IO(Type, name, ...) \
  JSON_IO_DEFINE_RECORD_IO_(Type, name, true, ::json_io::read_object_record, __VA_ARGS__)

#define JSON_IO_DEFINE_RECORD_IO_(Type, name, strict, read_fn, ...)                      \
  inline std::span<const ::json_io::IoField> json_io_io_table(const Type*) {             \
    static constexpr ::json_io::IoField table_[] = {__VA_ARGS__};                        \
    return table_;                                                                       \
  }                                                                                      \
  bool read_json(::json_io::Reader& r, Type& v) {                                        \
    static const std::vector<::json_io::Field> fields_ =                                 \
        ::json_io::reading_fields(json_io_io_table(static_cast<const Type*>(nullptr)));  \
    static const ::json_io::Record desc_{name, fields_, strict};                         \
    return read_fn(r, &v, desc_);                                                        \
  }                                                                                      \
  void write_json(::json_io::Writer& w, const Type& v) {                                 \
    ::json_io::write_record(w, &v, json_io_io_table(static_cast<const Type*>(nullptr))); \
  }
