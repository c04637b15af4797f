#include "round_list_facts.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

#include "fill_index.hpp"

namespace quillmarch::smart_money::data {

namespace {

std::size_t slot_of(const char* address, std::size_t slots) {
  const auto h = reinterpret_cast<std::uintptr_t>(address) * std::uint64_t{0x9E3779B97F4A7C15};
  return static_cast<std::size_t>(h >> 40) & (slots - 1);
}

}  // namespace

RoundChunkFacts::Key round_key_of(const RoundTrip& r) { return {round_sort_time(r), &r.coin.str(), r.is_open}; }

bool round_keys_less(const RoundChunkFacts::Key& a, const RoundChunkFacts::Key& b) {
  return round_sorts_before(a.is_open, a.time, *a.coin, b.is_open, b.time, *b.coin);
}

std::shared_ptr<const RoundChunkFacts> round_chunk_facts(std::shared_ptr<const std::vector<RoundTrip>> chunk) {
  auto out = std::make_shared<RoundChunkFacts>();
  RoundChunkFacts& f = *out;
  const std::vector<RoundTrip>& rows = *chunk;
  f.rows = std::move(chunk);
  const auto n = static_cast<std::uint32_t>(rows.size());
  if (n > 0) {
    f.edge[0] = round_key_of(rows[0]);
    f.edge[3] = round_key_of(rows[n - 1]);
  }
  if (n > 1) {
    f.edge[1] = round_key_of(rows[1]);
    f.edge[2] = round_key_of(rows[n - 2]);
  }
  // Rows of one interned label share its text's address: grouped by address, the groups in
  // ascending order of their addresses, each group's places ascending; only labels holding
  // their own copy of a text can meet another address of the same text. The groups are found
  // through a table of the addresses met (a chunk holds a few dozen coins) and only those are
  // sorted, not every row's address: the front chunk's facts are worked out again on every live
  // update, and sorting its rows was a third of that (on the bench wallet's update, 41k
  // instructions before, 27k now). A test holds the facts to a scan of the rows.
  struct Group {
    const char* address;
    std::uint32_t count = 0;
    std::uint32_t from = 0;
  };
  std::vector<Group> groups;
  std::vector<std::uint32_t> group_of(n);
  std::size_t met_slots = 16;
  while (met_slots < 2 * static_cast<std::size_t>(n)) met_slots *= 2;
  constexpr std::uint32_t kNone = ~std::uint32_t{0};
  std::vector<std::uint32_t> slot_group(met_slots, kNone);
  for (std::uint32_t i = 0; i < n; ++i) {
    const RoundTrip& r = rows[i];
    f.twap_summary = f.twap_summary || r.twap_summary;
    f.any_owned = f.any_owned || r.coin.owned();
    if (r.is_open) f.open_at.push_back(i);
    if (i > 0 && round_key_less(r, rows[i - 1])) f.in_order = false;
    const char* address = r.coin.data();
    std::size_t s = slot_of(address, met_slots);
    while (slot_group[s] != kNone && groups[slot_group[s]].address != address) s = (s + 1) & (met_slots - 1);
    if (slot_group[s] == kNone) {
      slot_group[s] = static_cast<std::uint32_t>(groups.size());
      groups.push_back({address});
    }
    ++groups[slot_group[s]].count;
    group_of[i] = slot_group[s];
  }
  std::vector<std::uint32_t> by_address(groups.size());
  for (std::uint32_t g = 0; g < by_address.size(); ++g) by_address[g] = g;
  std::sort(by_address.begin(), by_address.end(),
            [&](std::uint32_t a, std::uint32_t b) { return std::less<>()(groups[a].address, groups[b].address); });
  std::vector<RoundChunkFacts::Coin> coins;
  coins.reserve(groups.size());
  std::uint32_t at = 0;
  for (const std::uint32_t g : by_address) {
    groups[g].from = at;
    coins.push_back({groups[g].address, at, at + groups[g].count});
    at += groups[g].count;
  }
  f.places.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) f.places[groups[group_of[i]].from++] = i;
  if (f.any_owned) {
    // Addresses of one text take the places of all of them together.
    const auto text = [&](const RoundChunkFacts::Coin& c) { return rows[f.places[c.from]].coin.view(); };
    std::vector<RoundChunkFacts::Coin> by_text = std::move(coins);
    std::sort(by_text.begin(), by_text.end(), [&](const auto& a, const auto& b) { return text(a) < text(b); });
    std::vector<std::uint32_t> places;
    places.reserve(n);
    coins.clear();
    for (std::size_t g = 0; g < by_text.size();) {
      std::size_t h = g + 1;
      while (h < by_text.size() && text(by_text[h]) == text(by_text[g])) ++h;
      const auto from = static_cast<std::uint32_t>(places.size());
      for (std::size_t k = g; k < h; ++k)
        places.insert(places.end(), f.places.begin() + by_text[k].from, f.places.begin() + by_text[k].to);
      if (h - g > 1) std::sort(places.begin() + from, places.end());
      for (std::size_t k = g; k < h; ++k)
        coins.push_back({by_text[k].address, from, static_cast<std::uint32_t>(places.size())});
      g = h;
    }
    f.places = std::move(places);
  }
  // At most two thirds of the slots taken.
  std::size_t slots = 4;
  while (slots < coins.size() * 3 / 2 + 1) slots *= 2;
  f.coins.resize(slots);
  for (const RoundChunkFacts::Coin& c : coins) {
    std::size_t s = slot_of(c.address, slots);
    while (f.coins[s].address) s = (s + 1) & (slots - 1);
    f.coins[s] = c;
  }
  return out;
}

std::span<const std::uint32_t> RoundChunkFacts::places_of(const Label& label) const {
  const auto of = [&](const Coin& c) { return std::span<const std::uint32_t>(places.data() + c.from, c.to - c.from); };
  if (!label.owned()) {
    const char* address = label.data();
    for (std::size_t s = slot_of(address, coins.size());; s = (s + 1) & (coins.size() - 1)) {
      if (coins[s].address == address) return of(coins[s]);
      if (!coins[s].address) break;
    }
    // Interned labels of one text are one: missed by address, the text is only among the rows'
    // own copies.
    if (!any_owned) return {};
  }
  for (const Coin& c : coins)
    if (c.address && (*rows)[places[c.from]].coin.view() == label.view()) return of(c);
  return {};
}

RoundChunkFacts::Key RoundChunkFacts::key_at(std::uint32_t i) const {
  const std::size_t n = rows->size();
  if (i + 1 == n) return edge[3];
  if (i + 2 == n) return edge[2];
  if (i < 2) return edge[i];
  return round_key_of((*rows)[i]);
}

const RoundChunkFacts::Coin* RoundChunkFacts::slot_for(const char* address) const {
  return &coins[slot_of(address, coins.size())];
}

void RoundListFacts::prefetch(std::size_t k, const char* address) const {
  if (k + 8 < chunks.size()) {
    const RoundChunkFacts* f = chunks[k + 8].get();
    __builtin_prefetch(f);
    __builtin_prefetch(reinterpret_cast<const char*>(f) + 64);
    __builtin_prefetch(reinterpret_cast<const char*>(f) + 128);
  }
  if (address && k + 4 < chunks.size()) {
    const RoundChunkFacts* f = chunks[k + 4].get();
    __builtin_prefetch(f->slot_for(address));
    __builtin_prefetch(f->rows.get());
  }
}

const std::shared_ptr<const RoundChunkFacts>* RoundListFacts::find(const std::vector<RoundTrip>* rows, std::size_t k,
                                                                   std::size_t count) const {
  if (k < chunks.size() && chunks[k]->rows.get() == rows) return &chunks[k];
  if (count - k <= chunks.size()) {
    const auto& c = chunks[chunks.size() - (count - k)];
    if (c->rows.get() == rows) return &c;
  }
  return nullptr;
}

bool RoundListFacts::made_for(const ChunkedRows<RoundTrip>& rounds) const {
  // Held here, the list is never freed for another to take its place: one list is that list.
  return whole && list.same_as(rounds.list());
}

std::size_t RoundListFacts::count_of(std::string_view coin) const {
  const auto it = std::lower_bound(counts.begin(), counts.end(), coin,
                                   [](const auto& c, std::string_view text) { return c.first < text; });
  return it != counts.end() && it->first == coin ? it->second : 0;
}

void RoundListFacts::know_whole(std::size_t kept_from, bool kept_in_order, std::optional<CoinRoundCounts> known_counts,
                                bool kept_twap_summary) {
  kept_from = std::min(kept_from, chunks.size());
  twap_summary = kept_twap_summary && kept_from < chunks.size();
  for (std::size_t c = 0; c < kept_from; ++c) twap_summary = twap_summary || chunks[c]->twap_summary;
  // In order where each chunk is and no chunk starts before the one ahead of it ends.
  const std::size_t in_order_from = kept_in_order ? kept_from : chunks.size();
  in_order = true;
  const RoundChunkFacts* behind = nullptr;  // the first chunk with rows after the one looked at
  for (std::size_t c = in_order_from; c < chunks.size() && !behind; ++c)
    if (!chunks[c]->rows->empty()) behind = chunks[c].get();
  for (std::size_t c = in_order_from; c-- > 0 && in_order;) {
    const RoundChunkFacts& f = *chunks[c];
    if (f.rows->empty()) continue;
    if (!f.in_order || (behind && round_keys_less(behind->edge[0], f.edge[3]))) in_order = false;
    behind = &f;
  }
  if (known_counts) {
    counts = std::move(*known_counts);
  } else {
    // Rows of one interned label share its text's address: counted by address, then by text.
    // A chunk holding labels of their own texts gives each of its texts' addresses the same
    // places: counted once a text.
    struct Counted {
      const char* address;
      std::string_view text;
      std::size_t n;
    };
    std::vector<Counted> by_address;
    std::vector<std::pair<std::string_view, std::size_t>> by_text;
    std::vector<std::uint32_t> taken;
    const auto fold_addresses = [&] {
      std::sort(by_address.begin(), by_address.end(),
                [](const Counted& x, const Counted& y) { return x.address < y.address; });
      std::size_t out = 0;
      for (std::size_t i = 0; i < by_address.size(); ++i) {
        if (out > 0 && by_address[out - 1].address == by_address[i].address)
          by_address[out - 1].n += by_address[i].n;
        else
          by_address[out++] = by_address[i];
      }
      by_address.resize(out);
    };
    for (const auto& chunk : chunks) {
      const RoundChunkFacts& f = *chunk;
      taken.clear();
      for (const RoundChunkFacts::Coin& c : f.coins) {
        if (!c.address) continue;
        const std::string_view text = (*f.rows)[f.places[c.from]].coin.view();
        if (!f.any_owned) {
          by_address.push_back({c.address, text, c.to - c.from});
          continue;
        }
        if (std::find(taken.begin(), taken.end(), c.from) != taken.end()) continue;
        taken.push_back(c.from);
        by_text.emplace_back(text, c.to - c.from);
      }
      // Kept short: a wallet trades a few dozen coins, most of them in every chunk.
      if (by_address.size() > 4096) fold_addresses();
    }
    fold_addresses();
    for (const Counted& c : by_address) by_text.emplace_back(c.text, c.n);
    std::sort(by_text.begin(), by_text.end());
    counts.clear();
    for (const auto& [text, n] : by_text) {
      if (!counts.empty() && counts.back().first == text)
        counts.back().second += n;
      else
        counts.emplace_back(Label(text), n);
    }
  }
  whole = true;
}

}  // namespace quillmarch::smart_money::data
