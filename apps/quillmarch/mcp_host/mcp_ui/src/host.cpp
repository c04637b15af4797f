// The provider the UI tool module calls, and the main-thread receiver that handles its
// requests.
#include <algorithm>
#include <deque>
#include <mutex>

#include <quillmarch/market_table.hpp>
#include <quillmarch/mcp_private_tab.hpp>
#include <quillmarch/mcp_ui.hpp>
#include <quillmarch/workspace.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::mcp_ui {

namespace {

// These helpers tie each error kind to its flag in one place: true for the two unavailable kinds,
// false for a denial.
UiError unavailable(std::string message) { return UiError{std::move(message), true, ErrorKind::Unavailable}; }
UiError denied(std::string message) { return UiError{std::move(message), false, ErrorKind::WorkspaceAccessDenied}; }
UiError not_ready() {
  return UiError{"private workspace did not become ready in time", true, ErrorKind::WorkspaceUnavailable};
}

}  // namespace

// ---- market resolution ----------------------------------------------------------------------

std::expected<market_data::MarketRow, UiError> choose_market(const market_data::MarketRows& rows,
                                                             std::string_view text) {
  // A spot row is keyed by its websocket symbol when spot_ws_symbol yields one, and by its plain
  // name otherwise.
  auto raw_key = [](const market_data::MarketRow& row) {
    if (row.kind == market_data::MarketKind::Spot)
      if (auto ws = market_data::spot_ws_symbol(row.name)) return *ws;
    return row.name;
  };
  auto display = [](const market_data::MarketRow& row) {
    return row.kind == market_data::MarketKind::Spot ? row.name : market_data::market_display_name(row.name);
  };
  const std::string shown(text);
  const market_data::MarketRow* exact = nullptr;
  // Matches are counted over the whole list instead of stopping at the first, because a second hit
  // must become an error and not depend on row order.
  std::size_t exact_count = 0;
  for (const auto& row : rows)
    if (raw_key(row) == text) {
      exact = &row;
      ++exact_count;
    }
  if (exact_count == 1) return *exact;
  if (exact_count > 1)
    return std::unexpected(UiError::invalid_argument("market " + shown + " resolves to multiple raw market keys"));

  // Reached only when no key matched exactly, so keys that differ in case alone stay addressable.
  // With perp rows kABC and KABC, the text kABC is settled by the pass above, while kabc matches
  // both rows here and is reported as ambiguous.
  const market_data::MarketRow* loose = nullptr;
  std::size_t loose_count = 0;
  for (const auto& row : rows)
    if (unicode_text::equal_ascii_nocase(raw_key(row), text) || unicode_text::equal_ascii_nocase(display(row), text)) {
      loose = &row;
      ++loose_count;
    }
  if (loose_count == 1) return *loose;
  if (loose_count > 1)
    return std::unexpected(
        UiError::invalid_argument("market " + shown + " is ambiguous; use the exact case-sensitive raw market key"));
  return std::unexpected(UiError::invalid_argument("market " + shown + " is not in Quillmarch's current universe"));
}

// ---- the provider ---------------------------------------------------------------------------

// One `execute` call: answered exactly once, by whichever of the reply, a failure or the
// cancellation comes first.
struct CallState {
  // Guards the hand-over of the reply and the fields below while they are stored. An empty reply
  // is the mark of an answered call.
  std::mutex m;
  ui::UiReply<ui::QuillmarchUiCommandResult> reply;
  mcp::CancellationToken::Registration cancel;
  channel::Receiver<market_data::RowsResult> universe;
  channel::Receiver<CommandReply> answer;

  explicit CallState(ui::UiReply<ui::QuillmarchUiCommandResult> r) : reply(std::move(r)) {}
  void finish(CommandReply result) {
    // Whoever takes the reply out under the lock wins. If a cancellation and a result race, the
    // later one finds it empty and its result is dropped.
    std::unique_lock lk(m);
    if (!reply) return;
    auto done = std::move(reply);
    // Emptied explicitly, because moving from a callable need not leave it testing as empty.
    reply = nullptr;
    // Unlocked before the callback runs, so code that comes back into this call does not meet a
    // held mutex.
    lk.unlock();
    done(std::move(result));
  }
  bool answered() {
    std::lock_guard lk(m);
    return !reply;
  }
};

// Gives the request a fresh one-shot reply channel, queues it and waits for the answer. Both
// callbacks share ownership of the call and report through finish, so a failed send and a closed
// reply channel may both fire and only the first counts.
static void send_request(const channel::Sender<UiRequest>& sender, UiRequest request, std::shared_ptr<CallState> call) {
  auto [tx, rx] = channel::oneshot<CommandReply>();
  request.reply = std::move(tx);
  channel::Receiver<CommandReply>* answer = nullptr;
  {
    std::lock_guard lk(call->m);
    call->answer = std::move(rx);
    // The address is taken under the lock but used after it: a receive callback that ran at once
    // would lock m again in finish.
    answer = &call->answer;
  }
  // A full channel keeps the request waiting for room; the caller's cancellation answers it
  // meanwhile, and the receiver drops it unanswered-to once it sees the cancelled token.
  sender.async_send(std::move(request), [call](bool queued) {
    if (!queued) call->finish(std::unexpected(unavailable("Quillmarch UI receiver is not installed")));
  });
  answer->async_recv([call](std::optional<CommandReply> result) {
    // An empty result means the sending half went away unused, as when the receiver task is
    // destroyed with the request still in its queue.
    if (!result) return call->finish(std::unexpected(unavailable("Quillmarch UI receiver stopped before replying")));
    call->finish(std::move(*result));
  });
}

QuillmarchUiHostProvider::QuillmarchUiHostProvider(channel::Sender<UiRequest> sender, PrincipalUiSnapshots snapshots,
                                                   HostOptions options)
    : sender_(std::move(sender)), snapshots_(std::move(snapshots)), options_(std::move(options)) {
  // Empty options are filled in here, so execute can use the clock and the universe source without
  // checking them.
  if (!options_.clock) options_.clock = system_ui_clock();
  if (!options_.universe) options_.universe = [] { return market_data::fetch_perps(hl_common::Network::Mainnet); };
}

void QuillmarchUiHostProvider::get_state(std::string principal_id, mcp::CancellationToken token,
                                         ui::UiReply<ui::QuillmarchUiState> reply) {
  if (token.is_cancelled()) return reply(std::unexpected(UiError::cancelled()));
  if (!valid_principal_id(principal_id)) return reply(std::unexpected(UiError::internal()));
  // Answered from the last published snapshot without a trip through the receiver, so it can lag
  // behind the live workspace by up to one publish.
  reply(snapshots_.get(principal_id));
}

void QuillmarchUiHostProvider::execute(std::string principal_id, std::optional<std::uint64_t> expected_revision,
                                       ui::QuillmarchUiCommand command, mcp::CancellationToken token,
                                       ui::UiReply<ui::QuillmarchUiCommandResult> reply) {
  if (!valid_principal_id(principal_id)) return reply(std::unexpected(UiError::internal()));
  if (token.is_cancelled()) return reply(std::unexpected(UiError::cancelled()));

  auto call = std::make_shared<CallState>(std::move(reply));
  {
    // Weak, because the registration is stored in the call itself and a strong capture would make
    // the call keep itself alive.
    std::weak_ptr<CallState> weak = call;
    auto registration = token.on_cancel([weak] {
      if (auto c = weak.lock()) c->finish(std::unexpected(UiError::cancelled()));
    });
    // The lock is taken only after registering: a cancellation callback that ran during
    // registration would need m in finish.
    std::lock_guard lk(call->m);
    call->cancel = std::move(registration);
  }

  UiRequest request;
  request.expected_revision = expected_revision;
  request.principal_id = std::move(principal_id);
  request.token = token;

  const std::string* market_text = nullptr;
  if (auto* m = std::get_if<ui::command::OpenMarket>(&command)) market_text = &m->coin;
  if (auto* w = std::get_if<ui::command::OpenWalletChart>(&command)) market_text = &w->coin;
  // A command that names no market needs no lookup and goes straight to the receiver.
  if (market_text == nullptr) {
    request.command = std::move(command);
    request.created_at = options_.clock->now();
    return send_request(sender_, std::move(request), std::move(call));
  }

  // Copied before the command is moved on the next line, since market_text points into that
  // command.
  std::string text = *market_text;
  request.command = std::move(command);
  auto rows = options_.universe();
  auto* rows_rx = &rows;
  {
    std::lock_guard lk(call->m);
    call->universe = std::move(rows);
    rows_rx = &call->universe;
  }
  // Held through a pointer so that the callback, whose captures are const, can still fill in the
  // request and move it out.
  auto held = std::make_shared<UiRequest>(std::move(request));
  rows_rx->async_recv([sender = sender_, clock = options_.clock, call, held,
                       text = std::move(text)](std::optional<market_data::RowsResult> answer) {
    // If the cancellation answered during the lookup, nothing is queued for the UI.
    if (call->answered()) return;
    if (!answer) return call->finish(std::unexpected(unavailable("market universe worker stopped")));
    if (!*answer)
      return call->finish(std::unexpected(unavailable("market universe is unavailable: " + answer->error())));
    auto row = choose_market(**answer, text);
    if (!row) return call->finish(std::unexpected(std::move(row.error())));
    held->market = market_table::selection_for_row(*row);
    // Stamped after the lookup, so a slow universe fetch does not use up the time the request may
    // wait for its workspace.
    held->created_at = clock->now();
    send_request(sender, std::move(*held), call);
  });
}

std::pair<std::shared_ptr<QuillmarchUiHostProvider>, QuillmarchUiReceiver> channel(
    PrincipalWorkspaceContextStore contexts, HostOptions options) {
  auto [tx, rx] = channel::bounded<UiRequest>(kRequestCapacity);
  // Both ends receive copies of this handle, and the copies share one map: what the receiver
  // publishes is what get_state reads.
  PrincipalUiSnapshots snapshots;
  if (!options.clock) options.clock = system_ui_clock();
  // Taken before options is moved into the provider. Both ends must use the same clock, because
  // one stamps created_at and the other computes the age from it.
  auto clock = options.clock;
  auto provider = std::make_shared<QuillmarchUiHostProvider>(std::move(tx), snapshots, std::move(options));
  return {std::move(provider), QuillmarchUiReceiver{std::move(rx), snapshots, std::move(contexts), std::move(clock)}};
}

// ---- the receiver task ----------------------------------------------------------------------

bool raises_window(const ui::QuillmarchUiCommand& command) {
  // Closing a panel and saving the layout work in the background, and an update raises the window
  // only when it asks to.
  if (std::holds_alternative<ui::command::ClosePanel>(command)) return false;
  if (std::holds_alternative<ui::command::SaveLayout>(command)) return false;
  if (auto* u = std::get_if<ui::command::UpdatePanel>(&command)) return u->bring_to_front;
  return true;
}

ReceiverTask::ReceiverTask(QuillmarchUiReceiver receiver, focus_bus::FocusBus bus, std::shared_ptr<TabShell> shell,
                           std::filesystem::path store_root)
    : rx_(std::move(receiver)), bus_(std::move(bus)), shell_(std::move(shell)), root_(std::move(store_root)) {
  if (!rx_.clock) rx_.clock = system_ui_clock();
}

ReceiverTask::~ReceiverTask() = default;

bool ReceiverTask::restored(std::string_view principal_id) const { return restored_.contains(principal_id); }

void ReceiverTask::reply(UiRequest& request, CommandReply result) {
  // A caller that went away is no concern of the receiver.
  (void)std::move(request.reply).send(std::move(result));
}

// One polling step on the main thread. It returns false once the channel is closed and no request
// waits, which tells the timer to stop.
bool ReceiverTask::pass() {
  while (auto r = rx_.requests.try_recv()) queue_.push_back(std::move(*r));
  std::vector<UiRequest> round;
  // Swapping the queue out makes a request that is put back wait for the next pass instead of
  // being retried in this loop. It also stays ahead of requests that arrive later.
  round.swap(queue_);
  for (auto& request : round)
    if (auto back = process_request(std::move(request))) queue_.push_back(std::move(*back));
  // Runs even when no request came in, so changes made directly in the workspace reach the
  // snapshots too.
  publish_private_snapshots();
  return !rx_.requests.is_closed() || !queue_.empty();
}

namespace {

void publish_one(std::string_view principal_id, const ui::QuillmarchUiWorkspaceSnapshot& snapshot,
                 const PrincipalUiSnapshots& snapshots, const PrincipalWorkspaceContextStore& contexts) {
  (void)snapshots.publish(principal_id, snapshot);
  (void)contexts.publish(principal_id, workspace_context(snapshot));
}

}  // namespace

void ReceiverTask::publish_private_snapshots() {
  ui_tab_popout::AppState* state = shell_->state();
  for (const auto& [principal, id] : bus_.principal_workspaces()) {
    std::shared_ptr<workspace::TradingWorkspace> live;
    if (auto handle = bus_.workspace(id)) live = handle->lock();
    if (live) {
      publish_one(principal, live->mcp_snapshot(), rx_.snapshots, rx_.contexts);
    } else if (state == nullptr || !workspace::has_workspace_tab(*state, id)) {
      bus_.forget_principal_workspace(principal, id);
      // Cleared so that a new workspace for this principal loads the saved layout again.
      restored_.erase(principal);
      (void)rx_.snapshots.publish(principal, std::nullopt);
      (void)rx_.contexts.remove(principal);
    }
    // A tab claimed but not yet built: its workspace registers on a later pass.
  }
}

// Takes the request as far as it can go now. A returned request must wait for a later pass;
// nullopt means it has been answered.
std::optional<UiRequest> ReceiverTask::process_request(UiRequest request) {
  if (request.token.is_cancelled()) {
    reply(request, std::unexpected(UiError::cancelled()));
    return std::nullopt;
  }
  ui_tab_popout::AppState* state = shell_->state();
  // A reference into request, so it must not be read after pending() has moved the request out.
  const std::string& principal = request.principal_id;
  auto repaint = [this](ui_tab_popout::WindowId w) { shell_->repaint(w); };
  auto has_tab = [&](std::uint64_t id) { return state != nullptr && workspace::has_workspace_tab(*state, id); };

  // How long the request may still wait for its workspace.
  enum class Mode { Young, NoDeadline, BeforeDeadline, DeadlinePassed };
  const auto now = rx_.clock->now();
  // A creation time ahead of the clock counts as age zero.
  const auto age = std::max(now - request.created_at, std::chrono::steady_clock::duration::zero());
  Mode mode = Mode::Young;
  if (age >= kReadyAge) {
    // An old request with no tab to wait for fails here, before claim could open a new tab for it.
    const auto id = bus_.principal_workspace_id(principal);
    if (!id || !has_tab(*id)) {
      reply(request, std::unexpected(not_ready()));
      return std::nullopt;
    }
    mode = !request.ready_deadline         ? Mode::NoDeadline
           : now < *request.ready_deadline ? Mode::BeforeDeadline
                                           : Mode::DeadlinePassed;
  }
  // Called wherever the workspace is not ready. The mode only limits waiting: a request past its
  // deadline is still carried out if the workspace is ready in this pass.
  auto pending = [&]() -> std::optional<UiRequest> {
    switch (mode) {
      case Mode::Young:
      case Mode::BeforeDeadline: return std::move(request);
      // The first wait past kReadyAge fixes the deadline once. Later passes see it set and do not
      // extend it.
      case Mode::NoDeadline: request.ready_deadline = now + kReadyGrace; return std::move(request);
      case Mode::DeadlinePassed: break;
    }
    reply(request, std::unexpected(not_ready()));
    return std::nullopt;
  };
  // Worked out now, because the command is moved away when it is applied.
  const bool raise = raises_window(request.command);

  // Opens a tab and leaves the command for a later pass, once the tab's workspace has registered.
  // Only EnsureWorkspace can supply a title; other commands get the default one.
  auto claim = [&]() -> std::optional<UiRequest> {
    std::optional<std::string_view> title;
    if (auto* e = std::get_if<ui::command::EnsureWorkspace>(&request.command); e && e->title) title = *e->title;
    if (state == nullptr) {
      reply(request, std::unexpected(UiError{"Quillmarch has no window for a private MCP workspace", true,
                                             ErrorKind::WorkspaceUnavailable}));
      return std::nullopt;
    }
    auto tab = workspace::create_private_tab(*state, principal, private_tab_title(title), bus_, repaint);
    if (!tab) {
      reply(request, std::unexpected(std::move(tab.error())));
      return std::nullopt;
    }
    shell_->activate_tab(*tab, raise);
    return pending();
  };

  const auto id = bus_.principal_workspace_id(principal);
  if (!id) return claim();

  const auto owner = bus_.owner(*id);
  if (!owner) {
    reply(request, std::unexpected(denied("persistent user tabs cannot be controlled through MCP")));
    return std::nullopt;
  }
  if (owner->principal_id != principal) {
    reply(request, std::unexpected(denied("another principal owns the private workspace")));
    return std::nullopt;
  }

  const auto handle = bus_.workspace(*id);
  if (!handle) {
    // The bus still maps the principal to a tab that is gone, so the mapping is dropped and a new
    // tab claimed.
    if (!has_tab(*id)) {
      bus_.forget_principal_workspace(principal, *id);
      restored_.erase(principal);
      return claim();
    }
    if (workspace::reveal_private_workspace_tab(*state, *id, repaint)) shell_->activate_tab(*id, raise);
    return pending();
  }
  if (raise) shell_->activate_tab(*id, true);
  auto ws = handle->lock();
  // The handle does not own the workspace, which may be gone already; the request then waits like
  // one whose workspace is not built yet.
  if (!ws) return pending();

  // The saved layout is restored before the first command. Otherwise a SaveLayout arriving first
  // would overwrite the file with the panels of an unrestored workspace.
  if (!restored_.contains(principal)) {
    auto saved = store::load(root_, principal);
    if (!saved) {
      reply(request, std::unexpected(std::move(saved.error())));
      return std::nullopt;
    }
    if (auto restored = ws->restore_mcp_layout(*saved); !restored) {
      reply(request, std::unexpected(denied(std::move(restored.error()))));
      return std::nullopt;
    }
    // Marked only after success, so a failed load or restore is tried again by the next request.
    restored_.insert(principal);
  }

  const auto before = ws->mcp_snapshot();
  // A caller that gives no revision skips the check. One that expects 7 while the workspace is at
  // 9 is turned away before anything is applied.
  if (request.expected_revision && *request.expected_revision != before.revision) {
    reply(request,
          std::unexpected(UiError{"workspace revision changed: expected " + std::to_string(*request.expected_revision) +
                                      ", current " + std::to_string(before.revision),
                                  false, ErrorKind::RevisionConflict}));
    return std::nullopt;
  }
  // The last point at which a cancellation prevents the change; after this the command is applied.
  if (request.token.is_cancelled()) {
    reply(request, std::unexpected(UiError::cancelled()));
    return std::nullopt;
  }
  auto mutation = ws->apply_mcp_command(std::move(request.command), request.market);
  if (!mutation) {
    reply(request, std::unexpected(classify_workspace_error(std::move(mutation.error()))));
    return std::nullopt;
  }
  // Taken again after the command, so that the saved file, the published state and the reply
  // describe the same panels.
  auto fresh = ws->mcp_snapshot();
  if (mutation->layout_saved) {
    if (auto saved = store::save(root_, principal, fresh.panels, rx_.clock->wall_ms()); !saved) {
      reply(request, std::unexpected(std::move(saved.error())));
      return std::nullopt;
    }
  }
  // Published before the reply, so a caller that reads the state right after its answer finds the
  // change in it.
  publish_one(principal, fresh, rx_.snapshots, rx_.contexts);
  ui::QuillmarchUiCommandResult result;
  result.completed_at_ms = rx_.clock->wall_ms();
  result.workspace = std::move(fresh);
  result.opened_panels = std::move(mutation->opened_panels);
  result.closed_panel_ids = std::move(mutation->closed_panel_ids);
  result.layout_saved = mutation->layout_saved;
  result.account_configured = mutation->account_configured;
  reply(request, std::move(result));
  return std::nullopt;
}

}  // namespace quillmarch::mcp_ui
