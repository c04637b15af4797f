/*
 * Does the geometry of the virtual lists: which rows to draw, where the scrollbar thumb sits, and
 * how far a press on the track scrolls. The track metrics come first, since paging, hit testing
 * and the drawn indicator work from them. Lists that fit their viewport have no metrics, and
 * callers then get no thumb and no paging. The one function that changes state is the paging step,
 * which writes the new offset to the scroll handle.
 */
#include <quillmarch/smart_money/positions/scroll_track.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillmarch::smart_money::positions {

std::optional<TrackMetrics> uniform_scroll_track_metrics(const std::optional<ListMeasure>& measure, double offset_px) {
  if (!measure) return std::nullopt;
  const float viewport = measure->viewport;
  const float content = measure->content;
  // Written so that NaN sizes fail too.
  if (!(viewport > 8.0F) || !(content > viewport) || !std::isfinite(content)) return std::nullopt;
  TrackMetrics m;
  m.viewport = viewport;
  m.max_scroll = content - viewport;
  const auto offset = static_cast<float>(offset_px);
  m.scrolled = std::isnan(offset) ? 0.0F : std::clamp(offset, 0.0F, m.max_scroll);
  // The thumb's share of the viewport equals the viewport's share of the content: 200 over 800
  // gives 50, unless the minimum is larger. Capping the minimum at the viewport keeps std::clamp's
  // lower bound from exceeding its upper one.
  m.thumb = std::clamp(viewport * viewport / content, std::min(kMinThumbPx, viewport), viewport);
  m.thumb_top =
      m.max_scroll > 0 ? kTrackInsetPx + std::max(viewport - m.thumb, 0.0F) * m.scrolled / m.max_scroll : kTrackInsetPx;
  m.thumb_inner = std::max(m.thumb - 8.0F, 0.0F);
  return m;
}

RowWindow visible_rows(std::size_t count, float row_height, float viewport, double offset_px) {
  if (count == 0 || !(row_height > 0) || !(viewport > 0) || !std::isfinite(viewport)) return {};
  // Rows cut by either edge are included, and the end is exclusive. With height 20, viewport 50
  // and offset 30, the window is 1 to 4, so rows 1, 2 and 3 are drawn. Past the last row both ends
  // equal the count and nothing is drawn.
  const double top = std::isfinite(offset_px) ? std::max(offset_px, 0.0) : 0.0;
  const double first = std::floor(top / row_height);
  const double end = std::ceil((top + viewport) / row_height);
  const auto n = static_cast<double>(count);
  RowWindow w;
  w.first = static_cast<std::size_t>(std::min(first, n));
  w.end = static_cast<std::size_t>(std::min(end, n));
  return w;
}

GreenIndicator green_scroll_indicator(float offset, float length, float frame_width, float frame_height) {
  GreenIndicator g;
  g.track = {frame_width - 6.0F - 4.0F, 4.0F, 4.0F, std::max(frame_height - 8.0F, 0.0F)};
  g.thumb = {g.track.x, g.track.y + offset, 4.0F, length};
  return g;
}

IndicatorThumb indicator_thumb(const TrackMetrics& m) {
  // Takes the inset back out, giving a position relative to the track's top.
  return {std::max(m.thumb_top - kTrackInsetPx, 0.0F), m.thumb_inner};
}

PageStep page_uniform_scroll_toward(ListScroll& handle, const std::optional<ListMeasure>& measure, float y) {
  const std::optional<TrackMetrics> m = uniform_scroll_track_metrics(measure, handle.offset_px);
  if (!m) return {0.0F, false, true};
  const float travel = std::max(m->viewport - m->thumb, 0.0F);
  float target = m->scrolled;
  if (travel > std::numeric_limits<float>::epsilon()) {
    // Aims to centre the thumb on y, held within its travel.
    const float at = std::isnan(y) ? 0.0F : std::clamp(y - m->thumb / 2.0F, 0.0F, travel);
    target = m->max_scroll * at / travel;
  }
  if (std::fabs(target - m->scrolled) <= 0.5F) return {target, false, true};
  const float page = std::max(m->viewport - 24.0F, 1.0F);
  // Moves one page at most and never past the target. With viewport 200, scroll range 600 and the
  // target at the end, calls from 0 give 176, 352, 528 and 600. The 24 pixels held back keep some
  // old rows in view.
  const float next = target > m->scrolled ? std::min(m->scrolled + page, target) : std::max(m->scrolled - page, target);
  PageStep step{next, std::fabs(next - m->scrolled) > 0.5F, std::fabs(target - next) <= 0.5F};
  if (step.moved) handle.offset_px = next;
  return step;
}

bool fill_track_press_pages(const std::optional<TrackMetrics>& metrics, float x, float y, float list_width) {
  if (!metrics) return false;
  if (!(y >= 0.0F && y <= metrics->viewport)) return false;
  const float left = std::max(list_width - kTrackHitPx, 0.0F);
  if (!(x >= left && x <= list_width)) return false;
  // A press on the thumb, edges included, does not page. The negated range tests above also reject
  // NaN coordinates.
  return y < metrics->thumb_top || y > metrics->thumb_top + metrics->thumb_inner;
}

std::string_view virtual_list_suffix(SmartMoneyTab tab) {
  switch (tab) {
    case SmartMoneyTab::Positions: return "positions";
    case SmartMoneyTab::OpenOrders: return "open-orders";
    case SmartMoneyTab::Twap: return "active-twap";
    case SmartMoneyTab::OrderHistory: return "historical-orders";
    case SmartMoneyTab::Fills: return "fills";
    case SmartMoneyTab::Funding: return "funding";
    case SmartMoneyTab::PositionHistory: return "position-history";
    // Assets has no list name and yields an empty suffix.
    case SmartMoneyTab::Assets: break;
  }
  return {};
}

std::string virtual_list_frame_id(std::string_view suffix) { return "sm-virtual-list-frame-" + std::string(suffix); }
std::string virtual_scrollbar_id(std::string_view suffix) { return "sm-virtual-scrollbar-" + std::string(suffix); }

}  // namespace quillmarch::smart_money::positions
