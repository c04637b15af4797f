#pragma once
// The search service as coroutines. Includes Asio: include from .cpp files only. It runs on
// the command-line mode's own workers: its archive and file work blocks their threads.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <quillmarch/smart_money_search/search_net_asio.hpp>
#include <quillmarch/smart_money_search/service.hpp>

namespace hl_common::http {
class Client;
}

namespace quillmarch::smart_money_search {

namespace notifier {

// The largest Telegram answer body read (1 MiB); a longer one is an unreadable answer.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{1} << 20;
// The most characters of one message.
inline constexpr std::size_t kMaxMessageChars = 4000;
inline constexpr std::string_view kUserAgent = "smart_money_search/0.2.1";

// Sends notifications through the Bot API's sendMessage. Without an endpoint (Telegram
// switched off) a send only logs a preview. The endpoint holds the bot token: it is never
// logged nor part of an error text.
class TelegramNotifier {
 public:
  // Switched off: no endpoint, no variable read. Switched on: the token and chat id from the
  // environment variables the configuration names.
  [[nodiscard]] static Result<TelegramNotifier> configure(const config::TelegramConfig& telegram,
                                                          std::shared_ptr<hl_common::http::Client> client,
                                                          std::chrono::milliseconds timeout);
  bool has_endpoint() const { return endpoint_.has_value(); }

  // One POST, never retried; the answer's "ok" decides, whatever the status.
  boost::asio::awaitable<Result<void>> send(std::string text) const;

 private:
  std::optional<std::string> endpoint_;
  std::optional<std::string> chat_id_;
  std::shared_ptr<hl_common::http::Client> client_;
  std::chrono::milliseconds timeout_{0};
};

}  // namespace notifier

namespace service {

class Service {
 public:
  // Loads the state and makes the clients; no request is sent. `timing` paces the history
  // requests and `wall_ms` reads the wall clock (now_ms when empty).
  [[nodiscard]] static Result<std::unique_ptr<Service>> create(config::AppConfig config, config::RuntimePaths paths,
                                                               Timing timing = system_timing(),
                                                               std::function<std::uint64_t()> wall_ms = {});
  ~Service();

  // One discovery run; then the tracked wallets, their cursors, the rankings file, the state
  // file and the announcement of new wallets. A failed run changes nothing.
  boost::asio::awaitable<Result<void>> search_once();

  // The manual addresses (lower-cased), then the tracked wallets, without repeats.
  std::vector<std::string> tracked_targets() const;
  // Fetches each target's new fills into the archive and advances its cursor after the
  // archive took them; saves the state when there were targets. Single failures are logged.
  boost::asio::awaitable<Result<void>> poll_once();

  // The daemon: polls at once and every poll_interval_secs, searches on the saved rhythm and
  // every search_interval_secs, one operation at a time, until `interrupt` fires; then saves
  // the state. An interrupt that comes during a poll or a search ends the daemon after it.
  boost::asio::awaitable<Result<void>> run(CancelToken interrupt);

  // Sends the test message; fails when Telegram is switched off.
  boost::asio::awaitable<Result<void>> test_telegram() const;

  const PersistentState& state() const;
  bool telegram_enabled() const { return notifier_.has_endpoint(); }

 private:
  Service() = default;
  config::AppConfig config_;
  config::RuntimePaths paths_;
  PersistentState state_;
  notifier::TelegramNotifier notifier_;
  std::unique_ptr<hyperliquid::HyperliquidClient> history_;
  std::unique_ptr<leaderboard::LeaderboardClient> leaderboard_;
  std::function<std::uint64_t()> wall_ms_;
  Timing timing_;
};

}  // namespace service
}  // namespace quillmarch::smart_money_search
