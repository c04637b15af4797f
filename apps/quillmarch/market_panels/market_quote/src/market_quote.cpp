// The quote card: market changes, polls, icon and annotation tasks, and the view's values.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

#include <decimal/decimal.hpp>
#include <quillmarch/funding_display.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/market_quote.hpp>

namespace quillmarch::market_quote {

namespace {

// A number with `dp` decimals (and an explicit sign when `sign`), rounded from the double's
// exact value with ties to even, as printf does.
std::string fixed(double v, int dp, bool sign) {
  // The largest double has 309 digits before the point, so with a sign and the few decimals asked
  // for here the text fits in 400 bytes.
  char buf[400];
  const int n = std::snprintf(buf, sizeof buf, sign ? "%+.*f" : "%.*f", dp, v);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(std::min<int>(n, sizeof buf - 1))) : std::string();
}

// One process-wide store shared by all cards. An entry whose value is empty means the coin was
// looked up and has no annotation. `mu` guards `entries`, and std::less<> lets a string_view be
// looked up without building a string.
struct AnnotationCache {
  std::mutex mu;
  std::map<std::string, std::optional<std::string>, std::less<>> entries;
};

AnnotationCache& annotation_cache() {
  static AnnotationCache c;
  return c;
}

// Text that does not parse, and infinities and NaN, count as 0, so the arithmetic in grid_cells
// never meets a non-finite operand from here.
double parse_or_zero(std::string_view text) {
  auto v = decimal::parse_f64(text);
  return v && std::isfinite(*v) ? *v : 0.0;
}

}  // namespace

// The outer optional says whether the coin was ever looked up, the inner one whether it has text.
// Returning `it->second` wraps it, so a remembered "none" comes back as a set outer value holding
// an empty inner one.
std::optional<std::optional<std::string>> cached_annotation(std::string_view coin) {
  auto& c = annotation_cache();
  std::lock_guard lock(c.mu);
  if (auto it = c.entries.find(coin); it != c.entries.end()) return it->second;
  return std::nullopt;
}

void detail::clear_annotation_cache_for_tests() {
  auto& c = annotation_cache();
  std::lock_guard lock(c.mu);
  c.entries.clear();
}

QuotePanel::QuotePanel(QuoteHost& host, QuoteSources& sources)
    : host_(host), sources_(sources), status_(t("q_status_loading")) {}

std::shared_ptr<QuotePanel> QuotePanel::create(QuoteHost& host, QuoteSources& sources) {
  // The polls start only once a shared_ptr owns the card: weak_from_this() would be empty inside
  // the constructor, and each callback would then find no card and stop.
  auto card = std::shared_ptr<QuotePanel>(new QuotePanel(host, sources));
  card->restart_polls();
  card->refresh_logo();
  card->refresh_annotation();
  return card;
}

void QuotePanel::set_market(const MarketSel& sel) {
  provider_ = sel.provider;
  if (sel.coin == coin_) {
    // The same coin from another provider only changes the venue shown. The polls, the snapshot
    // and the annotation carry on.
    if (snapshot_) snapshot_->venue = *provider_;
    host_.repaint();
    return;
  }
  coin_ = sel.coin;
  // These figures belong to the old coin and would otherwise stand under the new name until the
  // first answer. `coin_` is set before the restarts below because they read it.
  snapshot_.reset();
  pending_high_low_.reset();
  load_state_ = 0;
  status_ = t("q_status_loading");
  restart_polls();
  refresh_logo();
  refresh_annotation();
  host_.repaint();
}

// Unlike a market change this keeps the snapshot, so the old figures stay visible while the status
// says loading. A cached annotation is taken from the cache again, not fetched.
void QuotePanel::refresh() {
  load_state_ = 0;
  status_ = t("q_status_loading");
  restart_polls();
  refresh_logo();
  refresh_annotation();
  host_.repaint();
}

void QuotePanel::restart_polls() {
  // Callbacks carry the number they were started with, so raising it turns those of earlier loops
  // into no-ops even if one still arrives. A step from loop 1 that runs after the change to 2
  // returns at its check.
  const auto gen = ++poll_gen_;
  quote_step(coin_, gen);
  candle_step(coin_, gen);
}

// Each loop keeps one handle: the request, then the timer that starts the next request, so
// requests never overlap and the wait counts from the end of each apply.
void QuotePanel::quote_step(std::string coin, std::uint64_t gen) {
  std::weak_ptr<QuotePanel> weak = weak_from_this();
  quote_task_ = sources_.fetch_quote(coin, [weak, coin, gen](std::optional<QuoteAnswer> answer) {
    auto self = weak.lock();
    if (!self || self->poll_gen_ != gen) return;
    self->apply_ctx(std::move(answer));
    // Failed answers reach this line too, so the loop survives errors. The new timer and its
    // copies of the captures are complete before the assignment releases the request's handle.
    self->quote_task_ = self->host_.start_timer(kQuotePollMs, [weak, coin, gen] {
      // quote_step takes the coin by value, so its copy outlasts the timer that it replaces in
      // `quote_task_`.
      if (auto s = weak.lock(); s && s->poll_gen_ == gen) s->quote_step(coin, gen);
    });
  });
}

void QuotePanel::candle_step(std::string coin, std::uint64_t gen) {
  std::weak_ptr<QuotePanel> weak = weak_from_this();
  candle_task_ = sources_.fetch_high_low(coin, [weak, coin, gen](std::optional<HighLowAnswer> answer) {
    auto self = weak.lock();
    if (!self || self->poll_gen_ != gen) return;
    self->apply_candle(std::move(answer));
    self->candle_task_ = self->host_.start_timer(kCandlePollMs, [weak, coin, gen] {
      if (auto s = weak.lock(); s && s->poll_gen_ == gen) s->candle_step(coin, gen);
    });
  });
}

void QuotePanel::refresh_logo() {
  std::weak_ptr<QuotePanel> weak = weak_from_this();
  logo_task_ = sources_.watch_logo(coin_, [weak] {
    if (auto s = weak.lock()) s->host_.repaint();
  });
}

void QuotePanel::refresh_annotation() {
  // Clearing both first keeps the previous coin's text off the card and cancels its lookup, also
  // on the early returns below.
  annotation_.reset();
  annotation_task_.reset();
  // Only a coin with a colon is looked up: "BTC" ends here without an annotation, "xyz:TSLA" goes
  // on.
  if (coin_.find(':') == std::string::npos) return;
  if (auto cached = cached_annotation(coin_)) {
    annotation_ = *cached;
    return;
  }
  std::weak_ptr<QuotePanel> weak = weak_from_this();
  const std::string coin = coin_;
  annotation_task_ = sources_.fetch_annotation(coin, [weak, coin](std::optional<AnnotationAnswer> answer) {
    // A missing answer is not cached, so the next refresh or selection asks again.
    if (!answer || answer->first != coin) return;
    {
      // The answer is stored before the card is checked, so it serves other cards even when this
      // one has gone or moved on. The inner scope releases the mutex before the host is called.
      auto& c = annotation_cache();
      std::lock_guard lock(c.mu);
      c.entries.insert_or_assign(coin, answer->second);
    }
    auto self = weak.lock();
    if (!self || self->coin_ != coin) return;
    self->annotation_ = answer->second;
    self->host_.repaint();
  });
}

void QuotePanel::apply_ctx(std::optional<QuoteAnswer> answer) {
  if (!answer) {
    load_state_ = 2;
    status_ = t("q_status_err");
    host_.repaint();
    return;
  }
  // An answer for another coin, error or snapshot, changes neither status nor figures. Failures
  // for this coin leave the last snapshot in place.
  if (answer->first != coin_) return;
  if (auto* err = std::get_if<std::string>(&answer->second)) {
    load_state_ = 2;
    status_ = t(*err == "not_found" ? "q_not_found" : "q_status_err");
    host_.repaint();
    return;
  }
  auto snap = std::get<QuoteSnapshot>(std::move(answer->second));
  if (provider_) snap.venue = *provider_;
  // The range comes from the slower candle loop. A pair that arrived before the first quote is
  // used once; after that each new snapshot inherits the range of the previous one for the same
  // coin.
  if (pending_high_low_) {
    snap.high_24h = pending_high_low_->first;
    snap.low_24h = pending_high_low_->second;
    pending_high_low_.reset();
  } else if (snapshot_ && snapshot_->coin == snap.coin) {
    snap.high_24h = snapshot_->high_24h;
    snap.low_24h = snapshot_->low_24h;
  }
  snapshot_ = std::move(snap);
  load_state_ = 1;
  status_ = t("q_status_ok");
  host_.repaint();
}

void QuotePanel::apply_candle(std::optional<HighLowAnswer> answer) {
  if (!answer || !answer->second || answer->first != coin_) return;
  if (!snapshot_ || snapshot_->coin != answer->first) {
    // With no snapshot to hold it yet, the pair waits here for apply_ctx.
    pending_high_low_ = *answer->second;
  } else {
    snapshot_->high_24h = answer->second->first;
    snapshot_->low_24h = answer->second->second;
  }
  host_.repaint();
}

// ---- view values ---------------------------------------------------------------------------

std::string compact_number(double v) {
  if (!std::isfinite(v)) return "—";
  // Negative values fall below both limits and print in full: 15000 gives "1.50万", -20000 gives
  // "-20000.00".
  if (v >= 1e8) return fixed(v / 1e8, 2, false) + "亿";
  if (v >= 1e4) return fixed(v / 1e4, 2, false) + "万";
  return fixed(v, 2, false);
}

std::string change_line(double change, double change_pct) {
  const double a = std::fabs(change);
  // Small moves get more decimals: 0.5 prints as "+0.50000", -50 as "-50.000" and 150 as
  // "+150.00".
  const int dp = a < 1 ? 5 : a < 100 ? 3 : 2;
  return fixed(change, dp, true) + "  " + fixed(change_pct, 2, true) + "%";
}

Tone sign_tone(double v) {
  if (v > 0) return Tone::Up;
  if (v < 0) return Tone::Down;
  return Tone::Muted;
}

std::vector<GridCell> grid_cells(const std::optional<QuoteSnapshot>& s) {
  static constexpr std::string_view kKeys[] = {"q_high", "q_low", "q_prev",    "q_vol",    "q_turnover", "q_avg",
                                               "q_amp",  "q_oi",  "q_premium", "q_maxlev", "q_quote"};
  std::vector<GridCell> cells;
  // Each cell starts as a dash, which is the whole grid when there is no snapshot. The fixed
  // indices below must follow the order of kKeys.
  for (auto k : kKeys) cells.push_back({t(k), "—", Tone::Muted});
  if (!s) return cells;
  const double vol = s->day_base_vlm ? parse_or_zero(*s->day_base_vlm) : 0;
  const double turnover = parse_or_zero(s->day_ntl_vlm);
  cells[0] = {cells[0].label, s->high_24h.value_or("—"), Tone::Text};
  cells[1] = {cells[1].label, s->low_24h.value_or("—"), Tone::Text};
  cells[2] = {cells[2].label, s->prev_day_px, Tone::Text};
  // A missing volume shows a dash, while a given "0" shows "0.00"; both leave `vol` at 0.
  cells[3] = {cells[3].label, s->day_base_vlm ? compact_number(vol) : "—", Tone::Text};
  cells[4] = {cells[4].label, compact_number(turnover), Tone::Text};
  std::string avg = "—";
  // Needs a positive volume to divide by: 250000000 over 2500000 gives "100.00", and 250000000
  // over 500000000 gives "0.500000".
  if (vol > 0) {
    const double a = turnover / vol;
    avg = fixed(a, a >= 1 ? 2 : 6, false);
  }
  cells[5] = {cells[5].label, avg, Tone::Text};
  // The day's range as a percentage of the previous day's price: high 110, low 90 and previous 100
  // give "+20.00%".
  std::string amp = "—";
  if (s->high_24h && s->low_24h && s->prev_day > 0)
    amp = fixed((parse_or_zero(*s->high_24h) - parse_or_zero(*s->low_24h)) / s->prev_day * 100, 2, true) + "%";
  cells[6] = {cells[6].label, amp, Tone::Text};
  cells[7] = {cells[7].label, compact_number(parse_or_zero(s->open_interest)), Tone::Text};
  cells[8] = {cells[8].label, s->premium.value_or("—"), Tone::Muted};
  cells[9] = {cells[9].label, std::to_string(s->max_leverage) + "x", Tone::Gold};
  cells[10] = {cells[10].label, s->quote_unit, Tone::Muted};
  return cells;
}

CardView card_view(const QuotePanel& card, funding_display::FundingDisplayMode mode,
                   const std::optional<std::string>& builtin) {
  CardView v;
  const auto& coin = card.coin();
  const auto colon = coin.rfind(':');
  v.name = colon == std::string::npos ? coin : coin.substr(colon + 1);
  static constexpr std::string_view kPill[] = {"q_loading", "q_live", "q_offline"};
  static constexpr Tone kPillTone[] = {Tone::Muted, Tone::Up, Tone::Down};
  // Indexes both pill tables, so any state above 2 is shown as offline.
  const auto st = std::min<std::uint8_t>(card.load_state(), 2);
  v.pill = t(kPill[st]);
  v.pill_tone = kPillTone[st];
  v.funding_label = t("q_funding") + " · " + funding_display::compact_qualifier(mode);
  const auto& s = card.snapshot();
  // Without a snapshot these fields keep the defaults of CardView.
  if (s) {
    v.chip = s->venue;
    v.change_tone = sign_tone(s->change);
    v.mark = s->mark_px;
    v.change = change_line(s->change, s->change_pct);
    v.reference = t("q_oracle") + " " + s->oracle_px + " · " + t("q_mid") + " " + s->mid_px.value_or("—");
    v.funding_value = funding_display::format_rate(mode, s->funding_rate);
    v.funding_tone = sign_tone(s->funding_rate);
  }
  v.grid = grid_cells(s);
  // The built-in text wins over the fetched annotation.
  if (builtin)
    v.description = builtin;
  else if (card.annotation())
    v.description = card.annotation();
  return v;
}

}  // namespace quillmarch::market_quote
