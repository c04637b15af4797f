/*
 * Loads icons in the background and serves them from memory. A refresh turns markets into icon
 * names, claims those that need loading and hands them over as one batch. The batch keeps a
 * bounded number of fetches running; each callback rasterises and stores the image, announces it,
 * releases the name and starts the next fetch. Cache, load state, update counter and icon source
 * are process-wide, each behind its own mutex, and live on the heap without ever being destroyed.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <cdn_symbol_icons/naming.hpp>
#include <quillmarch/feed_runtime.hpp>
#include <quillmarch/market_logo.hpp>
#include <svg_raster/svg_raster.hpp>
#include <ui_fonts/ui_fonts.hpp>

namespace quillmarch::market_logo {

namespace {

namespace src = cdn_symbol_icons::source;

// CACHE is always taken before LOAD_STATE when both are held.
struct Cache {
  std::mutex mutex;
  std::unordered_map<std::string, LogoRef> images;
};
Cache& cache() {
  static Cache* c = new Cache();
  return *c;
}

// A name sits in in_flight from the moment a refresh claims it until its load ends. failed_until
// maps a name to the steady time at which its cool-down is over.
struct LoadState {
  std::mutex mutex;
  std::unordered_set<std::string> in_flight;
  std::map<std::string, std::int64_t> failed_until;  // steady ms
};
LoadState& load_state() {
  static LoadState* s = new LoadState();
  return *s;
}

struct Updates {
  channel::WatchSender<std::uint64_t> sender = channel::watch<std::uint64_t>(0).first;
  std::mutex mutex;
  std::uint64_t count = 0;
};
Updates& updates() {
  static Updates* u = new Updates();
  return *u;
}

struct Source {
  std::mutex mutex;
  std::shared_ptr<src::CoinIconSource> source;
};
Source& icon_source() {
  static Source* s = new Source();
  return *s;
}
std::shared_ptr<src::CoinIconSource> coin_icons() {
  auto& s = icon_source();
  std::lock_guard lock(s.mutex);
  if (!s.source) s.source = std::make_shared<src::CoinIconSource>();
  return s.source;
}

// Counting and sending under one lock keeps the sent values rising when two loads finish together.
void notify() {
  auto& u = updates();
  std::lock_guard lock(u.mutex);
  u.sender.send(++u.count);
}

std::string icon_name(std::string_view market) { return cdn_symbol_icons::naming::perp_icon_name(market); }

// Sorts a fetch result into the kinds complete acts on. A 404 and an empty success both mean there
// is no icon; other fetch errors count as Failed, which starts no cool-down.
LoadOutcome outcome_of(const std::string& name, src::FetchResult r) {
  if (!r) {
    if (r.error().status() == 404) return {LoadKind::Missing, {}};
    return {LoadKind::Failed, r.error().display()};
  }
  if (!*r) return {LoadKind::Missing, {}};
  auto image = rasterize_svg(**r, kLogoEdge);
  if (!image) return {LoadKind::Unrenderable, {}};
  {
    // The image goes in before complete takes the name out of in_flight, so a refresh in between
    // finds the name in at least one of the two and does not load it again.
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    c.images[name] = std::move(image);
  }
  // Sent after the image is stored and the cache lock released, so a panel woken by it can find
  // the icon at once.
  notify();
  return {LoadKind::Loaded, {}};
}

// One refresh's loads: at most kMaxConcurrentLoads run at once; the last to finish ends the
// batch.
struct Batch {
  std::shared_ptr<src::CoinIconSource> source;
  std::vector<std::string> names;
  std::mutex mutex;
  // Index of the first name not yet started. Under the mutex, next equals running + finished.
  std::size_t next = 0;
  std::size_t running = 0;
  std::size_t finished = 0;
  std::size_t failures = 0;
  std::optional<std::string> first_failure;
};

void launch(const std::shared_ptr<Batch>& b);

// Runs once per fetched name. It gives the slot back and lets launch fill it, or closes the batch
// when the last name is done.
void complete(const std::shared_ptr<Batch>& b, const std::string& name, const LoadOutcome& o) {
  finish_load(name, o.kind == LoadKind::Missing || o.kind == LoadKind::Unrenderable);
  bool all_done = false;
  {
    std::lock_guard lock(b->mutex);
    --b->running;
    ++b->finished;
    if (o.kind == LoadKind::Failed) {
      ++b->failures;
      if (!b->first_failure) b->first_failure = name + ": " + o.error;
    }
    // Decided under the lock, so exactly one callback sees the full count and closes the batch.
    all_done = b->finished == b->names.size();
  }
  if (!all_done) return launch(b);
  {
    auto& s = load_state();
    std::lock_guard lock(s.mutex);
    for (const auto& n : b->names) s.in_flight.erase(n);
  }
  // Read without the mutex: every load has been counted by now, so nothing changes these fields
  // any more.
  if (b->failures > 0) {
    const std::string line = "[market logo] CDN 有 " + std::to_string(b->failures) + " 个并发请求失败：" +
                             b->first_failure.value_or(std::string()) + "；其余图标仍已继续尝试，缺失项使用徽章\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }
}

// Starts fetches until the names or the slots run out. With 30 names the first call starts 12, and
// each completion then frees a slot for one more.
void launch(const std::shared_ptr<Batch>& b) {
  for (;;) {
    std::string name;
    {
      std::lock_guard lock(b->mutex);
      if (b->next >= b->names.size() || b->running >= kMaxConcurrentLoads) return;
      name = b->names[b->next++];
      ++b->running;
    }
    // Called with the mutex released, because complete locks it again. The callback holds the
    // batch, which keeps it alive until its last load ends.
    b->source->fetch(name, [b, name](src::FetchResult r) { complete(b, name, outcome_of(name, std::move(r))); });
  }
}

void refresh_from_cdn(std::vector<std::string> names) {
  auto b = std::make_shared<Batch>();
  b->source = coin_icons();
  b->names = std::move(names);
  launch(b);
}

// Text inside icons is drawn with the embedded "Binance PLEX" face, whatever family an icon
// names, except that monospace text gets the embedded monospace face. No installed font takes
// part, so an icon looks the same on every machine.
constexpr std::string_view kSvgFontFile = "Binance PLEX.ttf";
constexpr std::string_view kSvgFontFamily = "Binance PLEX";

[[noreturn]] void missing_font(std::string_view file) {
  const std::string line = "内嵌字体 " + std::string(file) + " 必须存在\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  std::abort();
}

std::expected<svg_raster::Fonts, svg_raster::Error> make_logo_fonts(std::span<const std::uint8_t> face) {
  svg_raster::FontMapping mapping;
  mapping.files.push_back({std::string(kSvgFontFile), face});
  const auto mono = ui_fonts::font_file("Hack-Regular.ttf");
  if (!mono) missing_font("Hack-Regular.ttf");
  mapping.files.push_back({"Hack-Regular.ttf", *mono});
  // The default family is the packaged name the alias table gives for this face, or the plain
  // family name when no alias matches.
  std::string face_family(kSvgFontFamily);
  for (const auto& alias : ui_fonts::family_aliases()) {
    if (alias.family == kSvgFontFamily) face_family = alias.packaged_family;
  }
  mapping.families = {{"monospace", "Hack"}};
  mapping.default_family = face_family;
  return svg_raster::Fonts::make(mapping);
}

// Built on first use and then kept, including a failure: if the fonts cannot be made, every later
// rasterize_svg gives null.
const std::expected<svg_raster::Fonts, svg_raster::Error>& logo_fonts() {
  // Never destroyed: an icon loader thread may still be drawing while the process exits.
  static const auto* fonts = [] {
    const auto face = ui_fonts::font_file(kSvgFontFile);
    if (!face || face->empty()) missing_font(kSvgFontFile);
    return new std::expected<svg_raster::Fonts, svg_raster::Error>(make_logo_fonts(*face));
  }();
  return *fonts;
}

}  // namespace

channel::WatchReceiver<std::uint64_t> start_cdn_refresh_with_policy(const std::vector<std::string>& markets,
                                                                    bool force) {
  channel::WatchReceiver<std::uint64_t> rx = [] {
    // Subscribed before any load of this call starts, so even an icon stored at once reaches the
    // receiver.
    auto& u = updates();
    std::lock_guard lock(u.mutex);
    return u.sender.subscribe();
  }();
  const std::int64_t now = feed_runtime::steady_ms();
  std::vector<std::string> batch;
  {
    // Both locks are held across check and claim, so two refreshes running together cannot both
    // start the same icon.
    auto& c = cache();
    std::lock_guard cache_lock(c.mutex);
    auto& s = load_state();
    std::lock_guard state_lock(s.mutex);
    // Dropping expired deadlines first lets the loop treat mere presence in failed_until as still
    // cooling down.
    std::erase_if(s.failed_until, [now](const auto& e) { return e.second <= now; });
    std::unordered_set<std::string> seen;
    for (const auto& market : markets) {
      std::string name = icon_name(market);
      // Force lifts only the cool-down; a stored or loading icon is still skipped below.
      if (force) s.failed_until.erase(name);
      if (!seen.insert(name).second || c.images.contains(name) || s.failed_until.contains(name) ||
          s.in_flight.contains(name))
        continue;
      s.in_flight.insert(name);
      batch.push_back(std::move(name));
    }
  }
  // Launched after both locks are released, since finishing a load takes each of them.
  if (!batch.empty()) refresh_from_cdn(std::move(batch));
  return rx;
}

LogoRef logo(std::string_view market) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  const auto it = c.images.find(icon_name(market));
  return it == c.images.end() ? nullptr : it->second;
}

cdn_symbol_icons::badge::FallbackBadge badge(std::string_view market) {
  return cdn_symbol_icons::badge::fallback_badge(icon_name(market));
}

// Release and cool-down happen under one lock, so no refresh can slip in between and retry a
// missing icon.
void finish_load(const std::string& name, bool cool_down) {
  auto& s = load_state();
  std::lock_guard lock(s.mutex);
  s.in_flight.erase(name);
  if (cool_down) s.failed_until[name] = feed_runtime::steady_ms() + kCoolDownMs;
}

// Swaps red and blue, then divides each colour by alpha / 255, cutting off the fraction. At alpha
// 100 a colour of 50 gives 127.5 and is stored as 127. A colour above its alpha is capped at 255,
// and zero alpha skips the division.
void premultiplied_rgba_to_bgra(std::uint8_t* px, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, px += 4) {
    std::swap(px[0], px[2]);
    const unsigned a = px[3];
    if (a == 0) continue;
    const double f = a / 255.0;
    for (int k = 0; k < 3; ++k) px[k] = static_cast<std::uint8_t>(std::min(255.0, std::trunc(px[k] / f)));
  }
}

// Null also when the fonts could not be built; outcome_of reports that as Unrenderable, just like
// an SVG that does not draw.
LogoRef rasterize_svg(std::string_view svg, std::uint32_t edge) {
  if (edge == 0) return nullptr;
  const auto& fonts = logo_fonts();
  if (!fonts) return nullptr;
  auto drawn = svg_raster::rasterize_fit(svg, edge, *fonts);
  if (!drawn) return nullptr;
  auto out = std::make_shared<LogoImage>();
  out->width = drawn->width;
  out->height = drawn->height;
  out->bgra.assign(drawn->bgra.begin(), drawn->bgra.end());
  return out;
}

namespace detail {

// Builds a font set of its own to read the family name from; the set rasterize_svg draws with is
// left alone.
std::string register_svg_font(std::optional<std::span<const std::uint8_t>> font) {
  if (!font || font->empty()) missing_font(kSvgFontFile);
  const auto fonts = make_logo_fonts(*font);
  if (!fonts || fonts->families().empty()) return std::string(kSvgFontFamily);
  return fonts->families().front();
}

// A batch already running keeps the source it took and would store into the emptied cache, so let
// loads settle before calling this.
void reset_for_tests(cdn_symbol_icons::source::SourceOptions options) {
  {
    auto& s = icon_source();
    std::lock_guard lock(s.mutex);
    s.source = std::make_shared<src::CoinIconSource>(std::move(options));
  }
  auto& c = cache();
  std::lock_guard cache_lock(c.mutex);
  auto& s = load_state();
  std::lock_guard state_lock(s.mutex);
  c.images.clear();
  s.in_flight.clear();
  s.failed_until.clear();
}

bool in_flight(const std::string& name) {
  auto& s = load_state();
  std::lock_guard lock(s.mutex);
  return s.in_flight.contains(name);
}

// Compares with the clock because an expired entry stays in the map until the next refresh removes
// it.
bool cooling_down(const std::string& name) {
  auto& s = load_state();
  std::lock_guard lock(s.mutex);
  const auto it = s.failed_until.find(name);
  return it != s.failed_until.end() && it->second > feed_runtime::steady_ms();
}

}  // namespace detail

}  // namespace quillmarch::market_logo
