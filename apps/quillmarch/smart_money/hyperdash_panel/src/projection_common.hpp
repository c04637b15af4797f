#pragma once
// The rules the two projections of a curated snapshot share: finite figures, the orders of a
// trader's coins and of the per-coin aggregates, and the group labels.
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include <quillmarch/smart_money/hyperdash_preview.hpp>
#include <quillmarch/smart_money_search/analysis.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money::hyperdash_panel::projection {

using smart_money_search::analysis::total_order_key;
namespace schema = smart_money_search::catalog::schema;

inline std::optional<double> finite(std::optional<double> v) {
  if (v && !std::isfinite(*v)) return std::nullopt;
  return v;
}

// Present before absent; larger first by the total order of doubles. 0 when both are absent or equal.
inline int desc_present_first(const std::optional<double>& a, const std::optional<double>& b) {
  if (a && b) {
    const auto ka = total_order_key(*a), kb = total_order_key(*b);
    return ka > kb ? -1 : ka < kb ? 1 : 0;
  }
  if (a) return -1;
  if (b) return 1;
  return 0;
}

inline bool trader_asset_less(const HyperdashTraderAsset& a, const HyperdashTraderAsset& b) {
  if (int c = desc_present_first(a.reported_volume, b.reported_volume)) return c < 0;
  if (int c = desc_present_first(a.reported_pnl, b.reported_pnl)) return c < 0;
  return a.coin < b.coin;
}

inline std::string group_label(const schema::HyperdashQueryScope& scope) {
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

inline bool aggregate_less(const HyperdashAssetAggregate& a, const HyperdashAssetAggregate& b) {
  if (int c = desc_present_first(a.reported_pnl, b.reported_pnl)) return c < 0;
  if (int c = desc_present_first(a.reported_volume, b.reported_volume)) return c < 0;
  return a.coin < b.coin;
}

}  // namespace quillmarch::smart_money::hyperdash_panel::projection
