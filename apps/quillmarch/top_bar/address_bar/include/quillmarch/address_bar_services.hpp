#pragma once
// What the top bar reads from modules that other teams own: the market registry and pulse,
// coin logos, the public IP, the MCP gateway's status and retry flag, the update check and
// notices, and the front tab's browser panel. One interface, so the bar is built and tested now;
// the owning modules fill it in. `KnowsNothingServices` is the default until they do: every
// figure shows its missing form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <quillmarch/orderbook_data.hpp>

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

// A notice the bar's loop shows as a toast.
struct Notice {
  enum class Kind { Info, Success, Warning, Error } kind = Kind::Info;
  std::string title;
  std::string message;
};

class AddressBarServices {
 public:
  virtual ~AddressBarServices() = default;

  // Market registry and pulse.
  virtual std::optional<std::uint32_t> latency_ms() const = 0;
  virtual std::optional<double> pulse_price(std::string_view symbol) const = 0;
  virtual std::vector<std::string> pulse_symbols() const = 0;
  virtual std::optional<orderbook_data::MarketSel> market_selection(std::string_view coin) const = 0;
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

  // Self-update and alerts: the check, and the notices the bar's loop takes and shows.
  virtual void check_now() = 0;
  virtual std::vector<Notice> take_notices() = 0;

  // The front tab's browser panel (none when the front tab is not a web tab) and opening a
  // web address in a tab of its own.
  virtual std::optional<std::string> front_browser_url() const = 0;
  virtual bool navigate_front_browser(std::string_view url) = 0;
  virtual void open_url(std::string_view url) = 0;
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
  std::optional<orderbook_data::MarketSel> market_selection(std::string_view) const override { return std::nullopt; }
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
  std::vector<Notice> take_notices() override { return {}; }
  std::optional<std::string> front_browser_url() const override { return std::nullopt; }
  bool navigate_front_browser(std::string_view) override { return false; }
  void open_url(std::string_view) override {}
};

// A pill's market: the selection (directly, or through an alias naming exactly one market) and
// the first price present among the registry's and the pulse's.
struct TopMarketData {
  std::optional<orderbook_data::MarketSel> selection;
  std::optional<double> price;
};
TopMarketData top_market_data(const AddressBarServices& services, std::string_view symbol);

}  // namespace quillmarch::address_bar
