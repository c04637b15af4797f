#pragma once
// A running gateway announces itself in one owner-only file, runtime.json, which local
// clients read to find the endpoint and confirm through "/health" (same generation, same
// catalog revision). These are the two records and their JSON forms; the gateway's writer,
// lock and lenient reader are in <vorn_mcp/runtime.hpp>.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <vorn_mcp/error.hpp>

namespace vorn_mcp::runtime {

inline constexpr std::string_view kProtocol = "mcp-streamable-http";
inline constexpr std::size_t kMaxRuntimeFileBytes = 65536;

struct RuntimeDescriptor {
  std::string endpoint;
  std::uint32_t pid = 0;
  std::string generation;
  std::string protocol;
  std::string catalog_revision;
  friend bool operator==(const RuntimeDescriptor&, const RuntimeDescriptor&) = default;
};

struct HealthSnapshot {
  std::string status;
  std::uint32_t pid = 0;
  std::string generation;
  std::string protocol;
  std::string catalog_revision;
  friend bool operator==(const HealthSnapshot&, const HealthSnapshot&) = default;
};

// runtime.json's bytes: pretty, two-space indent, one final line feed.
std::string to_runtime_json(const RuntimeDescriptor& d);
// The "/health" body: compact, no line feed.
std::string to_health_json(const HealthSnapshot& h);
// Readers take the keys in any order and ignore unknown keys; missing or repeated keys,
// wrong types or trailing text make the record unreadable.
std::optional<RuntimeDescriptor> parse_runtime_descriptor(std::string_view text);
std::optional<HealthSnapshot> parse_health_snapshot(std::string_view text);

// Where a gateway answers "/health": the endpoint without its final "/mcp", followed by
// "/health".
[[nodiscard]] std::expected<std::string, error::Error> health_url(std::string_view endpoint);

// Whether a "/health" answer names the very gateway run the descriptor names: status "ok"
// and the same identity first, then the same tool-catalog revision. Every local client that
// trusts a descriptor (the relay, a second desktop instance) asks this one rule.
[[nodiscard]] std::expected<void, error::Error> validate_health(const RuntimeDescriptor& d, const HealthSnapshot& h);

}  // namespace vorn_mcp::runtime
