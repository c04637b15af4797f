/*
 * Turns the address file into a checked AddressBook and carries out the changes to it. Loading
 * runs read_address_file, validate_address_file and normalize in that order. A change is a lambda
 * given to change_book, which loads, lets the lambda edit the book in place, normalises the result
 * and writes it; an error from the lambda ends the change before anything is written. The
 * functions in namespace `at` hold this logic for a given path, and those at the end only pass
 * AddressPaths::current(). No book is kept between calls, so callers work with the one returned.
 */
#include <quillmarch/smart_money/address_prefs.hpp>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unordered_set>

#include <sys/stat.h>

#include <file_io/bounds.hpp>
#include <file_io/file_io.hpp>
#include <file_io/read.hpp>
#include <json_io/record_io.hpp>
#include <json_io/write.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/smart_money/rows.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money::address_prefs {

// The top level refuses unknown keys; entries skip theirs.
// The address book file is read and written from this table, in this key order.
JSON_IO_RECORD_IO(AddressFile);
// Each key is Required, so a file without one of them fails as a parse error in read_address_file
// and does not reach validation.
JSON_IO_DEFINE_STRICT_RECORD_IO(AddressFile, "AddressFile", JSON_IO_IO_FIELD(AddressFile, version, Required),
                                JSON_IO_IO_FIELD(AddressFile, selected, Required),
                                JSON_IO_IO_FIELD(AddressFile, addresses, Required))

namespace {

namespace fs = std::filesystem;

// Tens of thousands of addresses with their labels and notes stay well below the bound; a
// larger file is refused unread rather than held whole in memory, and no change writes one.
constexpr std::size_t kAddressFileMaxBytes = file_io::kAddressBookMaxBytes;
// Returned when a well-formed address is not in the freshly loaded book. Panels may still show an
// entry that a change made elsewhere has removed, so the text asks the user to refresh and try
// again.
constexpr std::string_view kGone = "该地址已被其他面板删除，请刷新后重试";

std::string errno_text(int e) { return std::generic_category().message(e); }

// For files that can't be read or checked. The closing sentence tells the user that writing is
// disabled, which holds because change_book loads through the same checks and stops at the same
// error. Size and write failures use storage_error directly, without that sentence.
std::string fault(std::string_view action, const fs::path& path, std::string_view detail) {
  return storage_error("地址簿" + std::string(action) + "（" + path.string() + "）：" + std::string(detail) +
                       "。为防止数据丢失，已禁用地址簿写入，请先备份并修复该文件");
}

// Replaces only the first "{}"; a text without one comes back unchanged.
std::string fill_number(std::string_view text, std::uint64_t n) {
  std::string out(text);
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, std::to_string(n));
  return out;
}

// default_note(4) gives "聪明钱 4". Callers pass a position counted from 1.
std::string default_note(std::uint64_t n) { return "聪明钱 " + std::to_string(n); }

// Folds case but does not trim, so callers with raw text trim it first.
bool same_wallet(std::string_view a, std::string_view b) { return unicode_text::equal_ascii_nocase(a, b); }

// Gives the first match. In a normalised book addresses are unique, so it is also the only one.
std::optional<std::size_t> position_of(const std::vector<SmartAddress>& entries, std::string_view address) {
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (same_wallet(entries[i].address, address)) return i;
  return std::nullopt;
}

using Change = std::expected<AddressBook, std::string>;

// The common frame of a change: load the checked book, apply, save, return the saved book.
template <class Fn>
Change change_book(const fs::path& path, Fn&& fn) {
  // Reads the file anew for each change, so edits saved since the caller last loaded the book are
  // kept and not written over by an old copy.
  auto book = load_checked_from(path);
  if (!book) return std::unexpected(std::move(book.error()));
  // `fn` edits the loaded copy in place. When it fails, that copy is dropped and the file stays as
  // it was, even if some edits had already been made to it.
  if (auto applied = fn(*book); !applied) return std::unexpected(std::move(applied.error()));
  // Normalising after the edit restores the order with favourites first and a selection that is in
  // the list, so the lambdas need not keep either rule themselves.
  AddressBook saved =
      normalize(AddressFile{kAddressFileVersion, std::move(book->selected), std::move(book->addresses)});
  // Serialised before the write so that the real size in bytes can be tested against the bound.
  const std::string bytes = serialize(AddressFile{kAddressFileVersion, saved.selected, saved.addresses});
  // The reader would refuse the file (and writes would stop): the change is not made.
  if (!file_io::within_bound(bytes, kAddressFileMaxBytes))
    return std::unexpected(storage_error("地址簿未保存（" + path.string() + "）：" +
                                         file_io::over_bound_text(bytes.size(), kAddressFileMaxBytes)));
  if (auto written = file_io::atomic_write(path, bytes); !written)
    return std::unexpected(storage_error("地址簿无法写入（" + path.string() + "）：" + written.error()));
  // This is the normalised book whose bytes were written, not the edited copy, so the caller shows
  // what the file holds.
  return saved;
}

}  // namespace

fs::path AddressPaths::current() { return config::config_dir() / "smart_money" / "smart_money_addresses.json"; }

// normalize puts these in without checking them, so they must stay valid, unique and in lower
// case. The list must not become empty either, because normalize goes on to index its first entry.
std::vector<SmartAddress> builtin_addresses() {
  return {SmartAddress::make("0xa2e81e888f4a757bbad012ea9b193e7ab93f1468", "聪明钱 A"),
          SmartAddress::make("0x0ddf9bae2af4b874b96d287a5ad42eb47138a902", "聪明钱 B"),
          SmartAddress::make("0xf97ad6704baec104d00b88e0c157e2b7b3a1ddd1", "聪明钱 C")};
}

std::string storage_error(std::string_view detail) { return "地址簿存储故障：" + std::string(detail); }

// Trimming and folding come before the test, so outer spaces or capitals, a "0X" prefix included,
// do not make an address fail. The result is the form stored in the book.
std::expected<std::string, std::string> normalized_valid_address(std::string_view text) {
  std::string canonical = unicode_text::ascii_lower(unicode_text::trim(text));
  if (!data::is_valid_address(canonical)) return std::unexpected(std::string("地址格式应为 42 位 0x 十六进制地址"));
  return canonical;
}

std::expected<std::optional<AddressFile>, std::string> read_address_file(const fs::path& path) {
  auto bytes = file_io::read_file(path, kAddressFileMaxBytes);
  if (!bytes) {
    // Only a "missing" error goes on to the check below. A permission, size or other failure means
    // that a book may exist, and it must not be mistaken for a first start.
    if (!bytes.error().missing()) return std::unexpected(fault("无法读取", path, bytes.error().message()));
    struct stat st {};
    // lstat() examines the name itself and does not follow a link, so a dangling link succeeds
    // here and ends as an error. With stat() it would look like no file, and the next change would
    // start from the built-in book.
    if (::lstat(path.c_str(), &st) != 0) {
      // Only ENOENT counts as no file. Another failure leaves the question open and is reported.
      if (errno == ENOENT) return std::optional<AddressFile>{};
      return std::unexpected(fault("无法确认文件状态", path, errno_text(errno)));
    }
    // Something is there (a dangling link): report the read's own failure.
    return std::unexpected(fault("无法读取", path, bytes.error().message()));
  }
  auto parsed = json_io::from_text<AddressFile>(*bytes);
  if (!parsed) return std::unexpected(fault("JSON 无法解析", path, parsed.error().to_string()));
  return std::optional<AddressFile>(std::move(*parsed));
}

// Reports what normalize would silently drop. It has to run first on loaded files, since otherwise
// a bad entry would disappear from the book at the next change without the user being told.
std::expected<void, std::string> validate_address_file(const fs::path& path, const AddressFile& file) {
  if (file.version != kAddressFileVersion)
    return std::unexpected(
        fault("版本不受支持", path,
              "文件版本为 " + std::to_string(file.version) + "，当前仅支持 " + std::to_string(kAddressFileVersion)));
  // An existing file with an empty list is an error, unlike an absent file, which gives the
  // built-in book.
  if (file.addresses.empty()) return std::unexpected(fault("内容无效", path, "地址列表为空"));
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < file.addresses.size(); ++i) {
    const SmartAddress& e = file.addresses[i];
    // Messages count from 1, so index 0 is reported as "第 1 个".
    const std::uint64_t n = i + 1;
    if (!data::is_valid_address(e.address))
      return std::unexpected(fault("内容无效", path, fill_number("第 {} 个地址格式不正确", n)));
    // Duplicates are found on the canonical form: the same address once in capitals and once in
    // lower case counts as a repeat, and the later position is reported.
    std::string canonical = unicode_text::ascii_lower(unicode_text::trim(e.address));
    if (!seen.insert(std::move(canonical)).second)
      return std::unexpected(fault("内容无效", path, fill_number("第 {} 个地址与前面的地址重复", n)));
    // A discovered address needs both a non-blank run id and a time, while a personal one may
    // carry neither. The changing operations below keep this pairing, because a file that breaks
    // it would be refused at the next load.
    if (e.origin == SmartAddressOrigin::Discovery) {
      if (!e.pinned_analysis_run_id || unicode_text::trim(*e.pinned_analysis_run_id).empty() ||
          !e.pinned_analysis_generated_at_ms)
        return std::unexpected(fault("内容无效", path, fill_number("第 {} 个发现地址缺少固定分析版本", n)));
    } else if (e.pinned_analysis_run_id || e.pinned_analysis_generated_at_ms) {
      return std::unexpected(fault("内容无效", path, fill_number("第 {} 个个人地址错误携带发现分析版本", n)));
    }
  }
  // The selection is trimmed and folded for the comparison but must name a listed entry. Here a
  // stray one is an error, whereas normalize falls back to the first entry.
  const std::string_view selected = unicode_text::trim(file.selected);
  const bool listed =
      data::is_valid_address(selected) && std::ranges::any_of(file.addresses, [&](const SmartAddress& e) {
        return same_wallet(unicode_text::trim(e.address), selected);
      });
  if (!listed) return std::unexpected(fault("内容无效", path, "当前选中地址不在地址列表中"));
  return {};
}

// Accepts any record and always yields a usable book. For plain A, favourite B, plain C and a
// second A, the later A is dropped and the order becomes B, A, C; a selection that is not among
// them becomes B.
AddressBook normalize(const AddressFile& file) {
  std::vector<SmartAddress> kept;
  kept.reserve(file.addresses.size());
  std::unordered_set<std::string> seen;
  for (const SmartAddress& e : file.addresses) {
    if (!data::is_valid_address(e.address)) continue;
    std::string canonical = unicode_text::ascii_lower(unicode_text::trim(e.address));
    // The string is copied into the set, not moved, because it is still needed as the entry's
    // address below. The first of several duplicates is kept, with its note and flags.
    if (!seen.insert(canonical).second) continue;
    SmartAddress copy = e;
    copy.address = std::move(canonical);
    kept.push_back(std::move(copy));
  }
  // Must come before the selection is resolved: from here on the list has at least one entry, so
  // index 0 is valid.
  if (kept.empty()) kept = builtin_addresses();
  // A stable partition keeps the order within favourites and within the others, which is the order
  // the user sets by moving and dropping.
  std::stable_partition(kept.begin(), kept.end(), [](const SmartAddress& e) { return e.favorite; });
  AddressBook book;
  const std::string_view wanted = unicode_text::trim(file.selected);
  // Looked up by address after the partition, since an index taken earlier could now point at
  // another entry.
  auto at = position_of(kept, wanted);
  book.selected = kept[at.value_or(0)].address;
  book.addresses = std::move(kept);
  return book;
}

std::string serialize(const AddressFile& file) {
  std::string out;
  json_io::Writer w(out, json_io::Style::Pretty);
  // The version is written from the constant, so whatever `file.version` holds has no effect on
  // the output.
  write_json(w, AddressFile{kAddressFileVersion, file.selected, file.addresses});
  return out;
}

// Builds the book from the given entries alone, through normalize: invalid and repeated ones are
// left out, and an empty list writes the built-in entries. On success the path is handed back.
std::expected<fs::path, std::string> save_to(const fs::path& path, const std::vector<SmartAddress>& entries,
                                             std::string_view selected) {
  const AddressBook book = normalize(AddressFile{kAddressFileVersion, std::string(selected), entries});
  const std::string bytes = serialize(AddressFile{kAddressFileVersion, book.selected, book.addresses});
  if (auto written = file_io::atomic_write(path, bytes); !written)
    return std::unexpected(storage_error("地址簿无法写入（" + path.string() + "）：" + written.error()));
  return path;
}

std::expected<AddressBook, std::string> load_checked_from(const fs::path& path) {
  auto file = read_address_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  // A default record has no addresses, so normalize returns the built-in book with its first entry
  // selected. Its version 0 does not matter because validation is skipped on this branch, and
  // loading writes no file.
  if (!*file) return normalize(AddressFile{});
  if (auto ok = validate_address_file(path, **file); !ok) return std::unexpected(std::move(ok.error()));
  return normalize(**file);
}

AddressBook load() { return load_with_warning().first; }

std::pair<AddressBook, std::optional<std::string>> load_with_warning() {
  auto book = load_checked_from(AddressPaths::current());
  if (book) return {std::move(*book), std::nullopt};
  // The built-in book is for display only. The failing file is left untouched, and a later change
  // meets the same error for as long as the file stays unreadable or invalid.
  return {normalize(AddressFile{}), std::move(book.error())};
}

// With notes "Whale" and "whale_new" in the list, the preferred " Whale " is trimmed to "Whale",
// which is taken; "Whale_new" matches the second note once case is folded; so the result is
// "Whale_new_2".
std::string unique_discovery_note(const std::vector<SmartAddress>& entries, std::string_view preferred_note,
                                  std::uint64_t fallback_number, std::optional<std::string_view> ignore) {
  std::string base(unicode_text::trim(preferred_note));
  if (base.empty()) base = default_note(fallback_number);
  auto taken = [&](std::string_view candidate) {
    return std::ranges::any_of(entries, [&](const SmartAddress& e) {
      // Skips the wallet being updated, so its own present note does not count as taken.
      if (ignore && same_wallet(e.address, *ignore)) return false;
      return unicode_text::equal_ascii_nocase(unicode_text::trim(e.note), candidate);
    });
  };
  if (!taken(base)) return base;
  if (std::string c = base + "_new"; !taken(c)) return c;
  // Ends because the list is finite: each entry can block at most one of the numbered candidates.
  for (std::uint64_t k = 2;; ++k)
    if (std::string c = base + "_new_" + std::to_string(k); !taken(c)) return c;
}

namespace at {

// The address is checked before the file is touched, so malformed input gives the format error
// even when the book can't be read.
Change select_existing(const fs::path& path, std::string_view address) {
  auto canonical = normalized_valid_address(address);
  if (!canonical) return std::unexpected(canonical.error());
  return change_book(path, [&](AddressBook& b) -> std::expected<void, std::string> {
    auto i = position_of(b.addresses, *canonical);
    if (!i) return std::unexpected(std::string("该地址已不在聪明钱地址簿中，请刷新后重试"));
    // Selecting changes only this field; the order of the entries stays as it is.
    b.selected = b.addresses[*i].address;
    return {};
  });
}

// Overwrites the note of a known wallet even with a blank one, while its position and favourite
// flag stay. An unknown wallet is appended, and normalising then decides its final place.
Change add_or_update_and_select(const fs::path& path, const SmartAddress& entry) {
  auto canonical = normalized_valid_address(entry.address);
  if (!canonical) return std::unexpected(canonical.error());
  return change_book(path, [&](AddressBook& b) -> std::expected<void, std::string> {
    if (auto i = position_of(b.addresses, *canonical)) {
      SmartAddress& e = b.addresses[*i];
      e.address = *canonical;
      e.note = entry.note;
      // Editing by hand turns a discovered address into a personal one. The pinned run and time
      // must go with it, because validation refuses a personal entry that still has them.
      e.origin = SmartAddressOrigin::Personal;
      e.pinned_analysis_run_id.reset();
      e.pinned_analysis_generated_at_ms.reset();
    } else {
      b.addresses.push_back(SmartAddress::make(*canonical, entry.note));
    }
    b.selected = *canonical;
    return {};
  });
}

// With favourites A, B and plain C, marking C gives C, A, B, and unmarking A gives B, A, C. A new
// favourite goes to the very front; one that loses the flag becomes the first of the plain
// entries.
Change toggle_favorite(const fs::path& path, std::string_view address) {
  auto canonical = normalized_valid_address(address);
  if (!canonical) return std::unexpected(canonical.error());
  return change_book(path, [&](AddressBook& b) -> std::expected<void, std::string> {
    auto i = position_of(b.addresses, *canonical);
    if (!i) return std::unexpected(std::string(kGone));
    SmartAddress e = std::move(b.addresses[*i]);
    b.addresses.erase(b.addresses.begin() + static_cast<std::ptrdiff_t>(*i));
    e.favorite = !e.favorite;
    if (e.favorite) {
      b.addresses.insert(b.addresses.begin(), std::move(e));
    } else {
      // Searched after the entry was taken out, so it can't find itself. If only favourites are
      // left the result is end(), and the entry goes last.
      auto first_plain = std::ranges::find_if(b.addresses, [](const SmartAddress& x) { return !x.favorite; });
      b.addresses.insert(first_plain, std::move(e));
    }
    return {};
  });
}

// Swaps the entry with the one `step` places away, within its own group of favourites or plain
// entries; those in between keep their places. With plain A, B, C, moving A by 2 gives C, B, A.
Change move_address(const fs::path& path, std::string_view address, std::int64_t step) {
  auto canonical = normalized_valid_address(address);
  if (!canonical) return std::unexpected(canonical.error());
  return change_book(path, [&](AddressBook& b) -> std::expected<void, std::string> {
    auto found = position_of(b.addresses, *canonical);
    if (!found) return std::unexpected(std::string(kGone));
    // Signed, so that the distances to both ends of the run and a negative step can be compared
    // directly.
    const auto i = static_cast<std::int64_t>(*found);
    const bool fav = b.addresses[*found].favorite;
    std::int64_t first = i, last = i;
    while (first > 0 && b.addresses[static_cast<std::size_t>(first - 1)].favorite == fav) --first;
    while (last + 1 < static_cast<std::int64_t>(b.addresses.size()) &&
           b.addresses[static_cast<std::size_t>(last + 1)].favorite == fav)
      ++last;
    // Clamped to the run of entries with the same flag, without overflow for extreme steps.
    const std::int64_t target = step >= 0 ? (step > last - i ? last : i + step) : (step < first - i ? first : i + step);
    if (target != i) std::swap(b.addresses[*found], b.addresses[static_cast<std::size_t>(target)]);
    return {};
  });
}

// Puts the dragged entry at the index the target had. Both addresses are checked before loading,
// and each has its own message when it is no longer in the book.
Change drop_address(const fs::path& path, std::string_view dragged, std::string_view target) {
  auto from = normalized_valid_address(dragged);
  if (!from) return std::unexpected(from.error());
  auto onto = normalized_valid_address(target);
  if (!onto) return std::unexpected(onto.error());
  return change_book(path, [&](AddressBook& b) -> std::expected<void, std::string> {
    auto i = position_of(b.addresses, *from);
    if (!i) return std::unexpected(std::string(kGone));
    auto k = position_of(b.addresses, *onto);
    if (!k) return std::unexpected(std::string("拖放目标已被其他面板删除，请刷新后重试"));
    // Dropping an entry on itself or across the favourite border moves nothing but still succeeds;
    // normalising would undo a move across the border anyway.
    if (*i != *k && b.addresses[*i].favorite == b.addresses[*k].favorite) {
      SmartAddress e = std::move(b.addresses[*i]);
      b.addresses.erase(b.addresses.begin() + static_cast<std::ptrdiff_t>(*i));
      // `*k` is the target's index from before the erase, so the direction matters. In A, B, C, D,
      // dropping A on C gives B, C, A, D, after the target, while dropping D on B gives A, D, B,
      // C, before it. The index stays valid because it is at most the shortened size.
      b.addresses.insert(b.addresses.begin() + static_cast<std::ptrdiff_t>(*k), std::move(e));
    }
    return {};
  });
}

Change rename(const fs::path& path, std::string_view address, std::string_view note) {
  auto canonical = normalized_valid_address(address);
  if (!canonical) return std::unexpected(canonical.error());
  return change_book(path, [&](AddressBook& b) -> std::expected<void, std::string> {
    auto i = position_of(b.addresses, *canonical);
    if (!i) return std::unexpected(std::string(kGone));
    // Stored as given, without trimming or a test for uniqueness. Origin and pinned run are not
    // affected.
    b.addresses[*i].note = std::string(note);
    return {};
  });
}

Change delete_address(const fs::path& path, std::string_view address) {
  auto canonical = normalized_valid_address(address);
  if (!canonical) return std::unexpected(canonical.error());
  return change_book(path, [&](AddressBook& b) -> std::expected<void, std::string> {
    // An address already gone counts as deleted, so this succeeds instead of returning kGone. It
    // comes before the size test, so an unknown address does not trigger the last-entry error.
    if (!position_of(b.addresses, *canonical)) return {};
    // Without this refusal normalize would meet an empty list and bring back the built-in entries.
    if (b.addresses.size() == 1) return std::unexpected(std::string("至少保留一个聪明钱地址"));
    std::erase_if(b.addresses, [&](const SmartAddress& e) { return same_wallet(e.address, *canonical); });
    // At least one entry is left at this point, so front() is valid.
    if (same_wallet(b.selected, *canonical)) b.selected = b.addresses.front().address;
    return {};
  });
}

// Unlike add_or_update_and_select, this keeps a note the wallet already has and leaves its origin
// and pinned run alone; the given note only fills a blank one. The address is checked inside the
// change, so an unreadable book is reported before a malformed address.
std::expected<std::pair<SmartAddress, AddressBook>, std::string> import_and_select(const fs::path& path,
                                                                                   std::string_view address,
                                                                                   std::string_view note) {
  std::optional<std::string> canonical;
  auto book = change_book(path, [&](AddressBook& b) -> std::expected<void, std::string> {
    auto valid = normalized_valid_address(address);
    if (!valid) return std::unexpected(valid.error());
    canonical = *valid;
    const std::string trimmed(unicode_text::trim(note));
    if (auto i = position_of(b.addresses, *valid)) {
      SmartAddress& e = b.addresses[*i];
      e.address = *valid;
      // With no note given, the number is the entry's position counted from 1: index 4 becomes
      // "聪明钱 5".
      if (unicode_text::trim(e.note).empty()) e.note = trimmed.empty() ? default_note(*i + 1) : trimmed;
    } else {
      b.addresses.push_back(
          SmartAddress::make(*valid, trimmed.empty() ? default_note(b.addresses.size() + 1) : trimmed));
    }
    b.selected = *valid;
    return {};
  });
  if (!book) return std::unexpected(std::move(book.error()));
  // The entry is looked up again because normalising may have moved it. `canonical` is set
  // whenever the change succeeded, and a book is never empty, so the fallback index 0 is valid
  // too.
  auto i = position_of(book->addresses, *canonical);
  SmartAddress entry = book->addresses[i.value_or(0)];
  return std::pair{std::move(entry), std::move(*book)};
}

std::expected<std::pair<SmartAddress, AddressBook>, std::string> import_discovery_and_select(
    const fs::path& path, std::string_view address, std::string_view preferred_note, std::string_view run_id,
    std::uint64_t generated_at_ms) {
  const std::string run(unicode_text::trim(run_id));
  // Refused before loading: validation would reject a discovered entry with a blank run id, so
  // writing one would make the whole book unreadable at the next load.
  if (run.empty()) return std::unexpected(std::string("发现结果缺少 analysis_run_id，请重新搜索后再导入"));
  std::optional<std::string> canonical;
  auto book = change_book(path, [&](AddressBook& b) -> std::expected<void, std::string> {
    auto valid = normalized_valid_address(address);
    if (!valid) return std::unexpected(valid.error());
    canonical = *valid;
    if (auto i = position_of(b.addresses, *valid)) {
      // Only a blank note is replaced, so a name the user chose survives a repeated import. The
      // wallet itself is passed as the one to ignore.
      if (unicode_text::trim(b.addresses[*i].note).empty())
        b.addresses[*i].note = unique_discovery_note(b.addresses, preferred_note, *i + 1, *valid);
      SmartAddress& e = b.addresses[*i];
      e.address = *valid;
      // A personal entry becomes a discovered one here, and an earlier pinned run is replaced by
      // this one. Run id and time are set together, as validation demands.
      e.origin = SmartAddressOrigin::Discovery;
      e.pinned_analysis_run_id = run;
      e.pinned_analysis_generated_at_ms = generated_at_ms;
    } else {
      // The new entry is not in the list yet, so its fallback number is size + 1: with three
      // entries and no preferred note it is named "聪明钱 4", or a suffixed form if that is taken.
      SmartAddress e =
          SmartAddress::make(*valid, unique_discovery_note(b.addresses, preferred_note, b.addresses.size() + 1));
      e.origin = SmartAddressOrigin::Discovery;
      e.pinned_analysis_run_id = run;
      e.pinned_analysis_generated_at_ms = generated_at_ms;
      b.addresses.push_back(std::move(e));
    }
    b.selected = *valid;
    return {};
  });
  if (!book) return std::unexpected(std::move(book.error()));
  auto i = position_of(book->addresses, *canonical);
  SmartAddress entry = book->addresses[i.value_or(0)];
  return std::pair{std::move(entry), std::move(*book)};
}

}  // namespace at

// The path is worked out anew on each call, here and in the functions below, and not remembered
// between them.
Change select_existing(std::string_view address) { return at::select_existing(AddressPaths::current(), address); }
Change add_or_update_and_select(const SmartAddress& entry) {
  return at::add_or_update_and_select(AddressPaths::current(), entry);
}
Change toggle_favorite(std::string_view address) { return at::toggle_favorite(AddressPaths::current(), address); }
Change move_address(std::string_view address, std::int64_t step) {
  return at::move_address(AddressPaths::current(), address, step);
}
Change drop_address(std::string_view dragged, std::string_view target) {
  return at::drop_address(AddressPaths::current(), dragged, target);
}
Change rename(std::string_view address, std::string_view note) {
  return at::rename(AddressPaths::current(), address, note);
}
Change delete_address(std::string_view address) { return at::delete_address(AddressPaths::current(), address); }
std::expected<std::pair<SmartAddress, AddressBook>, std::string> import_and_select(std::string_view address,
                                                                                   std::string_view note) {
  return at::import_and_select(AddressPaths::current(), address, note);
}
std::expected<std::pair<SmartAddress, AddressBook>, std::string> import_discovery_and_select(
    std::string_view address, std::string_view preferred_note, std::string_view run_id, std::uint64_t generated_at_ms) {
  return at::import_discovery_and_select(AddressPaths::current(), address, preferred_note, run_id, generated_at_ms);
}

}  // namespace quillmarch::smart_money::address_prefs
