#pragma once
// The console's "/model" and "/key": the models reachable with the credentials at hand, the
// choice stored in the settings file, and the API-key prompt.
#include <chrono>
#include <cstddef>
#include <expected>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <zorvik/config.hpp>
#include <zorvik/console.hpp>
#include <zorvik/error.hpp>

namespace zorvik::menu {

// The OpenAI-compatible model listing waits at most this long to connect and in all, and
// takes at most this many bytes.
inline constexpr std::chrono::milliseconds kListingConnectWait{10'000};
inline constexpr std::chrono::milliseconds kListingTotalWait{30'000};
inline constexpr std::size_t kMaxListingBytes = std::size_t{8} << 20;

struct ListingLimits {
  std::chrono::milliseconds connect = kListingConnectWait;
  std::chrono::milliseconds total = kListingTotalWait;
};

// The candidates in order: the OpenAI-compatible listing, the subscription's catalogue,
// Anthropic, echo (always last). A listing past its limits counts as failed.
boost::asio::awaitable<std::vector<ModelChoice>> model_choices(const cli::Config& config, ListingLimits limits = {});
// The first candidate of the settings' backend and model (both set), else 0.
std::size_t preselected_choice(const std::vector<ModelChoice>& choices, const cli::Config& config);

// "/model".
boost::asio::awaitable<void> pick_model(cli::ReplState& state);

// "/key": a backend from a list, its key from a hidden prompt, saved through save_config.
[[nodiscard]] std::expected<void, Error> prompt_api_key(cli::Config& config);

}  // namespace zorvik::menu
