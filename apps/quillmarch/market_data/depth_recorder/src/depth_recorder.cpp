/*
 * Moves book frames and trades from the coin tasks through a queue to a writer thread that stores
 * them in batches, and keeps the process-wide status. BookTask and TradeTask check and convert
 * feed items and send them; writer_loop receives, gathers and flushes them to the database. start
 * creates the channel and the thread and puts a sender in the slot, from which enroll serves coins
 * added later; stop closes the channel and waits for the last flush. Status, slot and queue each
 * have their own mutex. Tasks learn of a stop from a refused send or at their next tick.
 */
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <utility>

#include <pthread.h>

#include <decimal/decimal.hpp>
#include <log_sink/log_sink.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/depth_recorder.hpp>
#include <quillmarch/dom_heatmap_data.hpp>
#include <quillmarch/event_log.hpp>
#include <quillmarch/footprint_data.hpp>
#include <sqlite/sqlite.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::depth_recorder {

namespace {

constexpr std::string_view kTarget = "quillmarch::depth_recorder";
constexpr std::string_view kSource = "recorder";

using Clock = std::chrono::steady_clock;
using event_log::EventLevel;

// A structured line: the message, then each field as name=value.
void log_line(log_sink::Level level, std::string_view message,
              std::initializer_list<std::pair<std::string_view, std::string>> fields = {}) {
  std::string line(message);
  for (const auto& [name, value] : fields) {
    line += ' ';
    line += name;
    line += '=';
    line += value;
  }
  log_sink::write(level, kTarget, line);
}

std::int64_t system_now_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return ms < 0 ? 0 : ms;
}

std::string join(const std::vector<std::string>& list, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += sep;
    out += list[i];
  }
  return out;
}

// The process-wide status and the set of coins ever live in this run; never held together.
struct StatusCell {
  std::mutex mutex;
  RecStatus value;
};
// Allocated once and not freed, like the other cells below, so a detached writer or coin task
// still running at exit does not meet a destroyed mutex.
StatusCell& status_cell() {
  static StatusCell* cell = new StatusCell();
  return *cell;
}
struct EverLive {
  std::mutex mutex;
  std::set<std::string> coins;
};
EverLive& ever_live() {
  static EverLive* cell = new EverLive();
  return *cell;
}

// The end of one writer thread: set once it has written its last batch and closed depth.db.
struct RunDone {
  std::mutex mutex;
  std::condition_variable cv;
  bool finished = false;
};

// The sender slot: the network the coin tasks subscribe on, a sender, the spawner and the
// running writer's end.
struct Slot {
  std::mutex mutex;
  // Empty while no recorder runs; enroll takes that as not started.
  std::optional<hl_common::Network> network;
  RecSender sender;
  CoinSpawner spawn;
  std::shared_ptr<RunDone> done;
};
Slot& slot() {
  static Slot* s = new Slot();
  return *s;
}

// Completion of the writer thread, for orderly tests.
struct WriterRun {
  std::mutex mutex;
  std::condition_variable done_cv;
  std::uint64_t started = 0;
  std::uint64_t finished = 0;
};
WriterRun& writer_run() {
  static WriterRun* w = new WriterRun();
  return *w;
}

// Runs f with the status mutex held. The mutex is not recursive, so f must not call status,
// is_enrolled or mark_live.
template <class F>
void with_status(F&& f) {
  auto& c = status_cell();
  std::lock_guard lock(c.mutex);
  f(c.value);
}

// Gives nothing for text that is no number and for zero, negative, infinite or NaN values, so
// callers may count on a finite value above zero.
std::optional<double> parse_positive(std::string_view text) {
  const auto v = decimal::parse_f64(unicode_text::trim(text));
  if (!v || !std::isfinite(*v) || !(*v > 0)) return std::nullopt;
  return v;
}

}  // namespace

// ---- channel -------------------------------------------------------------------------------

namespace detail {

struct RecQueue {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Rec> items;
  bool senders_gone = false;
  bool receiver_gone = false;
  // Closed by the recorder's stop: no further item is taken, the receiver still gets the
  // items already queued and then sees the end.
  bool closed = false;
};

// Shared by every copy of a sender; when the last copy goes, the channel closes.
struct SenderCore {
  std::shared_ptr<RecQueue> queue;
  ~SenderCore() {
    if (!queue) return;
    std::lock_guard lock(queue->mutex);
    queue->senders_gone = true;
    queue->cv.notify_all();
  }
};

}  // namespace detail

struct ChannelAccess {
  // The receiver holds the queue and not the sender core; holding the core would keep it from
  // being destroyed, and senders_gone would not be set when the last sender goes.
  static std::pair<RecSender, RecReceiver> make() {
    auto q = std::make_shared<detail::RecQueue>();
    RecSender s;
    s.core_ = std::make_shared<detail::SenderCore>();
    s.core_->queue = q;
    RecReceiver r;
    r.queue_ = std::move(q);
    return {std::move(s), std::move(r)};
  }
  // Closes for every copy at once by a flag in the shared queue, since coin tasks keep their own
  // copies and dropping one sender would not end the channel.
  static void close(const RecSender& s) {
    if (!s.core_) return;
    auto& q = *s.core_->queue;
    std::lock_guard lock(q.mutex);
    q.closed = true;
    q.cv.notify_all();
  }
};

std::pair<RecSender, RecReceiver> rec_channel() { return ChannelAccess::make(); }

bool RecSender::send(Rec rec) const {
  if (!core_) return false;
  auto& q = *core_->queue;
  std::lock_guard lock(q.mutex);
  // Checked under the lock that close takes, so an item is either refused or queued before the
  // close and then still delivered. True means queued, not yet written.
  if (q.receiver_gone || q.closed) return false;
  q.items.push_back(std::move(rec));
  q.cv.notify_one();
  return true;
}

bool RecSender::is_open() const {
  if (!core_) return false;
  auto& q = *core_->queue;
  std::lock_guard lock(q.mutex);
  return !q.receiver_gone && !q.closed;
}

// A moved-from receiver has no queue and changes nothing here, so only the object that still holds
// the queue marks the receiver as gone and discards what is left.
RecReceiver::~RecReceiver() {
  if (!queue_) return;
  std::lock_guard lock(queue_->mutex);
  queue_->receiver_gone = true;
  queue_->items.clear();
}

// Needs a receiver that still owns a queue. Items come before the end: with two queued and the
// channel closed, three calls give Item, Item and Closed. An item already there is returned even
// when the deadline has passed.
RecReceiver::Outcome RecReceiver::recv_until(Clock::time_point deadline, Rec& out) {
  auto& q = *queue_;
  std::unique_lock lock(q.mutex);
  q.cv.wait_until(lock, deadline, [&] { return !q.items.empty() || q.senders_gone || q.closed; });
  if (!q.items.empty()) {
    out = std::move(q.items.front());
    q.items.pop_front();
    return Outcome::Item;
  }
  return q.senders_gone || q.closed ? Outcome::Closed : Outcome::Timeout;
}

// ---- status ---------------------------------------------------------------------------------

RecStatus status() {
  auto& c = status_cell();
  std::lock_guard lock(c.mutex);
  return c.value;
}

bool is_enrolled(std::string_view coin) {
  auto& c = status_cell();
  std::lock_guard lock(c.mutex);
  return std::find(c.value.coins.begin(), c.value.coins.end(), coin) != c.value.coins.end();
}

void mark_live(std::string_view coin, bool live) {
  bool changed = false;
  // Only a real change goes further, so callers may repeat the same state freely. The event is
  // pushed after the lock is released.
  with_status([&](RecStatus& s) {
    const bool was = s.live.contains(std::string(coin));
    if (live && !was) {
      s.live.emplace(coin);
      changed = true;
    } else if (!live && was) {
      s.live.erase(std::string(coin));
      changed = true;
    }
  });
  if (!changed) return;
  if (!live) {
    event_log::push(EventLevel::Warn, kSource, std::string(coin) + " 盘口 feed 断了 —— 这段时间的历史补不回来");
    return;
  }
  bool is_new = false;
  {
    auto& e = ever_live();
    std::lock_guard lock(e.mutex);
    is_new = e.coins.emplace(coin).second;
  }
  event_log::push(EventLevel::Info, kSource,
                  std::string(coin) + (is_new ? " 盘口 feed 已连上，开始录" : " 盘口 feed 已恢复，继续录"));
}

// ---- writer ---------------------------------------------------------------------------------

namespace {

struct Writer {
  depth_store::DepthDb db;
  std::filesystem::path path;
  const WriterTiming& timing;
  std::int64_t frame_retention_ms;
  std::int64_t trade_retention_ms;
  std::vector<std::pair<std::string, depth_store::DepthFrame>> frames;
  std::vector<std::pair<std::string, depth_store::TradeIngest>> trades;

  std::int64_t wall_now() const { return timing.wall_now_ms ? timing.wall_now_ms() : system_now_ms(); }

  void refresh_size() {
    const auto bytes = depth_store::db_bytes(path);
    with_status([&](RecStatus& s) { s.db_size = bytes; });
  }

  // Deletes by two cutoffs on the wall clock: a frame retention of 7 days puts the frame cutoff
  // 604'800'000 ms before now. A failure is only logged, and the size is read again either way.
  void purge() {
    const std::int64_t now = wall_now();
    auto r = db.purge_before(now - frame_retention_ms, now - trade_retention_ms);
    if (!r) {
      log_line(log_sink::Level::Warn, "深度录制：清理失败", {{"error", r.error()}});
    } else if (*r > 0) {
      log_line(log_sink::Level::Info, "深度录制：清掉过期帧/成交", {{"rows", std::to_string(*r)}});
    }
    refresh_size();
  }

  // Writes frames and trades as two separate batches, so a failure of one does not hold back the
  // other. The counters grow by the number the insert returns, not by the batch size.
  void flush() {
    if (!frames.empty()) {
      auto r = db.insert_batch(frames);
      if (r) {
        with_status([&](RecStatus& s) {
          s.frames_written += *r;
          s.last_error.reset();
        });
      } else {
        log_line(log_sink::Level::Warn, "深度录制：盘口落盘失败，这批丢了",
                 {{"error", r.error()}, {"frames", std::to_string(frames.size())}});
        with_status([&](RecStatus& s) { s.last_error = r.error(); });
      }
      frames.clear();  // a failed batch is dropped, not retried
    }
    if (!trades.empty()) {
      auto r = db.insert_trades(trades);
      if (r) {
        with_status([&](RecStatus& s) {
          s.trades_written += *r;
          s.last_error.reset();
        });
      } else {
        log_line(log_sink::Level::Warn, "深度录制：成交落盘失败，这批丢了",
                 {{"error", r.error()}, {"trades", std::to_string(trades.size())}});
        with_status([&](RecStatus& s) { s.last_error = r.error(); });
      }
      trades.clear();
    }
  }
};

}  // namespace

void writer_loop(RecReceiver rx, const std::filesystem::path& db_path, std::int64_t frame_retention_ms,
                 std::int64_t trade_retention_ms, const WriterTiming& timing) {
  // A new file is switched to SQLite's write-ahead log by the first handle that opens it. A
  // handle opening it at the same moment (a reader's short-lived one) is refused with
  // "database is locked" at once, without the busy wait, although the refusal clears within
  // milliseconds. Giving up on it would leave the whole run unrecorded, so a failed open is
  // tried again for a short while; a lasting failure is reported as before.
  auto db = depth_store::DepthDb::open_at(db_path);
  // The first attempt has been made by now, so a period of zero means no retry; with 2000 ms and
  // pauses of 20 ms there are at most about 100.
  const auto give_up = Clock::now() + timing.open_retry_for;
  while (!db && Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
    db = depth_store::DepthDb::open_at(db_path);
  }
  if (!db) {
    // The receiver goes first, so every send fails once the failure shows in the status.
    { const RecReceiver gone = std::move(rx); }
    log_line(log_sink::Level::Error, "深度录制：打不开库，本次不录", {{"error", db.error()}});
    event_log::push(EventLevel::Error, kSource, "打不开录制库，本次运行不录任何历史：" + db.error());
    with_status([&](RecStatus& s) { s.last_error = db.error(); });
    return;
  }
  // The handle moves into w and closes when this function returns, before the thread reports
  // itself finished; stop relies on that order.
  Writer w{std::move(*db), db_path, timing, frame_retention_ms, trade_retention_ms, {}, {}};
  // Purges before the first item, so rows that expired while nothing ran go at once and the status
  // gets a size.
  w.purge();
  Clock::time_point last_purge = Clock::now();
  Clock::time_point last_size = Clock::now();
  bool has_deadline = false;  // the flush deadline runs from the first pending item
  Clock::time_point deadline{};
  for (;;) {
    Rec rec;
    // With something pending it waits no longer than the flush deadline, otherwise for idle_wait,
    // so the purge and size checks below still run when the feeds are silent.
    const auto outcome = rx.recv_until(has_deadline ? deadline : Clock::now() + timing.idle_wait, rec);
    if (outcome == RecReceiver::Outcome::Item) {
      // Looked at before the item is added, so just the first pending item sets the deadline: with
      // the default timing, items at 0 s and 1.9 s are both due at 2 s, not at 3.9 s.
      if (w.frames.empty() && w.trades.empty()) {
        deadline = Clock::now() + timing.flush_after;
        has_deadline = true;
      }
      if (auto* f = std::get_if<FrameRec>(&rec)) {
        w.frames.emplace_back(std::move(f->coin), std::move(f->frame));
      } else {
        auto& t = std::get<TradesRec>(rec);
        // One message can carry many trades, so the list may pass its limit: 500 pending and 40
        // more make a single batch of 540.
        for (auto& trade : t.trades) w.trades.emplace_back(t.coin, std::move(trade));
      }
    } else if (outcome == RecReceiver::Outcome::Closed) {
      // Closed comes after the queue is empty, so this flush holds everything that was accepted
      // but not yet written.
      w.flush();
      return;
    }
    const auto now = Clock::now();
    const bool pending = !w.frames.empty() || !w.trades.empty();
    if (w.frames.size() >= timing.max_frames || w.trades.size() >= timing.max_trades ||
        (pending && has_deadline && now >= deadline)) {
      w.flush();
      has_deadline = false;
    }
    if (now - last_purge >= timing.purge_every) {
      w.purge();
      last_purge = now;
    }
    if (now - last_size >= timing.size_every) {
      w.refresh_size();
      last_size = now;
    }
  }
}

// ---- coin tasks -------------------------------------------------------------------------------

BookTask::BookTask(std::string coin, RecSender sender, std::function<std::int64_t()> now_ms)
    : coin_(std::move(coin)), sender_(std::move(sender)), now_ms_(std::move(now_ms)) {}

std::int64_t BookTask::now() const { return now_ms_ ? now_ms_() : system_now_ms(); }

bool BookTask::on_book(std::string_view item_coin, const hl_wss_l2book::WsBook& book) {
  if (item_coin != coin_) return true;
  // Keeps the smallest tick derived so far: 0.5, then 0.1, then 0.5 leaves 0.1, so a later book
  // with wider gaps does not coarsen it.
  if (const auto t = dom_heatmap_data::derive_tick_from_book(book)) tick_ = tick_ ? std::min(*tick_, *t) : *t;
  if (book.levels.size() < 2) return true;
  auto side = [](const std::vector<hl_wss_l2book::WsLevel>& levels) {
    std::vector<depth_store::Level> out;
    out.reserve(levels.size());
    for (const auto& l : levels) {
      const auto px = parse_positive(l.px);
      const auto sz = parse_positive(l.sz);
      if (px && sz) out.emplace_back(*px, *sz);
    }
    return out;
  };
  auto bids = side(book.levels[0]);
  auto asks = side(book.levels[1]);
  if (!tick_ || (bids.empty() && asks.empty())) return true;
  const std::int64_t now_ms = now();
  // Set before the repeat check below, so a feed that resends the same book time still counts as
  // alive for on_tick.
  last_usable_ms_ = now_ms;
  if (!live_) {
    live_ = true;
    mark_live(coin_, true);
  }
  // The feed's time is unsigned; capping it first keeps a huge value from turning negative in the
  // cast.
  const auto book_time = static_cast<std::int64_t>(std::min<std::uint64_t>(book.time, INT64_MAX));
  const std::int64_t ts = book_time >= kMinExchangeTimeMs ? book_time : now_ms;
  // Drops a frame with the same time as the one sent just before; earlier ones are not compared.
  if (ts == last_sent_ms_) return true;
  last_sent_ms_ = ts;
  std::optional<double> mid;
  // Must be worked out before the sides are moved into the frame. First levels of 100 and 101 give
  // 100.5; a book with one empty side is sent without a mid.
  if (!bids.empty() && !asks.empty()) mid = (bids.front().first + asks.front().first) * 0.5;
  return sender_.send(FrameRec{coin_, depth_store::DepthFrame{mid, std::move(bids), std::move(asks), ts, *tick_}});
}

void BookTask::on_error(std::string_view item_coin, std::string_view error) {
  if (item_coin != coin_) return;
  if (live_) {
    log_line(log_sink::Level::Warn, "深度录制：feed 断了", {{"coin", coin_}, {"error", std::string(error)}});
    live_ = false;
  }
  mark_live(coin_, false);
}

bool BookTask::on_tick() {
  if (!sender_.is_open()) return false;  // the recorder stopped
  if (!is_enrolled(coin_)) {
    // unenroll has already removed the coin from the live set; this catches a book that marked it
    // live again afterwards.
    mark_live(coin_, false);
    log_line(log_sink::Level::Info, "深度录制：已移出名单，停止", {{"coin", coin_}});
    return false;
  }
  const std::int64_t age = now() - last_usable_ms_;
  // live_ guards the start, when last_usable_ms_ is still 0 and the age would be huge. The limit
  // is exclusive: 21'600 ms still passes, 21'601 is a stall.
  if (live_ && age > kStallMs) {
    log_line(log_sink::Level::Warn, "深度录制：快照断流", {{"coin", coin_}, {"age_ms", std::to_string(age)}});
    live_ = false;
    mark_live(coin_, false);
  }
  return true;
}

TradeTask::TradeTask(std::string coin, RecSender sender, std::function<std::int64_t()> now_ms)
    : coin_(std::move(coin)), sender_(std::move(sender)), now_ms_(std::move(now_ms)) {}

bool TradeTask::on_trades(std::string_view item_coin, const std::vector<hl_wss_trades::Trade>& trades) {
  if (item_coin != coin_) return true;
  std::vector<depth_store::TradeIngest> out;
  out.reserve(trades.size());
  for (const auto& t : trades) {
    const auto n = footprint_data::normalize(t);
    if (!n) continue;
    depth_store::TradeIngest ingest;
    ingest.tid = static_cast<std::int64_t>(n->tid);
    ingest.ts_ms = n->time_ms >= kMinExchangeTimeMs ? n->time_ms : (now_ms_ ? now_ms_() : system_now_ms());
    ingest.px = n->price;
    ingest.sz = n->size;
    ingest.buy = n->is_buy;
    if (!t.users.empty()) ingest.buyer = t.users[0];
    if (t.users.size() > 1) ingest.seller = t.users[1];
    out.push_back(std::move(ingest));
  }
  // An empty record must not reach the writer: it would set a flush deadline with nothing pending
  // to clear it, and the loop would spin once that had passed.
  if (out.empty()) return true;
  return sender_.send(TradesRec{coin_, std::move(out)});
}

bool TradeTask::on_tick() { return sender_.is_open() && is_enrolled(coin_); }

// ---- start and the recorded list ----------------------------------------------------------------

void start(StartOptions options) {
  // SQLite reads the environment once as it sets itself up: done here, on the starting
  // thread, it cannot race a later change of the environment (the web engine's switches are
  // set at start-up) while the writer opens depth.db. A failure shows again at that open.
  (void)sqlite::initialize();
  const std::vector<std::string> coins = config::depth_record_coins();
  const std::uint32_t frame_days = config::depth_retention_days();
  const auto path = options.db_path.empty() ? depth_store::default_path() : options.db_path;
  // The list must be in the status before any coin task starts, as a task whose coin is not
  // enrolled ends at its first tick.
  with_status([&](RecStatus& s) {
    s.coins = coins;
    s.db_size = depth_store::db_bytes(path);
  });
  const std::uint32_t trade_days = config::trade_retention_days();
  auto [tx, rx] = rec_channel();
  auto done = std::make_shared<RunDone>();
  {
    auto& w = writer_run();
    std::lock_guard lock(w.mutex);
    ++w.started;
  }
  // Runs as the last step of the thread, or in its place when none could be started, so no stop
  // waits for a writer that never ran.
  const auto finish = [done] {
    {
      std::lock_guard lock(done->mutex);
      done->finished = true;
      done->cv.notify_all();
    }
    auto& w = writer_run();
    std::lock_guard lock(w.mutex);
    ++w.finished;
    w.done_cv.notify_all();
  };
  try {
    std::thread([rx = std::move(rx), path, frame_days, trade_days, timing = options.timing, finish]() mutable {
      pthread_setname_np(pthread_self(), "depth-writer");
      writer_loop(std::move(rx), path, std::int64_t{frame_days} * 86'400'000, std::int64_t{trade_days} * 86'400'000,
                  timing);
      finish();
    }).detach();
  } catch (const std::system_error&) {
    // No writer thread: every send fails and the coin tasks end on their own.
    finish();
  }
  CoinSpawner spawn = options.spawn;
  // Takes the old sender out under the slot lock but is closed after it, so the slot and queue
  // mutexes are not held together.
  RecSender replaced;
  {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    replaced = std::move(s.sender);
    s.network = hl_common::Network::Mainnet;
    s.sender = tx;
    s.spawn = spawn;
    s.done = done;
  }
  // A recorder started again replaces the one before: that writer writes what it was handed
  // and ends, and its coin tasks end at their next item or tick.
  ChannelAccess::close(replaced);
  if (coins.empty()) {
    log_line(log_sink::Level::Info, "深度录制：名单为空，待命");
    return;
  }
  log_line(log_sink::Level::Info, "深度录制：启动",
           {{"coins", join(coins, " / ")}, {"retention_days", std::to_string(frame_days)}});
  event_log::push(EventLevel::Info, kSource,
                  "录制启动：" + join(coins, " / ") + " · 盘口留存 " + std::to_string(frame_days) + " 天");
  if (spawn) {
    for (const auto& c : coins) spawn(hl_common::Network::Mainnet, c, tx);
  }
}

bool stop(std::chrono::milliseconds limit) {
  RecSender sender;
  std::shared_ptr<RunDone> done;
  {
    // Emptying the slot first makes a later enroll report that no recorder runs, rather than spawn
    // tasks that would find a closed channel.
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    s.network.reset();
    sender = std::move(s.sender);
    s.sender = RecSender();
    s.spawn = nullptr;
    done = std::move(s.done);
  }
  ChannelAccess::close(sender);
  sender = RecSender();
  if (!done) return true;
  std::unique_lock lock(done->mutex);
  return done->cv.wait_for(lock, limit, [&] { return done->finished; });
}

std::expected<void, std::string> enroll(std::string_view coin_arg) {
  const std::string coin(unicode_text::trim(coin_arg));
  if (coin.empty()) return std::unexpected(std::string("币名为空"));
  auto list = config::depth_record_coins();
  if (std::find(list.begin(), list.end(), coin) != list.end()) return std::unexpected(coin + " 已在录制名单里");
  if (list.size() >= kMaxCoins) {
    return std::unexpected("录制名单已满（上限 " + std::to_string(kMaxCoins) + " 个），先移除一个");
  }
  list.push_back(coin);
  list = normalize_coins(list);
  config::set_depth_record_coins(list);
  // Stored before the spawn below, so the new tasks find their coin listed at their first tick.
  with_status([&](RecStatus& s) { s.coins = list; });
  std::optional<hl_common::Network> network;
  RecSender sender;
  CoinSpawner spawn;
  {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    network = s.network;
    sender = s.sender;
    spawn = s.spawn;
  }
  if (!network || !sender) return std::unexpected(std::string("录制器没启动（库打不开？看日志）"));
  if (spawn) spawn(*network, coin, std::move(sender));
  return {};
}

// Stops nothing directly: the coin's tasks see the missing entry at their next tick and end. The
// match is exact, without the trimming that enroll does.
std::expected<void, std::string> unenroll(std::string_view coin) {
  auto list = config::depth_record_coins();
  const auto before = list.size();
  std::erase(list, std::string(coin));
  if (list.size() == before) return std::unexpected(std::string(coin) + " 本来就不在录制名单里");
  config::set_depth_record_coins(list);
  with_status([&](RecStatus& s) {
    s.coins = list;
    s.live.erase(std::string(coin));
  });
  return {};
}

// Below 1'048'576 bytes the result is at least 1 KB, even for 0 bytes. Units are powers of 1024:
// 12'582'912 bytes give 12 MB and 1'610'612'736 give 1.5 GB.
std::string format_db_size(std::uint64_t bytes) {
  const auto b = static_cast<double>(bytes);
  if (bytes < 1'048'576) return std::to_string(std::max<long long>(std::llround(b / 1024.0), 1)) + " KB";
  if (bytes < 1'073'741'824) return std::to_string(std::llround(b / 1'048'576.0)) + " MB";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f GB", b / 1'073'741'824.0);
  return buf;
}

// The success text is built ahead and used only if the call worked. The size is the one last put
// in the status, so it can lag behind the file.
std::string toggle_recording(std::string_view coin) {
  std::expected<void, std::string> r;
  std::string ok;
  if (is_enrolled(coin)) {
    r = unenroll(coin);
    ok = std::string(coin) + " 已停止录制（已录下的历史保留）";
  } else {
    r = enroll(coin);
    ok = std::string(coin) + " 开始录制深度快照（每秒 1 帧）";
  }
  if (!r) return "加录失败：" + r.error();
  return ok + " · 深度库已占 " + format_db_size(status().db_size);
}

namespace detail {

bool stop_for_tests(std::chrono::milliseconds limit) {
  // One deadline covers both waits: if stop uses 300 ms of 1000, the older writers get 700.
  const auto end = Clock::now() + limit;
  bool done = stop(limit);
  {
    // Writers of runs that a later start replaced end on their own.
    auto& w = writer_run();
    std::unique_lock lock(w.mutex);
    done = w.done_cv.wait_until(lock, end, [&] { return w.finished >= w.started; }) && done;
  }
  // Cleared after the wait, since a writer still flushing would put its counts into the fresh
  // status.
  with_status([](RecStatus& s) { s = RecStatus(); });
  {
    auto& e = ever_live();
    std::lock_guard lock(e.mutex);
    e.coins.clear();
  }
  return done;
}

}  // namespace detail

}  // namespace quillmarch::depth_recorder
