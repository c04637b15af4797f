/*
 * Builds the three things the tool modules share: a tool definition, an argument value that is an
 * object, and the wrapper around an upstream answer.
 */
#include "tool_parts.hpp"

namespace vorn_mcp::modules::detail {

provider::McpTool make_tool(std::string_view name, std::string_view title, std::string description,
                            provider::Schema input, Hints hints) {
  provider::McpTool t;
  t.name = std::string(name);
  t.title = std::string(title);
  t.description = std::move(description);
  t.input_schema = std::move(input);
  t.output_schema = catalog::generic_output_schema();
  provider::ToolAnnotations a;
  a.read_only_hint = hints.read_only;
  // Derived, not passed in: read_only false yields destructive true, as for a submitted action.
  a.destructive_hint = !hints.read_only;
  a.idempotent_hint = hints.idempotent;
  a.open_world_hint = hints.open_world;
  t.annotations = a;
  return t;
}

json_io::JsonValue arguments_object(std::optional<json_io::JsonValue> arguments) {
  json_io::JsonValue args = arguments ? std::move(*arguments) : json_io::JsonValue(bj::value(bj::object{}));
  // A null or an array, say, is replaced by {}, so callers can use get_object() on the result
  // without checking its kind.
  if (!args.get().is_object()) args.get().emplace_object();
  return args;
}

json_io::JsonValue transport_payload(std::string_view transport, std::string_view network, std::string_view api_type,
                                     json_io::JsonValue response) {
  bj::object o;
  o.reserve(5);
  o.emplace("schema_version", 1);
  o.emplace("transport", bsv(transport));
  o.emplace("network", bsv(network));
  o.emplace("api_type", bsv(api_type));
  // Moves the JSON out of the by-value parameter, so a large response is not copied.
  o.emplace("response", std::move(response.get()));
  return json_io::JsonValue(bj::value(std::move(o)));
}

}  // namespace vorn_mcp::modules::detail
