#pragma once
// The overview panel without widgets: the address book of tracked wallets and the one selected
// wallet's snapshot, loaded after a short delay so that rapid switching fetches only the last
// wallet, installed version by version while its history streams in, and kept current by the
// wallet's live stream. Address-book edits go through the stored file and the panel takes the
// saved book back, so an edit made meanwhile by another panel is never lost.
//
// Main thread only. The load and the live reader are owned task objects: replacing or dropping
// one cancels it, and a task reaches the model only through a weak handle, checking the load
// generation and address (load) or the live key and address (live) before touching anything.
// Everything outside (the UI-thread queue, timers, the snapshot engine, live sessions, the
// current-wallet activity service, coin logos, the clipboard, repaint and events) comes through
// `OverviewHost`; the address book and the context document are the real stores.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <channel/channel.hpp>
#include <quillmarch/smart_money/address_prefs.hpp>
#include <quillmarch/smart_money/fetch.hpp>
#include <quillmarch/smart_money/live/live.hpp>
#include <quillmarch/smart_money/positions/chart_overlay.hpp>
#include <quillmarch/smart_money/positions/model.hpp>
#include <quillmarch/smart_money/wallet_load/wallet_load.hpp>
#include <quillmarch/smart_money_address_hub.hpp>
#include <vorn_mcp/ui_control.hpp>

namespace quillmarch::smart_money::overview {

using address_prefs::AddressBook;
using data::SmartAddress;
using data::SmartMoneySnapshot;
using data::SnapshotPolicy;
using positions::DayNumber;
using positions::TaskHandle;

namespace event = positions::event;
using OverviewEvent = std::variant<event::ChartOverlay, event::AddressSelected, event::AddressBookChanged>;

// The load's services (post, timers, fetch, subscribe, market universes, release, repaint)
// come from `WalletHost`.
class OverviewHost : public wallet_load::WalletHost {
 public:
  // The process's current-wallet activity service (installed when missing): the shown wallet's
  // snapshot, and each live update before the panel applies it.
  virtual void baseline_activity(const SmartMoneySnapshot& snapshot) = 0;
  virtual void observe_live_update(const std::string& address, const live::LiveUpdate& update) = 0;

  // Coin logos: whether one is cached, and a refresh of the missing ones whose receiver changes
  // once per icon stored.
  virtual bool has_logo(const std::string& coin) = 0;
  virtual channel::WatchReceiver<std::uint64_t> refresh_logos(const std::vector<std::string>& coins) = 0;

  virtual void set_clipboard(const std::string& text) = 0;

  virtual void raise(const OverviewEvent& event) = 0;
};

inline constexpr std::uint64_t kSwitchDelayMs = 300;
inline constexpr std::uint64_t kCopyFeedbackMs = 1500;
inline constexpr std::string_view kStorageFailurePrefix = "地址簿存储故障：";
inline constexpr std::string_view kEmptyAddressInput = "请输入 0x 开头的钱包地址";
inline constexpr std::string_view kSelectedWalletDisappeared = "selected wallet disappeared from the address book";

enum class OverviewLoadState : std::uint8_t { Loading = 0, Ready = 1, Error = 2 };

struct OverviewPanelState {
  std::vector<SmartAddress> addresses;  // book order
  std::string address;
  std::string note;
  SnapshotPolicy policy;  // Personal stands for "none"
  std::optional<SmartMoneyImportOperation> pending_import;
  std::string status = "smart money pending";
  OverviewLoadState load_state = OverviewLoadState::Loading;
  std::uint64_t load_generation = 0;
  std::string live_key;
  data::LiveCounters live_counters{};
  std::set<std::string> requested_logos;
  std::optional<std::string> coin_filter;
  std::optional<DayNumber> day_filter;
  std::optional<std::string> address_warning;
  std::optional<std::string> address_error;
  std::optional<std::string> rename_target;
  std::optional<std::string> copied_text;
  std::uint64_t copy_generation = 0;
  bool collapsed = true;
  // The inputs' texts, once the view has made them (the address input) or a rename began.
  std::optional<std::string> address_input;
  std::optional<std::string> rename_input;
  // Raised by each rename start: the view gives the rename input the keyboard focus.
  std::uint64_t rename_focus_requests = 0;
};

// "0x1234…5678 · 3币种 · 42订单", then the history part and the warning part.
std::string snapshot_status(const SmartMoneySnapshot& snapshot);

class SmartMoneyOverviewPanel : public std::enable_shared_from_this<SmartMoneyOverviewPanel> {
 public:
  // Reads the stored book, shows its selected entry (else its first) and starts the first load
  // after 300 ms.
  static std::shared_ptr<SmartMoneyOverviewPanel> create(std::shared_ptr<OverviewHost> host);
  ~SmartMoneyOverviewPanel();
  SmartMoneyOverviewPanel(const SmartMoneyOverviewPanel&) = delete;
  SmartMoneyOverviewPanel& operator=(const SmartMoneyOverviewPanel&) = delete;

  const OverviewPanelState& state() const { return state_; }
  std::shared_ptr<const SmartMoneySnapshot> snapshot() const { return snapshot_; }
  bool loading() const { return loader_.loading(); }
  bool live_reader_running() const { return loader_.live_reader_running(); }
  std::size_t background_task_count() const { return background_tasks_.size(); }

  // ---- loading and wallets ----
  void start_load(std::uint64_t delay_ms, bool force);
  void select_address(const std::string& address, const std::string& note);
  void select_address_inner(const std::string& address, const std::string& note, bool force);
  void apply_snapshot(const std::string& address, SnapshotResult result, const data::LiveCounters& at_fetch_start);
  // A published update, its result shared with another panel folding the same one into the
  // same snapshot; the plain form folds an update of the caller's own.
  void apply_live_update(const live::SharedUpdate& update);
  void apply_live_update(const live::LiveUpdate& update);
  void apply_address_book(const AddressBook& book, const std::optional<SmartAddress>& selected,
                          const std::optional<SmartMoneyImportOperation>& import);
  bool reload_from_cache_if_current(std::string_view address);
  void refresh();
  void copy_text(const std::string& text);

  // ---- address-book edits ----
  // The view made the address input / its text changed (which clears the input error).
  void ensure_address_input();
  void set_address_input_text(std::string text);
  void add_address_from_input();
  void prefill_address_input(const std::string& address, const std::string& note);
  void begin_rename(const std::string& address, const std::string& note);
  void set_rename_input_text(std::string text);
  void commit_rename();
  void cancel_rename();
  void delete_address(const std::string& address);
  void drop_address(const std::string& dragged, const std::string& target);
  void move_address(const std::string& address, std::int64_t step);
  void toggle_favorite(const std::string& address);
  void apply_address_order_result(std::expected<AddressBook, std::string> result);
  // The MCP command: with `persist` the stored book is changed and the change broadcast;
  // without, a new wallet lives in this panel's list only.
  [[nodiscard]] std::expected<SmartAddress, std::string> select_address_for_mcp(const std::string& address,
                                                                                const std::string& note, bool persist);

  // ---- filters (the rounds list) ----
  void set_coin_filter(std::optional<std::string> coin);
  void set_day_filter(std::optional<DayNumber> day);
  void set_collapsed(bool collapsed);

  vorn_mcp::ui_control::UiPanelRuntimeState mcp_runtime_state() const;

 private:
  explicit SmartMoneyOverviewPanel(std::shared_ptr<OverviewHost> host);
  void clear_wallet_view();  // filters, snapshot, live key and reader
  void link_import(SmartMoneySnapshot& snapshot) const;
  void refresh_logos();
  void emit_overlay();
  void route_error(std::string error);
  void take_book(const AddressBook& book);
  void notify();
  SmartMoneySnapshot& own_snapshot();  // copies a shared snapshot first
  void after_live_update(bool rounds_changed, std::uint8_t category);

  std::shared_ptr<OverviewHost> host_;
  OverviewPanelState state_;
  std::shared_ptr<SmartMoneySnapshot> snapshot_;
  wallet_load::WalletLoader loader_;
  // Keeps the chart orders of the coins without engine orders between overlays (see chart_overlay.hpp).
  positions::ChartOverlayBuilder overlay_builder_;
  std::vector<TaskHandle> background_tasks_;
  TaskHandle copy_task_;
};

}  // namespace quillmarch::smart_money::overview
