#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money/hyperdash_preview.hpp>
#include <quillmarch/smart_money_search/analysis.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money::hyperdash_panel {

namespace {

using smart_money_search::analysis::total_order_key;
namespace schema = smart_money_search::catalog::schema;

std::optional<double> finite(std::optional<double> v) {
  if (v && !std::isfinite(*v)) return std::nullopt;
  return v;
}

// Present before absent; larger first by the total order of doubles. 0 when both are absent or equal.
int desc_present_first(const std::optional<double>& a, const std::optional<double>& b) {
  if (a && b) {
    const auto ka = total_order_key(*a), kb = total_order_key(*b);
    return ka > kb ? -1 : ka < kb ? 1 : 0;
  }
  if (a) return -1;
  if (b) return 1;
  return 0;
}

bool trader_asset_less(const HyperdashTraderAsset& a, const HyperdashTraderAsset& b) {
  if (int c = desc_present_first(a.reported_volume, b.reported_volume)) return c < 0;
  if (int c = desc_present_first(a.reported_pnl, b.reported_pnl)) return c < 0;
  return a.coin < b.coin;
}

std::string group_label(const schema::HyperdashQueryScope& scope) {
  const std::string& id = scope.group_id;
  if (id == "cl") return "原油 CL";
  if (id == "btc") return "BTC";
  if (id == "equities") return "股票";
  if (id == "copytraders") return "Top 100";
  if (id == "hype") return "HYPE";  // the exchange's native token
  if (scope.declared_label) {
    std::string_view label = *scope.declared_label;
    const auto cut = label.find(" · ");
    if (cut != std::string_view::npos) label = label.substr(0, cut);
    label = unicode_text::trim(label);
    if (!label.empty()) return std::string(label);
  }
  return id;
}

struct TraderBuilder {
  std::optional<std::uint64_t> rank;
  std::optional<schema::HyperdashTraderSummary> summary;
  std::string wallet;
  std::optional<std::string> display_name;
  std::map<std::string, HyperdashTraderAsset> assets;
  bool verified = false;
};

struct GroupBuilder {
  std::string id;
  std::string label;
  std::vector<std::string> trader_order;
  std::unordered_map<std::string, TraderBuilder> traders;
  std::uint64_t next_rank = 1;
};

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
  t.display_name = b.display_name ? std::move(*b.display_name) : short_addr(t.wallet);
  for (auto& [coin, asset] : b.assets) t.assets.push_back(std::move(asset));
  std::ranges::stable_sort(t.assets, trader_asset_less);
  t.verified = b.verified;
  return t;
}

void merge_into(HyperdashTrader& first, const HyperdashTrader& later) {
  if (first.display_name.starts_with("0x") && !later.display_name.starts_with("0x"))
    first.display_name = later.display_name;
  first.verified = first.verified || later.verified;
  if (!first.reported_pnl) first.reported_pnl = later.reported_pnl;
  if (!first.reported_perps_equity) first.reported_perps_equity = later.reported_perps_equity;
  if (!first.reported_win_rate_percent) first.reported_win_rate_percent = later.reported_win_rate_percent;
  if (!first.reported_copy_score) first.reported_copy_score = later.reported_copy_score;
  if (!first.total_trades) first.total_trades = later.total_trades;
  if (!first.style_tag) first.style_tag = later.style_tag;
  for (const auto& asset : later.assets)
    if (std::ranges::none_of(first.assets, [&](const auto& a) { return a.coin == asset.coin; }))
      first.assets.push_back(asset);
  std::ranges::stable_sort(first.assets, trader_asset_less);
}

}  // namespace

HyperdashPreview project_snapshot(std::string catalog_snapshot_id, HyperdashCuratedSnapshot snapshot) {
  std::unordered_map<std::string, std::string> scope_group;
  std::vector<GroupBuilder> groups;
  std::unordered_map<std::string, std::size_t> group_index;
  for (const auto& scope : snapshot.scopes) {
    scope_group[scope.scope_id] = scope.group_id;
    if (group_index.contains(scope.group_id)) continue;
    group_index.emplace(scope.group_id, groups.size());
    GroupBuilder g;
    g.id = scope.group_id;
    g.label = group_label(scope);
    groups.push_back(std::move(g));
  }

  std::unordered_set<std::string> wallets, coins;
  for (auto& record : snapshot.records) {
    auto scope = scope_group.find(record.scope_id);
    if (scope == scope_group.end()) continue;
    GroupBuilder& group = groups[group_index.at(scope->second)];
    std::string wallet = unicode_text::ascii_lower(record.wallet);
    wallets.insert(wallet);
    auto [it, fresh] = group.traders.try_emplace(wallet);
    TraderBuilder& b = it->second;
    if (fresh) {
      group.trader_order.push_back(wallet);
      b.wallet = wallet;
    }
    if (record.display_name) {
      const auto name = unicode_text::trim(*record.display_name);
      if (!name.empty()) b.display_name = std::string(name);
    }
    if (record.trader_summary) {
      if (!b.rank) b.rank = group.next_rank++;
      if (!b.display_name && record.trader_summary->label) {
        const auto label = unicode_text::trim(*record.trader_summary->label);
        if (!label.empty()) b.display_name = std::string(label);
      }
      b.verified = record.trader_summary->verified.value_or(false);
      b.summary = std::move(record.trader_summary);
    }
    if (record.market && record.top_asset_summary) {
      const std::string& coin = record.market->raw_coin;
      coins.insert(coin);
      HyperdashTraderAsset asset;
      asset.reported_pnl = finite(record.top_asset_summary->reported_pnl);
      asset.reported_volume = finite(record.top_asset_summary->reported_volume);
      asset.coin = coin;
      asset.label = record.market->display_symbol.value_or(coin);
      b.assets[coin] = std::move(asset);
    }
  }

  HyperdashPreview out;
  for (auto& g : groups) {
    HyperdashGroup group;
    group.id = g.id;
    group.label = g.label;
    for (const auto& wallet : g.trader_order) group.traders.push_back(finish_trader(g.traders.at(wallet)));
    std::ranges::stable_sort(group.traders, [](const HyperdashTrader& a, const HyperdashTrader& b) {
      if (a.rank && b.rank && *a.rank != *b.rank) return *a.rank < *b.rank;
      if (a.rank.has_value() != b.rank.has_value()) return a.rank.has_value();
      return a.wallet < b.wallet;
    });
    out.groups.push_back(std::move(group));
  }

  std::unordered_map<std::string, std::size_t> trader_index;
  for (const auto& group : out.groups) {
    for (const auto& trader : group.traders) {
      auto [it, fresh] = trader_index.try_emplace(trader.wallet, out.traders.size());
      if (fresh)
        out.traders.push_back(trader);
      else
        merge_into(out.traders[it->second], trader);
    }
  }

  struct AssetBuilder {
    std::string label;
    std::set<std::string> wallets;
    double pnl_sum = 0, volume_sum = 0;
    std::uint64_t pnl_count = 0, volume_count = 0;
  };
  std::map<std::string, AssetBuilder> aggregates;
  for (const auto& trader : out.traders) {
    for (const auto& asset : trader.assets) {
      AssetBuilder& b = aggregates[asset.coin];
      b.label = asset.label;
      b.wallets.insert(trader.wallet);
      if (asset.reported_pnl) {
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
    if (b.pnl_count) a.reported_pnl = b.pnl_sum;
    if (b.volume_count) a.reported_volume = b.volume_sum;
    a.coin = coin;
    a.label = std::move(b.label);
    a.trader_count = b.wallets.size();
    out.assets.push_back(std::move(a));
  }
  std::ranges::stable_sort(out.assets, [](const HyperdashAssetAggregate& a, const HyperdashAssetAggregate& b) {
    if (int c = desc_present_first(a.reported_pnl, b.reported_pnl)) return c < 0;
    if (int c = desc_present_first(a.reported_volume, b.reported_volume)) return c < 0;
    return a.coin < b.coin;
  });

  out.catalog_snapshot_id = std::move(catalog_snapshot_id);
  out.source_snapshot_id = std::move(snapshot.source_snapshot_id);
  out.source_url = std::move(snapshot.source_url);
  out.captured_at_ms = snapshot.captured_at_ms;
  out.completeness = snapshot.completeness;
  out.source_kind = snapshot.source_kind;
  out.record_count = snapshot.records.size();
  out.wallet_count = wallets.size();
  out.coin_count = coins.size();
  return out;
}

}  // namespace quillmarch::smart_money::hyperdash_panel
