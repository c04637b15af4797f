/*
 * Sorts a parsed message into request, notification, response or invalid, and builds the text of
 * outgoing messages. Ids, results and params are spliced in as ready JSON text, so callers must
 * pass valid JSON; the method name and the error go through a Writer.
 */
#include <boost/json.hpp>

#include <json_io/record_io.hpp>
#include <jsonrpc/jsonrpc.hpp>

namespace jsonrpc {

namespace bj = boost::json;

Envelope read_envelope(const bj::object& msg) {
  Envelope e;
  const bj::value* method = msg.if_contains("method");
  const bj::value* id = msg.if_contains("id");
  const bj::value* version = msg.if_contains("jsonrpc");
  const bool id_ok = id && (id->is_string() || id->is_int64() || id->is_uint64());
  // Set before the version check, so that even an invalid message is answered under its own id.
  // Serializing keeps a string id's quotes.
  if (id_ok) e.id_json = bj::serialize(*id);
  if (!version || !version->is_string() || version->get_string() != "2.0") return e;
  if (!method) {
    // Any id will do here, null included.
    if (id && (msg.contains("result") || msg.contains("error"))) e.kind = Kind::kResponse;
    return e;
  }
  // An id of null or 1.5 makes the message invalid, not a notification.
  if (!method->is_string() || (id && !id_ok)) return e;
  e.method.assign(method->get_string().data(), method->get_string().size());
  e.kind = id ? Kind::kRequest : Kind::kNotification;
  if (auto* p = msg.if_contains("params")) e.params = p;
  return e;
}

namespace {

bool read_code(json_io::Reader& r, void* p) {
  json_io::JsonValue v;
  if (!read_json(r, v)) return false;
  // A code of another type, such as "x", is consumed and leaves -32603 in place.
  if (v.get().is_int64()) static_cast<Error*>(p)->code = static_cast<int>(v.get().get_int64());
  return true;
}

bool read_message(json_io::Reader& r, void* p) {
  json_io::Kind k{};
  if (!r.peek(k)) return false;
  if (k != json_io::Kind::String) return r.skip();
  return read_json(r, static_cast<Error*>(p)->message);
}

// emplace fills the optional before reading, so a null is kept as a value and not taken for
// absent.
bool read_data(json_io::Reader& r, void* p) { return read_json(r, static_cast<Error*>(p)->data.emplace()); }

}  // namespace

JSON_IO_DEFINE_RECORD_IO(
    Error, "Error", JSON_IO_IO_ENTRY(Error, code, json_io::Field{"code", json_io::Presence::Default, &read_code}),
    JSON_IO_IO_ENTRY(Error, message, json_io::Field{"message", json_io::Presence::Default, &read_message}),
    JSON_IO_IO_ENTRY_OMIT_EMPTY(Error, data, json_io::Field{"data", json_io::Presence::Default, &read_data}))

std::string error_response(std::string_view id_json, const Error& error) {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  out += id_json;
  out += R"(,"error":)";
  json_io::Writer w(out);
  write_json(w, error);
  out += '}';
  return out;
}

std::string result_response(std::string_view id_json, std::string_view result_json) {
  std::string out;
  out.reserve(32 + id_json.size() + result_json.size());
  out += R"({"jsonrpc":"2.0","id":)";
  out += id_json;
  out += R"(,"result":)";
  out += result_json;
  out += '}';
  return out;
}

std::string notification(std::string_view method, std::string_view params_json) {
  std::string out = R"({"jsonrpc":"2.0","method":)";
  json_io::Writer w(out);
  // Quotes and escapes the name, unlike the params below.
  w.string(method);
  out += R"(,"params":)";
  out += params_json;
  out += '}';
  return out;
}

}  // namespace jsonrpc
