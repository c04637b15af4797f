#pragma once
// The market registry: every market of every venue (own-venue and builder-deployed
// perpetuals, spot pairs), keyed for name, provider, size-decimal and mark lookups from any
// thread; its loading from the information endpoint with a short-lived cache; the live update
// feed that keeps rows current; alias resolution of typed market names; and row sorting.
//
// Every exchange task here runs on the shared runtime (SHARED_RT: hl_common's "hl-io"
// context; there is no second runtime). Channels carry results to callers.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <channel/channel.hpp>
#include <hl_common/network.hpp>
#include <hl_common/types/annotation.hpp>
#include <hl_common/types/asset_ctx.hpp>
#include <hl_common/types/perp.hpp>
#include <hl_common/types/spot.hpp>
#include <hl_wss_fast_asset_ctxs/fast_asset_ctxs.hpp>
#include <json_io/value.hpp>
#include <quillmarch/orderbook_data.hpp>

namespace quillmarch::market_data {

using orderbook_data::MarketSel;

enum class MarketKind : std::uint8_t { Perp = 0, Spot = 1 };

// One market; a value type, cloned freely.
struct MarketRow {
  std::optional<std::uint32_t> dex_index;    // perpetuals: venue position (0 = own venue)
  std::optional<std::uint32_t> asset_index;  // perpetuals: position in the venue's universe
  std::string name;                          // coin ("BTC", "xyz:SKHX") or spot pair label
  std::string provider;                      // venue label ("vorn" for the own venue and spot)
  double mark = 0;
  double oracle = 0;
  double funding = 0;        // per hour, as a fraction
  double open_interest = 0;  // in coins
  double day_volume = 0;     // 24-hour notional
  double change_abs = 0;
  double change_pct = 0;
  std::uint32_t sz_decimals = 0;
  std::uint32_t max_leverage = 0;
  MarketKind kind = MarketKind::Perp;

  // Spot: name; perpetual: market_display_name(name).
  std::string display_symbol() const;
  // Perpetual: name; spot: "spot:" + name.
  std::string uid() const;
  // Perpetual: name; spot: the part of name before the first "/" followed by "_spot".
  std::string icon_name() const;

  friend bool operator==(const MarketRow&, const MarketRow&) = default;
};

using MarketRows = std::vector<MarketRow>;

// The coin under which the WebSocket feeds know the row's market.
std::string market_subscription_key(const MarketRow& row);

// The value stored per registry key.
struct RegisteredMarket {
  std::optional<double> mark;
  std::optional<double> day_volume;
  std::string display;
  std::optional<std::string> category;
  std::optional<std::string> provider;
  std::uint32_t sz_decimals = 0;
  bool annotated = false;
};

using Annotations = std::vector<hl_common::types::PerpConciseAnnotationEntry>;

// ---- registry -----------------------------------------------------------------------------
// Every operation takes only in-memory locks and may be called from any thread.

void register_market_rows(const MarketRows& rows);
std::size_t apply_perp_display_names(const MarketRows& rows, const Annotations& annotations);
std::size_t register_perp_annotations(Annotations annotations);
void notify_market_registry_changed();
std::string market_display_name(std::string_view coin);
std::optional<std::string> market_category(std::string_view coin);
std::optional<double> market_mark_price(std::string_view coin);
std::optional<MarketSel> market_selection(std::string_view coin);
std::optional<std::string> spot_ws_symbol(std::string_view label);
std::vector<std::string> perp_market_symbols();
std::vector<std::string> top_perp_markets_by_volume(std::size_t n);
// A receiver of the registry revision (0, 1, 2, ...); it reports only later changes.
channel::WatchReceiver<std::uint64_t> subscribe_market_registry();
// The entry of a key, for views and tests.
std::optional<RegisteredMarket> registered_market(std::string_view coin);

// ---- loading ------------------------------------------------------------------------------

using RowsResult = std::expected<MarketRows, std::string>;

// The venue's rows from its universe and parallel contexts.
MarketRows map_one_for_dex(const hl_common::types::PerpMeta& meta,
                           const std::vector<hl_common::types::PerpAssetCtx>& ctxs, std::string_view label,
                           std::uint32_t dex_index);
// Registers the spot pairs (and their WebSocket symbols); the number of spot rows.
std::size_t register_spot_market_metadata(const hl_common::types::SpotMeta& meta,
                                          const std::vector<hl_common::types::SpotAssetCtx>& ctxs);

// The perpetual rows: the cached list when fresh, else a full load on the shared runtime.
channel::Receiver<RowsResult> fetch_perps(hl_common::Network network);
std::optional<std::shared_ptr<const MarketRows>> cached_universe();
void store_universe(std::shared_ptr<const MarketRows> rows);
void invalidate_universe_cache();

// ---- update feed --------------------------------------------------------------------------

// One venue's contexts from the all-venue feed; `dex` absent when the feed sent a bare list.
struct DexAssetCtxs {
  std::optional<std::string> dex;
  std::vector<hl_common::types::PerpAssetCtx> ctxs;
};

using FastAssetCtxMap = hl_wss_fast_asset_ctxs::FastAssetCtxMap;

enum class UpdateKind : std::uint8_t { Metadata, AllDexs, Fast };

// One update, shared by every subscriber: the payload is immutable and held by pointer, so a
// fan-out copies pointers, not rows or maps. Exactly one of the payload pointers (the one of
// `kind`) is set, or `error` is.
struct MarketWsUpdate {
  UpdateKind kind = UpdateKind::Fast;
  std::shared_ptr<const MarketRows> rows;
  std::shared_ptr<const std::vector<DexAssetCtxs>> dexs;
  std::shared_ptr<const FastAssetCtxMap> fast;
  std::optional<std::string> error;
};

// Capacity of every subscriber's channel.
inline constexpr std::size_t kUpdateQueueCapacity = 4;

channel::Receiver<MarketWsUpdate> stream_market_updates(hl_common::Network network);
// Offers the update to every subscriber without waiting (a full channel misses it).
void publish_fast_market_update(const MarketWsUpdate& update);
// Hands the update to every subscriber in turn, waiting for room; `done` runs afterwards.
void publish_reliable_market_update(MarketWsUpdate update, std::move_only_function<void()> done = {});
using AllDexsResult = std::expected<std::shared_ptr<const std::vector<DexAssetCtxs>>, std::string>;
channel::Receiver<AllDexsResult> stream_all_dexs_asset_ctxs(hl_common::Network network);
void ensure_market_registry_feed(hl_common::Network network);
std::size_t apply_fast_asset_ctxs(MarketRows& rows, const FastAssetCtxMap& fast);
void merge_fast_asset_ctxs(FastAssetCtxMap& acc, FastAssetCtxMap incoming);
std::size_t apply_all_dexs_ctxs(MarketRows& rows, const std::vector<DexAssetCtxs>& dexs);
[[nodiscard]] std::expected<DexAssetCtxs, std::string> parse_one_dex_asset_ctxs(std::size_t position,
                                                                                const json_io::JsonValue& element);

// ---- aliases and sorting ------------------------------------------------------------------

// Nothing, an exact perpetual key, or an error text naming the candidates.
using AliasResult = std::optional<std::expected<std::string, std::string>>;
AliasResult resolve_perp_alias_pairs(const std::vector<std::pair<std::string, std::string>>& pairs,
                                     std::string_view typed);
AliasResult resolve_perp_market_alias(std::string_view typed);
AliasResult resolve_perp_market_alias_in_rows(const MarketRows& rows, std::string_view typed);

// Sorts stably by a market-table column key; unknown keys leave the rows as they are.
void sort_rows(MarketRows& rows, std::string_view key, bool descending);
// The number a metric key sorts on (sort_rows::metric); none for the other keys.
std::optional<double> sort_rows_metric(const MarketRow& row, std::string_view key);

}  // namespace quillmarch::market_data
