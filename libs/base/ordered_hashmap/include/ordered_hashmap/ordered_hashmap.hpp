// Insertion-ordered hash map: hash-table lookups, and every ordered view (keys,
// values, iteration) follows the order in which keys first arrived. A removed key
// closes its gap; inserting it again puts it at the end.
//
// Entries live in a doubly linked list (the order) and an open-addressing index
// (linear probing, removal by backward shift) maps each key's hash to its list node,
// so lookup, insert and remove all take average constant time without an allocation
// per index entry. The hash is deterministic and never decides an order, so results
// never depend on it.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ordered_hashmap {

// Hash with heterogeneous lookup for text keys (std::string, std::string_view and
// C strings find the same entry without building a std::string). The text overloads
// are deliberately not noexcept: the standard library then stores each entry's hash,
// so probes compare hashes before bytes and growing the table never rehashes a text.
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  std::size_t operator()(const std::string& s) const { return (*this)(std::string_view{s}); }
  std::size_t operator()(const char* s) const { return (*this)(std::string_view{s}); }
  template <std::integral I>
  std::size_t operator()(I v) const noexcept {
    return std::hash<I>{}(v);
  }
};

struct KeyEqual {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept(noexcept(a == b)) {
    return a == b;
  }
};

template <class K, class V>
class OrderedHashMap;

// Result of `entry`: occupied (designates a stored value) or vacant (holds the key,
// ready to store a value without a second search).
template <class K, class V>
class Entry {
 public:
  bool is_occupied() const noexcept { return occupied_; }

  // Occupied: the stored value (the default is discarded). Vacant: stores the default
  // at the end of the order.
  V& or_insert(V value) {
    if (occupied_) return it_->second;
    return map_->append(std::move(*key_), std::move(value));
  }

  // Occupied: the stored value, the maker is not called. Vacant: the maker is called
  // once and its result stored.
  template <class F>
  V& or_insert_with(F&& make) {
    if (occupied_) return it_->second;
    return map_->append(std::move(*key_), std::forward<F>(make)());
  }

 private:
  friend class OrderedHashMap<K, V>;
  using Iter = typename std::list<std::pair<const K, V>>::iterator;
  Entry(OrderedHashMap<K, V>* map, Iter it) : map_(map), it_(it), occupied_(true) {}
  Entry(OrderedHashMap<K, V>* map, K key) : map_(map), key_(std::move(key)), occupied_(false) {}

  OrderedHashMap<K, V>* map_;
  std::optional<K> key_;
  Iter it_{};
  bool occupied_;
};

template <class K, class V>
class OrderedHashMap {
 public:
  using value_type = std::pair<const K, V>;
  using List = std::list<value_type>;
  using iterator = typename List::iterator;
  using const_iterator = typename List::const_iterator;

  OrderedHashMap() = default;
  OrderedHashMap(const OrderedHashMap& other) : list_(other.list_) { rebuild_index(); }
  OrderedHashMap& operator=(const OrderedHashMap& other) {
    if (this != &other) {
      OrderedHashMap copy(other);
      swap(copy);
    }
    return *this;
  }
  // Moving a std::list keeps its nodes, so the moved index stays valid.
  OrderedHashMap(OrderedHashMap&& other) noexcept
      : list_(std::move(other.list_)), slots_(std::move(other.slots_)), shift_(other.shift_) {
    other.list_.clear();
    other.slots_.clear();
    other.shift_ = kEmptyShift;
  }
  OrderedHashMap& operator=(OrderedHashMap&& other) noexcept {
    if (this != &other) {
      list_ = std::move(other.list_);
      slots_ = std::move(other.slots_);
      shift_ = other.shift_;
      other.list_.clear();
      other.slots_.clear();
      other.shift_ = kEmptyShift;
    }
    return *this;
  }
  ~OrderedHashMap() = default;

  void swap(OrderedHashMap& other) noexcept {
    list_.swap(other.list_);
    slots_.swap(other.slots_);
    std::swap(shift_, other.shift_);
  }

  // Stores the value. A present key keeps its place and its value is replaced; the old
  // value is returned. A new key goes to the end of the order.
  std::optional<V> insert(K key, V value) {
    const std::size_t hash = KeyHash{}(key);
    if (const std::size_t slot = find_slot(key, hash); slot != kNotFound) {
      V& stored = slots_[slot].it->second;
      std::optional<V> old{std::move(stored)};
      stored = std::move(value);
      return old;
    }
    append(std::move(key), std::move(value), hash);
    return std::nullopt;
  }

  Entry<K, V> entry(K key) {
    if (const std::size_t slot = find_slot(key, KeyHash{}(key)); slot != kNotFound) {
      return Entry<K, V>(this, slots_[slot].it);
    }
    return Entry<K, V>(this, std::move(key));
  }

  // Removes the key in constant time; later keys move up one place in the order.
  template <class Q>
  std::optional<V> remove(const Q& key) {
    const std::size_t slot = find_slot(key, KeyHash{}(key));
    if (slot == kNotFound) return std::nullopt;
    iterator it = slots_[slot].it;
    erase_slot(slot);
    std::optional<V> value{std::move(it->second)};
    list_.erase(it);
    return value;
  }

  template <class Q>
  const V* get(const Q& key) const {
    if (list_.empty()) return nullptr;
    const std::size_t slot = find_slot(key, KeyHash{}(key));
    return slot == kNotFound ? nullptr : &slots_[slot].it->second;
  }
  template <class Q>
  V* get_mut(const Q& key) {
    if (list_.empty()) return nullptr;
    const std::size_t slot = find_slot(key, KeyHash{}(key));
    return slot == kNotFound ? nullptr : &slots_[slot].it->second;
  }
  template <class Q>
  bool contains_key(const Q& key) const {
    return !list_.empty() && find_slot(key, KeyHash{}(key)) != kNotFound;
  }

  // Copies of the keys / values in order. Callers that change the map while walking it
  // walk such a copy.
  std::vector<K> keys() const {
    std::vector<K> out;
    out.reserve(list_.size());
    for (const auto& kv : list_) out.push_back(kv.first);
    return out;
  }
  std::vector<V> values() const {
    std::vector<V> out;
    out.reserve(list_.size());
    for (const auto& kv : list_) out.push_back(kv.second);
    return out;
  }

  std::size_t size() const noexcept { return list_.size(); }
  bool empty() const noexcept { return list_.empty(); }
  void clear() noexcept {
    slots_.clear();
    shift_ = kEmptyShift;
    list_.clear();
  }

  // First and last entry in order (nullptr when empty).
  const value_type* front() const { return list_.empty() ? nullptr : &list_.front(); }
  const value_type* back() const { return list_.empty() ? nullptr : &list_.back(); }

  iterator begin() noexcept { return list_.begin(); }
  iterator end() noexcept { return list_.end(); }
  const_iterator begin() const noexcept { return list_.begin(); }
  const_iterator end() const noexcept { return list_.end(); }

  // Equal when both hold the same keys in the same order with equal values.
  friend bool operator==(const OrderedHashMap& a, const OrderedHashMap& b) {
    if (a.size() != b.size()) return false;
    auto ia = a.list_.begin();
    for (auto ib = b.list_.begin(); ib != b.list_.end(); ++ia, ++ib) {
      if (!(ia->first == ib->first) || !(ia->second == ib->second)) return false;
    }
    return true;
  }

 private:
  friend class Entry<K, V>;

  // One index slot: the key's full hash and its list node; `used` marks occupied slots.
  struct Slot {
    std::size_t hash = 0;
    iterator it{};
    bool used = false;
  };
  static constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);
  static constexpr unsigned kEmptyShift = 64;
  static constexpr std::size_t kMinSlots = 8;

  // Home slot: the high bits of the hash times a 64-bit odd constant, so keys whose
  // hashes differ only in high bits (small integers) still spread.
  std::size_t home(std::size_t hash) const noexcept {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(hash) * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  std::size_t mask() const noexcept { return slots_.size() - 1; }

  template <class Q>
  std::size_t find_slot(const Q& key, std::size_t hash) const {
    if (slots_.empty()) return kNotFound;
    for (std::size_t i = home(hash);; i = (i + 1) & mask()) {
      const Slot& slot = slots_[i];
      if (!slot.used) return kNotFound;
      if (slot.hash == hash && KeyEqual{}(slot.it->first, key)) return i;
    }
  }

  void place(iterator it, std::size_t hash) {
    std::size_t i = home(hash);
    while (slots_[i].used) i = (i + 1) & mask();
    slots_[i] = Slot{hash, it, true};
  }

  // Keeps the load at most 3/4 after adding one more entry.
  void reserve_one_more() {
    const std::size_t wanted = list_.size() + 1;
    if (!slots_.empty() && wanted * 4 <= slots_.size() * 3) return;
    std::size_t count = std::max(kMinSlots, slots_.size() * 2);
    while (wanted * 4 > count * 3) count *= 2;
    resize_index(count);
  }

  void resize_index(std::size_t count) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(count, Slot{});
    shift_ = 64;
    for (std::size_t c = count; c > 1; c >>= 1) --shift_;
    for (const Slot& slot : old) {
      if (slot.used) place(slot.it, slot.hash);
    }
  }

  // Backward-shift removal: later entries of the probe run move up so that every
  // entry stays reachable from its home slot without tombstones.
  void erase_slot(std::size_t hole) {
    for (std::size_t j = (hole + 1) & mask(); slots_[j].used; j = (j + 1) & mask()) {
      const std::size_t h = home(slots_[j].hash);
      // The entry at j may fill the hole unless its home lies cyclically in (hole, j].
      const bool stays = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
      if (stays) continue;
      slots_[hole] = slots_[j];
      hole = j;
    }
    slots_[hole] = Slot{};
  }

  V& append(K key, V value) {
    const std::size_t hash = KeyHash{}(key);
    return append(std::move(key), std::move(value), hash);
  }
  V& append(K key, V value, std::size_t hash) {
    reserve_one_more();
    list_.emplace_back(std::move(key), std::move(value));
    iterator it = std::prev(list_.end());
    place(it, hash);
    return it->second;
  }

  void rebuild_index() {
    slots_.clear();
    shift_ = kEmptyShift;
    if (list_.empty()) return;
    std::size_t count = kMinSlots;
    while (list_.size() * 4 > count * 3) count *= 2;
    slots_.assign(count, Slot{});
    shift_ = 64;
    for (std::size_t c = count; c > 1; c >>= 1) --shift_;
    for (auto it = list_.begin(); it != list_.end(); ++it) place(it, KeyHash{}(it->first));
  }

  List list_;
  std::vector<Slot> slots_;       // empty, or a power of two in size
  unsigned shift_ = kEmptyShift;  // 64 - log2(slots_.size())
};

}  // namespace ordered_hashmap
