/*
 * Reads a record from JSON by a table of fields, given either as an object or as an array of
 * values in table order. read_record peeks at the next value and hands over to the matching form,
 * which calls the fields' read functions on the record. A failure is recorded in the Reader and
 * passed up as false, and fields read before it are not rolled back. The scalar overloads at the
 * end supply the range and the expected type name to the Reader.
 */
#include <cassert>
#include <cstdint>
#include <cstring>
#include <limits>

#include <json_io/read.hpp>

#include "describe.hpp"

namespace json_io {

std::string ReadError::to_string() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  std::string s = "invalid length ";
  s += std::to_string(n);
  s += ", expected ";
  s += expected;
  return s;
}

std::string struct_len_text(std::string_view name, std::size_t fields) {
  std::string s = "struct ";
  s += name;
  s += " with ";
  s += std::to_string(fields);
  s += fields == 1 ? " element" : " elements";
  return s;
}

namespace {

std::string struct_text(const Record& desc) {
  if (!desc.message.empty()) return std::string(desc.message);
  std::string s = "struct ";
  s += desc.name;
  return s;
}

std::string struct_len_message(const Record& desc) {
  if (desc.message.empty()) return struct_len_text(desc.name, desc.fields.size());
  std::string s(desc.message);
  s += " with ";
  s += std::to_string(desc.fields.size());
  s += desc.fields.size() == 1 ? " element" : " elements";
  return s;
}

// Keys are short: a first-byte test settles most mismatches without a call to memcmp.
inline bool same_key(std::string_view a, std::string_view b) {
  // Two empty keys match before front() is reached, which must not be called on an empty view.
  return a.size() == b.size() &&
         (a.empty() || (a.front() == b.front() && std::memcmp(a.data(), b.data(), a.size()) == 0));
}

bool read_object_form(Reader& r, void* rec, const Record& desc) {
  const auto fields = desc.fields;
  assert(fields.size() <= 64);
  // One bit for each field, by its index in the table, hence the limit of 64 fields.
  std::uint64_t seen = 0;
  for (;;) {
    std::string_view key;
    bool has = false;
    if (!r.next_key(key, has)) return false;
    if (!has) break;
    std::size_t i = 0;
    for (; i < fields.size(); ++i) {
      // A key and its alias lead to the same index, so an object that gives both is refused as a
      // duplicate, named by the main key.
      if (same_key(fields[i].key, key) || (!fields[i].alias.empty() && same_key(fields[i].alias, key))) break;
    }
    if (i == fields.size()) {
      if (desc.deny_unknown) {
        std::string m = "unknown field `";
        m += detail::clip_outside(key);
        m += '`';
        return r.fail(std::move(m));
      }
      // The value of an unknown key still has to be consumed, or the next next_key call would
      // start at that value.
      if (!r.skip()) return false;
      continue;
    }
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (seen & bit) {
      std::string m = "duplicate field `";
      m += fields[i].key;
      m += '`';
      return r.fail(std::move(m));
    }
    seen |= bit;
    // The key may lie in a buffer that the next string overwrites, so it must not be used after
    // this read.
    if (!fields[i].read(r, rec)) return false;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Other absent fields are no error here and keep what the record held before the call.
    if ((seen & (std::uint64_t{1} << i)) == 0 && fields[i].presence == Presence::Required) {
      std::string m = "missing field `";
      m += fields[i].key;
      m += '`';
      return r.fail(std::move(m));
    }
  }
  return true;
}

bool read_array_form(Reader& r, void* rec, const Record& desc) {
  const auto fields = desc.fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    bool has = false;
    if (!r.next_element(has)) return false;
    if (!has) {
      // The text reader's next_element leaves the closing bracket in place, so the loop can ask
      // again for each remaining field. With three fields and one element, a second field that is
      // not Default fails with "invalid length 1" and an expected text ending in "with 3
      // elements".
      if (fields[i].presence == Presence::Default) continue;
      return r.fail(invalid_length(i, struct_len_message(desc)));
    }
    if (!fields[i].read(r, rec)) return false;
  }
  return r.end_record_array(fields.size());
}

}  // namespace

bool read_record(Reader& r, void* rec, const Record& desc) {
  Kind k = Kind::Null;
  if (!r.peek(k)) return false;
  if (k == Kind::Object) {
    // The kind is already known to match, so the expected text would not be used and stays empty.
    if (!r.begin_object({})) return false;
    return read_object_form(r, rec, desc);
  }
  if (k == Kind::Array) {
    if (!r.begin_array({})) return false;
    return read_array_form(r, rec, desc);
  }
  return r.invalid_type(struct_text(desc));
}

bool read_json(Reader& r, std::string& v) { return r.read_string(v, "a string"); }

bool read_json(Reader& r, std::uint64_t& v) { return r.read_uint(v, std::numeric_limits<std::uint64_t>::max(), "u64"); }

bool read_json(Reader& r, std::uint32_t& v) {
  std::uint64_t x = 0;
  // The bound makes the narrowing cast below lossless; on failure v keeps its old value.
  if (!r.read_uint(x, std::numeric_limits<std::uint32_t>::max(), "u32")) return false;
  v = static_cast<std::uint32_t>(x);
  return true;
}

bool read_json(Reader& r, std::int64_t& v) {
  return r.read_int(v, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "i64");
}

bool read_json(Reader& r, bool& v) { return r.read_bool(v, "a boolean"); }

bool read_json(Reader& r, double& v) { return r.read_double(v, "f64"); }

bool read_json(Reader& r, JsonValue& v) { return r.read_raw(v); }

}  // namespace json_io
