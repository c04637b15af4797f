#pragma once
// The tick/volume bar panel's model. The exchange offers no trade history, so the bars come
// from the trades the depth recorder stored over the last four hours, read off the UI thread
// through a short-lived database handle, with the live trades of the coin added on top and the
// unrecorded stretches marked. A Qt panel owns one and paints its bars with paint_bars; the
// model reaches the outside only through the injected host and sources.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quillmarch/kline_render.hpp>
#include <quillmarch/market_sel.hpp>
#include <quillmarch/market_trades.hpp>
#include <quillmarch/nontime_bars.hpp>

namespace quillmarch::nontime_panel {

using market_sel::MarketSel;
using market_trades::TradesMsg;
using nontime_bars::BarKind;
using nontime_bars::Bars;
using nontime_bars::Gap;
using nontime_bars::Trade;
// A running feed or read; dropping it stops the feed, or drops the read's result.
using TaskHandle = std::shared_ptr<void>;
using Post = std::function<void(std::function<void()>)>;

// The recorded span a reload reads: four hours up to now.
inline constexpr std::int64_t kWindowMs = 14'400'000;

// What one reload reads from the depth database.
struct Recorded {
  std::optional<std::string> open_error;  // the file could not be opened: nothing else was read
  std::optional<std::string> read_error;  // the trades could not be read
  std::vector<Trade> trades;
  std::optional<std::int64_t> horizon;  // the coin's oldest recorded trade
  std::vector<Gap> gaps;                // none when the coverage could not be read
};

// Opens the database at `db`, reads the coin's trades, horizon and covered minutes of
// [from, to] and closes it again. Blocking: never on the UI thread.
Recorded read_recorded(const std::filesystem::path& db, std::string_view coin, std::int64_t from_ms,
                       std::int64_t to_ms);

class RecordSource {
 public:
  virtual ~RecordSource() = default;
  // Reads the coin's recorded span and hands the result to `done` on the UI thread, unless the
  // handle was dropped first.
  virtual TaskHandle load(const std::string& coin, std::int64_t from_ms, std::int64_t to_ms,
                          std::function<void(Recorded)> done) = 0;
};
// read_recorded of depth.db in the configuration directory on the "nontime-db" worker thread,
// results handed over through `post`.
std::shared_ptr<RecordSource> live_record_source(Post post);

class TradeSource {
 public:
  virtual ~TradeSource() = default;
  using Sink = std::function<void(std::vector<TradesMsg>)>;
  // Every wake-up hands the messages waiting at that moment to `sink` on the UI thread, until
  // the handle is dropped.
  virtual TaskHandle trades(const std::string& coin, Sink sink) = 0;
};
// market_trades::stream_trades on the main network, drained where `post` runs its work.
std::shared_ptr<TradeSource> live_trade_source(Post post);

class NonTimeHost {
 public:
  virtual ~NonTimeHost() = default;
  virtual void repaint() = 0;
  // Wall-clock ms since the epoch, 0 before it.
  virtual std::int64_t now_ms() = 0;
  // Whether the depth recorder records the coin.
  virtual bool enrolled(const std::string& coin) = 0;
};

enum class StreamState : std::uint8_t { Connecting = 0, Live = 1, Error = 2 };

// The kind the chip steps to: 100, 500 and 1000 trades, then sizes 5 and 20, then 100 trades
// again; a kind off that cycle goes to 500 trades.
BarKind next_kind(const BarKind& kind);
// "YYYY/MM/DD hh:mm" at UTC+8.
std::string format_horizon(std::int64_t ms);

class NonTimePanel : public std::enable_shared_from_this<NonTimePanel> {
 public:
  // A panel on "BTC" at 500 trades per bar, reloading and streaming.
  static std::shared_ptr<NonTimePanel> create(std::shared_ptr<NonTimeHost> host, std::shared_ptr<RecordSource> records,
                                              std::shared_ptr<TradeSource> trades);

  // Another coin reloads and restarts the stream; the shown coin takes only the decimals and
  // the spot flag.
  void set_market(const MarketSel& sel);
  // Empties the trades and starts reading the recorded span; the result lands under the
  // reload's generation, so a result overtaken by another reload is dropped.
  void reload();
  // Drops the running stream and opens a new one on the coin.
  void start_stream();
  // Cuts the held trades again.
  void rebuild();
  // The kind chip: the next kind, cutting the trades already held.
  void step_kind();
  // One wake-up of the feed: every message applied in order, then one redraw when one asked.
  void apply_batch(std::vector<TradesMsg> msgs);
  bool apply(const TradesMsg& msg);
  // The result of the reload of generation `gen`.
  void apply_recorded(std::uint64_t gen, Recorded recorded);

  // ---- what the view reads --------------------------------------------------------------
  const std::string& coin() const { return coin_; }
  std::uint32_t size_decimals() const { return sz_decimals_; }
  bool spot() const { return spot_; }
  std::uint32_t price_decimals() const;
  const BarKind& kind() const { return held_.kind(); }
  const nontime_bars::HeldTrades& held() const { return held_; }
  const Bars& bars() const { return held_.bars(); }
  const std::optional<std::string>& error() const { return error_; }
  const std::optional<std::int64_t>& horizon() const { return horizon_; }
  bool enrolled() const { return enrolled_; }
  bool loading() const { return static_cast<bool>(load_); }
  std::uint64_t generation() const { return gen_; }
  StreamState state() const { return state_; }

  // The message shown instead of the canvas, when one applies.
  std::optional<std::string> message() const;
  // The line under the canvas.
  std::string footer() const;
  // "{} 根": completed plus forming bars.
  std::string count_text() const;
  // "⚠ {} 段未录制" when the bars carry gap markers.
  std::optional<std::string> gap_text() const;
  // "{coin} · {kind}".
  std::string status_text() const;

 private:
  NonTimePanel(std::shared_ptr<NonTimeHost> host, std::shared_ptr<RecordSource> records,
               std::shared_ptr<TradeSource> trades);

  std::shared_ptr<NonTimeHost> host_;
  std::shared_ptr<RecordSource> records_;
  std::shared_ptr<TradeSource> trades_;
  std::string coin_ = "BTC";
  std::uint32_t sz_decimals_ = 5;
  bool spot_ = false;
  nontime_bars::HeldTrades held_{nontime_bars::Ticks{500}};
  std::optional<std::string> error_;
  std::optional<std::int64_t> horizon_;
  bool enrolled_ = false;
  StreamState state_ = StreamState::Connecting;
  std::uint64_t gen_ = 0;
  TaskHandle load_;
  TaskHandle feed_;
};

// Paints the newest 260 bars as candles with a price grid and the gap markers, into the bounds.
void paint_bars(kline_render::PaintSink& sink, const kline_render::SkinColours& colours, const Bars& bars,
                std::uint32_t decimals, kline_render::RectF bounds);

// Bars paint_bars shows at most.
inline constexpr std::size_t kShownBars = 260;

}  // namespace quillmarch::nontime_panel
