#pragma once
// The chart canvas widget ("kline-chart-interaction"): it fills the space it is given, holds
// the chart panel's keyboard focus, and each repaint runs the panel's frame build and paints
// the frame. A repaint in which only the pointer moved copies the kept layers and repaints
// only the crosshair's strips, the time axis and the sub-panes. With no bars it shows only the
// panel's status text ("kline-empty"), which focuses the panel on a left press. Bounds, cursor
// and the panel's chart_bounds are in window coordinates; pictures follow the device pixel
// ratio.
#include <cstdint>
#include <memory>

#include <QRegion>
#include <QWidget>

#include <quillmarch/kline_panel.hpp>

namespace quillmarch::kline_canvas {

// The pointer cursor of the chart by its current gesture (first rule that applies).
enum class ChartCursor : std::uint8_t { Arrow, ResizeUpDown, Crosshair, ResizeLeftRight };
struct GestureState {
  bool divider_drag = false;   // a sub-pane divider is being dragged
  bool divider_hover = false;  // the pointer is over a divider
  bool drafting = false;       // a draft shape is being placed
  bool drawing_tool = false;   // a drawing tool other than the cursor tool is active
  bool panning = false;
};
ChartCursor chart_cursor(const GestureState& gesture);

class KlineCanvas final : public QWidget {
 public:
  // The panel and the scripts outlive the widget.
  explicit KlineCanvas(kline_panel::KlinePanel& panel,
                       kline_panel::IndicatorScripts& scripts = kline_panel::scripts_off(), QWidget* parent = nullptr);
  ~KlineCanvas() override;

  // Asks for a new frame at the next turn of the event loop (requests in between coalesce).
  void refresh();
  // Builds and paints the frame now and schedules the repaint of what changed.
  void flush();
  // The pointer cursor follows the gesture the pointer handlers report.
  void set_gesture(const GestureState& gesture);

  // What the last frames cost: whole paints, pointer-only paints, paints of what changed, and the region the last
  // frame asked Qt to repaint (widget coordinates).
  struct Counters {
    std::uint64_t full_paints = 0;
    std::uint64_t pointer_paints = 0;
    std::uint64_t change_paints = 0;  // the kept frame made again only where its shapes changed
    QRegion last_dirty;
  };
  const Counters& counters() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  // A hidden chart lets go of its images (a few megabytes each) and paints nothing until it is
  // shown again, or until a paint is asked of it.
  void hideEvent(QHideEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace quillmarch::kline_canvas
