#pragma once
// Where the embedded MCP gateway keeps its files: everything in the directory "mcp" of a base
// directory (the configuration directory at start-up).
#include <filesystem>

namespace quillmarch::mcp_runtime {

struct McpPaths {
  std::filesystem::path runtime_directory;      // base/mcp
  std::filesystem::path runtime_file;           // the runtime descriptor "runtime.json"
  std::filesystem::path credential_store_file;  // "credentials.json"
  std::filesystem::path legacy_token_file;      // the compatibility bearer token "credential.token"
  std::filesystem::path workspaces_directory;   // "workspaces"

  // Computes the paths only; nothing is created on disk.
  static McpPaths under(const std::filesystem::path& base);
};

}  // namespace quillmarch::mcp_runtime
