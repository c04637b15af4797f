#pragma once
// The trades tape's model: the latest public trades of one market, newest first, shaded and
// sounded by the trade size tiers. A Qt panel owns one, forwards clicks here and paints the row
// values it builds; the model reaches the outside only through the injected host and source.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <hl_wss_trades/trade.hpp>
#include <quillmarch/market_trades.hpp>
#include <quillmarch/orderbook_data.hpp>
#include <quillmarch/sound.hpp>
#include <quillmarch/trade_tape.hpp>

namespace quillmarch::trades_panel {

using market_trades::TradesMsg;
using orderbook_data::MarketSel;
// A running feed; dropping it stops the feed.
using TaskHandle = std::shared_ptr<void>;

inline constexpr std::size_t kMaxRows = 80;
// Minimum notional of a shown row by filter step (0: off).
inline constexpr double kFilterSteps[] = {0, 10'000, 50'000, 100'000, 500'000};

// The UI thread's services.
class TapeHost {
 public:
  virtual ~TapeHost() = default;
  virtual void repaint() = 0;
  virtual void play(sound::CueKind kind, std::uint8_t tier) = 0;
};

// The trades of one coin. Every wake-up hands all messages waiting at that moment to `sink` on
// the UI thread, until the handle is dropped.
class TradesSource {
 public:
  virtual ~TradesSource() = default;
  using Sink = std::function<void(std::vector<TradesMsg>)>;
  virtual TaskHandle trades(const std::string& coin, Sink sink) = 0;
};

// The live source: market_trades::stream_trades on the main network, drained on the UI thread
// through `post` (which runs a function there later).
std::shared_ptr<TradesSource> live_source(std::function<void(std::function<void()>)> post);

struct TapeRow {
  hl_wss_trades::Trade trade;
  double notional = 0;
};

// One painted row: texts, the side's colour choice and the tier shading.
struct RowView {
  std::string price;
  std::string size;
  std::string side;  // "Buy" / "Sell" in the interface language
  std::string time;  // UTC+8 clock
  bool buy = false;
  std::uint8_t tier = 0;
  double shade = 0;  // opacity of the side colour behind the row; 0 none
  friend bool operator==(const RowView&, const RowView&) = default;
};

enum class StatusKind : std::uint8_t { Connecting = 0, Live = 1, Failed = 2 };

class TradesPanel : public std::enable_shared_from_this<TradesPanel> {
 public:
  // Starts the feed of "BTC".
  static std::shared_ptr<TradesPanel> create(std::shared_ptr<TapeHost> host, std::shared_ptr<TradesSource> source);

  void set_market(const MarketSel& sel);
  void refresh();
  void toggle_settings();

  // One wake-up of the feed: every message applied in order, then one repaint.
  void apply_batch(std::vector<TradesMsg> msgs);
  // One message, without a repaint.
  void apply(const std::string& coin, std::expected<std::vector<hl_wss_trades::Trade>, std::string> result);

  // The status text again in the current interface language.
  void retranslate();

  void step_filter();
  void toggle_usd();
  void step_decimals();
  // The tier editor's buttons; Reset returns the texts the inputs take.
  void apply_levels(const std::array<std::string, 4>& texts);
  std::array<std::string, 4> reset_levels();

  // ---- what the view reads --------------------------------------------------------------
  const std::string& coin() const { return coin_; }
  const std::vector<TapeRow>& rows() const { return rows_; }
  const std::string& status() const { return status_; }
  StatusKind status_kind() const { return kind_; }
  const std::string& levels_message() const { return levels_message_; }
  bool settings_open() const { return settings_open_; }
  bool usd_sizes() const { return usd_; }
  std::size_t filter_step() const { return filter_step_; }
  double threshold() const { return kFilterSteps[filter_step_]; }
  std::uint32_t size_decimals() const { return sz_decimals_; }
  bool spot() const { return spot_; }
  std::uint32_t effective_decimals() const;
  // The decimals row shows only in coin units and for a market with size decimals.
  bool decimals_row_shown() const { return !usd_ && sz_decimals_ != 0; }
  std::string filter_label() const;
  std::string unit_label() const { return usd_ ? "USD" : "COIN"; }
  // Rows at or above the filter threshold.
  std::size_t shown_count() const;
  // The shown rows, in order, against one read of the tier set.
  std::vector<RowView> view_rows(const trade_tape::Levels& levels) const;

 private:
  TradesPanel(std::shared_ptr<TapeHost> host, std::shared_ptr<TradesSource> source);
  void start_stream();
  void set_connecting();

  std::shared_ptr<TapeHost> host_;
  std::shared_ptr<TradesSource> source_;
  std::string coin_ = "BTC";
  std::vector<TapeRow> rows_;
  std::string levels_message_;
  std::string status_;
  std::string last_error_;
  std::optional<std::uint32_t> decimals_override_;
  TaskHandle feed_;
  std::size_t filter_step_ = 0;
  std::uint32_t sz_decimals_ = 5;
  bool spot_ = false;
  bool usd_ = false;
  bool settings_open_ = false;
  StatusKind kind_ = StatusKind::Connecting;
};

// px × sz of trimmed texts; 0 when either does not parse or the product is not finite.
double notional(const hl_wss_trades::Trade& trade);
// hh:mm:ss of the fixed UTC+8 clock.
std::string utc8_clock(std::uint64_t time_ms);
// One row's texts (tier given by the caller).
RowView build_row(const TapeRow& row, std::uint32_t sz_decimals, bool spot, std::uint32_t size_decimals_shown, bool usd,
                  std::uint8_t tier);
// Opacity of the side colour behind a row of tier 1 to 4; 0 for tier 0.
double tier_shade(std::uint8_t tier);

}  // namespace quillmarch::trades_panel
