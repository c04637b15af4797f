/*
 * Turns a stream of candle messages into the state the view reads. A source hands batches to
 * apply_batch, apply updates candles and stream state, and rebuild derives the bricks from the
 * candles and the box. Candle and brick lists are replaced whole, never edited in place, so a
 * reader holding an older list keeps it intact. The host is asked to repaint after the state is
 * complete.
 */
#include <type_traits>
#include <variant>

#include <quillmarch/i18n.hpp>
#include <quillmarch/panel_feed.hpp>
#include <quillmarch/renko_panel.hpp>
#include <self_tick_lot/format.hpp>

namespace quillmarch::renko_panel {

// The comparison comes before the subtraction because the values are unsigned: 7 size decimals
// against a maximum of 6 would wrap around instead of giving 0.
std::uint32_t price_decimals(std::uint32_t sz_decimals, bool spot) {
  const std::uint32_t max = spot ? 8 : 6;
  return sz_decimals < max ? max - sz_decimals : 0;
}

RenkoPanel::RenkoPanel(std::shared_ptr<RenkoHost> host, std::shared_ptr<CandleSource> source)
    : host_(std::move(host)),
      source_(std::move(source)),
      candles_(std::make_shared<const std::vector<KlineBar>>()),
      bricks_(std::make_shared<const std::vector<RenkoBrick>>()),
      status_(t("kline_status_loading")) {}

std::shared_ptr<RenkoPanel> RenkoPanel::create(std::shared_ptr<RenkoHost> host, std::shared_ptr<CandleSource> source) {
  std::shared_ptr<RenkoPanel> p(new RenkoPanel(std::move(host), std::move(source)));
  // Starting the stream has to wait until a shared_ptr owns the panel; inside the constructor
  // weak_from_this would still be empty and every batch would be dropped.
  p->start_stream();
  return p;
}

void RenkoPanel::start_stream() {
  feed_.reset();  // the old feed ends before the new one opens
  std::weak_ptr<RenkoPanel> weak = weak_from_this();
  // The panel holds the feed handle, so a sink with a strong pointer back could keep both alive
  // forever. The weak one also lets a late batch find the panel gone.
  feed_ = source_->candles(coin_, [weak](std::vector<KlineFeedMsg> msgs) {
    if (auto self = weak.lock()) self->apply_batch(std::move(msgs));
  });
}

void RenkoPanel::refresh() {
  start_stream();
  host_->repaint();
}

void RenkoPanel::set_market(const MarketSel& sel) {
  if (sel.coin == coin_) return;
  coin_ = sel.coin;
  sz_decimals_ = sel.sz_decimals;
  spot_ = sel.spot;
  candles_ = std::make_shared<const std::vector<KlineBar>>();
  bricks_ = std::make_shared<const std::vector<RenkoBrick>>();
  box_.reset();
  state_ = StreamState::Connecting;
  status_ = t("kline_status_loading");
  status_loading_ = true;
  start_stream();
  host_->repaint();
}

void RenkoPanel::apply_batch(std::vector<KlineFeedMsg> msgs) {
  bool redraw = false;
  // apply stands left of the || so that it runs for every message, even once a redraw is already
  // due.
  for (const auto& m : msgs) redraw = apply(m) || redraw;
  if (redraw) host_->repaint();
}

void RenkoPanel::set_candles(std::vector<KlineBar> candles) {
  candles_ = std::make_shared<const std::vector<KlineBar>>(std::move(candles));
}

bool RenkoPanel::apply(const KlineFeedMsg& msg) {
  const auto& [coin, interval, body] = msg;
  // A message of a feed the panel has since replaced.
  if (coin != coin_ || interval != kInterval) return false;
  auto live = [this] {
    state_ = StreamState::Live;
    status_.clear();
    status_loading_ = false;
  };
  return std::visit(
      [&](const auto& m) -> bool {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, kline_data::History>) {
          set_candles(m.bars);
          // Cleared before rebuild, which keeps a box that is already set; this is what lets a
          // full history choose a new size.
          box_.reset();
          rebuild();
          live();
        } else if constexpr (std::is_same_v<M, kline_data::Connected>) {
          // Connected also clears an earlier error or the loading text, but asks for no redraw
          // when the panel is already live.
          if (state_ == StreamState::Live && status_.empty()) return false;
          live();
        } else if constexpr (std::is_same_v<M, kline_data::Update>) {
          std::vector<KlineBar> merged = *candles_;
          kline_data::merge_update(merged, m.bars);
          set_candles(std::move(merged));
          rebuild();
        } else {
          state_ = StreamState::Error;
          status_ = m.text;
          status_loading_ = false;
        }
        return true;
      },
      body);
}

void RenkoPanel::rebuild() {
  const std::vector<KlineBar>& c = *candles_;
  if (!box_) {
    // The size is taken from all held candles, the forming one included, although that one makes
    // no brick.
    box_ = kline_renko::box_size(c);
    if (!box_) {
      bricks_ = std::make_shared<const std::vector<RenkoBrick>>();
      return;
    }
  }
  // The last candle is still forming: it makes no brick until a newer one arrives.
  const std::span<const KlineBar> closed(c.data(), c.empty() ? 0 : c.size() - 1);
  bricks_ = std::make_shared<const std::vector<RenkoBrick>>(kline_renko::build(closed, *box_));
}

void RenkoPanel::retranslate() {
  if (status_loading_) status_ = t("kline_status_loading");
}

std::string RenkoPanel::header_text() const {
  const std::string size = box_ ? self_tick_lot::format_dp(price_decimals(), *box_) : "—";
  return t("renko_brick") + " " + size + "  ·  " + t("renko_source") + " " + kInterval + "  ·  " +
         std::to_string(bricks_->size()) + " " + t("renko_bricks");
}

namespace {

class LiveCandles : public CandleSource {
 public:
  explicit LiveCandles(std::function<void(std::function<void()>)> post) : post_(std::move(post)) {}
  TaskHandle candles(const std::string& coin, Sink sink) override {
    return panel_rows::drain_batches(post_, kline_data::stream_candles(hl_common::Network::Mainnet, coin, kInterval),
                                     std::move(sink));
  }

 private:
  std::function<void(std::function<void()>)> post_;
};

}  // namespace

std::shared_ptr<CandleSource> live_candle_source(std::function<void(std::function<void()>)> post) {
  return std::make_shared<LiveCandles>(std::move(post));
}

}  // namespace quillmarch::renko_panel
