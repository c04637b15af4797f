/*
 * Checks how a drawing book turns into JSON text and back, and what loading and saving do with
 * drawings.json on disk. The text tests call book_to_json and book_from_json directly, while the
 * file tests go through load_book and save_book inside a fixture with its own temporary directory
 * and a record of the module's warnings. A file that cannot be used is renamed to
 * drawings.json.bad and an empty book is returned. If that rename fails, later saves leave the
 * file alone until it is gone or loads again. The file is found through LOCALAPPDATA, so the
 * fixture must set it before the first load or save.
 */
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <file_io/bounds.hpp>
#include <log_sink/log_sink.hpp>
#include <quillmarch/kline_draw.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace fs = std::filesystem;
using namespace quillmarch::kline_draw;

// The default color 0 is also what the reader fills in when a drawing has no color member.
Drawing drawing(std::uint64_t id, Shape shape, std::uint8_t color = 0) { return {id, std::move(shape), color}; }

// Every variant once, the text holding quotes, a newline, a backslash and Chinese.
DrawingBook every_variant() {
  // The values sit at awkward spots: a time before the epoch, and 0.1 + 0.2, which must be printed
  // as 0.30000000000000004 to read back as the same double. Two drawings share id 9, so the round
  // trip also shows that repeated ids survive, and the last one pairs the largest u64 with an
  // empty path.
  const Anchor a{-1'500, 1.0};
  const Anchor b{1'700'000'000'000, 0.1 + 0.2};
  return DrawingBook{
      {"BTC",
       {drawing(1, HLine{65'000.5}), drawing(2, VLine{std::numeric_limits<std::int64_t>::min()}),
        drawing(3, Trend{a, b}, 1), drawing(4, Ray{a, b}), drawing(5, Arrow{a, b}), drawing(6, Rect{a, b}),
        drawing(7, Measure{a, b}), drawing(8, Fib{a, b}), drawing(9, Channel{a, b, -2.5e-7}, 200),
        drawing(9, Text{a, "say \"hi\"\nback\\slash 中文备注"}), drawing(11, Path{{a, b, a}}),
        drawing(std::numeric_limits<std::uint64_t>::max(), Path{}, 255)}},
      {"xyz:GOLD", {drawing(1, HLine{1e-300})}},
  };
}

// Fixes the file format to the byte: two-space indent, id before shape before color, kind first
// inside a shape, and whole prices written with a trailing .0.
TEST(KlineDrawBook, PrettyTextIsByteExact) {
  const DrawingBook book{
      {"BTC", {drawing(1, HLine{65'000.5}), drawing(2, Trend{{-1'500, 1.0}, {1'700'000'000'000, 2.25}}, 3)}},
      {"ETH", {drawing(7, Path{{{1, 2}}}, 255)}},
  };
  // A raw string, so its indentation and line breaks are part of the expected value. Reindenting
  // it breaks the test.
  const std::string want = R"({
  "BTC": [
    {
      "id": 1,
      "shape": {
        "kind": "HLine",
        "price": 65000.5
      },
      "color": 0
    },
    {
      "id": 2,
      "shape": {
        "kind": "Trend",
        "a": {
          "time_ms": -1500,
          "price": 1.0
        },
        "b": {
          "time_ms": 1700000000000,
          "price": 2.25
        }
      },
      "color": 3
    }
  ],
  "ETH": [
    {
      "id": 7,
      "shape": {
        "kind": "Path",
        "pts": [
          {
            "time_ms": 1,
            "price": 2.0
          }
        ]
      },
      "color": 255
    }
  ]
})";
  EXPECT_EQ(book_to_json(book), want);
  // An empty book has no line break between its braces.
  EXPECT_EQ(book_to_json({}), "{}");
  // Covers the two layouts with a member after the anchors: offset for Channel and text for Text.
  const DrawingBook channel{{"S", {drawing(1, Channel{{0, 1}, {2, 3}, 0.5}), drawing(2, Text{{0, 1}, "t"})}}};
  EXPECT_EQ(book_to_json(channel),
            R"({
  "S": [
    {
      "id": 1,
      "shape": {
        "kind": "Channel",
        "a": {
          "time_ms": 0,
          "price": 1.0
        },
        "b": {
          "time_ms": 2,
          "price": 3.0
        },
        "offset": 0.5
      },
      "color": 0
    },
    {
      "id": 2,
      "shape": {
        "kind": "Text",
        "a": {
          "time_ms": 0,
          "price": 1.0
        },
        "text": "t"
      },
      "color": 0
    }
  ]
})");
}

TEST(KlineDrawBook, EveryVariantRoundTrips) {
  const DrawingBook book = every_variant();
  const std::string text = book_to_json(book);
  auto back = book_from_json(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, book);
  // Writing the parsed book again must give the same bytes, so a load followed by a save does not
  // alter a file in this format.
  EXPECT_EQ(book_to_json(*back), text);
  EXPECT_NE(text.find("中文备注"), std::string::npos);  // written as UTF-8, not escaped
  // The kinds the byte-exact texts leave out: their members in field order.
  for (std::string_view part : {
           "\"kind\": \"VLine\",\n        \"time_ms\": -9223372036854775808\n",
           "\"kind\": \"Fib\",\n        \"a\": {\n          \"time_ms\": -1500,\n          \"price\": 1.0\n        },\n"
           "        \"b\": {\n          \"time_ms\": 1700000000000,\n          \"price\": 0.30000000000000004\n        "
           "}\n",
       })
    EXPECT_NE(text.find(part), std::string::npos) << part;
}

// Each row is one input with either success or a fragment of the error. Errors are matched by
// substring, so a row can name just the part that matters.
TEST(KlineDrawBook, ReadingRules) {
  struct Row {
    const char* text;
    const char* error;  // nullptr: readable
  };
  // Numbers are strict by type: a whole number is accepted for an f64, but 1.0 is refused for a
  // u64 and 1e3 for an i64. 9223372036854775808 is one past the largest i64, and 256 is one past
  // the largest u8. Unknown members are skipped, while a repeated known member is an error even
  // when both values agree. A repeated market key is allowed.
  const Row rows[] = {
      {R"({})", nullptr},
      {R"({"BTC":[]})", nullptr},
      {R"( { "BTC" : [ { "color" : 2 , "shape" : { "price" : 1 , "kind" : "HLine" } , "id" : 3 } ] } )", nullptr},
      {R"({"BTC":[{"id":1,"shape":{"kind":"HLine","price":1}}]})", nullptr},  // no color
      {R"({"BTC":[{"id":1,"shape":{"kind":"HLine","price":1,"a":"x","note":[1]},"color":1,"extra":null}]})", nullptr},
      {R"({"BTC":[{"id":1,"shape":{"price":1,"kind":"HLine"}}],"BTC":[]})", nullptr},  // later key wins
      {R"({"BTC":[{"id":1,"shape":{"kind":"Circle","price":1}}]})",
       "unknown variant `Circle`, expected one of `HLine`, `VLine`, `Trend`, `Ray`, `Arrow`, `Rect`, `Measure`, "
       "`Fib`, `Channel`, `Text`, `Path`"},
      {R"({"BTC":[{"id":1,"shape":{"kind":"hline","price":1}}]})", "unknown variant `hline`"},
      {R"({"BTC":[{"id":1,"shape":{"price":1}}]})", "missing field `kind`"},
      {R"({"BTC":[{"id":1,"shape":{"kind":"Trend","a":{"time_ms":1,"price":1}}}]})", "missing field `b`"},
      {R"({"BTC":[{"id":1,"shape":{"kind":"HLine","price":1}}, {"shape":{"kind":"HLine","price":1}}]})",
       "missing field `id`"},
      {R"({"BTC":[{"id":1,"id":2,"shape":{"kind":"HLine","price":1}}]})", "duplicate field `id`"},
      {R"({"BTC":[{"id":1,"shape":{"kind":"HLine","kind":"HLine","price":1}}]})", "duplicate field `kind`"},
      {R"({"BTC":[{"id":1,"shape":{"kind":"HLine","price":1,"price":2}}]})", "duplicate field `price`"},
      {R"({"BTC":[{"id":1,"shape":{"kind":"VLine","time_ms":1,"time_ms":1}}]})", "duplicate field `time_ms`"},
      {R"({"BTC":[{"id":1,"shape":{"kind":"Trend","a":{"time_ms":1,"price":1,"price":1},"b":{"time_ms":1,"price":1}}}]})",
       "duplicate field `price`"},
      {R"({"BTC":[{"id":1.0,"shape":{"kind":"HLine","price":1}}]})",
       "invalid type: floating point `1.0`, expected u64"},
      {R"({"BTC":[{"id":1,"shape":{"kind":"VLine","time_ms":1e3}}]})", "expected i64"},
      {R"({"BTC":[{"id":1,"shape":{"kind":"VLine","time_ms":9223372036854775808}}]})", "expected i64"},
      {R"({"BTC":[{"id":1,"shape":{"kind":"HLine","price":1},"color":256}]})",
       "invalid value: integer `256`, expected u8"},
      {R"({"BTC":[{"id":1,"shape":{"kind":"HLine","price":1},"color":-1}]})", "expected u8"},
      {R"({"BTC":[{"id":1,"shape":{"kind":"HLine","price":null}}]})", "invalid type: null, expected f64"},
      {R"({"BTC":[{"id":1,"shape":{"kind":"HLine","price":"1"}}]})", "invalid type: string \"1\", expected f64"},
      {R"({"BTC":[{"id":1,"shape":{"kind":"Text","a":{"time_ms":1,"price":1},"text":5}}]})", "expected a string"},
      {R"({"BTC":{}})", "expected a sequence"},
      {R"([])", "expected a map"},
      {R"()", "EOF"},
      {R"({"BTC":[)", "EOF"},
      {R"({"BTC":[]} x)", "trailing characters"},
  };
  // The trace prints the failing input, as the rows share these assertions.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    auto book = book_from_json(r.text);
    if (!r.error) {
      EXPECT_TRUE(book) << book.error();
      continue;
    }
    ASSERT_FALSE(book);
    EXPECT_NE(book.error().find(r.error), std::string::npos) << book.error();
  }
  auto read = book_from_json(R"({"A":[{"id":5,"shape":{"kind":"HLine","price":1}}],"B":[],"A":[]})");
  ASSERT_TRUE(read);
  // The second "A" replaces the first as a whole. Had the lists been merged, the drawing with id 5
  // would still be there.
  EXPECT_EQ(*read, (DrawingBook{{"A", {}}, {"B", {}}}));
  auto colorless = book_from_json(R"({"A":[{"id":5,"shape":{"kind":"HLine","price":1}}]})");
  ASSERT_TRUE(colorless);
  EXPECT_EQ(colorless->at("A")[0].color, 0);
  // A member of another variant is skipped whatever its type once the kind is known.
  auto other = book_from_json(R"({"A":[{"id":5,"shape":{"kind":"HLine","pts":"x","price":1}}]})");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->at("A")[0].shape, Shape(HLine{1}));
}

// A configuration directory of its own under LOCALAPPDATA, and the log lines of the module.
class KlineDrawFile : public ::testing::Test {
 protected:
  // Runs before each test. The directory is created here because saving does not create it, which
  // FailedSaveLogsOneWarning relies on.
  void SetUp() override {
    ::setenv("LOCALAPPDATA", tmp_.path().c_str(), 1);
    dir_ = tmp_.path() / "quillmarch";
    fs::create_directories(dir_);
    file_ = dir_ / "drawings.json";
    // The sink keeps warnings of this module's target alone, so a count of one means one warning
    // from the code under test. It captures this and therefore must not outlive the fixture.
    log_sink::set_sink([this](log_sink::Level level, std::string_view target, std::string_view message) {
      std::lock_guard lock(mutex_);
      if (level == log_sink::Level::Warn && target == "quillmarch::kline_draw") warnings_.emplace_back(message);
    });
  }
  // The sink goes first, while the mutex and the vector it writes to still exist.
  void TearDown() override {
    log_sink::set_sink({});
    ::unsetenv("LOCALAPPDATA");
  }
  // Returns a copy made under the lock the sink also takes, so a test can inspect it while further
  // messages arrive.
  std::vector<std::string> warnings() {
    std::lock_guard lock(mutex_);
    return warnings_;
  }

  testkit::TempDir tmp_;
  fs::path dir_;
  fs::path file_;
  std::mutex mutex_;
  std::vector<std::string> warnings_;
};

// Follows the ordinary life of the file: absent, written, read back, then emptied.
TEST_F(KlineDrawFile, MissingFileThenSavesAndLoads) {
  EXPECT_TRUE(load_book().empty());
  EXPECT_FALSE(fs::exists(file_));  // loading creates nothing

  const DrawingBook book = every_variant();
  save_book(book);
  // The file holds exactly the serialized text, with no newline added at the end.
  EXPECT_EQ(testkit::read_file(file_), book_to_json(book));
  // No temporary file may stay beside the book after a successful save.
  EXPECT_FALSE(fs::exists(dir_ / "drawings.json.tmp"));
  EXPECT_EQ(load_book(), book);

  // The panel's edit cycle: load, replace its market, save; the last drawing gone gives "{}".
  DrawingBook b = load_book();
  // These are the two markets of every_variant, so the book is empty after both are erased.
  b.erase("BTC");
  b.erase("xyz:GOLD");
  save_book(b);
  EXPECT_EQ(testkit::read_file(file_), "{}");
  EXPECT_TRUE(warnings().empty());
}

TEST_F(KlineDrawFile, DamagedFileIsSetAsideAndAnEmptyBookGiven) {
  struct Row {
    const char* what;
    std::string bytes;
    std::string warning;
  };
  // The warning texts separate two stages. Content that was read but does not parse is reported as
  // damaged with the parser's error, while bytes that are not UTF-8 are reported as unreadable.
  const std::vector<Row> rows = {
      {"unknown kind", R"({"BTC":[{"id":1,"shape":{"kind":"Circle","price":1}}]})",
       "drawings.json 损坏，改名 .bad 保留现场后重建 error=unknown variant `Circle`"},
      {"truncated", R"({"BTC":[)", "drawings.json 损坏，改名 .bad 保留现场后重建 error=EOF"},
      {"empty", "", "drawings.json 损坏，改名 .bad 保留现场后重建 error=EOF"},
      {"fraction in an id", R"({"BTC":[{"id":1.5,"shape":{"kind":"HLine","price":1}}]})",
       "drawings.json 损坏，改名 .bad 保留现场后重建 error=invalid type: floating point `1.5`, expected u64"},
      {"not UTF-8", std::string("{\"BTC\":[{\"id\":1,\"shape\":{\"kind\":\"Text\",\"text\":\"\xff\"}}]}"),
       "drawings.json 无法读取，改名 .bad 保留后重建 error="},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    warnings_.clear();
    // Overwrites the valid book the previous row saved, so each row starts from its own damage.
    testkit::write_file(file_, r.bytes);
    EXPECT_TRUE(load_book().empty());
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_EQ(testkit::read_file(dir_ / "drawings.json.bad"), r.bytes);  // the latest one replaces the older
    const auto w = warnings();
    ASSERT_EQ(w.size(), 1u);
    // rfind with position 0 tests for a prefix, which leaves the rest of the error text free.
    EXPECT_EQ(w[0].rfind(r.warning, 0), 0u) << w[0];
    // The next save writes only what it is given.
    save_book({{"ETH", {drawing(1, HLine{2})}}});
    // After the rename the path is free, so saving works again at once and the old content is not
    // merged in.
    EXPECT_EQ(load_book(), (DrawingBook{{"ETH", {drawing(1, HLine{2})}}}));
  }
}

// The writer never writes a file its reader would set aside: a book of exactly the bound is
// written and read back; one byte more is refused (false, a warning, the file as it was). A
// file past the bound on disk (an older build's) is set aside with the reason.
TEST_F(KlineDrawFile, ABookPastTheFileBoundIsNeitherWrittenNorRead) {
  // Builds a book whose JSON grows by one byte for each unit of n, since the letter t needs no
  // escaping.
  auto book_of = [](std::size_t n) {
    return DrawingBook{{"BTC", {drawing(1, Text{Anchor{1, 2}, std::string(n, 't')})}}};
  };
  // The one-letter book minus that letter is the fixed overhead, and the rest of the bound can be
  // text. With this n the output is exactly kDrawingsMaxBytes long, 33554432 according to the
  // message checked below.
  const std::size_t largest = file_io::kDrawingsMaxBytes - (book_to_json(book_of(1)).size() - 1);
  EXPECT_TRUE(save_book(book_of(largest)));
  EXPECT_EQ(fs::file_size(file_), file_io::kDrawingsMaxBytes);
  EXPECT_FALSE(save_book(book_of(largest + 1)));
  // The refused save left the earlier file in place, so the book of the exact bound still loads.
  EXPECT_EQ(load_book(), book_of(largest));
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_EQ(warnings()[0].rfind("drawings.json 超过文件上限，未保存 error=内容 33554433 字节", 0), 0u) << warnings()[0];

  // Whitespace after the closing brace is valid JSON, so size alone can be the reason for refusing
  // this file.
  testkit::write_file(file_, book_to_json(book_of(largest)) + " ");
  EXPECT_TRUE(load_book().empty());
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_EQ(fs::file_size(dir_ / "drawings.json.bad"), file_io::kDrawingsMaxBytes + 1);
  ASSERT_EQ(warnings().size(), 2u);
  EXPECT_EQ(warnings()[1], "drawings.json 无法读取，改名 .bad 保留后重建 error=文件超过 33554432 字节的上限");
}

// A FIFO that no one writes or a link to /dev/zero at drawings.json: the load returns at once,
// sets the thing aside and gives an empty book.
TEST_F(KlineDrawFile, AFifoOrADeviceAtTheBookPathIsSetAsideUnread) {
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "link to /dev/zero");
    warnings_.clear();
    // Clears the entry left by the previous pass. On the first pass nothing is there, and remove
    // then just returns false.
    fs::remove(dir_ / "drawings.json.bad");
    if (fifo)
      ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
    else
      fs::create_symlink("/dev/zero", file_);
    EXPECT_TRUE(load_book().empty());
    // symlink_status does not follow links, so this shows that the link itself was renamed. A
    // plain status call would report the type of /dev/zero.
    EXPECT_EQ(fs::symlink_status(dir_ / "drawings.json.bad").type(),
              fifo ? fs::file_type::fifo : fs::file_type::symlink);
    const auto w = warnings();
    ASSERT_EQ(w.size(), 1u);
    // Both kinds end in the same message, that this is not a regular file. Opening a FIFO with no
    // writer for reading would normally block, and /dev/zero has no end, so neither may be read.
    EXPECT_EQ(w[0], "drawings.json 无法读取，改名 .bad 保留后重建 error=不是普通文件");
  }
}

TEST_F(KlineDrawFile, UnreadableFileThatCannotBeMovedIsNeverReplaced) {
  // 0xfe and 0xff never occur in UTF-8, so the file fails before any parsing.
  const std::string bytes = "\xfe\xff not text";
  testkit::write_file(file_, bytes);
  // A non-empty directory where the set-aside copy would go: the rename fails.
  testkit::write_file(dir_ / "drawings.json.bad" / "keep", "x");
  EXPECT_TRUE(load_book().empty());
  // The load could not set the file aside, so this save has to be refused; writing would destroy
  // the only copy of those bytes.
  save_book({{"BTC", {drawing(1, HLine{1})}}});
  EXPECT_EQ(testkit::read_file(file_), bytes);
  const auto w = warnings();
  // One warning comes from the load and one from the refused save.
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].rfind("drawings.json 无法读取，本次运行不写回 error=", 0), 0u) << w[0];
  EXPECT_NE(w[0].find(" rename_error="), std::string::npos) << w[0];
  EXPECT_EQ(w[1].rfind("drawings.json 无法读取，本次不写回", 0), 0u) << w[1];
  // Once the file is gone, saves go through again.
  fs::remove(file_);
  // No load happens between the removal and this save, so the save itself must notice that the
  // file is gone.
  save_book({{"BTC", {drawing(1, HLine{1})}}});
  EXPECT_EQ(load_book(), (DrawingBook{{"BTC", {drawing(1, HLine{1})}}}));
}

// A damaged file whose ".bad" name is taken stays as it is: nothing is claimed kept, and no
// save of the run replaces it.
TEST_F(KlineDrawFile, DamagedFileThatCannotBeMovedIsNeverReplaced) {
  // Valid UTF-8 and valid JSON, but an unknown kind. This reaches the parsing failure, where the
  // test above stops at reading.
  const std::string bytes = R"({"BTC":[{"id":1,"shape":{"kind":"Circle","price":1}}]})";
  testkit::write_file(file_, bytes);
  // The directory has an entry in it, so a rename of a file onto its name cannot succeed.
  testkit::write_file(dir_ / "drawings.json.bad" / "keep", "x");
  EXPECT_TRUE(load_book().empty());
  save_book({{"ETH", {drawing(1, HLine{2})}}});
  EXPECT_EQ(testkit::read_file(file_), bytes);
  EXPECT_TRUE(load_book().empty());  // a second panel loading: still kept, still not replaced
  save_book({{"ETH", {drawing(1, HLine{2})}}});
  EXPECT_EQ(testkit::read_file(file_), bytes);
  EXPECT_EQ(testkit::read_file(dir_ / "drawings.json.bad" / "keep"), "x");
  const auto w = warnings();
  // Two rounds of a load and a save, each call giving one warning.
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w[0].rfind("drawings.json 损坏，改名 .bad 失败，本次运行不写回 error=unknown variant `Circle`", 0), 0u)
      << w[0];
  EXPECT_NE(w[0].find(" rename_error="), std::string::npos) << w[0];
  EXPECT_EQ(w[1], "drawings.json 损坏，本次不写回");
  // The word searched for means "kept". The messages for a successful rename contain it, so it
  // must not appear when nothing was moved.
  for (const auto& line : w) EXPECT_EQ(line.find("保留"), std::string::npos) << line;

  // Mended by hand, the file loads and saves again.
  testkit::write_file(file_, R"({"BTC":[]})");
  // A successful load lifts the refusal, and the save after it replaces the file.
  EXPECT_EQ(load_book(), (DrawingBook{{"BTC", {}}}));
  save_book({{"ETH", {drawing(1, HLine{2})}}});
  EXPECT_EQ(load_book(), (DrawingBook{{"ETH", {drawing(1, HLine{2})}}}));
}

TEST_F(KlineDrawFile, NonFiniteDrawingsAreLeftOutAndTheOthersKept) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Puts a non-finite number in each place a shape can hold a price: a lone price, either kind of
  // anchor, a channel offset and a path point. One bad point drops the whole path.
  const DrawingBook book{
      {"BTC",
       {drawing(1, HLine{nan}), drawing(2, Trend{{0, 1}, {1, 2}}), drawing(3, Channel{{0, 1}, {1, 2}, inf}),
        drawing(4, Path{{{0, 1}, {1, -inf}}}), drawing(5, Text{{0, nan}, "x"})}},
      {"ETH", {drawing(1, Rect{{0, inf}, {1, 2}})}},
  };
  save_book(book);
  // Only drawing 2 survives in BTC. ETH loses its single drawing but keeps its key with an empty
  // list.
  EXPECT_EQ(load_book(), (DrawingBook{{"BTC", {drawing(2, Trend{{0, 1}, {1, 2}})}}, {"ETH", {}}}));
  const auto w = warnings();
  ASSERT_EQ(w.size(), 1u);
  // One warning covers the whole save: four drawings from BTC and one from ETH make the count 5.
  EXPECT_EQ(w[0], "drawings.json 跳过含非有限数值的绘图 count=5");
}

TEST_F(KlineDrawFile, FailedSaveLogsOneWarning) {
  // With its directory gone the save has nowhere to write, and the failure must show up as a
  // single warning rather than a crash.
  fs::remove_all(dir_);  // saving does not create the directory
  save_book({{"BTC", {drawing(1, HLine{1})}}});
  EXPECT_FALSE(fs::exists(file_));
  const auto w = warnings();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].rfind("drawings.json 保存失败 step=", 0), 0u) << w[0];
}

}  // namespace
