/*
 * Holds the process-wide gateway status and retry flag, and makes the supervisor's decisions. A
 * start attempt writes its result to the status cell and returns an outcome; the schedule turns
 * that outcome into the time of the next step, and tick() acts once that time has come or a retry
 * was requested. The status and the flag may be used from several threads, while a Supervisor has
 * no lock of its own and relies on its calls not overlapping.
 */
#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <shared_mutex>

#include <log_sink/log_sink.hpp>
#include <quillmarch/mcp_runtime.hpp>
#include <quillmarch/mcp_supervisor.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::mcp_runtime {

namespace {

struct StatusCell {
  std::shared_mutex mutex;
  McpRuntimeStatus value = McpStopped{};
};

// Built on first use, so a status read before any start gives Stopped.
StatusCell& status_cell() {
  static StatusCell cell;
  return cell;
}

std::atomic<bool> g_retry_requested{false};

constexpr std::size_t kMaxErrorChars = 240;

}  // namespace

McpPaths McpPaths::under(const std::filesystem::path& base) {
  McpPaths p;
  p.runtime_directory = base / "mcp";
  p.runtime_file = p.runtime_directory / "runtime.json";
  p.credential_store_file = p.runtime_directory / "credentials.json";
  p.legacy_token_file = p.runtime_directory / "credential.token";
  p.workspaces_directory = p.runtime_directory / "workspaces";
  return p;
}

std::string_view text_key(const McpRuntimeStatus& s) noexcept {
  // The numbers are the positions of the alternatives in McpRuntimeStatus: reordering the variant
  // without changing these cases would return the wrong keys.
  switch (s.index()) {
    case 0: return "mcp_starting";
    case 1: return "mcp_ready";
    case 2: return "mcp_existing";
    case 3: return "mcp_degraded";
    default: return "mcp_stopped";
  }
}

McpRuntimeStatus status() {
  auto& c = status_cell();
  std::shared_lock lock(c.mutex);
  // Returns a copy made under the lock, so the caller's value does not change with later updates.
  return c.value;
}

void set_status(McpRuntimeStatus s) {
  auto& c = status_cell();
  std::unique_lock lock(c.mutex);
  c.value = std::move(s);
}

void request_retry() noexcept { g_retry_requested.store(true, std::memory_order_release); }

// Reads and clears in one step, so a request arriving at the same moment is either returned now or
// kept for the next call. Several requests between two calls count as one.
bool take_retry_request() noexcept { return g_retry_requested.exchange(false, std::memory_order_acq_rel); }

std::string bounded_error(std::string_view context, std::string_view display_text) {
  // Cut at a code-point boundary: a multi-byte character is kept whole or not at all.
  std::size_t end = 0;
  std::size_t chars = 0;
  // The limit counts characters of the display text alone; the context is added in full. For 300
  // two-byte characters the loop stops at 240, with `end` at 480 bytes.
  while (end < display_text.size() && chars < kMaxErrorChars) {
    char32_t cp = 0;
    const std::size_t len = unicode_text::decode_utf8(display_text, end, cp);
    end += len > 0 ? len : 1;  // a malformed byte counts as one character
    ++chars;
  }
  std::string out(context);
  out += ": ";
  out.append(display_text.substr(0, end));
  return out;
}

std::optional<std::string> catalog_refusal(const std::vector<std::string>& offered) {
  // Duplicates collapse here, and std::less<> lets the set be searched with a string_view without
  // building a string.
  const std::set<std::string, std::less<>> names(offered.begin(), offered.end());
  std::string missing;
  for (std::string_view tool : kCanonicalTools) {
    if (names.contains(tool)) continue;
    if (!missing.empty()) missing += ", ";
    missing += tool;
  }
  // Missing tools are reported first; the aliases are looked at only when the canonical list is
  // complete.
  if (!missing.empty()) return "embedded Quillmarch MCP providers are missing canonical tools: " + missing;
  std::string aliases;
  for (const auto& name : names) {  // the set is sorted
    if (!name.starts_with("smart_money_ui_")) continue;
    if (!aliases.empty()) aliases += ", ";
    aliases += name;
  }
  if (!aliases.empty()) return "embedded Quillmarch MCP providers contain forbidden legacy UI aliases: " + aliases;
  return std::nullopt;
}

// ---- supervision ----------------------------------------------------------------------

void RecoverySchedule::transition(OutcomeKind kind, Clock::time_point now) {
  switch (kind) {
    case OutcomeKind::Started:
      delay = kFirstDelay;
      next_attempt.reset();
      break;
    case OutcomeKind::Existing:
      delay = kFirstDelay;
      next_attempt = now + kReverify;
      break;
    case OutcomeKind::Failed:
      // Only a failure that follows a failure doubles the delay. 8 s is below half the maximum (15
      // s) and becomes 16 s; 16 s is not, and becomes 30 s.
      if (last_outcome == OutcomeKind::Failed)
        delay = delay >= Clock::duration(kMaxDelay) / 2 ? Clock::duration(kMaxDelay) : delay * 2;
      else
        delay = kFirstDelay;
      next_attempt = now + delay;
      break;
  }
  last_outcome = kind;
}

StartOutcome start_attempt(const StartGateway& start, const FindExisting& existing) {
  auto started = start();
  if (started) {
    set_status(McpReady{started->endpoint, started->generation});
    return {OutcomeKind::Started, std::move(started->gateway)};
  }
  // Asked only after our own start failed. If this check fails too, its error is the one shown;
  // the start's error shows only when the check finds no gateway.
  auto found = existing();
  if (!found) {
    set_status(McpDegraded{bounded_error("verify existing MCP owner", found.error())});
    return {OutcomeKind::Failed, nullptr};
  }
  if (*found) {
    set_status(McpExisting{**found});
    return {OutcomeKind::Existing, nullptr};
  }
  set_status(McpDegraded{bounded_error("start embedded MCP", started.error())});
  return {OutcomeKind::Failed, nullptr};
}

std::optional<std::string> reap_finished_gateway(std::unique_ptr<OwnedGateway>& slot) {
  if (!slot || !slot->is_finished()) return std::nullopt;
  // Emptied before the shutdown, so the slot no longer owns a gateway even when stopping it fails.
  std::unique_ptr<OwnedGateway> gateway = std::move(slot);
  auto stopped = gateway->shutdown();
  if (!stopped) {
    log_sink::warn("mcp", "embedded MCP gateway task exited unexpectedly", {{"error", stopped.error()}});
    return bounded_error("embedded MCP gateway exited unexpectedly", stopped.error());
  }
  return std::string("embedded MCP gateway stopped unexpectedly");
}

Supervisor::Supervisor(StartGateway start, FindExisting existing, StartOutcome initial, Now now)
    : start_(std::move(start)), now_(std::move(now)), existing_(std::move(existing)) {
  if (initial.kind == OutcomeKind::Started) gateway_ = std::move(initial.gateway);
  // Treats the first attempt like any later one: a failed start is due again 1 s after this call.
  schedule_.transition(initial.kind, now_());
}

void Supervisor::tick() {
  const auto now = now_();
  if (auto message = reap_finished_gateway(gateway_)) {
    set_status(McpDegraded{std::move(*message)});
    // The last outcome was Started, so the delay begins at 1 s and the restart waits for a later
    // tick, unless a retry was requested.
    schedule_.transition(OutcomeKind::Failed, now);
  }
  // Swapped on every tick, so a request made while the gateway is healthy is dropped.
  const bool retry = take_retry_request();
  if (schedule_.last_outcome == OutcomeKind::Started) return;
  const bool due = retry || (schedule_.next_attempt && now >= *schedule_.next_attempt);
  if (!due) return;
  if (schedule_.last_outcome == OutcomeKind::Existing) {
    auto found = existing_();
    if (found && *found) {
      set_status(McpExisting{**found});
      // Updated by hand, counting the 5 s from the start of the tick; the last outcome stays
      // Existing.
      schedule_.delay = RecoverySchedule::kFirstDelay;
      schedule_.next_attempt = now + RecoverySchedule::kReverify;
      return;
    }
    // Not verified, or the check failed: the start attempt's result is what shows.
  }
  // A manual retry skips the wait but does not reset the back-off: if it fails after a failure,
  // the delay still doubles.
  attempt();
}

void Supervisor::attempt() {
  set_status(McpStarting{});
  StartOutcome outcome = start_attempt(start_, existing_);
  if (outcome.kind == OutcomeKind::Started) gateway_ = std::move(outcome.gateway);
  // Reads the clock again, so the delay runs from the end of the attempt however long it took.
  schedule_.transition(outcome.kind, now_());
}

// Does nothing when no gateway is owned: one reused from another instance is left running.
void Supervisor::finish() {
  if (!gateway_) return;
  std::unique_ptr<OwnedGateway> gateway = std::move(gateway_);
  if (auto stopped = gateway->shutdown(); !stopped)
    log_sink::warn("mcp", "embedded MCP graceful shutdown failed", {{"error", stopped.error()}});
}

}  // namespace quillmarch::mcp_runtime
