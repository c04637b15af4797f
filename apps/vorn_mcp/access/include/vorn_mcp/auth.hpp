#pragma once
// What an authenticated request carries into the MCP dispatch.
#include <mcp/cancel.hpp>
#include <vorn_mcp/access.hpp>

namespace vorn_mcp::auth {

struct ResolvedCredential {
  access::ClientPrincipal principal;
  // Fired when the credential is invalidated; copies share it.
  mcp::CancellationToken cancellation_token;
  bool managed = false;  // a credential of the store, not the legacy single token

  mcp::CancellationToken cancellation() const { return cancellation_token; }
  bool is_cancelled() const noexcept { return cancellation_token.is_cancelled(); }
};

}  // namespace vorn_mcp::auth
