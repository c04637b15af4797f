#pragma once
// What a watched wallet did on one market, and the engine that finds it in raw fills.
//
// `ObservedActivity` is the one record of an activity (a group of fills of one order, a round
// that closed or flipped a position, an order opened or cancelled, a TWAP started or stopped).
// `SignalEngine` takes a silent baseline from each wallet's fill snapshot, remembers the fills
// it has seen for an hour (across reconnects), gathers new fills per order until the order has
// been quiet for `quiet_ms` (or `max_wait_ms` passed, or 256 fills piled up) and then emits one
// activity per order. It is a plain value owned by one task: no locks.
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <channel/channel.hpp>
#include <hl_common/types/fill.hpp>
#include <quillmarch/smart_money/watch_request.hpp>

namespace quillmarch::smart_money::signal_engine {

enum class ObservedActivitySide : std::uint8_t { Buy, Sell, Unknown };
enum class ObservedActivityKind : std::uint8_t { Fill, Round, OrderOpened, OrderCancelled };

// Trimmed, ASCII upper-cased: "B"/"BUY" buy, "A"/"SELL" sell, anything else unknown.
ObservedActivitySide from_exchange_side(std::string_view side);
// "fill", "round", "order-opened", "order-cancelled".
std::string_view kind_name(ObservedActivityKind kind);
// "买入", "卖出", "方向未知".
std::string_view side_label(ObservedActivitySide side);
// Fills and rounds (the trade family) as opposed to order and TWAP events.
inline bool is_trade(ObservedActivityKind kind) {
  return kind == ObservedActivityKind::Fill || kind == ObservedActivityKind::Round;
}

struct ObservedActivity {
  std::string market_id;
  std::string wallet;  // "0x" + 40 lower-case hexadecimal digits
  std::string label;
  std::vector<std::uint64_t> fill_ids;  // sorted, distinct; empty for order and TWAP events
  std::uint64_t oid = 0;                // the TWAP id for TWAP events
  std::uint64_t event_time_ms = 0;
  std::uint64_t observed_at_ms = 0;
  std::uint64_t fill_count = 0;
  double size = 0;
  double price = 0;
  double notional = 0;
  double closed_pnl = 0;
  double fee = 0;
  bool is_twap = false;
  ObservedActivitySide side = ObservedActivitySide::Unknown;
  ObservedActivityKind kind = ObservedActivityKind::Fill;
  friend bool operator==(const ObservedActivity&, const ObservedActivity&) = default;
};

// "wallet|market|oid|time|kind|twap|ids" (ids joined by ",", or "order" when none): the same
// activity always gives the same key, so every consumer delivers it once.
std::string stable_event_key(const ObservedActivity& a);
// The one-line description a toast shows.
std::string detail(const ObservedActivity& a);

// Trimmed decimal text to a finite number.
std::optional<double> finite_number(std::string_view text);
// Texts longer than 12 bytes: first 6 characters, "…", last 4 characters.
std::string short_address(std::string_view text);

// ---- the engine ----------------------------------------------------------------------------

struct OrderKey {
  std::string wallet;
  std::string market_id;
  std::uint64_t oid = 0;
  friend auto operator<=>(const OrderKey&, const OrderKey&) = default;
};

// A fill as a group needs it, read once when the fill was checked at intake.
struct GroupFill {
  double sz = 0, px = 0, start = 0, closed_pnl = 0, fee = 0;
  std::uint64_t time = 0;
  std::uint64_t identity = 0;
  char side = 0;  // 'A', 'B', or 0 for any other side text
};
// The fill's numbers; none when one of them is not a finite decimal.
std::optional<GroupFill> group_fill(const hl_common::types::Fill& fill);

struct PendingOrder {
  std::string label;
  std::vector<GroupFill> fills;
  std::uint64_t first_seen_ms = 0;
  std::uint64_t last_seen_ms = 0;
};

inline constexpr std::uint64_t kSeenWindowMs = 3'600'000;
inline constexpr std::size_t kMaxGroupFills = 256;

class SignalEngine {
 public:
  // Checks the request again (its error text is returned unchanged).
  [[nodiscard]] static std::expected<SignalEngine, std::string> make(const WatchRequest& request,
                                                                     std::uint64_t quiet_ms, std::uint64_t max_wait_ms);

  // The wallet's snapshot becomes its silent baseline: its fills of the market are remembered,
  // its pending groups are dropped. False when the wallet is not valid or not watched.
  bool seed_snapshot(std::string_view wallet, const std::vector<hl_common::types::Fill>& fills, std::uint64_t now_ms);
  // True when the fill was taken into a pending group.
  bool ingest_fill(std::string_view wallet, const hl_common::types::Fill& fill, std::uint64_t now_ms);
  // False when (wallet, identity) is remembered already.
  bool record_seen_tid(std::string_view wallet, std::uint64_t fill_identity, std::uint64_t now_ms);
  void prune_seen(std::uint64_t now_ms);
  // The activities of every ready group, in (last seen, key) order. UINT64_MAX flushes all.
  std::vector<ObservedActivity> flush_ready(std::uint64_t now_ms);
  // A new connection: every wallet needs a new baseline; the seen memory survives.
  void reset_connection();

  bool is_seen(std::string_view wallet, std::uint64_t fill_identity) const;
  const WatchRequest& request() const { return request_; }
  std::size_t pending_groups() const { return pending_.size(); }
  std::size_t seen_entries() const { return seen_order_.size(); }

 private:
  struct SeenEntry {
    std::uint32_t wallet = 0;  // position in the request
    std::uint64_t seen_at_ms = 0;
    std::uint64_t seq = 0;
    std::uint64_t id = 0;
  };
  struct SeenKey {
    std::uint32_t wallet = 0;
    std::uint64_t id = 0;
    friend bool operator==(const SeenKey&, const SeenKey&) = default;
  };
  // (wallet, identity) -> sequence of its latest sighting, in one flat open-addressing table:
  // an hour of fills is hundreds of thousands of entries, and a node per entry costs an
  // allocation and a cache miss on every fill.
  class SeenTable {
   public:
    // The slot's sequence, or null.
    std::uint64_t* find(SeenKey k);
    const std::uint64_t* find(SeenKey k) const { return const_cast<SeenTable*>(this)->find(k); }
    // Inserts with `seq`; false (and nothing changes) when present.
    bool insert(SeenKey k, std::uint64_t seq);
    void erase(SeenKey k);
    std::size_t size() const { return live_; }

   private:
    struct Slot {
      std::uint64_t id = 0;
      std::uint64_t seq = 0;
      std::uint32_t wallet = 0;
      std::uint8_t state = 0;  // 0 empty, 1 used, 2 erased
    };
    std::size_t probe(SeenKey k) const;
    void grow();
    std::vector<Slot> slots_;
    std::size_t live_ = 0;
    std::size_t used_ = 0;  // live and erased slots
  };

  SignalEngine() = default;
  std::optional<std::uint32_t> wallet_index(std::string_view wallet) const;
  bool remember(std::uint32_t wallet, std::uint64_t id, std::uint64_t now_ms);

  // Pending groups by (the wallet's rank in address order, oid): the same order as OrderKey
  // within one market, without building texts for every fill.
  using PendingKey = std::pair<std::uint32_t, std::uint64_t>;

  WatchRequest request_;
  std::deque<SeenEntry> seen_order_;
  std::vector<std::uint32_t> rank_;  // position in the request -> rank in address order
  std::vector<std::uint32_t> by_rank_;
  std::vector<bool> baselined_;
  std::map<PendingKey, PendingOrder> pending_;
  // The groups by last and by first sighting, and those full already: a flush looks only at
  // the groups that can be ready instead of walking them all.
  std::set<std::pair<std::uint64_t, PendingKey>> by_last_;
  std::set<std::pair<std::uint64_t, PendingKey>> by_first_;
  std::set<PendingKey> full_;
  void forget_pending(std::map<PendingKey, PendingOrder>::iterator it);
  SeenTable seen_;
  std::uint64_t quiet_ms_ = 1500;
  std::uint64_t max_wait_ms_ = 10000;
  std::uint64_t seen_seq_ = 0;
};

// One group of fills of one order (all of `fills`) as an activity by the group rules: one side,
// finite positive sizes and prices, round detection at 1e-9. None when a check fails.
std::optional<ObservedActivity> activity_from_fill_group(const std::string& market_id, const std::string& wallet,
                                                         const std::string& label, std::uint64_t oid,
                                                         const std::vector<hl_common::types::Fill>& fills,
                                                         std::uint64_t observed_at_ms);
std::optional<ObservedActivity> activity_from_fill_group(const std::string& market_id, const std::string& wallet,
                                                         const std::string& label, std::uint64_t oid,
                                                         const std::vector<GroupFill>& fills,
                                                         std::uint64_t observed_at_ms);

// ---- delivery to the watch service ------------------------------------------------------

struct MonitorStatus {
  std::string text;
  std::uint64_t connected = 0;
  std::uint64_t baselined = 0;
  std::uint64_t total = 0;
  friend bool operator==(const MonitorStatus&, const MonitorStatus&) = default;
};
struct MonitorActivities {
  std::vector<ObservedActivity> activities;
};
struct MonitorStopped {};
using MonitorUpdate = std::variant<MonitorStatus, MonitorActivities, MonitorStopped>;
using UpdateSender = channel::Sender<MonitorUpdate>;
using UpdateReceiver = channel::Receiver<MonitorUpdate>;

inline constexpr std::size_t kUpdateChannelCapacity = 128;
inline constexpr std::size_t kActivityBufferCapacity = 512;

// Appends in order; the oldest is dropped while 512 are held.
void buffer_activities(std::deque<ObservedActivity>& queue, std::vector<ObservedActivity> activities);
// Never waits: sent, or kept as the pending status (latest wins). False when closed.
bool offer_status(const UpdateSender& tx, std::optional<MonitorUpdate>& pending, MonitorUpdate update);
// The pending status first, then the whole buffer as one update; what does not fit stays.
bool flush_monitor_updates(const UpdateSender& tx, std::optional<MonitorUpdate>& pending,
                           std::deque<ObservedActivity>& queue);

}  // namespace quillmarch::smart_money::signal_engine
