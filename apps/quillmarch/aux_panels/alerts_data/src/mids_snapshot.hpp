#pragma once
// The usable mids of one all-mids update as the evaluation's price map, kept from one update
// to the next and brought up to date in place.
//
// Why this exists: allocating a map node for each of some 500 coins and freeing them all again
// at the end was about a tenth of an all-mids update, which has 300 µs at the 99th percentile.
// The coins of one update are almost always those of the last, so each finds its node and only
// its value changes; a coin that is new gets a node, one whose mid is not usable or that the
// update lacks loses its node. The map then holds exactly what a fresh one would (the engine
// tests compare the two over updates that drop, add and spoil coins).
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <hl_wss_allmids/all_mids.hpp>
#include <quillmarch/market_pulse.hpp>

namespace quillmarch::alerts_data::detail {

// The mid a text gives when the alerts may use it: a number, finite and above zero (the rule
// of the market pulse, which reads the same texts).
inline std::optional<double> usable_mid(std::string_view text) { return market_pulse::read_price(text); }

class MidsBuilder {
 public:
  using Map = std::unordered_map<std::string, double>;

  // Fills `out`, which must be empty, with the usable mids.
  void build(const hl_wss_allmids::Mids& mids, Map& out) {
    std::vector<std::optional<double>> prices;
    prices.reserve(mids.size());
    for (const auto& [coin, text] : mids) prices.push_back(usable_mid(text));
    build(mids, prices, out);
  }

  // The same with the texts already read: `prices[i]` is `usable_mid` of the i-th coin's text.
  void build(const hl_wss_allmids::Mids& mids, std::span<const std::optional<double>> prices, Map& out) {
    out.swap(kept_);
    std::size_t usable = 0;
    std::size_t i = 0;
    for (const auto& [coin, text] : mids) {
      const auto& v = prices[i++];
      if (!v) {
        if (!out.empty()) out.erase(coin);
        continue;
      }
      ++usable;
      out.insert_or_assign(coin, *v);
    }
    // `mids` names each coin once, so any more are coins of an earlier update only.
    if (out.size() != usable) std::erase_if(out, [&](const auto& kv) { return !mids.contains(kv.first); });
  }

  // Takes the map back for the next build; `used` is left empty.
  void recycle(Map& used) {
    kept_.swap(used);
    used.clear();
  }

 private:
  Map kept_;
};

}  // namespace quillmarch::alerts_data::detail
