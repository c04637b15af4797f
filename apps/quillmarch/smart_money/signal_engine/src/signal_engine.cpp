/*
 * Gathers the fills of watched wallets into activities and hands these to a channel without
 * waiting. ingest_fill parses a fill, remembers its identity and appends it to the pending group
 * of its wallet and order; flush_ready picks the groups that are due, and activity_from_fill_group
 * reduces each to an activity or to none. Groups are emitted only when flush_ready is called. A
 * wallet must be seeded by seed_snapshot before its fills are taken, and again after
 * reset_connection. The pending map and its index sets have to change together, as do the seen
 * table and its queue.
 */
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

// Clamped, because a clock that steps back would wrap the unsigned difference and make a fresh
// entry look expired.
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

// An example is "0xab|BTC|7|1700|fill|false|3,9". observed_at_ms and the amounts are left out, so
// the same activity seen at another time still gives the same key.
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
  // The limit above counts bytes, these loops count characters. Stopping the tail at head keeps
  // the halves from sharing bytes. An address comes out like "0x1234…cdef".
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

std::optional<GroupFill> group_fill(const hl_common::types::Fill& f) {
  auto sz = finite_number(f.sz);
  auto px = finite_number(f.px);
  auto sp = finite_number(f.startPosition);
  auto cp = finite_number(f.closedPnl);
  auto fe = finite_number(f.fee);
  if (!sz || !px || !sp || !cp || !fe) return std::nullopt;
  const char side = f.side == "B" ? 'B' : f.side == "A" ? 'A' : 0;
  // Positional: the order has to follow GroupFill's fields, and two swapped doubles would still
  // compile.
  return GroupFill{*sz, *px, *sp, *cp, *fe, f.time, data::fill_identity(f), side};
}

std::optional<ObservedActivity> activity_from_fill_group(const std::string& market_id, const std::string& wallet,
                                                         const std::string& label, std::uint64_t oid,
                                                         const std::vector<hl_common::types::Fill>& fills,
                                                         std::uint64_t observed_at_ms) {
  std::vector<GroupFill> parsed;
  parsed.reserve(fills.size());
  for (const auto& f : fills) {
    auto g = group_fill(f);
    if (!g) return std::nullopt;
    if (g->side == 0 && !f.side.empty()) g->side = '?';  // neither buy nor sell: the group fails
    parsed.push_back(*g);
  }
  return activity_from_fill_group(market_id, wallet, label, oid, parsed, observed_at_ms);
}

// Adds up the fills and spans the position they moved through. Their order does not matter for the
// span: a buy only raises the position, so the lowest start and the highest end bound the group,
// and a sell mirrors this. Buys of 2 from -2 and of 1 from -3 give start -3 and end 0, a closed
// short and so a round.
std::optional<ObservedActivity> activity_from_fill_group(const std::string& market_id, const std::string& wallet,
                                                         const std::string& label, std::uint64_t oid,
                                                         const std::vector<GroupFill>& fills,
                                                         std::uint64_t observed_at_ms) {
  if (fills.empty()) return std::nullopt;
  const char first_side = fills.front().side;
  const bool buy = first_side == 'B';
  if (!buy && first_side != 'A') return std::nullopt;
  double total = 0, notional = 0, pnl = 0, fee = 0;
  std::uint64_t latest = 0;
  double start = 0, end = 0;
  std::vector<std::uint64_t> ids;
  ids.reserve(fills.size());
  for (std::size_t i = 0; i < fills.size(); ++i) {
    const GroupFill& f = fills[i];
    if (buy ? f.side != 'B' : f.side == 'B') return std::nullopt;
    if (f.sz <= 0 || f.px <= 0 || f.time == 0) return std::nullopt;
    total += f.sz;
    notional += f.sz * f.px;
    pnl += f.closed_pnl;
    fee += f.fee;
    latest = std::max(latest, f.time);
    const double from = f.start;
    const double to = buy ? f.start + f.sz : f.start - f.sz;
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
    ids.push_back(f.identity);
  }
  // Finite fills can still sum to infinity, and a product such as 1e-200 * 1e-200 underflows to 0,
  // so the totals are checked again.
  if (!std::isfinite(total) || !std::isfinite(notional) || total <= 0 || notional <= 0) return std::nullopt;
  if (!std::isfinite(pnl) || !std::isfinite(fee) || !std::isfinite(start) || !std::isfinite(end)) return std::nullopt;
  const double avg = notional / total;
  if (!std::isfinite(avg)) return std::nullopt;
  ObservedActivityKind kind = ObservedActivityKind::Fill;
  // A start at zero is tested first, since opening a position is not a round. 0 to 5 is a fill, 5
  // to 0 a round, 2 to -3 a round by the change of sign, and 5 to 2 a plain fill.
  if (std::fabs(start) <= kFlat)
    kind = ObservedActivityKind::Fill;
  else if (std::fabs(end) <= kFlat)
    kind = ObservedActivityKind::Round;
  else if ((start < 0) != (end < 0))
    kind = ObservedActivityKind::Round;
  // Sorted and distinct ids make the event key independent of arrival order. fill_count is taken
  // from the fills instead: identities 9, 3, 9 give ids 3, 9 and a count of 3.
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

std::size_t SignalEngine::SeenTable::probe(SeenKey k) const {
  // Multiplication carries input bits only upward, so the product's low bits mix poorly and are
  // shifted away. The result is just a starting point: callers mask it to the table size and
  // compare id and wallet.
  std::uint64_t h = (k.id ^ (std::uint64_t{k.wallet} << 59)) * 0x9E3779B97F4A7C15ull;
  return static_cast<std::size_t>(h >> 20);
}

// Linear probing that wraps through the mask, which needs a power-of-two size. Erased slots are
// stepped over because the key may lie behind them; an empty slot ends the search. The pointer
// holds only until an insert rebuilds the table.
std::uint64_t* SignalEngine::SeenTable::find(SeenKey k) {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = probe(k) & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.state == 0) return nullptr;
    if (s.state == 1 && s.id == k.id && s.wallet == k.wallet) return &s.seq;
  }
}

bool SignalEngine::SeenTable::insert(SeenKey k, std::uint64_t seq) {
  // Erased slots count towards the 70 percent limit, which keeps some slots empty; without one the
  // search loops would not end. With 1024 slots the 717th use triggers grow, and a table without
  // slots triggers it at once.
  if ((used_ + 1) * 10 >= slots_.size() * 7) grow();
  const std::size_t mask = slots_.size() - 1;
  std::optional<std::size_t> reuse;
  for (std::size_t i = probe(k) & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.state == 0) {
      Slot& target = reuse ? slots_[*reuse] : s;
      if (!reuse) ++used_;
      target = Slot{k.id, seq, k.wallet, 1};
      ++live_;
      return true;
    }
    if (s.state == 2) {
      // Keep looking after an erased slot: the key may be further on, and taking the slot early
      // would store it twice. Reuse leaves used_ alone because the slot is counted already.
      if (!reuse) reuse = i;
    } else if (s.id == k.id && s.wallet == k.wallet) {
      return false;
    }
  }
}

void SignalEngine::SeenTable::erase(SeenKey k) {
  if (slots_.empty()) return;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = probe(k) & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.state == 0) return;
    if (s.state == 1 && s.id == k.id && s.wallet == k.wallet) {
      // Marked, not emptied: an empty slot would end searches for keys stored behind it. used_
      // keeps counting it until the slot is reused or grow runs.
      s.state = 2;
      --live_;
      return;
    }
  }
}

void SignalEngine::SeenTable::grow() {
  // Mostly erased slots: rebuild at the same size; otherwise double.
  std::size_t size = slots_.empty() ? 1024 : slots_.size();
  // Of 1024 slots, 300 live give 2048, while 100 live keep 1024 and only shed the erased ones.
  // Either way the inserts below stay under the load limit, so grow is not entered again.
  if (live_ * 2 >= size / 2) size *= 2;
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(size, Slot{});
  live_ = used_ = 0;
  for (const Slot& s : old)
    if (s.state == 1) insert(SeenKey{s.wallet, s.id}, s.seq);
}

std::expected<SignalEngine, std::string> SignalEngine::make(const WatchRequest& request, std::uint64_t quiet_ms,
                                                            std::uint64_t max_wait_ms) {
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(request.wallets.size());
  for (const auto& w : request.wallets) pairs.emplace_back(w.address, w.label);
  auto checked = WatchRequest::make(request.market_id, pairs);
  if (!checked) return std::unexpected(std::move(checked.error()));
  SignalEngine e;
  e.request_ = std::move(*checked);
  const auto n = static_cast<std::uint32_t>(e.request_.wallets.size());
  e.by_rank_.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) e.by_rank_[i] = i;
  // For addresses c, a, b in request order, by_rank_ becomes 1, 2, 0 and rank_ its inverse 2, 0,
  // 1.
  std::sort(e.by_rank_.begin(), e.by_rank_.end(), [&](std::uint32_t a, std::uint32_t b) {
    return e.request_.wallets[a].address < e.request_.wallets[b].address;
  });
  e.rank_.resize(n);
  for (std::uint32_t r = 0; r < n; ++r) e.rank_[e.by_rank_[r]] = r;
  e.baselined_.assign(e.request_.wallets.size(), false);
  e.quiet_ms_ = quiet_ms;
  e.max_wait_ms_ = max_wait_ms;
  return e;
}

std::optional<std::uint32_t> SignalEngine::wallet_index(std::string_view wallet) const {
  // At most five wallets: comparing in place beats normalizing a copy for every fill.
  const std::string_view a = unicode_text::trim(wallet);
  if (a.size() != 42) return std::nullopt;
  for (std::uint32_t i = 0; i < request_.wallets.size(); ++i)
    if (unicode_text::equal_ascii_nocase(a, request_.wallets[i].address)) return i;
  return std::nullopt;
}

// The sequence advances only when the insert succeeds, so a refused repeat leaves table and queue
// as they were. The table holds the sequence of the newest queue entry for a fill, which
// prune_seen relies on.
bool SignalEngine::remember(std::uint32_t wallet, std::uint64_t id, std::uint64_t now_ms) {
  if (!seen_.insert(SeenKey{wallet, id}, seen_seq_ + 1)) return false;
  ++seen_seq_;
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
  return w && seen_.find(SeenKey{*w, fill_identity}) != nullptr;
}

// The walk stops at the first entry within the window; an age of exactly 3,600,000 ms is kept. A
// fill queued as sequence 5 and again as 9 survives the removal of entry 5, because the table
// holds 9 by then, and goes with entry 9.
void SignalEngine::prune_seen(std::uint64_t now_ms) {
  while (!seen_order_.empty() && since(now_ms, seen_order_.front().seen_at_ms) > kSeenWindowMs) {
    const SeenEntry e = seen_order_.front();
    seen_order_.pop_front();
    // A newer sighting of the same fill keeps it remembered.
    const SeenKey key{e.wallet, e.id};
    if (const auto* seq = seen_.find(key); seq && *seq == e.seq) seen_.erase(key);
  }
}

bool SignalEngine::seed_snapshot(std::string_view wallet, const std::vector<hl_common::types::Fill>& fills,
                                 std::uint64_t now_ms) {
  auto w = wallet_index(wallet);
  if (!w) return false;
  // The next position is taken first because forget_pending invalidates the iterator. Groups are
  // keyed by rank, not by the position in the request.
  for (auto it = pending_.begin(); it != pending_.end();) {
    auto next = std::next(it);
    if (it->first.first == rank_[*w]) forget_pending(it);
    it = next;
  }
  for (const auto& f : fills) {
    if (f.coin != request_.market_id) continue;
    const std::uint64_t id = data::fill_identity(f);
    const SeenKey key{*w, id};
    ++seen_seq_;
    // Unlike in remember, a known fill gets the new sequence and a further queue entry, so its
    // hour starts over.
    if (auto* seq = seen_.find(key))
      *seq = seen_seq_;
    else
      seen_.insert(key, seen_seq_);
    seen_order_.push_back(SeenEntry{*w, now_ms, seen_seq_, id});
  }
  // An empty snapshot counts too: live fills are accepted from here on.
  baselined_[*w] = true;
  prune_seen(now_ms);
  return true;
}

bool SignalEngine::ingest_fill(std::string_view wallet, const hl_common::types::Fill& fill, std::uint64_t now_ms) {
  auto w = wallet_index(wallet);
  if (!w || !baselined_[*w]) return false;
  if (fill.coin != request_.market_id || (fill.side != "A" && fill.side != "B") || fill.time == 0) return false;
  auto g = group_fill(fill);
  if (!g || g->sz <= 0 || g->px <= 0) return false;
  // Last of the checks, so that a fill refused above is not remembered and can still be taken if
  // it arrives again in good form.
  if (!remember(*w, g->identity, now_ms)) return false;
  prune_seen(now_ms);
  const WatchWallet& ww = request_.wallets[*w];
  const PendingKey key{rank_[*w], fill.oid};
  auto [it, inserted] = pending_.try_emplace(key);
  PendingOrder& p = it->second;
  if (inserted) {
    p.label = ww.label;
    p.first_seen_ms = now_ms;
    by_first_.emplace(now_ms, key);
  } else {
    // by_last_ is keyed by time, so the old entry must go before last_seen_ms changes. One left
    // behind would outlive its group, and flush_ready would look up a key that pending_ no longer
    // has.
    by_last_.erase({p.last_seen_ms, key});
  }
  p.fills.push_back(*g);
  p.last_seen_ms = now_ms;
  by_last_.emplace(now_ms, key);
  if (p.fills.size() >= kMaxGroupFills) full_.insert(key);
  return true;
}

// With a quiet time of 1500 and a maximum wait of 10000, a group first seen at 0 and last at 9500
// is not quiet at 10000 but goes out for its wait. A later new fill of the same order starts a new
// group and so can give a second activity.
std::vector<ObservedActivity> SignalEngine::flush_ready(std::uint64_t now_ms) {
  // Ready: quiet long enough (a prefix of by_last_), waiting too long (a prefix of by_first_),
  // or full.
  std::vector<std::pair<std::uint64_t, PendingKey>> ready;
  for (const auto& [last, key] : by_last_) {
    if (since(now_ms, last) < quiet_ms_) break;
    ready.emplace_back(last, key);
  }
  // Groups ready for another reason that are not quiet yet (the quiet ones are listed).
  const std::size_t quiet_count = ready.size();
  auto add_unquiet = [&](const PendingKey& key) {
    const std::uint64_t last = pending_.at(key).last_seen_ms;
    if (since(now_ms, last) < quiet_ms_) ready.emplace_back(last, key);
  };
  for (const auto& [first, key] : by_first_) {
    if (since(now_ms, first) < max_wait_ms_) break;
    add_unquiet(key);
  }
  for (const auto& key : full_) add_unquiet(key);
  if (ready.size() != quiet_count) {
    // A group both full and overdue is listed twice; unique removes only neighbours, so the sort
    // comes first. It also restores the output order after the appends.
    std::sort(ready.begin(), ready.end());
    ready.erase(std::unique(ready.begin(), ready.end()), ready.end());
  }
  std::vector<ObservedActivity> out;
  out.reserve(ready.size());
  for (const auto& [last_seen, key] : ready) {
    auto it = pending_.find(key);
    const std::string& wallet = request_.wallets[by_rank_[key.first]].address;
    auto a =
        activity_from_fill_group(request_.market_id, wallet, it->second.label, key.second, it->second.fills, last_seen);
    // Dropped even when no activity came of it; its fills stay remembered, so a repeat does not
    // bring the group back.
    forget_pending(it);
    if (a) out.push_back(std::move(*a));
  }
  return out;
}

void SignalEngine::forget_pending(std::map<PendingKey, PendingOrder>::iterator it) {
  by_last_.erase({it->second.last_seen_ms, it->first});
  by_first_.erase({it->second.first_seen_ms, it->first});
  full_.erase(it->first);
  pending_.erase(it);
}

// seen_ and seen_order_ are left alone, so a remembered fill sent again after the reconnect is
// still refused as a repeat.
void SignalEngine::reset_connection() {
  std::fill(baselined_.begin(), baselined_.end(), false);
  pending_.clear();
  by_last_.clear();
  by_first_.clear();
  full_.clear();
}

// ---- delivery ---------------------------------------------------------------------------

void buffer_activities(std::deque<ObservedActivity>& queue, std::vector<ObservedActivity> activities) {
  for (auto& a : activities) {
    // A batch of 600 into an empty queue leaves its last 512.
    if (queue.size() >= kActivityBufferCapacity) queue.pop_front();
    queue.push_back(std::move(a));
  }
}

bool offer_status(const UpdateSender& tx, std::optional<MonitorUpdate>& pending, MonitorUpdate update) {
  switch (tx.try_send_keep(update)) {
    // A status kept earlier is older than the one just sent and must not follow it.
    case channel::TrySend::Sent: pending.reset(); return true;
    case channel::TrySend::Full: pending = std::move(update); return true;
    case channel::TrySend::Closed: return false;
  }
  return false;
}

// False means closed; true covers both sent and still waiting. The status goes first so that
// activities do not overtake it.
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
  // No room: the records were moved into update, so they are moved back in the same order for the
  // next call.
  auto& kept = std::get<MonitorActivities>(update).activities;
  queue.assign(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
  return true;
}

}  // namespace quillmarch::smart_money::signal_engine
