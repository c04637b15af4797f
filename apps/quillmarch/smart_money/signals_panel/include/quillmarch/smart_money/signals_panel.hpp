#pragma once
// What the signals panel offers and shows, derived from the local watch service and the lists
// it loaded: the markets to choose (the 20 with the largest volume, plus the ones already
// chosen), the wallets to tick (the address book's, plus ticked ones that left it), and the
// status label with its strip kind.
#include <cmath>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <channel/channel.hpp>
#include <quillmarch/market_data.hpp>
#include <quillmarch/market_sel.hpp>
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

// ---- the panel --------------------------------------------------------------------------

using BookResult = std::expected<address_prefs::AddressBook, std::string>;

// Where the panel's lists come from. Each call answers once on its receiver, from any thread.
class SignalsSources {
 public:
  virtual ~SignalsSources() = default;
  // The address book, read on a blocking worker.
  virtual channel::Receiver<BookResult> load_book() = 0;
  // The market rows of the main network (at once when cached).
  virtual channel::Receiver<market_data::RowsResult> fetch_markets() = 0;
  // Starts loading the logos of these icon names; the receiver changes whenever logos arrive
  // (none: logos are not loaded).
  virtual std::optional<channel::WatchReceiver<std::uint64_t>> request_logos(const std::vector<std::string>& icons) = 0;
};
// The address book of the configuration directory on a worker thread, the exchange's market
// list and the coin-logo service.
std::shared_ptr<SignalsSources> live_sources();

struct SignalsHost {
  // Runs a call on the UI thread later; callable from any thread.
  std::function<void(std::function<void()>)> post;
  std::function<void()> repaint;
  Warn warn;
  // A market was made active: its selection for the link group.
  std::function<void(const market_sel::MarketSel&)> market_selected;
};

// The signals panel's state on the UI thread: what it loaded to offer, its search text and
// errors, and its attachment to the local watch service, which holds the preferences, the
// monitor and the recent activities. Made with `create`; dropping the last handle detaches it.
class SignalsModel : public std::enable_shared_from_this<SignalsModel> {
 public:
  // Observes and attaches to `service` and starts the first load.
  static std::shared_ptr<SignalsModel> create(std::shared_ptr<local_watch::LocalWatchService> service,
                                              std::shared_ptr<SignalsSources> sources, SignalsHost host);
  ~SignalsModel();
  SignalsModel(const SignalsModel&) = delete;
  SignalsModel& operator=(const SignalsModel&) = delete;

  local_watch::LocalWatchService& service() const { return *service_; }
  const PanelState& state() const { return state_; }
  const std::string& market_query() const { return market_query_; }
  std::uint64_t load_generation() const { return load_generation_; }
  const std::set<std::string>& requested_logos() const { return requested_logos_; }
  bool has_logo_listener() const { return logo_task_ != nullptr; }

  void start_sources_load();
  void ensure_market_logos(const WatchSources& sources);
  void select_market(const AlertMarket& market);
  void toggle_candidate(std::string_view market_id, std::string_view address);
  void toggle_enabled();
  void show_error(std::string text);
  // Reloads the lists and restarts (or reconciles) the service's monitor.
  void refresh();
  // The search box's text: trimmed and ASCII-lower-cased.
  void set_market_query(std::string_view text);
  // Called before each paint: a changed address book reloads the lists.
  void before_paint();

  StatusLine status_strip() const { return signals_panel::status_strip(state_, *service_); }
  vorn_mcp::ui_control::UiPanelRuntimeState mcp_runtime_state() const { return runtime_state(state_, *service_); }

 private:
  SignalsModel(std::shared_ptr<local_watch::LocalWatchService> service, std::shared_ptr<SignalsSources> sources,
               SignalsHost host);
  void repaint() const;
  // The edits' failure announcement: the toast, then a repaint.
  Warn warner();
  void finish_load(std::uint64_t generation, std::expected<WatchSources, std::string> result);

  std::shared_ptr<local_watch::LocalWatchService> service_;
  std::shared_ptr<SignalsSources> sources_;
  SignalsHost host_;
  std::uint64_t observer_ = 0;
  PanelState state_;
  std::string market_query_;
  std::uint64_t load_generation_ = 0;
  std::uint64_t seen_book_revision_ = 0;
  std::set<std::string> requested_logos_;
  std::shared_ptr<void> load_task_;
  std::shared_ptr<void> logo_task_;
};

}  // namespace quillmarch::smart_money::signals_panel
