// The session task, its WebSocket bundle task, the order baseline and the resolution of
// vanished orders. Everything runs on the shared runtime.
//
// GCC 12: no lambda, std::function or string temporaries inside a co_await expression and no
// co_await in a condition; every awaitable is made in a statement of its own.
#include <quillmarch/smart_money/live/session.hpp>

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <channel/asio.hpp>
#include <channel/tick_drain.hpp>
#include <hl_common/runtime.hpp>
#include <hl_common/ws_asio.hpp>
#include <hl_frontend_openorders/frontend_open_orders.hpp>
#include <hl_historical_orders/historical_orders.hpp>
#include <hl_order_status/request.hpp>
#include <hl_wss_all_dexs_asset_ctxs/all_dexs_asset_ctxs.hpp>
#include <hl_wss_all_dexs_clearinghouse_state/all_dexs_clearinghouse_state.hpp>
#include <hl_wss_openorders/open_orders.hpp>
#include <hl_wss_order_updates/order_updates.hpp>
#include <hl_wss_twap_states/twap_states.hpp>
#include <hl_wss_user_fills/user_fills.hpp>
#include <hl_wss_user_fundings/user_fundings.hpp>
#include <hl_wss_user_non_funding_ledger_updates/user_non_funding_ledger_updates.hpp>
#include <hl_wss_user_twap_history/user_twap_history.hpp>
#include <hl_wss_user_twap_slice_fills/user_twap_slice_fills.hpp>
#include <quillmarch/feed_runtime.hpp>
#include <quillmarch/smart_money/fetch_asio.hpp>

namespace quillmarch::smart_money::live {

namespace asio = boost::asio;
using asio::awaitable;
namespace types = hl_common::types;
using hl_common::Network;
using hl_common::error::Error;
using std::chrono::milliseconds;

// ---- timing ---------------------------------------------------------------------------

namespace {
// Guards g_timing, which tasks on the runtime read while another thread may be replacing it. It is
// held only for the copy or the assignment, never while a timing hook runs.
std::mutex g_timing_m;
LiveTiming g_timing;
}  // namespace

// Returns a copy, so the caller can run the pause hook after the lock is released. A hook that
// itself calls set_live_timing therefore does not deadlock.
LiveTiming live_timing() {
  std::lock_guard lk(g_timing_m);
  return g_timing;
}
void set_live_timing(LiveTiming timing) {
  std::lock_guard lk(g_timing_m);
  g_timing = std::move(timing);
}
void reset_live_timing() { set_live_timing({}); }

// ---- order tracking -------------------------------------------------------------------

namespace {
// The part before the first colon: "abc:GOLD" gives "abc", and "BTC" gives an empty view, which
// stands for the main venue. The result points into `coin` and is valid only as long as that text
// is.
std::string_view order_venue(std::string_view coin) {
  const auto colon = coin.find(':');
  return colon == std::string_view::npos ? std::string_view{} : coin.substr(0, colon);
}
}  // namespace

// Carries over just the six fields that open_order_less and open_order_same look at. A field added
// here has to be added to both of them, or rows differing only in it count as duplicates.
types::OpenOrder activity_open_order(const types::FrontendOpenOrder& order, std::string_view venue) {
  types::OpenOrder out;
  out.coin = coin_with_dex(order.coin, venue);
  out.side = order.side;
  out.limitPx = order.limitPx;
  out.sz = order.sz;
  out.oid = order.oid;
  out.timestamp = order.timestamp;
  return out;
}

// The venue must match the coin's prefix exactly, so an empty venue picks the coins without a
// colon. The ids seed known_open_orders and come as a sorted set because removed_open_order_ids
// depends on that order.
std::set<std::uint64_t> initial_open_order_ids(const std::vector<data::SmartOpenOrder>& orders,
                                               std::string_view venue) {
  std::set<std::uint64_t> out;
  for (const auto& o : orders)
    if (order_venue(o.coin) == venue) out.insert(o.oid);
  return out;
}

// With previous {1, 2, 3} and current {2, 4} the result is {1, 3}; 4 is new and not reported. No
// previous set means that no earlier list is known, so nothing can have vanished; that differs
// from a known empty set only in meaning, as both give an empty result.
std::vector<std::uint64_t> removed_open_order_ids(const std::optional<std::set<std::uint64_t>>& previous,
                                                  const std::set<std::uint64_t>& current) {
  std::vector<std::uint64_t> out;
  if (!previous) return out;
  std::ranges::set_difference(*previous, current, std::back_inserter(out));
  return out;
}

// ---- small helpers --------------------------------------------------------------------

namespace {

// The newline is appended first so that the whole line goes out in one fwrite. Tasks logging at
// the same moment then do not split each other's lines.
void session_log(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
}

// A negative clock value becomes 0; cast directly, -1 would turn into 18446744073709551615.
std::uint64_t feed_wall_ms() {
  const auto v = feed_runtime::now_ms();
  return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

// The floor of 1 ms keeps a zero or negative setting from turning the polling in
// stream_wallet_bundle into a busy loop.
milliseconds receiver_check() { return std::max(feed_runtime::feed_timing().receiver_check, milliseconds{1}); }

// Waits `delay` (through the test hook when installed), looking at `gone` every slice. A task
// whose session is over does not wait at all.
awaitable<bool> live_pause(milliseconds delay, const std::function<bool()>& gone) {
  // `gone` is held by reference, and the coroutine body runs only once it is awaited. Callers must
  // therefore pass a named std::function that lives in their own frame; a lambda given directly
  // would be converted to a temporary that is dead by then.
  if (gone()) co_return false;
  const auto timing = live_timing();
  // The hook gets the nominal delay and returns the one to wait for real, so a test can shorten it
  // and still see what was asked for.
  const milliseconds real = timing.pause ? timing.pause(delay) : delay;
  auto wait = feed_runtime::sleep_while(real, gone);
  co_return co_await std::move(wait);
}

// The update is frozen behind a pointer to const, so passing it through the channel and on to the
// registry copies a pointer and not the rows.
SharedUpdate shared(LiveUpdate u) { return std::make_shared<const LiveUpdate>(std::move(u)); }

// Prefers the raw text when the envelope carries it and otherwise reads the parsed value. A
// mismatch comes back as an error value, which Bundle::handle logs.
template <class T>
std::expected<T, json_io::ReadError> read_data(const hl_common::ws::WsEnvelope& env) {
  if (!env.data_text.empty()) return json_io::from_text<T>(env.data_text);
  return json_io::from_value<T>(env.data.get());
}

bool open_order_less(const types::OpenOrder& a, const types::OpenOrder& b) {
  return std::tie(a.coin, a.oid, a.timestamp, a.side, a.limitPx, a.sz) <
         std::tie(b.coin, b.oid, b.timestamp, b.side, b.limitPx, b.sz);
}
// Must compare the same fields as open_order_less: only then does sorting put equal rows side by
// side, where std::unique can find them.
bool open_order_same(const types::OpenOrder& a, const types::OpenOrder& b) {
  return std::tie(a.coin, a.oid, a.timestamp, a.side, a.limitPx, a.sz) ==
         std::tie(b.coin, b.oid, b.timestamp, b.side, b.limitPx, b.sz);
}

types::FundingUpdate funding_update(const hl_wss_user_fundings::WsUserFunding& f) {
  types::FundingUpdate out;
  // Set by hand, since the row is rebuilt field by field from a message type of its own. What is
  // not assigned here keeps its default.
  out.delta.type = "funding";
  out.delta.coin = f.coin;
  out.delta.usdc = f.usdc;
  out.delta.szi = f.szi;
  out.delta.fundingRate = f.fundingRate;
  out.time = f.time;
  return out;
}

// Every task of the live sessions, counted from its start until its frame (and all it holds:
// channel ends, subscriptions, requests) is gone. A task is counted before it is spawned and
// every task that spawns another is still running then, so the count never passes through
// zero while work remains.
std::atomic<std::size_t> g_running_tasks{0};

// Completion handler of the spawned tasks, reached on a normal end as well as after an exception.
// The exception is logged and swallowed here, so a failing task ends alone and does not throw into
// the runtime's loop. `what` is not copied and has to outlive the task; the callers pass literals.
struct TaskDone {
  const char* what;
  void operator()(std::exception_ptr e) const {
    g_running_tasks.fetch_sub(1);
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      session_log(std::string("[smart_money live] ") + what + " failed: " + ex.what());
    } catch (...) {
      session_log(std::string("[smart_money live] ") + what + " failed");
    }
  }
};

void spawn_detached(awaitable<void> task) {
  // Counting comes first because the task may finish on another thread before co_spawn returns;
  // the unsigned counter would then be decremented below zero and wrap.
  g_running_tasks.fetch_add(1);
  asio::co_spawn(hl_common::runtime::io(), std::move(task), TaskDone{"task"});
}

// Set once the session has ended; shared by the session's tasks.
using StopFlag = std::shared_ptr<const std::atomic<bool>>;

}  // namespace

// ---- order baseline -------------------------------------------------------------------

namespace {

template <class T>
using Outcome = std::expected<T, Error>;

// The wait for request weight gives up once the session has ended: a request of a session
// nobody reads any more would only take weight from the streams that still need it.
template <class T>
awaitable<void> request_into(hl_common::info::Request<T> request, channel::Sender<Outcome<T>> tx, StopFlag stop) {
  // budgeted gets a reference to the flag, as an atomic cannot be copied. The shared pointer held
  // in this frame keeps the flag alive until the call is done.
  auto call = budgeted(std::move(request), *stop);
  auto reply = co_await std::move(call);
  tx.send(std::move(reply));
}

// Starts the request at once and hands back the end its result will arrive on, so several requests
// can be under way before the first is awaited. If the task throws, its sender dies unused and the
// receiver reports an end without a value.
template <class T>
channel::Receiver<Outcome<T>> launch(hl_common::info::Request<T> request, const StopFlag& stop) {
  auto [tx, rx] = channel::unbounded<Outcome<T>>();
  spawn_detached(request_into<T>(std::move(request), std::move(tx), stop));
  // The explicit move is needed: `rx` is a structured binding, which a return statement does not
  // move by itself.
  return std::move(rx);
}

}  // namespace

// The wallet's open orders on every venue and its historical orders; the error text when the
// historical orders could not be had.
awaitable<std::expected<update::OrderBaseline, std::string>> fetch_activity_order_snapshot(
    std::string address, std::vector<std::string> dexes, Network network, StopFlag stop) {
  // Every request is launched before the first wait below, so they are in flight together and the
  // order of the waits does not delay any of them.
  auto historical = launch(hl_historical_orders::historical_orders(network, address), stop);
  auto main_orders = launch(hl_frontend_openorders::frontend_open_orders(network, address), stop);
  std::vector<std::pair<std::string, channel::Receiver<Outcome<hl_frontend_openorders::Reply>>>> venues;
  for (const auto& dex : dexes)
    venues.emplace_back(dex,
                        launch(hl_frontend_openorders::frontend_open_orders_with_dex(network, address, dex), stop));

  // Requests given up because the session ended fail as well; that is not worth a line.
  const auto note = [&stop](const std::string& line) {
    if (!stop->load()) session_log(line);
  };
  update::OrderBaseline baseline;
  auto main_wait = channel::recv(main_orders);
  auto main_r = co_await std::move(main_wait);
  // Two layers are checked: the outer one is empty when the task ended without sending, the inner
  // one holds the request's error. A venue that fails costs only its own orders and the baseline
  // goes on without them, whereas failed historical orders discard the whole baseline.
  if (main_r && *main_r) {
    for (const auto& o : **main_r) baseline.open_orders.push_back(activity_open_order(o, ""));
  } else {
    const std::string why = main_r ? main_r->error().display() : std::string("task ended without a result");
    note("[smart_money activity] frontendOpenOrders main baseline unavailable: " + why);
  }
  for (auto& [dex, rx] : venues) {
    auto wait = channel::recv(rx);
    auto r = co_await std::move(wait);
    if (!r) {
      note("[smart_money activity] frontendOpenOrders dex task: task ended without a result");
    } else if (!*r) {
      note("[smart_money activity] frontendOpenOrders dex baseline dex=" + dex + ": " + r->error().display());
    } else {
      for (const auto& o : **r) baseline.open_orders.push_back(activity_open_order(o, dex));
    }
  }
  // std::unique removes only neighbours, hence the sort. Rows equal in all six fields collapse to
  // one; two rows of the same oid with a different sz both stay.
  std::ranges::sort(baseline.open_orders, open_order_less);
  baseline.open_orders.erase(std::unique(baseline.open_orders.begin(), baseline.open_orders.end(), open_order_same),
                             baseline.open_orders.end());

  auto hist_wait = channel::recv(historical);
  auto hist_r = co_await std::move(hist_wait);
  if (!hist_r) co_return std::unexpected(std::string("historicalOrders: task ended without a result"));
  if (!*hist_r) co_return std::unexpected("historicalOrders: " + hist_r->error().display());
  // An answer exactly at the ceiling may have lost older rows. It is still used, and the line in
  // the log is the only trace of it.
  if ((*hist_r)->size() == kHistoricalOrdersCeiling)
    session_log(
        "[smart_money activity] historicalOrders baseline saturated at 2000 rows; catch-up remains bounded by the "
        "disconnect window");
  baseline.historical_orders = std::move(**hist_r);
  co_return baseline;
}

namespace {

// Spawned anew for each connection and running beside the stream, so live updates of that
// connection can enter the channel before this baseline does.
awaitable<void> send_order_baseline(std::string address, std::vector<std::string> dexes, Network network,
                                    UpdateSender tx, StopFlag stop) {
  auto fetch = fetch_activity_order_snapshot(address, std::move(dexes), network, stop);
  auto baseline = co_await std::move(fetch);
  if (stop->load()) co_return;  // the session ended meanwhile: nobody to tell
  if (!baseline) {
    session_log("[smart_money activity] reconnect order baseline address=" + address + ": " + baseline.error());
    co_return;
  }
  if (!tx.is_closed()) tx.send(shared(std::move(*baseline)));
}

}  // namespace

// ---- vanished orders ------------------------------------------------------------------

awaitable<void> resolve_finished_order(Network network, std::string address, std::string venue, UpdateSender tx,
                                       std::uint64_t oid, StopFlag stop) {
  // Captures this coroutine's parameters by reference, which is sound because they live in the
  // same frame. It is a named std::function because live_pause keeps only a reference to it.
  const std::function<bool()> gone = [&tx, &stop] { return stop->load() || tx.is_closed(); };
  // Each entry is one attempt: wait first, then ask. Failed requests and inconclusive answers use
  // up an attempt too, so the number of entries limits the requests for one oid.
  for (const auto wait_ms : kOrderStatusWaits) {
    auto pause = live_pause(wait_ms, gone);
    co_await std::move(pause);
    // The pause also returns early when the session ends, so its end alone does not mean that the
    // request is still wanted.
    if (gone()) co_return;
    auto request = hl_order_status::order_status(network, address, hl_order_status::OrderId::Oid{oid});
    auto call = budgeted(std::move(request), *stop);
    auto reply = co_await std::move(call);
    if (gone()) co_return;  // a failure now is only the session's end
    if (!reply) {
      session_log("[smart_money live] orderStatus retry address=" + address + " oid=" + std::to_string(oid) + ": " +
                  reply.error().display());
      continue;
    }
    // No order, or one still reported as "open", does not tell how it finished, so the next wait
    // is tried.
    if (!reply->order || reply->order->status == "open") continue;
    // The answer is reshaped into a historical order row, so the result travels as a one-row
    // HistoricalOrders update and the reader needs no separate kind for it.
    types::HistoricalOrder row;
    row.order = std::move(reply->order->order);
    row.order.coin = coin_with_dex(row.order.coin, venue);
    row.status = std::move(reply->order->status);
    row.statusTimestamp = reply->order->statusTimestamp;
    if (!tx.is_closed()) tx.send(shared(update::HistoricalOrders{{std::move(row)}}));
    co_return;
  }
  // The bundle has already replaced its known ids by a list without this oid, so it starts no
  // second lookup unless the order is listed again and vanishes again.
  session_log("[smart_money live] orderStatus unresolved address=" + address + " oid=" + std::to_string(oid) +
              "; waiting for next snapshot refresh");
}

// ---- the bundle -----------------------------------------------------------------------

namespace {

// State of one bundle task, kept in its coroutine frame across reconnects. Only that task touches
// the map, so it needs no lock; the helper tasks get copies of `tx` and `abort` and never a
// reference to the bundle.
struct Bundle {
  std::string address;
  std::vector<std::string> dexes;
  Network network;
  UpdateSender tx;
  std::shared_ptr<std::atomic<bool>> abort;
  // Venue to the order ids of its latest list, with "" for the main venue. It survives a reconnect
  // on purpose: the first list afterwards is compared with the last one before the break, which
  // reveals orders that finished in between.
  std::map<std::string, std::set<std::uint64_t>> known_open_orders;

  // Either sign is enough: the session raises the flag when it ends, and a closed channel means
  // that nobody reads the updates.
  bool gone() const { return abort->load() || tx.is_closed(); }
  bool send(LiveUpdate u) const { return tx.send(shared(std::move(u))); }

  void decode_failed(const std::string& channel, const json_io::ReadError& e) const {
    session_log("[smart_money live] wallet bundle decode address=" + address + " channel=" + channel + ": " +
                e.to_string());
  }

  // Turns one envelope into its updates; false once the session channel is closed.
  bool handle(const hl_common::ws::WsEnvelope& env) {
    const std::string& ch = env.channel;
    if (ch == "userFills") {
      auto d = read_data<hl_wss_user_fills::UserFills>(env);
      // The comma expression logs and then yields true: a message that cannot be decoded is
      // skipped and the connection goes on. False is kept for a closed channel.
      if (!d) return decode_failed(ch, d.error()), true;
      const bool snap = d->isSnapshot.value_or(false);
      // Sent even when the list is empty, so the reader also learns of an empty snapshot. The
      // fills are copied here because the next statement moves them out; swapping the two would
      // send an empty activity.
      if (!send(update::FillActivity{snap, d->fills})) return false;
      if (!d->fills.empty() && !send(update::Fills{std::move(d->fills)})) return false;
    } else if (ch == "userTwapSliceFills") {
      auto d = read_data<hl_wss_user_twap_slice_fills::UserTwapSliceFills>(env);
      if (!d) return decode_failed(ch, d.error()), true;
      const bool snap = d->isSnapshot.value_or(false);
      // Same pair as for userFills: the activity with a copy first, then the rows themselves if
      // there are any.
      if (!send(update::TwapSliceActivity{snap, d->twapSliceFills})) return false;
      if (!d->twapSliceFills.empty() && !send(update::TwapSliceFills{std::move(d->twapSliceFills)})) return false;
    } else if (ch == "userTwapHistory") {
      auto d = read_data<hl_wss_user_twap_history::UserTwapHistory>(env);
      if (!d) return decode_failed(ch, d.error()), true;
      const bool snap = d->isSnapshot.value_or(false);
      if (!send(update::TwapHistoryActivity{snap, d->history})) return false;
      if (!d->history.empty() && !send(update::TwapHistory{std::move(d->history)})) return false;
    } else if (ch == "orderUpdates") {
      auto d = read_data<std::vector<hl_wss_order_updates::OrderUpdate>>(env);
      if (!d) return decode_failed(ch, d.error()), true;
      return send(update::OrderUpdates{std::move(*d)});
    } else if (ch == "openOrders") {
      auto d = read_data<hl_wss_openorders::OpenOrders>(env);
      if (!d) return decode_failed(ch, d.error()), true;
      return open_orders(std::move(*d));
    } else if (ch == "userFundings") {
      auto d = read_data<hl_wss_user_fundings::UserFundings>(env);
      if (!d) return decode_failed(ch, d.error()), true;
      // A message may carry a list, a single funding or both; they are gathered into one update,
      // the list first. If neither is there, nothing is sent and the stream goes on.
      update::Fundings out;
      for (const auto& f : d->fundings) out.fundings.push_back(funding_update(f));
      // The single form is stamped with the local time of receipt, while rows of the list keep the
      // time they came with.
      if (d->funding) out.fundings.push_back(types::FundingUpdate{*d->funding, std::string(), feed_wall_ms()});
      if (!out.fundings.empty()) return send(std::move(out));
    } else if (ch == "userNonFundingLedgerUpdates") {
      auto d = read_data<hl_wss_user_non_funding_ledger_updates::UserNonFundingLedgerUpdates>(env);
      if (!d) return decode_failed(ch, d.error()), true;
      if (!d->nonFundingLedgerUpdates.empty())
        return send(update::LedgerUpdates{std::move(d->nonFundingLedgerUpdates)});
    } else if (ch == "twapStates") {
      auto d = read_data<hl_wss_twap_states::TwapStates>(env);
      if (!d) return decode_failed(ch, d.error()), true;
      // Sent even without states, unlike the ledger rows above, so the reader can see that a venue
      // has none left.
      return send(update::TwapStates{std::move(d->dex), std::move(d->states)});
    } else if (ch == "allDexsClearinghouseState") {
      auto d = read_data<hl_wss_all_dexs_clearinghouse_state::AllDexsClearinghouseState>(env);
      if (!d) return decode_failed(ch, d.error()), true;
      return send(update::AccountStates{std::move(d->clearinghouseStates)});
    } else if (ch == "allDexsAssetCtxs") {
      auto d = read_data<hl_wss_all_dexs_asset_ctxs::AllDexsAssetCtxs>(env);
      if (!d) return decode_failed(ch, d.error()), true;
      return send(update::AssetContexts{std::move(d->ctxs)});
    }
    return true;  // another channel: not ours
  }

  // Takes the message as the venue's complete list: an id known before and absent now counts as
  // vanished and gets a lookup of its own.
  bool open_orders(hl_wss_openorders::OpenOrders msg) {
    std::set<std::uint64_t> current;
    for (const auto& o : msg.orders) current.insert(o.oid);
    std::optional<std::set<std::uint64_t>> previous;
    // A venue without an entry leaves `previous` empty, so its first list only becomes the
    // starting point. The moved-from set stays in the map until it is overwritten below.
    if (auto it = known_open_orders.find(msg.dex); it != known_open_orders.end()) previous = std::move(it->second);
    const auto vanished = removed_open_order_ids(previous, current);
    known_open_orders[msg.dex] = std::move(current);
    // Must come before the send, which moves msg.dex away. The lookups are detached because they
    // pause between attempts, and the bundle has to keep reading meanwhile.
    for (const auto oid : vanished) spawn_detached(resolve_finished_order(network, address, msg.dex, tx, oid, abort));
    return send(update::OpenOrders{std::move(msg.dex), std::move(msg.orders)});
  }
};

// Each lap of the outer loop is one connection: subscribe, announce it as up, start the baseline,
// read until it breaks, close it, announce it as down and wait. It returns once the session has
// ended or its channel is closed.
awaitable<void> stream_wallet_bundle(std::string address, std::vector<std::string> dexes,
                                     std::vector<data::SmartOpenOrder> open_orders, UpdateSender tx, Network network,
                                     std::shared_ptr<std::atomic<bool>> abort) {
  Bundle b{address, dexes, network, std::move(tx), std::move(abort), {}};
  // Known open orders start for the main venue as well: an order held by the caller that is
  // gone before the main venue's first "openOrders" is then looked up too.
  b.known_open_orders[""] = initial_open_order_ids(open_orders, "");
  // Orders held by the caller on a venue outside `dexes` are not tracked, as no entry is made for
  // them.
  for (const auto& dex : dexes) b.known_open_orders[dex] = initial_open_order_ids(open_orders, dex);
  const auto subscriptions = wallet_bundle_subscriptions(address, dexes);
  // Refers to `b`, which is declared earlier in this frame and so outlives it.
  const std::function<bool()> gone = [&b] { return b.gone(); };
  const std::string wait_text = std::to_string(kReconnectWait.count());

  while (!b.gone()) {
    auto connect = hl_common::ws::async_subscribe_envelopes(network, subscriptions);
    auto sub = co_await std::move(connect);
    if (!sub) {
      session_log("[smart_money live] wallet bundle connect address=" + address + " reconnect_ms=" + wait_text + ": " +
                  sub.error().display());
      auto pause = live_pause(kReconnectWait, gone);
      co_await std::move(pause);
      // No state is sent for a failed attempt, since the stream was not announced as up. The loop
      // condition then notices a session that ended during the pause.
      continue;
    }
    // Announced before anything is read from this connection, so the reader knows the stream is up
    // ahead of its updates. False means that the channel is closed; the subscription is still shut
    // down properly before leaving.
    if (!send_activity_stream_state(b.tx, true, feed_wall_ms())) {
      auto close = hl_common::ws::shutdown(std::move(*sub));
      co_await std::move(close);
      co_return;
    }
    // Repeated for every connection because updates were missed while there was none. It is not
    // awaited: the stream is read from the start while the requests run.
    spawn_detached(send_order_baseline(address, dexes, network, b.tx, b.abort));

    // Stands unless an error item replaces it, so an ordinary end of the stream is logged with
    // this text.
    std::string reason = "bundle stream ended";
    bool finished = false;  // the session channel is gone
    for (;;) {
      // The wait is bounded, so the end of the session is noticed within about one receiver_check
      // even when the stream is silent.
      auto next = hl_common::ws::next_for(*sub, receiver_check());
      auto item = co_await std::move(next);
      // Looked at before the item: whatever arrived after the session ended is dropped.
      if (b.gone()) {
        finished = true;
        break;
      }
      // `item` has three layers, peeled one by one: empty when the time ran out, then empty when
      // the stream ended, then an error or an envelope.
      if (!item) continue;  // nothing yet: look at the channel again
      if (!*item) break;    // the stream ended
      if (!**item) {
        reason = (**item).error().display();
        break;
      }
      if (!b.handle(***item)) {
        finished = true;
        break;
      }
    }
    // Every way out of the reading loop passes here. The close is awaited explicitly, as a
    // destructor cannot await it.
    auto close = hl_common::ws::shutdown(std::move(*sub));
    co_await std::move(close);
    if (finished) co_return;
    // Tells the reader when the gap began. If the channel has closed by now there is no reason to
    // reconnect.
    if (!send_activity_stream_state(b.tx, false, feed_wall_ms())) co_return;
    session_log("[smart_money live] wallet bundle reconnect address=" + address + " wait_ms=" + wait_text +
                " reason=" + reason);
    auto pause = live_pause(kReconnectWait, gone);
    co_await std::move(pause);
  }
}

// ---- the session ----------------------------------------------------------------------

std::uint64_t steady_now() {
  const auto v = feed_runtime::steady_ms();
  return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

// Runs on its own strand, as the drain requires.
awaitable<void> run_session(std::shared_ptr<LiveSessions> registry, SessionStart start, Network network) {
  // Sorted so that std::unique catches all repeats; a venue named twice would otherwise be
  // subscribed and fetched twice.
  std::ranges::sort(start.dexes);
  start.dexes.erase(std::unique(start.dexes.begin(), start.dexes.end()), start.dexes.end());

  auto [tx, rx] = channel::unbounded<SharedUpdate>();
  auto abort = std::make_shared<std::atomic<bool>>(false);
  // The sender is moved away, so this coroutine keeps none that would hold its own channel open
  // after the bundle and its helpers are gone. The open orders move too, while the key and the
  // session id stay for the calls below.
  spawn_detached(
      stream_wallet_bundle(start.address, start.dexes, std::move(start.open_orders), std::move(tx), network, abort));

  // Updates are published as they come; every tick the session ends once nobody watches.
  channel::Ticking<milliseconds> ticking{[] { return milliseconds{static_cast<std::int64_t>(steady_now())}; },
                                         kSessionTick, channel::MissedTicks::Restart, receiver_check};
  // Both callbacks refer to locals of this frame, which stays alive while the drain is awaited.
  // Their results tell the drain whether the session still has a place in the registry and anyone
  // watching.
  const auto on_update = [&](SharedUpdate u) { return registry->publish(start.key, start.session_id, std::move(u)); };
  const auto on_tick = [&] { return registry->has_subscribers(start.key, start.session_id); };
  auto drain = channel::drain_or_tick(rx, std::move(ticking), on_update, on_tick);
  co_await std::move(drain);
  // Closing the channel alone would not be enough: a request waiting in budgeted looks only at
  // this flag, and the failures it causes are kept out of the log only once the flag is set.
  abort->store(true);
  rx.close();
  // Comes last, when the tasks have been told to stop and further sends can no longer reach a
  // reader.
  registry->remove_session(start.key, start.session_id);
}

}  // namespace

void start_session(std::shared_ptr<LiveSessions> registry, SessionStart start, Network network) {
  // Each session gets a strand of its own; the bundle and the helper tasks are spawned on the
  // runtime directly and may run in parallel with it.
  auto strand = asio::make_strand(hl_common::runtime::io());
  g_running_tasks.fetch_add(1);
  asio::co_spawn(strand, run_session(std::move(registry), std::move(start), network), TaskDone{"session task"});
}

// The counter is shared by the whole process, so it covers the sessions of every registry together
// with their helper tasks.
std::size_t running_session_tasks() { return g_running_tasks.load(); }

// Holds the registry weakly, so a starter stored inside the registry does not keep it alive. Once
// the registry is gone a start request is dropped silently; a session already running holds a
// strong pointer until it ends.
LiveSessions::Starter session_starter(std::weak_ptr<LiveSessions> registry, Network network) {
  return [registry = std::move(registry), network](SessionStart start) {
    if (auto r = registry.lock()) start_session(std::move(r), std::move(start), network);
  };
}

}  // namespace quillmarch::smart_money::live
