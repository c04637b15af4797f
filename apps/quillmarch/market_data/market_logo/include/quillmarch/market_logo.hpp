#pragma once
// Coin logos for every panel: the icon of a market's icon name, rasterised once to a 40 x 40
// straight-alpha BGRA image and kept for the life of the process, or the letter badge while
// none is there. Loads run in the background (at most 12 at once); panels ask for a refresh
// of the coins they show, draw what the cache holds and repaint when told that icons arrived.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <cdn_symbol_icons/badge.hpp>
#include <cdn_symbol_icons/source.hpp>
#include <channel/channel.hpp>

namespace quillmarch::market_logo {

inline constexpr std::uint32_t kLogoEdge = 40;
inline constexpr std::size_t kMaxConcurrentLoads = 12;
inline constexpr std::int64_t kCoolDownMs = 3'600'000;

// One rendered frame: width x height pixels, 4 bytes each in the order blue, green, red,
// alpha, colours not premultiplied. Shared by reference and never changed.
struct LogoImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgra;
};
using LogoRef = std::shared_ptr<const LogoImage>;

enum class LoadKind { Loaded, Missing, Unrenderable, Failed };
struct LoadOutcome {
  LoadKind kind = LoadKind::Failed;
  std::string error;  // Failed only
};

// Starts loading the icons of `markets` that are neither cached, loading nor cooling down
// (force: a cool-down ends first) and returns a receiver that changes once per icon stored.
channel::WatchReceiver<std::uint64_t> start_cdn_refresh_with_policy(const std::vector<std::string>& markets,
                                                                    bool force);
// The cached image of the market's icon name.
LogoRef logo(std::string_view market);
// The letter badge drawn in its place.
cdn_symbol_icons::badge::FallbackBadge badge(std::string_view market);

// The SVG drawn centred and fitted into an edge x edge square; none when it does not parse or
// the edge is 0.
LogoRef rasterize_svg(std::string_view svg, std::uint32_t edge);
// Premultiplied RGBA pixels to straight-alpha BGRA, in place.
void premultiplied_rgba_to_bgra(std::uint8_t* pixels, std::size_t count);

// Ends the bookkeeping of one load; with cool_down the name is not tried again for an hour.
void finish_load(const std::string& icon_name, bool cool_down);

namespace detail {
// Registers the font text inside icons is drawn with and gives the family it registered under;
// the program cannot draw icon text without it, so a missing font stops the program.
std::string register_svg_font(std::optional<std::span<const std::uint8_t>> font);
// Replaces the coin-icon source (tests aim it at a loopback server) and empties the cache
// and load state.
void reset_for_tests(cdn_symbol_icons::source::SourceOptions options);
bool in_flight(const std::string& icon_name);
bool cooling_down(const std::string& icon_name);
}  // namespace detail

}  // namespace quillmarch::market_logo
