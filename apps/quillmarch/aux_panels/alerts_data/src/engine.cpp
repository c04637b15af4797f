// The alert engine: the all-mids feed, the on-demand context feed of the perpetuals, and the
// handling of one update (evaluation, save, webhooks, event log, queue).
#include <cmath>
#include <mutex>

#include <channel/asio.hpp>
#include <decimal/decimal.hpp>
#include <hl_wss_allmids/subscription.hpp>
#include <log_sink/log_sink.hpp>
#include <quillmarch/alerts_data.hpp>
#include <quillmarch/event_log.hpp>
#include <quillmarch/feed_runtime_asio.hpp>
#include <quillmarch/market_data.hpp>
#include <quillmarch/market_pulse.hpp>
#include <unicode_text/unicode_text.hpp>

#include "mids_snapshot.hpp"
#include "store_internal.hpp"

namespace quillmarch::alerts_data {

namespace {

namespace fr = feed_runtime;
namespace md = market_data;
using boost::asio::awaitable;

// Texts passed into co_await expressions live here: GCC 12 mishandles a string literal
// converted inside one.
const std::string kChannel = "allMids";

using State = AlertStore::State;

// Loads the perpetuals' list once, then folds each context update into those rows and publishes a
// fresh map in `st.ctx`, which `handle_all_mids` copies. Until the first update is published that
// map is empty, so `check` passes over change and funding alerts.
awaitable<void> ctx_task(State& st, hl_common::Network network) {
  auto perps = md::fetch_perps(network);
  auto first_op = channel::recv(perps);
  auto first = co_await std::move(first_op);
  if (!first) {
    // Clearing the flag lets the next all-mids update that finds such an alert armed start the
    // task again.
    st.ctx_started.store(false);
    co_return;
  }
  if (!*first) {
    log_sink::warn("alerts", "ctx 流 bootstrap 失败：资金费/涨跌幅告警不会触发", {{"error", first->error()}});
    st.ctx_started.store(false);
    co_return;
  }
  md::MarketRows rows = std::move(**first);
  auto feed = md::stream_all_dexs_asset_ctxs(network);
  for (;;) {
    auto next_op = channel::recv(feed);
    auto item = co_await std::move(next_op);
    if (!item) co_return;  // the feed ended: CTX keeps its last values for the run
    if (!*item || !**item) continue;
    md::apply_all_dexs_ctxs(rows, ***item);
    std::unordered_map<std::string, CoinCtx> fresh;
    fresh.reserve(rows.size());
    // Funding arrives as a fraction and alerts compare in percent: 0.0001 becomes 0.01.
    for (const auto& row : rows)
      if (row.kind == md::MarketKind::Perp) fresh[row.name] = CoinCtx{row.change_pct, row.funding * 100.0};
    // The map is built before the lock, which covers only the move and is released at the end of
    // the pass, so it is never held across a `co_await`.
    std::lock_guard lock(st.ctx_m);
    st.ctx = std::move(fresh);
  }
}

void ensure_ctx_stream(State& st, hl_common::Network network) {
  // `exchange` returns the old value, so of several callers only the one that turned the flag on
  // spawns the task.
  if (st.ctx_started.exchange(true)) return;
  fr::spawn([&st, network] { return ctx_task(st, network); });
}

awaitable<void> engine_task(AlertStore& store, hl_common::Network network) {
  for (;;) {
    std::vector<json_io::JsonValue> messages;
    messages.push_back(hl_wss_allmids::allmids_subscription());
    auto sub_op = hl_common::ws::async_subscribe_many(network, std::move(messages), kChannel);
    auto sub = co_await std::move(sub_op);
    if (!sub) {
      log_sink::warn("quillmarch::alerts_data", "allMids 预警订阅失败，5s 后重试", {{"error", sub.error().display()}});
      co_await fr::sleep_for(fr::feed_timing().alert_resubscribe);
      continue;
    }
    hl_common::ws::WsTypedSubscription<hl_wss_allmids::AllMids> typed(std::move(*sub));
    for (;;) {
      auto next_op = hl_common::ws::next(typed);
      auto item = co_await std::move(next_op);
      // No item means the subscription ended: leave the inner loop, close it, wait, and subscribe
      // anew.
      if (!item) break;
      if (!*item) continue;  // an error item, or a message that is not an all-mids record
      store.handle_all_mids(network, (*item)->mids);
    }
    co_await fr::close(std::move(typed.inner()));
    co_await fr::sleep_for(fr::feed_timing().alert_resubscribe);
  }
}

}  // namespace

std::string fired_line(const Alert& alert) {
  std::string line = alert.coin;
  line += ' ';
  line += op_symbol(alert.op);
  line += ' ';
  line += plain_number(alert.price);
  line += " → 触发（当前 ";
  if (alert.triggered_px) line += plain_number(*alert.triggered_px);
  line += "）";
  return line;
}

void AlertStore::handle_all_mids(hl_common::Network network, const hl_wss_allmids::Mids& mids) {
  const std::int64_t now = fr::now_ms();
  // Each text is read once, for the market pulse and for the alerts.
  thread_local std::vector<std::optional<double>> prices;
  prices.clear();
  // Entry i of `prices` belongs to the i-th mid in iteration order, an unusable text included as
  // an empty value, so nothing may be skipped here.
  for (const auto& [coin, text] : mids) prices.push_back(detail::usable_mid(text));
  market_pulse::ingest_read(mids, prices);

  thread_local detail::MidsBuilder builder;
  MarketSnapshot snap;
  builder.build(mids, prices, snap.mids);
  // Hands the map back to this thread's builder on every way out, the early return included.
  // Declared after `snap`, it runs while the map still exists.
  struct Recycle {
    detail::MidsBuilder& builder;
    detail::MidsBuilder::Map& map;
    ~Recycle() { builder.recycle(map); }
  } recycle{builder, snap.mids};

  State& s = *state_;
  bool needs_ctx = false;
  {
    // The book is locked here and again for the check, so it may change between. A funding alert
    // whose cooldown ends on this update is still disarmed here; if no other alert needs the
    // context, `check` re-arms it, finds no value, and the next update evaluates it.
    std::lock_guard lock(s.m);
    for (const auto& a : s.book_locked().alerts)
      if (a.armed && a.metric != AlertMetric::Price) {
        needs_ctx = true;
        break;
      }
  }
  if (needs_ctx) {
    ensure_ctx_stream(s, network);
    std::lock_guard lock(s.ctx_m);
    snap.ctx = s.ctx;
  }

  std::vector<Alert> fired;
  std::optional<PendingSave> pending;
  {
    std::lock_guard lock(s.m);
    fired = s.book_locked().check(snap, now);
    // The text and its sequence number are taken under the same lock as the check, so a racing add
    // or removal is ordered correctly by `save`.
    if (!fired.empty()) pending = s.text_locked();
  }
  if (!pending) return;
  // Saving comes after the lock is released, as it writes a file, and before the webhooks are
  // posted.
  s.save(*pending);
  for (const auto& a : fired) {
    fire_webhook(a, now, a.triggered_px.value_or(0.0));
    event_log::push(event_log::EventLevel::Alert, "alerts", fired_line(a));
  }
  std::lock_guard lock(s.triggered_m);
  s.triggered.insert(s.triggered.end(), fired.begin(), fired.end());
}

void AlertStore::start_engine(hl_common::Network network) {
  fr::spawn([this, network] { return engine_task(*this, network); });
}

std::vector<Alert> AlertStore::take_triggered() {
  std::lock_guard lock(state_->triggered_m);
  return std::exchange(state_->triggered, {});
}

}  // namespace quillmarch::alerts_data
