#pragma once
// The top bar's services in the running program: the latency and prices of the market pulse,
// the market registry (selections, mark prices, aliases, display names, the picker's lists)
// and the coin logos. Every read is of in-memory state, so the bar may call them while it
// draws. Registry and logo changes reach the bar through `changed`, called on the UI thread
// once per burst of changes; the bar's own one-second refresh keeps latency and prices current.
// The services whose owners are not part of the build yet keep their missing forms (README).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quillmarch/address_bar_services.hpp>
#include <quillmarch/mcp_runtime.hpp>

namespace quillmarch::bar_services {

// Queues a function to run on the UI thread, from any thread; false when it could not be
// queued (no UI thread yet, or no more).
using Post = std::function<bool(std::function<void()>)>;

// Posts to the application's main thread; false before the application exists or after it.
Post qt_main_thread_post();

class LiveBarServices : public address_bar::AddressBarServices {
 public:
  // `changed` runs on the UI thread after the registry's revision or the logo cache moved on;
  // changes that arrive before it ran are folded into that one call.
  LiveBarServices(Post post, std::function<void()> changed);
  ~LiveBarServices() override;
  LiveBarServices(const LiveBarServices&) = delete;
  LiveBarServices& operator=(const LiveBarServices&) = delete;

  // Market registry, pulse and logos.
  std::optional<std::uint32_t> latency_ms() const override;
  std::optional<double> pulse_price(std::string_view symbol) const override;
  std::vector<std::string> pulse_symbols() const override;
  std::optional<market_sel::MarketSel> market_selection(std::string_view coin) const override;
  std::optional<double> market_mark_price(std::string_view coin) const override;
  address_bar::AliasResolution resolve_perp_market_alias(std::string_view text) const override;
  std::string market_display_name(std::string_view coin) const override;
  std::vector<std::string> perp_market_symbols() const override;
  std::vector<std::string> top_perp_markets_by_volume(std::size_t count) const override;
  bool has_logo(std::string_view coin) const override;
  // Policy 1 forces the load (a cool-down after a missing icon ends first); 0 does not.
  void start_logo_refresh(const std::vector<std::string>& coins, int policy) override;

  // The embedded MCP gateway's status; a retry request redraws every bar.
  address_bar::McpStatus mcp_status() const override;
  void request_mcp_retry() override;

  // The public-IP probe's address and the web panel shown by a tab (none when the tab shows
  // no web page).
  std::optional<std::string> public_ip() const override;
  std::shared_ptr<address_bar::BrowserPanel> browser_panel(std::uint64_t tab_id) const override;
  // Not yet owned by a module of the build: the missing forms (README).
  void check_now() override;
  std::optional<std::string> take_staged_notice() override;
  std::optional<address_bar::UpdateOutcome> take_manual_result() override;

  // The price alerts that fired since the last take (the alert engine's queue).
  std::vector<address_bar::FiredAlert> take_triggered_alerts() override;

  // How many times `changed` has run (for tests and the benchmark).
  std::uint64_t change_calls() const;

 private:
  struct Watch;
  std::shared_ptr<Watch> watch_;
};

// The top bar's form of the gateway status: Ready keeps its endpoint and generation, Existing
// its endpoint, Degraded its message.
address_bar::McpStatus mcp_status_of(const mcp_runtime::McpRuntimeStatus& s);

// The candidates an ambiguous alias names, read from the registry's error text ("...: a, b").
std::vector<std::string> alias_candidates(std::string_view error_text);

}  // namespace quillmarch::bar_services
