#pragma once
// The HyperDash curated-trader import: the five public trader groups of HyperDash, read through
// its public GraphQL interface one request at a time, turned into the catalog's offline
// curated snapshot (every row and every top asset accounted for in two scopes per group),
// checked against the catalog contract, and written to disk atomically.
//
// This header holds the records and the pure rules; the network side (fetch_group,
// retry_delay, fetch_public_snapshot) is in hyperdash_asio.hpp.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <json_io/read.hpp>
#include <quillmarch/smart_money_search/catalog/schema.hpp>
#include <quillmarch/smart_money_search/error.hpp>

namespace quillmarch::smart_money_search::hyperdash {

inline constexpr std::string_view kTarget = "quillmarch::smart_money_search::hyperdash";
inline constexpr std::string_view kOperationName = "GetSystemGroupTraders";
inline constexpr std::string_view kUserAgent = "vorn-smart-money-importer/0.1 (+public-data-research)";
inline constexpr std::string_view kAccept = "application/graphql-response+json, application/json";
// The whole-request limit, connecting to the end of the body.
inline constexpr std::chrono::seconds kRequestTimeout{30};
// The largest response body read (16 MiB, exactly this much allowed): a group answer is a
// few hundred kilobytes, and a longer one must not fill memory.
inline constexpr std::uint64_t kMaxBodyBytes = std::uint64_t{16} << 20;

// The GraphQL query text, 488 bytes.
std::string_view graphql_query();

// ---- endpoints ---------------------------------------------------------------------------

// Where the import talks to: the GraphQL endpoint (HTTPS on the public API host, path
// "/graphql") and the web origin (HTTPS on the web domain the catalog accepts, no path).
struct Endpoints {
  std::string graphql;
  std::string web_origin;
  friend bool operator==(const Endpoints&, const Endpoints&) = default;
};
// The built-in endpoints.
Endpoints default_endpoints();
// The endpoints in force in this process.
Endpoints endpoints();
// Replaces them for this process (tests point the GraphQL endpoint at a loopback server).
void set_endpoints(Endpoints e);
void reset_endpoints();

// ---- fetch options and the group table ----------------------------------------------------

struct HyperdashFetchOptions {
  std::uint64_t max_attempts = 3;                         // attempts per group, at least 1
  std::chrono::nanoseconds request_delay{1'000'000'000};  // retry base and pause between groups
};

struct HyperdashGroupSpec {
  std::string_view id;
  std::string_view label;
  std::string_view path;  // of the page on the web host
  std::optional<std::string_view> market;
};

// The five groups, in fetch order.
std::span<const HyperdashGroupSpec> group_table();

// The group's page: the web origin followed by its path.
std::string page_url(const HyperdashGroupSpec& group);
// The snapshot's source URL: the page of "copytraders".
std::string snapshot_source_url();

// ---- GraphQL request and response ----------------------------------------------------------

// {"query":…,"operationName":"GetSystemGroupTraders","variables":{"groupId":…}}, compact.
std::string request_body(std::string_view group_id);

struct RawTopAsset {
  std::string coin;
  std::optional<double> volume;
  std::optional<double> pnl;
};
JSON_IO_RECORD(RawTopAsset);

struct RawPortfolioPoint {
  std::uint64_t timestamp = 0;
  std::string value;  // a decimal number sent as a JSON string
};
JSON_IO_RECORD(RawPortfolioPoint);

struct RawTrader {
  std::string address;
  std::optional<std::string> label;
  std::optional<bool> verified;
  std::optional<std::string> displayName;
  std::optional<std::string> avatar;
  std::optional<std::string> twitter;
  std::optional<std::uint64_t> lastTradeAt;
  std::optional<std::uint64_t> lastFillAt;
  std::vector<RawPortfolioPoint> portfolioGraph;
  std::optional<std::string> pnl;
  std::optional<std::string> perpsEquity;
  std::optional<double> winrate;
  std::optional<std::string> pnlCohort;
  std::optional<std::string> sizeCohort;
  std::optional<std::uint64_t> totalTrades;
  std::optional<std::uint64_t> totalLongTrades;
  std::optional<std::uint64_t> totalShortTrades;
  std::optional<std::uint64_t> totalWinningTrades;
  std::optional<std::uint64_t> totalLosingTrades;
  std::optional<double> sharpe;
  std::optional<double> drawdown;
  std::optional<double> copyScore;
  std::optional<std::string> tag;
  std::vector<RawTopAsset> topAssets;
};
JSON_IO_RECORD(RawTrader);

struct GraphqlError {
  std::string message;
};
JSON_IO_RECORD(GraphqlError);

struct GraphqlData {
  std::vector<RawTrader> getSystemGroupTraders;
};
JSON_IO_RECORD(GraphqlData);

struct GraphqlResponse {
  std::optional<GraphqlData> data;
  std::vector<GraphqlError> errors;
};
JSON_IO_RECORD(GraphqlResponse);

struct FetchedGroup {
  std::vector<RawTrader> rows;  // response order
  HyperdashGroupSpec group;
};

// The first 240 characters (code points) of the text, white space trimmed at both ends.
std::string response_excerpt(std::string_view text);

// The pause after failed attempt `attempt`: base × min(attempt, 4), 4 s when that overflows,
// at least 500 ms.
std::chrono::nanoseconds retry_pause(std::chrono::nanoseconds base, std::uint64_t attempt);

// ---- the snapshot ---------------------------------------------------------------------------

struct HyperdashGroupStats {
  std::string group_id;
  std::uint64_t traders = 0;
  std::uint64_t top_assets = 0;
  friend bool operator==(const HyperdashGroupStats&, const HyperdashGroupStats&) = default;
};

struct HyperdashFetchStats {
  std::vector<HyperdashGroupStats> groups;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t group_count = 0;
  std::uint64_t scope_count = 0;
  std::uint64_t wallet_count = 0;
  std::uint64_t market_count = 0;
  std::uint64_t record_count = 0;
  std::uint64_t rejected_rows = 0;
  std::uint64_t deduplicated_rows = 0;
  friend bool operator==(const HyperdashFetchStats&, const HyperdashFetchStats&) = default;
};

struct HyperdashFetchOutput {
  catalog::schema::HyperdashCuratedSnapshot snapshot;
  HyperdashFetchStats stats;
};

// The wall clock in Unix milliseconds: "系统时间早于 Unix epoch" before 1970,
// "系统时间毫秒值超过 u64" beyond the 64-bit range.
[[nodiscard]] Result<std::uint64_t> now_ms();
// The same rule applied to a reading of the system clock.
[[nodiscard]] Result<std::uint64_t> unix_ms(std::chrono::system_clock::time_point t);

// The text rule: none stays none; trimmed; empty gives none; longer than `max_bytes` or
// holding a control character fails with "Hyperdash {field} 含无效文本".
[[nodiscard]] Result<std::optional<std::string>> clean_text(const std::optional<std::string>& text,
                                                            std::string_view field, std::size_t max_bytes);

// "xyz:CL" gives raw "xyz:CL" and display "CL"; "BTC" gives "BTC" and none.
catalog::schema::HyperdashMarketRef market_ref(std::string_view coin);

// Adds a record's missing fields to a scope's counters ("Hyperdash {counter} 计数溢出").
[[nodiscard]] Result<void> update_missing_counts(catalog::schema::HyperdashFieldMissingCounts& counts,
                                                 const catalog::schema::HyperdashCuratedRecord& record);

// The curated snapshot of the fetched groups at the capture time. Pure: equal groups and time
// give equal snapshots (and the same source_snapshot_id).
[[nodiscard]] Result<catalog::schema::HyperdashCuratedSnapshot> build_snapshot(std::uint64_t captured_at_ms,
                                                                               std::span<const FetchedGroup> groups);

// The statistics of a built snapshot, elapsed_ms 0.
[[nodiscard]] Result<HyperdashFetchStats> snapshot_stats(const catalog::schema::HyperdashCuratedSnapshot& snapshot,
                                                         std::span<const FetchedGroup> groups);

// The catalog contract check: a throw-away catalog built from the snapshot alone
// ("采集结果未通过 Smart Money catalog 契约校验" over the catalog's error). The snapshot is
// handed to the build and comes back unchanged from the built catalog, so a large one is not
// copied.
[[nodiscard]] Result<catalog::schema::HyperdashCuratedSnapshot> check_contract(
    catalog::schema::HyperdashCuratedSnapshot snapshot);

// Writes the snapshot file (two-space JSON and one line feed) through a fresh temporary file
// ".{name}.{pid}.{captured_at_ms}.tmp" beside it, a data sync, a rename and a folder sync; the
// folder is created first. Either the old file or the complete new one stays at the path.
[[nodiscard]] Result<void> write_snapshot_atomic(const std::filesystem::path& path,
                                                 const catalog::schema::HyperdashCuratedSnapshot& snapshot);

}  // namespace quillmarch::smart_money_search::hyperdash
