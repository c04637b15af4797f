#include <boost/json.hpp>

#include <json_io/parse.hpp>
#include <mcp/protocol.hpp>
#include <mcp_http/mcp_http.hpp>

namespace mcp_http {

namespace bj = boost::json;

namespace {

std::string_view sv(const bj::string& s) { return {s.data(), s.size()}; }

Response bad_request(std::string_view id_json, int code, std::string message) {
  Response r;
  r.status = 400;
  r.content_type = "application/json";
  r.body = mcp::error_response(id_json, mcp::RpcError{code, std::move(message), std::nullopt});
  return r;
}

std::optional<std::string_view> string_member(const bj::object* o, std::string_view key) {
  if (!o) return std::nullopt;
  const bj::value* v = o->if_contains(key);
  if (!v || !v->is_string()) return std::nullopt;
  return sv(v->get_string());
}

// The top-level "method" of a message, read without building its tree.
struct MethodScan {
  std::optional<std::string> method;
};

void scan_member(void* ctx, std::string_view key, std::string_view value) {
  if (key != "method") return;
  auto* scan = static_cast<MethodScan*>(ctx);
  if (value.size() >= 2 && value.front() == '"' && value.find('\\') == std::string_view::npos) {
    scan->method = std::string(value.substr(1, value.size() - 2));
  } else if (auto v = json_io::parse_value(value); v && v->is_string()) {
    scan->method = std::string(sv(v->get_string()));
  }
}

}  // namespace

std::expected<PostInfo, Response> inspect_post(std::string_view body, const PostHeaders& headers) {
  PostInfo info;
  if (headers.protocol_version) {
    if (!mcp::is_supported_version(*headers.protocol_version)) {
      return std::unexpected(bad_request("null", mcp::code::kUnsupportedProtocolVersion,
                                         "Unsupported protocol version: " + std::string(*headers.protocol_version)));
    }
    info.transport_version = std::string(*headers.protocol_version);
  }
  // Only the method is needed unless headers are to be compared with the body, and a scan
  // finds it without building the message a second time (the dispatch builds it). The
  // version header is compared with the `_meta` version whenever the body can name one: a
  // key spelled with escapes has a backslash somewhere.
  const bool stateless = info.transport_version == mcp::kStatelessRevision;
  const bool may_name_version =
      body.find("protocolVersion") != std::string_view::npos || body.find('\\') != std::string_view::npos;
  if (!stateless && (!info.transport_version || !may_name_version)) {
    MethodScan scan;
    if (json_io::scan_unique_keys(body, &scan_member, &scan)) {
      if (scan.method) info.method = std::move(*scan.method);
      return info;
    }
  }
  // A body with a repeated key is left to the dispatch too, which refuses it as a parse error;
  // nothing here may read one of its values.
  auto parsed = json_io::parse_value_unique_keys(body);
  if (!parsed || !parsed->is_object()) return info;  // the dispatch answers malformed messages itself
  const bj::object& msg = parsed->get_object();
  if (auto m = string_member(&msg, "method")) info.method = std::string(*m);
  if (!info.transport_version) return info;

  std::string id_json = "null";
  if (const bj::value* id = msg.if_contains("id"); id && (id->is_string() || id->is_int64() || id->is_uint64())) {
    id_json = bj::serialize(*id);
  }
  const bj::object* params = nullptr;
  if (const bj::value* p = msg.if_contains("params"); p && p->is_object()) params = &p->get_object();
  const bj::object* meta = nullptr;
  if (params) {
    if (const bj::value* m = params->if_contains("_meta"); m && m->is_object()) meta = &m->get_object();
  }
  // The revision a request is served under is its `_meta` version: a header naming another
  // one, of whichever revision, disagrees with the body.
  if (auto v = string_member(meta, mcp::kMetaProtocolVersion); v && *v != *headers.protocol_version) {
    return std::unexpected(
        bad_request(id_json, kHeaderMismatch, "MCP-Protocol-Version header does not match the body"));
  }
  if (!stateless) return info;
  // Under this revision every request names its method in Mcp-Method; a missing header is as
  // much a mismatch as a different one. (Clients send none with a notification.)
  const bool request = !info.method.empty() && msg.contains("id");
  if (headers.method ? *headers.method != info.method : request) {
    return std::unexpected(bad_request(id_json, kHeaderMismatch, "Mcp-Method header does not match the body"));
  }
  if (headers.name) {
    std::optional<std::string_view> named = string_member(params, "name");
    if (!named) named = string_member(params, "uri");
    if (named != headers.name) {
      return std::unexpected(bad_request(id_json, kHeaderMismatch, "Mcp-Name header does not match the body"));
    }
  }
  return info;
}

Response method_not_allowed() {
  Response r;
  r.status = 405;
  r.headers.emplace_back("Allow", "POST");
  return r;
}

Response from_reply(std::optional<std::string> reply) {
  Response r;
  if (!reply) {
    r.status = 202;
    return r;
  }
  r.content_type = "application/json";
  r.body = std::move(*reply);
  return r;
}

}  // namespace mcp_http
