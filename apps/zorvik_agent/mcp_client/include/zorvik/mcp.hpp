#pragma once
// The agent's MCP client: the configuration file, the servers it names started as child
// processes over their standard streams, and their tools offered to the model like any other.
#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <zorvik/error.hpp>
#include <zorvik/tools.hpp>

namespace zorvik::mcp {

enum class ApprovalMode { Host, Server };

struct McpServerConfig {
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // added to the agent's own environment
  ApprovalMode approval_mode = ApprovalMode::Host;
  std::optional<unsigned> startup_timeout_sec;  // 1..=120; absent: the default
};

struct McpConfig {
  std::map<std::string, McpServerConfig> servers;  // by name, so in ascending byte order
  bool builtin_tools = true;
};

inline constexpr unsigned kDefaultStartupTimeoutSecs = 5;
inline constexpr unsigned kMaxStartupTimeoutSecs = 120;
inline constexpr unsigned kToolCallTimeoutSecs = 60;

// The waits of starting servers and calling their tools; tests shorten them.
struct Timing {
  std::array<std::chrono::milliseconds, 3> attempt_delays{std::chrono::milliseconds(0), std::chrono::milliseconds(100),
                                                          std::chrono::milliseconds(200)};
  std::chrono::milliseconds default_startup{std::chrono::seconds(kDefaultStartupTimeoutSecs)};
  std::chrono::milliseconds tool_call{std::chrono::seconds(kToolCallTimeoutSecs)};
};

// ZORVIK_MCP_CONFIG when set (explicit), else <home>/.zorvik/mcp.json.
std::pair<std::filesystem::path, bool> mcp_config_path();

// The file's text read as the configuration; the message names what is wrong.
[[nodiscard]] std::expected<McpConfig, std::string> parse_mcp_config(std::string_view text);

// Starts one server and lists its tools within its start-up limit.
boost::asio::awaitable<std::expected<std::vector<std::shared_ptr<const tools::Tool>>, Error>> start_server(
    std::string name, McpServerConfig config, Timing timing = {});

// The attempts of start_server without its limit.
boost::asio::awaitable<std::expected<std::vector<std::shared_ptr<const tools::Tool>>, Error>> connect_with_retry(
    std::string name, McpServerConfig config, Timing timing = {});

// The registry of a front end: the built-in tools unless the configuration leaves them out,
// then the tools of every configured server, server after server in name order.
boost::asio::awaitable<std::expected<std::shared_ptr<const tools::ToolRegistry>, Error>> connect_configured_servers(
    Timing timing = {});

// Ends the server processes behind the MCP tools of a registry (their tools then fail).
void close_servers(const tools::ToolRegistry& registry);
void close_servers_of_tool(const tools::Tool& tool);

}  // namespace zorvik::mcp
