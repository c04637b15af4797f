#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include <decimal/decimal.hpp>
#include <hl_wss_l2book/subscription.hpp>
#include <quillmarch/feed_runtime_asio.hpp>
#include <quillmarch/orderbook_data.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::orderbook_data {

namespace {

namespace fr = feed_runtime;
using boost::asio::awaitable;

double number_or_zero(std::string_view text) { return decimal::parse_f64(unicode_text::trim(text)).value_or(0.0); }

// One running "l2Book" subscription and the receivers it hands its books to. Panels asking
// for the same network, coin and grouping share one: the book is received, decrypted and read
// once, and each receiver gets its own copy (the receivers' message holds the book by value).
//
// A receiver joins a feed that is connecting or connected: the book feed sends a full book in
// every message, so it gets from its next book on what a subscription of its own would send.
// A feed waiting to reconnect is not joined (the newcomer would wait out someone else's delay
// and miss the error that started it): the newcomer starts a fresh feed, which takes the key.
class BookFanout {
 public:
  enum class Phase : std::uint8_t { Connecting, Live, Waiting };

  BookFanout(hl_common::Network network, std::string coin, std::optional<L2BookOptions> options,
             channel::Sender<BookMsg> first)
      : network_(network), coin_(std::move(coin)), options_(options) {
    receivers_.push_back(std::move(first));
  }

  hl_common::Network network() const { return network_; }
  const std::string& coin() const { return coin_; }
  const std::optional<L2BookOptions>& options() const { return options_; }
  bool same_key(hl_common::Network n, const std::string& c, const std::optional<L2BookOptions>& o) const {
    return network_ == n && coin_ == c && options_ == o;
  }

  // Under the registry's lock: adds `tx` unless the feed is ending or waiting to reconnect.
  bool join_locked(channel::Sender<BookMsg>& tx);
  void set_phase(Phase phase) {
    std::lock_guard lk(m_);
    phase_ = phase;
  }
  // Hands `msg` to every receiver; false once none is left (the feed ends then).
  bool send(BookMsg msg);
  // True once every receiver is gone; the feed leaves the registry then and never restarts.
  bool gone();

 private:
  // Under m_: drops the senders whose receiver went into `dropped`; true when none is left.
  bool prune_locked(std::vector<channel::Sender<BookMsg>>& dropped);

  const hl_common::Network network_;
  const std::string coin_;
  const std::optional<L2BookOptions> options_;
  std::mutex m_;
  std::vector<channel::Sender<BookMsg>> receivers_;
  Phase phase_ = Phase::Connecting;
  bool ended_ = false;
};

// The running feeds by key; lock order: this mutex, then a feed's own.
std::mutex g_feeds_mutex;
std::vector<std::shared_ptr<BookFanout>> g_feeds;

void forget_feed_locked(const BookFanout* feed) {
  std::erase_if(g_feeds, [feed](const std::shared_ptr<BookFanout>& f) { return f.get() == feed; });
}

bool BookFanout::prune_locked(std::vector<channel::Sender<BookMsg>>& dropped) {
  for (auto it = receivers_.begin(); it != receivers_.end();) {
    if (it->is_closed()) {
      dropped.push_back(std::move(*it));
      it = receivers_.erase(it);
    } else {
      ++it;
    }
  }
  return receivers_.empty();
}

bool BookFanout::join_locked(channel::Sender<BookMsg>& tx) {
  std::vector<channel::Sender<BookMsg>> dropped;  // released after the lock
  std::lock_guard lk(m_);
  if (ended_ || phase_ == Phase::Waiting) return false;
  // A feed whose receivers have all gone is ending: the newcomer starts afresh, as it would
  // have before that feed noticed.
  if (prune_locked(dropped)) {
    ended_ = true;
    return false;
  }
  receivers_.push_back(std::move(tx));
  return true;
}

bool BookFanout::gone() {
  std::vector<channel::Sender<BookMsg>> dropped;  // released after the locks
  std::lock_guard reg(g_feeds_mutex);
  std::lock_guard lk(m_);
  if (!ended_ && prune_locked(dropped)) ended_ = true;
  if (ended_) forget_feed_locked(this);
  return ended_;
}

bool BookFanout::send(BookMsg msg) {
  std::vector<channel::Sender<BookMsg>> to;
  {
    std::lock_guard lk(m_);
    if (ended_) return false;
    to = receivers_;
  }
  bool refused = false;
  for (std::size_t i = 0; i < to.size(); ++i) {
    const bool last = i + 1 == to.size();
    if (!to[i].send(last ? std::move(msg) : msg)) refused = true;
  }
  return !refused || !gone();
}

awaitable<void> book_feed(std::shared_ptr<BookFanout> feed) {
  const std::function<bool()> gone = [&feed] { return feed->gone(); };
  const std::string& coin = feed->coin();
  const hl_common::Network network = feed->network();
  std::optional<std::uint32_t> figs;
  std::optional<std::uint64_t> mantissa;
  if (const auto& options = feed->options()) {
    figs = options->n_sig_figs;
    if (options->mantissa) mantissa = *options->mantissa;
  }
  const json_io::JsonValue message = hl_wss_l2book::l2book_subscription(coin, figs, mantissa);
  for (;;) {
    if (gone()) co_return;
    feed->set_phase(BookFanout::Phase::Connecting);
    // Arguments made beforehand: GCC 12 mishandles a string literal inside co_await.
    std::vector<json_io::JsonValue> messages{message};
    std::string channel_name = "l2Book";
    auto sub = co_await hl_common::ws::async_subscribe_many(network, std::move(messages), std::move(channel_name));
    if (!sub) {
      feed->set_phase(BookFanout::Phase::Waiting);
      if (!feed->send(BookMsg{coin, sub.error().display()})) co_return;
      if (!co_await fr::sleep_while(fr::feed_timing().reconnect, gone)) co_return;
      continue;
    }
    feed->set_phase(BookFanout::Phase::Live);
    for (;;) {
      auto item = co_await fr::next_while(*sub, gone);
      if (!item) {  // every receiver is gone
        co_await fr::close(std::move(*sub));
        co_return;
      }
      // The connection ended; a plain close arrives as Closed and means the same.
      if (!*item || (!**item && (**item).error().kind() == hl_common::error::Error::Kind::Closed)) {
        feed->set_phase(BookFanout::Phase::Waiting);
        co_await fr::close(std::move(*sub));
        if (!feed->send(BookMsg{coin, std::string(kWebSocketClosed)})) co_return;
        break;
      }
      auto& data = **item;
      if (!data) {
        if (!feed->send(BookMsg{coin, data.error().display()})) break;
        continue;
      }
      auto book = json_io::from_value<hl_wss_l2book::WsBook>(data->get());
      const bool sent = book ? feed->send(BookMsg{coin, std::move(*book)})
                             : feed->send(BookMsg{coin, hl_common::error::Error(std::move(book.error())).display()});
      if (!sent) break;
    }
    feed->set_phase(BookFanout::Phase::Waiting);
    if (sub && *sub) co_await fr::close(std::move(*sub));
    if (!co_await fr::sleep_while(fr::feed_timing().reconnect, gone)) co_return;
  }
}

}  // namespace

channel::Receiver<BookMsg> stream_l2book_with_options(hl_common::Network network, std::string coin,
                                                      std::optional<L2BookOptions> options) {
  auto [tx, rx] = channel::unbounded<BookMsg>();
  std::shared_ptr<BookFanout> started;
  {
    std::lock_guard reg(g_feeds_mutex);
    for (const auto& feed : g_feeds)
      if (feed->same_key(network, coin, options) && feed->join_locked(tx)) return std::move(rx);
    // A feed of this key that could not be joined is ending or reconnecting: it keeps its own
    // receivers, and the new one takes its place for those that come after.
    std::erase_if(g_feeds, [&](const std::shared_ptr<BookFanout>& f) { return f->same_key(network, coin, options); });
    started = std::make_shared<BookFanout>(network, std::move(coin), options, std::move(tx));
    g_feeds.push_back(started);
  }
  fr::spawn([started = std::move(started)]() { return book_feed(started); });
  return std::move(rx);
}

std::optional<L2BookOptions> l2book_options_for_pg(double reference_price, double grouping) {
  const auto usable = [](double v) { return std::isfinite(v) && v > 0; };
  if (!usable(reference_price) || !usable(grouping)) return std::nullopt;
  const int e = static_cast<int>(std::floor(std::log10(reference_price)));
  static const L2BookOptions kCandidates[] = {
      {5, 1}, {5, 2}, {5, 5}, {4, std::nullopt}, {3, std::nullopt}, {2, std::nullopt},
  };
  std::optional<L2BookOptions> kept;
  double kept_step = 0;
  for (const auto& c : kCandidates) {
    const double step = static_cast<double>(c.mantissa.value_or(1)) * std::pow(10.0, e + 1 - c.n_sig_figs);
    if (step > grouping * 1.000000001) continue;
    const double q = grouping / step;
    if (std::fabs(q - std::round(q)) > std::max(std::fabs(q), 1.0) * 1e-7) continue;
    if (!kept || step > kept_step) {
      kept = c;
      kept_step = step;
    }
  }
  return kept;
}

BookView map_book(const hl_wss_l2book::WsBook& book, std::size_t max_levels) {
  BookView view;
  view.coin = book.coin;
  const auto side = [max_levels](const std::vector<hl_wss_l2book::WsLevel>& levels) {
    std::vector<std::pair<double, double>> out;
    const std::size_t n = std::min(max_levels, levels.size());
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.emplace_back(number_or_zero(levels[i].px), number_or_zero(levels[i].sz));
    return out;
  };
  if (!book.levels.empty()) view.bids = side(book.levels[0]);
  if (book.levels.size() >= 2) view.asks = side(book.levels[1]);
  if (!view.bids.empty() && !view.asks.empty()) {
    const double bid = view.bids.front().first;
    const double ask = view.asks.front().first;
    view.mid = (bid + ask) * 0.5;
    view.spread = ask - bid;
  }
  return view;
}

}  // namespace quillmarch::orderbook_data
