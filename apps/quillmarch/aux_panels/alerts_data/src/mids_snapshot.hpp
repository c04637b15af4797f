#pragma once
// The usable mids of one all-mids update as the evaluation's price map, built in the nodes of
// the map built for the update before.
//
// Why this exists: allocating a map node for each of some 500 coins and freeing them all again
// at the end was about a tenth of an all-mids update, which has 300 µs at the 99th percentile.
// The last map's nodes are kept aside and filled anew, key and value, so the map holds exactly
// what a fresh one would (the engine tests compare the two over updates that drop, add and
// spoil coins).
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <decimal/decimal.hpp>
#include <hl_wss_allmids/all_mids.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::alerts_data::detail {

// The mid a text gives when the alerts may use it: a number, finite and above zero.
inline std::optional<double> usable_mid(const std::string& text) {
  // The exchange writes plain digits: trimming is needed only when an end is not one.
  const bool plain = !text.empty() && static_cast<unsigned char>(text.front()) > ' ' &&
                     static_cast<unsigned char>(text.front()) < 0x80 && static_cast<unsigned char>(text.back()) > ' ' &&
                     static_cast<unsigned char>(text.back()) < 0x80;
  const auto v = decimal::parse_f64_short(plain ? std::string_view(text) : unicode_text::trim(text));
  if (v && std::isfinite(*v) && *v > 0) return v;
  return std::nullopt;
}

class MidsBuilder {
 public:
  using Map = std::unordered_map<std::string, double>;

  // Fills `out`, which must be empty, with the usable mids.
  void build(const hl_wss_allmids::Mids& mids, Map& out) {
    out.reserve(mids.size());
    for (const auto& [coin, text] : mids) {
      const auto v = usable_mid(text);
      if (!v) continue;
      if (spare_.empty()) {
        out.emplace(coin, *v);
        continue;
      }
      Map::node_type node = std::move(spare_.back());
      spare_.pop_back();
      node.key() = coin;
      node.mapped() = *v;
      auto placed = out.insert(std::move(node));
      if (!placed.inserted) spare_.push_back(std::move(placed.node));  // a coin given twice
    }
  }

  // Takes the map's nodes back for the next build; the map is left empty.
  void recycle(Map& used) {
    spare_.reserve(spare_.size() + used.size());
    while (!used.empty()) spare_.push_back(used.extract(used.begin()));
  }

 private:
  std::vector<Map::node_type> spare_;
};

}  // namespace quillmarch::alerts_data::detail
