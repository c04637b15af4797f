/*
 * Supplies the panel's snapshot and position data in the background, each request returning a
 * receiver at once. Snapshot work that may block runs on detached workers, while fetching and
 * position calls are started asynchronously. A position load is a shared object kept alive by its
 * callbacks: it waits for the main account and venue list, works through the venues in limited
 * parallel, and reports through finish_locked. One mutex guards its state, and functions ending in
 * _locked expect it held.
 */
#include <quillmarch/smart_money/hyperdash_live.hpp>

#include <algorithm>
#include <deque>
#include <mutex>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <hl_clearinghouse_state/clearinghouse_state.hpp>
#include <hl_common/runtime.hpp>
#include <hl_perp_dexs/perp_dexs.hpp>
#include <quillmarch/smart_money/catalog_view.hpp>
#include <quillmarch/smart_money_search/hyperdash_asio.hpp>
#include <unicode_text/unicode_text.hpp>
#include <worker/detached.hpp>

namespace quillmarch::smart_money::hyperdash_panel {

namespace asio = boost::asio;
using hl_common::Network;

namespace {

LoadResult load_and_project() {
  auto loaded = catalog_view::load_hyperdash_only();
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  return project_snapshot(std::move(loaded->first), std::move(loaded->second));
}

LoadResult publish_and_project(HyperdashCuratedSnapshot snapshot) {
  // The projection uses what publishing hands back, so the panel shows the published snapshot and
  // its catalog id, not the raw fetch.
  auto published = catalog_view::publish_hyperdash_snapshot(std::move(snapshot));
  if (!published) return std::unexpected(std::move(published.error()));
  return project_snapshot(std::move(published->first), std::move(published->second));
}

// The sender is taken by value so that it lives in the coroutine frame across the suspension.
// After a successful fetch, publishing moves to a worker, which keeps its work off the I/O
// context.
asio::awaitable<void> refresh_task(channel::OneshotSender<LoadResult> tx) {
  auto fetching =
      smart_money_search::hyperdash::fetch_public_snapshot(smart_money_search::hyperdash::HyperdashFetchOptions{});
  auto fetched = co_await std::move(fetching);
  if (!fetched) {
    (void)std::move(tx).send(std::unexpected("重新获取 Hyperdash 公开数据失败：" + fetched.error().message));
    co_return;
  }
  auto shared_tx = std::make_shared<channel::OneshotSender<LoadResult>>(std::move(tx));
  worker::run_detached("sm-hd-publish", [snapshot = std::move(fetched->snapshot), shared_tx]() mutable {
    LoadResult out = std::unexpected(std::string("Hyperdash 快照发布任务意外结束：unknown"));
    try {
      out = publish_and_project(std::move(snapshot));
    } catch (const std::exception& e) {
      out = std::unexpected(std::string("Hyperdash 快照发布任务意外结束：") + e.what());
    }
    (void)std::move(*shared_tx).send(std::move(out));
  });
}

// One position load: the main account and the venue list at once, then the venues, at most
// kMaxVenueRequests at a time; the time limit ends it with whatever is still running abandoned.
struct PositionLoad : std::enable_shared_from_this<PositionLoad> {
  std::mutex mu;
  std::string wallet;
  std::function<void(PositionMessage)> done;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::optional<asio::steady_timer> timer;
  // Handles of the calls started so far. Clearing them is what abandons the calls still running.
  std::vector<hl_common::CallHandle> calls;
  std::vector<CurrentPositionPreview> rows;
  std::vector<std::string> failures;
  // Counts account reads only, main or venue; a venue list that arrives adds nothing here, though
  // its failure is recorded in failures.
  std::size_t successes = 0;
  int first_stage = 2;  // main account and venue list still out
  std::deque<std::string> venues;
  std::size_t in_flight = 0;
  bool finished = false;
  int seconds = 15;
  // The first two answers are parked here until both are in, so they are handled in a fixed order.
  std::optional<std::expected<hl_common::types::ClearinghouseState, hl_common::error::Error>> main_result;
  std::optional<std::expected<hl_common::types::PerpDexs, hl_common::error::Error>> dex_result;

  std::uint64_t elapsed_ms() const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    return ms.count() < 0 ? 0 : static_cast<std::uint64_t>(ms.count());
  }

  // Under the lock: send once, abandoning whatever still runs.
  void finish_locked(std::unique_lock<std::mutex>& lock, PositionMessage m) {
    // Whoever comes first, the timer or the last answer, sets the flag; any later attempt returns
    // here, so done runs once.
    if (finished) return;
    finished = true;
    auto calls_left = std::move(calls);
    if (timer) timer->cancel();
    auto cb = std::move(done);
    // Unlocks before dropping the handles and calling out, because either may run code that takes
    // the mutex again, and std::mutex is not recursive. Callers must not touch the state after
    // this function.
    lock.unlock();
    calls_left.clear();
    m.elapsed_ms = elapsed_ms();
    cb(std::move(m));
  }

  void maybe_finish_locked(std::unique_lock<std::mutex>& lock) {
    // The load is complete only with both first answers in, no venue call running and none queued.
    if (first_stage > 0 || in_flight > 0 || !venues.empty()) return;
    PositionMessage m;
    // One successful account is enough for a result. If the main account answers and two venues
    // fail, the rows are sent with a warning that counts 2; only without any success do the
    // collected messages become the error.
    if (successes > 0) {
      sort_position_rows(rows);
      CurrentPositionsLoad load;
      load.positions = std::move(rows);
      if (!failures.empty()) load.warning = partial_warning(failures.size());
      m.result = std::move(load);
    } else if (failures.empty()) {
      m.result = std::unexpected(std::string("所有当前仓位请求均失败"));
    } else {
      std::string joined;
      for (std::size_t i = 0; i < failures.size(); ++i) joined += (i ? "；" : "") + failures[i];
      m.result = std::unexpected(std::move(joined));
    }
    finish_locked(lock, std::move(m));
  }

  void start_venues_locked() {
    while (in_flight < kMaxVenueRequests && !venues.empty() && !finished) {
      std::string name = std::move(venues.front());
      venues.pop_front();
      ++in_flight;
      auto req = hl_clearinghouse_state::clearinghouse_state_with_dex(Network::Mainnet, wallet, name);
      // The callback holds a shared pointer, since start_position_load drops its own on return. It
      // also locks the mutex held here, so it has to run after start returns, not from inside it.
      calls.push_back(std::move(req).start([self = shared_from_this(), name](auto result) {
        std::unique_lock lock(self->mu);
        if (self->finished) return;
        --self->in_flight;
        if (!result) {
          self->failures.push_back(name + "：" + result.error().display());
        } else {
          ++self->successes;
          append_position_previews(self->rows, *result, name);
        }
        // Each answer frees a slot and refills it from the queue. This comes before the finish
        // check, which may release the lock.
        self->start_venues_locked();
        self->maybe_finish_locked(lock);
      }));
    }
  }

  void start(std::chrono::milliseconds timeout) {
    auto self = shared_from_this();
    // Held until all calls are registered, so an early answer on another thread waits and cannot
    // finish the load halfway through the setup.
    std::unique_lock lock(mu);
    timer.emplace(hl_common::runtime::io(), timeout);
    timer->async_wait([self](const boost::system::error_code& ec) {
      // Cancelling the timer also runs this handler, with an error code, and then there is nothing
      // to report. If it had already expired, the finished flag stops it instead.
      if (ec) return;
      std::unique_lock lock(self->mu);
      PositionMessage m;
      m.result = std::unexpected("当前仓位读取超过 " + std::to_string(self->seconds) + " 秒，请重新悬停该地址重试");
      m.timed_out = true;
      // On a timeout the rows gathered so far are not sent; the message carries only the error and
      // the timed_out mark.
      self->finish_locked(lock, std::move(m));
    });
    auto main = hl_clearinghouse_state::clearinghouse_state(Network::Mainnet, wallet);
    calls.push_back(std::move(main).start([self](auto result) {
      std::unique_lock lock(self->mu);
      if (self->finished) return;
      self->main_result = std::move(result);
      self->first_stage_done_locked(lock);
    }));
    auto dexs = hl_perp_dexs::perp_dexs(Network::Mainnet);
    calls.push_back(std::move(dexs).start([self](auto result) {
      std::unique_lock lock(self->mu);
      if (self->finished) return;
      self->dex_result = std::move(result);
      self->first_stage_done_locked(lock);
    }));
  }

  // Both first answers are in: the main account first, then the venue list, whichever came first.
  void first_stage_done_locked(std::unique_lock<std::mutex>& lock) {
    // The counter goes 2, 1, 0, so the first answer returns here and the second does the work for
    // both.
    if (--first_stage > 0) return;
    if (!*main_result) {
      failures.push_back("主合约账户：" + main_result->error().display());
    } else {
      ++successes;
      append_position_previews(rows, **main_result, std::nullopt);
    }
    if (!*dex_result) {
      // Losing the venue list does not end the load: the main account's rows can still be sent,
      // with this counted as one failure.
      failures.push_back("builder dex 列表：" + dex_result->error().display());
    } else {
      // The set removes duplicate names, so no venue is read and counted twice. Empty entries and
      // blank names are skipped; a name that stays is used untrimmed.
      std::set<std::string> names;
      for (const auto& d : **dex_result) {
        if (!d || unicode_text::trim(d->name).empty()) continue;
        names.insert(d->name);
      }
      venues.assign(names.begin(), names.end());
      start_venues_locked();
    }
    maybe_finish_locked(lock);
  }
};

class LiveServices final : public HyperdashServices {
 public:
  explicit LiveServices(LiveHyperdashOptions options) : options_(std::move(options)) {}

  channel::Receiver<LoadResult> load() override {
    auto [tx, rx] = channel::oneshot<LoadResult>();
    worker::run_detached("sm-hd-load", [tx = std::move(tx)]() mutable {
      LoadResult out = std::unexpected(std::string("Hyperdash 快照读取任务意外结束"));
      try {
        out = load_and_project();
      } catch (const std::exception& e) {
        out = std::unexpected(std::string(e.what()));
      }
      (void)std::move(tx).send(std::move(out));
    });
    // rx is a structured binding, which a return statement does not move by itself, so the move is
    // written out.
    return std::move(rx);
  }

  channel::Receiver<LoadResult> refresh() override {
    auto [tx, rx] = channel::oneshot<LoadResult>();
    asio::co_spawn(hl_common::runtime::io(), refresh_task(std::move(tx)), asio::detached);
    return std::move(rx);
  }

  channel::Receiver<PositionMessage> load_positions(std::string wallet) override {
    auto [tx, rx] = channel::oneshot<PositionMessage>();
    // std::function needs a callable that can be copied; sharing the sender allows that without
    // copying the sender.
    auto shared_tx = std::make_shared<channel::OneshotSender<PositionMessage>>(std::move(tx));
    start_position_load(std::move(wallet), options_.position_timeout,
                        [shared_tx](PositionMessage m) { (void)std::move(*shared_tx).send(std::move(m)); });
    return std::move(rx);
  }

  std::optional<channel::WatchReceiver<std::uint64_t>> request_logos(const std::vector<std::string>& coins) override {
    if (!options_.logos) return std::nullopt;
    return options_.logos(coins);
  }

 private:
  LiveHyperdashOptions options_;
};

}  // namespace

void start_position_load(std::string wallet, std::chrono::milliseconds timeout,
                         std::function<void(PositionMessage)> done) {
  auto load = std::make_shared<PositionLoad>();
  // Filled in before start without the lock, as no callback knows the object yet.
  load->wallet = std::move(wallet);
  load->done = std::move(done);
  // Used only in the timeout message and cut to whole seconds: a limit of 2500 ms is reported as
  // 2.
  load->seconds = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
  load->start(timeout);
}

std::shared_ptr<HyperdashServices> live_hyperdash_services(LiveHyperdashOptions options) {
  return std::make_shared<LiveServices>(std::move(options));
}

}  // namespace quillmarch::smart_money::hyperdash_panel
