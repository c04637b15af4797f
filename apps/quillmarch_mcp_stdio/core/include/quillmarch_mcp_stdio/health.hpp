#pragma once
// The rules of the relay's health probe that do not touch the network: what a refused
// credential reads as and how much of an answer is read. Where "/health" is and whether the
// answer names the very gateway run the runtime descriptor names are the local client's
// rules of <vorn_mcp/runtime_record.hpp> (`health_url`, `validate_health`).
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <quillmarch_mcp_stdio/files.hpp>

namespace quillmarch_mcp_stdio {

inline constexpr std::size_t kMaxHealthBytes = 16384;

// A status outside 200..299 refuses the relay, before the body is read.
[[nodiscard]] std::expected<void, vorn_mcp::error::Error> check_health_status(unsigned status);

// The body read whole: its size, its form and its identity (`validate_health`).
[[nodiscard]] std::expected<void, vorn_mcp::error::Error> check_health_body(const RelayRuntimeDescriptor& d,
                                                                            std::string_view body);

}  // namespace quillmarch_mcp_stdio
