/*
 * Holds one coin's trades, has them cut into bars and words the texts shown around them. Trades
 * arrive by two paths, a read of the recorded window and a live stream, and meet in one held set.
 * After a change the host is asked to repaint, and the view then pulls bars and texts back out.
 * Callbacks hold the panel weakly, so an answer that comes after its end does nothing.
 */
#include <chrono>
#include <cstdio>

#include <quillmarch/footprint_data.hpp>
#include <quillmarch/nontime_panel.hpp>

namespace quillmarch::nontime_panel {

namespace nb = nontime_bars;

// The last entry wraps to 100 ticks; a kind outside the cycle, such as a volume of 7, goes to 500
// ticks.
BarKind next_kind(const BarKind& kind) {
  static const BarKind kCycle[] = {nb::Ticks{100}, nb::Ticks{500}, nb::Ticks{1000}, nb::Volume{5}, nb::Volume{20}};
  constexpr std::size_t n = std::size(kCycle);
  for (std::size_t i = 0; i < n; ++i)
    if (kCycle[i] == kind) return kCycle[(i + 1) % n];
  return nb::Ticks{500};
}

// Adds eight hours and formats the sum without a zone lookup, so the text is UTC+8 whatever the
// machine's zone: 0 gives 1970/01/01 08:00. Seconds are cut off, not rounded.
std::string format_horizon(std::int64_t ms) {
  using namespace std::chrono;
  const sys_time<milliseconds> t{milliseconds{ms} + hours{8}};
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{floor<minutes>(t - day)};
  char buf[48];
  std::snprintf(buf, sizeof buf, "%d/%02u/%02u %02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()));
  return buf;
}

NonTimePanel::NonTimePanel(std::shared_ptr<NonTimeHost> host, std::shared_ptr<RecordSource> records,
                           std::shared_ptr<TradeSource> trades)
    : host_(std::move(host)), records_(std::move(records)), trades_(std::move(trades)) {}

// Reading and streaming start here and not in the constructor, because weak_from_this gives an
// empty pointer until a shared_ptr owns the object, and the callbacks would then do nothing.
std::shared_ptr<NonTimePanel> NonTimePanel::create(std::shared_ptr<NonTimeHost> host,
                                                   std::shared_ptr<RecordSource> records,
                                                   std::shared_ptr<TradeSource> trades) {
  std::shared_ptr<NonTimePanel> p(new NonTimePanel(std::move(host), std::move(records), std::move(trades)));
  p->reload();
  p->start_stream();
  return p;
}

// A spot coin with 2 size decimals gets 8 - 2 = 6, a perpetual with 4 gets 6 - 4 = 2. The test
// keeps the unsigned subtraction from wrapping.
std::uint32_t NonTimePanel::price_decimals() const {
  const std::uint32_t max = spot_ ? 8 : 6;
  return sz_decimals_ < max ? max - sz_decimals_ : 0;
}

void NonTimePanel::set_market(const MarketSel& sel) {
  sz_decimals_ = sel.sz_decimals;
  spot_ = sel.spot;
  // For the same coin only the price labels can change, so the trades, the read and the stream are
  // left alone.
  if (sel.coin == coin_) {
    host_->repaint();
    return;
  }
  coin_ = sel.coin;
  reload();
  start_stream();
}

void NonTimePanel::reload() {
  held_.reset({}, held_.gaps());  // the stretches stay until the read brings new ones
  error_.reset();
  enrolled_ = host_->enrolled(coin_);
  const std::int64_t now = host_->now_ms();
  // Each answer carries the number of the reload that asked for it, so raising it makes
  // apply_recorded refuse earlier answers, even ones for the same coin.
  const std::uint64_t gen = ++gen_;
  std::weak_ptr<NonTimePanel> weak = weak_from_this();
  load_.reset();
  load_ = records_->load(coin_, now - kWindowMs, now, [weak, gen](Recorded r) {
    if (auto self = weak.lock()) self->apply_recorded(gen, std::move(r));
  });
  host_->repaint();
}

void NonTimePanel::apply_recorded(std::uint64_t gen, Recorded r) {
  if (gen != gen_) return;  // a later reload (another coin, most likely) took its place
  load_.reset();
  // Live trades that arrived while the database was read stay: the read holds the older ones.
  std::vector<Trade> trades = std::move(r.trades);
  // A trade can be in both the read and the live list; the held set keeps it once.
  const std::vector<Trade> live = held_.trades();
  trades.insert(trades.end(), live.begin(), live.end());
  if (r.open_error) {
    error_ = std::move(r.open_error);
    held_.reset(std::move(trades), held_.gaps());  // the stretches and horizon stay as they were
  } else {
    error_ = std::move(r.read_error);
    horizon_ = r.horizon;
    held_.reset(std::move(trades), std::move(r.gaps));
  }
  host_->repaint();
}

void NonTimePanel::start_stream() {
  feed_.reset();  // the old feed ends before the new one opens
  std::weak_ptr<NonTimePanel> weak = weak_from_this();
  feed_ = trades_->trades(coin_, [weak](std::vector<TradesMsg> msgs) {
    if (auto self = weak.lock()) self->apply_batch(std::move(msgs));
  });
}

void NonTimePanel::rebuild() { held_.set_kind(held_.kind()); }

void NonTimePanel::step_kind() {
  held_.set_kind(next_kind(held_.kind()));
  host_->repaint();
}

void NonTimePanel::apply_batch(std::vector<TradesMsg> msgs) {
  bool redraw = false;
  // apply comes first in the expression: the other way round, the first redraw would short-circuit
  // the rest and their trades would be lost.
  for (const auto& m : msgs) redraw = apply(m) || redraw;
  if (redraw) host_->repaint();
}

bool NonTimePanel::apply(const TradesMsg& msg) {
  // A batch of the previous coin can still arrive after a switch and must not mix with the new
  // coin's trades.
  if (msg.coin != coin_) return false;
  if (!msg.result) {
    // A stream error changes only the state; the trades held so far stay on show.
    state_ = StreamState::Error;
    return true;
  }
  state_ = StreamState::Live;
  std::vector<Trade> batch;
  batch.reserve(msg.result->size());
  for (const auto& tr : *msg.result)
    if (auto n = footprint_data::normalize(tr)) batch.push_back(*n);
  held_.add(batch);
  return true;
}

// The order decides which text wins: a read error hides the enrolment notice, and a coin not
// enrolled shows its notice even when trades are held.
std::optional<std::string> NonTimePanel::message() const {
  if (error_) return "读不到录制库：" + *error_;
  if (!enrolled_)
    return "没在录「" + coin_ +
           "」的成交。\n逐笔历史只能自己录（HL 不提供接口）——\n去 DOM 热力图面板点「加录」，然后回来。";
  if (held_.size() == 0) return "正在录「" + coin_ + "」的成交，还没攒够一根 bar。";
  return std::nullopt;
}

std::string NonTimePanel::footer() const {
  if (!horizon_) return "暂无成交记录";
  return "记录自 " + format_horizon(*horizon_) + " 起 · 逐笔历史只有本机录到的这一段（HL 不提供）";
}

std::string NonTimePanel::count_text() const {
  const Bars& b = bars();
  return std::to_string(b.closed.size() + (b.forming ? 1 : 0)) + " 根";
}

std::optional<std::string> NonTimePanel::gap_text() const {
  if (bars().breaks.empty()) return std::nullopt;
  return "⚠ " + std::to_string(bars().breaks.size()) + " 段未录制";
}

std::string NonTimePanel::status_text() const { return coin_ + " · " + nb::label(held_.kind()); }

}  // namespace quillmarch::nontime_panel
