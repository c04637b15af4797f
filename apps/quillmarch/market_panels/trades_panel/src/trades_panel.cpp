/*
 * Keeps the latest trades of one coin and turns them into row texts. A feed opened through the
 * injected source calls apply_batch, which applies each message and then asks the host for a
 * single repaint; apply drops trades already listed, computes the notional, sounds at most one
 * cue, sorts and cuts the list. User actions change a field or the shared trade levels and repaint
 * likewise. A change of coin or a refresh clears the rows and replaces the feed. Filter, units and
 * tiers are applied when rows are read, so the stored trades do not depend on them.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <channel/channel.hpp>
#include <decimal/decimal.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/panel_feed.hpp>
#include <quillmarch/trades_panel.hpp>
#include <self_tick_lot/format.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::trades_panel {

double notional(const hl_wss_trades::Trade& trade) {
  const double px = decimal::parse_f64(unicode_text::trim(trade.px)).value_or(0);
  const double sz = decimal::parse_f64(unicode_text::trim(trade.sz)).value_or(0);
  // Zero keeps such a trade in the list, but it gets tier 0, makes no sound and shows only while
  // the filter is off.
  if (!std::isfinite(px) || !std::isfinite(sz)) return 0;
  return px * sz;
}

std::string utc8_clock(std::uint64_t time_ms) {
  // 28800 seconds are the eight hours of UTC+8: 57600000 ms gives 86400 s, whose hour 24 wraps to
  // 00:00:00.
  const std::uint64_t s = time_ms / 1000 + 28'800;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", static_cast<unsigned>(s / 3600 % 24),
                static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60));
  return buf;
}

double tier_shade(std::uint8_t tier) {
  static constexpr double kShade[] = {0, 0.08, 0.14, 0.20, 0.28};
  return tier < 5 ? kShade[tier] : 0;
}

RowView build_row(const TapeRow& row, std::uint32_t sz_decimals, bool spot, std::uint32_t size_decimals_shown, bool usd,
                  std::uint8_t tier) {
  RowView v;
  const auto& tr = row.trade;
  v.buy = tr.side == "B";
  v.side = t(v.buy ? "t_buy" : "t_sell");
  if (const auto px = decimal::parse_f64(unicode_text::trim(tr.px)))
    v.price = self_tick_lot::format_size(self_tick_lot::display_decimals(sz_decimals, spot, *px), *px);
  else
    v.price = tr.px;
  if (usd) {
    v.size = self_tick_lot::format_compact(row.notional);
  } else if (const auto sz = decimal::parse_f64(unicode_text::trim(tr.sz))) {
    v.size = self_tick_lot::format_size_rounded(size_decimals_shown, *sz);
  } else {
    v.size = tr.sz;
  }
  v.time = utc8_clock(tr.time);
  v.tier = tier;
  v.shade = tier_shade(tier);
  return v;
}

TradesPanel::TradesPanel(std::shared_ptr<TapeHost> host, std::shared_ptr<TradesSource> source)
    : host_(std::move(host)), source_(std::move(source)), status_(t("m_status_loading")) {}

std::shared_ptr<TradesPanel> TradesPanel::create(std::shared_ptr<TapeHost> host, std::shared_ptr<TradesSource> source) {
  // The feed starts only once a shared_ptr owns the panel; inside the constructor weak_from_this
  // would still be empty and the sink would drop each batch.
  std::shared_ptr<TradesPanel> p(new TradesPanel(std::move(host), std::move(source)));
  p->start_stream();
  return p;
}

void TradesPanel::start_stream() {
  feed_.reset();  // the old feed ends before the new one opens
  // Held weakly because the panel owns the feed, and a strong reference in its sink could keep the
  // panel alive for good.
  std::weak_ptr<TradesPanel> weak = weak_from_this();
  feed_ = source_->trades(coin_, [weak](std::vector<TradesMsg> msgs) {
    if (auto self = weak.lock()) self->apply_batch(std::move(msgs));
  });
}

void TradesPanel::set_connecting() {
  rows_.clear();
  kind_ = StatusKind::Connecting;
  status_ = t("m_status_loading");
}

void TradesPanel::set_market(const MarketSel& sel) {
  // The same coin again only updates its decimals and spot flag; rows and feed carry on.
  if (sel.coin == coin_) {
    sz_decimals_ = sel.sz_decimals;
    spot_ = sel.spot;
    return;
  }
  coin_ = sel.coin;
  sz_decimals_ = sel.sz_decimals;
  spot_ = sel.spot;
  // coin_ must already be the new one, since start_stream reads it, and the old rows must go
  // before trades of the new coin come in.
  set_connecting();
  start_stream();
  host_->repaint();
}

void TradesPanel::refresh() {
  set_connecting();
  start_stream();
  host_->repaint();
}

void TradesPanel::toggle_settings() {
  settings_open_ = !settings_open_;
  levels_message_.clear();
  host_->repaint();
}

void TradesPanel::apply_batch(std::vector<TradesMsg> msgs) {
  if (msgs.empty()) return;
  for (auto& m : msgs) apply(m.coin, std::move(m.result));
  host_->repaint();
}

void TradesPanel::apply(const std::string& coin, std::expected<std::vector<hl_wss_trades::Trade>, std::string> result) {
  // A message for a coin the panel has since left must not mix into the rows.
  if (coin != coin_) return;
  if (!result) {
    kind_ = StatusKind::Failed;
    last_error_ = result.error();
    status_ = t("m_status_err", {{"e", last_error_}});
    return;
  }
  const trade_tape::Levels levels = trade_tape::tape_levels();
  std::uint8_t batch_tier = 0;
  for (auto& tr : *result) {
    // New rows are appended at once, so a tid repeated within the same message is caught too.
    const bool seen = std::any_of(rows_.begin(), rows_.end(), [&](const TapeRow& r) { return r.trade.tid == tr.tid; });
    if (seen) continue;
    const double n = notional(tr);
    rows_.push_back(TapeRow{std::move(tr), n});
    batch_tier = std::max(batch_tier, trade_tape::tier_of(n, levels));
  }
  // One cue per message, at its highest tier: with levels 100K, 250K, 1M and 10M, trades of 120000
  // and 300000 sound tier 2 once. The filter has no say in it.
  if (batch_tier >= 1) host_->play(sound::CueKind::Trade, batch_tier);
  if (rows_.size() > 1)
    std::stable_sort(rows_.begin(), rows_.end(), [](const TapeRow& a, const TapeRow& b) {
      if (a.trade.time != b.trade.time) return a.trade.time > b.trade.time;
      return a.trade.tid > b.trade.tid;
    });
  // The cut must follow the sort so that the oldest rows go: 78 rows and 5 new ones lose the last
  // 3.
  if (rows_.size() > kMaxRows) rows_.resize(kMaxRows);
  kind_ = StatusKind::Live;
  status_ = coin_ + " · " + t("q_status_ok");
}

void TradesPanel::retranslate() {
  switch (kind_) {
    case StatusKind::Connecting: status_ = t("m_status_loading"); break;
    case StatusKind::Live: status_ = coin_ + " · " + t("q_status_ok"); break;
    case StatusKind::Failed: status_ = t("m_status_err", {{"e", last_error_}}); break;
  }
}

void TradesPanel::step_filter() {
  filter_step_ = (filter_step_ + 1) % std::size(kFilterSteps);
  host_->repaint();
}

void TradesPanel::toggle_usd() {
  usd_ = !usd_;
  host_->repaint();
}

void TradesPanel::step_decimals() {
  // With five size decimals the steps run none, 0, 1, 2, 3, 4 and back to none, where none means
  // the market's own five.
  if (!decimals_override_)
    decimals_override_ = 0;
  else if (*decimals_override_ + 1 < sz_decimals_)
    decimals_override_ = *decimals_override_ + 1;
  else
    decimals_override_.reset();
  host_->repaint();
}

std::uint32_t TradesPanel::effective_decimals() const {
  // The override outlives a change of market, so 4 chosen earlier shows as 2 on a market with two
  // size decimals.
  return decimals_override_ ? std::min(*decimals_override_, sz_decimals_) : sz_decimals_;
}

void TradesPanel::apply_levels(const std::array<std::string, 4>& texts) {
  levels_message_ = trade_tape::apply_texts(trade_tape::TierSet::Trade, texts);
  host_->repaint();
}

std::array<std::string, 4> TradesPanel::reset_levels() {
  levels_message_ = trade_tape::reset_to_defaults(trade_tape::TierSet::Trade);
  host_->repaint();
  return trade_tape::input_texts(trade_tape::kTapeDefaults);
}

std::string TradesPanel::filter_label() const {
  if (filter_step_ == 0) return t("liq_filter_off");
  return "≥" + self_tick_lot::format_compact(threshold());
}

std::size_t TradesPanel::shown_count() const {
  const double th = threshold();
  return static_cast<std::size_t>(
      std::count_if(rows_.begin(), rows_.end(), [th](const TapeRow& r) { return r.notional >= th; }));
}

std::vector<RowView> TradesPanel::view_rows(const trade_tape::Levels& levels) const {
  std::vector<RowView> out;
  const double th = threshold();
  const std::uint32_t dp = effective_decimals();
  for (const auto& r : rows_) {
    if (!(r.notional >= th)) continue;
    out.push_back(build_row(r, sz_decimals_, spot_, dp, usd_, trade_tape::tier_of(r.notional, levels)));
  }
  return out;
}

}  // namespace quillmarch::trades_panel

namespace quillmarch::trades_panel {
namespace {

class LiveSource : public TradesSource {
 public:
  explicit LiveSource(std::function<void(std::function<void()>)> post) : post_(std::move(post)) {}

  TaskHandle trades(const std::string& coin, Sink sink) override {
    // post_ is passed on without being moved, because one source opens a feed for each call.
    return panel_rows::drain_batches(post_, market_trades::stream_trades(hl_common::Network::Mainnet, coin),
                                     std::move(sink));
  }

 private:
  std::function<void(std::function<void()>)> post_;
};

}  // namespace

std::shared_ptr<TradesSource> live_source(std::function<void(std::function<void()>)> post) {
  return std::make_shared<LiveSource>(std::move(post));
}

}  // namespace quillmarch::trades_panel
