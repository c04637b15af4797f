// Report fills: a wallet's fills of the last days, from the fill cache and, for what it does
// not cover, from the exchange.
#include <algorithm>

#include <quillmarch/smart_money/fetch_asio.hpp>

namespace quillmarch::smart_money {

using boost::asio::awaitable;

awaitable<Outcome<std::vector<Fill>>> fetch_report_fills(Network network, std::string address, std::uint32_t days,
                                                         StopFlag cancel) {
  // The caller's token is the shared stop flag itself: nothing has to watch it.
  const std::uint64_t now = wall_now_ms();
  const std::uint64_t d = std::clamp<std::uint64_t>(days, 1, 365);
  const std::uint64_t lower = now > d * kDayMs ? now - d * kDayMs : 0;
  if (cancel->load()) co_return std::unexpected(Error::closed());

  std::function<UserFillsBackfill()> build = [address, lower, now] {
    return UserFillsBackfill::from_cache(address, lower, now);
  };
  auto building = on_cache_thread<UserFillsBackfill>(std::move(build));
  UserFillsBackfill backfill = co_await std::move(building);

  SettledWindows settled;
  const WindowStep no_step;
  // Stages follow one another until the cap, until no gap is left, or until an error.
  while (backfill.requests < kRequestCap && backfill.incomplete()) {
    if (cancel->load()) co_return std::unexpected(Error::closed());
    StageOptions options{lower, 1, false};
    auto call = fetch_user_fills_initial(address, backfill, options, cancel, network, no_step, settled);
    auto stage = co_await std::move(call);
    if (!stage) co_return std::unexpected(std::move(stage.error()));
  }
  // The fills move out of the backfill (it ends here) in time and trade id order; equal pairs
  // keep their identity order.
  std::vector<Fill*> refs;
  refs.reserve(backfill.fills.size());
  for (auto& [id, f] : backfill.fills) refs.push_back(&f);
  std::stable_sort(refs.begin(), refs.end(), [](const Fill* a, const Fill* b) {
    if (a->time != b->time) return a->time < b->time;
    return a->tid < b->tid;
  });
  std::vector<Fill> fills;
  fills.reserve(refs.size());
  for (Fill* f : refs) fills.push_back(std::move(*f));
  co_return fills;
}

}  // namespace quillmarch::smart_money
