/*
 * Applies the curated-snapshot rules one at a time and returns the first one broken as an error,
 * so the order of the checks decides which message a bad input gets. The checks on source, scope
 * rows, record summaries and scope market keep no state and can be called separately. Counting is
 * different: the caller holds one CuratedTally per scope and passes each record through
 * tally_record. MarketIdentities and membership_id_to reuse work between records, through a memo
 * and through buffers the caller keeps.
 */
#include "curated_rules.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <quillmarch/smart_money_search/catalog/fingerprint.hpp>
#include <quillmarch/smart_money_search/catalog/validate.hpp>

#include "text_rules.hpp"

namespace quillmarch::smart_money_search::catalog::detail {

using namespace schema;
using validate::valid_optional_source_text;
using validate::valid_source_ref;

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// These three helpers pass a missing value; a rule that needs the value to be present has to test
// that itself.
bool opt_text_ok(const std::optional<std::string>& v) { return !v || valid_optional_source_text(*v); }
bool opt_finite(const std::optional<double>& v) { return !v || std::isfinite(*v); }
// NaN fails both comparisons, so it would be refused here too. check_record_summaries tests
// finiteness first, which gives NaN the non-finite message instead of the range one.
bool opt_percent(const std::optional<double>& v) { return !v || (*v >= 0.0 && *v <= 100.0); }

// At the maximum the counter stays as it is and the result is false, so a count never wraps round
// to 0.
bool bump(std::uint64_t& n) {
  if (n == kU64Max) return false;
  ++n;
  return true;
}

}  // namespace

Result<void> check_curated_source(const HyperdashCuratedSnapshot& s) {
  if (!valid_source_ref(s.source_url) || has_white_space(s.source_url)) return fail("Hyperdash source_url 为空或无效");
  const bool synthetic = s.source_kind == CuratedSourceKind::Synthetic;
  if (synthetic) {
    // The kind and the scheme must agree: a synthetic snapshot needs this prefix, while the other
    // kinds go through check_source_url below.
    if (!s.source_url.starts_with("synthetic://")) return fail("Hyperdash source_kind 与 source_url 不一致");
  } else {
    switch (check_source_url(s.source_url)) {
      case SourceUrlCheck::Ok: break;
      case SourceUrlCheck::NotAUrl: return fail("Hyperdash source_url 不是合法 URL");
      case SourceUrlCheck::NoHost: return fail("Hyperdash source_url 缺少域名");
      case SourceUrlCheck::NotAllowed:
        return fail("Hyperdash 非测试来源只允许 " + std::string(kHyperdashWebDomain) + " 合法子域的 HTTPS URL");
    }
  }
  // The form of the reference is checked for whatever kind the source has; whether the kind
  // forbids or requires one is decided after that.
  if (s.permission_reference && !valid_source_ref(*s.permission_reference))
    return fail("Hyperdash permission_reference 无效");
  // A synthetic source never counts as an official or permitted one, so at most one of these
  // two holds and their order does not matter.
  if (synthetic && s.permission_reference) return fail("合成 fixture 不能冒充 permission_reference");
  if ((s.source_kind == CuratedSourceKind::OfficialExport || s.source_kind == CuratedSourceKind::PermittedApi) &&
      !s.permission_reference)
    return fail("官方导出或获许可 API 必须提供 permission_reference");
  if (s.completeness == CompletenessStatus::Failed) return fail("Hyperdash 策展快照 completeness 不能为 Failed");
  if (s.market_universe_complete || s.round_history_complete)
    return fail("Hyperdash 策展快照不能声明市场全集或完整回合历史");
  // Empty scopes are accepted as long as the snapshot does not claim to be Complete.
  if (s.completeness == CompletenessStatus::Complete && s.scopes.empty())
    return fail("空 Hyperdash scopes 不能声明 Complete");
  return {};
}

Result<void> check_scope_rows(const HyperdashQueryScope& scope) {
  if (!opt_text_ok(scope.declared_label) || !opt_text_ok(scope.market) || !opt_text_ok(scope.window))
    return fail("Hyperdash scope 含空值或控制字符");
  // Tested by subtraction, before anything is added up for use: with imported_rows at the maximum
  // and rejected_rows at 1 the sum would wrap to 0 and slip past the checks below. The second
  // comparison adds the first two only once they are known to fit.
  if (scope.imported_rows > kU64Max - scope.rejected_rows ||
      scope.imported_rows + scope.rejected_rows > kU64Max - scope.deduplicated_rows)
    return fail("Hyperdash scope 行数溢出");
  const std::uint64_t accounted = scope.imported_rows + scope.rejected_rows + scope.deduplicated_rows;
  if (accounted > 0 && scope.page_count == 0) return fail("非空 Hyperdash scope 的 page_count 不能为 0");
  const bool complete = scope.completeness == CompletenessStatus::Complete;
  // With expected_rows 100, counts of 90 imported, 5 rejected and 3 deduplicated account for 98:
  // fine for an incomplete scope, refused for a Complete one. 101 accounted rows are refused
  // either way.
  if (scope.expected_rows) {
    if (accounted > *scope.expected_rows) return fail("Hyperdash scope 已核算行数超过 expected_rows");
    if (accounted < *scope.expected_rows && complete) return fail("完整 Hyperdash scope 的行数未全部核算");
  } else if (complete) {
    return fail("完整 Hyperdash scope 必须提供 expected_rows");
  }
  // Missing fields are bounded by the imported rows alone, not by the accounted ones: with 90
  // imported and 5 rejected, a count of 91 fails.
  const auto& m = scope.field_missing_counts;
  for (const std::uint64_t n : {m.display_name, m.market, m.top_asset_summary, m.top_asset_pnl, m.top_asset_volume})
    if (n > scope.imported_rows) return fail("Hyperdash scope 字段缺失数超过 imported_rows");
  return {};
}

Result<void> check_record_summaries(const HyperdashCuratedRecord& r, std::string_view top_asset_not_finite,
                                    std::string_view trader_not_finite) {
  if (r.display_name && !valid_optional_source_text(*r.display_name)) return fail("Hyperdash 记录 display_name 无效");
  if (const auto& t = r.top_asset_summary) {
    if (!r.market) return fail("Hyperdash topAsset 摘要必须绑定明确市场");
    // An empty summary has no figure to be non-finite, so the two checks never both fail.
    if (!t->reported_pnl && !t->reported_volume) return fail("Hyperdash topAsset 摘要不能全部为空");
    if (!opt_finite(t->reported_pnl) || !opt_finite(t->reported_volume)) return fail(std::string(top_asset_not_finite));
    // Only the volume has a sign rule; a negative reported_pnl is an ordinary loss.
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
      return fail(std::string(trader_not_finite));
    if (!opt_percent(t->reported_win_rate_percent) || !opt_percent(t->reported_copy_score))
      return fail("Hyperdash trader 胜率或 Copy Score 超出 0..=100");
    // An empty graph passes. Points are checked one by one, so their order and repeated timestamps
    // are not looked at.
    for (const auto& point : t->portfolio_graph)
      if (point.timestamp_ms == 0 || !std::isfinite(point.reported_value))
        return fail("Hyperdash trader 收益曲线点无效");
  }
  return {};
}

Result<void> check_record_market(const HyperdashQueryScope& scope, const HyperdashCuratedRecord& r) {
  // A scope without a market takes any record, even one with no market. Otherwise raw_coin must
  // equal the scope's text byte for byte, so a difference in case is a mismatch.
  if (scope.market && (!r.market || r.market->raw_coin != *scope.market))
    return fail("Hyperdash 记录市场与 scope.market 不一致: scope=" + scope.scope_id + " expected=" + *scope.market +
                " actual=" + (r.market ? r.market->raw_coin : std::string("<missing>")));
  return {};
}

// After the first failed bump, the `ok &&` chain leaves the remaining counters alone, so a false
// result means the tally is only partly updated.
bool tally_record(CuratedTally& t, const HyperdashCuratedRecord& r) {
  bool ok = bump(t.records);
  if (!r.display_name) ok = ok && bump(t.missing.display_name);
  if (!r.market) ok = ok && bump(t.missing.market);
  // A missing summary counts as a missing pnl and volume as well. Three records, one without a
  // summary, one with only a volume and one with both figures, give summary 1, pnl 2, volume 1.
  if (!r.top_asset_summary) {
    ok = ok && bump(t.missing.top_asset_summary) && bump(t.missing.top_asset_pnl) && bump(t.missing.top_asset_volume);
  } else {
    if (!r.top_asset_summary->reported_pnl) ok = ok && bump(t.missing.top_asset_pnl);
    if (!r.top_asset_summary->reported_volume) ok = ok && bump(t.missing.top_asset_volume);
  }
  return ok;
}

// The returned pointer stays good while the memo lives, since an unordered_map does not move its
// elements when it grows.
Result<const MarketIdentity*> MarketIdentities::of(std::string_view key) {
  if (const auto it = known_.find(key); it != known_.end()) return &it->second;
  auto id = canonical_market_identity(key);
  if (!id) return std::unexpected(std::move(id.error()));
  return &known_.emplace(key, std::move(*id)).first->second;
}

// None of the views may point into `out` or `scratch`, as both are overwritten on the way.
void membership_id_to(std::string& out, std::string_view source_snapshot_id, std::string_view scope_id,
                      std::string_view source_record_id, std::string& scratch) {
  constexpr std::string_view kPrefix = "curated-";
  // The source and the snapshot id lead every membership id of a snapshot: hashed once.
  const std::string_view leading[] = {"hyperdash", source_snapshot_id};
  // Parts are framed with their lengths, so "ab" with "c" ("2:ab", "1:c") and "a" with "bc"
  // ("1:a", "2:bc") do not run together into the same bytes.
  const std::string_view rest[] = {scope_id, source_record_id};
  // Sized to 8 + 64 = 72 characters before the span is taken, because a later resize could move
  // the buffer under it.
  out.resize(kPrefix.size() + 64);
  std::copy(kPrefix.begin(), kPrefix.end(), out.begin());
  fingerprint::stable_fingerprint_parts_to(leading, rest, scratch,
                                           std::span<char, 64>(out.data() + kPrefix.size(), 64));
}

}  // namespace quillmarch::smart_money_search::catalog::detail
