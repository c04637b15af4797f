#pragma once
// Small painted parts of the panel's tables and toolbars: a button drawn from its inks (the
// calendar's days, the pickers' presets, the time-range buttons), the selectable note and the
// summary toolbar. Painted rather than styled: a calendar opening makes a hundred of them.
#include <functional>
#include <string>
#include <string_view>

#include <QWidget>

class QPainter;

#include <quillmarch/selectable_text.hpp>
#include <quillmarch/smart_money/positions/cells.hpp>

namespace quillmarch::smart_money::positions {

struct ButtonLook {
  std::string text;
  std::string_view icon;  // a Lucide icon in place of the text
  int icon_px = 14;
  Ink border;
  Ink background;
  Ink text_ink{Tone::Muted};
  Ink hover_border;      // None: the resting border
  Ink hover_background;  // None: the resting background
  Ink hover_text;        // None: the resting text
  int weight = 400;
  float radius = 4;
  float font_px = kExtraSmallPx;
  bool centred = true;
  int right_pad = 4;  // room kept free at the right end (the picker input's clear button)
  bool elide = true;  // false: the text is known to fit (measuring it again shapes it twice)
  friend bool operator==(const ButtonLook&, const ButtonLook&) = default;
};

// Draws a button of `look` filling `area` (the day cells of the calendar's painted grid share it).
void paint_button(QPainter& painter, const QRect& area, const ButtonLook& look, bool hovered, qreal dpr);

class CellButton final : public QWidget {
 public:
  CellButton(const QString& name, QWidget* parent = nullptr);
  void set_look(const ButtonLook& look);
  // Plain text, shown as the hover text.
  void set_tip(std::string_view tip);
  void on_click(std::function<void()> fn) { click_ = std::move(fn); }
  const ButtonLook& look() const { return look_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  ButtonLook look_;
  std::function<void()> click_;
  bool hovered_ = false;
  bool pressed_ = false;
};

// A note or summary block as selectable text; `fill` notes centre in what they are given.
class NoteView final : public QWidget {
 public:
  // A one-line note is cut with an ellipsis where it does not fit (toolbars).
  explicit NoteView(QWidget* parent = nullptr, bool one_line = false);
  void set(const NoteLook& look);
  selectable_text::Widget* text() const { return text_; }

 private:
  selectable_text::Widget* text_ = nullptr;
  NoteLook shown_;
  bool fill_ = false;
};

// A table's title row, 24 px: the title's left end (weight 600, in the title's tone) and its
// right end in `muted` at the other side (`title_ends`: "Spot 余额" and "{}个").
class TitleRowView final : public QWidget {
 public:
  explicit TitleRowView(QWidget* parent = nullptr);
  void set(const NoteLook& look);
  selectable_text::Widget* left() const { return left_; }
  selectable_text::Widget* right() const { return right_; }

 private:
  selectable_text::Widget* left_ = nullptr;
  selectable_text::Widget* right_ = nullptr;
};

// The 28 px summary toolbar above a table.
class SummaryToolbarView final : public QWidget {
 public:
  explicit SummaryToolbarView(QWidget* parent = nullptr);
  void set(const SummaryToolbar& toolbar);
  NoteView* note() const { return note_; }

 private:
  NoteView* note_ = nullptr;
};

// The font a cell or note is drawn in.
QFont cell_font(CellFont font, float px);

}  // namespace quillmarch::smart_money::positions
