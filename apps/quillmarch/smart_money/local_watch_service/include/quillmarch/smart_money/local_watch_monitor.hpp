#pragma once
// The background half of a local watch: one task keeps a single multi-wallet "userFills"
// connection, takes a silent baseline per wallet, feeds the signal engine and reports status
// lines with wallet counters; one auxiliary task per wallet follows its orders, TWAPs and
// TWAP slice fills. They reach the watch service only through the bounded update channel and
// stop on the watched stop flag (true, or its sender gone). Both run on the shared runtime.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <channel/channel.hpp>
#include <quillmarch/smart_money/signal_engine.hpp>

namespace quillmarch::smart_money::local_watch {

using signal_engine::MonitorUpdate;
using signal_engine::UpdateSender;
using StopReceiver = channel::WatchReceiver<bool>;
using StopSender = channel::WatchSender<bool>;

// The waits of the tasks; tests shorten them.
struct MonitorTiming {
  std::chrono::milliseconds flush_tick{250};
  std::chrono::milliseconds reconnect{3'000};
  std::chrono::milliseconds baseline_deadline{15'000};
  std::uint64_t quiet_ms = 1500;
  std::uint64_t max_wait_ms = 10'000;
};
MonitorTiming monitor_timing();
void set_monitor_timing(MonitorTiming timing);
void reset_monitor_timing();

struct MonitorInputs {
  std::string market_id;
  std::vector<std::pair<std::string, std::string>> wallets;  // address, label
  UpdateSender tx;
  StopReceiver stop;
};

// Starts the monitor task on the shared runtime. It always ends with one Stopped update
// (unless the channel is gone), after its auxiliary tasks were told to end.
void start_monitor(MonitorInputs inputs);

}  // namespace quillmarch::smart_money::local_watch
