#pragma once
// The favourite markets: one process-wide set of row unique ids (MarketRow::uid) behind a
// lock, filled on first use from the settings list "favorites". `toggle` keeps its lock while
// it stores the list, so the settings lock is only ever taken inside the favourite lock.
#include <set>
#include <string>
#include <string_view>

namespace quillmarch::market_favorites {

// Adds or removes the id and stores the whole set (sorted, unique, trimmed by config).
void toggle(std::string_view id);
bool contains(std::string_view id);
// A copy of the set, taken under the lock once per table rebuild.
std::set<std::string, std::less<>> snapshot();

namespace detail {
// Forgets the loaded set so the next use reads the settings again (tests change directories).
void reset_for_tests();
}  // namespace detail

}  // namespace quillmarch::market_favorites
