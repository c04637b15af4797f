// Curated memberships derived from a HyperDash curated snapshot, and their two indexes.
#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>

#include <boost/unordered/unordered_flat_map.hpp>

#include <quillmarch/smart_money_search/catalog/fingerprint.hpp>
#include <quillmarch/smart_money_search/catalog/schema.hpp>

#include "curated_rules.hpp"

namespace quillmarch::smart_money_search::catalog::schema {

// Turns the records of a HyperDash snapshot into sorted, numbered memberships and builds two
// lookup lists from them, by wallet and by market. curated_memberships has to run first, because
// the indexes store the ordinals it assigns rather than copies of the memberships. Both indexes
// come out in key order with ascending ordinals, whatever the order of their input. The record
// definitions at the top give these types their JSON form.
JSON_IO_DEFINE_STRICT_OBJECT_RECORD_IO(
    CuratedMembership, "CuratedMembership", JSON_IO_IO_FIELD(CuratedMembership, ordinal, Required),
    JSON_IO_IO_FIELD(CuratedMembership, membership_id, Required), JSON_IO_IO_FIELD(CuratedMembership, source, Required),
    JSON_IO_IO_FIELD(CuratedMembership, source_snapshot_id, Required),
    JSON_IO_IO_FIELD(CuratedMembership, scope_id, Required),
    JSON_IO_IO_FIELD(CuratedMembership, source_record_id, Required),
    JSON_IO_IO_FIELD(CuratedMembership, source_ref, Required), JSON_IO_IO_FIELD(CuratedMembership, group_id, Required),
    JSON_IO_IO_FIELD(CuratedMembership, wallet_id, Required), JSON_IO_IO_FIELD(CuratedMembership, market_id, Optional),
    JSON_IO_IO_FIELD(CuratedMembership, raw_market, Optional),
    JSON_IO_IO_FIELD(CuratedMembership, top_asset_summary, Optional))

JSON_IO_DEFINE_STRICT_OBJECT_RECORD_IO(CuratedWalletIndexEntry, "CuratedWalletIndexEntry",
                                       JSON_IO_IO_FIELD(CuratedWalletIndexEntry, wallet_id, Required),
                                       JSON_IO_IO_FIELD(CuratedWalletIndexEntry, membership_ordinals, Required))

JSON_IO_DEFINE_STRICT_OBJECT_RECORD_IO(CuratedMarketIndexEntry, "CuratedMarketIndexEntry",
                                       JSON_IO_IO_FIELD(CuratedMarketIndexEntry, market_id, Required),
                                       JSON_IO_IO_FIELD(CuratedMarketIndexEntry, membership_ordinals, Required))

std::string membership_id(std::string_view source_snapshot_id, std::string_view scope_id,
                          std::string_view source_record_id) {
  std::string out, scratch;
  catalog::detail::membership_id_to(out, source_snapshot_id, scope_id, source_record_id, scratch);
  return out;
}

// All or nothing: the first wallet, market or scope that fails ends the call with its error, and
// no partial list is returned.
Result<std::vector<CuratedMembership>> curated_memberships(const HyperdashCuratedSnapshot& snapshot) {
  // Keys and values are views into snapshot.scopes, which outlives this local map. If a scope_id
  // occurs twice, emplace keeps the group of the first.
  std::unordered_map<std::string_view, std::string_view> group_of_scope;
  for (const auto& s : snapshot.scopes) group_of_scope.emplace(s.scope_id, s.group_id);
  std::vector<CuratedMembership> out;
  out.reserve(snapshot.records.size());
  for (const auto& rec : snapshot.records) {
    CuratedMembership m;
    auto wallet = normalize_wallet(rec.wallet);
    if (!wallet) return std::unexpected(std::move(wallet.error()));
    m.wallet_id = std::move(*wallet);
    // A record without a market is still a membership. Its market_id stays unset, and
    // curated_by_market_index later skips it.
    if (rec.market) {
      auto id = canonical_market_identity(rec.market->raw_coin);
      if (!id) return std::unexpected(std::move(id.error()));
      m.market_id = std::move(id->market_id);
      m.raw_market = std::move(id->raw_coin);
    }
    // Looked up with find, since operator[] would quietly create an empty group for an unknown
    // scope.
    const auto group = group_of_scope.find(rec.scope_id);
    if (group == group_of_scope.end()) return fail("策展记录引用未知 scope: " + rec.scope_id);
    m.membership_id = membership_id(snapshot.source_snapshot_id, rec.scope_id, rec.source_record_id);
    m.source_snapshot_id = snapshot.source_snapshot_id;
    m.scope_id = rec.scope_id;
    m.source_record_id = rec.source_record_id;
    m.source_ref = rec.source_ref;
    m.group_id = std::string(group->second);
    m.top_asset_summary = rec.top_asset_summary;
    out.push_back(std::move(m));
  }
  // Ordinals start at 0, so 4294967296 memberships still fit: the last one gets 4294967295. One
  // more would wrap around to 0.
  if (out.size() > std::size_t{std::numeric_limits<std::uint32_t>::max()} + 1) return fail("策展成员数量超过 u32");
  // Sorting must come before numbering. An ordinal is the position in this sorted list, not the
  // position of the record in the snapshot.
  std::ranges::sort(out, catalog::detail::curated_membership_less);
  for (std::size_t i = 0; i < out.size(); ++i) out[i].ordinal = static_cast<std::uint32_t>(i);
  return out;
}

std::vector<CuratedWalletIndexEntry> curated_by_wallet_index(std::span<const CuratedMembership> memberships) {
  std::vector<CuratedWalletIndexEntry> out;
  // Memberships in catalog order come wallet by wallet: the entries are their runs, taken in
  // one pass. Any other order goes through a map.
  const bool by_wallet = std::ranges::is_sorted(
      memberships, [](const CuratedMembership& a, const CuratedMembership& b) { return a.wallet_id < b.wallet_id; });
  if (by_wallet) {
    // Each pass handles one run of equal wallets, and `end` stops one past it. For wallets A, A, B
    // the first pass covers 0 to 2 and the second 2 to 3. No wallet can appear in two runs,
    // because the input is known to be sorted.
    for (std::size_t i = 0; i < memberships.size();) {
      std::size_t end = i + 1;
      while (end < memberships.size() && memberships[end].wallet_id == memberships[i].wallet_id) ++end;
      std::vector<std::uint32_t> ordinals;
      ordinals.reserve(end - i);
      for (std::size_t k = i; k < end; ++k) ordinals.push_back(memberships[k].ordinal);
      // The check above compared wallet_id alone, so ordinals inside a run may still be out of
      // order.
      std::ranges::sort(ordinals);
      out.push_back({memberships[i].wallet_id, std::move(ordinals)});
      i = end;
    }
    return out;
  }
  // The ordered map yields wallets in the same ascending order as the run-based path, so both give
  // equal results. Its keys are views into `memberships`.
  std::map<std::string_view, std::vector<std::uint32_t>> by;
  for (const auto& m : memberships) by[m.wallet_id].push_back(m.ordinal);
  out.reserve(by.size());
  for (auto& [wallet, ordinals] : by) {
    std::ranges::sort(ordinals);
    out.push_back({std::string(wallet), std::move(ordinals)});
  }
  return out;
}

std::vector<CuratedMarketIndexEntry> curated_by_market_index(std::span<const CuratedMembership> memberships) {
  // A few dozen markets over many memberships: hashed while collecting, put in key order once.
  boost::unordered_flat_map<std::string_view, std::vector<std::uint32_t>, std::hash<std::string_view>> by;
  for (const auto& m : memberships)
    if (m.market_id) by[*m.market_id].push_back(m.ordinal);
  // Holds pointers to the vectors inside `by`. Nothing may be inserted into `by` from here on, as
  // a flat map moves its elements when it grows.
  std::vector<std::pair<std::string_view, std::vector<std::uint32_t>*>> keys;
  keys.reserve(by.size());
  for (auto& [market, ordinals] : by) keys.emplace_back(market, &ordinals);
  // The hash map has no useful iteration order; this sort makes the output repeatable.
  std::ranges::sort(keys, {}, &std::pair<std::string_view, std::vector<std::uint32_t>*>::first);
  std::vector<CuratedMarketIndexEntry> out;
  out.reserve(keys.size());
  for (auto& [market, ordinals] : keys) {
    std::ranges::sort(*ordinals);
    out.push_back({std::string(market), std::move(*ordinals)});
  }
  return out;
}

}  // namespace quillmarch::smart_money_search::catalog::schema
