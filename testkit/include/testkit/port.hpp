#pragma once
// A loopback TCP port that was free a moment ago: bound, read and released. Another process may
// take it before the caller binds it, so tests use it only where a fixed port must be named
// before the listener exists.
#include <cstdint>

namespace testkit {

std::uint16_t free_loopback_port();

}  // namespace testkit
