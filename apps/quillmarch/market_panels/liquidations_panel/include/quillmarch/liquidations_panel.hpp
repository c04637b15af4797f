#pragma once
// The liquidations panel's model: liquidations of every market, newest first, merged and
// enriched by the store, shaded and sounded by the liquidation size tiers, with an alarm for the
// user's own account. A Qt panel owns one and paints the row values it builds; the model
// reaches the outside only through the injected host and feed.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <quillmarch/liquidations_data.hpp>
#include <quillmarch/orderbook_data.hpp>
#include <quillmarch/sound.hpp>
#include <quillmarch/trade_tape.hpp>

namespace quillmarch::liquidations_panel {

using liquidations_data::LiqMsg;
using liquidations_data::LiqRow;
using orderbook_data::MarketSel;
using TaskHandle = std::shared_ptr<void>;

// Minimum USD value of a shown row by filter step (0: off).
inline constexpr double kFilterSteps[] = {0, 10'000, 50'000, 100'000, 500'000};
// A new row older than this plays nothing (the feed's back-fill).
inline constexpr std::int64_t kFreshMs = 60'000;

// The UI thread's services.
class LiqHost {
 public:
  virtual ~LiqHost() = default;
  virtual void repaint() = 0;
  // Milliseconds since the Unix epoch; negative before it.
  virtual std::int64_t wall_ms() = 0;
  // The local time zone's current offset from UTC, in seconds.
  virtual std::int64_t utc_offset_s() = 0;
  virtual void play(sound::CueKind kind, std::uint8_t tier) = 0;
  virtual void toast_error(const std::string& text) = 0;
  // One log line of target "liquidations".
  virtual void log(bool error, std::string_view message,
                   const std::vector<std::pair<std::string, std::string>>& fields) = 0;
};

// The liquidation feed for an own account (or none). Every wake-up hands all messages waiting at
// that moment to `sink` on the UI thread, until the handle is dropped.
class LiqSource {
 public:
  virtual ~LiqSource() = default;
  using Sink = std::function<void(std::vector<LiqMsg>)>;
  virtual TaskHandle liquidations(const std::optional<std::string>& account, Sink sink) = 0;
};

// The live feed on the main network, drained on the UI thread through `post`.
std::shared_ptr<LiqSource> live_source(std::function<void(std::function<void()>)> post);

enum class FeedState : std::uint8_t { Connecting = 0, Live = 1, Failed = 2 };

// One painted row.
struct RowView {
  std::string time;
  std::string coin;
  std::string more_coins;  // "+2" for an episode of three coins; empty otherwise
  std::string side;        // "Short" / "Long" in the interface language
  std::string price;       // as received
  std::string value;       // 1.23M, ≈2.5K, 1000
  std::string account;     // 0x3f2a…9c1d
  bool is_short = false;
  bool enriched = false;
  bool mine = false;
  bool backstop = false;
  std::uint8_t tier = 0;
  double shade = 0;  // opacity of the side colour behind the row
  friend bool operator==(const RowView&, const RowView&) = default;
};

class LiquidationsPanel : public std::enable_shared_from_this<LiquidationsPanel> {
 public:
  // Starts the feed over all markets.
  static std::shared_ptr<LiquidationsPanel> create(std::shared_ptr<LiqHost> host, std::shared_ptr<LiqSource> source,
                                                   std::optional<std::string> own_account);

  void apply_batch(std::vector<LiqMsg> msgs);
  // One message and the status recomputation, without a repaint.
  void apply(const LiqMsg& msg);
  void refresh();
  void set_market(const MarketSel& sel);
  void toggle_settings();
  void scope_click();
  void filter_click();
  void apply_levels(const std::array<std::string, 4>& texts);
  std::array<std::string, 4> reset_levels();
  void refresh_status();
  // The status text again in the current interface language.
  void retranslate();

  // ---- what the view reads --------------------------------------------------------------
  const liquidations_data::LiqStore& store() const { return store_; }
  const std::string& status() const { return status_; }
  FeedState feed_state() const { return state_; }
  const std::optional<std::string>& scope() const { return scope_; }
  const std::string& levels_note() const { return levels_note_; }
  bool settings_open() const { return settings_open_; }
  std::size_t filter_step() const { return filter_step_; }
  std::size_t observers() const { return observers_; }
  std::string scope_label() const;
  std::string filter_label() const;
  std::size_t shown_count() const;
  std::vector<RowView> view_rows(std::uint64_t now_ms, std::int64_t offset_s, const trade_tape::Levels& levels) const;

 private:
  LiquidationsPanel(std::shared_ptr<LiqHost> host, std::shared_ptr<LiqSource> source,
                    std::optional<std::string> own_account);
  void start_stream();
  bool passes(const LiqRow& r) const;
  void alert(const LiqRow& r);

  std::shared_ptr<LiqHost> host_;
  std::shared_ptr<LiqSource> source_;
  std::optional<std::string> own_account_;
  liquidations_data::LiqStore store_;
  std::string levels_note_;
  std::string status_;
  std::string last_error_;
  bool status_loading_ = true;  // the connecting text is shown, not yet a recomputed status
  std::optional<std::string> scope_;
  std::optional<std::string> last_market_;
  TaskHandle feed_;
  std::size_t filter_step_ = 0;
  std::size_t observers_ = 0;
  bool settings_open_ = false;
  FeedState state_ = FeedState::Connecting;
};

// "Short" / "Long" in the interface language.
std::string liq_side_label(bool is_short);
// ≥1M: two decimals and M; ≥1000: one decimal and K; below: no decimals; "≈" before a value
// that is not yet the episode's total.
std::string value_text(double notional, bool enriched);
// More than 9 bytes: the first 6 characters, "…" and the last 4.
std::string account_text(std::string_view user);
// The whole row for one stored row.
RowView build_row(const LiqRow& r, std::uint64_t now_ms, std::int64_t offset_s, const trade_tape::Levels& levels);

}  // namespace quillmarch::liquidations_panel
