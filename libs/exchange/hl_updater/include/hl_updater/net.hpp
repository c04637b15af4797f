#pragma once
// The two requests of an update check: the manifest and the artifact. The HTTP client
// follows no redirect, so both follow up to `max_redirects` themselves.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include <hl_common/http.hpp>
#include <hl_updater/update.hpp>

namespace hl_updater {

struct NetLimits {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds manifest_total{30'000};  // the whole manifest request
  std::size_t manifest_max_bytes = std::size_t{1} << 20;
  std::chrono::milliseconds download_idle{60'000};  // a download ends after this long without a byte
  std::uint64_t artifact_max_bytes = kMaxArtifactBytes;
  int max_redirects = 5;
};

// One GET of the manifest (following redirects), parsed. `done` runs once, on a runtime thread.
void fetch_manifest(hl_common::http::Client& client, std::string url,
                    std::function<void(std::expected<Manifest, UpdateError>)> done, NetLimits limits = {});

// One GET of the artifact (following redirects). An announced length above the limit ends it
// before the body is read; a body without a length ends at the limit plus one byte.
void download(hl_common::http::Client& client, std::string url,
              std::function<void(std::expected<std::string, UpdateError>)> done, NetLimits limits = {});

}  // namespace hl_updater
