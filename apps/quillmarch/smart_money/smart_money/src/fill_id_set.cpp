#include <quillmarch/smart_money/fill_id_set.hpp>

#include <algorithm>
#include <iterator>

namespace quillmarch::smart_money::data {

// A set is copied with its snapshot (to exactly its size) before a live fill adds one or two
// identities: growing it by doubling left every copied set at twice its size, 8 bytes a fill and
// set. It grows by an eighth instead, still a constant share of a copy per identity.
void FillIdSet::make_room(std::size_t more) {
  if (ids_.size() + more <= ids_.capacity()) return;
  ids_.reserve(std::max(ids_.size() + more, ids_.size() + ids_.size() / 8 + 16));
}

std::pair<FillIdSet::const_iterator, bool> FillIdSet::insert(std::uint64_t id) {
  if (ids_.empty() || ids_.back() < id) {
    make_room(1);
    ids_.push_back(id);
    return {std::prev(ids_.end()), true};
  }
  auto at = std::lower_bound(ids_.begin(), ids_.end(), id);
  if (*at == id) return {at, false};
  const auto index = at - ids_.begin();
  make_room(1);
  return {ids_.insert(ids_.begin() + index, id), true};
}

FillIdSet::const_iterator FillIdSet::insert(const_iterator hint, std::uint64_t id) {
  const bool fits = (hint == ids_.end() || id < *hint) && (hint == ids_.begin() || *std::prev(hint) < id);
  if (!fits) return insert(id).first;
  const auto index = hint - ids_.cbegin();
  make_room(1);
  return ids_.insert(ids_.cbegin() + index, id);
}

void FillIdSet::add_sorted(const std::vector<std::uint64_t>& more) {
  if (more.empty()) return;
  if (ids_.empty() || ids_.back() < more.front()) {
    make_room(more.size());
    ids_.insert(ids_.end(), more.begin(), more.end());
    return;
  }
  // A set holding exactly `more` lacks none of it: a live wallet's stored identities are its
  // seen ones after nearly every update, and one comparison of the two arrays costs a fraction
  // of the walk below, which took a twentieth of an update over a 20,000-fill history.
  if (more.size() == ids_.size() && std::equal(more.begin(), more.end(), ids_.begin())) return;
  // The identities this set lacks, usually none or a few: only then is the array rebuilt.
  std::vector<std::uint64_t> lacking;
  std::set_difference(more.begin(), more.end(), ids_.begin(), ids_.end(), std::back_inserter(lacking));
  if (lacking.empty()) return;
  if (ids_.back() < lacking.front()) {
    make_room(lacking.size());
    ids_.insert(ids_.end(), lacking.begin(), lacking.end());
    return;
  }
  std::vector<std::uint64_t> merged;
  merged.reserve(ids_.size() + lacking.size());
  std::merge(ids_.begin(), ids_.end(), lacking.begin(), lacking.end(), std::back_inserter(merged));
  ids_ = std::move(merged);
}

}  // namespace quillmarch::smart_money::data
