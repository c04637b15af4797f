#pragma once
// Small trader rows and group answers shared by the HyperDash tests.
#include <string>
#include <vector>

#include <quillmarch/smart_money_search/hyperdash.hpp>

namespace hyperdash_testing {

namespace hd = quillmarch::smart_money_search::hyperdash;

inline std::string wallet(int n) {
  std::string hex = std::to_string(n);
  return "0x" + std::string(40 - hex.size(), '0') + hex;
}

inline hd::RawTopAsset asset(std::string coin, std::optional<double> pnl = 1.0, std::optional<double> volume = 2.0) {
  return {std::move(coin), volume, pnl};
}

inline hd::RawTrader trader(std::string address, std::vector<hd::RawTopAsset> assets = {}) {
  hd::RawTrader t;
  t.address = std::move(address);
  t.displayName = "Trader";
  t.pnl = "10.5";
  t.winrate = 55;
  t.copyScore = 80;
  t.topAssets = std::move(assets);
  return t;
}

inline const hd::HyperdashGroupSpec& group(std::string_view id) {
  for (const auto& g : hd::group_table())
    if (g.id == id) return g;
  return hd::group_table().front();
}

// One valid row per group, each with the group's market among its top assets.
inline std::vector<hd::FetchedGroup> five_groups() {
  std::vector<hd::FetchedGroup> out;
  int n = 1;
  for (const auto& g : hd::group_table()) {
    std::vector<hd::RawTopAsset> assets = {asset("ETH")};
    if (g.market) assets.push_back(asset(std::string(*g.market)));
    out.push_back({{trader(wallet(n++), assets)}, g});
  }
  return out;
}

}  // namespace hyperdash_testing
