/*
 * Fetches the three parts of a quote card and turns the replies into answers. Each public fetch
 * function makes a oneshot channel, spawns a coroutine that holds the sender and returns the
 * receiver without waiting. The coroutine awaits one request and sends one answer on each of its
 * paths, failures included, so a waiting card is not left without a reply. build_snapshot and
 * candle_high_low do the arithmetic without any network and can be called on their own.
 */
#include <cmath>
#include <memory>

#include <decimal/decimal.hpp>
#include <hl_candle_snapshot/request.hpp>
#include <hl_meta_and_asset_ctxs/meta_and_asset_ctxs.hpp>
#include <hl_perp_annotation/perp_annotation.hpp>
#include <quillmarch/feed_runtime_asio.hpp>
#include <quillmarch/market_quote_data.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::market_quote_data {

namespace {

namespace fr = feed_runtime;
using boost::asio::awaitable;

// Text that is not a number counts as 0, so callers cannot tell it from a real zero.
double number_or_zero(std::string_view text) { return decimal::parse_f64(unicode_text::trim(text)).value_or(0.0); }

// Changes only a to z, whatever the locale; other bytes, such as those of UTF-8 letters, pass
// unchanged.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The lambdas given to fr::spawn are not mutable, so a sender captured directly would be const and
// could not be moved out. Through the shared pointer the coroutine can still reach and consume it.
template <class T>
std::shared_ptr<channel::OneshotSender<T>> shared(channel::OneshotSender<T> tx) {
  return std::make_shared<channel::OneshotSender<T>>(std::move(tx));
}

awaitable<void> quote_task(hl_common::Network network, std::string coin,
                           std::shared_ptr<channel::OneshotSender<QuoteAnswer>> tx) {
  // The first colon ends the venue, while the last one below starts the bare name: "xyz:A" gives
  // "xyz" and "A". Without a colon the request goes out with no venue.
  const auto colon = coin.find(':');
  std::optional<std::string> venue;
  if (colon != std::string::npos) venue = coin.substr(0, colon);
  auto req = venue ? hl_meta_and_asset_ctxs::meta_and_asset_ctxs_with_dex(network, *venue)
                   : hl_meta_and_asset_ctxs::meta_and_asset_ctxs(network);
  auto reply = co_await fr::request(std::move(req));
  if (!reply) {
    std::move(*tx).send(QuoteAnswer{coin, reply.error().display()});
    co_return;
  }
  const auto last = coin.rfind(':');
  const std::string_view tail =
      last == std::string::npos ? std::string_view(coin) : std::string_view(coin).substr(last + 1);
  const auto& universe = reply->first.universe;
  // An index rather than a pointer, because the contexts are matched to the markets by position.
  // The loop stops at the first name that equals the full coin or its bare tail.
  std::optional<std::size_t> position;
  for (std::size_t i = 0; i < universe.size() && !position; ++i)
    if (universe[i].name == coin || universe[i].name == tail) position = i;
  if (!position) {
    std::move(*tx).send(QuoteAnswer{coin, std::string("not_found")});
    co_return;
  }
  // The context list can be shorter than the universe; a market at position 2 with two contexts
  // has none.
  if (*position >= reply->second.size()) {
    std::move(*tx).send(QuoteAnswer{coin, std::string("no_ctx")});
    co_return;
  }
  // The coin is copied here because the answer below needs it again.
  auto snap = build_snapshot(coin, venue ? ascii_upper(*venue) : std::string("VORN"), universe[*position].maxLeverage,
                             reply->second[*position]);
  std::move(*tx).send(QuoteAnswer{coin, std::move(snap)});
}

awaitable<void> annotation_task(hl_common::Network network, std::string coin,
                                std::shared_ptr<channel::OneshotSender<AnnotationAnswer>> tx) {
  auto req = hl_perp_annotation::perp_annotation_opt(network, coin);
  auto reply = co_await fr::request(std::move(req));
  std::optional<std::string> text;
  // A failed request and a reply without an annotation both end as nullopt; the error text is not
  // passed on.
  if (reply && *reply) text = (*reply)->description;
  std::move(*tx).send(AnnotationAnswer{coin, std::move(text)});
}

awaitable<void> high_low_task(hl_common::Network network, std::string coin,
                              std::shared_ptr<channel::OneshotSender<HighLowAnswer>> tx) {
  // A negative clock reading becomes 0 first, since the cast to unsigned would turn it into a huge
  // time.
  const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(fr::now_ms(), 0));
  // At 100,000,000 ms the window starts at 13,600,000; within the first day it starts at 0 instead
  // of wrapping around.
  const std::uint64_t start = now > 86'400'000 ? now - 86'400'000 : 0;
  auto req = hl_candle_snapshot::candle_snapshot(network, coin, "1h", start, now);
  auto reply = co_await fr::request(std::move(req));
  std::optional<std::pair<std::string, std::string>> hl;
  if (reply) hl = candle_high_low(*reply);
  std::move(*tx).send(HighLowAnswer{coin, std::move(hl)});
}

}  // namespace

QuoteSnapshot build_snapshot(std::string coin, std::string venue, std::uint32_t max_leverage,
                             const hl_common::types::PerpAssetCtx& ctx) {
  // The 24-hour high and low stay unset here; they come from fetch_candle_high_low.
  QuoteSnapshot q;
  const double mark = number_or_zero(ctx.markPx);
  const double prev = number_or_zero(ctx.prevDayPx);
  // Guards the division and leaves both changes at 0 without a usable previous price. A mark of
  // 110 after 100 gives 10 and 10 percent.
  if (prev > 0) {
    q.change = mark - prev;
    q.change_pct = (mark - prev) / prev * 100.0;
  }
  q.funding_rate = number_or_zero(ctx.funding);
  q.prev_day = prev;
  q.coin = std::move(coin);
  q.venue = std::move(venue);
  q.mark_px = ctx.markPx;
  q.oracle_px = ctx.oraclePx;
  q.prev_day_px = ctx.prevDayPx;
  q.open_interest = ctx.openInterest;
  q.funding = ctx.funding;
  q.day_ntl_vlm = ctx.dayNtlVlm;
  q.mid_px = ctx.midPx;
  q.premium = ctx.premium;
  q.day_base_vlm = ctx.dayBaseVlm;
  q.max_leverage = max_leverage;
  return q;
}

std::optional<std::pair<std::string, std::string>> candle_high_low(
    const std::vector<hl_candle_snapshot::Candle>& candles) {
  // Has to come before the reads of candles[0] below.
  if (candles.empty()) return std::nullopt;
  // Total order of floats: the parser gives finite values only, so plain comparison is one.
  std::size_t hi = 0, lo = 0;
  double hi_v = number_or_zero(candles[0].h), lo_v = number_or_zero(candles[0].l);
  for (std::size_t i = 1; i < candles.size(); ++i) {
    const double h = number_or_zero(candles[i].h), l = number_or_zero(candles[i].l);
    if (h >= hi_v) hi = i, hi_v = h;  // the last of equal highs
    if (l < lo_v) lo = i, lo_v = l;   // the first of equal lows
  }
  // Returns the candles' own text, not the parsed numbers, so "7.0" keeps its digits.
  return std::make_pair(candles[hi].h, candles[lo].l);
}

channel::Receiver<QuoteAnswer> fetch_quote(hl_common::Network network, std::string coin) {
  auto [tx, rx] = channel::oneshot<QuoteAnswer>();
  auto s = shared(std::move(tx));
  fr::spawn([network, coin = std::move(coin), s] { return quote_task(network, coin, s); });
  // rx is a structured binding, which a plain return would copy rather than move.
  return std::move(rx);
}

channel::Receiver<AnnotationAnswer> fetch_annotation(hl_common::Network network, std::string coin) {
  auto [tx, rx] = channel::oneshot<AnnotationAnswer>();
  auto s = shared(std::move(tx));
  fr::spawn([network, coin = std::move(coin), s] { return annotation_task(network, coin, s); });
  return std::move(rx);
}

channel::Receiver<HighLowAnswer> fetch_candle_high_low(hl_common::Network network, std::string coin) {
  auto [tx, rx] = channel::oneshot<HighLowAnswer>();
  auto s = shared(std::move(tx));
  fr::spawn([network, coin = std::move(coin), s] { return high_low_task(network, coin, s); });
  return std::move(rx);
}

}  // namespace quillmarch::market_quote_data
