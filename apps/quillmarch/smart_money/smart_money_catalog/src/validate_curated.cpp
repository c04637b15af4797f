// Validation of a catalog's HyperDash curated snapshot, the manifest's reference to it, the
// completeness report's source fields and the curated memberships.
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include <quillmarch/smart_money_search/catalog/validate.hpp>
#include <quillmarch/smart_money_search/config.hpp>

#include "curated_rules.hpp"
#include "text_rules.hpp"
#include "validate_detail.hpp"

namespace quillmarch::smart_money_search::catalog::validate::detail {

using namespace schema;
using catalog::detail::catalog_wallet;
using catalog::detail::check_curated_source;
using catalog::detail::check_record_market;
using catalog::detail::check_record_summaries;
using catalog::detail::check_scope_rows;
using catalog::detail::CuratedTally;
using catalog::detail::is_identifier;
using catalog::detail::is_normal_wallet;
using catalog::detail::membership_id_to;
using catalog::detail::NumberedRefHash;
using catalog::detail::RelationNumbers;
using catalog::detail::RelationNumbersHash;
using catalog::detail::tally_record;

namespace {

constexpr const char* kNotFinite = "catalog 指标含非有限数值";

Result<void> check_header(const HyperdashCuratedSnapshot& h, const CatalogManifest& manifest) {
  if (h.schema_version != 1) return fail("Hyperdash 策展快照版本不兼容");
  if (!is_identifier(h.source_snapshot_id) || h.data_cutoff_ms > manifest.data_cutoff_ms ||
      h.data_cutoff_ms > h.captured_at_ms)
    return fail("Hyperdash 策展快照身份或时间无效");
  if (auto ok = check_curated_source(h); !ok) return ok;
  if (manifest.source_snapshots.size() != 1) return fail("有 Hyperdash 快照时 manifest 必须有且只有一个来源引用");
  const SourceSnapshotRef& ref = manifest.source_snapshots.front();
  if (ref.source_kind != h.source_kind || ref.source_url != h.source_url ||
      ref.source_snapshot_id != h.source_snapshot_id || ref.captured_at_ms != h.captured_at_ms ||
      ref.data_cutoff_ms != h.data_cutoff_ms || ref.completeness != h.completeness ||
      ref.permission_reference != h.permission_reference || ref.market_universe_complete || ref.round_history_complete)
    return fail("manifest Hyperdash 来源引用不一致");
  return {};
}

Result<void> check_scopes(const HyperdashCuratedSnapshot& h) {
  std::unordered_set<std::string_view> ids;
  for (const auto& scope : h.scopes) {
    if (!is_identifier(scope.scope_id) || !is_identifier(scope.group_id) || !valid_source_ref(scope.source_ref) ||
        !ids.insert(scope.scope_id).second)
      return fail("Hyperdash scope 为空或重复");
    if (auto ok = check_scope_rows(scope); !ok) return ok;
  }
  if (aggregate_completeness(h.scopes) != h.completeness)
    return fail("Hyperdash snapshot completeness 与 scope 状态不一致");
  return {};
}

using ViewIndex = boost::unordered_flat_map<std::string_view, std::uint32_t, std::hash<std::string_view>>;

// The records in order, each through its rules; their facts for the later stages. Records come
// scope by scope, wallet by wallet: a record naming the same scope, wallet or market key as the
// one before reuses its number without a lookup.
Result<void> check_records(const HyperdashCuratedSnapshot& h, CuratedFacts& facts) {
  // Scopes by id, with their tallies at the same position; a repeated id (refused before this
  // stage) would keep its first scope.
  ViewIndex scopes;
  scopes.reserve(h.scopes.size());
  for (std::size_t i = 0; i < h.scopes.size(); ++i) scopes.emplace(h.scopes[i].scope_id, static_cast<std::uint32_t>(i));
  std::vector<CuratedTally> tallies(h.scopes.size());
  // Flat sets: one probe into one array per record, no node to allocate.
  boost::unordered_flat_set<std::string_view, std::hash<std::string_view>> record_ids;
  record_ids.reserve(h.records.size());
  // A reference is unique within its scope; the scope by number.
  boost::unordered_flat_set<std::pair<std::uint32_t, std::string_view>, NumberedRefHash> references;
  references.reserve(h.records.size());
  // Catalog wallets and canonical markets by number: the relations are numbers too.
  ViewIndex wallets;
  ViewIndex market_keys;  // a record's market key -> its canonical market
  ViewIndex market_ids;   // a market id -> its canonical market
  boost::unordered_flat_set<RelationNumbers, RelationNumbersHash> relations;
  relations.reserve(h.records.size());
  facts.records.clear();
  facts.records.reserve(h.records.size());
  facts.texts.clear();
  facts.texts.reserve(h.records.size());
  facts.membership_ids.clear();
  facts.membership_ids.reserve(h.records.size() * CuratedFacts::kMembershipIdSize);
  std::string id, scratch;

  const std::string* last_scope = nullptr;
  std::uint32_t scope_number = 0;
  const std::string* last_wallet = nullptr;
  std::uint32_t wallet_number = 0;
  const std::string* last_key = nullptr;
  std::uint32_t market_number = kNoMarket;
  for (const auto& r : h.records) {
    if (!is_identifier(r.source_record_id) || !valid_source_ref(r.source_ref) ||
        !record_ids.insert(r.source_record_id).second)
      return fail("Hyperdash 记录身份为空或重复");
    if (!last_scope || r.scope_id != *last_scope) {
      const auto found = scopes.find(r.scope_id);
      // A record of an unknown scope is the first such record: its reference cannot repeat an
      // earlier record's, whose scopes are all known.
      if (found == scopes.end()) return fail("Hyperdash 记录引用不存在的 scope");
      last_scope = &r.scope_id;
      scope_number = found->second;
    }
    if (!references.emplace(scope_number, r.source_ref).second) return fail("Hyperdash 记录身份为空或重复");
    const HyperdashQueryScope& scope = h.scopes[scope_number];
    if (auto ok = check_record_market(scope, r); !ok) return ok;
    if (!last_wallet || r.wallet != *last_wallet) {
      std::string_view wallet = r.wallet;
      if (!is_normal_wallet(wallet)) {
        std::string normal = catalog_wallet(r.wallet);
        if (!config::is_valid_address(normal)) return fail("Hyperdash 记录钱包无效");
        const auto known = wallets.find(normal);
        wallet =
            known != wallets.end() ? known->first : std::string_view(facts.lowered.emplace_back(std::move(normal)));
      }
      const auto [at, added] = wallets.emplace(wallet, static_cast<std::uint32_t>(facts.wallets.size()));
      if (added) facts.wallets.push_back(wallet);
      last_wallet = &r.wallet;
      wallet_number = at->second;
    }
    if (auto ok = check_record_summaries(r, kNotFinite, kNotFinite); !ok) return ok;
    std::uint32_t market = kNoMarket;
    if (r.market) {
      if (!last_key || r.market->raw_coin != *last_key) {
        const auto known = market_keys.find(r.market->raw_coin);
        if (known != market_keys.end()) {
          market_number = known->second;
        } else {
          auto id = canonical_market_identity(r.market->raw_coin);
          if (!id) return std::unexpected(std::move(id.error()));
          // Two keys may name one market (" BTC" and "BTC"): one number for both.
          if (const auto same = market_ids.find(id->market_id); same != market_ids.end()) {
            market_number = same->second;
          } else {
            market_number = static_cast<std::uint32_t>(facts.markets.size());
            market_ids.emplace(facts.markets.emplace_back(std::move(*id)).market_id, market_number);
          }
          market_keys.emplace(r.market->raw_coin, market_number);
        }
        last_key = &r.market->raw_coin;
      }
      if (r.market->display_symbol && !valid_optional_source_text(*r.market->display_symbol))
        return fail("Hyperdash 市场显示名无效");
      market = market_number;
    }
    const RelationNumbers relation{(std::uint64_t{wallet_number} << 32) | scope_number, market};
    if (!relations.insert(relation).second) return fail("Hyperdash scope 含重复 wallet/market 策展关系");
    if (!tally_record(tallies[scope_number], r)) return fail("Hyperdash 计数溢出");
    facts.records.push_back({scope_number, wallet_number, market});
    facts.texts.push_back({r.source_record_id, r.source_ref});
    membership_id_to(id, h.source_snapshot_id, r.scope_id, r.source_record_id, scratch);
    id.resize(CuratedFacts::kMembershipIdSize);
    facts.membership_ids += id;
  }
  for (const auto& scope : h.scopes) {
    const CuratedTally& t = tallies[scopes.at(scope.scope_id)];
    if (t.records != scope.imported_rows || t.missing != scope.field_missing_counts)
      return fail("Hyperdash scope 计数与 records 不一致");
  }
  return {};
}

}  // namespace

Result<void> check_hyperdash_source(const CatalogSnapshot& s, CuratedFacts& facts) {
  const CompletenessReport& report = s.completeness;
  std::map<std::string, CompletenessStatus> scope_statuses;
  if (!s.hyperdash) {
    if (!s.manifest.source_snapshots.empty()) return fail("无 Hyperdash 快照时 manifest 不能保留来源引用");
  } else {
    const HyperdashCuratedSnapshot& h = *s.hyperdash;
    if (auto ok = check_header(h, s.manifest); !ok) return ok;
    if (auto ok = check_scopes(h); !ok) return ok;
    if (auto ok = check_records(h, facts); !ok) return ok;
    for (const auto& scope : h.scopes) scope_statuses.emplace(scope.scope_id, scope.completeness);
  }
  if (report.source_scope_statuses != scope_statuses) return fail("completeness source scope 状态与策展快照不一致");
  const CompletenessStatus status = s.hyperdash ? s.hyperdash->completeness : CompletenessStatus::Unknown;
  if (report.source_status != status) return fail("completeness source_status 不一致");
  const bool universe = s.hyperdash && s.hyperdash->market_universe_complete;
  const bool history = s.hyperdash && s.hyperdash->round_history_complete;
  if (report.market_universe_complete != universe || report.round_history_complete != history)
    return fail("completeness 的策展完整性边界不一致");
  return {};
}

namespace {

// A membership id ("curated-" and 64 hexadecimal digits of a SHA-256) hashed by its digits
// alone: the ids in the table are worked out from the records, so their digits are evenly
// spread whatever the snapshot holds. Any other text is hashed whole.
struct MembershipIdHash {
  std::size_t operator()(std::string_view id) const noexcept {
    if (id.size() != 72) return std::hash<std::string_view>{}(id);
    std::uint64_t a = 0, b = 0;
    std::memcpy(&a, id.data() + 8, sizeof a);
    std::memcpy(&b, id.data() + 16, sizeof b);
    return (a * 0x9e3779b97f4a7c15ULL) ^ (b * 0xc2b2ae3d27d4eb4fULL);
  }
};

// Whether the memberships are exactly those the records derive, numbered in the catalog's
// order. Every record passed its rules, so each derives a membership, whose id the record stage
// worked out. Each membership is found by its id and checked against the one before it in the
// catalog order (the record facts stand for its wallet, group and market: a membership equal
// to its record's derivation orders as the facts do); then the records are walked in their
// order, each compared in place with its membership, so that no second set of memberships is
// built and sorted.
Result<bool> memberships_match_records(const HyperdashCuratedSnapshot& h, std::span<const CuratedMembership> actual,
                                       CuratedFacts& facts) {
  if (h.records.size() > std::size_t{std::numeric_limits<std::uint32_t>::max()} + 1)
    return fail("策展成员数量超过 u32");
  if (actual.size() != h.records.size()) return false;
  const std::size_t n = h.records.size();
  constexpr std::size_t kIdSize = CuratedFacts::kMembershipIdSize;
  const std::string_view ids = facts.membership_ids;
  const auto id_of = [&](std::size_t i) { return ids.substr(i * kIdSize, kIdSize); };
  boost::unordered_flat_map<std::string_view, std::uint32_t, MembershipIdHash> record_of_id;
  record_of_id.reserve(n);
  // Distinct records give distinct ids.
  for (std::size_t i = 0; i < n; ++i)
    if (!record_of_id.emplace(id_of(i), static_cast<std::uint32_t>(i)).second) return false;

  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> membership_of(n, kNone);
  facts.record_of_membership.assign(n, 0);
  const RecordFacts* prev = nullptr;
  std::size_t prev_record = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const CuratedMembership& m = actual[k];
    if (m.ordinal != k) return false;
    const auto found = record_of_id.find(m.membership_id);
    if (found == record_of_id.end() || membership_of[found->second] != kNone) return false;
    const std::size_t i = found->second;
    membership_of[i] = static_cast<std::uint32_t>(k);
    facts.record_of_membership[k] = static_cast<std::uint32_t>(i);
    // The catalog order: wallet, group, no market before a market, market, membership id.
    const RecordFacts& f = facts.records[i];
    if (prev) {
      int c = 0;
      if (prev->wallet != f.wallet) c = facts.wallets[prev->wallet].compare(facts.wallets[f.wallet]);
      if (c == 0 && prev->scope != f.scope) c = h.scopes[prev->scope].group_id.compare(h.scopes[f.scope].group_id);
      if (c == 0 && (prev->market == kNoMarket) != (f.market == kNoMarket)) c = prev->market == kNoMarket ? -1 : 1;
      if (c == 0 && prev->market != f.market && f.market != kNoMarket)
        c = facts.markets[prev->market].market_id.compare(facts.markets[f.market].market_id);
      if (c == 0) c = id_of(prev_record).compare(id_of(i));
      if (c >= 0) return false;
    }
    prev = &f;
    prev_record = i;
  }
  // Every membership found a record of its own, and there are as many: each record has its
  // membership, whose other members are compared in record order.
  const CuratedSource source = CuratedMembership{}.source;
  for (std::size_t i = 0; i < n; ++i) {
    const CuratedMembership& m = actual[membership_of[i]];
    const RecordFacts& f = facts.records[i];
    const RecordTexts& t = facts.texts[i];
    const HyperdashQueryScope& scope = h.scopes[f.scope];  // the record's scope id, the same text
    const MarketIdentity* market = f.market == kNoMarket ? nullptr : &facts.markets[f.market];
    const bool same = m.source == source && m.scope_id == scope.scope_id && m.group_id == scope.group_id &&
                      m.market_id.has_value() == (market != nullptr) &&
                      m.raw_market.has_value() == (market != nullptr) && m.wallet_id == facts.wallets[f.wallet] &&
                      m.source_record_id == t.source_record_id && m.source_ref == t.source_ref &&
                      m.top_asset_summary == h.records[i].top_asset_summary &&
                      m.source_snapshot_id == h.source_snapshot_id &&
                      (!market || (*m.market_id == market->market_id && *m.raw_market == market->raw_coin));
    if (!same) return false;
  }
  return true;
}

}  // namespace

Result<void> check_curated_memberships(const CatalogSnapshot& s, CuratedFacts& facts) {
  bool same = s.curated_memberships.empty();
  if (s.hyperdash) {
    auto matched = memberships_match_records(*s.hyperdash, s.curated_memberships, facts);
    if (!matched) return std::unexpected(std::move(matched.error()));
    same = *matched;
  }
  if (!same) return fail("curated_memberships 与 Hyperdash records 不是精确 1:1 映射");
  if (!s.hyperdash) return {};
  // The memberships are the records' one for one: their wallets and markets are the distinct
  // ones the records name, each looked up once.
  ViewIndex wallets;
  wallets.reserve(s.wallets.size());
  for (std::size_t i = 0; i < s.wallets.size(); ++i)
    wallets.emplace(s.wallets[i].wallet_id, static_cast<std::uint32_t>(i));
  boost::unordered_flat_set<std::string_view, std::hash<std::string_view>> markets;
  for (const auto& m : s.markets) markets.insert(m.market_id);
  facts.catalog_wallet.assign(facts.wallets.size(), kNoWallet);
  bool known = true;
  for (std::size_t w = 0; w < facts.wallets.size(); ++w) {
    const auto found = wallets.find(facts.wallets[w]);
    if (found == wallets.end())
      known = false;
    else
      facts.catalog_wallet[w] = found->second;
  }
  for (const auto& market : facts.markets) known = known && markets.contains(market.market_id);
  if (!known) return fail("curated_membership 引用不存在的钱包或市场");
  facts.memberships_match = true;
  return {};
}

}  // namespace quillmarch::smart_money_search::catalog::validate::detail
