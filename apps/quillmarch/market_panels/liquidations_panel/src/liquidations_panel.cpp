/*
 * Turns a stream of liquidation messages into stored rows, alerts, a status text and
 * ready-to-paint row values. The source hands batches to apply_batch(), which applies them one by
 * one and then asks the host for a single repaint. User actions change the scope, filter or levels
 * and ask for a repaint as well. The view answers by pulling labels, status and view_rows(), so
 * state must be complete before repaint() is called. Scope and filter limit what is shown and
 * counted, not what is stored or alerted.
 */
#include <algorithm>
#include <cstdio>
#include <type_traits>

#include <channel/channel.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/liquidations_panel.hpp>
#include <quillmarch/panel_feed.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::liquidations_panel {

std::string liq_side_label(bool is_short) { return t(is_short ? "liq_short" : "liq_long"); }

// The unit is chosen from the unrounded value: 1,234,567 gives "1.23M" and 2,500 gives "2.5K",
// while 999.6 stays in the last branch and prints as "1000".
std::string value_text(double v, bool enriched) {
  char buf[64];
  if (v >= 1'000'000)
    std::snprintf(buf, sizeof buf, "%.2fM", v / 1'000'000);
  else if (v >= 1'000)
    std::snprintf(buf, sizeof buf, "%.1fK", v / 1'000);
  else
    std::snprintf(buf, sizeof buf, "%.0f", v);
  return enriched ? std::string(buf) : "≈" + std::string(buf);
}

std::string account_text(std::string_view user) {
  if (user.size() <= 9) return std::string(user);
  // Cut at character boundaries: the text came from outside.
  std::vector<std::size_t> starts;
  // Collects the byte offset where each character starts. A decode result of 0 still advances one
  // byte, so the loop ends on malformed text too.
  for (std::size_t i = 0; i < user.size();) {
    starts.push_back(i);
    char32_t cp;
    const std::size_t n = unicode_text::decode_utf8(user, i, cp);
    i += n ? n : 1;
  }
  // The first check counted bytes, this one counts characters: nine three-byte characters are 27
  // bytes but come back whole. From ten characters on, the first six and last four cannot overlap.
  if (starts.size() < 10) return std::string(user);
  return std::string(user.substr(0, starts[6])) + "…" + std::string(user.substr(starts[starts.size() - 4]));
}

RowView build_row(const LiqRow& r, std::uint64_t now_ms, std::int64_t offset_s, const trade_tape::Levels& levels) {
  RowView v;
  v.time = liquidations_data::fmt_event_time(r.time, now_ms, offset_s);
  v.coin = r.coin;
  if (r.coins > 1) v.more_coins = "+" + std::to_string(r.coins - 1);
  v.side = liq_side_label(r.is_short);
  v.price = r.px;
  v.value = value_text(r.notional, r.enriched);
  v.account = account_text(r.user);
  v.is_short = r.is_short;
  v.enriched = r.enriched;
  v.mine = r.owner_is_liquidated;
  v.backstop = r.method == liquidations_data::LiquidationMethod::Backstop;
  // An own liquidation gets a fixed shade, stronger than every tier's, and its tier stays 0
  // whatever its size.
  if (v.mine) {
    v.shade = 0.32;
  } else {
    // Indexed by tier, so tier_of() must stay within 0 to 4; tier 0 leaves the row unshaded.
    static constexpr double kShade[] = {0, 0.08, 0.14, 0.20, 0.28};
    v.tier = trade_tape::tier_of(r.notional, levels);
    v.shade = kShade[v.tier];
  }
  return v;
}

LiquidationsPanel::LiquidationsPanel(std::shared_ptr<LiqHost> host, std::shared_ptr<LiqSource> source,
                                     std::optional<std::string> own_account)
    : host_(std::move(host)),
      source_(std::move(source)),
      own_account_(std::move(own_account)),
      status_(t("m_status_loading")) {}

std::shared_ptr<LiquidationsPanel> LiquidationsPanel::create(std::shared_ptr<LiqHost> host,
                                                             std::shared_ptr<LiqSource> source,
                                                             std::optional<std::string> own_account) {
  // The constructor is private, which rules out make_shared. The stream starts only once the
  // shared_ptr exists, because weak_from_this() is empty before that.
  std::shared_ptr<LiquidationsPanel> p(
      new LiquidationsPanel(std::move(host), std::move(source), std::move(own_account)));
  p->start_stream();
  return p;
}

void LiquidationsPanel::start_stream() {
  // The old handle is dropped first, so the previous feed ends before its replacement starts.
  feed_.reset();
  std::weak_ptr<LiquidationsPanel> weak = weak_from_this();
  // The panel owns the feed handle, so a strong pointer in the sink could keep both alive in a
  // cycle. With the weak one, a batch arriving after the panel is gone is discarded.
  feed_ = source_->liquidations(own_account_, [weak](std::vector<LiqMsg> msgs) {
    if (auto self = weak.lock()) self->apply_batch(std::move(msgs));
  });
}

void LiquidationsPanel::apply_batch(std::vector<LiqMsg> msgs) {
  if (msgs.empty()) return;
  for (const auto& m : msgs) apply(m);
  host_->repaint();
}

// Own liquidations alert at any size and skip the tier cue; others make a sound from tier 1 up.
// The shown scope and filter play no part here.
void LiquidationsPanel::alert(const LiqRow& r) {
  if (r.owner_is_liquidated) {
    host_->play(sound::CueKind::OwnLiquidation, 0);
    host_->log(true, "★ 本账户被强平", {{"coin", r.coin}, {"side", r.is_short ? "short" : "long"}, {"px", r.px}});
    host_->toast_error(t("liq_self_title") + " · " + r.coin + " " + liq_side_label(r.is_short) + " @ " + r.px);
    return;
  }
  const std::uint8_t tier = trade_tape::tier_of(r.notional, trade_tape::liq_levels());
  if (tier >= 1) host_->play(sound::CueKind::Liquidation, tier);
}

void LiquidationsPanel::apply(const LiqMsg& msg) {
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, liquidations_data::Coverage>) {
          observers_ = m.makers + m.hlp;
          state_ = FeedState::Live;
          host_->log(false, "清算观察者集合就绪（maker 自举自 trades 流，HLP 覆盖 backstop）",
                     {{"makers", std::to_string(m.makers)}, {"hlp", std::to_string(m.hlp)}});
        } else if constexpr (std::is_same_v<M, liquidations_data::Row>) {
          state_ = FeedState::Live;
          // The returns in this branch leave only the visitor lambda, so refresh_status() below
          // still runs.
          if (!m.row) return;
          const LiqRow r = *m.row;
          if (!store_.insert(r)) return;  // merged into an earlier fill: no cue
          const std::int64_t now = host_->wall_ms();
          // A row stamped ahead of the clock counts as fresh, and testing that first keeps the
          // unsigned subtraction from wrapping. With now at 100,000, a row from 40,000 is exactly
          // 60,000 old and still alerts; one from 39,999 does not. A negative clock cannot be
          // compared, so the row alerts.
          const bool fresh = now < 0 || (static_cast<std::uint64_t>(now) <= r.time) ||
                             static_cast<std::uint64_t>(now) - r.time <= static_cast<std::uint64_t>(kFreshMs);
          if (fresh) alert(r);
        } else if constexpr (std::is_same_v<M, liquidations_data::Enriched>) {
          if (m.episode) store_.enrich(m.user, m.time, *m.episode);
        } else if constexpr (std::is_same_v<M, liquidations_data::Error>) {
          // Failed makes the refresh_status() call below return early, which is what keeps this
          // error text in place.
          state_ = FeedState::Failed;
          last_error_ = m.text;
          status_ = t("m_status_err", {{"e", m.text}});
        }
      },
      msg);
  refresh_status();
}

// Starts over with an empty store and a new stream; scope, filter step and last market are kept.
void LiquidationsPanel::refresh() {
  store_ = {};
  state_ = FeedState::Connecting;
  observers_ = 0;
  status_ = t("m_status_loading");
  status_loading_ = true;
  start_stream();
  host_->repaint();
}

void LiquidationsPanel::set_market(const MarketSel& sel) {
  last_market_ = sel.coin;
  // A panel scoped to one coin follows the newly selected market, while one showing all markets
  // only remembers it for scope_click().
  if (scope_) scope_ = sel.coin;
  refresh_status();
  host_->repaint();
}

void LiquidationsPanel::toggle_settings() {
  settings_open_ = !settings_open_;
  levels_note_.clear();
  host_->repaint();
}

// Switches between all markets and the last delivered one. Before any market has been delivered, a
// click leaves the scope at all.
void LiquidationsPanel::scope_click() {
  if (scope_)
    scope_.reset();
  else if (last_market_)
    scope_ = last_market_;
  refresh_status();
  host_->repaint();
}

void LiquidationsPanel::filter_click() {
  // Steps through the thresholds and wraps: from step 4 (500,000), (4 + 1) % 5 returns to 0, which
  // is off.
  filter_step_ = (filter_step_ + 1) % std::size(kFilterSteps);
  refresh_status();
  host_->repaint();
}

// The levels themselves are held by trade_tape; the panel keeps just the returned note, and the
// repaint reads the levels again.
void LiquidationsPanel::apply_levels(const std::array<std::string, 4>& texts) {
  levels_note_ = trade_tape::apply_texts(trade_tape::TierSet::Liquidation, texts);
  host_->repaint();
}

std::array<std::string, 4> LiquidationsPanel::reset_levels() {
  levels_note_ = trade_tape::reset_to_defaults(trade_tape::TierSet::Liquidation);
  host_->repaint();
  return trade_tape::input_texts(trade_tape::kLiqDefaults);
}

bool LiquidationsPanel::passes(const LiqRow& r) const {
  // Written as a negated >= so that a NaN value is rejected even with the filter off. A value
  // equal to the threshold passes.
  if (!(r.notional >= kFilterSteps[filter_step_])) return false;
  return !scope_ || unicode_text::equal_ascii_nocase(r.coin, *scope_);
}

std::size_t LiquidationsPanel::shown_count() const {
  const auto& rows = store_.rows();
  return static_cast<std::size_t>(
      std::count_if(rows.begin(), rows.end(), [this](const LiqRow& r) { return passes(r); }));
}

std::string LiquidationsPanel::scope_label() const { return scope_ ? *scope_ : t("liq_scope_all"); }

std::string LiquidationsPanel::filter_label() const {
  if (filter_step_ == 0) return t("liq_filter_off");
  char buf[32];
  std::snprintf(buf, sizeof buf, "≥%.1fK", kFilterSteps[filter_step_] / 1000);
  return buf;
}

void LiquidationsPanel::refresh_status() {
  if (state_ == FeedState::Failed) return;  // the error stays until a refresh
  // From here on retranslate() recomputes the counts instead of restoring the loading text.
  status_loading_ = false;
  const std::string n = std::to_string(observers_);
  status_ = scope_label() + " · " + std::to_string(shown_count()) + " · " + t("liq_coverage", {{"n", n}});
}

// status_ holds finished text, so each kind of status is rebuilt from its source: the kept error,
// the loading text or the current counts.
void LiquidationsPanel::retranslate() {
  if (state_ == FeedState::Failed)
    status_ = t("m_status_err", {{"e", last_error_}});
  else if (status_loading_)
    status_ = t("m_status_loading");
  else
    refresh_status();
}

// Keeps the store's order and uses the same passes() test as shown_count(), so the painted rows
// and the count in the status agree.
std::vector<RowView> LiquidationsPanel::view_rows(std::uint64_t now_ms, std::int64_t offset_s,
                                                  const trade_tape::Levels& levels) const {
  std::vector<RowView> out;
  for (const auto& r : store_.rows())
    if (passes(r)) out.push_back(build_row(r, now_ms, offset_s, levels));
  return out;
}

namespace {

class LiveSource : public LiqSource {
 public:
  explicit LiveSource(std::function<void(std::function<void()>)> post) : post_(std::move(post)) {}
  TaskHandle liquidations(const std::optional<std::string>& account, Sink sink) override {
    // Each call opens its own stream; the returned handle must be held for as long as batches are
    // wanted.
    return panel_rows::drain_batches(
        post_, liquidations_data::stream_liquidations(hl_common::Network::Mainnet, account), std::move(sink));
  }

 private:
  std::function<void(std::function<void()>)> post_;
};

}  // namespace

std::shared_ptr<LiqSource> live_source(std::function<void(std::function<void()>)> post) {
  return std::make_shared<LiveSource>(std::move(post));
}

}  // namespace quillmarch::liquidations_panel
