#include <quillmarch/smart_money/signal_engine.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include <decimal/decimal.hpp>
#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money/records.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money::signal_engine {

namespace {

constexpr double kFlat = 1e-9;

std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

std::string fixed(double v, int decimals) {
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(std::min(n, 63))) : std::string();
}

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

ObservedActivitySide from_exchange_side(std::string_view side) {
  std::string s(unicode_text::trim(side));
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (s == "B" || s == "BUY") return ObservedActivitySide::Buy;
  if (s == "A" || s == "SELL") return ObservedActivitySide::Sell;
  return ObservedActivitySide::Unknown;
}

std::string_view kind_name(ObservedActivityKind kind) {
  switch (kind) {
    case ObservedActivityKind::Fill: return "fill";
    case ObservedActivityKind::Round: return "round";
    case ObservedActivityKind::OrderOpened: return "order-opened";
    case ObservedActivityKind::OrderCancelled: return "order-cancelled";
  }
  return "fill";
}

std::string_view side_label(ObservedActivitySide side) {
  switch (side) {
    case ObservedActivitySide::Buy: return "买入";
    case ObservedActivitySide::Sell: return "卖出";
    case ObservedActivitySide::Unknown: return "方向未知";
  }
  return "方向未知";
}

std::string stable_event_key(const ObservedActivity& a) {
  std::string key = unicode_text::ascii_lower(a.wallet);
  key.reserve(key.size() + a.market_id.size() + 64 + a.fill_ids.size() * 12);
  key += '|';
  key += a.market_id;
  key += '|';
  key += std::to_string(a.oid);
  key += '|';
  key += std::to_string(a.event_time_ms);
  key += '|';
  key += kind_name(a.kind);
  key += '|';
  key += a.is_twap ? "true" : "false";
  key += '|';
  if (a.fill_ids.empty()) {
    key += "order";
  } else {
    for (std::size_t i = 0; i < a.fill_ids.size(); ++i) {
      if (i) key += ',';
      key += std::to_string(a.fill_ids[i]);
    }
  }
  return key;
}

std::string detail(const ObservedActivity& a) {
  const std::string market = market_display_name(a.market_id);
  const std::string side(side_label(a.side));
  std::string out = a.label + " · " + market + " · ";
  if (is_trade(a.kind)) {
    if (a.is_twap) out += "TWAP · ";
    out += side + " · " + std::to_string(a.fill_count) + " 笔成交 · 名义金额 " + fixed(a.notional, 2) +
           " · 费后已实现盈亏 " + fixed(a.closed_pnl - a.fee, 2) + " · 手续费 " + fixed(a.fee, 4);
  } else if (!a.is_twap) {
    out += side + " · oid " + std::to_string(a.oid) + " · 委托价 " + fixed(a.price, 6) + " · 委托量 " +
           fixed(a.size, 6) + " · 名义金额 " + fixed(a.notional, 2);
  } else if (a.kind == ObservedActivityKind::OrderOpened) {
    out += "TWAP " + std::to_string(a.oid) + " · " + side + " · 计划量 " + fixed(a.size, 6);
  } else {
    out += "TWAP " + std::to_string(a.oid) + " · " + side + " · 已执行 " + fixed(a.size, 6) + " · 执行均价 " +
           fixed(a.price, 6) + " · 名义金额 " + fixed(a.notional, 2);
  }
  return out;
}

std::optional<double> finite_number(std::string_view text) {
  auto v = decimal::parse_f64(unicode_text::trim(text));
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

std::string short_address(std::string_view text) {
  if (text.size() <= 12) return std::string(text);
  // Cut on character boundaries: six characters from the front, four from the back.
  std::size_t head = 0;
  for (int n = 0; n < 6 && head < text.size(); ++n) {
    ++head;
    while (head < text.size() && is_utf8_continuation(text[head])) ++head;
  }
  std::size_t tail = text.size();
  for (int n = 0; n < 4 && tail > head; ++n) {
    --tail;
    while (tail > head && is_utf8_continuation(text[tail])) --tail;
  }
  return std::string(text.substr(0, head)) + "…" + std::string(text.substr(tail));
}

// ---- fill groups ------------------------------------------------------------------------

std::optional<ObservedActivity> activity_from_fill_group(const std::string& market_id, const std::string& wallet,
                                                         const std::string& label, std::uint64_t oid,
                                                         const std::vector<hl_common::types::Fill>& fills,
                                                         std::uint64_t observed_at_ms) {
  if (fills.empty()) return std::nullopt;
  const std::string& first_side = fills.front().side;
  const bool buy = first_side == "B";
  if (!buy && first_side != "A") return std::nullopt;
  double total = 0, notional = 0, pnl = 0, fee = 0;
  std::uint64_t latest = 0;
  double start = 0, end = 0;
  std::vector<std::uint64_t> ids;
  ids.reserve(fills.size());
  for (std::size_t i = 0; i < fills.size(); ++i) {
    const auto& f = fills[i];
    if (buy ? f.side != "B" : f.side == "B") return std::nullopt;
    auto sz = finite_number(f.sz);
    auto px = finite_number(f.px);
    auto sp = finite_number(f.startPosition);
    auto cp = finite_number(f.closedPnl);
    auto fe = finite_number(f.fee);
    if (!sz || !px || !sp || !cp || !fe || *sz <= 0 || *px <= 0 || f.time == 0) return std::nullopt;
    total += *sz;
    notional += *sz * *px;
    pnl += *cp;
    fee += *fe;
    latest = std::max(latest, f.time);
    const double from = *sp;
    const double to = buy ? *sp + *sz : *sp - *sz;
    if (i == 0) {
      start = from;
      end = to;
    } else if (buy) {
      start = std::min(start, from);
      end = std::max(end, to);
    } else {
      start = std::max(start, from);
      end = std::min(end, to);
    }
    ids.push_back(data::fill_identity(f));
  }
  if (!std::isfinite(total) || !std::isfinite(notional) || total <= 0 || notional <= 0) return std::nullopt;
  if (!std::isfinite(pnl) || !std::isfinite(fee) || !std::isfinite(start) || !std::isfinite(end)) return std::nullopt;
  const double avg = notional / total;
  if (!std::isfinite(avg)) return std::nullopt;
  ObservedActivityKind kind = ObservedActivityKind::Fill;
  if (std::fabs(start) <= kFlat)
    kind = ObservedActivityKind::Fill;
  else if (std::fabs(end) <= kFlat)
    kind = ObservedActivityKind::Round;
  else if ((start < 0) != (end < 0))
    kind = ObservedActivityKind::Round;
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  ObservedActivity a;
  a.market_id = market_id;
  a.wallet = wallet;
  a.label = label;
  a.fill_ids = std::move(ids);
  a.oid = oid;
  a.event_time_ms = latest;
  a.observed_at_ms = observed_at_ms;
  a.fill_count = fills.size();
  a.size = total;
  a.price = avg;
  a.notional = notional;
  a.closed_pnl = pnl;
  a.fee = fee;
  a.is_twap = false;
  a.side = buy ? ObservedActivitySide::Buy : ObservedActivitySide::Sell;
  a.kind = kind;
  return a;
}

// ---- the engine -------------------------------------------------------------------------

std::expected<SignalEngine, std::string> SignalEngine::make(const WatchRequest& request, std::uint64_t quiet_ms,
                                                            std::uint64_t max_wait_ms) {
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(request.wallets.size());
  for (const auto& w : request.wallets) pairs.emplace_back(w.address, w.label);
  auto checked = WatchRequest::make(request.market_id, pairs);
  if (!checked) return std::unexpected(std::move(checked.error()));
  SignalEngine e;
  e.request_ = std::move(*checked);
  for (std::uint32_t i = 0; i < e.request_.wallets.size(); ++i)
    e.wallet_labels_.emplace(e.request_.wallets[i].address, i);
  e.baselined_.assign(e.request_.wallets.size(), false);
  e.quiet_ms_ = quiet_ms;
  e.max_wait_ms_ = max_wait_ms;
  return e;
}

std::optional<std::uint32_t> SignalEngine::wallet_index(std::string_view wallet) const {
  auto a = normalize_wallet_address(wallet);
  if (!a) return std::nullopt;
  auto it = wallet_labels_.find(*a);
  if (it == wallet_labels_.end()) return std::nullopt;
  return it->second;
}

bool SignalEngine::remember(std::uint32_t wallet, std::uint64_t id, std::uint64_t now_ms) {
  auto [it, inserted] = seen_.try_emplace(SeenKey{wallet, id}, 0);
  if (!inserted) return false;
  it->second = ++seen_seq_;
  seen_order_.push_back(SeenEntry{wallet, now_ms, seen_seq_, id});
  return true;
}

bool SignalEngine::record_seen_tid(std::string_view wallet, std::uint64_t fill_identity, std::uint64_t now_ms) {
  auto w = wallet_index(wallet);
  if (!w) return false;
  return remember(*w, fill_identity, now_ms);
}

bool SignalEngine::is_seen(std::string_view wallet, std::uint64_t fill_identity) const {
  auto w = wallet_index(wallet);
  return w && seen_.contains(SeenKey{*w, fill_identity});
}

void SignalEngine::prune_seen(std::uint64_t now_ms) {
  while (!seen_order_.empty() && since(now_ms, seen_order_.front().seen_at_ms) > kSeenWindowMs) {
    const SeenEntry e = seen_order_.front();
    seen_order_.pop_front();
    // A newer sighting of the same fill keeps it remembered.
    if (auto it = seen_.find(SeenKey{e.wallet, e.id}); it != seen_.end() && it->second == e.seq) seen_.erase(it);
  }
}

bool SignalEngine::seed_snapshot(std::string_view wallet, const std::vector<hl_common::types::Fill>& fills,
                                 std::uint64_t now_ms) {
  auto w = wallet_index(wallet);
  if (!w) return false;
  const std::string& address = request_.wallets[*w].address;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->first.wallet == address)
      it = pending_.erase(it);
    else
      ++it;
  }
  for (const auto& f : fills) {
    if (f.coin != request_.market_id) continue;
    const std::uint64_t id = data::fill_identity(f);
    seen_[SeenKey{*w, id}] = ++seen_seq_;
    seen_order_.push_back(SeenEntry{*w, now_ms, seen_seq_, id});
  }
  baselined_[*w] = true;
  prune_seen(now_ms);
  return true;
}

bool SignalEngine::ingest_fill(std::string_view wallet, const hl_common::types::Fill& fill, std::uint64_t now_ms) {
  auto w = wallet_index(wallet);
  if (!w || !baselined_[*w]) return false;
  if (fill.coin != request_.market_id || (fill.side != "A" && fill.side != "B") || fill.time == 0) return false;
  auto sz = finite_number(fill.sz);
  auto px = finite_number(fill.px);
  if (!finite_number(fill.startPosition) || !sz || !px || *sz <= 0 || *px <= 0 || !finite_number(fill.closedPnl) ||
      !finite_number(fill.fee))
    return false;
  if (!remember(*w, data::fill_identity(fill), now_ms)) return false;
  prune_seen(now_ms);
  const WatchWallet& ww = request_.wallets[*w];
  auto [it, inserted] = pending_.try_emplace(OrderKey{ww.address, request_.market_id, fill.oid});
  if (inserted) {
    it->second.label = ww.label;
    it->second.first_seen_ms = now_ms;
  }
  it->second.fills.push_back(fill);
  it->second.last_seen_ms = now_ms;
  return true;
}

std::vector<ObservedActivity> SignalEngine::flush_ready(std::uint64_t now_ms) {
  std::vector<std::pair<std::uint64_t, std::map<OrderKey, PendingOrder>::iterator>> ready;
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    const PendingOrder& p = it->second;
    if (since(now_ms, p.last_seen_ms) >= quiet_ms_ || since(now_ms, p.first_seen_ms) >= max_wait_ms_ ||
        p.fills.size() >= kMaxGroupFills)
      ready.emplace_back(p.last_seen_ms, it);
  }
  // The map walks keys in order, so a stable sort by time keeps (time, key) order.
  std::stable_sort(ready.begin(), ready.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ObservedActivity> out;
  out.reserve(ready.size());
  for (auto& [last_seen, it] : ready) {
    auto a = activity_from_fill_group(it->first.market_id, it->first.wallet, it->second.label, it->first.oid,
                                      it->second.fills, last_seen);
    pending_.erase(it);
    if (a) out.push_back(std::move(*a));
  }
  return out;
}

void SignalEngine::reset_connection() {
  std::fill(baselined_.begin(), baselined_.end(), false);
  pending_.clear();
}

// ---- delivery ---------------------------------------------------------------------------

void buffer_activities(std::deque<ObservedActivity>& queue, std::vector<ObservedActivity> activities) {
  for (auto& a : activities) {
    if (queue.size() >= kActivityBufferCapacity) queue.pop_front();
    queue.push_back(std::move(a));
  }
}

bool offer_status(const UpdateSender& tx, std::optional<MonitorUpdate>& pending, MonitorUpdate update) {
  switch (tx.try_send_keep(update)) {
    case channel::TrySend::Sent: pending.reset(); return true;
    case channel::TrySend::Full: pending = std::move(update); return true;
    case channel::TrySend::Closed: return false;
  }
  return false;
}

bool flush_monitor_updates(const UpdateSender& tx, std::optional<MonitorUpdate>& pending,
                           std::deque<ObservedActivity>& queue) {
  if (pending) {
    switch (tx.try_send_keep(*pending)) {
      case channel::TrySend::Closed: pending.reset(); return false;
      case channel::TrySend::Full: return true;  // no room for activities either
      case channel::TrySend::Sent: pending.reset(); break;
    }
  }
  if (queue.empty()) return !tx.is_closed();
  MonitorUpdate update =
      MonitorActivities{{std::make_move_iterator(queue.begin()), std::make_move_iterator(queue.end())}};
  queue.clear();
  switch (tx.try_send_keep(update)) {
    case channel::TrySend::Sent: return true;
    case channel::TrySend::Closed: return false;
    case channel::TrySend::Full: break;
  }
  auto& kept = std::get<MonitorActivities>(update).activities;
  queue.assign(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
  return true;
}

}  // namespace quillmarch::smart_money::signal_engine
