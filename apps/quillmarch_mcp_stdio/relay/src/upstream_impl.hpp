#pragma once
// RelayCore's insides, as coroutines on the process's runtime; the server handler awaits
// them directly.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <hl_common/http.hpp>
#include <quillmarch_mcp_stdio/upstream.hpp>

namespace quillmarch_mcp_stdio {

namespace asio = boost::asio;

// The upstream MCP session of one connection: its handshake and tool listing went through
// it; it is alive until it is closed or its own token fires.
class UpstreamSession {
 public:
  explicit UpstreamSession(std::shared_ptr<std::atomic<std::size_t>> open) : open_(std::move(open)) { ++*open_; }
  ~UpstreamSession() { close(); }
  UpstreamSession(const UpstreamSession&) = delete;
  UpstreamSession& operator=(const UpstreamSession&) = delete;
  bool alive() const noexcept { return !closed_.load() && !token_.is_cancelled(); }
  void close() {
    if (!closed_.exchange(true)) --*open_;
    token_.cancel();
  }
  const mcp::CancellationToken& token() const noexcept { return token_; }

 private:
  std::shared_ptr<std::atomic<std::size_t>> open_;
  mcp::CancellationToken token_;
  std::atomic<bool> closed_{false};
};

struct UpstreamConnection {
  SnapshotPtr snapshot;
  std::unique_ptr<UpstreamSession> session;
};

struct RelayCore::Impl : std::enable_shared_from_this<RelayCore::Impl> {
  Arguments arguments;
  std::shared_ptr<hl_common::http::Client> client;
  UpstreamWaits waits;
  asio::io_context& io;

  // The connection state: held only for the checks and the swaps (and the descriptor
  // re-read after a connect), never across a network exchange.
  mutable std::mutex mutex;
  std::optional<UpstreamConnection> current;
  std::uint64_t next_connection_number = 1;

  std::atomic<std::uint64_t> next_request_number{1};
  std::shared_ptr<std::atomic<std::size_t>> open_sessions = std::make_shared<std::atomic<std::size_t>>(0);

  Impl(Arguments a, std::shared_ptr<hl_common::http::Client> c, UpstreamWaits w);

  asio::awaitable<RelayResult<SnapshotPtr>> peer_for_current_runtime(mcp::CancellationToken ct);
  asio::awaitable<RelayResult<UpstreamConnection>> connect_descriptor(RelayRuntimeDescriptor d, std::uint64_t number,
                                                                      mcp::CancellationToken ct);
  [[nodiscard]] RelayResult<void> invalidate(const mcp::CancellationToken& ct, std::uint64_t number);
  asio::awaitable<RelayResult<json_io::JsonValue>> raw_request(SnapshotPtr snapshot, std::string method,
                                                               const json_io::JsonValue* params,
                                                               mcp::CancellationToken ct);
  asio::awaitable<RelayResult<json_io::JsonValue>> call_once(SnapshotPtr snapshot, json_io::JsonValue params,
                                                             mcp::CancellationToken ct);
  asio::awaitable<RelayResult<json_io::JsonValue>> list_once(SnapshotPtr snapshot,
                                                             std::optional<json_io::JsonValue> params,
                                                             mcp::CancellationToken ct);
};

bool is_connection_failure(const RelayRequestError& e);

}  // namespace quillmarch_mcp_stdio
