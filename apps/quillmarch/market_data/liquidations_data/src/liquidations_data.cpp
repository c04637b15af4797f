/*
 * Runs one main task per stream and, under it, a feed task per watched address, one backfill task
 * and short-lived sizing tasks. Feeds and backfill push fills into an internal channel that the
 * main task alone reads; it filters repeats and sends rows, while errors go straight to the
 * panel's channel. Shutdown runs backwards: a closed panel channel makes the feeds return, and
 * once their senders are gone the main loop ends too. On the panel's side, the store folds rows
 * together by victim and time and later takes the sized total.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

#include <channel/asio.hpp>
#include <hl_liquidations/asio.hpp>
#include <quillmarch/feed_runtime_asio.hpp>
#include <quillmarch/liquidations_data.hpp>

namespace quillmarch::liquidations_data {

namespace {

namespace fr = feed_runtime;
namespace lq = hl_liquidations;
using boost::asio::awaitable;

constexpr std::size_t kMakers = 24;
constexpr std::size_t kBackfillMakers = 6;
constexpr std::uint32_t kEnrichPerMinute = 12;
// Trade ids the main task remembers, so a fill delivered again (a reconnect's snapshot, the
// backfill, a second watched address) adds its notional only once.
constexpr std::size_t kSeenTrades = 8192;

// Subtracts the smaller from the larger because unsigned subtraction would wrap: 10'000 and 10'200
// give 200 in either order.
std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

awaitable<void> feed_task(hl_common::Network network, std::string address, channel::Sender<LiquidationEvent> events,
                          channel::Sender<LiqMsg> out) {
  // Captures by reference are sound here because the parameters live in the coroutine frame as
  // long as this predicate does. Either channel closing counts: the panel may have left, or the
  // main task may have returned.
  const std::function<bool()> gone = [&] { return out.is_closed() || events.is_closed(); };
  for (;;) {
    if (gone()) co_return;
    auto feed = co_await lq::LiquidationFeed::connect(network, address);
    if (!feed) {
      if (!out.send(Error{feed.error().display()})) co_return;
      if (!co_await fr::sleep_while(fr::feed_timing().liquidation_reconnect, gone)) co_return;
      continue;
    }
    bool stop = false;
    for (;;) {
      if (gone()) {
        stop = true;
        break;
      }
      // Waits in slices of receiver_check, so a quiet feed still gets back to the gone() test
      // above; an empty result is just a slice that ran out.
      auto next = co_await feed->next_for(fr::feed_timing().receiver_check);
      if (!next) continue;
      if (auto* list = std::get_if<std::vector<LiquidationEvent>>(&*next)) {
        for (auto& e : *list)
          if (!events.send(std::move(e))) stop = true;
        if (stop) break;
        continue;
      }
      if (auto* err = std::get_if<lq::Error>(&*next))
        if (!out.send(Error{err->display()})) stop = true;
      break;  // an error or the end: connect again
    }
    // Reached on every way out of the inner loop, so the connection is closed both before a
    // reconnect and before the task ends.
    co_await feed->close();
    if (stop) co_return;
    if (!co_await fr::sleep_while(fr::feed_timing().liquidation_reconnect, gone)) co_return;
  }
}

awaitable<void> backfill_task(hl_common::Network network, std::vector<std::string> makers,
                              channel::Sender<LiquidationEvent> events, channel::Sender<LiqMsg> out) {
  const std::function<bool()> gone = [&] { return out.is_closed() || events.is_closed(); };
  if (!co_await fr::sleep_while(fr::feed_timing().backfill_start, gone)) co_return;
  for (std::size_t i = 0; i < makers.size(); ++i) {
    if (i > 0 && !co_await fr::sleep_while(fr::feed_timing().backfill_gap, gone)) co_return;
    // A new dedup for each maker catches repeats within one reply only; a trade that two makers
    // share passes here and is caught by the main task's seen set.
    lq::TidDedup dedup(4096);
    auto got = co_await lq::backfill_from_rest(network, makers[i], dedup);
    // One maker's failed request is reported and the rest still get their turn.
    if (!got) {
      if (!out.send(Error{got.error().display()})) co_return;
      continue;
    }
    for (auto& e : *got)
      if (!events.send(std::move(e))) co_return;
  }
}

awaitable<void> enrich_task(hl_common::Network network, std::string user, std::uint64_t time,
                            channel::Sender<LiqMsg> out) {
  const std::function<bool()> gone = [&] { return out.is_closed(); };
  if (!co_await fr::sleep_while(fr::feed_timing().enrich_delay, gone)) co_return;
  // Without an episode nothing is sent, and the row keeps the notional summed from its fills. On
  // success the fill's own time goes back with the result, since LiqStore::enrich finds the row by
  // user and time.
  auto episode = co_await lq::enrich::enrich_victim(network, user, time);
  if (!episode) co_return;
  out.send(Enriched{user, std::make_shared<const VictimEpisode>(std::move(*episode)), time});
}

awaitable<void> main_task(hl_common::Network network, std::optional<std::string> account, channel::Sender<LiqMsg> out) {
  auto makers = co_await lq::scout::bootstrap_makers(network, fr::feed_timing().maker_observation, kMakers);
  auto children = co_await lq::hlp_child_addresses_or_fallback(network);
  std::vector<std::string> watch;
  // Keeps the watch list free of duplicates, so an account that is also a maker or a child vault
  // gets one feed, under the spelling added first.
  const auto add = [&watch](const std::string& a) {
    for (const auto& w : watch)
      if (lq::same_address(w, a)) return;
    watch.push_back(a);
  };
  for (const auto& m : makers) add(m);
  for (const auto& c : children) add(c);
  if (account) add(*account);
  if (!out.send(Coverage{makers.size(), children.size()})) co_return;

  // The main task must give up its own sender after handing out copies: recv ends only when no
  // sender is left, so a sender kept here would hold the loop open after the feeds had gone.
  auto [events_tx, events_rx] = channel::unbounded<LiquidationEvent>();
  for (const auto& a : watch) fr::spawn([network, a, events_tx, out] { return feed_task(network, a, events_tx, out); });
  // The min keeps the range valid when fewer than six makers were found.
  std::vector<std::string> first(
      makers.begin(), makers.begin() + static_cast<std::ptrdiff_t>(std::min(kBackfillMakers, makers.size())));
  fr::spawn([network, first, events_tx, out] { return backfill_task(network, first, events_tx, out); });
  { auto drop = std::move(events_tx); }

  lq::enrich::EpisodeDedup episodes;
  lq::enrich::EnrichBudget budget(kEnrichPerMinute);
  lq::TidDedup seen(kSeenTrades);
  while (auto e = co_await channel::recv(events_rx)) {
    auto row = LiqRow::from_fill(*e);
    // The event's mark survives only if the victim is the account; a watched maker's or vault's
    // own liquidation must not show as the user's.
    if (!account || !lq::same_address(*account, e->liquidated_user)) row.owner_is_liquidated = false;
    // A trade id of 0 bypasses the filter, otherwise all such fills after the first would count as
    // repeats of one trade.
    if (e->tid != 0 && !seen.insert(e->tid)) {
      // A repeat adds nothing; only the account's own mark still reaches the row.
      if (!row.owner_is_liquidated) continue;
      // The repeat may merge into the row already shown, so it carries the mark but adds 0: 200
      // stays 200.
      row.notional = 0;
    }
    const bool fresh = episodes.is_new(e->liquidated_user, e->time);
    if (!out.send(Row{std::make_shared<const LiqRow>(std::move(row))})) co_return;
    // The order matters: a fill of an episode already seen short-circuits and takes nothing from
    // the budget. With the budget spent, the row has still been sent, just without sizing.
    if (fresh && budget.try_take()) {
      std::string user = e->liquidated_user;
      const std::uint64_t time = e->time;
      fr::spawn([network, user, time, out] { return enrich_task(network, user, time, out); });
    }
  }
}

}  // namespace

LiqRow LiqRow::from_fill(const LiquidationEvent& e) {
  LiqRow r;
  r.user = e.liquidated_user;
  r.coin = e.coin;
  r.px = e.px;
  r.time = e.time;
  r.notional = e.notional;
  r.is_short = e.is_short;
  r.owner_is_liquidated = e.owner_is_liquidated;
  r.method = e.method;
  return r;
}

// Merging leaves the row's time unchanged, so the window does not slide: fills at 10'000, 14'000
// and 16'000 give one row for the first two and a new one for the third, 6'000 ms after the first.
bool LiqStore::insert(LiqRow row) {
  for (auto& r : rows_) {
    if (lq::same_address(r.user, row.user) && distance(r.time, row.time) <= 5000) {
      // An enriched notional is already the episode's total, so adding a late fill would count it
      // twice.
      if (!r.enriched) r.notional += row.notional;
      if (row.owner_is_liquidated) r.owner_is_liquidated = true;
      return false;
    }
  }
  rows_.push_back(std::move(row));
  // The cut below relies on this order: the tail that resize drops holds the oldest rows. Equal
  // times fall back to the user, which keeps the order steady.
  std::stable_sort(rows_.begin(), rows_.end(), [](const LiqRow& a, const LiqRow& b) {
    if (a.time != b.time) return a.time > b.time;
    return a.user < b.user;
  });
  if (rows_.size() > kMaxRows) rows_.resize(kMaxRows);
  return true;
}

void LiqStore::enrich(std::string_view user, std::uint64_t time, const VictimEpisode& episode) {
  for (auto& r : rows_) {
    if (!lq::same_address(r.user, user) || distance(r.time, time) > 5000) continue;
    // An episode without fills or coins would overwrite a real sum with nothing, so the row stays
    // as it was and open to further merging.
    if (episode.fills == 0 || episode.by_coin.empty()) return;
    r.notional = episode.total_notional;
    r.enriched = true;
    r.coins = episode.by_coin.size();
    r.coin = episode.by_coin.front().first;
    return;
  }
}

channel::Receiver<LiqMsg> stream_liquidations(hl_common::Network network, std::optional<std::string> account) {
  auto [tx, rx] = channel::unbounded<LiqMsg>();
  fr::spawn([network, account = std::move(account), tx = std::move(tx)] { return main_task(network, account, tx); });
  // A structured binding is not moved implicitly on return, hence the explicit move.
  return std::move(rx);
}

std::string fmt_event_time(std::uint64_t event_ms, std::uint64_t now_ms, std::int64_t offset_s) {
  using namespace std::chrono;
  if (offset_s >= 86400 || offset_s <= -86400) return "—";
  const auto local = [offset_s](std::uint64_t ms) -> std::optional<sys_seconds> {
    // Even the largest input divided by 1000, about 1.8e16, fits a signed 64-bit value with room
    // for the offset, so the sum below cannot overflow.
    const auto secs = static_cast<std::int64_t>(ms / 1000);  // whole seconds toward the past
    const std::int64_t s = secs + offset_s;
    // Beyond the civil calendar's years (±32767) there is no date to show.
    if (s > 1'000'000'000'000LL || s < -1'000'000'000'000LL) return std::nullopt;
    return sys_seconds{seconds{s}};
  };
  const auto ev = local(event_ms), now = local(now_ms);
  if (!ev || !now) return "—";
  // Both instants are shifted before the days are compared, so "today" means the local day. floor,
  // unlike truncation, also holds before 1970: event 0 at -8 h falls on 1969-12-31 at 16:00.
  const auto ev_day = floor<days>(*ev), now_day = floor<days>(*now);
  const year_month_day ed{ev_day}, nd{now_day};
  if (!ed.ok()) return "—";
  const hh_mm_ss tod{*ev - ev_day};
  char buf[32];
  if (ev_day == now_day)
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(tod.hours().count()),
                  static_cast<int>(tod.minutes().count()), static_cast<int>(tod.seconds().count()));
  else if (ed.year() == nd.year())
    std::snprintf(buf, sizeof buf, "%02u-%02u %02d:%02d", static_cast<unsigned>(ed.month()),
                  static_cast<unsigned>(ed.day()), static_cast<int>(tod.hours().count()),
                  static_cast<int>(tod.minutes().count()));
  else
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ed.year()), static_cast<unsigned>(ed.month()),
                  static_cast<unsigned>(ed.day()));
  return buf;
}

}  // namespace quillmarch::liquidations_data
