// The workspace UI tool module: catalogue, dispatch, and the wait loop with the state polls
// that waits of one principal share.
#include <atomic>
#include <list>
#include <map>
#include <mutex>

#include <vorn_mcp/quillmarch.hpp>
#include <vorn_mcp/quillmarch_ui.hpp>

#include "inputs.hpp"

namespace vorn_mcp::modules::quillmarch_ui {

namespace {

using access::ToolAccess;
using access::ToolPolicy;

// One set of hints feeds both the tool annotations and the access policy in the constructor, so
// the two cannot drift apart.
struct Hints {
  bool read_only;
  bool idempotent;
};
constexpr Hints ui_read{true, true};
constexpr Hints ui_change_idempotent{false, true};
constexpr Hints ui_change{false, false};

struct ToolRow {
  std::string_view name;
  std::string_view title;
  std::string_view description;
  std::string_view input;
  std::string_view output;
  Hints hints;
};

// Rows become tools in this order. A name here needs a matching branch in call_as or build();
// without one the tool would be listed yet answered as unknown.
constexpr ToolRow catalogue[] = {
    {"quillmarch_ui_get_state", "Inspect Private Quillmarch Workspace",
     "Inspect the authenticated principal's private Quillmarch workspace, stable revision, panels, market and Smart "
     "Money wallet selections, local link groups, and readiness.",
     "EmptyInput", "QuillmarchUiState", ui_read},
    {"quillmarch_ui_ensure_workspace", "Ensure Private Quillmarch Workspace",
     "Create or reuse the authenticated principal's isolated private Quillmarch workspace.", "EnsureWorkspaceInput",
     "QuillmarchUiCommandResult", ui_change_idempotent},
    {"quillmarch_ui_open_panel", "Open Quillmarch Panel",
     "Open one real Quillmarch panel in the authenticated principal's private workspace.", "OpenPanelInput",
     "QuillmarchUiCommandResult", ui_change},
    {"quillmarch_ui_close_panel", "Close Quillmarch Panel",
     "Close an exact panel or panels of one kind in the authenticated principal's private workspace.",
     "ClosePanelInput", "QuillmarchUiCommandResult", ui_change},
    {"quillmarch_ui_update_panel", "Update Quillmarch Panel",
     "Update one private panel's isolated link group and/or bring it to the front.", "UpdatePanelInput",
     "QuillmarchUiCommandResult", ui_change_idempotent},
    {"quillmarch_ui_apply_layout", "Apply Quillmarch Layout",
     "Replace the private workspace with a supported preset or a bounded custom panel layout.", "ApplyLayoutInput",
     "QuillmarchUiCommandResult", ui_change_idempotent},
    {"quillmarch_ui_open_market", "Open Quillmarch Market",
     "Compose linked Kline, OrderbookLive, Quote, and Trades panels for one market and interval in the private "
     "workspace.",
     "OpenMarketInput", "QuillmarchUiCommandResult", ui_change_idempotent},
    {"quillmarch_ui_open_wallet_chart", "Open Quillmarch Smart Money Wallet Chart",
     "Compose linked Smart Money Overview, Positions, and Kline panels for one research wallet, market, and candle "
     "interval. The wallet is a research target, not an MCP principal or trading account.",
     "OpenWalletChartInput", "QuillmarchUiCommandResult", ui_change_idempotent},
    {"quillmarch_ui_open_account_dashboard", "Open Quillmarch Account Dashboard",
     "Open the consolidated Smart Money Positions panel (positions, orders, individual fills, funding, position "
     "history, and assets) together with AuditLog. Legacy Positions, Account, and Fills panel names resolve to this "
     "consolidated panel.",
     "OpenAccountDashboardInput", "QuillmarchAccountDashboardResult", ui_change_idempotent},
    {"quillmarch_ui_save_layout", "Save Private Quillmarch Layout",
     "Save the authenticated principal's private layout separately from user workspace persistence.", "RevisionInput",
     "QuillmarchUiCommandResult", ui_change_idempotent},
    {"quillmarch_ui_wait", "Wait for Quillmarch UI",
     "Wait up to 60 seconds for revision, panel readiness, market-selection, or Smart Money wallet-selection "
     "conditions in the authenticated principal's private workspace. Use panel_id for numeric IDs such as 0; panel "
     "only accepts named kinds such as \"kline\".",
     "WaitInput", "QuillmarchUiWaitResult", ui_read},
};

// validate_principal returns a value when it objects, so an empty result means the id is accepted.
bool valid_principal(std::string_view id) { return !quillmarch::validate_principal(id).has_value(); }

// The call's one result: whichever of host answer, cancellation, deadline or failure comes
// first is sent, anything later is dropped.
struct Once {
  std::atomic<bool> fired{false};
  provider::ToolDone done;
  mcp::CancellationToken::Registration cancel_registration;
  explicit Once(provider::ToolDone d) : done(std::move(d)) {}
  // The atomic exchange lets one caller through even when threads race, so done runs at most once.
  // The return value tells the winner from the losers, and WaitCall::finish cleans up on that
  // basis.
  bool finish(mcp::CallToolResult r) {
    if (fired.exchange(true)) return false;
    done(std::move(r));
    return true;
  }
  bool fail(QuillmarchUiProviderError e) { return finish(common::failure_result(to_tool_failure(std::move(e)))); }
  bool fail(common::ToolFailure f) { return finish(common::failure_result(std::move(f))); }
};

// An exception while building the answer becomes an internal failure, so the call still gets its
// result.
template <class F>
mcp::CallToolResult written(F write) {
  try {
    return common::success_result(write());
  } catch (...) {
    return common::failure_result(to_tool_failure(QuillmarchUiProviderError::internal()));
  }
}

using StateAnswer = std::expected<QuillmarchUiState, QuillmarchUiProviderError>;

}  // namespace

// What every call shares: the host, the clocks, and one state poller for each principal
// that has waits running. The waits of one principal share each request: a request in
// flight serves every wait that is waiting, and the next one goes out 50 ms after the answer
// (or at once when a new wait arrives during the pause).
struct QuillmarchUiModule::Shared : std::enable_shared_from_this<Shared> {
  std::shared_ptr<QuillmarchUiProvider> host;
  std::shared_ptr<WaitClock> clock;

  // Returns false once the wait has ended.
  using Waiter = std::function<bool(const StateAnswer&)>;
  // The waits of one principal and the state of their common request. in_flight is set by whoever
  // is about to call ask and cleared by deliver, which keeps a poller to one request at a time.
  struct Poller {
    bool in_flight = false;
    mcp::CancellationToken token;
    WaitClock::Cancel pause;
    std::map<std::uint64_t, Waiter> waiters;
  };
  // Waiters, host requests and cancel functions run without this mutex, because they can come back
  // into this class and lock it again.
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Poller>, std::less<>> pollers;
  std::uint64_t next_waiter = 0;

  // Starts at 1, so the initial 0 in WaitCall::key matches no waiter.
  std::uint64_t new_key() {
    std::lock_guard lock(mutex);
    return ++next_waiter;
  }

  // Adds the waiter and makes sure a request is under way: it joins one in flight, cuts a pause
  // short, or starts the first request of a new poller. Setting in_flight under the lock stops a
  // second subscriber from sending its own.
  void subscribe(const std::string& principal, std::uint64_t key, Waiter waiter) {
    std::shared_ptr<Poller> poller;
    WaitClock::Cancel pause;
    {
      std::lock_guard lock(mutex);
      auto& slot = pollers[principal];
      if (!slot) slot = std::make_shared<Poller>();
      slot->waiters.emplace(key, std::move(waiter));
      if (slot->in_flight) return;  // the answer on its way serves this wait too
      slot->in_flight = true;
      pause = std::move(slot->pause);
      poller = slot;
    }
    // The pause callback may already have started; it then finds in_flight set and leaves the
    // asking to this call.
    if (pause) pause();
    ask(principal, poller);
  }

  // Does nothing for an unknown key or while other waits remain. When the last one leaves, the
  // poller is taken out of the map and its request cancelled, so a later wait gets a fresh poller
  // with an uncancelled token.
  void unsubscribe(const std::string& principal, std::uint64_t key) {
    std::shared_ptr<Poller> dropped;
    WaitClock::Cancel pause;
    {
      std::lock_guard lock(mutex);
      auto it = pollers.find(principal);
      if (it == pollers.end() || !it->second->waiters.erase(key) || !it->second->waiters.empty()) return;
      dropped = it->second;
      pause = std::move(dropped->pause);
      pollers.erase(it);
    }
    if (pause) pause();
    // Cancelled outside the lock, because the host may react by answering at once through deliver.
    dropped->token.cancel();
  }

  // Expects in_flight to be set already and the mutex to be free. The reply holds Shared weakly,
  // so a host that keeps it for long does not keep Shared alive. If the host throws, the waiters
  // get that as a failed answer.
  void ask(const std::string& principal, const std::shared_ptr<Poller>& poller) {
    std::weak_ptr<Shared> weak = weak_from_this();
    auto answered = [weak, poller, principal](StateAnswer answer) {
      if (auto self = weak.lock()) self->deliver(principal, poller, answer);
    };
    try {
      host->get_state(principal, poller->token, std::move(answered));
    } catch (...) {
      deliver(principal, poller, std::unexpected(QuillmarchUiProviderError::internal()));
    }
  }

  void deliver(const std::string& principal, const std::shared_ptr<Poller>& poller, const StateAnswer& answer) {
    std::vector<std::pair<std::uint64_t, Waiter>> waiters;
    {
      std::lock_guard lock(mutex);
      // Clearing the flag and copying the waiters under one lock leaves no gap: a wait that
      // arrived earlier is in the copy, and a later one sees in_flight false and sends its own
      // request.
      poller->in_flight = false;
      waiters.assign(poller->waiters.begin(), poller->waiters.end());
    }
    std::vector<std::uint64_t> ended;
    // Runs on the copies, as a waiter that ends calls unsubscribe, which changes the map.
    for (auto& [key, w] : waiters)
      if (!w(answer)) ended.push_back(key);
    std::lock_guard lock(mutex);
    for (const auto key : ended) poller->waiters.erase(key);
    auto it = pollers.find(principal);
    // The last waiter may have removed this poller meanwhile, and a new wait may have put another
    // under the same principal; that one runs its own requests.
    if (it == pollers.end() || it->second != poller) return;
    if (poller->waiters.empty()) {
      pollers.erase(it);
      return;
    }
    // A wait that subscribed while the waiters ran may have started a request already, and its
    // answer will plan the next pause.
    if (poller->in_flight || poller->pause) return;
    std::weak_ptr<Shared> weak = weak_from_this();
    // The mutex is held here and the callback locks it too, so the clock must schedule the
    // callback and not run it inside after().
    poller->pause = clock->after(wait_poll_pause, [weak, principal, poller] {
      auto self = weak.lock();
      if (!self) return;
      {
        std::lock_guard lock(self->mutex);
        poller->pause = nullptr;
        auto it = self->pollers.find(principal);
        // Tested again because the pause ran unlocked: the poller may be gone, replaced or asking
        // already.
        if (it == self->pollers.end() || it->second != poller || poller->in_flight) return;
        poller->in_flight = true;
      }
      self->ask(principal, poller);
    });
  }
};

namespace {

using Shared = QuillmarchUiModule::Shared;

// One wait call: asks at once, then 50 ms after each answer, until the conditions hold, the
// deadline passes, the host fails or the request is cancelled.
struct WaitCall : std::enable_shared_from_this<WaitCall> {
  std::shared_ptr<Shared> shared;
  std::shared_ptr<Once> once;
  WaitInput input;
  std::string principal;
  mcp::CancellationToken token;
  std::chrono::steady_clock::time_point deadline;
  std::uint64_t key = 0;

  std::mutex mutex;
  std::optional<std::uint64_t> last_revision;
  WaitClock::Cancel deadline_timer;
  mcp::CancellationToken::Registration on_cancel;

  // The timer is armed before polling starts, so a host that does not answer cannot hold the call
  // past its timeout. The timer and the waiter hold the call strongly and keep it alive after
  // call_as returns.
  void start() {
    deadline = shared->clock->now() + std::chrono::milliseconds(input.timeout_ms);
    key = shared->new_key();
    std::weak_ptr<WaitCall> weak = weak_from_this();
    auto self = shared_from_this();
    {
      std::lock_guard lock(mutex);
      deadline_timer = shared->clock->after(std::chrono::milliseconds(input.timeout_ms), [self] { self->timed_out(); });
    }
    // The capture is weak because the registration is stored in this call, and a strong one would
    // form a cycle. Registration happens without the lock, since a token already cancelled may run
    // the callback right here and finish() takes the mutex.
    auto reg = token.on_cancel([weak] {
      if (auto call = weak.lock()) call->end(QuillmarchUiProviderError::cancelled());
    });
    {
      std::lock_guard lock(mutex);
      on_cancel = std::move(reg);
    }
    // A call cancelled by now sends no request. If it ends between this test and subscribe,
    // answered() returns false at the next answer and the waiter is removed.
    if (once->fired.load()) return;
    shared->subscribe(principal, key, [self](const StateAnswer& a) { return self->answered(a); });
  }

  // Whether the wait goes on.
  bool answered(const StateAnswer& answer) {
    if (once->fired.load()) return false;
    // An answer that comes after the deadline is not looked at.
    if (shared->clock->now() >= deadline) {
      timed_out();
      return false;
    }
    if (!answer) {
      end(answer.error());
      return false;
    }
    // Without a workspace there is nothing to match, so the wait goes on. The revision is stored
    // before matching so that a timeout can report the last one seen.
    if (answer->workspace) {
      const auto& w = *answer->workspace;
      {
        std::lock_guard lock(mutex);
        last_revision = w.revision;
      }
      if (input.matches(w)) {
        QuillmarchUiWaitResult result{shared->clock->wall_ms(), w};
        finish(written([&] { return to_json(result); }));
        return false;
      }
    }
    return true;
  }

  // Copies the revision and releases the lock first, because finish() locks the same mutex.
  void timed_out() {
    std::optional<std::uint64_t> last;
    {
      std::lock_guard lock(mutex);
      last = last_revision;
    }
    finish(common::failure_result(wait_timeout(input.timeout_ms, last)));
  }

  void end(QuillmarchUiProviderError e) { finish(common::failure_result(to_tool_failure(std::move(e)))); }

  // The caller that wins the Once cleans up; the others return. The timer is moved out under the
  // lock but cancelled outside it, since a timed_out() running at that moment needs the mutex.
  void finish(mcp::CallToolResult r) {
    if (!once->finish(std::move(r))) return;
    WaitClock::Cancel d;
    {
      std::lock_guard lock(mutex);
      d = std::move(deadline_timer);
    }
    if (d) d();
    shared->unsubscribe(principal, key);
  }
};

// Races one host request against the request's cancellation.
template <class T, class Start, class OnAnswer>
void ask_host(const std::shared_ptr<Once>& once, const mcp::CancellationToken& token, Start start, OnAnswer on_answer) {
  // Weak, because once stores this registration itself and a strong capture would form a cycle.
  std::weak_ptr<Once> weak = once;
  once->cancel_registration = token.on_cancel([weak] {
    if (auto o = weak.lock()) o->fail(QuillmarchUiProviderError::cancelled());
  });
  if (once->fired.load()) return;
  // The reply owns once, so the caller's done stays alive for as long as the host keeps the reply.
  UiReply<T> reply = [once, on_answer = std::move(on_answer)](std::expected<T, QuillmarchUiProviderError> a) {
    if (once->fired.load()) return;
    if (!a) {
      once->fail(std::move(a.error()));
      return;
    }
    once->finish(on_answer(*a));
  };
  try {
    start(std::move(reply));
  } catch (...) {
    once->fail(QuillmarchUiProviderError::internal());
  }
}

}  // namespace

QuillmarchUiModule::QuillmarchUiModule(std::shared_ptr<QuillmarchUiProvider> host, std::shared_ptr<WaitClock> clock)
    : shared_(std::make_shared<Shared>()) {
  shared_->host = std::move(host);
  shared_->clock = std::move(clock);
  tools_.reserve(std::size(catalogue));
  for (const auto& row : catalogue) {
    provider::RegisteredTool t;
    t.tool.name = std::string(row.name);
    t.tool.title = std::string(row.title);
    t.tool.description = std::string(row.description);
    t.tool.input_schema = input_schema(row.input);
    t.tool.output_schema = output_schema(row.output);
    t.tool.annotations =
        provider::ToolAnnotations{std::nullopt, row.hints.read_only, false, row.hints.idempotent, false};
    // read_only also decides the access class: the state and wait tools get UiRead, the others
    // UiWrite.
    t.policy = ToolPolicy{row.hints.read_only, row.hints.idempotent,
                          row.hints.read_only ? ToolAccess::UiRead : ToolAccess::UiWrite};
    tools_.push_back(std::move(t));
  }
}

QuillmarchUiModule::~QuillmarchUiModule() = default;

// The arguments pointer is good only until call_as returns, so call_as has to read what it needs
// into its own records before that.
void QuillmarchUiModule::call(std::string_view name, std::optional<json_io::JsonValue> arguments,
                              provider::ToolCallContext context, provider::ToolDone done) const {
  std::string principal = context.principal.principal_id();
  call_as(name, arguments ? &*arguments : nullptr, std::move(principal), std::move(context.cancellation),
          std::move(done));
}

void QuillmarchUiModule::call_as(std::string_view name, const json_io::JsonValue* arguments, std::string principal,
                                 mcp::CancellationToken token, provider::ToolDone done) const {
  auto once = std::make_shared<Once>(std::move(done));
  // No argument is looked at before the identity is known to be one this gateway issued.
  if (!valid_principal(principal)) {
    once->fail(QuillmarchUiProviderError::internal());
    return;
  }
  if (name == "quillmarch_ui_wait") {
    auto in = parse_wait_input(arguments);
    if (!in) {
      once->fail(std::move(in.error()));
      return;
    }
    if (auto m = in->validate()) {
      once->fail(QuillmarchUiProviderError::invalid_argument(std::move(*m)));
      return;
    }
    auto call = std::make_shared<WaitCall>();
    call->shared = shared_;
    call->once = once;
    call->input = std::move(*in);
    call->principal = std::move(principal);
    call->token = std::move(token);
    call->start();
    return;
  }
  auto host = shared_->host;
  if (name == "quillmarch_ui_get_state") {
    auto in = parse_empty_input(arguments);
    if (!in) {
      once->fail(std::move(in.error()));
      return;
    }
    // Capturing by reference works because ask_host runs this lambda before it returns; the second
    // one, run with the reply, captures nothing.
    ask_host<QuillmarchUiState>(
        once, token, [&](auto reply) { host->get_state(std::move(principal), token, std::move(reply)); },
        [](const QuillmarchUiState& s) { return written([&] { return to_json(s); }); });
    return;
  }
  // The remaining names land here, unknown ones included, which build() refuses.
  auto request = command_from_input(name, arguments);
  if (!request) {
    once->fail(std::move(request.error()));
    return;
  }
  // Read before execute, since the command is moved away there; the flag is copied into the later
  // reply.
  const bool dashboard = std::holds_alternative<command::OpenAccountDashboard>(request->command);
  ask_host<QuillmarchUiCommandResult>(
      once, token,
      [&](auto reply) {
        host->execute(std::move(principal), request->expected_revision, std::move(request->command), token,
                      std::move(reply));
      },
      [dashboard](const QuillmarchUiCommandResult& r) {
        if (!dashboard) return written([&] { return to_json(r); });
        // The dashboard answers with two members only; the snapshot stays in the desktop.
        if (!r.account_configured)
          return common::failure_result(to_tool_failure(QuillmarchUiProviderError::internal()));
        QuillmarchAccountDashboardResult narrowed{*r.account_configured, r.opened_panels};
        return written([&] { return to_json(narrowed); });
      });
}

}  // namespace vorn_mcp::modules::quillmarch_ui
