// The information tools: one read-only tool per request type of the catalog.
#include <hl_common/info.hpp>

#include "tool_parts.hpp"

namespace vorn_mcp::modules::info {

using detail::bsv;
namespace bj = boost::json;

// Returns the handle of the running request at once; the result goes to done, which is called in
// exactly one of the two branches.
common::UpstreamHandle LiveInfoSource::fetch(json_io::JsonValue body, hl_common::Network network,
                                             common::UpstreamDone done) const {
  // The exchange client meters requests to the official endpoint: the type's weight before
  // sending, the extra weight of a list reply once it has arrived.
  return hl_common::info::info_post<json_io::JsonValue>(network, body)
      .start([done = std::move(done)](hl_common::info::Request<json_io::JsonValue>::Result r) {
        if (r)
          done(std::move(*r));
        else
          done(std::unexpected(std::move(r.error())));
      });
}

provider::McpTool InfoModule::tool_for(const catalog::InfoSpec& entry) {
  return detail::make_tool(entry.tool_name, entry.title,
                           std::string(entry.description) + " Public read-only Info HTTP API `" +
                               std::string(entry.info_type) + "`; never signs or trades.",
                           catalog::schema_with_network(entry.fields, false), {true, true, true});
}

// Must leave out the same entry that call refuses, so that a listed tool can also be called here.
std::vector<provider::McpTool> InfoModule::tools() {
  std::vector<provider::McpTool> out;
  for (const auto& s : catalog::INFO_SPECS)
    if (s.info_type != "l2Book") out.push_back(tool_for(s));
  return out;
}

// Each step can refuse and end the call, and nothing is sent until all have passed. Refusals go
// through done, like ordinary answers.
void InfoModule::call(std::string_view name, std::optional<json_io::JsonValue> arguments, mcp::CancellationToken token,
                      provider::ToolDone done) const {
  const catalog::InfoSpec* entry = catalog::info_spec_by_tool(name);
  // The catalog does know the l2Book tool, so the lookup alone would accept it; the order-book
  // module answers that one.
  if (!entry || entry->info_type == "l2Book") return detail::refuse(done, "unknown Info API tool");
  json_io::JsonValue args = detail::arguments_object(std::move(arguments));
  // The network is taken out before the fields are validated, since it is added to the schema
  // beside entry->fields and is not one of them.
  auto network = catalog::take_network(args);
  if (!network) return detail::refuse(done, std::move(network.error()));
  auto validated = catalog::validate_fields(entry->fields, std::move(args));
  if (!validated) return detail::refuse(done, std::move(validated.error()));
  // Runs on the validated fields, because it judges values by request type and not just their
  // kinds.
  if (auto ok = catalog::validate_info_values(*entry, *validated); !ok)
    return detail::refuse(done, std::move(ok.error()));
  json_io::JsonValue body = catalog::info_wire_payload(*entry, *validated);
  common::Admission a;
  a.limiter = limiter;
  a.gate = gate;
  a.weight = entry->request_weight;
  a.timeout = request_timeout;
  a.token = std::move(token);
  a.operation = std::string(entry->info_type);
  // Moves the body into the source, so the handler is good for one run.
  a.upstream = [source = source, body = std::move(body), net = network->network](common::UpstreamDone d) mutable {
    return source->fetch(std::move(body), net, std::move(d));
  };
  // entry is kept as a plain pointer, so the catalog entry has to stay in place until the reply
  // has been handled.
  a.on_response = [entry, net_name = network->name](json_io::JsonValue response) {
    return common::success_result(
        detail::transport_payload("info_http", net_name, entry->info_type, std::move(response)));
  };
  a.done = std::move(done);
  common::admit_and_run(std::move(a));
}

}  // namespace vorn_mcp::modules::info
