/*
 * Keeps one open-interest value per minute, stores the series in a file per coin, and reads the
 * live asset-context feed. ctx_feed passes what decode_ctx accepts to its receiver and touches no
 * store; it is up to the caller to apply values through ingest and heartbeat. save hands a copy of
 * a dirty store to a background writer, and load rebuilds a store from the file. Values that come
 * in through ingest, load or decode_ctx pass the same usable check.
 */
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include <boost/json.hpp>

#include <decimal/decimal.hpp>
#include <hl_common/ws_asio.hpp>
#include <hl_wss_active_asset_ctx/subscription.hpp>
#include <json_io/value.hpp>
#include <log_sink/log_sink.hpp>
#include <quillmarch/feed_runtime_asio.hpp>
#include <quillmarch/kline_oi.hpp>

namespace quillmarch::kline_oi {

namespace {

bool usable(double v) { return std::isfinite(v) && v >= 0; }  // -0 counts as 0

}  // namespace

// A later value of the same minute overwrites the earlier one, so times 10 and 30 leave a single
// bucket. A rejected value changes neither last_value nor the dirty mark.
void OiStore::ingest(std::int64_t t_ms, double v) {
  if (!usable(v)) return;
  v += 0.0;  // negative zero is stored (and written) as zero
  last_value = v;
  buckets[coverage::minute_key(t_ms)] = v;
  dirty = true;
  coverage::trim_to_window(buckets);
}

void OiStore::heartbeat(std::int64_t t_ms) {
  // Before the first accepted value there is nothing to repeat, and no bucket is made up.
  if (!last_value) return;
  const auto [it, inserted] = buckets.insert_or_assign(coverage::minute_key(t_ms), *last_value);
  if (!inserted) return;
  dirty = true;
  coverage::trim_to_window(buckets);
}

std::string OiSnapshot::to_csv() const {
  std::string out;
  // A capacity hint; longer rows still fit, at the price of a reallocation.
  out.reserve(buckets.size() * 24);
  // The map is ordered by key, so the rows come out oldest first.
  for (const auto& [key, value] : buckets) {
    out += std::to_string(key);
    out += ',';
    coverage::append_number(out, value);
    out += '\n';
  }
  return out;
}

std::filesystem::path oi_path(std::string_view coin) { return coverage::series_path("oi", coin); }

// A line that does not read is skipped and the rest still load. When a key occurs twice the later
// line wins. The returned store is not dirty, so loading alone does not cause a write.
OiStore load(std::string_view coin) {
  OiStore s;
  for (const auto& line : coverage::read_lines(oi_path(coin))) {
    const auto kv = coverage::split_first(line);
    if (!kv) continue;
    const auto key = decimal::parse_i64(kv->first);
    const auto value = decimal::parse_f64(kv->second);
    if (!key || !value || !usable(*value)) continue;
    s.buckets[*key] = *value + 0.0;
  }
  // The newest key decides, not the last line read, so a file out of order still gives the latest
  // value. rbegin needs a map that is not empty.
  if (!s.buckets.empty()) s.last_value = s.buckets.rbegin()->second;
  coverage::trim_to_window(s.buckets);
  return s;
}

coverage::SaveSeq& save_seq() {
  // Constructed once on first use and shared by the saves of different coins.
  static coverage::SaveSeq seq;
  return seq;
}

void save(std::string_view coin, OiStore& store) {
  if (!store.dirty) return;
  // Cleared before the write is queued, so a value ingested afterwards marks the store again and
  // goes into the next save.
  store.dirty = false;
  // The writer works on its own copy, so the caller may change the store at once; the shared
  // pointer keeps that copy alive until the lambda is gone.
  auto snapshot = std::make_shared<OiSnapshot>(OiSnapshot{store.buckets});
  coverage::save_in_background(
      save_seq(), oi_path(coin), [snapshot] { return snapshot->to_csv(); },
      coverage::SaveLog{"oi", "OI 目录建不了，本次不落盘", "OI 落盘失败"});
}

// None has two meanings, told apart by `error`: it is set for a malformed record and left
// untouched when the record is fine but holds nothing usable. The caller must therefore pass an
// empty string.
std::optional<OiCtx> decode_ctx(const json_io::JsonValue& data, std::string& error) {
  const auto* o = data.get().if_object();
  const auto* coin = o != nullptr ? o->if_contains("coin") : nullptr;
  const auto* ctx = o != nullptr ? o->if_contains("ctx") : nullptr;
  if (o == nullptr) {
    error = "ActiveAssetCtx: expected an object";
    return std::nullopt;
  }
  if (coin == nullptr || !coin->is_string()) {
    error = coin == nullptr ? "missing field `coin`" : "invalid type for `coin`: expected a string";
    return std::nullopt;
  }
  if (ctx == nullptr) {
    error = "missing field `ctx`";
    return std::nullopt;
  }
  // Numbers arrive as texts; a JSON number or a text that does not read counts as absent.
  auto text_number = [&](std::string_view key) -> std::optional<double> {
    // A `ctx` that is not an object makes both numbers absent, which gives none without an error.
    const auto* c = ctx->if_object();
    const auto* v = c != nullptr ? c->if_contains(key) : nullptr;
    if (v == nullptr || !v->is_string()) return std::nullopt;
    const auto& s = v->get_string();
    return decimal::parse_f64(std::string_view(s.data(), s.size()));
  };
  OiCtx out;
  // The two fields are judged separately: an openInterest of 12 as a JSON number with funding
  // "-0.5" still gives the funding. Funding may be negative, so it just has to be finite.
  if (const auto oi = text_number("openInterest"); oi && usable(*oi)) out.open_interest = *oi + 0.0;
  if (const auto f = text_number("funding"); f && std::isfinite(*f)) out.funding = *f;
  if (!out.open_interest && !out.funding) return std::nullopt;
  return out;
}

namespace {

namespace fr = feed_runtime;

// Runs until the receiver is gone. Unlike a failed connection, a bad frame is logged and skipped
// while the subscription stays open.
boost::asio::awaitable<void> ctx_feed(hl_common::Network network, std::string coin, channel::Sender<OiMsg> tx) {
  const std::function<bool()> gone = [&tx] { return tx.is_closed(); };
  const json_io::JsonValue message = hl_wss_active_asset_ctx::active_asset_ctx_subscription(coin);
  for (;;) {
    if (gone()) co_return;
    // Arguments made beforehand: GCC 12 mishandles temporaries inside co_await.
    std::vector<json_io::JsonValue> messages{message};
    std::string channel_name = "activeAssetCtx";
    auto sub = co_await hl_common::ws::async_subscribe_many(network, std::move(messages), std::move(channel_name));
    if (!sub) {
      log_sink::warn("oi", "activeAssetCtx 订阅失败", {{"coin", coin}, {"error", sub.error().display()}});
    } else {
      if (!tx.send(OiMsg{coin, OiConnected{}})) co_return;  // dropping the subscription closes it
      for (;;) {
        auto item = co_await fr::next_while(*sub, gone);
        if (!item) co_return;  // the receiver is gone
        if (!*item) break;     // the subscription ended
        std::string error;
        auto& data = **item;
        if (!data) {
          error = data.error().display();
        } else if (auto ctx = decode_ctx(*data, error)) {
          if (!tx.send(OiMsg{coin, *ctx})) co_return;
          // Skips the logging below, which is for frames that produced no context.
          continue;
        }
        if (!error.empty())
          log_sink::write(log_sink::Level::Debug, "oi", "ctx 帧解析失败", {{"coin", coin}, {"error", error}});
      }
      co_await fr::close(std::move(*sub));
    }
    // Also sent when subscribing failed, so a receiver can get Disconnected without a Connected
    // before it.
    if (!tx.send(OiMsg{coin, OiDisconnected{}})) co_return;
    if (!co_await fr::sleep_while(fr::feed_timing().series_reconnect, gone)) co_return;
  }
}

}  // namespace

channel::Receiver<OiMsg> stream_ctx(hl_common::Network network, std::string coin) {
  auto [tx, rx] = channel::unbounded<OiMsg>();
  // The lambda is not mutable, so ctx_feed receives copies and its frame does not depend on the
  // lambda's captures.
  fr::spawn([network, coin = std::move(coin), tx = std::move(tx)]() { return ctx_feed(network, coin, tx); });
  return std::move(rx);
}

}  // namespace quillmarch::kline_oi
