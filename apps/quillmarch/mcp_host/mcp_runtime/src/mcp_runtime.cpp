/*
 * Derives the gateway's file locations from one base directory: a base of /a puts the descriptor
 * at /a/mcp/runtime.json. It builds paths only and creates nothing.
 */
#include <quillmarch/mcp_runtime.hpp>

namespace quillmarch::mcp_runtime {

McpPaths McpPaths::under(const std::filesystem::path& base) {
  McpPaths p;
  p.runtime_directory = base / "mcp";
  p.runtime_file = p.runtime_directory / "runtime.json";
  p.credential_store_file = p.runtime_directory / "credentials.json";
  p.legacy_token_file = p.runtime_directory / "credential.token";
  p.workspaces_directory = p.runtime_directory / "workspaces";
  return p;
}

}  // namespace quillmarch::mcp_runtime
