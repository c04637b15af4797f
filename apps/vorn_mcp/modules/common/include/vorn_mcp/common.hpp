#pragma once
// One result shape for every tool call: {"ok","data","error"}, as text content and as
// structured content, byte for byte the same.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <hl_common/error.hpp>
#include <json_io/value.hpp>
#include <mcp/protocol.hpp>

namespace vorn_mcp::modules::common {

struct ToolFailure {
  std::string_view code;  // static text
  std::string message;
  bool retryable = false;
  std::optional<std::uint64_t> retry_after_ms;

  static ToolFailure rate_limited(std::uint64_t wait_ms);
  static ToolFailure invalid_argument(std::string message);
  static ToolFailure upstream_timeout(std::string_view operation);
  static ToolFailure deadline_exceeded();
  static ToolFailure internal();
  static ToolFailure cancelled();
  // Signed submission is switched off in this gateway.
  static ToolFailure write_disabled();
};

mcp::CallToolResult success_result(json_io::JsonValue payload);
mcp::CallToolResult failure_result(ToolFailure failure);
ToolFailure map_upstream_error(const hl_common::error::Error& error, std::string_view operation);

}  // namespace vorn_mcp::modules::common
