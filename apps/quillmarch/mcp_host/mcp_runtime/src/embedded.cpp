// The embedded gateway's handle: the catalogue check, the dedicated runtime with its two
// "quillmarch-mcp" threads, the first start attempt on it, the supervisor on a 250 ms timer,
// and the stop at quit.
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <log_sink/log_sink.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/mcp_runtime.hpp>
#include <quillmarch/mcp_supervisor.hpp>
#include <vorn_mcp/builtin.hpp>
#include <vorn_mcp/config.hpp>
#include <vorn_mcp/quillmarch_broker.hpp>
#include <vorn_mcp/runtime.hpp>
#include <vorn_mcp/streamable_http.hpp>

namespace quillmarch::mcp_runtime {

namespace asio = boost::asio;

namespace {

// Bounds how late an ended gateway or a due recovery step is noticed: about 250 ms, longer when a
// tick itself overruns.
constexpr std::chrono::milliseconds kTick{250};
// Spent one after the other in shutdown_inner, so the two waits at quit can add up to 8 + 2 = 10
// s.
constexpr std::chrono::seconds kSupervisorWait{8};
constexpr std::chrono::seconds kRuntimeWait{2};

// The gateway's own runtime: never the application's shared "hl-io" threads.
class DedicatedRuntime {
 public:
  DedicatedRuntime() : shared_(std::make_shared<Shared>()) {
    for (int i = 0; i < 2; ++i) {
      // The thread captures the shared block, not `this`: a detached thread still needs the
      // context, mutex and counter after the DedicatedRuntime is gone.
      std::thread t([s = shared_] {
        pthread_setname_np(pthread_self(), "quillmarch-mcp");
        s->io.run();
        std::lock_guard lock(s->mutex);
        ++s->stopped;
        s->cv.notify_all();
      });
      threads_.push_back(std::move(t));
    }
  }
  ~DedicatedRuntime() { shutdown(std::chrono::milliseconds(0)); }

  asio::io_context& io() { return shared_->io; }

  // Stops the context, giving the handler now running up to `limit`; threads still busy
  // then are left to finish on their own (they hold the context alive).
  bool shutdown(std::chrono::milliseconds limit) {
    // shutdown_inner calls this with 2 s and then destroys the object, whose destructor calls it
    // again; the cleared list makes that second call do nothing.
    if (threads_.empty()) return true;
    shared_->guard.reset();
    // run() returns without executing the handlers still queued, so work that must finish, such as
    // the supervisor's last step, has to be waited for before this call.
    shared_->io.stop();
    std::unique_lock lock(shared_->mutex);
    // `stopped` changes only under the mutex, so no exit is missed. With two threads, a count of 1
    // at the limit means both are detached, the finished one included.
    const bool done = shared_->cv.wait_for(lock, limit, [&] { return shared_->stopped == threads_.size(); });
    lock.unlock();
    for (auto& t : threads_) {
      if (done)
        t.join();
      else
        t.detach();
    }
    threads_.clear();
    return done;
  }

 private:
  struct Shared {
    asio::io_context io{2};
    // Keeps run() from returning while no handler is pending, as between the constructor and the
    // first post. It is built from `io`, so it must be declared after it.
    asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t stopped = 0;
  };
  std::shared_ptr<Shared> shared_;
  std::vector<std::thread> threads_;
};

// Adapts the core's gateway to the interface the supervisor uses. The optional is there because
// the core's shutdown consumes the gateway: it is emptied afterwards, and a repeated shutdown
// reports success.
class CoreGateway final : public OwnedGateway {
 public:
  explicit CoreGateway(vorn_mcp::transport::HttpGateway g) : gateway_(std::move(g)) {}
  // Must not be called after shutdown(), which empties the optional. The supervisor keeps to this
  // by moving a gateway out of its slot before stopping it.
  bool is_finished() const override { return gateway_->is_finished(); }
  std::expected<void, std::string> shutdown() override {
    if (!gateway_) return {};
    auto r = std::move(*gateway_).shutdown();
    gateway_.reset();
    if (!r) return std::unexpected(r.error().message());
    return {};
  }

 private:
  std::optional<vorn_mcp::transport::HttpGateway> gateway_;
};

// Carries a credential's invalidation over to the broker, so that proposals owned by that
// principal are revoked too. The callback returns nothing, so a failed revocation can only be
// logged.
class RevokingHook final : public vorn_mcp::auth::PrincipalLifecycleHook {
 public:
  explicit RevokingHook(std::shared_ptr<vorn_mcp::modules::quillmarch::TradeProposalBroker> broker)
      : broker_(std::move(broker)) {}
  void principal_invalidated(vorn_mcp::auth::PrincipalLifecycleEvent event) override {
    std::string reason = "credential invalidated: ";
    reason += vorn_mcp::auth::to_string(event.reason);
    auto revoked = broker_->revoke_principal(event.principal_id, reason);
    if (!revoked)
      log_sink::warn("mcp", "failed to revoke principal-owned MCP proposals",
                     {{"principal_id", event.principal_id},
                      {"credential_id", event.credential_id},
                      {"error", revoked.error().message}});
  }

 private:
  std::shared_ptr<vorn_mcp::modules::quillmarch::TradeProposalBroker> broker_;
};

// What the supervisor task shares with shutdown_inner.
// The timer lives on a strand: the stop signal's cancel and the task's waits never overlap.
struct SupervisorTask {
  std::atomic<bool> stop{false};
  // Optional because its strand exists only once start() has a running context; it is filled
  // before the coroutine is spawned.
  std::optional<asio::steady_timer> timer;
  std::promise<void> finished;
};

// Both pointers are taken by value so the coroutine frame owns them: start() returns while this
// loop is still running.
asio::awaitable<void> supervise(std::shared_ptr<SupervisorTask> task, std::shared_ptr<Supervisor> supervisor) {
  auto next = Clock::now();  // the first tick is immediate
  while (!task->stop.load(std::memory_order_acquire)) {
    task->timer->expires_at(next);
    // A cancelled wait then ends with an error code instead of an exception, and the loop goes on
    // to the stop check and finish().
    boost::system::error_code ec;
    auto wait = task->timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(wait);
    if (task->stop.load(std::memory_order_acquire)) break;
    supervisor->tick();
    // Missed ticks are skipped, not made up in a burst.
    next += kTick;
    const auto now = Clock::now();
    // With a tick due at 0 ms, one that ends at 40 ms leaves the next at 250 ms; one that ends at
    // 600 ms finds 250 already past and moves it to 850 ms.
    if (next <= now) next = now + kTick;
  }
  // Runs on the dedicated threads before `finished` is set, so whoever sees that future ready
  // without an exception knows the owned gateway has been told to stop.
  supervisor->finish();
}

}  // namespace

std::shared_ptr<vorn_mcp::auth::PrincipalLifecycleHook> proposal_revoking_hook(
    std::shared_ptr<vorn_mcp::modules::quillmarch::TradeProposalBroker> broker) {
  return std::make_shared<RevokingHook>(std::move(broker));
}

// Filled in stages by start(): a failed server build leaves a runtime without a supervisor, so
// shutdown_inner tests each member separately.
struct EmbeddedMcpRuntime::Impl {
  std::shared_ptr<SupervisorTask> shutdown_tx;
  std::unique_ptr<DedicatedRuntime> runtime;
  std::optional<std::future<void>> supervisor;
};

EmbeddedMcpRuntime::EmbeddedMcpRuntime() : impl_(std::make_unique<Impl>()) {}
EmbeddedMcpRuntime::EmbeddedMcpRuntime(EmbeddedMcpRuntime&&) noexcept = default;
EmbeddedMcpRuntime& EmbeddedMcpRuntime::operator=(EmbeddedMcpRuntime&& o) noexcept {
  if (this != &o) {
    // Only a holder that owns a gateway stops one: stopping nothing would report the process's
    // gateway as stopped while the one moved in goes on serving.
    if (has_runtime()) shutdown_inner();
    impl_ = std::move(o.impl_);
  }
  return *this;
}
EmbeddedMcpRuntime::~EmbeddedMcpRuntime() {
  // A moved-from handle has no impl_. Without this test its destruction would set the status to
  // Stopped while the handle it was moved into still serves.
  if (impl_) shutdown_inner();
}

bool EmbeddedMcpRuntime::has_runtime() const noexcept { return impl_ && impl_->runtime; }
bool EmbeddedMcpRuntime::has_supervisor() const noexcept { return impl_ && impl_->supervisor; }

// A refused catalogue, a failed thread start or a failed server build does not throw: the caller
// gets a handle without a supervisor, and the reason is in the Degraded status.
EmbeddedMcpRuntime EmbeddedMcpRuntime::start(Providers providers,
                                             std::shared_ptr<vorn_mcp::modules::quillmarch::TradeProposalBroker> broker,
                                             EmbeddedOptions options) {
  EmbeddedMcpRuntime handle;
  set_status(McpStarting{});

  // The names must be collected here, before `providers` is moved into the server below.
  std::vector<std::string> offered;
  for (const auto& p : providers)
    for (const auto& t : p->tools()) offered.push_back(t.tool.name);
  if (auto refusal = catalog_refusal(offered)) {
    set_status(McpDegraded{bounded_error("validate Quillmarch MCP provider catalog", *refusal)});
    return handle;
  }

  try {
    handle.impl_->runtime = std::make_unique<DedicatedRuntime>();
  } catch (const std::exception& e) {
    set_status(McpDegraded{bounded_error("create dedicated MCP runtime", e.what())});
    return handle;
  }

  vorn_mcp::server::EmbeddedServerConfig policy;
  policy.request_timeout = std::chrono::seconds(12);
  policy.max_concurrency = 8;
  policy.weight_budget = 600;
  policy.default_toolset = vorn_mcp::access::Toolset::FullSafe;
  auto server = vorn_mcp::server::embedded_with_providers(policy, std::move(providers));
  if (!server) {
    set_status(McpDegraded{bounded_error("build MCP provider catalog", server.error().display())});
    return handle;
  }

  const auto paths = McpPaths::under(options.config_dir ? *options.config_dir : config::config_dir());
  log_sink::write(log_sink::Level::Debug, "mcp", "initializing Quillmarch-owned MCP storage",
                  {{"runtime_directory", paths.runtime_directory.string()},
                   {"workspaces_directory", paths.workspaces_directory.string()}});

  const auto state = vorn_mcp::runtime::GatewayState(std::move(*server))
                         .with_principal_lifecycle_hook(proposal_revoking_hook(std::move(broker)));

  auto config = vorn_mcp::config::HttpServerConfig::default_value();
  config.runtime_file = paths.runtime_file;
  config.legacy_token_file = paths.legacy_token_file;
  config.credential_store_path = paths.credential_store_file;
  config.port = options.port;
  config.private_directories = true;

  asio::io_context& io = handle.impl_->runtime->io();
  // Called again for each recovery attempt, so state and config are captured by value and passed
  // on without being moved. `io` may be a reference because the heap-held runtime keeps its
  // address when the handle moves.
  StartGateway start_gateway = [&io, state, config]() -> std::expected<GatewayStarted, std::string> {
    auto g = vorn_mcp::transport::HttpGateway::start(io, state, config);
    if (!g) return std::unexpected(g.error().message());
    GatewayStarted s;
    // Both strings are read before the gateway is moved into its wrapper on the last step.
    s.endpoint = g->runtime_descriptor().endpoint;
    s.generation = g->runtime_descriptor().generation;
    s.gateway = std::make_unique<CoreGateway>(std::move(*g));
    return s;
  };
  FindExisting find_existing = [check = ReuseCheck{paths.runtime_file, paths.legacy_token_file, options.port}] {
    return authenticated_existing(check);
  };

  // The first attempt runs on the dedicated runtime while start-up waits for it.
  std::packaged_task<StartOutcome()> first([&] { return start_attempt(start_gateway, find_existing); });
  auto first_done = first.get_future();
  asio::post(io, [&first] { first(); });
  // Blocking here lets the task capture locals by reference, and means the status already shows
  // the first attempt's result when start() returns.
  StartOutcome initial = first_done.get();

  auto task = std::make_shared<SupervisorTask>();
  const auto strand = asio::make_strand(io);
  task->timer.emplace(strand);
  auto supervisor =
      std::make_shared<Supervisor>(std::move(start_gateway), std::move(find_existing), std::move(initial));
  handle.impl_->supervisor = task->finished.get_future();
  // Sets the promise once on either path; the early returns keep set_value from following
  // set_exception, which would throw.
  asio::co_spawn(strand, supervise(task, supervisor), [task](std::exception_ptr e) {
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        task->finished.set_exception(std::make_exception_ptr(std::runtime_error(ex.what())));
        return;
      } catch (...) {
        task->finished.set_exception(std::make_exception_ptr(std::runtime_error("unknown failure")));
        return;
      }
    }
    task->finished.set_value();
  });
  handle.impl_->shutdown_tx = std::move(task);
  return handle;
}

// The order matters: signal the supervisor, wait for it to stop the gateway, and only then stop
// the context its coroutine runs on.
void EmbeddedMcpRuntime::shutdown_inner() {
  if (!impl_) {
    set_status(McpStopped{});
    return;
  }
  // Taken out first, so has_runtime() is false from here on and a second call only sets the
  // status.
  std::unique_ptr<DedicatedRuntime> runtime = std::move(impl_->runtime);
  if (runtime) {
    if (auto task = std::move(impl_->shutdown_tx)) {
      // The flag goes before the cancel. The strand runs the cancel either while the loop is
      // waiting, which wakes it, or before its next stop check, which then sees the flag.
      task->stop.store(true, std::memory_order_release);
      asio::post(task->timer->get_executor(), [task] { task->timer->cancel(); });
    }
    if (auto supervisor = std::move(impl_->supervisor)) {
      // A moved-from optional still counts as engaged, so without the reset has_supervisor() would
      // stay true.
      impl_->supervisor.reset();
      if (supervisor->wait_for(kSupervisorWait) != std::future_status::ready) {
        log_sink::warn("mcp", "MCP supervisor shutdown timed out", {{"error", "waited 8s"}});
      } else {
        try {
          supervisor->get();
        } catch (const std::exception& e) {
          log_sink::warn("mcp", "MCP supervisor task failed during shutdown", {{"error", e.what()}});
        }
      }
    }
    runtime->shutdown(kRuntimeWait);
    runtime.reset();
  }
  // Set last, so it replaces any status a tick wrote during the waits above.
  set_status(McpStopped{});
}

}  // namespace quillmarch::mcp_runtime
