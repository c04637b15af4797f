/*
 * Serves the agent on standard streams and forwards tools/list and tools/call to the gateway. The
 * main body parses the arguments, makes the first connection and only then starts reading input.
 * Each forwarded request becomes a detached coroutine on the core's io_context: it obtains a
 * connection snapshot, sends the request, and may drop the connection and try a second time. Its
 * outcome goes to the agent through the `done` callback, and a failure may also put a line on
 * standard error. The requests share the core and its current connection, which is why dropping a
 * connection goes by number.
 */
#include <cerrno>
#include <cstdio>
#include <exception>
#include <future>
#include <mutex>

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/json.hpp>

#include <hl_common/http.hpp>
#include <hl_common/runtime.hpp>
#include <mcp/stdio.hpp>
#include <quillmarch_mcp_stdio/stdio_relay.hpp>

#include "upstream_impl.hpp"

namespace quillmarch_mcp_stdio {

namespace bj = boost::json;

namespace {

// One lock for the process, created on first use, keeps lines from requests that fail at the same
// time from mixing.
std::mutex& diagnostic_mutex() {
  static std::mutex m;
  return m;
}

// The MCP error the agent receives, with its line on standard error.
mcp::RpcError answer(const RelayRequestError& e) {
  // Writing the diagnostic is a side effect, so a flow calls this once, on the path that ends the
  // request, and not for a first failure that is about to be retried.
  AgentAnswer a = relay_request_error(e);
  if (a.diagnostic) write_diagnostic(*a.diagnostic);
  return std::move(a.error);
}

// tools/call: one forward, and a second one on a fresh connection only for a tool that is
// read-only and idempotent in the catalog it failed on and in the new one.
asio::awaitable<mcp::RelayedOutcome> call_tool_flow(std::shared_ptr<RelayCore::Impl> core, json_io::JsonValue params,
                                                    mcp::CancellationToken ct) {
  // `params` must be an object with a string "name"; this is a precondition of the flow and is not
  // tested here.
  const bj::value* name_v = params.get().get_object().if_contains("name");
  const std::string name(name_v->get_string().data(), name_v->get_string().size());
  auto s1_op1 = core->peer_for_current_runtime(ct);
  auto s1 = co_await std::move(s1_op1);
  if (!s1) co_return std::unexpected(answer(s1.error()));
  // `params` is not moved here, because a second attempt would need it again.
  auto r1_op2 = core->call_once(*s1, params, ct);
  auto r1 = co_await std::move(r1_op2);
  if (r1) co_return std::move(*r1);
  // Other failures end the request at once and leave the connection installed for later ones.
  if (!is_connection_failure(r1.error())) co_return std::unexpected(answer(r1.error()));
  // After a broken connection nobody knows whether the gateway already ran the tool, so repeating
  // one that is not retryable could carry out its effect twice.
  if (!tool_is_retryable((*s1)->tools, name) || ct.is_cancelled()) {
    // The failed connection goes even when the request has been cancelled meanwhile: the
    // next request must not meet it again.
    (void)core->invalidate(mcp::CancellationToken(), (*s1)->connection_number);
    co_return std::unexpected(answer(r1.error()));
  }
  // The number protects a newer connection. If this request failed on connection 3 and another
  // request has already installed 4, dropping 3 leaves 4 in place.
  if (auto inv = core->invalidate(ct, (*s1)->connection_number); !inv) co_return std::unexpected(answer(inv.error()));
  auto s2_op3 = core->peer_for_current_runtime(ct);
  auto s2 = co_await std::move(s2_op3);
  if (!s2) co_return std::unexpected(answer(s2.error()));
  // The new connection may belong to a restarted gateway whose tool of this name behaves
  // differently, so the new catalog has to agree too. If it does not, the agent gets the first
  // failure, the one its call really met.
  if (!retryable_across_catalogs((*s1)->tools, (*s2)->tools, name, ct.is_cancelled()))
    co_return std::unexpected(answer(r1.error()));
  // This is the last use of `params`, so it can be moved. A failure of this attempt is final.
  auto r2_op4 = core->call_once(*s2, std::move(params), ct);
  auto r2 = co_await std::move(r2_op4);
  if (r2) co_return std::move(*r2);
  co_return std::unexpected(answer(r2.error()));
}

// tools/list: tried once more on a fresh connection after a connection failure.
asio::awaitable<mcp::RelayedOutcome> list_tools_flow(std::shared_ptr<RelayCore::Impl> core,
                                                     std::optional<json_io::JsonValue> params,
                                                     mcp::CancellationToken ct) {
  auto s1_op5 = core->peer_for_current_runtime(ct);
  auto s1 = co_await std::move(s1_op5);
  if (!s1) co_return std::unexpected(answer(s1.error()));
  // `params` is kept for the second attempt, as in the call flow. No catalog is consulted here,
  // since listing tools changes nothing and can be repeated for any gateway.
  auto r1_op6 = core->list_once(*s1, params, ct);
  auto r1 = co_await std::move(r1_op6);
  if (r1) co_return std::move(*r1);
  if (!is_connection_failure(r1.error())) co_return std::unexpected(answer(r1.error()));
  // A cancelled request is not retried, but its dead connection is still dropped, with a fresh
  // token because `ct` has already fired.
  if (ct.is_cancelled()) {
    (void)core->invalidate(mcp::CancellationToken(), (*s1)->connection_number);
    co_return std::unexpected(answer(r1.error()));
  }
  if (auto inv = core->invalidate(ct, (*s1)->connection_number); !inv) co_return std::unexpected(answer(inv.error()));
  auto s2_op7 = core->peer_for_current_runtime(ct);
  auto s2 = co_await std::move(s2_op7);
  if (!s2) co_return std::unexpected(answer(s2.error()));
  auto r2_op8 = core->list_once(*s2, std::move(params), ct);
  auto r2 = co_await std::move(r2_op8);
  if (r2) co_return std::move(*r2);
  co_return std::unexpected(answer(r2.error()));
}

// Sees to it that an exception from the flow still becomes an answer: the coroutine is spawned
// detached, so one that escaped would be discarded and the agent would wait for its reply. `flow`
// and `done` are taken by value because they must live in the coroutine frame after the spawning
// method has returned.
asio::awaitable<void> finish(asio::awaitable<mcp::RelayedOutcome> flow, mcp::RelayedDone done) {
  std::optional<mcp::RelayedOutcome> outcome;
  try {
    outcome.emplace(co_await std::move(flow));
  } catch (const std::exception&) {
    outcome.emplace(std::unexpected(
        mcp::RpcError{mcp::code::kInternalError, "Quillmarch MCP upstream is unavailable", std::nullopt}));
  }
  // Called outside the try block, so an exception from `done` itself cannot lead to a second call.
  done(std::move(*outcome));
}

}  // namespace

// Holds the lock until the whole line is out, because write may take only part of it: if 30 of 80
// bytes go, the loop sends the other 50. An interrupted write is repeated; any other error drops
// the rest, as there is no other place to report it.
void write_diagnostic(std::string_view line) {
  std::lock_guard lock(diagnostic_mutex());
  while (!line.empty()) {
    const ssize_t n = ::write(2, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The body reads info_, not the parameter, which has been moved from by then. A missing
// "serverInfo", or a name or version that is not a string, leaves the matching default in
// plain_info_.
QuillmarchStdioRelay::QuillmarchStdioRelay(json_io::JsonValue server_info, std::shared_ptr<RelayCore> core)
    : info_(std::move(server_info)), core_(std::move(core)) {
  if (const bj::value* si = info_.get().is_object() ? info_.get().get_object().if_contains("serverInfo") : nullptr;
      si && si->is_object()) {
    const bj::object& o = si->get_object();
    if (auto* n = o.if_contains("name"); n && n->is_string()) plain_info_.implementation.name = n->get_string().c_str();
    if (auto* v = o.if_contains("version"); v && v->is_string())
      plain_info_.implementation.version = v->get_string().c_str();
  }
}

// Blocks the calling thread until the core reports back, so it must not run on a runtime thread
// that has to deliver that result. The start-up token is local and never cancelled.
RelayResult<std::shared_ptr<QuillmarchStdioRelay>> QuillmarchStdioRelay::connect(std::shared_ptr<RelayCore> core) {
  mcp::CancellationToken startup;
  std::promise<RelayResult<SnapshotPtr>> p;
  auto f = p.get_future();
  // Capturing the promise by reference works because f.get() below keeps this frame alive until
  // the value is set.
  core->peer_for_current_runtime(startup, [&p](RelayResult<SnapshotPtr> r) { p.set_value(std::move(r)); });
  auto snapshot = f.get();
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  // The snapshot is const, so the initialize result is copied out of it; later reconnects do not
  // change what the agent was shown.
  return std::make_shared<QuillmarchStdioRelay>((*snapshot)->server_info, std::move(core));
}

// Answers at once with "method not found" and never reaches the gateway; forwarding is done by
// relay_call_tool.
void QuillmarchStdioRelay::call_tool(const mcp::RequestContext&, mcp::CallToolParams, mcp::CallToolDone done) const {
  done(std::unexpected(mcp::RpcError{mcp::code::kMethodNotFound, "tools/call", std::nullopt}));
}

void QuillmarchStdioRelay::relay_list_tools(const mcp::RequestContext& ctx, std::optional<json_io::JsonValue> params,
                                            mcp::RelayedDone done) const {
  // The flow takes its own shared_ptr to the core's state and its own copy of the token, so
  // neither the handler nor `ctx` has to outlive this call, which returns before the request is
  // done.
  auto& impl = core_->impl();
  asio::co_spawn(impl->io, finish(list_tools_flow(impl, std::move(params), ctx.cancellation), std::move(done)),
                 asio::detached);
}

void QuillmarchStdioRelay::relay_call_tool(const mcp::RequestContext& ctx, json_io::JsonValue params,
                                           mcp::RelayedDone done) const {
  auto& impl = core_->impl();
  asio::co_spawn(impl->io, finish(call_tool_flow(impl, std::move(params), ctx.cancellation), std::move(done)),
                 asio::detached);
}

std::expected<void, Error> run_relay(std::span<const std::string_view> args, const RunOptions& options) {
  auto arguments = Arguments::parse(args);
  if (!arguments) return std::unexpected(std::move(arguments.error()));

  // The one loopback client of the process: it has no proxy and follows no redirect, and a
  // forwarded request sets its own waits.
  hl_common::http::Options client_options;
  client_options.total_timeout = std::chrono::milliseconds{0};
  // 16 << 20 is 16,777,216 bytes, or 16 MiB.
  client_options.max_body = std::size_t{16} << 20;
  client_options.build_failure_text = "build loopback HTTP client";
  std::shared_ptr<hl_common::http::Client> client;
  try {
    // The constructor reports failure by throwing; it is turned into an Error here so that the
    // caller has a single way to receive failures.
    client = std::make_shared<hl_common::http::Client>(client_options);
  } catch (const std::exception& e) {
    return std::unexpected(Error(e.what()).context("build loopback HTTP client"));
  }

  auto core = std::make_shared<RelayCore>(std::move(*arguments), std::move(client), options.waits);
  // The first connection comes before the server because its initialize result is what the agent
  // will be told; if it fails, nothing has been read from or written to the agent.
  auto relay = QuillmarchStdioRelay::connect(core);
  if (!relay) return std::unexpected(relay_startup_error(relay.error()));

  auto server = std::make_shared<const mcp::Server>(*relay);
  asio::io_context& io = core->impl()->io;
  mcp::CancellationToken session;
  // Server tasks run on the same io_context as the upstream flows. The lambda holds it by
  // reference, which is valid because `core` is declared earlier and so is destroyed after
  // `stdio`.
  mcp::StdioServer stdio(
      server, [&io](std::move_only_function<void()> task) { asio::post(io, std::move(task)); }, session,
      mcp::StdioServer::Options{options.input_fd, options.output_fd, mcp::kMaxStdioLineBytes});
  if (auto started = stdio.start(); !started)
    return std::unexpected(Error(started.error()).context("start Quillmarch MCP stdio relay"));
  stdio.wait();
  return {};
}

}  // namespace quillmarch_mcp_stdio
