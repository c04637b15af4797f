#pragma once
// The analysis variant of the history backfill stream (internal to the fetch module).
#include <cstdint>
#include <string>

#include <quillmarch/smart_money/fetch_asio.hpp>

namespace quillmarch::smart_money {

// The seed (a snapshot built from an analysis run) with the fresh base laid over it, the fills
// after the run's cut-off added, then the fill cache completed while the run's analytics stay.
boost::asio::awaitable<void> fetch_snapshot_stream_analysis(SmartMoneySnapshot seed, data::SnapshotBase base,
                                                            std::string address, std::string key, StopFlag cancelled,
                                                            Network network, std::uint64_t now,
                                                            std::uint64_t started_steady_ms);

}  // namespace quillmarch::smart_money
