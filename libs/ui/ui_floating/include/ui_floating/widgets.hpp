#pragma once
// The Qt widgets of the floating canvas: the canvas surface with its panel frames, the panel
// status strip and selectable text.
#include <array>
#include <map>
#include <optional>
#include <source_location>
#include <string_view>
#include <QColor>
#include <QPointer>
#include <QWidget>

#include <ui_floating/canvas.hpp>
#include <ui_floating/selectable_text.hpp>
#include <ui_floating/status.hpp>

class QTextLayout;

namespace ui_floating {

// A theme from twelve colours in field order (canvas_bg ... group_other) and the shadow flag.
CanvasTheme canvas_theme_from(const std::array<QColor, 12>& colours, bool shadow);

// Wraps a widget as a panel view: the handle owns the widget and deletes it when the last
// reference goes, unless the widget was deleted already.
ViewHandle wrap_view(QWidget* widget);
QWidget* view_widget(const ViewHandle& view);

class PanelFrame;
class SelectableTextWidget;
class ConnectorOverlay;
class GroupMenu;

class CanvasWidget : public QWidget {
  Q_OBJECT
 public:
  explicit CanvasWidget(CanvasTheme theme = {}, QWidget* parent = nullptr);
  ~CanvasWidget() override;

  Canvas& canvas() { return canvas_; }
  const Canvas& canvas() const { return canvas_; }
  PanelFrame* frame(PanelId id) const;
  // The view widget of a panel as the canvas shows it.
  QWidget* panel_view(PanelId id) const;

  // Brings the frames in line with the canvas state (called on every canvas repaint).
  void sync();

  // While a hold is in place, canvas changes do not reach the frames and the canvas does not
  // repaint; when the last hold ends the frames follow the canvas in one pass and the canvas
  // repaints once. A batch of changes (a whole layout replaced) then costs one pass, not one
  // pass over every frame per change.
  void hold_sync();
  void release_sync();

  // How panel titles are shown; empty (the default) shows them as they are.
  void set_label_resolver(LabelResolver resolver);
  std::string label_of(std::string_view title) const;

  // A panel dragged in from elsewhere in the program: the payload waiting for a drop.
  static void set_pending_drag_panel(std::optional<DragPanel> payload);
  static const char* drag_panel_mime();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  Canvas canvas_;
  LabelResolver label_resolver_;
  std::map<PanelId, QPointer<PanelFrame>> frames_;
  ConnectorOverlay* overlay_ = nullptr;
  GroupMenu* menu_ = nullptr;
  bool syncing_ = false;
  int holds_ = 0;
  bool sync_pending_ = false;
  bool updates_held_ = false;
};

namespace status {

// The strip at the foot of a panel: a coloured dot and one selectable line of text. Hidden
// (taking no room) while there is no status or its text is blank.
class StatusBar : public QWidget {
  Q_OBJECT
 public:
  explicit StatusBar(QWidget* parent = nullptr);
  void set_status(const std::optional<PanelStatus>& status);
  QString text() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<PanelStatus> status_;
  SelectableTextWidget* text_ = nullptr;
};

}  // namespace status

namespace selectable_text {

struct Options {
  bool select_all = true;           // handles the select-all key
  bool single_line_elided = false;  // one line, cut with an ellipsis
  std::optional<QColor> highlight;  // default: the widget palette's highlight colour
  // Where a line shorter than the widget sits (a value at the right end of its row).
  Qt::Alignment alignment = Qt::AlignLeft;
};

}  // namespace selectable_text

// Text that can be selected with the pointer and copied to the clipboard.
class SelectableTextWidget : public QWidget {
  Q_OBJECT
 public:
  explicit SelectableTextWidget(QString text = {}, selectable_text::Options options = {}, QWidget* parent = nullptr);
  ~SelectableTextWidget() override;
  void set_text(const QString& text);
  QString text() const { return QString::fromStdString(state_.text); }
  const selectable_text::SelectableTextState& state() const { return state_; }
  void copy();
  void select_all();
  void set_alignment(Qt::Alignment alignment);
  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return !options_.single_line_elided; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void relayout() const;
  std::size_t byte_index_at(QPointF pos) const;
  std::optional<QPointF> position_of(std::size_t byte_offset) const;
  selectable_text::SelectableTextState state_;
  selectable_text::Options options_;
  mutable std::unique_ptr<QTextLayout> layout_;
  mutable QString shown_;
  mutable int laid_out_width_ = -1;
};

namespace selectable_text {

// The element id of a selectable text made at `loc` showing `text`.
std::string element_id(std::string_view prefix, const std::source_location& loc, std::string_view key);

// The toolkit's selectable text: the caller's location and the text name the element, so a
// new text is a new element with no selection. Select-all is handled.
SelectableTextWidget* selectable_text(std::string_view text, QWidget* parent = nullptr,
                                      const std::source_location& loc = std::source_location::current());

}  // namespace selectable_text

}  // namespace ui_floating
