/*
 * Reads TWAP states, statuses and history rows, and writes them back as compact text. States and
 * rows are read through field tables; a status has a hand-written reader, which the row reaches
 * through its `status` field. The writers append to the caller's string and nest, the row writer
 * calling the other two in place. Their keys are spelled out by hand, so a new field needs both a
 * table entry and a writer step.
 */
#include <boost/json/value.hpp>

#include <hl_twap_history/twap_history.hpp>
#include <json_io/write.hpp>

namespace hl_twap_history {

namespace bj = boost::json;

// Entry order is the positional order of the array form, so moving an entry changes how arrays
// read. The last two are Default: an array of 10 elements is accepted, one of 9 is not.
JSON_IO_DEFINE_RECORD(TwapState, "TwapState", JSON_IO_FIELD(TwapState, coin, Required),
                      JSON_IO_FIELD(TwapState, user, Required), JSON_IO_FIELD(TwapState, side, Required),
                      JSON_IO_FIELD(TwapState, sz, Required), JSON_IO_FIELD(TwapState, executedSz, Required),
                      JSON_IO_FIELD(TwapState, executedNtl, Required), JSON_IO_FIELD(TwapState, minutes, Required),
                      JSON_IO_FIELD(TwapState, reduceOnly, Required), JSON_IO_FIELD(TwapState, randomize, Required),
                      JSON_IO_FIELD(TwapState, timestamp, Required), JSON_IO_FIELD(TwapState, trigger, Default),
                      JSON_IO_FIELD(TwapState, stopPx, Default))

JSON_IO_DEFINE_RECORD(TwapHistoryRow, "TwapHistoryRow", JSON_IO_FIELD(TwapHistoryRow, time, Required),
                      JSON_IO_FIELD(TwapHistoryRow, state, Required), JSON_IO_FIELD(TwapHistoryRow, status, Required),
                      JSON_IO_FIELD(TwapHistoryRow, twapId, Required))

json_io::JsonValue empty_json_object() { return json_io::JsonValue(bj::value(bj::object())); }

// Every member but "status" is kept, so this reader cannot be a field table.
bool read_json(json_io::Reader& r, TwapStatus& v) {
  if (!r.begin_object("struct TwapStatus")) return false;
  // Starts from a fresh object, so members from an earlier read into the same status do not
  // linger.
  bj::object& extra = (v.extra.get() = bj::object()).as_object();
  // A flag is needed because an empty status text is valid and cannot stand for "not read yet".
  bool seen = false;
  for (;;) {
    std::string_view key;
    bool has = false;
    // Two separate outcomes: a false return is a read error, while `has` left false is the normal
    // end of the object.
    if (!r.next_key(key, has)) return false;
    if (!has) break;
    if (key == "status") {
      if (seen) return r.fail("duplicate field `status`");
      seen = true;
      if (!r.read_string(v.status, "a string")) return false;
      continue;
    }
    std::string name(key);  // the key is only valid until the reader moves on
    json_io::JsonValue member;
    if (!r.read_raw(member)) return false;
    // For description "old", n 1, description "new", the result is description "new" followed by n
    // 1.
    extra.insert_or_assign(name, std::move(member.get()));
  }
  // This can only be judged after the loop, since "status" may be the last member.
  if (!seen) return r.fail("missing field `status`");
  return true;
}

void write_json(const TwapState& s, std::string& out) {
  out += "{\"coin\":";
  json_io::append_escaped(out, s.coin);
  out += ",\"user\":";
  json_io::append_escaped(out, s.user);
  out += ",\"side\":";
  json_io::append_escaped(out, s.side);
  out += ",\"sz\":";
  json_io::append_escaped(out, s.sz);
  out += ",\"executedSz\":";
  json_io::append_escaped(out, s.executedSz);
  out += ",\"executedNtl\":";
  json_io::append_escaped(out, s.executedNtl);
  out += ",\"minutes\":";
  json_io::append_uint(out, s.minutes);
  out += ",\"reduceOnly\":";
  out += s.reduceOnly ? "true" : "false";
  out += ",\"randomize\":";
  out += s.randomize ? "true" : "false";
  out += ",\"timestamp\":";
  json_io::append_uint(out, s.timestamp);
  // A missing trigger is written as null, not left out, and null reads back as none. The same
  // holds for stopPx.
  out += ",\"trigger\":";
  if (s.trigger) {
    // The writer works on `out` itself, so the value lands right after its key.
    json_io::Writer w(out);
    w.value(*s.trigger);
  } else {
    out += "null";
  }
  out += ",\"stopPx\":";
  if (s.stopPx)
    json_io::append_escaped(out, *s.stopPx);
  else
    out += "null";
  out += '}';
}

void write_json(const TwapStatus& s, std::string& out) {
  // Status goes first wherever it stood in the input: `{"a":1,"status":"x"}` becomes
  // `{"status":"x","a":1}`, and writing that again gives the same bytes.
  out += "{\"status\":";
  json_io::append_escaped(out, s.status);
  const bj::value& extra = s.extra.get();
  // `extra` is a public field that can be set to another kind of JSON value; then only the status
  // is written.
  if (extra.is_object()) {
    for (const auto& member : extra.as_object()) {
      const std::string_view key(member.key().data(), member.key().size());
      // The reader refuses a second "status"; one placed in `extra` by hand is not written,
      // so that the text always reads back.
      if (key == "status") continue;
      // The comma can lead each member because the status is already written. It comes after the
      // skip above, so a skipped member leaves no stray comma.
      out += ',';
      json_io::append_escaped(out, key);
      out += ':';
      json_io::Writer w(out);
      w.value(member.value());
    }
  }
  out += '}';
}

void write_json(const TwapHistoryRow& row, std::string& out) {
  out += "{\"time\":";
  json_io::append_uint(out, row.time);
  out += ",\"state\":";
  write_json(row.state, out);
  out += ",\"status\":";
  write_json(row.status, out);
  out += ",\"twapId\":";
  json_io::append_uint(out, row.twapId);
  out += '}';
}

std::string to_json_text(const TwapState& state) {
  std::string out;
  write_json(state, out);
  return out;
}

std::string to_json_text(const TwapStatus& status) {
  std::string out;
  write_json(status, out);
  return out;
}

std::string to_json_text(const TwapHistoryRow& row) {
  std::string out;
  // Only saves reallocations; a longer row still grows the string.
  out.reserve(384);
  write_json(row, out);
  return out;
}

std::expected<std::vector<TwapHistoryRow>, json_io::ReadError> read_twap_history_text(std::string_view text) {
  return json_io::from_text<std::vector<TwapHistoryRow>>(text);
}

std::expected<std::vector<TwapHistoryRow>, json_io::ReadError> read_twap_history_value(const bj::value& value) {
  return json_io::from_value<std::vector<TwapHistoryRow>>(value);
}

std::expected<TwapHistoryRow, json_io::ReadError> read_twap_history_row_text(std::string_view text) {
  return json_io::from_text<TwapHistoryRow>(text);
}

std::expected<TwapState, json_io::ReadError> read_twap_state_value(const bj::value& value) {
  return json_io::from_value<TwapState>(value);
}

}  // namespace hl_twap_history
