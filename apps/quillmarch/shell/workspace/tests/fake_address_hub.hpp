/*
 * Stores a remembered wallet under the scope computed from the entity's registered workspace and
 * group, and group_selection computes the same key to read it back. A panel therefore has to be
 * registered before its selection can be answered, and a later selection in the same scope
 * replaces the earlier one. The remaining calls are only logged in public containers for tests to
 * inspect.
 */
#pragma once
// An address hub that records what the workspace tells it and answers each scope's wallet
// from the selections it was told about.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <quillmarch/workspace.hpp>

namespace workspace_tests {

class FakeAddressHub : public quillmarch::workspace::AddressHub {
 public:
  struct Registration {
    std::uint64_t workspace = 0;
    std::uint8_t group = 0;
    bool receiver = false;
  };
  void register_panel(std::uint64_t entity, std::uint64_t workspace, std::uint8_t group,
                      quillmarch::workspace::Panel* receiver) override {
    // Registering an entity again overwrites its entry; only the presence of a receiver is kept,
    // not the pointer.
    registrations[entity] = {workspace, group, receiver != nullptr};
  }
  // Selections are keyed by scope, so a wallet this entity stored is still answered afterwards.
  void unregister(std::uint64_t entity) override { registrations.erase(entity); }
  void set_group(std::uint64_t entity, std::uint8_t group) override {
    // Unknown entities are ignored, and wallets already stored stay under the old group's scope.
    if (auto it = registrations.find(entity); it != registrations.end()) it->second.group = group;
  }
  void remember_selection(std::uint64_t entity, const quillmarch::workspace::SelectedWallet& wallet) override {
    // Logged before the lookup, so a call from an unregistered entity still shows up here though
    // it sets no selection.
    remembered.emplace_back(entity, wallet);
    auto it = registrations.find(entity);
    if (it == registrations.end()) return;
    if (auto scope = quillmarch::workspace::smart_money_scope(it->second.workspace, it->second.group))
      selections[*scope] = wallet;
  }
  std::optional<quillmarch::workspace::SelectedWallet> group_selection(std::uint8_t group,
                                                                       std::uint64_t workspace) const override {
    auto scope = quillmarch::workspace::smart_money_scope(workspace, group);
    if (!scope) return std::nullopt;
    auto it = selections.find(*scope);
    if (it == selections.end()) return std::nullopt;
    return it->second;
  }
  void address_book_changed(std::uint64_t source,
                            const quillmarch::smart_money::SmartMoneyAddressBookChanged&) override {
    changes_from.push_back(source);
  }

  std::size_t import_wallet(std::uint64_t source, const quillmarch::workspace::SmartMoneyImported& imported) override {
    imports.emplace_back(source, imported.wallet);
    return import_takers;
  }
  void reload_address_from_cache(const std::string& address) override { reloaded.push_back(address); }

  std::map<std::uint64_t, Registration> registrations;
  std::vector<std::pair<std::uint64_t, quillmarch::workspace::SelectedWallet>> imports;
  std::vector<std::string> reloaded;
  std::size_t import_takers = 0;  // what import_wallet answers
  std::vector<std::pair<std::uint64_t, quillmarch::workspace::SelectedWallet>> remembered;
  // Keyed by scope, unlike registrations, which is keyed by entity.
  std::map<std::uint64_t, quillmarch::workspace::SelectedWallet> selections;
  std::vector<std::uint64_t> changes_from;
};

}  // namespace workspace_tests
