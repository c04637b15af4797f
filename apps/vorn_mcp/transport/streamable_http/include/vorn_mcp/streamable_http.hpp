#pragma once
// The loopback MCP gateway: `HttpGateway::start` claims the runtime lock, loads the legacy
// token and the credential store, binds 127.0.0.1, starts the credential watcher and
// publishes runtime.json; `shutdown` stops it within the grace period per task and removes
// runtime.json while it still carries this gateway's generation. HTTP/1.1 only.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <vorn_mcp/config.hpp>
#include <vorn_mcp/error.hpp>
#include <vorn_mcp/loopback_owner.hpp>
#include <vorn_mcp/runtime.hpp>

namespace boost::asio {
class io_context;
}

namespace vorn_mcp::transport {

// Tunables of the transport beyond the configuration.
struct TransportOptions {
  // How often the credential watcher reconciles the admitted credentials with the store.
  std::chrono::milliseconds watcher_period{100};
  // Longest time to receive one request (head and body) and to send its answer.
  std::chrono::milliseconds request_timeout{30'000};
  // Longest wait for the next request on a kept-alive connection.
  std::chrono::milliseconds idle_timeout{60'000};
  // Longest time from a connection's acceptance, or from the first byte of a later request, to
  // the end of that request's head (at most request_timeout).
  std::chrono::milliseconds head_timeout{2'000};
  // Threads of the pool on which credentials are resolved and reconciled.
  std::size_t blocking_threads = 4;
};

class HttpGateway {
 public:
  // The credential watcher runs on `io`, which the caller keeps running on its own threads;
  // the listener and the connections on the gateway's own I/O thread ("mcp-http", one per
  // process). Blocks until the gateway serves (or the start failed; then nothing it acquired
  // is kept).
  [[nodiscard]] static error::Result<HttpGateway> start(boost::asio::io_context& io, runtime::GatewayState state,
                                                        config::HttpServerConfig config, TransportOptions options = {});

  HttpGateway(HttpGateway&&) noexcept;
  HttpGateway& operator=(HttpGateway&&) = delete;
  // Without `shutdown`: cancels everything and removes runtime.json if still ours.
  ~HttpGateway();

  // True once the HTTP task or the credential watcher has ended.
  bool is_finished() const;
  const runtime::RuntimeDescriptor& runtime_descriptor() const;
  std::uint16_t port() const;
  // Stops the gateway; the first error of the HTTP task, the watcher and the cleanup.
  [[nodiscard]] error::Result<> shutdown() &&;

  struct Impl;

 private:
  explicit HttpGateway(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// 5s, 1.5s, 250ms, 20us, 7ns.
std::string compact_duration(std::chrono::nanoseconds d);

}  // namespace vorn_mcp::transport
