/*
 * Turns the index's messages into the filtered, sorted positions and the texts that the panel
 * shows. create() subscribes to the source, and each batch passes through apply_batch() and
 * apply() into by_address_ and the scan counters, then asks the host for one repaint. The host
 * pulls list(), status_text() and the labels, which are computed afresh from that state at each
 * call. Nothing here locks, so all calls belong on the UI thread, where the source delivers.
 */
#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdio>
#include <type_traits>

#include <channel/channel.hpp>
#include <quillmarch/panel_feed.hpp>
#include <quillmarch/position_panel.hpp>

namespace quillmarch::position_panel {

std::string value_text(double v) {
  char buf[64];
  if (v >= 100'000'000)
    std::snprintf(buf, sizeof buf, "%.2f亿", v / 100'000'000);
  else if (v >= 10'000)
    std::snprintf(buf, sizeof buf, "%.2f万", v / 10'000);
  else
    std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// The step is picked from the magnitude before rounding, with the sign ignored: 150.256 falls in
// the 100 step and gives 150.26, while 0.05 falls in the 0.01 step and gives 0.05000.
std::string liq_px_text(double px) {
  const double a = std::fabs(px);
  const int dp = a >= 10'000 ? 1 : a >= 100 ? 2 : a >= 1 ? 3 : a >= 0.01 ? 5 : 6;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", dp, px);
  return buf;
}

RowView build_row(const ObservedPosition& p) {
  RowView v;
  v.coin = p.coin;
  v.is_long = p.size > 0;
  v.side = v.is_long ? "多" : "空";
  v.value = value_text(p.position_value);
  v.leverage = std::to_string(p.leverage) + "x";
  if (p.liquidation_px) v.liq_px = liq_px_text(*p.liquidation_px);
  v.address = position_index::short_addr(p.address);
  return v;
}

PositionPanel::PositionPanel(std::shared_ptr<PosHost> host, std::shared_ptr<PosSource> source)
    : host_(std::move(host)), source_(std::move(source)) {}

std::shared_ptr<PositionPanel> PositionPanel::create(std::shared_ptr<PosHost> host, std::shared_ptr<PosSource> source) {
  std::shared_ptr<PositionPanel> p(new PositionPanel(std::move(host), std::move(source)));
  // The panel holds the subscription in task_, so a strong pointer in the callback could keep the
  // panel alive through its own handle. With a weak one, a batch that arrives after the panel has
  // gone is dropped.
  std::weak_ptr<PositionPanel> weak = p;
  p->task_ = p->source_->index([weak](std::vector<IndexMsg> msgs) {
    if (auto self = weak.lock()) self->apply_batch(std::move(msgs));
  });
  return p;
}

void PositionPanel::apply_batch(std::vector<IndexMsg> msgs) {
  if (msgs.empty()) return;
  for (const auto& m : msgs) apply(m);
  host_->repaint();
}

void PositionPanel::apply(const IndexMsg& msg) {
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        // A new pass restarts the progress but leaves by_address_ alone, so positions found
        // earlier stay listed until their address is reported again.
        if constexpr (std::is_same_v<M, position_index::Scan>) {
          done_ = 0;
          total_ = m.total;
          pass_ = m.pass;
        } else if constexpr (std::is_same_v<M, position_index::Address>) {
          has_data_ = true;
          yielding_.reset();
          done_ = m.done;
          total_ = m.total;
          // Each report replaces all that was known of its address. An empty one removes the key,
          // so by_address_.size() counts only addresses with positions.
          if (m.positions.empty())
            by_address_.erase(m.address);
          else
            by_address_[m.address] = m.positions;
        } else if constexpr (std::is_same_v<M, position_index::PassDone>) {
          holders_ = m.with_positions;
          yielding_.reset();
        } else if constexpr (std::is_same_v<M, position_index::Paused>) {
          yielding_ = m.used_weight;
        }
      },
      msg);
}

void PositionPanel::deliver(const MarketSel& sel) {
  coin_ = sel.coin;
  if (coin_filter_) coin_filter_ = sel.coin;
  host_->repaint();
}

void PositionPanel::floor_click() {
  floor_level_ = (floor_level_ + 1) % std::size(kMinNotionalSteps);
  host_->repaint();
}

void PositionPanel::coin_click() {
  if (coin_filter_)
    coin_filter_.reset();
  else if (coin_)
    coin_filter_ = coin_;
  host_->repaint();
}

// The pointers lead into by_address_ and hold only until their address is replaced or erased, so a
// caller must be done with them before the next batch is applied.
std::vector<const ObservedPosition*> PositionPanel::list() const {
  std::vector<const ObservedPosition*> out;
  const double floor = kMinNotionalSteps[floor_level_];
  for (const auto& [addr, positions] : by_address_)
    for (const auto& p : positions)
      if (p.position_value >= floor && (!coin_filter_ || p.coin == *coin_filter_)) out.push_back(&p);
  const auto by_value = [](const ObservedPosition* a, const ObservedPosition* b) {
    // strong_order is a total order over doubles, which gives partial_sort the strict weak
    // ordering it requires.
    return std::strong_order(a->position_value, b->position_value) > 0;
  };
  const std::size_t n = std::min(out.size(), kMaxRows);
  std::partial_sort(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), by_value);
  out.resize(n);
  return out;
}

std::string PositionPanel::status_text() const {
  std::string progress;
  // Yielding hides the progress until the next Address or PassDone message clears it; a new Scan
  // does not.
  if (yielding_)
    progress = "让路中（前台取数占了 " + std::to_string(*yielding_) + "/900 权重，稍后自动继续）";
  else if (total_ == 0 || done_ >= total_)
    progress = "第 " + std::to_string(pass_) + " 轮 · " + std::to_string(holders_) + " 个地址有仓";
  else
    progress = "扫描中 " + std::to_string(done_) + "/" + std::to_string(total_);
  return progress + " · " + std::to_string(by_address_.size()) +
         " 个持仓地址 · 来自公开成交流的对手方，非全市场（BTC 约 3% 未平仓量）";
}

std::string PositionPanel::floor_label() const {
  if (floor_level_ == 0) return "≥ 全部";
  char buf[64];
  std::snprintf(buf, sizeof buf, "≥ %.2f万", kMinNotionalSteps[floor_level_] / 10'000);
  return buf;
}

std::string PositionPanel::coin_label() const { return coin_filter_ ? "只看 " + *coin_filter_ : "全部币"; }

namespace {

class LiveSource : public PosSource {
 public:
  explicit LiveSource(std::function<void(std::function<void()>)> post) : post_(std::move(post)) {}
  TaskHandle index(Sink sink) override {
    return panel_rows::drain_batches(post_, position_index::stream_index(hl_common::Network::Mainnet), std::move(sink));
  }

 private:
  // Kept rather than moved away, since index() runs once for each panel that shares this source.
  std::function<void(std::function<void()>)> post_;
};

}  // namespace

std::shared_ptr<PosSource> live_source(std::function<void(std::function<void()>)> post) {
  return std::make_shared<LiveSource>(std::move(post));
}

}  // namespace quillmarch::position_panel
