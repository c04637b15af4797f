#pragma once
// The signals panel's repeated elements: market buttons in a wrapping area, wallet rows,
// activity cards and step cards. Each is made once per list position and refilled at every
// paint; only a changed look is restyled.
#include <functional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>

#include <quillmarch/selectable_text.hpp>
#include <quillmarch/smart_money/signals_frame.hpp>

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

 private:
  MarketButton market_;
  bool hovered_ = false;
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

// A press and release in place on a row (or on a text inside it) is a click; a drag over a
// text stays a selection.
class RowClicks final : public QObject {
 public:
  RowClicks(QWidget* row, std::function<void()> clicked);
  void watch(QWidget* w);
  bool enabled = true;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  std::function<void()> clicked_;
  QPoint pressed_;
  bool down_ = false;
};

// One wallet of step 2.
class CandidateRowWidget final : public QFrame {
 public:
  CandidateRowWidget(QWidget* parent, std::function<void(const std::string&)> toggle);
  void show_row(const CandidateRow& row, std::size_t index);

 protected:
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;

 private:
  void restyle_row();
  CandidateRow row_;
  bool hovered_ = false;
  QLabel* check_ = nullptr;
  selectable_text::Widget *label_ = nullptr, *address_ = nullptr, *source_ = nullptr, *state_ = nullptr;
  RowClicks* clicks_ = nullptr;
};

// One activity of step 3.
class ActivityCard final : public QFrame {
 public:
  explicit ActivityCard(QWidget* parent);
  void show_row(const ActivityRow& row);

 private:
  selectable_text::Widget *tag_ = nullptr, *oid_ = nullptr, *title_ = nullptr, *detail_ = nullptr;
  Ink ink_ = Ink::Line;
};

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
