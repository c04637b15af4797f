#pragma once
// The address book of tracked wallets, kept in smart_money_addresses.json in the
// configuration directory's "smart_money" folder. The file is the only copy: every change
// reads and checks it again, applies the change, writes the whole book back atomically and
// returns the new book. A file that exists but cannot be read or checked is never
// overwritten: display paths fall back to the built-in book, every change returns the error.
//
// Errors are the texts shown to the user. Addresses are stored trimmed and in lower case and
// compared with ASCII letters folded.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <quillmarch/smart_money/records.hpp>

namespace quillmarch::smart_money::address_prefs {

using data::SmartAddress;
using data::SmartAddressOrigin;

// The checked, normalised book: never empty, unique canonical addresses, favourites first;
// `selected` is the address of one entry.
struct AddressBook {
  std::vector<SmartAddress> addresses;
  std::string selected;
  friend bool operator==(const AddressBook&, const AddressBook&) = default;
};

// The file's record before any check.
struct AddressFile {
  std::uint32_t version = 0;
  std::string selected;
  std::vector<SmartAddress> addresses;
  friend bool operator==(const AddressFile&, const AddressFile&) = default;
};

inline constexpr std::uint32_t kAddressFileVersion = 1;

struct AddressPaths {
  // <configuration directory>/smart_money/smart_money_addresses.json
  static std::filesystem::path current();
};

// The three entries used whenever a book would otherwise be empty.
std::vector<SmartAddress> builtin_addresses();

// Never fails: a loading error gives the built-in book.
AddressBook load();
// The book, or the built-in book with the loading error as a warning.
std::pair<AddressBook, std::optional<std::string>> load_with_warning();
[[nodiscard]] std::expected<AddressBook, std::string> load_checked_from(const std::filesystem::path& path);

// No file (nullopt), the file's record, or the error text.
[[nodiscard]] std::expected<std::optional<AddressFile>, std::string> read_address_file(
    const std::filesystem::path& path);
[[nodiscard]] std::expected<void, std::string> validate_address_file(const std::filesystem::path& path,
                                                                     const AddressFile& file);
AddressBook normalize(const AddressFile& file);
// The file's bytes: two-space pretty form, no final line end, version 1.
std::string serialize(const AddressFile& file);
[[nodiscard]] std::expected<std::filesystem::path, std::string> save_to(const std::filesystem::path& path,
                                                                        const std::vector<SmartAddress>& entries,
                                                                        std::string_view selected);
std::string storage_error(std::string_view detail);
// Trimmed, ASCII letters lower-cased, then the 42-character "0x" hexadecimal test.
[[nodiscard]] std::expected<std::string, std::string> normalized_valid_address(std::string_view text);

// The changing operations, all on the book at AddressPaths::current().
[[nodiscard]] std::expected<AddressBook, std::string> select_existing(std::string_view address);
// Only the entry's address and note are used.
[[nodiscard]] std::expected<AddressBook, std::string> add_or_update_and_select(const SmartAddress& entry);
[[nodiscard]] std::expected<AddressBook, std::string> toggle_favorite(std::string_view address);
[[nodiscard]] std::expected<AddressBook, std::string> move_address(std::string_view address, std::int64_t step);
[[nodiscard]] std::expected<AddressBook, std::string> drop_address(std::string_view dragged, std::string_view target);
[[nodiscard]] std::expected<AddressBook, std::string> rename(std::string_view address, std::string_view note);
[[nodiscard]] std::expected<AddressBook, std::string> delete_address(std::string_view address);
[[nodiscard]] std::expected<std::pair<SmartAddress, AddressBook>, std::string> import_and_select(
    std::string_view address, std::string_view note);
[[nodiscard]] std::expected<std::pair<SmartAddress, AddressBook>, std::string> import_discovery_and_select(
    std::string_view address, std::string_view preferred_note, std::string_view run_id, std::uint64_t generated_at_ms);

// The same operations on the book at `path` (tests and tools that keep the book elsewhere).
namespace at {
[[nodiscard]] std::expected<AddressBook, std::string> select_existing(const std::filesystem::path& path,
                                                                      std::string_view address);
[[nodiscard]] std::expected<AddressBook, std::string> add_or_update_and_select(const std::filesystem::path& path,
                                                                               const SmartAddress& entry);
[[nodiscard]] std::expected<AddressBook, std::string> toggle_favorite(const std::filesystem::path& path,
                                                                      std::string_view address);
[[nodiscard]] std::expected<AddressBook, std::string> move_address(const std::filesystem::path& path,
                                                                   std::string_view address, std::int64_t step);
[[nodiscard]] std::expected<AddressBook, std::string> drop_address(const std::filesystem::path& path,
                                                                   std::string_view dragged, std::string_view target);
[[nodiscard]] std::expected<AddressBook, std::string> rename(const std::filesystem::path& path,
                                                             std::string_view address, std::string_view note);
[[nodiscard]] std::expected<AddressBook, std::string> delete_address(const std::filesystem::path& path,
                                                                     std::string_view address);
[[nodiscard]] std::expected<std::pair<SmartAddress, AddressBook>, std::string> import_and_select(
    const std::filesystem::path& path, std::string_view address, std::string_view note);
[[nodiscard]] std::expected<std::pair<SmartAddress, AddressBook>, std::string> import_discovery_and_select(
    const std::filesystem::path& path, std::string_view address, std::string_view preferred_note,
    std::string_view run_id, std::uint64_t generated_at_ms);
}  // namespace at

// A note no other entry (except one of the wallet `ignore`) already has, trimmed and compared
// with ASCII letters folded: the preferred note trimmed (or "聪明钱 {fallback}" when blank),
// then with "_new", then "_new_2", "_new_3", ...
std::string unique_discovery_note(const std::vector<SmartAddress>& entries, std::string_view preferred_note,
                                  std::uint64_t fallback_number, std::optional<std::string_view> ignore = std::nullopt);

}  // namespace quillmarch::smart_money::address_prefs
