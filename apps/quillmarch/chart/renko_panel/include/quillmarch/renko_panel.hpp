#pragma once
// The Renko panel's model: the 15-minute candles of one market, the brick size sized from them
// once and kept until the next full history, and the bricks of every candle but the forming
// one. A Qt panel owns one and paints its bricks with paint_bricks; the model reaches the
// outside only through the injected host and candle source.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <quillmarch/kline_data.hpp>
#include <quillmarch/kline_render.hpp>
#include <quillmarch/kline_renko.hpp>
#include <quillmarch/market_sel.hpp>

namespace quillmarch::renko_panel {

using kline_data::KlineBar;
using kline_data::KlineFeedMsg;
using kline_renko::RenkoBrick;
using market_sel::MarketSel;
// A running feed; dropping it stops the feed.
using TaskHandle = std::shared_ptr<void>;

// The candle interval the panel streams.
inline constexpr const char* kInterval = "15m";

class RenkoHost {
 public:
  virtual ~RenkoHost() = default;
  virtual void repaint() = 0;
};

// The candles of one coin at kInterval. Every wake-up hands the messages waiting at that
// moment to `sink` on the UI thread, until the handle is dropped.
class CandleSource {
 public:
  virtual ~CandleSource() = default;
  using Sink = std::function<void(std::vector<KlineFeedMsg>)>;
  virtual TaskHandle candles(const std::string& coin, Sink sink) = 0;
};

// kline_data::stream_candles on the main network, drained where `post` runs its work.
std::shared_ptr<CandleSource> live_candle_source(std::function<void(std::function<void()>)> post);

enum class StreamState : std::uint8_t { Connecting = 0, Live = 1, Error = 2 };

// (8 for spot, else 6) minus the size decimals, not below 0.
std::uint32_t price_decimals(std::uint32_t sz_decimals, bool spot);

class RenkoPanel : public std::enable_shared_from_this<RenkoPanel> {
 public:
  // A panel on "BTC", connecting, with its stream started.
  static std::shared_ptr<RenkoPanel> create(std::shared_ptr<RenkoHost> host, std::shared_ptr<CandleSource> source);

  // Another coin starts over (no candles, no size, connecting); the shown coin changes nothing.
  void set_market(const MarketSel& sel);
  // Drops the running stream and opens a new one on the coin.
  void start_stream();
  // The workspace's refresh: a new stream, then a redraw.
  void refresh();
  // One wake-up of the feed: every message applied in order, then one redraw when one asked.
  void apply_batch(std::vector<KlineFeedMsg> msgs);
  // One message; true when it asks for a redraw.
  bool apply(const KlineFeedMsg& msg);
  // Sizes the box when it is not set and enough candles are held, then builds the bricks of
  // every candle but the last.
  void rebuild();
  // The loading text again in the current interface language.
  void retranslate();

  // ---- what the view reads --------------------------------------------------------------
  const std::string& coin() const { return coin_; }
  std::uint32_t size_decimals() const { return sz_decimals_; }
  bool spot() const { return spot_; }
  std::uint32_t price_decimals() const { return renko_panel::price_decimals(sz_decimals_, spot_); }
  std::optional<double> box() const { return box_; }
  const std::shared_ptr<const std::vector<KlineBar>>& candles() const { return candles_; }
  const std::shared_ptr<const std::vector<RenkoBrick>>& bricks() const { return bricks_; }
  StreamState state() const { return state_; }
  const std::string& status() const { return status_; }
  // The muted part of the header: brick size, source interval and brick count.
  std::string header_text() const;

 private:
  RenkoPanel(std::shared_ptr<RenkoHost> host, std::shared_ptr<CandleSource> source);
  void set_candles(std::vector<KlineBar> candles);

  std::shared_ptr<RenkoHost> host_;
  std::shared_ptr<CandleSource> source_;
  std::string coin_ = "BTC";
  std::uint32_t sz_decimals_ = 5;
  bool spot_ = false;
  std::optional<double> box_;
  std::shared_ptr<const std::vector<KlineBar>> candles_;
  std::shared_ptr<const std::vector<RenkoBrick>> bricks_;
  StreamState state_ = StreamState::Connecting;
  std::string status_;
  bool status_loading_ = true;  // the status is the loading text (retranslated)
  TaskHandle feed_;
};

// Paints the newest bricks that fit, with a price grid at every box, into the bounds.
void paint_bricks(kline_render::PaintSink& sink, const kline_render::SkinColours& colours,
                  std::span<const RenkoBrick> bricks, bool sized, std::uint32_t decimals, double box,
                  kline_render::RectF bounds);

// Bricks paint_bricks shows in a canvas of the width.
std::size_t visible_bricks(float width);

}  // namespace quillmarch::renko_panel
