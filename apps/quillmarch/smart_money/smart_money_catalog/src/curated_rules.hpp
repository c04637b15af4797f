#pragma once
// Rules on a HyperDash curated snapshot that building and validation both apply: one set of
// rules, so that whatever the build accepts, validation of the finished catalog accepts too.
// Each side keeps its own checks where its messages differ (identities, time range, the final
// tallies).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <quillmarch/smart_money_search/catalog/schema.hpp>
#include <quillmarch/smart_money_search/error.hpp>

namespace quillmarch::smart_money_search::catalog::detail {

// The snapshot's source: its URL against its kind, the permission reference, and what the
// snapshot may claim about its completeness.
[[nodiscard]] Result<void> check_curated_source(const schema::HyperdashCuratedSnapshot& snapshot);

// A scope's texts and its row bookkeeping (accounted rows against expected rows and pages, and
// missing-field counts bounded by the imported rows).
[[nodiscard]] Result<void> check_scope_rows(const schema::HyperdashQueryScope& scope);

// A record's texts and reported figures; a non-finite figure fails with the given message of
// its summary.
[[nodiscard]] Result<void> check_record_summaries(const schema::HyperdashCuratedRecord& record,
                                                  std::string_view top_asset_not_finite,
                                                  std::string_view trader_not_finite);

// A scope bound to a market takes only records of that market.
[[nodiscard]] Result<void> check_record_market(const schema::HyperdashQueryScope& scope,
                                               const schema::HyperdashCuratedRecord& record);

// The records of one scope and their missing fields, counted as the scope declares them.
struct CuratedTally {
  std::uint64_t records = 0;
  schema::HyperdashFieldMissingCounts missing;
};

// Counts the record into its scope's tally; false when a count would overflow.
bool tally_record(CuratedTally& tally, const schema::HyperdashCuratedRecord& record);

// Canonical market identities by market key, each worked out once: a curated snapshot names a
// few dozen markets across thousands of records. The keys are views of texts that outlive the
// memo (the records').
class MarketIdentities {
 public:
  // canonical_market_identity of the key, or its error (which is not kept).
  [[nodiscard]] Result<const schema::MarketIdentity*> of(std::string_view key);

 private:
  std::unordered_map<std::string_view, schema::MarketIdentity> known_;
};

// The membership id of a record ("curated-" and 64 hexadecimal digits) written into `out`, the
// framed bytes gathered in `scratch`: both kept between records, so nothing is allocated.
void membership_id_to(std::string& out, std::string_view source_snapshot_id, std::string_view scope_id,
                      std::string_view source_record_id, std::string& scratch);

// A hash of a pair of texts, for the sets of identities that both sides only ask whether an
// identity was seen before: hashed lookups skip the long prefixes the identities share.
struct ViewPairHash {
  std::size_t operator()(const std::pair<std::string_view, std::string_view>& p) const noexcept {
    const std::size_t a = std::hash<std::string_view>{}(p.first);
    return a ^ (std::hash<std::string_view>{}(p.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

// A record's source reference within its scope, the scope by number: building and validation
// both refuse a reference given twice in one scope.
struct NumberedRefHash {
  std::size_t operator()(const std::pair<std::uint32_t, std::string_view>& p) const noexcept {
    return std::hash<std::string_view>{}(p.second) ^ (std::size_t{p.first} * 0x9e3779b97f4a7c15ULL);
  }
};

// A curated relation as numbers, each standing for exactly one text: the wallet's number in the
// high half and the scope's in the low half of the first, the market's (0 without one) second.
struct RelationNumbers {
  std::uint64_t wallet_and_scope;
  std::uint32_t market;
  friend bool operator==(const RelationNumbers&, const RelationNumbers&) = default;
};
struct RelationNumbersHash {
  std::size_t operator()(const RelationNumbers& r) const noexcept {
    return (r.wallet_and_scope * 0x9e3779b97f4a7c15ULL) ^ (std::size_t{r.market} * 0xc2b2ae3d27d4eb4fULL);
  }
};

// The order of curated memberships before they are numbered: wallet, group, memberships
// without a market before those with one, market, then membership id (the standalone
// derivation sorts by it; the build and validation reach the same order through ranks and
// record facts). A function object, so that the sort inlines it.
inline constexpr auto curated_membership_less = [](const schema::CuratedMembership& a,
                                                   const schema::CuratedMembership& b) {
  if (int c = a.wallet_id.compare(b.wallet_id); c != 0) return c < 0;
  if (int c = a.group_id.compare(b.group_id); c != 0) return c < 0;
  if (a.market_id.has_value() != b.market_id.has_value()) return !a.market_id.has_value();
  if (a.market_id)
    if (int c = a.market_id->compare(*b.market_id); c != 0) return c < 0;
  return a.membership_id < b.membership_id;
};

}  // namespace quillmarch::smart_money_search::catalog::detail
