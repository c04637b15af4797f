#pragma once
// What the signals panel offers and shows, derived from the local watch service and the lists
// it loaded: the markets to choose (the 20 with the largest volume, plus the ones already
// chosen), the wallets to tick (the address book's, plus ticked ones that left it), and the
// status label with its strip kind.
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quillmarch/market_data.hpp>
#include <quillmarch/smart_money/address_prefs.hpp>
#include <quillmarch/smart_money/local_watch_service.hpp>
#include <quillmarch/smart_money/subscription_prefs.hpp>
#include <vorn_mcp/ui_control.hpp>

namespace quillmarch::smart_money::signals_panel {

inline constexpr std::size_t kSourceMarkets = 20;
inline constexpr std::size_t kVisibleMarkets = 50;
inline constexpr std::size_t kBookCandidates = 100;
inline constexpr std::size_t kListedActivities = 60;

struct AlertMarket {
  std::string id;  // the market id of the preferences
  std::string label;
  std::string icon_name;
  std::string provider;
  double volume_24h = 0;
  std::int32_t size_decimals = 0;
  std::uint8_t kind = 0;  // 0 perpetual, 1 spot
  friend bool operator==(const AlertMarket&, const AlertMarket&) = default;
};

struct WatchCandidate {
  std::string address;
  std::string label;
  std::string source;
  bool in_address_book = false;
  friend bool operator==(const WatchCandidate&, const WatchCandidate&) = default;
};

struct WatchSources {
  std::vector<AlertMarket> markets;
  std::vector<WatchCandidate> candidates;
};

// Markets by 24-hour volume, largest first; equal volumes by uid. A volume that is not a
// number sorts after every number (then by uid), so the order stays a strict weak order.
bool volume_order(const market_data::MarketRow& a, const market_data::MarketRow& b);
WatchSources build_sources(const address_prefs::AddressBook& book, std::vector<market_data::MarketRow> rows);

struct ListedMarket {
  AlertMarket market;
  bool selected = false;
  bool in_top_list = false;
};
// `query` is already trimmed and lower-cased.
std::vector<ListedMarket> visible_markets(const subscription_prefs::SubscriptionPrefs& prefs,
                                          const std::optional<WatchSources>& sources, std::string_view query);

struct ListedCandidate {
  WatchCandidate candidate;
  bool selected = false;
};
std::vector<ListedCandidate> candidate_list(const subscription_prefs::SubscriptionPrefs& prefs,
                                            const std::optional<WatchSources>& sources);

struct StatusLine {
  std::string label;            // step 3's label
  std::uint8_t strip_kind = 0;  // 0 idle, 1 loading, 2 ready, 3 error
};
StatusLine status_line(const local_watch::LocalWatchService& service);

// The panel's own state beside the service's.
struct PanelState {
  std::optional<WatchSources> sources;
  std::optional<std::string> load_error;
  std::optional<std::string> error;  // the last failed action
  bool loading = false;
};

// Shows a warning toast with the text (the view's toast manager).
using Warn = std::function<void(const std::string&)>;
// Records and announces an action's failure.
void show_error(PanelState& panel, const Warn& warn, std::string text);

// The edits; each saves through the service, and a failure goes to show_error. True when the
// market is now active (the view then tells its link group).
bool select_market(PanelState& panel, local_watch::LocalWatchService& service, const AlertMarket& market,
                   const Warn& warn);
void toggle_candidate(PanelState& panel, local_watch::LocalWatchService& service, std::string_view market_id,
                      std::string_view address, const Warn& warn);
void toggle_enabled(PanelState& panel, local_watch::LocalWatchService& service, const Warn& warn);

// The status strip: the action error, else the load error, else the service's line; kind 3
// whenever one of the errors shows.
StatusLine status_strip(const PanelState& panel, const local_watch::LocalWatchService& service);
// The record the MCP snapshot lists for this panel.
vorn_mcp::ui_control::UiPanelRuntimeState runtime_state(const PanelState& panel,
                                                        const local_watch::LocalWatchService& service);

}  // namespace quillmarch::smart_money::signals_panel
