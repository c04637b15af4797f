// The address book on disk: exact bytes, the strict reading and its checks, and the editing
// operations, each a read, check, change and atomic write of a real file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <file_io/bounds.hpp>
#include <quillmarch/smart_money/address_prefs.hpp>
#include <testkit/scoped_env.hpp>
#include <testkit/temp_dir.hpp>

namespace ap = quillmarch::smart_money::address_prefs;
using ap::SmartAddress;

namespace {

// Forty equal digits after 0x give a valid 42-character address, already lower-case, so it can be
// compared directly with what the book returns. Tests needing the upper-case spelling build it on
// the spot.
const std::string A = "0x" + std::string(40, 'a');
const std::string B = "0x" + std::string(40, 'b');
const std::string C = "0x" + std::string(40, 'c');
const std::string D = "0x" + std::string(40, 'd');
const std::string kBuiltinFirst = "0xa2e81e888f4a757bbad012ea9b193e7ab93f1468";

// Address and note go into the JSON unescaped, so callers must pass text that needs no escaping.
// No origin is written: the reader takes such an entry as personal.
std::string entry(const std::string& address, const std::string& note, bool fav = false) {
  return R"({"address":")" + address + R"(","note":")" + note + R"(","favorite":)" + (fav ? "true" : "false") + "}";
}
// Nothing here is checked: the version, the selection and the list may contradict one another,
// which is how the broken files below are made. The text is compact, unlike the indented form the
// operations save.
std::string file_text(const std::string& selected, const std::vector<std::string>& entries, int version = 1) {
  std::string list;
  for (const auto& e : entries) list += (list.empty() ? "" : ",") + e;
  return R"({"version":)" + std::to_string(version) + R"(,"selected":")" + selected + R"(","addresses":[)" + list +
         "]}";
}
std::vector<std::string> order(const ap::AddressBook& b) {
  std::vector<std::string> out;
  for (const auto& e : b.addresses) out.push_back(e.address);
  return out;
}

// The fixture creates no smart_money folder, so a test starts with both the file and its parent
// absent. A test that places something other than a written file at the path must create the
// parent first.
class AddressBookFile : public ::testing::Test {
 protected:
  // Must be declared before path, whose initialiser uses it; members are initialised in
  // declaration order.
  testkit::TempDir dir{"qm-address-book"};
  std::filesystem::path path = dir / "smart_money" / "smart_money_addresses.json";
  void write(const std::string& text) { testkit::write_file(path, text); }
  std::string bytes() const { return testkit::read_file(path); }
};

TEST_F(AddressBookFile, NoFileGivesTheBuiltInBookAndWritesNothingUntilTheFirstChange) {
  auto book = ap::load_checked_from(path);
  ASSERT_TRUE(book) << book.error();
  ASSERT_EQ(book->addresses.size(), 3u);
  EXPECT_EQ(book->selected, kBuiltinFirst);
  EXPECT_EQ(book->addresses[1].note, "聪明钱 B");
  // Reading must leave the disk alone: the built-in book exists only in memory until an operation
  // saves it.
  EXPECT_FALSE(std::filesystem::exists(path));

  // The second built-in entry is toggled, so the save shows two effects at once: the new favourite
  // moves to the front, while the selection stays on the wallet that is now second.
  auto changed = ap::at::toggle_favorite(path, "0x0ddf9bae2af4b874b96d287a5ad42eb47138a902");
  ASSERT_TRUE(changed) << changed.error();
  // The whole text is compared, which fixes key order, two-space indentation, unescaped Chinese
  // notes and the absence of a final line feed. A personal entry ends at its origin, with no
  // pinned keys.
  EXPECT_EQ(bytes(),
            "{\n"
            "  \"version\": 1,\n"
            "  \"selected\": \"0xa2e81e888f4a757bbad012ea9b193e7ab93f1468\",\n"
            "  \"addresses\": [\n"
            "    {\n"
            "      \"address\": \"0x0ddf9bae2af4b874b96d287a5ad42eb47138a902\",\n"
            "      \"note\": \"聪明钱 B\",\n"
            "      \"favorite\": true,\n"
            "      \"origin\": \"personal\"\n"
            "    },\n"
            "    {\n"
            "      \"address\": \"0xa2e81e888f4a757bbad012ea9b193e7ab93f1468\",\n"
            "      \"note\": \"聪明钱 A\",\n"
            "      \"favorite\": false,\n"
            "      \"origin\": \"personal\"\n"
            "    },\n"
            "    {\n"
            "      \"address\": \"0xf97ad6704baec104d00b88e0c157e2b7b3a1ddd1\",\n"
            "      \"note\": \"聪明钱 C\",\n"
            "      \"favorite\": false,\n"
            "      \"origin\": \"personal\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // The returned book must equal a fresh reading, so a caller can show it without loading again.
  EXPECT_EQ(*changed, *ap::load_checked_from(path));
}

TEST_F(AddressBookFile, PinnedKeysAreWrittenOnlyWhenPresentAndUpperCaseIsRewrittenLower) {
  const std::string upper = "0x" + std::string(40, 'E');
  // The listed address has spaces around it and the selected one has none. Both have to be
  // normalised before they are compared, or the selection would not be found in the list.
  write(file_text(upper, {R"({"address":" )" + upper + R"( ","note":"x","extra":1})"}));
  auto book = ap::load_checked_from(path);
  ASSERT_TRUE(book) << book.error();
  EXPECT_EQ(book->addresses[0].address, "0x" + std::string(40, 'e'));
  EXPECT_EQ(book->selected, book->addresses[0].address);
  // The run identifier is passed with spaces around it; the text expected below holds it trimmed.
  auto imported = ap::at::import_discovery_and_select(path, A, "pick", " run-1 ", 77);
  ASSERT_TRUE(imported) << imported.error();
  const std::string text = bytes();
  EXPECT_EQ(text.find("extra"), std::string::npos);  // unknown entry keys go at the next save
  EXPECT_EQ(text.find("EEEE"), std::string::npos);
  EXPECT_NE(text.find("\"origin\": \"discovery\",\n      \"pinned_analysis_run_id\": \"run-1\",\n"
                      "      \"pinned_analysis_generated_at_ms\": 77\n    }"),
            std::string::npos);
  // The book now holds a personal entry beside the discovery one, so writing its absent pinned
  // values as null would show up here.
  EXPECT_EQ(text.find("null"), std::string::npos);
  EXPECT_NE(text.back(), '\n');
}

TEST_F(AddressBookFile, BrokenFilesAreRefusedWithTheirActionAndNeverRewritten) {
  // A discovery entry needs both the run identifier and its time; this one has only the
  // identifier.
  const std::string disc_no_time =
      R"({"address":")" + B + R"(","note":"","origin":"discovery","pinned_analysis_run_id":"r"})";
  // Without an origin the entry counts as personal, and a personal entry may not carry a run
  // identifier.
  const std::string personal_pinned = R"({"address":")" + B + R"(","note":"","pinned_analysis_run_id":""})";
  struct Case {
    std::string text, action, detail;
  };
  // Positions in the messages count from one. The duplicate case spells the same wallet as forty a
  // and forty A, so duplicates are found after lower-casing. An unknown key is refused at the top
  // level, though inside an entry it is tolerated.
  const std::vector<Case> cases = {
      {file_text(A, {entry(A, "")}, 2), "版本不受支持", "文件版本为 2，当前仅支持 1"},
      {file_text(A, {}), "内容无效", "地址列表为空"},
      {file_text(A, {entry(A, ""), entry("0x" + std::string(40, 'A'), "")}), "内容无效", "第 2 个地址与前面的地址重复"},
      {file_text(A, {entry(A, ""), entry("0x12", "")}), "内容无效", "第 2 个地址格式不正确"},
      {file_text("", {entry(A, "")}), "内容无效", "当前选中地址不在地址列表中"},
      {file_text(A, {entry(A, ""), disc_no_time}), "内容无效", "第 2 个发现地址缺少固定分析版本"},
      {file_text(A, {entry(A, ""), personal_pinned}), "内容无效", "第 2 个个人地址错误携带发现分析版本"},
      {R"({"version":1,"selected":")" + A + R"(","addresses":[)" + entry(A, "") + R"(],"more":1})", "JSON 无法解析",
       "unknown field `more`"},
      {R"({"version":1,"version":1,"selected":")" + A + R"(","addresses":[)" + entry(A, "") + "]}", "JSON 无法解析",
       "duplicate field `version`"},
      {"{", "JSON 无法解析", ""},
  };
  for (const auto& c : cases) {
    write(c.text);
    const std::string prefix = "地址簿存储故障：地址簿" + c.action + "（" + path.string() + "）：";
    auto loaded = ap::load_checked_from(path);
    ASSERT_FALSE(loaded) << c.text;
    EXPECT_TRUE(loaded.error().starts_with(prefix)) << loaded.error();
    EXPECT_NE(loaded.error().find(c.detail), std::string::npos) << loaded.error();
    EXPECT_TRUE(loaded.error().ends_with("。为防止数据丢失，已禁用地址簿写入，请先备份并修复该文件")) << loaded.error();
    // The change is valid in itself, so the refusal can come only from reading the file first; the
    // next check wants the very same message.
    auto changed = ap::at::add_or_update_and_select(path, SmartAddress::make(C, "c"));
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), loaded.error());
    EXPECT_EQ(bytes(), c.text);  // the user's file survives
  }
}

TEST_F(AddressBookFile, UnreadablePathsNameWhatFailed) {
  std::filesystem::create_directories(path.parent_path());
  // A link to nowhere must not pass for a missing file. A check that follows links would report
  // absence, and the built-in book would then stand in for a file the user had linked.
  std::filesystem::create_symlink(dir / "nowhere.json", path);  // dangling
  auto dangling = ap::read_address_file(path);
  ASSERT_FALSE(dangling);
  EXPECT_TRUE(dangling.error().starts_with("地址簿存储故障：地址簿无法读取（")) << dangling.error();
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  auto directory = ap::read_address_file(path);
  ASSERT_FALSE(directory);
  EXPECT_TRUE(directory.error().starts_with("地址簿存储故障：地址簿无法读取（")) << directory.error();
  // Absence, even of the parent folder, is a success holding no value. That keeps it apart from an
  // unreadable file, which is an error.
  auto absent = ap::read_address_file(dir / "none" / "x.json");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());

  // A FIFO no one writes, a link to a device without end, a file larger than any address book:
  // each is refused at once, unread, with the same message; the user's file is never replaced.
  std::filesystem::remove(path);
  // A plain blocking open of a FIFO for reading waits for a writer, so a reader that opened it
  // that way would hang this test instead of failing it.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto fifo = ap::read_address_file(path);
  ASSERT_FALSE(fifo);
  EXPECT_TRUE(fifo.error().starts_with("地址簿存储故障：地址簿无法读取（" + path.string() + "）：不是普通文件。"))
      << fifo.error();
  EXPECT_FALSE(ap::at::add_or_update_and_select(path, SmartAddress::make(C, "c")));
  // symlink_status looks at the path itself without opening it, so the check cannot block on the
  // FIFO.
  EXPECT_EQ(std::filesystem::symlink_status(path).type(), std::filesystem::file_type::fifo);
  std::filesystem::remove(path);
  // A size limit checked beforehand would not help here, since a device reports no useful length
  // and this one yields bytes without end; the kind of file has to be checked.
  std::filesystem::create_symlink("/dev/zero", path);
  auto zero = ap::read_address_file(path);
  ASSERT_FALSE(zero);
  EXPECT_NE(zero.error().find("不是普通文件"), std::string::npos) << zero.error();
  std::filesystem::remove(path);
  {
    // O_EXCL makes the open fail if something is still at the path, so the file measured is the
    // one created here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{200} << 20), 0);  // sparse: 200 MiB that take no room
    ::close(fd);
  }
  auto huge = ap::read_address_file(path);
  ASSERT_FALSE(huge);
  // The limit of 33554432 bytes is 32 × 1024 × 1024; the file has 200 × 1024 × 1024 = 209715200.
  EXPECT_NE(huge.error().find("文件超过 33554432 字节的上限"), std::string::npos) << huge.error();
}

// A change whose file the reader would refuse (and so disable every later write) is not made:
// a book of exactly the bound is written and read back, one byte more is refused with the
// file as it was.
TEST_F(AddressBookFile, AChangePastTheReadersBoundIsRefused) {
  write(file_text(B, {entry(A, "a"), entry(B, "b")}));
  // This first rename makes the operation rewrite the compact seed in its own layout, with a
  // one-byte note. Only then does the file size tell how much the rest of the book takes.
  ASSERT_TRUE(ap::at::rename(path, B, "x"));
  // Everything except the one-byte note is overhead. If the file had 400 bytes, the overhead would
  // be 399 and the largest note 33554432 − 399 = 33554033 bytes. The letter n needs no escaping,
  // so one character adds exactly one byte.
  const std::size_t largest = file_io::kAddressBookMaxBytes - (bytes().size() - 1);
  ASSERT_TRUE(ap::at::rename(path, B, std::string(largest, 'n')));
  EXPECT_EQ(std::filesystem::file_size(path), file_io::kAddressBookMaxBytes);
  const std::string written = bytes();
  // One more character makes 33554433 bytes, the figure the message must give.
  auto refused = ap::at::rename(path, B, std::string(largest + 1, 'n'));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("地址簿存储故障：地址簿未保存（" + path.string() +
                                          "）：内容 33554433 字节，超过文件 33554432 字节的上限"))
      << refused.error();
  EXPECT_EQ(bytes(), written);
  auto book = ap::load_checked_from(path);
  ASSERT_TRUE(book) << book.error();
  // Renaming does not reorder, so B is still the second entry.
  EXPECT_EQ(book->addresses[1].note.size(), largest);
}

TEST_F(AddressBookFile, LoadWithWarningShowsTheBuiltInBookAndTheMessage) {
  testkit::TempDir home{"qm-address-home"};
  // The variable must be set before the paths are asked for, since current() builds on it;
  // otherwise the test would touch the real configuration folder.
  testkit::ScopedEnv local{"LOCALAPPDATA", home.path().c_str()};
  testkit::write_file(ap::AddressPaths::current(), file_text(A, {entry(A, "")}, 2));
  // There is no error result here: the caller gets a usable book in either case, and the text
  // explains why it is not the user's own.
  auto [book, warning] = ap::load_with_warning();
  EXPECT_EQ(book.selected, kBuiltinFirst);
  ASSERT_TRUE(warning);
  EXPECT_NE(warning->find("文件版本为 2"), std::string::npos);
  EXPECT_EQ(ap::load().selected, kBuiltinFirst);
  EXPECT_EQ(ap::AddressPaths::current(), home.path() / "quillmarch" / "smart_money" / "smart_money_addresses.json");
}

TEST_F(AddressBookFile, FavouritesMovesAndDropsKeepTheirRuns) {
  // A and B take the flags while C and D stay plain, so the favourites form one run at the front.
  auto seed = [&](bool a_fav, bool b_fav) {
    write(file_text(A, {entry(A, "a", a_fav), entry(B, "b", b_fav), entry(C, "c"), entry(D, "d")}));
  };
  struct Case {
    const char* name;
    bool favs;
    // The operation is stored as a callable because it must run after the file has been seeded,
    // not while the table is built.
    std::function<std::expected<ap::AddressBook, std::string>()> op;
    std::vector<std::string> want;
  };
  // A toggled entry goes to the front of its new run: favouring C gives C A B D, unfavouring A
  // gives B A C D. A move stops at the edge of the run and swaps places, so A with a huge step
  // gives D B C A. A drop takes the target's place and shifts those between: A onto C gives B C A
  // D. Dropping across the two runs changes nothing.
  const std::vector<Case> cases = {
      {"favour C", true, [&] { return ap::at::toggle_favorite(path, C); }, {C, A, B, D}},
      {"unfavour A", true, [&] { return ap::at::toggle_favorite(path, A); }, {B, A, C, D}},
      {"last favourite down", true, [&] { return ap::at::move_address(path, B, 1); }, {A, B, C, D}},
      {"plain up stops at favourites", true, [&] { return ap::at::move_address(path, C, -5); }, {A, B, C, D}},
      {"plain down", true, [&] { return ap::at::move_address(path, C, 1); }, {A, B, D, C}},
      {"huge step", false, [&] { return ap::at::move_address(path, A, INT64_MAX); }, {D, B, C, A}},
      {"tiny step", false, [&] { return ap::at::move_address(path, D, INT64_MIN); }, {D, B, C, A}},
      {"favourite onto plain", true, [&] { return ap::at::drop_address(path, A, D); }, {A, B, C, D}},
      {"drop down", false, [&] { return ap::at::drop_address(path, A, C); }, {B, C, A, D}},
      {"drop up", false, [&] { return ap::at::drop_address(path, D, B); }, {A, D, B, C}},
  };
  for (const auto& c : cases) {
    // Seeding again for each case keeps one result from becoming the next one's start.
    seed(c.favs, c.favs);
    auto r = c.op();
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(order(*r), c.want) << c.name;
    EXPECT_EQ(order(*ap::load_checked_from(path)), c.want) << c.name;  // rewritten even when unchanged
    // The selection is held by address, so reordering does not move it.
    EXPECT_EQ(r->selected, A) << c.name;
  }
}

TEST_F(AddressBookFile, OperationsOnMissingWalletsAndInvalidInputs) {
  write(file_text(A, {entry(A, "a"), entry(B, "b")}));
  const std::string before = bytes();
  EXPECT_EQ(ap::at::select_existing(path, C).error(), "该地址已不在聪明钱地址簿中，请刷新后重试");
  EXPECT_EQ(ap::at::toggle_favorite(path, C).error(), "该地址已被其他面板删除，请刷新后重试");
  EXPECT_EQ(ap::at::rename(path, C, "x").error(), "该地址已被其他面板删除，请刷新后重试");
  // A is in the book and C is not, so the message has to speak of the drop target, not of the
  // wallet being dragged.
  EXPECT_EQ(ap::at::drop_address(path, A, C).error(), "拖放目标已被其他面板删除，请刷新后重试");
  EXPECT_EQ(ap::at::move_address(path, "0xzz", 1).error(), "地址格式应为 42 位 0x 十六进制地址");
  // The address is valid and new, so the blank run identifier alone causes the refusal: it is
  // trimmed before the check.
  EXPECT_EQ(ap::at::import_discovery_and_select(path, C, "", "  ", 1).error(),
            "发现结果缺少 analysis_run_id，请重新搜索后再导入");
  // None of the refused operations saved; even a rewrite with equal content would show, because
  // the seed is compact.
  EXPECT_EQ(bytes(), before);
  // The prefix may be 0X as well; blanks and tabs around the address are removed before its form
  // is checked.
  EXPECT_EQ(*ap::normalized_valid_address(" 0X" + std::string(40, 'F') + "\t"), "0x" + std::string(40, 'f'));
}

TEST_F(AddressBookFile, SelectAddRenameAndDelete) {
  write(file_text(B, {entry(A, "a", true), entry(B, "b")}));
  auto sel = ap::at::select_existing(path, "0x" + std::string(40, 'A'));
  ASSERT_TRUE(sel);
  EXPECT_EQ(sel->selected, A);
  // A new wallet goes to the end of the list and becomes the selection.
  auto added = ap::at::add_or_update_and_select(path, SmartAddress::make(C, ""));
  ASSERT_TRUE(added);
  EXPECT_EQ(order(*added), (std::vector{A, B, C}));
  EXPECT_EQ(added->selected, C);
  // An existing favourite keeps its flag; a discovery entry becomes personal.
  ASSERT_TRUE(ap::at::import_discovery_and_select(path, A, "x", "run", 5));
  // Adding keeps the spaces of the note, whereas the import operations trim theirs.
  auto updated = ap::at::add_or_update_and_select(path, SmartAddress::make(A, " kept as given "));
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->addresses[0].note, " kept as given ");
  EXPECT_TRUE(updated->addresses[0].favorite);
  EXPECT_EQ(updated->addresses[0].origin, ap::SmartAddressOrigin::Personal);
  EXPECT_FALSE(updated->addresses[0].pinned_analysis_run_id);
  EXPECT_EQ(ap::at::rename(path, B, "")->addresses[1].note, "");

  auto deleted = ap::at::delete_address(path, A);  // the selected entry: the first remaining one follows
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->selected, B);
  // C is selected first so that the next deletion removes an entry that is not the selection.
  ASSERT_TRUE(ap::at::select_existing(path, C));
  EXPECT_EQ(ap::at::delete_address(path, B)->selected, C);               // not selected: the selection stays
  // Deleting an unknown wallet succeeds and returns the book unchanged, unlike renaming or
  // toggling one, which is an error.
  EXPECT_EQ(order(*ap::at::delete_address(path, D)), (std::vector{C}));  // unknown: no change
  // C is the last entry. Removing it would leave an empty list, which the reader refuses.
  EXPECT_EQ(ap::at::delete_address(path, C).error(), "至少保留一个聪明钱地址");
}

TEST_F(AddressBookFile, ImportsNameTheirEntriesAndKeepNotesTheUserGave) {
  write(file_text(
      A, {entry(A, "a"), entry(B, ""), entry(C, "c"), entry(D, "d"), entry("0x" + std::string(40, '1'), "e")}));
  const std::string F = "0x" + std::string(40, '2');
  auto fresh = ap::at::import_and_select(path, F, "  ");
  ASSERT_TRUE(fresh) << fresh.error();
  // A blank note is replaced by a numbered name: five entries are present, so the newcomer is
  // number 6.
  EXPECT_EQ(fresh->first.note, "聪明钱 6");
  EXPECT_EQ(fresh->second.selected, F);
  EXPECT_EQ(ap::at::import_and_select(path, A, "other")->first.note, "a");
  // B had no note, so the given one is taken, trimmed.
  EXPECT_EQ(ap::at::import_and_select(path, B, " named ")->first.note, "named");

  auto disc = ap::at::import_discovery_and_select(path, C, "whale", "run-9", 9);
  ASSERT_TRUE(disc);
  EXPECT_EQ(disc->first.note, "c");  // a personal entry with a note keeps it
  EXPECT_EQ(disc->first.origin, ap::SmartAddressOrigin::Discovery);
  EXPECT_EQ(disc->first.pinned_analysis_run_id, "run-9");
  // The policy must pin both the run and its time, so the wallet is shown from the analysis it was
  // found in.
  EXPECT_EQ(*disc->first.snapshot_policy(),
            (quillmarch::smart_money::data::SnapshotPolicy{
                quillmarch::smart_money::data::SnapshotPolicy::PinnedAnalysis{"run-9", 9}}));
  const std::string G = "0x" + std::string(40, '3');
  // The note is trimmed to A, which clashes with the existing note a because case is ignored, so
  // it gets the suffix.
  EXPECT_EQ(ap::at::import_discovery_and_select(path, G, " A ", "r", 1)->first.note, "A_new");
}

TEST(AddressBookNotes, UniqueDiscoveryNoteCountsUpAndIgnoresTheWalletItself) {
  std::vector<SmartAddress> entries = {SmartAddress::make(A, " Alpha"), SmartAddress::make(B, "alpha_NEW")};
  // Alpha is taken by the first entry once trimmed, and Alpha_new by the second once case is
  // ignored, so counting starts at 2.
  EXPECT_EQ(ap::unique_discovery_note(entries, "Alpha", 1), "Alpha_new_2");
  EXPECT_EQ(ap::unique_discovery_note(entries, " ", 4), "聪明钱 4");
  // The last argument names the wallet being noted. It matches A despite its case, so that
  // wallet's own Alpha does not count as taken.
  EXPECT_EQ(ap::unique_discovery_note(entries, "Alpha", 1, "0x" + std::string(40, 'A')), "Alpha");
}

}  // namespace
