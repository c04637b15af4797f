#pragma once
// A tracked wallet over the candlestick chart: the rounds drawn as spans from entry to exit,
// the orders drawn as markers (grouped per bar and direction), and the round or order to frame.
// Plain records the chart owns; whoever tracks wallets (Smart Money) fills them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmarch::kline_overlay {

// One round trip of the wallet in one coin.
struct Round {
  std::string coin;
  std::optional<std::uint64_t> opened_at_ms;
  std::optional<std::uint64_t> closed_at_ms;
  double entry_px = 0;
  std::optional<double> exit_px;
  std::optional<double> pnl;
  std::vector<std::uint64_t> order_ids;  // TWAP ids for a TWAP summary round
  bool is_open = false;
  bool partial = false;  // only part of the round is known: its span is approximate
  bool twap_summary = false;
  bool is_long = false;
  friend bool operator==(const Round&, const Round&) = default;
};

// One order of the wallet.
struct Order {
  std::uint64_t time = 0;  // earliest fill
  std::string coin;
  std::uint64_t oid = 0;
  std::string side;       // side text of the earliest fill ("买入", "B", ...)
  std::string direction;  // direction label ("开多", "平空", "加仓(多)", ...)
  double px = 0;          // size-weighted average price
  double sz = 0;
  double start_position = 0;  // the position before the order
  friend bool operator==(const Order&, const Order&) = default;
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
  std::vector<Round> rounds;
  std::map<std::string, std::vector<Order>> orders_by_coin;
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
  // Replaces the whole overlay (a new wallet replaces the old one's).
  virtual void set_wallet_overlay(Overlay overlay) = 0;
  virtual void clear_wallet_overlay() = 0;
};

}  // namespace quillmarch::kline_overlay
