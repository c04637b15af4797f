/*
 * Drives the settings store through its real file: a test plants bytes at config.json or beside
 * it, calls an accessor, then compares the returned value, the bytes on disk, the copy set aside
 * as config.json.bad and the log. The first accessor after a reset loads the file, so planting
 * belongs between the reset and the first read. Setters change the document in memory and save the
 * whole of it, which is why some tests call an unrelated setter just to force a write. Tests that
 * need no store call parse, to_json and the normalizing helpers directly.
 */
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include <sys/stat.h>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <file_io/bounds.hpp>
#include <json_io/parse.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/logging.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace fs = std::filesystem;
namespace cfg = quillmarch::config;

using testkit::read_file;

using testkit::write_file;

// A fresh configuration directory under LOCALAPPDATA, a fresh store, and logging into the
// temporary directory so that tests can read what was logged.
class ConfigTest : public ::testing::Test {
 protected:
  // The variable must be set before an accessor runs, because the configuration directory is
  // looked up from it. The store outlives a single fixture, so the reset drops whatever document
  // an earlier test loaded.
  void SetUp() override {
    ::setenv("LOCALAPPDATA", tmp_.path().c_str(), 1);
    cfg::detail::reset_store_for_tests();
    guard_.emplace(quillmarch::logging::init_at(tmp_ / "logs", tmp_ / "crash.log", std::nullopt));
  }
  void TearDown() override { cfg::detail::reset_store_for_tests(); }
  fs::path dir() const { return tmp_.path() / "quillmarch"; }
  fs::path file() const { return dir() / "config.json"; }
  // Everything logged so far (ends the writer first).
  std::string logged() {
    // Nothing starts the writer again within the test, so call this last and keep the result in a
    // variable when several searches are needed.
    guard_.reset();
    std::string all;
    // The iteration order of a directory is unspecified; search the result for single lines and
    // don't rely on the order of text from different files.
    for (const auto& e : fs::directory_iterator(tmp_ / "logs")) all += read_file(e.path());
    return all;
  }
  testkit::TempDir tmp_;
  // Declared after tmp_ and therefore destroyed before it: the writer ends while its directory
  // still exists.
  std::optional<quillmarch::logging::WriterGuard> guard_;
};

// The first accessor creates the file even though nothing was set. The comparison is byte for
// byte, so indentation, the explicit null and the missing final newline are all part of the
// expected form.
TEST_F(ConfigTest, FirstStartWritesTheDefaultDocumentOwnerOnly) {
  EXPECT_EQ(cfg::skin_id(), std::nullopt);
  EXPECT_EQ(read_file(file()), "{\n  \"version\": 1,\n  \"trade_retention_days\": null\n}");
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A leftover temporary file would mean that the save did not finish with its rename.
  EXPECT_FALSE(fs::exists(dir() / "config.json.tmp"));
  EXPECT_EQ(logged().find("已从 legacy 文件迁移配置"), std::string::npos);
}

// Damage to the document as a whole, as opposed to one bad setting: no usable version, a repeated
// named key, or text that does not parse to the end. Each case must leave the exact input in
// config.json.bad and a default document in its place.
TEST_F(ConfigTest, MalformedFilesAreMovedAsideAndRebuilt) {
  const char* cases[] = {
      "{}",                                              // no version
      R"({"version":1,"favorites":[],"favorites":[]})",  // duplicate named key
      R"({"version":-1})",
      R"({"version":1.5})",
      R"({"version":4294967296})",  // written back unchanged, so it must fit
      R"({"version":1e400})",
      R"({"version":1,"skin":"a",})",  // not JSON from here on
      "1e400",
      "not json",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    // Without the reset the document loaded for the previous row would still be in memory and the
    // new text would never be read. The .bad file of the previous row is simply replaced.
    cfg::detail::reset_store_for_tests();
    write_file(file(), text);
    (void)cfg::favorites();
    EXPECT_EQ(read_file(dir() / "config.json.bad"), text);
    EXPECT_EQ(read_file(file()), "{\n  \"version\": 1,\n  \"trade_retention_days\": null\n}");
    struct stat st {};
    ASSERT_EQ(::stat((dir() / "config.json.bad").c_str(), &st), 0);
    // The set-aside copy holds the same private settings as the original, so it must be readable
    // by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  const std::string log = logged();
  EXPECT_NE(
      log.find(" WARN quillmarch::config: config.json 损坏，改名 .bad 保留现场后重建 error=missing field `version`"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("duplicate field `favorites`"), std::string::npos);
  // Numbers such as 1e400 are valid JSON text but exceed the largest double, so they are reported
  // as out of range and not as a syntax error.
  EXPECT_NE(log.find("error=number out of range"), std::string::npos) << log;
}

// One value that cannot be read costs that one setting: it takes its default, every other
// setting keeps its value, and the file stays where it is.
TEST_F(ConfigTest, AValueThatCannotBeReadLeavesOnlyItsSettingAtTheDefault) {
  // The settings of the file, one of each kind; each row spoils one.
  const std::vector<std::pair<std::string, std::string>> good = {
      {"version", "3"},
      {"skin", R"("dark")"},
      {"favorites", R"(["BTC","ETH"])"},
      {"sound_enabled", "true"},
      {"sound_volume", "40"},
      {"top_market_symbols", R"(["BTC","ETH"])"},
      {"address_bar_visibility", R"({"clock":false})"},
      {"tape_levels", "[1,2,3,4]"},
      {"market_col_widths", R"({"mark":80,"name":120})"},
      {"funding_rate_display", R"("annualized")"},
      {"depth_retention_days", "9"},
      {"trade_retention_days", "7"},
      {"ai_gate", R"({"max_usd":100})"},
  };
  // kind labels the row in failure output, key names the setting to spoil, and value is the raw
  // JSON text put in place of the good one. Every key must also occur in the good list, or the
  // document would come out unspoiled.
  struct Row {
    const char* kind;
    std::string key;
    std::string value;
  };
  const Row rows[] = {
      {"number beyond double, in a map", "market_col_widths", R"({"mark":1e400,"name":120})"},
      {"number beyond double, in a list", "tape_levels", "[1,2,-1e400,4]"},
      {"number of another type", "market_col_widths", R"({"mark":"wide"})"},
      {"integer beyond 64 bits", "sound_volume", "123456789012345678901234567890"},
      {"integer beyond double", "depth_retention_days", "1e400"},
      {"negative integer", "trade_retention_days", "-1"},
      {"fractional integer", "sound_volume", "1.5"},
      {"list of another type", "favorites", R"("BTC")"},
      {"list that may not be null", "favorites", "null"},
      {"list of the wrong length", "top_market_symbols", R"(["BTC"])"},
      {"list of numbers past the range", "tape_levels", "[1,2,3,4,5]"},
      {"map of another type", "address_bar_visibility", "[true]"},
      {"map whose flag is not a boolean", "address_bar_visibility", R"({"clock":0})"},
      {"text of another type", "skin", "5"},
      {"text naming no mode", "funding_rate_display", R"("daily")"},
      {"boolean of another type", "sound_enabled", R"("yes")"},
      {"unnamed setting beyond double", "ai_gate", R"({"max_usd":1e400})"},
  };
  // Builds the file text from the good settings, with one of them replaced by *spoiled_value, or
  // left out altogether when the pointer is null. For the key skin and the value 5 the skin line
  // becomes "skin": 5 and the other twelve lines stay as they are.
  const auto document = [&](const std::string& spoiled_key, const std::string* spoiled_value) {
    std::string text = "{";
    for (const auto& [key, value] : good) {
      if (key == spoiled_key && !spoiled_value) continue;
      // The text starts as a lone brace, so a size above 1 means that a member was already
      // written. Testing the size and not the loop position keeps the commas right when the first
      // setting is the one left out.
      if (text.size() > 1) text += ",\n ";
      text += "\"" + key + "\": " + (key == spoiled_key ? *spoiled_value : value);
    }
    return text + "}";
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    // What the file would give without that setting at all.
    auto expected = cfg::parse(document(row.key, nullptr));
    ASSERT_TRUE(expected) << expected.error();

    const std::string text = document(row.key, &row.value);
    std::vector<cfg::UnreadableSetting> unreadable;
    auto parsed = cfg::parse(text, &unreadable);
    ASSERT_TRUE(parsed) << parsed.error();
    // Comparing with the document that lacks the key proves two things at once: the spoiled
    // setting has its default, and no other setting was disturbed.
    EXPECT_EQ(cfg::to_json(*parsed), cfg::to_json(*expected));
    // Exactly one report, under the outer key: a bad number inside market_col_widths or ai_gate is
    // charged to that setting as a whole.
    ASSERT_EQ(unreadable.size(), 1u);
    EXPECT_EQ(unreadable[0].key, row.key);

    // The store keeps the file as it is and loads the same document.
    cfg::detail::reset_store_for_tests();
    // Planted after the reset, so that read_doc below loads this text through the store and not
    // just through parse.
    write_file(file(), text);
    EXPECT_EQ(cfg::to_json(cfg::read_doc()), cfg::to_json(*expected));
    EXPECT_EQ(read_file(file()), text);
    EXPECT_FALSE(fs::exists(dir() / "config.json.bad"));
  }
  const std::string log = logged();
  EXPECT_NE(log.find("config.json 中的设置无法读取，改用默认值 key=sound_volume error=invalid type: floating point"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("key=market_col_widths error=number out of range"), std::string::npos) << log;
  // Absent from the whole log, so none of the rows led to a file being moved aside.
  EXPECT_EQ(log.find("改名 .bad"), std::string::npos) << log;
}

// The bytes 0xFF and 0xFE can't occur in UTF-8, so the file is not valid text even though its JSON
// structure is complete. The copy must hold the bytes unaltered, with no replacement characters.
TEST_F(ConfigTest, UnreadableFileIsKeptAsideBeforeRebuilding) {
  const std::string bytes = "{\"version\":1,\"skin\":\"\xff\xfe\"}";
  write_file(file(), bytes);
  (void)cfg::skin_id();
  EXPECT_EQ(read_file(dir() / "config.json.bad"), bytes);
  EXPECT_EQ(read_file(file()), "{\n  \"version\": 1,\n  \"trade_retention_days\": null\n}");
}

// A FIFO (no writer ever comes), a link to a device that never ends, or a file far larger than
// any settings file at config.json: the load neither waits nor reads it whole, and the thing is
// kept aside as for any file that cannot be read.
TEST_F(ConfigTest, AFifoADeviceOrAHugeFileAtTheSettingsPathIsKeptAsideUnread) {
  // make creates the object at the given path; its lambdas capture nothing, which lets them
  // convert to a plain function pointer. kept_type is the file type that config.json.bad must have
  // afterwards, showing that the object itself was renamed and not a copy of its content.
  struct Case {
    const char* name;
    void (*make)(const fs::path& at);
    mode_t kept_type;
  };
  const Case cases[] = {
      {"FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, S_IFIFO},
      {"link to /dev/zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }, S_IFLNK},
      {"over the bound",
       [](const fs::path& at) {
         // The skin alone is 4194305 characters, one more than the bound of 4194304 bytes, so the
         // file is too large whatever the surrounding JSON adds. It is otherwise well formed,
         // which leaves its size as the only reason to refuse it.
         write_file(at, R"({"version":1,"skin":")" + std::string((4u << 20) + 1, 'x') + "\"}");
       },
       S_IFREG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cfg::detail::reset_store_for_tests();
    // Both names are cleared because the previous case left an odd object at .bad and a rebuilt
    // file at config.json; mkfifo and create_symlink fail on a name that is taken. Removing a link
    // removes the link, not the device behind it.
    fs::remove(dir() / "config.json.bad");
    fs::remove(file());
    // In the first case no accessor has run yet, so the directory may not exist, and neither
    // mkfifo nor create_symlink makes parent directories.
    fs::create_directories(dir());
    c.make(file());
    EXPECT_EQ(cfg::skin_id(), std::nullopt);
    struct stat st {};
    // lstat looks at the name itself. With stat the link case would report the character device it
    // points to.
    ASSERT_EQ(::lstat((dir() / "config.json.bad").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.kept_type);
    EXPECT_EQ(read_file(file()), "{\n  \"version\": 1,\n  \"trade_retention_days\": null\n}");
  }
  const std::string log = logged();
  // The FIFO and the device link are refused for not being regular files; the large file is
  // refused for its size, with a message of its own.
  EXPECT_NE(log.find("config.json 无法读取，改名 .bad 保留后重建 error=不是普通文件"), std::string::npos) << log;
  EXPECT_NE(log.find("error=文件超过 4194304 字节的上限"), std::string::npos) << log;
}

// What stands in config.json's place when it is moved aside keeps its mode unless it is the
// regular file itself: a link's target elsewhere and a directory are never chmodded.
TEST_F(ConfigTest, MovingAsideChangesTheModeOfNothingButTheFileItself) {
  const fs::path outside = tmp_.path() / "outside.txt";
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const std::vector<Case> cases = {{"link to a damaged file elsewhere",
                                    [&] {
                                      // The mode is set explicitly so that it doesn't depend on
                                      // the umask. 0644 differs from the 0600 given to a regular
                                      // file set aside, so a chmod that followed the link would
                                      // show.
                                      write_file(outside, "not json");
                                      ::chmod(outside.c_str(), 0644);
                                      fs::create_symlink(outside, file());
                                    }},
                                   {"link to an unreadable file elsewhere",
                                    [&] {
                                      // A single 0xFF byte is not UTF-8, which takes the
                                      // unreadable path where the case above takes the damaged
                                      // one.
                                      write_file(outside, "\xff");
                                      ::chmod(outside.c_str(), 0644);
                                      fs::create_symlink(outside, file());
                                    }},
                                   {"directory", [&] {
                                      fs::create_directories(file());
                                      ::chmod(file().c_str(), 0755);
                                    }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all deletes links without following them, so the target outside the directory needs
    // its own removal. That removal also matters for the directory case, where the absence of the
    // target skips the check on it.
    fs::remove_all(dir());
    fs::remove(outside);
    fs::create_directories(dir());
    cfg::detail::reset_store_for_tests();
    c.plant();
    (void)cfg::favorites();
    struct stat st {};
    ASSERT_EQ(::lstat((dir() / "config.json.bad").c_str(), &st), 0);
    // In the link cases .bad is itself a link, so only the directory case enters here; the link
    // cases are judged by the mode of their target below.
    if (S_ISDIR(st.st_mode)) {
      EXPECT_EQ(st.st_mode & 0777, 0755u);
    }
    if (fs::exists(outside)) {
      ASSERT_EQ(::stat(outside.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0644u);
    }
    // Writing the new file must replace the name config.json. Had it gone through the link, the
    // target would hold the defaults instead.
    EXPECT_EQ(read_file(file()), "{\n  \"version\": 1,\n  \"trade_retention_days\": null\n}");
  }
}

// A damaged or unreadable file whose ".bad" name is taken by a directory stays where it is and
// is never overwritten during the run; the log says so.
TEST_F(ConfigTest, FileThatCannotBeMovedAsideIsNeverOverwritten) {
  const std::pair<const char*, std::string> cases[] = {{"damaged", "not json"},
                                                       {"unreadable", "{\"version\":1,\"skin\":\"\xff\"}"}};
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    cfg::detail::reset_store_for_tests();
    fs::remove_all(dir());
    // A regular file can't be renamed over a directory, and the entry inside keeps a plain remove
    // from clearing the way.
    fs::create_directories(dir() / "config.json.bad" / "inside");
    write_file(file(), text);
    (void)cfg::favorites();
    // A setter normally saves. Here the original was never secured, so the save has to be
    // withheld, or the only copy of the user's text would be lost.
    cfg::set_skin_id("dark");
    EXPECT_EQ(read_file(file()), text);
    EXPECT_TRUE(fs::is_directory(dir() / "config.json.bad"));
  }
  const std::string log = logged();
  EXPECT_NE(log.find("config.json 损坏，改名 .bad 失败，本次运行不写回 error="), std::string::npos) << log;
  EXPECT_NE(log.find("config.json 无法读取，本次运行不写回"), std::string::npos) << log;
  // The messages for a successful move, damaged and unreadable alike, both contain this piece, so
  // one search rules out both.
  EXPECT_EQ(log.find("改名 .bad 保留"), std::string::npos) << log;
}

// The named settings are written in a fixed order, with unknown keys after them: zz stands first
// in the input and last in the output. Inside zz the member order b, a is kept, since sorting
// would alter data the program doesn't understand.
TEST_F(ConfigTest, UnknownKeysAndVersionRoundTripInOrder) {
  write_file(file(), R"({"zz":[1,{"b":2.5,"a":null}],"version":3,"skin":"tidal","trade_retention_days":0})");
  EXPECT_EQ(cfg::skin_id(), "tidal");
  // The accessor raises 0 to 1, but the document keeps the raw 0, which is what the save below
  // writes back.
  EXPECT_EQ(cfg::trade_retention_days(), 1u);
  cfg::set_ai_fast(true);
  EXPECT_EQ(read_file(file()),
            "{\n"
            "  \"version\": 3,\n"
            "  \"skin\": \"tidal\",\n"
            "  \"ai_fast\": true,\n"
            "  \"trade_retention_days\": 0,\n"
            "  \"zz\": [\n"
            "    1,\n"
            "    {\n"
            "      \"b\": 2.5,\n"
            "      \"a\": null\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST_F(ConfigTest, VisibilityAndFundingModeWrittenOnlyWhenNotDefault) {
  write_file(file(),
             R"({"version":1,"address_bar_visibility":{"clock":false,"bogus":1},"funding_rate_display":"periodic"})");
  auto v = cfg::address_bar_visibility();
  // Flags start as true and the file changes just the ones it names. clock is index 4; the unknown
  // name bogus affects no flag.
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(v.flags[i], i != 4) << i;
  // The value false is not what matters here; the call makes the store write its document.
  cfg::set_ai_fast(false);
  std::string text = read_file(file());
  // The file said periodic, which is the default mode, so the key vanishes on the first save.
  EXPECT_EQ(text.find("funding_rate_display"), std::string::npos);
  auto parsed = json_io::parse_value(text);
  ASSERT_TRUE(parsed);
  // As soon as one flag differs from its default, the map is written with all 16 names, including
  // those the input lacked, and bogus is gone.
  EXPECT_EQ(parsed->at("address_bar_visibility").as_object().size(), 16u);
  EXPECT_EQ(parsed->at("address_bar_visibility").at("pin"), boost::json::value(true));
  EXPECT_TRUE(cfg::toggle_funding_rate_display());
  EXPECT_NE(read_file(file()).find("\"funding_rate_display\": \"annualized\""), std::string::npos);
  // The toggle returns the new state: item 0 goes from true to false and back, then item 4, which
  // the file had turned off, becomes true. With all flags at their default the map is left out
  // again.
  EXPECT_FALSE(cfg::toggle_address_bar_item(0));
  EXPECT_TRUE(cfg::toggle_address_bar_item(0));
  EXPECT_TRUE(cfg::toggle_address_bar_item(4));
  EXPECT_EQ(read_file(file()).find("address_bar_visibility"), std::string::npos);  // all true again
}

// Without a config.json, the first load builds the document from the older text files. Favorites
// are trimmed, blank lines and repeats dropped and the rest sorted, so the four lines ETH, blank,
// BTC, ETH give BTC, ETH. The skin name is trimmed and mapped to a current id; the address keeps
// its letter case.
TEST_F(ConfigTest, LegacyFilesAreImported) {
  write_file(dir() / "favorites.txt", "ETH\n\n BTC\r\nETH");
  write_file(dir() / "skin.txt", "  binance-light \n");
  write_file(dir() / "account.txt", "0xABCDEF0123456789abcdef0123456789ABCDEF01\n");
  EXPECT_EQ(cfg::favorites(), (std::vector<std::string>{"BTC", "ETH"}));
  EXPECT_EQ(cfg::skin_id(), "tidal-light");
  EXPECT_EQ(cfg::watch_address(), "0xABCDEF0123456789abcdef0123456789ABCDEF01");
  EXPECT_EQ(read_file(dir() / "favorites.txt"), "ETH\n\n BTC\r\nETH");  // never changed
  const std::string log = logged();
  EXPECT_NE(log.find("已从 legacy 文件迁移配置"), std::string::npos);
  EXPECT_NE(log.find("favorites=2"), std::string::npos);
  EXPECT_EQ(log.find("0xABCDEF"), std::string::npos);  // the address itself is not logged
}

TEST_F(ConfigTest, ShortAccountAddressIsIgnored) {
  // 39 hex digits after the prefix, one short of the 40 an address needs.
  write_file(dir() / "account.txt", "0xabcdef0123456789abcdef0123456789abcdef0");
  EXPECT_EQ(cfg::watch_address(), std::nullopt);
}

// LOCALAPPDATA wins over HOME, HOME leads to .config below it, and with neither set the path still
// ends in quillmarch.
TEST_F(ConfigTest, DirectoryChoice) {
  const char* old_home = std::getenv("HOME");
  // Copied at once, because the text getenv returns may be changed by the setenv and unsetenv
  // calls that follow. old_home is used afterwards just to tell whether HOME was set.
  std::string saved = old_home ? old_home : "";
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(cfg::config_dir(), tmp_.path() / "quillmarch");
  ::unsetenv("LOCALAPPDATA");
  EXPECT_EQ(cfg::config_dir(), fs::path("/home/someone/.config/quillmarch"));
  ::unsetenv("HOME");
  EXPECT_EQ(cfg::config_dir().filename(), "quillmarch");
  // If HOME was unset at the start, the unsetenv above has already put that state back. The
  // environment belongs to the whole process, so later tests would see anything left changed.
  if (old_home) ::setenv("HOME", saved.c_str(), 1);
  ::setenv("LOCALAPPDATA", tmp_.path().c_str(), 1);
}

// The writer never writes a file its reader would set aside: a document of exactly the bound
// is written and read back by the next start; one byte more is refused, and the document and
// the file stay as they were.
TEST_F(ConfigTest, AChangeThatWouldPassTheFileBoundIsRefused) {
  cfg::ConfigDoc probe = cfg::read_doc();
  probe.skin = "x";
  // The probe holds one skin character, so size minus 1 is the cost of everything else, and each
  // further s adds one byte. The default document with skin x takes 65 bytes, which leaves 4194304
  // - 64 = 4194240 characters.
  const std::size_t largest = file_io::kSettingsMaxBytes - (cfg::to_json(probe).size() - 1);
  ASSERT_TRUE(cfg::modify([&](cfg::ConfigDoc& d) { d.skin = std::string(largest, 's'); }));
  EXPECT_EQ(fs::file_size(file()), file_io::kSettingsMaxBytes);
  const std::string written = read_file(file());
  // One more character gives 4194305 bytes. modify reports the refusal, and the checks below show
  // that the document in memory was not changed either.
  EXPECT_FALSE(cfg::modify([&](cfg::ConfigDoc& d) { d.skin = std::string(largest + 1, 's'); }));
  EXPECT_EQ(cfg::read_doc().skin->size(), largest);
  EXPECT_EQ(read_file(file()), written);
  // The reset makes read_doc load from disk, which shows that the reader accepts a file of exactly
  // the bound.
  cfg::detail::reset_store_for_tests();
  EXPECT_EQ(cfg::read_doc().skin->size(), largest);
  EXPECT_FALSE(fs::exists(dir() / "config.json.bad"));
  EXPECT_NE(logged().find("config.json 超过文件上限，未保存 error=内容 4194305 字节，超过文件 4194304 字节的上限"),
            std::string::npos);
}

// The load comes first on purpose: a directory found at config.json during loading would be moved
// aside, and the save would then succeed.
TEST_F(ConfigTest, FailedSaveIsLoggedAndValueKeptInMemory) {
  (void)cfg::favorites();
  fs::remove(file());
  fs::create_directory(file());  // the rename over it fails
  cfg::set_clock_timezone("Asia/Tokyo");
  EXPECT_EQ(cfg::clock_timezone(), "Asia/Tokyo");
  EXPECT_NE(logged().find("config.json 保存失败"), std::string::npos);
}

// The setter trims and lowers the case before storing. A bad address is returned as an error
// quoting the input, with nothing saved. Reading is lenient: a number, or an address of 39 digits,
// counts as no address.
TEST_F(ConfigTest, TradingAddress) {
  const std::string upper = "  0xABCDEF0123456789ABCDEF0123456789ABCDEF01 ";
  ASSERT_TRUE(cfg::set_trading_address(upper).has_value());
  EXPECT_EQ(cfg::trading_address(), "0xabcdef0123456789abcdef0123456789abcdef01");
  const std::string before = read_file(file());
  auto r = cfg::set_trading_address("0x123");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "非法地址：0x123");
  EXPECT_EQ(read_file(file()), before);

  cfg::detail::reset_store_for_tests();
  write_file(file(),
             R"({"version":1,"trading_address":12,"builder_address":"0xabcdef0123456789abcdef0123456789abcdef0"})");
  EXPECT_EQ(cfg::trading_address(), std::nullopt);
  EXPECT_EQ(cfg::builder_address(), std::nullopt);
}

// Only a missing key means the default. A key that is present but unusable, such as ftp, an empty
// string or a number, disables updates and does not fall back. Surrounding blanks are dropped and
// OFF matches in either case.
TEST_F(ConfigTest, UpdateUrlSetting) {
  using K = cfg::UpdateUrlSetting::Kind;
  struct {
    const char* json;
    K kind;
    const char* url;
  } cases[] = {
      {R"({"version":1})", K::Default, ""},
      {R"({"version":1,"update_url":"  OFF "})", K::Disabled, ""},
      {R"({"version":1,"update_url":"ftp://x"})", K::Disabled, ""},
      {R"({"version":1,"update_url":""})", K::Disabled, ""},
      {R"({"version":1,"update_url":5})", K::Disabled, ""},
      {R"({"version":1,"update_url":" https://u.example/m.json "})", K::Custom, "https://u.example/m.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    cfg::detail::reset_store_for_tests();
    write_file(file(), c.json);
    EXPECT_EQ(cfg::update_url_setting(), (cfg::UpdateUrlSetting{c.kind, c.url}));
  }
}

// A symbol that is not allowed or repeats the other slot gives way to a default, BTC or ETH, so
// that the two always differ: ETH, ETH becomes ETH, BTC, while 123, SOL becomes BTC, SOL.
TEST_F(ConfigTest, PinnedMarkets) {
  using P = std::array<std::string, 2>;
  EXPECT_EQ(cfg::normalized_top_market_symbols(P{"ETH", "ETH"}), (P{"ETH", "BTC"}));
  EXPECT_EQ(cfg::normalized_top_market_symbols(P{"BTC", "BTC"}), (P{"BTC", "ETH"}));
  EXPECT_EQ(cfg::normalized_top_market_symbols(P{"#1", "spot:PURR"}), (P{"BTC", "ETH"}));
  EXPECT_EQ(cfg::normalized_top_market_symbols(P{"123", " SOL "}), (P{"BTC", "SOL"}));
  EXPECT_EQ(cfg::normalized_top_market_symbols(std::nullopt), (P{"BTC", "ETH"}));
  EXPECT_FALSE(cfg::is_top_market_symbol_allowed("@107"));
  EXPECT_TRUE(cfg::is_top_market_symbol_allowed("xyz:TSLA"));

  // Starting from BTC, ETH, putting BTC into slot 1 swaps the two. Merely normalizing BTC, BTC
  // would have given BTC, ETH and lost the user's choice.
  EXPECT_EQ(cfg::set_top_market_symbol(1, "BTC"), (P{"ETH", "BTC"}));
  EXPECT_EQ(cfg::top_market_symbols(), (P{"ETH", "BTC"}));
  const std::string before = read_file(file());
  // Slots are 0 and 1, so 2 is refused; 42 is refused as an all-digit symbol. Neither call may
  // touch the file.
  EXPECT_EQ(cfg::set_top_market_symbol(2, "SOL"), std::nullopt);
  EXPECT_EQ(cfg::set_top_market_symbol(0, " 42 "), std::nullopt);
  EXPECT_EQ(read_file(file()), before);
}

TEST_F(ConfigTest, MarketColumnsAndWidths) {
  write_file(file(), R"({"version":1,"market_columns":["funding","mark","funding_apr","mark"],
                   "watchlist_columns":["funding"],"market_col_widths":{"funding_apr":120,"funding":80}})");
  // The stored name funding reads as funding_1h, the second mark is dropped, and funding_apr comes
  // out ahead of mark although the file lists it later.
  EXPECT_EQ(cfg::market_columns(), (std::vector<std::string>{"funding_1h", "funding_apr", "mark"}));
  // The file has no market_visible_columns, so the value is derived from watchlist_columns, where
  // funding stands for both funding columns. Once the setter below has stored a list, that list
  // takes over.
  EXPECT_EQ(cfg::market_visible_columns(), (std::vector<std::string>{"funding_1h", "funding_apr"}));
  EXPECT_EQ(cfg::market_col_widths(), (std::map<std::string, float>{{"funding_1h", 80}, {"funding_apr", 120}}));
  cfg::set_market_visible_columns({"mark"});
  EXPECT_EQ(cfg::market_visible_columns(), (std::vector<std::string>{"mark"}));
  const std::string text = read_file(file());
  EXPECT_NE(text.find("\"watchlist_columns\""), std::string::npos);  // left untouched
  // Renaming happens on reading only: the width is still saved under funding, the name the file
  // used. Whole widths are written with a decimal part.
  EXPECT_NE(text.find("\"market_col_widths\": {\n    \"funding\": 80.0,\n    \"funding_apr\": 120.0\n  }"),
            std::string::npos)
      << text;
}

// One odd number must not cost the whole configuration: a width beyond f32's range counts as
// absent and the rest of the file stays as it was; nothing is moved aside.
TEST_F(ConfigTest, WidthsOutsideTheFloatRangeCountAsAbsent) {
  const std::string text =
      R"({"version": 1, "trade_retention_days": 9, "depth_record_coins": [], "market_col_widths": {"name": 1e39, "mark": 80}})";
  write_file(file(), text);
  EXPECT_EQ(cfg::market_col_widths(), (std::map<std::string, float>{{"mark", 80}}));
  EXPECT_EQ(cfg::trade_retention_days(), 9u);
  EXPECT_EQ(cfg::depth_record_coins(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(dir() / "config.json.bad"));
  EXPECT_EQ(read_file(file()), text);  // a read never saves

  cfg::set_ai_fast(true);
  auto saved = cfg::parse(read_file(file()));
  ASSERT_TRUE(saved) << saved.error();
  // The dropped width is gone for good after a save, since the document no longer holds it.
  EXPECT_EQ(saved->market_col_widths, (std::map<std::string, float>{{"mark", 80}}));
  EXPECT_EQ(saved->trade_retention_days, 9u);

  // Both signs, and the edge: the largest decimal that still rounds to a finite f32 is kept.
  auto parsed = cfg::parse(
      R"({"version":1,"market_col_widths":{"a":1e300,"b":-1e300,"c":3.4028236e38,"d":3.4028235e38,"e":-0.5}})");
  // The cut lies half a step above the largest float, near 3.40282357e38: c at 3.4028236e38 would
  // round to infinity and is dropped, d at 3.4028235e38 rounds down to the maximum. Negative
  // widths are not refused as such.
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->market_col_widths,
            (std::map<std::string, float>{{"d", std::numeric_limits<float>::max()}, {"e", -0.5f}}));
}

// Counts beyond 32 bits read as the largest count instead of setting the file aside; the
// negative and fractional ones stay refused (MalformedFilesAreMovedAsideAndRebuilt).
TEST_F(ConfigTest, CountsBeyond32BitsReadAsTheLargest) {
  write_file(file(), R"({"version":1,"skin":"tidal","sound_volume":4294967296,)"
                     R"("depth_retention_days":18446744073709551615,"trade_retention_days":5000000000})");
  EXPECT_EQ(cfg::skin_id(), "tidal");
  EXPECT_EQ(cfg::depth_retention_days(), 4294967295u);
  EXPECT_EQ(cfg::trade_retention_days(), 4294967295u);
  EXPECT_EQ(cfg::read_doc().sound_volume, 4294967295u);
  EXPECT_FALSE(fs::exists(dir() / "config.json.bad"));
}

// A non-finite width or level in memory is left out of the file rather than written as null,
// which the next start would refuse.
TEST_F(ConfigTest, NonFiniteValuesAreNeverWritten) {
  cfg::ConfigDoc d;
  d.market_col_widths = {{"mark", std::numeric_limits<float>::infinity()}, {"funding", 80}};
  d.tape_levels = std::array<double, 4>{1, 2, std::numeric_limits<double>::quiet_NaN(), 4};
  d.liq_levels = std::array<double, 4>{1, 2, 3, 4};
  const std::string text = cfg::to_json(d);
  EXPECT_EQ(text.find("null,"), std::string::npos) << text;  // trade_retention_days's null is the last member
  auto back = cfg::parse(text);
  ASSERT_TRUE(back) << back.error() << "\n" << text;
  EXPECT_EQ(back->market_col_widths, (std::map<std::string, float>{{"funding", 80}}));
  EXPECT_FALSE(back->tape_levels);
  EXPECT_EQ(back->liq_levels, d.liq_levels);
}

// Every setting written in its place, with the forms the file has always had: widths as
// 32-bit floats, a non-finite width left out of its map, and the extra keys after the named.
TEST(ConfigBytes, EverySettingIsWrittenInItsPlace) {
  // Each field gets a value that is written, so the comparison below pins the order of all keys,
  // the indentation and the number forms together. A new setting belongs both here and in the
  // expected text.
  cfg::ConfigDoc d;
  d.version = 2;
  d.skin = "tidal";
  d.favorites = {"BTC"};
  d.watch_address = "0xab";
  d.clock_timezone = "UTC";
  d.sound_enabled = false;
  d.sound_volume = 70;
  d.ai_reasoning_effort = "high";
  d.ai_fast = true;
  d.top_market_symbols = std::array<std::string, 2>{"BTC", "ETH"};
  d.address_bar_visibility.flags[1] = false;
  // Covers the number forms: whole values gain a decimal part, as in 1.0 and 100.0, and a very
  // large one is written as 1e20.
  d.tape_levels = std::array<double, 4>{1, 2.5, 100, 1e20};
  d.liq_levels = std::array<double, 4>{0.1, 2, 3, 4};
  // A list that is set but empty is written as [], which differs from one that is not set and is
  // left out.
  d.watchlist_columns = std::vector<std::string>{};
  d.market_visible_columns = std::vector<std::string>{"mark"};
  d.market_columns = {"name", "mark"};
  // 0.1f has to appear as 0.1. Widened to double before printing, it would read
  // 0.10000000149011612.
  d.market_col_widths = {{"mark", 0.1f}, {"name", std::numeric_limits<float>::quiet_NaN()}};
  d.funding_rate_display = cfg::FundingDisplayMode::Annualized;
  d.depth_record_coins = std::vector<std::string>{"SOL"};
  d.depth_retention_days = 3;
  d.trade_retention_days = 9;
  d.extra.set("ai_gate", json_io::JsonValue(boost::json::value(5)));
  std::string visibility;
  // Builds the expected map from the table of names, with a comma before every entry but the
  // first; index 1 is the flag turned off above.
  for (std::size_t i = 0; i < cfg::AddressBarVisibility::kCount; ++i)
    visibility += std::string(i ? ",\n" : "") + "    \"" + std::string(cfg::AddressBarVisibility::kNames[i]) +
                  "\": " + (i == 1 ? "false" : "true");
  EXPECT_EQ(cfg::to_json(d),
            "{\n"
            "  \"version\": 2,\n"
            "  \"skin\": \"tidal\",\n"
            "  \"favorites\": [\n    \"BTC\"\n  ],\n"
            "  \"watch_address\": \"0xab\",\n"
            "  \"clock_timezone\": \"UTC\",\n"
            "  \"sound_enabled\": false,\n"
            "  \"sound_volume\": 70,\n"
            "  \"ai_reasoning_effort\": \"high\",\n"
            "  \"ai_fast\": true,\n"
            "  \"top_market_symbols\": [\n    \"BTC\",\n    \"ETH\"\n  ],\n"
            "  \"address_bar_visibility\": {\n" +
                visibility +
                "\n  },\n"
                "  \"tape_levels\": [\n    1.0,\n    2.5,\n    100.0,\n    1e20\n  ],\n"
                "  \"liq_levels\": [\n    0.1,\n    2.0,\n    3.0,\n    4.0\n  ],\n"
                "  \"watchlist_columns\": [],\n"
                "  \"market_visible_columns\": [\n    \"mark\"\n  ],\n"
                "  \"market_columns\": [\n    \"name\",\n    \"mark\"\n  ],\n"
                "  \"market_col_widths\": {\n    \"mark\": 0.1\n  },\n"
                "  \"funding_rate_display\": \"annualized\",\n"
                "  \"depth_record_coins\": [\n    \"SOL\"\n  ],\n"
                "  \"depth_retention_days\": 3,\n"
                "  \"trade_retention_days\": 9,\n"
                "  \"ai_gate\": 5\n"
                "}");
  // Levels holding a non-finite value and a map of only non-finite widths: the levels are left
  // out, the map is still written, empty.
  cfg::ConfigDoc e;
  e.tape_levels = std::array<double, 4>{1, 2, std::numeric_limits<double>::infinity(), 4};
  e.market_col_widths = {{"mark", std::numeric_limits<float>::infinity()}};
  EXPECT_EQ(cfg::to_json(e), "{\n  \"version\": 1,\n  \"market_col_widths\": {},\n  \"trade_retention_days\": null\n}");
}

TEST_F(ConfigTest, FundingModeReadsTheOneKeyObjectForm) {
  // The mode may also be an object whose single key names it. It is accepted as annualized, so the
  // first toggle goes to periodic and returns false.
  write_file(file(), R"({"version":1,"funding_rate_display":{"annualized":null}})");
  EXPECT_EQ(cfg::funding_rate_display(), cfg::FundingDisplayMode::Annualized);
  EXPECT_FALSE(std::filesystem::exists(dir() / "config.json.bad"));
  EXPECT_FALSE(cfg::toggle_funding_rate_display());
  EXPECT_EQ(cfg::funding_rate_display(), cfg::FundingDisplayMode::Periodic);
}

// Accessors repair what they return: coins are trimmed, with blanks and repeats dropped, a
// retention of 0 reads as 1, an absent trade retention as 7, a numeric trading mode as disabled,
// and a blank browser as none.
TEST_F(ConfigTest, ListsRetentionAndExtraKeys) {
  write_file(file(), R"({"version":1,"depth_record_coins":[" ETH ","BTC","ETH","","SOL"],"depth_retention_days":0,
                   "ai_trading_mode":7,"ai_gate":[1],"approval_browser":"  "})");
  EXPECT_EQ(cfg::depth_record_coins(), (std::vector<std::string>{"ETH", "BTC", "SOL"}));
  EXPECT_EQ(cfg::depth_retention_days(), 1u);
  EXPECT_EQ(cfg::trade_retention_days(), 7u);
  EXPECT_EQ(cfg::ai_trading_mode(), "disabled");
  // The file holds a list here, but callers still get an object.
  EXPECT_TRUE(cfg::ai_gate_limits().get().is_object());
  EXPECT_EQ(cfg::approval_browser(), std::nullopt);
  cfg::set_depth_record_coins({"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"});
  EXPECT_EQ(cfg::depth_record_coins().size(), 8u);
  cfg::set_favorites({" SOL", "BTC", "", "BTC"});
  // Favorites are sorted, whereas recorded coins keep the order in which they were given.
  EXPECT_EQ(cfg::favorites(), (std::vector<std::string>{"BTC", "SOL"}));

  // Removing an extra key moves the last key into its place.
  cfg::set_approval_browser("Firefox");
  // approval_browser is the last of the three extra keys, so taking it out moves no other and
  // ai_trading_mode stays ahead of ai_gate.
  cfg::set_approval_browser(std::nullopt);  // removes, "ai_gate"... order below
  std::string text = read_file(file());
  EXPECT_LT(text.find("\"ai_trading_mode\""), text.find("\"ai_gate\""));
  cfg::set_ai_trading_mode("mainnet");
  EXPECT_EQ(cfg::ai_trading_mode(), "mainnet");
  cfg::set_ai_reasoning_effort("  high ");
  EXPECT_EQ(cfg::ai_reasoning_effort(), "high");
  // A blank value clears the setting instead of storing an empty text.
  cfg::set_ai_reasoning_effort("   ");
  EXPECT_EQ(cfg::ai_reasoning_effort(), std::nullopt);
  EXPECT_EQ(cfg::depth_retention_days(), 1u);
}

// Comparison respects letter case, so eth and ETH both stay. The first of several equal names
// keeps its position, and names after the eighth are cut.
TEST(ConfigCoins, NormalizeTrimsDropsDuplicatesAndStopsAtEight) {
  EXPECT_EQ(cfg::normalize_coins({" BTC ", "BTC", "", "  ", "eth", "ETH"}),
            (std::vector<std::string>{"BTC", "eth", "ETH"}));
  EXPECT_EQ(cfg::normalize_coins({"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"}),
            (std::vector<std::string>{"A", "B", "C", "D", "E", "F", "G", "H"}));
}

TEST(ConfigExtraMap, SwapRemoveOrder) {
  cfg::ExtraMap m;
  for (const char* k : {"a", "b", "c", "d"}) m.set(k, json_io::JsonValue());
  // The last key d fills the gap at index 1, giving a, d, c. Shifting would have given a, c, d.
  m.remove("b");
  std::vector<std::string> keys;
  for (const auto& kv : m.entries()) keys.push_back(kv.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "d", "c"}));
}

}  // namespace
