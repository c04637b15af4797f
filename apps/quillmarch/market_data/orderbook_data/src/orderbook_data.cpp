#include <cmath>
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

awaitable<void> book_feed(hl_common::Network network, std::string coin, std::optional<L2BookOptions> options,
                          channel::Sender<BookMsg> tx) {
  const std::function<bool()> gone = [&tx] { return tx.is_closed(); };
  std::optional<std::uint32_t> figs;
  std::optional<std::uint64_t> mantissa;
  if (options) {
    figs = options->n_sig_figs;
    if (options->mantissa) mantissa = *options->mantissa;
  }
  const json_io::JsonValue message = hl_wss_l2book::l2book_subscription(coin, figs, mantissa);
  for (;;) {
    if (gone()) co_return;
    // Arguments made beforehand: GCC 12 mishandles a string literal inside co_await.
    std::vector<json_io::JsonValue> messages{message};
    std::string channel_name = "l2Book";
    auto sub = co_await hl_common::ws::async_subscribe_many(network, std::move(messages), std::move(channel_name));
    if (!sub) {
      if (!tx.send(BookMsg{coin, sub.error().display()})) co_return;
      if (!co_await fr::sleep_while(fr::feed_timing().reconnect, gone)) co_return;
      continue;
    }
    for (;;) {
      auto item = co_await fr::next_while(*sub, gone);
      if (!item) {  // the receiver is gone
        co_await fr::close(std::move(*sub));
        co_return;
      }
      // The connection ended; a plain close arrives as Closed and means the same.
      if (!*item || (!**item && (**item).error().kind() == hl_common::error::Error::Kind::Closed)) {
        co_await fr::close(std::move(*sub));
        if (!tx.send(BookMsg{coin, std::string(kWebSocketClosed)})) co_return;
        break;
      }
      auto& data = **item;
      if (!data) {
        if (!tx.send(BookMsg{coin, data.error().display()})) break;
        continue;
      }
      auto book = json_io::from_value<hl_wss_l2book::WsBook>(data->get());
      const bool sent = book ? tx.send(BookMsg{coin, std::move(*book)})
                             : tx.send(BookMsg{coin, hl_common::error::Error(std::move(book.error())).display()});
      if (!sent) break;
    }
    if (sub && *sub) co_await fr::close(std::move(*sub));
    if (!co_await fr::sleep_while(fr::feed_timing().reconnect, gone)) co_return;
  }
}

}  // namespace

channel::Receiver<BookMsg> stream_l2book_with_options(hl_common::Network network, std::string coin,
                                                      std::optional<L2BookOptions> options) {
  auto [tx, rx] = channel::unbounded<BookMsg>();
  fr::spawn([network, coin = std::move(coin), options, tx = std::move(tx)]() {
    return book_feed(network, coin, options, tx);
  });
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
