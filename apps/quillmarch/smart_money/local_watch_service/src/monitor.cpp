// The monitor and auxiliary bundle tasks.
//
// GCC 12: no lambda, std::function or string temporaries inside a co_await expression and no
// co_await in a condition; every awaitable is made in a statement of its own.
#include <quillmarch/smart_money/local_watch_monitor.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include <channel/asio.hpp>
#include <hl_common/ws_asio.hpp>
#include <hl_wss_order_updates/order_updates.hpp>
#include <hl_wss_user_fills/subscription.hpp>
#include <hl_wss_user_fills/user_fills.hpp>
#include <hl_wss_user_twap_history/user_twap_history.hpp>
#include <hl_wss_user_twap_slice_fills/user_twap_slice_fills.hpp>
#include <quillmarch/feed_runtime.hpp>
#include <quillmarch/feed_runtime_asio.hpp>
#include <quillmarch/smart_money/order_events.hpp>

namespace quillmarch::smart_money::local_watch {

namespace asio = boost::asio;
namespace se = signal_engine;
using asio::awaitable;
using std::chrono::milliseconds;

namespace {

std::mutex g_timing_m;
// Guarded by g_timing_m, since tasks on the shared runtime read it while another thread may
// replace it.
MonitorTiming g_timing;

// Passed as the current time to flush_ready, so every group still gathering counts as due.
constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();

void log_line(const std::string& line) {
  // The newline is joined first so that the line goes out in one fwrite; separate writes could mix
  // with lines of other tasks.
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

std::uint64_t wall_ms() {
  const auto v = feed_runtime::now_ms();
  // A negative clock value becomes 0. A plain cast would wrap: -1 would turn into the maximum
  // value, which is kAll, and would flush every group early.
  return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

// Ticks and deadlines use this monotonic clock, so a change of the system time cannot stretch or
// cut them; wall_ms gives the engine its times.
std::int64_t steady() { return feed_runtime::steady_ms(); }

using Abort = std::shared_ptr<std::atomic<bool>>;

// The stop flag says stop, or its sender is gone.
bool stop_requested(const StopReceiver& stop) { return stop.sender_gone() || stop.borrow(); }

// Waits `delay` or until told to stop: true when the task must stop.
awaitable<bool> wait_or_stop(milliseconds delay, std::function<bool()> gone) {
  auto wait = feed_runtime::sleep_while(delay, gone);
  const bool finished = co_await std::move(wait);
  // sleep_while reports whether the delay ran to its end, and callers here want the opposite, so
  // the result is inverted.
  co_return !finished;
}

// A slice for polling waits: never longer than the receiver check, at least 1 ms.
milliseconds slice(std::int64_t until_ms) {
  const auto check = std::max(feed_runtime::feed_timing().receiver_check, milliseconds{1});
  // A time already past still gives 1 ms. With a check of 100 ms, 30 ms left gives 30, 400 ms left
  // gives 100, and -5 ms left gives 1.
  const auto left = milliseconds{std::max<std::int64_t>(until_ms - steady(), 1)};
  return std::min(check, left);
}

// Sends one Activities update, waiting for room; false when the task must end.
awaitable<bool> publish_activities(const UpdateSender& tx, const StopReceiver& stop, const Abort& abort,
                                   std::vector<se::ObservedActivity> list) {
  // Nothing to send counts as success even after a stop; the caller's loop notices the stop on its
  // next pass.
  if (list.empty()) co_return true;
  if (stop_requested(stop) || abort->load()) co_return false;
  auto send = channel::send(tx, MonitorUpdate{se::MonitorActivities{std::move(list)}});
  const bool sent = co_await std::move(send);
  // The send may have waited a long time for room, so both flags are read again. False can
  // therefore also follow an update that was delivered.
  co_return sent && !stop_requested(stop) && !abort->load();
}

// ---- the auxiliary bundle of one wallet ---------------------------------------------------

awaitable<void> run_auxiliary_monitor_bundle(std::string market_id, se::WatchWallet wallet, UpdateSender tx,
                                             StopReceiver stop, Abort abort) {
  // Each bundle builds its own one-wallet request and engine, so its fill groups stay apart from
  // those of the monitor's userFills engine.
  auto request = se::WatchRequest::make(market_id, {{wallet.address, wallet.label}});
  if (!request) co_return;
  const MonitorTiming timing = monitor_timing();
  auto made = se::SignalEngine::make(*request, timing.quiet_ms, timing.max_wait_ms);
  if (!made) co_return;
  se::SignalEngine engine = std::move(*made);
  const std::string who = se::short_address(wallet.address);
  const auto messages = se::auxiliary_subscription_messages(wallet.address);
  se::TwapBaselineState twap;
  twap.wallet = wallet.address;
  // Both memories live outside the connection loop, so an order or TWAP event repeated after a
  // reconnect is not announced again.
  se::EventMemory orders_seen;
  se::EventMemory twaps_seen;
  // Captures by reference are valid here because stop, abort and tx live in this coroutine's frame
  // until the task ends.
  const std::function<bool()> gone = [&] { return stop_requested(stop) || abort->load() || tx.is_closed(); };

  for (;;) {
    if (gone()) co_return;
    engine.reset_connection();
    // Each connection needs a new slice-fill baseline; twap itself is kept, because it carries the
    // resume time over from the last connection.
    twap.baseline_ready = false;
    bool history_baseline_done = false;

    auto connect = hl_common::ws::async_subscribe_envelopes(hl_common::Network::Mainnet, messages);
    auto sub = co_await std::move(connect);
    // The stop can arrive while the connection is being made, so a connection that did succeed
    // must still be shut down before leaving.
    if (gone()) {
      if (sub) {
        auto close = hl_common::ws::shutdown(std::move(*sub));
        co_await std::move(close);
      }
      co_return;
    }
    if (!sub) {
      log_line("[smart_money local watch] auxiliary bundle connect address=" + who + " market=" + market_id + ": " +
               sub.error().display());
      auto pause = wait_or_stop(timing.reconnect, gone);
      const bool r1 = co_await std::move(pause);
      if (r1) co_return;
      continue;
    }
    const std::int64_t deadline = steady() + timing.baseline_deadline.count();
    std::int64_t next_tick = steady() + timing.flush_tick.count();
    std::string reason;
    bool end_task = false;
    for (;;) {
      if (gone()) {
        end_task = true;
        break;
      }
      if (steady() >= next_tick) {
        next_tick = steady() + timing.flush_tick.count();
        auto out = engine.flush_ready(wall_ms());
        // This engine is fed from userTwapSliceFills alone, so everything it emits is marked as
        // TWAP.
        for (auto& a : out) a.is_twap = true;
        auto pub = publish_activities(tx, stop, abort, std::move(out));
        const bool r2 = co_await std::move(pub);
        if (!r2) {
          end_task = true;
          break;
        }
      }
      // The deadline covers the slice-fill baseline only; a missing userTwapHistory snapshot does
      // not force a reconnect.
      if (!twap.baseline_ready && steady() >= deadline) {
        reason = "TWAP 成交快照基线超时";
        break;
      }
      // Wakes for whichever comes first. Once the baseline is ready the deadline drops out;
      // otherwise, once past, it would cut every wait to 1 ms.
      const std::int64_t until = twap.baseline_ready ? next_tick : std::min(next_tick, deadline);
      auto next = hl_common::ws::next_for(*sub, slice(until));
      auto item = co_await std::move(next);
      // The result has three layers: empty means the slice passed without a message, an empty
      // inner value means the stream ended, and the innermost holds a message or an error. An
      // empty slice loops back so that stop, tick and deadline are checked.
      if (!item) continue;
      if (!*item) {
        reason = "辅助订阅流已结束";
        break;
      }
      if (!**item) {
        reason = (**item).error().display();
        break;
      }
      const hl_common::ws::WsEnvelope& env = ***item;
      const std::uint64_t now = wall_ms();
      std::vector<se::ObservedActivity> kept;
      if (env.channel == "orderUpdates") {
        auto updates = hl_wss_order_updates::read_order_updates_value(env.data.get());
        if (!updates) {
          log_line("[smart_money local watch] orderUpdates decode address=" + who + ": " + updates.error().to_string());
          // A message that cannot be decoded is logged and skipped, and the connection stays up;
          // in the monitor below the same failure causes a reconnect.
          continue;
        }
        // The key is order id plus kind, so one order can report each kind once: opened, cancelled
        // and a repeated opened for the same id give two activities.
        for (const auto& u : *updates)
          if (auto a = se::activity_from_order_update(market_id, wallet, u, now))
            if (orders_seen.remember(a->oid, a->kind)) kept.push_back(std::move(*a));
      } else if (env.channel == "userTwapSliceFills") {
        auto msg = hl_wss_user_twap_slice_fills::read_user_twap_slice_fills_value(env.data.get());
        if (!msg) {
          log_line("[smart_money local watch] userTwapSliceFills decode address=" + who + ": " +
                   msg.error().to_string());
          continue;
        }
        // Slice fills go into the engine and are published by the flush tick above, not with this
        // message.
        se::apply_twap_fill_batch(engine, wallet, twap, *msg, now);
        continue;
      } else if (env.channel == "userTwapHistory") {
        auto msg = hl_wss_user_twap_history::read_user_twap_history_value(env.data.get());
        if (!msg) {
          log_line("[smart_money local watch] userTwapHistory decode address=" + who + ": " + msg.error().to_string());
          continue;
        }
        // Without the isSnapshot field, the first history message on a connection counts as the
        // snapshot and later ones as live.
        const bool silent = msg->isSnapshot.value_or(!history_baseline_done);
        for (const auto& row : msg->history) {
          auto a = se::activity_from_twap_history(market_id, wallet, row, now);
          if (!a) continue;
          // Must run before the check below, and for silent rows too: it records what the snapshot
          // already contained, so a later live row with the same id and kind is not taken for new.
          const bool fresh = twaps_seen.remember(a->oid, a->kind);
          if (!silent && fresh && history_baseline_done) kept.push_back(std::move(*a));
        }
        if (silent) history_baseline_done = true;
      } else {
        continue;
      }
      auto pub = publish_activities(tx, stop, abort, std::move(kept));
      const bool r3 = co_await std::move(pub);
      if (!r3) {
        end_task = true;
        break;
      }
    }
    if (!end_task) {
      // Groups still gathering come out now: their fills are remembered as seen already.
      auto out = engine.flush_ready(kAll);
      for (auto& a : out) a.is_twap = true;
      auto pub = publish_activities(tx, stop, abort, std::move(out));
      const bool r4 = co_await std::move(pub);
      if (!r4) end_task = true;
      // Sets the point from which the next connection resumes, a fixed lead before now. The
      // subtraction is unsigned, so a clock reading of 500 with a lead of 2000 must give 0 rather
      // than wrap to a huge time.
      if (twap.connected_before) {
        const std::uint64_t at = wall_ms();
        twap.resume_from_ms = at > se::kResumeLeadMs ? at - se::kResumeLeadMs : 0;
      }
    }
    // Every way out of the inner loop breaks to here, so the connection is shut down both before
    // ending and before reconnecting.
    auto close = hl_common::ws::shutdown(std::move(*sub));
    co_await std::move(close);
    if (end_task) co_return;
    log_line("[smart_money local watch] auxiliary bundle reconnect address=" + who + " market=" + market_id + ": " +
             reason);
    auto pause = wait_or_stop(timing.reconnect, gone);
    const bool r5 = co_await std::move(pause);
    if (r5) co_return;
  }
}

// ---- the monitor ----------------------------------------------------------------------------

struct Monitor {
  UpdateSender tx;
  StopReceiver stop;
  // This slot and the buffer outlast single connections; offer and flush_monitor_updates share the
  // slot, so both must be given the same one.
  std::optional<MonitorUpdate> pending;
  std::deque<se::ObservedActivity> buffer;

  bool offer(std::string text, std::uint64_t connected, std::uint64_t baselined, std::uint64_t total) {
    return se::offer_status(tx, pending, se::MonitorStatus{std::move(text), connected, baselined, total});
  }
  void try_once(std::string text, std::uint64_t total) {
    // Bypasses the pending slot and ignores the result. It serves the setup errors, after which
    // the task ends at once.
    tx.try_send(MonitorUpdate{se::MonitorStatus{std::move(text), 0, 0, total}});
  }
};

awaitable<void> monitor_body(Monitor& m, const std::string& market_id,
                             const std::vector<std::pair<std::string, std::string>>& wallets,
                             std::vector<Abort>& bundles) {
  auto request = se::WatchRequest::make(market_id, wallets);
  if (!request) {
    m.try_once(request.error(), wallets.size());
    co_return;
  }
  const std::uint64_t n = request->wallets.size();
  if (n == 0) {
    m.offer("尚未选择关注地址，本地订阅未启动", 0, 0, 0);
    co_return;
  }
  if (!m.offer("准备订阅 " + std::to_string(n) + " 个关注地址的成交数据", 0, 0, n)) co_return;
  if (stop_requested(m.stop)) co_return;

  for (const auto& w : request->wallets) {
    auto abort = std::make_shared<std::atomic<bool>>(false);
    // Recorded before the spawn, so run_monitor can end this bundle even when a later setup step
    // returns early.
    bundles.push_back(abort);
    std::string id = request->market_id;
    se::WatchWallet wallet = w;
    UpdateSender tx = m.tx;
    StopReceiver stop = m.stop;
    feed_runtime::spawn(
        [id = std::move(id), wallet = std::move(wallet), tx = std::move(tx), stop = std::move(stop), abort]() mutable {
          return run_auxiliary_monitor_bundle(std::move(id), std::move(wallet), std::move(tx), std::move(stop),
                                              std::move(abort));
        });
  }

  std::vector<std::string> addresses;
  for (const auto& w : request->wallets) addresses.push_back(w.address);
  auto router = se::WalletBatchRouter::make(addresses);
  if (!router) {
    m.try_once(router.error(), n);
    co_return;
  }
  const MonitorTiming timing = monitor_timing();
  auto made = se::SignalEngine::make(*request, timing.quiet_ms, timing.max_wait_ms);
  if (!made) {
    m.try_once(made.error(), n);
    co_return;
  }
  se::SignalEngine engine = std::move(*made);
  auto subscribe = hl_wss_user_fills::user_fills_subscriptions(router->addresses());
  if (!subscribe) {
    m.try_once(subscribe.error().display(), n);
    co_return;
  }
  const std::function<bool()> gone = [&m] { return stop_requested(m.stop) || m.tx.is_closed(); };
  // Set once for all connections, so after a reconnect wait longer than flush_tick the first pass
  // of the inner loop flushes immediately.
  std::int64_t next_tick = steady() + timing.flush_tick.count();

  for (;;) {
    if (gone()) co_return;
    engine.reset_connection();
    // Every wallet waits for a baseline again, because fills made while disconnected must not be
    // taken for live ones.
    router->reset();
    auto connect = hl_common::ws::async_subscribe_many(hl_common::Network::Mainnet, *subscribe, "userFills");
    auto sub = co_await std::move(connect);
    if (gone()) {
      if (sub) {
        auto close = hl_common::ws::shutdown(std::move(*sub));
        co_await std::move(close);
      }
      co_return;
    }
    if (!sub) {
      if (!m.offer("成交数据连接失败: " + sub.error().display() + "，稍后重试", 0, 0, n)) co_return;
      auto pause = wait_or_stop(timing.reconnect, gone);
      const bool r6 = co_await std::move(pause);
      if (r6) co_return;
      continue;
    }
    // All wallets share one connection, so the connected counter jumps straight to n while the
    // baselined counter starts at 0.
    if (!m.offer("成交数据已连接，正在分别建立快照基线", n, 0, n)) {
      auto close = hl_common::ws::shutdown(std::move(*sub));
      co_await std::move(close);
      co_return;
    }
    const std::int64_t deadline = steady() + timing.baseline_deadline.count();
    std::uint64_t baselined = 0;
    std::string reason;
    bool end_task = false;
    for (;;) {
      if (stop_requested(m.stop)) {
        end_task = true;
        break;
      }
      if (steady() >= next_tick) {
        next_tick = steady() + timing.flush_tick.count();
        se::buffer_activities(m.buffer, engine.flush_ready(wall_ms()));
        if (!se::flush_monitor_updates(m.tx, m.pending, m.buffer)) {
          end_task = true;
          break;
        }
      }
      // One late wallet restarts the whole connection. With five wallets and two still waiting at
      // the deadline, the status names 2, and all five take a new baseline on the next connection.
      if (router->awaiting() > 0 && steady() >= deadline) {
        reason = "快照基线超时，仍有 " + std::to_string(router->awaiting()) + " 个地址未完成，已释放连接并重试";
        break;
      }
      const std::int64_t until = router->awaiting() > 0 ? std::min(next_tick, deadline) : next_tick;
      auto next = hl_common::ws::next_data_for(*sub, slice(until));
      auto item = co_await std::move(next);
      if (!item) continue;
      if (!*item) {
        reason = "成交数据流已结束";
        break;
      }
      if (!**item) {
        reason = "成交数据流中断: " + (**item).error().display();
        break;
      }
      auto msg = hl_wss_user_fills::read_user_fills_value((***item).get());
      if (!msg) {
        // A decoding error ends this connection; the reconnect then rebuilds the baselines instead
        // of going on after a lost batch.
        reason = "成交数据流中断: " + msg.error().to_string();
        break;
      }
      const std::uint64_t now = wall_ms();
      auto route = router->route(msg->user, msg->isSnapshot.value_or(false));
      if (route.kind == se::WalletRouteKind::Baseline) {
        engine.seed_snapshot(route.address, msg->fills, now);
        // Read after route() has handled this snapshot: with five wallets and two still awaited,
        // the status reports 3.
        baselined = n - router->awaiting();
        if (!m.offer(se::short_address(route.address) + " 已建立快照基线", n, baselined, n)) {
          end_task = true;
          break;
        }
      } else if (route.kind == se::WalletRouteKind::Live) {
        // Live fills only enter the engine here; they reach the channel through the flush tick. A
        // message routed neither as Baseline nor as Live is dropped.
        for (const auto& f : msg->fills) engine.ingest_fill(route.address, f, now);
      }
    }
    auto close = hl_common::ws::shutdown(std::move(*sub));
    co_await std::move(close);
    if (end_task) co_return;
    // Groups still gathering come out now: their fills are already in the seen memory, so a
    // new baseline would never announce them.
    se::buffer_activities(m.buffer, engine.flush_ready(kAll));
    if (!se::flush_monitor_updates(m.tx, m.pending, m.buffer)) co_return;
    engine.reset_connection();
    // Counters return to zero because the connection is closed and its baselines no longer hold.
    if (!m.offer(reason, 0, 0, n)) co_return;
    auto pause = wait_or_stop(timing.reconnect, gone);
    const bool r7 = co_await std::move(pause);
    if (r7) co_return;
  }
}

awaitable<void> run_monitor(MonitorInputs in) {
  // This copy must be taken before in.tx is moved into the Monitor below.
  UpdateSender last = in.tx;  // the final Stopped waits for room on this one
  std::vector<Abort> bundles;
  {
    Monitor m{std::move(in.tx), std::move(in.stop), std::nullopt, {}};
    // The body takes references to m, in and bundles; they stay valid because this frame is
    // suspended until the body finishes.
    auto body = monitor_body(m, in.market_id, in.wallets, bundles);
    co_await std::move(body);
    // Runs on each normal return of the body, including the early ones, and before Stopped is
    // sent. The bundles see the flag at their next check, so they may still be closing their
    // connections when Stopped arrives.
    for (const auto& b : bundles) b->store(true);
  }
  auto send = channel::send(last, MonitorUpdate{se::MonitorStopped{}});
  co_await std::move(send);
}

}  // namespace

MonitorTiming monitor_timing() {
  // Returns a copy. Each task reads it once during its setup, so a later change affects only tasks
  // that have not read it yet.
  std::lock_guard lk(g_timing_m);
  return g_timing;
}
void set_monitor_timing(MonitorTiming timing) {
  std::lock_guard lk(g_timing_m);
  g_timing = timing;
}
void reset_monitor_timing() { set_monitor_timing({}); }

void start_monitor(MonitorInputs inputs) {
  // The shared pointer keeps the spawned callable copyable. Its call moves the inputs out, so it
  // can serve a single run.
  auto shared = std::make_shared<MonitorInputs>(std::move(inputs));
  feed_runtime::spawn([shared]() { return run_monitor(std::move(*shared)); });
}

}  // namespace quillmarch::smart_money::local_watch
