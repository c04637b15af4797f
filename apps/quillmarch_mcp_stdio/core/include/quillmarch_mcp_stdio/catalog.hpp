#pragma once
// The gateway's tools as one connection saw them, and what the relay reads from them: whether
// a failed call may be sent again, and the client context every forwarded request carries in
// place of the agent's own "_meta".
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <json_io/value.hpp>
#include <vorn_mcp/error.hpp>

namespace quillmarch_mcp_stdio {

// Tool name to the gateway's definition, sorted by name; fixed once built.
using ToolCatalog = std::map<std::string, json_io::JsonValue, std::less<>>;

// The complete listing as one catalog; a name given twice (or a tool without a string name)
// fails the connection.
[[nodiscard]] std::expected<ToolCatalog, vorn_mcp::error::Error> tool_catalog(std::vector<json_io::JsonValue> tools);

// True only for a tool of that name whose annotations say both "readOnlyHint" and
// "idempotentHint" true.
bool tool_is_retryable(const ToolCatalog& catalog, std::string_view name);

// A failed call is sent again only when the request is still wanted and the tool is
// retryable in the catalog it failed on and in the one obtained after reconnecting.
bool retryable_across_catalogs(const ToolCatalog& before, const ToolCatalog& after, std::string_view name,
                               bool cancelled);

// The agent's parameters (an object, or none) with "_meta" replaced by the relay's client
// context alone; every other member is kept as sent, in order. Compact JSON text.
std::string with_relay_client_context(const std::optional<json_io::JsonValue>& params);

}  // namespace quillmarch_mcp_stdio
