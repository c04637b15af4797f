#pragma once
// The relay program: the MCP server it shows the agent on its standard streams (the
// gateway's initialize result, the gateway's tools, every other request answered or refused
// locally) and the main body that ties the first connection and the serving together.
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <mcp/protocol.hpp>
#include <quillmarch_mcp_stdio/upstream.hpp>

namespace quillmarch_mcp_stdio {

class QuillmarchStdioRelay : public mcp::ServerHandler {
 public:
  // The first connection to the runtime, with the start-up's own token; the handler keeps
  // that connection's initialize result for the life of the process.
  [[nodiscard]] static RelayResult<std::shared_ptr<QuillmarchStdioRelay>> connect(std::shared_ptr<RelayCore> core);

  QuillmarchStdioRelay(json_io::JsonValue server_info, std::shared_ptr<RelayCore> core);

  // A copy of the gateway's initialize result from the first connection.
  json_io::JsonValue get_info() const { return info_; }

  const mcp::ServerInfo& server_info() const override { return plain_info_; }
  mcp::ToolsPage list_tools(const mcp::RequestContext&, std::optional<std::string>) const override { return {}; }
  void call_tool(const mcp::RequestContext&, mcp::CallToolParams, mcp::CallToolDone done) const override;
  const json_io::JsonValue* relayed_initialize_result() const override { return &info_; }
  void relay_list_tools(const mcp::RequestContext& ctx, std::optional<json_io::JsonValue> params,
                        mcp::RelayedDone done) const override;
  void relay_call_tool(const mcp::RequestContext& ctx, json_io::JsonValue params, mcp::RelayedDone done) const override;

  const std::shared_ptr<RelayCore>& core() const noexcept { return core_; }

 private:
  json_io::JsonValue info_;
  mcp::ServerInfo plain_info_;
  std::shared_ptr<RelayCore> core_;
};

// Writes one diagnostic line (with its line feed) to standard error, whole.
void write_diagnostic(std::string_view line);

struct RunOptions {
  int input_fd = 0;
  int output_fd = 1;
  UpstreamWaits waits;
};

// The main body: arguments, the loopback client, the first connection, serving until the
// agent closes its end. The error is what the process reports before it exits with 1.
[[nodiscard]] std::expected<void, Error> run_relay(std::span<const std::string_view> args,
                                                   const RunOptions& options = {});

}  // namespace quillmarch_mcp_stdio
