/*
 * Runs the live market feeds and hands their updates to all subscribers. The first call to
 * stream_market_updates starts three endless tasks: fast prices, contexts of all venues, and a
 * periodic reload of the metadata. Fast prices are offered without waiting and may be dropped for
 * a full queue, while the other updates wait until each subscriber has been served. registry_feed
 * is itself a subscriber: after a first load it keeps a private list of rows, applies every update
 * to it and writes the result to the registry.
 */
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>

#include <boost/json/value.hpp>

#include <callback_await/callback_await.hpp>
#include <channel/asio.hpp>
#include <decimal/decimal.hpp>
#include <hl_wss_all_dexs_asset_ctxs/all_dexs_asset_ctxs.hpp>
#include <hl_wss_all_dexs_asset_ctxs/subscription.hpp>
#include <hl_wss_fast_asset_ctxs/subscription.hpp>
#include <log_sink/repeat_gate.hpp>
#include <quillmarch/feed_runtime_asio.hpp>
#include <quillmarch/market_data.hpp>
#include <quillmarch/market_data_asio.hpp>

#include "registry_internal.hpp"

namespace quillmarch::market_data {

namespace {

namespace fr = feed_runtime;
using boost::asio::awaitable;

// The mutex covers only the list. Sends that wait work on a copy, so a slow subscriber never keeps
// others from joining.
struct Subscribers {
  std::mutex m;
  std::vector<channel::Sender<MarketWsUpdate>> senders;
};

Subscribers& subscribers() {
  static auto* s = new Subscribers();
  return *s;
}

// Texts passed into co_await expressions live here: GCC 12 mishandles a string literal
// converted inside one.
const std::string kFastChannel = "fastAssetCtxs";
const std::string kAllDexsChannel = "allDexsAssetCtxs";
const std::string kFastClosed = "fastAssetCtxs closed";
const std::string kAllDexsClosed = "allDexsAssetCtxs closed";

// Set once and left set, as the feed tasks loop forever. The flag below is cleared again when the
// registry feed ends, so that it can be restarted.
std::atomic<bool> g_feeds_started{false};
std::atomic<bool> g_registry_feed_started{false};

MarketWsUpdate error_update(UpdateKind kind, std::string text) {
  MarketWsUpdate u;
  u.kind = kind;
  u.error = std::move(text);
  return u;
}

void prune_closed() {
  auto& s = subscribers();
  std::lock_guard lk(s.m);
  std::erase_if(s.senders, [](const auto& tx) { return tx.is_closed(); });
}

// Walks the list by chaining callbacks: each send starts the next one when it completes, and the
// end of the list prunes closed senders and calls `done` if there is one. The outcome of a send is
// ignored, so a subscriber that left does not break the chain. The shared pointers keep everything
// alive between the steps.
void send_in_turn(std::shared_ptr<std::vector<channel::Sender<MarketWsUpdate>>> list, std::size_t i,
                  std::shared_ptr<const MarketWsUpdate> update, std::shared_ptr<std::move_only_function<void()>> done) {
  if (i == list->size()) {
    prune_closed();
    if (*done) (*done)();
    return;
  }
  (*list)[i].async_send(*update, [list, i, update, done](bool) { send_in_turn(list, i + 1, update, done); });
}

// Resumes only after the whole chain of sends has finished. A feed task therefore reads no further
// message until every subscriber has taken this one, which is how a full queue slows the feed
// instead of losing data.
awaitable<void> reliable(MarketWsUpdate update) {
  // Made in a statement of its own: GCC 12 destroys a lambda temporary of a co_await
  // expression twice.
  auto op = callback_await::await_callback<bool>([u = std::move(update)](auto cb) mutable {
    publish_reliable_market_update(std::move(u), [cb]() mutable { cb(true); });
  });
  co_await std::move(op);
}

// The arguments are taken by value so that they live in this coroutine's frame while the
// subscription is pending.
awaitable<std::expected<hl_common::ws::WsSubscription, hl_common::error::Error>> subscribe(hl_common::Network network,
                                                                                           json_io::JsonValue message,
                                                                                           std::string channel_name) {
  std::vector<json_io::JsonValue> messages{std::move(message)};
  co_return co_await hl_common::ws::async_subscribe_many(network, std::move(messages), std::move(channel_name));
}

awaitable<void> fast_task(hl_common::Network network) {
  FastAssetCtxMap acc;  // survives reconnections
  for (;;) {
    auto message = hl_wss_fast_asset_ctxs::fast_asset_ctxs_subscription();
    auto sub = co_await subscribe(network, std::move(message), kFastChannel);
    if (!sub) {
      {
        auto e = error_update(UpdateKind::Fast, sub.error().display());
        co_await reliable(std::move(e));
      }
      co_await fr::sleep_for(fr::feed_timing().reconnect);
      continue;
    }
    for (;;) {
      // An empty result means the connection has ended and leads to a reconnect. An error inside
      // the item is only reported, and reading goes on.
      auto item = co_await hl_common::ws::next_data(*sub);
      if (!item) break;
      if (!*item) {
        publish_fast_market_update(error_update(UpdateKind::Fast, item->error().display()));
        continue;
      }
      auto map = hl_wss_fast_asset_ctxs::decode_fast_asset_ctxs_value(**item);
      if (!map) {
        publish_fast_market_update(error_update(UpdateKind::Fast, map.error().display()));
        continue;
      }
      merge_fast_asset_ctxs(acc, std::move(*map));
      MarketWsUpdate u;
      u.kind = UpdateKind::Fast;
      // Each update carries a copy of the whole accumulated map, not just the news. A subscriber
      // whose queue was full and missed one is therefore brought up to date by the next, and later
      // merges do not alter what was already sent.
      u.fast = std::make_shared<const FastAssetCtxMap>(acc);
      publish_fast_market_update(u);
    }
    co_await fr::close(std::move(*sub));
    {
      auto e = error_update(UpdateKind::Fast, kFastClosed);
      co_await reliable(std::move(e));
    }
    co_await fr::sleep_for(fr::feed_timing().reconnect);
  }
}

awaitable<void> all_dexs_task(hl_common::Network network) {
  for (;;) {
    auto message = hl_wss_all_dexs_asset_ctxs::all_dexs_asset_ctxs_subscription();
    auto sub = co_await subscribe(network, std::move(message), kAllDexsChannel);
    if (!sub) {
      {
        auto e = error_update(UpdateKind::AllDexs, sub.error().display());
        co_await reliable(std::move(e));
      }
      co_await fr::sleep_for(fr::feed_timing().reconnect);
      continue;
    }
    for (;;) {
      auto item = co_await hl_common::ws::next_data(*sub);
      if (!item) break;
      if (!*item) {
        {
          auto e = error_update(UpdateKind::AllDexs, item->error().display());
          co_await reliable(std::move(e));
        }
        continue;
      }
      auto shaped = json_io::from_value<hl_wss_all_dexs_asset_ctxs::AllDexsAssetCtxs>((**item).get());
      if (!shaped) {
        auto e = error_update(UpdateKind::AllDexs, hl_common::error::Error(std::move(shaped.error())).display());
        co_await reliable(std::move(e));
        continue;
      }
      auto list = std::make_shared<std::vector<DexAssetCtxs>>();
      std::optional<std::string> failure;
      for (std::size_t i = 0; i < shaped->ctxs.size(); ++i) {
        auto one = parse_one_dex_asset_ctxs(i, shaped->ctxs[i]);
        if (!one) {
          failure = std::move(one.error());
          // One unreadable venue discards the whole message. Unnamed venues are matched by their
          // position in the list, so leaving one out would shift all those after it onto the wrong
          // rows.
          break;
        }
        list->push_back(std::move(*one));
      }
      if (failure) {
        {
          auto e = error_update(UpdateKind::AllDexs, std::move(*failure));
          co_await reliable(std::move(e));
        }
        continue;
      }
      MarketWsUpdate u;
      u.kind = UpdateKind::AllDexs;
      u.dexs = std::move(list);
      co_await reliable(std::move(u));
    }
    co_await fr::close(std::move(*sub));
    {
      auto e = error_update(UpdateKind::AllDexs, kAllDexsClosed);
      co_await reliable(std::move(e));
    }
    co_await fr::sleep_for(fr::feed_timing().reconnect);
  }
}

awaitable<void> refresh_task(hl_common::Network network) {
  for (;;) {
    // Sleeps before the first load, so a new subscriber gets no metadata at once and has to load
    // its own starting list, as registry_feed does. After a failure the next attempt also waits
    // the full interval.
    co_await fr::sleep_for(fr::feed_timing().registry_refresh);
    auto rows = co_await fetch_all_markets(network);
    if (!rows) {
      {
        auto e = error_update(UpdateKind::Metadata, std::move(rows.error()));
        co_await reliable(std::move(e));
      }
      continue;
    }
    auto shared = std::make_shared<const MarketRows>(std::move(*rows));
    // The cache and the update share the same constant rows, so fetch_perps profits from this
    // reload without another copy.
    store_universe(shared);
    MarketWsUpdate u;
    u.kind = UpdateKind::Metadata;
    u.rows = std::move(shared);
    co_await reliable(std::move(u));
  }
}

void write_stderr(const std::string& line) { std::fputs(line.c_str(), stderr); }

// Writes a failure line unless the same one went out less than a minute ago; a line let
// through after such repeats says how many were held back.
void write_failure(log_sink::RepeatGate& gate, const std::string& line) {
  const auto held = gate.pass(line);
  if (!held) return;
  if (*held == 0) {
    write_stderr(line + "\n");
  } else {
    write_stderr(line + " (repeated " + std::to_string(*held) + " more times)\n");
  }
}

awaitable<void> registry_feed(hl_common::Network network) {
  // One gate per kind of failure: the feeds fail independently, often at once.
  log_sink::RepeatGate bootstrap_gate;
  log_sink::RepeatGate metadata_gate;
  log_sink::RepeatGate all_dexs_gate;
  log_sink::RepeatGate fast_gate;
  // Only this coroutine touches these rows, so they need no lock. They must be loaded before
  // streaming starts, because live updates change existing rows and never add any.
  MarketRows rows;
  for (;;) {
    auto loaded = co_await fetch_all_markets(network);
    if (loaded) {
      rows = std::move(*loaded);
      break;
    }
    write_failure(bootstrap_gate, "[market registry] bootstrap failed: " + loaded.error());
    co_await fr::sleep_for(fr::feed_timing().registry_bootstrap_retry);
  }
  auto rx = stream_market_updates(network);
  while (auto u = co_await channel::recv(rx)) {
    if (u->error) {
      if (u->kind == UpdateKind::Metadata)
        write_failure(metadata_gate, "[market registry] metadata refresh failed: " + *u->error);
      else if (u->kind == UpdateKind::AllDexs)
        write_failure(all_dexs_gate, "[market registry] allDexsAssetCtxs failed: " + *u->error);
      else
        write_failure(fast_gate, "[market registry] fastAssetCtxs failed: " + *u->error);
      continue;
    }
    switch (u->kind) {
      // No registration is needed here, since fetch_all_markets has already registered these rows.
      // The two other cases register the list themselves when a row was updated.
      case UpdateKind::Metadata: rows = *u->rows; break;
      case UpdateKind::AllDexs: apply_all_dexs_ctxs(rows, *u->dexs); break;
      case UpdateKind::Fast: apply_fast_asset_ctxs(rows, *u->fast); break;
    }
  }
  g_registry_feed_started = false;
}

awaitable<void> forward_all_dexs(channel::Receiver<MarketWsUpdate> updates, channel::Sender<AllDexsResult> out) {
  while (auto u = co_await channel::recv(updates)) {
    if (u->kind != UpdateKind::AllDexs) continue;
    const bool ok = u->error ? out.send(AllDexsResult(std::unexpect, *u->error)) : out.send(AllDexsResult(u->dexs));
    // The reader has gone. Returning destroys `updates`, and its closed sender is then removed at
    // one of the next publications.
    if (!ok) co_return;
  }
}

// A fast price: a JSON number, or a text that reads as one (untrimmed).
std::optional<double> fast_price(const std::optional<json_io::JsonValue>& v) {
  if (!v) return std::nullopt;
  const auto& j = v->get();
  if (j.is_number()) return j.to_number<double>();
  if (j.is_string()) return decimal::parse_f64(std::string_view(j.get_string()));
  return std::nullopt;
}

// Replaces the live values only; name, indices, size decimals and leverage stay. The mark must be
// set before the change is computed: 95 against a previous 100 gives -5 and -5 percent.
void apply_ctx(MarketRow& row, const hl_common::types::PerpAssetCtx& ctx) {
  row.mark = number_or_zero(ctx.markPx);
  row.oracle = number_or_zero(ctx.oraclePx);
  row.funding = number_or_zero(ctx.funding);
  row.open_interest = number_or_zero(ctx.openInterest);
  row.day_volume = number_or_zero(ctx.dayNtlVlm);
  const double prev = number_or_zero(ctx.prevDayPx);
  if (prev > 0) {
    row.change_abs = row.mark - prev;
    row.change_pct = (row.mark - prev) / prev * 100.0;
  } else {
    row.change_abs = 0;
    row.change_pct = 0;
  }
}

}  // namespace

channel::Receiver<MarketWsUpdate> stream_market_updates(hl_common::Network network) {
  auto [tx, rx] = channel::bounded<MarketWsUpdate>(kUpdateQueueCapacity);
  {
    auto& s = subscribers();
    std::lock_guard lk(s.m);
    // Added before the feeds start, so the first caller also receives their first updates.
    s.senders.push_back(std::move(tx));
  }
  // The exchange lets exactly one caller start the tasks, even when several arrive together. The
  // feeds run on the network given by that caller.
  if (!g_feeds_started.exchange(true)) {
    fr::spawn([network] { return fast_task(network); });
    fr::spawn([network] { return all_dexs_task(network); });
    fr::spawn([network] { return refresh_task(network); });
  }
  return std::move(rx);
}

void publish_fast_market_update(const MarketWsUpdate& update) {
  auto& s = subscribers();
  std::lock_guard lk(s.m);
  // Only a closed receiver is removed. One with a full queue misses this update but stays
  // subscribed.
  std::erase_if(s.senders, [&](const auto& tx) { return tx.try_send(update) == channel::TrySend::Closed; });
}

void publish_reliable_market_update(MarketWsUpdate update, std::move_only_function<void()> done) {
  auto list = std::make_shared<std::vector<channel::Sender<MarketWsUpdate>>>();
  {
    auto& s = subscribers();
    std::lock_guard lk(s.m);
    *list = s.senders;
  }
  send_in_turn(std::move(list), 0, std::make_shared<const MarketWsUpdate>(std::move(update)),
               std::make_shared<std::move_only_function<void()>>(std::move(done)));
}

channel::Receiver<AllDexsResult> stream_all_dexs_asset_ctxs(hl_common::Network network) {
  // Unbounded, so the forwarder never waits for its reader and does not hold up the turn-by-turn
  // sends to the other subscribers.
  auto [tx, rx] = channel::unbounded<AllDexsResult>();
  auto updates = std::make_shared<channel::Receiver<MarketWsUpdate>>(stream_market_updates(network));
  // The lambda's captures are const, so the receiver is moved out through the shared_ptr. This
  // empties it, and the lambda may therefore run only once.
  fr::spawn([updates, tx = std::move(tx)] { return forward_all_dexs(std::move(*updates), tx); });
  return std::move(rx);
}

void ensure_market_registry_feed(hl_common::Network network) {
  if (g_registry_feed_started.exchange(true)) return;
  fr::spawn([network] { return registry_feed(network); });
}

// Messages may name only some prices. With mark 10 and mid 11 stored, an incoming mid of 12 alone
// leaves mark 10 and mid 12.
void merge_fast_asset_ctxs(FastAssetCtxMap& acc, FastAssetCtxMap incoming) {
  for (auto& [coin, ctx] : incoming) {
    auto it = acc.find(coin);
    if (it == acc.end()) {
      acc.emplace(coin, std::move(ctx));
      continue;
    }
    if (ctx.markPx) it->second.markPx = std::move(ctx.markPx);
    if (ctx.midPx) it->second.midPx = std::move(ctx.midPx);
  }
}

std::size_t apply_fast_asset_ctxs(MarketRows& rows, const FastAssetCtxMap& fast) {
  if (fast.empty()) return 0;
  std::size_t updated = 0;
  for (auto& row : rows) {
    FastAssetCtxMap::const_iterator it;
    if (row.kind == MarketKind::Spot) {
      auto sym = spot_ws_symbol(row.name);
      if (!sym) continue;
      it = fast.find(*sym);
    } else {
      it = fast.find(row.name);
    }
    if (it == fast.end()) continue;
    auto price = fast_price(it->second.markPx);
    // The mid price stands in only when the mark is absent or unreadable. A mark that reads as
    // zero or less skips the row without trying the mid.
    if (!price) price = fast_price(it->second.midPx);
    if (!price || !std::isfinite(*price) || *price <= 0) continue;
    // The message has no previous-day price, so it is recovered from the row. A mark of 110 with a
    // change of 10 gives 100, and a new price of 120 then gives 20 and 20 percent.
    const double prev = row.mark - row.change_abs;
    row.mark = *price;
    if (prev > 0) {
      row.change_abs = *price - prev;
      row.change_pct = (*price - prev) / prev * 100.0;
    }
    ++updated;
  }
  if (updated > 0) register_market_rows(rows);
  return updated;
}

std::size_t apply_all_dexs_ctxs(MarketRows& rows, const std::vector<DexAssetCtxs>& dexs) {
  std::unordered_map<std::string_view, const DexAssetCtxs*> by_name;
  for (const auto& d : dexs)
    if (d.dex) by_name[*d.dex] = &d;
  std::size_t updated = 0;
  for (auto& row : rows) {
    if (row.kind != MarketKind::Perp || !row.asset_index) continue;
    const DexAssetCtxs* venue = nullptr;
    // As soon as one venue has a name, matching goes by name alone: "abc:XYZ" looks for "abc", and
    // a coin without a colon looks for the venue with the empty name. Only a message without names
    // falls back to the row's dex_index.
    if (!by_name.empty()) {
      const auto colon = row.name.find(':');
      const std::string_view prefix =
          colon == std::string::npos ? std::string_view() : std::string_view(row.name).substr(0, colon);
      auto it = by_name.find(prefix);
      if (it == by_name.end()) continue;
      venue = it->second;
    } else {
      if (!row.dex_index || *row.dex_index >= dexs.size()) continue;
      venue = &dexs[*row.dex_index];
    }
    // The message may hold fewer contexts than the loaded universe; rows beyond its end keep their
    // old values.
    if (*row.asset_index >= venue->ctxs.size()) continue;
    apply_ctx(row, venue->ctxs[*row.asset_index]);
    ++updated;
  }
  if (updated > 0) register_market_rows(rows);
  return updated;
}

std::expected<DexAssetCtxs, std::string> parse_one_dex_asset_ctxs(std::size_t position,
                                                                  const json_io::JsonValue& element) {
  const auto& v = element.get();
  // Accepts either a pair of name and context list, or a bare list. A bare list of two contexts is
  // not mistaken for a pair, because a pair must start with a string. The position serves only the
  // error text.
  if (v.is_array() && v.get_array().size() == 2 && v.get_array()[0].is_string() && v.get_array()[1].is_array()) {
    const std::string name(v.get_array()[0].get_string());
    auto ctxs = json_io::from_value<std::vector<hl_common::types::PerpAssetCtx>>(v.get_array()[1]);
    if (!ctxs)
      return std::unexpected("dex " + std::to_string(position) + " (" + name +
                             ") ctx parse failed: " + ctxs.error().to_string());
    return DexAssetCtxs{name, std::move(*ctxs)};
  }
  auto ctxs = json_io::from_value<std::vector<hl_common::types::PerpAssetCtx>>(v);
  if (!ctxs)
    return std::unexpected("dex " + std::to_string(position) + " ctx parse failed: " + ctxs.error().to_string());
  return DexAssetCtxs{std::nullopt, std::move(*ctxs)};
}

}  // namespace quillmarch::market_data
