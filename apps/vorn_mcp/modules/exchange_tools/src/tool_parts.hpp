#pragma once
// Pieces every built-in tool module uses: tool definitions and argument objects.
#include <optional>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include <vorn_mcp/exchange_tools.hpp>

namespace vorn_mcp::modules::detail {

namespace bj = boost::json;

inline bj::string_view bsv(std::string_view s) { return {s.data(), s.size()}; }

struct Hints {
  bool read_only;
  bool idempotent;
  bool open_world;
};

// A definition answered in the shared envelope; the hints leave the annotation title out.
provider::McpTool make_tool(std::string_view name, std::string_view title, std::string description,
                            provider::Schema input, Hints hints);

// The call's arguments: absent (or anything but an object) counts as an empty object.
json_io::JsonValue arguments_object(std::optional<json_io::JsonValue> arguments);

// {"schema_version":1,"transport":…,"network":…,"api_type":…,"response":…}
json_io::JsonValue transport_payload(std::string_view transport, std::string_view network, std::string_view api_type,
                                     json_io::JsonValue response);

inline void refuse(provider::ToolDone& done, std::string message) {
  done(common::failure_result(common::ToolFailure::invalid_argument(std::move(message))));
}

}  // namespace vorn_mcp::modules::detail
