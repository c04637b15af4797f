// The evaluation of the book against one market snapshot.
#include <cmath>
#include <limits>

#include <quillmarch/alerts_data.hpp>

namespace quillmarch::alerts_data {

namespace {

// The value the alert's metric names, or none when the snapshot does not carry its coin.
const double* value_of(const Alert& a, const MarketSnapshot& snap) {
  if (a.metric == AlertMetric::Price) {
    auto it = snap.mids.find(a.coin);
    return it == snap.mids.end() ? nullptr : &it->second;
  }
  auto it = snap.ctx.find(a.coin);
  if (it == snap.ctx.end()) return nullptr;
  return a.metric == AlertMetric::ChangePct ? &it->second.change_pct : &it->second.funding_pct;
}

bool cooldown_over(const Alert& a, std::int64_t now_ms) {
  if (!a.cooldown_secs || !a.triggered_at) return false;
  // In 128 bits: a cooldown read from a hand-edited file may be any 64-bit number, and a
  // clock set back gives a negative difference, which never re-arms.
  const __int128 elapsed = static_cast<__int128>(now_ms) - *a.triggered_at;
  return elapsed >= static_cast<__int128>(*a.cooldown_secs) * 1000;
}

}  // namespace

std::vector<Alert> AlertBook::check(const MarketSnapshot& snapshot, std::int64_t now_ms) {
  std::vector<Alert> fired;
  for (auto& a : alerts) {
    if (!a.armed) {
      if (!cooldown_over(a, now_ms)) continue;
      a.armed = true;
      a.primed = false;
    }
    const double* found = value_of(a, snapshot);
    if (found == nullptr || !std::isfinite(*found)) continue;
    const double v = *found;
    const bool upward = a.op == AlertOp::Above || a.op == AlertOp::AtOrAbove;
    const bool far_side = upward ? v < a.price : v > a.price;
    if (far_side) {
      a.primed = true;
      continue;
    }
    const bool crossing = a.op == AlertOp::Above || a.op == AlertOp::Below;
    if (crossing && !a.primed) continue;
    a.armed = false;
    a.primed = false;
    a.triggered_at = now_ms;
    a.triggered_px = v;
    if (a.fire_count < std::numeric_limits<std::uint32_t>::max()) ++a.fire_count;
    fired.push_back(a);
  }
  return fired;
}

}  // namespace quillmarch::alerts_data
