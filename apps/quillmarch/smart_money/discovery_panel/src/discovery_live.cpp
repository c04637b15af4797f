/*
 * Runs the discovery panel's two background jobs, a search and a catalog publication, each on its
 * own detached thread, and answers the panel's smaller queries by forwarding to other modules. A
 * job owns its inputs and the sending ends of its channels, while the caller gets the receiving
 * ends at once. Failures travel as values or as a channel that closes unanswered, so nothing
 * blocks or throws into the panel from a running search. The search flag is shared with the caller
 * and is given back when the search thread drops its closure.
 */
#include <quillmarch/smart_money/discovery_live.hpp>

#include <pthread.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <quillmarch/smart_money/address_prefs.hpp>
#include <quillmarch/smart_money/catalog_view.hpp>
#include <quillmarch/smart_money/context.hpp>
#include <quillmarch/smart_money/policy.hpp>
#include <quillmarch/smart_money_search/discovery_asio.hpp>
#include <quillmarch/smart_money_search/search_net_asio.hpp>

namespace quillmarch::smart_money::discovery {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace sms = smart_money_search;

namespace {

// Releases the search flag however the search ends.
struct RunningGuard {
  // Not owned: the flag must outlive the detached thread that holds this guard.
  SearchRunning* running;
  ~RunningGuard() { running->release(); }
};

// Parameters are taken by value because the coroutine frame must own them across suspensions; the
// spawning expression is over before the body runs.
asio::awaitable<void> search_task(sms::config::AppConfig config, fs::path archive_path,
                                  channel::Sender<DiscoveryProgress> progress,
                                  channel::OneshotSender<SearchResult> result) {
  SearchResult out = std::unexpected(std::string("聪明钱搜索任务意外结束"));
  auto lb = sms::leaderboard::LeaderboardClient::create(config);
  if (!lb) {
    out = std::unexpected(std::move(lb.error()).context("创建排行榜 HTTP 客户端失败").display());
  } else {
    auto history = sms::hyperliquid::HyperliquidClient::from_config(config);
    std::optional<channel::Sender<DiscoveryProgress>> sender(std::move(progress));
    auto running = sms::discovery::run_discovery(config, **lb, *history, archive_path, std::move(sender));
    auto got = co_await std::move(running);
    if (got)
      out = std::move(*got);
    else
      out = std::unexpected(got.error().display());
  }
  // The progress stream has ended (its sender went with the run) before the result is sent.
  (void)std::move(result).send(std::move(out));
}

class LiveServices final : public DiscoveryServices {
 public:
  explicit LiveServices(LiveDiscoveryOptions options) : options_(std::move(options)) {}

  // This class only releases the flag and does not claim it, so the caller must hold it before
  // calling.
  SearchChannels start_search(sms::config::AppConfig config, fs::path archive_path, SearchRunning& running) override {
    if (options_.leaderboard_url) config.leaderboard_url = *options_.leaderboard_url;
    auto [ptx, prx] = channel::unbounded<DiscoveryProgress>();
    auto [rtx, rrx] = channel::oneshot<SearchResult>();
    // The guard sits in a shared_ptr because the closure is moved into the thread: a bare
    // RunningGuard would release the flag from each moved-from copy as well.
    std::thread([config = std::move(config), archive_path = std::move(archive_path), ptx = std::move(ptx),
                 rtx = std::move(rtx), guard = std::make_shared<RunningGuard>(&running)]() mutable {
      pthread_setname_np(pthread_self(), "sm-discovery");
      try {
        asio::io_context ctx;
        // `detached` ignores an exception that leaves the coroutine, so it does not reach the
        // catch below; the unsent result sender is simply destroyed with the frame.
        asio::co_spawn(ctx, search_task(std::move(config), std::move(archive_path), std::move(ptx), std::move(rtx)),
                       asio::detached);
        // Returns once the context has no work left, which keeps the thread alive for the whole
        // search.
        ctx.run();
      } catch (...) {
        // The result channel closes unanswered: the panel reports the lost task.
      }
    }).detach();
    return {std::move(prx), std::move(rrx)};
  }

  channel::Receiver<PublishResult> publish(RankingReport report, fs::path archive_path) override {
    auto [tx, rx] = channel::oneshot<PublishResult>();
    std::thread([report = std::move(report), archive_path = std::move(archive_path), tx = std::move(tx)]() mutable {
      pthread_setname_np(pthread_self(), "sm-catalog");
      PublishResult out = std::unexpected(std::string("目录发布任务意外结束"));
      try {
        out = catalog_view::publish_from_report(report, archive_path);
      } catch (const std::exception& e) {
        out = std::unexpected(std::string(e.what()));
      }
      (void)std::move(tx).send(std::move(out));
    }).detach();
    // The explicit move is needed: a structured binding is not moved implicitly on return.
    return std::move(rx);
  }

  std::expected<fs::path, std::string> archive_path() override { return discovery_history_archive_path(); }
  fs::path rankings_path() override { return ranking_cache_path(); }
  std::expected<void, std::string> record_report(const RankingReport& report) override {
    return context::record_discovery_report(report);
  }
  std::vector<std::string> address_book() override {
    std::vector<std::string> out;
    for (const auto& a : address_prefs::load().addresses) out.push_back(a.address);
    return out;
  }

 private:
  LiveDiscoveryOptions options_;
};

}  // namespace

std::shared_ptr<DiscoveryServices> live_discovery_services(LiveDiscoveryOptions options) {
  return std::make_shared<LiveServices>(std::move(options));
}

}  // namespace quillmarch::smart_money::discovery
