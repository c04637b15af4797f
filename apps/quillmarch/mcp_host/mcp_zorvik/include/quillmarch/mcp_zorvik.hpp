#pragma once
// The built-in agent's way to the terminal's MCP tools: a dedicated credential in the gateway's
// store ("Quillmarch built-in zorvik", toolset "smart-money-private" plus "trade:propose"), the
// relay program quillmarch_mcp_stdio found beside the program or on PATH, and the managed
// "mcp.json" in "mcp/zorvik" of the configuration directory whose one server starts that relay
// with the runtime descriptor and the credential's token file (never the token itself).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorn_mcp::credentials {
struct CredentialSummary;
}

namespace quillmarch::mcp_zorvik {

inline constexpr std::string_view kCredentialLabel = "Quillmarch built-in zorvik";
inline constexpr std::string_view kRelayName = "quillmarch_mcp_stdio";
inline constexpr std::string_view kRelayVariable = "QUILLMARCH_MCP_STDIO_PATH";

// Prepares once per run (configuration directory, QUILLMARCH_MCP_STDIO_PATH, the program's own
// path and PATH); later calls give the remembered path of "mcp.json". A failure is remembered
// as text and tried again by the next call.
[[nodiscard]] std::expected<std::filesystem::path, std::string> initialize();
// The remembered path, else what `initialize` gives now.
[[nodiscard]] std::expected<std::filesystem::path, std::string> config_path();

struct PrepareInputs {
  std::filesystem::path config_dir;
  std::optional<std::string> relay_override;  // QUILLMARCH_MCP_STDIO_PATH
  std::optional<std::filesystem::path> current_exe;
  std::optional<std::string> search_path;  // PATH
};

// The whole preparation; the error's text is its contexts and causes joined by ": ".
[[nodiscard]] std::expected<std::filesystem::path, std::string> prepare(const PrepareInputs& in);

// Refuses a revoked or expired credential, another toolset, or another scope set.
[[nodiscard]] std::expected<void, std::string> validate_managed_credential(
    const vorn_mcp::credentials::CredentialSummary& c, std::uint64_t now_ms);

// The relay executable's canonical path.
[[nodiscard]] std::expected<std::filesystem::path, std::string> locate_relay(
    const std::optional<std::string>& relay_override, const std::optional<std::filesystem::path>& current_exe,
    const std::optional<std::string>& search_path);

// The bytes of "mcp.json": pretty, two-space indent, one final line feed.
std::string managed_config_json(const std::filesystem::path& relay, const std::filesystem::path& runtime_descriptor,
                                const std::filesystem::path& token_file);

}  // namespace quillmarch::mcp_zorvik
