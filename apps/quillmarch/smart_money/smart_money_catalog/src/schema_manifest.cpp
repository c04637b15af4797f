// Manifest, current pointer, artifact metadata, source references and the completeness report.
#include <quillmarch/smart_money_search/catalog/schema.hpp>

#include "record_io.hpp"

namespace quillmarch::smart_money_search::catalog::schema {

using detail::Out;

CATALOG_DEFINE_OBJECT_RECORD(CatalogEngineVersions, "CatalogEngineVersions",
                             JSON_IO_FIELD(CatalogEngineVersions, catalog, Required),
                             JSON_IO_FIELD(CatalogEngineVersions, normalizer, Required),
                             JSON_IO_FIELD(CatalogEngineVersions, profile, Required),
                             JSON_IO_FIELD(CatalogEngineVersions, index, Required),
                             JSON_IO_FIELD(CatalogEngineVersions, analysis_run_schema, Required),
                             JSON_IO_FIELD(CatalogEngineVersions, analysis_run_engine, Required))

bool write_record(json_io::Writer& w, const CatalogEngineVersions& v) {
  Out o{w};
  w.begin_object();
  o.u64("catalog", v.catalog);
  o.u64("normalizer", v.normalizer);
  o.u64("profile", v.profile);
  o.u64("index", v.index);
  o.u64("analysis_run_schema", v.analysis_run_schema);
  o.u64("analysis_run_engine", v.analysis_run_engine);
  w.end_object();
  return o.ok;
}

CATALOG_DEFINE_OBJECT_RECORD(CatalogCounts, "CatalogCounts", JSON_IO_FIELD(CatalogCounts, hyperdash_scopes, Required),
                             JSON_IO_FIELD(CatalogCounts, hyperdash_records, Required),
                             JSON_IO_FIELD(CatalogCounts, selected_analysis_runs, Required),
                             JSON_IO_FIELD(CatalogCounts, wallets, Required),
                             JSON_IO_FIELD(CatalogCounts, markets, Required),
                             JSON_IO_FIELD(CatalogCounts, curated_memberships, Required),
                             JSON_IO_FIELD(CatalogCounts, wallet_market_profiles, Required),
                             JSON_IO_FIELD(CatalogCounts, closed_rounds, Required),
                             JSON_IO_FIELD(CatalogCounts, by_wallet_entries, Required),
                             JSON_IO_FIELD(CatalogCounts, by_market_entries, Required),
                             JSON_IO_FIELD(CatalogCounts, curated_by_wallet_entries, Required),
                             JSON_IO_FIELD(CatalogCounts, curated_by_market_entries, Required),
                             JSON_IO_FIELD(CatalogCounts, rounds_by_edge_entries, Required))

bool write_record(json_io::Writer& w, const CatalogCounts& v) {
  Out o{w};
  w.begin_object();
  o.u64("hyperdash_scopes", v.hyperdash_scopes);
  o.u64("hyperdash_records", v.hyperdash_records);
  o.u64("selected_analysis_runs", v.selected_analysis_runs);
  o.u64("wallets", v.wallets);
  o.u64("markets", v.markets);
  o.u64("curated_memberships", v.curated_memberships);
  o.u64("wallet_market_profiles", v.wallet_market_profiles);
  o.u64("closed_rounds", v.closed_rounds);
  o.u64("by_wallet_entries", v.by_wallet_entries);
  o.u64("by_market_entries", v.by_market_entries);
  o.u64("curated_by_wallet_entries", v.curated_by_wallet_entries);
  o.u64("curated_by_market_entries", v.curated_by_market_entries);
  o.u64("rounds_by_edge_entries", v.rounds_by_edge_entries);
  w.end_object();
  return o.ok;
}

CATALOG_DEFINE_OBJECT_RECORD(ArtifactMeta, "ArtifactMeta", JSON_IO_FIELD(ArtifactMeta, kind, Required),
                             JSON_IO_FIELD(ArtifactMeta, path, Required),
                             JSON_IO_FIELD(ArtifactMeta, media_type, Required),
                             JSON_IO_FIELD(ArtifactMeta, record_count, Required),
                             JSON_IO_FIELD(ArtifactMeta, byte_length, Required),
                             JSON_IO_FIELD(ArtifactMeta, fingerprint_algorithm, Required),
                             JSON_IO_FIELD(ArtifactMeta, fingerprint, Required))

bool write_record(json_io::Writer& w, const ArtifactMeta& v) {
  Out o{w};
  w.begin_object();
  o.str("kind", to_text(v.kind));
  o.str("path", v.path);
  o.str("media_type", v.media_type);
  o.u64("record_count", v.record_count);
  o.u64("byte_length", v.byte_length);
  o.str("fingerprint_algorithm", v.fingerprint_algorithm);
  o.str("fingerprint", v.fingerprint);
  w.end_object();
  return o.ok;
}

CATALOG_DEFINE_OBJECT_RECORD(SourceSnapshotRef, "SourceSnapshotRef", JSON_IO_FIELD(SourceSnapshotRef, source, Required),
                             JSON_IO_FIELD(SourceSnapshotRef, source_kind, Required),
                             JSON_IO_FIELD(SourceSnapshotRef, source_url, Required),
                             JSON_IO_FIELD(SourceSnapshotRef, permission_reference, Optional),
                             JSON_IO_FIELD(SourceSnapshotRef, source_snapshot_id, Required),
                             JSON_IO_FIELD(SourceSnapshotRef, captured_at_ms, Required),
                             JSON_IO_FIELD(SourceSnapshotRef, data_cutoff_ms, Required),
                             JSON_IO_FIELD(SourceSnapshotRef, completeness, Required),
                             JSON_IO_FIELD(SourceSnapshotRef, market_universe_complete, Required),
                             JSON_IO_FIELD(SourceSnapshotRef, round_history_complete, Required))

bool write_record(json_io::Writer& w, const SourceSnapshotRef& v) {
  Out o{w};
  w.begin_object();
  o.str("source", to_text(v.source));
  o.str("source_kind", to_text(v.source_kind));
  o.str("source_url", v.source_url);
  o.opt_str("permission_reference", v.permission_reference);
  o.str("source_snapshot_id", v.source_snapshot_id);
  o.u64("captured_at_ms", v.captured_at_ms);
  o.u64("data_cutoff_ms", v.data_cutoff_ms);
  o.str("completeness", to_text(v.completeness));
  o.boolean("market_universe_complete", v.market_universe_complete);
  o.boolean("round_history_complete", v.round_history_complete);
  w.end_object();
  return o.ok;
}

SourceSnapshotRef source_snapshot_ref(const HyperdashCuratedSnapshot& s) {
  return SourceSnapshotRef{
      CuratedSource::Hyperdash, s.source_kind,    s.source_url,   s.permission_reference,     s.source_snapshot_id,
      s.captured_at_ms,         s.data_cutoff_ms, s.completeness, s.market_universe_complete, s.round_history_complete};
}

CATALOG_DEFINE_OBJECT_RECORD(
    CatalogManifest, "CatalogManifest", JSON_IO_FIELD(CatalogManifest, schema_version, Required),
    JSON_IO_FIELD(CatalogManifest, snapshot_id, Required), JSON_IO_FIELD(CatalogManifest, status, Required),
    JSON_IO_FIELD(CatalogManifest, generated_at_ms, Required), JSON_IO_FIELD(CatalogManifest, data_cutoff_ms, Required),
    JSON_IO_FIELD(CatalogManifest, engines, Required), JSON_IO_FIELD(CatalogManifest, source_snapshots, Required),
    JSON_IO_FIELD(CatalogManifest, counts, Required), JSON_IO_FIELD(CatalogManifest, artifacts, Required))

bool write_record(json_io::Writer& w, const CatalogManifest& v) {
  Out o{w};
  w.begin_object();
  o.u64("schema_version", v.schema_version);
  o.str("snapshot_id", v.snapshot_id);
  o.str("status", to_text(v.status));
  o.u64("generated_at_ms", v.generated_at_ms);
  o.u64("data_cutoff_ms", v.data_cutoff_ms);
  o.rec("engines", v.engines);
  o.recs("source_snapshots", v.source_snapshots);
  o.rec("counts", v.counts);
  o.recs("artifacts", v.artifacts);
  w.end_object();
  return o.ok;
}

CATALOG_DEFINE_OBJECT_RECORD(CurrentCatalogPointer, "CurrentCatalogPointer",
                             JSON_IO_FIELD(CurrentCatalogPointer, schema_version, Required),
                             JSON_IO_FIELD(CurrentCatalogPointer, snapshot_id, Required),
                             JSON_IO_FIELD(CurrentCatalogPointer, published_at_ms, Required),
                             JSON_IO_FIELD(CurrentCatalogPointer, manifest_fingerprint_algorithm, Required),
                             JSON_IO_FIELD(CurrentCatalogPointer, manifest_fingerprint, Required))

bool write_record(json_io::Writer& w, const CurrentCatalogPointer& v) {
  Out o{w};
  w.begin_object();
  o.u64("schema_version", v.schema_version);
  o.str("snapshot_id", v.snapshot_id);
  o.u64("published_at_ms", v.published_at_ms);
  o.str("manifest_fingerprint_algorithm", v.manifest_fingerprint_algorithm);
  o.str("manifest_fingerprint", v.manifest_fingerprint);
  w.end_object();
  return o.ok;
}

CATALOG_DEFINE_OBJECT_RECORD(CompletenessCheck, "CompletenessCheck",
                             JSON_IO_FIELD(CompletenessCheck, check_id, Required),
                             JSON_IO_FIELD(CompletenessCheck, status, Required),
                             JSON_IO_FIELD(CompletenessCheck, detail, Required))

bool write_record(json_io::Writer& w, const CompletenessCheck& v) {
  Out o{w};
  w.begin_object();
  o.str("check_id", v.check_id);
  o.str("status", to_text(v.status));
  o.str("detail", v.detail);
  w.end_object();
  return o.ok;
}

CATALOG_DEFINE_OBJECT_RECORD(CompletenessReport, "CompletenessReport",
                             JSON_IO_FIELD(CompletenessReport, schema_version, Required),
                             JSON_IO_FIELD(CompletenessReport, snapshot_id, Required),
                             JSON_IO_FIELD(CompletenessReport, source_status, Required),
                             JSON_IO_FIELD(CompletenessReport, counts, Required),
                             JSON_IO_FIELD(CompletenessReport, checks, Required),
                             JSON_IO_FIELD(CompletenessReport, issues, Required),
                             JSON_IO_FIELD(CompletenessReport, source_scope_statuses, Required),
                             JSON_IO_FIELD(CompletenessReport, market_universe_complete, Required),
                             JSON_IO_FIELD(CompletenessReport, round_history_complete, Required))

bool write_record(json_io::Writer& w, const CompletenessReport& v) {
  Out o{w};
  w.begin_object();
  o.u64("schema_version", v.schema_version);
  o.str("snapshot_id", v.snapshot_id);
  o.str("source_status", to_text(v.source_status));
  o.rec("counts", v.counts);
  o.recs("checks", v.checks);
  o.strs("issues", v.issues);
  w.key("source_scope_statuses");
  w.begin_object();
  for (const auto& [scope, status] : v.source_scope_statuses) {
    w.key(scope);
    w.string(to_text(status));
  }
  w.end_object();
  o.boolean("market_universe_complete", v.market_universe_complete);
  o.boolean("round_history_complete", v.round_history_complete);
  w.end_object();
  return o.ok;
}

std::vector<CompletenessCheck> completeness_checks(const CompletenessFigures& f) {
  std::vector<CompletenessCheck> out;
  out.push_back({"sparse_wallet_market_edges", CheckStatus::Passed,
                 "仅发布 " + std::to_string(f.profiles) + " 条本地 AnalysisRun 事实关系"});
  out.push_back({"curated_fact_separation", CheckStatus::Passed,
                 std::to_string(f.curated_memberships) + " 条外部策展关系独立发布，未生成 profile/window/round"});
  out.push_back({"selected_analysis_runs",
                 f.runs_with_coverage_warning > 0 ? CheckStatus::Warning : CheckStatus::Passed,
                 "选择 " + std::to_string(f.selected_runs) + " 个最新运行，" +
                     std::to_string(f.runs_with_coverage_warning) + " 个存在覆盖警告"});
  out.push_back({"hyperdash_public_scope",
                 f.source_status != CompletenessStatus::Complete ? CheckStatus::Warning : CheckStatus::Passed,
                 "公开查询空间完整性: " + std::string(display_name(f.source_status))});
  return out;
}

std::vector<std::string> completeness_issues(const CompletenessFigures& f) {
  std::vector<std::string> out;
  if (f.source_status != CompletenessStatus::Complete) out.emplace_back("Hyperdash 显式查询 scope 未声明为完整");
  if (f.has_curated_snapshot) {
    out.emplace_back("Hyperdash 策展快照不代表市场地址全集");
    out.emplace_back("Hyperdash 策展快照不包含完整成交回合历史");
  }
  if (f.runs_with_coverage_warning > 0)
    out.push_back(std::to_string(f.runs_with_coverage_warning) + " 个分析运行存在截断或已知覆盖缺口");
  return out;
}

CompletenessReport completeness_report(std::string snapshot_id, const CatalogCounts& counts,
                                       const HyperdashCuratedSnapshot* curated, std::uint64_t selected_runs,
                                       std::uint64_t runs_with_coverage_warning) {
  CompletenessReport r;
  r.snapshot_id = std::move(snapshot_id);
  r.counts = counts;
  if (curated != nullptr) {
    r.source_status = curated->completeness;
    for (const auto& s : curated->scopes) r.source_scope_statuses.insert_or_assign(s.scope_id, s.completeness);
    r.market_universe_complete = curated->market_universe_complete;
    r.round_history_complete = curated->round_history_complete;
  }
  const CompletenessFigures f{counts.wallet_market_profiles,
                              counts.curated_memberships,
                              selected_runs,
                              runs_with_coverage_warning,
                              r.source_status,
                              curated != nullptr};
  r.checks = completeness_checks(f);
  r.issues = completeness_issues(f);
  return r;
}

}  // namespace quillmarch::smart_money_search::catalog::schema
