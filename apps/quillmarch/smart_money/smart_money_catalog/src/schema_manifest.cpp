// Manifest, current pointer, artifact metadata, source references and the completeness report.
#include <quillmarch/smart_money_search/catalog/schema.hpp>

namespace quillmarch::smart_money_search::catalog::schema {

// Gives the manifest, the current pointer, artifact metadata, source references and the
// completeness report their JSON form, and fills the source reference and the report.
// completeness_report is the entry point for the report: it copies what the curated snapshot
// declares, gathers the figures into one CompletenessFigures value, and derives both the checks
// and the issues from it. Checks form a fixed list with a status on each, while issues hold only
// the texts that apply. The source reference is a plain copy of the snapshot's descriptive fields.
JSON_IO_DEFINE_STRICT_OBJECT_RECORD_IO(CatalogEngineVersions, "CatalogEngineVersions",
                                       JSON_IO_IO_FIELD(CatalogEngineVersions, catalog, Required),
                                       JSON_IO_IO_FIELD(CatalogEngineVersions, normalizer, Required),
                                       JSON_IO_IO_FIELD(CatalogEngineVersions, profile, Required),
                                       JSON_IO_IO_FIELD(CatalogEngineVersions, index, Required),
                                       JSON_IO_IO_FIELD(CatalogEngineVersions, analysis_run_schema, Required),
                                       JSON_IO_IO_FIELD(CatalogEngineVersions, analysis_run_engine, Required))

JSON_IO_DEFINE_STRICT_OBJECT_RECORD_IO(CatalogCounts, "CatalogCounts",
                                       JSON_IO_IO_FIELD(CatalogCounts, hyperdash_scopes, Required),
                                       JSON_IO_IO_FIELD(CatalogCounts, hyperdash_records, Required),
                                       JSON_IO_IO_FIELD(CatalogCounts, selected_analysis_runs, Required),
                                       JSON_IO_IO_FIELD(CatalogCounts, wallets, Required),
                                       JSON_IO_IO_FIELD(CatalogCounts, markets, Required),
                                       JSON_IO_IO_FIELD(CatalogCounts, curated_memberships, Required),
                                       JSON_IO_IO_FIELD(CatalogCounts, wallet_market_profiles, Required),
                                       JSON_IO_IO_FIELD(CatalogCounts, closed_rounds, Required),
                                       JSON_IO_IO_FIELD(CatalogCounts, by_wallet_entries, Required),
                                       JSON_IO_IO_FIELD(CatalogCounts, by_market_entries, Required),
                                       JSON_IO_IO_FIELD(CatalogCounts, curated_by_wallet_entries, Required),
                                       JSON_IO_IO_FIELD(CatalogCounts, curated_by_market_entries, Required),
                                       JSON_IO_IO_FIELD(CatalogCounts, rounds_by_edge_entries, Required))

JSON_IO_DEFINE_STRICT_OBJECT_RECORD_IO(ArtifactMeta, "ArtifactMeta", JSON_IO_IO_FIELD(ArtifactMeta, kind, Required),
                                       JSON_IO_IO_FIELD(ArtifactMeta, path, Required),
                                       JSON_IO_IO_FIELD(ArtifactMeta, media_type, Required),
                                       JSON_IO_IO_FIELD(ArtifactMeta, record_count, Required),
                                       JSON_IO_IO_FIELD(ArtifactMeta, byte_length, Required),
                                       JSON_IO_IO_FIELD(ArtifactMeta, fingerprint_algorithm, Required),
                                       JSON_IO_IO_FIELD(ArtifactMeta, fingerprint, Required))

JSON_IO_DEFINE_STRICT_OBJECT_RECORD_IO(SourceSnapshotRef, "SourceSnapshotRef",
                                       JSON_IO_IO_FIELD(SourceSnapshotRef, source, Required),
                                       JSON_IO_IO_FIELD(SourceSnapshotRef, source_kind, Required),
                                       JSON_IO_IO_FIELD(SourceSnapshotRef, source_url, Required),
                                       JSON_IO_IO_FIELD(SourceSnapshotRef, permission_reference, Optional),
                                       JSON_IO_IO_FIELD(SourceSnapshotRef, source_snapshot_id, Required),
                                       JSON_IO_IO_FIELD(SourceSnapshotRef, captured_at_ms, Required),
                                       JSON_IO_IO_FIELD(SourceSnapshotRef, data_cutoff_ms, Required),
                                       JSON_IO_IO_FIELD(SourceSnapshotRef, completeness, Required),
                                       JSON_IO_IO_FIELD(SourceSnapshotRef, market_universe_complete, Required),
                                       JSON_IO_IO_FIELD(SourceSnapshotRef, round_history_complete, Required))

SourceSnapshotRef source_snapshot_ref(const HyperdashCuratedSnapshot& s) {
  // Filled by position, so this list must follow the member order of SourceSnapshotRef; two
  // neighbours of the same type swapped would still compile. The source is the constant Hyperdash,
  // since the input type allows no other. Scopes and records are left out: the reference describes
  // the snapshot without carrying its data.
  return SourceSnapshotRef{
      CuratedSource::Hyperdash, s.source_kind,    s.source_url,   s.permission_reference,     s.source_snapshot_id,
      s.captured_at_ms,         s.data_cutoff_ms, s.completeness, s.market_universe_complete, s.round_history_complete};
}

// The definition relies on the ones above it for `engines`, `counts`, `source_snapshots` and
// `artifacts`. Every field is Required, while a source reference may lack its
// permission_reference.
JSON_IO_DEFINE_STRICT_OBJECT_RECORD_IO(
    CatalogManifest, "CatalogManifest", JSON_IO_IO_FIELD(CatalogManifest, schema_version, Required),
    JSON_IO_IO_FIELD(CatalogManifest, snapshot_id, Required), JSON_IO_IO_FIELD(CatalogManifest, status, Required),
    JSON_IO_IO_FIELD(CatalogManifest, generated_at_ms, Required),
    JSON_IO_IO_FIELD(CatalogManifest, data_cutoff_ms, Required), JSON_IO_IO_FIELD(CatalogManifest, engines, Required),
    JSON_IO_IO_FIELD(CatalogManifest, source_snapshots, Required), JSON_IO_IO_FIELD(CatalogManifest, counts, Required),
    JSON_IO_IO_FIELD(CatalogManifest, artifacts, Required))

JSON_IO_DEFINE_STRICT_OBJECT_RECORD_IO(CurrentCatalogPointer, "CurrentCatalogPointer",
                                       JSON_IO_IO_FIELD(CurrentCatalogPointer, schema_version, Required),
                                       JSON_IO_IO_FIELD(CurrentCatalogPointer, snapshot_id, Required),
                                       JSON_IO_IO_FIELD(CurrentCatalogPointer, published_at_ms, Required),
                                       JSON_IO_IO_FIELD(CurrentCatalogPointer, manifest_fingerprint_algorithm,
                                                        Required),
                                       JSON_IO_IO_FIELD(CurrentCatalogPointer, manifest_fingerprint, Required))

JSON_IO_DEFINE_STRICT_OBJECT_RECORD_IO(CompletenessCheck, "CompletenessCheck",
                                       JSON_IO_IO_FIELD(CompletenessCheck, check_id, Required),
                                       JSON_IO_IO_FIELD(CompletenessCheck, status, Required),
                                       JSON_IO_IO_FIELD(CompletenessCheck, detail, Required))

JSON_IO_DEFINE_STRICT_OBJECT_RECORD_IO(CompletenessReport, "CompletenessReport",
                                       JSON_IO_IO_FIELD(CompletenessReport, schema_version, Required),
                                       JSON_IO_IO_FIELD(CompletenessReport, snapshot_id, Required),
                                       JSON_IO_IO_FIELD(CompletenessReport, source_status, Required),
                                       JSON_IO_IO_FIELD(CompletenessReport, counts, Required),
                                       JSON_IO_IO_FIELD(CompletenessReport, checks, Required),
                                       JSON_IO_IO_FIELD(CompletenessReport, issues, Required),
                                       JSON_IO_IO_FIELD(CompletenessReport, source_scope_statuses, Required),
                                       JSON_IO_IO_FIELD(CompletenessReport, market_universe_complete, Required),
                                       JSON_IO_IO_FIELD(CompletenessReport, round_history_complete, Required))

std::vector<CompletenessCheck> completeness_checks(const CompletenessFigures& f) {
  // The same four checks are produced in the same order on each call, whatever the figures, so a
  // reader of the report can expect each check_id to be there. What varies is the status and the
  // numbers in the text.
  std::vector<CompletenessCheck> out;
  // Recorded as passed for any count, 0 included; the check states how many wallet and market
  // relations came from local analysis runs.
  out.push_back({"sparse_wallet_market_edges", CheckStatus::Passed,
                 "仅发布 " + std::to_string(f.profiles) + " 条本地 AnalysisRun 事实关系"});
  // Also passed for any count. The text records that curated relations are published on their own
  // and that no profile, window or round was made from them.
  out.push_back({"curated_fact_separation", CheckStatus::Passed,
                 std::to_string(f.curated_memberships) + " 条外部策展关系独立发布，未生成 profile/window/round"});
  // A single run with a coverage warning is enough for Warning. With 5 selected runs and 2
  // warnings the status is Warning and the text carries both numbers; with 0 warnings it is Passed
  // and the text still says 0.
  out.push_back({"selected_analysis_runs",
                 f.runs_with_coverage_warning > 0 ? CheckStatus::Warning : CheckStatus::Passed,
                 "选择 " + std::to_string(f.selected_runs) + " 个最新运行，" +
                     std::to_string(f.runs_with_coverage_warning) + " 个存在覆盖警告"});
  // Anything short of Complete gives Warning, and Failed is not set apart, as a check has just two
  // statuses. The exact state can still be read in the text through display_name.
  out.push_back({"hyperdash_public_scope",
                 f.source_status != CompletenessStatus::Complete ? CheckStatus::Warning : CheckStatus::Passed,
                 "公开查询空间完整性: " + std::string(display_name(f.source_status))});
  return out;
}

// Returns from zero to four texts. The conditions mirror those of completeness_checks, so a change
// to one should be carried over to the other.
std::vector<std::string> completeness_issues(const CompletenessFigures& f) {
  std::vector<std::string> out;
  // Tests the status alone, not whether a snapshot exists, so this text can also appear in a
  // report made without one.
  if (f.source_status != CompletenessStatus::Complete) out.emplace_back("Hyperdash 显式查询 scope 未声明为完整");
  // These two limits follow from the mere presence of a curated snapshot. They are added even when
  // its status is Complete, so a complete source still yields two issues.
  if (f.has_curated_snapshot) {
    out.emplace_back("Hyperdash 策展快照不代表市场地址全集");
    out.emplace_back("Hyperdash 策展快照不包含完整成交回合历史");
  }
  // Same condition as the selected_analysis_runs check: that check shows Warning exactly when this
  // text is present.
  if (f.runs_with_coverage_warning > 0)
    out.push_back(std::to_string(f.runs_with_coverage_warning) + " 个分析运行存在截断或已知覆盖缺口");
  return out;
}

// `curated` may be null, meaning that the catalog has no curated source. The run figures come in
// as separate arguments and are used for the checks and issues, while `counts` is copied into the
// report as given.
CompletenessReport completeness_report(std::string snapshot_id, const CatalogCounts& counts,
                                       const HyperdashCuratedSnapshot* curated, std::uint64_t selected_runs,
                                       std::uint64_t runs_with_coverage_warning) {
  CompletenessReport r;
  r.snapshot_id = std::move(snapshot_id);
  r.counts = counts;
  // With no snapshot, the source status, the scope statuses and both completeness flags keep the
  // values a new CompletenessReport starts with.
  if (curated != nullptr) {
    // Takes the status the snapshot declares for itself; it is not recomputed from the scopes with
    // aggregate_completeness.
    r.source_status = curated->completeness;
    // One entry per scope_id. If an id occurs twice, the later status replaces the earlier one.
    for (const auto& s : curated->scopes) r.source_scope_statuses.insert_or_assign(s.scope_id, s.completeness);
    r.market_universe_complete = curated->market_universe_complete;
    r.round_history_complete = curated->round_history_complete;
  }
  // Must come after the block above, because it reads r.source_status. Built by position:
  // profiles, curated memberships, selected runs, runs with warnings, status, snapshot present.
  // The middle two are both plain counts, and swapping them would compile while giving wrong
  // texts.
  const CompletenessFigures f{counts.wallet_market_profiles,
                              counts.curated_memberships,
                              selected_runs,
                              runs_with_coverage_warning,
                              r.source_status,
                              curated != nullptr};
  // Checks and issues are drawn from the same `f`, so they cannot disagree on a number or on the
  // source status.
  r.checks = completeness_checks(f);
  r.issues = completeness_issues(f);
  return r;
}

}  // namespace quillmarch::smart_money_search::catalog::schema
