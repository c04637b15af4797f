#pragma once
#include <cstdint>

namespace vorn_mcp::transport {

// Whether the listener on 127.0.0.1:`port` belongs to this user (its socket's owner), so that
// a token is sent to it only when it cannot be another user's squatter.
bool loopback_listener_owned_by_current_user(std::uint16_t port);

}  // namespace vorn_mcp::transport
