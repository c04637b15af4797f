#include <quillmarch/smart_money/fill_map.hpp>

#include <algorithm>
#include <stdexcept>

namespace quillmarch::smart_money::data {

FillMap::FillMap(std::initializer_list<std::pair<std::uint64_t, CompactFill>> fills) {
  for (const auto& [id, fill] : fills) try_emplace(id, fill);
}

void FillMap::const_iterator::next_chunk() { *this = const_iterator(chunks_, chunk_ + 1, 0); }

std::size_t FillMap::chunk_for(std::uint64_t id, std::size_t first) const {
  std::size_t lo = first, hi = chunks_.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (chunks_[mid]->back().id < id)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

FillMap::const_iterator FillMap::find_in(std::size_t c, std::size_t at, std::uint64_t id) const {
  if (c >= chunks_.size()) return end();
  const Chunk& chunk = *chunks_[c];
  const auto p = std::partition_point(chunk.begin() + static_cast<std::ptrdiff_t>(at), chunk.end(),
                                      [id](const Entry& e) { return e.id < id; });
  if (p == chunk.end() || p->id != id) return end();
  return {&chunks_, c, static_cast<std::size_t>(p - chunk.begin())};
}

FillMap::const_iterator FillMap::find(std::uint64_t id) const { return find_in(chunk_for(id), 0, id); }

FillMap::const_iterator FillMap::find_from(const_iterator from, std::uint64_t id) const {
  std::size_t c = from.chunk_, at = from.at_;
  if (c < chunks_.size() && chunks_[c]->back().id < id) {
    // Not in the chunk of `from`: most often in the next one, else searched for past it.
    ++c, at = 0;
    if (c < chunks_.size() && chunks_[c]->back().id < id) c = chunk_for(id, c);
  }
  return find_in(c, at, id);
}

// A chunk another table still holds is copied first (its fills stay shared): the other table
// never sees this one's change. The copy has room for the change, and a chunk still filling up
// room to fill (kChunk): a copy of exactly its size would double on the append that follows, and
// the last chunk is copied on every live fill, so each full chunk was left at twice its size.
FillMap::Chunk& FillMap::writable(std::size_t chunk) {
  auto& c = chunks_.slot(chunk);
  if (c.use_count() != 1) {
    auto copy = std::make_shared<Chunk>();
    copy->reserve(std::max(c->size() + 1, kChunk));
    copy->assign(c->begin(), c->end());
    c = std::move(copy);
  }
  return *c;
}

FillMap::const_iterator FillMap::place(std::uint64_t id, SharedFill fill, bool replace, bool& added) {
  added = false;
  // Loads and live fills come in identity order: the append needs no search.
  std::size_t c = above_all(id) ? chunks_.size() : chunk_for(id);
  if (c == chunks_.size()) {
    // Above every held identity: the last chunk takes it until it is full.
    if (chunks_.empty() || chunks_.back()->size() >= kChunk) {
      auto fresh = std::make_shared<Chunk>();
      fresh->reserve(kChunk);
      chunks_.push_back(std::move(fresh));
    }
    c = chunks_.size() - 1;
    Chunk& last = writable(c);
    last.push_back({id, std::move(fill)});
    ++size_;
    added = true;
    return {&chunks_, c, last.size() - 1};
  }
  {
    const Chunk& held = *chunks_[c];
    const auto p = std::partition_point(held.begin(), held.end(), [id](const Entry& e) { return e.id < id; });
    const auto at = static_cast<std::size_t>(p - held.begin());
    if (p->id == id) {
      if (replace) writable(c)[at].fill = std::move(fill);
      return {&chunks_, c, at};
    }
  }
  Chunk& chunk = writable(c);
  const auto p = std::partition_point(chunk.begin(), chunk.end(), [id](const Entry& e) { return e.id < id; });
  std::size_t at = static_cast<std::size_t>(p - chunk.begin());
  chunk.insert(p, Entry{id, std::move(fill)});
  ++size_;
  added = true;
  if (chunk.size() > 2 * kChunk) {
    const std::size_t half = chunk.size() / 2;
    auto tail = std::make_shared<Chunk>(std::make_move_iterator(chunk.begin() + static_cast<std::ptrdiff_t>(half)),
                                        std::make_move_iterator(chunk.end()));
    chunk.resize(half);
    chunks_.insert(c + 1, std::move(tail));
    if (at >= half) ++c, at -= half;
  }
  return {&chunks_, c, at};
}

const CompactFill& FillMap::at(std::uint64_t id) const {
  const auto it = find(id);
  if (it == end()) throw std::out_of_range("FillMap::at");
  return *it.shared();
}

std::pair<FillMap::const_iterator, bool> FillMap::try_emplace(std::uint64_t id, CompactFill fill) {
  // Looked up first, so that a held identity costs no new fill.
  if (!above_all(id))
    if (auto it = find(id); it != end()) return {it, false};
  bool added = false;
  auto it = place(id, std::make_shared<const CompactFill>(std::move(fill)), false, added);
  return {it, added};
}

std::pair<FillMap::const_iterator, bool> FillMap::insert_or_assign(std::uint64_t id, CompactFill fill) {
  return insert_shared(id, std::make_shared<const CompactFill>(std::move(fill)), true);
}

std::pair<FillMap::const_iterator, bool> FillMap::insert_shared(std::uint64_t id, SharedFill fill, bool replace) {
  bool added = false;
  auto it = place(id, std::move(fill), replace, added);
  return {it, added};
}

std::size_t FillMap::erase(std::uint64_t id) {
  const auto it = find(id);
  if (it == end()) return 0;
  erase(it);
  return 1;
}

FillMap::const_iterator FillMap::erase(const_iterator at) {
  const std::size_t c = at.chunk_;
  Chunk& chunk = writable(c);
  chunk.erase(chunk.begin() + static_cast<std::ptrdiff_t>(at.at_));
  --size_;
  if (chunk.empty()) {
    chunks_.erase(c);
    return {&chunks_, c, 0};
  }
  if (at.at_ == chunk.size()) return {&chunks_, c + 1, 0};
  return {&chunks_, c, at.at_};
}

CompactFill& FillMap::operator[](std::uint64_t id) {
  const auto it = find(id);
  auto own = std::make_shared<CompactFill>(it == end() ? CompactFill{} : *it.shared());
  CompactFill& fill = *own;
  insert_shared(id, std::move(own), true);
  return fill;
}

bool operator==(const FillMap& a, const FillMap& b) {
  if (a.size_ != b.size_) return false;
  // The chunks both hold at the same places from the first on hold the same entries: the walk
  // starts past them.
  const std::size_t p = shared_front(a.chunks_, b.chunks_);
  auto j = b.chunk_start(p);
  for (auto i = a.chunk_start(p); i != a.end(); ++i, ++j) {
    const auto& x = i.shared();
    const auto& y = j.shared();
    if ((*i).first != (*j).first || (x != y && *x != *y)) return false;
  }
  return true;
}

std::pair<bool, FillMap::const_iterator> FillMap::appended_to(const FillMap& older) const {
  const std::size_t n = older.chunks_.size();
  if (n == 0) return {true, begin()};
  if (size_ < older.size_ || chunks_.size() < n) return {false, end()};
  if (shared_front(chunks_, older.chunks_) + 1 < n) return {false, end()};
  const Chunk& mine = *chunks_[n - 1];
  const Chunk& theirs = *older.chunks_[n - 1];
  if (&mine != &theirs) {
    if (mine.size() < theirs.size()) return {false, end()};
    for (std::size_t i = 0; i < theirs.size(); ++i)
      if (mine[i].id != theirs[i].id || mine[i].fill != theirs[i].fill) return {false, end()};
  }
  if (mine.size() > theirs.size()) return {true, const_iterator(&chunks_, n - 1, theirs.size())};
  return {true, const_iterator(&chunks_, n, 0)};
}

}  // namespace quillmarch::smart_money::data
