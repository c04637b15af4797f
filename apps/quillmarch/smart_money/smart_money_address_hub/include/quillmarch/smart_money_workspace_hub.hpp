#pragma once
// The workspace's side of the address hub: panels are registered by entity id, a receiving
// panel takes part through its weak handle (a panel that implements SmartMoneyAddressSink
// answers deliveries; one that is gone or does not answers false), a panel's book change is
// broadcast and handed to the watch services, and the MCP snapshot reads the scopes' wallets.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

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

// A wallet chosen for the wallet panels: its address and the note it is tracked under.
struct SelectedWallet {
  std::string address;
  std::string note;
  friend bool operator==(const SelectedWallet&, const SelectedWallet&) = default;
};

// The wallets selected in the link groups' scopes, one record for every workspace: an MCP
// command remembers the wallet it pointed an overview panel at, and the MCP snapshot reads the
// scopes' wallets back.
class WalletScopes {
 public:
  virtual ~WalletScopes() = default;
  // The wallet that the panel `entity` was pointed at by a command becomes its scope's.
  virtual void remember_selection(std::uint64_t entity, const SelectedWallet& wallet) = 0;
  // The wallet selected in the scope of `group` as the workspace `workspace` sees it.
  virtual std::optional<SelectedWallet> group_selection(std::uint8_t group, std::uint64_t workspace) const = 0;
};

// A wallet an import added to the address book and selected.
struct SmartMoneyImported {
  SelectedWallet wallet;  // the imported entry's address and note
  // The new book with the imported entry selected, as the address hub passes it on.
  std::shared_ptr<const smart_money::SmartMoneyAddressBookChanged> change;
  // A discovery import's operation (none for a HyperDash trader).
  std::shared_ptr<const SmartMoneyImportOperation> operation;
  // Seeding the wallet's history from the candidate archive: the fills and coverage intervals
  // reused, or the error text; neither when there is nothing to tell the user.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> history_reused;
  std::optional<std::string> history_reuse_error;
};

// The address hub as the workspaces' routing reaches it: one per process, shared by every
// workspace. Panels are registered under their entity id and their workspace's canvas id.
class PanelAddressHub {
 public:
  virtual ~PanelAddressHub() = default;
  // `receiver` is the panel that takes books and wallets (overview and positions panels), or
  // null for a panel that can only be the source of a broadcast.
  virtual void register_panel(std::uint64_t entity, std::uint64_t workspace, std::uint8_t group,
                              workspace::Panel* receiver) = 0;
  virtual void unregister(std::uint64_t entity) = 0;
  virtual void set_group(std::uint64_t entity, std::uint8_t group) = 0;
  // Shows the receiving panel `entity` the wallet selected in its scope again, if there is one.
  virtual void replay_selection(std::uint64_t entity) = 0;
  // A panel's own change of the address book: to the other panels and the watch services.
  virtual void address_book_changed(std::uint64_t source, const smart_money::SmartMoneyAddressBookChanged& change) = 0;
  // An imported wallet from the panel `source`: its book and entry to the panels (with the
  // discovery operation), then the book to the watch services; the number of panels that took
  // the wallet.
  virtual std::size_t import_wallet(std::uint64_t source, const SmartMoneyImported& imported) = 0;
  // Panels that show the wallet read it again from the local cache.
  virtual void reload_address_from_cache(const std::string& address) = 0;
};

// The real one; it also keeps the scopes' wallets the MCP commands remember and read.
class WorkspaceAddressHub final : public PanelAddressHub, public WalletScopes {
 public:
  explicit WorkspaceAddressHub(SmartMoneyAddressHub hub,
                               std::shared_ptr<WatchServices> services = std::make_shared<WatchServices>());

  void register_panel(std::uint64_t entity, std::uint64_t workspace, std::uint8_t group,
                      workspace::Panel* receiver) override;
  void unregister(std::uint64_t entity) override;
  void set_group(std::uint64_t entity, std::uint8_t group) override;
  void remember_selection(std::uint64_t entity, const SelectedWallet& wallet) override;
  std::optional<SelectedWallet> group_selection(std::uint8_t group, std::uint64_t workspace) const override;
  void replay_selection(std::uint64_t entity) override;
  void address_book_changed(std::uint64_t source, const smart_money::SmartMoneyAddressBookChanged& change) override;
  std::size_t import_wallet(std::uint64_t source, const SmartMoneyImported& imported) override;
  void reload_address_from_cache(const std::string& address) override;

  SmartMoneyAddressHub& hub() { return hub_; }

 private:
  SmartMoneyAddressHub hub_;
  std::shared_ptr<WatchServices> services_;
};

}  // namespace quillmarch::smart_money_address_hub
