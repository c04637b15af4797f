/*
 * Exercises the depth recorder end to end: records go through a sender to a writer thread, which
 * stores them in batches in depth.db, and the results are read back through separate database
 * handles, the status, the log lines and the event texts. Most cases replace the per-coin network
 * tasks with a callback that keeps the senders, so a test can feed the writer itself or drive a
 * book or trade task by hand with its own clock. The recorder, settings, event log and log sink
 * are shared by the whole process, so the fixture resets settings and events and stops the
 * recorder around each of its tests. Since the writer works on its own thread, its effects are
 * polled for, not expected at once. Further cases kill a recording process, run against a loopback
 * exchange, and start and stop from several threads.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <json_io/read.hpp>
#include <log_sink/log_sink.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/depth_recorder.hpp>
#include <quillmarch/depth_replay.hpp>
#include <quillmarch/event_log.hpp>
#include <quillmarch/feed_runtime.hpp>
#include <sqlite/sqlite.hpp>
#include <testkit/temp_dir.hpp>
#include <testkit/ws_server.hpp>

namespace {

namespace rec = quillmarch::depth_recorder;
namespace ev = quillmarch::event_log;
namespace cfg = quillmarch::config;
using namespace std::chrono_literals;

constexpr std::int64_t k2024 = 1'704'067'200'000;  // 2024-01-01 00:00 UTC

// A real book (the exchange's DYDX reply) as the feed would deliver it.
hl_wss_l2book::WsBook fixture_book() {
  std::ifstream in(std::string(QM_FIXTURE_DIR) + "/exchange/get_l2_snapshot-1.json");
  std::stringstream ss;
  ss << in.rdbuf();
  const auto v = boost::json::parse(ss.str());
  // The fixture keeps the book under "response", so that part alone is turned back into text and
  // read by the typed reader, which takes text and not a parsed value.
  auto book = json_io::from_text<hl_wss_l2book::WsBook>(boost::json::serialize(v.at("response")));
  EXPECT_TRUE(book);
  return *book;
}

// Builds the smallest two-sided book, one bid and one ask. Prices stay strings because the
// recorder derives the tick size from their decimals; the defaults give a mid of (100.5 + 101) / 2
// = 100.75.
hl_wss_l2book::WsBook small_book(std::uint64_t time, std::string bid = "100.5", std::string ask = "101") {
  hl_wss_l2book::WsBook b;
  b.coin = "BTC";
  b.time = time;
  b.levels = {{{bid, "1.5", 1}}, {{ask, "2", 1}}};
  return b;
}

// Joins the numeric level and the text, so one comparison checks severity, wording and order
// together: "0 ..." for a start or a connection, "1 ..." for a lost feed, "3 ..." for a database
// that cannot be opened.
std::vector<std::string> event_texts() {
  std::vector<std::string> out;
  for (const auto& e : ev::snapshot()) out.push_back(std::to_string(static_cast<int>(e.level)) + " " + e.text);
  return out;
}

// Log lines of the recorder, captured through log_sink.
class Lines {
 public:
  // The sink holds a pointer to this object, so the object must stay where it was built. Create it
  // before starting the recorder, or the start-up lines are missed. The lock is needed because the
  // writer thread logs while the test reads.
  Lines() {
    log_sink::set_sink([this](log_sink::Level, std::string_view target, std::string_view msg) {
      if (target != "quillmarch::depth_recorder") return;
      std::lock_guard lock(mutex_);
      lines_.emplace_back(msg);
    });
  }
  // A local Lines is destroyed before TearDown stops the recorder, so the sink must be taken out
  // here; otherwise later log calls would reach a dead object.
  ~Lines() { log_sink::set_sink({}); }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Searches a copy taken under the lock, so logging is not held up during the search. A match
  // anywhere in a line counts, which lets tests leave out variable endings such as an error text.
  bool has(std::string_view text) {
    for (const auto& l : all()) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Polls f about every 5 ms until it holds or the limit passes. The last call after the loop counts
// a condition that came true during the final sleep, and also means f runs at least once with a
// zero limit. Since f runs repeatedly, anything it fills must be overwritten, not appended.
template <class F>
bool eventually(F&& f, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return f();
}

// Gives each test its own data directory through LOCALAPPDATA and stands in for the code that
// would spawn coin tasks. The senders it receives stay in spawned_ until TearDown.
class Recorder : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LOCALAPPDATA", tmp_.path().c_str(), 1);
    // Settings held in memory from an earlier test would otherwise carry over, for instance a
    // changed coin list where the default BTC and ETH are expected.
    cfg::detail::reset_store_for_tests();
    ev::clear();
  }
  void TearDown() override {
    // The order matters: the kept senders go first, then the recorder is stopped, and only then
    // are the settings reset. The temporary directory goes last, with the fixture, once no writer
    // should be using it.
    drop_senders();
    EXPECT_TRUE(rec::detail::stop_for_tests(5s));
    cfg::detail::reset_store_for_tests();
  }
  // Starts the recorder; every spawned coin is noted and handed a sender kept by the test.
  void start(rec::WriterTiming timing = fast()) {
    rec::StartOptions o;
    o.timing = std::move(timing);
    // No feed is opened here, so nothing is recorded unless the test sends it. The callback has
    // run for every listed coin by the time start returns, which is why tests may call sender_of
    // straight afterwards.
    o.spawn = [this](hl_common::Network, const std::string& coin, rec::RecSender tx) {
      std::lock_guard lock(mutex_);
      spawned_.emplace_back(coin, std::move(tx));
    };
    rec::start(std::move(o));
  }
  // Short waits keep the polling tests quick: a partial batch is due after 100 ms, and a database
  // that will not open is given up after 500 ms, well inside the 5 s default of eventually.
  static rec::WriterTiming fast() {
    rec::WriterTiming t;
    t.flush_after = 100ms;
    t.idle_wait = 20ms;
    t.size_every = 20ms;
    t.open_retry_for = 500ms;
    return t;
  }
  // Returns a copy of the first sender noted for the coin, so a coin enrolled twice still yields
  // the older one. An unknown coin gives an empty sender, which tests false.
  rec::RecSender sender_of(std::string_view coin) {
    std::lock_guard lock(mutex_);
    for (const auto& [c, tx] : spawned_) {
      if (c == coin) return tx;
    }
    return {};
  }
  std::vector<std::string> spawned() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& s : spawned_) out.push_back(s.first);
    return out;
  }
  void drop_senders() {
    std::lock_guard lock(mutex_);
    spawned_.clear();
  }
  // Must name the same file the recorder derives from LOCALAPPDATA, since tests open it with
  // handles of their own.
  std::filesystem::path db() const { return tmp_.path() / "quillmarch" / "depth.db"; }

  testkit::TempDir tmp_;
  std::mutex mutex_;
  // Kept in spawn order, with repeats: a coin that is removed and enrolled again appears twice.
  std::vector<std::pair<std::string, rec::RecSender>> spawned_;
};

// The unit is chosen from the byte count before rounding, so 1,048,575 bytes reads "1024 KB" and
// one byte more "1 MB". KB and MB are rounded to whole numbers (1536 / 1024 = 1.5 gives 2) with 1
// KB as the floor, while GB keeps one decimal.
TEST(RecorderCoins, DatabaseSizeTexts) {
  const std::pair<std::uint64_t, std::string_view> cases[] = {{0, "1 KB"},
                                                              {100, "1 KB"},
                                                              {1536, "2 KB"},
                                                              {1'048'575, "1024 KB"},
                                                              {1'048'576, "1 MB"},
                                                              {5 * 1'048'576 + 600'000, "6 MB"},
                                                              {1'073'741'824ULL * 3 / 2, "1.5 GB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(rec::format_db_size(bytes), text) << bytes;
}

TEST_F(Recorder, StartsWithTheDefaultListAndWritesInBatches) {
  Lines lines;
  start();
  EXPECT_EQ(spawned(), (std::vector<std::string>{"BTC", "ETH"}));
  EXPECT_EQ(rec::status().coins, (std::vector<std::string>{"BTC", "ETH"}));
  EXPECT_TRUE(lines.has("深度录制：启动 coins=BTC / ETH retention_days=30"));
  EXPECT_EQ(event_texts(), (std::vector<std::string>{"0 录制启动：BTC / ETH · 盘口留存 30 天"}));

  auto tx = sender_of("BTC");
  // 64 frames are written at once, without waiting for the 2-second deadline.
  rec::WriterTiming slow = fast();
  for (int i = 0; i < 64; ++i) {
    // The frame's fields are, in order: mid price (absent here), bids, asks, time in milliseconds
    // and tick size. Times differ by 1 ms so that all 64 rows can be told apart.
    ASSERT_TRUE(tx.send(rec::FrameRec{"BTC", {std::nullopt, {{100.0, 1.0}}, {{101.0, 1.0}}, k2024 + i, 0.5}}));
  }
  ASSERT_TRUE(eventually([] { return rec::status().frames_written == 64; }));
  // One trade batch waits for the deadline.
  ASSERT_TRUE(
      tx.send(rec::TradesRec{"BTC", {{"0xa", "0xb", 1, k2024, 100, 1, true}, {{}, {}, 2, k2024, 100, 1, false}}}));
  // The counter counts trades, not records sent: one TradesRec holding two trades adds 2.
  ASSERT_TRUE(eventually([] { return rec::status().trades_written == 2; }));
  EXPECT_TRUE(eventually([&] { return rec::status().db_size > 0; }));

  auto reader = quillmarch::depth_store::DepthDb::open_at(db());
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->range("BTC", k2024, k2024 + 100)->size(), 64u);
  // Only the first trade names its parties, so the two addresses are "0xa" and "0xb"; the trade
  // without a buyer or seller adds no empty entry.
  EXPECT_EQ(reader->top_addrs_by_trade_count(10)->size(), 2u);
}

TEST_F(Recorder, AFailedBatchIsLoggedDroppedAndClearedByTheNextSuccess) {
  Lines lines;
  start();
  {
    auto c = std::move(*sqlite::Connection::open(db()));
    // The writer creates the table on its own thread, and a trigger can only be put on a table
    // that exists, so wait for it first.
    ASSERT_TRUE(eventually([&] { return c.has_table("depth").value_or(false); }));
    ASSERT_TRUE(
        c.exec("CREATE TRIGGER no_bad BEFORE INSERT ON depth WHEN NEW.coin = 'BAD' "
               "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }
  auto tx = sender_of("BTC");
  tx.send(rec::FrameRec{"BTC", {std::nullopt, {{100.0, 1.0}}, {}, k2024, 0.5}});
  // Sent right after the good BTC frame so that both fall into one batch. The trigger refuses BAD,
  // and because a batch is written whole or not at all, the BTC frame is lost with it: the log
  // says frames=2 and frames_written stays 0.
  tx.send(rec::FrameRec{"BAD", {std::nullopt, {{100.0, 1.0}}, {}, k2024, 0.5}});
  ASSERT_TRUE(eventually([] { return rec::status().last_error.has_value(); }));
  EXPECT_NE(rec::status().last_error->find("refused"), std::string::npos);
  EXPECT_TRUE(lines.has("深度录制：盘口落盘失败，这批丢了 error=refused frames=2"));
  EXPECT_EQ(rec::status().frames_written, 0u);
  tx.send(rec::FrameRec{"BTC", {std::nullopt, {{100.0, 1.0}}, {}, k2024 + 1, 0.5}});
  ASSERT_TRUE(eventually([] { return rec::status().frames_written == 1; }));
  EXPECT_FALSE(rec::status().last_error);
  auto reader = quillmarch::depth_store::DepthDb::open_at(db());
  EXPECT_EQ(reader->range("BTC", 0, k2024 * 2)->size(), 1u);  // the failed batch left nothing
}

TEST_F(Recorder, PurgesExpiredRowsAtStart) {
  Lines lines;
  {
    auto d = quillmarch::depth_store::DepthDb::open_at(db());
    ASSERT_TRUE(d);
    // One row dates from 1970 and one from the start of 2024. The handle is closed at the end of
    // this block, before the recorder opens the same file.
    std::vector<std::pair<std::string, quillmarch::depth_store::DepthFrame>> f = {
        {"BTC", {std::nullopt, {{1.0, 1.0}}, {}, 1000, 0.1}}, {"BTC", {std::nullopt, {{1.0, 1.0}}, {}, k2024, 0.1}}};
    ASSERT_TRUE(d->insert_batch(f));
  }
  rec::WriterTiming t = fast();
  // Expiry is judged by this clock. At k2024 + 1 with 30 days kept, only the row at 1000 is too
  // old, hence rows=1; by the real clock the 2024 row would have expired too.
  t.wall_now_ms = [] { return k2024 + 1; };
  start(t);
  ASSERT_TRUE(eventually([&] { return lines.has("深度录制：清掉过期帧/成交 rows=1"); }));
}

TEST_F(Recorder, AnUnopenableDatabaseTurnsRecordingOffButEnrolmentStillWorks) {
  Lines lines;
  // The file exists but has no SQLite header, so retrying cannot help and the writer gives up
  // after open_retry_for.
  testkit::write_file(tmp_.path() / "quillmarch" / "depth.db", "this is not a database at all, just text......");
  start();
  ASSERT_TRUE(eventually([] { return rec::status().last_error.has_value(); }));
  EXPECT_TRUE(lines.has("深度录制：打不开库，本次不录 error="));
  const auto events = event_texts();
  ASSERT_EQ(events.size(), 2u);
  // The writer may fail before or after the start is announced.
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& e) { return e.starts_with("3 打不开录制库，本次运行不录任何历史："); }),
            1);
  ASSERT_TRUE(rec::enroll("SOL"));
  rec::BookTask task("SOL", sender_of("SOL"), [] { return k2024; });
  EXPECT_FALSE(task.on_book("SOL", small_book(k2024)));  // the first frame finds no writer: the task ends
}

// Two handles opening a new depth.db at once: while one switches the file to SQLite's
// write-ahead log, the other is refused with "database is locked" at once, without waiting.
// A write transaction held on the new file gives the writer that same refusal.
TEST_F(Recorder, ANewDatabaseBusyAtOpeningIsOpenedOnceFree) {
  Lines lines;
  cfg::set_depth_record_coins({"BTC"});
  std::filesystem::create_directories(db().parent_path());
  auto other = sqlite::Connection::open(db());
  ASSERT_TRUE(other);
  // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write, so the file
  // is already busy when the writer comes to it.
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));
  rec::WriterTiming t = fast();
  // Must be well above the 100 ms for which the lock is held below. The writer then retries until
  // the file is free and does not report a failure.
  t.open_retry_for = 5s;
  start(t);
  std::this_thread::sleep_for(100ms);  // the writer's first open falls in here
  ASSERT_TRUE(other->exec("ROLLBACK"));
  // The frame may be sent before the writer has the database open; it is queued and written once
  // opening succeeds.
  ASSERT_TRUE(sender_of("BTC").send(rec::FrameRec{"BTC", {std::nullopt, {{100.0, 1.0}}, {}, k2024, 0.5}}));
  ASSERT_TRUE(eventually([] { return rec::status().frames_written == 1; }));
  EXPECT_FALSE(rec::status().last_error);
  EXPECT_FALSE(lines.has("深度录制：打不开库"));
  EXPECT_EQ(event_texts(), (std::vector<std::string>{"0 录制启动：BTC · 盘口留存 30 天"}));
}

TEST_F(Recorder, EnrolAndUnenrolTexts) {
  start();
  // Names are trimmed before they are checked: blanks alone count as empty, and " BTC " is found
  // to be BTC.
  EXPECT_EQ(rec::enroll("  ").error(), "币名为空");
  EXPECT_EQ(rec::enroll(" BTC ").error(), "BTC 已在录制名单里");
  for (std::string c : {"A", "B", "C", "D", "E", "F"}) ASSERT_TRUE(rec::enroll(c)) << c;
  // Two default coins plus six added ones reach the limit of 8. The refused calls above spawned
  // nothing, or the count would be higher.
  EXPECT_EQ(spawned().size(), 8u);
  EXPECT_EQ(rec::enroll("NINTH").error(), "录制名单已满（上限 8 个），先移除一个");
  EXPECT_EQ(cfg::depth_record_coins().size(), 8u);
  // Coin names are compared with their case, so "btc" does not match the enrolled BTC.
  EXPECT_EQ(rec::unenroll("btc").error(), "btc 本来就不在录制名单里");
  ASSERT_TRUE(rec::unenroll("BTC"));
  EXPECT_FALSE(rec::is_enrolled("BTC"));
  // rfind with position 0 tests the start of the text only. The rest is the database size, which
  // depends on what SQLite has written so far.
  EXPECT_EQ(rec::toggle_recording("ETH").rfind("ETH 已停止录制（已录下的历史保留） · 深度库已占 ", 0), 0u);
  const std::string on = rec::toggle_recording("ETH");
  EXPECT_EQ(on.rfind("ETH 开始录制深度快照（每秒 1 帧） · 深度库已占 ", 0), 0u) << on;
  EXPECT_TRUE(on.ends_with(" KB")) << on;
  EXPECT_EQ(rec::toggle_recording("  "), "加录失败：币名为空");
}

TEST_F(Recorder, BookTaskFramesLiveMarkingAndStalls) {
  Lines lines;
  cfg::set_depth_record_coins({"BTC"});
  start();
  // A channel of the test's own, not the recorder's, so frames can be taken out and inspected
  // before any writer sees them. The recorder still has to run with BTC enrolled, as the task
  // checks the list on each tick.
  auto [tx, rx] = rec::rec_channel();
  std::int64_t now = k2024 + 500;
  rec::BookTask task("BTC", tx, [&] { return now; });

  hl_wss_l2book::WsBook junk = small_book(k2024, "x", "y");
  EXPECT_TRUE(task.on_book("BTC", junk));  // levels whose prices do not parse: no frame, not live
  EXPECT_FALSE(task.live());
  EXPECT_TRUE(task.on_book("ETH", small_book(k2024)));  // another coin's item
  EXPECT_TRUE(task.on_book("BTC", small_book(k2024)));
  EXPECT_TRUE(task.on_book("BTC", small_book(k2024, "100.25")));  // same exchange time: dropped
  // The book's time of 5 ms is no plausible exchange time, so the frame is stamped with the task's
  // clock, k2024 + 500. That differs from the last time, so it is not dropped as a repeat.
  EXPECT_TRUE(task.on_book("BTC", small_book(5, "100.25")));      // before 2020: the local clock
  EXPECT_TRUE(task.live());
  EXPECT_DOUBLE_EQ(*task.tick(), 0.01);  // the smallest tick seen so far
  rec::Rec r;
  // A deadline of "now" makes this a poll: it takes what is already queued and does not wait.
  ASSERT_EQ(rx.recv_until(std::chrono::steady_clock::now(), r), rec::RecReceiver::Outcome::Item);
  auto& f = std::get<rec::FrameRec>(r).frame;
  EXPECT_EQ(f.ts_ms, k2024);
  EXPECT_EQ(f.mid, 100.75);
  EXPECT_DOUBLE_EQ(f.tick_size, 0.1);  // "100.5": one decimal
  ASSERT_EQ(rx.recv_until(std::chrono::steady_clock::now(), r), rec::RecReceiver::Outcome::Item);
  EXPECT_EQ(std::get<rec::FrameRec>(r).frame.ts_ms, k2024 + 500);
  EXPECT_DOUBLE_EQ(std::get<rec::FrameRec>(r).frame.tick_size, 0.01);
  // Five books gave two frames: the unreadable one, the ETH one and the one with a repeated time
  // left nothing in the queue.
  EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now(), r), rec::RecReceiver::Outcome::Timeout);

  // The age is counted from the last accepted frame, taken at the local time k2024 + 500. A feed
  // counts as stalled only when its age exceeds the limit, so 21,600 ms is still live and 21,601
  // ms is not.
  now += rec::kStallMs;  // exactly 21.6 s: still live
  EXPECT_TRUE(task.on_tick());
  EXPECT_TRUE(task.live());
  now += 1;
  EXPECT_TRUE(task.on_tick());
  EXPECT_FALSE(task.live());
  EXPECT_TRUE(lines.has("深度录制：快照断流 coin=BTC age_ms=21601"));
  EXPECT_TRUE(task.on_book("BTC", small_book(k2024 + 1000)));  // live again
  // An error ends the live state at once, without waiting for the stall limit, so the next good
  // book announces a recovery again.
  task.on_error("BTC", "WebSocket closed");
  EXPECT_TRUE(lines.has("深度录制：feed 断了 coin=BTC error=WebSocket closed"));
  EXPECT_TRUE(task.on_book("BTC", small_book(k2024 + 2000)));
  EXPECT_EQ(rec::status().live, (std::set<std::string>{"BTC"}));
  const auto events = event_texts();
  // Only changes of state are announced. The first connection has its own wording, and each later
  // return, after a stall or an error, reads as a recovery.
  EXPECT_EQ(events, (std::vector<std::string>{
                        "0 录制启动：BTC · 盘口留存 30 天", "0 BTC 盘口 feed 已连上，开始录",
                        "1 BTC 盘口 feed 断了 —— 这段时间的历史补不回来", "0 BTC 盘口 feed 已恢复，继续录",
                        "1 BTC 盘口 feed 断了 —— 这段时间的历史补不回来", "0 BTC 盘口 feed 已恢复，继续录"}));
  // Removing the coin clears its live mark straight away; the task itself learns of it at its next
  // tick, which returns false to end it.
  ASSERT_TRUE(rec::unenroll("BTC"));
  EXPECT_TRUE(rec::status().live.empty());
  EXPECT_FALSE(task.on_tick());
  EXPECT_TRUE(lines.has("深度录制：已移出名单，停止 coin=BTC"));
}

TEST_F(Recorder, TradeTaskKeepsNormalisedTradesWithTheirCounterparties) {
  cfg::set_depth_record_coins({"BTC"});
  start();
  auto [tx, rx] = rec::rec_channel();
  rec::TradeTask task("BTC", tx, [] { return k2024 + 7; });
  // Only price, time and users vary. The users list holds the buyer first and the seller second,
  // and may be shorter than two.
  auto t = [](std::string px, std::uint64_t time, std::vector<std::string> users) {
    return hl_wss_trades::Trade{"BTC", "B", std::move(px), "0.5", time, 9, "", std::move(users)};
  };
  EXPECT_TRUE(task.on_trades("ETH", {t("1", k2024, {})}));
  // When no trade of a message can be read, no record is sent, as the empty queue below shows. The
  // task still carries on, hence true.
  EXPECT_TRUE(task.on_trades("BTC", {t("bad", k2024, {})}));
  rec::Rec r;
  EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now(), r), rec::RecReceiver::Outcome::Timeout);
  // Of three trades two survive: the first as it is, the second with its time of 3 ms replaced by
  // the clock (k2024 + 7) and no seller, as only one user is given. The price "x" drops the third
  // without harming its neighbours.
  EXPECT_TRUE(task.on_trades("BTC", {t("100", k2024, {"0xb", "0xs"}), t("101", 3, {"0xb"}), t("x", 1, {})}));
  ASSERT_EQ(rx.recv_until(std::chrono::steady_clock::now(), r), rec::RecReceiver::Outcome::Item);
  const auto& trades = std::get<rec::TradesRec>(r).trades;
  ASSERT_EQ(trades.size(), 2u);
  EXPECT_EQ(trades[0].buyer, "0xb");
  EXPECT_EQ(trades[0].seller, "0xs");
  EXPECT_EQ(trades[1].ts_ms, k2024 + 7);
  EXPECT_EQ(trades[1].seller, std::nullopt);
  EXPECT_TRUE(trades[0].buy);
  EXPECT_TRUE(task.on_tick());
  ASSERT_TRUE(rec::unenroll("BTC"));
  EXPECT_FALSE(task.on_tick());
}

// The recorder fills depth.db from a real book; a replay built from it shows the frames and
// the stretch in which the feed was silent.
TEST_F(Recorder, ARecordedBookReplaysWithItsGaps) {
  cfg::set_depth_record_coins({"DYDX"});
  start();
  std::int64_t now = k2024;
  rec::BookTask task("DYDX", sender_of("DYDX"), [&] { return now; });
  auto book = fixture_book();
  // The book stays the same and only its time moves, since a repeated time would be dropped. The
  // jump from 2 s to 40 s is the silence the replay should show.
  for (std::int64_t t : {0, 1000, 2000, 40'000}) {
    book.time = static_cast<std::uint64_t>(k2024 + t);
    ASSERT_TRUE(task.on_book("DYDX", book));
  }
  ASSERT_TRUE(eventually([] { return rec::status().frames_written == 4; }));
  auto reader = quillmarch::depth_store::DepthDb::open_at(db());
  // Starts 16.2 s before the window because a frame stands for the book for that long; an earlier
  // frame could still cover the window's beginning.
  auto frames = reader->range("DYDX", k2024 - 16'200, k2024 + 60'000);
  ASSERT_TRUE(frames);
  ASSERT_EQ(frames->size(), 4u);
  // The tick comes from the finest price anywhere in the book, not from the best bid, which needs
  // only three decimals.
  EXPECT_DOUBLE_EQ(frames->front().tick_size, 0.0001);
  EXPECT_NEAR(frames->front().bids.front().first, 2.111, 1e-9);
  EXPECT_EQ(frames->front().bids.size(), book.levels[0].size());
  const auto store = quillmarch::depth_replay::build_store(*frames, k2024, k2024 + 60'000, 250);
  EXPECT_FALSE(store.frames().empty());
  EXPECT_EQ(store.frames().front().ts_ms, k2024);
  // A frame covers the 16.2 s after it. The one at 2 s lasts until 18.2 s, so the gap runs to the
  // next frame at 40 s; that one lasts until 56.2 s, leaving a gap up to the window's end at 60 s.
  EXPECT_EQ(
      quillmarch::depth_replay::gaps(*frames, k2024, k2024 + 60'000),
      (std::vector<quillmarch::depth_replay::Gap>{{k2024 + 18'200, k2024 + 40'000}, {k2024 + 56'200, k2024 + 60'000}}));
}

// Run in a fresh process by the kill test below: records frames as fast as it can.
TEST(RecorderKillChild, RecordsForEver) {
  // The variable both enables this endless test and carries the parent's data directory. An
  // ordinary run of the whole program skips it.
  const char* dir = std::getenv("QM_RECORDER_KILL_CHILD");
  if (dir == nullptr) GTEST_SKIP() << "only run by Recorder.AKilledRecorderLeavesWholeBatches";
  ::setenv("LOCALAPPDATA", dir, 1);
  rec::StartOptions o;
  // With a deadline this far off, rows reach the file in full batches of 64, which is what lets
  // the parent check for a remainder.
  o.timing.flush_after = 3600s;  // only full batches are written
  std::atomic<bool> go{false};
  rec::RecSender tx;
  o.spawn = [&](hl_common::Network, const std::string& coin, rec::RecSender s) {
    if (coin == "BTC") tx = std::move(s);
  };
  rec::start(std::move(o));
  // There is no way out of this loop; the parent ends it with SIGKILL. Frame i is stamped k2024 +
  // i, so the last time in the file tells how many frames should be there.
  for (std::int64_t i = 0;; ++i) {
    quillmarch::depth_store::DepthFrame f{std::nullopt, {}, {}, k2024 + i, 0.1};
    for (int l = 0; l < 20; ++l) {
      f.bids.emplace_back(100.0 - 0.1 * l, 1.0 + l);
      f.asks.emplace_back(100.1 + 0.1 * l, 1.0 + l);
    }
    tx.send(rec::FrameRec{"BTC", std::move(f)});
    if (i % 64 == 63) std::this_thread::sleep_for(1ms);
  }
}

TEST_F(Recorder, AKilledRecorderLeavesWholeBatches) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child runs the program afresh, because fork carries over only the calling thread. Sharding
  // variables are cleared, as they could filter out the one wanted test, and GTEST_OUTPUT so that
  // the parent's report is not overwritten. If execl fails, _exit leaves without running the
  // parent's exit handlers.
  if (child == 0) {
    ::setenv("QM_RECORDER_KILL_CHILD", tmp_.path().c_str(), 1);
    ::unsetenv("GTEST_TOTAL_SHARDS");
    ::unsetenv("GTEST_SHARD_INDEX");
    ::unsetenv("GTEST_OUTPUT");
    ::execl("/proc/self/exe", "recorder_kill_child", "--gtest_filter=RecorderKillChild.RecordsForEver", nullptr);
    ::_exit(127);
  }
  std::int64_t seen = 0;
  // The result is not checked here on purpose of order: the child has to be killed and reaped
  // whether or not the frames came, and only then may an assertion on seen leave the test.
  eventually(
      [&] {
        auto r = quillmarch::depth_store::DepthDb::open_at(db());
        if (!r) return false;
        auto s = r->stats();
        seen = s && !s->empty() ? s->front().frames : 0;
        // 640 frames are ten full batches, so the kill lands in the middle of steady writing and
        // not during start-up.
        return seen >= 640;
      },
      20s);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Distinguishes a child killed while recording from one that ended by itself, for example with
  // code 127 after a failed execl.
  EXPECT_TRUE(WIFSIGNALED(status));
  ASSERT_GE(seen, 640);
  // The first handle opened after the kill makes SQLite recover from its log; a batch that was not
  // committed is discarded as a whole.
  auto c = std::move(*sqlite::Connection::open(db()));
  auto st = c.prepare("PRAGMA integrity_check");
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->column_text(0), "ok");
  auto n = c.prepare("SELECT COUNT(*), MAX(ts_ms) FROM depth");
  ASSERT_TRUE(*n->step());
  EXPECT_EQ(n->column_int64(0) % 64, 0);
  // Times start at k2024 and rise by one per frame, so 640 rows must end at k2024 + 639. A batch
  // missing in between would leave the maximum higher than the count allows.
  EXPECT_EQ(n->column_int64(1), k2024 + n->column_int64(0) - 1);
  start();  // the parent's own recorder, so that TearDown has one to stop
}

// The recorded DYDX book as an "l2Book" message of `coin` at `time`.
std::string book_message(std::string_view coin, std::int64_t time) {
  std::ifstream in(std::string(QM_FIXTURE_DIR) + "/exchange/get_l2_snapshot-1.json");
  std::stringstream ss;
  ss << in.rdbuf();
  auto v = boost::json::parse(ss.str());
  // A copy of the recorded reply, in which only coin and time are replaced, so the prices and
  // levels remain those of a real book.
  auto book = v.at("response").as_object();
  book["coin"] = coin;
  book["time"] = time;
  boost::json::object msg;
  msg["channel"] = "l2Book";
  msg["data"] = book;
  return boost::json::serialize(msg);
}

TEST_F(Recorder, RecordsALoopbackExchangeIntoTheDatabase) {
  Lines lines;
  cfg::set_depth_record_coins({"DYDX"});
  const std::int64_t t1 = k2024 + 1'000;
  const std::int64_t t2 = k2024 + 2'000;
  // Three trades, the middle one with a price that cannot be read. The same address is the buyer
  // in both good ones, although their sides differ.
  const std::string trades =
      R"({"channel":"trades","data":[)"
      R"({"coin":"DYDX","side":"B","px":"2.111","sz":"3","time":)" +
      std::to_string(t1) +
      R"(,"tid":11,"users":["0x00000000000000000000000000000000000000b1","0x00000000000000000000000000000000000000a1"]},)"
      R"({"coin":"DYDX","side":"A","px":"x","sz":"3","time":)" +
      std::to_string(t1) +
      R"(,"tid":12,"users":["0xb","0xa"]},)"
      R"({"coin":"DYDX","side":"A","px":"2.1105","sz":"0.5","time":)" +
      std::to_string(t2) +
      R"(,"tid":13,"users":["0x00000000000000000000000000000000000000b1","0x00000000000000000000000000000000000000a2"]}]})";
  // Every connection gets the whole conversation; each subscription keeps its own channel.
  testkit::WsServer server;
  // Nothing is sent until a first message, the subscription, has arrived. The book and trade tasks
  // each have a connection and get all messages, so each must pass over the other's channel.
  server.set_default_script(testkit::WsScript()
                                .wait_for_messages(1)
                                .send_text(book_message("DYDX", t1))
                                .send_text(trades)
                                .pause(50ms)
                                .send_text(book_message("DYDX", t2))
                                .send_text(book_message("DYDX", t2))  // the same exchange time: one frame
                                .keep_open());
  // Only the second address, the WebSocket one, is answered by the test server. Set it before the
  // recorder starts, as the coin tasks connect from then on.
  hl_common::set_endpoints(hl_common::Network::Mainnet, {"http://127.0.0.1:1", server.url()});
  auto timing = quillmarch::feed_runtime::feed_timing();
  // Shortens the interval at which a feed checks whether anyone still listens, so the connections
  // close soon after the coin is removed at the end.
  timing.receiver_check = 20ms;
  quillmarch::feed_runtime::set_feed_timing(timing);

  rec::StartOptions o;
  o.timing = fast();
  o.spawn = [](hl_common::Network n, const std::string& coin, rec::RecSender tx) {
    rec::spawn_coin_every(n, coin, std::move(tx), 50ms);
  };
  rec::start(std::move(o));

  std::vector<quillmarch::depth_store::DepthFrame> frames;
  std::vector<quillmarch::depth_store::TradeRow> rows;
  ASSERT_TRUE(eventually(
      [&] {
        auto handle = quillmarch::depth_store::DepthDb::open_at(db());
        if (!handle) return false;
        // The file may exist before its tables do. A failed query then counts as no rows, and the
        // poll goes on.
        frames = handle->range("DYDX", 0, INT64_MAX).value_or(std::vector<quillmarch::depth_store::DepthFrame>{});
        rows = handle->trades_range("DYDX", 0, INT64_MAX).value_or(std::vector<quillmarch::depth_store::TradeRow>{});
        return frames.size() >= 2 && rows.size() >= 2;
      },
      10s))
      << "frames=" << frames.size() << " rows=" << rows.size()
      << " writer error=" << rec::status().last_error.value_or("none");
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].ts_ms, t1);
  EXPECT_EQ(frames[1].ts_ms, t2);
  EXPECT_DOUBLE_EQ(frames[0].tick_size, 0.0001);
  ASSERT_FALSE(frames[0].bids.empty());
  EXPECT_NEAR(frames[0].bids.front().first, 2.111, 1e-9);
  ASSERT_TRUE(frames[0].mid);
  EXPECT_GT(*frames[0].mid, frames[0].bids.front().first);
  ASSERT_EQ(rows.size(), 2u);  // the trade whose price does not read is dropped
  EXPECT_EQ(rows[0].tid, 11);
  EXPECT_TRUE(rows[0].buy);
  EXPECT_EQ(rows[1].tid, 13);
  EXPECT_FALSE(rows[1].buy);
  {
    auto handle = quillmarch::depth_store::DepthDb::open_at(db());
    ASSERT_TRUE(handle);
    const auto top = handle->top_addrs_by_trade_count(10);
    ASSERT_TRUE(top);
    ASSERT_FALSE(top->empty());
    // The shared buyer has two trades and each seller one, so it must lead the list.
    EXPECT_EQ(top->front(), "0x00000000000000000000000000000000000000b1");  // buyer of both trades
  }
  // A replay over the recording: covered from the first frame to 16.2 s after the last.
  const auto g = quillmarch::depth_replay::gaps(frames, t1 - 10'000, t2 + 30'000);
  // The frames are 1 s apart, well within the 16.2 s each one covers, so there is no gap between
  // them, only before the first and after the last.
  EXPECT_EQ(g, (std::vector<quillmarch::depth_replay::Gap>{{t1 - 10'000, t1}, {t2 + 16'200, t2 + 30'000}}));
  EXPECT_TRUE(rec::status().live.contains("DYDX"));
  EXPECT_GE(rec::status().frames_written, 2u);
  const auto events = event_texts();
  EXPECT_NE(std::find(events.begin(), events.end(), "0 DYDX 盘口 feed 已连上，开始录"), events.end());

  // Off the list: both tasks end at their next tick and their feeds close their connections.
  ASSERT_TRUE(rec::unenroll("DYDX"));
  EXPECT_TRUE(eventually([&] { return lines.has("深度录制：已移出名单，停止 coin=DYDX"); }));
  ASSERT_GE(server.connection_count(), 2u);
  EXPECT_TRUE(server.wait_for_end(0, 5s));
  EXPECT_TRUE(server.wait_for_end(1, 5s));
  quillmarch::feed_runtime::reset_feed_timing();
  hl_common::reset_endpoints();
}

// At quit the recorder takes nothing more, writes every frame and trade already handed to it
// (however far the batch deadline) and closes depth.db, so SQLite folds its log into the file.
TEST_F(Recorder, StopWritesWhatWasHandedAndLeavesNoLog) {
  // Neither the 600 s deadline nor the batch limits of 100,000 can be reached with 300 frames, so
  // whatever is in the file was written because of the stop.
  rec::WriterTiming slow = fast();
  slow.flush_after = 600s;
  slow.max_frames = 100'000;
  slow.max_trades = 100'000;
  start(slow);
  auto tx = sender_of("BTC");
  ASSERT_TRUE(tx);
  constexpr int kFrames = 300;
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_TRUE(tx.send(rec::FrameRec{"BTC", {std::nullopt, {{100.0, 1.0}}, {{101.0, 1.0}}, k2024 + i, 0.5}}));
  }
  // The ETH trade goes through the BTC sender: rows are filed under the coin named in the record,
  // not under the coin the sender was made for.
  ASSERT_TRUE(tx.send(rec::TradesRec{"ETH", {{"0xa", "0xb", 7, k2024, 100, 1, true}}}));
  rec::BookTask book("BTC", tx, [] { return k2024; });
  rec::TradeTask trades("BTC", tx, [] { return k2024; });
  EXPECT_TRUE(book.on_tick());
  EXPECT_TRUE(trades.on_tick());

  // The test, the fixture and both tasks still hold senders at this point, so a stop must not wait
  // for them to be released.
  ASSERT_TRUE(rec::stop(10s));
  // The coin tasks end: nothing is taken any more, and their ticks say so.
  EXPECT_FALSE(tx.is_open());
  EXPECT_FALSE(tx.send(rec::FrameRec{"BTC", {std::nullopt, {{100.0, 1.0}}, {}, k2024 + kFrames, 0.5}}));
  EXPECT_FALSE(book.on_tick());
  EXPECT_FALSE(trades.on_tick());
  EXPECT_EQ(rec::enroll("SOL").error(), "录制器没启动（库打不开？看日志）");

  auto wal = db();
  // Appends to the file name itself, giving depth.db-wal; the / operator would make it a child
  // path.
  wal += "-wal";
  // SQLite removes the log when the last connection closes cleanly. Check this before any handle
  // below opens the file, since a new one may create the log again.
  EXPECT_FALSE(std::filesystem::exists(wal));
  {
    // Read without SQLite's log: the frames are in the file itself.
    auto raw = sqlite::Connection::open(db(), {.read_only = true});
    ASSERT_TRUE(raw);
    auto st = raw->prepare("SELECT COUNT(*) FROM depth");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->step().value_or(false));
    EXPECT_EQ(st->column_int64(0), kFrames);
  }
  auto reader = quillmarch::depth_store::DepthDb::open_at(db());
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->range("BTC", k2024, k2024 + kFrames)->size(), static_cast<std::size_t>(kFrames));
  // Both ends of the range are inclusive: the span from k2024 to k2024 still finds the trade at
  // that instant.
  EXPECT_EQ(reader->trades_range("ETH", k2024, k2024)->size(), 1u);
  EXPECT_TRUE(rec::stop(1s));  // stopping again has nothing to wait for
}

// Start-up and quit race nothing: recorders started and stopped from several threads at
// once, while the settings are read, damaged and read again, all end with their writers done.
TEST_F(Recorder, StartsAndStopsManyTimesConcurrently) {
  const auto dir = tmp_.path() / "quillmarch";
  std::atomic<bool> running{true};
  std::thread settings([&] {
    for (int i = 0; running.load(); ++i) {
      // Even rounds write a string that is not valid UTF-8, odd rounds a good file. The reset
      // after it forces the next read to go to the disk, so the recorders meet both while
      // starting.
      testkit::write_file(dir / "config.json", i % 2 == 0
                                                   ? std::string("{\"version\":1,\"skin\":\"\xff\xfe\"}")
                                                   : std::string(R"({"version":1,"depth_record_coins":["BTC"]})"));
      cfg::detail::reset_store_for_tests();
      (void)cfg::depth_record_coins();
      std::this_thread::sleep_for(1ms);
    }
  });
  std::vector<std::thread> threads;
  std::atomic<int> handed{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        rec::StartOptions o;
        o.timing = fast();
        // t and i are copied because the recorder keeps the callback, and an enrolment from
        // another thread may call it after this round is over. They also give each round its own
        // time: thread 2 in round 5 stamps k2024 + 2005.
        o.spawn = [&, t, i](hl_common::Network, const std::string& coin, rec::RecSender tx) {
          // Another thread may stop the recorder between the spawn and the send, so a refused
          // frame is normal here and only accepted ones are counted.
          if (tx.send(rec::FrameRec{coin, {std::nullopt, {{100.0, 1.0}}, {}, k2024 + t * 1000 + i, 0.5}})) ++handed;
        };
        rec::start(std::move(o));
        if (i % 3 == 0) (void)rec::enroll("SOL");
        (void)rec::status();
        (void)rec::stop(10s);
      }
    });
  }
  // The workers are joined before the flag is cleared, so the settings keep changing for as long
  // as recorders start and stop.
  for (auto& th : threads) th.join();
  running = false;
  settings.join();
  EXPECT_TRUE(rec::detail::stop_for_tests(10s));
  EXPECT_GT(handed.load(), 0);
  // Writers that overlapped may leave SQLite's log to the next one; the next run alone
  // finds a sound file and, stopped, folds the log in.
  testkit::write_file(dir / "config.json", R"({"version":1})");
  // Drops whatever the settings thread left in memory, so the last run reads the plain file just
  // written and uses the default coin list.
  cfg::detail::reset_store_for_tests();
  start();
  // One millisecond before k2024, a time that none of the threads above used. The send also shows
  // that the recorder still takes frames after all the restarts.
  ASSERT_TRUE(sender_of("BTC").send(rec::FrameRec{"BTC", {std::nullopt, {{100.0, 1.0}}, {}, k2024 - 1, 0.5}}));
  ASSERT_TRUE(rec::stop(10s));
  auto wal = db();
  wal += "-wal";
  // With a single writer left, its close is the last one, so the log must be gone by now.
  EXPECT_FALSE(std::filesystem::exists(wal));
  auto reader = quillmarch::depth_store::DepthDb::open_at(db());
  ASSERT_TRUE(reader);
}

}  // namespace
