#pragma once
// The records of the Smart Money snapshot engine: the analysed picture of one wallet
// (`SmartMoneySnapshot`) and every row it holds, the compact fill and its identity, and the
// tracked-wallet entry of the address book. All records are plain values: copying one copies
// everything it holds, except that the snapshot's orders and rounds are shared lists, copied
// only when one is changed while held elsewhere (shared_rows.hpp, chunked_rows.hpp).
//
// Two descriptions of the same record use different member names; this header keeps one set.
// Name table (other description -> member here):
//   SmartMoneySnapshot: seen_fill_ids -> fill_ids, cached_fill_count -> raw_fill_count,
//     history_loading -> loading_more, twap_coins -> live_twap_dexes,
//     pending_twap_slices -> pending_twap_slice_fills, funding_rows -> ledger_rows,
//     asset_rows -> asset_summaries, spot_rows -> spot_assets,
//     spot_authorities -> spot_balance_authority, dexes -> perp_dexes
//   RoundTrip: open_ms -> opened_at_ms, close_ms -> closed_at_ms, entry_value -> entry_notional,
//     open -> is_open, incomplete -> partial, twap -> twap_summary, long -> is_long,
//     settled -> !is_open; order_count is kept (the number of order_ids, also for open rounds)
//   SmartOrder: first_fill_ms -> time, avg_px -> px, size -> sz, closed_pnl -> pnl,
//     taker_fills -> taker, maker_fills -> maker; `action` is the merged direction hint and
//     `direction` its direction label
//   SmartHistoricalOrder: side -> side_label, order_type -> type_label, status -> status_label,
//     placed_ms -> order_time_ms, status_ms -> time_ms, limit_px -> price,
//     synthetic -> transient
//   PositionSnapshot: leverage -> leverage_value
//   ActiveTwap: slice_evidence -> slice_fills
//   RoundStats (statistics of rounds) -> AnalysisRoundStats: round_count -> n,
//     gross_profit -> gross_win, avg_hold_ms -> avg_duration_ms
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <hl_common/types/fill.hpp>
#include <hl_twap_history/twap_history.hpp>
#include <json_io/read.hpp>
#include <quillmarch/kline_overlay.hpp>
#include <quillmarch/smart_money/chunked_rows.hpp>
#include <quillmarch/smart_money/fill_id_set.hpp>
#include <quillmarch/smart_money/fill_map.hpp>
#include <quillmarch/smart_money/shared_rows.hpp>
#include <quillmarch/smart_money_search/model.hpp>

namespace json_io {
class Writer;
}

namespace quillmarch::smart_money::data {

using smart_money_search::model::AnalysisRoundStats;

// Sizes and positions below this magnitude are flat.
inline constexpr double kFlatEps = 1e-9;
// Positions in a fill chain are equal within this distance.
inline constexpr double kChainEps = 1e-6;

// The coin, side and direction texts of the records a followed wallet holds one of for each fill
// (orders, rounds, fills) are `Label`s: each distinct text held once (interned_text/label.hpp).
using interned_text::Label;

// A wallet's order and round are the chart's own records (kline_overlay.hpp): the chart shows
// the snapshot's lists as they are, each record held once.
using SmartOrder = kline_overlay::Order;

struct PositionSnapshot {
  std::string coin;
  double size = 0;  // signed
  double position_value = 0;
  double entry_px = 0;
  double unrealized_pnl = 0;
  std::optional<std::uint32_t> leverage_value;
  std::optional<std::string> leverage_type;
  std::optional<double> mark_px;
  std::optional<double> funding_rate;
  std::optional<double> liquidation_px;
  std::optional<double> margin_used;
  friend bool operator==(const PositionSnapshot&, const PositionSnapshot&) = default;
};

struct AccountSummary {
  std::string address;
  std::string note;
  std::optional<std::uint64_t> first_order_ms;
  std::optional<std::uint64_t> last_order_ms;
  std::uint64_t order_count = 0;
  double realized_pnl = 0;
  double fees = 0;
  double net_pnl = 0;
  double volume = 0;
  std::uint64_t active_days = 0;
  std::optional<double> unrealized_pnl;
  std::optional<double> total_pnl;
  std::uint64_t round_count = 0;
  std::optional<double> win_rate;
  std::optional<double> profit_factor;
  double gross_win = 0;
  double gross_loss = 0;
  std::uint64_t coin_count = 0;
  friend bool operator==(const AccountSummary&, const AccountSummary&) = default;
};

struct CoinSummary {
  std::string coin;
  std::optional<AnalysisRoundStats> stats;
  double realized_pnl = 0;
  double fees = 0;
  double volume = 0;
  std::uint64_t order_count = 0;
  std::optional<PositionSnapshot> position;
  friend bool operator==(const CoinSummary&, const CoinSummary&) = default;
};

using RoundTrip = kline_overlay::Round;

struct SmartOpenOrder {
  std::string coin;
  std::string side_label;
  std::string type_label;
  std::uint64_t time_ms = 0;
  std::uint64_t oid = 0;
  double limit_px = 0;
  double size = 0;
  bool reduce_only = false;
  bool carried = false;  // carried over by the live open-order conversion
  friend bool operator==(const SmartOpenOrder&, const SmartOpenOrder&) = default;
};

struct SmartHistoricalOrder {
  std::string coin;
  std::string side_label;
  std::string type_label;
  std::string status_label;
  std::uint64_t order_time_ms = 0;
  std::uint64_t time_ms = 0;  // the later of the order time and the status time
  std::uint64_t oid = 0;
  double size = 0;
  double price = 0;
  bool transient = false;  // derived row; never kept through a merge
  bool reduce_only = false;
  bool post_only = false;
  std::optional<double> avg_px;
  friend bool operator==(const SmartHistoricalOrder&, const SmartHistoricalOrder&) = default;
};

// A finished TWAP as a row of the order history.
struct SmartTwapHistoricalOrder {
  std::optional<double> avg_px;
  std::string coin;
  std::string side;  // side label
  std::string status;
  std::uint64_t started_ms = 0;
  std::uint64_t time_ms = 0;
  std::uint64_t twap_id = 0;
  double size = 0;
  double executed_size = 0;
  double executed_notional = 0;
  std::uint64_t minutes = 0;
  bool reduce_only = false;
  friend bool operator==(const SmartTwapHistoricalOrder&, const SmartTwapHistoricalOrder&) = default;
};

struct FundingLedgerRow {
  std::optional<double> amount;
  std::string kind_label;
  std::string coin;
  std::string detail;
  std::string hash;
  std::uint64_t time_ms = 0;
  friend bool operator==(const FundingLedgerRow&, const FundingLedgerRow&) = default;
};

struct SpotAssetRow {
  std::string coin;
  double total = 0;
  double available = 0;
  double hold = 0;
  double entry_notional = 0;
  friend bool operator==(const SpotAssetRow&, const SpotAssetRow&) = default;
};

struct AssetSummaryRow {
  std::string label;
  std::string detail;
  double value = 0;
  friend bool operator==(const AssetSummaryRow&, const AssetSummaryRow&) = default;
};

struct MarketUniverse {
  std::string dex;  // empty for the main venue
  std::vector<std::string> names;
  std::vector<std::uint32_t> size_decimals;
  friend bool operator==(const MarketUniverse&, const MarketUniverse&) = default;
};

// Slice size and slice notional of one slice fill.
using SliceAmount = std::pair<double, double>;
using SliceFills = std::map<std::uint64_t, SliceAmount>;  // fill identity -> amounts

struct ActiveTwap {
  std::string venue;  // the part of the coin before ":", empty on the main venue
  hl_twap_history::TwapState state;
  std::uint64_t twap_id = 0;
  SliceFills slice_fills;
  double slice_size = 0;      // sum of the slice sizes
  double slice_notional = 0;  // sum of the slice notionals
  bool from_live_state = false;
  bool from_live_slices = false;
  friend bool operator==(const ActiveTwap&, const ActiveTwap&) = default;
};

// Which balance live spot fills established for one spot token.
struct LiveSpotBalanceAuthority {
  std::vector<double> superseded;  // balances the live fills replaced, none within 1e-6 of another
  std::uint64_t as_of_ms = 0;
  double balance = 0;
  friend bool operator==(const LiveSpotBalanceAuthority&, const LiveSpotBalanceAuthority&) = default;
};

// How often each loading stage ran for a snapshot built from an analysis run.
struct AnalysisReuseProof {
  std::string scope = "untracked";  // "untracked" or "pinned_discovery_route"
  std::uint64_t pinned_discovery_route_entered = 0;
  std::uint64_t analysis_run_hit = 0;
  std::uint64_t historical_fill_request = 0;
  std::uint64_t historical_fill_decode = 0;
  std::uint64_t historical_order_aggregate = 0;
  std::uint64_t historical_round_engine = 0;
  std::uint64_t local_analysis_fallback = 0;
  bool overview_first_usable = false;
  std::optional<std::string> import_operation_id;
  std::uint64_t live_state_refresh = 0;
  friend bool operator==(const AnalysisReuseProof&, const AnalysisReuseProof&) = default;
};
JSON_IO_RECORD(AnalysisReuseProof);
// The proof written from the table that reads it (a member of a document being written).
void write_json(json_io::Writer& w, const AnalysisReuseProof& proof);
void write_json(const AnalysisReuseProof& proof, std::string& out);
std::string to_json_text(const AnalysisReuseProof& proof);

// Provenance of a snapshot built from a pinned analysis run. The run's fills up to
// `cutoff_ms` are already in the snapshot; later fills form its live tail.
struct SnapshotAnalysis {
  smart_money_search::model::PerformanceMetrics metrics;
  smart_money_search::model::AnalysisStrategyFacts strategy_facts;
  std::string run_id;
  std::string input_checksum;
  AnalysisReuseProof reuse_proof;
  std::uint64_t generated_at_ms = 0;
  std::uint64_t cutoff_ms = 0;
  std::uint32_t schema_version = 1;
  std::uint32_t engine_version = 1;
  smart_money_search::model::AnalysisProducer producer = smart_money_search::model::AnalysisProducer::LocalDiscovery;
  friend bool operator==(const SnapshotAnalysis&, const SnapshotAnalysis&) = default;
};
// Both analyses come from the same run.
bool same_analysis_run(const SnapshotAnalysis& a, const SnapshotAnalysis& b);

struct SnapshotExtras {
  std::vector<SmartOpenOrder> open_orders;
  std::vector<SmartHistoricalOrder> historical_orders;
  std::vector<FundingLedgerRow> ledger_rows;
  std::vector<AssetSummaryRow> asset_summaries;
  std::vector<SpotAssetRow> spot_assets;
  std::vector<std::string> warnings;
  bool loading_more = false;
};

struct SnapshotBase {
  std::vector<hl_twap_history::TwapHistoryRow> twap_history;
  SnapshotExtras extras;
  std::vector<std::string> perp_dexes;
  std::vector<MarketUniverse> market_universes;
  std::map<std::string, PositionSnapshot> positions;
  std::map<std::uint64_t, ActiveTwap> active_twaps;
};

inline constexpr std::uint8_t kHistoryLoading = 0;
inline constexpr std::uint8_t kHistoryPaused = 1;
inline constexpr std::uint8_t kHistoryComplete = 2;

// A coin's orders, oldest first, shared in chunks (shared_rows.hpp).
using OrderRows = SharedRows<SmartOrder>;

// A wallet's orders by coin, each coin's list shared (shared_rows.hpp): a copy shares them all,
// and changing one coin's list copies only that list while it is held elsewhere.
struct SharedOrdersByCoin : std::map<std::string, SharedRows<SmartOrder>> {
  using Map = std::map<std::string, SharedRows<SmartOrder>>;
  using Map::map;
  SharedOrdersByCoin() = default;
  SharedOrdersByCoin(std::map<std::string, std::vector<SmartOrder>> lists) {  // implicit: reads as its lists
    for (auto& [coin, orders] : lists) emplace_hint(end(), coin, std::move(orders));
  }
  friend bool operator==(const SharedOrdersByCoin& a, const SharedOrdersByCoin& b) {
    return static_cast<const Map&>(a) == static_cast<const Map&>(b);
  }
};

// Where each of an update's changed coins' order lists may first differ from the list before:
// the orders ahead of that place are the ones the list held before, in their places.
using OrdersChangedFrom = std::map<std::string, std::size_t, std::less<>>;

struct AccountOrderFold;
struct AccountRoundFold;
struct RoundListFacts;

struct SmartMoneySnapshot {
  std::string address;
  std::string note;
  SharedOrdersByCoin orders_by_coin;
  std::map<std::string, PositionSnapshot> positions;
  AccountSummary account;
  std::vector<CoinSummary> coin_summaries;
  ChunkedRows<RoundTrip> rounds;  // chunks shared with the chart and the copies (chunked_rows.hpp)
  std::vector<RoundTrip> twap_rounds;
  std::vector<hl_twap_history::TwapHistoryRow> twap_history;
  std::map<std::uint64_t, ActiveTwap> active_twaps;
  std::set<std::string> live_twap_dexes;
  std::map<std::uint64_t, SliceFills> pending_twap_slice_fills;  // TWAP id -> slice fills
  std::vector<SmartOpenOrder> open_orders;
  std::vector<SmartHistoricalOrder> historical_orders;
  std::vector<FundingLedgerRow> ledger_rows;
  std::vector<AssetSummaryRow> asset_summaries;
  std::vector<SpotAssetRow> spot_assets;
  std::vector<std::string> warnings;
  FillIdSet fill_ids;
  FillIdSet cached_fill_ids;
  FillMap fills;  // shared immutable fills (fill_map.hpp)
  // Coin -> the identities of its fills in `fills`, ascending (see fill_ids_by_coin.hpp); each
  // coin's list in chunks shared by the copies (fill_id_set.hpp), so that a copy made for a live
  // update copies none of them and the update copies only the last chunk of its coins' lists.
  std::map<std::string, CoinFillIds, std::less<>> fill_ids_by_coin;
  // Coin -> the chart orders of its fills, for coins the engine has no orders for, worked out
  // off the UI thread before a picture is sent (fill_chart_orders.hpp). A coin's entry goes
  // whenever its fills change; a coin without one is worked out by the reader. Never stored.
  std::map<std::string, std::shared_ptr<const std::vector<SmartOrder>>, std::less<>> fill_chart_orders;
  std::map<std::string, LiveSpotBalanceAuthority> spot_balance_authority;
  std::vector<std::string> perp_dexes;
  std::vector<MarketUniverse> market_universes;
  std::optional<SnapshotAnalysis> analysis;
  // The order sums `account` and `coin_summaries` were worked out from, with the account's
  // running sums at each coin: an update of a few coins' orders takes the others' from here.
  // Worked out with them, shared by the copies; never stored.
  std::shared_ptr<const AccountOrderFold> account_fold;
  // Each perp coin's round-figure sums over `rounds`, with the chunks of the list they were
  // worked out from: an update of a few coins' rounds takes the others' sums from here while
  // `rounds` is still that list. Worked out with the figures, shared by the copies; never stored.
  std::shared_ptr<const AccountRoundFold> round_fold;
  // What an update replacing a few coins' rounds needs of each chunk of `rounds` (whether it
  // holds a TWAP summary or rounds out of order, where its open rounds and each coin's rounds
  // are), each beside the chunk it was worked out from: an update reads those instead of every
  // round. Facts of other chunks than those of `rounds` are never read. Shared by the copies;
  // never stored.
  std::shared_ptr<const RoundListFacts> round_facts;
  std::uint64_t raw_fill_count = 0;
  std::uint8_t history_state = kHistoryComplete;
  bool loading_more = false;
};

// Panel suffix of a history state: " · 持续加载中", " · 历史续载暂停" or nothing.
std::string_view history_state_suffix(std::uint8_t state);

// Status and direction texts of a round row.
std::string_view round_status_label(const RoundTrip& round);
std::string_view round_direction_label(const RoundTrip& round);
// pnl / entry_notional × 100 when the entry value is above 1e-9 in size.
std::optional<double> round_return_pct(const RoundTrip& round);

// A coin text of a spot market: begins with "@" or "spot:", or contains "/".
bool is_spot_coin(std::string_view coin);

// ---- fills ------------------------------------------------------------------------------

CompactFill compact_fill(const hl_common::types::Fill& fill);
// The trade id when it is not 0, else an FNV-1a hash of the fill's texts with the top bit set.
std::uint64_t fill_identity(const hl_common::types::Fill& fill);

// ---- address book entry -----------------------------------------------------------------

enum class SmartAddressOrigin : std::uint8_t { Personal, Discovery };

struct SnapshotPolicy {
  struct Personal {
    friend bool operator==(const Personal&, const Personal&) = default;
  };
  struct PinnedAnalysis {
    std::string run_id;
    std::uint64_t generated_at_ms = 0;
    friend bool operator==(const PinnedAnalysis&, const PinnedAnalysis&) = default;
  };
  std::variant<Personal, PinnedAnalysis> value;
  friend bool operator==(const SnapshotPolicy&, const SnapshotPolicy&) = default;
};

struct SmartAddress {
  std::string address;
  std::string note;
  bool favorite = false;
  SmartAddressOrigin origin = SmartAddressOrigin::Personal;
  std::optional<std::string> pinned_analysis_run_id;
  std::optional<std::uint64_t> pinned_analysis_generated_at_ms;

  // Address and note exactly as given; personal, not a favourite, nothing pinned.
  static SmartAddress make(std::string address, std::string note);
  // How the wallet's snapshot is loaded, or the error text of an unusable discovery entry.
  [[nodiscard]] std::expected<SnapshotPolicy, std::string> snapshot_policy() const;
  friend bool operator==(const SmartAddress&, const SmartAddress&) = default;
};
JSON_IO_RECORD(SmartAddressOrigin);
JSON_IO_RECORD(SmartAddress);
// The entry written from the table that reads it (a member of a document being written).
void write_json(json_io::Writer& w, const SmartAddress& entry);
void write_json(const SmartAddress& entry, std::string& out);
// The same entry as one value of a document being written (the address book's list).
void write_json(const SmartAddress& entry, json_io::Writer& w);
std::string to_json_text(const SmartAddress& entry);

}  // namespace quillmarch::smart_money::data
