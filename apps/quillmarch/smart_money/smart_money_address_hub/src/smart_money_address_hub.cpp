/*
 * Keeps one address book and a remembered wallet for each scope, and hands both to the sinks of
 * the registered panels. A scope is either a numbered link group, shared by the workspaces, or the
 * workspace group of a single workspace; an unlinked panel has none. Registering, regrouping,
 * replaying, remembering and broadcasting first settle the state, then build Delivery records, and
 * only then call the sinks, so a sink may call back into the hub during a round. A scope's wallet
 * sits in one of two maps, depending on whether the book lists it.
 */
#include <quillmarch/smart_money_address_hub.hpp>

#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money_address_hub {

namespace {

// Letter case is ignored for ASCII, so 0xAB and 0xab count as one wallet in the lookups below.
bool same_wallet(std::string_view a, std::string_view b) { return unicode_text::equal_ascii_nocase(a, b); }

// One prepared call to a sink. It shares ownership of the sink and the book, so both stay alive
// even if a receiver unregisters a panel or replaces the hub's book before this record's turn.
struct Delivery {
  std::shared_ptr<SmartMoneyAddressSink> sink;
  std::shared_ptr<const AddressBook> book;  // shared by the receivers of one scope
  std::optional<SmartAddress> selected;
  std::optional<SmartMoneyImportOperation> import;
};

// Counts the sinks that answered true, which can be fewer than the sinks called.
std::size_t deliver_all(std::vector<Delivery>& deliveries) {
  std::size_t taken = 0;
  for (auto& d : deliveries)
    if (d.sink->deliver(*d.book, d.selected, d.import)) ++taken;
  return taken;
}

// What a panel joining a scope (registered or regrouped) is delivered, if anything.
std::optional<Delivery> joining_delivery(const HubState& s, const HubRegistration& r) {
  if (!r.sink) return std::nullopt;
  const auto scope = scope_of(r.group, r.workspace);
  // An unlinked panel can get the book but no wallet, and even the book only after a first
  // broadcast.
  if (!scope) {
    if (!s.book_broadcast) return std::nullopt;
    return Delivery{r.sink, std::make_shared<const AddressBook>(s.book), std::nullopt, std::nullopt};
  }
  auto selection = selected_for_scope(s, *scope);
  // A remembered wallet is reason enough to deliver, even when no broadcast has happened yet.
  if (!s.book_broadcast && !selection) return std::nullopt;
  return Delivery{r.sink, std::make_shared<const AddressBook>(book_for_scope(s, scope)), std::move(selection),
                  std::nullopt};
}

}  // namespace

std::optional<ScopeKey> scope_of(std::uint8_t group, std::uint64_t workspace) {
  if (group == kUnlinked) return std::nullopt;
  // The flag keeps the two kinds of scope apart: workspace 1 gives {true, 1} and link group 1
  // gives {false, 1}. For a link group the workspace is dropped, so its panels in different
  // workspaces share a wallet.
  if (group == kWorkspaceGroup) return ScopeKey{true, workspace};
  return ScopeKey{false, group};
}

std::optional<SmartAddress> find_address(const HubState& state, std::string_view address) {
  for (const auto& e : state.book.addresses)
    if (same_wallet(e.address, address)) return e;
  return std::nullopt;
}

std::optional<SmartAddress> selected_for_scope(const HubState& state, const ScopeKey& scope) {
  // The unlisted map is consulted first, so whoever stores a listed wallet has to erase the
  // scope's unlisted one. A listed wallet is looked up in the book again, which returns the book's
  // current entry, or nothing if it is gone.
  if (auto it = state.unlisted_selections.find(scope); it != state.unlisted_selections.end()) return it->second;
  if (auto it = state.listed_selections.find(scope); it != state.listed_selections.end())
    return find_address(state, it->second.address);
  return std::nullopt;
}

// Works on a copy: the scope's unlisted wallet is merged for its receivers only and never enters
// the hub's own book.
AddressBook book_for_scope(const HubState& state, const std::optional<ScopeKey>& scope) {
  AddressBook copy = state.book;
  if (!scope) return copy;
  auto it = state.unlisted_selections.find(*scope);
  if (it == state.unlisted_selections.end()) return copy;
  for (auto& e : copy.addresses)
    if (same_wallet(e.address, it->second.address)) {
      // Replacing in place keeps the wallet from appearing twice in the copy.
      e = it->second;
      return copy;
    }
  copy.addresses.push_back(it->second);
  return copy;
}

// The linked panels that are to show the source's wallet: same group, with a sink, and not the
// source itself. The workspace group also requires the same workspace. An unregistered or unlinked
// source has no targets.
std::set<std::uint64_t> selection_targets(const std::map<std::uint64_t, HubRegistration>& registrations,
                                          std::uint64_t source) {
  std::set<std::uint64_t> out;
  auto src = registrations.find(source);
  if (src == registrations.end() || src->second.group == kUnlinked) return out;
  for (const auto& [panel, r] : registrations) {
    if (panel == source || !r.sink || r.group != src->second.group) continue;
    if (r.group == kWorkspaceGroup && r.workspace != src->second.workspace) continue;
    out.insert(panel);
  }
  return out;
}

SmartMoneyAddressHub::SmartMoneyAddressHub(AddressBook book) : state_(std::make_shared<HubState>()) {
  state_->book = std::move(book);
}

void SmartMoneyAddressHub::register_panel(std::uint64_t panel, std::uint64_t workspace, std::uint8_t group,
                                          std::shared_ptr<SmartMoneyAddressSink> sink) {
  HubRegistration r{workspace, group, std::move(sink)};
  std::optional<Delivery> delivery = joining_delivery(*state_, r);
  // The panel is stored before its sink is called, so a sink that calls back finds itself
  // registered. Registering an id again replaces its earlier entry.
  state_->registrations.insert_or_assign(panel, std::move(r));
  if (delivery) {
    std::vector<Delivery> one{std::move(*delivery)};
    deliver_all(one);
  }
}

void SmartMoneyAddressHub::unregister(std::uint64_t panel) { state_->registrations.erase(panel); }

void SmartMoneyAddressHub::set_group(std::uint64_t panel, std::uint8_t group) {
  auto it = state_->registrations.find(panel);
  if (it == state_->registrations.end()) return;
  it->second.group = group;
  std::optional<Delivery> delivery = joining_delivery(*state_, it->second);
  if (delivery) {
    std::vector<Delivery> one{std::move(*delivery)};
    deliver_all(one);
  }
}

// True only if the sink itself answers true; a missing panel, sink, scope or wallet gives false
// without a call.
bool SmartMoneyAddressHub::replay_selection(std::uint64_t panel) {
  auto it = state_->registrations.find(panel);
  if (it == state_->registrations.end() || !it->second.sink) return false;
  const auto scope = scope_of(it->second.group, it->second.workspace);
  if (!scope) return false;
  auto selection = selected_for_scope(*state_, *scope);
  if (!selection) return false;
  std::vector<Delivery> one{Delivery{it->second.sink,
                                     std::make_shared<const AddressBook>(book_for_scope(*state_, scope)),
                                     std::move(selection), std::nullopt}};
  return deliver_all(one) > 0;
}

std::size_t SmartMoneyAddressHub::broadcast(std::uint64_t source, const AddressBook& book,
                                            const std::optional<SmartAddress>& selected,
                                            const std::optional<SmartMoneyImportOperation>& import) {
  HubState& s = *state_;
  s.book = book;
  s.book_broadcast = true;
  // Selections follow the new book: a changed note is taken over, and a wallet that was removed
  // ends its scope's selection.
  for (auto it = s.listed_selections.begin(); it != s.listed_selections.end();) {
    if (auto now = find_address(s, it->second.address)) {
      it->second = std::move(*now);
      ++it;
    } else {
      it = s.listed_selections.erase(it);
    }
  }
  for (auto it = s.unlisted_selections.begin(); it != s.unlisted_selections.end();) {
    if (auto now = find_address(s, it->second.address)) {
      // The book now holds this wallet, so the scope moves to the listed map with the book's
      // entry. Without the move, later copies would go on overriding that entry with the
      // remembered one.
      s.listed_selections.insert_or_assign(it->first, std::move(*now));
      it = s.unlisted_selections.erase(it);
    } else {
      ++it;
    }
  }
  const std::set<std::uint64_t> targets =
      selected ? selection_targets(s.registrations, source) : std::set<std::uint64_t>{};
  // The wallet is taken from the new book and not from the argument. If the book lacks it, chosen
  // stays empty: the targets get the book alone and the source's scope is left as it is.
  const std::optional<SmartAddress> chosen = selected ? find_address(s, selected->address) : std::nullopt;
  if (auto src = s.registrations.find(source); chosen && src != s.registrations.end()) {
    if (auto scope = scope_of(src->second.group, src->second.workspace)) {
      // A different unlisted wallet may still be remembered here and would hide the new choice.
      s.unlisted_selections.erase(*scope);
      s.listed_selections.insert_or_assign(*scope, *chosen);
    }
  }
  // One copy of the book for every receiver, and one per scope that merges an unlisted wallet.
  const auto plain = std::make_shared<const AddressBook>(s.book);
  std::map<ScopeKey, std::shared_ptr<const AddressBook>> merged;
  auto book_for = [&](const std::optional<ScopeKey>& scope) {
    if (!scope || !s.unlisted_selections.contains(*scope)) return plain;
    auto& b = merged[*scope];
    if (!b) b = std::make_shared<const AddressBook>(book_for_scope(s, scope));
    return b;
  };
  std::vector<Delivery> deliveries;
  deliveries.reserve(s.registrations.size());
  for (const auto& [panel, r] : s.registrations) {
    if (panel == source || !r.sink) continue;
    const bool target = targets.contains(panel);
    // Every panel with a sink except the source gets the book; wallet and import are added for
    // targets only.
    Delivery d{r.sink, book_for(scope_of(r.group, r.workspace)), std::nullopt, std::nullopt};
    if (target) d.selected = chosen;
    // The import operation travels only with its own wallet. If it names wallet 2 while wallet 1
    // is chosen, the targets get wallet 1 and no operation.
    if (target && chosen && import && same_wallet(import->address, chosen->address)) d.import = import;
    deliveries.push_back(std::move(d));
  }
  return deliver_all(deliveries);
}

std::size_t SmartMoneyAddressHub::remember_selection(std::uint64_t panel, const SmartAddress& entry) {
  HubState& s = *state_;
  auto it = s.registrations.find(panel);
  if (it == s.registrations.end()) return 0;
  const auto scope = scope_of(it->second.group, it->second.workspace);
  if (!scope) return 0;
  SmartAddress stored = entry;
  if (auto listed = find_address(s, entry.address)) {
    // For a listed wallet the book's note wins over the one passed in.
    stored = *listed;
    s.unlisted_selections.erase(*scope);
    s.listed_selections.insert_or_assign(*scope, stored);
  } else {
    s.listed_selections.erase(*scope);
    s.unlisted_selections.insert_or_assign(*scope, stored);
  }
  const auto book = std::make_shared<const AddressBook>(book_for_scope(s, scope));
  std::vector<Delivery> deliveries;
  for (std::uint64_t target : selection_targets(s.registrations, panel))
    deliveries.push_back(Delivery{s.registrations.at(target).sink, book, stored, std::nullopt});
  return deliver_all(deliveries);
}

std::size_t SmartMoneyAddressHub::reload_address_from_cache(std::string_view address) {
  // The sinks are gathered first, so a reload that changes the registrations cannot disturb this
  // loop.
  std::vector<std::shared_ptr<SmartMoneyAddressSink>> sinks;
  for (const auto& [panel, r] : state_->registrations)
    if (r.sink) sinks.push_back(r.sink);
  std::size_t reloaded = 0;
  for (const auto& sink : sinks)
    if (sink->reload_from_cache_if_current(address)) ++reloaded;
  return reloaded;
}

std::optional<std::pair<std::string, std::string>> SmartMoneyAddressHub::group_selection(
    std::uint8_t group, std::uint64_t workspace) const {
  const auto scope = scope_of(group, workspace);
  if (!scope) return std::nullopt;
  auto wallet = selected_for_scope(*state_, *scope);
  if (!wallet) return std::nullopt;
  return std::pair{std::move(wallet->address), std::move(wallet->note)};
}

}  // namespace quillmarch::smart_money_address_hub
