#pragma once
// The scopes' wallets as a test keeps them: a remembered wallet goes to the scope that
// `scope_of` gives for the entity (the test says where its panels are).
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <quillmarch/smart_money/routing.hpp>
#include <quillmarch/workspace.hpp>

namespace routing_tests {

class FakeWalletScopes : public quillmarch::smart_money::routing::WalletScopes {
 public:
  void remember_selection(std::uint64_t entity,
                          const quillmarch::smart_money::routing::SelectedWallet& wallet) override {
    remembered.emplace_back(entity, wallet);
    if (!scope_of) return;
    if (auto scope = scope_of(entity)) selections[*scope] = wallet;
  }
  std::optional<quillmarch::smart_money::routing::SelectedWallet> group_selection(
      std::uint8_t group, std::uint64_t workspace) const override {
    auto scope = quillmarch::workspace::link_scope(workspace, group);
    if (!scope) return std::nullopt;
    auto it = selections.find(*scope);
    if (it == selections.end()) return std::nullopt;
    return it->second;
  }

  std::function<std::optional<std::uint64_t>(std::uint64_t entity)> scope_of;
  std::vector<std::pair<std::uint64_t, quillmarch::smart_money::routing::SelectedWallet>> remembered;
  std::map<std::uint64_t, quillmarch::smart_money::routing::SelectedWallet> selections;
};

// The scope of an entity's panel in `ws` as its canvas shows it now.
inline std::function<std::optional<std::uint64_t>(std::uint64_t)> scope_in(
    const std::shared_ptr<quillmarch::workspace::TradingWorkspace>& ws) {
  return [weak = std::weak_ptr<quillmarch::workspace::TradingWorkspace>(ws)](
             std::uint64_t entity) -> std::optional<std::uint64_t> {
    auto w = weak.lock();
    if (!w) return std::nullopt;
    const auto groups = w->entity_groups();
    auto it = groups.find(entity);
    if (it == groups.end()) return std::nullopt;
    return quillmarch::workspace::link_scope(w->canvas_id(), it->second);
  };
}

}  // namespace routing_tests
