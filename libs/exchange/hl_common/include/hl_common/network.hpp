#pragma once
// Network selector and the exchange's official endpoints. The endpoint table is replaced
// in-process by tests (loopback servers); the user has no override for the action address.
#include <cstdint>
#include <string>

namespace hl_common {

enum class Network : std::uint8_t { Mainnet, Testnet };

struct Endpoints {
  std::string rest_base;  // no trailing slash
  std::string ws_url;
};

// The endpoints currently in force for a network (a copy; safe from any thread).
Endpoints endpoints(Network network);

// Replaces a network's endpoints for this process. Meant for tests.
void set_endpoints(Network network, Endpoints e);

// Restores the official endpoints of both networks.
void reset_endpoints();

// The official REST base followed by "/exchange".
std::string exchange_url(Network network);

}  // namespace hl_common
