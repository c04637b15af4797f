#include <array>
#include <unordered_map>
#include <utility>
#include <vector>
#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QPropertyAnimation>
#include <QRegion>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <ui_baseui/colour.hpp>
#include <ui_baseui/drop_shadow.hpp>
#include <ui_baseui/icon.hpp>
#include <ui_floating/widgets.hpp>
#include <ui_noodle/paint.hpp>
#include <ui_noodle/strategy.hpp>

namespace ui_floating {

using ui_baseui::hsla_of;
using ui_baseui::to_qcolor;

CanvasTheme canvas_theme_from(const std::array<QColor, 12>& c, bool shadow) {
  CanvasTheme t;
  Hsla* fields[] = {&t.canvas_bg,   &t.panel_bg,        &t.title_bg, &t.border,  &t.title_text, &t.icon,
                    &t.close_hover, &t.button_hover_bg, &t.group_1,  &t.group_2, &t.group_3,    &t.group_other};
  for (std::size_t i = 0; i < 12; ++i) *fields[i] = hsla_of(c[i]);
  t.shadow = shadow;
  return t;
}

namespace {

struct ViewBox {
  QPointer<QWidget> widget;
  ~ViewBox() {
    if (widget) widget->deleteLater();
  }
};

Hsla lighter(Hsla c) {
  c.l = std::min(c.l + 0.12f, 1.0f);
  return c;
}

Point to_point(QPointF p) { return Point{static_cast<float>(p.x()), static_cast<float>(p.y())}; }

// A 18 x 18 title-bar button: icon in `icon` colour, hover background and hover colour.
class IconButton : public QAbstractButton {
 public:
  IconButton(QString id, std::string icon, QWidget* parent) : QAbstractButton(parent), icon_(std::move(icon)) {
    setObjectName(id);
    setFixedSize(18, 18);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover, true);
  }
  QColor colour, hover_colour, hover_bg;
  double angle = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const bool hovered = underMouse();
    if (hovered) {
      QPainterPath path;
      path.addRoundedRect(QRectF(rect()), 6, 6);
      p.fillPath(path, hover_bg);
    }
    const QPixmap pm = icon(hovered ? hover_colour : colour, devicePixelRatioF());
    p.translate(9, 9);
    p.rotate(angle);
    p.drawPixmap(QPointF(-7, -7), pm);
  }
  void mousePressEvent(QMouseEvent* e) override {
    QAbstractButton::mousePressEvent(e);
    e->accept();  // never reaches the title bar: no move starts
  }

 private:
  // Every frame has the same few icons in the same few colours: each is drawn from its SVG
  // once and then taken from the pixmap cache.
  QPixmap icon(const QColor& c, double dpr) const {
    const QString key = QStringLiteral("ui_floating/icon/%1/%2/%3")
                            .arg(QString::fromStdString(icon_))
                            .arg(c.rgba(), 8, 16, QLatin1Char('0'))
                            .arg(dpr);
    QPixmap pm;
    if (QPixmapCache::find(key, &pm)) return pm;
    pm = ui_baseui::icon_pixmap(icon_, c, 14, dpr);
    QPixmapCache::insert(key, pm);
    return pm;
  }
  std::string icon_;
};

// The panels' drop shadow: black at 34 %, 8 px down, 12 px blur. It is the look of Qt's
// drop-shadow effect (24 px blur radius, 8 px down, black at 90 of 255) that panels used to
// carry, within a few levels (a test holds it there). That effect rendered the whole panel
// again and blurred it at every repaint of anything inside it: with a busy window's live books
// and trades it took most of the UI thread. The shadow is now drawn by a widget of its own from
// one small tile blurred once per template size, and a content update repaints only the
// rectangle that changed.
constexpr std::array<ui_baseui::ShadowLayer, 1> kPanelShadow{{{0, 8, 12, 0, 0.34F}}};
constexpr double kPanelRadius = 8;
// The side of the square at each of a frame's corners that its rounded outline lies in.
constexpr int kCornerSquare = static_cast<int>(kPanelRadius) + 2;

// Where a panel frame of `size` is painted as flat fills, clear of the rounded corners: its
// background and, on the outermost pixel ring, the border's colour (the two arms of a cross).
// A content update repaints the frame in the view's rectangle: there the frame fills flat, and
// the shadow and the canvas under it, which the opaque frame hides, are not drawn at all.
QRegion frame_plain_part(QSize size) {
  const QRect r(QPoint(0, 0), size);
  const int corner = kCornerSquare;
  QRegion out;
  for (const QRect& arm : {r.adjusted(0, corner, 0, -corner), r.adjusted(corner, 0, -corner, 0)})
    if (arm.isValid()) out += arm;
  return out;
}

}  // namespace

// The shadow under one panel: a sibling of the frame, just below it in the stacking order, as
// large as the frame grown by the shadow's reach. It takes no pointer events.
class PanelShadow : public QWidget {
 public:
  explicit PanelShadow(QWidget* canvas) : QWidget(canvas) {
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setAttribute(Qt::WA_NoSystemBackground, true);
    setFocusPolicy(Qt::NoFocus);
  }
  // Follows a frame at `frame` (canvas coordinates); `opaque`: the frame paints its inside
  // opaque, so the shadow's middle under it is not drawn.
  void follow(const QRect& frame, bool opaque) {
    box_ = frame.size();
    opaque_ = opaque;
    const QRect g = frame.marginsAdded(ui_baseui::shadow_reach(kPanelShadow));
    if (geometry() != g) setGeometry(g);
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    if (box_.isEmpty()) return;
    const QMargins reach = ui_baseui::shadow_reach(kPanelShadow);
    // What the frame above leaves to be seen of the repainted part.
    const QRegion seen =
        opaque_ ? e->region().subtracted(frame_plain_part(box_).translated(reach.left(), reach.top())) : e->region();
    if (seen.isEmpty()) return;
    const double dpr = devicePixelRatioF();
    const QSize template_box = ui_baseui::shadow_template_box(box_, kPanelRadius, kPanelShadow, dpr);
    if (tile_.image.isNull() || template_box != template_box_ || dpr != tile_dpr_) {
      tile_ = ui_baseui::shadow_tile(template_box, kPanelRadius, kPanelShadow, dpr);
      template_box_ = template_box;
      tile_dpr_ = dpr;
    }
    QPainter p(this);
    const QSize size = ui_baseui::shadow_device_size(box_, kPanelShadow, dpr);
    // One plain clip rectangle at a time: a clip region would send the image drawing down the
    // painter's slow path.
    for (const QRect& r : seen) {
      p.setClipRect(r);
      p.setWorldTransform(QTransform::fromScale(1 / dpr, 1 / dpr));
      ui_baseui::draw_shadow_tile(p, tile_, size, QPoint(0, 0), opaque_);
      p.resetTransform();
    }
  }

 private:
  QSize box_;
  bool opaque_ = false;
  ui_baseui::ShadowTile tile_;
  QSize template_box_;
  double tile_dpr_ = 0;
};

// Just under each frame, above its shadow: a widget that draws nothing and that Qt counts as
// opaque over the frame's plain part (its mask). A frame is see-through at its rounded corners,
// so Qt took it for see-through as a whole and, for every update inside a panel, repainted what
// lies below it there: its shadow, the panels and shadows beneath, the canvas, all hidden again
// by the frame's opaque fill, and a panel lying wholly under others painted all of itself for
// every update of its own. With the plate below, the update stops at the frame (the busy
// window's bench: 17 % of one core before, under 9 % with it). It is shown only while the
// frame paints every pixel of its plain part with opaque colour itself (never during the
// fade-in), so what the plate leaves in the window's buffer is always painted over in the same
// pass.
class PanelPlate : public QWidget {
 public:
  explicit PanelPlate(QWidget* canvas) : QWidget(canvas) {
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setFocusPolicy(Qt::NoFocus);
  }
  void follow(const QRect& frame) {
    if (frame.size() != masked_for_) {
      masked_for_ = frame.size();
      setMask(frame_plain_part(frame.size()));
    }
    if (geometry() != frame) setGeometry(frame);
  }

 protected:
  void paintEvent(QPaintEvent*) override {}

 private:
  QSize masked_for_{-1, -1};
};

// The frame of one panel.
class PanelFrame : public QWidget {
 public:
  PanelFrame(CanvasWidget* owner, PanelId id);
  ~PanelFrame() override;
  PanelId id() const { return id_; }
  void update_from(const PanelSlot& slot, bool lit);
  void set_view(QWidget* view);
  QWidget* view() const { return view_; }
  // Whether its drawing covers its plain part (frame_plain_part) with opaque colour, hiding
  // whatever lies below: not while it fades in.
  bool paints_plain_part() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  friend class CanvasWidget;
  // Shows the shadow when the theme asks for one, once the fade-in is over, and the plate while
  // the frame paints its plain part, and keeps both under the frame.
  void place_under();
  // Its background and border colours are opaque: its inside hides whatever lies below.
  bool colours_opaque() const { return panel_bg_.alpha() == 255 && border_.alpha() == 255; }
  // Its colours are opaque and it is larger than its four corner squares: it is painted as flat
  // fills away from the corners.
  bool flat_is_opaque() const;
  class TitleBar;
  class Badge;
  class Handle;
  CanvasWidget* owner_;
  PanelId id_;
  QWidget* title_bar_ = nullptr;
  QWidget* badge_ = nullptr;
  IconButton* refresh_ = nullptr;
  IconButton* settings_ = nullptr;
  IconButton* close_ = nullptr;
  QLabel* title_ = nullptr;
  QWidget* content_ = nullptr;
  QPointer<QWidget> view_;
  std::vector<QWidget*> handles_;
  QColor border_, panel_bg_, title_bg_;
  QSize placed_for_{-1, -1};  // the frame size the resize handles were placed for
  QTimer* spin_ = nullptr;
  bool faded_ = false;
  bool shadow_ready_ = false;  // the fade-in (if any) is over
  QPointer<PanelShadow> shadow_;
  QPointer<PanelPlate> plate_;
};

class PanelFrame::TitleBar : public QWidget {
 public:
  TitleBar(PanelFrame* frame) : QWidget(frame), frame_(frame) {
    setObjectName(QString("drag-bar-%1").arg(frame->id()));
    setFixedHeight(34);
    setCursor(Qt::ClosedHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), frame_->title_bg_);
    p.fillRect(QRect(0, height() - 1, width(), 1), frame_->border_);
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    Canvas& c = frame_->owner_->canvas();
    const QPointF p = frame_->owner_->mapFromGlobal(e->globalPosition());
    c.start_move(frame_->id(), to_point(p));
    e->accept();
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    // The first press of the pair started a move; a double click fills instead.
    Canvas& c = frame_->owner_->canvas();
    c.release();
    c.fill_available_space(frame_->id());
    e->accept();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    Canvas& c = frame_->owner_->canvas();
    if (c.moving()) c.on_drag_move(*c.moving(), to_point(frame_->owner_->mapFromGlobal(e->globalPosition())));
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) frame_->owner_->canvas().release();
  }

 private:
  PanelFrame* frame_;
};

class PanelFrame::Badge : public QWidget {
 public:
  Badge(PanelFrame* frame) : QWidget(frame), frame_(frame) {
    setObjectName(QString("grp-%1").arg(frame->id()));
    setFixedSize(16, 16);
    setCursor(Qt::ArrowCursor);
    setAttribute(Qt::WA_Hover, true);
  }
  std::uint8_t group = 0;
  QColor shown;  // the group colour last set, so an unchanged badge is not repainted

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const CanvasTheme& t = frame_->owner_->canvas().theme();
    Hsla c = group_colour(t, group);
    if (underMouse()) c = lighter(c);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 3, 3);
    p.fillPath(path, to_qcolor(c));
    QFont f = font();
    f.setPixelSize(9);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor::fromHslF(0, 0, 1, 0.95));
    p.drawText(rect(), Qt::AlignCenter, group_label(group));
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    frame_->owner_->canvas().start_link_drag(frame_->id(),
                                             to_point(frame_->owner_->mapFromGlobal(e->globalPosition())));
    e->accept();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    frame_->owner_->canvas().link_drag_move(to_point(frame_->owner_->mapFromGlobal(e->globalPosition())));
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    Canvas& c = frame_->owner_->canvas();
    const bool click = c.link_state() != LinkState::Active && rect().contains(e->position().toPoint());
    c.release();
    // A press and release without a drag in between is a click: the group menu.
    if (click) c.toggle_menu(frame_->id());
  }

 private:
  PanelFrame* frame_;
};

class PanelFrame::Handle : public QWidget {
 public:
  Handle(PanelFrame* frame, ResizeEdge edge) : QWidget(frame), frame_(frame), edge_(edge) {
    setObjectName(QString("edge-%1-%2").arg(edge_name(edge)).arg(frame->id()));
    switch (edge) {
      case ResizeEdge::Top:
      case ResizeEdge::Bottom: setCursor(Qt::SizeVerCursor); break;
      case ResizeEdge::Left:
      case ResizeEdge::Right: setCursor(Qt::SizeHorCursor); break;
      case ResizeEdge::TopLeft:
      case ResizeEdge::BottomRight: setCursor(Qt::SizeFDiagCursor); break;
      default: setCursor(Qt::SizeBDiagCursor); break;
    }
  }
  // Handles sit just inside the frame (a widget cannot reach past its parent's edge). They
  // are the frame's last children, so they stay above its title bar and content.
  void place(int w, int h) {
    switch (edge_) {
      case ResizeEdge::Top: setGeometry(10, 0, std::max(w - 20, 0), 4); break;
      case ResizeEdge::Bottom: setGeometry(10, h - 4, std::max(w - 20, 0), 4); break;
      case ResizeEdge::Left: setGeometry(0, 10, 4, std::max(h - 20, 0)); break;
      case ResizeEdge::Right: setGeometry(w - 4, 10, 4, std::max(h - 20, 0)); break;
      case ResizeEdge::TopLeft: setGeometry(0, 0, 6, 6); break;
      case ResizeEdge::TopRight: setGeometry(w - 6, 0, 6, 6); break;
      case ResizeEdge::BottomLeft: setGeometry(0, h - 6, 6, 6); break;
      case ResizeEdge::BottomRight: setGeometry(w - 6, h - 6, 6, 6); break;
    }
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    frame_->owner_->canvas().start_resize(frame_->id(), edge_,
                                          to_point(frame_->owner_->mapFromGlobal(e->globalPosition())));
    e->accept();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    Canvas& c = frame_->owner_->canvas();
    if (c.resizing()) c.on_resize_move(*c.resizing(), to_point(frame_->owner_->mapFromGlobal(e->globalPosition())));
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) frame_->owner_->canvas().release();
  }

 private:
  PanelFrame* frame_;
  ResizeEdge edge_;
};

PanelFrame::PanelFrame(CanvasWidget* owner, PanelId id) : QWidget(owner), owner_(owner), id_(id) {
  // Made first, so that it stands below the frame.
  shadow_ = new PanelShadow(owner);
  shadow_->setObjectName(QString("shadow-%1").arg(id));
  shadow_->hide();
  shadow_->stackUnder(this);
  plate_ = new PanelPlate(owner);
  plate_->setObjectName(QString("plate-%1").arg(id));
  plate_->hide();
  plate_->stackUnder(this);
  setObjectName(QString("panel-%1").arg(id));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(1, 1, 1, 1);
  col->setSpacing(0);
  title_bar_ = new TitleBar(this);
  auto* row = new QHBoxLayout(title_bar_);
  row->setContentsMargins(12, 0, 12, 0);
  row->setSpacing(6);
  badge_ = new Badge(this);
  badge_->setParent(title_bar_);
  refresh_ = new IconButton(QString("refresh-%1").arg(id), "loader-circle", title_bar_);
  title_ = new QLabel(title_bar_);
  title_->setTextFormat(Qt::PlainText);
  QFont tf = title_->font();
  tf.setPixelSize(14);
  title_->setFont(tf);
  row->addWidget(badge_);
  row->addWidget(refresh_);
  row->addWidget(title_);
  row->addStretch(1);
  settings_ = new IconButton(QString("settings-%1").arg(id), "settings", title_bar_);
  close_ = new IconButton(QString("close-%1").arg(id), "close", title_bar_);
  row->addWidget(settings_);
  row->addWidget(close_);
  col->addWidget(title_bar_);
  content_ = new QWidget(this);
  auto* cl = new QVBoxLayout(content_);
  cl->setContentsMargins(0, 0, 0, 0);
  cl->setSpacing(0);
  col->addWidget(content_, 1);
  for (ResizeEdge e : kAllEdges) handles_.push_back(new Handle(this, e));

  QObject::connect(refresh_, &QAbstractButton::clicked, this, [this] { owner_->canvas().press_refresh(id_); });
  QObject::connect(settings_, &QAbstractButton::clicked, this, [this] { owner_->canvas().press_settings(id_); });
  QObject::connect(close_, &QAbstractButton::clicked, this, [this] { owner_->canvas().remove(id_); });
  spin_ = new QTimer(this);
  spin_->setInterval(16);
  QObject::connect(spin_, &QTimer::timeout, this, [this] {
    // One full turn every 800 ms.
    refresh_->angle = static_cast<double>(QDateTime::currentMSecsSinceEpoch() % 800) / 800.0 * 360.0;
    refresh_->update();
  });
}

PanelFrame::~PanelFrame() {
  delete shadow_.data();
  delete plate_.data();
}

void PanelFrame::set_view(QWidget* view) {
  if (view_ == view) return;
  if (view_ && view_->parentWidget() == content_) {
    content_->layout()->removeWidget(view_);
    view_->hide();
    view_->setParent(nullptr);
  }
  view_ = view;
  if (view) {
    view->setParent(content_);
    content_->layout()->addWidget(view);
    view->show();
  }
}

void PanelFrame::update_from(const PanelSlot& s, bool lit) {
  // Called for every frame on every canvas change (and every pointer move of a drag): only
  // what changed is set again and repainted.
  const CanvasTheme& t = owner_->canvas().theme();
  const QColor border = to_qcolor(lit ? group_colour(t, owner_->canvas().link_group()) : t.border);
  const QColor panel_bg = to_qcolor(t.panel_bg);
  const QColor title_bg = to_qcolor(t.title_bg);
  // The frame's own painting and its title bar's use these; repainting the frame repaints both.
  const bool repaint = border != border_ || panel_bg != panel_bg_ || title_bg != title_bg_;
  border_ = border;
  panel_bg_ = panel_bg;
  title_bg_ = title_bg;
  auto* badge = static_cast<Badge*>(badge_);
  const QColor badge_colour = to_qcolor(group_colour(t, s.group));
  if (badge->group != s.group || badge->shown != badge_colour) {
    badge->group = s.group;
    badge->shown = badge_colour;
    badge_->update();
  }
  const QString label = QString::fromStdString(owner_->label_of(s.title));
  if (title_->text() != label) title_->setText(label);
  const QString css = QString("color:%1").arg(to_qcolor(t.title_text).name(QColor::HexArgb));
  if (title_->styleSheet() != css) title_->setStyleSheet(css);
  for (IconButton* b : {refresh_, settings_, close_}) {
    const QColor colour = to_qcolor(t.icon);
    const QColor hover_bg = to_qcolor(t.button_hover_bg);
    const QColor hover_colour = to_qcolor(b == close_ ? t.close_hover : t.title_text);
    if (b->colour == colour && b->hover_bg == hover_bg && b->hover_colour == hover_colour) continue;
    b->colour = colour;
    b->hover_bg = hover_bg;
    b->hover_colour = hover_colour;
    b->update();
  }
  if (settings_->isVisibleTo(this) != s.has_settings) settings_->setVisible(s.has_settings);
  if (close_->isVisibleTo(this) != s.closable) close_->setVisible(s.closable);
  const bool spinning = owner_->canvas().is_refreshing(s.id);
  if (spinning && !spin_->isActive()) spin_->start();
  if (!spinning && spin_->isActive()) {
    spin_->stop();
    refresh_->angle = 0;
    refresh_->update();
  }
  const QRect g(qRound(s.bounds.x), qRound(s.bounds.y), qRound(s.bounds.width), qRound(s.bounds.height));
  if (geometry() != g) setGeometry(g);
  if (g.size() != placed_for_) {
    placed_for_ = g.size();
    for (QWidget* h : handles_) static_cast<Handle*>(h)->place(g.width(), g.height());
  }
  if (!faded_) {
    faded_ = true;
    if (!owner_->canvas().cache_views) {
      // New panels fade in over 160 ms.
      auto* effect = new QGraphicsOpacityEffect(this);
      effect->setOpacity(0);
      setGraphicsEffect(effect);
      auto* anim = new QPropertyAnimation(effect, "opacity", this);
      anim->setDuration(160);
      anim->setStartValue(0.0);
      anim->setEndValue(1.0);
      QObject::connect(anim, &QPropertyAnimation::finished, this, [this] {
        setGraphicsEffect(nullptr);
        shadow_ready_ = true;
        place_under();
      });
      anim->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
      shadow_ready_ = true;
    }
  }
  place_under();
  if (repaint) update();
}

bool PanelFrame::flat_is_opaque() const {
  return colours_opaque() && width() > 2 * kCornerSquare && height() > 2 * kCornerSquare;
}

bool PanelFrame::paints_plain_part() const { return graphicsEffect() == nullptr && flat_is_opaque(); }

void PanelFrame::paintEvent(QPaintEvent* e) {
  // A content update repaints the frame under the view's rectangle. Away from its four rounded
  // corners an opaque frame is flat colour: the background inside, the border's colour on the
  // outermost pixel ring (the outline's fill and its one-pixel stroke give exactly that). Only
  // the corners are drawn as the antialiased outline, clipped to their squares: drawing the
  // whole outline for every update took more than the views' own drawing of a busy window.
  QPainter p(this);
  const int corner = kCornerSquare;
  const int w = width();
  const int h = height();
  // The parts of the repainted rectangles drawn as the outline. (Worked out a rectangle at a
  // time: a region's arithmetic costs microseconds, and a view's update is one rectangle.)
  std::vector<QRect> outline;
  if (flat_is_opaque()) {
    // The frame cut into its four corner squares and, between them, seven flat parts: three of
    // the background, four of the outermost pixel ring in the border's colour. (They cover
    // frame_plain_part, which the canvas and the shadow then leave out.)
    const int mw = w - 2 * corner, mh = h - 2 * corner;
    const std::array<std::pair<QRect, const QColor*>, 7> flat{{{QRect(1, corner, w - 2, mh), &panel_bg_},
                                                               {QRect(corner, 1, mw, corner - 1), &panel_bg_},
                                                               {QRect(corner, h - corner, mw, corner - 1), &panel_bg_},
                                                               {QRect(corner, 0, mw, 1), &border_},
                                                               {QRect(corner, h - 1, mw, 1), &border_},
                                                               {QRect(0, corner, 1, mh), &border_},
                                                               {QRect(w - 1, corner, 1, mh), &border_}}};
    const std::array<QRect, 4> corners{{QRect(0, 0, corner, corner), QRect(w - corner, 0, corner, corner),
                                        QRect(0, h - corner, corner, corner),
                                        QRect(w - corner, h - corner, corner, corner)}};
    for (const QRect& r : e->region()) {
      for (const auto& [part, colour] : flat)
        if (const QRect x = r & part; !x.isEmpty()) p.fillRect(x, *colour);
      for (const QRect& c : corners)
        if (const QRect x = r & c; !x.isEmpty()) outline.push_back(x);
    }
  } else {
    outline.assign(e->region().begin(), e->region().end());
  }
  if (outline.empty()) return;
  p.setRenderHint(QPainter::Antialiasing, true);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kPanelRadius, kPanelRadius);
  // One fill and one stroke of the outline for all of the parts: each pixel is painted once
  // either way, and the outline is stroked once rather than once a part.
  QRegion clip;
  for (const QRect& r : outline) clip += r;
  p.setClipRegion(clip);
  p.fillPath(path, panel_bg_);
  p.setPen(QPen(border_, 1));
  p.drawPath(path);
}

void PanelFrame::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  Canvas& c = owner_->canvas();
  c.close_menu();
  c.bring_to_front(id_);
  c.bring_to_front_at(to_point(mapTo(owner_, e->position())));
  e->accept();
}

// The connector of a link drag, over every panel.
class ConnectorOverlay : public QWidget {
 public:
  explicit ConnectorOverlay(CanvasWidget* owner) : QWidget(owner), owner_(owner) {
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setAttribute(Qt::WA_NoSystemBackground, true);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Canvas& c = owner_->canvas();
    if (c.link_state() != LinkState::Active) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QColor col = to_qcolor(group_colour(c.theme(), c.link_group()));
    const Point a = c.link_anchor(), b = c.link_cursor();
    auto curve = ui_noodle::strategy::route(ui_noodle::strategy::Side::Auto, ui_noodle::strategy::Side::Auto,
                                            {a.x, a.y}, {b.x, b.y}, 80, 0.5f);
    ui_noodle::paint::paint_noodle(p, curve, col, ui_noodle::paint::GlowStyle::classic());
    QColor disc = col;
    disc.setAlphaF(col.alphaF() * 0.1);
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    p.drawEllipse(QPointF(b.x, b.y), 7, 7);
    p.setBrush(col);
    p.drawEllipse(QPointF(b.x, b.y), 3, 3);
  }

 private:
  CanvasWidget* owner_;
};

// The pop-up list of link groups under a panel's title bar.
class GroupMenu : public QWidget {
 public:
  explicit GroupMenu(CanvasWidget* owner) : QWidget(owner), owner_(owner) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 6, 6, 6);
    row->setSpacing(3);
    for (std::uint8_t g : {0, 99, 1, 2, 3}) {
      auto* b = new Option(this, g);
      row->addWidget(b);
    }
    hide();
  }
  void open_for(PanelId id) {
    panel_ = id;
    const PanelSlot* s = owner_->canvas().slot(id);
    current_ = s ? s->group : 99;
    for (auto* o : findChildren<Option*>()) {
      o->setObjectName(QString("gm-%1-%2").arg(id).arg(o->group));
      o->update();
    }
    if (s) move(qRound(s->bounds.x) + 6, qRound(s->bounds.y) + 34);
    adjustSize();
    show();
    raise();
  }
  PanelId panel() const { return panel_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.fillPath(path, QColor::fromHslF(0, 0, 0.15, 0.95));
    p.setPen(QPen(QColor::fromHslF(0, 0, 0.3, 1), 1));
    p.drawPath(path);
  }

 private:
  class Option : public QAbstractButton {
   public:
    Option(GroupMenu* menu, std::uint8_t g) : QAbstractButton(menu), group(g), menu_(menu) {
      setFixedSize(22, 22);
      setCursor(Qt::PointingHandCursor);
      setAttribute(Qt::WA_Hover, true);
      QObject::connect(this, &QAbstractButton::clicked, this,
                       [this] { menu_->owner_->canvas().choose_group(menu_->panel_, group); });
    }
    std::uint8_t group;

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing, true);
      Hsla c = group_colour(menu_->owner_->canvas().theme(), group);
      if (underMouse()) c = lighter(c);
      QPainterPath path;
      path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
      p.fillPath(path, to_qcolor(c));
      if (menu_->current_ == group) {
        p.setPen(QPen(QColor::fromHslF(0, 0, 1, 0.5), 1));
        p.drawPath(path);
      }
      QFont f = font();
      f.setPixelSize(10);
      f.setBold(true);
      p.setFont(f);
      p.setPen(QColor::fromHslF(0, 0, 1, 0.95));
      p.drawText(rect(), Qt::AlignCenter, group_label(group));
    }

   private:
    GroupMenu* menu_;
  };
  CanvasWidget* owner_;
  PanelId panel_ = 0;
  std::uint8_t current_ = 0;
};

void PanelFrame::place_under() {
  const bool frame_shown = isVisibleTo(owner_);
  if (plate_) {
    const bool shown = frame_shown && paints_plain_part();
    if (shown) plate_->follow(geometry());
    if (plate_->isVisibleTo(owner_) != shown) plate_->setVisible(shown);
  }
  if (!shadow_) return;
  const bool shown = shadow_ready_ && owner_->canvas().theme().shadow && frame_shown;
  if (shown) shadow_->follow(geometry(), colours_opaque());
  if (shadow_->isVisibleTo(owner_) != shown) shadow_->setVisible(shown);
}

namespace {
std::optional<DragPanel>& pending_drag() {
  static std::optional<DragPanel> p;
  return p;
}
}  // namespace

ViewHandle wrap_view(QWidget* widget) {
  auto box = std::make_shared<ViewBox>();
  box->widget = widget;
  return box;
}

QWidget* view_widget(const ViewHandle& view) {
  if (!view) return nullptr;
  return static_cast<ViewBox*>(view.get())->widget.data();
}

CanvasWidget::CanvasWidget(CanvasTheme theme, QWidget* parent) : QWidget(parent), canvas_(theme) {
  setObjectName("ui-floating-canvas");
  setAcceptDrops(true);
  canvas_.set_origin({0, 0});
  overlay_ = new ConnectorOverlay(this);
  menu_ = new GroupMenu(this);
  canvas_.on_repaint = [this] { sync(); };
}

CanvasWidget::~CanvasWidget() {
  canvas_.on_repaint = nullptr;
  // Panel views belong to their slots, not to the frames being destroyed with the canvas.
  for (auto& [id, f] : frames_)
    if (f) f->set_view(nullptr);
}

PanelFrame* CanvasWidget::frame(PanelId id) const {
  auto it = frames_.find(id);
  return it == frames_.end() ? nullptr : it->second.data();
}

QWidget* CanvasWidget::panel_view(PanelId id) const {
  const PanelSlot* s = canvas_.slot(id);
  return s ? view_widget(s->view) : nullptr;
}

void CanvasWidget::set_pending_drag_panel(std::optional<DragPanel> payload) { pending_drag() = std::move(payload); }

const char* CanvasWidget::drag_panel_mime() { return "application/x-ui-floating-drag-panel"; }

void CanvasWidget::set_label_resolver(LabelResolver resolver) {
  label_resolver_ = std::move(resolver);
  sync();
}

std::string CanvasWidget::label_of(std::string_view title) const {
  return label_resolver_ ? label_resolver_(title) : std::string(title);
}

void CanvasWidget::hold_sync() {
  if (holds_++ > 0) return;
  updates_held_ = updatesEnabled();
  if (updates_held_) setUpdatesEnabled(false);
}

void CanvasWidget::release_sync() {
  if (holds_ == 0 || --holds_ > 0) return;
  if (sync_pending_) {
    sync_pending_ = false;
    sync();
  }
  // Enabling updates again repaints the whole canvas once.
  if (updates_held_) setUpdatesEnabled(true);
  updates_held_ = false;
}

void CanvasWidget::sync() {
  if (holds_ > 0) {
    sync_pending_ = true;
    return;
  }
  if (syncing_) return;
  syncing_ = true;
  std::map<PanelId, QPointer<PanelFrame>> keep;
  std::vector<PanelFrame*> order;
  for (const auto& s : canvas_.panel_slots()) {
    PanelFrame* f = frame(s.id);
    const bool fresh = f == nullptr;
    if (fresh) f = new PanelFrame(this, s.id);
    f->set_view(view_widget(s.view));
    f->update_from(s, canvas_.link_target_lit(s));
    // A new frame is shown once it has its geometry, so it is laid out and painted once.
    if (fresh) {
      f->show();
      f->place_under();
    }
    order.push_back(f);
    keep[s.id] = f;
  }
  // Stacking order: later slots on top. Frames already in that order keep their place; from the
  // first one out of place on, each is raised in turn (a raise repaints the frame).
  {
    const QObjectList& kids = children();
    std::unordered_map<const QObject*, qsizetype> at;
    at.reserve(static_cast<std::size_t>(kids.size()));
    for (qsizetype i = 0; i < kids.size(); ++i) at.emplace(kids[i], i);
    std::size_t first_out = order.size();
    for (std::size_t i = 1; i < order.size(); ++i)
      if (at[order[i]] < at[order[i - 1]]) {
        first_out = i;
        break;
      }
    for (std::size_t i = first_out; i < order.size(); ++i) {
      if (order[i]->shadow_) order[i]->shadow_->raise();
      if (order[i]->plate_) order[i]->plate_->raise();
      order[i]->raise();
    }
  }
  for (auto& [id, f] : frames_) {
    if (keep.contains(id) || !f) continue;
    f->set_view(nullptr);
    f->hide();
    if (f->shadow_) f->shadow_->hide();
    if (f->plate_) f->plate_->hide();
    f->deleteLater();
  }
  frames_ = std::move(keep);
  if (canvas_.menu_open()) {
    menu_->open_for(canvas_.menu_panel());
  } else {
    menu_->hide();
  }
  overlay_->setGeometry(rect());
  overlay_->raise();
  overlay_->update();
  // An opaque canvas background covers every pixel, so what lies under the canvas (the
  // window's background) is not painted again under each update inside it.
  setAttribute(Qt::WA_OpaquePaintEvent, to_qcolor(canvas_.theme().canvas_bg).alpha() == 255);
  update();
  syncing_ = false;
}

void CanvasWidget::paintEvent(QPaintEvent* e) {
  // A shown frame paints every pixel of its plain part itself, over whatever lies below, so the
  // canvas leaves those parts out: a view's update inside a panel otherwise filled the canvas
  // colour under the whole view, only for the frame to fill it again.
  // (A region's arithmetic costs microseconds: only the frames over the repainted part are
  // taken out, mostly the one panel whose view changed.)
  QRegion bare = e->region();
  const QRect asked = bare.boundingRect();
  for (const auto& [id, f] : frames_)
    if (f && f->geometry().intersects(asked) && f->isVisible() && f->paints_plain_part()) {
      bare -= frame_plain_part(f->size()).translated(f->pos());
      if (bare.isEmpty()) return;
    }
  QPainter p(this);
  const QColor bg = to_qcolor(canvas_.theme().canvas_bg);
  for (const QRect& r : bare) p.fillRect(r, bg);
}

void CanvasWidget::resizeEvent(QResizeEvent*) {
  if (canvas_.update_viewport_size(static_cast<float>(width()), static_cast<float>(height()))) {
    sync();
  } else {
    overlay_->setGeometry(rect());
  }
}

void CanvasWidget::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) canvas_.bring_to_front_at(to_point(e->position()));
}

void CanvasWidget::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) canvas_.release();
}

void CanvasWidget::dragEnterEvent(QDragEnterEvent* e) {
  if (e->mimeData()->hasFormat(drag_panel_mime()) && pending_drag()) e->acceptProposedAction();
}

void CanvasWidget::dragMoveEvent(QDragMoveEvent* e) {
  if (!e->mimeData()->hasFormat(drag_panel_mime())) return;
  canvas_.set_drop_hover(to_point(e->position()));
  e->acceptProposedAction();
}

void CanvasWidget::dropEvent(QDropEvent* e) {
  if (!e->mimeData()->hasFormat(drag_panel_mime()) || !pending_drag()) return;
  canvas_.set_drop_hover(to_point(e->position()));
  DragPanel payload = std::move(*pending_drag());
  pending_drag().reset();
  canvas_.handle_drop_panel(payload);
  e->acceptProposedAction();
}

}  // namespace ui_floating
