#pragma once
// The workspace's side of the address hub: panels are registered by entity id, a receiving
// panel takes part through its weak handle (a panel that implements SmartMoneyAddressSink
// answers deliveries; one that is gone or does not answers false), a panel's book change is
// broadcast and handed to the watch services, and the MCP snapshot reads the scopes' wallets.
#include <memory>

#include <quillmarch/smart_money_address_hub.hpp>
#include <quillmarch/workspace.hpp>

namespace quillmarch::smart_money_address_hub {

// The activity alert services that follow the address book. Until they are part of the
// build the relay hands the book to these no-op defaults.
class WatchServices {
 public:
  virtual ~WatchServices() = default;
  // The local watch service revalidates its list of watched wallets.
  virtual void revalidate_address_book(const AddressBook&) {}
  // The current-wallet activity service follows the book's selected wallet.
  virtual void select_from_address_book(const AddressBook&) {}
};

class WorkspaceAddressHub final : public workspace::AddressHub {
 public:
  explicit WorkspaceAddressHub(SmartMoneyAddressHub hub,
                               std::shared_ptr<WatchServices> services = std::make_shared<WatchServices>());

  void register_panel(std::uint64_t entity, std::uint64_t workspace, std::uint8_t group,
                      workspace::Panel* receiver) override;
  void unregister(std::uint64_t entity) override;
  void set_group(std::uint64_t entity, std::uint8_t group) override;
  void remember_selection(std::uint64_t entity, const workspace::SelectedWallet& wallet) override;
  std::optional<workspace::SelectedWallet> group_selection(std::uint8_t group, std::uint64_t workspace) const override;
  void replay_selection(std::uint64_t entity) override;
  void address_book_changed(std::uint64_t source, const smart_money::SmartMoneyAddressBookChanged& change) override;
  std::size_t import_wallet(std::uint64_t source, const workspace::SmartMoneyImported& imported) override;
  void reload_address_from_cache(const std::string& address) override;

  SmartMoneyAddressHub& hub() { return hub_; }

 private:
  SmartMoneyAddressHub hub_;
  std::shared_ptr<WatchServices> services_;
};

}  // namespace quillmarch::smart_money_address_hub
