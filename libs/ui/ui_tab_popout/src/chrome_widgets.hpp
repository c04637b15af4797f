/*
 * Draws the clickable parts of a shell window's title row and turns gestures on them into calls on
 * the window and the shell. Each paint asks the shell for its palette again, so new colours appear
 * with the next redraw. Painting also feeds the shared state: the chips and the strip overlay
 * write their screen rectangles there, and the drag logic and drop marker work from those. A chip
 * press starts a drag in the shell, and the release then settles whether it was a plain click.
 */
#pragma once
// The window's chrome widgets: the round icon and traffic-light buttons, the tab chips of the
// strip and the strip's drop overlay. Only window.cpp includes it.
#include <QAbstractButton>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <ui_baseui/colour.hpp>
#include <ui_baseui/icon.hpp>
#include <ui_tab_popout/logic.hpp>
#include <ui_tab_popout/window.hpp>

namespace ui_tab_popout {

using ui_baseui::to_qcolor;

// Rectangle of a widget in global screen points, the coordinates the state uses for chips and
// strips, so that it can be compared with the system-wide pointer.
inline Rect global_rect(const QWidget* w) {
  const QPoint o = w->mapToGlobal(QPoint(0, 0));
  return Rect{static_cast<float>(o.x()), static_cast<float>(o.y()), static_cast<float>(w->width()),
              static_cast<float>(w->height())};
}

// Scales the alpha the colour already has instead of setting it to one half: 0.8 becomes 0.4.
inline QColor half_alpha(QColor c) {
  c.setAlphaF(c.alphaF() * 0.5);
  return c;
}

// A round button showing one icon, with a hover background.
class RoundIconButton : public QAbstractButton {
 public:
  RoundIconButton(QString id, std::string icon, int side, int icon_px, QWidget* parent)
      : QAbstractButton(parent), icon_(std::move(icon)), icon_px_(icon_px) {
    setObjectName(id);
    setFixedSize(side, side);
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint the button when the pointer enters or leaves; the underMouse test in
    // paintEvent relies on that.
    setAttribute(Qt::WA_Hover, true);
  }
  void set_icon(std::string icon) {
    icon_ = std::move(icon);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Without a running shell the default palette is used, so the button can still paint.
    const Palette pal = Shell::instance() ? Shell::instance()->palette() : Palette{};
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (underMouse()) {
      p.setPen(Qt::NoPen);
      p.setBrush(to_qcolor(pal.hover_bg));
      p.drawEllipse(QRectF(rect()));
    }
    QPixmap pm = ui_baseui::icon_pixmap(icon_, to_qcolor(pal.muted_text), icon_px_, devicePixelRatioF());
    // Centres the icon: a side of 21 with a 13 px icon leaves 4 px on each side.
    p.drawPixmap(QPointF((width() - icon_px_) / 2.0, (height() - icon_px_) / 2.0), pm);
  }

 private:
  std::string icon_;
  int icon_px_;
};

// One of the three full-screen window buttons; its glyph shows while the cluster is hovered.
class TrafficLight : public QAbstractButton {
 public:
  TrafficLight(const char* id, QColor fill, QString glyph, QWidget* parent)
      : QAbstractButton(parent), fill_(fill), glyph_(std::move(glyph)) {
    setObjectName(id);
    setFixedSize(13, 13);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(fill_);
    p.drawEllipse(QRectF(rect()));
    // Hover is tested on the parent, not on this button, so the glyphs of the whole cluster show
    // together.
    if (parentWidget() && parentWidget()->underMouse()) {
      QFont f = font();
      f.setPixelSize(9);
      p.setFont(f);
      p.setPen(QColor(0, 0, 0, 140));
      p.drawText(rect(), Qt::AlignCenter, glyph_);
    }
  }

 private:
  QColor fill_;
  QString glyph_;
};

// One tab chip of the strip.
class TabChip : public QWidget {
 public:
  TabChip(BrowserWindow* win, const Tab& tab, bool active, float width)
      : QWidget(win->chips_host_), win_(win), id_(tab.id), active_(active) {
    setObjectName(QString("chip-%1").arg(tab.id));
    setFixedSize(static_cast<int>(width), 34);
    setAttribute(Qt::WA_Hover, true);
    setCursor(Qt::PointingHandCursor);
    title_ = tab.title;
    marker_ = tab.marker;
    icon_ = tab.icon;
    close_ = new RoundIconButton(QString("close-%1").arg(tab.id), "x", 21, 13, this);
    // Leaves 6 px to the right edge: a 220 px chip puts the 21 px button at x = 193.
    close_->move(width - 6 - 21, (34 - 21) / 2);
    QObject::connect(close_, &QAbstractButton::clicked, this, [w = win_, id = id_] { w->close_tab_by_button(id); });
  }
  TabId id() const { return id_; }
  // Places the rename editor over the marker and title, clear of the close button: 175 px wide on
  // a 220 px chip. Reparenting makes the chip its owner, so the editor is destroyed with the chip
  // unless it is moved out first. setParent also hides a widget, hence the explicit show. A null
  // editor is ignored.
  void set_editor(QLineEdit* e) {
    if (!e) return;
    e->setParent(this);
    e->setGeometry(12, 5, width() - 12 - 6 - 21 - 6, 24);
    e->show();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Palette pal = win_->shell().palette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath path;
    // The half-pixel inset keeps the 1 px border inside the widget, and radius 17 on a height of
    // 34 gives fully round ends.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 17, 17);
    if (active_) {
      p.fillPath(path, to_qcolor(pal.tab_active_bg.value_or(pal.selected_bg)));
      if (pal.tab_active_border) {
        p.setPen(QPen(to_qcolor(*pal.tab_active_border), 1));
        p.drawPath(path);
      }
    } else if (underMouse()) {
      p.fillPath(path, pal.tab_hover_bg ? to_qcolor(*pal.tab_hover_bg) : half_alpha(to_qcolor(pal.hover_bg)));
    }
    // While this tab is being renamed, marker and title are left out because the editor lies over
    // them.
    const bool editing = win_->rename_tab_ == id_ && win_->rename_input_ != nullptr;
    if (!editing) {
      const QColor fg = to_qcolor(active_ ? pal.text : pal.muted_text);
      if (icon_)
        paint_tab_marker_icon(p, 12, 9, icon_->name, QColor::fromRgba(icon_->rgba), 16);
      else
        paint_tab_marker(p, 12, 9, marker_, fg, pal.marker_font, 16);
      QFont f = font();
      f.setPixelSize(14);
      p.setFont(f);
      p.setPen(fg);
      const int left = 12 + 16 + 4;
      // Text ends 6 px before the close button. A 220 px chip gives 32 to 187, so 155 px for the
      // title; the width is clamped at zero for very narrow chips.
      const int right = width() - 6 - 21 - 6;
      const QString label = QString::fromStdString(win_->shell().label(title_));
      p.drawText(QRect(left, 0, std::max(right - left, 0), height()), Qt::AlignVCenter | Qt::AlignLeft,
                 QFontMetrics(f).elidedText(label, Qt::ElideRight, std::max(right - left, 0)));
    }
    // Stored on every paint, so the state follows a chip that was moved and repainted. Nothing is
    // stored once the window has left the state.
    if (WinState* w = win_->shell().state().win(win_->window_id())) w->set_chip_bounds(id_, global_rect(this));
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) {
      // Global coordinates, because the drag poll measures movement against the system-wide
      // pointer and not within this widget.
      const QPointF g = e->globalPosition();
      win_->shell().start_drag(id_, win_->window_id(), Point{static_cast<float>(g.x()), static_cast<float>(g.y())});
      pressed_ = true;
    }
    e->accept();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && pressed_) {
      pressed_ = false;
      // A press and release that never became a drag is a click: activate this tab.
      if (!win_->shell().drag_became_active() && rect().contains(e->position().toPoint())) {
        Shell& sh = win_->shell();
        WinState* w = sh.state().win(win_->window_id());
        // The tab may have left this window since the press, in which case index_of is empty and
        // nothing happens. A click on the tab already active causes no notification.
        if (w && w->index_of(id_) && *w->index_of(id_) != w->active) {
          sh.state().set_active(win_->window_id(), id_);
          sh.notify();
        }
      }
    }
  }
  void contextMenuEvent(QContextMenuEvent* e) override {
    QMenu menu(this);
    BrowserWindow* win = win_;
    // The handlers capture copies of the window pointer and tab id, so they need nothing from the
    // chip itself.
    const TabId id = id_;
    menu.addAction(QString::fromStdString(win_->shell().chrome("menu_rename", "\u91cd\u547d\u540d")),
                   [win, id] { win->start_rename(id); })
        ->setObjectName("menu_rename");
    menu.addAction(QString::fromStdString(win_->shell().chrome("menu_popout", "\u5f39\u51fa\u7a97\u53e3")),
                   [win, id] { win->pop_out(id); })
        ->setObjectName("menu_popout");
    menu.addSeparator();
    // Acts on the whole window with all its tabs, unlike the chip's close button, which closes one
    // tab.
    menu.addAction(QString::fromStdString(win_->shell().chrome("menu_close", "\u5173\u95ed\u7a97\u53e3")),
                   [win] { win->close_window(); })
        ->setObjectName("menu_close");
    menu.exec(e->globalPos());
  }

 private:
  BrowserWindow* win_;
  TabId id_;
  bool active_;
  // Title, marker and icon are copies taken at construction; a later change in the state does not
  // reach an existing chip.
  std::string title_;
  char marker_;
  std::optional<TabIcon> icon_;
  RoundIconButton* close_;
  // Set by a left press on this chip, so a release without one never activates the tab.
  bool pressed_ = false;
};

// Paints the insertion bar of a drag over this strip, and records the strip's bounds.
class StripOverlay : public QWidget {
 public:
  explicit StripOverlay(BrowserWindow* win, QWidget* parent) : QWidget(parent), win_(win) {
    // The overlay must not take mouse events, or the chips beneath it would get no clicks or
    // drags.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setAttribute(Qt::WA_NoSystemBackground, true);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    AppState& st = win_->shell().state();
    WinState* w = st.win(win_->window_id());
    if (w == nullptr) return;
    // Recorded before the hint check, since the strip's bounds are needed to find a drop target
    // before any hint exists.
    w->strip_bounds = global_rect(parentWidget());
    // One hint is shared by all windows; only the strip of the window it names draws the bar.
    if (!st.drop_hint || st.drop_hint->window != w->id) return;
    if (auto bar = drop_marker(*w, st.drop_hint->index)) {
      QPainter p(this);
      // drop_marker answers in screen coordinates, while the painter works in the overlay's own.
      const QPoint local = mapFromGlobal(QPoint(static_cast<int>(bar->x), static_cast<int>(bar->y)));
      p.fillRect(QRectF(local.x(), local.y(), bar->width, bar->height), to_qcolor(win_->shell().palette().accent));
    }
  }

 private:
  BrowserWindow* win_;
};

}  // namespace ui_tab_popout
