#pragma once
// The changing members of the snapshot's shared row lists (SharedRows, ChunkedRows). Each one
// works on the list's own array, which the list's `edit()` gives: copied first where anyone
// else holds the rows, changed in place where the list holds them alone. Both lists change
// through this one set of members, so a change means the same on either.
#include <cstddef>
#include <utility>

namespace quillmarch::smart_money::data {

template <class List, class T>
class ChangedThroughEdit {
 public:
  void reserve(std::size_t n) { own().reserve(n); }
  void resize(std::size_t n) { own().resize(n); }
  void pop_back() { own().pop_back(); }
  void push_back(const T& row) { own().push_back(row); }
  void push_back(T&& row) { own().push_back(std::move(row)); }
  template <class... A>
  T& emplace_back(A&&... a) {
    return own().emplace_back(std::forward<A>(a)...);
  }
  template <class It, class... A>
  void insert(It at, A&&... a) {
    const auto i = at - list().begin();
    auto& rows = own();
    rows.insert(rows.begin() + i, std::forward<A>(a)...);
  }
  template <class It>
  void erase(It at) {
    erase(at, at + 1);
  }
  template <class It>
  void erase(It first, It last) {
    const auto i = first - list().begin(), j = last - list().begin();
    auto& rows = own();
    rows.erase(rows.begin() + i, rows.begin() + j);
  }

 private:
  List& list() { return static_cast<List&>(*this); }
  auto& own() { return list().edit(); }
};

}  // namespace quillmarch::smart_money::data
