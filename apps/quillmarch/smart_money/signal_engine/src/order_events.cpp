/*
 * Turns order updates and TWAP history rows into activities, and feeds batches of TWAP slice fills
 * to a SignalEngine. The two converters keep no state: a row of another market, or with a status
 * that is not reported, gives none. Fill batches depend on the wallet's TwapBaselineState: a
 * snapshot, or any batch while no baseline is ready, becomes the baseline, and other batches are
 * ingested fill by fill. After a reconnect the snapshot is split, so that fills missed in the gap
 * are still reported.
 */
#include <quillmarch/smart_money/order_events.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include <hl_wss_order_updates/subscription.hpp>
#include <hl_wss_user_twap_history/subscription.hpp>
#include <hl_wss_user_twap_slice_fills/subscription.hpp>
#include <quillmarch/smart_money/records.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money::signal_engine {

namespace {

double non_negative_or_zero(std::string_view text) {
  auto v = finite_number(text);
  return v && *v > 0 ? *v : 0.0;
}

// Tests against max - b because a + b itself would wrap: with b = 5, a = max - 3 gives max instead
// of 1.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

std::vector<json_io::JsonValue> auxiliary_subscription_messages(std::string_view wallet) {
  std::vector<json_io::JsonValue> out;
  out.push_back(hl_wss_order_updates::order_updates_subscription(wallet));
  out.push_back(hl_wss_user_twap_slice_fills::user_twap_slice_fills_subscription(wallet));
  out.push_back(hl_wss_user_twap_history::user_twap_history_subscription(wallet));
  return out;
}

std::optional<ObservedActivity> activity_from_order_update(std::string_view market_id, const WatchWallet& wallet,
                                                           const hl_wss_order_updates::OrderUpdate& update,
                                                           std::uint64_t now_ms) {
  if (update.order.coin != market_id) return std::nullopt;
  const std::string status = unicode_text::ascii_lower(unicode_text::trim(update.status));
  ObservedActivityKind kind;
  // Exact match for an open order, substring for a cancelled one: "marginCanceled" is lowered to
  // "margincanceled" and counts, while "filled" gives none.
  if (status == "open")
    kind = ObservedActivityKind::OrderOpened;
  else if (status.find("cancel") != std::string::npos)
    kind = ObservedActivityKind::OrderCancelled;
  else
    return std::nullopt;
  ObservedActivity a;
  a.market_id = std::string(market_id);
  a.wallet = wallet.address;
  a.label = wallet.label;
  a.oid = update.order.oid;
  a.event_time_ms = std::max(update.statusTimestamp, update.order.timestamp);
  a.observed_at_ms = now_ms;
  a.price = non_negative_or_zero(update.order.limitPx);
  a.size = non_negative_or_zero(update.order.sz);
  const double n = a.size * a.price;
  // Two finite factors can still overflow to infinity, as 1e200 * 1e200 does.
  a.notional = std::isfinite(n) ? n : 0.0;
  a.side = from_exchange_side(update.order.side);
  a.kind = kind;
  return a;
}

// Below ten billion the value is taken as seconds: 1'700'000'000 becomes 1'700'000'000'000, which
// as input would stay as it is.
std::uint64_t twap_row_time_ms(std::uint64_t time) { return time < 10'000'000'000ull ? time * 1000 : time; }

std::optional<ObservedActivity> activity_from_twap_history(std::string_view market_id, const WatchWallet& wallet,
                                                           const hl_twap_history::TwapHistoryRow& row,
                                                           std::uint64_t now_ms) {
  if (row.state.coin != market_id) return std::nullopt;
  const std::string status = unicode_text::ascii_lower(unicode_text::trim(row.status.status));
  ObservedActivity a;
  if (status == "activated") {
    auto sz = finite_number(row.state.sz);
    if (!sz) return std::nullopt;
    a.size = std::max(*sz, 0.0);
    a.notional = 0;
    a.kind = ObservedActivityKind::OrderOpened;
  } else if (status == "terminated") {
    auto sz = finite_number(row.state.executedSz);
    auto ntl = finite_number(row.state.executedNtl);
    if (!sz || !ntl) return std::nullopt;
    a.size = std::max(*sz, 0.0);
    a.notional = std::max(*ntl, 0.0);
    a.kind = ObservedActivityKind::OrderCancelled;
  } else {
    return std::nullopt;
  }
  // An executed notional of 100 for size 2 gives an average price of 50. An activated TWAP has
  // notional 0 and so price 0, and a size of 0 must not be divided by.
  a.price = a.size > 0 ? a.notional / a.size : 0.0;
  a.market_id = std::string(market_id);
  a.wallet = wallet.address;
  a.label = wallet.label;
  a.oid = row.twapId;
  a.event_time_ms = std::max(row.state.timestamp, twap_row_time_ms(row.time));
  a.observed_at_ms = now_ms;
  a.is_twap = true;
  a.side = from_exchange_side(row.state.side);
  return a;
}

// The set answers whether a pair is known and order_ gives the oldest to evict, so both must
// change together. A repeat does not renew its place, and an evicted pair counts as new again.
bool EventMemory::remember(std::uint64_t id, ObservedActivityKind kind) {
  if (!set_.emplace(id, kind).second) return false;
  order_.emplace_back(id, kind);
  while (order_.size() > kEventMemory) {
    set_.erase(order_.front());
    order_.pop_front();
  }
  return true;
}

std::size_t apply_twap_fill_batch(SignalEngine& engine, const WatchWallet& wallet, TwapBaselineState& state,
                                  const hl_wss_user_twap_slice_fills::UserTwapSliceFills& message,
                                  std::uint64_t now_ms) {
  auto user = normalize_wallet_address(message.user);
  if (!user || *user != wallet.address) return 0;
  // The engine takes no live fills before a baseline, so the first batch serves as one even
  // without the snapshot flag.
  const bool baseline = message.isSnapshot.value_or(false) || !state.baseline_ready;
  std::optional<std::uint64_t> resume;
  if (baseline) {
    state.baseline_ready = true;
    state.connected_before = true;
    // Taken once: a later snapshot finds no resume time, unless a new one is set, and is seeded
    // silently.
    resume = std::exchange(state.resume_from_ms, std::nullopt);
  }
  std::vector<hl_common::types::Fill> fills;
  fills.reserve(message.twapSliceFills.size());
  for (const auto& s : message.twapSliceFills) fills.push_back(s.fill);
  std::size_t accepted = 0;
  if (!baseline) {
    for (const auto& f : fills) accepted += engine.ingest_fill(wallet.address, f, now_ms) ? 1 : 0;
    return accepted;
  }
  if (!resume) {
    engine.seed_snapshot(wallet.address, fills, now_ms);
    return 0;
  }
  // A reconnect: fills of the gap that were never seen are reported, the rest are the baseline.
  const std::uint64_t lower = std::max(now_ms > kCatchUpBackMs ? now_ms - kCatchUpBackMs : 0, *resume);
  const std::uint64_t upper = saturating_add(now_ms, kCatchUpAheadMs);
  std::vector<hl_common::types::Fill> base;
  std::vector<const hl_common::types::Fill*> missed;
  for (const auto& f : fills) {
    const bool in_gap = f.time >= lower && f.time <= upper;
    if (in_gap && !engine.is_seen(wallet.address, data::fill_identity(f)))
      missed.push_back(&f);
    else
      base.push_back(f);
  }
  // Seed first: ingest_fill refuses a wallet without a baseline, and seed_snapshot drops the
  // wallet's pending groups, which would take the missed fills with them. The missed ones stay out
  // of base because a remembered fill is refused as a repeat.
  engine.seed_snapshot(wallet.address, base, now_ms);
  for (const auto* f : missed) accepted += engine.ingest_fill(wallet.address, *f, now_ms) ? 1 : 0;
  return accepted;
}

}  // namespace quillmarch::smart_money::signal_engine
