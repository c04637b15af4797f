/*
 * Turns fills into liquidation events and keeps the small state around them. Fills go through
 * LiquidationEvent::from_fill and then a TidDedup, so a repeated trade yields one event for as
 * long as its id is remembered; victim episodes are summed straight from the fills, without that
 * step. Address comparisons and lookup keys ignore ASCII case, while events keep the spelling of
 * the fill. Nothing here locks, so a stateful object must not be used by two threads at once.
 */
#include <algorithm>
#include <cmath>

#include <decimal/decimal.hpp>
#include <hl_liquidations/liquidations.hpp>
#include <unicode_text/unicode_text.hpp>

namespace hl_liquidations {

namespace {

// Unreadable text counts as 0, so a bad price or size gives a zero notional instead of losing the
// fill.
double number_or_zero(std::string_view text) { return decimal::parse_f64(unicode_text::trim(text)).value_or(0.0); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The match is case-sensitive: "Market" becomes Other.
LiquidationMethod method_of(std::string_view m) {
  if (m == "market") return LiquidationMethod::Market;
  if (m == "backstop") return LiquidationMethod::Backstop;
  return LiquidationMethod::Other;
}

}  // namespace

bool same_address(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string lower_address(std::string_view a) {
  std::string out(a);
  for (auto& c : out) c = lower(c);
  return out;
}

std::optional<LiquidationEvent> LiquidationEvent::from_fill(const hl_common::types::Fill& fill,
                                                            std::string_view owner) {
  if (!fill.liquidation) return std::nullopt;
  LiquidationEvent e;
  e.coin = fill.coin;
  e.px = fill.px;
  e.sz = fill.sz;
  e.liquidated_user = fill.liquidation->liquidatedUser;
  e.mark_px = fill.liquidation->markPx;
  e.notional = number_or_zero(fill.px) * number_or_zero(fill.sz);
  e.time = fill.time;
  e.tid = fill.tid;
  e.owner_is_liquidated = same_address(e.liquidated_user, owner);
  e.method = method_of(fill.liquidation->method);
  const std::string_view dir = fill.dir;
  constexpr std::string_view kPrefix = "Liquidated ";
  // "Liquidated Long" has 15 characters and the short form 16, so prefix and suffix cannot
  // overlap; words between them are accepted, as in "Liquidated Cross Long".
  if (dir.size() >= 15 && dir.starts_with(kPrefix) && dir.ends_with("Long")) {
    e.is_short = false;
  } else if (dir.starts_with(kPrefix) && dir.size() > 15 && dir.ends_with("Short")) {
    e.is_short = true;
  } else if (fill.side.size() == 1) {
    // The side decides when the direction text does not. A liquidated owner who buys is closing a
    // short; an owner who is not liquidated and sells has a victim buying back a short. Side "B"
    // with another victim gives true == false, hence a long.
    e.is_short = (lower(fill.side[0]) == 'b') == e.owner_is_liquidated;
  } else {
    e.is_short = !e.owner_is_liquidated;
  }
  return e;
}

bool TidDedup::insert(std::uint64_t tid) {
  if (!ids_.insert(tid).second) return false;
  if (ids_.size() > max_) {
    std::vector<std::uint64_t> all(ids_.begin(), ids_.end());
    std::sort(all.begin(), all.end());
    // With the default bound, 4097 ids leave 4097 - 2048 = 2049. An id that was cut counts as new
    // if it comes again.
    const std::size_t keep = all.size() - all.size() / 2;
    ids_.clear();
    ids_.insert(all.end() - static_cast<std::ptrdiff_t>(keep), all.end());
  }
  return true;
}

std::vector<LiquidationEvent> events_from_fills(const std::vector<hl_common::types::Fill>& fills,
                                                std::string_view owner, TidDedup& dedup) {
  std::vector<LiquidationEvent> out;
  for (const auto& f : fills) {
    auto e = LiquidationEvent::from_fill(f, owner);
    // Only a fill with liquidation details reaches the dedup, so others never use up a trade id.
    if (e && dedup.insert(e->tid)) out.push_back(std::move(*e));
  }
  return out;
}

namespace enrich {

bool EpisodeDedup::is_new(std::string_view user, std::uint64_t time_ms) {
  std::string key = lower_address(user);
  for (const auto& [k, t] : seen_) {
    // Subtracting the smaller time keeps the unsigned difference from wrapping when sightings
    // arrive out of order. A refused sighting is not stored: after 10000, 15000 is refused and
    // 15001 is new.
    const std::uint64_t d = t > time_ms ? t - time_ms : time_ms - t;
    if (k == key && d <= 5000) return false;
  }
  seen_.emplace_back(std::move(key), time_ms);
  if (seen_.size() > cap_) {
    // Insertion order need not be time order, so sort before cutting the oldest; at a cap of 512
    // the 513th entry leaves 257.
    std::stable_sort(seen_.begin(), seen_.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    seen_.erase(seen_.begin(), seen_.begin() + static_cast<std::ptrdiff_t>(cap_ / 2));
  }
  return true;
}

bool EnrichBudget::try_take(Clock::time_point now) {
  // The new window starts at the call that finds the old one expired, not at a multiple of 60 s.
  if (now - window_start_ >= std::chrono::seconds(60)) {
    window_start_ = now;
    taken_ = 0;
  }
  if (taken_ >= max_) return false;
  ++taken_;
  return true;
}

VictimEpisode episode_from_fills(std::string_view user, const std::vector<hl_common::types::Fill>& fills,
                                 std::uint64_t time_ms, std::uint64_t window_ms) {
  VictimEpisode ep;
  ep.user = std::string(user);
  std::map<std::string, double> sums;
  for (const auto& f : fills) {
    if (!f.liquidation || !same_address(f.liquidation->liquidatedUser, user)) continue;
    const std::uint64_t d = f.time > time_ms ? f.time - time_ms : time_ms - f.time;
    if (d > window_ms) continue;
    ++ep.fills;
    sums[f.coin] += number_or_zero(f.px) * number_or_zero(f.sz);
  }
  ep.by_coin.assign(sums.begin(), sums.end());  // coin order first
  // Descending notional; NaN cannot arise (the parser gives finite values), equal ones keep
  // the coin order.
  std::stable_sort(ep.by_coin.begin(), ep.by_coin.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  for (const auto& [c, n] : ep.by_coin) ep.total_notional += n;
  return ep;
}

}  // namespace enrich

namespace scout {

void MakerRanking::observe(const std::vector<hl_wss_trades::Trade>& trades) {
  for (const auto& t : trades) {
    if (t.users.size() < 2) continue;
    // The maker is the taker's counterparty. Any side other than "B" or "b", even an empty one,
    // credits users[0].
    const bool taker_bought = t.side.size() == 1 && lower(t.side[0]) == 'b';
    ++counts_[lower_address(taker_bought ? t.users[1] : t.users[0])];
  }
}

std::vector<std::string> MakerRanking::top(std::size_t n) const {
  std::vector<std::pair<std::string, std::uint32_t>> all(counts_.begin(), counts_.end());  // address order
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < all.size() && i < n; ++i) out.push_back(all[i].first);
  return out;
}

}  // namespace scout

}  // namespace hl_liquidations
