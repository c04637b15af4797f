#pragma once
// The module sidebar of a window. Only window.cpp includes it.
#include <QAbstractButton>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <ui_baseui/colour.hpp>
#include <ui_baseui/icon.hpp>
#include <ui_tab_popout/logic.hpp>
#include <ui_tab_popout/window.hpp>

#include "chrome_widgets.hpp"

namespace ui_tab_popout {

// The module sidebar. Its rows are made once and restyled on every change, so a row or the
// resize handle is never destroyed while it handles the event that changed the sidebar.
class Sidebar : public QWidget {
 public:
  explicit Sidebar(BrowserWindow* win) : QWidget(win), win_(win) {
    setObjectName("sidebar");
    col_ = new QVBoxLayout(this);
    col_->setContentsMargins(0, 0, 1, 0);
    col_->setSpacing(0);
    // The item rows scroll when they do not fit the window's height, so every row keeps its
    // 36 px and the footer and the toggle row below stay in view. The area's own bar stays off:
    // it would narrow the rows. A thin bar of our own lies over the rows' right end instead,
    // left of the resize handle, shown only while the rows do not fit.
    items_ = new QScrollArea(this);
    items_->setObjectName("sidebar-items");
    items_->setWidgetResizable(true);
    items_->setFrameShape(QFrame::NoFrame);
    items_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    items_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    items_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    items_->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget;
    list->setObjectName("sidebar-item-list");
    list->setAutoFillBackground(false);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (const auto& item : win_->shell().config().sidebar_items) {
      auto* row = new Row(this, item.icon, item.label, [w = win_, id = item.id] { w->on_module_click(id); });
      row->setObjectName(QString::fromStdString(item.id));
      QWidget* shown = row;
      if (win_->shell().config().decorate_sidebar_item)
        if (QWidget* d = win_->shell().config().decorate_sidebar_item(row, item.id)) shown = d;
      shown->setFixedHeight(kRowHeight);
      rows_.push_back({row, item.id});
      rows->addWidget(shown);
    }
    rows->addStretch(1);
    items_->setWidget(list);
    col_->addWidget(items_, 1);
    bar_ = new QScrollBar(Qt::Vertical, this);
    bar_->setObjectName("sidebar-scroll-bar");
    bar_->setCursor(Qt::ArrowCursor);
    bar_->hide();
    // The bar follows the area's scrolling (wheel, touchpad) and moves it when dragged.
    QScrollBar* inner = items_->verticalScrollBar();
    QObject::connect(inner, &QScrollBar::rangeChanged, bar_, [this] { place_bar(); });
    QObject::connect(inner, &QScrollBar::valueChanged, bar_, &QScrollBar::setValue);
    QObject::connect(bar_, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    footer_index_ = col_->count();
    toggle_ = new Row(this, "panel-left-close", "", [w = win_] { w->toggle_sidebar(); });
    toggle_->setObjectName("sidebar-toggle");
    col_->addWidget(toggle_);
    handle_ = new Handle(this);
  }
  void rebuild() {
    const bool expanded = win_->sidebar_expanded_;
    setFixedWidth(expanded ? static_cast<int>(win_->sidebar_width_) : 40);
    for (auto& [row, id] : rows_) {
      row->selected = id == win_->active_module_;
      row->show_label = expanded;
      row->update();
    }
    toggle_->icon = expanded ? "panel-left-close" : "panel-left-open";
    toggle_->label = win_->shell().chrome("sidebar_collapse", "\u6536\u8d77");
    toggle_->show_label = expanded;
    toggle_->update();
    if (win_->shell().config().sidebar_footer && footer_expanded_ != expanded) {
      footer_expanded_ = expanded;
      if (footer_) {
        footer_->hide();
        footer_->deleteLater();
        footer_ = nullptr;
      }
      if (QWidget* f = win_->shell().config().sidebar_footer(expanded, *win_)) {
        footer_ = f;
        col_->insertWidget(footer_index_, f);
      }
    }
    handle_->setVisible(expanded);
    handle_->setGeometry(width() - 6, 0, 6, height());
    handle_->raise();
    style_bar();
    place_bar();
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Palette pal = win_->shell().palette();
    QPainter p(this);
    p.fillRect(rect(), to_qcolor(pal.sidebar_bg));
    p.fillRect(QRect(width() - 1, 0, 1, height()), to_qcolor(pal.sidebar_border));
  }
  void resizeEvent(QResizeEvent*) override {
    handle_->setGeometry(width() - 6, 0, 6, height());
    place_bar();
  }

 private:
  static constexpr int kBarWidth = 4;
  // The thin bar over the rows' right end, left of the resize handle while that is shown, as
  // long as the rows scroll; hidden while they all fit.
  void place_bar() {
    if (handle_ == nullptr) return;  // still being made
    const QScrollBar* inner = items_->verticalScrollBar();
    const bool scrolls = inner->maximum() > inner->minimum();
    if (scrolls) {
      bar_->setRange(inner->minimum(), inner->maximum());
      bar_->setPageStep(items_->viewport()->height());
      bar_->setSingleStep(inner->singleStep());
      bar_->setValue(inner->value());
      const int right = width() - 1 - (win_->sidebar_expanded_ ? handle_->width() : 0);
      const QRect area = items_->geometry();
      bar_->setGeometry(right - kBarWidth, area.y(), kBarWidth, area.height());
      bar_->raise();
      handle_->raise();
    }
    if (bar_->isVisibleTo(this) != scrolls) bar_->setVisible(scrolls);
  }
  // The bar in the palette's colours: a rounded thumb in the muted text colour, stronger while
  // hovered or dragged, over nothing.
  void style_bar() {
    const Palette pal = win_->shell().palette();
    QColor thumb = to_qcolor(pal.muted_text);
    QColor strong = thumb;
    thumb.setAlphaF(thumb.alphaF() * 0.35f);
    strong.setAlphaF(strong.alphaF() * 0.7f);
    const QString css =
        QString(
            "QScrollBar:vertical{background:transparent;width:%1px;margin:0;border:none}"
            "QScrollBar::handle:vertical{background:%2;border-radius:2px;min-height:24px}"
            "QScrollBar::handle:vertical:hover,QScrollBar::handle:vertical:pressed{background:%3}"
            "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0;border:none;background:none}"
            "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:none}")
            .arg(kBarWidth)
            .arg(thumb.name(QColor::HexArgb), strong.name(QColor::HexArgb));
    // Style sheets are costly to apply; only a changed palette sets it again.
    if (bar_->styleSheet() != css) bar_->setStyleSheet(css);
  }
  class Row : public QAbstractButton {
   public:
    Row(Sidebar* bar, std::string icon_name, std::string text, std::function<void()> click)
        : QAbstractButton(bar), icon(std::move(icon_name)), label(std::move(text)), bar_(bar) {
      setFixedHeight(kRowHeight);
      setCursor(Qt::PointingHandCursor);
      setAttribute(Qt::WA_Hover, true);
      QObject::connect(this, &QAbstractButton::clicked, this, [click] { click(); });
    }
    std::string icon, label;
    bool selected = false;
    bool show_label = true;

   protected:
    void paintEvent(QPaintEvent*) override {
      const Palette pal = bar_->win_->shell().palette();
      QPainter p(this);
      if (selected)
        p.fillRect(rect(), to_qcolor(pal.selected_bg));
      else if (underMouse())
        p.fillRect(rect(), to_qcolor(pal.hover_bg));
      p.drawPixmap(QPointF(10 + 2, (height() - 16) / 2.0),
                   ui_baseui::icon_pixmap(icon, to_qcolor(pal.muted_text), 16, devicePixelRatioF()));
      QString tip;
      if (show_label && !label.empty()) {
        QFont f = font();
        f.setPixelSize(12);
        p.setFont(f);
        p.setPen(to_qcolor(pal.text));
        const QString text =
            QString::fromStdString(objectName() == "sidebar-toggle" ? label : bar_->win_->shell().label(label));
        // A label that does not fit ends in an ellipsis and carries its whole text as tooltip.
        const int room = std::max(width() - 50, 0);
        const QString shown = QFontMetrics(f).elidedText(text, Qt::ElideRight, room);
        if (shown != text) tip = text;
        p.drawText(QRect(10 + 20 + 10, 0, room, height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
      }
      if (toolTip() != tip) setToolTip(tip);
    }

   private:
    Sidebar* bar_;
  };
  class Handle : public QWidget {
   public:
    explicit Handle(Sidebar* bar) : QWidget(bar), bar_(bar) {
      setObjectName("sidebar-resize");
      setCursor(Qt::SizeHorCursor);
      setAttribute(Qt::WA_Hover, true);
    }

   protected:
    void paintEvent(QPaintEvent*) override {
      if (!underMouse()) return;
      QPainter p(this);
      p.fillRect(rect(), to_qcolor(bar_->win_->shell().palette().hover_bg));
    }
    void mousePressEvent(QMouseEvent* e) override {
      if (e->button() == Qt::LeftButton) resizing_ = true;
      e->accept();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
      if (!resizing_) return;
      const QPointF p = bar_->win_->mapFromGlobal(e->globalPosition());
      bar_->win_->set_sidebar_width_from_pointer(static_cast<float>(p.x()));
    }
    void mouseReleaseEvent(QMouseEvent*) override { resizing_ = false; }

   private:
    Sidebar* bar_;
    bool resizing_ = false;
  };
  static constexpr int kRowHeight = 36;
  BrowserWindow* win_;
  QVBoxLayout* col_ = nullptr;
  QScrollArea* items_ = nullptr;
  QScrollBar* bar_ = nullptr;
  std::vector<std::pair<Row*, std::string>> rows_;
  Row* toggle_ = nullptr;
  Handle* handle_ = nullptr;
  QWidget* footer_ = nullptr;
  std::optional<bool> footer_expanded_;
  int footer_index_ = 0;
};

}  // namespace ui_tab_popout
