#pragma once
// Local clients flooding a loopback server: each of `clients` connections sends `prefix` (a
// head it never finishes, or nothing) and is opened again as soon as the server cuts it, on a
// thread of its own, until the flood is dropped. At most `clients` sockets are open at once.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace testkit {

class ConnectionFlood {
 public:
  ConnectionFlood(std::uint16_t port, int clients, std::string prefix);
  ConnectionFlood(const ConnectionFlood&) = delete;
  ConnectionFlood& operator=(const ConnectionFlood&) = delete;
  ~ConnectionFlood();

  // Connections the server has cut so far.
  long cut() const { return cut_.load(); }

 private:
  void run(std::uint16_t port, int clients, std::string prefix);

  std::atomic<bool> stop_{false};
  std::atomic<long> cut_{0};
  std::thread thread_;
};

}  // namespace testkit
