// The curated phase of catalog building: the HyperDash curated snapshot checked rule by rule,
// each record turned into its wallet, its market and one curated membership, and each scope's
// bookkeeping compared with its records.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include <quillmarch/smart_money_search/catalog/validate.hpp>

#include "build_detail.hpp"
#include "curated_rules.hpp"
#include "text_rules.hpp"

namespace quillmarch::smart_money_search::catalog::build::detail {

using namespace schema;
using catalog::detail::check_curated_source;
using catalog::detail::check_record_market;
using catalog::detail::check_record_summaries;
using catalog::detail::check_scope_rows;
using catalog::detail::CuratedTally;
using catalog::detail::is_identifier;
using catalog::detail::membership_id_to;
using catalog::detail::RelationHash;
using catalog::detail::tally_record;
using catalog::detail::ViewPairHash;
using validate::valid_source_ref;

namespace {

Result<void> check_snapshot(const HyperdashCuratedSnapshot& s, std::uint64_t cutoff) {
  if (s.schema_version != 1) return fail("Hyperdash 策展快照版本不兼容");
  if (!is_identifier(s.source_snapshot_id)) return fail("Hyperdash source_snapshot_id 为空");
  if (s.data_cutoff_ms > cutoff || s.data_cutoff_ms > s.captured_at_ms) return fail("Hyperdash 策展快照时间范围无效");
  return check_curated_source(s);
}

Result<void> check_scope(const HyperdashQueryScope& scope, std::size_t at,
                         std::unordered_map<std::string_view, std::size_t>& map) {
  if (!is_identifier(scope.scope_id) || !map.emplace(scope.scope_id, at).second)
    return fail("Hyperdash 查询 scope id 为空或重复: " + scope.scope_id);
  if (!is_identifier(scope.group_id) || !valid_source_ref(scope.source_ref))
    return fail("Hyperdash 查询 scope 缺少 group/source_ref");
  return check_scope_rows(scope);
}

// The catalog market of a record's market reference, each distinct reference made and entered
// once: market_record depends only on the key and the trimmed symbol (an absent one and an
// empty one give the same record), and a record entered once is entered again without change.
class CuratedMarkets {
 public:
  explicit CuratedMarkets(MarketMap& markets) : markets_(markets) {}

  // The market id and raw key of the reference; the error of market_record or insert_market.
  Result<const MarketIdentity*> enter(const HyperdashMarketRef& ref) {
    const std::string_view symbol = ref.display_symbol ? std::string_view(*ref.display_symbol) : std::string_view{};
    const auto key = std::pair(std::string_view(ref.raw_coin), symbol);
    if (const auto it = known_.find(key); it != known_.end()) return &it->second;
    std::optional<std::string_view> offered;
    if (ref.display_symbol) offered = *ref.display_symbol;
    auto made = market_record(ref.raw_coin, offered);
    if (!made) return std::unexpected(std::move(made.error()));
    MarketIdentity id{made->market_id, made->dex, made->raw_coin};
    if (auto ok = insert_market(markets_, std::move(*made)); !ok) return std::unexpected(std::move(ok.error()));
    return &known_.emplace(key, std::move(id)).first->second;
  }

 private:
  MarketMap& markets_;
  std::unordered_map<std::pair<std::string_view, std::string_view>, MarketIdentity, ViewPairHash> known_;
};

}  // namespace

Result<std::vector<CuratedMembership>> curated_phase(const HyperdashCuratedSnapshot& s, std::uint64_t catalog_cutoff_ms,
                                                     WalletMap& wallets, MarketMap& markets) {
  if (auto ok = check_snapshot(s, catalog_cutoff_ms); !ok) return std::unexpected(std::move(ok.error()));

  // Scopes by id, with their tallies at the same position.
  std::unordered_map<std::string_view, std::size_t> scopes;
  for (std::size_t i = 0; i < s.scopes.size(); ++i)
    if (auto ok = check_scope(s.scopes[i], i, scopes); !ok) return std::unexpected(std::move(ok.error()));
  if (aggregate_completeness(s.scopes) != s.completeness)
    return fail("Hyperdash snapshot completeness 与 scope 状态不一致");
  std::vector<CuratedTally> tallies(s.scopes.size());

  // Flat sets: one probe into one array per record, no node to allocate.
  boost::unordered_flat_set<std::string_view, std::hash<std::string_view>> record_ids;
  record_ids.reserve(s.records.size());
  boost::unordered_flat_set<std::pair<std::string_view, std::string_view>, ViewPairHash> references;
  references.reserve(s.records.size());
  // Views into the memberships, whose strings stay put: the vector never grows past its reserve.
  boost::unordered_flat_set<std::tuple<std::string_view, std::string_view, std::optional<std::string_view>>,
                            RelationHash>
      relations;
  relations.reserve(s.records.size());
  CuratedMarkets curated_markets(markets);
  std::vector<CuratedMembership> out;
  out.reserve(s.records.size());
  const std::string ref_prefix = std::string(kHyperdashRefPrefix) + s.source_snapshot_id + ":";
  std::string scratch;
  // The records of one wallet mostly follow each other: its entry is looked up once for them.
  MutableWallet* wallet_entry = nullptr;
  std::string_view wallet_entry_id;

  for (const auto& r : s.records) {
    if (!is_identifier(r.source_record_id) || !record_ids.insert(r.source_record_id).second)
      return fail("Hyperdash source_record_id 为空或重复: " + r.source_record_id);
    if (!valid_source_ref(r.source_ref) || !references.emplace(r.scope_id, r.source_ref).second)
      return fail("Hyperdash 记录缺少或重复 source_ref");
    const auto scope_it = scopes.find(r.scope_id);
    if (scope_it == scopes.end()) return fail("Hyperdash 记录引用不存在的 scope");
    const HyperdashQueryScope& scope = s.scopes[scope_it->second];
    if (auto ok = check_record_market(scope, r); !ok) return std::unexpected(std::move(ok.error()));
    auto wallet = normalize_address(r.wallet);
    if (!wallet) return std::unexpected(std::move(wallet.error()));
    if (auto ok = check_record_summaries(r, "Hyperdash topAsset 摘要包含非有限数值", "Hyperdash trader 摘要包含非有限数值");
        !ok)
      return std::unexpected(std::move(ok.error()));
    const MarketIdentity* market = nullptr;
    if (r.market) {
      auto entered = curated_markets.enter(*r.market);
      if (!entered) return std::unexpected(std::move(entered.error()));
      market = *entered;
    }

    // The membership first: the relation check below reads its strings instead of copies.
    CuratedMembership& m = out.emplace_back();
    membership_id_to(m.membership_id, s.source_snapshot_id, r.scope_id, r.source_record_id, scratch);
    m.source = CuratedSource::Hyperdash;
    m.source_snapshot_id = s.source_snapshot_id;
    m.scope_id = r.scope_id;
    m.source_record_id = r.source_record_id;
    m.source_ref = r.source_ref;
    m.group_id = scope.group_id;
    m.wallet_id = std::move(*wallet);
    if (market) {
      m.market_id = market->market_id;
      m.raw_market = market->raw_coin;
    }
    m.top_asset_summary = r.top_asset_summary;
    std::optional<std::string_view> relation_market;
    if (m.market_id) relation_market = *m.market_id;
    if (!relations.emplace(r.scope_id, m.wallet_id, relation_market).second)
      return fail("Hyperdash scope 含重复 wallet/market 策展关系");

    // Derivation: the wallet, the membership, the scope's tallies.
    std::optional<std::string_view> name;
    if (r.display_name) name = *r.display_name;
    if (wallet_entry == nullptr || wallet_entry_id != m.wallet_id) {
      const auto entry = wallets.try_emplace(m.wallet_id).first;
      wallet_entry = &entry->second;
      wallet_entry_id = entry->first;
    }
    std::string ref;
    ref.reserve(ref_prefix.size() + r.scope_id.size() + 1 + r.source_ref.size());
    ref.append(ref_prefix).append(r.scope_id).append(1, ':').append(r.source_ref);
    merge_wallet_entry(*wallet_entry, name, std::nullopt, std::nullopt, std::move(ref));

    if (!tally_record(tallies[scope_it->second], r)) return fail("Hyperdash 计数溢出");
  }

  for (const auto& scope : s.scopes) {
    const CuratedTally& t = tallies[scopes.at(scope.scope_id)];
    if (t.records != scope.imported_rows) return fail("Hyperdash scope imported_rows 与 records 不一致");
    if (t.missing != scope.field_missing_counts) return fail("Hyperdash scope field_missing_counts 与 records 不一致");
  }
  return out;
}

}  // namespace quillmarch::smart_money_search::catalog::build::detail
