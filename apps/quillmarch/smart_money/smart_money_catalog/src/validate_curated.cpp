// Validation of a catalog's HyperDash curated snapshot, the manifest's reference to it, the
// completeness report's source fields and the curated memberships.
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_set>

#include <quillmarch/smart_money_search/catalog/validate.hpp>
#include <quillmarch/smart_money_search/config.hpp>

#include "text_rules.hpp"
#include "validate_detail.hpp"

namespace quillmarch::smart_money_search::catalog::validate::detail {

using namespace schema;
using catalog::detail::catalog_wallet;
using catalog::detail::check_source_url;
using catalog::detail::has_white_space;
using catalog::detail::is_identifier;
using catalog::detail::SourceUrlCheck;

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr const char* kNotFinite = "catalog 指标含非有限数值";

bool opt_text_ok(const std::optional<std::string>& v) { return !v || valid_optional_source_text(*v); }
bool opt_finite(const std::optional<double>& v) { return !v || std::isfinite(*v); }
bool opt_percent(const std::optional<double>& v) { return !v || (*v >= 0.0 && *v <= 100.0); }

Result<void> check_header(const HyperdashCuratedSnapshot& h, const CatalogManifest& manifest) {
  if (h.schema_version != 1) return fail("Hyperdash 策展快照版本不兼容");
  if (!is_identifier(h.source_snapshot_id) || h.data_cutoff_ms > manifest.data_cutoff_ms ||
      h.data_cutoff_ms > h.captured_at_ms)
    return fail("Hyperdash 策展快照身份或时间无效");
  if (!valid_source_ref(h.source_url) || has_white_space(h.source_url)) return fail("Hyperdash source_url 为空或无效");
  const bool synthetic = h.source_kind == CuratedSourceKind::Synthetic;
  if (synthetic) {
    if (!h.source_url.starts_with("synthetic://")) return fail("Hyperdash source_kind 与 source_url 不一致");
  } else {
    switch (check_source_url(h.source_url)) {
      case SourceUrlCheck::Ok:
        break;
      case SourceUrlCheck::NotAUrl:
        return fail("Hyperdash source_url 不是合法 URL");
      case SourceUrlCheck::NoHost:
        return fail("Hyperdash source_url 缺少域名");
      case SourceUrlCheck::NotAllowed:
        return fail("Hyperdash 非测试来源只允许 " + std::string(kHyperdashWebDomain) + " 合法子域的 HTTPS URL");
    }
  }
  if (h.permission_reference && !valid_source_ref(*h.permission_reference))
    return fail("Hyperdash permission_reference 无效");
  if ((h.source_kind == CuratedSourceKind::OfficialExport || h.source_kind == CuratedSourceKind::PermittedApi) &&
      !h.permission_reference)
    return fail("官方导出或获许可 API 必须提供 permission_reference");
  if (synthetic && h.permission_reference) return fail("合成 fixture 不能冒充 permission_reference");
  if (h.completeness == CompletenessStatus::Failed) return fail("Hyperdash 策展快照 completeness 不能为 Failed");
  if (h.market_universe_complete || h.round_history_complete)
    return fail("Hyperdash 策展快照不能声明市场全集或完整回合历史");
  if (h.completeness == CompletenessStatus::Complete && h.scopes.empty())
    return fail("空 Hyperdash scopes 不能声明 Complete");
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
    if (!opt_text_ok(scope.declared_label) || !opt_text_ok(scope.market) || !opt_text_ok(scope.window))
      return fail("Hyperdash scope 含空值或控制字符");
    if (scope.imported_rows > kU64Max - scope.rejected_rows ||
        scope.imported_rows + scope.rejected_rows > kU64Max - scope.deduplicated_rows)
      return fail("Hyperdash scope 行数溢出");
    const std::uint64_t accounted = scope.imported_rows + scope.rejected_rows + scope.deduplicated_rows;
    if (accounted > 0 && scope.page_count == 0) return fail("非空 Hyperdash scope 的 page_count 不能为 0");
    const bool complete = scope.completeness == CompletenessStatus::Complete;
    if (scope.expected_rows) {
      if (accounted > *scope.expected_rows) return fail("Hyperdash scope 已核算行数超过 expected_rows");
      if (accounted < *scope.expected_rows && complete) return fail("完整 Hyperdash scope 的行数未全部核算");
    } else if (complete) {
      return fail("完整 Hyperdash scope 必须提供 expected_rows");
    }
    const auto& m = scope.field_missing_counts;
    for (const std::uint64_t n : {m.display_name, m.market, m.top_asset_summary, m.top_asset_pnl, m.top_asset_volume})
      if (n > scope.imported_rows) return fail("Hyperdash scope 字段缺失数超过 imported_rows");
  }
  if (aggregate_completeness(h.scopes) != h.completeness)
    return fail("Hyperdash snapshot completeness 与 scope 状态不一致");
  return {};
}

Result<void> check_summaries(const HyperdashCuratedRecord& r) {
  if (r.display_name && !valid_optional_source_text(*r.display_name)) return fail("Hyperdash 记录 display_name 无效");
  if (const auto& t = r.top_asset_summary) {
    if (!r.market) return fail("Hyperdash topAsset 摘要必须绑定明确市场");
    if (!opt_finite(t->reported_pnl)) return fail(kNotFinite);
    if (!t->reported_pnl && !t->reported_volume) return fail("Hyperdash topAsset 摘要不能全部为空");
    if (!opt_finite(t->reported_volume)) return fail(kNotFinite);
    if (t->reported_volume && *t->reported_volume < 0) return fail("Hyperdash topAsset volume 不能为负数");
  }
  if (const auto& t = r.trader_summary) {
    if (!opt_text_ok(t->label) || !opt_text_ok(t->twitter) || !opt_text_ok(t->pnl_cohort) ||
        !opt_text_ok(t->size_cohort) || !opt_text_ok(t->style_tag))
      return fail("Hyperdash trader 摘要包含无效文本");
    if (t->avatar_url && (!valid_source_ref(*t->avatar_url) || has_white_space(*t->avatar_url)))
      return fail("Hyperdash trader avatar_url 无效");
    if (!opt_finite(t->reported_pnl) || !opt_finite(t->reported_perps_equity) ||
        !opt_finite(t->reported_win_rate_percent) || !opt_finite(t->reported_sharpe) ||
        !opt_finite(t->reported_drawdown) || !opt_finite(t->reported_copy_score))
      return fail(kNotFinite);
    if (!opt_percent(t->reported_win_rate_percent) || !opt_percent(t->reported_copy_score))
      return fail("Hyperdash trader 胜率或 Copy Score 超出 0..=100");
    for (const auto& point : t->portfolio_graph)
      if (point.timestamp_ms == 0 || !std::isfinite(point.reported_value))
        return fail("Hyperdash trader 收益曲线点无效");
  }
  return {};
}

struct Tally {
  std::uint64_t records = 0;
  HyperdashFieldMissingCounts missing;
};

bool bump(std::uint64_t& n) {
  if (n == kU64Max) return false;
  ++n;
  return true;
}

Result<void> check_records(const HyperdashCuratedSnapshot& h) {
  std::map<std::string_view, const HyperdashQueryScope*> scopes;
  for (const auto& scope : h.scopes) scopes.emplace(scope.scope_id, &scope);
  std::unordered_set<std::string_view> record_ids;
  std::set<std::pair<std::string_view, std::string_view>> references;
  std::set<std::tuple<std::string, std::string_view, std::optional<std::string>>> relations;
  std::map<std::string_view, Tally> tallies;
  for (const auto& r : h.records) {
    if (!is_identifier(r.source_record_id) || !valid_source_ref(r.source_ref) ||
        !record_ids.insert(r.source_record_id).second || !references.emplace(r.scope_id, r.source_ref).second)
      return fail("Hyperdash 记录身份为空或重复");
    const auto scope_it = scopes.find(r.scope_id);
    if (scope_it == scopes.end()) return fail("Hyperdash 记录引用不存在的 scope");
    const HyperdashQueryScope& scope = *scope_it->second;
    if (scope.market && (!r.market || r.market->raw_coin != *scope.market))
      return fail("Hyperdash 记录市场与 scope.market 不一致: scope=" + scope.scope_id + " expected=" + *scope.market +
                  " actual=" + (r.market ? r.market->raw_coin : std::string("<missing>")));
    std::string wallet = catalog_wallet(r.wallet);
    if (!config::is_valid_address(wallet)) return fail("Hyperdash 记录钱包无效");
    if (auto ok = check_summaries(r); !ok) return ok;
    std::optional<std::string> market_id;
    if (r.market) {
      auto id = canonical_market_identity(r.market->raw_coin);
      if (!id) return std::unexpected(std::move(id.error()));
      if (r.market->display_symbol && !valid_optional_source_text(*r.market->display_symbol))
        return fail("Hyperdash 市场显示名无效");
      market_id = std::move(id->market_id);
    }
    if (!relations.emplace(std::move(wallet), r.scope_id, std::move(market_id)).second)
      return fail("Hyperdash scope 含重复 wallet/market 策展关系");
    Tally& t = tallies[scope.scope_id];
    bool ok = bump(t.records);
    if (!r.display_name) ok = ok && bump(t.missing.display_name);
    if (!r.market) ok = ok && bump(t.missing.market);
    if (!r.top_asset_summary) {
      ok = ok && bump(t.missing.top_asset_summary) && bump(t.missing.top_asset_pnl) && bump(t.missing.top_asset_volume);
    } else {
      if (!r.top_asset_summary->reported_pnl) ok = ok && bump(t.missing.top_asset_pnl);
      if (!r.top_asset_summary->reported_volume) ok = ok && bump(t.missing.top_asset_volume);
    }
    if (!ok) return fail("Hyperdash 计数溢出");
  }
  for (const auto& scope : h.scopes) {
    const auto it = tallies.find(scope.scope_id);
    const Tally t = it == tallies.end() ? Tally{} : it->second;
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

Result<void> check_curated_memberships(const CatalogSnapshot& s) {
  std::vector<CuratedMembership> expected;
  if (s.hyperdash) {
    auto derived = curated_memberships(*s.hyperdash);
    if (!derived) return std::unexpected(std::move(derived.error()));
    expected = std::move(*derived);
  }
  if (expected != s.curated_memberships) return fail("curated_memberships 与 Hyperdash records 不是精确 1:1 映射");
  std::unordered_set<std::string_view> wallets, markets;
  for (const auto& w : s.wallets) wallets.insert(w.wallet_id);
  for (const auto& m : s.markets) markets.insert(m.market_id);
  for (const auto& m : s.curated_memberships)
    if (!wallets.contains(m.wallet_id) || (m.market_id && !markets.contains(*m.market_id)))
      return fail("curated_membership 引用不存在的钱包或市场");
  return {};
}

}  // namespace quillmarch::smart_money_search::catalog::validate::detail
