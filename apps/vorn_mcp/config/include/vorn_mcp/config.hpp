#pragma once
// Where the loopback gateway keeps its files and which limits it enforces. The embedding
// application starts from `HttpServerConfig::default_value()`, overrides what it needs and
// hands it to the gateway start, which normalizes it once; nothing is read from the
// environment after that.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include <vorn_mcp/error.hpp>

namespace vorn_mcp::config {

inline constexpr std::uint16_t kDefaultPort = 38471;

// The gateway's default directory, private to this user: $XDG_RUNTIME_DIR/vorncli-mcp when
// that variable holds an absolute path, else "vorncli-mcp-<uid>" in the temporary directory
// ($TMPDIR, else /tmp). A shared name in the shared temporary directory would let another
// user plant it first.
std::filesystem::path default_gateway_directory();

struct HttpServerConfig {
  std::filesystem::path runtime_file;
  std::filesystem::path legacy_token_file;
  std::optional<std::filesystem::path> credential_store_path;
  std::chrono::nanoseconds shutdown_grace_timeout = std::chrono::seconds(5);
  std::size_t max_connections = 64;
  std::size_t max_request_body_bytes = 65536;
  std::uint32_t max_requests_per_minute = 1200;
  std::uint16_t port = kDefaultPort;
  bool private_directories = false;

  // The defaults: runtime.json and credential.token in the default directory. Nothing is
  // created on disk.
  static HttpServerConfig default_value();

  // The configured store path, else "credentials.json" beside the runtime file ("." when the
  // runtime file has no directory part).
  std::filesystem::path credential_store_file() const;

  // Every path absolute and lexically normalized (the store path filled in), then validated.
  [[nodiscard]] error::Result<HttpServerConfig> normalized() &&;

  [[nodiscard]] error::Result<> validate() const;
};

// Drops "." components and resolves ".." against the path itself, never the file system.
std::filesystem::path lexical_normalize(const std::filesystem::path& path);

}  // namespace vorn_mcp::config
