/*
 * Keeps the same window in two forms: a ring in arrival order, which tells what to evict, and an
 * ascending list, which answers rank queries. They change together: a usable value in the ring has
 * exactly one entry in the list, while an unusable one only takes up a ring slot.
 */
#include <algorithm>
#include <cmath>

#include <quillmarch/recent_notionals.hpp>

namespace quillmarch::chart_tape {

namespace {

// NaN fails the first comparison, which keeps it out of the sorted list, where it would upset the
// binary searches.
bool is_usable(double n) { return n > 0 && std::isfinite(n); }

}  // namespace

void RecentNotionals::push_back(double notional) {
  if (capacity_ == 0) return;
  if (ring_.empty()) {
    ring_.resize(capacity_);
    sorted_.reserve(capacity_);
  }
  if (size_ == capacity_) {
    const double oldest = ring_[head_];
    // The search lands on an equal value because each usable notional was inserted on arrival;
    // among ties it doesn't matter which one goes.
    if (is_usable(oldest)) sorted_.erase(std::lower_bound(sorted_.begin(), sorted_.end(), oldest));
    ring_[head_] = notional;
    head_ = (head_ + 1) % capacity_;
  } else {
    ring_[(head_ + size_) % capacity_] = notional;
    ++size_;
  }
  if (is_usable(notional)) sorted_.insert(std::upper_bound(sorted_.begin(), sorted_.end(), notional), notional);
}

void RecentNotionals::assign(std::size_t count, double notional) {
  clear();
  for (std::size_t i = 0; i < std::min(count, capacity_); ++i) push_back(notional);
}

void RecentNotionals::clear() {
  head_ = 0;
  size_ = 0;
  sorted_.clear();
}

std::vector<double> RecentNotionals::in_order() const {
  std::vector<double> out;
  out.reserve(size_);
  for (std::size_t i = 0; i < size_; ++i) out.push_back(ring_[(head_ + i) % capacity_]);
  return out;
}

}  // namespace quillmarch::chart_tape
