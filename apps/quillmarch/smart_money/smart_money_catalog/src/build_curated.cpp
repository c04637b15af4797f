// The curated phase of catalog building: the HyperDash curated snapshot checked rule by rule,
// each record turned into its wallet, its market and one curated membership, and each scope's
// bookkeeping compared with its records.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <quillmarch/smart_money_search/catalog/validate.hpp>

#include "build_detail.hpp"
#include "text_rules.hpp"

namespace quillmarch::smart_money_search::catalog::build::detail {

using namespace schema;
using catalog::detail::check_source_url;
using catalog::detail::has_white_space;
using catalog::detail::is_identifier;
using catalog::detail::SourceUrlCheck;
using validate::valid_optional_source_text;
using validate::valid_source_ref;

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

bool opt_text_ok(const std::optional<std::string>& v) { return !v || valid_optional_source_text(*v); }
bool opt_finite(const std::optional<double>& v) { return !v || std::isfinite(*v); }
bool opt_percent(const std::optional<double>& v) { return !v || (*v >= 0.0 && *v <= 100.0); }

Result<void> check_snapshot(const HyperdashCuratedSnapshot& s, std::uint64_t cutoff) {
  if (s.schema_version != 1) return fail("Hyperdash 策展快照版本不兼容");
  if (!is_identifier(s.source_snapshot_id)) return fail("Hyperdash source_snapshot_id 为空");
  if (s.data_cutoff_ms > cutoff || s.data_cutoff_ms > s.captured_at_ms) return fail("Hyperdash 策展快照时间范围无效");
  if (!valid_source_ref(s.source_url) || has_white_space(s.source_url)) return fail("Hyperdash source_url 为空或无效");
  const bool synthetic = s.source_kind == CuratedSourceKind::Synthetic;
  if (synthetic) {
    if (!s.source_url.starts_with("synthetic://")) return fail("Hyperdash source_kind 与 source_url 不一致");
  } else {
    switch (check_source_url(s.source_url)) {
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
  if (s.permission_reference && !valid_source_ref(*s.permission_reference))
    return fail("Hyperdash permission_reference 无效");
  if (synthetic && s.permission_reference) return fail("合成 fixture 不能冒充 permission_reference");
  if ((s.source_kind == CuratedSourceKind::OfficialExport || s.source_kind == CuratedSourceKind::PermittedApi) &&
      !s.permission_reference)
    return fail("官方导出或获许可 API 必须提供 permission_reference");
  if (s.completeness == CompletenessStatus::Failed) return fail("Hyperdash 策展快照 completeness 不能为 Failed");
  if (s.market_universe_complete || s.round_history_complete)
    return fail("Hyperdash 策展快照不能声明市场全集或完整回合历史");
  if (s.completeness == CompletenessStatus::Complete && s.scopes.empty())
    return fail("空 Hyperdash scopes 不能声明 Complete");
  return {};
}

Result<void> check_scope(const HyperdashQueryScope& scope, std::map<std::string_view, const HyperdashQueryScope*>& map) {
  if (!is_identifier(scope.scope_id) || !map.emplace(scope.scope_id, &scope).second)
    return fail("Hyperdash 查询 scope id 为空或重复: " + scope.scope_id);
  if (!is_identifier(scope.group_id) || !valid_source_ref(scope.source_ref))
    return fail("Hyperdash 查询 scope 缺少 group/source_ref");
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
  return {};
}

// Rules 6 to 15 of a record: its texts and reported figures.
Result<void> check_record_summaries(const HyperdashCuratedRecord& r) {
  if (r.display_name && !valid_optional_source_text(*r.display_name)) return fail("Hyperdash 记录 display_name 无效");
  if (const auto& t = r.top_asset_summary) {
    if (!r.market) return fail("Hyperdash topAsset 摘要必须绑定明确市场");
    if (!t->reported_pnl && !t->reported_volume) return fail("Hyperdash topAsset 摘要不能全部为空");
    if (!opt_finite(t->reported_pnl) || !opt_finite(t->reported_volume))
      return fail("Hyperdash topAsset 摘要包含非有限数值");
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
      return fail("Hyperdash trader 摘要包含非有限数值");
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

}  // namespace

Result<std::vector<CuratedMembership>> curated_phase(const HyperdashCuratedSnapshot& s, std::uint64_t catalog_cutoff_ms,
                                                     WalletMap& wallets, MarketMap& markets) {
  if (auto ok = check_snapshot(s, catalog_cutoff_ms); !ok) return std::unexpected(std::move(ok.error()));

  std::map<std::string_view, const HyperdashQueryScope*> scopes;
  for (const auto& scope : s.scopes)
    if (auto ok = check_scope(scope, scopes); !ok) return std::unexpected(std::move(ok.error()));
  if (aggregate_completeness(s.scopes) != s.completeness)
    return fail("Hyperdash snapshot completeness 与 scope 状态不一致");

  std::set<std::string_view> record_ids;
  std::set<std::pair<std::string_view, std::string_view>> references;
  std::set<std::tuple<std::string_view, std::string, std::optional<std::string>>> relations;
  std::map<std::string_view, Tally> tallies;
  std::vector<CuratedMembership> out;
  out.reserve(s.records.size());
  const std::string ref_prefix = std::string(kHyperdashRefPrefix) + s.source_snapshot_id + ":";

  for (const auto& r : s.records) {
    if (!is_identifier(r.source_record_id) || !record_ids.insert(r.source_record_id).second)
      return fail("Hyperdash source_record_id 为空或重复: " + r.source_record_id);
    if (!valid_source_ref(r.source_ref) || !references.emplace(r.scope_id, r.source_ref).second)
      return fail("Hyperdash 记录缺少或重复 source_ref");
    const auto scope_it = scopes.find(r.scope_id);
    if (scope_it == scopes.end()) return fail("Hyperdash 记录引用不存在的 scope");
    const HyperdashQueryScope& scope = *scope_it->second;
    if (scope.market && (!r.market || r.market->raw_coin != *scope.market))
      return fail("Hyperdash 记录市场与 scope.market 不一致: scope=" + scope.scope_id + " expected=" + *scope.market +
                  " actual=" + (r.market ? r.market->raw_coin : std::string("<missing>")));
    auto wallet = normalize_address(r.wallet);
    if (!wallet) return std::unexpected(std::move(wallet.error()));
    if (auto ok = check_record_summaries(r); !ok) return std::unexpected(std::move(ok.error()));
    std::optional<MarketRecord> market;
    if (r.market) {
      std::optional<std::string_view> symbol;
      if (r.market->display_symbol) symbol = *r.market->display_symbol;
      auto made = market_record(r.market->raw_coin, symbol);
      if (!made) return std::unexpected(std::move(made.error()));
      market = *made;
      if (auto ok = insert_market(markets, std::move(*made)); !ok) return std::unexpected(std::move(ok.error()));
    }
    std::optional<std::string> market_id;
    if (market) market_id = market->market_id;
    if (!relations.emplace(r.scope_id, *wallet, market_id).second)
      return fail("Hyperdash scope 含重复 wallet/market 策展关系");

    // Derivation: the wallet, the membership, the scope's tallies.
    std::optional<std::string_view> name;
    if (r.display_name) name = *r.display_name;
    merge_wallet(wallets, *wallet, name, std::nullopt, std::nullopt, ref_prefix + r.scope_id + ":" + r.source_ref);

    CuratedMembership m;
    m.membership_id = membership_id(s.source_snapshot_id, r.scope_id, r.source_record_id);
    m.source = CuratedSource::Hyperdash;
    m.source_snapshot_id = s.source_snapshot_id;
    m.scope_id = r.scope_id;
    m.source_record_id = r.source_record_id;
    m.source_ref = r.source_ref;
    m.group_id = scope.group_id;
    m.wallet_id = std::move(*wallet);
    if (market) {
      m.market_id = std::move(market->market_id);
      m.raw_market = std::move(market->raw_coin);
    }
    m.top_asset_summary = r.top_asset_summary;
    out.push_back(std::move(m));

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

  for (const auto& scope : s.scopes) {
    const auto it = tallies.find(scope.scope_id);
    const Tally t = it == tallies.end() ? Tally{} : it->second;
    if (t.records != scope.imported_rows) return fail("Hyperdash scope imported_rows 与 records 不一致");
    if (t.missing != scope.field_missing_counts) return fail("Hyperdash scope field_missing_counts 与 records 不一致");
  }
  return out;
}

}  // namespace quillmarch::smart_money_search::catalog::build::detail
