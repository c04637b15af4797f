#include <quillmarch/smart_money/signals_panel.hpp>

#include <pthread.h>

#include <thread>

#include <hl_common/network.hpp>
#include <quillmarch/market_logo.hpp>

namespace quillmarch::smart_money::signals_panel {

namespace {

class LiveSources final : public SignalsSources {
 public:
  channel::Receiver<BookResult> load_book() override {
    auto [tx, rx] = channel::oneshot<BookResult>();
    // The book is a file read: never on the UI thread nor on an I/O thread of the runtime.
    std::thread([tx = std::move(tx)]() mutable {
      pthread_setname_np(pthread_self(), "sm-signals-book");
      try {
        (void)std::move(tx).send(address_prefs::load_checked_from(address_prefs::AddressPaths::current()));
      } catch (...) {
        // The channel closes unanswered: the panel reports the lost read.
      }
    }).detach();
    return std::move(rx);
  }
  channel::Receiver<market_data::RowsResult> fetch_markets() override {
    return market_data::fetch_perps(hl_common::Network::Mainnet);
  }
  std::optional<channel::WatchReceiver<std::uint64_t>> request_logos(const std::vector<std::string>& icons) override {
    return market_logo::start_cdn_refresh_with_policy(icons, false);
  }
};

}  // namespace

std::shared_ptr<SignalsSources> live_sources() { return std::make_shared<LiveSources>(); }

}  // namespace quillmarch::smart_money::signals_panel
