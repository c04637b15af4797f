// Enumerations and the artifact contract.
#include <array>

#include <quillmarch/smart_money_search/catalog/schema.hpp>

namespace quillmarch::smart_money_search::catalog::schema {

namespace {

// Ties each catalog enumeration to its fixed texts through arrays indexed by the enumerator's
// numeric value. Writing goes from write_json to to_text to a table lookup, and reading goes from
// read_json through read_enum to a search of the same table, so a written name reads back as the
// same value. The order of entries is therefore part of the contract: a row moved without its
// enumerator changes what is read and written. The artifact table also supplies the path and media
// type for each kind.
constexpr std::array<ArtifactKindInfo, 12> kKinds{{
    {ArtifactKind::HyperdashCuratedSnapshot, "hyperdash_curated_snapshot", "HyperdashCuratedSnapshot",
     "hyperdash_curated_snapshot.json", "application/json"},
    {ArtifactKind::Wallets, "wallets", "Wallets", "wallets.jsonl", "application/x-ndjson"},
    {ArtifactKind::Markets, "markets", "Markets", "markets.jsonl", "application/x-ndjson"},
    {ArtifactKind::CuratedMemberships, "curated_memberships", "CuratedMemberships", "curated_memberships.jsonl",
     "application/x-ndjson"},
    {ArtifactKind::WalletMarketProfiles, "wallet_market_profiles", "WalletMarketProfiles",
     "wallet_market_profiles.jsonl", "application/x-ndjson"},
    {ArtifactKind::ClosedRounds, "closed_rounds", "ClosedRounds", "closed_rounds.jsonl", "application/x-ndjson"},
    {ArtifactKind::ByWalletIndex, "by_wallet_index", "ByWalletIndex", "by_wallet.jsonl", "application/x-ndjson"},
    {ArtifactKind::ByMarketIndex, "by_market_index", "ByMarketIndex", "by_market.jsonl", "application/x-ndjson"},
    {ArtifactKind::CuratedByWalletIndex, "curated_by_wallet_index", "CuratedByWalletIndex", "curated_by_wallet.jsonl",
     "application/x-ndjson"},
    {ArtifactKind::CuratedByMarketIndex, "curated_by_market_index", "CuratedByMarketIndex", "curated_by_market.jsonl",
     "application/x-ndjson"},
    {ArtifactKind::RoundsByEdgeIndex, "rounds_by_edge_index", "RoundsByEdgeIndex", "rounds_by_edge.jsonl",
     "application/x-ndjson"},
    {ArtifactKind::CompletenessReport, "completeness_report", "CompletenessReport", "completeness.json",
     "application/json"},
}};

// Taken from kKinds at compile time, so the JSON name of a kind and its row in the artifact table
// cannot drift apart. A thirteenth kind needs both array sizes raised.
constexpr auto kArtifactKindNames = [] {
  std::array<std::string_view, 12> a{};
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = kKinds[i].value;
  return a;
}();

constexpr std::array<std::string_view, 2> kSnapshotStatus{"built", "published"};
// Same order as kCompletenessDisplay below, since both are indexed by CompletenessStatus. This
// order is not a ranking: "partial" stands before "unknown" here, while severity() puts Unknown
// below Partial.
constexpr std::array<std::string_view, 4> kCompleteness{"complete", "partial", "unknown", "failed"};
constexpr std::array<std::string_view, 4> kCompletenessDisplay{"Complete", "Partial", "Unknown", "Failed"};
constexpr std::array<std::string_view, 1> kCuratedSource{"hyperdash"};
constexpr std::array<std::string_view, 5> kSourceKind{"manual_public_page", "public_page_endpoint", "official_export",
                                                      "permitted_api", "synthetic"};
constexpr std::array<std::string_view, 2> kCheckStatus{"passed", "warning"};
constexpr std::array<std::string_view, 1> kMetricOrigin{"local_analysis"};

// A JSON string that must be one of `names`; its position goes to `index`.
bool read_enum_text(json_io::Reader& r, std::span<const std::string_view> names, std::string_view what,
                    std::size_t& index) {
  // Looks at the kind of the next value first, so a number or null is reported as a wrong type
  // under the name in `what` and never reaches the variant search.
  json_io::Kind k = json_io::Kind::Null;
  if (!r.peek(k)) return false;
  if (k != json_io::Kind::String) return r.invalid_type(what);
  std::string s;
  if (!r.read_string(s, what)) return false;
  // The match is exact and case-sensitive. With kCompleteness, "unknown" gives index 2, while
  // "Unknown" matches nothing and falls through to the error.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == s) {
      index = i;
      return true;
    }
  }
  // Reached only when no name matched, so the list of accepted names is built for the error text
  // alone.
  std::vector<json_io::UnitName> units;
  units.reserve(names.size());
  for (auto n : names) units.push_back({n});
  return r.fail("unknown variant " + json_io::debug_quoted(s) + ", expected " + json_io::expected_names(units));
}

// The position found becomes the enumerator through a plain cast, which is why `names` must follow
// E's numbering. On failure `v` keeps its old value.
template <class E, std::size_t N>
bool read_enum(json_io::Reader& r, const std::array<std::string_view, N>& names, std::string_view what, E& v) {
  std::size_t i = 0;
  if (!read_enum_text(r, names, what, i)) return false;
  v = static_cast<E>(i);
  return true;
}

}  // namespace

std::span<const ArtifactKindInfo, 12> artifact_kinds() { return kKinds; }
// `kind` must be one of the twelve table rows, because the index is not range-checked. The
// reference points into static storage and stays valid for the whole run.
const ArtifactKindInfo& artifact_kind_info(ArtifactKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

std::string_view display_name(CompletenessStatus s) { return kCompletenessDisplay[static_cast<std::size_t>(s)]; }

// Ranking used by aggregate_completeness to find the worst scope; higher is worse. It is spelled
// out case by case because the enumerator order would rank Partial and Unknown the other way
// round.
int severity(CompletenessStatus s) {
  switch (s) {
    case CompletenessStatus::Complete: return 0;
    case CompletenessStatus::Unknown: return 1;
    case CompletenessStatus::Partial: return 2;
    case CompletenessStatus::Failed: return 3;
  }
  // A value outside the four enumerators ranks with Failed, so it cannot pass as complete.
  return 3;
}

// The to_text overloads return views of string literals, so callers may keep them without copying.
std::string_view to_text(SnapshotStatus v) { return kSnapshotStatus[static_cast<std::size_t>(v)]; }
std::string_view to_text(ArtifactKind v) { return kArtifactKindNames[static_cast<std::size_t>(v)]; }
std::string_view to_text(CompletenessStatus v) { return kCompleteness[static_cast<std::size_t>(v)]; }
std::string_view to_text(CuratedSource v) { return kCuratedSource[static_cast<std::size_t>(v)]; }
std::string_view to_text(CuratedSourceKind v) { return kSourceKind[static_cast<std::size_t>(v)]; }
std::string_view to_text(CheckStatus v) { return kCheckStatus[static_cast<std::size_t>(v)]; }
std::string_view to_text(MetricOrigin v) { return kMetricOrigin[static_cast<std::size_t>(v)]; }

bool read_json(json_io::Reader& r, SnapshotStatus& v) {
  return read_enum(r, kSnapshotStatus, "enum SnapshotStatus", v);
}
bool read_json(json_io::Reader& r, ArtifactKind& v) { return read_enum(r, kArtifactKindNames, "enum ArtifactKind", v); }
bool read_json(json_io::Reader& r, CompletenessStatus& v) {
  return read_enum(r, kCompleteness, "enum CompletenessStatus", v);
}
bool read_json(json_io::Reader& r, CuratedSource& v) { return read_enum(r, kCuratedSource, "enum CuratedSource", v); }
bool read_json(json_io::Reader& r, CuratedSourceKind& v) {
  return read_enum(r, kSourceKind, "enum CuratedSourceKind", v);
}
bool read_json(json_io::Reader& r, CheckStatus& v) { return read_enum(r, kCheckStatus, "enum CheckStatus", v); }
bool read_json(json_io::Reader& r, MetricOrigin& v) { return read_enum(r, kMetricOrigin, "enum MetricOrigin", v); }

void write_json(json_io::Writer& w, SnapshotStatus v) { w.string(to_text(v)); }
void write_json(json_io::Writer& w, ArtifactKind v) { w.string(to_text(v)); }
void write_json(json_io::Writer& w, CompletenessStatus v) { w.string(to_text(v)); }
void write_json(json_io::Writer& w, CuratedSource v) { w.string(to_text(v)); }
void write_json(json_io::Writer& w, CuratedSourceKind v) { w.string(to_text(v)); }
void write_json(json_io::Writer& w, CheckStatus v) { w.string(to_text(v)); }
void write_json(json_io::Writer& w, MetricOrigin v) { w.string(to_text(v)); }

}  // namespace quillmarch::smart_money_search::catalog::schema
