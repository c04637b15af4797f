#include <quillmarch/smart_money/fill_id_set.hpp>

#include <iterator>

namespace quillmarch::smart_money::data {

std::pair<FillIdSet::const_iterator, bool> FillIdSet::insert(std::uint64_t id) {
  if (ids_.empty() || ids_.back() < id) {
    ids_.push_back(id);
    return {std::prev(ids_.end()), true};
  }
  const auto at = std::lower_bound(ids_.begin(), ids_.end(), id);
  if (*at == id) return {at, false};
  return {ids_.insert(at, id), true};
}

FillIdSet::const_iterator FillIdSet::insert(const_iterator hint, std::uint64_t id) {
  const bool fits = (hint == ids_.end() || id < *hint) && (hint == ids_.begin() || *std::prev(hint) < id);
  if (!fits) return insert(id).first;
  return ids_.insert(hint, id);
}

void FillIdSet::add_sorted(const std::vector<std::uint64_t>& more) {
  if (more.empty()) return;
  if (ids_.empty() || ids_.back() < more.front()) {
    ids_.insert(ids_.end(), more.begin(), more.end());
    return;
  }
  // The identities this set lacks, usually none or a few: only then is the array rebuilt.
  std::vector<std::uint64_t> lacking;
  std::set_difference(more.begin(), more.end(), ids_.begin(), ids_.end(), std::back_inserter(lacking));
  if (lacking.empty()) return;
  if (ids_.back() < lacking.front()) {
    ids_.insert(ids_.end(), lacking.begin(), lacking.end());
    return;
  }
  std::vector<std::uint64_t> merged;
  merged.reserve(ids_.size() + lacking.size());
  std::merge(ids_.begin(), ids_.end(), lacking.begin(), lacking.end(), std::back_inserter(merged));
  ids_ = std::move(merged);
}

}  // namespace quillmarch::smart_money::data
