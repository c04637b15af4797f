#pragma once
// The depth recorder keeps the order-book frames and public trades of up to eight coins in
// depth.db while the application runs. One thread, "depth-writer", owns the only writing
// handle and writes what the coin tasks send in batches (64 frames, 512 trades or 2 s after
// the first pending item); a killed process loses at most that unflushed batch.
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <hl_common/network.hpp>
#include <hl_wss_l2book/ws_book.hpp>
#include <hl_wss_trades/trade.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/depth_store.hpp>

namespace quillmarch::depth_recorder {

inline constexpr std::size_t kMaxCoins = config::kMaxRecordCoins;
// Times before 2020-01-01 00:00 UTC are not the exchange's: the local clock stands in.
inline constexpr std::int64_t kMinExchangeTimeMs = 1'577'836'800'000;
inline constexpr std::int64_t kStallMs = 21'600;

// The recorded-coin list's one normalisation lives with the setting it reads.
using config::normalize_coins;

// ---- messages to the writer -------------------------------------------------------------

struct FrameRec {
  std::string coin;
  depth_store::DepthFrame frame;
};
struct TradesRec {
  std::string coin;
  std::vector<depth_store::TradeIngest> trades;
};
using Rec = std::variant<FrameRec, TradesRec>;

namespace detail {
struct RecQueue;
struct SenderCore;
}  // namespace detail

// A sending end of the writer's unbounded channel; copies are further senders. The channel
// closes for the receiver once every sender is gone.
class RecSender {
 public:
  RecSender() = default;
  // False when the writer (the receiver) is gone or the recorder was stopped.
  bool send(Rec rec) const;
  // Whether a send could still be taken.
  bool is_open() const;
  explicit operator bool() const noexcept { return core_ != nullptr; }

 private:
  friend struct ChannelAccess;
  std::shared_ptr<detail::SenderCore> core_;
};

class RecReceiver {
 public:
  RecReceiver() = default;
  RecReceiver(RecReceiver&&) noexcept = default;
  RecReceiver& operator=(RecReceiver&&) noexcept = default;
  ~RecReceiver();

  enum class Outcome { Item, Timeout, Closed };
  // Waits until an item arrives, the deadline passes, or every sender is gone or the
  // recorder stopped (Closed once the items already queued are taken).
  Outcome recv_until(std::chrono::steady_clock::time_point deadline, Rec& out);

 private:
  friend struct ChannelAccess;
  std::shared_ptr<detail::RecQueue> queue_;
};

std::pair<RecSender, RecReceiver> rec_channel();

// ---- status -----------------------------------------------------------------------------

struct RecStatus {
  std::vector<std::string> coins;
  std::optional<std::string> last_error;
  std::set<std::string> live;
  std::uint64_t frames_written = 0;
  std::uint64_t trades_written = 0;
  std::uint64_t db_size = 0;
};

// A copy of the process-wide status.
RecStatus status();
// Whether the coin is on the recorded list (exact comparison).
bool is_enrolled(std::string_view coin);
// Notes a change of a coin's book-feed state; adds the event-log entry when it changed.
void mark_live(std::string_view coin, bool live);

// ---- writer -----------------------------------------------------------------------------

// The writer's periods and clock; tests shorten them.
struct WriterTiming {
  std::chrono::milliseconds flush_after{2000};
  std::chrono::milliseconds idle_wait{2000};
  std::size_t max_frames = 64;
  std::size_t max_trades = 512;
  std::chrono::milliseconds purge_every{3'600'000};
  std::chrono::milliseconds size_every{15'000};
  // How long a failed open of depth.db is tried again before recording is given up.
  std::chrono::milliseconds open_retry_for{2000};
  std::function<std::int64_t()> wall_now_ms;  // empty: the system clock
};

// The writer loop of the "depth-writer" thread; returns when the database cannot be opened,
// every sender is gone or the recorder was stopped (after a last flush).
void writer_loop(RecReceiver rx, const std::filesystem::path& db_path, std::int64_t frame_retention_ms,
                 std::int64_t trade_retention_ms, const WriterTiming& timing);

// ---- coin tasks -------------------------------------------------------------------------

// What the book task of one coin does with each feed item and each 3-second tick; the feed
// loop around it only delivers. Each handler returns false when the task should end.
class BookTask {
 public:
  BookTask(std::string coin, RecSender sender, std::function<std::int64_t()> now_ms = {});
  bool on_book(std::string_view item_coin, const hl_wss_l2book::WsBook& book);
  void on_error(std::string_view item_coin, std::string_view error);
  bool on_tick();
  bool live() const { return live_; }
  std::optional<double> tick() const { return tick_; }

 private:
  std::int64_t now() const;
  std::string coin_;
  RecSender sender_;
  std::function<std::int64_t()> now_ms_;
  std::optional<double> tick_;
  bool live_ = false;
  std::int64_t last_usable_ms_ = 0;
  std::int64_t last_sent_ms_ = 0;
};

class TradeTask {
 public:
  TradeTask(std::string coin, RecSender sender, std::function<std::int64_t()> now_ms = {});
  bool on_trades(std::string_view item_coin, const std::vector<hl_wss_trades::Trade>& trades);
  bool on_tick();

 private:
  std::string coin_;
  RecSender sender_;
  std::function<std::int64_t()> now_ms_;
};

// ---- start and the recorded list ---------------------------------------------------------

// Starts the book and trade tasks of one coin (on the shared runtime) with their own copy of
// the sender.
using CoinSpawner = std::function<void(hl_common::Network, const std::string& coin, RecSender)>;

// How often a coin task looks whether its coin is still listed (and, for books, stalled).
inline constexpr std::chrono::milliseconds kCoinTick{3'000};

// Starts the book task (order-book feed, full precision) and the trade task (public trades
// feed) of one coin on the shared runtime, detached. Each ends when the coin leaves the list
// (seen at its next tick), when its feed closes or when the writer is gone.
void spawn_coin(hl_common::Network network, const std::string& coin, RecSender sender);
// As spawn_coin with another tick period; for tests.
void spawn_coin_every(hl_common::Network network, const std::string& coin, RecSender sender,
                      std::chrono::milliseconds tick);

struct StartOptions {
  CoinSpawner spawn = spawn_coin;  // the live feeds of a coin
  std::filesystem::path db_path;   // empty: depth.db in the configuration directory
  WriterTiming timing;
};

// Reads the recorded list and retentions, starts "depth-writer", fills the sender slot and
// spawns every listed coin. A second start replaces the running recorder.
void start(StartOptions options = {});

// Stops the recorder at quit: no further frame or trade is taken (the coin tasks end at their
// next item or tick), the writer writes everything already handed to it and closes depth.db,
// so that no -wal file is left behind. Waits at most `limit`; false when the writer had not
// finished by then. Without a running recorder it returns true at once.
bool stop(std::chrono::milliseconds limit);

// Add or remove a coin (item texts as the record button shows them on failure).
[[nodiscard]] std::expected<void, std::string> enroll(std::string_view coin);
[[nodiscard]] std::expected<void, std::string> unenroll(std::string_view coin);
// The record button of the depth heat map: toggles the coin and gives the text to show.
std::string toggle_recording(std::string_view coin);
// "1 KB", "12 MB", "1.5 GB".
std::string format_db_size(std::uint64_t bytes);

namespace detail {
// Stops the recorder, waits for every writer to finish (at most `limit`) and clears the
// status; for tests, which start the recorder again and again.
bool stop_for_tests(std::chrono::milliseconds limit);
}  // namespace detail

}  // namespace quillmarch::depth_recorder
