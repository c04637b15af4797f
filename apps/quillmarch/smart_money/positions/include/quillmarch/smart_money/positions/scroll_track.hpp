#pragma once
// The arithmetic of the panel's virtual lists: which rows a uniform-height list paints, the
// scroll track's thumb and the green indicator drawn over it, paging toward a press on the
// track and the hit rule of a press on the fills list's track. The widgets measure and draw;
// everything they decide comes from here.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <quillmarch/smart_money/positions/rows.hpp>

namespace quillmarch::smart_money::positions {

// The list's last measured heights (logical px).
struct ListMeasure {
  float viewport = 0;
  float content = 0;
};

struct TrackMetrics {
  float viewport = 0;
  float max_scroll = 0;
  float scrolled = 0;
  float thumb = 0;
  float thumb_top = 0;
  float thumb_inner = 0;
};

inline constexpr float kTrackInsetPx = 4.0F;
inline constexpr float kMinThumbPx = 48.0F;
// Present once the list was laid out, its viewport is taller than 8 px and its content taller
// than the viewport.
std::optional<TrackMetrics> uniform_scroll_track_metrics(const std::optional<ListMeasure>& measure, double offset_px);

// Rows first .. end (exclusive) meet the viewport.
struct RowWindow {
  std::size_t first = 0;
  std::size_t end = 0;
  friend bool operator==(const RowWindow&, const RowWindow&) = default;
};
RowWindow visible_rows(std::size_t count, float row_height, float viewport, double offset_px);

// The indicator over the track: a 4 px rail 4 px from the top and bottom and 6 px from the
// right of the frame, the thumb inside it at `offset` from the rail's top.
struct IndicatorRect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  friend bool operator==(const IndicatorRect&, const IndicatorRect&) = default;
};
struct GreenIndicator {
  IndicatorRect track;
  IndicatorRect thumb;
  float track_alpha = 0.22F;
  float thumb_alpha = 0.95F;
};
GreenIndicator green_scroll_indicator(float offset, float length, float frame_width, float frame_height);
// The indicator's thumb offset and length for a list's metrics.
struct IndicatorThumb {
  float offset = 0;
  float length = 0;
};
IndicatorThumb indicator_thumb(const TrackMetrics& m);

// One paging step toward the press: the new distance, whether the list moved and whether the
// target is reached. A move writes the handle.
struct PageStep {
  float distance = 0;
  bool moved = false;
  bool reached = true;
};
PageStep page_uniform_scroll_toward(ListScroll& handle, const std::optional<ListMeasure>& measure, float y);

// A left press at (x, y) within the fills list of `list_width` pages: inside the list, on the
// rightmost 16 px and off the indicator thumb.
inline constexpr float kTrackHitPx = 16.0F;
bool fill_track_press_pages(const std::optional<TrackMetrics>& metrics, float x, float y, float list_width);

// The hold's first repeat after the press, then the repeats' spacing.
inline constexpr int kHoldFirstDelayMs = 350;
inline constexpr int kHoldRepeatMs = 90;

// The list of a tab: "positions", "open-orders", "active-twap", "historical-orders", "fills",
// "funding", "position-history"; empty for the assets list.
std::string_view virtual_list_suffix(SmartMoneyTab tab);
std::string virtual_list_frame_id(std::string_view suffix);
std::string virtual_scrollbar_id(std::string_view suffix);

}  // namespace quillmarch::smart_money::positions
