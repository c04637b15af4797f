#pragma once
// The signals panel's repeated elements: market buttons in a wrapping area, the painted
// wallet and activity rows, and step cards. Buttons and cards are made once per position and
// refilled at every paint; only a changed look is restyled.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QPainter>

#include <quillmarch/kline_render_qt.hpp>

#include <quillmarch/selectable_text.hpp>
#include <quillmarch/smart_money/signals_frame.hpp>
#include <quillmarch/smart_money/view_parts/painted_selection.hpp>

namespace quillmarch::smart_money::signals_panel::view {

QColor ink_colour(Ink ink);
// A text's colour, pixel size and weight.
void set_colour(QWidget* w, const QColor& c, int px = 12, bool bold = false);

// A market of step 1: its logo, the name line and the kind and volume line.
class MarketChip final : public QAbstractButton {
 public:
  explicit MarketChip(QWidget* parent);
  // Whether the button's texts or state changed.
  bool show_market(const MarketButton& b);
  const MarketButton& market() const { return market_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  MarketButton market_;
  bool hovered_ = false;
  // The measured width, kept until the texts or the font change: every paint asks the area's
  // height of fifty buttons, and measuring their texts each time was a tenth of a paint.
  mutable int hint_width_ = -1;
};

// Holds the market buttons, left to right, continuing on further lines as the width runs out.
class ChipArea final : public QWidget {
 public:
  explicit ChipArea(QWidget* parent) : QWidget(parent) {}
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(width, false); }
  QSize sizeHint() const override { return {200, arrange(std::max(width(), 200), false)}; }
  void relayout();

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  int arrange(int width, bool apply) const;
};

// A list of rows of one height, painted: only the rows in view are drawn, so a long list
// costs what a short one does (one widget per text and a styled frame per row made a paint
// of the panel spend most of its time walking and drawing widgets). Each row is named by its
// element id ("{prefix}{index}"); its texts are selectable by dragging and copied with the
// copy key; a press and release in place on a row that reacts is a click.
class PaintedRows final : public QWidget {
 public:
  using Selection = view_parts::PaintedSelection;
  // Paints row i into box; texts through the sink, recorded in the selection when given.
  using PaintRow = std::function<void(QPainter&, kline_render::QPainterSink&, const QRectF& box, std::size_t i,
                                      bool hovered, Selection* selection)>;
  PaintedRows(QWidget* parent, QString id_prefix, int row_height, int gap);

  void set_rows(std::size_t count, PaintRow paint);
  void on_clicked(std::function<void(std::size_t)> fn) { clicked_ = std::move(fn); }
  void set_reacts(std::function<bool(std::size_t)> fn) { reacts_ = std::move(fn); }
  // The tool tip at a point of row i (its top-left at 0, 0), empty for none.
  void set_tooltip(std::function<QString(std::size_t, QPointF)> fn) { tooltip_ = std::move(fn); }

  std::size_t count() const { return count_; }
  QString row_id(std::size_t i) const { return id_prefix_ + QString::number(i); }
  std::optional<std::size_t> row_of(const QString& id) const;
  QRect row_box(std::size_t i) const;
  std::optional<std::size_t> row_at(QPointF p) const;
  // The texts row i paints, in paint order.
  QStringList row_texts(std::size_t i) const;
  // Rows the last paint drew.
  std::size_t painted_rows() const { return painted_; }
  const Selection& selection() const { return selection_; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void leaveEvent(QEvent* e) override;

 private:
  bool reacts(std::size_t i) const { return !reacts_ || reacts_(i); }
  QString id_prefix_;
  int row_height_, gap_;
  std::size_t count_ = 0;
  PaintRow paint_;
  std::function<void(std::size_t)> clicked_;
  std::function<bool(std::size_t)> reacts_;
  std::function<QString(std::size_t, QPointF)> tooltip_;
  std::optional<std::size_t> hovered_;
  std::optional<QPointF> pressed_;
  std::size_t painted_ = 0;
  Selection selection_;
};

inline constexpr int kCandidateRowHeight = 44;
inline constexpr int kActivityRowHeight = 70;
inline constexpr int kRowGap = 6;

// One wallet of step 2: the tick, label and address, the source (at most 180 px) and the
// state; dimmed to 72 % when it does not react.
void paint_candidate(QPainter& p, kline_render::QPainterSink& sink, const QRectF& box, const CandidateRow& row,
                     bool hovered, view_parts::PaintedSelection* selection);
// The source text's box within a wallet row whose top-left is at 0, 0.
QRectF candidate_source_box(kline_render::PaintSink& sink, const CandidateRow& row, float width);
// One activity of step 3: tag and order id, title, detail.
void paint_activity(QPainter& p, kline_render::QPainterSink& sink, const QRectF& box, const ActivityRow& row,
                    view_parts::PaintedSelection* selection);

// One of the three step cards.
class StepCardWidget final : public QFrame {
 public:
  StepCardWidget(QWidget* parent, int step);
  void show_card(const StepCard& card);

 private:
  int step_;
  QLabel *mark_ = nullptr, *title_ = nullptr;
  selectable_text::Widget* detail_ = nullptr;
};

}  // namespace quillmarch::smart_money::signals_panel::view
