#pragma once
// A tracked wallet over the candlestick chart: the rounds drawn as spans from entry to exit,
// the orders drawn as markers (grouped per bar and direction), and the round or order to frame.
// Plain records; whoever tracks wallets (Smart Money) fills them. The lists are immutable and
// shared: every chart showing a wallet, and whoever made the records, hold each record once, and
// an update that changes one coin's orders makes only that coin's list again.
//
// An order and a round are whole records of the tracked wallet, also what the chart does not
// draw (its result, fees, counts): the tracker keeps its own picture in these same records, so
// the chart shows that picture's lists as they are instead of a converted copy of each record
// (a followed wallet's every order and round held once, not twice). The chart reads only the
// members it draws.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <interned_text/label.hpp>
#include <quillmarch/kline_overlay_order_ids.hpp>

namespace quillmarch::kline_overlay {

// The records' short texts, each distinct one held once for the process.
using interned_text::Label;

// One round trip of the wallet in one coin.
struct Round {
  Label coin;
  std::optional<std::uint64_t> opened_at_ms;
  std::optional<std::uint64_t> closed_at_ms;
  std::optional<double> size;
  double entry_px = 0;
  std::optional<double> exit_px;
  std::optional<double> entry_notional;
  std::optional<double> pnl;
  std::optional<double> fees;
  std::optional<std::uint32_t> fill_count;  // closed rounds only
  std::uint32_t order_count = 0;            // entries of order_ids, open or closed
  OrderIds order_ids;                       // TWAP ids for a TWAP summary round
  bool is_open = false;
  bool partial = false;  // only part of the round is known: its span is approximate
  bool twap_summary = false;
  bool is_long = false;
  friend bool operator==(const Round&, const Round&) = default;
};

// One order of the wallet.
struct Order {
  std::uint64_t time = 0;  // earliest fill
  Label coin;
  std::uint64_t oid = 0;
  Label side;       // side text of the earliest fill ("买入", "B", ...)
  Label action;     // merged direction hint of the fills
  Label direction;  // direction label of the hint ("开多", "平空", "加仓(多)", ...)
  double px = 0;    // size-weighted average price
  double sz = 0;
  double start_position = 0;  // the position before the order
  double end_position = 0;
  double pnl = 0;
  double fee = 0;
  std::uint32_t taker = 0;
  std::uint32_t maker = 0;
  friend bool operator==(const Order&, const Order&) = default;
};

// An immutable list whose copies share one array. Reads as a constant vector.
template <class T>
class SharedList {
 public:
  SharedList() = default;
  SharedList(std::vector<T> items)  // implicit: a list reads as its items
      : items_(items.empty() ? nullptr : std::make_shared<const std::vector<T>>(std::move(items))) {}
  SharedList(std::initializer_list<T> items) : SharedList(std::vector<T>(items)) {}
  explicit SharedList(std::shared_ptr<const std::vector<T>> items) : items_(std::move(items)) {}

  const T* data() const { return items_ ? items_->data() : nullptr; }
  std::size_t size() const { return items_ ? items_->size() : 0; }
  bool empty() const { return size() == 0; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }
  const T& operator[](std::size_t i) const { return (*items_)[i]; }
  void clear() { items_.reset(); }
  // The array shared by the copies (none for an empty list made empty).
  const std::shared_ptr<const std::vector<T>>& shared() const { return items_; }

  friend bool operator==(const SharedList& a, const SharedList& b) {
    return a.items_ == b.items_ || std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::shared_ptr<const std::vector<T>> items_;
};

// An immutable list held as shared arrays (chunks) one after another, so that a list which
// differs from another in a few places shares the rest of its chunks with it. Reads as a
// constant list (forward iteration).
template <class T>
class ChunkedList {
 public:
  using Chunk = std::shared_ptr<const std::vector<T>>;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;
    const_iterator() = default;
    reference operator*() const { return (**chunk_)[at_]; }
    pointer operator->() const { return &**this; }
    const_iterator& operator++() {
      if (++at_ == (*chunk_)->size()) ++chunk_, at_ = 0;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++*this;
      return was;
    }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;

   private:
    friend class ChunkedList;
    const_iterator(const Chunk* chunk, std::size_t at) : chunk_(chunk), at_(at) {}
    const Chunk* chunk_ = nullptr;
    std::size_t at_ = 0;
  };

  ChunkedList() = default;
  ChunkedList(std::vector<T> items) {  // implicit: a list reads as its items
    if (!items.empty()) add(std::make_shared<const std::vector<T>>(std::move(items)));
  }
  ChunkedList(std::initializer_list<T> items) : ChunkedList(std::vector<T>(items)) {}
  // The chunks in order; empty ones are left out.
  explicit ChunkedList(std::vector<Chunk> chunks) {
    for (auto& c : chunks)
      if (c && !c->empty()) add(std::move(c));
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const_iterator begin() const { return {chunks_.data(), 0}; }
  const_iterator end() const { return {chunks_.data() + chunks_.size(), 0}; }
  void clear() { chunks_.clear(), size_ = 0; }
  const std::vector<Chunk>& chunks() const { return chunks_; }

  friend bool operator==(const ChunkedList& a, const ChunkedList& b) {
    return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  void add(Chunk c) {
    size_ += c->size();
    chunks_.push_back(std::move(c));
  }
  std::vector<Chunk> chunks_;
  std::size_t size_ = 0;
};

// The orders of a wallet by coin, each coin's list shared.
struct OrdersByCoin : std::map<std::string, SharedList<Order>> {
  using std::map<std::string, SharedList<Order>>::map;
  OrdersByCoin() = default;
  OrdersByCoin(std::map<std::string, std::vector<Order>> lists) {  // implicit, as the map it reads as
    for (auto& [coin, orders] : lists) emplace(coin, SharedList<Order>(std::move(orders)));
  }
  friend bool operator==(const OrdersByCoin& a, const OrdersByCoin& b) {
    return static_cast<const std::map<std::string, SharedList<Order>>&>(a) ==
           static_cast<const std::map<std::string, SharedList<Order>>&>(b);
  }
};

// A round to frame and highlight.
struct RoundFocus {
  std::optional<std::uint64_t> span_start_ms;
  std::optional<std::uint64_t> span_end_ms;
  std::string wallet;
  std::string note;
  std::string coin;
  std::vector<std::uint64_t> order_ids;  // empty for a TWAP summary round
  friend bool operator==(const RoundFocus&, const RoundFocus&) = default;
};

// An order to frame and highlight.
struct OrderFocus {
  std::string wallet;
  std::string note;
  std::string coin;
  std::int64_t time_ms = 0;
  std::uint64_t oid = 0;
  friend bool operator==(const OrderFocus&, const OrderFocus&) = default;
};

// Everything drawn of one wallet, with an optional round to frame.
struct Overlay {
  std::string wallet;
  std::string note;
  ChunkedList<Round> rounds;
  OrdersByCoin orders_by_coin;
  std::optional<RoundFocus> focus;
  friend bool operator==(const Overlay&, const Overlay&) = default;
};

// A chart that takes a tracked wallet's overlay and focus: what whoever tracks wallets reaches.
// Each call replaces what it names and repaints.
class OverlaySink {
 public:
  virtual ~OverlaySink() = default;
  // Highlights one round and frames it once its coin is shown and its time is loaded.
  virtual void set_wallet_round_focus(const RoundFocus& focus) = 0;
  // Highlights one order (and the round holding it) and frames it the same way.
  virtual void set_wallet_order_focus(const OrderFocus& focus) = 0;
  // Replaces the whole overlay (a new wallet replaces the old one's); the chart keeps the
  // overlay's shared lists as they are.
  virtual void set_wallet_overlay(Overlay overlay) = 0;
  virtual void clear_wallet_overlay() = 0;
};

}  // namespace quillmarch::kline_overlay
