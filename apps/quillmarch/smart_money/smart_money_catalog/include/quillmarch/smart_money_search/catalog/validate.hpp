#pragma once
// Whether an in-memory catalog snapshot honours the catalog contract. Pure functions: they
// only read the snapshot and report the first rule that fails.
#include <string_view>

#include <quillmarch/smart_money_search/catalog/schema.hpp>
#include <quillmarch/smart_money_search/error.hpp>

namespace quillmarch::smart_money_search::catalog::validate {

// A snapshot id names a folder: 1 to 128 bytes of ASCII letters, digits, "-", "." and "_",
// neither "." nor holding "..". Otherwise "无效 catalog snapshot_id: {}".
[[nodiscard]] Result<void> validate_snapshot_id(std::string_view id);

// A source reference: no surrounding white space, 1 to 2048 bytes, no control character.
bool valid_source_ref(std::string_view text);
// A source text: as a source reference, 1 to 256 bytes.
bool valid_optional_source_text(std::string_view text);

// Agreement of two values: |a - b| <= 1e-8 * max(|a|, |b|, 1).
bool agrees(double a, double b) noexcept;

// The 21 stages in order: manifest header, artifact entries, completeness header, the HyperDash
// source with the report's source fields, wallet and market records, curated memberships,
// profiles, wallet sources, closed rounds, local facts, the five derived indexes and the
// counts. The first failing rule's message.
[[nodiscard]] Result<void> validate_catalog_snapshot(const schema::CatalogSnapshot& snapshot);

// Wallet-market profiles: numbering, references, edge ids, order, coverage, run references and
// the plain rules of each window.
[[nodiscard]] Result<void> validate_profiles(const schema::CatalogSnapshot& snapshot);

// Each wallet's source references are exactly those its profiles and curated records give.
[[nodiscard]] Result<void> validate_wallet_sources(const schema::CatalogSnapshot& snapshot);

// Closed rounds: numbering, identity against their profile, times, finite and agreeing
// amounts, and the edge / newest-close-first / round-id order.
[[nodiscard]] Result<void> validate_rounds(const schema::CatalogSnapshot& snapshot);

// Every window agrees with the closed rounds it covers, every round is covered, and a profile's
// run references match its rounds.
[[nodiscard]] Result<void> validate_local_analysis_facts(const schema::CatalogSnapshot& snapshot);

// Each derived index must equal the one rebuilt from its list.
[[nodiscard]] Result<void> validate_wallet_index(const schema::CatalogSnapshot& snapshot);
[[nodiscard]] Result<void> validate_market_index(const schema::CatalogSnapshot& snapshot);
[[nodiscard]] Result<void> validate_curated_wallet_index(const schema::CatalogSnapshot& snapshot);
[[nodiscard]] Result<void> validate_curated_market_index(const schema::CatalogSnapshot& snapshot);
[[nodiscard]] Result<void> validate_round_index(const schema::CatalogSnapshot& snapshot);

[[nodiscard]] Result<void> validate_counts(const schema::CatalogSnapshot& snapshot);

}  // namespace quillmarch::smart_money_search::catalog::validate
