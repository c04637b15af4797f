#include "shared_fills.hpp"

#include <array>
#include <memory>
#include <mutex>

namespace quillmarch::smart_money::live {

namespace {

// Enough for the fills of several updates: the panels fold an update within one turn of the
// loop, long before this many newer fills arrive.
constexpr std::size_t kRecent = 256;

struct Recent {
  std::mutex mutex;
  std::array<std::pair<std::uint64_t, std::weak_ptr<const data::CompactFill>>, kRecent> ring{};
  std::size_t next = 0;
};

Recent& recent() {
  static Recent r;
  return r;
}

}  // namespace

data::SharedFill shared_live_fill(std::uint64_t id, data::CompactFill fill) {
  Recent& r = recent();
  std::lock_guard lock(r.mutex);
  // Newest first: the fill another panel has just folded is found at once.
  for (std::size_t k = 1; k <= kRecent; ++k) {
    auto& [held_id, held] = r.ring[(r.next + kRecent - k) % kRecent];
    if (held_id != id) continue;
    if (auto f = held.lock(); f && *f == fill) return f;
  }
  auto made = std::make_shared<const data::CompactFill>(std::move(fill));
  r.ring[r.next] = {id, made};
  r.next = (r.next + 1) % kRecent;
  return made;
}

}  // namespace quillmarch::smart_money::live
