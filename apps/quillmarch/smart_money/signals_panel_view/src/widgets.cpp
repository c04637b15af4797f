#include "widgets.hpp"

#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <quillmarch/market_logo.hpp>
#include <quillmarch/market_table_view.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/smart_money/view_parts/qt_style.hpp>

namespace quillmarch::smart_money::signals_panel::view {

using view_parts::css;
using view_parts::overlay;
using view_parts::q;

namespace {

constexpr int kChipHeight = 40;
constexpr int kChipGap = 6;

QFont sized(const QWidget* w, int px, bool bold = false) {
  QFont f = w->font();
  f.setPixelSize(px);
  if (bold) f.setWeight(QFont::DemiBold);
  return f;
}

// Skin and state in one key, so a button is restyled only when its look changes.
int look_key(int state) { return static_cast<int>(skin::current_index()) * 16 + state; }

}  // namespace

void set_colour(QWidget* w, const QColor& c, int px, bool bold) {
  // Through the palette and font: the many texts of a paint carry no style sheet of their own.
  if (w->palette().color(QPalette::WindowText) != c) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, c);
    pal.setColor(QPalette::Text, c);
    w->setPalette(pal);
  }
  QFont f = w->font();
  const QFont::Weight weight = bold ? QFont::DemiBold : QFont::Normal;
  if (f.pixelSize() != px || f.weight() != weight) {
    f.setPixelSize(px);
    f.setWeight(weight);
    w->setFont(f);
  }
}

QColor ink_colour(Ink ink) {
  switch (ink) {
    case Ink::Text: return palette::text();
    case Ink::Muted: return palette::muted();
    case Ink::Gold: return palette::gold();
    case Ink::Up: return palette::up();
    case Ink::Down: return palette::down();
    case Ink::Line: return palette::line();
  }
  return palette::text();
}

// ---- market buttons ---------------------------------------------------------------------------

MarketChip::MarketChip(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(kChipHeight);
}

bool MarketChip::show_market(const MarketButton& b) {
  if (b.first_line == market_.first_line && b.second_line == market_.second_line && b.selected == market_.selected &&
      b.market == market_.market)
    return false;
  market_ = b;
  setText(q(b.first_line));
  updateGeometry();
  update();
  return true;
}

QSize MarketChip::sizeHint() const {
  const QFontMetrics first(sized(this, 12, true));
  const QFontMetrics second(sized(this, 11));
  const int text =
      std::max(first.horizontalAdvance(q(market_.first_line)), second.horizontalAdvance(q(market_.second_line)));
  return {std::min(text + 8 + 18 + 8 + 10, 320), kChipHeight};
}

void MarketChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(market_.selected ? palette::gold() : palette::line(), 1));
  QColor fill = skin::current().dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
  fill.setAlphaF(hovered_ ? 0.10 : (market_.selected ? 0.06 : 0.0));
  p.setBrush(fill);
  p.drawRoundedRect(r, 6, 6);

  const QRectF circle(8, (height() - 18) / 2.0, 18, 18);
  const std::string& icon = market_.market.icon_name;
  if (!market_table::paint_round_logo(p, circle, icon)) {
    const auto badge = market_logo::badge(icon);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(badge.background_color[0], badge.background_color[1], badge.background_color[2],
                      badge.background_color[3]));
    p.drawEllipse(circle);
    p.setFont(sized(this, 10, true));
    p.setPen(QColor(badge.text_color[0], badge.text_color[1], badge.text_color[2], badge.text_color[3]));
    p.drawText(circle, Qt::AlignCenter, QString(QChar::fromLatin1(badge.letter)));
  }
  const int x = 8 + 18 + 8;
  const int w = width() - x - 8;
  const QFont first = sized(this, 12, true);
  p.setFont(first);
  p.setPen(market_.selected ? palette::text() : palette::muted());
  p.drawText(QRect(x, 4, w, 17), Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetrics(first).elidedText(q(market_.first_line), Qt::ElideRight, w));
  const QFont second = sized(this, 11);
  p.setFont(second);
  p.setPen(palette::muted());
  p.drawText(QRect(x, 20, w, 16), Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetrics(second).elidedText(q(market_.second_line), Qt::ElideRight, w));
}

void MarketChip::enterEvent(QEnterEvent* e) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(e);
}

void MarketChip::leaveEvent(QEvent* e) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(e);
}

int ChipArea::arrange(int width, bool apply) const {
  int x = 0, y = 0;
  bool any = false;
  for (QObject* o : children()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (!w || w->isHidden()) continue;
    const QSize hint = w->sizeHint();
    if (any && x + hint.width() > width) {
      x = 0;
      y += kChipHeight + kChipGap;
    }
    if (apply) w->setGeometry(x, y, std::min(hint.width(), width), kChipHeight);
    x += hint.width() + kChipGap;
    any = true;
  }
  return any ? y + kChipHeight : 0;
}

void ChipArea::relayout() {
  arrange(width(), true);
  setMinimumHeight(arrange(width(), false));
  updateGeometry();
}

void ChipArea::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  relayout();
}

// ---- clicks on rows ---------------------------------------------------------------------------

RowClicks::RowClicks(QWidget* row, std::function<void()> clicked) : QObject(row), clicked_(std::move(clicked)) {
  watch(row);
}

void RowClicks::watch(QWidget* w) { w->installEventFilter(this); }

bool RowClicks::eventFilter(QObject*, QEvent* e) {
  if (e->type() == QEvent::MouseButtonPress) {
    auto* m = static_cast<QMouseEvent*>(e);
    if (m->button() == Qt::LeftButton) {
      pressed_ = m->globalPosition().toPoint();
      down_ = true;
    }
  } else if (e->type() == QEvent::MouseButtonRelease) {
    auto* m = static_cast<QMouseEvent*>(e);
    const bool in_place = (m->globalPosition().toPoint() - pressed_).manhattanLength() < 4;
    if (down_ && m->button() == Qt::LeftButton && in_place && enabled) {
      down_ = false;
      clicked_();  // may repaint the panel; nothing of this row is used after it
      return false;
    }
    down_ = false;
  }
  return false;
}

// ---- wallet rows ------------------------------------------------------------------------------

CandidateRowWidget::CandidateRowWidget(QWidget* parent, std::function<void(const std::string&)> toggle)
    : QFrame(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 6, 10, 6);
  row->setSpacing(8);
  check_ = new QLabel(this);
  check_->setFixedSize(16, 16);
  check_->setAlignment(Qt::AlignCenter);
  row->addWidget(check_);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(1);
  label_ = selectable_text::selectable_text_with_key("candidate-label", "", this);
  address_ = selectable_text::selectable_text_with_key("candidate-address", "", this);
  texts->addWidget(label_);
  texts->addWidget(address_);
  row->addLayout(texts, 1);
  source_ = selectable_text::selectable_text_with_key("candidate-source", "", this);
  source_->setMaximumWidth(180);
  row->addWidget(source_);
  state_ = selectable_text::selectable_text_with_key("candidate-state", "", this);
  row->addWidget(state_);
  clicks_ = new RowClicks(this, [this, toggle = std::move(toggle)] {
    const std::string address = row_.candidate.address;
    toggle(address);
  });
  for (QWidget* w : {static_cast<QWidget*>(check_), static_cast<QWidget*>(label_), static_cast<QWidget*>(address_),
                     static_cast<QWidget*>(source_), static_cast<QWidget*>(state_)})
    clicks_->watch(w);
}

void CandidateRowWidget::show_row(const CandidateRow& row, std::size_t index) {
  setObjectName(QStringLiteral("local-watch-candidate%1").arg(index));
  source_->setObjectName(QStringLiteral("local-watch-source-help%1").arg(index));
  const bool same_look = row.selected == row_.selected && row.reacts == row_.reacts &&
                         row.candidate.in_address_book == row_.candidate.in_address_book;
  row_ = row;
  if (label_->text() != q(row.candidate.label)) label_->set_text(q(row.candidate.label));
  if (address_->text() != q(row.candidate.address)) address_->set_text(q(row.candidate.address));
  if (source_->text() != q(row.candidate.source)) {
    source_->set_text(q(row.candidate.source));
    source_->setToolTip(q(row.candidate.source));
  }
  state_->set_text(row.selected ? QStringLiteral("已选择") : QStringLiteral("点击选择"));
  check_->setText(row.selected ? QStringLiteral("✓") : QString());
  clicks_->enabled = row.reacts;
  setCursor(row.reacts ? Qt::PointingHandCursor : Qt::ArrowCursor);
  if (row.reacts) {
    setGraphicsEffect(nullptr);
  } else if (!graphicsEffect()) {
    auto* dim = new QGraphicsOpacityEffect(this);
    dim->setOpacity(0.72);
    setGraphicsEffect(dim);
  }
  if (!same_look || property("qm_style").isNull()) restyle_row();
}

void CandidateRowWidget::restyle_row() {
  const bool sel = row_.selected;
  const int key = (sel ? 1 : 0) | (hovered_ && row_.reacts ? 2 : 0) | (row_.candidate.in_address_book ? 4 : 0);
  if (!view_parts::restyle(this, look_key(key))) return;
  const QString bg = sel ? overlay(hovered_ ? 0.12 : 0.07) : (hovered_ && row_.reacts ? overlay(0.06) : "transparent");
  setStyleSheet(QStringLiteral("QFrame#%1{border:1px solid %2;border-radius:6px;background:%3;}")
                    .arg(objectName(), css(sel ? palette::gold() : palette::line()), bg));
  check_->setStyleSheet(QStringLiteral("border:1px solid %1;border-radius:3px;background:%2;color:%3;font-size:11px;")
                            .arg(css(sel ? palette::gold() : palette::line()),
                                 sel ? css(palette::gold()) : QStringLiteral("transparent"), css(palette::panel_bg())));
  set_colour(label_, palette::text(), 12, true);
  set_colour(address_, palette::muted(), 11);
  set_colour(source_, row_.candidate.in_address_book ? palette::muted() : palette::gold(), 11);
  set_colour(state_, sel ? palette::gold() : palette::muted(), 11);
}

void CandidateRowWidget::enterEvent(QEnterEvent* e) {
  hovered_ = true;
  restyle_row();
  QFrame::enterEvent(e);
}

void CandidateRowWidget::leaveEvent(QEvent* e) {
  hovered_ = false;
  restyle_row();
  QFrame::leaveEvent(e);
}

// ---- activity cards ---------------------------------------------------------------------------

ActivityCard::ActivityCard(QWidget* parent) : QFrame(parent) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(10, 6, 10, 6);
  col->setSpacing(2);
  auto* first = new QHBoxLayout();
  first->setSpacing(8);
  tag_ = selectable_text::selectable_text_with_key("activity-tag", "", this);
  oid_ = selectable_text::selectable_text_with_key("activity-oid", "", this);
  first->addWidget(tag_);
  first->addWidget(oid_, 1);
  col->addLayout(first);
  title_ = selectable_text::selectable_text_with_key("activity-title", "", this);
  detail_ = selectable_text::selectable_text_with_key("activity-detail", "", this);
  col->addWidget(title_);
  col->addWidget(detail_);
}

void ActivityCard::show_row(const ActivityRow& row) {
  if (tag_->text() != q(row.tag)) tag_->set_text(q(row.tag));
  if (oid_->text() != q(row.oid)) oid_->set_text(q(row.oid));
  if (title_->text() != q(row.title)) title_->set_text(q(row.title));
  if (detail_->text() != q(row.detail)) detail_->set_text(q(row.detail));
  if (!view_parts::restyle(this, look_key(static_cast<int>(row.tag_ink)))) return;
  setStyleSheet(
      QStringLiteral("QFrame#%1{border:1px solid %2;border-radius:6px;}").arg(objectName(), css(palette::line())));
  set_colour(tag_, ink_colour(row.tag_ink), 12, true);
  set_colour(oid_, palette::muted(), 11);
  set_colour(title_, palette::text(), 12);
  set_colour(detail_, palette::muted(), 11);
}

// ---- step cards -------------------------------------------------------------------------------

StepCardWidget::StepCardWidget(QWidget* parent, int step) : QFrame(parent), step_(step) {
  setObjectName(QStringLiteral("local-watch-step%1").arg(step));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 6, 8, 6);
  row->setSpacing(8);
  mark_ = new QLabel(this);
  mark_->setFixedSize(22, 22);
  mark_->setAlignment(Qt::AlignCenter);
  row->addWidget(mark_);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(1);
  title_ = new QLabel(this);
  title_->setTextFormat(Qt::PlainText);
  detail_ = selectable_text::selectable_text_with_key("step-detail", "", this);
  detail_->setFixedHeight(QFontMetrics(sized(this, 11)).height() + 2);
  texts->addWidget(title_);
  texts->addWidget(detail_);
  row->addLayout(texts, 1);
}

void StepCardWidget::show_card(const StepCard& card) {
  title_->setText(q(card.title));
  if (detail_->text() != q(card.detail)) detail_->set_text(q(card.detail));
  mark_->setText(card.done ? QStringLiteral("✓") : QString::number(step_));
  if (!view_parts::restyle(this, look_key((card.highlighted ? 1 : 0) | (card.done ? 2 : 0)))) return;
  const QColor edge = card.highlighted ? palette::gold() : palette::line();
  setStyleSheet(QStringLiteral("QFrame#%1{border:1px solid %2;border-radius:8px;background:%3;}")
                    .arg(objectName(), css(edge), card.highlighted ? overlay(0.06) : QStringLiteral("transparent")));
  mark_->setStyleSheet(QStringLiteral("border:1px solid %1;border-radius:11px;color:%2;background:%3;font-size:12px;")
                           .arg(css(card.done || card.highlighted ? palette::gold() : palette::line()),
                                css(card.done ? palette::panel_bg() : palette::text()),
                                card.done ? css(palette::gold()) : QStringLiteral("transparent")));
  set_colour(title_, palette::text(), 12, true);
  set_colour(detail_, palette::muted(), 11);
}

}  // namespace quillmarch::smart_money::signals_panel::view
