/*
 * Shows the state of a shared activity service as a bell button and, on a click, as a popover
 * panel with mute buttons and a history of fills. Changes arrive two ways: the service's observer
 * rebuilds a visible panel and refreshes the bell, and refresh() itself notices states that change
 * merely because time passes. Since the panel is thrown away and built again, the expanded row and
 * the scroll offset live in ui_ and are read back by build_panel. History rows are made on demand
 * at positions computed beforehand, so the heights used by notification_row and build_panel must
 * agree.
 */
#include <limits>
#include <map>
#include <source_location>
#include <tuple>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <quillmarch/address_bar.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/selectable_text.hpp>
#include <quillmarch/smart_money/current_wallet_activity_service.hpp>
#include <quillmarch/top_bar_widgets.hpp>
#include <ui_baseui/icon.hpp>

#include "widget_kit.hpp"

namespace quillmarch::top_bar_view {

namespace ab = address_bar;
namespace sm = smart_money::signal_engine;
namespace st = smart_money::selectable_text;
using kit::qs;

namespace {

// A missing clock or a negative time counts as 0, which keeps the unsigned conversion from turning
// -1 into a huge time that would end every mute.
std::uint64_t now_of(const WidgetDeps& deps) {
  const std::int64_t n = deps.now_ms ? deps.now_ms() : 0;
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

// The deadline itself is already outside the mute: with a deadline of 1000, 999 is muted and 1000
// is not. No deadline means not muted.
bool muted_at(const SmartMoneyBell::Service& s, std::uint64_t now) {
  return s.muted_until_ms && now < *s.muted_until_ms;
}

// The red dot over the bell's corner.
class Dot : public QWidget {
 public:
  explicit Dot(QWidget* parent) : QWidget(parent) {
    setObjectName("smart-money-notifications-dot");
    // Mouse events over the dot go to the bell beneath it, so the corner stays part of the button.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(kit::sidebar_bg(), 1));
    p.setBrush(palette::down());
    // The half-pixel inset leaves room for the 1-px outline, which is centred on the path: in the
    // bell's 7x7 dot the ellipse runs from 0.5 to 6.5 and its ring just reaches the edges without
    // being cut off.
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }
};

// Icons drawn once per name, colour and size: a panel shows the same chevron on every row.
QPixmap cached_icon(const char* name, const QColor& colour, int px) {
  // The colour is part of the key, so after a skin change a new pixmap is drawn instead of the old
  // one being returned. Entries stay for the life of the program, and pixmaps belong to the GUI
  // thread, so call this only from there.
  static std::map<std::tuple<std::string, QRgb, int>, QPixmap> cache;
  auto key = std::tuple{std::string(name), colour.rgba(), px};
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, ui_baseui::icon_pixmap(name, colour, px)).first;
  return it->second;
}

QFrame* hline() {
  auto* line = new QFrame;
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette p = line->palette();
  p.setColor(QPalette::Window, palette::line());
  line->setPalette(p);
  return line;
}

// Selectable text under the row's key; the element name comes from the shared helper so that a
// selection survives a rebuild of the panel.
st::Widget* text_with_key(const std::string& key, const std::string& text, double px, const QColor& colour,
                          bool one_line, bool mono = false, bool bold = false) {
  ui_floating::selectable_text::Options opt;
  opt.select_all = false;
  opt.single_line_elided = one_line;
  QColor accent = palette::chrome_palette().colors[6];
  // Scales the accent's own opacity, so an opaque accent becomes a 28% tint and the selected text
  // stays readable through it.
  accent.setAlphaF(accent.alphaF() * 0.28f);
  opt.highlight = accent;
  auto* w = new st::Widget(qs(text), opt);
  // The source location is this same line for every text, so only the key can tell two texts
  // apart. Keep keys unique within a panel and stable between rebuilds.
  w->setObjectName(qs(st::element_id(std::source_location::current(), key)));
  QFont f = mono ? QFont(QStringLiteral("Binance PLEX")) : w->font();
  // Pixel sizes are whole numbers, so adding 0.5 before the cast rounds to the nearest: 10.5
  // becomes 11 and 10 stays 10.
  f.setPixelSize(static_cast<int>(px + 0.5));
  if (bold) f.setWeight(QFont::DemiBold);
  w->setFont(f);
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, colour);
  w->setPalette(p);
  return w;
}

// A press and release close together anywhere on the row (also on its texts) is a click.
class RowClicks : public QObject {
 public:
  RowClicks(QObject* parent, std::function<void()> click) : QObject(parent), click_(std::move(click)) {}

 protected:
  // Watches the events without consuming them: returning false lets the texts still handle the
  // same press and release for selection.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress) {
      auto* me = static_cast<QMouseEvent*>(event);
      // Global coordinates stay comparable whichever watched widget, the row or one of its texts,
      // sees the event.
      if (me->button() == Qt::LeftButton) press_ = me->globalPosition();
    } else if (event->type() == QEvent::MouseButtonRelease) {
      auto* me = static_cast<QMouseEvent*>(event);
      // The distance is horizontal plus vertical travel: 2 px across and 1 px down is 3 and still
      // a click, while 2 and 2 is 4 and counts as dragging a selection.
      if (me->button() == Qt::LeftButton && press_ && (me->globalPosition() - *press_).manhattanLength() < 4) {
        // A release that a text ignores travels on to its parents, where this filter sees it
        // again. Clearing the press first keeps one click from toggling the row twice.
        press_.reset();
        // The click rebuilds the popover, which can delete the row and this filter along with it.
        // The local copy keeps the callable alive until it returns, and no member may be touched
        // after the call.
        auto click = click_;
        click();
      }
    }
    return false;
  }

 private:
  std::function<void()> click_;
  std::optional<QPointF> press_;
};

constexpr int kRowHeight = 58;
// Added to the row height for an expanded row. A closed cell is 57 px of row plus its 1-px line,
// 58 in all; an open one is 189 plus 1, so 190. The contents do not stretch these heights, so a
// larger font or another detail line needs a larger constant.
constexpr int kDetailsHeight = 132;

QWidget* detail_line(const std::string& key, std::string_view name, const char* label, const std::string& value) {
  auto* line = new QWidget;
  auto* l = new QHBoxLayout(line);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(8);
  l->setAlignment(Qt::AlignTop);
  const std::string prefix = "smart-money-notification-text:" + key + ":detail-" + std::string(name);
  auto* lab = text_with_key(prefix + "-label", label, 10, palette::muted(), true);
  lab->setFixedWidth(58);
  l->addWidget(lab, 0, Qt::AlignTop);
  auto* val = text_with_key(prefix + "-value", value, 10, palette::text(), false, true);
  // Ignoring the text's preferred width lets the layout decide it, so a long value wraps in the
  // space left beside the label instead of pushing the panel wider.
  val->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  l->addWidget(val, 1);
  return line;
}

std::string fixed(double v, int decimals) {
  // Large enough for any finite double at the precisions used here: the longest, with a sign, 309
  // digits, a point and 6 decimals, takes 317 characters.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// Returns a widget without a parent, so the caller must place it in a layout or own it. The event
// key goes into the names of the row, its texts and its details box, which ties them to the event
// and not to the position in the list.
QWidget* notification_row(const sm::ObservedActivity& a, bool expanded, const ab::AddressBarServices& services,
                          std::function<void()> toggle) {
  const std::string key = sm::stable_event_key(a);
  const std::string text_key = "smart-money-notification-text:" + key + ":";
  auto* row = new kit::HoverBox;
  row->setObjectName(qs("smart-money-fill-notification-" + key));
  // The row's bottom border is the line that follows it in its cell.
  row->setFixedHeight(kRowHeight - 1 + (expanded ? kDetailsHeight : 0));
  row->setCursor(Qt::PointingHandCursor);
  row->hover = [] { return kit::hover_bg(); };
  row->radius = 0;
  auto* column = new QVBoxLayout(row);
  column->setContentsMargins(12, 8, 12, 8);
  column->setSpacing(4);
  column->setAlignment(Qt::AlignTop);

  auto* first = new QHBoxLayout;
  first->setSpacing(8);
  const std::string title = a.label + " · " + services.market_display_name(a.market_id);
  auto* title_w =
      text_with_key(text_key + "title", title, 11,
                    a.kind == sm::ObservedActivityKind::Round ? palette::gold() : palette::text(), true, false, true);
  // The title gives up width first and is elided, so the time and the chevron beside it keep their
  // full size.
  title_w->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  first->addWidget(title_w, 1);
  first->addWidget(text_with_key(text_key + "time", ab::utc8_text(a.event_time_ms), 10, palette::muted(), true, true));
  auto* chevron = new QLabel;
  chevron->setObjectName(expanded ? "chevron-up" : "chevron-down");
  chevron->setFixedSize(12, 12);
  chevron->setPixmap(
      cached_icon(expanded ? "chevron-up" : "chevron-down", expanded ? palette::up() : palette::muted(), 12));
  first->addWidget(chevron);
  column->addLayout(first);
  auto* summary = text_with_key(text_key + "summary", ab::notification_summary(a), 10.5, palette::muted(), true);
  summary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  column->addWidget(summary);

  if (expanded) {
    auto* box = new kit::HoverBox;
    box->setObjectName(qs("smart-money-notification-details-" + key));
    box->rest = [] { return kit::overlay(0.05); };
    box->border = [] { return palette::line(); };
    auto* d = new QVBoxLayout(box);
    d->setContentsMargins(8, 8, 8, 8);
    d->setSpacing(3);
    d->addWidget(detail_line(key, "wallet", "钱包", a.wallet));
    d->addWidget(detail_line(key, "event", "事件", ab::notification_event_text(a)));
    d->addWidget(detail_line(key, "oid", "委托 OID", std::to_string(a.oid)));
    d->addWidget(
        detail_line(key, "fill", "成交",
                    std::to_string(a.fill_count) + " 笔 · 数量 " + fixed(a.size, 6) + " · 均价 " + fixed(a.price, 6)));
    // The fee is subtracted here, so closed_pnl is taken as the result before fees: 12.50 with a
    // fee of 0.75 shows 11.75. The fee follows separately with four decimals, where small amounts
    // remain visible.
    d->addWidget(detail_line(key, "amount", "金额",
                             "名义 " + fixed(a.notional, 2) + " · 费后已实现盈亏 " + fixed(a.closed_pnl - a.fee, 2) +
                                 " · 手续费 " + fixed(a.fee, 4)));
    d->addWidget(detail_line(key, "event-time", "事件时间", ab::utc8_text(a.event_time_ms)));
    column->addSpacing(4);
    column->addWidget(box, 1);
  }

  // Clicks on the row and on any of its texts toggle the details.
  auto* clicks = new RowClicks(row, std::move(toggle));
  row->installEventFilter(clicks);
  // Must come after the last child is added: the search covers nested children but only those that
  // exist now, and a text added later would not toggle the row.
  for (auto* child : row->findChildren<QWidget*>()) child->installEventFilter(clicks);
  return row;
}

}  // namespace

SmartMoneyBell::SmartMoneyBell(std::shared_ptr<Service> activity, WidgetDeps deps, QWidget* parent)
    : QFrame(parent), activity_(std::move(activity)), deps_(std::move(deps)) {
  setObjectName("smart-money-notifications");
  setFixedSize(28, 28);
  setCursor(Qt::PointingHandCursor);
  icon_ = new QLabel(this);
  icon_->setGeometry(6, 6, 16, 16);
  dot_ = new Dot(this);
  // Leaves 3 px to the top and right edges: 28 - 3 - 7 puts the left edge at 18, and the dot ends
  // at 25.
  dot_->setGeometry(28 - 3 - 7, 3, 7, 7);
  dot_->hide();
  popover_ = new Popover(this, QStringLiteral("smart-money-notifications-popover"),
                         [this](Popover* pop) { return build_panel(pop); });
  QPointer<SmartMoneyBell> self = this;
  // Registered only once popover_ exists, because the callback uses it. A visible panel is rebuilt
  // on every notice, even if the bell's state stays the same: another fill while already unread
  // changes the rows and the count but not the icon.
  observer_ = activity_->observe([self] {
    if (!self) return;
    if (self->popover_->isVisible()) self->popover_->rebuild();
    self->refresh();
  });
  refresh();
}

// The service is shared and can outlive this bell, so the observer has to be withdrawn. activity_
// is used unchecked here and in the constructor, so it must not be null.
SmartMoneyBell::~SmartMoneyBell() { activity_->unobserve(observer_); }

void SmartMoneyBell::refresh() {
  const auto now = now_of(deps_);
  const auto state = ab::bell_state(activity_->muted_until_ms, activity_->unread_count, now);
  const int code = static_cast<int>(state);
  // Icon, colour and dot depend on the state alone, so repeated calls in the same state skip
  // drawing the pixmap again.
  if (code != shown_state_) {
    const char* icon = state == ab::BellState::Muted    ? "bell-off"
                       : state == ab::BellState::Unread ? "bell-ring"
                                                        : "bell";
    const QColor colour = state == ab::BellState::Muted    ? palette::gold()
                          : state == ab::BellState::Unread ? palette::text()
                                                           : palette::muted();
    icon_->setObjectName(icon);
    icon_->setPixmap(ui_baseui::icon_pixmap(icon, colour, 16));
    dot_->setVisible(state == ab::BellState::Unread);
    shown_state_ = code;
  }
  // Worked out on every call, outside the state check, because the unread count or the mute
  // deadline can change while the state stays the same.
  QString tip;
  switch (state) {
    case ab::BellState::Muted:
      // Reading the deadline relies on bell_state reporting Muted only when one is set.
      tip = qs("聪明钱成交提醒已暂时静音至 " + ab::utc8_text(*activity_->muted_until_ms));
      break;
    case ab::BellState::Unread:
      tip = qs("聪明钱成交消息 · " + std::to_string(activity_->unread_count) + " 条未读");
      break;
    case ab::BellState::Quiet: tip = QStringLiteral("聪明钱成交消息"); break;
  }
  // Qt sends a change event for every setToolTip call, so an unchanged text is left alone.
  if (toolTip() != tip) setToolTip(tip);
  // An open panel follows a mute that ran out while it was shown.
  if (popover_->isVisible() && panel_state_ != code) popover_->rebuild();
}

void SmartMoneyBell::paintEvent(QPaintEvent*) {
  if (!hovered_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(Qt::NoPen);
  p.setBrush(kit::hover_bg());
  p.drawRoundedRect(QRectF(rect()), 6, 6);
}

void SmartMoneyBell::enterEvent(QEnterEvent* e) {
  hovered_ = true;
  // paintEvent draws the background from hovered_, so each change of the flag has to request a
  // repaint.
  update();
  QFrame::enterEvent(e);
}

void SmartMoneyBell::leaveEvent(QEvent* e) {
  hovered_ = false;
  update();
  QFrame::leaveEvent(e);
}

void SmartMoneyBell::mouseReleaseEvent(QMouseEvent* e) {
  // Qt delivers the release to the widget that took the press even when the pointer has left it,
  // so the bounds check lets a user cancel by dragging off the bell.
  if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return QFrame::mouseReleaseEvent(e);
  // Opened before marking as read, so that the notice from mark_read finds a visible panel and
  // rebuilds it for the new state. The refresh at the end also covers the case where nothing was
  // unread and no notice is sent.
  popover_->open();
  activity_->mark_read();  // tells the observers only when something was unread
  refresh();
}

QWidget* SmartMoneyBell::build_panel(Popover* popover) {
  (void)popover;
  // The time is read once so that the subtitle, the resume button and panel_state_ all describe
  // the same moment, even if a mute runs out during the build.
  const auto now = now_of(deps_);
  const bool muted = muted_at(*activity_, now);
  // Remembers which state this panel was built for. If it was built as muted until 1000, the first
  // refresh at or after 1000 sees a different state and rebuilds it, which removes the resume
  // button.
  panel_state_ = static_cast<int>(ab::bell_state(activity_->muted_until_ms, activity_->unread_count, now));
  const auto rows = ab::listed_activity(*activity_);

  auto* root = new QWidget;
  root->setObjectName("smart-money-notifications-panel");
  root->setFixedWidth(390);
  root->setMaximumHeight(480);
  auto* column = new QVBoxLayout(root);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Header.
  auto* header = new QWidget;
  header->setFixedHeight(46);
  auto* hl = new QHBoxLayout(header);
  hl->setContentsMargins(12, 0, 12, 0);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(1);
  auto* title = kit::plain_label(QStringLiteral("当前钱包成交消息"), 14, palette::text());
  QFont tf = title->font();
  tf.setWeight(QFont::DemiBold);
  title->setFont(tf);
  titles->addWidget(title);
  auto* subtitle =
      muted ? kit::plain_label(qs("弹窗与红点静音至 " + ab::utc8_text(*activity_->muted_until_ms) + " · 历史仍记录"),
                               9.5, palette::gold())
            : kit::plain_label(QStringLiteral("成交无条件提醒 · 委托新增/取消弹窗提醒"), 9.5, palette::muted());
  subtitle->setObjectName("smart-money-notifications-subtitle");
  titles->addWidget(subtitle);
  hl->addLayout(titles);
  hl->addStretch(1);
  auto* count =
      kit::plain_label(qs("最近 " + std::to_string(rows.size()) + " 条 · 仅本次运行"), 10.5, palette::muted());
  count->setObjectName("smart-money-notifications-count");
  hl->addWidget(count);
  column->addWidget(header);
  column->addWidget(hline());

  // Mute buttons.
  auto* mute_bar = new QWidget;
  auto* ml = new QHBoxLayout(mute_bar);
  ml->setContentsMargins(12, 8, 12, 8);
  ml->setSpacing(8);
  struct Mute {
    const char* id;
    const char* label;
    // Empty marks the button that ends the mute instead of starting one.
    std::optional<std::uint64_t> seconds;
  };
  std::vector<Mute> mutes{{"smart-money-mute-15m", "静音 15 分钟", 900},
                          {"smart-money-mute-1h", "静音 1 小时", 3600},
                          {"smart-money-mute-8h", "静音 8 小时", 28800}};
  if (muted) mutes.push_back({"smart-money-mute-resume", "立即恢复", std::nullopt});
  for (const auto& m : mutes) {
    // True only for the resume button, which is drawn in gold. The three duration buttons look the
    // same whether or not a mute is running.
    const bool active = !m.seconds.has_value();
    auto* b = new kit::HoverBox;
    b->setObjectName(m.id);
    b->setFixedHeight(24);
    b->setCursor(Qt::PointingHandCursor);
    b->hover = [] { return kit::hover_bg(); };
    b->border = active ? std::function<QColor()>([] { return palette::gold(); })
                       : std::function<QColor()>([] { return palette::line(); });
    auto* bl = new QHBoxLayout(b);
    bl->setContentsMargins(8, 0, 8, 0);
    const QColor resting = active ? palette::gold() : palette::muted();
    auto* label = kit::plain_label(QString::fromUtf8(m.label), 10, resting, b);
    bl->addWidget(label);
    b->on_hover = [label, resting](bool h) { kit::set_label_colour(label, h ? palette::text() : resting); };
    const auto seconds = m.seconds;
    // Holds the service and the clock by value and reads nothing through the bell or the button,
    // since the change it causes can rebuild the panel that contains it.
    b->on_click = [activity = activity_, deps = deps_, seconds] {
      if (seconds) {
        // The clock is read at the click, not when the panel was built: on a panel left open for
        // ten minutes, the first button still mutes for 900 * 1000 ms, a full 15 minutes from now.
        activity->mute_for(*seconds * 1000, now_of(deps));
      } else {
        activity->resume();
      }
    };
    ml->addWidget(b);
  }
  ml->addStretch(1);
  column->addWidget(mute_bar);
  column->addWidget(hline());

  // History: rows have fixed heights, so only the rows that come into view are made.
  auto* content = new kit::LazyRows;
  // Running top of the next row, and the total height once the loop ends. Closed, open and closed
  // rows start at 0, 58 and 248 and add up to 306.
  int content_height = 0;
  QPointer<SmartMoneyBell> self = this;
  if (rows.empty()) {
    auto* empty = kit::plain_label(QStringLiteral("暂无新的聪明钱成交消息"), 12, palette::muted(), content);
    empty->setObjectName("smart-money-notifications-empty");
    empty->setContentsMargins(16, 16, 16, 16);
    empty->adjustSize();
  }
  auto services = deps_.services;
  for (const auto* a : rows) {
    const std::string key = sm::stable_event_key(*a);
    // With no row expanded the optional is empty and equals no key, so all rows are closed.
    const bool expanded = ui_.expanded == key;
    const int height = kRowHeight + (expanded ? kDetailsHeight : 0);
    // The maker runs later, when the row scrolls into view, so it takes a copy of the activity
    // instead of the pointer into the service's list, and shares ownership of the services.
    content->rows.push_back({content_height, height, [activity = *a, expanded, services, self, key]() -> QWidget* {
                               auto* cell = new QWidget;
                               auto* v = new QVBoxLayout(cell);
                               v->setContentsMargins(0, 0, 0, 0);
                               v->setSpacing(0);
                               v->addWidget(notification_row(activity, expanded, *services, [self, key] {
                                 if (!self) return;
                                 // Holding a single key keeps at most one row open: clicking the
                                 // open row closes it, and clicking another moves the expansion
                                 // there.
                                 self->ui_.expanded =
                                     self->ui_.expanded == key ? std::nullopt : std::optional<std::string>(key);
                                 self->popover_->rebuild();
                               }));
                               v->addWidget(hline());
                               return cell;
                             }});
    content_height += height;
  }
  const int view = static_cast<int>(ab::notification_list_height(rows.size(), ui_.expanded.has_value()));
  QPointer<kit::LazyRows> lazy = content;
  // The content is made at least as tall as the view, so an empty or short list still fills it.
  // Offsets are zero or negative while reveal takes a distance from the top, hence the sign
  // change: -120 reveals from 120. Each new offset is stored in ui_ so that the next build starts
  // there.
  auto* history = new kit::ScrollList({"smart-money-notifications-history", "smart-money-notifications-scroll-area",
                                       "smart-money-notifications-scrollbar"},
                                      content, std::max(content_height, view), view, ui_.scroll, {},
                                      [self, lazy, view](float offset) {
                                        if (self) self->ui_.scroll = offset;
                                        if (lazy) lazy->reveal(static_cast<int>(-offset), view);
                                      });
  // Makes the rows for the starting position without waiting for a scroll. With closed rows and a
  // restored offset of -116, this begins at the third row, whose top is 116.
  content->reveal(static_cast<int>(-history->offset()), view);
  column->addWidget(history);
  return root;
}

}  // namespace quillmarch::top_bar_view
