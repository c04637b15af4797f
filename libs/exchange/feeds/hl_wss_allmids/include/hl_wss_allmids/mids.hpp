#pragma once
// The mids of an "allMids" message: coin to mid price (decimal text), in a flat array.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace json_io {
class Reader;
}

namespace hl_wss_allmids {

// Coin to mid price (decimal text) in bytewise coin order, each coin once. Read as json_io
// reads any map: a key given twice keeps its last value, and a value must be a string.
class Mids {
 public:
  using value_type = std::pair<std::string, std::string>;
  using const_iterator = std::vector<value_type>::const_iterator;
  using iterator = const_iterator;

  Mids() = default;
  // The pairs in any order; a coin given twice keeps the text given last.
  Mids(std::initializer_list<value_type> pairs);
  explicit Mids(std::vector<value_type> pairs);

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  const_iterator find(std::string_view coin) const;
  bool contains(std::string_view coin) const { return find(coin) != end(); }
  // The text of a coin that is present (std::out_of_range otherwise, as a map's `at`).
  const std::string& at(std::string_view coin) const;

  friend bool operator==(const Mids&, const Mids&) = default;
  friend bool read_json(json_io::Reader& r, Mids& v);

 private:
  // Puts the pairs in coin order (equal coins keeping their order) and keeps the last of each.
  void normalise();

  std::vector<value_type> entries_;
};

bool read_json(json_io::Reader& r, Mids& v);

}  // namespace hl_wss_allmids
