/*
 * Turns market rows and past funding rates into the sorted rows, status text and bar sizes that a
 * funding panel shows. create() starts three requests; a successful answer updates markets_ or
 * history_, then rebuild() or refresh_status() derives the shown data and the host is asked to
 * repaint. Callbacks hold only a weak pointer, so an answer that comes after the panel is gone
 * does nothing. While load_ is Failed the error text keeps the status line, until a market list, a
 * context batch or refresh() changes load_.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <quillmarch/funding_panel.hpp>
#include <quillmarch/i18n.hpp>

namespace quillmarch::funding_panel {

const char* sort_label_key(FundingSort sort) {
  switch (sort) {
    case FundingSort::RateDesc: return "fd_sort_rate_desc";
    case FundingSort::RateAsc: return "fd_sort_rate_asc";
    case FundingSort::AbsRate: return "fd_sort_abs";
    case FundingSort::OpenInterest: return "fd_sort_oi";
  }
  return "fd_sort_rate_desc";
}

std::string rate_text(double funding) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%+.4f%%", funding * 100);
  return buf;
}

// Scales the hourly rate by 24 * 365 without compounding: 0.0001 becomes 0.876 and reads "+87.6%".
std::string apr_text(double funding) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%+.1f%%", funding * 24 * 365 * 100);
  return buf;
}

namespace {
// A NaN rate never becomes the maximum, because std::max(m, NaN) returns m. An empty history gives
// 0.
double max_abs(const std::vector<std::pair<std::uint64_t, double>>& history) {
  double m = 0;
  for (const auto& [t, r] : history) m = std::max(m, std::fabs(r));
  return m;
}
}  // namespace

std::string caption_max(const std::vector<std::pair<std::uint64_t, double>>& history) {
  if (history.empty()) return {};
  char buf[64];
  std::snprintf(buf, sizeof buf, "±%.4f%%", max_abs(history) * 100);
  return buf;
}

std::vector<Bar> history_bars(const std::vector<std::pair<std::uint64_t, double>>& history) {
  // The floor keeps a history of tiny rates flat: 1e-12 alone gives 0.025 px, raised to 1 below,
  // instead of a full 25 px bar.
  const double m = std::max(max_abs(history), 1e-9);
  std::vector<Bar> out;
  out.reserve(history.size());
  for (const auto& [t, r] : history) {
    Bar b;
    b.rate = r;
    // Zero and NaN rates keep the default height but still get an entry, so bar i stays point i.
    // With a maximum of 0.0001, -0.00005 gives 12.5 px on the upper side.
    if (r != 0 && !std::isnan(r)) {
      b.height = std::max(std::fabs(r) / m * 25, 1.0);
      b.upper = r < 0;
    }
    out.push_back(b);
  }
  return out;
}

FundingPanel::FundingPanel(std::shared_ptr<FundingHost> host, std::shared_ptr<FundingSource> source)
    : host_(std::move(host)), source_(std::move(source)), status_(t("m_status_loading")) {}

std::shared_ptr<FundingPanel> FundingPanel::create(std::shared_ptr<FundingHost> host,
                                                   std::shared_ptr<FundingSource> source) {
  // weak_from_this() is empty until a shared_ptr owns the object, so the requests start here and
  // not in the constructor.
  std::shared_ptr<FundingPanel> p(new FundingPanel(std::move(host), std::move(source)));
  p->bootstrap();
  p->load_history();
  return p;
}

// Storing the new handles drops the ones from an earlier call, which is how refresh() lets go of
// its old requests.
void FundingPanel::bootstrap() {
  std::weak_ptr<FundingPanel> weak = weak_from_this();
  perps_task_ = source_->markets([weak](market_data::RowsResult r) {
    auto self = weak.lock();
    if (!self) return;
    if (r) {
      self->markets_ = std::move(*r);
      self->rebuild();
      // load_ must change before refresh_status(), which returns at once while the state is
      // Failed.
      self->load_ = FundingLoad::Loaded;
      self->refresh_status();
    } else {
      self->load_ = FundingLoad::Failed;
      self->last_error_ = r.error();
      self->status_ = t("m_status_err", {{"e", r.error()}});
    }
    self->host_->repaint();
  });
  ctx_task_ = source_->contexts([weak](std::vector<market_data::AllDexsResult> batches) {
    auto self = weak.lock();
    if (!self) return;
    bool applied = false;
    for (const auto& b : batches) {
      if (!b || !*b) continue;  // an error batch is ignored
      market_data::apply_all_dexs_ctxs(self->markets_, **b);
      applied = true;
    }
    if (!applied) return;
    self->rebuild();
    self->load_ = FundingLoad::Loaded;
    self->refresh_status();
    self->host_->repaint();
  });
}

void FundingPanel::load_history() {
  const std::int64_t now = host_->wall_ms();
  // The test for a small clock value prevents a negative difference from wrapping to a huge
  // unsigned start.
  const std::uint64_t start = now < kHistoryWindowMs ? 0 : static_cast<std::uint64_t>(now - kHistoryWindowMs);
  std::weak_ptr<FundingPanel> weak = weak_from_this();
  history_task_ = source_->history(coin_, start, [weak](std::string coin, HistoryReply reply) {
    auto self = weak.lock();
    if (!self || coin != self->coin_) return;  // a late answer for another market
    // A failed reply leaves the earlier points in place; only the status and the picture are
    // refreshed.
    if (reply) self->history_ = funding_data::history_points(*reply);
    self->refresh_status();
    self->host_->repaint();
  });
}

void FundingPanel::set_market(const MarketSel& sel) {
  if (sel.coin == coin_) return;
  coin_ = sel.coin;
  // The old coin's points go before the new request, so its rates are never summed under the new
  // name.
  history_.clear();
  load_history();
  refresh_status();
  host_->repaint();
}

void FundingPanel::refresh() {
  source_->invalidate_universe();
  load_ = FundingLoad::Loading;
  status_ = t("m_status_loading");
  status_loading_ = true;
  bootstrap();
  load_history();
  host_->repaint();
}

void FundingPanel::sort_step() {
  // Steps through the four enum values and wraps: 3 + 1 becomes 0. rebuild() starts from markets_,
  // so rows cut under the last order can return.
  sort_ = static_cast<FundingSort>((static_cast<std::uint8_t>(sort_) + 1) % 4);
  rebuild();
  refresh_status();
  host_->repaint();
}

void FundingPanel::retranslate() {
  if (load_ == FundingLoad::Failed)
    status_ = t("m_status_err", {{"e", last_error_}});
  else if (status_loading_)
    status_ = t("m_status_loading");
  else
    refresh_status();
}

void FundingPanel::rebuild() {
  rows_.clear();
  for (const auto& m : markets_) {
    if (m.kind != market_data::MarketKind::Perp) continue;
    // Written as !(x > 0) so that a NaN open interest counts as none; such a row stays only with a
    // nonzero rate.
    if (!(m.open_interest > 0) && m.funding == 0) continue;
    FundingRow r;
    r.coin = m.name;
    r.display = source_->display_name(m.name);
    r.funding = m.funding;
    r.open_interest = m.open_interest;
    r.oi_value = m.open_interest * m.mark;
    r.day_volume = m.day_volume;
    r.mark = m.mark;
    rows_.push_back(std::move(r));
  }
  funding_data::sort_rows(rows_, static_cast<std::uint8_t>(sort_));
  // The cut must follow the sort, or it would drop rows by market order instead of rank.
  if (rows_.size() > kMaxRows) rows_.resize(kMaxRows);
}

void FundingPanel::refresh_status() {
  if (load_ == FundingLoad::Failed) return;  // the error text stays
  status_loading_ = false;
  double sum = 0;
  for (const auto& [t, r] : history_) sum += r;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%+.3f", sum * 100);
  // The hour figure is the number of points. 72 points of 0.0000125 sum to 0.0009 and read "72h
  // +0.090%".
  status_ = coin_ + " · " + std::to_string(history_.size()) + "h " + buf + "% · " + t(sort_label_key(sort_));
}

}  // namespace quillmarch::funding_panel
