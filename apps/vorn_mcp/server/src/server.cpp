/*
 * Answers MCP requests for the gateway: who is asking, which tools they see, and how a tool call
 * ends. The principal is taken from the request's extensions, with the server's default as
 * fallback, and the same access test governs listing and calling. A call is wrapped in a CallRace,
 * which the provider's answer, a cancelled token, a withdrawn credential or an exception can
 * finish. The first of them delivers the reply and later ones are dropped.
 */
#include <atomic>
#include <exception>
#include <mutex>

#include <log_sink/log_sink.hpp>
#include <vorn_mcp/common.hpp>
#include <vorn_mcp/server.hpp>

namespace vorn_mcp::server {

using modules::common::failure_result;
using modules::common::ToolFailure;

const mcp::ServerInfo& vorn_server_info() {
  // Built once on first use; the language makes that initialisation thread-safe, and callers can
  // keep the reference for the life of the process.
  static const mcp::ServerInfo info = [] {
    mcp::ServerInfo i;
    i.implementation.name = "vorn-mcp";
    i.implementation.version = "0.1.0";
    i.implementation.title = "VornCLI MCP";
    i.implementation.description = "Typed, policy-controlled access to Hyperliquid data and host-provided capabilities";
    i.offered_version = "2025-11-25";
    i.instructions =
        "Use the advertised typed tools. Info and bounded WebSocket sampling tools are public/read-only. Exchange "
        "action builders are offline-only. Signed submission tools never accept private keys and signed submission "
        "is not exposed by this server. When UI tools are advertised, use their typed workspace state rather than "
        "screenshots or coordinate clicks. The authenticated MCP principal owns one isolated private workspace; no "
        "identity token belongs in tool arguments. Persistent user workspaces are not exposed through MCP.";
    i.tools = true;
    return i;
  }();
  return info;
}

std::optional<auth::ResolvedCredential> resolved_credential_from_context(const mcp::RequestContext& ctx) {
  if (const auto* c = ctx.extensions.get<auth::ResolvedCredential>()) return *c;
  return std::nullopt;
}

// A resolved credential outranks a bare principal, which outranks the default. If a request
// carries both of the first two, the bare principal is ignored.
access::ClientPrincipal principal_from_context(const mcp::RequestContext& ctx,
                                               const access::ClientPrincipal& default_principal) {
  if (const auto* c = ctx.extensions.get<auth::ResolvedCredential>()) return c->principal;
  if (const auto* p = ctx.extensions.get<access::ClientPrincipal>()) return *p;
  return default_principal;
}

bool principal_can_call(const access::ClientPrincipal& principal, const provider::RegistryEntry& entry) {
  return principal.can_access(entry.policy);
}

VornMcpServer::VornMcpServer(std::shared_ptr<const provider::ProviderRegistry> registry,
                             access::ClientPrincipal default_principal)
    : registry_(std::move(registry)), default_principal_(std::move(default_principal)) {}

const mcp::ServerInfo& VornMcpServer::server_info() const { return vorn_server_info(); }

std::string VornMcpServer::request_owner(const mcp::RequestContext& ctx) const {
  return principal_from_context(ctx, default_principal_).principal_id();
}

// The cursor is ignored: everything the principal may use fits on one page, so there is no next
// page to ask for.
mcp::ToolsPage VornMcpServer::list_tools(const mcp::RequestContext& ctx, std::optional<std::string>) const {
  mcp::ToolsPage page;
  page.ttl_ms = kToolListTtlMs;
  const auto* cred = ctx.extensions.get<auth::ResolvedCredential>();
  // A withdrawn credential gets an empty list, not an error, and does not fall back to the default
  // principal's tools.
  if (cred && cred->is_cancelled()) return page;
  // The same order of preference as principal_from_context, written out to bind a reference and
  // spare a copy.
  const access::ClientPrincipal& principal =
      cred ? cred->principal
           : (ctx.extensions.get<access::ClientPrincipal>() ? *ctx.extensions.get<access::ClientPrincipal>()
                                                            : default_principal_);
  page.tools.reserve(registry_->tools().size());
  for (const auto& [name, entry] : registry_->tools())
    if (principal_can_call(principal, entry)) page.tools.push_back(entry.wire_json);
  return page;
}

namespace {

// One call raced against its token: whichever finishes first answers, once.
struct CallRace {
  mcp::CancellationToken token;
  // Set by whichever finisher comes first; it alone guards done against a second call.
  std::atomic<bool> finished{false};
  mcp::CallToolDone done;
  // The callback behind this holds the race weakly. A strong pointer could keep the race alive
  // through its own registration.
  mcp::CancellationToken::Registration on_token;
  mcp::CancellationToken::Registration credential_watch;

  void finish(mcp::CallToolResult result) {
    // exchange returns the previous value. If the provider and the token finish together, one sees
    // false and goes on, the other sees true and leaves without touching done.
    if (finished.exchange(true, std::memory_order_acq_rel)) return;
    // The callback is moved out and both registrations are dropped before it runs, so the race no
    // longer holds any of them while the reply is being delivered.
    auto d = std::move(done);
    on_token.reset();
    credential_watch.reset();
    d(std::move(result));
  }
};

// The completion handed to the provider. A provider that drops it without answering, or
// answers after its token fired, still ends the call exactly once.
class Completion {
 public:
  explicit Completion(std::shared_ptr<CallRace> race) : race_(std::move(race)) {}
  // Moving leaves the source without a race, so its destructor stays silent and only the final
  // holder can report a dropped call.
  Completion(Completion&& o) noexcept : race_(std::move(o.race_)) {}
  Completion& operator=(Completion&&) = delete;
  // Reached with a race still held only if no answer was given; the client then gets an internal
  // failure in place of silence.
  ~Completion() {
    if (race_) race_->finish(failure_result(ToolFailure::internal()));
  }
  void operator()(mcp::CallToolResult result) {
    // Taking the pointer out makes a second invocation a no-op and keeps the destructor from
    // answering again.
    auto race = std::move(race_);
    if (!race) return;
    // The token is looked at first: a call whose token fired is answered as cancelled.
    if (race->token.is_cancelled())
      race->finish(failure_result(ToolFailure::cancelled()));
    else
      race->finish(std::move(result));
  }

 private:
  std::shared_ptr<CallRace> race_;
};

}  // namespace

void VornMcpServer::call_tool(const mcp::RequestContext& ctx, mcp::CallToolParams params,
                              mcp::CallToolDone done) const {
  const auto* cred = ctx.extensions.get<auth::ResolvedCredential>();
  const access::ClientPrincipal principal = principal_from_context(ctx, default_principal_);
  const provider::RegistryEntry* entry = registry_->get(params.name);
  // A withdrawn credential, an unknown tool and a forbidden one get the same error, so the reply
  // does not reveal whether a tool exists.
  if ((cred && cred->is_cancelled()) || !entry || !principal_can_call(principal, *entry)) {
    done(std::unexpected(mcp::RpcError{mcp::code::kMethodNotFound, std::string(kToolNotAvailable), {}}));
    return;
  }
  auto race = std::make_shared<CallRace>();
  // The call gets a child token, so the credential watch below cancels this call's token and not
  // the request's own.
  race->token = ctx.cancellation.child();
  race->done = std::move(done);
  // Registered before the provider starts, so that a provider answering at once finds them.
  race->on_token = race->token.on_cancel([weak = std::weak_ptr<CallRace>(race)] {
    if (auto r = weak.lock()) r->finish(failure_result(ToolFailure::cancelled()));
  });
  if (cred) {
    // Withdrawal takes the same route as any cancellation: it fires the call's token, which tells
    // the provider to stop and ends the race as cancelled.
    race->credential_watch = cred->cancellation_token.on_cancel([token = race->token] { token.cancel(); });
  }
  provider::ToolDone completion{Completion(race)};
  try {
    registry_->call(params.name, std::move(params.arguments), provider::ToolCallContext{principal, race->token},
                    completion);
  } catch (const std::exception& e) {
    // The exception text goes to the log only; the client sees a general internal failure. If the
    // provider answered before throwing, the finish below does nothing.
    log_sink::error("vorn_mcp::server", "tool " + params.name + " failed: " + e.what());
    race->finish(failure_result(ToolFailure::internal()));
  } catch (...) {
    log_sink::error("vorn_mcp::server", "tool " + params.name + " failed");
    race->finish(failure_result(ToolFailure::internal()));
  }
}

}  // namespace vorn_mcp::server
