#include <mutex>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <hl_common/runtime.hpp>
#include <quillmarch/smart_money_search/search_net_asio.hpp>

#include "race.hpp"

namespace quillmarch::smart_money_search {

namespace asio = boost::asio;

struct CancelToken::State {
  std::mutex mu;
  bool cancelled = false;
  std::vector<std::function<void()>> callbacks;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const {
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(state_->mu);
    if (state_->cancelled) return;
    state_->cancelled = true;
    callbacks.swap(state_->callbacks);
  }
  for (auto& fn : callbacks) fn();
}

bool CancelToken::cancelled() const {
  std::lock_guard lock(state_->mu);
  return state_->cancelled;
}

void CancelToken::on_cancel(std::function<void()> fn) const {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->cancelled) {
      state_->callbacks.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

Timing system_timing() {
  Timing t;
  t.now = [] { return std::chrono::steady_clock::now(); };
  t.sleep = [](std::chrono::milliseconds wait, std::function<void()> done) {
    auto timer = std::make_shared<asio::steady_timer>(hl_common::runtime::io(), wait);
    timer->async_wait([timer, done = std::move(done)](const boost::system::error_code&) { done(); });
  };
  return t;
}

asio::awaitable<bool> sleep_for(const Timing& timing, std::chrono::milliseconds wait, const CancelToken& cancel) {
  if (cancel.cancelled()) co_return false;
  std::function<void(std::shared_ptr<detail::Once<bool>>)> start = [&timing, wait,
                                                                    cancel](std::shared_ptr<detail::Once<bool>> once) {
    timing.sleep(wait, [once] { once->fire(true); });
    cancel.on_cancel([once] { once->fire(false); });
  };
  auto waiting = detail::race<bool>(std::move(start));
  const bool slept = co_await std::move(waiting);
  co_return slept && !cancel.cancelled();
}

}  // namespace quillmarch::smart_money_search
