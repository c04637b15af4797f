// The curated phase of catalog building: the HyperDash curated snapshot checked rule by rule,
// each record turned into its wallet, its market and one curated membership, and each scope's
// bookkeeping compared with its records.
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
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
using catalog::detail::is_normal_wallet;
using catalog::detail::membership_id_to;
using catalog::detail::NumberedRefHash;
using catalog::detail::RelationNumbers;
using catalog::detail::RelationNumbersHash;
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

// Dense ranks of the texts in byte order, counted from `first`: equal texts share a rank.
std::vector<std::uint32_t> dense_ranks(const std::vector<std::string_view>& texts, std::uint32_t first) {
  std::vector<std::uint32_t> order(texts.size());
  std::iota(order.begin(), order.end(), std::uint32_t{0});
  std::ranges::sort(order, [&](std::uint32_t a, std::uint32_t b) { return texts[a] < texts[b]; });
  std::vector<std::uint32_t> rank(texts.size());
  std::uint32_t r = first;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k > 0 && texts[order[k]] != texts[order[k - 1]]) ++r;
    rank[order[k]] = r;
  }
  return rank;
}

// A record's wallet, group and market while the records are read: the wallet and market as
// slots (in order of first appearance), the group already as its rank.
struct CuratedOrderKey {
  std::uint32_t wallet = 0;
  std::uint32_t group = 0;
  std::uint32_t market = 0;
};

struct CuratedMarket {
  MarketIdentity identity;
  std::uint32_t slot = 0;  // 1, 2, ... by first appearance of the market id
};

// The catalog market of a record's market reference, each distinct reference made and entered
// once: market_record depends only on the key and the trimmed symbol (an absent one and an
// empty one give the same record), and a record entered once is entered again without change.
// References that name one market id share its slot.
class CuratedMarkets {
 public:
  explicit CuratedMarkets(MarketMap& markets) : markets_(markets) {}

  // The market of the reference; the error of market_record or insert_market.
  Result<const CuratedMarket*> enter(const HyperdashMarketRef& ref) {
    const std::string_view symbol = ref.display_symbol ? std::string_view(*ref.display_symbol) : std::string_view{};
    const auto key = std::pair(std::string_view(ref.raw_coin), symbol);
    if (const auto it = known_.find(key); it != known_.end()) return &it->second;
    std::optional<std::string_view> offered;
    if (ref.display_symbol) offered = *ref.display_symbol;
    auto made = market_record(ref.raw_coin, offered);
    if (!made) return std::unexpected(std::move(made.error()));
    MarketIdentity id{made->market_id, made->dex, made->raw_coin};
    if (auto ok = insert_market(markets_, std::move(*made)); !ok) return std::unexpected(std::move(ok.error()));
    CuratedMarket& entry = known_.emplace(key, CuratedMarket{std::move(id), 0}).first->second;
    // The view reads the text held in the node, which stays put.
    const auto [slot, fresh] =
        slots_.try_emplace(entry.identity.market_id, static_cast<std::uint32_t>(market_ids_.size() + 1));
    if (fresh) market_ids_.push_back(entry.identity.market_id);
    entry.slot = slot->second;
    return &entry;
  }

  // The market ids by slot, slot 1 first.
  const std::vector<std::string_view>& market_ids() const { return market_ids_; }

 private:
  MarketMap& markets_;
  std::unordered_map<std::pair<std::string_view, std::string_view>, CuratedMarket, ViewPairHash> known_;
  boost::unordered_flat_map<std::string_view, std::uint32_t, std::hash<std::string_view>> slots_;
  std::vector<std::string_view> market_ids_;
};

}  // namespace

Result<CuratedPhase> curated_phase(const HyperdashCuratedSnapshot& s, std::uint64_t catalog_cutoff_ms,
                                   WalletMap& wallets, MarketMap& markets) {
  if (auto ok = check_snapshot(s, catalog_cutoff_ms); !ok) return std::unexpected(std::move(ok.error()));

  // Scopes by id, with their tallies at the same position.
  std::unordered_map<std::string_view, std::size_t> scopes;
  for (std::size_t i = 0; i < s.scopes.size(); ++i)
    if (auto ok = check_scope(s.scopes[i], i, scopes); !ok) return std::unexpected(std::move(ok.error()));
  if (aggregate_completeness(s.scopes) != s.completeness)
    return fail("Hyperdash snapshot completeness 与 scope 状态不一致");
  std::vector<CuratedTally> tallies(s.scopes.size());
  std::vector<std::uint32_t> group_rank;
  {
    std::vector<std::string_view> groups;
    groups.reserve(s.scopes.size());
    for (const auto& scope : s.scopes) groups.push_back(scope.group_id);
    group_rank = dense_ranks(groups, 0);
  }

  // Flat sets: one probe into one array per record, no node to allocate.
  boost::unordered_flat_set<std::string_view, std::hash<std::string_view>> record_ids;
  record_ids.reserve(s.records.size());
  boost::unordered_flat_set<std::pair<std::uint32_t, std::string_view>, NumberedRefHash> references;
  references.reserve(s.records.size());
  boost::unordered_flat_set<RelationNumbers, RelationNumbersHash> relations;
  relations.reserve(s.records.size());
  CuratedMarkets curated_markets(markets);
  // Per record, what its membership is made from once the order is known.
  struct Pending {
    std::string membership_id;
    std::string_view wallet_id;  // the map's key
    const CuratedMarket* market;
    std::size_t scope_at;
  };
  std::vector<Pending> pending;
  pending.reserve(s.records.size());
  std::vector<CuratedOrderKey> keys;
  keys.reserve(s.records.size());
  const std::string ref_prefix = std::string(kHyperdashRefPrefix) + s.source_snapshot_id + ":";
  std::string scratch;

  // The records of one scope, and those of one wallet, mostly follow each other: the scope,
  // the wallet's catalog id, entry and slot are looked up once for each run of them.
  const HyperdashQueryScope* scope = nullptr;
  std::size_t scope_at = 0;
  std::optional<std::string_view> raw_wallet;  // the text of the run's records
  std::string lowered;
  MutableWallet* wallet_entry = nullptr;
  std::string_view wallet_id;  // the map's key
  std::uint32_t wallet_slot = 0;
  boost::unordered_flat_map<const MutableWallet*, std::uint32_t> wallet_slots;
  std::vector<std::string_view> slot_wallets;

  for (const auto& r : s.records) {
    if (!is_identifier(r.source_record_id) || !record_ids.insert(r.source_record_id).second)
      return fail("Hyperdash source_record_id 为空或重复: " + r.source_record_id);
    if (!valid_source_ref(r.source_ref)) return fail("Hyperdash 记录缺少或重复 source_ref");
    if (scope == nullptr || r.scope_id != scope->scope_id) {
      const auto scope_it = scopes.find(r.scope_id);
      if (scope_it == scopes.end()) return fail("Hyperdash 记录引用不存在的 scope");
      scope_at = scope_it->second;
      scope = &s.scopes[scope_at];
    }
    // After the scope is found: a reference of an unknown scope cannot repeat an earlier one,
    // since the earlier record would already have stopped the build.
    if (!references.emplace(static_cast<std::uint32_t>(scope_at), r.source_ref).second)
      return fail("Hyperdash 记录缺少或重复 source_ref");
    if (auto ok = check_record_market(*scope, r); !ok) return std::unexpected(std::move(ok.error()));
    if (raw_wallet != std::string_view(r.wallet)) {
      // A wallet in normal form is its own catalog id; any other goes through the address rule.
      std::string_view id = r.wallet;
      if (!is_normal_wallet(id)) {
        auto normal = normalize_address(r.wallet);
        if (!normal) return std::unexpected(std::move(normal.error()));
        lowered = std::move(*normal);
        id = lowered;
      }
      if (wallet_entry == nullptr || id != wallet_id) {
        const auto entry = wallets.try_emplace(std::string(id)).first;
        wallet_entry = &entry->second;
        wallet_id = entry->first;
        const auto [slot, fresh] =
            wallet_slots.try_emplace(wallet_entry, static_cast<std::uint32_t>(slot_wallets.size()));
        if (fresh) slot_wallets.push_back(wallet_id);
        wallet_slot = slot->second;
      }
      raw_wallet = r.wallet;
    }
    if (auto ok =
            check_record_summaries(r, "Hyperdash topAsset 摘要包含非有限数值", "Hyperdash trader 摘要包含非有限数值");
        !ok)
      return std::unexpected(std::move(ok.error()));
    const CuratedMarket* market = nullptr;
    if (r.market) {
      auto entered = curated_markets.enter(*r.market);
      if (!entered) return std::unexpected(std::move(entered.error()));
      market = *entered;
    }
    const std::uint32_t market_slot = market ? market->slot : 0;
    if (!relations.insert({std::uint64_t{wallet_slot} << 32 | static_cast<std::uint32_t>(scope_at), market_slot})
             .second)
      return fail("Hyperdash scope 含重复 wallet/market 策展关系");

    Pending& p = pending.emplace_back(Pending{{}, wallet_id, market, scope_at});
    membership_id_to(p.membership_id, s.source_snapshot_id, r.scope_id, r.source_record_id, scratch);
    keys.push_back({wallet_slot, group_rank[scope_at], market_slot});

    // Derivation: the wallet, the scope's tallies.
    std::optional<std::string_view> name;
    if (r.display_name) name = *r.display_name;
    std::string ref;
    ref.reserve(ref_prefix.size() + r.scope_id.size() + 1 + r.source_ref.size());
    ref.append(ref_prefix).append(r.scope_id).append(1, ':').append(r.source_ref);
    merge_wallet_entry(*wallet_entry, name, std::nullopt, std::nullopt, std::move(ref));

    if (!tally_record(tallies[scope_at], r)) return fail("Hyperdash 计数溢出");
  }

  for (const auto& sc : s.scopes) {
    const CuratedTally& t = tallies[scopes.at(sc.scope_id)];
    if (t.records != sc.imported_rows) return fail("Hyperdash scope imported_rows 与 records 不一致");
    if (t.missing != sc.field_missing_counts) return fail("Hyperdash scope field_missing_counts 与 records 不一致");
  }

  // Slots become ranks, and the records are put in catalog order: plain numbers compared, the
  // membership ids only where the numbers tie, and record order where the ids tie too (as a
  // stable sort by the texts would keep it).
  const std::vector<std::uint32_t> wallet_rank = dense_ranks(slot_wallets, 0);
  const std::vector<std::uint32_t> market_rank = dense_ranks(curated_markets.market_ids(), 1);
  CuratedPhase out;
  out.market_count = static_cast<std::uint32_t>(market_rank.size());
  out.order.resize(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const CuratedOrderKey& k = keys[i];
    out.order[i] = {std::uint64_t{wallet_rank[k.wallet]} << 32 | k.group, k.market ? market_rank[k.market - 1] : 0,
                    static_cast<std::uint32_t>(i)};
  }
  const auto less = [&](const CuratedPlace& a, const CuratedPlace& b) {
    if (a.wallet_group != b.wallet_group) return a.wallet_group < b.wallet_group;
    if (a.market != b.market) return a.market < b.market;
    if (const int c = pending[a.record].membership_id.compare(pending[b.record].membership_id); c != 0) return c < 0;
    return a.record < b.record;
  };
  if (!std::ranges::is_sorted(out.order, less)) std::ranges::sort(out.order, less);

  out.memberships.reserve(out.order.size());
  for (const CuratedPlace& place : out.order) {
    const HyperdashCuratedRecord& r = s.records[place.record];
    Pending& p = pending[place.record];
    CuratedMembership& m = out.memberships.emplace_back();
    m.ordinal = static_cast<std::uint32_t>(out.memberships.size() - 1);
    m.membership_id = std::move(p.membership_id);
    m.source = CuratedSource::Hyperdash;
    m.source_snapshot_id = s.source_snapshot_id;
    m.scope_id = r.scope_id;
    m.source_record_id = r.source_record_id;
    m.source_ref = r.source_ref;
    m.group_id = s.scopes[p.scope_at].group_id;
    m.wallet_id = p.wallet_id;
    if (p.market) {
      m.market_id = p.market->identity.market_id;
      m.raw_market = p.market->identity.raw_coin;
    }
    m.top_asset_summary = r.top_asset_summary;
  }
  return out;
}

}  // namespace quillmarch::smart_money_search::catalog::build::detail
