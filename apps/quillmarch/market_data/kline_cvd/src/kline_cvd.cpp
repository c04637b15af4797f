/*
 * Turns trades into volume deltas per minute, keeps them on disk as CSV and derives the cumulative
 * line. ingest fills the buckets and marks minutes as covered, cumulative reads both, save copies
 * both for a background write, and load restores them and sets the cutoff that later ingest calls
 * obey. The feed coroutine does not touch the store; it sends batches into a channel until the
 * receiver is gone.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include <decimal/decimal.hpp>
#include <hl_common/ws_asio.hpp>
#include <hl_wss_trades/trade_stream.hpp>
#include <json_io/value.hpp>
#include <quillmarch/feed_runtime_asio.hpp>
#include <quillmarch/kline_cvd.hpp>

namespace quillmarch::kline_cvd {

void CvdStore::ingest(const footprint_data::FootprintTrade& t) {
  if (!seen_tids.insert(t.tid)) return;
  // The id that crosses the limit is forgotten with the rest, yet its own trade still goes on to
  // be counted.
  if (seen_tids.size() > kSeenTidLimit) seen_tids.clear();
  const std::int64_t m = coverage::minute_key(t.time_ms);
  if (cutoff_minute && m <= *cutoff_minute) return;
  buckets[m] += t.is_buy ? t.size : -t.size;
  covered.insert(m);
  dirty = true;
  trim();
}

void CvdStore::trim() {
  coverage::trim_to_window(buckets);
  coverage::trim_to_window(covered);
}

std::vector<double> CvdStore::cumulative(std::span<const std::int64_t> times, std::int64_t length) const {
  const double kNan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> out(times.size(), kNan);
  if (covered.empty()) return out;
  const std::int64_t first = *covered.begin();
  const std::int64_t len = length <= 60'000 ? 60'000 : length;
  double running = 0;
  for (std::size_t i = 0; i < times.size(); ++i) {
    const std::int64_t g = times[i];
    std::int64_t end;
    if (__builtin_add_overflow(g, len, &end)) end = std::numeric_limits<std::int64_t>::max();
    if (first >= end) continue;
    bool gap = false;
    // Only minutes from the first covered one onwards are checked, even if the bar opened earlier.
    // Bar times must lie on the same minute grid as the stored keys, or the lookups miss.
    for (std::int64_t m = std::max(g, first); m < end; m += 60'000) {
      if (!covered.contains(m)) {
        gap = true;
        break;
      }
      // With end clamped to the largest value, the next step of m could overflow.
      if (m > std::numeric_limits<std::int64_t>::max() - 60'000) break;
    }
    // Added even when there is a gap, so a hidden bar still moves the total: bars of 15, 40 with a
    // gap, and 65 give 15, NaN, 120.
    for (auto it = buckets.lower_bound(g); it != buckets.end() && it->first < end; ++it) running += it->second;
    if (!gap) out[i] = running;
  }
  return out;
}

std::string CvdSnapshot::to_csv() const {
  std::string out;
  out.reserve(covered.size() * 24);
  // Rows follow covered: a minute without a bucket is written as 0, which load reads back as
  // covered with no bucket.
  for (const std::int64_t m : covered) {
    out += std::to_string(m);
    out += ',';
    const auto it = buckets.find(m);
    coverage::append_number(out, it == buckets.end() ? 0.0 : it->second);
    out += '\n';
  }
  return out;
}

std::string fmt_covered(std::uint64_t n) {
  if (n < 60) return std::to_string(n) + "m";
  if (n < 1440) return std::to_string(n / 60) + "h" + std::to_string(n % 60) + "m";
  // Minutes are dropped from one day up: 1500 leaves 60 after the day, giving 1d1h.
  return std::to_string(n / 1440) + "d" + std::to_string((n % 1440) / 60) + "h";
}

std::filesystem::path cvd_path(std::string_view coin) { return coverage::series_path("cvd", coin); }

CvdStore load(std::string_view coin, std::int64_t now_ms) {
  CvdStore s;
  for (const auto& line : coverage::read_lines(cvd_path(coin))) {
    const auto kv = coverage::split_first(line);
    if (!kv) continue;
    const auto key = decimal::parse_i64(kv->first);
    const auto delta = decimal::parse_f64(kv->second);
    if (!key || !delta || !std::isfinite(*delta)) continue;
    s.covered.insert(*key);
    if (*delta != 0) {
      s.buckets[*key] = *delta;
    } else {
      s.buckets.erase(*key);  // a later line replaces an earlier one
    }
  }
  // The newest saved minute may be incomplete, so it leaves both containers together.
  if (const auto m = coverage::forget_in_progress_minute(s.covered)) s.buckets.erase(*m);
  s.trim();
  // seen_tids starts empty after a load, so without the cutoff a trade repeated by the feed could
  // be added again to a minute restored from the file.
  s.cutoff_minute = coverage::minute_key(now_ms);
  return s;
}

coverage::SaveSeq& save_seq() {
  static coverage::SaveSeq seq;
  return seq;
}

void save(std::string_view coin, CvdStore& store) {
  if (!store.dirty) return;
  store.dirty = false;
  // The pending write gets its own copy, so ingest may go on changing the store.
  auto snapshot = std::make_shared<CvdSnapshot>(CvdSnapshot{store.covered, store.buckets});
  coverage::save_in_background(
      save_seq(), cvd_path(coin), [snapshot] { return snapshot->to_csv(); },
      coverage::SaveLog{"cvd", "CVD 目录建不了，本次不落盘", "CVD 落盘失败"});
}

namespace {

namespace fr = feed_runtime;

boost::asio::awaitable<void> trades_feed(hl_common::Network network, std::string coin, channel::Sender<TradesMsg> tx) {
  // tx is a by-value parameter living in the coroutine frame, so this reference stays valid across
  // suspensions.
  const std::function<bool()> gone = [&tx] { return tx.is_closed(); };
  const json_io::JsonValue message = hl_wss_trades::trades_subscription(coin);
  for (;;) {
    if (gone()) co_return;
    // Arguments made beforehand: GCC 12 mishandles temporaries inside co_await.
    std::vector<json_io::JsonValue> messages{message};
    std::string channel_name = "trades";
    auto sub = co_await hl_common::ws::async_subscribe_many(network, std::move(messages), std::move(channel_name));
    if (sub) {
      for (;;) {
        auto item = co_await fr::next_while(*sub, gone);
        if (!item) co_return;          // the receiver is gone
        if (!*item || !**item) break;  // an error or the end closes this subscription
        auto batch = hl_wss_trades::read_trade_batch(***item);
        if (!batch) break;
        if (!tx.send(TradesMsg{coin, std::move(*batch)})) co_return;
      }
      co_await fr::close(std::move(*sub));
    }
    // A failed subscription comes here as well, so both cases wait before the next attempt.
    if (!co_await fr::sleep_while(fr::feed_timing().series_reconnect, gone)) co_return;
  }
}

}  // namespace

channel::Receiver<TradesMsg> stream_trades(hl_common::Network network, std::string coin) {
  auto [tx, rx] = channel::unbounded<TradesMsg>();
  // The arguments are copied into the coroutine frame, so the feed does not depend on the lambda's
  // captures staying alive.
  fr::spawn([network, coin = std::move(coin), tx = std::move(tx)]() { return trades_feed(network, coin, tx); });
  // rx is a structured binding, which a return statement does not move implicitly.
  return std::move(rx);
}

}  // namespace quillmarch::kline_cvd
