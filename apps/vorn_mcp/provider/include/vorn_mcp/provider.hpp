#pragma once
// Tool providers and the registry that serves their tools: every announced tool is checked,
// indexed by name (byte order) and hashed into the catalog revision.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <json_io/value.hpp>
#include <mcp/protocol.hpp>
#include <vorn_mcp/access.hpp>

namespace vorn_mcp::provider {

using Schema = std::shared_ptr<const json_io::JsonValue>;

struct ToolAnnotations {
  std::optional<std::string> title;
  std::optional<bool> read_only_hint;
  std::optional<bool> destructive_hint;
  std::optional<bool> idempotent_hint;
  std::optional<bool> open_world_hint;
};

// An MCP tool description in the form it is listed.
struct McpTool {
  std::string name;
  std::optional<std::string> title;
  std::optional<std::string> description;
  Schema input_schema;
  Schema output_schema;
  std::optional<ToolAnnotations> annotations;
  std::optional<json_io::JsonValue> icons;
  std::optional<json_io::JsonValue> meta;
};

// The wire form: "name", "title", "description", "inputSchema", "outputSchema",
// "annotations", "icons", "_meta", optional members only when set.
json_io::JsonValue tool_to_json(const McpTool& tool);

struct RegisteredTool {
  McpTool tool;
  access::ToolPolicy policy;
};

struct ToolCallContext {
  access::ClientPrincipal principal;
  mcp::CancellationToken cancellation;
};

// Runs exactly once with the call's result; every failure is a result with the failure
// envelope.
using ToolDone = std::move_only_function<void(mcp::CallToolResult)>;

class ToolProvider {
 public:
  virtual ~ToolProvider() = default;
  // Fixed when the provider is made; the same on every call.
  virtual std::span<const RegisteredTool> tools() const = 0;
  // `done` may run on any thread, before or after this returns.
  virtual void call(std::string_view name, std::optional<json_io::JsonValue> arguments, ToolCallContext context,
                    ToolDone done) const = 0;
};

struct ProviderRegistryError {
  enum class Kind {
    EmptyToolName,
    MissingPolicy,
    DuplicateTool,
    InvalidInputSchema,
    InvalidAnnotations,
    CatalogSerialization
  };
  Kind kind;
  std::string tool;
  std::string reason;
  std::string display() const;
};

struct RegistryEntry {
  McpTool tool;
  access::ToolPolicy policy;
  std::size_t provider = 0;
  // The tool's wire form as compact JSON, written once when the registry is built.
  std::shared_ptr<const std::string> wire_json;
};

class ProviderRegistry {
 public:
  [[nodiscard]] static std::expected<std::shared_ptr<const ProviderRegistry>, ProviderRegistryError> build(
      std::vector<std::shared_ptr<const ToolProvider>> providers);

  const RegistryEntry* get(std::string_view name) const noexcept;
  // Calls the owning provider; false (and `done` dropped unrun) when no tool has the name.
  bool call(std::string_view name, std::optional<json_io::JsonValue> arguments, ToolCallContext context,
            ToolDone& done) const;

  const std::string& revision() const noexcept { return revision_; }
  // The entries in ascending byte order of their names.
  const std::map<std::string, RegistryEntry, std::less<>>& tools() const noexcept { return tools_; }
  const std::vector<std::shared_ptr<const ToolProvider>>& providers() const noexcept { return providers_; }

 private:
  std::vector<std::shared_ptr<const ToolProvider>> providers_;
  std::string revision_;
  std::map<std::string, RegistryEntry, std::less<>> tools_;
};

// Canonical JSON: members sorted by key bytes, no white space.
void write_canonical_json(std::string& out, const json_io::JsonValue& value);

// Feeds one field into a digest buffer: its length as 8 big-endian bytes, then its bytes.
void hash_field(std::string& buffer, std::string_view field);

}  // namespace vorn_mcp::provider
