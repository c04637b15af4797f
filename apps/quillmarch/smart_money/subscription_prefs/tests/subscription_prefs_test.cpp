// The local alert preferences on disk and in memory: the strict reading with its exact
// messages, the normal form, the edits that leave the value alone on error, and saving that
// never overwrites a file it cannot read back.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <file_io/bounds.hpp>
#include <quillmarch/smart_money/subscription_prefs.hpp>
#include <testkit/scoped_env.hpp>
#include <testkit/temp_dir.hpp>

namespace sp = quillmarch::smart_money::subscription_prefs;

namespace {

// Already in canonical form, so it can be compared directly with what the code returns.
const std::string A = "0x" + std::string(40, 'a');
const std::string B = "0x" + std::string(40, 'b');

// Pads the decimal number with zeros to 40 digits: 3 gives "0x", 39 zeros and "3". With no letters
// among the digits, the result is canonical as it stands.
std::string sub_addr(int n) {
  std::string hex = std::to_string(n);
  return "0x" + std::string(40 - hex.size(), '0') + hex;
}

// GoogleTest builds a new fixture object for each test, so no test sees another's file.
class PrefsFile : public ::testing::Test {
 protected:
  testkit::TempDir dir{"qm-local-alerts"};
  // Has to stay declared after `dir`, because members are initialized in declaration order and
  // this one uses it.
  std::filesystem::path path = dir / "smart_money" / "smart_money_local_alerts.json";
  void write(const std::string& text) { testkit::write_file(path, text); }
  std::string bytes() const { return testkit::read_file(path); }
  // Gives a marker text on success, so an unexpected load shows up as a failed comparison instead
  // of reading an error that is not there.
  std::string loaded_error() {
    auto r = sp::load_from(path);
    return r ? std::string("<loaded>") : r.error();
  }
};

TEST_F(PrefsFile, NoFileGivesDefaultsAndTheFirstSaveWritesTwoSpaceJsonInKeyOrder) {
  auto prefs = sp::load_from(path);
  ASSERT_TRUE(prefs) << prefs.error();
  EXPECT_EQ(*prefs, sp::SubscriptionPrefs{});

  // The spaces around the id must be gone in the bytes compared below.
  ASSERT_TRUE(sp::toggle_for_market(*prefs, " BTC ", A).value());
  prefs->enabled = true;
  // Creates ETH without addresses, which covers an empty list in the output and an active market
  // that is not the first one.
  ASSERT_TRUE(sp::select(*prefs, "ETH"));
  auto saved = sp::save_to(path, *prefs);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, path);
  // Compares the complete text, so key order, indentation and the absence of a final newline are
  // all fixed by this test.
  EXPECT_EQ(bytes(),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"enabled\": true,\n"
            "  \"active_market_id\": \"ETH\",\n"
            "  \"markets\": [\n"
            "    {\n"
            "      \"market_id\": \"BTC\",\n"
            "      \"addresses\": [\n"
            "        \"" +
                A +
                "\"\n"
                "      ]\n"
                "    },\n"
                "    {\n"
                "      \"market_id\": \"ETH\",\n"
                "      \"addresses\": []\n"
                "    }\n"
                "  ]\n"
                "}");
  auto back = sp::load_from(path);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, *prefs);
}

TEST_F(PrefsFile, DefaultPathIsUnderTheConfigurationDirectory) {
  testkit::TempDir home{"qm-local-alerts-home"};
  // Redirects the configuration directory before path() or save() is called, so the test does not
  // write to the real settings of whoever runs it.
  testkit::ScopedEnv local{"LOCALAPPDATA", home.path().c_str()};
  EXPECT_EQ(sp::path(), home.path() / "quillmarch" / "smart_money" / "smart_money_local_alerts.json");
  auto saved = sp::save(sp::SubscriptionPrefs{});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(std::filesystem::is_regular_file(sp::path()));
}

TEST_F(PrefsFile, InvalidFilesFailWithThePathAndTheExactReason) {
  const std::string p = path.string();
  // Joins the texts into JSON without escaping, so ids and addresses given to it must not contain
  // quotes or backslashes.
  auto market = [](const std::string& id, const std::vector<std::string>& list) {
    std::string a;
    // The first entry gets just an opening quote, later ones a comma before it: two entries x and
    // y give "x","y".
    for (const auto& x : list) a += (a.empty() ? "\"" : ",\"") + x + "\"";
    return R"({"market_id":")" + id + R"(","addresses":[)" + a + "]}";
  };
  auto doc = [](const std::string& active, const std::string& markets, int version = 1) {
    return R"({"schema_version":)" + std::to_string(version) + R"(,"enabled":true,"active_market_id":")" + active +
           R"(","markets":[)" + markets + "]}";
  };
  const std::string invalid = "本地提醒偏好内容无效（" + p + "）：";
  const std::string parse = "本地提醒偏好 JSON 无法解析（" + p + "）：";
  struct Case {
    std::string text;
    std::string expected;  // exact message, or a prefix when `prefix_only`
    bool prefix_only = false;
  };
  // Each text has a single defect, so the expected message does not depend on which check runs
  // first. The entries marked as prefix fail in the JSON step, where only the start of the message
  // is fixed here; the others parse and are refused by normalize_file.
  const std::vector<Case> cases = {
      {doc("", "", 2), invalid + "不支持 schema_version=2，当前仅支持 1"},
      {R"({"schema_version":1,"active_market_id":"","markets":[]})", parse, true},
      {R"({"schema_version":1,"enabled":false,"active_market_id":"","markets":[],"x":1})", parse, true},
      {doc("BTC", R"({"market_id":"BTC","addresses":[],"note":""})"), parse, true},
      {doc("BTC", market("BTC", {}) + "," + market(" BTC ", {})), invalid + "市场 BTC 重复"},
      {doc("BTC", market("  ", {})), invalid + "第 1 个市场：market_id 不能为空"},
      {doc("BTC", market("BTC", {sub_addr(1), sub_addr(2), sub_addr(3), sub_addr(4), sub_addr(5), sub_addr(6)})),
       invalid + "市场 BTC 有 6 个地址，超过上限 5"},
      {doc("BTC", market("BTC", {A, "0x12"})),
       invalid + "市场 BTC 的第 2 个地址：地址格式应为 0x 加 40 位十六进制字符"},
      {doc("BTC", market("BTC", {A, " 0X" + std::string(40, 'A')})), invalid + "市场 BTC 的地址 " + A + " 重复"},
      {doc("", market("BTC", {})), invalid + "存在市场订阅时 active_market_id 不能为空"},
      {doc("ETH", market("BTC", {})), invalid + "active_market_id=ETH 不在 markets 中"},
  };
  for (const Case& c : cases) {
    write(c.text);
    const std::string got = loaded_error();
    if (c.prefix_only) {
      // rfind with position 0 can match only at the start, which makes it a prefix test.
      EXPECT_EQ(got.rfind(c.expected, 0), 0u) << c.text << " -> " << got;
      EXPECT_GT(got.size(), c.expected.size()) << "the parser's message follows";
    } else {
      EXPECT_EQ(got, c.expected) << c.text;
    }
    // The same file blocks a save and stays as it was.
    auto saved = sp::save_to(path, sp::SubscriptionPrefs{});
    ASSERT_FALSE(saved);
    // The value being saved is valid; the error is that of the existing file, because save_to
    // loads it first and hands its message on unchanged.
    EXPECT_EQ(saved.error(), got);
    EXPECT_EQ(bytes(), c.text);
  }
}

// A save whose file the reader would refuse (and so every later save) writes nothing: exactly
// the bound is written and loads back, one byte more is refused with the file as it was.
TEST_F(PrefsFile, ASavePastTheReadersBoundIsRefused) {
  // The id is made of a plain letter that JSON does not escape, so each extra character adds one
  // byte wherever the id is written.
  auto prefs_of = [](std::size_t n) {
    sp::SubscriptionPrefs p;
    p.active_market_id = std::string(n, 'm');
    p.markets.push_back(sp::MarketSubscriptions{p.active_market_id, {A}});
    return p;
  };
  // The market's name is written twice.
  const std::size_t base = sp::serialize(prefs_of(1)).size() - 2;
  // The file takes base + 2n bytes for an id of n letters, so this is the largest n that fits.
  // With an odd remainder one byte is left over: if 101 bytes were free, n would be 50 and the
  // file 1 byte short of the bound, which is why the size check below allows bound - 1.
  const std::size_t largest = (file_io::kActivityAlertPrefsMaxBytes - base) / 2;
  ASSERT_TRUE(sp::save_to(path, prefs_of(largest)));
  EXPECT_GE(std::filesystem::file_size(path), file_io::kActivityAlertPrefsMaxBytes - 1);
  const std::string written = bytes();
  // One more letter adds two bytes, which passes the bound by one or two.
  auto refused = sp::save_to(path, prefs_of(largest + 1));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("本地提醒偏好无法写入（" + path.string() + "）：内容 ")) << refused.error();
  EXPECT_NE(refused.error().find("超过文件 4194304 字节的上限"), std::string::npos) << refused.error();
  EXPECT_EQ(bytes(), written);
  // The file of the accepted save must also pass the reader's own limit, not just the writer's.
  EXPECT_EQ(sp::load_from(path), prefs_of(largest));
}

TEST_F(PrefsFile, LoadingNormalizesAndAnEmptyListNeedsNoActiveMarket) {
  // Spaces surround both ids and the address, and the address mixes letter case. Its six letters
  // and the 34 zeros make the 40 digits.
  write(R"({"schema_version":1,"enabled":false,"active_market_id":"  BTC ","markets":[)"
        R"({"market_id":" BTC","addresses":[" 0XaBcDEF)" +
        std::string(34, '0') + R"( "]}]})");
  auto prefs = sp::load_from(path);
  ASSERT_TRUE(prefs) << prefs.error();
  EXPECT_EQ(prefs->active_market_id, "BTC");
  EXPECT_EQ(prefs->markets.at(0).addresses, std::vector<std::string>{"0xabcdef" + std::string(34, '0')});

  // `enabled` is independent of the markets: alerts may be on with nothing subscribed.
  write(R"({"schema_version":1,"enabled":true,"active_market_id":"","markets":[]})");
  auto empty = sp::load_from(path);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->enabled);
}

TEST_F(PrefsFile, DanglingLinkIsAnErrorAndIsNeverReplaced) {
  std::filesystem::create_directories(path.parent_path());
  // The target is never created, so reading through the link finds no file while lstat still sees
  // the link. That difference is what separates this case from a first start.
  std::filesystem::create_symlink(dir / "missing.json", path);
  const std::string err = loaded_error();
  EXPECT_EQ(err.rfind("本地提醒偏好无法读取（" + path.string() + "）：", 0), 0u) << err;
  auto saved = sp::save_to(path, sp::SubscriptionPrefs{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), err);
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  // The save must not have written through the link either.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.json"));
}

TEST_F(PrefsFile, UnreadablePathAndUnwritableFolderReportTheirStep) {
  // A FIFO that no one writes: refused at once, unread, and left in place.
  std::filesystem::create_directories(path.parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // An ordinary blocking open of a FIFO for reading waits for a writer, so returning at all is
  // part of what is checked.
  EXPECT_EQ(loaded_error(), "本地提醒偏好无法读取（" + path.string() + "）：不是普通文件");
  EXPECT_EQ(std::filesystem::symlink_status(path).type(), std::filesystem::file_type::fifo);
  // Frees the path for the folder created next.
  std::filesystem::remove(path);

  std::filesystem::create_directories(path);  // a folder where the file should be
  EXPECT_EQ(loaded_error().rfind("本地提醒偏好无法读取（" + path.string() + "）：", 0), 0u);

  testkit::TempDir other{"qm-local-alerts-w"};
  const auto blocked = other / "file";
  testkit::write_file(blocked, "");
  // lstat gives ENOTDIR here, not ENOENT, so the path is not taken for a file that has yet to be
  // written.
  auto saved = sp::save_to(blocked / "smart_money_local_alerts.json", sp::SubscriptionPrefs{});
  ASSERT_FALSE(saved);
  // The parent is a regular file: the look at the path fails before anything is written.
  EXPECT_EQ(saved.error().rfind("无法确认本地提醒偏好文件状态（", 0), 0u) << saved.error();
}

TEST(SubscriptionPrefsEdits, ToggleAndSelectChangeTheValueOnlyOnSuccess) {
  sp::SubscriptionPrefs prefs;
  // Blank market: refused, value unchanged.
  auto blank = sp::select(prefs, "  ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "market_id 不能为空");
  EXPECT_EQ(prefs, sp::SubscriptionPrefs{});

  ASSERT_TRUE(sp::select(prefs, "BTC"));
  ASSERT_TRUE(sp::select(prefs, " ETH "));
  EXPECT_EQ(prefs.active_market_id, "ETH");
  ASSERT_EQ(prefs.markets.size(), 2u);
  // New markets are appended, so ETH sits at index 1 behind BTC; the later checks on markets[1]
  // rely on it.
  EXPECT_EQ(prefs.markets[1], (sp::MarketSubscriptions{"ETH", {}}));
  ASSERT_TRUE(sp::select(prefs, "BTC"));
  EXPECT_EQ(prefs.markets.size(), 2u) << "an existing market is only activated";

  // Toggling selects the market too; an address in other letter case is the same wallet.
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(sp::toggle_for_market(prefs, "ETH", sub_addr(i)).value());
  EXPECT_EQ(prefs.active_market_id, "ETH");
  const sp::SubscriptionPrefs full = prefs;
  // A is not among the five, so this is an addition and meets the limit.
  auto sixth = sp::toggle_for_market(prefs, "ETH", A);
  ASSERT_FALSE(sixth);
  EXPECT_EQ(sixth.error(), "每个市场最多关注 5 个地址，请先取消一个地址");
  EXPECT_EQ(prefs, full);

  // SOL is new and is added to the working copy before the address is looked at; the comparison
  // below shows that the copy was dropped.
  auto bad = sp::toggle_for_market(prefs, "SOL", "0x1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "地址格式应为 0x 加 40 位十六进制字符");
  EXPECT_EQ(prefs, full) << "the market is not added when the address is refused";

  std::string upper = sub_addr(3);
  // The digits of this address contain no letters, so the prefix is the only place where case can
  // differ.
  upper[1] = 'X';
  // False means removed, not failed: value() would throw on an error.
  EXPECT_FALSE(sp::toggle_for_market(prefs, "ETH", upper).value());
  EXPECT_EQ(prefs.markets[1].addresses, (std::vector<std::string>{sub_addr(1), sub_addr(2), sub_addr(4), sub_addr(5)}));
  // Four addresses are left after the removal, so the one refused above now fits as the fifth.
  EXPECT_TRUE(sp::toggle_for_market(prefs, "ETH", A).value());
}

// Covers both ways a value can fail: it would change when normalized, or it cannot be normalized
// at all.
TEST(SubscriptionPrefsEdits, RuntimeValueMustBeInNormalForm) {
  sp::SubscriptionPrefs prefs{"BTC", {{"BTC", {"0x" + std::string(40, 'A')}}}, true};
  auto r = sp::validate_runtime(prefs);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "本地提醒偏好包含未规范化的数据");
  // Lower-casing the address is the only change needed to make the value valid.
  prefs.markets[0].addresses[0] = A;
  EXPECT_TRUE(sp::validate_runtime(prefs));
  prefs.active_market_id = "";
  EXPECT_EQ(sp::validate_runtime(prefs).error(), "存在市场订阅时 active_market_id 不能为空");
  // The folder does not exist, which counts as no file, so the load is skipped and the value's own
  // error is reported before any write is tried.
  EXPECT_EQ(sp::save_to("/nonexistent-dir-for-test/x.json", prefs).error(), "存在市场订阅时 active_market_id 不能为空");
}

}  // namespace
