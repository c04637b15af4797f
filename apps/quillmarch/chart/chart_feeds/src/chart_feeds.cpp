/*
 * Connects the chart panel's feed and store interfaces to the modules that fetch, stream and save
 * the data. The streaming methods open a receiver and pass it to drain() with a function that
 * unpacks each message for the caller's sink; the returned handle stands for the running feed.
 * Names given as views are copied into strings before a stream starts. The store methods forward
 * to one module per kind of data, while drawings of all coins live in one book that is read and
 * written whole.
 */
#include <memory>
#include <utility>

#include <channel/channel.hpp>
#include <quillmarch/account_data.hpp>
#include <quillmarch/chart_book.hpp>
#include <quillmarch/chart_feeds.hpp>
#include <quillmarch/chart_tape.hpp>
#include <quillmarch/kline_cvd.hpp>
#include <quillmarch/kline_data.hpp>
#include <quillmarch/kline_draw.hpp>
#include <quillmarch/kline_oi.hpp>
#include <quillmarch/market_data.hpp>
#include <quillmarch/orderbook_data.hpp>
#include <quillmarch/posted_drain.hpp>

namespace quillmarch::chart_feeds {

namespace {

using kline_panel::TaskHandle;

// A receiver drained on the UI thread through `post`.
template <class T, class Deliver, class Closed>
TaskHandle drain(const Post& post, channel::Receiver<T> rx, Deliver deliver, Closed closed) {
  return posted_drain::drain(post, std::move(rx), std::move(deliver), std::move(closed));
}

// For feeds whose end needs no answer: closing does nothing.
template <class T, class Deliver>
TaskHandle drain(const Post& post, channel::Receiver<T> rx, Deliver deliver) {
  return drain(post, std::move(rx), std::move(deliver), [] {});
}

}  // namespace

LiveChartFeeds::LiveChartFeeds(Post post, hl_common::Network network) : post_(std::move(post)), network_(network) {}

TaskHandle LiveChartFeeds::fetch_history(std::string_view coin, std::string_view interval, std::int64_t end_ms,
                                         std::function<void(kline_panel::HistoryResult)> done) {
  // Either callback may come first, so both share this flag. A plain bool is enough because both
  // run on the UI thread.
  auto answered = std::make_shared<bool>(false);
  // Shared because both callbacks need the one `done`, and whichever answers first calls it.
  auto shared_done = std::make_shared<std::function<void(kline_panel::HistoryResult)>>(std::move(done));
  return drain(
      post_, kline_data::fetch_history_page(network_, std::string(coin), std::string(interval), end_ms),
      [answered, shared_done](kline_data::PageResult r) {
        // exchange sets the flag and returns its old value: the first page finds false and is
        // delivered, a later one finds true and is dropped.
        if (std::exchange(*answered, true)) return;
        (*shared_done)(std::move(r));
      },
      [answered, shared_done] {
        // The channel closed. If a page was delivered the flag is already true and nothing
        // happens; otherwise the caller gets the error as its single answer.
        if (!std::exchange(*answered, true)) (*shared_done)(std::unexpected(std::string("history request dropped")));
      });
}

TaskHandle LiveChartFeeds::candles(std::string_view coin, std::string_view interval, CandleSink sink) {
  return drain(post_, kline_data::stream_candles(network_, std::string(coin), std::string(interval)),
               [sink = std::move(sink)](kline_data::KlineFeedMsg m) {
                 sink(std::get<0>(m), std::get<1>(m), std::move(std::get<2>(m)));
               });
}

TaskHandle LiveChartFeeds::book(std::string_view coin, BookSink sink) {
  return drain(post_, orderbook_data::stream_l2book_with_options(network_, std::string(coin), std::nullopt),
               [sink = std::move(sink)](orderbook_data::BookMsg m) { sink(m.first, m.second); });
}

TaskHandle LiveChartFeeds::trades(std::string_view coin, TradesSink sink) {
  return drain(post_, kline_cvd::stream_trades(network_, std::string(coin)),
               [sink = std::move(sink)](kline_cvd::TradesMsg m) { sink(m.first, m.second); });
}

TaskHandle LiveChartFeeds::asset_ctx(std::string_view coin, CtxSink sink) {
  return drain(post_, kline_oi::stream_ctx(network_, std::string(coin)),
               [sink = std::move(sink)](kline_oi::OiMsg m) { sink(m.first, m.second); });
}

void LiveChartFeeds::ensure_registry_feed() { market_data::ensure_market_registry_feed(network_); }

TaskHandle LiveChartFeeds::registry_watch(std::function<void()> changed) {
  // Watches for changes instead of draining values: `changed` carries no data, so the listener
  // reads what it needs afterwards, for example through mark_price or display_name.
  return posted_drain::watch(post_, market_data::subscribe_market_registry(), std::move(changed));
}

std::optional<double> LiveChartFeeds::mark_price(std::string_view coin) { return market_data::market_mark_price(coin); }

std::optional<std::string> LiveChartFeeds::display_name(std::string_view coin) {
  return market_data::market_display_name(coin);
}

std::optional<std::string> LiveChartFeeds::wallet_address() { return account_data::account_address::address(); }

TaskHandle LiveChartFeeds::wallet_positions(std::string_view address, PositionsSink sink) {
  return drain(post_, account_data::stream_account(network_, std::string(address)),
               [sink = std::move(sink)](const account_data::AccountUpdate& u) {
                 // An update without states sends nothing, so the sink keeps whatever it was last
                 // given.
                 if (u.states) sink(account_data::map_positions(*u.states));
               });
}

std::vector<kline_panel::WalletOrder> wallet_orders_of(const std::vector<hl_common::types::OpenOrder>& orders) {
  std::vector<kline_panel::WalletOrder> out;
  out.reserve(orders.size());
  // Keeps the order of the list and passes price and size on as they are. Any side other than "B"
  // counts as a sell.
  for (const auto& o : orders) out.push_back(kline_panel::WalletOrder{o.coin, o.limitPx, o.sz, o.side == "B"});
  return out;
}

TaskHandle LiveChartFeeds::wallet_orders(std::string_view address, OrdersSink sink) {
  // An error item keeps the rays drawn from the last list; the next list replaces them.
  return drain(post_, account_data::stream_open_orders(network_, std::string(address)),
               [sink = std::move(sink)](account_data::OpenOrdersUpdate u) {
                 // An empty list is still a list and is delivered, which clears the rays; only an
                 // item without a list is passed over.
                 if (u.orders) sink(wallet_orders_of(*u.orders));
               });
}

// No interval is passed to these stores, so a coin has one store of each kind whatever interval
// its chart shows.
kline_cvd::CvdStore FileChartStores::load_cvd(std::string_view coin, std::int64_t now_ms) {
  return kline_cvd::load(coin, now_ms);
}
chart_tape::TapeStore FileChartStores::load_tape(std::string_view coin, std::int64_t now_ms) {
  return chart_tape::load(coin, now_ms);
}
chart_book::LiquidityStore FileChartStores::load_liquidity(std::string_view coin) { return chart_book::load(coin); }
kline_oi::OiStore FileChartStores::load_oi(std::string_view coin) { return kline_oi::load(coin); }
// The store is not const here, nor in save_oi, so saving may change it; the tape and liquidity
// stores are only read.
void FileChartStores::save_cvd(std::string_view coin, kline_cvd::CvdStore& store) { kline_cvd::save(coin, store); }
void FileChartStores::save_tape(std::string_view coin, const chart_tape::TapeStore& store) {
  chart_tape::save(coin, store);
}
void FileChartStores::save_liquidity(std::string_view coin, const chart_book::LiquidityStore& store) {
  chart_book::save(coin, store);
}
void FileChartStores::save_oi(std::string_view coin, kline_oi::OiStore& store) { kline_oi::save(coin, store); }

std::vector<kline_draw::Drawing> FileChartStores::load_drawings(std::string_view coin) {
  auto book = kline_draw::load_book();
  auto it = book.find(std::string(coin));
  // The book is a local copy, so the coin's list can be moved out of it. A coin without an entry
  // gives an empty list.
  return it == book.end() ? std::vector<kline_draw::Drawing>{} : std::move(it->second);
}

void FileChartStores::save_drawings(std::string_view coin, const std::vector<kline_draw::Drawing>& drawings) {
  // Re-read before writing: charts on other coins share the file.
  auto book = kline_draw::load_book();
  // A coin whose last drawing was removed loses its entry instead of keeping an empty one;
  // load_drawings gives an empty list either way.
  if (drawings.empty())
    book.erase(std::string(coin));
  else
    book[std::string(coin)] = drawings;
  // Writes the whole book, so the other coins' entries read above go back with it.
  kline_draw::save_book(book);
}

}  // namespace quillmarch::chart_feeds
