#pragma once
// The client's rules of MCP over streamable HTTP, without a transport: what one POST carries
// (the JSON-RPC request, the MCP headers in their order, header values made safe to send) and
// how its answer is read (one JSON body, or an event stream in which the answer is one of the
// events), plus the requests of a handshake and of a complete tool listing. The program that
// sends them owns the HTTP client, the bearer token and the limits of its waits.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <json_io/value.hpp>

namespace mcp_http::client {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The largest answer read, declared or received.
inline constexpr std::size_t kMaxResponseBytes = std::size_t{16} << 20;

// The revision this client's own requests declare.
inline constexpr std::string_view kRequestRevision = "2026-07-28";

// A header value as sent: printable ASCII without a space or tab at either end as it is, any
// other text (and a text that looks encoded) as "=?base64?…?=" of its UTF-8 bytes.
std::string encode_header_value(std::string_view text);

// The MCP headers of a POST, in order, after the caller's Authorization: Content-Type, Accept,
// MCP-Protocol-Version and Mcp-Method.
Headers post_headers(std::string_view method, std::string_view revision = kRequestRevision);

// The extra headers of a tools/call: Mcp-Name, then one "Mcp-Param-<H>" for each property of
// the tool's input schema (in schema order) that names a header H in "x-mcp-header" and whose
// argument is a string, a boolean or a number. `tool` is the tool's catalog entry, if any.
Headers call_headers(std::string_view name, const json_io::JsonValue* arguments, const json_io::JsonValue* tool);

// A JSON-RPC request with a string id, as compact text; `params_json` is compact JSON text of
// an object, or empty for none.
std::string request_body(std::string_view id, std::string_view method, std::string_view params_json);

// The handshake: the initialize request with this client's identity and no capabilities, then
// the initialized notification.
struct ClientIdentity {
  std::string name;
  std::string version;
};
std::string initialize_body(std::string_view id, const ClientIdentity& identity,
                            std::string_view revision = kRequestRevision);
std::string initialized_notification();

// The Content-Type header as text: empty when absent or not visible ASCII (tab allowed).
std::string content_type_text(std::optional<std::string_view> header);

struct ReadError {
  std::string message;
  std::optional<std::string> cause;
};

// One JSON-RPC message from an answer's body: the whole body for "application/json"; for
// "text/event-stream" the first event whose message is the response or error of `expected_id`
// (other events are skipped). Any other media type is refused.
[[nodiscard]] std::expected<json_io::JsonValue, ReadError> parse_http_message(std::string_view content_type,
                                                                              std::string_view body,
                                                                              std::string_view expected_id);

// The stage of an answer that could not be read, which only then depends on the status.
std::string_view unreadable_stage(unsigned status);

// What a message is to the request of `id`.
enum class AnswerKind { kResult, kError, kUnexpected };
struct Answer {
  AnswerKind kind = AnswerKind::kUnexpected;
  json_io::JsonValue value;  // the result, or the error object as received
};
Answer classify_answer(const json_io::JsonValue& message, std::string_view id);
// The same, taking the result or error out of `message` instead of copying it (an answer may
// be megabytes).
Answer classify_answer(json_io::JsonValue&& message, std::string_view id);

// A complete tool listing, page by page: request() is the next tools/list request's params
// (compact JSON, empty for the first page), take() reads a page's result and says whether
// another page follows.
class ToolListing {
 public:
  std::string params() const;
  [[nodiscard]] std::expected<bool, std::string> take(const json_io::JsonValue& result);
  // The tools of every page so far, in order, each an object.
  const std::vector<json_io::JsonValue>& tools() const noexcept { return tools_; }
  std::vector<json_io::JsonValue> take_tools() && { return std::move(tools_); }

 private:
  std::optional<std::string> cursor_;
  std::vector<json_io::JsonValue> tools_;
};

}  // namespace mcp_http::client
