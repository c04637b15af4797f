#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vorn_mcp/loopback_owner.hpp>

namespace vorn_mcp::transport {

namespace {

// A listener that accepts loopback connections: bound to 127.0.0.1 or to any address.
bool accepts_loopback(std::uint32_t address_be) {
  return address_be == htonl(INADDR_LOOPBACK) || address_be == htonl(INADDR_ANY);
}

// Asks the kernel's socket diagnostics for the IPv4 TCP listeners: a handful of sockets,
// answered in microseconds. None when the interface is not available.
std::optional<bool> ask_socket_diagnostics(std::uint16_t port) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  struct Request {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.body.sdiag_family = AF_INET;
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = 1u << TCP_LISTEN;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    ::close(fd);
    return std::nullopt;
  }
  const uid_t me = ::geteuid();
  bool found = false;
  alignas(nlmsghdr) char buffer[32768];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      ::close(fd);
      return std::nullopt;
    }
    int left = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE) {
        ::close(fd);
        return found;
      }
      if (h->nlmsg_type == NLMSG_ERROR) {
        ::close(fd);
        return std::nullopt;
      }
      const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      if (ntohs(m->id.idiag_sport) != port || !accepts_loopback(m->id.idiag_src[0])) continue;
      if (m->idiag_uid != me) {
        ::close(fd);
        return false;
      }
      found = true;
    }
  }
}

// The same question through /proc/net/tcp, which the kernel builds by walking every TCP
// socket: slower, kept for a system without socket diagnostics.
bool read_proc_table(std::uint16_t port) {
  // "sl local_address rem_address st ... uid ..."; 0A is LISTEN, 0100007F is 127.0.0.1 and
  // 00000000 any address (both accept loopback connections).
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

}  // namespace

bool loopback_listener_owned_by_current_user(std::uint16_t port) {
  if (auto answer = ask_socket_diagnostics(port)) return *answer;
  return read_proc_table(port);
}

}  // namespace vorn_mcp::transport
