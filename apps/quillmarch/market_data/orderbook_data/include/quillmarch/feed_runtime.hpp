#pragma once
// Timing and clock of the market-data feed tasks. Every delay a feed waits and every clock it
// reads comes from here, so tests shorten the delays and set "now" (as hl_common's ws_timing
// does for the WebSocket client).
#include <chrono>
#include <cstdint>
#include <functional>

namespace quillmarch::feed_runtime {

struct FeedTiming {
  std::chrono::milliseconds reconnect{2'000};            // candles, books, market updates, trade tape
  std::chrono::milliseconds series_reconnect{5'000};     // open interest and the chart's trades
  std::chrono::milliseconds candle_retry_first{1'000};   // after a failed first snapshot
  std::chrono::milliseconds candle_retry_second{3'000};  // after a failed second snapshot
  std::chrono::milliseconds registry_refresh{300'000};   // full reload of the universe
  std::chrono::milliseconds registry_bootstrap_retry{2'000};
  std::chrono::milliseconds universe_cache_fresh{60'000};  // fetch_perps cache lifetime
  std::chrono::milliseconds spot_reload_min{300'000};      // spot pairs reloaded at most this often
  std::chrono::milliseconds liquidation_reconnect{3'000};
  std::chrono::milliseconds maker_observation{30'000};  // trades watched to rank makers
  std::chrono::milliseconds backfill_start{10'000};     // before the first fills backfill
  std::chrono::milliseconds backfill_gap{12'000};       // between two backfilled makers
  std::chrono::milliseconds enrich_delay{1'500};        // before a victim's fills are asked
  std::chrono::milliseconds latency_probe{10'000};      // pause between latency probes
  std::chrono::milliseconds outcome_refresh{300'000};   // outcome titles reload
  std::chrono::milliseconds alert_resubscribe{5'000};   // the alert engine's all-mids feed
  std::chrono::milliseconds alert_webhook{5'000};       // one alert webhook, connecting to reply head
  // How often a waiting feed looks whether its receiver is still there: a feed whose receiver
  // went ends within this time, not at its next send.
  std::chrono::milliseconds receiver_check{250};
};

FeedTiming feed_timing();
void set_feed_timing(FeedTiming timing);  // for this process; meant for tests
void reset_feed_timing();

// Wall-clock time in ms since the Unix epoch (0 before the epoch), and a steady clock in ms.
std::int64_t now_ms();
std::int64_t steady_ms();
// Replaces either clock (an empty function restores the system clock). Meant for tests.
void set_clock(std::function<std::int64_t()> wall_ms, std::function<std::int64_t()> steady = {});
void reset_clock();

}  // namespace quillmarch::feed_runtime
