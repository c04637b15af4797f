/*
 * Holds the ladder's state and turns feed messages and user actions into rows, with no Qt widgets
 * involved. Books arrive through start()'s callbacks, are grouped by the current step and rebuilt
 * into rows_; trades go into the ladder and show at the next rebuild. User actions change a
 * setting, rebuild from the held book where the rows depend on it, and ask the host to repaint.
 * Messages are matched against coin_, so what a replaced feed still delivers for another coin is
 * dropped.
 */
#include <algorithm>
#include <cmath>

#include <quillmarch/dom_ladder_panel.hpp>
#include <quillmarch/i18n.hpp>
#include <saturating/saturating.hpp>
#include <self_tick_lot/format.hpp>

namespace quillmarch::dom_ladder_panel {

namespace of = orderbook_flow;
using of::Side;

std::string retention_label(std::uint64_t ms) {
  static constexpr const char* kLabels[] = {"1m", "3m", "5m", "10m", "30m"};
  for (std::size_t i = 0; i < kRetentions.size(); ++i)
    if (kRetentions[i] == ms) return kLabels[i];
  return std::to_string(ms / 1000) + "s";
}

// Lines win when given; otherwise 20 pixels make a row, so 30 px is 1.5 and rounds to 2, while 9
// px gives 0. The saturating cast keeps NaN and huge values from being undefined: NaN gives 0.
std::int64_t wheel_rows(std::optional<double> lines, double pixels) {
  const double amount = lines ? *lines : pixels / 20.0;
  return saturating::cast<std::int64_t>(std::round(amount));  // halves away from zero
}

DomLadderPanel::DomLadderPanel(std::shared_ptr<LadderHost> host, std::shared_ptr<LadderSources> sources)
    : host_(std::move(host)), sources_(std::move(sources)), status_(t("m_status_loading")) {
  ladder_.retention_ms = kRetentions[retention_index_];
  ladder_.edge_margin = kEdges[edge_index_];
}

// Two steps because start() calls weak_from_this(), which is empty until a shared_ptr owns the
// object; calling it from the constructor would leave callbacks that never reach the panel.
std::shared_ptr<DomLadderPanel> DomLadderPanel::create(std::shared_ptr<LadderHost> host,
                                                       std::shared_ptr<LadderSources> sources) {
  std::shared_ptr<DomLadderPanel> p(new DomLadderPanel(std::move(host), std::move(sources)));
  p->start();
  return p;
}

void DomLadderPanel::set_loading() {
  kind_ = StatusKind::Loading;
  status_ = t("m_status_loading");
}

// status_ holds finished text, so a language change rebuilds it from the kind, the coin and the
// last error.
void DomLadderPanel::retranslate() {
  switch (kind_) {
    case StatusKind::Loading: status_ = t("m_status_loading"); break;
    case StatusKind::Ok: status_ = t("ob_status_ok", {{"coin", coin_}}); break;
    case StatusKind::Error: status_ = t("ob_status_err", {{"e", last_error_}}); break;
  }
}

// The callbacks hold only a weak pointer: a feed doesn't keep the panel alive, and a message after
// its end does nothing.
void DomLadderPanel::start() {
  book_task_.reset();  // the old feeds end before the new ones open
  trades_task_.reset();
  std::weak_ptr<DomLadderPanel> weak = weak_from_this();
  book_task_ = sources_->book(coin_, [weak](std::vector<BookMsg> msgs) {
    auto self = weak.lock();
    if (!self) return;
    bool changed = false;
    // apply_book stands left of the || so that each message is applied even once changed is true.
    for (const auto& m : msgs) changed = self->apply_book(m.first, m.second) || changed;
    if (changed) self->host_->repaint();  // one repaint per burst, none for stale messages
  });
  trades_task_ = sources_->trades(coin_, [weak](std::vector<TradesMsg> msgs) {
    if (auto self = weak.lock())
      for (const auto& m : msgs) self->apply_trades(m.coin, m.result);
  });
  ++starts_;
}

void DomLadderPanel::refresh() {
  set_loading();
  start();
  host_->repaint();
}

// Returns whether there is something new to show. An error changes only the status; the held book
// and rows stay.
bool DomLadderPanel::apply_book(const std::string& coin, const BookResult& result) {
  if (coin != coin_) return false;
  if (const auto* e = std::get_if<std::string>(&result)) {
    kind_ = StatusKind::Error;
    last_error_ = *e;
    status_ = t("ob_status_err", {{"e", *e}});
    return true;
  }
  const auto& raw = std::get<hl_wss_l2book::WsBook>(result);
  BookView view = of::checked_view(raw, kLevels);
  last_book_time_ = raw.time;
  rebuild(view, raw.time);
  book_ = std::move(view);
  kind_ = StatusKind::Ok;
  status_ = t("ob_status_ok", {{"coin", coin_}});
  return true;
}

void DomLadderPanel::rebuild(const BookView& view, std::uint64_t now_ms) {
  // Decimals come from the view passed in, since apply_book stores it in book_ only after this
  // call.
  const double step = of::grouping_step(pg_index_, of::price_decimals(&view, sz_decimals_, spot_));
  auto bids = of::group_side(view.bids, Side::Bid, kLevels, step);
  auto asks = of::group_side(view.asks, Side::Ask, kLevels, step);
  tracker_.apply(bids, asks, step);
  rows_ = ladder_.build(bids, asks, kRows, now_ms, step);
}

// Reuses the last book's time instead of a clock, so an action between books does not age the
// prints.
void DomLadderPanel::rebuild_held() {
  if (!book_) return;
  const BookView copy = *book_;
  rebuild(copy, last_book_time_);
}

void DomLadderPanel::apply_trades(const std::string& coin, const TradesResult& result) {
  if (coin != coin_ || !result) return;
  const double s = step();
  // Trades whose numbers don't parse are skipped; the rest of the batch still counts.
  for (const auto& tr : *result)
    if (const auto n = of::trade_numbers(tr)) ladder_.push_trade({n->first, n->second, tr.time, tr.side == "B"}, s);
}

// The coin alone decides: the same coin with other decimals changes nothing. The new fields must
// be set before start(), which subscribes with coin_.
void DomLadderPanel::set_market(const MarketSel& sel) {
  if (sel.coin == coin_) return;
  coin_ = sel.coin;
  sz_decimals_ = sel.sz_decimals;
  spot_ = sel.spot;
  book_.reset();
  rows_.clear();
  ladder_.reset();
  tracker_.clear();
  last_book_time_ = 0;
  set_loading();
  start();
  host_->repaint();
}

void DomLadderPanel::scroll_rows(std::int64_t delta) {
  if (delta == 0) return;
  ladder_.scroll(delta);
  rebuild_held();
  host_->repaint();
}

void DomLadderPanel::recenter() {
  // Without a centre the ladder picks a new one at the next build.
  ladder_.centre.reset();
  rebuild_held();
  host_->repaint();
}

void DomLadderPanel::cycle_pg() {
  pg_index_ = (pg_index_ + 1) % of::kPgMultipliers.size();
  // Ticks count steps, so old ones mean other prices after the change: 100.0 is tick 200 at step
  // 0.5 but 1000 at 0.1. Volumes and tracked levels are therefore dropped.
  tracker_.clear();
  ladder_.reset();
  rebuild_held();
  host_->repaint();
}

void DomLadderPanel::cycle_retention() {
  retention_index_ = (retention_index_ + 1) % kRetentions.size();
  ladder_.retention_ms = std::max<std::uint64_t>(kRetentions[retention_index_], 1'000);
  // The guard stops the unsigned subtraction from wrapping. A book at 250'000 with one minute kept
  // prunes before 190'000; with five minutes the cut is 0.
  ladder_.prune_before(last_book_time_ > ladder_.retention_ms ? last_book_time_ - ladder_.retention_ms : 0);
  rebuild_held();
  host_->repaint();
}

void DomLadderPanel::toggle_settings() {
  settings_open_ = !settings_open_;
  host_->repaint();
}

void DomLadderPanel::cycle_edge() {
  edge_index_ = (edge_index_ + 1) % kEdges.size();
  ladder_.edge_margin = std::min<std::int64_t>(kEdges[edge_index_], 40);
  host_->repaint();
}

// Rows keep coin amounts and the painter converts them, so no rebuild is needed.
void DomLadderPanel::toggle_usd_mode() {
  usd_mode_ = !usd_mode_;
  host_->repaint();
}

void DomLadderPanel::cycle_round_dp() {
  round_dp_ = of::next_round_dp(round_dp_, sz_decimals_);
  host_->repaint();
}

// Before the first book there are no prices to look at, so the answer rests on the size decimals
// and the spot flag alone.
std::uint32_t DomLadderPanel::price_dp() const {
  return of::price_decimals(book_ ? &*book_ : nullptr, sz_decimals_, spot_);
}

std::uint32_t DomLadderPanel::size_dp() const { return of::size_decimals(round_dp_, sz_decimals_); }

double DomLadderPanel::step() const { return of::grouping_step(pg_index_, price_dp()); }

std::string DomLadderPanel::pg_label() const { return "PG " + self_tick_lot::format_size(price_dp(), step()); }

}  // namespace quillmarch::dom_ladder_panel
