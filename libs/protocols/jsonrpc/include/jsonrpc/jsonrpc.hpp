#pragma once
// JSON-RPC 2.0 framing: what one incoming message is, and the text of what goes back.
#include <optional>
#include <string>
#include <string_view>

#include <json_io/value.hpp>

namespace boost::json {
class object;
}
namespace json_io {
class Reader;
class Writer;
}  // namespace json_io

namespace jsonrpc {

namespace code {
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
}  // namespace code

// The error object of an answer, written and read from one table. It is read by shape: a
// member of another kind (or a code that is not a signed 64-bit integer) keeps its default, and
// "data" is kept whatever it holds, null too.
struct Error {
  int code = code::kInternalError;
  std::string message;
  std::optional<json_io::JsonValue> data;  // left out when none
};
bool read_json(json_io::Reader& r, Error& v);
void write_json(json_io::Writer& w, const Error& v);

// The id written in answers to messages whose id cannot be read.
inline constexpr std::string_view kNullId = "null";

enum class Kind : unsigned char {
  kRequest,       // method and id
  kNotification,  // method, no id
  kResponse,      // id and result or error, no method
  kInvalid,       // anything else: answered with -32600
};

// One message, read from a parsed object that must outlive it.
struct Envelope {
  Kind kind = Kind::kInvalid;
  // The id as compact JSON text ("null" when absent or not one a peer may use).
  std::string id_json{kNullId};
  std::string method;
  // The "params" member when present (of any JSON kind), else null.
  const boost::json::value* params = nullptr;
};

// Classifies one message: "jsonrpc" must be "2.0", a method a string, an id a string or an
// integer.
Envelope read_envelope(const boost::json::object& message);

// {"jsonrpc":"2.0","id":<id>,"error":{code,message[,data]}}
std::string error_response(std::string_view id_json, const Error& error);
// {"jsonrpc":"2.0","id":<id>,"result":<result_json>}
std::string result_response(std::string_view id_json, std::string_view result_json);
// {"jsonrpc":"2.0","method":<method>,"params":<params_json>}
std::string notification(std::string_view method, std::string_view params_json);

}  // namespace jsonrpc
