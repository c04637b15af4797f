/*
 * Turns the list of notices held by the toast state into cards stacked at the bottom right of a
 * parent widget. A process-wide manager passes the current time to that state, stores extras by
 * toast id and emits changed after an edit; each viewport answers by rebuilding its cards from the
 * whole list. A timer runs while the list has entries, to expire open toasts and drop closed ones.
 * Hover travels the other way, from viewport to manager, and pauses the countdowns for all
 * viewports at once. Cards are matched between rebuilds by object name, so that name is their
 * identity.
 */
#include <atomic>
#include <set>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <ui_baseui/icon.hpp>
#include <ui_baseui/toast.hpp>

#include "toast_fade.hpp"

namespace ui_baseui {

namespace {

// Every toast's close button shows one icon object per colour: drawn once, and what Qt makes
// of it for a paint is cached under that one pixmap's key. A fresh pixmap for each toast left a
// new key in Qt's pixmap cache each time, which Qt 6.4's cache never forgets.
QIcon close_icon(const QColor& colour, double dpr) {
  static QHash<QPair<QRgb, qint64>, QIcon> icons;  // GUI thread only
  // The ratio is rounded to thousandths, so 1.25 becomes 1250 and lookups compare whole numbers
  // instead of doubles.
  const QPair<QRgb, qint64> key{colour.rgba(), qRound64(dpr * 1000)};
  if (const auto it = icons.constFind(key); it != icons.cend()) return *it;
  if (icons.size() >= 16) icons.clear();  // a skin brings one colour; more is a long session's changes
  return *icons.insert(key, QIcon(icon_pixmap("x", colour, 14, dpr)));
}

}  // namespace

ToastManager& ToastManager::global() {
  static ToastManager* manager = new ToastManager();  // lives to the end of the process
  return *manager;
}

// Adding with the id of an open toast updates it, and the extras follow the new call: an update
// without extras drops an earlier action button. The extras are stored before the signal, because
// a rebuild reads them while it makes the new card.
std::string ToastManager::add_with(const ToastSpec& desc, ToastExtras extras) {
  std::string id = state_.add(desc, now());
  if (extras.empty())
    extras_.erase(id);
  else
    extras_[id] = std::move(extras);
  ensure_ticker();
  emit changed();
  return id;
}

// This only marks the toast as closing. The ticker must be running afterwards, since a later tick
// takes the entry off the list.
void ToastManager::close(const std::string& id) {
  state_.close(id, now());
  ensure_ticker();
  emit changed();
}

// The next hover report replaces this setting, because the state then derives the pause from its
// hovered areas alone.
void ToastManager::set_paused(bool paused) {
  state_.set_paused(paused, now());
  emit changed();
}

void ToastManager::set_area_hovered(std::uint64_t area, bool hovered) {
  state_.set_hovered(area, hovered, now());
  emit changed();
}

// The result is null for a toast without extras. Otherwise it points into the map, so don't hold
// it across calls that may erase the entry.
const ToastExtras* ToastManager::extras(const std::string& id) const {
  auto it = extras_.find(id);
  return it == extras_.end() ? nullptr : &it->second;
}

// Safe to call on each edit: ticking_ makes repeated calls do nothing, and the timer is created
// once, then stopped and started again as the list empties and fills.
void ToastManager::ensure_ticker() {
  if (ticking_) return;
  ticking_ = true;
  if (timer_ == nullptr) {
    timer_ = new QTimer(this);
    timer_->setInterval(static_cast<int>(kTickPeriod.count()));
    connect(timer_, &QTimer::timeout, this, &ToastManager::tick_now);
  }
  timer_->start();
}

void ToastManager::tick_now() {
  TickOutcome o = state_.tick(now());
  for (const auto& id : o.removed) extras_.erase(id);
  if (o.changed) emit changed();
  // The check follows the signal on purpose of order: a slot that adds a toast finds ticking_
  // still true, and the list is then no longer empty, so the timer keeps running.
  if (state_.toasts.empty() && ticking_) {
    ticking_ = false;
    if (timer_) timer_->stop();
  }
}

namespace {

// Gives each viewport its own id, so that the pointer leaving one viewport does not release the
// hover held by another.
std::atomic<std::uint64_t> next_area{1};

const char* kind_icon(ToastKind k) {
  switch (k) {
    case ToastKind::Success: return "circle-check";
    case ToastKind::Warning: return "triangle-alert";
    case ToastKind::Error: return "circle-x";
    case ToastKind::Loading: return "loader-circle";
    case ToastKind::Info:
    default: return "info";
  }
}

QColor kind_colour(ToastKind k, const ToastPalette& p) {
  switch (k) {
    case ToastKind::Success: return p.success;
    case ToastKind::Warning: return p.warning;
    case ToastKind::Error: return p.error;
    case ToastKind::Loading: return p.muted;
    case ToastKind::Info:
    default: return p.info;
  }
}

// One notice card: rounded box with icon, title, message, optional action and close button.
class ToastCard : public QWidget {
 public:
  // Builds the card from one snapshot of the toast and never updates it. Caller content replaces
  // the icon, texts and action button together, but the close button is added in both cases.
  ToastCard(const Toast& t, const ToastPalette& pal, const ToastExtras* extras, QWidget* parent)
      : QWidget(parent), palette_(pal) {
    // rebuild() finds the card by this name. An update raises the version, so toast-3-1 is looked
    // up as toast-3-2, is not found, and a fresh card replaces the old one.
    setObjectName(QString("toast-%1-%2").arg(t.seq).arg(t.version));
    setAttribute(Qt::WA_StyledBackground, false);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(8);
    row->setAlignment(Qt::AlignTop);
    auto* body = new QWidget(this);
    auto* body_row = new QHBoxLayout(body);
    body_row->setContentsMargins(0, 0, 0, 0);
    body_row->setSpacing(8);
    body_row->setAlignment(Qt::AlignTop);
    if (extras && extras->content) {
      body_row->addWidget(extras->content(body), 1);
    } else {
      auto* icon = new QLabel(body);
      icon->setPixmap(icon_pixmap(kind_icon(t.kind), kind_colour(t.kind, pal), 16, devicePixelRatioF()));
      // The 2 px of extra height hold the top margin, which lowers the 16 px icon without cutting
      // it.
      icon->setFixedSize(16, 18);
      icon->setContentsMargins(0, 2, 0, 0);
      icon->setAlignment(Qt::AlignTop);
      body_row->addWidget(icon, 0, Qt::AlignTop);
      auto* texts = new QVBoxLayout();
      texts->setSpacing(4);
      auto* title = new QLabel(QString::fromStdString(t.title), body);
      title->setObjectName("toast-title");
      // Plain text shows any markup in a title as typed instead of interpreting it.
      title->setTextFormat(Qt::PlainText);
      title->setWordWrap(true);
      QFont tf = title->font();
      tf.setPixelSize(14);
      tf.setWeight(QFont::Medium);
      title->setFont(tf);
      title->setStyleSheet(QString("color:%1").arg(pal.text.name(QColor::HexArgb)));
      // Limits the title to two lines; with a line spacing of 17 px the limit is 36 px and further
      // lines are cut off.
      title->setMaximumHeight(QFontMetrics(tf).lineSpacing() * 2 + 2);
      texts->addWidget(title);
      if (t.message) {
        auto* msg = new QLabel(QString::fromStdString(*t.message), body);
        msg->setObjectName("toast-message");
        msg->setTextFormat(Qt::PlainText);
        msg->setWordWrap(true);
        QFont mf = msg->font();
        mf.setPixelSize(12);
        msg->setFont(mf);
        msg->setStyleSheet(QString("color:%1").arg(pal.muted.name(QColor::HexArgb)));
        msg->setMaximumHeight(QFontMetrics(mf).lineSpacing() * 3 + 2);
        texts->addWidget(msg);
      }
      if (extras && extras->action) {
        auto* btn = new QPushButton(extras->action->label, body);
        btn->setObjectName("toast-action");
        btn->setCursor(Qt::PointingHandCursor);
        btn->setStyleSheet(QString("QPushButton{margin-top:4px;padding:2px 8px;border-radius:4px;border:1px solid %1;"
                                   "color:%2;font-size:12px;background:transparent}")
                               .arg(pal.border.name(QColor::HexArgb), pal.text.name(QColor::HexArgb)));
        // The callback is copied because the button can be pressed long after the extras pointer
        // has stopped being valid.
        auto cb = extras->action->on_click;
        QObject::connect(btn, &QPushButton::pressed, btn, [cb] {
          if (cb) cb();
        });
        texts->addWidget(btn, 0, Qt::AlignLeft);
      }
      body_row->addLayout(texts, 1);
    }
    row->addWidget(body, 1);
    auto* close = new QToolButton(this);
    close->setObjectName(QString("toast-close-%1").arg(t.seq));
    close->setCursor(Qt::PointingHandCursor);
    close->setAutoRaise(true);
    close->setIcon(close_icon(pal.muted, devicePixelRatioF()));
    close->setIconSize(QSize(14, 14));
    close->setStyleSheet("QToolButton{border:none;border-radius:4px;padding:2px}");
    // The id is copied too: t refers to an element of a list local to rebuild(), which is gone by
    // the time of a click.
    const std::string id = t.id;
    QObject::connect(close, &QToolButton::clicked, close, [id] { ToastManager::global().close(id); });
    row->addWidget(close, 0, Qt::AlignTop);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath path;
    // A 1 px pen is centred on its path, so the half pixel inset keeps the border inside the
    // widget: at 360 px wide the path runs from 0.5 to 359.5.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.fillPath(path, palette_.background);
    p.setPen(QPen(palette_.border, 1));
    p.drawPath(path);
  }

 private:
  ToastPalette palette_;
};

}  // namespace

// The filter on the parent lets the viewport follow its resizes. The direct rebuild at the end
// shows toasts that were added before this viewport existed.
ToastViewport::ToastViewport(std::function<ToastPalette()> palette, QWidget* parent)
    : QWidget(parent), palette_(std::move(palette)), area_(next_area++) {
  setObjectName("ui-baseui-toast-viewport");
  setAttribute(Qt::WA_NoSystemBackground, true);
  setAttribute(Qt::WA_TranslucentBackground, true);
  if (parent) parent->installEventFilter(this);
  connect(&ToastManager::global(), &ToastManager::changed, this, &ToastViewport::rebuild);
  rebuild();
}

ToastViewport::~ToastViewport() {
  // Releasing the hover announces a change; this viewport is half destroyed and must not
  // rebuild on it, so it stops listening first.
  disconnect(&ToastManager::global(), nullptr, this, nullptr);
  // A window closed while the pointer was over its toasts never sees the pointer leave.
  ToastManager::global().set_area_hovered(area_, false);
}

bool ToastViewport::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) place();
  return QWidget::eventFilter(watched, event);
}

void ToastViewport::enterEvent(QEnterEvent* event) {
  ToastManager::global().set_area_hovered(area_, true);
  QWidget::enterEvent(event);
}

void ToastViewport::leaveEvent(QEvent* event) {
  ToastManager::global().set_area_hovered(area_, false);
  QWidget::leaveEvent(event);
}

// A viewport hidden under the pointer must not keep its area in the hover set, or the countdowns
// could stay paused. When nothing is paused there is no hold to release, and the check avoids a
// needless rebuild.
void ToastViewport::hideEvent(QHideEvent* event) {
  if (ToastManager::global().state().paused()) ToastManager::global().set_area_hovered(area_, false);
  QWidget::hideEvent(event);
}

// Keeps a 16 px gap to the parent's right and bottom edges: a 360 by 100 viewport in a 1000 by 700
// parent goes to (624, 584). Raising it keeps the toasts above sibling widgets.
void ToastViewport::place() {
  if (QWidget* p = parentWidget()) move(p->width() - width() - 16, p->height() - height() - 16);
  raise();
}

// Works in three passes: match or create a card for each toast that is not hidden, discard the
// cards left unmatched, then lay out the rest from top to bottom. The list runs from newest to
// oldest, so the oldest shown toast ends up lowest and in front.
void ToastViewport::rebuild() {
  const ToastPalette pal = palette_ ? palette_() : ToastPalette{};
  const ToastManager& m = ToastManager::global();
  const bool paused = m.state().paused();
  const std::vector<Toast> list = m.state().toasts;
  const auto depth = toast_depths(list);
  // Keep cards whose element id is unchanged so their fade does not replay.
  std::map<QString, QWidget*> old;
  for (QWidget* c : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) old[c->objectName()] = c;
  // A new palette (a skin change) recolours the cards at once, without replaying their fade.
  std::set<QString> recolour;
  if (last_palette_ && !(*last_palette_ == pal)) {
    for (auto& [k, c] : old) {
      recolour.insert(k);
      c->hide();
      c->setParent(nullptr);
      c->deleteLater();
    }
    old.clear();
  }
  last_palette_ = pal;
  struct Placed {
    QWidget* card;
    double opacity;
    int inset;
    bool overlap;
  };
  std::vector<Placed> placed;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Toast& t = list[i];
    if (t.hidden) continue;
    const QString key = QString("toast-%1-%2").arg(t.seq).arg(t.version);
    QWidget* card = nullptr;
    if (auto it = old.find(key); it != old.end()) {
      card = it->second;
      old.erase(it);
    } else {
      const ToastExtras* extras = m.extras(t.id);
      card = new ToastCard(t, pal, extras, this);
      auto* effect = new toast_fade::KeptFade(card, !(extras && extras->content));
      effect->setOpacity(0);
      card->setGraphicsEffect(effect);
      auto* fade = new QVariantAnimation(card);
      fade->setObjectName("toast-enter-" + QString::number(t.seq) + "-" + QString::number(t.version));
      fade->setStartValue(0.0);
      fade->setEndValue(1.0);
      fade->setDuration(160);
      // Each step reads the target again, so a rebuild may change a card's depth in the middle of
      // its fade: halfway through, at a target of 0.75, the opacity is 0.375.
      QObject::connect(fade, &QVariantAnimation::valueChanged, card, [card](const QVariant& v) {
        card->setProperty("fade", v.toDouble());
        auto* e = static_cast<QGraphicsOpacityEffect*>(card->graphicsEffect());
        e->setOpacity(card->property("target").toDouble() * v.toDouble());
      });
      card->setProperty("fade", 0.0);
      // A recoloured card replaces one already on screen, so it starts fully faded in. Its
      // animation never starts, so DeleteWhenStopped would not free it before the card goes.
      if (recolour.contains(key)) {
        card->setProperty("fade", 1.0);
        delete fade;
      } else {
        // The effect must already be on the card, because a step dereferences it. A step that
        // arrives before the target is set reads 0 and leaves the card clear.
        fade->start(QAbstractAnimation::DeleteWhenStopped);
      }
    }
    const std::size_t d = depth[i];
    double target = 1.0;
    int inset = 0;
    bool overlap = false;
    // A closing card turns clear at once but keeps its full place until its entry is removed. If
    // its entry fade is still running, each step multiplies by the target of 0.
    if (t.closing) {
      target = 0.0;
      card->setProperty("fade", 1.0);
    } else if (d > 0 && !paused) {
      // Depth 2 gives an opacity of 0.5 and an inset of 12, so a card 336 px wide; from depth 4 on
      // the opacity stays at 0. While paused this branch is skipped, and the stack spreads out at
      // full width.
      target = std::max(1.0 - 0.25 * static_cast<double>(d), 0.0);
      inset = 6 * static_cast<int>(d);
      overlap = true;
    }
    card->setProperty("target", target);
    static_cast<QGraphicsOpacityEffect*>(card->graphicsEffect())
        ->setOpacity(target * card->property("fade").toDouble());
    placed.push_back({card, target, inset, overlap});
  }
  for (auto& [k, w] : old) {
    // Detaching keeps another rebuild from finding this card before the event loop deletes it.
    // Deletion has to wait because rebuild() may be running inside a signal of the card's own
    // button, for instance when its action updates the toast.
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
  }
  if (placed.empty()) {
    hide();
    return;
  }
  const int width = 360;
  // Collapsed, an 80 px card moves the next one down by 16 px and a 60 px card by 8 px, as min(64,
  // 52) is taken off. While paused, an 80 px card moves it by 88 px.
  int y = 0, bottom = 1;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    QWidget* c = placed[i].card;
    const int w = width - 2 * placed[i].inset;
    // Wrapped labels make the height depend on the width, so an inset card is measured at its own
    // narrower width.
    const int h = c->layout()->hasHeightForWidth() ? c->layout()->heightForWidth(w) : c->sizeHint().height();
    c->setGeometry(placed[i].inset, y, w, h);
    c->show();
    c->raise();  // later, lower notices are drawn over earlier ones
    // The last card need not reach lowest: a collapsed 100 px card at 0 puts the next at 36, and a
    // 40 px card there ends at 76, so the bottom stays 100.
    bottom = std::max(bottom, y + h);
    // The collapsed stack overlaps each card by 64 px with the next; short cards still show
    // an 8 px edge.
    if (i + 1 < placed.size()) y += placed[i].overlap ? h - std::min(64, std::max(h - 8, 0)) : h + (paused ? 8 : 0);
  }
  // place() works from the viewport's current size, so the size has to be set first.
  setFixedSize(width, bottom);
  place();
  show();
}

}  // namespace ui_baseui
