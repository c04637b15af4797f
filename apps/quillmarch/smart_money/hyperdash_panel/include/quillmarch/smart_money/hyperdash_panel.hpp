#pragma once
// The HyperDash curated-traders panel's state, apart from its widgets: the load of the
// published curated snapshot and the refresh that fetches and publishes a new one, the group,
// trader and coin selections that survive them, the hovered trader's live-position preview,
// the coin-logo requests and the state reported to MCP clients.
//
// The panel lives on the UI thread. Background work answers through one-shot channels whose
// wake-ups are posted to the UI thread; a load generation and a position-load sequence make
// late answers harmless.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <channel/channel.hpp>
#include <quillmarch/orderbook_data.hpp>
#include <quillmarch/smart_money/hyperdash_preview.hpp>
#include <vorn_mcp/ui_control.hpp>

namespace quillmarch::smart_money::hyperdash_panel {

inline constexpr std::string_view kHoverTarget = "quillmarch::hyperdash_hover";
inline constexpr int kPositionTimeoutSecs = 15;

using LoadResult = std::expected<HyperdashPreview, std::string>;

struct PositionMessage {
  std::expected<CurrentPositionsLoad, std::string> result;
  bool timed_out = false;
  std::uint64_t elapsed_ms = 0;
};

// The background work of the panel; tests put fakes in its place.
class HyperdashServices {
 public:
  virtual ~HyperdashServices() = default;
  // Reads the HyperDash part of the published catalog and projects it (a blocking job).
  virtual channel::Receiver<LoadResult> load() = 0;
  // Fetches HyperDash's groups, publishes them and projects what was published. Runs to its
  // end even when the receiver is gone.
  virtual channel::Receiver<LoadResult> refresh() = 0;
  // The wallet's open positions on every perpetual venue, bounded by the time limit.
  virtual channel::Receiver<PositionMessage> load_positions(std::string wallet) = 0;
  // Starts fetching the icons of `coins`; a receiver that changes whenever icons arrive.
  virtual std::optional<channel::WatchReceiver<std::uint64_t>> request_logos(const std::vector<std::string>& coins) = 0;
};

struct HyperdashHost {
  std::function<void(std::function<void()>)> post;  // to the UI thread, from any thread
  std::function<void()> repaint;
  std::function<void(const orderbook_data::MarketSel&)> market_selected;
  std::function<void(const std::string& wallet, const std::string& label)> import_requested;
  // The market selection of a coin (the snapshot engine's when empty).
  std::function<orderbook_data::MarketSel(std::string_view coin)> market_for_coin;
};

class HyperdashPreviewPanel : public std::enable_shared_from_this<HyperdashPreviewPanel> {
 public:
  // Creates the panel and starts its first load.
  static std::shared_ptr<HyperdashPreviewPanel> create(std::shared_ptr<HyperdashServices> services, HyperdashHost host);
  ~HyperdashPreviewPanel();
  HyperdashPreviewPanel(const HyperdashPreviewPanel&) = delete;
  HyperdashPreviewPanel& operator=(const HyperdashPreviewPanel&) = delete;

  void start_load();
  void refresh();
  void finish_load(LoadResult outcome);
  void select_group(const std::string& id);
  void toggle_asset(const std::string& coin);
  void toggle_trader(const std::string& wallet);
  void ensure_logo_coins(const std::vector<std::string>& coins);
  void preview_trader_positions(const std::string& wallet);
  void clear_position_preview();
  void apply_position_message(std::uint64_t seq, const std::string& wallet, PositionMessage message);
  void click_trader_sort(TraderSortKey key);
  void click_asset_sort(AssetSortKey key);
  // The row's context menu item: asks the workspace to import the wallet.
  void request_import(const std::string& wallet, const std::string& label);
  // Logs that the row's tooltip opened and previews the wallet, in case the hover was missed.
  void tooltip_opened(const std::string& wallet);
  void hover_entered(const std::string& wallet);

  vorn_mcp::ui_control::UiPanelRuntimeState mcp_runtime_state() const;

  std::vector<CurrentPositionPreview> position_previews;
  std::optional<HyperdashPreview> preview;
  std::optional<std::string> error;
  std::optional<std::string> selected_group;
  std::optional<std::string> selected_trader;
  std::optional<std::string> selected_asset;
  std::optional<std::string> position_wallet, position_error, position_warning;
  std::set<std::string> logo_coins;
  std::uint64_t load_generation = 0;
  std::uint64_t load_seq = 0;
  TraderSort trader_sort = kInitialTraderSort;
  AssetSort asset_sort;
  bool loading = false;
  bool position_loading = false;

  bool has_logo_task() const { return logo_task_ != nullptr; }

  struct Task;

 private:
  HyperdashPreviewPanel(std::shared_ptr<HyperdashServices> services, HyperdashHost host);
  void begin(channel::Receiver<LoadResult> rx, std::string lost_text);
  void repaint() const;

  std::shared_ptr<HyperdashServices> services_;
  HyperdashHost host_;
  std::shared_ptr<Task> load_task_;
  std::shared_ptr<Task> position_task_;
  std::shared_ptr<Task> logo_task_;
};

}  // namespace quillmarch::smart_money::hyperdash_panel
