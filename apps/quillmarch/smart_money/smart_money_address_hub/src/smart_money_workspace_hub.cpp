/*
 * Connects workspace panels and the watch services to the address hub. Each receiving panel is
 * wrapped in a sink that holds it weakly, so deliveries reach it only while it exists and
 * implements the sink interface. Book changes and imports go to the panels first and then to the
 * two services, while the other calls are passed on with their types converted.
 */
#include <quillmarch/smart_money_workspace_hub.hpp>

#include <QPointer>

namespace quillmarch::smart_money_address_hub {

namespace {

// A panel's weak handle as a sink: a vanished panel, or one that does not take part, answers
// false and nothing else happens.
class WeakPanelSink final : public SmartMoneyAddressSink {
 public:
  explicit WeakPanelSink(workspace::Panel* panel) : panel_(panel) {}
  bool deliver(const AddressBook& book, const std::optional<SmartAddress>& selected,
               const std::optional<SmartMoneyImportOperation>& import) override {
    auto* sink = target();
    return sink && sink->deliver(book, selected, import);
  }
  bool reload_from_cache_if_current(std::string_view address) override {
    auto* sink = target();
    return sink && sink->reload_from_cache_if_current(address);
  }

 private:
  // QPointer becomes null once the panel is destroyed, and dynamic_cast gives null both for that
  // and for a panel without the sink interface. Both callers therefore need only one null check.
  SmartMoneyAddressSink* target() const { return dynamic_cast<SmartMoneyAddressSink*>(panel_.data()); }
  QPointer<workspace::Panel> panel_;
};

}  // namespace

// A null services pointer is replaced by the no-op defaults, so the relays below can call it
// without checking.
WorkspaceAddressHub::WorkspaceAddressHub(SmartMoneyAddressHub hub, std::shared_ptr<WatchServices> services)
    : hub_(std::move(hub)), services_(services ? std::move(services) : std::make_shared<WatchServices>()) {}

void WorkspaceAddressHub::register_panel(std::uint64_t entity, std::uint64_t workspace, std::uint8_t group,
                                         workspace::Panel* receiver) {
  std::shared_ptr<SmartMoneyAddressSink> sink;
  // Without a receiver the sink stays null, and the hub then uses the panel only as a source. The
  // wrapper does not own the panel.
  if (receiver) sink = std::make_shared<WeakPanelSink>(receiver);
  hub_.register_panel(entity, workspace, group, std::move(sink));
}

void WorkspaceAddressHub::unregister(std::uint64_t entity) { hub_.unregister(entity); }

void WorkspaceAddressHub::set_group(std::uint64_t entity, std::uint8_t group) { hub_.set_group(entity, group); }

void WorkspaceAddressHub::remember_selection(std::uint64_t entity, const SelectedWallet& wallet) {
  hub_.remember_selection(entity, SmartAddress::make(wallet.address, wallet.note));
}

std::optional<SelectedWallet> WorkspaceAddressHub::group_selection(std::uint8_t group, std::uint64_t workspace) const {
  auto wallet = hub_.group_selection(group, workspace);
  if (!wallet) return std::nullopt;
  return SelectedWallet{std::move(wallet->first), std::move(wallet->second)};
}

void WorkspaceAddressHub::replay_selection(std::uint64_t entity) { (void)hub_.replay_selection(entity); }

void WorkspaceAddressHub::address_book_changed(std::uint64_t source,
                                               const smart_money::SmartMoneyAddressBookChanged& change) {
  // Copies: a receiver may change the hub or emit a new book while this one goes round.
  const AddressBook book = change.book;
  const std::optional<SmartAddress> selected = change.selected;
  // The panels see the new book before the services do, and both services get the local copy even
  // if a receiver has meanwhile broadcast another book.
  hub_.broadcast(source, book, selected, std::nullopt);
  services_->revalidate_address_book(book);
  services_->select_from_address_book(book);
}

std::size_t WorkspaceAddressHub::import_wallet(std::uint64_t source, const SmartMoneyImported& imported) {
  // Without a change there is no book to pass on, so neither panels nor services hear of the
  // import.
  if (!imported.change) return 0;
  const AddressBook book = imported.change->book;
  const std::optional<SmartAddress> selected = imported.change->selected;
  std::optional<SmartMoneyImportOperation> operation;
  if (imported.operation) operation = *imported.operation;
  const std::size_t linked = hub_.broadcast(source, book, selected, operation);
  services_->revalidate_address_book(book);
  services_->select_from_address_book(book);
  // The number of sinks that answered true, not the number that were sent the book.
  return linked;
}

void WorkspaceAddressHub::reload_address_from_cache(const std::string& address) {
  (void)hub_.reload_address_from_cache(address);
}

}  // namespace quillmarch::smart_money_address_hub
