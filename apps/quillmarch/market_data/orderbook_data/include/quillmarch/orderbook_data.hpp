#pragma once
// The order book of one coin from the exchange's "l2Book" feed, the server-side price grouping
// that reproduces a wanted price step, the compact book view the panels draw, and the market
// selection value that panels, link groups and tools pass around.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <channel/channel.hpp>
#include <hl_common/network.hpp>
#include <hl_wss_l2book/ws_book.hpp>
#include <quillmarch/market_sel.hpp>

namespace quillmarch::orderbook_data {

// A selected market. Produced by the market registry (market_data::market_selection); the
// record itself lives with the shell.
using MarketSel = market_sel::MarketSel;

// Server-side grouping of the "l2Book" subscription; absent means the full-precision book.
struct L2BookOptions {
  std::uint8_t n_sig_figs = 5;
  std::optional<std::uint8_t> mantissa;
  friend bool operator==(const L2BookOptions&, const L2BookOptions&) = default;
};

// One converted book.
struct BookView {
  std::optional<double> mid;     // (best bid + best ask) / 2 when both sides have a level
  std::optional<double> spread;  // best ask - best bid, under the same condition
  std::string coin;
  std::vector<std::pair<double, double>> bids;  // (price, size), in the message's order
  std::vector<std::pair<double, double>> asks;
};

// One feed message: the coin the feed was started for, and a book as received or an error text.
using BookResult = std::variant<hl_wss_l2book::WsBook, std::string>;
using BookMsg = std::pair<std::string, BookResult>;

// Text sent when the feed's connection ends; the feed connects again after the reconnect delay.
inline constexpr const char* kWebSocketClosed = "WebSocket closed";

// Starts the book feed of `coin` on the shared runtime and returns its receiver at once. The
// feed reconnects by itself (2 s after a failure or the end of a connection) and ends shortly
// after the receiver is dropped. Calls for the same network, coin and options share one
// subscription while it is connecting or connected: each receiver gets every message from its
// start on, and the subscription ends shortly after the last of its receivers is dropped.
channel::Receiver<BookMsg> stream_l2book_with_options(hl_common::Network network, std::string coin,
                                                      std::optional<L2BookOptions> options);

// The grouping options whose step at `reference_price` is the largest candidate step dividing
// `grouping`; none when no candidate qualifies or an argument is not a positive finite number.
std::optional<L2BookOptions> l2book_options_for_pg(double reference_price, double grouping);

// The first `max_levels` levels of each side as numbers (an unreadable text gives 0.0), with
// mid and spread when both sides have levels.
BookView map_book(const hl_wss_l2book::WsBook& book, std::size_t max_levels);

}  // namespace quillmarch::orderbook_data
