/*
 * Turns stored column keys into the shown set and the column order, and computes the list to store
 * after an edit. An order edit runs through ordered_specs, changes that complete list of 13
 * entries, and ends in persisted_order, so the result has 15 keys whatever the input lacked. Shown
 * sets are filtered through the table instead. No state is kept between calls.
 */
#include <algorithm>
#include <limits>

#include <quillmarch/market_columns.hpp>

namespace quillmarch::market_columns {

namespace {

bool contains(std::span<const std::string> list, std::string_view key) {
  return std::find(list.begin(), list.end(), key) != list.end();
}

// Walks the table and not the list, so the result is in table order, duplicates collapse and
// unknown keys drop out.
Keys spec_keys_in(std::span<const std::string> list) {
  Keys out;
  for (const auto& s : MARKET_COLUMN_SPECS)
    if (contains(list, s.key)) out.emplace_back(s.key);
  return out;
}

}  // namespace

std::optional<MarketColumnSpec> spec_of(std::string_view key) {
  for (const auto& s : MARKET_COLUMN_SPECS)
    if (s.key == key) return s;
  return std::nullopt;
}

Keys visible_keys(const std::optional<Keys>& stored) {
  // An absent setting shows the full table, but a stored empty list is a real choice and shows no
  // column.
  if (!stored) {
    Keys all;
    for (const auto& s : MARKET_COLUMN_SPECS) all.emplace_back(s.key);
    return all;
  }
  return spec_keys_in(*stored);
}

std::vector<MarketColumnSpec> ordered_specs(std::span<const std::string> order) {
  // Relies on "idx" being the table's first entry: it is left out of the sort and put back in
  // front below.
  std::vector<MarketColumnSpec> rest(MARKET_COLUMN_SPECS.begin() + 1, MARKET_COLUMN_SPECS.end());
  if (!order.empty()) {
    auto pos = [&](const MarketColumnSpec& s) {
      auto it = std::find(order.begin(), order.end(), s.key);
      return it == order.end() ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(it - order.begin());
    };
    // Unlisted keys all get the same largest position, and the stable sort then keeps them in
    // table order behind the listed ones.
    std::stable_sort(rest.begin(), rest.end(), [&](const auto& a, const auto& b) { return pos(a) < pos(b); });
  }
  std::vector<MarketColumnSpec> out;
  out.reserve(MARKET_COLUMN_SPECS.size());
  out.push_back(MARKET_COLUMN_SPECS[0]);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

Keys persisted_order(std::span<const MarketColumnSpec> specs) {
  Keys out{"fav", "idx", "name"};
  for (const auto& s : specs)
    if (s.key != "idx") out.emplace_back(s.key);
  return out;
}

Keys moved(std::span<const std::string> order, std::string_view key, std::int64_t step) {
  auto entries = ordered_specs(order);
  const auto n = static_cast<std::int64_t>(entries.size());
  auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& s) { return s.key == key; });
  if (it != entries.end() && key != "idx" && step != 0) {
    const std::int64_t found = it - entries.begin();
    // Saturating add: a huge step must not wrap around.
    std::int64_t target = 0;
    if (step > 0)
      target = found > std::numeric_limits<std::int64_t>::max() - step ? n - 1 : found + step;
    else
      target = std::max<std::int64_t>(0, found + step);
    // The lower bound 1 protects the "idx" slot: "mark" at 1 with step -1 gives 0, is clamped to
    // 1, and nothing moves.
    target = std::clamp<std::int64_t>(target, 1, n - 1);
    if (target != found) std::swap(entries[found], entries[target]);
  }
  return persisted_order(entries);
}

Keys dropped(std::span<const std::string> order, std::string_view dragged, std::string_view target) {
  auto entries = ordered_specs(order);
  auto find = [&](std::string_view k) {
    return std::find_if(entries.begin(), entries.end(), [&](const auto& s) { return s.key == k; }) - entries.begin();
  };
  const auto n = static_cast<std::ptrdiff_t>(entries.size());
  const auto i = find(dragged);
  const auto j = find(target);
  if (i < n && j < n && dragged != "idx" && target != "idx" && i != j) {
    const auto moved_spec = entries[i];
    entries.erase(entries.begin() + i);
    // j was taken before the erase, so the side depends on the direction. By default "mark" is 1
    // and "vlm" 8: dragging mark onto vlm puts it after, and vlm onto mark puts it before. j is at
    // most the shortened size, so the insert stays in range.
    entries.insert(entries.begin() + j, moved_spec);
  }
  return persisted_order(entries);
}

Keys toggled(std::span<const std::string> visible, std::string_view key) {
  if (!spec_of(key)) return Keys(visible.begin(), visible.end());
  Keys copy(visible.begin(), visible.end());
  auto it = std::find(copy.begin(), copy.end(), key);
  if (it != copy.end())
    copy.erase(it);
  else
    copy.emplace_back(key);
  // A key appended above moves to its table place here.
  return spec_keys_in(copy);
}

}  // namespace quillmarch::market_columns
