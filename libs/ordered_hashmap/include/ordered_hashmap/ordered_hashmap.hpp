// Insertion-ordered hash map: hash-table lookups, and every ordered view (keys,
// values, iteration) follows the order in which keys first arrived. A removed key
// closes its gap; inserting it again puts it at the end.
//
// Entries live in a doubly linked list (the order) and an index maps each key to its
// list node, so lookup, insert and remove all take average constant time. The hash is
// deterministic and never decides an order, so results never depend on it.
#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

namespace detail {
// Key type of the index. Text keys are indexed by a view of the key stored in the
// order list (whose nodes never move), so each key is stored, and copied, once.
template <class K>
struct IndexKey {
  using type = K;
};
template <>
struct IndexKey<std::string> {
  using type = std::string_view;
};
}  // namespace detail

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
      : list_(std::move(other.list_)), index_(std::move(other.index_)) {
    other.list_.clear();
    other.index_.clear();
  }
  OrderedHashMap& operator=(OrderedHashMap&& other) noexcept {
    if (this != &other) {
      list_ = std::move(other.list_);
      index_ = std::move(other.index_);
      other.list_.clear();
      other.index_.clear();
    }
    return *this;
  }
  ~OrderedHashMap() = default;

  void swap(OrderedHashMap& other) noexcept {
    list_.swap(other.list_);
    index_.swap(other.index_);
  }

  // Stores the value. A present key keeps its place and its value is replaced; the old
  // value is returned. A new key goes to the end of the order.
  std::optional<V> insert(K key, V value) {
    if (auto found = index_.find(key); found != index_.end()) {
      std::optional<V> old{std::move(found->second->second)};
      found->second->second = std::move(value);
      return old;
    }
    append(std::move(key), std::move(value));
    return std::nullopt;
  }

  Entry<K, V> entry(K key) {
    if (auto found = index_.find(key); found != index_.end()) return Entry<K, V>(this, found->second);
    return Entry<K, V>(this, std::move(key));
  }

  // Removes the key in constant time; later keys move up one place in the order.
  template <class Q>
  std::optional<V> remove(const Q& key) {
    auto found = index_.find(key);
    if (found == index_.end()) return std::nullopt;
    iterator it = found->second;
    index_.erase(found);
    std::optional<V> value{std::move(it->second)};
    list_.erase(it);
    return value;
  }

  template <class Q>
  const V* get(const Q& key) const {
    if (index_.empty()) return nullptr;
    auto found = index_.find(key);
    return found == index_.end() ? nullptr : &found->second->second;
  }
  template <class Q>
  V* get_mut(const Q& key) {
    if (index_.empty()) return nullptr;
    auto found = index_.find(key);
    return found == index_.end() ? nullptr : &found->second->second;
  }
  template <class Q>
  bool contains_key(const Q& key) const {
    return !index_.empty() && index_.find(key) != index_.end();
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
    index_.clear();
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

  V& append(K key, V value) {
    list_.emplace_back(std::move(key), std::move(value));
    iterator it = std::prev(list_.end());
    index_.emplace(it->first, it);
    return it->second;
  }

  void rebuild_index() {
    index_.clear();
    index_.reserve(list_.size());
    for (auto it = list_.begin(); it != list_.end(); ++it) index_.emplace(it->first, it);
  }

  List list_;
  std::unordered_map<typename detail::IndexKey<K>::type, iterator, KeyHash, KeyEqual> index_;
};

}  // namespace ordered_hashmap
