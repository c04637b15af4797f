/*
 * Turns candle snapshots and live candle messages into KlineBar series and keeps such series up to
 * date. One-off requests run one_request on the shared runtime and answer through a oneshot
 * channel; stream_candles runs candle_feed, which repeats snapshot, subscription and live updates
 * until its receiver is gone. Both paths go through convert, so a candle is kept or dropped by the
 * same rule in either. The merge functions touch no network and rely on series sorted by ascending
 * open time.
 */
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include <boost/json/value.hpp>

#include <decimal/decimal.hpp>
#include <hl_candle_snapshot/interval.hpp>
#include <hl_candle_snapshot/request.hpp>
#include <hl_wss_candles/candle.hpp>
#include <hl_wss_candles/subscription.hpp>
#include <quillmarch/feed_runtime_asio.hpp>
#include <quillmarch/kline_data.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::kline_data {

namespace {

namespace fr = feed_runtime;
using boost::asio::awaitable;

// Text that does not read as a number gives none, and the caller decides what that means for the
// candle.
std::optional<double> number(std::string_view text) { return decimal::parse_f64(unicode_text::trim(text)); }

// A template so that snapshot candles and live candles share one rule: an unreadable price drops
// the whole candle, while an unreadable volume becomes 0.
template <class C>
std::optional<KlineBar> convert(const C& c) {
  auto o = number(c.o), h = number(c.h), l = number(c.l), cl = number(c.c);
  if (!o || !h || !l || !cl) return std::nullopt;
  return KlineBar{static_cast<std::int64_t>(c.t), *o, *h, *l, *cl, number(c.v).value_or(0.0)};
}

// The request window ending at `end_ms`: 1500 intervals, not before the epoch.
std::pair<std::uint64_t, std::uint64_t> window(std::string_view interval, std::int64_t end_ms) {
  // The clamp comes before the cast, because a negative time cast to unsigned would become a huge
  // end time.
  const std::uint64_t end = end_ms < 0 ? 0 : static_cast<std::uint64_t>(end_ms);
  // For "1h" this is 1500 * 3'600'000 = 5'400'000'000 ms, more than 32 bits can hold.
  const std::uint64_t span = kHistoryIntervals * interval_ms(interval);
  // The subtraction is unsigned and would wrap below zero: "1w" with an end of 1000 gives {0,
  // 1000}.
  return {end > span ? end - span : 0, end};
}

// Makes a single attempt and sends one result, either the bars or the error text. The parameters
// are taken by value so that the coroutine frame owns them while the request is pending. T decides
// the shape of the reply.
template <class T>
awaitable<void> one_request(hl_common::Network network, std::string coin, std::string interval, std::int64_t end_ms,
                            std::shared_ptr<channel::OneshotSender<T>> tx, bool page) {
  const auto [start, end] = window(interval, end_ms);
  auto req = hl_candle_snapshot::candle_snapshot(network, coin, interval, start, end);
  auto reply = co_await fr::request(std::move(req));
  if (!reply) {
    std::move(*tx).send(T(std::unexpect, reply.error().display()));
    co_return;
  }
  if constexpr (std::is_same_v<T, PageResult>) {
    // The page carries the start of the requested window, not the time of its first bar, so the
    // caller knows how far back was asked even when the bars begin later or are missing.
    std::move(*tx).send(T(HistoryPage{parse_snapshot(*reply), static_cast<std::int64_t>(start)}));
  } else {
    (void)page;
    std::move(*tx).send(T(parse_snapshot(*reply)));
  }
}

const std::string kCandleChannel = "candle";

// Runs until the receiver is dropped, noticed through `gone` or a failed send. The parameters live
// in the coroutine frame, which is why the two lambdas may hold references to them across
// suspensions.
awaitable<void> candle_feed(hl_common::Network network, std::string coin, std::string interval,
                            channel::Sender<KlineFeedMsg> tx) {
  const std::function<bool()> gone = [&tx] { return tx.is_closed(); };
  const auto send = [&](KlineMsg m) { return tx.send(KlineFeedMsg{coin, interval, std::move(m)}); };
  // An unknown interval counts as one minute, so the truncation below still has a length to divide
  // by.
  const std::uint64_t len = interval_ms(interval);
  const json_io::JsonValue message = hl_wss_candles::candle_subscription(coin, interval);
  for (;;) {
    if (gone()) co_return;
    // 1. The snapshot window ends at "now" truncated to the interval.
    const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(fr::now_ms(), 0));
    // With "1h" and now = 1684784807000 the remainder is 2'807'000, so the window ends at
    // 1684782000000.
    const std::uint64_t end = now - now % len;
    const std::uint64_t start = end > kHistoryIntervals * len ? end - kHistoryIntervals * len : 0;

    // 2. Up to three attempts, 1 s and 3 s apart; one Error after the third failure.
    std::optional<std::vector<hl_candle_snapshot::Candle>> candles;
    // The window is fixed before the loop, so a retry asks for the same range as the attempt that
    // failed.
    for (int attempt = 0; attempt < 3 && !candles; ++attempt) {
      auto req = hl_candle_snapshot::candle_snapshot(network, coin, interval, start, end);
      auto reply = co_await fr::request(std::move(req));
      if (reply) {
        candles = std::move(*reply);
        break;
      }
      if (attempt == 2) {
        // A send that returns false means nobody is listening, and the feed ends.
        if (!send(Error{reply.error().display()})) co_return;
        break;
      }
      const auto wait = attempt == 0 ? fr::feed_timing().candle_retry_first : fr::feed_timing().candle_retry_second;
      if (!co_await fr::sleep_while(wait, gone)) co_return;
    }
    // After the third failure the feed waits and starts over with a newly computed window; it does
    // not go on to subscribe without a snapshot.
    if (!candles) {
      if (!co_await fr::sleep_while(fr::feed_timing().reconnect, gone)) co_return;
      continue;
    }

    // 3. A fresh History before every Connected.
    if (!send(History{parse_snapshot(*candles), static_cast<std::int64_t>(start)})) co_return;

    // 4. The subscription.
    std::vector<json_io::JsonValue> messages{message};
    auto sub = co_await hl_common::ws::async_subscribe_many(network, std::move(messages), kCandleChannel);
    // The History of this round has already gone out, so the receiver can see History, Error,
    // History before a Connected.
    if (!sub) {
      if (!send(Error{sub.error().display()})) co_return;
      if (!co_await fr::sleep_while(fr::feed_timing().reconnect, gone)) co_return;
      continue;
    }
    if (!send(Connected{})) {
      co_await fr::close(std::move(*sub));
      co_return;
    }

    // 6. Live candles until the subscription fails or ends.
    for (;;) {
      // The result has three layers: an empty outer one means the receiver is gone, an empty inner
      // one that the subscription ended, and the innermost holds either data or an error.
      auto item = co_await fr::next_while(*sub, gone);
      if (!item) {
        co_await fr::close(std::move(*sub));
        co_return;
      }
      // The connection ended (a plain close arrives as Closed): reconnect without a message.
      if (!*item || (!**item && (**item).error().kind() == hl_common::error::Error::Kind::Closed)) break;
      auto& data = **item;
      std::optional<std::string> failure;
      if (!data) {
        failure = data.error().display();
      } else if (!data->get().is_object() && !data->get().is_array()) {
        // A scalar such as 42 is given to the parser just for its message; reading error() here
        // depends on the parser refusing whatever is neither an object nor an array.
        failure = hl_wss_candles::parse_candle_data(std::move(*data)).error().display();
      } else {
        auto parsed = hl_wss_candles::parse_candle_data(std::move(*data));
        if (!parsed) {
          failure = parsed.error().display();
        } else {
          std::vector<KlineBar> bars;
          for (const auto& c : *parsed)
            if (auto bar = convert(c)) bars.push_back(*bar);
          // When no candle of the message converts, nothing is sent and the subscription goes on.
          if (!bars.empty() && !send(Update{std::move(bars)})) {
            co_await fr::close(std::move(*sub));
            co_return;
          }
        }
      }
      if (failure) {
        if (!send(Error{std::move(*failure)})) {
          co_await fr::close(std::move(*sub));
          co_return;
        }
        // A failure gives up this subscription, so the next round brings a new snapshot to cover
        // what was missed.
        break;
      }
    }
    // Reached by the breaks above; the paths that find the receiver gone close the subscription
    // themselves.
    co_await fr::close(std::move(*sub));
    if (!co_await fr::sleep_while(fr::feed_timing().reconnect, gone)) co_return;
  }
}

}  // namespace

std::uint64_t interval_ms(std::string_view interval) {
  return hl_candle_snapshot::interval_length_ms(interval).value_or(60'000);
}

// Keeps the input order and may return fewer bars than there were candles.
std::vector<KlineBar> parse_snapshot(const std::vector<hl_candle_snapshot::Candle>& candles) {
  std::vector<KlineBar> out;
  out.reserve(candles.size());
  for (const auto& c : candles)
    if (auto bar = convert(c)) out.push_back(*bar);
  return out;
}

channel::Receiver<BarsResult> fetch_history(hl_common::Network network, std::string coin, std::string interval,
                                            std::int64_t end_ms) {
  auto [tx, rx] = channel::oneshot<BarsResult>();
  auto sender = std::make_shared<channel::OneshotSender<BarsResult>>(std::move(tx));
  // The lambda copies its captures and one_request copies them again into its frame, so nothing
  // refers to this call's locals after it returns.
  fr::spawn([=] { return one_request<BarsResult>(network, coin, interval, end_ms, sender, false); });
  // A structured binding is not moved implicitly on return, hence the explicit move.
  return std::move(rx);
}

channel::Receiver<PageResult> fetch_history_page(hl_common::Network network, std::string coin, std::string interval,
                                                 std::int64_t end_ms) {
  auto [tx, rx] = channel::oneshot<PageResult>();
  auto sender = std::make_shared<channel::OneshotSender<PageResult>>(std::move(tx));
  fr::spawn([=] { return one_request<PageResult>(network, coin, interval, end_ms, sender, true); });
  return std::move(rx);
}

channel::Receiver<KlineFeedMsg> stream_candles(hl_common::Network network, std::string coin, std::string interval) {
  auto [tx, rx] = channel::unbounded<KlineFeedMsg>();
  fr::spawn([network, coin = std::move(coin), interval = std::move(interval), tx = std::move(tx)] {
    return candle_feed(network, coin, interval, tx);
  });
  return std::move(rx);
}

// Compares with the last bar alone: a newer bar is appended, one of the same time replaces it, an
// older one is ignored. This keeps the series ascending without a search.
void merge_update(std::vector<KlineBar>& series, const std::vector<KlineBar>& live) {
  for (const auto& bar : live) {
    if (series.empty() || bar.open_time_ms > series.back().open_time_ms) {
      series.push_back(bar);
    } else if (bar.open_time_ms == series.back().open_time_ms) {
      series.back() = bar;
    }
  }
}

// The snapshot wins from its first open time onwards: bars 1 to 10 merged with 8 to 12 keep 1 to 7
// and take the rest from the snapshot. Old bars later than the snapshot's end go too. An empty
// snapshot changes nothing.
void merge_snapshot(std::vector<KlineBar>& series, const std::vector<KlineBar>& snapshot) {
  if (snapshot.empty()) return;
  const auto first = snapshot.front().open_time_ms;
  // The binary search needs `series` sorted by open time.
  auto cut = std::lower_bound(series.begin(), series.end(), first,
                              [](const KlineBar& b, std::int64_t t) { return b.open_time_ms < t; });
  series.erase(cut, series.end());
  series.insert(series.end(), snapshot.begin(), snapshot.end());
}

// Returns how many bars now stand in front of the former first bar. An overlap is not counted: a
// page of 5 to 12 put before 10 to 12 adds 5 to 9 and returns 5.
std::size_t prepend_history(std::vector<KlineBar>& series, const std::vector<KlineBar>& page) {
  if (page.empty()) return 0;
  if (series.empty()) {
    series = page;
    return page.size();
  }
  std::vector<KlineBar> older;
  for (const auto& b : page)
    if (b.open_time_ms < series.front().open_time_ms) older.push_back(b);
  if (older.empty()) return 0;
  const std::size_t n = older.size();
  // The old series is appended to the older bars and the result moved back, so the existing bars
  // are copied once, not shifted for each insertion.
  older.insert(older.end(), series.begin(), series.end());
  series = std::move(older);
  return n;
}

}  // namespace quillmarch::kline_data
