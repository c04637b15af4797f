#pragma once
// The relay's upstream half: at most one connection to the gateway that the runtime
// descriptor currently names, checked against the file before every use and replaced when
// the gateway has restarted or the connection has ended, and the two requests the relay
// forwards (tools/list, tools/call), each one POST of its own that carries the bearer token
// read afresh from the credential file.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include <json_io/value.hpp>
#include <mcp/cancel.hpp>
#include <quillmarch_mcp_stdio/catalog.hpp>
#include <quillmarch_mcp_stdio/files.hpp>
#include <quillmarch_mcp_stdio/relay.hpp>

namespace hl_common::http {
class Client;
}

namespace quillmarch_mcp_stdio {

// What one upstream connection learned; never changed once built, shared by every request
// that uses it, so a connection replaced meanwhile stays usable for those requests.
struct PeerSnapshot {
  json_io::JsonValue server_info;  // the gateway's initialize result, an object
  RelayRuntimeDescriptor descriptor;
  std::uint64_t connection_number = 0;
  ToolCatalog tools;
};
using SnapshotPtr = std::shared_ptr<const PeerSnapshot>;

template <class T>
using RelayResult = std::expected<T, RelayRequestError>;

// The waits of the upstream exchanges; tests shorten them.
struct UpstreamWaits {
  std::chrono::milliseconds health_head{2'000};
  std::chrono::milliseconds health_body{2'000};
  std::chrono::milliseconds handshake{5'000};
  std::chrono::milliseconds listing{5'000};
  // A forwarded request has no limit of its own, but a gateway that never answers must not
  // hold a request forever: the head, and each silence in the body, far above the longest
  // tool.
  std::chrono::milliseconds forward_head{120'000};
  std::chrono::milliseconds forward_idle{120'000};
};

// The revision of the connection's own handshake and listing; forwarded requests declare
// "2026-07-28" with the relay's client context instead.
inline constexpr std::string_view kSessionRevision = "2025-11-25";

// The relay's one shared core. Every operation takes the caller's cancellation token and
// finishes exactly once through `done`, on a runtime thread.
class RelayCore {
 public:
  RelayCore(Arguments arguments, std::shared_ptr<hl_common::http::Client> client, UpstreamWaits waits = {});
  ~RelayCore();
  RelayCore(const RelayCore&) = delete;
  RelayCore& operator=(const RelayCore&) = delete;

  template <class T>
  using Done = std::move_only_function<void(RelayResult<T>)>;

  // A snapshot of a live connection to the runtime the descriptor file names now.
  void peer_for_current_runtime(mcp::CancellationToken ct, Done<SnapshotPtr> done);
  // Drops the current connection if it is the one with that number.
  void invalidate(mcp::CancellationToken ct, std::uint64_t connection_number, Done<void> done);
  // Forwards a tools/call (`params` as the agent sent them, an object) / a tools/list.
  void call_once(SnapshotPtr snapshot, json_io::JsonValue params, mcp::CancellationToken ct,
                 Done<json_io::JsonValue> done);
  void list_once(SnapshotPtr snapshot, std::optional<json_io::JsonValue> params, mcp::CancellationToken ct,
                 Done<json_io::JsonValue> done);

  // For tests and diagnostics: the installed connection's number (0 for none), the number
  // the next connect attempt takes, and the upstream sessions open right now.
  std::uint64_t current_connection_number() const;
  std::uint64_t next_connection_number() const;
  std::size_t open_sessions() const;

  struct Impl;
  const std::shared_ptr<Impl>& impl() const noexcept { return impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quillmarch_mcp_stdio
