#pragma once
// The stages of catalog validation that concern the HyperDash curated snapshot, and what the
// record stage learns about each record for the stages after it.
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <quillmarch/smart_money_search/catalog/schema.hpp>
#include <quillmarch/smart_money_search/error.hpp>

namespace quillmarch::smart_money_search::catalog::validate::detail {

inline constexpr std::uint32_t kNoMarket = std::numeric_limits<std::uint32_t>::max();
inline constexpr std::uint32_t kNoWallet = std::numeric_limits<std::uint32_t>::max();

// A record's scope, catalog wallet and market, by number: the scope's position in the
// snapshot, the wallet's and the market's in the lists below.
struct RecordFacts {
  std::uint32_t scope = 0;
  std::uint32_t wallet = 0;
  std::uint32_t market = kNoMarket;
};

// A record's identity texts, kept beside its facts so that later passes read them from one
// compact array instead of from each record.
struct RecordTexts {
  std::string_view source_record_id;
  std::string_view source_ref;
};

// What the record stage worked out once, so that the later stages neither derive nor look up
// the same things again. Filled only by records that passed every record rule; the later stages
// run only after that stage passed, so every record has its facts.
struct CuratedFacts {
  std::vector<RecordFacts> records;
  std::vector<RecordTexts> texts;
  // Distinct catalog wallets in the order first met: views of the records' wallets, or of the
  // lowered copies kept in `lowered`.
  std::vector<std::string_view> wallets;
  std::deque<std::string> lowered;
  // Distinct canonical markets (one per market id) in the order first met.
  std::deque<schema::MarketIdentity> markets;
  // Each record's membership id, kMembershipIdSize bytes apiece, worked out while the record's
  // texts are at hand.
  static constexpr std::size_t kMembershipIdSize = 72;
  std::string membership_ids;
  // Set by the membership stage once the memberships are the records' exactly: each distinct
  // wallet's position among the catalog wallets, and the record each membership derives from.
  bool memberships_match = false;
  std::vector<std::uint32_t> catalog_wallet;
  std::vector<std::uint32_t> record_of_membership;
};

// The curated snapshot with its scopes and records and the manifest's source reference to it
// (or the absence of both), then the completeness report's source fields.
[[nodiscard]] Result<void> check_hyperdash_source(const schema::CatalogSnapshot& snapshot, CuratedFacts& facts);
// The memberships are exactly those the records give, and name known wallets and markets. Runs
// after check_hyperdash_source passed, on the facts it gathered.
[[nodiscard]] Result<void> check_curated_memberships(const schema::CatalogSnapshot& snapshot, CuratedFacts& facts);

}  // namespace quillmarch::smart_money_search::catalog::validate::detail
