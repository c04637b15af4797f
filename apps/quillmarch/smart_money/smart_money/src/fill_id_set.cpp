#include <quillmarch/smart_money/fill_id_set.hpp>

#include <algorithm>
#include <atomic>
#include <iterator>

namespace quillmarch::smart_money::data {

namespace {

// Identities a chunk is cut to: a change copies at most twice this many (16 KB when split).
constexpr std::size_t kChunkIds = 512;

}  // namespace

std::size_t FillIdSet::chunk_for(std::uint64_t id) const {
  const auto it = std::partition_point(chunks_.begin(), chunks_.end(),
                                       [id](const std::shared_ptr<Chunk>& c) { return c->back() < id; });
  return static_cast<std::size_t>(it - chunks_.begin());
}

FillIdSet::const_iterator FillIdSet::find(std::uint64_t id) const {
  const std::size_t c = chunk_for(id);
  if (c == chunks_.size()) return end();
  const Chunk& chunk = *chunks_[c];
  const auto at = std::lower_bound(chunk.begin(), chunk.end(), id);
  if (*at != id) return end();
  return {&chunks_, c, static_cast<std::size_t>(at - chunk.begin())};
}

// A chunk another set holds is copied first: the other set never sees this one's change. The
// last chunk's copy has room to fill up (live fills append there, one copy an update).
FillIdSet::Chunk& FillIdSet::writable(std::size_t c) {
  auto& chunk = chunks_[c];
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

std::pair<FillIdSet::const_iterator, bool> FillIdSet::insert(std::uint64_t id) {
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
    chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(c + 1), std::move(back));
    if (at >= half) ++c, at -= half;
  }
  return {{&chunks_, c, at}, true};
}

void FillIdSet::replace_tail(std::size_t from, const std::vector<std::uint64_t>& ids) {
  for (std::size_t c = from; c < chunks_.size(); ++c) size_ -= chunks_[c]->size();
  chunks_.resize(from);
  for (std::size_t at = 0; at < ids.size(); at += kChunkIds) {
    const std::size_t to = std::min(ids.size(), at + kChunkIds);
    auto chunk = std::make_shared<Chunk>();
    chunk->reserve(to == ids.size() ? kChunkIds : to - at);
    chunk->assign(ids.begin() + static_cast<std::ptrdiff_t>(at), ids.begin() + static_cast<std::ptrdiff_t>(to));
    chunks_.push_back(std::move(chunk));
  }
  size_ += ids.size();
}

void FillIdSet::add_unsorted(std::vector<std::uint64_t> more) {
  if (!std::is_sorted(more.begin(), more.end())) std::sort(more.begin(), more.end());
  more.erase(std::unique(more.begin(), more.end()), more.end());
  add_sorted(more);
}

void FillIdSet::add_sorted(const std::vector<std::uint64_t>& more) {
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

void FillIdSet::insert_all(const FillIdSet& other) {
  if (other.empty() || &other == this) return;
  if (empty()) {
    chunks_ = other.chunks_;
    size_ = other.size_;
    return;
  }
  // The chunks both sets hold at the same places hold the same identities, and every identity
  // past them is above those: only the rest of `other` is looked at, and of this set only the
  // chunks that can hold any of it (most often the last one or none).
  std::size_t p = 0;
  while (p < chunks_.size() && p < other.chunks_.size() && chunks_[p] == other.chunks_[p]) ++p;
  if (p == other.chunks_.size()) return;
  std::vector<std::uint64_t> theirs;
  for (std::size_t c = p; c < other.chunks_.size(); ++c)
    theirs.insert(theirs.end(), other.chunks_[c]->begin(), other.chunks_[c]->end());
  const std::size_t from = std::max(p, chunk_for(theirs.front()));
  std::vector<std::uint64_t> mine;
  for (std::size_t c = from; c < chunks_.size(); ++c) mine.insert(mine.end(), chunks_[c]->begin(), chunks_[c]->end());
  std::vector<std::uint64_t> lacking;
  std::set_difference(theirs.begin(), theirs.end(), mine.begin(), mine.end(), std::back_inserter(lacking));
  // Past the shared chunks both sets then hold the same identities: holding `other`'s chunks
  // makes the next comparison of the two (the stored set takes the seen one's identities after
  // every update) a few pointers.
  if (from == p && mine.size() + lacking.size() == theirs.size()) {
    for (std::size_t c = p; c < chunks_.size(); ++c) size_ -= chunks_[c]->size();
    chunks_.resize(p);
    chunks_.insert(chunks_.end(), other.chunks_.begin() + static_cast<std::ptrdiff_t>(p), other.chunks_.end());
    size_ += theirs.size();
    return;
  }
  if (lacking.empty()) return;
  std::vector<std::uint64_t> merged;
  merged.reserve(mine.size() + lacking.size());
  std::merge(mine.begin(), mine.end(), lacking.begin(), lacking.end(), std::back_inserter(merged));
  replace_tail(from, merged);
}

bool operator==(const FillIdSet& a, const FillIdSet& b) {
  if (a.size_ != b.size_) return false;
  std::size_t p = 0;
  while (p < a.chunks_.size() && p < b.chunks_.size() && a.chunks_[p] == b.chunks_[p]) ++p;
  if (p == a.chunks_.size() && p == b.chunks_.size()) return true;
  return std::equal(a.chunk_start(p), a.end(), b.chunk_start(p), b.end());
}

}  // namespace quillmarch::smart_money::data
