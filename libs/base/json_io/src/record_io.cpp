/*
 * Writes records as JSON objects from a table of fields and takes the reading table from the same
 * entries, so both directions share their keys and order.
 */
#include <cmath>

#include <json_io/record_io.hpp>

namespace json_io {

namespace {
// Each thread has its own count and nothing here resets it, so the difference between two readings
// on one thread covers the writes between them.
thread_local std::uint64_t refused = 0;
}  // namespace

void write_finite(Writer& w, double v) {
  if (!std::isfinite(v)) ++refused;
  w.number(v);
}

std::uint64_t detail::refused_writes() noexcept { return refused; }

bool read_object_record(Reader& r, void* record, const Record& desc) {
  Kind k = Kind::Null;
  if (!r.peek(k)) return false;
  // read_record would also accept an array; this check leaves only the object form.
  if (k != Kind::Object) {
    if (!desc.message.empty()) return r.invalid_type(desc.message);
    std::string expected = "struct ";
    expected += desc.name;
    return r.invalid_type(expected);
  }
  return read_record(r, record, desc);
}

std::vector<Field> reading_fields(std::span<const IoField> table) {
  std::vector<Field> out;
  out.reserve(table.size());
  for (const IoField& f : table) out.push_back(f.read);
  return out;
}

void write_members(Writer& w, const void* record, std::span<const IoField> table) {
  for (const IoField& f : table) {
    // Without a written function the member is always written; a false result leaves out key and
    // value together.
    if (f.written && !f.written(record)) continue;
    w.key(f.read.key);
    f.write(w, record);
  }
}

void write_variant(Writer& w, std::string_view tag_key, std::string_view tag, const void* record,
                   std::span<const IoField> table) {
  w.begin_object();
  w.key(tag_key);
  w.string(tag);
  write_members(w, record, table);
  w.end_object();
}

void write_record(Writer& w, const void* record, std::span<const IoField> table) {
  w.begin_object();
  write_members(w, record, table);
  w.end_object();
}

}  // namespace json_io
