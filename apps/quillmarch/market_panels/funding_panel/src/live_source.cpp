/*
 * Fetches perpetual markets, context updates and funding history from Mainnet and hands the
 * results on through the given post function. Every request returns a handle that the caller must
 * keep while it wants answers. Where the callbacks run is decided by post, so the same source
 * serves a UI thread or a test that runs them in place.
 */
#include <channel/channel.hpp>
#include <hl_common/call.hpp>
#include <hl_funding_history/funding_history.hpp>
#include <quillmarch/funding_panel.hpp>
#include <quillmarch/panel_feed.hpp>

namespace quillmarch::funding_panel {
namespace {

using Post = std::function<void(std::function<void()>)>;

class LiveSource : public FundingSource {
 public:
  explicit LiveSource(Post post) : post_(std::move(post)) {}

  TaskHandle markets(std::function<void(market_data::RowsResult)> done) override {
    // Shared so that copies of the callback see one flag. done runs at most once, with the first
    // result of the first batch that is not empty.
    auto once = std::make_shared<bool>(false);
    return panel_rows::drain_batches(post_, market_data::fetch_perps(hl_common::Network::Mainnet),
                                     [done = std::move(done), once](std::vector<market_data::RowsResult> got) {
                                       if (*once || got.empty()) return;
                                       *once = true;
                                       done(std::move(got.front()));
                                     });
  }

  TaskHandle contexts(std::function<void(std::vector<market_data::AllDexsResult>)> sink) override {
    return panel_rows::drain_batches(post_, market_data::stream_all_dexs_asset_ctxs(hl_common::Network::Mainnet),
                                     std::move(sink));
  }

  TaskHandle history(const std::string& coin, std::uint64_t start_ms,
                     std::function<void(std::string, HistoryReply)> done) override {
    struct State {
      hl_common::CallHandle call;
    };
    auto state = std::make_shared<State>();
    // The callback gets only a weak pointer, so the returned handle is the sole lasting owner of
    // the state. A strong capture could keep the state alive after the caller had dropped its
    // handle.
    std::weak_ptr<State> weak = state;
    state->call = hl_funding_history::funding_history(hl_common::Network::Mainnet, coin, start_ms)
                      .start([post = post_, weak, coin, done = std::move(done)](auto result) mutable {
                        HistoryReply reply = result ? HistoryReply(std::move(*result))
                                                    : HistoryReply(std::unexpected(result.error().display()));
                        post([weak, coin, done, reply = std::move(reply)]() mutable {
                          // Checked inside the posted function, not before posting, so a handle
                          // dropped while the answer waits in the queue still stops it. The coin
                          // goes back with the reply to let the panel spot an answer for another
                          // market.
                          if (weak.lock()) done(coin, std::move(reply));
                        });
                      });
    return state;
  }

  void invalidate_universe() override { market_data::invalidate_universe_cache(); }
  std::string display_name(const std::string& coin) override { return market_data::market_display_name(coin); }

 private:
  Post post_;
};

}  // namespace

std::shared_ptr<FundingSource> live_source(std::function<void(std::function<void()>)> post) {
  return std::make_shared<LiveSource>(std::move(post));
}

}  // namespace quillmarch::funding_panel
