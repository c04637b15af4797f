#pragma once
// Awaitable loads of the market registry for coroutines on the shared runtime. Includes Asio:
// include from .cpp files only.
#include <boost/asio/awaitable.hpp>

#include <quillmarch/market_data.hpp>

namespace quillmarch::market_data {

// The full load: venues, their contexts, annotations (and, detached, the spot pairs); the
// perpetual rows in venue and universe order, registered. Fails only with the venue list.
boost::asio::awaitable<RowsResult> fetch_all_markets(hl_common::Network network);

// Loads and registers the spot pairs unless a load succeeded within the last 300 s; loads
// queue behind one another.
boost::asio::awaitable<void> ensure_spot_market_registry(hl_common::Network network);

}  // namespace quillmarch::market_data
