#pragma once
// Snapshot rows from the exchange's records, label tables, venue names and number texts.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <hl_common/types/asset_ctx.hpp>
#include <hl_common/types/clearinghouse.hpp>
#include <hl_common/types/funding.hpp>
#include <hl_common/types/order.hpp>
#include <hl_common/types/spot.hpp>
#include <json_io/value.hpp>
#include <quillmarch/smart_money/records.hpp>

namespace quillmarch::smart_money::data {

// "0x" and 40 hexadecimal digits, white space around it allowed.
bool is_valid_address(std::string_view text);
// First 6 bytes, "...", last 4 bytes for texts of 13 bytes or more (log lines).
std::string short_address(std::string_view text);

std::string fmt_usd_like(double x);
// A size in a ledger detail: grouped whole number from 1000 up, else up to 5 decimals.
std::string fmt_num(double x);

std::string order_side_label(std::string_view side);
std::string order_type_label(std::string_view order_type, std::optional<std::string_view> tif);
std::string ledger_kind_label(std::string_view kind);

std::string coin_with_dex(std::string_view coin, std::optional<std::string_view> dex);
std::vector<std::string> stable_dedup_dexes(const std::vector<std::string>& names);
// The market's display name cut before its first "/".
std::string spot_base_asset_name(std::string_view coin);

SmartOpenOrder open_order_row_with_dex(const hl_common::types::FrontendOpenOrder& order,
                                       std::optional<std::string_view> dex);
FundingLedgerRow funding_row(const hl_common::types::FundingUpdate& update);
FundingLedgerRow non_funding_row(const hl_common::types::NonFundingLedgerUpdate& update);
std::optional<std::string> detail_value(const json_io::JsonValue& object, std::string_view key);
SpotAssetRow spot_asset_row(const hl_common::types::SpotBalance& balance);
std::vector<AssetSummaryRow> asset_summary_from_state(const hl_common::types::ClearinghouseState& state);
void refresh_spot_asset_summary(SmartMoneySnapshot& snapshot);

// Market key -> (mark price, funding rate).
using MarketContexts = std::map<std::string, std::pair<double, double>>;
void insert_market_contexts(MarketContexts& map, const std::vector<std::string>& universe_names,
                            const std::vector<hl_common::types::PerpAssetCtx>& contexts,
                            std::optional<std::string_view> dex);
void apply_market_contexts(std::map<std::string, PositionSnapshot>& positions, const MarketContexts& map);

// Lays a freshly fetched base picture over a snapshot.
SmartMoneySnapshot overlay_snapshot_base(SmartMoneySnapshot snapshot, const SnapshotBase& base);

// ---- positions and spot balances ---------------------------------------------------------

// One entry of an account state's asset positions; none when it does not read as a position.
std::optional<PositionSnapshot> position_from_value_with_dex(const json_io::JsonValue& value,
                                                             std::optional<std::string_view> dex);
// Keyed by coin (venue-qualified on a builder venue); a later entry of one coin wins.
std::map<std::string, PositionSnapshot> positions_from_clearinghouse_with_dex(
    const hl_common::types::ClearinghouseState& state, std::optional<std::string_view> dex);
// Moves the spot balances by live spot fills and records which balance they established.
void apply_live_spot_fill_balances(SmartMoneySnapshot& snapshot, const std::vector<hl_common::types::Fill>& fills);
bool live_spot_authority_overrides_target(const SmartMoneySnapshot& target, std::string_view token,
                                          const LiveSpotBalanceAuthority& authority);
void merge_live_spot_balance_authority(SmartMoneySnapshot& target, const SmartMoneySnapshot& source);

// ---- historical orders -------------------------------------------------------------------

// One of "挂单中", "完全成交", "部分成交", "已经过期", "已取消".
std::string normalized_stored_historical_status(std::string_view status);
// The label of an exchange status word.
std::string historical_status_label(std::string_view exchange_status);
SmartHistoricalOrder historical_order_row(const hl_common::types::HistoricalOrder& order);
// Merges incoming rows by coin and order id; true when the stored rows changed.
bool merge_historical_order_rows(std::vector<SmartHistoricalOrder>& rows,
                                 const std::vector<SmartHistoricalOrder>& incoming);
bool merge_historical_order_rows(std::vector<SmartHistoricalOrder>& rows, std::vector<SmartHistoricalOrder>&& incoming);
bool merge_historical_order_rows(std::vector<SmartHistoricalOrder>& rows,
                                 const std::vector<hl_common::types::HistoricalOrder>& incoming);
// Brings the status labels in line with the snapshot's fills and orders; true on change.
bool reconcile_historical_order_statuses(SmartMoneySnapshot& snapshot);

}  // namespace quillmarch::smart_money::data
