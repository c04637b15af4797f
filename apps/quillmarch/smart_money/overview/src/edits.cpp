// The address-book edits started in the overview panel and the MCP selection. Every edit goes
// through the stored file and the panel takes the saved book back whole.
#include <quillmarch/smart_money/overview/model.hpp>

#include <utility>

#include <quillmarch/smart_money/positions/rows.hpp>
#include <quillmarch/smart_money/rows.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money::overview {

using positions::same_address;

namespace {

// The result points into the book passed in. Callers copy the entry before they move that book
// into an event, since the pointer must not be used after that.
const SmartAddress* find_entry(const AddressBook& book, std::string_view address) {
  for (const auto& e : book.addresses)
    if (same_address(e.address, address)) return &e;
  return nullptr;
}

}  // namespace

// Does nothing when a text exists, so a repeated call from the view keeps what the user has typed.
void SmartMoneyOverviewPanel::ensure_address_input() {
  if (!state_.address_input) state_.address_input.emplace();
}

void SmartMoneyOverviewPanel::set_address_input_text(std::string text) {
  state_.address_input = std::move(text);
  state_.address_error.reset();
  notify();
}

// Each failure returns before the input is cleared, which leaves the typed text in place for
// correction. The checks run in order: blank text, address format, then the save itself.
void SmartMoneyOverviewPanel::add_address_from_input() {
  if (!state_.address_input) return;
  const std::string text = *state_.address_input;
  // This read only supplies the count for the default note. A failed read counts as zero wallets
  // and is not reported at this point.
  auto stored = address_prefs::load_checked_from(address_prefs::AddressPaths::current());
  const std::size_t n = stored ? stored->addresses.size() : 0;
  if (unicode_text::trim(text).empty()) {
    state_.address_error = std::string(kEmptyAddressInput);
    return notify();
  }
  auto [address, note] = positions::split_address_input(unicode_text::trim(text));
  if (!data::is_valid_address(address)) {
    state_.address_error = std::string(positions::kAddressFormatError);
    return notify();
  }
  note = std::string(unicode_text::trim(note));
  // With three wallets stored, an address entered without a note becomes "聪明钱 4". The number is a
  // count, not a search for a free name, so after deletions it can repeat one already in use.
  if (note.empty()) note = "聪明钱 " + std::to_string(n + 1);
  auto saved = address_prefs::add_or_update_and_select(SmartAddress::make(address, note));
  if (!saved) return route_error(std::move(saved.error()));
  // The saved book's own entry is preferred to the typed text, because the store decides the final
  // address, note and policy.
  const SmartAddress* found = find_entry(*saved, saved->selected);
  const SmartAddress entry = found ? *found : SmartAddress::make(address, note);
  // The book must be taken before select_address_inner runs, since that looks up the wallet's
  // policy in state_.addresses. The same order holds in the other edits.
  take_book(*saved);
  state_.address_input = std::string();
  select_address_inner(entry.address, entry.note, true);
  host_->raise(event::AddressBookChanged{SmartMoneyAddressBookChanged{std::move(*saved), entry}});
}

// Has no effect until the view has made the input. The text is the address, a space, then the
// note, the order in which add_address_from_input takes it apart.
void SmartMoneyOverviewPanel::prefill_address_input(const std::string& address, const std::string& note) {
  if (state_.address_input) state_.address_input = address + " " + note;
}

void SmartMoneyOverviewPanel::begin_rename(const std::string& address, const std::string& note) {
  state_.rename_input = note;
  ++state_.rename_focus_requests;
  state_.rename_target = address;
  notify();
}

void SmartMoneyOverviewPanel::set_rename_input_text(std::string text) {
  state_.rename_input = std::move(text);
  notify();
}

void SmartMoneyOverviewPanel::cancel_rename() {
  state_.rename_target.reset();
  notify();
}

// The rename ends whether or not the save worked: on failure the error is routed to the panel and
// the target is cleared all the same. A rename input that was never made counts as an empty note.
void SmartMoneyOverviewPanel::commit_rename() {
  if (!state_.rename_target) return;
  const std::string target = *state_.rename_target;
  const std::string note = state_.rename_input ? std::string(unicode_text::trim(*state_.rename_input)) : std::string();
  auto saved = address_prefs::rename(target, note);
  if (!saved) {
    route_error(std::move(saved.error()));
  } else {
    // Stays empty when the renamed wallet is not the one on show, so the event then carries the
    // new book without naming a changed selection.
    std::optional<SmartAddress> changed;
    const SmartAddress* shown = find_entry(*saved, state_.address);
    if (shown && same_address(target, state_.address)) changed = *shown;
    take_book(*saved);
    if (shown) {
      // The shown wallet is reselected without force: if neither its note nor its policy changed,
      // nothing is reloaded and no overlay is sent. The copy is needed because the book is moved
      // into the event below.
      const SmartAddress entry = *shown;
      select_address_inner(entry.address, entry.note, false);
    }
    host_->raise(event::AddressBookChanged{SmartMoneyAddressBookChanged{std::move(*saved), std::move(changed)}});
  }
  state_.rename_target.reset();
  notify();
}

void SmartMoneyOverviewPanel::delete_address(const std::string& address) {
  state_.rename_target.reset();
  auto saved = address_prefs::delete_address(address);
  if (!saved) return route_error(std::move(saved.error()));
  take_book(*saved);
  // Deleting some other wallet leaves the shown one loaded with its live reader running; only its
  // note is taken over from the saved book.
  if (const SmartAddress* shown = find_entry(*saved, state_.address)) {
    state_.note = shown->note;
    notify();
    host_->raise(event::AddressBookChanged{SmartMoneyAddressBookChanged{std::move(*saved), std::nullopt}});
    return;
  }
  // The shown wallet itself is gone, so the book's selected entry takes its place, or the first
  // entry when the selection names none in the list.
  const SmartAddress* next = find_entry(*saved, saved->selected);
  if (!next && !saved->addresses.empty()) next = &saved->addresses.front();
  if (!next) return notify();
  const SmartAddress entry = *next;
  select_address_inner(entry.address, entry.note, true);
  host_->raise(event::AddressBookChanged{SmartMoneyAddressBookChanged{std::move(*saved), entry}});
}

void SmartMoneyOverviewPanel::drop_address(const std::string& dragged, const std::string& target) {
  apply_address_order_result(address_prefs::drop_address(dragged, target));
}

void SmartMoneyOverviewPanel::move_address(const std::string& address, std::int64_t step) {
  apply_address_order_result(address_prefs::move_address(address, step));
}

void SmartMoneyOverviewPanel::toggle_favorite(const std::string& address) {
  apply_address_order_result(address_prefs::toggle_favorite(address));
}

// Common end of dragging, moving and starring. These change the list but not the wallet on show,
// so nothing is reloaded and the event carries no selection.
void SmartMoneyOverviewPanel::apply_address_order_result(std::expected<AddressBook, std::string> result) {
  if (!result) return route_error(std::move(result.error()));
  take_book(*result);
  host_->raise(event::AddressBookChanged{SmartMoneyAddressBookChanged{std::move(*result), std::nullopt}});
  notify();
}

std::expected<SmartAddress, std::string> SmartMoneyOverviewPanel::select_address_for_mcp(const std::string& address,
                                                                                         const std::string& note,
                                                                                         bool persist) {
  auto book = address_prefs::load_checked_from(address_prefs::AddressPaths::current());
  if (!book) return std::unexpected(std::move(book.error()));
  // For a wallet already in the book the stored note wins and the note argument is ignored, with
  // or without persist.
  const SmartAddress* found = find_entry(*book, address);
  if (persist) {
    auto saved = found ? address_prefs::select_existing(address)
                       : address_prefs::add_or_update_and_select(SmartAddress::make(address, note));
    if (!saved) return std::unexpected(std::move(saved.error()));
    const SmartAddress* chosen = find_entry(*saved, saved->selected);
    if (!chosen) return std::unexpected(std::string(kSelectedWalletDisappeared));
    const SmartAddress entry = *chosen;
    take_book(*saved);
    select_address_inner(entry.address, entry.note, true);
    host_->raise(event::AddressBookChanged{SmartMoneyAddressBookChanged{std::move(*saved), entry}});
    return entry;
  }
  // Nothing is written, so nothing checks the text: a malformed address must not reach the list
  // and the snapshot engine.
  if (!found && !data::is_valid_address(address)) return std::unexpected(std::string(positions::kAddressFormatError));
  // The entry is copied before the push_back below, which may reallocate the list and leave found
  // dangling.
  SmartAddress entry = found ? *found : SmartAddress::make(address, note);
  if (!found) book->addresses.push_back(entry);
  // The list with the added wallet exists in this panel's state alone; no AddressBookChanged is
  // raised, as the stored file did not change.
  take_book(*book);
  select_address_inner(entry.address, entry.note, true);
  return entry;
}

}  // namespace quillmarch::smart_money::overview
