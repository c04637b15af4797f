#pragma once
// Blocking work (file reads, directory walks) handed to a thread of its own and awaited
// without holding a runtime thread. A dropped wait leaves the work to finish; its result is
// then discarded.
#include <exception>
#include <expected>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <zorvik/error.hpp>

namespace zorvik::detail {

using TextResult = std::expected<std::string, Error>;

// `work` returns a TextResult; an exception it throws becomes "background task failed".
template <class F>
boost::asio::awaitable<TextResult> on_blocking_pool(F work) {
  namespace asio = boost::asio;
  using Ch = asio::experimental::concurrent_channel<void(boost::system::error_code, std::shared_ptr<TextResult>)>;
  auto ch = std::make_shared<Ch>(asio::system_executor(), 1);
  std::thread([ch, work = std::move(work)]() mutable {
    std::shared_ptr<TextResult> r;
    try {
      r = std::make_shared<TextResult>(work());
    } catch (const std::exception& e) {
      r = std::make_shared<TextResult>(std::unexpected(Error("background task failed", {e.what()})));
    }
    ch->try_send(boost::system::error_code{}, std::move(r));
  }).detach();
  auto recv = ch->async_receive(asio::use_awaitable);
  std::shared_ptr<TextResult> got = co_await std::move(recv);
  co_return std::move(*got);
}

}  // namespace zorvik::detail
