#include <quillmarch/smart_money/fill_id_set.hpp>

#include <algorithm>
#include <atomic>
#include <iterator>

namespace quillmarch::smart_money::data {

template <std::size_t kChunkIds, std::size_t kNear>
void BasicFillIdSet<kChunkIds, kNear>::const_iterator::next_chunk() {
  *this = const_iterator(chunks_, chunk_ + 1, 0);
}

template <std::size_t kChunkIds, std::size_t kNear>
std::size_t BasicFillIdSet<kChunkIds, kNear>::chunk_for(std::uint64_t id) const {
  std::size_t lo = 0, hi = chunks_.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (chunks_[mid]->back() < id)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

template <std::size_t kChunkIds, std::size_t kNear>
typename BasicFillIdSet<kChunkIds, kNear>::const_iterator BasicFillIdSet<kChunkIds, kNear>::find(
    std::uint64_t id) const {
  const std::size_t c = chunk_for(id);
  if (c == chunks_.size()) return end();
  const Chunk& chunk = *chunks_[c];
  const auto at = std::lower_bound(chunk.begin(), chunk.end(), id);
  if (*at != id) return end();
  return {&chunks_, c, static_cast<std::size_t>(at - chunk.begin())};
}

// A chunk another set holds is copied first: the other set never sees this one's change. The
// last chunk's copy has room to fill up (live fills append there, one copy an update).
template <std::size_t kChunkIds, std::size_t kNear>
typename BasicFillIdSet<kChunkIds, kNear>::Chunk& BasicFillIdSet<kChunkIds, kNear>::writable(std::size_t c) {
  auto& chunk = chunks_.slot(c);
  if (chunk.use_count() != 1) {
    auto copy = std::make_shared<Chunk>();
    copy->reserve(std::max(chunk->size() + 1, c + 1 == chunks_.size() ? kChunkIds : std::size_t{0}));
    copy->assign(chunk->begin(), chunk->end());
    chunk = std::move(copy);
  } else {
    // Held here alone: whatever another holder read before letting go comes before the change.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return *chunk;
}

template <std::size_t kChunkIds, std::size_t kNear>
std::pair<typename BasicFillIdSet<kChunkIds, kNear>::const_iterator, bool> BasicFillIdSet<kChunkIds, kNear>::insert(
    std::uint64_t id) {
  if (chunks_.empty() || chunks_.back()->back() < id) {
    if (chunks_.empty() || chunks_.back()->size() >= kChunkIds) {
      auto fresh = std::make_shared<Chunk>();
      fresh->reserve(kChunkIds);
      chunks_.push_back(std::move(fresh));
    }
    Chunk& last = writable(chunks_.size() - 1);
    last.push_back(id);
    ++size_;
    return {{&chunks_, chunks_.size() - 1, last.size() - 1}, true};
  }
  std::size_t c = chunk_for(id);
  const Chunk& held = *chunks_[c];
  std::size_t at = static_cast<std::size_t>(std::lower_bound(held.begin(), held.end(), id) - held.begin());
  if (held[at] == id) return {{&chunks_, c, at}, false};
  Chunk& chunk = writable(c);
  chunk.insert(chunk.begin() + static_cast<std::ptrdiff_t>(at), id);
  ++size_;
  if (chunk.size() > 2 * kChunkIds) {
    // Cut in two, so that a later change copies no more than a chunk's worth.
    const std::size_t half = chunk.size() / 2;
    auto back = std::make_shared<Chunk>(chunk.begin() + static_cast<std::ptrdiff_t>(half), chunk.end());
    chunk.resize(half);
    chunk.shrink_to_fit();
    chunks_.insert(c + 1, std::move(back));
    if (at >= half) ++c, at -= half;
  }
  return {{&chunks_, c, at}, true};
}

template <std::size_t kChunkIds, std::size_t kNear>
void BasicFillIdSet<kChunkIds, kNear>::replace_tail(std::size_t from, const std::vector<std::uint64_t>& ids) {
  for (std::size_t c = from; c < chunks_.size(); ++c) size_ -= chunks_[c]->size();
  chunks_.truncate(from);
  for (std::size_t at = 0; at < ids.size(); at += kChunkIds) {
    const std::size_t to = std::min(ids.size(), at + kChunkIds);
    auto chunk = std::make_shared<Chunk>();
    chunk->reserve(to == ids.size() ? kChunkIds : to - at);
    chunk->assign(ids.begin() + static_cast<std::ptrdiff_t>(at), ids.begin() + static_cast<std::ptrdiff_t>(to));
    chunks_.push_back(std::move(chunk));
  }
  size_ += ids.size();
}

template <std::size_t kChunkIds, std::size_t kNear>
void BasicFillIdSet<kChunkIds, kNear>::add_unsorted(std::vector<std::uint64_t> more) {
  if (!std::is_sorted(more.begin(), more.end())) std::sort(more.begin(), more.end());
  more.erase(std::unique(more.begin(), more.end()), more.end());
  add_sorted(more);
}

template <std::size_t kChunkIds, std::size_t kNear>
void BasicFillIdSet<kChunkIds, kNear>::add_sorted(const std::vector<std::uint64_t>& more) {
  if (more.empty()) return;
  if (chunks_.empty() || chunks_.back()->back() < more.front()) {
    for (const std::uint64_t id : more) insert(id);  // each one at the end
    return;
  }
  // Every identity of `more` is above the chunks before the first that can hold its first one:
  // only the chunks from there on are looked at, and made again if any identity is lacking.
  const std::size_t from = chunk_for(more.front());
  std::vector<std::uint64_t> tail;
  for (std::size_t c = from; c < chunks_.size(); ++c) tail.insert(tail.end(), chunks_[c]->begin(), chunks_[c]->end());
  std::vector<std::uint64_t> lacking;
  std::set_difference(more.begin(), more.end(), tail.begin(), tail.end(), std::back_inserter(lacking));
  if (lacking.empty()) return;
  std::vector<std::uint64_t> merged;
  merged.reserve(tail.size() + lacking.size());
  std::merge(tail.begin(), tail.end(), lacking.begin(), lacking.end(), std::back_inserter(merged));
  replace_tail(from, merged);
}

template <std::size_t kChunkIds, std::size_t kNear>
void BasicFillIdSet<kChunkIds, kNear>::insert_all(const BasicFillIdSet& other) {
  if (other.empty() || &other == this) return;
  if (empty()) {
    chunks_ = other.chunks_;
    size_ = other.size_;
    return;
  }
  // The chunks both sets hold at the same places hold the same identities, and every identity
  // past them is above those: only the rest of `other` is looked at, and of this set only the
  // chunks that can hold any of it (most often the last one or none).
  const std::size_t p = shared_front(chunks_, other.chunks_);
  if (p == other.chunks_.size()) return;
  const std::vector<std::uint64_t> theirs = other.ids_from(p);
  const std::size_t from = std::max(p, chunk_for(theirs.front()));
  if (from == chunks_.size() && from != p) {
    // All above every identity held (a live batch's new ones): they go into the last chunk, as
    // one by one. Cut into chunks of their own, a single identity would take a new chunk's
    // place beside the set and push the older ones into the shared array, copying it.
    for (const std::uint64_t id : theirs) insert(id);
    return;
  }
  const std::vector<std::uint64_t> mine = ids_from(from);
  std::vector<std::uint64_t> lacking;
  std::set_difference(theirs.begin(), theirs.end(), mine.begin(), mine.end(), std::back_inserter(lacking));
  // Past the shared chunks both sets then hold the same identities: holding `other`'s chunks
  // (all of them: those before are the same already) makes the next comparison of the two (the
  // stored set takes the seen one's identities after every update) a few pointers.
  if (from == p && mine.size() + lacking.size() == theirs.size()) {
    chunks_ = other.chunks_;
    size_ = other.size_;
    return;
  }
  if (lacking.empty()) return;
  std::vector<std::uint64_t> merged;
  merged.reserve(mine.size() + lacking.size());
  std::merge(mine.begin(), mine.end(), lacking.begin(), lacking.end(), std::back_inserter(merged));
  replace_tail(from, merged);
}

template <std::size_t kChunkIds, std::size_t kNear>
std::vector<std::uint64_t> BasicFillIdSet<kChunkIds, kNear>::ids_from(std::size_t c) const {
  std::vector<std::uint64_t> out;
  for (; c < chunks_.size(); ++c) out.insert(out.end(), chunks_[c]->begin(), chunks_[c]->end());
  return out;
}

template <std::size_t kChunkIds, std::size_t kNear>
bool BasicFillIdSet<kChunkIds, kNear>::holds_all_of(const BasicFillIdSet& was,
                                                    std::vector<std::uint64_t>& added) const {
  added.clear();
  if (size_ < was.size_) return false;
  const std::size_t p = shared_front(chunks_, was.chunks_);
  const std::vector<std::uint64_t> now = ids_from(p), before = was.ids_from(p);
  // Both ascend: every identity of `before` must be met in `now`, and those of `now` passed
  // over on the way, or after the last, are the added ones.
  auto n = now.begin();
  for (const std::uint64_t id : before) {
    for (; n != now.end() && *n < id; ++n) added.push_back(*n);
    if (n == now.end() || *n != id) return false;
    ++n;
  }
  added.insert(added.end(), n, now.end());
  return true;
}

template <std::size_t kChunkIds, std::size_t kNear>
bool BasicFillIdSet<kChunkIds, kNear>::equals(const BasicFillIdSet& other) const {
  if (size_ != other.size_) return false;
  const std::size_t p = shared_front(chunks_, other.chunks_);
  if (p == chunks_.size() && p == other.chunks_.size()) return true;
  return std::equal(chunk_start(p), end(), other.chunk_start(p), other.end());
}

template <std::size_t kChunkIds, std::size_t kNear>
std::uint64_t BasicFillIdSet<kChunkIds, kNear>::operator[](std::size_t i) const {
  for (std::size_t c = 0;; ++c) {
    const Chunk& chunk = *chunks_[c];
    if (i < chunk.size()) return chunk[i];
    i -= chunk.size();
  }
}

template <std::size_t kChunkIds, std::size_t kNear>
std::size_t BasicFillIdSet<kChunkIds, kNear>::erase(std::uint64_t id) {
  const std::size_t c = chunk_for(id);
  if (c == chunks_.size()) return 0;
  const Chunk& held = *chunks_[c];
  const auto at = std::lower_bound(held.begin(), held.end(), id);
  if (*at != id) return 0;
  const auto i = at - held.begin();
  Chunk& chunk = writable(c);
  chunk.erase(chunk.begin() + i);
  --size_;
  if (chunk.empty()) chunks_.erase(c);
  return 1;
}

template class BasicFillIdSet<512, 4>;
template class BasicFillIdSet<128, 2>;

}  // namespace quillmarch::smart_money::data
