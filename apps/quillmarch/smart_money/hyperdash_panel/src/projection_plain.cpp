// The projection written the plain way: the reference the tuned one is held to.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money/hyperdash_preview.hpp>

#include <unicode_text/unicode_text.hpp>
#include "projection_common.hpp"

namespace quillmarch::smart_money::hyperdash_panel {

namespace {

using namespace projection;

// Gathers what the records of one group say about one wallet. Records may come in any order and
// number, so each field has its own rule: the rank is fixed by the first summary, the summary and
// a coin's figures by the latest record that carries them.
struct TraderBuilder {
  std::optional<std::uint64_t> rank;
  std::optional<schema::HyperdashTraderSummary> summary;
  std::string wallet;
  std::optional<std::string> display_name;
  std::vector<HyperdashTraderAsset> assets;  // one per coin
  // Runs parallel to assets while records are read: entry i is the id of the coin in assets[i], so
  // both are pushed together. finish_trader moves and sorts assets alone, after which the two no
  // longer match.
  std::vector<std::uint32_t> asset_coins;    // the coin id of each asset
  bool verified = false;
  std::uint32_t wallet_id = 0;
};

// One group under construction. The map holds indexes and not pointers because traders grows as
// records arrive.
struct GroupBuilder {
  std::string id;
  std::string label;
  std::vector<TraderBuilder> traders;                        // in first-seen order
  std::unordered_map<std::uint32_t, std::size_t> by_wallet;  // wallet id -> index in traders
  std::uint64_t next_rank = 1;
};

// Consumes the builder: wallet, display name and assets are moved out. Without a summary the
// figures stay absent, and a NaN or infinite figure becomes absent too, so the sorts and sums that
// follow see finite numbers only.
HyperdashTrader finish_trader(TraderBuilder& b) {
  HyperdashTrader t;
  t.rank = b.rank;
  if (b.summary) {
    t.reported_pnl = finite(b.summary->reported_pnl);
    t.reported_perps_equity = finite(b.summary->reported_perps_equity);
    t.reported_win_rate_percent = finite(b.summary->reported_win_rate_percent);
    t.reported_copy_score = finite(b.summary->reported_copy_score);
    t.total_trades = b.summary->total_trades;
    t.style_tag = b.summary->style_tag;
  }
  t.wallet = std::move(b.wallet);
  // Reads t.wallet, since b.wallet was moved from just above.
  t.display_name = b.display_name ? std::move(*b.display_name) : short_addr(t.wallet);
  t.assets = std::move(b.assets);
  std::ranges::sort(t.assets, trader_asset_less);  // coins are unique: a total order
  t.verified = b.verified;
  return t;
}

// Merges a later occurrence of the wallet into the first. The assets are sorted once all
// occurrences are in: the order is total, so sorting after each merge gives the same list.
void merge_into(HyperdashTrader& first, const HyperdashTrader& later) {
  // A name starting with 0x gives way to a later one that does not. Any other name stays, so the
  // earliest group with a real name decides.
  if (first.display_name.starts_with("0x") && !later.display_name.starts_with("0x"))
    first.display_name = later.display_name;
  first.verified = first.verified || later.verified;
  // The first occurrence wins and later ones fill only the gaps. With a PnL of 5 first and 8 later
  // the result is 5; with none first it is 8. The rank is left alone and stays the one from the
  // first group.
  if (!first.reported_pnl) first.reported_pnl = later.reported_pnl;
  if (!first.reported_perps_equity) first.reported_perps_equity = later.reported_perps_equity;
  if (!first.reported_win_rate_percent) first.reported_win_rate_percent = later.reported_win_rate_percent;
  if (!first.reported_copy_score) first.reported_copy_score = later.reported_copy_score;
  if (!first.total_trades) first.total_trades = later.total_trades;
  if (!first.style_tag) first.style_tag = later.style_tag;
  const std::size_t had = first.assets.size();
  for (const auto& asset : later.assets) {
    // Only the coins present before the merge are searched, as a single occurrence never lists a
    // coin twice. The end is computed anew in each pass because push_back may move the elements.
    const auto end = first.assets.begin() + static_cast<std::ptrdiff_t>(had);
    if (std::none_of(first.assets.begin(), end, [&](const auto& a) { return a.coin == asset.coin; }))
      first.assets.push_back(asset);
  }
}

}  // namespace

HyperdashPreview detail::project_snapshot_plain(std::string catalog_snapshot_id, HyperdashCuratedSnapshot snapshot) {
  std::unordered_map<std::string, std::size_t> scope_group;  // scope id -> group index
  std::vector<GroupBuilder> groups;
  std::unordered_map<std::string, std::size_t> group_index;
  for (const auto& scope : snapshot.scopes) {
    // The first scope of a group creates it and gives its label; later scopes of the same group
    // only map to its index. Groups therefore keep the order in which the scopes first name them.
    auto [known, fresh_group] = group_index.try_emplace(scope.group_id, groups.size());
    scope_group[scope.scope_id] = known->second;
    if (!fresh_group) continue;
    GroupBuilder g;
    g.id = scope.group_id;
    g.label = group_label(scope);
    groups.push_back(std::move(g));
  }

  // Wallets are compared by a number once they are known: one string hash per record.
  std::unordered_map<std::string, std::uint32_t> wallet_ids;
  std::unordered_map<std::string, std::uint32_t> coin_ids;
  wallet_ids.reserve(snapshot.records.size());
  coin_ids.reserve(256);
  for (auto& record : snapshot.records) {
    auto scope = scope_group.find(record.scope_id);
    // A record whose scope is not listed adds no wallet and no coin, though it still counts in
    // record_count.
    if (scope == scope_group.end()) continue;
    GroupBuilder& group = groups[scope->second];
    // Folds ASCII case before the lookup, so 0xAB and 0xab get the same id and count as one
    // wallet.
    for (char& ch : record.wallet)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    // The size is read before the insertion, so ids run 0, 1, 2 without gaps. first_at relies on
    // this to be a plain vector indexed by id.
    const auto id = wallet_ids.try_emplace(record.wallet, static_cast<std::uint32_t>(wallet_ids.size())).first->second;
    auto [slot, fresh] = group.by_wallet.try_emplace(id, group.traders.size());
    if (fresh) {
      group.traders.emplace_back();
      group.traders.back().wallet = record.wallet;
      group.traders.back().wallet_id = id;
    }
    TraderBuilder& b = group.traders[slot->second];
    // The latest name that is not blank wins, and it also replaces a name taken from a summary
    // label.
    if (record.display_name) {
      const auto name = unicode_text::trim(*record.display_name);
      if (!name.empty()) b.display_name = std::string(name);
    }
    if (record.trader_summary) {
      // Ranks follow the order in which wallets first get a summary, not the order in which they
      // first appear. If A comes without a summary, then B and C with one, then A with one, B is
      // 1, C is 2 and A is 3.
      if (!b.rank) b.rank = group.next_rank++;
      if (!b.display_name && record.trader_summary->label) {
        const auto label = unicode_text::trim(*record.trader_summary->label);
        if (!label.empty()) b.display_name = std::string(label);
      }
      // Must be read before the summary is moved away on the next line. A later summary replaces
      // the earlier one whole, including this flag.
      b.verified = record.trader_summary->verified.value_or(false);
      b.summary = std::move(record.trader_summary);
    }
    if (record.market && record.top_asset_summary) {
      std::string& coin = record.market->raw_coin;
      // The id is taken while the coin text is still intact; it is moved into the asset a few
      // lines below, after the label has had its chance to copy it.
      const auto coin_id = coin_ids.try_emplace(coin, static_cast<std::uint32_t>(coin_ids.size())).first->second;
      HyperdashTraderAsset asset;
      asset.reported_pnl = finite(record.top_asset_summary->reported_pnl);
      asset.reported_volume = finite(record.top_asset_summary->reported_volume);
      asset.label = record.market->display_symbol ? std::move(*record.market->display_symbol) : coin;
      asset.coin = std::move(coin);
      auto same = std::ranges::find(b.asset_coins, coin_id);
      // A repeated coin overwrites the earlier asset in place, absent figures included, so a
      // trader holds each coin once.
      if (same != b.asset_coins.end()) {
        b.assets[static_cast<std::size_t>(same - b.asset_coins.begin())] = std::move(asset);
      } else {
        b.assets.push_back(std::move(asset));
        b.asset_coins.push_back(coin_id);
      }
    }
  }

  HyperdashPreview out;
  std::vector<std::uint32_t> trader_ids;  // per entry of out.traders
  // Maps a wallet id to its index in out.traders; SIZE_MAX marks a wallet not met yet.
  std::vector<std::size_t> first_at(wallet_ids.size(), SIZE_MAX);
  std::vector<std::size_t> merged;  // traders that took assets of later occurrences
  for (auto& g : groups) {
    HyperdashGroup group;
    group.id = g.id;
    group.label = g.label;
    std::vector<std::pair<HyperdashTrader, std::uint32_t>> built;
    built.reserve(g.traders.size());
    for (auto& b : g.traders) {
      const auto id = b.wallet_id;
      built.emplace_back(finish_trader(b), id);
    }
    // Ranked traders come first by rising rank, the others after them by wallet. Ranks 2, none and
    // 1 end up as 1, 2, none.
    std::ranges::sort(built, [](const auto& x, const auto& y) {  // wallets are unique in a group
      const HyperdashTrader& a = x.first;
      const HyperdashTrader& b = y.first;
      if (a.rank && b.rank && *a.rank != *b.rank) return *a.rank < *b.rank;
      if (a.rank.has_value() != b.rank.has_value()) return a.rank.has_value();
      return a.wallet < b.wallet;
    });
    for (auto& [trader, id] : built) {
      // Groups are walked in order, so the first group holding a wallet supplies its base entry
      // and later groups are merged into it. The trader is copied here because the group's own
      // list takes the original below, unmerged.
      if (first_at[id] == SIZE_MAX) {
        first_at[id] = out.traders.size();
        out.traders.push_back(trader);
        trader_ids.push_back(id);
      } else {
        merge_into(out.traders[first_at[id]], trader);
        merged.push_back(first_at[id]);
      }
      group.traders.push_back(std::move(trader));
    }
    out.groups.push_back(std::move(group));
  }

  // Sorting brings equal indexes together, which std::unique needs since it drops only adjacent
  // repeats. Each merged trader is then sorted once, however many groups it was in.
  std::ranges::sort(merged);
  merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
  for (std::size_t i : merged) std::ranges::sort(out.traders[i].assets, trader_asset_less);

  // Every wallet is once in `traders` and lists each coin once, so counting traders per coin
  // counts distinct wallets.
  struct AssetBuilder {
    std::string label;
    std::uint64_t wallets = 0;
    double pnl_sum = 0, volume_sum = 0;
    std::uint64_t pnl_count = 0, volume_count = 0;
  };
  std::vector<std::pair<std::string, AssetBuilder>> aggregates;
  // The keys are views into the coin strings of out.traders, so that list must not change while
  // this map is in use.
  std::unordered_map<std::string_view, std::size_t> aggregate_of;
  aggregate_of.reserve(coin_ids.size());
  for (const auto& trader : out.traders) {
    for (const auto& asset : trader.assets) {
      auto [it, fresh] = aggregate_of.try_emplace(asset.coin, aggregates.size());
      if (fresh) aggregates.emplace_back(asset.coin, AssetBuilder{});
      AssetBuilder& b = aggregates[it->second].second;
      // The last trader holding the coin decides its label.
      b.label = asset.label;
      ++b.wallets;
      if (asset.reported_pnl) {
        // Added in the order of out.traders. Floating-point sums depend on order, so another order
        // could change the last digits.
        b.pnl_sum += *asset.reported_pnl;
        ++b.pnl_count;
      }
      if (asset.reported_volume) {
        b.volume_sum += *asset.reported_volume;
        ++b.volume_count;
      }
    }
  }
  for (auto& [coin, b] : aggregates) {
    HyperdashAssetAggregate a;
    // A total is absent only when no trader reported the figure. PnLs of 5 and -5 give a present
    // 0, not an absent one.
    if (b.pnl_count) a.reported_pnl = b.pnl_sum;
    if (b.volume_count) a.reported_volume = b.volume_sum;
    a.coin = coin;
    a.label = std::move(b.label);
    a.trader_count = b.wallets;
    out.assets.push_back(std::move(a));
  }
  std::ranges::sort(out.assets, aggregate_less);

  out.catalog_snapshot_id = std::move(catalog_snapshot_id);
  out.source_snapshot_id = std::move(snapshot.source_snapshot_id);
  out.source_url = std::move(snapshot.source_url);
  out.captured_at_ms = snapshot.captured_at_ms;
  out.completeness = snapshot.completeness;
  out.source_kind = snapshot.source_kind;
  // Counts every record, skipped ones too; moving fields out of the records left the vector's size
  // unchanged. The wallet and coin counts cover only what reached the result.
  out.record_count = snapshot.records.size();
  out.wallet_count = wallet_ids.size();
  out.coin_count = coin_ids.size();
  return out;
}

}  // namespace quillmarch::smart_money::hyperdash_panel
