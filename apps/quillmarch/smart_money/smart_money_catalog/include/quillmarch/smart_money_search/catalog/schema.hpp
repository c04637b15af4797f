#pragma once
// The records of a catalog snapshot: manifest, current pointer, artifact metadata, source
// references and completeness report, wallet and market records with their indexes,
// wallet-market profiles, closed rounds, the HyperDash curated snapshot with its trader
// summaries, curated memberships and their indexes; with the derivations they carry.
//
// Reading is strict: a key the record does not define, a key given twice, a missing required
// key or a value of the wrong JSON type refuses the whole record; integers are non-negative
// whole numbers within their width. A record is a JSON object; only the trader summary, the
// portfolio point and the top-asset summary may also be given as an array of their values.
// Writing: keys in declaration order, every key written, an absent value as null (except an
// absent trader_summary, whose key is left out). write_record returns false when a required
// number is not finite: such a value cannot be written so that it reads back.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <json_io/record_io.hpp>
#include <quillmarch/smart_money_search/error.hpp>

namespace quillmarch::smart_money_search::model {
struct AnalysisSource;
}

namespace quillmarch::smart_money_search::catalog::schema {

// ---- enumerations ------------------------------------------------------------------------

enum class SnapshotStatus : std::uint8_t { Built, Published };

enum class ArtifactKind : std::uint8_t {
  HyperdashCuratedSnapshot,
  Wallets,
  Markets,
  CuratedMemberships,
  WalletMarketProfiles,
  ClosedRounds,
  ByWalletIndex,
  ByMarketIndex,
  CuratedByWalletIndex,
  CuratedByMarketIndex,
  RoundsByEdgeIndex,
  CompletenessReport,
};

// The artifact contract of one kind.
struct ArtifactKindInfo {
  ArtifactKind kind;
  std::string_view value;         // JSON form, "closed_rounds"
  std::string_view display_name;  // "ClosedRounds"
  std::string_view file_name;     // "closed_rounds.jsonl"
  std::string_view media_type;    // "application/x-ndjson"
};

// The twelve kinds in contract order.
std::span<const ArtifactKindInfo, 12> artifact_kinds();
const ArtifactKindInfo& artifact_kind_info(ArtifactKind kind);

enum class CompletenessStatus : std::uint8_t { Complete, Partial, Unknown, Failed };
// "Complete", "Partial", "Unknown", "Failed".
std::string_view display_name(CompletenessStatus s);
// Severity, least first: complete, unknown, partial, failed.
int severity(CompletenessStatus s);

enum class CuratedSource : std::uint8_t { Hyperdash };
enum class CuratedSourceKind : std::uint8_t {
  ManualPublicPage,
  PublicPageEndpoint,
  OfficialExport,
  PermittedApi,
  Synthetic
};
enum class CheckStatus : std::uint8_t { Passed, Warning };
enum class MetricOrigin : std::uint8_t { LocalAnalysis };

std::string_view to_text(SnapshotStatus v);
std::string_view to_text(ArtifactKind v);
std::string_view to_text(CompletenessStatus v);
std::string_view to_text(CuratedSource v);
std::string_view to_text(CuratedSourceKind v);
std::string_view to_text(CheckStatus v);
std::string_view to_text(MetricOrigin v);

bool read_json(json_io::Reader& r, SnapshotStatus& v);
bool read_json(json_io::Reader& r, ArtifactKind& v);
bool read_json(json_io::Reader& r, CompletenessStatus& v);
bool read_json(json_io::Reader& r, CuratedSource& v);
bool read_json(json_io::Reader& r, CuratedSourceKind& v);
bool read_json(json_io::Reader& r, CheckStatus& v);
bool read_json(json_io::Reader& r, MetricOrigin& v);

// Each as the JSON string that to_text gives.
void write_json(json_io::Writer& w, SnapshotStatus v);
void write_json(json_io::Writer& w, ArtifactKind v);
void write_json(json_io::Writer& w, CompletenessStatus v);
void write_json(json_io::Writer& w, CuratedSource v);
void write_json(json_io::Writer& w, CuratedSourceKind v);
void write_json(json_io::Writer& w, CheckStatus v);
void write_json(json_io::Writer& w, MetricOrigin v);

// Writes a record, or a list of them, as the catalog's files hold it; false when a required
// number is not finite: such a value cannot be written so that it reads back, and the text
// is to be discarded.
template <class T>
bool write_record(json_io::Writer& w, const T& v) {
  return json_io::write_checked(w, v);
}

// ---- HyperDash trader summary ------------------------------------------------------------

struct HyperdashPortfolioPoint {
  std::uint64_t timestamp_ms = 0;
  double reported_value = 0;
  friend bool operator==(const HyperdashPortfolioPoint&, const HyperdashPortfolioPoint&) = default;
};
JSON_IO_RECORD_IO(HyperdashPortfolioPoint);

struct HyperdashTopAssetSummary {
  std::optional<double> reported_pnl;
  std::optional<double> reported_volume;
  friend bool operator==(const HyperdashTopAssetSummary&, const HyperdashTopAssetSummary&) = default;
};
JSON_IO_RECORD_IO(HyperdashTopAssetSummary);

struct HyperdashTraderSummary {
  std::optional<std::string> label;
  std::optional<bool> verified;
  std::optional<std::string> avatar_url;
  std::optional<std::string> twitter;
  std::optional<std::uint64_t> last_trade_at_ms;
  std::optional<std::uint64_t> last_fill_at_ms;
  std::optional<double> reported_pnl;
  std::optional<double> reported_perps_equity;
  std::optional<double> reported_win_rate_percent;
  std::optional<std::string> pnl_cohort;
  std::optional<std::string> size_cohort;
  std::optional<std::uint64_t> total_trades;
  std::optional<std::uint64_t> total_long_trades;
  std::optional<std::uint64_t> total_short_trades;
  std::optional<std::uint64_t> total_winning_trades;
  std::optional<std::uint64_t> total_losing_trades;
  std::optional<double> reported_sharpe;
  std::optional<double> reported_drawdown;
  std::optional<double> reported_copy_score;
  std::optional<std::string> style_tag;
  std::vector<HyperdashPortfolioPoint> portfolio_graph;
  friend bool operator==(const HyperdashTraderSummary&, const HyperdashTraderSummary&) = default;
};
JSON_IO_RECORD_IO(HyperdashTraderSummary);

// ---- HyperDash curated snapshot ----------------------------------------------------------

// The HyperDash web domain: every non-synthetic curated snapshot comes from an https URL on it
// or on one of its sub-domains. The importer and the catalog's checks share this one value.
inline constexpr std::string_view kHyperdashWebDomain = "hyperdash.info";

struct HyperdashMarketRef {
  std::string raw_coin;
  std::optional<std::string> display_symbol;
  friend bool operator==(const HyperdashMarketRef&, const HyperdashMarketRef&) = default;
};
JSON_IO_RECORD_IO(HyperdashMarketRef);

struct HyperdashFieldMissingCounts {
  std::uint64_t display_name = 0;
  std::uint64_t market = 0;
  std::uint64_t top_asset_summary = 0;
  std::uint64_t top_asset_pnl = 0;
  std::uint64_t top_asset_volume = 0;
  friend bool operator==(const HyperdashFieldMissingCounts&, const HyperdashFieldMissingCounts&) = default;
};
JSON_IO_RECORD_IO(HyperdashFieldMissingCounts);

struct HyperdashQueryScope {
  std::string scope_id;
  std::string group_id;
  std::optional<std::string> declared_label;
  std::optional<std::string> market;
  std::optional<std::string> window;
  std::uint64_t page_count = 0;
  std::uint64_t imported_rows = 0;
  std::optional<std::uint64_t> expected_rows;
  std::uint64_t rejected_rows = 0;
  std::uint64_t deduplicated_rows = 0;
  HyperdashFieldMissingCounts field_missing_counts;
  CompletenessStatus completeness = CompletenessStatus::Unknown;
  std::string source_ref;
  friend bool operator==(const HyperdashQueryScope&, const HyperdashQueryScope&) = default;
};
JSON_IO_RECORD_IO(HyperdashQueryScope);

struct HyperdashCuratedRecord {
  std::string source_record_id;
  std::string scope_id;
  std::string source_ref;
  std::string wallet;
  std::optional<std::string> display_name;
  std::optional<HyperdashMarketRef> market;
  std::optional<HyperdashTopAssetSummary> top_asset_summary;
  std::optional<HyperdashTraderSummary> trader_summary;  // the key is left out when absent
  friend bool operator==(const HyperdashCuratedRecord&, const HyperdashCuratedRecord&) = default;
};
JSON_IO_RECORD_IO(HyperdashCuratedRecord);

struct HyperdashCuratedSnapshot {
  std::uint32_t schema_version = 1;
  CuratedSourceKind source_kind = CuratedSourceKind::PublicPageEndpoint;
  std::string source_url;
  std::optional<std::string> permission_reference;
  std::string source_snapshot_id;
  std::uint64_t captured_at_ms = 0;
  std::uint64_t data_cutoff_ms = 0;
  CompletenessStatus completeness = CompletenessStatus::Unknown;
  bool market_universe_complete = false;
  bool round_history_complete = false;
  std::vector<HyperdashQueryScope> scopes;
  std::vector<HyperdashCuratedRecord> records;
  friend bool operator==(const HyperdashCuratedSnapshot&, const HyperdashCuratedSnapshot&) = default;
};
JSON_IO_RECORD_IO(HyperdashCuratedSnapshot);

// Adds one record to a scope's missing counts; a count that would pass the largest 64-bit
// value fails with the counter's name ("missing display_name", ...) and leaves `counts` as
// it was.
[[nodiscard]] Result<void> count_missing(HyperdashFieldMissingCounts& counts, const HyperdashCuratedRecord& record);
// The most severe completeness of the scopes ("unknown" for none).
CompletenessStatus aggregate_completeness(std::span<const HyperdashQueryScope> scopes);

// ---- manifest, pointer, artifact metadata -----------------------------------------------

struct CatalogEngineVersions {
  std::uint32_t catalog = 1;
  std::uint32_t normalizer = 1;
  std::uint32_t profile = 1;
  std::uint32_t index = 1;
  std::uint32_t analysis_run_schema = 1;
  std::uint32_t analysis_run_engine = 3;
  friend bool operator==(const CatalogEngineVersions&, const CatalogEngineVersions&) = default;
};
JSON_IO_RECORD_IO(CatalogEngineVersions);

struct CatalogCounts {
  std::uint64_t hyperdash_scopes = 0;
  std::uint64_t hyperdash_records = 0;
  std::uint64_t selected_analysis_runs = 0;
  std::uint64_t wallets = 0;
  std::uint64_t markets = 0;
  std::uint64_t curated_memberships = 0;
  std::uint64_t wallet_market_profiles = 0;
  std::uint64_t closed_rounds = 0;
  std::uint64_t by_wallet_entries = 0;
  std::uint64_t by_market_entries = 0;
  std::uint64_t curated_by_wallet_entries = 0;
  std::uint64_t curated_by_market_entries = 0;
  std::uint64_t rounds_by_edge_entries = 0;
  friend bool operator==(const CatalogCounts&, const CatalogCounts&) = default;
};
JSON_IO_RECORD_IO(CatalogCounts);

struct ArtifactMeta {
  ArtifactKind kind = ArtifactKind::HyperdashCuratedSnapshot;
  std::string path;
  std::string media_type;
  std::uint64_t record_count = 0;
  std::uint64_t byte_length = 0;
  std::string fingerprint_algorithm;
  std::string fingerprint;
  friend bool operator==(const ArtifactMeta&, const ArtifactMeta&) = default;
};
JSON_IO_RECORD_IO(ArtifactMeta);

struct SourceSnapshotRef {
  CuratedSource source = CuratedSource::Hyperdash;
  CuratedSourceKind source_kind = CuratedSourceKind::PublicPageEndpoint;
  std::string source_url;
  std::optional<std::string> permission_reference;
  std::string source_snapshot_id;
  std::uint64_t captured_at_ms = 0;
  std::uint64_t data_cutoff_ms = 0;
  CompletenessStatus completeness = CompletenessStatus::Unknown;
  bool market_universe_complete = false;
  bool round_history_complete = false;
  friend bool operator==(const SourceSnapshotRef&, const SourceSnapshotRef&) = default;
};
JSON_IO_RECORD_IO(SourceSnapshotRef);

// The manifest's reference to a HyperDash curated snapshot: every field copied from it.
SourceSnapshotRef source_snapshot_ref(const HyperdashCuratedSnapshot& snapshot);

struct CatalogManifest {
  std::uint32_t schema_version = 1;
  std::string snapshot_id;
  SnapshotStatus status = SnapshotStatus::Built;
  std::uint64_t generated_at_ms = 0;
  std::uint64_t data_cutoff_ms = 0;
  CatalogEngineVersions engines;
  std::vector<SourceSnapshotRef> source_snapshots;
  CatalogCounts counts;
  std::vector<ArtifactMeta> artifacts;
  friend bool operator==(const CatalogManifest&, const CatalogManifest&) = default;
};
JSON_IO_RECORD_IO(CatalogManifest);

struct CurrentCatalogPointer {
  std::uint32_t schema_version = 1;
  std::string snapshot_id;
  std::uint64_t published_at_ms = 0;
  std::string manifest_fingerprint_algorithm;
  std::string manifest_fingerprint;
  friend bool operator==(const CurrentCatalogPointer&, const CurrentCatalogPointer&) = default;
};
JSON_IO_RECORD_IO(CurrentCatalogPointer);

// ---- completeness report -----------------------------------------------------------------

struct CompletenessCheck {
  std::string check_id;
  CheckStatus status = CheckStatus::Passed;
  std::string detail;
  friend bool operator==(const CompletenessCheck&, const CompletenessCheck&) = default;
};
JSON_IO_RECORD_IO(CompletenessCheck);

struct CompletenessReport {
  std::uint32_t schema_version = 1;
  std::string snapshot_id;
  CompletenessStatus source_status = CompletenessStatus::Unknown;
  CatalogCounts counts;
  std::vector<CompletenessCheck> checks;
  std::vector<std::string> issues;
  // Byte order of keys; a key read twice keeps the later value.
  std::map<std::string, CompletenessStatus> source_scope_statuses;
  bool market_universe_complete = false;
  bool round_history_complete = false;
  friend bool operator==(const CompletenessReport&, const CompletenessReport&) = default;
};
JSON_IO_RECORD_IO(CompletenessReport);

// What the four checks and the issues are made of; the build counts them.
struct CompletenessFigures {
  std::uint64_t profiles = 0;
  std::uint64_t curated_memberships = 0;
  std::uint64_t selected_runs = 0;
  std::uint64_t runs_with_coverage_warning = 0;
  CompletenessStatus source_status = CompletenessStatus::Unknown;
  bool has_curated_snapshot = false;
};
std::vector<CompletenessCheck> completeness_checks(const CompletenessFigures& f);
std::vector<std::string> completeness_issues(const CompletenessFigures& f);

// The report of a snapshot: the figures above, the counts, and the source fields derived from
// the curated snapshot when there is one (unknown, {} and false otherwise).
CompletenessReport completeness_report(std::string snapshot_id, const CatalogCounts& counts,
                                       const HyperdashCuratedSnapshot* curated, std::uint64_t selected_runs,
                                       std::uint64_t runs_with_coverage_warning);

// ---- wallets and markets -----------------------------------------------------------------

inline constexpr std::string_view kAnalysisRunRefPrefix = "analysis_run:";
inline constexpr std::string_view kHyperdashRefPrefix = "hyperdash:";

struct WalletRecord {
  std::string wallet_id;
  std::string address;
  std::optional<std::string> display_name;
  std::optional<std::uint64_t> first_observed_at_ms;
  std::optional<std::uint64_t> last_observed_at_ms;
  std::vector<std::string> source_refs;
  friend bool operator==(const WalletRecord&, const WalletRecord&) = default;
};
JSON_IO_RECORD_IO(WalletRecord);

struct MarketRecord {
  std::string market_id;
  std::string network;
  std::string venue;
  std::string market_kind;
  std::string dex;
  std::string raw_coin;
  std::string display_symbol;
  friend bool operator==(const MarketRecord&, const MarketRecord&) = default;
};
JSON_IO_RECORD_IO(MarketRecord);

struct WalletIndexEntry {
  std::string wallet_id;
  std::uint32_t profile_start_ordinal = 0;
  std::uint32_t profile_count = 0;
  friend bool operator==(const WalletIndexEntry&, const WalletIndexEntry&) = default;
};
JSON_IO_RECORD_IO(WalletIndexEntry);

struct MarketWindowIndex {
  std::string window_code;
  std::vector<std::uint32_t> profile_ordinals;
  friend bool operator==(const MarketWindowIndex&, const MarketWindowIndex&) = default;
};
JSON_IO_RECORD_IO(MarketWindowIndex);

struct MarketIndexEntry {
  std::string market_id;
  std::vector<MarketWindowIndex> windows;
  friend bool operator==(const MarketIndexEntry&, const MarketIndexEntry&) = default;
};
JSON_IO_RECORD_IO(MarketIndexEntry);

// The wallet address in normal form: trimmed, ASCII capitals lowered, "0x" and 40
// hexadecimal digits; otherwise "无效钱包地址: " and the address as given.
[[nodiscard]] Result<std::string> normalize_wallet(std::string_view address);

struct MarketIdentity {
  std::string market_id;  // "hyperliquid:mainnet:perp:" + dex + ":" + coin
  std::string dex;        // "main" or the builder venue
  std::string raw_coin;   // the bare coin on main, dex + ":" + coin elsewhere
  friend bool operator==(const MarketIdentity&, const MarketIdentity&) = default;
};
// The canonical identity of a market key as a run or a HyperDash market reference names it.
[[nodiscard]] Result<MarketIdentity> canonical_market_identity(std::string_view key);
// A new market record: the identity, the fixed members and the display symbol offered
// (trimmed; the bare coin when missing or blank).
[[nodiscard]] Result<MarketRecord> market_record(std::string_view key, std::optional<std::string_view> display_symbol);

// ---- profiles ----------------------------------------------------------------------------

inline constexpr std::string_view kLocalAnalysisWindow = "local_analysis";

struct ProfileCoverage {
  CompletenessStatus status = CompletenessStatus::Complete;
  std::optional<std::uint64_t> requested_from_ms;
  std::optional<std::uint64_t> requested_through_ms;
  std::optional<std::uint64_t> observed_from_ms;
  std::optional<std::uint64_t> observed_through_ms;
  std::uint64_t known_gap_count = 0;
  friend bool operator==(const ProfileCoverage&, const ProfileCoverage&) = default;
};
JSON_IO_RECORD_IO(ProfileCoverage);

struct WalletMarketWindowSummary {
  std::string window_code;
  std::optional<std::uint64_t> sample_from_ms;
  std::optional<std::uint64_t> sample_through_ms;
  MetricOrigin metric_origin = MetricOrigin::LocalAnalysis;
  std::optional<double> realized_pnl;
  std::optional<double> fee;
  std::optional<double> net_pnl;
  std::optional<double> gross_profit;
  std::optional<double> gross_loss;
  std::optional<double> profit_factor;
  std::optional<std::uint64_t> closed_rounds;
  std::optional<std::uint64_t> wins;
  std::optional<std::uint64_t> losses;
  std::optional<double> win_rate;
  std::optional<double> wilson_lower_bound;
  std::optional<double> max_drawdown;
  std::optional<double> volume;
  std::optional<std::uint64_t> active_days;
  std::optional<std::uint64_t> median_holding_ms;
  std::optional<std::uint64_t> last_active_at_ms;
  std::optional<double> return_on_capital;
  friend bool operator==(const WalletMarketWindowSummary&, const WalletMarketWindowSummary&) = default;
};
JSON_IO_RECORD_IO(WalletMarketWindowSummary);

struct WalletMarketProfile {
  std::uint32_t ordinal = 0;
  std::string edge_id;
  std::string wallet_id;
  std::string market_id;
  std::optional<std::string> display_name;
  std::optional<std::uint64_t> first_observed_at_ms;
  std::optional<std::uint64_t> last_observed_at_ms;
  std::vector<std::string> source_refs;
  std::vector<std::string> analysis_run_ids;
  ProfileCoverage coverage;
  std::vector<WalletMarketWindowSummary> windows;
  friend bool operator==(const WalletMarketProfile&, const WalletMarketProfile&) = default;
};
JSON_IO_RECORD_IO(WalletMarketProfile);

// "edge-" + the fingerprint of the two parts wallet id, market id.
std::string edge_id(std::string_view wallet_id, std::string_view market_id);

// The coverage of a profile merged over its runs' source descriptions, in the order met.
ProfileCoverage merge_coverage(std::span<const model::AnalysisSource* const> runs);

// by_wallet: one entry per maximal run of one wallet in the profile list. Fails with
// "wallet index 起点超过 u32" or "wallet index 长度超过 u32" when a figure does not fit.
[[nodiscard]] Result<std::vector<WalletIndexEntry>> by_wallet_index(std::span<const WalletMarketProfile> profiles);
// by_market: per market, per window code, the ordinals ranked by that window's net_pnl.
std::vector<MarketIndexEntry> by_market_index(std::span<const WalletMarketProfile> profiles);

// ---- closed rounds -----------------------------------------------------------------------

struct ClosedRoundRecord {
  std::uint64_t ordinal = 0;
  std::string round_id;
  std::string edge_id;
  std::string wallet_id;
  std::string market_id;
  std::string analysis_run_id;
  std::uint64_t open_at_ms = 0;
  std::uint64_t close_at_ms = 0;
  std::uint64_t holding_ms = 0;
  double entry_price = 0;
  std::optional<double> exit_price;
  std::optional<double> quantity;
  std::optional<double> notional;
  double realized_pnl = 0;
  double fee = 0;
  double net_pnl = 0;
  std::uint32_t order_count = 0;
  bool coverage_complete = false;
  friend bool operator==(const ClosedRoundRecord&, const ClosedRoundRecord&) = default;
};
JSON_IO_RECORD_IO(ClosedRoundRecord);

struct RoundEdgeIndexEntry {
  std::string edge_id;
  std::uint64_t round_start_ordinal = 0;
  std::uint64_t round_count = 0;
  friend bool operator==(const RoundEdgeIndexEntry&, const RoundEdgeIndexEntry&) = default;
};
JSON_IO_RECORD_IO(RoundEdgeIndexEntry);

// The order of closed_rounds.jsonl: edge_id ascending by bytes, then close_at_ms descending,
// then round_id ascending.
bool round_order_less(const ClosedRoundRecord& a, const ClosedRoundRecord& b);
// Sorts into that order and numbers the records from 0.
void order_rounds(std::vector<ClosedRoundRecord>& rounds);
// One entry per maximal run of one edge_id, in the order met.
std::vector<RoundEdgeIndexEntry> round_edge_index(std::span<const ClosedRoundRecord> rounds);

// The metrics a window's rounds give (steps 1 to 8 of the window rules).
struct RoundMetrics {
  double realized_pnl = 0;
  double fee = 0;
  double net_pnl = 0;
  double gross_profit = 0;
  double gross_loss = 0;
  std::optional<double> profit_factor;
  std::uint64_t closed_rounds = 0;
  std::uint64_t wins = 0;
  std::uint64_t losses = 0;
  std::optional<double> win_rate;
  double wilson_lower_bound = 0;
  double max_drawdown = 0;
  std::optional<std::uint64_t> median_holding_ms;
  std::optional<std::uint64_t> latest_close_at_ms;
  friend bool operator==(const RoundMetrics&, const RoundMetrics&) = default;
};
// A round wins above this net result; one that nets it or less is a loss.
inline constexpr double kWinThreshold = 1e-9;
// The rounds of one window of a profile, in ascending close_at_ms, ties by round_id.
std::vector<const ClosedRoundRecord*> rounds_of_window(const WalletMarketProfile& profile,
                                                       const WalletMarketWindowSummary& window,
                                                       std::span<const ClosedRoundRecord> rounds);
// The metrics over rounds given in that order.
RoundMetrics window_metrics(std::span<const ClosedRoundRecord* const> rounds);
// The Wilson lower bound of `wins` out of `n` with z = 1.96; 0 for n = 0.
double wilson_lower_bound(std::uint64_t wins, std::uint64_t n);

// ---- curated memberships -----------------------------------------------------------------

struct CuratedMembership {
  std::uint32_t ordinal = 0;
  std::string membership_id;
  CuratedSource source = CuratedSource::Hyperdash;
  std::string source_snapshot_id;
  std::string scope_id;
  std::string source_record_id;
  std::string source_ref;
  std::string group_id;
  std::string wallet_id;
  std::optional<std::string> market_id;
  std::optional<std::string> raw_market;
  std::optional<HyperdashTopAssetSummary> top_asset_summary;
  friend bool operator==(const CuratedMembership&, const CuratedMembership&) = default;
};
JSON_IO_RECORD_IO(CuratedMembership);

struct CuratedWalletIndexEntry {
  std::string wallet_id;
  std::vector<std::uint32_t> membership_ordinals;
  friend bool operator==(const CuratedWalletIndexEntry&, const CuratedWalletIndexEntry&) = default;
};
JSON_IO_RECORD_IO(CuratedWalletIndexEntry);

struct CuratedMarketIndexEntry {
  std::string market_id;
  std::vector<std::uint32_t> membership_ordinals;
  friend bool operator==(const CuratedMarketIndexEntry&, const CuratedMarketIndexEntry&) = default;
};
JSON_IO_RECORD_IO(CuratedMarketIndexEntry);

// "curated-" + the fingerprint of "hyperdash", the snapshot id, the scope id and the record id.
std::string membership_id(std::string_view source_snapshot_id, std::string_view scope_id,
                          std::string_view source_record_id);

// The memberships of a checked curated snapshot, sorted by wallet, group, market (none first)
// and membership id, and numbered. Fails with the wallet or market identity error of a record,
// "策展记录引用未知 scope: " and the scope id, or "策展成员数量超过 u32".
[[nodiscard]] Result<std::vector<CuratedMembership>> curated_memberships(const HyperdashCuratedSnapshot& snapshot);
std::vector<CuratedWalletIndexEntry> curated_by_wallet_index(std::span<const CuratedMembership> memberships);
std::vector<CuratedMarketIndexEntry> curated_by_market_index(std::span<const CuratedMembership> memberships);

// ---- the in-memory catalog ---------------------------------------------------------------

struct CatalogSnapshot {
  CatalogManifest manifest;
  std::optional<HyperdashCuratedSnapshot> hyperdash;
  std::vector<WalletRecord> wallets;
  std::vector<MarketRecord> markets;
  std::vector<CuratedMembership> curated_memberships;
  std::vector<WalletMarketProfile> wallet_market_profiles;
  std::vector<ClosedRoundRecord> closed_rounds;
  std::vector<WalletIndexEntry> by_wallet;
  std::vector<MarketIndexEntry> by_market;
  std::vector<CuratedWalletIndexEntry> curated_by_wallet;
  std::vector<CuratedMarketIndexEntry> curated_by_market;
  std::vector<RoundEdgeIndexEntry> rounds_by_edge;
  CompletenessReport completeness;
  friend bool operator==(const CatalogSnapshot&, const CatalogSnapshot&) = default;
};

}  // namespace quillmarch::smart_money_search::catalog::schema
