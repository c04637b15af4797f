#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include <vorn_mcp/loopback_owner.hpp>

namespace vorn_mcp::transport {

bool loopback_listener_owned_by_current_user(std::uint16_t port) {
  // /proc/net/tcp: "sl local_address rem_address st ... uid ..."; 0A is LISTEN, 0100007F is
  // 127.0.0.1 and 00000000 any address (both accept loopback connections).
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  char wanted_port[8];
  std::snprintf(wanted_port, sizeof wanted_port, "%04X", port);
  bool found = false;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, st, queues, timer, retransmits;
    unsigned long uid = 0;
    if (!(fields >> slot >> local >> remote >> st >> queues >> timer >> retransmits >> uid)) continue;
    if (st != "0A") continue;
    auto colon = local.find(':');
    if (colon == std::string::npos || local.substr(colon + 1) != wanted_port) continue;
    std::string addr = local.substr(0, colon);
    if (addr != "0100007F" && addr != "00000000") continue;
    if (uid != ::geteuid()) return false;
    found = true;
  }
  return found;
}

}  // namespace vorn_mcp::transport
