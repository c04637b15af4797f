#pragma once
// What the top bar reads from modules that other teams own: the market registry and pulse,
// coin logos, the public IP, the MCP gateway's status and retry flag, the update check and
// notices, and the browser panel of a web tab. One interface, so the bar is built and tested now;
// the owning modules fill it in. `KnowsNothingServices` is the default until they do: every
// figure shows its missing form.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <quillmarch/market_sel.hpp>

namespace quillmarch::address_bar {

// The embedded MCP gateway's state.
struct McpStarting {};
struct McpReady {
  std::string endpoint_url;
  std::string detail;
};
struct McpExisting {
  std::string text;
};
struct McpDegraded {
  std::string message;
};
struct McpStopped {};
using McpStatus = std::variant<McpStarting, McpReady, McpExisting, McpDegraded, McpStopped>;

// An alias that names one market, several, or none.
struct AliasResolution {
  std::optional<std::string> coin;      // exactly one match
  std::vector<std::string> candidates;  // two or more matches
};

// The outcome of a manual update check, left for the bar's notice loop: up to date (with the
// running version), updates turned off, or failed (with the error text).
struct UpdateOutcome {
  enum class Kind { UpToDate, Disabled, Failed } kind = Kind::UpToDate;
  std::string text;
};

// A price alert that fired: its coin, its condition (in this fixed order), what it watches and
// the value that fired it (none when the notice carries no value).
struct FiredAlert {
  enum class Condition { CrossUp, CrossDown, AtLeast, AtMost };
  enum class Metric { Price, ChangePct, Funding };
  std::string coin;
  Condition condition = Condition::CrossUp;
  Metric metric = Metric::Price;
  std::optional<double> value;
};

// The browser panel of a web tab: its current address, navigation of typed text (trimmed, empty
// text ignored, a text without "://" gets the secure web scheme), scripts run in its page, and
// handing the keyboard focus from the page back to the window.
class BrowserPanel {
 public:
  virtual ~BrowserPanel() = default;
  virtual std::string url() const = 0;
  virtual void navigate(std::string_view text) = 0;
  virtual void evaluate_script(std::string_view script) = 0;
  virtual void focus_host() = 0;
};

class AddressBarServices {
 public:
  virtual ~AddressBarServices() = default;

  // Market registry and pulse.
  virtual std::optional<std::uint32_t> latency_ms() const = 0;
  virtual std::optional<double> pulse_price(std::string_view symbol) const = 0;
  virtual std::vector<std::string> pulse_symbols() const = 0;
  virtual std::optional<market_sel::MarketSel> market_selection(std::string_view coin) const = 0;
  virtual std::optional<double> market_mark_price(std::string_view coin) const = 0;
  virtual AliasResolution resolve_perp_market_alias(std::string_view text) const = 0;
  virtual std::string market_display_name(std::string_view coin) const = 0;
  virtual std::vector<std::string> perp_market_symbols() const = 0;
  virtual std::vector<std::string> top_perp_markets_by_volume(std::size_t count) const = 0;
  virtual bool has_logo(std::string_view coin) const = 0;
  virtual void start_logo_refresh(const std::vector<std::string>& coins, int policy) = 0;

  // Outside data and the gateway.
  virtual std::optional<std::string> public_ip() const = 0;
  virtual McpStatus mcp_status() const = 0;
  virtual void request_mcp_retry() = 0;

  // Self-update and alerts: the manual check, and the notices the bar's loop takes (each take
  // empties its slot, so every notice is shown once, by whichever window takes it first).
  virtual void check_now() = 0;
  virtual std::optional<std::string> take_staged_notice() = 0;
  virtual std::optional<UpdateOutcome> take_manual_result() = 0;
  virtual std::vector<FiredAlert> take_triggered_alerts() = 0;

  // The browser panel shown by a tab, or none when the tab's view is not one.
  virtual std::shared_ptr<BrowserPanel> browser_panel(std::uint64_t tab_id) const = 0;
};

// The display name rule that holds without a registry: a built-in alias, else the part after
// the last ":" (the key itself when it has none).
std::string fallback_display_name(std::string_view coin);

// The default: no registry, no pulse, no IP, the gateway Stopped, nothing to check or open.
class KnowsNothingServices : public AddressBarServices {
 public:
  std::optional<std::uint32_t> latency_ms() const override { return std::nullopt; }
  std::optional<double> pulse_price(std::string_view) const override { return std::nullopt; }
  std::vector<std::string> pulse_symbols() const override { return {}; }
  std::optional<market_sel::MarketSel> market_selection(std::string_view) const override { return std::nullopt; }
  std::optional<double> market_mark_price(std::string_view) const override { return std::nullopt; }
  AliasResolution resolve_perp_market_alias(std::string_view) const override { return {}; }
  std::string market_display_name(std::string_view coin) const override { return fallback_display_name(coin); }
  std::vector<std::string> perp_market_symbols() const override { return {}; }
  std::vector<std::string> top_perp_markets_by_volume(std::size_t) const override { return {}; }
  bool has_logo(std::string_view) const override { return false; }
  void start_logo_refresh(const std::vector<std::string>&, int) override {}
  std::optional<std::string> public_ip() const override { return std::nullopt; }
  McpStatus mcp_status() const override { return McpStopped{}; }
  void request_mcp_retry() override {}
  void check_now() override {}
  std::optional<std::string> take_staged_notice() override { return std::nullopt; }
  std::optional<UpdateOutcome> take_manual_result() override { return std::nullopt; }
  std::vector<FiredAlert> take_triggered_alerts() override { return {}; }
  std::shared_ptr<BrowserPanel> browser_panel(std::uint64_t) const override { return nullptr; }
};

// A pill's market: the selection (directly, or through an alias naming exactly one market) and
// the first price present among the registry's and the pulse's.
struct TopMarketData {
  std::optional<market_sel::MarketSel> selection;
  std::optional<double> price;
};
TopMarketData top_market_data(const AddressBarServices& services, std::string_view symbol);

}  // namespace quillmarch::address_bar
