/*
 * Keeps the process-wide base URLs of both networks behind one mutex. Readers get a copy, so a
 * later set or reset does not change what they already hold, and exchange_url builds on the value
 * current at the call.
 */
#include <mutex>

#include <hl_common/network.hpp>

namespace hl_common {

namespace {

Endpoints official(Network n) {
  if (n == Network::Mainnet) return {"https://api.hyperliquid.xyz", "wss://api.hyperliquid.xyz/ws"};
  return {"https://api.hyperliquid-testnet.xyz", "wss://api.hyperliquid-testnet.xyz/ws"};
}

struct Table {
  std::mutex mu;
  // Indexed by the Network value, so Mainnet must stay 0 and Testnet 1.
  Endpoints e[2] = {official(Network::Mainnet), official(Network::Testnet)};
};

Table& table() {
  static Table t;
  return t;
}

}  // namespace

Endpoints endpoints(Network network) {
  auto& t = table();
  std::lock_guard lock(t.mu);
  return t.e[static_cast<int>(network)];
}

void set_endpoints(Network network, Endpoints e) {
  auto& t = table();
  std::lock_guard lock(t.mu);
  t.e[static_cast<int>(network)] = std::move(e);
}

void reset_endpoints() {
  auto& t = table();
  std::lock_guard lock(t.mu);
  t.e[0] = official(Network::Mainnet);
  t.e[1] = official(Network::Testnet);
}

std::string exchange_url(Network network) { return endpoints(network).rest_base + "/exchange"; }

}  // namespace hl_common
