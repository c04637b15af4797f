/*
 * Turns the listed tools into a name-keyed map, answers the retry question from it, and writes the
 * parameters that go upstream. The map builder is the gate: it admits only JSON objects with a
 * string name, and the lookup relies on that without checking again. Nothing is shared or kept
 * between calls.
 */
#include <boost/json.hpp>

#include <json_io/write.hpp>
#include <mcp/protocol.hpp>
#include <quillmarch_mcp_stdio/catalog.hpp>
#include <quillmarch_mcp_stdio/relay.hpp>

namespace quillmarch_mcp_stdio {

namespace bj = boost::json;

namespace {

// Anything but a JSON boolean true counts as no, so a missing key, the string "true" or the number
// 1 keeps a call from being sent twice.
bool hint_true(const bj::object& annotations, std::string_view key) {
  const bj::value* v = annotations.if_contains(key);
  return v && v->is_bool() && v->get_bool();
}

}  // namespace

std::expected<ToolCatalog, vorn_mcp::error::Error> tool_catalog(std::vector<json_io::JsonValue> tools) {
  ToolCatalog catalog;
  for (auto& tool : tools) {
    const bj::value* name = tool.get().is_object() ? tool.get().get_object().if_contains("name") : nullptr;
    if (!name || !name->is_string())
      return std::unexpected(vorn_mcp::error::Error("Quillmarch MCP advertised a tool without a name"));
    std::string key(name->get_string().data(), name->get_string().size());
    // Checked before inserting, since emplace on a map keeps the first entry without complaint and
    // the second definition would vanish.
    if (catalog.contains(key)) {
      return std::unexpected(
          vorn_mcp::error::Error("Quillmarch MCP advertised duplicate tool name " + quillmarch_mcp_stdio::quoted(key)));
    }
    catalog.emplace(std::move(key), std::move(tool));
  }
  return catalog;
}

bool tool_is_retryable(const ToolCatalog& catalog, std::string_view name) {
  auto it = catalog.find(name);
  if (it == catalog.end()) return false;
  const bj::value* a = it->second.get().get_object().if_contains("annotations");
  if (!a || !a->is_object()) return false;
  return hint_true(a->get_object(), "readOnlyHint") && hint_true(a->get_object(), "idempotentHint");
}

bool retryable_across_catalogs(const ToolCatalog& before, const ToolCatalog& after, std::string_view name,
                               bool cancelled) {
  return !cancelled && tool_is_retryable(before, name) && tool_is_retryable(after, name);
}

std::string with_relay_client_context(const std::optional<json_io::JsonValue>& params) {
  std::string out;
  json_io::Writer w(out);
  w.begin_object();
  if (params && params->get().is_object()) {
    for (const auto& [key, value] : params->get().get_object()) {
      // Skipped here and written last, so the object never holds two "_meta" members and nothing
      // of the agent's own, a progress token included, gets through.
      if (key == "_meta") continue;
      w.key(std::string_view(key.data(), key.size()));
      w.value(value);
    }
  }
  w.key("_meta");
  w.begin_object();
  w.key(mcp::kMetaProtocolVersion);
  w.string(mcp::kStatelessRevision);
  w.key(mcp::kMetaClientInfo);
  w.begin_object();
  w.key("name");
  w.string("quillmarch-mcp-stdio-relay");
  w.key("version");
  w.string("0.1.0");
  w.end_object();
  w.key(mcp::kMetaClientCapabilities);
  w.begin_object();
  w.end_object();
  w.end_object();
  w.end_object();
  return out;
}

}  // namespace quillmarch_mcp_stdio
