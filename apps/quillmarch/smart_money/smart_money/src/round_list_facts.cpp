#include "round_list_facts.hpp"

#include <algorithm>
#include <utility>

#include "fill_index.hpp"

namespace quillmarch::smart_money::data {

RoundChunkFacts round_chunk_facts(const std::vector<RoundTrip>& rows) {
  RoundChunkFacts f;
  const auto n = static_cast<std::uint32_t>(rows.size());
  // Rows of one interned label share its text's address: grouped by address first (integers
  // sorted), then the groups by text, where only labels holding their own copy of a text meet
  // another group of the same text.
  std::vector<std::pair<const char*, std::uint32_t>> by_address;
  by_address.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const RoundTrip& r = rows[i];
    f.twap_summary = f.twap_summary || r.twap_summary;
    f.any_owned = f.any_owned || r.coin.owned();
    if (r.is_open) f.open_at.push_back(i);
    if (i > 0 && round_key_less(r, rows[i - 1])) f.in_order = false;
    by_address.emplace_back(r.coin.data(), i);
  }
  std::sort(by_address.begin(), by_address.end());
  std::vector<RoundChunkFacts::Coin> groups;
  for (std::uint32_t i = 0; i < n;) {
    std::uint32_t j = i + 1;
    while (j < n && by_address[j].first == by_address[i].first) ++j;
    groups.push_back({i, j});
    i = j;
  }
  const auto text = [&](const RoundChunkFacts::Coin& c) { return rows[by_address[c.from].second].coin.view(); };
  std::sort(groups.begin(), groups.end(), [&](const auto& a, const auto& b) { return text(a) < text(b); });
  f.places.reserve(n);
  for (std::size_t g = 0; g < groups.size();) {
    std::size_t h = g + 1;
    while (h < groups.size() && text(groups[h]) == text(groups[g])) ++h;
    const auto from = static_cast<std::uint32_t>(f.places.size());
    for (std::size_t k = g; k < h; ++k)
      for (std::uint32_t i = groups[k].from; i < groups[k].to; ++i) f.places.push_back(by_address[i].second);
    if (h - g > 1) std::sort(f.places.begin() + from, f.places.end());
    for (std::size_t k = g; k < h; ++k)
      f.addresses.emplace_back(by_address[groups[k].from].first, static_cast<std::uint32_t>(f.coins.size()));
    f.coins.push_back({from, static_cast<std::uint32_t>(f.places.size())});
    g = h;
  }
  std::sort(f.addresses.begin(), f.addresses.end());
  return f;
}

std::span<const std::uint32_t> RoundChunkFacts::places_of(const std::vector<RoundTrip>& rows,
                                                          const Label& label) const {
  const auto of = [&](const Coin& c) { return std::span<const std::uint32_t>(places.data() + c.from, c.to - c.from); };
  if (!label.owned()) {
    // Interned labels of one text are one: missed by address, the text is only among the rows'
    // own copies.
    const auto at = std::lower_bound(addresses.begin(), addresses.end(), label.data(),
                                     [](const auto& a, const char* p) { return a.first < p; });
    if (at != addresses.end() && at->first == label.data()) return of(coins[at->second]);
    if (!any_owned) return {};
  }
  const std::string_view coin = label.view();
  const auto it = std::lower_bound(coins.begin(), coins.end(), coin, [&](const Coin& c, std::string_view t) {
    return rows[places[c.from]].coin.view() < t;
  });
  if (it == coins.end() || rows[places[it->from]].coin.view() != coin) return {};
  return of(*it);
}

const std::shared_ptr<const RoundChunkFacts>* RoundListFacts::find(const std::vector<RoundTrip>* rows, std::size_t k,
                                                                   std::size_t count) const {
  if (k < chunks.size() && chunks[k].rows.get() == rows) return &chunks[k].facts;
  if (count - k <= chunks.size()) {
    const Chunk& c = chunks[chunks.size() - (count - k)];
    if (c.rows.get() == rows) return &c.facts;
  }
  return nullptr;
}

}  // namespace quillmarch::smart_money::data
