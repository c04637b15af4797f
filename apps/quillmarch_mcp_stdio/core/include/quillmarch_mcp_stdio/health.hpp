#pragma once
// The rules of the relay's health probe that do not touch the network: where "/health" is,
// what a refused credential reads as, and whether the answer names the very gateway run the
// runtime descriptor names (identity first, then the tool-catalog revision).
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <quillmarch_mcp_stdio/files.hpp>

namespace quillmarch_mcp_stdio {

inline constexpr std::size_t kMaxHealthBytes = 16384;

// The endpoint without its final "/mcp", followed by "/health".
[[nodiscard]] std::expected<std::string, vorn_mcp::error::Error> health_url(std::string_view endpoint);

// A status outside 200..299 refuses the relay, before the body is read.
[[nodiscard]] std::expected<void, vorn_mcp::error::Error> check_health_status(unsigned status);

// The body read whole: its size, its form and its identity.
[[nodiscard]] std::expected<void, vorn_mcp::error::Error> check_health_body(const RelayRuntimeDescriptor& d,
                                                                            std::string_view body);

[[nodiscard]] std::expected<void, vorn_mcp::error::Error> validate_health(const RelayRuntimeDescriptor& d,
                                                                          const vorn_mcp::runtime::HealthSnapshot& h);

}  // namespace quillmarch_mcp_stdio
