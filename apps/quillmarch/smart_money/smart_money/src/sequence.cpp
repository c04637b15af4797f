// Ordering of one coin's fills into a chain of position changes.
//
// Inside one millisecond the next fill is the one that continues the running position
// (smallest trade id, then the earliest place in the group), else a chain head (flat start
// first), else the smallest trade id. A picked fill leaves the group by swap-remove: the
// group's last fill takes its place, which the later "earliest place" tie-breaks see.
//
// Scanning the group for every pick costs up to cubic time in the group's size. Here a
// segment tree over the group's fills sorted by start position answers each pick in
// O(log n): the fills that continue a position form one contiguous range of that order, and
// each node keeps the best (trade id, place) key of its fills and, for chain heads, the
// smallest count of other fills ending at the fill's start together with the best head key
// among the fills that reach it. Groups of a few dozen fills (nearly all of them) skip the
// tree: a direct scan with a running count per fill is quadratic, and cheaper at that size.
#include "sequence.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <quillmarch/smart_money/rounds.hpp>

#include "numbers.hpp"

namespace quillmarch::smart_money::data {

namespace {

struct Key {
  std::uint64_t a = std::numeric_limits<std::uint64_t>::max();  // flat-first rank for heads, else 0
  std::uint64_t tid = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t pos = std::numeric_limits<std::uint64_t>::max();
  std::uint32_t slot = 0;  // index in start order
  bool operator<(const Key& o) const {
    if (a != o.a) return a < o.a;
    if (tid != o.tid) return tid < o.tid;
    return pos < o.pos;
  }
};

constexpr std::int64_t kDead = std::numeric_limits<std::int64_t>::max() / 4;

class GroupTree {
 public:
  // `fills` are the group's fills sorted by start; `pos` their places in the group.
  GroupTree(const std::vector<const CompactFill*>& fills, const std::vector<std::uint64_t>& pos,
            const std::vector<std::int64_t>& counts)
      : n_(fills.size()) {
    size_ = 1;
    while (size_ < n_) size_ <<= 1;
    any_.assign(2 * size_, Key{});
    head_.assign(2 * size_, Key{});
    cnt_.assign(2 * size_, kDead);
    lazy_.assign(2 * size_, 0);
    for (std::size_t i = 0; i < n_; ++i) {
      const auto* f = fills[i];
      any_[size_ + i] = Key{0, f->tid, pos[i], static_cast<std::uint32_t>(i)};
      head_[size_ + i] = Key{is_flat(f->start_position) ? 0u : 1u, f->tid, pos[i], static_cast<std::uint32_t>(i)};
      cnt_[size_ + i] = counts[i];
    }
    for (std::size_t i = size_ - 1; i >= 1; --i) pull(i);
  }

  // Best (tid, place) among slots [lo, hi).
  std::optional<std::uint32_t> best_in(std::size_t lo, std::size_t hi) {
    Key k = query(1, 0, size_, lo, hi);
    if (k.tid == std::numeric_limits<std::uint64_t>::max() && k.pos == std::numeric_limits<std::uint64_t>::max())
      return std::nullopt;
    return k.slot;
  }
  std::optional<std::uint32_t> best_head() const {
    if (cnt_[1] != 0) return std::nullopt;
    return head_[1].slot;
  }
  std::uint32_t best_any() const { return any_[1].slot; }
  void add_count(std::size_t lo, std::size_t hi, std::int64_t d) { add(1, 0, size_, lo, hi, d); }
  void kill(std::size_t slot) {
    set_leaf(slot, [](GroupTree& t, std::size_t leaf) {
      t.any_[leaf] = Key{};
      t.head_[leaf] = Key{};
      t.cnt_[leaf] = kDead;
    });
  }
  void move(std::size_t slot, std::uint64_t pos) {
    set_leaf(slot, [pos](GroupTree& t, std::size_t leaf) {
      t.any_[leaf].pos = pos;
      t.head_[leaf].pos = pos;
    });
  }

 private:
  void pull(std::size_t i) {
    const std::size_t l = 2 * i, r = 2 * i + 1;
    any_[i] = std::min(any_[l], any_[r]);
    const std::int64_t cl = cnt_[l], cr = cnt_[r];
    if (cl < cr) {
      cnt_[i] = cl;
      head_[i] = head_[l];
    } else if (cr < cl) {
      cnt_[i] = cr;
      head_[i] = head_[r];
    } else {
      cnt_[i] = cl;
      head_[i] = std::min(head_[l], head_[r]);
    }
    cnt_[i] += lazy_[i];
  }
  void apply(std::size_t i, std::int64_t d) {
    cnt_[i] += d;
    lazy_[i] += d;
  }
  void push(std::size_t i) {
    if (lazy_[i] != 0) {
      apply(2 * i, lazy_[i]);
      apply(2 * i + 1, lazy_[i]);
      lazy_[i] = 0;
    }
  }
  void recompute(std::size_t i) {
    // pull() adds lazy_[i]; after push() it is 0.
    pull(i);
  }
  Key query(std::size_t i, std::size_t l, std::size_t r, std::size_t lo, std::size_t hi) const {
    if (hi <= l || r <= lo) return Key{};
    if (lo <= l && r <= hi) return any_[i];
    const std::size_t m = (l + r) / 2;
    return std::min(query(2 * i, l, m, lo, hi), query(2 * i + 1, m, r, lo, hi));
  }
  void add(std::size_t i, std::size_t l, std::size_t r, std::size_t lo, std::size_t hi, std::int64_t d) {
    if (hi <= l || r <= lo) return;
    if (lo <= l && r <= hi) {
      apply(i, d);
      return;
    }
    push(i);
    const std::size_t m = (l + r) / 2;
    add(2 * i, l, m, lo, hi, d);
    add(2 * i + 1, m, r, lo, hi, d);
    recompute(i);
  }
  template <class F>
  void set_leaf(std::size_t slot, F f) {
    // Push lazies down along the path, change the leaf, pull back up.
    std::size_t depth = 0;
    while ((std::size_t{1} << depth) < size_) ++depth;
    const std::size_t leaf = size_ + slot;
    for (std::size_t d = depth; d >= 1; --d) push(leaf >> d);
    f(*this, leaf);
    for (std::size_t i = leaf >> 1; i >= 1; i >>= 1) recompute(i);
  }

  std::size_t n_;
  std::size_t size_;
  std::vector<Key> any_;
  std::vector<Key> head_;
  std::vector<std::int64_t> cnt_;
  std::vector<std::int64_t> lazy_;
};

// Slots [lo, hi) of the sorted starts within 1e-6 of `x` (the same test as |s - x| <= 1e-6).
std::pair<std::size_t, std::size_t> matching_range(const std::vector<double>& starts, double x) {
  if (!std::isfinite(x)) return {0, 0};
  auto lo = std::partition_point(starts.begin(), starts.end(),
                                 [x](double s) { return s < x && !(std::fabs(s - x) <= kChainEps); });
  auto hi = std::partition_point(lo, starts.end(), [x](double s) { return s <= x || std::fabs(s - x) <= kChainEps; });
  return {static_cast<std::size_t>(lo - starts.begin()), static_cast<std::size_t>(hi - starts.begin())};
}

void sequence_group(std::vector<const CompactFill*> group, std::optional<double>& running,
                    std::vector<SequenceStep>& out) {
  const std::size_t n = group.size();
  // Slot order: by start position (total order), ties by place in the group.
  std::vector<std::uint32_t> order(n);
  for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return total_less(group[a]->start_position, group[b]->start_position);
  });
  std::vector<const CompactFill*> by_slot(n);
  std::vector<double> starts(n);
  std::vector<std::uint64_t> pos(n);
  std::vector<std::uint32_t> slot_of_place(n);  // current place in the group -> slot
  for (std::uint32_t s = 0; s < n; ++s) {
    by_slot[s] = group[order[s]];
    starts[s] = by_slot[s]->start_position;
    pos[s] = order[s];
    slot_of_place[order[s]] = s;
  }
  // counts[s]: other fills of the group that end where fill s starts.
  std::vector<std::int64_t> diff(n + 1, 0);
  std::vector<std::pair<std::size_t, std::size_t>> end_range(n);
  for (std::uint32_t s = 0; s < n; ++s) {
    const double end = starts[s] + signed_size(by_slot[s]->side, by_slot[s]->sz);
    end_range[s] = matching_range(starts, end);
    diff[end_range[s].first] += 1;
    diff[end_range[s].second] -= 1;
  }
  std::vector<std::int64_t> counts(n);
  std::int64_t acc = 0;
  for (std::uint32_t s = 0; s < n; ++s) {
    acc += diff[s];
    counts[s] = acc;
    if (end_range[s].first <= s && s < end_range[s].second) counts[s] -= 1;  // its own end
  }
  GroupTree tree(by_slot, pos, counts);
  std::size_t size = n;
  while (size > 0) {
    std::optional<std::uint32_t> pick;
    if (running) {
      auto [lo, hi] = matching_range(starts, *running);
      if (lo < hi) pick = tree.best_in(lo, hi);
    }
    if (!pick) pick = tree.best_head();
    if (!pick) pick = tree.best_any();
    const std::uint32_t slot = *pick;
    const CompactFill& f = *by_slot[slot];
    // Swap-remove: the group's last fill moves into the picked fill's place.
    const std::uint64_t place = pos[slot];
    const std::uint64_t last_place = size - 1;
    tree.kill(slot);
    if (place != last_place) {
      const std::uint32_t moved = slot_of_place[last_place];
      pos[moved] = place;
      slot_of_place[place] = moved;
      tree.move(moved, place);
    }
    --size;
    // The picked fill no longer ends anywhere: the fills starting at its end lose one.
    if (end_range[slot].first < end_range[slot].second)
      tree.add_count(end_range[slot].first, end_range[slot].second, -1);
    out.push_back({&f, running, running && std::fabs(f.start_position - *running) > kChainEps});
    running = f.start_position + signed_size(f.side, f.sz);
  }
}

// Groups up to this size are ordered by scanning them directly: no tree to build, and each
// pick looks at a few cache lines.
constexpr std::size_t kSmallGroup = 32;

// The same picks as `sequence_group`, scanning the group for each one; `ends_here[k]` counts
// the other fills of the group that end where fill k starts, and drops as they leave.
void sequence_small_group(const CompactFill* const* first, std::size_t n, std::optional<double>& running,
                          std::vector<SequenceStep>& out) {
  const CompactFill* g[kSmallGroup];
  double start[kSmallGroup];
  double end[kSmallGroup];
  std::uint32_t ends_here[kSmallGroup];
  for (std::size_t k = 0; k < n; ++k) {
    g[k] = first[k];
    start[k] = g[k]->start_position;
    end[k] = start[k] + signed_size(g[k]->side, g[k]->sz);
  }
  // Counted when a pick first needs chain heads; until then picks continue the running
  // position, and the counts over the fills still left are the same then as kept up since.
  bool counted = false;
  std::size_t size = n;
  while (size > 0) {
    std::size_t pick = size;
    if (running) {
      const double r = *running;
      for (std::size_t k = 0; k < size; ++k)
        if (std::fabs(start[k] - r) <= kChainEps && (pick == size || g[k]->tid < g[pick]->tid)) pick = k;
    }
    if (pick == size && !counted) {
      for (std::size_t k = 0; k < size; ++k) {
        std::uint32_t c = 0;
        for (std::size_t m = 0; m < size; ++m)
          if (m != k && std::fabs(end[m] - start[k]) <= kChainEps) ++c;
        ends_here[k] = c;
      }
      counted = true;
    }
    if (pick == size) {
      bool pick_flat = false;
      for (std::size_t k = 0; k < size; ++k) {
        if (ends_here[k] != 0) continue;
        const bool flat = is_flat(start[k]);
        if (pick == size || (flat != pick_flat ? flat : g[k]->tid < g[pick]->tid)) {
          pick = k;
          pick_flat = flat;
        }
      }
    }
    if (pick == size) {
      pick = 0;
      for (std::size_t k = 1; k < size; ++k)
        if (g[k]->tid < g[pick]->tid) pick = k;
    }
    const CompactFill& f = *g[pick];
    const double picked_end = end[pick];
    if (counted)
      for (std::size_t k = 0; k < size; ++k)
        if (k != pick && std::fabs(picked_end - start[k]) <= kChainEps) --ends_here[k];
    // Swap-remove: the group's last fill moves into the picked fill's place.
    const std::size_t last = size - 1;
    g[pick] = g[last];
    start[pick] = start[last];
    end[pick] = end[last];
    ends_here[pick] = ends_here[last];
    size = last;
    out.push_back({&f, running, running && std::fabs(f.start_position - *running) > kChainEps});
    running = f.start_position + signed_size(f.side, f.sz);
  }
}

}  // namespace

std::vector<SequenceStep> sequence_fill_steps(std::vector<const CompactFill*> sorted, std::optional<double> running) {
  // A stable sort by time: (time, input place) keys sort without reaching into the fills,
  // and fills that already come in time order are left as they are.
  const bool in_time_order = std::is_sorted(
      sorted.begin(), sorted.end(), [](const CompactFill* a, const CompactFill* b) { return a->time_ms < b->time_ms; });
  if (!in_time_order) {
    std::vector<std::pair<std::uint64_t, std::size_t>> keys(sorted.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) keys[i] = {sorted[i]->time_ms, i};
    std::sort(keys.begin(), keys.end());
    std::vector<const CompactFill*> by_time(sorted.size());
    for (std::size_t i = 0; i < keys.size(); ++i) by_time[i] = sorted[keys[i].second];
    sorted = std::move(by_time);
  }
  std::vector<SequenceStep> out;
  out.reserve(sorted.size());
  std::size_t i = 0;
  while (i < sorted.size()) {
    std::size_t j = i + 1;
    while (j < sorted.size() && sorted[j]->time_ms == sorted[i]->time_ms) ++j;
    if (j - i == 1) {
      const CompactFill& f = *sorted[i];
      out.push_back({&f, running, running && std::fabs(f.start_position - *running) > kChainEps});
      running = f.start_position + signed_size(f.side, f.sz);
    } else if (j - i <= kSmallGroup) {
      sequence_small_group(sorted.data() + i, j - i, running, out);
    } else {
      sequence_group(std::vector<const CompactFill*>(sorted.begin() + i, sorted.begin() + j), running, out);
    }
    i = j;
  }
  return out;
}

std::vector<SequencedFill> sequence_round_fills(const std::vector<CompactFill>& fills) {
  std::vector<const CompactFill*> ptrs(fills.size());
  for (std::size_t i = 0; i < fills.size(); ++i) ptrs[i] = &fills[i];
  std::vector<SequencedFill> out;
  out.reserve(fills.size());
  for (const SequenceStep& st : sequence_fill_steps(std::move(ptrs)))
    out.push_back({st.expected_start, *st.fill, st.start_mismatch});
  return out;
}

}  // namespace quillmarch::smart_money::data
