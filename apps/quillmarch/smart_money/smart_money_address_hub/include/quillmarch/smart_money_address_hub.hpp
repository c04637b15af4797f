#pragma once
// The address hub keeps the Smart Money panels of every workspace in step with the address
// book and with one another's selected wallet. A changed book reaches every registered panel
// that has a sink; a selected wallet reaches only the panels of the source's link scope
// (groups 1 to 3 across workspaces, 99 within one workspace, 0 none). Each scope remembers
// its last wallet, so a panel joining it is shown that wallet at once.
//
// Main thread only. Deliveries are collected while the state is in use and made after, so a
// sink may call back into the hub.
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <quillmarch/smart_money/address_prefs.hpp>

namespace quillmarch::smart_money {

// One discovery import: the hub compares only the address and passes it on.
struct SmartMoneyImportOperation {
  std::string operation_id;
  std::string address;
  std::string analysis_run_id;
  std::uint64_t generated_at_ms = 0;
  friend bool operator==(const SmartMoneyImportOperation&, const SmartMoneyImportOperation&) = default;
};

// The event of an overview or positions panel after one of its own address-book operations.
struct SmartMoneyAddressBookChanged {
  address_prefs::AddressBook book;
  std::optional<data::SmartAddress> selected;
};

}  // namespace quillmarch::smart_money

namespace quillmarch::smart_money_address_hub {

using smart_money::SmartMoneyImportOperation;
using smart_money::address_prefs::AddressBook;
using smart_money::data::SmartAddress;

inline constexpr std::uint8_t kUnlinked = 0;
inline constexpr std::uint8_t kWorkspaceGroup = 99;

// What a panel that takes part in deliveries answers.
class SmartMoneyAddressSink {
 public:
  virtual ~SmartMoneyAddressSink() = default;
  // The panel adopts the book and, with an entry, shows that wallet; true when it took it.
  virtual bool deliver(const AddressBook& book, const std::optional<SmartAddress>& selected,
                       const std::optional<SmartMoneyImportOperation>& import) = 0;
  // Reloads from the local cache when the panel shows that wallet; true when it did.
  virtual bool reload_from_cache_if_current(std::string_view address) = 0;
};

// A link scope: a process-wide group (1 to 3) or one workspace (group 99). The two kinds
// never compare equal.
struct ScopeKey {
  bool workspace = false;
  std::uint64_t value = 0;  // the group, or the workspace identity
  friend auto operator<=>(const ScopeKey&, const ScopeKey&) = default;
};
std::optional<ScopeKey> scope_of(std::uint8_t group, std::uint64_t workspace);

struct HubRegistration {
  std::uint64_t workspace = 0;
  std::uint8_t group = 0;
  std::shared_ptr<SmartMoneyAddressSink> sink;
};

struct HubState {
  AddressBook book;
  std::map<std::uint64_t, HubRegistration> registrations;
  std::map<ScopeKey, SmartAddress> listed_selections;
  std::map<ScopeKey, SmartAddress> unlisted_selections;
  bool book_broadcast = false;
};

std::optional<SmartAddress> find_address(const HubState& state, std::string_view address);
std::optional<SmartAddress> selected_for_scope(const HubState& state, const ScopeKey& scope);
AddressBook book_for_scope(const HubState& state, const std::optional<ScopeKey>& scope);
std::set<std::uint64_t> selection_targets(const std::map<std::uint64_t, HubRegistration>& registrations,
                                          std::uint64_t source);

// The shared handle: copies share one state.
class SmartMoneyAddressHub {
 public:
  explicit SmartMoneyAddressHub(AddressBook book);

  // Replaces an earlier registration of the panel; with a sink it may be delivered to at once.
  void register_panel(std::uint64_t panel, std::uint64_t workspace, std::uint8_t group,
                      std::shared_ptr<SmartMoneyAddressSink> sink);
  void unregister(std::uint64_t panel);
  void set_group(std::uint64_t panel, std::uint8_t group);
  // The number of receivers that took the selected wallet.
  std::size_t broadcast(std::uint64_t source, const AddressBook& book, const std::optional<SmartAddress>& selected,
                        const std::optional<SmartMoneyImportOperation>& import);
  std::size_t remember_selection(std::uint64_t panel, const SmartAddress& entry);
  std::size_t reload_address_from_cache(std::string_view address);
  // Delivers the scope's selected wallet to the registered panel again; whether it took it.
  bool replay_selection(std::uint64_t panel);
  // Address and note of the wallet selected in the scope of `group` as `workspace` sees it.
  std::optional<std::pair<std::string, std::string>> group_selection(std::uint8_t group, std::uint64_t workspace) const;

  const HubState& state() const { return *state_; }

 private:
  std::shared_ptr<HubState> state_;
};

}  // namespace quillmarch::smart_money_address_hub
