#pragma once
// The positions panel without widgets: one wallet's state, switching wallets, the snapshot
// load with its delay and currency checks, the live update reader, the filters and row clicks,
// the status and the MCP record. Everything outside (the UI-thread queue, timers, the clock,
// the snapshot engine, live sessions, the address book, repaint and the panel's events) comes
// through `PositionsHost`.
//
// Main thread only. A load and the live reader are owned task objects: replacing or dropping
// one cancels it, and a task reaches the model only through a weak handle, checking the load
// sequence, the shown address or the live key before it touches anything.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <channel/channel.hpp>
#include <quillmarch/market_sel.hpp>
#include <quillmarch/smart_money/address_prefs.hpp>
#include <quillmarch/smart_money/fetch.hpp>
#include <quillmarch/smart_money/live/live.hpp>
#include <quillmarch/smart_money/positions/body.hpp>
#include <quillmarch/smart_money/positions/chart_overlay.hpp>
#include <quillmarch/smart_money/positions/rows.hpp>
#include <quillmarch/smart_money/wallet_load/wallet_load.hpp>
#include <quillmarch/smart_money_address_hub.hpp>
#include <vorn_mcp/ui_control.hpp>

namespace quillmarch::smart_money::positions {

using address_prefs::AddressBook;
using data::SmartAddress;

using wallet_load::TaskHandle;

// The events the panel raises; the workspace routes them.
namespace event {
struct ChartOverlay {
  SmartMoneyChartOverlay overlay;
};
// A committed address: the workspace clears its link group's chart overlay.
struct AddressSelected {};
struct AddressBookChanged {
  SmartMoneyAddressBookChanged change;
};
struct RoundSelected {
  SmartMoneyRoundFocus focus;
};
// A market for the link group.
struct MarketSelected {
  market_sel::MarketSel market;
};
struct OrderSelected {
  SmartMoneyOrderFocus focus;
};
}  // namespace event
using PanelEvent = std::variant<event::ChartOverlay, event::AddressSelected, event::AddressBookChanged,
                                event::RoundSelected, event::MarketSelected, event::OrderSelected>;

class PositionsHost : public wallet_load::WalletHost {
 public:
  // Milliseconds since the Unix epoch (0 before it).
  virtual std::uint64_t wall_ms() = 0;

  // The stored address book: never fails (the built-in book on a loading error), or checked.
  virtual AddressBook load_book() = 0;
  [[nodiscard]] virtual std::expected<AddressBook, std::string> load_book_checked() = 0;
  [[nodiscard]] virtual std::expected<AddressBook, std::string> select_existing(std::string_view address) = 0;
  [[nodiscard]] virtual std::expected<AddressBook, std::string> add_or_update_and_select(const SmartAddress& entry) = 0;

  virtual void raise(const PanelEvent& event) = 0;
};

inline constexpr std::uint64_t kSwitchDelayMs = 300;
inline constexpr std::string_view kAddressFormatError = "地址格式应为 42 位 0x 十六进制地址";
inline constexpr std::string_view kLinkedNotInBook = "联动地址不在地址簿中";
inline constexpr std::string_view kSavedBookMissesAddress = "保存后的地址簿缺少当前地址";

class PositionsModel : public std::enable_shared_from_this<PositionsModel> {
 public:
  // Reads the address book, shows its selected entry (else its first) and starts the first
  // load after 300 ms. A policy error of the entry is dropped: the wallet loads unpinned.
  static std::shared_ptr<PositionsModel> create(std::shared_ptr<PositionsHost> host);
  ~PositionsModel();
  PositionsModel(const PositionsModel&) = delete;
  PositionsModel& operator=(const PositionsModel&) = delete;

  const PositionsPanelState& state() const { return state_; }
  // The shown snapshot, shared with nobody but the caller for as long as it keeps it.
  std::shared_ptr<const SmartMoneySnapshot> snapshot() const { return snapshot_; }
  bool loading() const { return loader_.loading(); }
  bool live_reader_running() const { return loader_.live_reader_running(); }

  // ---- loading and wallets ----
  void start_load(std::uint64_t delay_ms, bool force_fresh);
  void set_address(const std::string& address, const std::string& note, const SnapshotPolicy& policy, bool force);
  bool update_note_identity(const std::string& note);
  // Switches to a wallet another panel named, taking its entry from the stored book.
  void switch_address_from_book(const std::string& address, const std::string& note);
  void apply_snapshot(const std::string& address, SnapshotResult result, const LiveCounters& at_fetch_start);
  // A published update, its result shared with another panel folding the same one into the
  // same snapshot; the plain form folds an update of the caller's own.
  void apply_live_update(const live::SharedUpdate& update);
  void apply_live_update(const live::LiveUpdate& update);
  bool apply_address_book(const AddressBook& book, const std::optional<SmartAddress>& selected);
  bool reload_from_cache_if_current(std::string_view address);
  void refresh();

  // ---- the address input ----
  // The input exists once the view first draws it; every change of its text clears the error.
  void set_address_input_text(std::string text);
  void commit_address_input();

  // ---- filters and focus ----
  void set_linked_market(const std::string& coin);
  void set_time_range(PositionsTimeRange range);
  void set_day_filter(const std::string& address, const std::string& note, std::optional<DayNumber> day);
  void set_coin_history(const std::string& address, const std::string& note, const std::string& coin);
  void show_coin_history(const std::string& coin);
  void clear_coin_history(const std::string& address, const std::string& note);
  void set_round_focus(const SmartMoneyRoundFocus& focus);

  // ---- controls (each receives what the control showed when it was drawn) ----
  void toggle_hide_other_contracts(bool coin_filter_was_set);
  void toggle_round_filter(bool coin_filter_was_set, bool was_checked);
  void toggle_group_fills(bool was_grouped);
  void select_tab(SmartMoneyTab tab);
  // The account switch button opens and closes the popover; its "×" closes it.
  void toggle_account_popover();
  void close_account_popover();
  void click_position_header(std::uint8_t column);

  // ---- the date range picker (today is the host clock's UTC+8 day) ----
  // The render's lazy creation of the picker's range: no repaint.
  void ensure_date_range_picker();
  void toggle_date_calendar();
  void move_date_calendar(std::int64_t months);
  void jump_date_calendar_to_today();
  void select_calendar_day(DayNumber day);
  void select_calendar_preset(DayNumber start, DayNumber end);
  void clear_calendar_range();
  // A mouse release outside the open popup.
  void close_calendar_on_outside_release();
  DayNumber today() const;
  std::uint64_t wall_ms() const;
  // A list scrolled by the user or the track hold: the list has drawn itself, no repaint.
  void set_list_offset(SmartMoneyTab tab, double offset_px);
  // Without the switch the header shows the inline account selector (no popover).
  void set_account_switch_enabled(bool enabled);
  // One-shot timers on the host for the fills track's hold; they end with the model.
  std::function<TaskHandle(std::uint64_t delay_ms, std::function<void()> fn)> hold_timer();

  // ---- row clicks ----
  // A fill or order row: in a coin view the coin becomes the filter (every list to its top),
  // outside one the linked coin; then the coin's market and the order are sent.
  void click_order_row(const std::string& coin, std::uint64_t time_ms, std::uint64_t oid, bool in_coin_view);
  // A row carrying a filter flag: with it as an order row in a coin view; without it only
  // the linked coin and the market.
  void click_filter_row(const std::string& coin, std::uint64_t time_ms, std::uint64_t oid, bool filter_flag);
  void click_round_row(const RoundTrip& round);
  void click_position_row(const std::string& coin);
  // What a tab body's row click asks (body.hpp); a round index past the snapshot's rounds,
  // or no snapshot for one, does nothing.
  void apply_row_action(const RowAction& action);

  // ---- reports ----
  vorn_mcp::ui_control::UiPanelRuntimeState mcp_runtime_state() const;
  // The history lists' window now.
  TimeBounds history_window_now() const;

 private:
  explicit PositionsModel(std::shared_ptr<PositionsHost> host);
  void ensure_wallet(const std::string& address, const std::string& note);
  void reset_view();  // round focus, round filter, every list to its top
  void emit_overlay();
  void notify();
  SmartMoneySnapshot& own_snapshot();  // copies a shared snapshot first
  void after_live_update(bool changed, std::uint8_t category);
  void drop_snapshot();

  std::shared_ptr<PositionsHost> host_;
  PositionsPanelState state_;
  std::shared_ptr<SmartMoneySnapshot> snapshot_;
  wallet_load::WalletLoader loader_;
  // Keeps the chart orders of the coins without engine orders between overlays (see chart_overlay.hpp).
  ChartOverlayBuilder overlay_builder_;
};

}  // namespace quillmarch::smart_money::positions
