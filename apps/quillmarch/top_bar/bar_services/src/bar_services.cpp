#include <atomic>
#include <utility>

#include <channel/channel.hpp>
#include <quillmarch/alerts_data.hpp>
#include <quillmarch/bar_services.hpp>
#include <quillmarch/ip_data.hpp>
#include <quillmarch/market_data.hpp>
#include <quillmarch/market_logo.hpp>
#include <quillmarch/market_pulse.hpp>
#include <quillmarch/posted_drain.hpp>
#include <quillmarch/updater.hpp>
#include <quillmarch/web_panel.hpp>
#include <ui_baseui/post.hpp>

namespace quillmarch::bar_services {

namespace ab = address_bar;

Post qt_main_thread_post() { return ui_baseui::post_to_ui; }

// The registry's revision and the logo notifications, carried to the UI thread: a burst of
// changes of either becomes one call of `changed`. Before the application exists the post
// refuses; the bars made later read the state afresh, and the next change wakes again.
struct LiveBarServices::Watch {
  std::function<void()> changed;
  std::atomic<std::uint64_t> calls{0};
  posted_drain::Handle drain;
};

LiveBarServices::LiveBarServices(Post post, std::function<void()> changed) : watch_(std::make_shared<Watch>()) {
  watch_->changed = std::move(changed);
  auto registry = market_data::subscribe_market_registry();
  // A refresh of nothing loads nothing and hands out a receiver of every later icon.
  auto logos = market_logo::start_cdn_refresh_with_policy({}, false);
  std::weak_ptr<Watch> weak = watch_;
  watch_->drain = posted_drain::watch_any(
      [post = std::move(post)](std::function<void()> fn) { return post && post(std::move(fn)); },
      [weak] {
        auto w = weak.lock();
        if (!w) return;
        ++w->calls;
        if (w->changed) w->changed();
      },
      std::move(registry), std::move(logos));
}

LiveBarServices::~LiveBarServices() = default;

std::uint64_t LiveBarServices::change_calls() const { return watch_->calls.load(); }

// ---- market pulse ---------------------------------------------------------------------------

std::optional<std::uint32_t> LiveBarServices::latency_ms() const { return market_pulse::snapshot(); }

std::optional<double> LiveBarServices::pulse_price(std::string_view symbol) const {
  return market_pulse::price(symbol);
}

std::vector<std::string> LiveBarServices::pulse_symbols() const { return market_pulse::symbols(); }

// ---- market registry ------------------------------------------------------------------------

std::optional<market_sel::MarketSel> LiveBarServices::market_selection(std::string_view coin) const {
  return market_data::market_selection(coin);
}

std::optional<double> LiveBarServices::market_mark_price(std::string_view coin) const {
  return market_data::market_mark_price(coin);
}

std::vector<std::string> alias_candidates(std::string_view error_text) {
  constexpr std::string_view kLead = "exact case-sensitive raw keys: ";
  std::vector<std::string> out;
  const auto at = error_text.rfind(kLead);
  if (at == std::string_view::npos) return out;
  std::string_view rest = error_text.substr(at + kLead.size());
  while (!rest.empty()) {
    const auto comma = rest.find(", ");
    out.emplace_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 2);
  }
  return out;
}

ab::AliasResolution LiveBarServices::resolve_perp_market_alias(std::string_view text) const {
  ab::AliasResolution r;
  auto found = market_data::resolve_perp_market_alias(text);
  if (!found) return r;
  if (*found)
    r.coin = std::move(**found);
  else
    r.candidates = alias_candidates(found->error());
  return r;
}

std::string LiveBarServices::market_display_name(std::string_view coin) const {
  return market_data::market_display_name(coin);
}

std::vector<std::string> LiveBarServices::perp_market_symbols() const { return market_data::perp_market_symbols(); }

std::vector<std::string> LiveBarServices::top_perp_markets_by_volume(std::size_t count) const {
  return market_data::top_perp_markets_by_volume(count);
}

// ---- coin logos -----------------------------------------------------------------------------

bool LiveBarServices::has_logo(std::string_view coin) const { return market_logo::logo(coin) != nullptr; }

void LiveBarServices::start_logo_refresh(const std::vector<std::string>& coins, int policy) {
  // The bar keeps no receiver of its own per request: the one it holds hears every icon.
  (void)market_logo::start_cdn_refresh_with_policy(coins, policy == 1);
}

// Public IP: the probe's last address; one lock and a short copy, cheap enough for every repaint.
std::optional<std::string> LiveBarServices::public_ip() const { return ip_data::current(); }

// The web panel of a web tab (main thread: the panels live there).
std::shared_ptr<ab::BrowserPanel> LiveBarServices::browser_panel(std::uint64_t tab_id) const {
  return web_panel::browser_panel(tab_id);
}

// MCP gateway: the embedded gateway's status, copied under its lock; a click asks the
// supervisor for an attempt at its next tick and redraws every bar.
ab::McpStatus LiveBarServices::mcp_status() const { return mcp_status_of(mcp_runtime::status()); }

void LiveBarServices::request_mcp_retry() {
  mcp_runtime::request_retry();
  if (watch_->changed) watch_->changed();
}

ab::McpStatus mcp_status_of(const mcp_runtime::McpRuntimeStatus& s) {
  return std::visit(
      [](const auto& st) -> ab::McpStatus {
        using T = std::decay_t<decltype(st)>;
        if constexpr (std::is_same_v<T, mcp_runtime::McpStarting>) return ab::McpStarting{};
        if constexpr (std::is_same_v<T, mcp_runtime::McpReady>) return ab::McpReady{st.endpoint, st.generation};
        if constexpr (std::is_same_v<T, mcp_runtime::McpExisting>) return ab::McpExisting{st.endpoint};
        if constexpr (std::is_same_v<T, mcp_runtime::McpDegraded>) return ab::McpDegraded{st.message};
        if constexpr (std::is_same_v<T, mcp_runtime::McpStopped>) return ab::McpStopped{};
      },
      s);
}

// Fired price alerts, each taken once from the engine's queue.
std::vector<ab::FiredAlert> LiveBarServices::take_triggered_alerts() {
  std::vector<ab::FiredAlert> out;
  for (auto& a : alerts_data::alert_store().take_triggered()) {
    using Op = alerts_data::AlertOp;
    using Metric = alerts_data::AlertMetric;
    ab::FiredAlert f;
    f.coin = std::move(a.coin);
    f.condition = a.op == Op::Above       ? ab::FiredAlert::Condition::CrossUp
                  : a.op == Op::Below     ? ab::FiredAlert::Condition::CrossDown
                  : a.op == Op::AtOrAbove ? ab::FiredAlert::Condition::AtLeast
                                          : ab::FiredAlert::Condition::AtMost;
    f.metric = a.metric == Metric::Price       ? ab::FiredAlert::Metric::Price
               : a.metric == Metric::ChangePct ? ab::FiredAlert::Metric::ChangePct
                                               : ab::FiredAlert::Metric::Funding;
    f.value = a.triggered_px;
    out.push_back(std::move(f));
  }
  return out;
}

// ---- not yet owned ----------------------------------------------------------------------------
// Each of these is replaced by its owning module when that module is built; until then the bar
// shows the missing form (README lists them).

// Update check and its notices: the application's updater.
void LiveBarServices::check_now() { updater::check_now(); }
std::optional<std::string> LiveBarServices::take_staged_notice() { return updater::take_staged_notice(); }
std::optional<ab::UpdateOutcome> LiveBarServices::take_manual_result() {
  auto r = updater::take_manual_result();
  if (!r) return std::nullopt;
  switch (r->kind) {
    case updater::CheckOutcome::Kind::UpToDate: return ab::UpdateOutcome{ab::UpdateOutcome::Kind::UpToDate, r->text};
    case updater::CheckOutcome::Kind::Disabled: return ab::UpdateOutcome{ab::UpdateOutcome::Kind::Disabled, r->text};
    case updater::CheckOutcome::Kind::Failed: return ab::UpdateOutcome{ab::UpdateOutcome::Kind::Failed, r->text};
  }
  return std::nullopt;
}

}  // namespace quillmarch::bar_services
