// Validation of a catalog's HyperDash curated snapshot, the manifest's reference to it, the
// completeness report's source fields and the curated memberships.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <limits>
#include <span>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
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
using catalog::detail::MarketIdentities;
using catalog::detail::membership_id_to;
using catalog::detail::RelationHash;
using catalog::detail::tally_record;
using catalog::detail::ViewPairHash;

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
      ref.permission_reference != h.permission_reference || ref.market_universe_complete ||
      ref.round_history_complete)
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

Result<void> check_records(const HyperdashCuratedSnapshot& h) {
  // Scopes by id, with their tallies at the same position; a repeated id (refused before this
  // stage) would keep its first scope.
  std::unordered_map<std::string_view, std::size_t> scopes;
  for (std::size_t i = 0; i < h.scopes.size(); ++i) scopes.emplace(h.scopes[i].scope_id, i);
  std::vector<CuratedTally> tallies(h.scopes.size());
  // Flat sets: one probe into one array per record, no node to allocate.
  boost::unordered_flat_set<std::string_view, std::hash<std::string_view>> record_ids;
  record_ids.reserve(h.records.size());
  boost::unordered_flat_set<std::pair<std::string_view, std::string_view>, ViewPairHash> references;
  references.reserve(h.records.size());
  // Relations view the records' wallets, or their lowered copies kept here, and the market ids
  // kept by the memo.
  std::deque<std::string> lowered;
  MarketIdentities markets;
  boost::unordered_flat_set<std::tuple<std::string_view, std::string_view, std::optional<std::string_view>>,
                            RelationHash>
      relations;
  relations.reserve(h.records.size());
  for (const auto& r : h.records) {
    if (!is_identifier(r.source_record_id) || !valid_source_ref(r.source_ref) ||
        !record_ids.insert(r.source_record_id).second || !references.emplace(r.scope_id, r.source_ref).second)
      return fail("Hyperdash 记录身份为空或重复");
    const auto scope_it = scopes.find(r.scope_id);
    if (scope_it == scopes.end()) return fail("Hyperdash 记录引用不存在的 scope");
    const HyperdashQueryScope& scope = h.scopes[scope_it->second];
    if (auto ok = check_record_market(scope, r); !ok) return ok;
    std::string_view wallet = r.wallet;
    if (!is_normal_wallet(wallet)) {
      std::string normal = catalog_wallet(r.wallet);
      if (!config::is_valid_address(normal)) return fail("Hyperdash 记录钱包无效");
      wallet = lowered.emplace_back(std::move(normal));
    }
    if (auto ok = check_record_summaries(r, kNotFinite, kNotFinite); !ok) return ok;
    std::optional<std::string_view> market_id;
    if (r.market) {
      auto id = markets.of(r.market->raw_coin);
      if (!id) return std::unexpected(std::move(id.error()));
      if (r.market->display_symbol && !valid_optional_source_text(*r.market->display_symbol))
        return fail("Hyperdash 市场显示名无效");
      market_id = (*id)->market_id;
    }
    if (!relations.emplace(wallet, r.scope_id, market_id).second)
      return fail("Hyperdash scope 含重复 wallet/market 策展关系");
    if (!tally_record(tallies[scope_it->second], r)) return fail("Hyperdash 计数溢出");
  }
  for (const auto& scope : h.scopes) {
    const CuratedTally& t = tallies[scopes.at(scope.scope_id)];
    if (t.records != scope.imported_rows || t.missing != scope.field_missing_counts)
      return fail("Hyperdash scope 计数与 records 不一致");
  }
  return {};
}

}  // namespace

Result<void> check_hyperdash_source(const CatalogSnapshot& s) {
  const CompletenessReport& report = s.completeness;
  std::map<std::string, CompletenessStatus> scope_statuses;
  if (!s.hyperdash) {
    if (!s.manifest.source_snapshots.empty()) return fail("无 Hyperdash 快照时 manifest 不能保留来源引用");
  } else {
    const HyperdashCuratedSnapshot& h = *s.hyperdash;
    if (auto ok = check_header(h, s.manifest); !ok) return ok;
    if (auto ok = check_scopes(h); !ok) return ok;
    if (auto ok = check_records(h); !ok) return ok;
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

// Whether the memberships are exactly those the records derive, numbered in the catalog's
// order: the records' derivation compared in place with the membership of the same id, so that
// no second set of memberships is built and sorted. Derivation errors are reported first, in
// record order, as the derivation itself reports them.
Result<bool> memberships_match_records(const HyperdashCuratedSnapshot& h, std::span<const CuratedMembership> actual) {
  std::unordered_map<std::string_view, std::string_view> group_of_scope;
  for (const auto& scope : h.scopes) group_of_scope.emplace(scope.scope_id, scope.group_id);
  boost::unordered_flat_map<std::string_view, std::size_t, std::hash<std::string_view>> by_id;
  by_id.reserve(actual.size());
  for (std::size_t i = 0; i < actual.size(); ++i) by_id.emplace(actual[i].membership_id, i);
  std::vector<bool> matched(actual.size(), false);
  bool same = actual.size() == h.records.size();
  MarketIdentities markets;
  std::string id, scratch, lowered;
  for (const auto& rec : h.records) {
    // A wallet in normal form is its own catalog wallet and is compared as it stands.
    std::string_view wallet = rec.wallet;
    if (!is_normal_wallet(wallet)) {
      auto normal = normalize_wallet(rec.wallet);
      if (!normal) return std::unexpected(std::move(normal.error()));
      lowered = std::move(*normal);
      wallet = lowered;
    }
    const MarketIdentity* market = nullptr;
    if (rec.market) {
      auto known = markets.of(rec.market->raw_coin);
      if (!known) return std::unexpected(std::move(known.error()));
      market = *known;
    }
    const auto group = group_of_scope.find(rec.scope_id);
    if (group == group_of_scope.end()) return fail("策展记录引用未知 scope: " + rec.scope_id);
    if (!same) continue;
    membership_id_to(id, h.source_snapshot_id, rec.scope_id, rec.source_record_id, scratch);
    const auto found = by_id.find(id);
    if (found == by_id.end() || matched[found->second]) {
      same = false;
      continue;
    }
    matched[found->second] = true;
    const CuratedMembership& m = actual[found->second];
    same = m.source == CuratedMembership{}.source && m.source_snapshot_id == h.source_snapshot_id &&
           m.scope_id == rec.scope_id && m.source_record_id == rec.source_record_id && m.source_ref == rec.source_ref &&
           m.group_id == group->second && m.wallet_id == wallet && m.top_asset_summary == rec.top_asset_summary &&
           m.market_id.has_value() == (market != nullptr) && m.raw_market.has_value() == (market != nullptr) &&
           (!market || (*m.market_id == market->market_id && *m.raw_market == market->raw_coin));
  }
  if (h.records.size() > std::size_t{std::numeric_limits<std::uint32_t>::max()} + 1) return fail("策展成员数量超过 u32");
  if (!same) return false;
  // Every membership is matched once; what remains is the order and the numbering. Distinct
  // records give distinct ids, so the order is strict and leaves a single arrangement.
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (actual[i].ordinal != i) return false;
    if (i > 0 && !catalog::detail::curated_membership_less(actual[i - 1], actual[i])) return false;
  }
  return true;
}

}  // namespace

Result<void> check_curated_memberships(const CatalogSnapshot& s) {
  bool same = s.curated_memberships.empty();
  if (s.hyperdash) {
    auto matched = memberships_match_records(*s.hyperdash, s.curated_memberships);
    if (!matched) return std::unexpected(std::move(matched.error()));
    same = *matched;
  }
  if (!same) return fail("curated_memberships 与 Hyperdash records 不是精确 1:1 映射");
  boost::unordered_flat_set<std::string_view, std::hash<std::string_view>> wallets, markets;
  wallets.reserve(s.wallets.size());
  for (const auto& w : s.wallets) wallets.insert(w.wallet_id);
  for (const auto& m : s.markets) markets.insert(m.market_id);
  // Memberships come wallet by wallet, so a wallet just found is not looked up again.
  std::optional<std::string_view> found_wallet;
  for (const auto& m : s.curated_memberships) {
    const bool wallet_known = m.wallet_id == found_wallet || wallets.contains(m.wallet_id);
    if (!wallet_known || (m.market_id && !markets.contains(*m.market_id)))
      return fail("curated_membership 引用不存在的钱包或市场");
    found_wallet = m.wallet_id;
  }
  return {};
}

}  // namespace quillmarch::smart_money_search::catalog::validate::detail
