#pragma once
// One virtual list for every table of the panel: a row count and a row builder, only the rows
// in view built and painted, the plain scrollbar, the green indicator over the track, cell
// texts selectable by dragging (one selection per list) and copied with Ctrl+C, and, on the
// fills list, press-and-hold paging on the track.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QFont>
#include <QFontMetricsF>
#include <QWidget>

#include <quillmarch/kline_render.hpp>
#include <quillmarch/smart_money/positions/cells.hpp>
#include <quillmarch/smart_money/positions/fill_track_hold.hpp>
#include <quillmarch/smart_money/positions/scroll_track.hpp>
#include <ui_floating/selectable_text.hpp>

class QPainter;
namespace quillmarch::kline_render {
class QPainterSink;
}
class QRectF;
class QScrollBar;

namespace quillmarch::smart_money::positions {

class TrackIndicator;
struct RowPaint;

class VirtualList : public QWidget {
 public:
  using RowBuilder = std::function<RowLook(std::size_t index)>;
  // The frame "sm-virtual-list-frame-{suffix}" with its scrollbar "sm-virtual-scrollbar-{suffix}".
  explicit VirtualList(std::string_view suffix, QWidget* parent = nullptr);
  ~VirtualList() override;

  // A table's header row: one row of header cells, 22 px high, painted and selectable as the
  // list's rows are (never scrolls, so no scrollbar or indicator).
  static VirtualList* header(std::vector<Cell> cells, QWidget* parent = nullptr);

  void set_rows(std::size_t count, float row_height, RowBuilder build);
  std::size_t row_count() const { return count_; }
  // Space between rows (a table drawn in full, whose rows stand apart as the body's items do).
  void set_row_gap(float gap_px);
  // The height every row and gap takes: what a table drawn in full needs.
  float content_height() const;
  // The list element's id ("sm-fills-list" and the like), as a record: rows are not widgets.
  void set_list_id(std::string_view id) { list_id_ = std::string(id); }
  const std::string& list_id() const { return list_id_; }
  // The scroll handle's distance from the top, as the model holds it.
  void set_offset(double offset_px);
  double offset() const { return offset_; }
  // After the user or the track hold moved the list.
  void on_scrolled(std::function<void(double)> fn) { scrolled_ = std::move(fn); }
  void on_row_clicked(std::function<void(std::size_t)> fn) { clicked_ = std::move(fn); }
  // A click on a header cell that sorts: its key. Pointer cursor and hover text over such cells.
  void on_sort_clicked(std::function<void(std::uint8_t)> fn) { sort_clicked_ = std::move(fn); }
  // The fills list's track: a press on its rightmost 16 px off the thumb pages toward it,
  // then repeats on `timer` while held.
  void enable_track_hold(FillTrackHold::StartTimer timer);

  // The last measured heights; none before the list was laid out.
  std::optional<ListMeasure> measure() const;
  std::optional<TrackMetrics> metrics() const;
  QScrollBar* scrollbar() const { return bar_; }
  const FillTrackHold* hold() const { return hold_.get(); }
  // Rows the last paint built.
  std::size_t painted_rows() const { return painted_; }
  // The first row the last paint drew: its index and the texts of its cells.
  struct PaintedRow {
    std::size_t index = 0;
    std::vector<std::string> texts;
  };
  const std::optional<PaintedRow>& first_painted() const { return first_painted_; }
  // The selected part of the selected cell, when there is one.
  std::optional<std::string> selected_text() const;
  // Paints through the widget's painter under the paint event's clip instead of into the
  // window's pixels in place (the plain way, which the other must match pixel for pixel).
  void set_plain_paint(bool plain) { plain_paint_ = plain; }
  // Whether the last paint wrote the window's pixels in place.
  bool painted_in_place() const { return in_place_; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void leaveEvent(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  struct Hit {
    std::size_t row = 0;
    std::size_t col = 0;
    std::string text;
    float x = 0;  // the pointer within the cell
    CellFont font = CellFont::Default;
    std::optional<std::uint8_t> sort_key;
  };
  std::optional<Hit> hit(QPointF at) const;
  bool track_press(QPointF at_in_list);
  void scroll_to(double offset_px, bool report);
  void move_to(double offset_px);
  void paint_selection(QPainter& p, kline_render::QPainterSink& sink, const QRectF& rect, const RowLook& row,
                       std::size_t index, const RowPaint& env);
  // Paints the rows meeting `dirty` over the background already there.
  void paint_rows(QPainter& p, const QRegion& dirty);
  double shown_top() const;
  // Where the rows are drawn: left of the scrollbar when it shows, else the whole list.
  QRect rows_area() const;
  float pitch() const { return row_height_ + gap_; }
  void sync_bar();

  std::size_t count_ = 0;
  float row_height_ = kRowHeightPx;
  RowBuilder build_;
  float gap_ = 0;
  std::string list_id_;
  double offset_ = 0;
  bool measured_ = false;
  QScrollBar* bar_ = nullptr;
  TrackIndicator* indicator_ = nullptr;
  std::function<void(double)> scrolled_;
  std::function<void(std::size_t)> clicked_;
  std::function<void(std::uint8_t)> sort_clicked_;
  std::optional<std::size_t> hovered_cell_;  // a sorting header cell under the pointer
  std::optional<PaintedRow> first_painted_;
  std::shared_ptr<FillTrackHold> hold_;
  bool holding_ = false;
  std::optional<std::size_t> hovered_;
  std::size_t painted_ = 0;
  // The one selection of the list: its cell and the text state.
  std::optional<std::pair<std::size_t, std::size_t>> sel_cell_;
  ui_floating::selectable_text::SelectableTextState sel_;
  std::optional<QPointF> pressed_at_;
  bool syncing_ = false;
  bool plain_paint_ = false;
  bool in_place_ = false;
};

// What a paint of rows reads once: the faces cells are measured in and the skin's colours.
struct RowPaint {
  RowPaint();
  const QFontMetricsF& metrics(CellFont f) const { return f == CellFont::Plex ? plex_fm : normal_fm; }
  QFont normal;
  QFontMetricsF normal_fm, plex_fm;
  QFont badge;
  QFontMetricsF badge_fm;
  kline_render::SkinColours colours;
  bool dark = true;
};

// Paints one row of cells (header and body rows alike) into `rect`: shapes and "Binance PLEX"
// texts through the chart's sink (its glyph cache keeps a repaint cheap), texts in the
// panel's own face, leverage badges and progress bars through the painter. `hovered_cell`:
// a sorting header cell under the pointer, drawn in the text colour.
void paint_row(QPainter& p, kline_render::QPainterSink& sink, const QRectF& rect, const RowLook& row, bool hovered,
               const RowPaint& env, std::optional<std::size_t> hovered_cell = std::nullopt);
// Where a cell's text starts within the cell (after a progress cell's track).
float cell_text_offset(const Cell& cell);

}  // namespace quillmarch::smart_money::positions
