#pragma once
// The discovery panel's live services: the search on a thread of its own (the engine's archive
// calls block their executor, so they stay off the shared network runtime), the catalog
// publication on a blocking worker, and the process's stores.
#include <memory>
#include <optional>
#include <string>

#include <quillmarch/smart_money/discovery.hpp>

namespace quillmarch::smart_money::discovery {

struct LiveDiscoveryOptions {
  // The leaderboard document's address; the engine's default when none (tests point it at a
  // loopback server).
  std::optional<std::string> leaderboard_url;
};

std::shared_ptr<DiscoveryServices> live_discovery_services(LiveDiscoveryOptions options = {});

}  // namespace quillmarch::smart_money::discovery
