#pragma once
// The search service as coroutines. Includes Asio: include from .cpp files only. It runs on
// the command-line mode's own workers: its archive and file work blocks their threads.
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include <quillmarch/smart_money_search/search_net_asio.hpp>
#include <quillmarch/smart_money_search/service.hpp>

namespace quillmarch::smart_money_search::service {

class Service {
 public:
  // Loads the state and makes the clients; no request is sent. `timing` paces the history
  // requests and `wall_ms` reads the wall clock (now_ms when empty).
  static Result<std::unique_ptr<Service>> create(config::AppConfig config, config::RuntimePaths paths,
                                                 Timing timing = system_timing(),
                                                 std::function<std::uint64_t()> wall_ms = {});
  ~Service();

  // One discovery run; then the tracked wallets, their cursors, the rankings file, the state
  // file and the announcement of new wallets. A failed run changes nothing.
  boost::asio::awaitable<Result<void>> search_once();

  const PersistentState& state() const;

 private:
  Service() = default;
  config::AppConfig config_;
  config::RuntimePaths paths_;
  PersistentState state_;
  notifier::TelegramNotifier notifier_;
  std::unique_ptr<hyperliquid::HyperliquidClient> history_;
  std::unique_ptr<leaderboard::LeaderboardClient> leaderboard_;
  std::function<std::uint64_t()> wall_ms_;
};

}  // namespace quillmarch::smart_money_search::service
