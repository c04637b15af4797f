#pragma once
// Non-time bars: a bar closes after a fixed number of trades or a fixed traded size. Trades on
// both sides of an unrecorded stretch never share a bar, and the bar count at each such break
// is kept so a painter can mark it. `HeldTrades` is the bounded trade list a panel keeps: it
// cuts each new trade onto the forming bar instead of cutting everything again, and drops
// whole completed bars from the front once it holds too many trades.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <quillmarch/footprint_data.hpp>
#include <quillmarch/kline_data.hpp>

namespace quillmarch::nontime_bars {

using kline_data::KlineBar;
// id, time, price, size and side of one trade.
using Trade = footprint_data::FootprintTrade;

struct Ticks {
  std::uint32_t count = 0;  // trades per bar
  friend bool operator==(const Ticks&, const Ticks&) = default;
};
struct Volume {
  double size = 0;  // traded size per bar
  friend bool operator==(const Volume&, const Volume&) = default;
};
using BarKind = std::variant<Ticks, Volume>;

// "500 tick"; "25 量" (no decimals from 1 up, the shortest exact decimal below 1: "0.5 量").
std::string label(const BarKind& kind);

// A span (start ms, end ms) in which the recorder holds no trade.
struct Gap {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  friend bool operator==(const Gap&, const Gap&) = default;
};

struct Bars {
  std::vector<KlineBar> closed;
  // For each unrecorded stretch between two trades: the number of closed bars before it.
  std::vector<std::size_t> breaks;
  std::optional<KlineBar> forming;
  friend bool operator==(const Bars&, const Bars&) = default;
};

// Cuts trades given in ascending time. A kind of size that is not a finite number above 0, or
// of count 0, gives no bars.
Bars build(std::span<const Trade> trades, const BarKind& kind, std::span<const Gap> gaps);

// The unrecorded stretches of [from, to] in whole minutes, given the covered minute numbers
// (floor(ms / 60000)); the last stretch ends at the end of to's minute.
std::vector<Gap> gaps_from_covered(std::span<const std::int64_t> covered, std::int64_t from_ms, std::int64_t to_ms);

// The closed bars followed by the forming one.
std::vector<KlineBar> all_bars(const Bars& bars);

namespace detail {
// The stretches ordered by end, with the smallest start of each suffix: a break lies between
// trades at p and t when the first stretch ending after p has a suffix start before t.
struct GapIndex {
  std::vector<std::int64_t> ends;
  std::vector<std::int64_t> min_start;
  explicit GapIndex(std::span<const Gap> gaps = {});
  bool crosses(std::int64_t prev_ms, std::int64_t t_ms) const;
};

// The cut so far: bars, trades per closed bar, trades of the forming bar, the last time cut.
struct Cutter {
  BarKind kind;
  Bars bars;
  std::vector<std::uint32_t> closed_trades;
  std::uint32_t forming_trades = 0;
  std::optional<std::int64_t> prev_ms;
  explicit Cutter(const BarKind& k) : kind(k) {}
  bool valid() const;
  void push(const Trade& t, const GapIndex& gaps);
  // Drops the first n closed bars: what cutting the trades after them from scratch gives.
  void drop_front(std::size_t n);
};
}  // namespace detail

// Trades a panel holds at most.
inline constexpr std::size_t kMaxHeldTrades = 500'000;

// One held trade in 32 bytes instead of a `Trade`'s 40: the side rides in the sign bit of the
// size. A panel holds up to half a million of them for hours, and the deque's 512-byte blocks
// take 16 of these where they took 12 trades, a quarter less memory for the same history.
// Sizes are above 0, so the sign bit is free: any size comes back bit for bit, even a zero or
// a NaN.
struct HeldTrade {
  std::uint64_t tid = 0;
  std::int64_t time_ms = 0;
  double price = 0;
  double signed_size = 0;  // the size, negative when the taker sold

  // Without a branch: sides alternate at random, and a reload packs half a million trades.
  static HeldTrade of(const Trade& t) {
    const std::uint64_t bits =
        (std::bit_cast<std::uint64_t>(t.size) & ~kSignBit) | (static_cast<std::uint64_t>(!t.is_buy) << 63);
    return {t.tid, t.time_ms, t.price, std::bit_cast<double>(bits)};
  }
  Trade trade() const {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(signed_size);
    return {tid, time_ms, price, std::bit_cast<double>(bits & ~kSignBit), (bits & kSignBit) == 0};
  }

 private:
  static constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
};
static_assert(sizeof(HeldTrade) == 32);

// The trades of one coin, each id once, in ascending time, with their bars kept current.
class HeldTrades {
 public:
  explicit HeldTrades(BarKind kind = Ticks{500}, std::size_t max_trades = kMaxHeldTrades);

  // Replaces everything: the trades (sorted by time, a repeated id kept once), the stretches
  // and a fresh cut.
  void reset(std::vector<Trade> trades, std::vector<Gap> gaps);
  // Adds the trades whose ids are not held; returns how many were added. A trade at or after
  // the newest one extends the forming bar; an older one is put in its place and the bars are
  // cut again. Trades older than what was dropped to stay within the bound are not taken.
  std::size_t add(std::span<const Trade> batch);
  // Cuts the held trades again with another kind.
  void set_kind(const BarKind& kind);

  const BarKind& kind() const { return cut_.kind; }
  const Bars& bars() const { return cut_.bars; }
  // A copy of the held trades, oldest first.
  std::vector<Trade> trades() const;
  const std::vector<Gap>& gaps() const { return gaps_; }
  std::size_t size() const { return trades_.size(); }
  // Whether the trade's id is held. A trade's id comes with one time, so only the held trades
  // of that time are looked at: no set of every id is kept.
  bool holds(const Trade& t) const;

 private:
  void recut();
  void trim();

  std::size_t max_trades_;
  std::deque<HeldTrade> trades_;
  std::vector<Gap> gaps_;
  detail::GapIndex index_;
  detail::Cutter cut_;
  std::optional<std::int64_t> floor_ms_;  // time of the oldest trade kept after a drop
};

}  // namespace quillmarch::nontime_bars
