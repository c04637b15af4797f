#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <file_io/bounds.hpp>
#include <log_sink/log_sink.hpp>
#include <quillmarch/alerts_data.hpp>
#include <testkit/scoped_env.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace fs = std::filesystem;
namespace ad = quillmarch::alerts_data;
using ad::AlertMetric;
using ad::AlertOp;

// `json` with white space after it up to `size` bytes: still the same book.
std::string padded(std::string json, std::size_t size) {
  json.resize(size, ' ');
  return json;
}

// A directory of its own, a store of its own over the book's file, and the module's warnings.
class AlertsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path() / "quillmarch";
    fs::create_directories(dir_);
    file_ = dir_ / "alerts.json";
    store_.emplace(file_);
    log_sink::set_sink([this](log_sink::Level level, std::string_view target, std::string_view message) {
      std::lock_guard lock(mutex_);
      if (level == log_sink::Level::Warn && target == "quillmarch::alerts_data") warnings_.emplace_back(message);
    });
  }
  void TearDown() override { log_sink::set_sink({}); }
  std::vector<std::string> warnings() {
    std::lock_guard lock(mutex_);
    return warnings_;
  }
  ad::AlertStore& store() { return *store_; }
  // A new store: its first use reads the file again, as the next start of the program would.
  void restart() { store_.emplace(file_); }

  std::uint64_t add_price(std::string coin, AlertOp op, double price) {
    return store()
        .add_full(std::move(coin), op, price, AlertMetric::Price, std::nullopt, std::nullopt, std::nullopt)
        .value_or(0);
  }

  testkit::TempDir tmp_;
  fs::path dir_;
  fs::path file_;
  std::mutex mutex_;
  std::vector<std::string> warnings_;
  std::optional<ad::AlertStore> store_;
};

TEST_F(AlertsFile, FirstAddCreatesAnOwnerOnlyFileInTheExactLayout) {
  EXPECT_TRUE(store().snapshot().empty());
  EXPECT_FALSE(fs::exists(file_));  // loading writes nothing
  EXPECT_EQ(store().add_full("BTC", AlertOp::AtOrAbove, 65000, AlertMetric::Price, 0, std::string(" https://h/x?t=1 "),
                             std::string("   ")),
            1u);
  EXPECT_EQ(testkit::read_file(file_), R"({
  "alerts": [
    {
      "id": 1,
      "coin": "BTC",
      "op": "AtOrAbove",
      "price": 65000.0,
      "metric": "Price",
      "armed": true,
      "triggered_at": null,
      "triggered_px": null,
      "cooldown_secs": 5,
      "webhook_url": " https://h/x?t=1 ",
      "webhook_body": null,
      "fire_count": 0
    }
  ],
  "next_id": 1
})");
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(dir_ / "alerts.json.tmp"));

  // An empty book is "[]" on one line.
  store().remove(1);
  EXPECT_EQ(testkit::read_file(file_), "{\n  \"alerts\": [],\n  \"next_id\": 1\n}");
}

TEST_F(AlertsFile, IdsAreNeverReusedAndFollowTheLargestSeen) {
  EXPECT_EQ(add_price("BTC", AlertOp::Above, 1), 1u);
  EXPECT_EQ(add_price("BTC", AlertOp::Above, 2), 2u);
  store().remove(1);
  store().remove(2);
  EXPECT_EQ(add_price("BTC", AlertOp::Above, 3), 3u);

  // A hand-edited file whose next_id lags behind its ids.
  testkit::write_file(file_, R"({"next_id":3,"alerts":[{"id":7,"coin":"A","op":"Above","price":1,"armed":true},
    {"id":2,"coin":"B","op":"Below","price":2,"armed":true}]})");
  restart();
  EXPECT_EQ(add_price("C", AlertOp::Above, 1), 8u);
  EXPECT_NE(testkit::read_file(file_).find("\"next_id\": 8"), std::string::npos);

  // Removing an id that is not there changes nothing but still writes the file.
  fs::remove(file_);
  store().remove(999);
  EXPECT_EQ(store().snapshot().size(), 3u);
  EXPECT_TRUE(fs::exists(file_));
}

// The largest id stored (as an alert's id or as next_id): one more would wrap to 0, and two
// adds would share that id. Each add is refused instead, and nothing changes.
TEST_F(AlertsFile, AnAddThatWouldRepeatAnIdIsRefused) {
  const char* const books[] = {
      R"({"next_id":5,"alerts":[{"id":18446744073709551615,"coin":"A","op":"Above","price":1,"armed":true},
        {"id":4,"coin":"B","op":"Below","price":2,"armed":true}]})",
      R"({"next_id":18446744073709551615,"alerts":[{"id":4,"coin":"B","op":"Below","price":2,"armed":true},
        {"id":3,"coin":"C","op":"Below","price":2,"armed":true}]})",
  };
  for (const char* book : books) {
    SCOPED_TRACE(book);
    testkit::write_file(file_, book);
    restart();
    const std::string before = testkit::read_file(file_);
    for (int i = 0; i < 2; ++i) {
      auto added =
          store().add_full("ETH", AlertOp::Above, 1, AlertMetric::Price, std::nullopt, std::nullopt, std::nullopt);
      ASSERT_FALSE(added);
      EXPECT_EQ(added.error(), ad::AddRefusal::IdsExhausted);
    }
    EXPECT_EQ(store().snapshot().size(), 2u);
    EXPECT_EQ(testkit::read_file(file_), before);
    // Every id still names one alert: a removal drops just that one.
    store().remove(4);
    const auto left = store().snapshot();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(left[0].id, 4u);
  }
  EXPECT_TRUE(warnings().empty());
}

TEST_F(AlertsFile, StoredFieldsFollowTheAddRules) {
  struct Row {
    std::optional<std::uint64_t> cooldown, stored;
  };
  for (const Row& r : {Row{0, 5}, Row{4, 5}, Row{6, 6}, Row{std::nullopt, std::nullopt},
                       Row{std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max()}}) {
    const auto id = store().add_full("ETH", AlertOp::Below, 1.5, AlertMetric::Funding, r.cooldown, std::nullopt,
                                     std::string(" {coin} "));
    ASSERT_TRUE(id);
    const auto a = store().snapshot().back();
    EXPECT_EQ(a.cooldown_secs, r.stored);
    EXPECT_EQ(a.webhook_body, " {coin} ");  // kept untrimmed
    EXPECT_FALSE(a.webhook_url);
    EXPECT_TRUE(a.armed);
    EXPECT_FALSE(a.primed);
    EXPECT_EQ(a.fire_count, 0u);
  }
  // A price that is not finite is refused by the book itself, whoever calls it.
  const auto before = testkit::read_file(file_);
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})
    EXPECT_FALSE(
        store().add_full("BTC", AlertOp::Above, bad, AlertMetric::Price, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(store().snapshot().size(), 5u);
  EXPECT_EQ(testkit::read_file(file_), before);
  restart();
  EXPECT_EQ(store().snapshot().size(), 5u);  // and the file still loads
  EXPECT_TRUE(warnings().empty());
}

TEST_F(AlertsFile, LoadingAcceptsAnyKeyOrderUnknownKeysAndMissingOptionals) {
  testkit::write_file(file_, R"(  {"extra":{"x":[1]},"alerts":[
    {"armed":false,"price":0.5,"op":"AtOrBelow","coin":"kPEPE","id":4,"colour":"red"},
    {"id":5,"coin":"BTC","op":"Above","price":65000.0,"metric":"ChangePct","armed":true,"triggered_at":-5,
     "triggered_px":1e-7,"cooldown_secs":3,"webhook_url":"http://a","webhook_body":"b","fire_count":4294967295}
  ],"next_id":5}
)");
  const auto alerts = store().snapshot();
  ASSERT_EQ(alerts.size(), 2u);
  ad::Alert first;
  first.id = 4;
  first.coin = "kPEPE";
  first.op = AlertOp::AtOrBelow;
  first.price = 0.5;
  first.armed = false;
  EXPECT_EQ(alerts[0], first);  // Price, no cooldown, no webhooks, fire_count 0
  EXPECT_EQ(alerts[1].metric, AlertMetric::ChangePct);
  EXPECT_EQ(alerts[1].triggered_at, -5);
  EXPECT_EQ(alerts[1].triggered_px, 1e-7);
  EXPECT_EQ(alerts[1].cooldown_secs, 3u);  // a short cooldown read from the file stays
  EXPECT_EQ(alerts[1].fire_count, 4294967295u);
  EXPECT_TRUE(warnings().empty());

  // The unknown keys go with the next save; the rest round-trips.
  store().remove(0);
  const auto text = testkit::read_file(file_);
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_EQ(text.find("colour"), std::string::npos);
  auto again = ad::book_from_json(text);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->alerts, alerts);
  EXPECT_EQ(again->next_id, 5u);
}

TEST_F(AlertsFile, DamagedFileIsSetAsideAndTheNextSaveStartsFresh) {
  const std::string ok = R"({"id":1,"coin":"BTC","op":"Above","price":1,"armed":true})";
  struct Row {
    const char* what;
    std::string bytes;
    const char* error;
  };
  const std::vector<Row> rows = {
      {"no next_id", R"({"alerts":[]})", "missing field `next_id`"},
      {"no armed", R"({"alerts":[{"id":1,"coin":"BTC","op":"Above","price":1}],"next_id":1})", "missing field `armed`"},
      {"unknown op", R"({"alerts":[{"id":1,"coin":"BTC","op":"Cross","price":1,"armed":true}],"next_id":1})",
       "unknown variant `Cross`"},
      {"unknown metric",
       R"({"alerts":[{"id":1,"coin":"BTC","op":"Above","metric":"Volume","price":1,"armed":true}],"next_id":1})",
       "unknown variant `Volume`"},
      {"duplicate key", R"({"alerts":[{"id":1,"id":2,"coin":"BTC","op":"Above","price":1,"armed":true}],"next_id":1})",
       "duplicate field `id`"},
      {"null price", R"({"alerts":[{"id":1,"coin":"BTC","op":"Above","price":null,"armed":true}],"next_id":1})",
       "invalid type: null"},
      {"trailing text", "{\"alerts\":[" + ok + "],\"next_id\":1} x", "trailing"},
      // An older build wrote books past the bound; starting empty over one would lose it.
      {"larger than the bound", padded("{\"alerts\":[" + ok + "],\"next_id\":1}", file_io::kAlertsMaxBytes + 1),
       "文件超过 8388608 字节的上限"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    warnings_.clear();
    restart();
    testkit::write_file(file_, r.bytes);
    EXPECT_TRUE(store().snapshot().empty());
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_EQ(testkit::read_file(dir_ / "alerts.json.bad"), r.bytes);  // the latest replaces the older
    const auto w = warnings();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_TRUE(w[0].starts_with("alerts.json 损坏，改名 .bad 保留现场后重建 error=")) << w[0];
    EXPECT_NE(w[0].find(r.error), std::string::npos) << w[0];
    EXPECT_EQ(add_price("ETH", AlertOp::Below, 2), 1u);
    EXPECT_EQ(ad::book_from_json(testkit::read_file(file_))->alerts.size(), 1u);
  }
}

// The writer keeps every file within what the reader takes, with room for each alert's firing
// state: an alert whose body would take the book past that is refused and the file is left as
// it was; the largest one that fits is written and read back whole by the next start.
TEST_F(AlertsFile, AnAddIsRefusedWhenItsFileWouldPassTheReadersBound) {
  constexpr std::size_t kFiringRoom = 48;
  ASSERT_EQ(add_price("BTC", AlertOp::Above, 1), 1u);
  const std::string before = testkit::read_file(file_);
  // The book's text with a second alert whose body is `n` bytes.
  auto body_fitting = [&](std::size_t n) {
    ad::AlertBook book = *ad::book_from_json(before);
    ad::Alert a;
    a.id = 2;
    a.coin = "ETH";
    a.webhook_url = "https://h/x";
    a.webhook_body = std::string(n, 'b');
    book.alerts.push_back(a);
    book.next_id = 2;
    return file_io::kAlertsMaxBytes - 2 * kFiringRoom - (book.to_json().size() - n);
  };
  const std::size_t largest = body_fitting(1);
  auto add_body = [&](std::size_t n) {
    return store().add_full("ETH", AlertOp::Above, 1, AlertMetric::Price, std::nullopt, std::string("https://h/x"),
                            std::string(n, 'b'));
  };
  struct Row {
    const char* what;
    std::size_t body;
  };
  for (const Row& r : {Row{"a 9 MiB body", std::size_t{9} << 20}, Row{"one byte past the room", largest + 1}}) {
    SCOPED_TRACE(r.what);
    const auto refused = add_body(r.body);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ad::AddRefusal::FileTooLarge);
    EXPECT_EQ(store().snapshot().size(), 1u);
    EXPECT_EQ(testkit::read_file(file_), before);
  }
  // The refusals handed out no id.
  ASSERT_EQ(add_body(largest).value_or(0), 2u);
  EXPECT_LE(fs::file_size(file_), file_io::kAlertsMaxBytes - 2 * kFiringRoom);
  restart();
  const auto book = store().snapshot();
  ASSERT_EQ(book.size(), 2u);
  EXPECT_EQ(book[1].webhook_body->size(), largest);
  EXPECT_FALSE(fs::exists(dir_ / "alerts.json.bad"));
  EXPECT_TRUE(warnings().empty());
}

// A text the reader would refuse is never written, whoever hands it over: the file keeps the
// last book it can read back, with a warning.
TEST_F(AlertsFile, ASaveOfATextPastTheBoundLeavesTheFileAsItWas) {
  ASSERT_EQ(add_price("BTC", AlertOp::Above, 1), 1u);
  const std::string before = testkit::read_file(file_);
  store().save_json(padded(before, file_io::kAlertsMaxBytes + 1));
  EXPECT_EQ(testkit::read_file(file_), before);
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_TRUE(warnings()[0].starts_with("alerts.json 超过文件上限，本次不写回")) << warnings()[0];
  // Exactly the bound is a file the reader takes.
  store().save_json(padded(before, file_io::kAlertsMaxBytes));
  EXPECT_EQ(fs::file_size(file_), file_io::kAlertsMaxBytes);
  restart();
  EXPECT_EQ(store().snapshot().size(), 1u);
  EXPECT_FALSE(fs::exists(dir_ / "alerts.json.bad"));
}

TEST_F(AlertsFile, TextThatIsNotUtf8CountsAsUnreadableAndIsReplacedLater) {
  testkit::write_file(file_, "{\"alerts\":[],\"next_id\":1,\"x\":\"\xff\"}");
  EXPECT_TRUE(store().snapshot().empty());
  EXPECT_TRUE(fs::exists(file_));
  EXPECT_FALSE(fs::exists(dir_ / "alerts.json.bad"));
  EXPECT_TRUE(warnings().empty());
  EXPECT_EQ(add_price("BTC", AlertOp::Above, 1), 1u);
  EXPECT_TRUE(ad::book_from_json(testkit::read_file(file_)));
}

// A FIFO that no one writes at alerts.json (or a link to /dev/zero) counts as unreadable: the
// book starts empty at once, silently, and the next save puts a real file in its place.
TEST_F(AlertsFile, AFifoOrADeviceAtTheBookPathCountsAsUnreadable) {
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "link to /dev/zero");
    restart();
    fs::remove(file_);
    if (fifo)
      ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
    else
      fs::create_symlink("/dev/zero", file_);
    EXPECT_TRUE(store().snapshot().empty());
    EXPECT_FALSE(fs::exists(dir_ / "alerts.json.bad"));
    EXPECT_EQ(add_price("BTC", AlertOp::Above, 1), 1u);
    EXPECT_EQ(fs::symlink_status(file_).type(), fs::file_type::regular);
    EXPECT_TRUE(ad::book_from_json(testkit::read_file(file_)));
  }
  EXPECT_TRUE(warnings().empty());
}

// A damaged file whose ".bad" name is taken is the only copy of the user's alerts: the run
// keeps its book in memory and never replaces the file.
TEST_F(AlertsFile, DamagedFileThatCannotBeSetAsideIsNeverReplaced) {
  const std::string bytes = R"({"alerts":[{"id":1}],"next_id":1})";
  testkit::write_file(file_, bytes);
  testkit::write_file(dir_ / "alerts.json.bad" / "keep", "x");
  EXPECT_EQ(add_price("BTC", AlertOp::Above, 1), 1u);
  store().remove(7);
  EXPECT_EQ(store().snapshot().size(), 1u);
  EXPECT_EQ(testkit::read_file(file_), bytes);
  const auto w = warnings();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_TRUE(w[0].starts_with("alerts.json 损坏，改名 .bad 失败，本次运行不写回 error=missing field")) << w[0];
  EXPECT_NE(w[0].find(" rename_error="), std::string::npos);
  // Once the user removed the file, saving goes on.
  fs::remove(file_);
  store().remove(7);
  EXPECT_EQ(ad::book_from_json(testkit::read_file(file_))->alerts.size(), 1u);
}

// Saves from several threads at once (the engine's and the panel's) share one temporary name:
// they never interleave, and the text left is the newest.
TEST_F(AlertsFile, RacingSavesLeaveTheNewestBook) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < 25; ++i) {
        const auto id = add_price("C" + std::to_string(t), AlertOp::Above, 1 + i);
        if (i % 3 == 0) store().remove(id);
      }
    });
  for (auto& th : threads) th.join();
  auto on_disk = ad::book_from_json(testkit::read_file(file_));
  ASSERT_TRUE(on_disk) << on_disk.error();
  EXPECT_EQ(on_disk->alerts, store().snapshot());
  EXPECT_EQ(on_disk->next_id, 100u);
  EXPECT_FALSE(fs::exists(dir_ / "alerts.json.tmp"));
}

// The program's store finds its file in the configuration directory.
TEST_F(AlertsFile, TheDefaultStoreKeepsItsBookInTheConfigurationDirectory) {
  testkit::ScopedEnv home{"LOCALAPPDATA", tmp_.path().c_str()};
  ad::AlertStore program;
  EXPECT_EQ(program.add_full("BTC", AlertOp::Above, 1, AlertMetric::Price, std::nullopt, std::nullopt, std::nullopt),
            1u);
  EXPECT_EQ(ad::book_from_json(testkit::read_file(file_))->alerts.size(), 1u);
  EXPECT_FALSE(fs::exists(dir_ / "alerts.json.tmp"));
  EXPECT_EQ(store().snapshot().size(), 1u);  // another store reads the same file
}

// ---- evaluation --------------------------------------------------------------------------

ad::Alert alert(AlertOp op, double price, AlertMetric metric = AlertMetric::Price) {
  ad::Alert a;
  a.id = 1;
  a.coin = "BTC";
  a.op = op;
  a.price = price;
  a.metric = metric;
  return a;
}

ad::MarketSnapshot mid(double v) {
  ad::MarketSnapshot s;
  s.mids["BTC"] = v;
  return s;
}

// The operator table: a run of mids per operator, and the mid at which each fires (0: none).
TEST(AlertCheck, OperatorTable) {
  struct Row {
    const char* what;
    AlertOp op;
    std::vector<double> mids;
    std::vector<int> fires;  // 1 where the call fires
  };
  const std::vector<Row> rows = {
      {"above needs the far side first", AlertOp::Above, {105, 110, 100, 99, 100}, {0, 0, 0, 0, 1}},
      {"above fires past the price too", AlertOp::Above, {99, 120}, {0, 1}},
      {"below at equality", AlertOp::Below, {101, 100}, {0, 1}},
      {"below needs the far side first", AlertOp::Below, {90, 100}, {0, 0}},
      {"at or above fires at once", AlertOp::AtOrAbove, {105}, {1}},
      {"at or above at equality", AlertOp::AtOrAbove, {99, 100}, {0, 1}},
      {"at or below at equality", AlertOp::AtOrBelow, {100}, {1}},
      {"at or below stays quiet above", AlertOp::AtOrBelow, {101, 150}, {0, 0}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ad::AlertBook book{{alert(r.op, 100)}, 1};
    for (std::size_t i = 0; i < r.mids.size(); ++i) {
      const auto fired = book.check(mid(r.mids[i]), 1000 + static_cast<std::int64_t>(i));
      ASSERT_EQ(fired.size(), static_cast<std::size_t>(r.fires[i])) << "call " << i;
      if (fired.empty()) continue;
      EXPECT_EQ(fired[0], book.alerts[0]);
      EXPECT_FALSE(fired[0].armed);
      EXPECT_FALSE(fired[0].primed);
      EXPECT_EQ(fired[0].triggered_at, 1000 + static_cast<std::int64_t>(i));
      EXPECT_EQ(fired[0].triggered_px, r.mids[i]);
      EXPECT_EQ(fired[0].fire_count, 1u);
    }
  }
}

TEST(AlertCheck, CooldownRearmsAndFiresInTheSameCallButNeverOnAClockSetBack) {
  const std::int64_t t = 1'700'000'000'000;
  ad::AlertBook book{{alert(AlertOp::AtOrAbove, 100)}, 1};
  book.alerts[0].cooldown_secs = 60;
  ASSERT_EQ(book.check(mid(105), t).size(), 1u);
  EXPECT_TRUE(book.check(mid(105), t + 59'999).empty());
  EXPECT_TRUE(book.check(mid(105), t - 1).empty());  // the clock went back
  EXPECT_FALSE(book.alerts[0].armed);
  const auto again = book.check(mid(105), t + 60'000);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].triggered_at, t + 60'000);
  EXPECT_EQ(again[0].fire_count, 2u);

  // A crossing alert re-armed above its price waits for the far side again.
  ad::AlertBook cross{{alert(AlertOp::Above, 100)}, 1};
  cross.alerts[0].cooldown_secs = 5;
  cross.check(mid(99), t);
  ASSERT_EQ(cross.check(mid(101), t).size(), 1u);
  EXPECT_TRUE(cross.check(mid(101), t + 5'000).empty());
  EXPECT_TRUE(cross.alerts[0].armed);
  EXPECT_TRUE(cross.check(mid(101), t + 6'000).empty());
  cross.check(mid(98), t + 7'000);
  EXPECT_EQ(cross.check(mid(100), t + 8'000).size(), 1u);

  // Without a cooldown an alert fires once in its life; a huge cooldown never overflows.
  ad::AlertBook once{{alert(AlertOp::AtOrAbove, 100)}, 1};
  once.check(mid(105), t);
  EXPECT_TRUE(once.check(mid(105), std::numeric_limits<std::int64_t>::max()).empty());
  once.alerts[0].cooldown_secs = std::numeric_limits<std::uint64_t>::max();
  EXPECT_TRUE(once.check(mid(105), std::numeric_limits<std::int64_t>::max()).empty());
}

TEST(AlertCheck, FireCountStopsAtItsLargestValue) {
  ad::AlertBook book{{alert(AlertOp::AtOrAbove, 100)}, 1};
  book.alerts[0].fire_count = std::numeric_limits<std::uint32_t>::max();
  ASSERT_EQ(book.check(mid(105), 1).size(), 1u);
  EXPECT_EQ(book.alerts[0].fire_count, std::numeric_limits<std::uint32_t>::max());
}

TEST(AlertCheck, MetricsMissingCoinsAndValuesThatAreNotNumbers) {
  ad::AlertBook book{
      {alert(AlertOp::AtOrAbove, 0.001, AlertMetric::Funding), alert(AlertOp::AtOrAbove, 0.001, AlertMetric::Funding),
       alert(AlertOp::AtOrBelow, -3, AlertMetric::ChangePct), alert(AlertOp::AtOrAbove, 1)},
      4};
  book.alerts[1].coin = "ETH";
  book.alerts[3].coin = "btc";  // the feeds write capitals: never matches
  ad::MarketSnapshot snap;
  snap.mids["BTC"] = 5;
  snap.ctx["BTC"] = {-2.0, 0.0000125 * 100};
  snap.ctx["ETH"] = {0, 0.000005 * 100};
  auto fired = book.check(snap, 1);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].coin, "BTC");
  EXPECT_EQ(fired[0].metric, AlertMetric::Funding);
  EXPECT_DOUBLE_EQ(*fired[0].triggered_px, 0.00125);

  snap.ctx["BTC"].change_pct = -3;
  fired = book.check(snap, 2);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].metric, AlertMetric::ChangePct);

  // No context at all, or a value that is not finite: nothing changes.
  ad::AlertBook quiet{{alert(AlertOp::AtOrBelow, 10, AlertMetric::ChangePct), alert(AlertOp::Above, 1)}, 2};
  const auto before = quiet.alerts;
  ad::MarketSnapshot odd;
  odd.mids["BTC"] = std::nan("");
  EXPECT_TRUE(quiet.check(odd, 1).empty());
  odd.mids["BTC"] = -std::numeric_limits<double>::infinity();
  EXPECT_TRUE(quiet.check(odd, 1).empty());
  EXPECT_EQ(quiet.alerts, before);
}

}  // namespace
