// Reading the mids of an all-mids message into a flat, sorted array.
//
// Why this exists: every all-mids message (some 500 coins, several a second) used to be read
// into a std::map<std::string, std::string>: a node allocated, a tree search and a rebalance
// per coin, and the whole tree freed again after the message. That was about a third of an
// all-mids update for the price alerts, whose 99th percentile must stay under 300 µs. Here the
// pairs are appended in text order (short texts stay inside their strings), and put in coin
// order afterwards: a check of neighbours when the text was in order already (the exchange
// writes its maps sorted), else a merge of the sorted runs. What comes out is what the map
// reader gives, pair for pair and error for error (the tests read recorded and made-up frames
// both ways).
#include <algorithm>
#include <stdexcept>
#include <tuple>

#include <hl_wss_allmids/mids.hpp>
#include <json_io/read.hpp>

namespace hl_wss_allmids {

namespace {

bool coin_less(const Mids::value_type& a, const Mids::value_type& b) { return a.first < b.first; }

}  // namespace

Mids::Mids(std::initializer_list<value_type> pairs) : entries_(pairs) { normalise(); }
Mids::Mids(std::vector<value_type> pairs) : entries_(std::move(pairs)) { normalise(); }

Mids::const_iterator Mids::find(std::string_view coin) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), coin,
                             [](const value_type& e, std::string_view c) { return std::string_view(e.first) < c; });
  return it != entries_.end() && it->first == coin ? it : entries_.end();
}

const std::string& Mids::at(std::string_view coin) const {
  auto it = find(coin);
  if (it == end()) throw std::out_of_range("Mids::at");
  return it->second;
}

void Mids::normalise() {
  const std::size_t n = entries_.size();
  // Runs in coin order (equal neighbours stay in one run), merged pairwise until one is left.
  // Merging is stable, so of equal coins the one given last stays last.
  std::vector<std::size_t> bounds;
  bool repeats = false;
  for (std::size_t i = 1; i < n; ++i) {
    if (entries_[i].first < entries_[i - 1].first) {
      if (bounds.empty()) bounds.push_back(0);
      bounds.push_back(i);
    } else if (entries_[i].first == entries_[i - 1].first) {
      repeats = true;
    }
  }
  if (!bounds.empty()) {
    bounds.push_back(n);
    std::vector<std::size_t> next;
    while (bounds.size() > 2) {
      next.assign(1, 0);
      const std::size_t runs = bounds.size() - 1;
      for (std::size_t k = 0; k + 1 < runs; k += 2) {
        std::inplace_merge(entries_.begin() + static_cast<std::ptrdiff_t>(bounds[k]),
                           entries_.begin() + static_cast<std::ptrdiff_t>(bounds[k + 1]),
                           entries_.begin() + static_cast<std::ptrdiff_t>(bounds[k + 2]), coin_less);
        next.push_back(bounds[k + 2]);
      }
      if (runs % 2 == 1) next.push_back(n);
      bounds.swap(next);
    }
    // Repeats that were apart in the text are neighbours only now.
    repeats = std::adjacent_find(entries_.begin(), entries_.end(), [](const value_type& a, const value_type& b) {
                return a.first == b.first;
              }) != entries_.end();
  }
  if (!repeats) return;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 1 < n && entries_[i + 1].first == entries_[i].first) continue;
    if (kept != i) entries_[kept] = std::move(entries_[i]);
    ++kept;
  }
  entries_.resize(kept);
}

bool read_json(json_io::Reader& r, Mids& v) {
  if (!r.begin_object("a map")) return false;
  auto& entries = v.entries_;
  entries.clear();
  // The last message's size: the array is allocated once, not grown by doubling.
  thread_local std::size_t last_size = 0;
  entries.reserve(last_size);
  bool ok = true;
  for (;;) {
    std::string_view key;
    bool has = false;
    if (!r.next_key(key, has)) {
      ok = false;
      break;
    }
    if (!has) break;
    entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple());
    if (!json_io::read_json(r, entries.back().second)) {
      entries.pop_back();  // as the map reader, which keeps the members before a failing one
      ok = false;
      break;
    }
  }
  last_size = entries.size();
  v.normalise();
  return ok;
}

}  // namespace hl_wss_allmids
