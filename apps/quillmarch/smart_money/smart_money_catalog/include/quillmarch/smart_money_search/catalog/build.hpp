#pragma once
// Building a catalog snapshot from analysis runs and an optional HyperDash curated snapshot.
// A pure computation: no file, no lock, no clock, so equal inputs give equal snapshots (and
// equal bytes once encoded). The first failure ends the build; nothing partial is returned.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <quillmarch/smart_money_search/catalog/schema.hpp>
#include <quillmarch/smart_money_search/error.hpp>
#include <quillmarch/smart_money_search/model.hpp>

namespace quillmarch::smart_money_search::catalog::build {

struct CatalogBuildInput {
  std::string snapshot_id;
  std::vector<model::AnalysisRun> runs;  // any order, possibly several per wallet
  std::optional<schema::HyperdashCuratedSnapshot> hyperdash;
  std::uint64_t generated_at_ms = 0;
  std::uint64_t data_cutoff_ms = 0;
};

// Admits every run (its address, versions, identity, fill identities, coverage, orders and
// rounds, the rounds rebuilt exactly), keeps the latest run of each wallet, checks and derives
// the curated snapshot first, then the runs' records, assembles the lists, indexes, counts and
// completeness report, and validates the result. The input is taken over.
[[nodiscard]] Result<schema::CatalogSnapshot> build_catalog_snapshot(CatalogBuildInput input);

// ---- shared by the two derivation phases ------------------------------------------------

// Trimmed, ASCII capitals lowered, "0x" and 40 hexadecimal digits; otherwise
// "无效钱包地址: " and the text as passed.
[[nodiscard]] Result<std::string> normalize_address(std::string_view address);

// One wallet being assembled from several sources.
struct MutableWallet {
  std::optional<std::uint64_t> first_observed;
  std::optional<std::uint64_t> last_observed;
  std::optional<std::string> display_name;
  // In arrival order and possibly repeated: sorted and made unique once, when the wallet
  // record is made, rather than kept in order on every arrival.
  std::vector<std::string> source_refs;
};
using WalletMap = std::map<std::string, MutableWallet>;
using MarketMap = std::map<std::string, schema::MarketRecord>;

// Adds the record when its market id is new; a held record must agree in network, venue,
// kind, dex and raw coin ("相同 market_id 对应冲突身份: {}") and stays as it is, so the first
// source fixes the display symbol.
[[nodiscard]] Result<void> insert_market(MarketMap& markets, schema::MarketRecord record);

// Takes or creates the wallet: the first non-blank name (trimmed) stays, the observed times
// widen, the reference joins the wallet's references.
void merge_wallet(WalletMap& wallets, const std::string& address, std::optional<std::string_view> display_name,
                  std::optional<std::uint64_t> first_observed, std::optional<std::uint64_t> last_observed,
                  std::string source_ref);

}  // namespace quillmarch::smart_money_search::catalog::build
