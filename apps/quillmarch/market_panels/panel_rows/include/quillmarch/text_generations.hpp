#pragma once
// Laid-out texts held while they are drawn (main thread only, as painting is).
//
// Tables repeat their prices, sizes and times from paint to paint, and laying a text out costs
// far more than drawing its glyphs. The texts are kept in two generations: the newer takes a
// text from the older when it is drawn, and each `age` the older goes. A live tape brings new
// times and sizes every second that scroll away soon after; kept by count alone, they piled up
// for as long as the bound let them. A generation that reaches its bound in entries or bytes is
// cleared outright, so the whole stays under twice the bound.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <unordered_map>
#include <utility>

namespace quillmarch::panel_rows {

struct GenerationBounds {
  std::size_t max_entries = 8192;
  std::size_t max_bytes = std::size_t(4) << 20;  // per generation
  std::chrono::steady_clock::duration age = std::chrono::minutes(1);
};

template <class Key, class Value, class Hash>
class TextGenerations {
 public:
  explicit TextGenerations(GenerationBounds bounds = {}) : bounds_(bounds) {}

  // The value held for `key`, or the one `make()` returns, held with the bytes
  // `bytes(key, value)` says it costs.
  template <class Make, class Bytes>
  const Value& get(const Key& key, Make&& make, Bytes&& bytes) {
    if (const auto it = newer_.find(key); it != newer_.end()) return it->second;
    // The clock is asked on a miss only: nothing is added between misses.
    if (std::chrono::steady_clock::now() - since_ >= bounds_.age) next_generation();
    if (newer_.size() >= bounds_.max_entries || newer_bytes_ >= bounds_.max_bytes) {
      newer_.clear();
      newer_bytes_ = 0;
    }
    if (const auto it = older_.find(key); it != older_.end()) {
      const std::size_t b = bytes(it->first, it->second);
      auto node = older_.extract(it);
      older_bytes_ -= std::min(older_bytes_, b);
      newer_bytes_ += b;
      return newer_.insert(std::move(node)).position->second;
    }
    Value v = make();
    newer_bytes_ += bytes(key, v);
    return newer_.emplace(key, std::move(v)).first->second;
  }

  void next_generation() {
    older_.swap(newer_);
    older_bytes_ = newer_bytes_;
    newer_.clear();
    newer_bytes_ = 0;
    since_ = std::chrono::steady_clock::now();
  }
  std::size_t held() const { return newer_.size() + older_.size(); }
  std::size_t held_bytes() const { return newer_bytes_ + older_bytes_; }

 private:
  GenerationBounds bounds_;
  std::unordered_map<Key, Value, Hash> newer_, older_;
  std::size_t newer_bytes_ = 0, older_bytes_ = 0;
  std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
};

}  // namespace quillmarch::panel_rows
