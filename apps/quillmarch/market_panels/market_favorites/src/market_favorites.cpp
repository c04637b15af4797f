/*
 * Keeps the favourite ids in one lazily loaded set, which each public function reaches through
 * store() and uses with the mutex held. A toggle changes the set in memory first and then writes
 * it out whole.
 */
#include <mutex>
#include <optional>
#include <vector>

#include <quillmarch/config.hpp>
#include <quillmarch/market_favorites.hpp>

namespace quillmarch::market_favorites {

namespace {

struct Store {
  std::mutex mu;
  // Empty means not read yet, which differs from a loaded set without favourites.
  std::optional<std::set<std::string, std::less<>>> set;
};

Store& store() {
  static Store s;
  return s;
}

// The caller must hold the mutex, also while it uses the returned reference.
std::set<std::string, std::less<>>& loaded(Store& s) {
  if (!s.set) {
    const auto list = config::favorites();
    s.set.emplace(list.begin(), list.end());
  }
  return *s.set;
}

}  // namespace

void toggle(std::string_view id) {
  auto& s = store();
  std::lock_guard lock(s.mu);
  auto& set = loaded(s);
  if (auto it = set.find(id); it != set.end())
    set.erase(it);
  else
    set.emplace(id);
  config::set_favorites(std::vector<std::string>(set.begin(), set.end()));
}

bool contains(std::string_view id) {
  auto& s = store();
  std::lock_guard lock(s.mu);
  return loaded(s).contains(id);
}

std::set<std::string, std::less<>> snapshot() {
  auto& s = store();
  std::lock_guard lock(s.mu);
  return loaded(s);
}

void detail::reset_for_tests() {
  auto& s = store();
  std::lock_guard lock(s.mu);
  s.set.reset();
}

}  // namespace quillmarch::market_favorites
