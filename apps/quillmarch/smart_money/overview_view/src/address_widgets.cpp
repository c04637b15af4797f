// One row of the address list: select area, move, rename, delete and favourite buttons, the drag
// handle, and the row as a drop target with its painted drop line.
#include "widgets.hpp"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include <quillmarch/palette.hpp>
#include <quillmarch/smart_money/overview_panel.hpp>

namespace quillmarch::smart_money::overview {

namespace {

QString mime_type() {
  return QString::fromLatin1(kDragSmartAddressMime.data(), static_cast<qsizetype>(kDragSmartAddressMime.size()));
}

std::optional<DragSmartAddress> payload_of(const QMimeData* mime) {
  if (!mime || !mime->hasFormat(mime_type())) return std::nullopt;
  const QByteArray bytes = mime->data(mime_type());
  return decode_drag(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

// The drag image: "≡" and the label in a gold-bordered chip on the panel background.
QPixmap preview_pixmap(const DragSmartAddress& p, const QFont& base) {
  QFont f = base;
  f.setPixelSize(12);
  const QFontMetrics fm(f);
  const QString text = qs(drag_preview_text(p));
  const int w = std::min(fm.horizontalAdvance(text), 320) + 16 + 2;
  const int h = fm.height() + 8 + 2;
  QPixmap pm(w, h);
  pm.fill(Qt::transparent);
  QPainter painter(&pm);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(colour(Ink{Tone::Gold}), 1));
  painter.setBrush(colour(Ink{Tone::PanelBg}));
  painter.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 4, 4);
  painter.setFont(f);
  painter.setPen(colour(Ink{Tone::Text}));
  painter.drawText(QRect(9, 5, w - 18, h - 10), Qt::AlignVCenter | Qt::AlignLeft,
                   fm.elidedText(text, Qt::ElideRight, w - 18));
  return pm;
}

class AddressRowWidget final : public QFrame {
 public:
  AddressRowWidget(QWidget* parent, SmartMoneyOverviewView& panel) : QFrame(parent), panel_(panel) {
    setMinimumWidth(0);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(4);

    handle_ = new QLabel(this);
    handle_->setFixedSize(22, 22);
    handle_->setAlignment(Qt::AlignCenter);
    handle_->installEventFilter(this);
    row->addWidget(handle_);

    select_ = new QWidget(this);
    select_->setCursor(Qt::PointingHandCursor);
    select_->setMinimumWidth(0);
    select_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label_row_ = new QHBoxLayout(select_);
    label_row_->setContentsMargins(0, 0, 0, 0);
    label_row_->setSpacing(8);
    short_ = make_text(select_, "row-address", 12, 400, true);
    short_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    short_->setFixedWidth(98);
    label_ = make_text(select_, "row-label", 12, 600);
    label_row_->addWidget(short_);
    label_row_->addWidget(label_, 1);
    for (QWidget* w : {static_cast<QWidget*>(select_), static_cast<QWidget*>(short_), static_cast<QWidget*>(label_)})
      w->installEventFilter(this);
    row->addWidget(select_, 1);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(4);
    const char* names[] = {"sm-address-up",       "sm-address-down", "sm-address-rename", "sm-address-delete",
                           "sm-address-favorite", "sm-address-save", "sm-address-cancel"};
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
      auto* b = make_button(this, QString::fromUtf8(names[i]));
      b->setFixedHeight(22);
      b->setMinimumWidth(24);
      buttons_[i] = b;
      buttons->addWidget(b);
    }
    row->addLayout(buttons);
    auto& m = panel_.model();
    QObject::connect(buttons_[0], &QPushButton::clicked, this, [this, &m] {
      if (view_.can_move_up) m.move_address(view_.entry.address, -1);
    });
    QObject::connect(buttons_[1], &QPushButton::clicked, this, [this, &m] {
      if (view_.can_move_down) m.move_address(view_.entry.address, 1);
    });
    QObject::connect(buttons_[2], &QPushButton::clicked, this,
                     [this, &m] { m.begin_rename(view_.entry.address, view_.entry.note); });
    QObject::connect(buttons_[3], &QPushButton::clicked, this, [this, &m] { m.delete_address(view_.entry.address); });
    QObject::connect(buttons_[4], &QPushButton::clicked, this, [this, &m] { m.toggle_favorite(view_.entry.address); });
    QObject::connect(buttons_[5], &QPushButton::clicked, this, [&m] { m.commit_rename(); });
    QObject::connect(buttons_[6], &QPushButton::clicked, this, [&m] { m.cancel_rename(); });
  }

  void show_view(const AddressRowView& v, QLineEdit* rename_input) {
    view_ = v;
    const auto i = static_cast<std::int64_t>(v.index);
    set_name(this, indexed("sm-address-row", i));
    set_name(handle_, indexed("sm-address-drag", i));
    set_name(select_, indexed("sm-address-select", i));
    const char* names[] = {"sm-address-up",       "sm-address-down", "sm-address-rename", "sm-address-delete",
                           "sm-address-favorite", "sm-address-save", "sm-address-cancel"};
    for (std::size_t k = 0; k < buttons_.size(); ++k) set_name(buttons_[k], indexed(names[k], i));
    setFixedHeight(v.renaming ? 34 : 32);
    setAcceptDrops(!v.renaming);
    if (v.renaming) edge_ = DropEdge::None;

    handle_->setText(v.renaming ? QStringLiteral("·") : QStringLiteral("≡"));
    handle_->setCursor(v.renaming ? Qt::ArrowCursor : Qt::ClosedHandCursor);
    set_sheet(handle_,
              v.renaming
                  ? QStringLiteral("QLabel{border-radius:3px;font-size:12px;color:%1;}").arg(rgba(Ink{Tone::Muted}))
                  : QStringLiteral("QLabel{border-radius:3px;font-size:12px;color:%1;}"
                                   "QLabel:hover{background:%2;color:%3;}")
                        .arg(rgba(Ink{Tone::Muted}), rgba(Ink{Tone::Overlay, 0.10F}), rgba(Ink{Tone::Text})));
    show_text(short_, v.short_address, v.short_ink);
    if (rename_input) {
      label_->hide();
      if (rename_input->parentWidget() != select_) rename_input->setParent(select_);
      if (label_row_->indexOf(rename_input) < 0) label_row_->addWidget(rename_input, 1);
      rename_input->show();
    } else {
      label_->show();
      show_text(label_, v.label, v.renaming ? Ink{Tone::Muted} : v.label_ink);
    }

    const struct {
      const char* text;
      Ink ink;
      bool shown, enabled;
      QString tip;
    } looks[] = {
        {"↑", Ink{Tone::Muted}, !v.renaming, v.can_move_up, {}},
        {"↓", Ink{Tone::Muted}, !v.renaming, v.can_move_down, {}},
        {"改", Ink{Tone::Muted}, !v.renaming, true, {}},
        {"删", Ink{Tone::Down}, !v.renaming, true, {}},
        {v.favorite_text.c_str(), v.favorite_ink, !v.renaming, true, qs(v.favorite_tooltip)},
        {"存", Ink{Tone::Gold}, v.renaming, true, {}},
        {"取消", Ink{Tone::Muted}, v.renaming, true, {}},
    };
    for (std::size_t k = 0; k < buttons_.size(); ++k) {
      QPushButton* b = buttons_[k];
      const auto& l = looks[k];
      b->setVisible(l.shown);
      b->setText(QString::fromUtf8(l.text));
      b->setToolTip(l.tip);
      // An inert move button is drawn at 25 % and takes no click (its handler checks the row).
      Ink ink = l.ink;
      if (!l.enabled) ink.alpha *= 0.25F;
      b->setCursor(l.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
      b->setProperty("inert", !l.enabled);
      set_sheet(b, l.enabled ? QStringLiteral("QPushButton{border:none;border-radius:4px;padding:0 4px;"
                                              "background:transparent;font-size:12px;color:%1;}"
                                              "QPushButton:hover{background:%2;color:%3;}")
                                   .arg(rgba(ink), rgba(Ink{Tone::Overlay, 0.12F}), rgba(Ink{Tone::Text}))
                             : QStringLiteral("QPushButton{border:none;border-radius:4px;padding:0 4px;"
                                              "background:transparent;font-size:12px;color:%1;}")
                                   .arg(rgba(ink)));
    }
    set_sheet(this, QStringLiteral("QFrame#%1{background:%2;border:none;border-bottom:1px solid %3;}"
                                   "QFrame#%1:hover{background:%4;}")
                        .arg(objectName(), rgba(Ink{Tone::Overlay, v.background}), rgba(Ink{Tone::Line, 0.45F}),
                             rgba(Ink{Tone::Overlay, 0.08F})));
    update();
  }

  DropEdge edge() const { return edge_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == handle_) return handle_event(e);
    if (e->type() == QEvent::MouseButtonPress) {
      auto* me = static_cast<QMouseEvent*>(e);
      if (me->button() == Qt::LeftButton) press_ = me->globalPosition().toPoint();
    } else if (e->type() == QEvent::MouseButtonRelease) {
      auto* me = static_cast<QMouseEvent*>(e);
      // A click, not the end of a text selection.
      if (me->button() == Qt::LeftButton && press_ &&
          (me->globalPosition().toPoint() - *press_).manhattanLength() < QApplication::startDragDistance()) {
        press_.reset();
        const SmartAddress entry = view_.entry;
        panel_.model().prefill_address_input(entry.address, entry.note);
        panel_.model().select_address(entry.address, entry.note);
      }
      press_.reset();
    }
    return false;
  }

  void dragEnterEvent(QDragEnterEvent* e) override { drag_over(e); }
  void dragMoveEvent(QDragMoveEvent* e) override { drag_over(e); }
  void dragLeaveEvent(QDragLeaveEvent*) override { set_edge(DropEdge::None); }
  void dropEvent(QDropEvent* e) override {
    set_edge(DropEdge::None);
    auto p = payload_of(e->mimeData());
    if (!p || view_.renaming) return e->ignore();
    e->acceptProposedAction();
    const std::string target = view_.entry.address;
    panel_.model().drop_address(p->address, target);
  }

  void paintEvent(QPaintEvent* e) override {
    QFrame::paintEvent(e);
    if (edge_ == DropEdge::None) return;
    QPainter p(this);
    const int y = edge_ == DropEdge::Top ? 0 : height() - 2;
    p.fillRect(QRect(0, y, width(), 2), colour(Ink{Tone::Gold}));
  }

 private:
  bool handle_event(QEvent* e) {
    if (view_.renaming) return false;
    if (e->type() == QEvent::MouseButtonPress) {
      auto* me = static_cast<QMouseEvent*>(e);
      if (me->button() == Qt::LeftButton) drag_from_ = me->position().toPoint();
    } else if (e->type() == QEvent::MouseMove && drag_from_) {
      auto* me = static_cast<QMouseEvent*>(e);
      if ((me->position().toPoint() - *drag_from_).manhattanLength() >= QApplication::startDragDistance()) {
        drag_from_.reset();
        start_drag();
        return true;
      }
    } else if (e->type() == QEvent::MouseButtonRelease) {
      drag_from_.reset();
    }
    return false;
  }

  void start_drag() {
    DragSmartAddress p{view_.entry.address, view_.label, view_.index, view_.entry.favorite};
    auto* mime = new QMimeData();
    const std::string bytes = encode_drag(p);
    mime->setData(mime_type(), QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->setPixmap(preview_pixmap(p, font()));
    drag->exec(Qt::MoveAction);
  }

  void drag_over(QDragMoveEvent* e) {
    auto p = payload_of(e->mimeData());
    // Payloads of other programs or of a damaged drag are refused.
    if (!p || view_.renaming) {
      e->ignore();
      return set_edge(DropEdge::None);
    }
    e->acceptProposedAction();
    set_edge(drop_edge(*p, view_.entry.address, view_.index, view_.entry.favorite));
  }

  void set_edge(DropEdge edge) {
    if (edge_ == edge) return;
    edge_ = edge;
    update();
  }

  SmartMoneyOverviewView& panel_;
  AddressRowView view_;
  QLabel* handle_ = nullptr;
  QWidget* select_ = nullptr;
  QHBoxLayout* label_row_ = nullptr;
  SText* short_ = nullptr;
  SText* label_ = nullptr;
  std::array<QPushButton*, 7> buttons_{};
  std::optional<QPoint> press_;
  std::optional<QPoint> drag_from_;
  DropEdge edge_ = DropEdge::None;
};

}  // namespace

QWidget* make_address_row(QWidget* parent, SmartMoneyOverviewView& panel) {
  return new AddressRowWidget(parent, panel);
}

void show_address_row(QWidget* w, const AddressRowView& view, QLineEdit* rename_input) {
  static_cast<AddressRowWidget*>(w)->show_view(view, rename_input);
}

}  // namespace quillmarch::smart_money::overview
