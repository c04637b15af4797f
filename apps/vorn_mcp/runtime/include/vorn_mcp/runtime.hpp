#pragma once
// The gateway's side of runtime.json (its records are <vorn_mcp/runtime_record.hpp>): the
// atomic owner-only writer, the lenient reader, and the lock file beside it that lets one
// gateway at a time start or run on it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fs_private/fs_private.hpp>
#include <vorn_mcp/credential_resolver.hpp>
#include <vorn_mcp/error.hpp>
#include <vorn_mcp/runtime_record.hpp>
#include <vorn_mcp/server.hpp>

namespace vorn_mcp::runtime {

struct RuntimeIdentity {
  std::string generation;  // 32 lower-case hex digits, new at every start
  std::uint32_t pid = 0;

  [[nodiscard]] static error::Result<RuntimeIdentity> generate();
  RuntimeDescriptor descriptor(std::string endpoint, std::string catalog_revision) const;
  HealthSnapshot health_snapshot(std::string catalog_revision) const;
};

[[nodiscard]] error::Result<> reject_symlink_if_present(const std::filesystem::path& path, std::string_view label);
[[nodiscard]] error::Result<> sync_parent_directory(const std::filesystem::path& dir);
[[nodiscard]] error::Result<> atomic_write_descriptor(const std::filesystem::path& path,
                                                      const RuntimeDescriptor& descriptor);
// The descriptor; none when the file is missing or does not parse; an error when the file
// is refused (a link, not regular, swapped, shared with other users, over 64 KiB).
[[nodiscard]] error::Result<std::optional<RuntimeDescriptor>> read_runtime_descriptor(
    const std::filesystem::path& path);

[[nodiscard]] error::Result<std::filesystem::path> runtime_lock_path(const std::filesystem::path& runtime_file);
bool is_lock_contention(int os_code) noexcept;

// The exclusive lock beside the runtime file, held while the object lives.
class RuntimeClaim {
 public:
  [[nodiscard]] static error::Result<RuntimeClaim> acquire(const std::filesystem::path& runtime_file);
  const std::filesystem::path& lock_path() const noexcept { return lock_path_; }

 private:
  RuntimeClaim(std::filesystem::path lock_path, fs_private::File file)
      : lock_path_(std::move(lock_path)), file_(std::move(file)) {}
  std::filesystem::path lock_path_;
  fs_private::File file_;
};

// Owns the published runtime.json: removes it when it still carries this generation, then
// releases the runtime claim. Move-only.
class RuntimeFileGuard {
 public:
  RuntimeFileGuard(std::filesystem::path path, RuntimeDescriptor descriptor, RuntimeClaim claim);
  RuntimeFileGuard(RuntimeFileGuard&&) noexcept;
  RuntimeFileGuard& operator=(RuntimeFileGuard&&) = delete;
  ~RuntimeFileGuard();

  const RuntimeDescriptor& descriptor() const noexcept { return descriptor_; }
  bool armed() const noexcept { return armed_; }
  [[nodiscard]] error::Result<> cleanup();

 private:
  std::filesystem::path path_;
  std::string generation_;
  RuntimeDescriptor descriptor_;
  std::optional<RuntimeClaim> claim_;
  bool armed_ = true;
};

[[nodiscard]] error::Result<RuntimeFileGuard> publish_runtime_descriptor(const std::filesystem::path& path,
                                                                         const RuntimeDescriptor& descriptor,
                                                                         RuntimeClaim claim);

// Creates the parents of the three files; a parent is made owner-only when it is new, when
// `private_dirs`, or when it is the default directory, which must also belong to this user.
[[nodiscard]] error::Result<> prepare_gateway_directories(const std::filesystem::path& runtime_file,
                                                          const std::filesystem::path& legacy_token_file,
                                                          const std::filesystem::path& credential_store,
                                                          bool private_dirs);
[[nodiscard]] error::Result<> prepare_runtime_directories_with_store(const std::filesystem::path& runtime_file,
                                                                     const std::filesystem::path& legacy_token_file,
                                                                     const std::filesystem::path& credential_store);
[[nodiscard]] error::Result<> prepare_private_runtime_directories_with_store(
    const std::filesystem::path& runtime_file, const std::filesystem::path& legacy_token_file,
    const std::filesystem::path& credential_store);

// What each MCP request's handler is made from; copies share everything.
class GatewayState {
 public:
  explicit GatewayState(std::shared_ptr<const server::VornMcpServer> prototype) : prototype_(std::move(prototype)) {}
  GatewayState with_principal_lifecycle_hook(std::shared_ptr<auth::PrincipalLifecycleHook> hook) const;
  // The server for one request: the prototype, shared.
  std::shared_ptr<const server::VornMcpServer> handler() const { return prototype_; }
  const std::shared_ptr<auth::PrincipalLifecycleHook>& lifecycle_hook() const noexcept { return hook_; }

 private:
  std::shared_ptr<const server::VornMcpServer> prototype_;
  std::shared_ptr<auth::PrincipalLifecycleHook> hook_;
};

}  // namespace vorn_mcp::runtime
