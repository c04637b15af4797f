#pragma once
// The trade panel's model: one market's limit-order ticket with its two-click confirmation, the
// account's open orders from the live feed, the agent-key row and the approval banner. It knows
// no widgets: the Qt view reads what to draw from it and calls its actions; timers, posting to
// the UI thread, toasts and the clipboard come from an injected host, and the wallet, the
// approval ceremony, order execution and the feeds from `Deps`, so tests run it against their
// own instances. Everything runs on the UI thread.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <channel/channel.hpp>
#include <hl_common/types/order.hpp>
#include <quillmarch/account_data.hpp>
#include <quillmarch/approval_flow.hpp>
#include <quillmarch/order_exec.hpp>
#include <quillmarch/order_gate.hpp>

namespace quillmarch::wallet {
class Wallet;
}

namespace quillmarch::trade_panel {

using TaskHandle = std::shared_ptr<void>;
using hl_common::types::OpenOrder;
using order_gate::Tif;

enum class StatusKind { Neutral, Ok, Error };
enum class ToastTone { Success, Warning };

inline constexpr std::int64_t kConfirmWindowMs = 3'000;
inline constexpr std::int64_t kPollMs = 1'000;

class TradeHost {
 public:
  virtual ~TradeHost() = default;
  virtual void repaint() = 0;
  // Runs `fn` later on the UI thread; callable from any thread.
  virtual void post(std::function<void()> fn) = 0;
  // Runs `fn` every `period_ms` until the handle is dropped.
  virtual TaskHandle start_timer(std::int64_t period_ms, std::function<void()> fn) = 0;
  // Runs `fn` once after `delay_ms`.
  virtual void run_after(std::int64_t delay_ms, std::function<void()> fn) = 0;
  virtual void toast(ToastTone tone, std::string text) = 0;
  virtual void copy_text(const std::string& text) = 0;
  // Empties the key input (after a successful import).
  virtual void clear_key_input() = 0;
};

// What the panel works with outside itself. The pointers are borrowed and outlive the panel.
struct Deps {
  wallet::Wallet* wallet = nullptr;
  // The approval ceremony (`bind_flow` fills these from one).
  std::function<approval_flow::Snapshot()> approval_snapshot;
  std::function<void(std::optional<std::string> browser, bool switch_account)> start_approval;
  std::function<void()> dismiss_approval;
  std::function<void()> cancel_approval;
  std::function<channel::Receiver<order_exec::PlaceResult>(order_gate::OrderDraft)> place;
  std::function<channel::Receiver<order_exec::CancelResult>(std::string coin, std::uint64_t oid)> cancel;
  std::function<std::optional<bool>()> known_builder_approval;
  std::function<void()> refresh_builder_approval;
  std::function<std::optional<std::string>()> account_address;
  std::function<channel::Receiver<account_data::OpenOrdersUpdate>(std::string address)> open_orders;
  std::function<std::optional<std::string>()> builder_address;
  std::function<std::optional<std::string>()> approval_browser;
  std::function<void(std::optional<std::string>)> set_approval_browser;
  std::function<std::vector<std::string>()> installed_browsers;  // display names, table order
};

// Points the approval members at `flow` (on the main network); it must outlive the panel.
void bind_flow(Deps& deps, approval_flow::Flow& flow);

// The process's wallet, ceremony and executor on the main network, the settings, the watched
// account and the browser table.
Deps live_deps();

// ---- what the view draws ----------------------------------------------------------------------

// Colour roles of the current skin.
enum class Role { Text, Muted, Accent, Up, Down, Gold, PanelBg };

enum class BannerAction { Start, UseConnected, Dismiss, Cancel, Copy };

struct BannerLine {
  std::string text;
  Role role = Role::Text;
  friend bool operator==(const BannerLine&, const BannerLine&) = default;
};
struct BannerButton {
  std::string id;  // element id
  std::string label;
  BannerAction action = BannerAction::Start;
  std::string link;  // Copy: the page link as the banner was built
  friend bool operator==(const BannerButton&, const BannerButton&) = default;
};
struct BrowserChip {
  std::optional<std::string> value;  // none: the system default
  std::string label;
  bool selected = false;
  friend bool operator==(const BrowserChip&, const BrowserChip&) = default;
};
// The approval banner: nothing (`shown` false) or one box.
struct Banner {
  bool shown = false;
  Role accent = Role::Accent;
  std::vector<BannerLine> lines;
  std::vector<BrowserChip> chips;  // the browser row; empty: no row
  std::vector<BannerButton> buttons;
  friend bool operator==(const Banner&, const Banner&) = default;
};

enum class WalletRow { Address, KeyEntry, Prompt };

// "tr-cancel-{oid}": the element id of an open order's cancel button.
std::string cancel_button_id(std::uint64_t oid);
// The notional line's number: price × size with two decimals, or "—".
std::string notional_number(std::string_view px, std::string_view sz);

class TradePanel : public std::enable_shared_from_this<TradePanel> {
 public:
  // Builds the panel, adopts the account address, starts the poller and asks for a fresh
  // builder-fee answer.
  static std::shared_ptr<TradePanel> create(std::shared_ptr<TradeHost> host, Deps deps);
  ~TradePanel();

  // ---- actions ---------------------------------------------------------------------------
  void set_market(const std::string& coin);
  void refresh() { adopt_address(); }
  void adopt_address();
  void submit();
  void apply_place_result(const order_exec::PlaceResult& result);
  // Sends nothing while a cancel of the same order runs, nor after one succeeded until the
  // feed's list no longer holds the order: a second cancel of a cancelled order is refused by
  // the exchange and would show a failure for what succeeded.
  void cancel(const std::string& coin, std::uint64_t oid);
  void apply_orders(const account_data::OpenOrdersUpdate& item);
  // Takes the pasted text and zeroes it.
  void import_wallet_key(std::string& text);
  void remove_wallet();
  void start_approval(bool switch_account);
  void select_side(bool is_buy);
  void toggle_reduce_only();
  void cycle_tif();
  void open_key_row();
  void dismiss_approval();
  void cancel_approval();
  void copy_approval_link(const std::string& link);
  void choose_browser(std::optional<std::string> browser);
  void run_banner_action(const BannerButton& button);
  // The poller's step: picks up wallet and ceremony changes.
  void poll();

  // The text inputs: created on the view's first draw, then mirrored on every edit.
  void set_inputs_created() { inputs_created_ = true; }
  bool inputs_created() const { return inputs_created_; }
  void set_px_text(std::string text) { px_text_ = std::move(text); }
  void set_sz_text(std::string text) { sz_text_ = std::move(text); }
  // The input's text trimmed, or empty before the inputs exist.
  std::string px_value() const;
  std::string sz_value() const;

  // ---- state -----------------------------------------------------------------------------
  const std::string& status() const { return status_; }
  StatusKind status_kind() const { return status_kind_; }
  const std::vector<OpenOrder>& orders() const { return orders_; }
  const std::optional<std::string>& market() const { return market_; }
  const std::optional<std::string>& address() const { return address_; }
  const std::optional<std::string>& agent_address() const { return agent_address_; }
  std::uint64_t confirm_seq() const { return confirm_seq_; }
  std::uint64_t wallet_generation() const { return wallet_generation_; }
  std::uint64_t approval_generation() const { return approval_generation_; }
  bool is_buy() const { return is_buy_; }
  bool reduce_only() const { return reduce_only_; }
  bool confirm_armed() const { return confirm_armed_; }
  bool sending() const { return sending_; }
  bool key_entry_open() const { return key_entry_open_; }
  Tif tif() const { return tif_; }
  bool feed_running() const { return orders_task_ != nullptr; }

  // ---- what the view draws ---------------------------------------------------------------
  std::string header_coin() const;
  std::string tif_name() const { return order_gate::tif_text(tif_); }
  std::string submit_label() const;
  double submit_opacity() const { return sending_ ? 0.5 : confirm_armed_ ? 0.85 : 1.0; }
  std::string notional_line() const;
  WalletRow wallet_row() const;
  Banner render_approval(bool has_agent_key) const;

 private:
  TradePanel(std::shared_ptr<TradeHost> host, Deps deps);
  void set_status(std::string text, StatusKind kind);
  void keep_waiter(std::function<TaskHandle(std::uint64_t id)> make);
  void drop_waiter(std::uint64_t id) { waiters_.erase(id); }

  std::shared_ptr<TradeHost> host_;
  Deps deps_;
  std::string status_;
  std::vector<OpenOrder> orders_;
  std::optional<std::string> market_;
  std::optional<std::string> address_;
  std::optional<std::string> agent_address_;
  TaskHandle orders_task_;
  TaskHandle poll_task_;
  std::map<std::uint64_t, TaskHandle> waiters_;
  std::set<std::uint64_t> cancels_running_;  // order ids
  std::set<std::uint64_t> cancels_done_;     // cancelled, still in the last list
  std::uint64_t next_waiter_ = 0;
  std::uint64_t confirm_seq_ = 0;
  std::uint64_t wallet_generation_ = 0;
  std::uint64_t approval_generation_ = 0;
  bool inputs_created_ = false;
  std::string px_text_;
  std::string sz_text_;
  bool is_buy_ = true;
  bool reduce_only_ = false;
  bool confirm_armed_ = false;
  bool sending_ = false;
  bool key_entry_open_ = false;
  Tif tif_ = Tif::Gtc;
  StatusKind status_kind_ = StatusKind::Neutral;
};

}  // namespace quillmarch::trade_panel
