/*
 * Reads a socket's TCP_INFO from the kernel and copies two segment counters out of it.
 */
#include "tcp_segments.hpp"

#include <cstddef>

#include <linux/in.h>
#include <linux/tcp.h>
#include <sys/socket.h>

namespace bench_tcp {

Segments segments_of(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  Segments out;
  // A kernel with a shorter tcp_info lowers len, so the last field needed must fit inside it.
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
      len < offsetof(tcp_info, tcpi_data_segs_out) + sizeof info.tcpi_data_segs_out)
    return out;
  out.data_out = info.tcpi_data_segs_out;
  out.in = info.tcpi_segs_in;
  out.known = true;
  return out;
}

}  // namespace bench_tcp
