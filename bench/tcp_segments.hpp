#pragma once
// What the kernel counted on one TCP socket: the data segments it sent and every segment it
// received. In a file of its own because the kernel's full `tcp_info` (linux/tcp.h) cannot share
// a translation unit with the C library's older one, which asio's socket headers bring in.
#include <cstdint>

namespace bench_tcp {

struct Segments {
  std::uint64_t data_out = 0;  // segments that carried data
  std::uint64_t in = 0;        // segments received (on a sender: nearly all acknowledgements)
  bool known = false;          // false when the kernel gave no figures
};

// The figures of the connected socket `fd` so far.
Segments segments_of(int fd);

}  // namespace bench_tcp
