/*
 * Builds the headers and JSON-RPC bodies a client sends to an MCP server over HTTP, and reads what
 * comes back. A reply goes through parse_http_message, which picks plain JSON or an event stream
 * by media type, and then classify_answer, which sorts it into result, error or neither by the
 * request's string id. The id given to request_body must therefore be the one passed to both
 * readers. ToolListing carries the state of a paged tools/list from one request to the next.
 */
#include <boost/json.hpp>

#include <json_io/parse.hpp>
#include <json_io/write.hpp>
#include <mcp_http/client.hpp>
#include <unicode_text/unicode_text.hpp>

namespace mcp_http::client {

namespace bj = boost::json;

namespace {

constexpr std::string_view kEncodedPrefix = "=?base64?";
constexpr std::string_view kEncodedSuffix = "?=";

// Whole groups of three bytes become four characters; one or two left-over bytes are filled with
// zero bits and padded with '='. For " BTC" the first three bytes give "IEJU", and the lone 'C'
// (67) gives indexes 16 and 48, so "Qw==" follows.
std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // Without the casts to unsigned char, a byte such as 0xE4 would sign-extend where char is
    // signed and overwrite the bits of its neighbours.
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (const std::size_t rest = in.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Plain text that already has this shape must be encoded again, or a reader would take it for an
// encoding and decode it. "=?base64?" alone does not match, since it lacks the closing "?=".
bool looks_encoded(std::string_view s) {
  return s.size() > 8 && s.starts_with(kEncodedPrefix) && s.ends_with(kEncodedSuffix);
}

std::string_view sv(const bj::string& s) { return {s.data(), s.size()}; }

// Folds ASCII letters alone, so comparisons do not vary with the process locale as std::tolower
// can.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A response or an error (no method) whose id is the string `id`.
bool answers(const bj::value& message, std::string_view id) {
  if (!message.is_object()) return false;
  const bj::object& o = message.get_object();
  // A message with a method is a request or notification from the server, even if its id happens
  // to equal ours, so it is ruled out before the id is read.
  if (o.contains("method")) return false;
  if (!o.contains("result") && !o.contains("error")) return false;
  const bj::value* v = o.if_contains("id");
  return v && v->is_string() && sv(v->get_string()) == id;
}

// Gathers data lines until a blank line ends the event, then returns the first event that answers
// `id`. Notifications and answers to other ids are dropped, and whatever follows the match is not
// parsed.
std::expected<json_io::JsonValue, ReadError> read_event_stream(std::string_view body, std::string_view id) {
  if (!unicode_text::is_valid_utf8(body)) return std::unexpected(ReadError{"SSE MCP response is not UTF-8", {}});
  std::string data;
  // Takes one line; an answer when an event held it, an error when an event is not JSON.
  auto line = [&](std::string_view l) -> std::optional<std::expected<json_io::JsonValue, ReadError>> {
    // Lines are split at '\n', so a CRLF ending leaves a '\r' here that would stop a blank line
    // from closing its event.
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (l.size() > 4 && l.starts_with("data:")) {
      // Data lines of one event are joined with a newline, which lets a JSON text span several of
      // them.
      if (!data.empty()) data += '\n';
      std::string_view rest = l.substr(5);
      if (rest.starts_with(' ')) rest.remove_prefix(1);
      data += rest;
      return std::nullopt;
    }
    // A non-blank line reaching this point is a comment or another field, such as "event:" or
    // "id:", and is ignored. A blank line with nothing gathered closes no event.
    if (!l.empty() || data.empty()) return std::nullopt;
    auto parsed = json_io::parse_value(data);
    // Cleared before the returns below, so that a skipped event's text does not run into the next
    // one.
    data.clear();
    if (!parsed) return std::unexpected(ReadError{"parse SSE MCP data event", parsed.error()});
    if (!answers(*parsed, id)) return std::nullopt;
    return json_io::JsonValue(std::move(*parsed));
  };
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = body.find('\n', start);
    const std::string_view l = body.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (auto r = line(l)) return std::move(*r);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  // A last event without its closing blank line still counts.
  if (auto r = line("")) return std::move(*r);
  return std::unexpected(ReadError{"SSE MCP response ended without the matching response", {}});
}

}  // namespace

// Printable ASCII passes unchanged; other text is wrapped as base64. Spaces at either end also
// force encoding, because HTTP strips whitespace around a field value. The early return for empty
// text keeps front() and back() valid.
std::string encode_header_value(std::string_view text) {
  if (text.empty()) return {};
  bool plain = !looks_encoded(text);
  for (char c : text) plain = plain && c >= 32 && c <= 126;
  plain = plain && text.front() != ' ' && text.back() != ' ';  // tabs are not printable
  if (plain) return std::string(text);
  std::string out(kEncodedPrefix);
  out += base64(text);
  out += kEncodedSuffix;
  return out;
}

Headers post_headers(std::string_view method, std::string_view revision) {
  return {
      {"Content-Type", "application/json"},
      {"Accept", "application/json, text/event-stream"},
      {"MCP-Protocol-Version", std::string(revision)},
      {"Mcp-Method", std::string(method)},
  };
}

// Mcp-Name comes first, then an Mcp-Param header for each property that has a string x-mcp-header
// and a string, boolean or number argument. Either pointer may be null, and a schema of another
// shape adds nothing.
Headers call_headers(std::string_view name, const json_io::JsonValue* arguments, const json_io::JsonValue* tool) {
  Headers out;
  out.emplace_back("Mcp-Name", encode_header_value(name));
  if (!tool || !tool->get().is_object()) return out;
  const bj::value* schema = tool->get().get_object().if_contains("inputSchema");
  const bj::value* props = schema && schema->is_object() ? schema->get_object().if_contains("properties") : nullptr;
  if (!props || !props->is_object()) return out;
  const bj::object* args = arguments && arguments->get().is_object() ? &arguments->get().get_object() : nullptr;
  for (const auto& [key, prop] : props->get_object()) {
    if (!prop.is_object()) continue;
    const bj::value* header = prop.get_object().if_contains("x-mcp-header");
    if (!header || !header->is_string() || !args) continue;
    const bj::value* arg = args->if_contains(key);
    if (!arg) continue;
    std::string value;
    if (arg->is_string())
      value = sv(arg->get_string());
    else if (arg->is_bool())
      value = arg->get_bool() ? "true" : "false";
    else if (arg->is_number())
      value = json_io::JsonValue(*arg).to_compact();
    else
      continue;
    out.emplace_back("Mcp-Param-" + std::string(sv(header->get_string())), encode_header_value(value));
  }
  return out;
}

// The id is written as a JSON string, the form answers() requires. `params_json` is pasted in
// verbatim, so it must already be valid JSON; when empty, the member is left out.
std::string request_body(std::string_view id, std::string_view method, std::string_view params_json) {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  json_io::append_escaped(out, id);
  out += R"(,"method":)";
  json_io::append_escaped(out, method);
  if (!params_json.empty()) {
    out += R"(,"params":)";
    out += params_json;
  }
  out += '}';
  return out;
}

std::string initialize_body(std::string_view id, const ClientIdentity& identity, std::string_view revision) {
  std::string params;
  json_io::Writer w(params);
  w.begin_object();
  w.key("protocolVersion");
  w.string(revision);
  w.key("capabilities");
  w.begin_object();
  w.end_object();
  w.key("clientInfo");
  w.begin_object();
  w.key("name");
  w.string(identity.name);
  w.key("version");
  w.string(identity.version);
  w.end_object();
  w.end_object();
  return request_body(id, "initialize", params);
}

std::string initialized_notification() { return R"({"jsonrpc":"2.0","method":"notifications/initialized"})"; }

// An absent header, or one with a byte other than tab and printable ASCII, becomes empty text,
// which parse_http_message rejects as an unsupported Content-Type.
std::string content_type_text(std::optional<std::string_view> header) {
  if (!header) return {};
  for (char c : *header)
    if (c != '\t' && (c < 32 || c > 126)) return {};
  return std::string(*header);
}

// The id is matched for event streams alone. A JSON body is returned whatever its id, so the
// caller still needs classify_answer.
std::expected<json_io::JsonValue, ReadError> parse_http_message(std::string_view content_type, std::string_view body,
                                                                std::string_view expected_id) {
  const std::string_view media = trim_ows(content_type.substr(0, content_type.find(';')));
  if (iequals(media, "application/json")) {
    auto parsed = json_io::parse_value(body);
    if (!parsed) return std::unexpected(ReadError{"parse JSON MCP response", parsed.error()});
    return json_io::JsonValue(std::move(*parsed));
  }
  if (iequals(media, "text/event-stream")) return read_event_stream(body, expected_id);
  return std::unexpected(ReadError{"MCP response used an unsupported Content-Type", {}});
}

std::string_view unreadable_stage(unsigned status) {
  return status >= 200 && status <= 299 ? "invalid-http-response" : "http-status";
}

// A result wins if both members are present. Otherwise at("error") must succeed, because answers()
// has already found one of the two.
Answer classify_answer(const json_io::JsonValue& message, std::string_view id) {
  Answer a;
  if (!answers(message.get(), id)) return a;
  const bj::object& o = message.get().get_object();
  if (const bj::value* r = o.if_contains("result")) {
    a.kind = AnswerKind::kResult;
    a.value = json_io::JsonValue(*r);
  } else {
    a.kind = AnswerKind::kError;
    a.value = json_io::JsonValue(o.at("error"));
  }
  return a;
}

// Moves the payload out instead of copying it, so the caller must not rely on the contents of
// `message` afterwards.
Answer classify_answer(json_io::JsonValue&& message, std::string_view id) {
  Answer a;
  if (!answers(message.get(), id)) return a;
  bj::object& o = message.get().get_object();
  if (bj::value* r = o.if_contains("result")) {
    a.kind = AnswerKind::kResult;
    a.value = json_io::JsonValue(std::move(*r));
  } else {
    a.kind = AnswerKind::kError;
    a.value = json_io::JsonValue(std::move(o.at("error")));
  }
  return a;
}

// Empty before the first page and after the last one, which makes request_body omit params.
std::string ToolListing::params() const {
  if (!cursor_) return {};
  std::string out = R"({"cursor":)";
  json_io::append_escaped(out, *cursor_);
  out += '}';
  return out;
}

// Appends a page's tools and returns true while a string nextCursor announces another page; the
// caller then sends params() and calls again.
std::expected<bool, std::string> ToolListing::take(const json_io::JsonValue& result) {
  const bj::value& r = result.get();
  const bj::value* tools = r.is_object() ? r.get_object().if_contains("tools") : nullptr;
  if (!tools || !tools->is_array()) return std::unexpected(std::string("tools/list result has no tools array"));
  for (const bj::value& t : tools->get_array()) {
    if (!t.is_object()) return std::unexpected(std::string("tools/list result holds a tool that is not an object"));
    tools_.emplace_back(t);
  }
  const bj::value* next = r.get_object().if_contains("nextCursor");
  if (next && next->is_string()) {
    cursor_ = std::string(sv(next->get_string()));
    return true;
  }
  cursor_.reset();
  return false;
}

}  // namespace mcp_http::client
