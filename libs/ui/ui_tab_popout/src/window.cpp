/*
 * Builds and runs one top-level browser window: tab strip, sidebar, content area, shortcuts and
 * full-screen controls. The tabs themselves live in the shell's shared AppState and are looked up
 * by window id at each use, so a missing entry has to be expected. User actions change that state
 * and call shell_.notify(), while sync() goes the other way and brings chips, content and sidebar
 * into line with it. Tab views belong to their tabs through shared handles, and the window just
 * borrows the active one. Screen rectangles of strip and chips are written back to the state after
 * scrolling, moving and resizing.
 */
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <ui_baseui/colour.hpp>
#include <ui_tab_popout/logic.hpp>
#include <ui_tab_popout/window.hpp>

#include "chrome_widgets.hpp"
#include "sidebar.hpp"

namespace ui_tab_popout {

namespace {

// Owns a tab's widget behind a type-erased handle. The QPointer turns null if Qt destroys the
// widget first, for instance along with a parent, so the destructor does not delete it twice.
struct ViewBox {
  QPointer<QWidget> widget;
  ~ViewBox() {
    // Deletion waits for the event loop, because the last handle may be dropped while the widget
    // is still handling an event.
    if (widget) widget->deleteLater();
  }
};

// The shared pointer remembers how to destroy a ViewBox even after its type is erased, so dropping
// the last handle still runs the destructor above. A null widget gives a handle that is itself not
// null.
ViewHandle wrap_view(QWidget* w) {
  auto box = std::make_shared<ViewBox>();
  box->widget = w;
  return box;
}

// The cast is unchecked, so a handle read here must come from wrap_view(). The result is null for
// an empty handle and also for a widget that has been destroyed meanwhile.
QWidget* view_widget(const ViewHandle& v) { return v ? static_cast<ViewBox*>(v.get())->widget.data() : nullptr; }

}  // namespace

// The active module starts as the first sidebar item, or as an empty id without items. It is set
// before build(), which creates the sidebar and ends with a full sync().
BrowserWindow::BrowserWindow(Shell& shell, WindowId id) : QWidget(nullptr), shell_(shell), window_id_(id) {
  setObjectName(QString("browser-window-%1").arg(id));
  setWindowTitle(QString::fromStdString(shell.config().app_name));
  if (shell.config().window_background == WindowBackground::Transparent) setAttribute(Qt::WA_TranslucentBackground);
  const auto& items = shell.config().sidebar_items;
  active_module_ = items.empty() ? std::string() : items.front().id;
  build();
  setFocusPolicy(Qt::StrongFocus);
  setFocus();
}

BrowserWindow::~BrowserWindow() {
  // Tab contents belong to their tabs (which may be reopened), not to this window.
  if (shown_content_ && shown_content_->parentWidget() == content_area_) {
    // The parent check above matters for a tab moved elsewhere: its widget may already sit in
    // another window's content area and must stay there. A widget still parented here would be
    // destroyed together with this window.
    content_layout_->removeWidget(shown_content_);
    shown_content_->hide();
    shown_content_->setParent(nullptr);
  }
  // A line edit that loses focus during teardown emits editingFinished, and its handler would run
  // finish_rename() on a half-destroyed window.
  if (rename_input_) rename_input_->blockSignals(true);
}

// Creates the widget tree once, from the constructor. The order counts: the event filter reads
// scroll_ and the closing sync() uses the sidebar, content area, overlay and full-screen cluster,
// so these have to exist by then.
void BrowserWindow::build() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  // Title row with the tab strip.
  title_row_ = new QWidget(this);
  title_row_->setObjectName("title-bar");
  title_row_->setFixedHeight(38);
  strip_ = new QWidget(title_row_);
  strip_->setObjectName("tab-strip");
  auto* title_layout = new QHBoxLayout(title_row_);
  title_layout->setContentsMargins(0, 0, 0, 0);
  title_layout->addWidget(strip_);
  strip_layout_ = new QHBoxLayout(strip_);
  strip_layout_->setContentsMargins(60, 2, 0, 2);
  strip_layout_->setSpacing(4);
  auto* left = new RoundIconButton("tabs-left", "chevron-left", 22, 14, strip_);
  // A positive step moves the chips to the right and so reveals those hidden on the left; the
  // right arrow passes the negative step.
  QObject::connect(left, &QAbstractButton::clicked, this, [this] { scroll_by(kScrollStep); });
  left_arrow_ = left;
  scroll_ = new QScrollArea(strip_);
  scroll_->setObjectName("tabs-scroll");
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The chip row keeps its own width instead of being squeezed into the viewport, which is what
  // leaves something to scroll.
  scroll_->setWidgetResizable(false);
  scroll_->setStyleSheet("QScrollArea{background:transparent}");
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->viewport()->installEventFilter(this);
  chips_host_ = new QWidget();
  chips_host_->setAutoFillBackground(false);
  chips_layout_ = new QHBoxLayout(chips_host_);
  chips_layout_->setContentsMargins(0, 0, 0, 0);
  chips_layout_->setSpacing(4);
  // Keeps chips_host_ at the size its layout asks for, so the scroll range follows when chips are
  // added or removed.
  chips_layout_->setSizeConstraint(QLayout::SetFixedSize);
  scroll_->setWidget(chips_host_);
  auto* right = new RoundIconButton("tabs-right", "chevron-right", 22, 14, strip_);
  QObject::connect(right, &QAbstractButton::clicked, this, [this] { scroll_by(-kScrollStep); });
  right_arrow_ = right;
  auto* plus = new RoundIconButton("new-tab", "plus", 26, 14, strip_);
  QObject::connect(plus, &QAbstractButton::clicked, this, [this] { new_tab(); });
  new_tab_button_ = plus;
  strip_layout_->addWidget(left_arrow_);
  strip_layout_->addWidget(scroll_);
  strip_layout_->addWidget(right_arrow_);
  strip_layout_->addWidget(new_tab_button_);
  strip_layout_->addStretch(1);
  // The overlay is not put into strip_layout_; sync() stretches it over the whole strip and raises
  // it above the chips.
  overlay_ = new StripOverlay(this, strip_);
  // Needed for the Leave event, which ends the frozen chip width.
  strip_->installEventFilter(this);
  root->addWidget(title_row_);

  if (shell_.config().header_view) {
    // The factory runs while the window is half built: sidebar_ and content_area_ do not exist
    // yet, so it must not call methods that use them. A null result simply leaves the header row
    // out.
    header_ = shell_.config().header_view(*this);
    if (header_) root->addWidget(header_);
  }

  auto* body = new QWidget(this);
  auto* body_row = new QHBoxLayout(body);
  body_row->setContentsMargins(0, 0, 0, 0);
  body_row->setSpacing(0);
  sidebar_ = new Sidebar(this);
  body_row->addWidget(sidebar_);
  content_area_ = new QWidget(body);
  content_area_->setObjectName("content-area");
  content_layout_ = new QVBoxLayout(content_area_);
  content_layout_->setContentsMargins(0, 0, 0, 0);
  body_row->addWidget(content_area_, 1);
  root->addWidget(body, 1);

  // Window actions and their keys (command maps to Control).
  for (const auto& a : tab_actions()) {
    auto* act = new QAction(this);
    act->setObjectName(a.name);
    QList<QKeySequence> keys{QKeySequence(QString(a.keys))};
    // Qt reports Tab pressed with Shift as Key_Backtab, so the plain sequence alone could miss the
    // key press.
    if (std::string_view(a.keys) == "Ctrl+Shift+Tab") keys << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab);
    act->setShortcuts(keys);
    // The keys act for the active window alone, so several open windows can register the same
    // sequences without becoming ambiguous.
    act->setShortcutContext(Qt::WindowShortcut);
    const std::string_view name = a.name;
    // Actions are bound by name. Quitting is queued so that it runs from the event loop, after the
    // triggering action has returned.
    if (name == "ui_tab_popout::NewTab")
      connect(act, &QAction::triggered, this, &BrowserWindow::new_tab);
    else if (name == "ui_tab_popout::CloseActiveTab")
      connect(act, &QAction::triggered, this, &BrowserWindow::close_active_tab);
    else if (name == "ui_tab_popout::ReopenClosedTab")
      connect(act, &QAction::triggered, this, &BrowserWindow::reopen_closed_tab);
    else if (name == "ui_tab_popout::ActivateNextTab")
      connect(act, &QAction::triggered, this, &BrowserWindow::activate_next);
    else if (name == "ui_tab_popout::ActivatePreviousTab")
      connect(act, &QAction::triggered, this, &BrowserWindow::activate_previous);
    else if (name == "ui_tab_popout::QuitApp")
      connect(act, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    else {
      // The remaining names must end in a digit, which becomes the tab number: a final '4' gives
      // 52 - 48 = 4. An action of another kind needs its own branch above, or its last letter
      // would be taken as a number.
      const int k = name.back() - '0';
      connect(act, &QAction::triggered, this, [this, k] { activate_number(k); });
    }
    addAction(act);
  }
  auto* sidebar_key = new QAction(this);
  sidebar_key->setObjectName("toggle-sidebar");
  sidebar_key->setShortcut(QKeySequence("Ctrl+B"));
  connect(sidebar_key, &QAction::triggered, this, &BrowserWindow::toggle_sidebar);
  addAction(sidebar_key);
  auto* leave_fullscreen = new QAction(this);
  leave_fullscreen->setObjectName("leave-fullscreen");
  // On macOS Qt maps Ctrl to the Command key and Meta to the Control key.
  leave_fullscreen->setShortcut(QKeySequence("Ctrl+Meta+F"));
  connect(leave_fullscreen, &QAction::triggered, this, [this] {
    if (isFullScreen()) showNormal();
  });
  addAction(leave_fullscreen);

  // Full-screen window controls.
  fullscreen_cluster_ = new QWidget(this);
  fullscreen_cluster_->setObjectName("tl");
  auto* tl = new QHBoxLayout(fullscreen_cluster_);
  tl->setContentsMargins(8, 6, 8, 6);
  tl->setSpacing(8);
  struct Light {
    const char* id;
    const char* colour;
    const char* glyph;
  };
  for (const Light& l : {Light{"tl-close", "#FF5F57", "\u00d7"}, Light{"tl-min", "#FEBC2E", "\u2212"},
                         Light{"tl-zoom", "#28C840", "\uff0b"}}) {
    auto* btn = new TrafficLight(l.id, QColor(l.colour), QString::fromUtf8(l.glyph), fullscreen_cluster_);
    tl->addWidget(btn);
    const std::string_view id = l.id;
    if (id == "tl-close")
      connect(btn, &QAbstractButton::clicked, this, &BrowserWindow::close_window);
    else if (id == "tl-min")
      connect(btn, &QAbstractButton::clicked, this, &QWidget::showMinimized);
    else
      connect(btn, &QAbstractButton::clicked, this, [this] { isFullScreen() ? showNormal() : showFullScreen(); });
  }
  fullscreen_cluster_->setAttribute(Qt::WA_Hover, true);
  fullscreen_cluster_->setStyleSheet("QWidget#tl{background:rgba(0,0,0,184);border-radius:8px}");
  fullscreen_cluster_->move(8, 6);
  fullscreen_cluster_->hide();
  // Mouse moves go to the child under the pointer, so the window itself would miss them; a filter
  // on the application sees them. Events of the strip, viewport and rename field can therefore
  // pass through eventFilter() twice, once from here and once from their own filter.
  qApp->installEventFilter(this);

  for (const auto& factory : shell_.config().overlay_views)
    if (QWidget* o = factory(*this)) {
      // setParent() hides a widget, so show() has to come after it.
      if (o->parentWidget() != this) o->setParent(this);
      o->show();
      o->raise();
      // Kept so that sync() can raise these views again.
      overlays_.push_back(o);
    }
  apply_palette();
  sync();
}

// Reads the colours afresh on each sync(), so a changed theme shows without rebuilding widgets.
// The strip is transparent unless the palette has a gradient, which lets the title bar's colour
// through. The selectors name one object, so the backgrounds do not spread to child widgets, and
// HexArgb keeps the alpha value.
void BrowserWindow::apply_palette() {
  const Palette pal = shell_.palette();
  QPalette qp = palette();
  qp.setColor(QPalette::Window, to_qcolor(pal.window_bg));
  setPalette(qp);
  setAutoFillBackground(true);
  QString strip_bg = "transparent";
  if (pal.strip_gradient)
    strip_bg = QString("qlineargradient(x1:0,y1:0,x2:1,y2:0,stop:0 %1,stop:1 %2)")
                   .arg(to_qcolor(pal.strip_gradient->first).name(QColor::HexArgb),
                        to_qcolor(pal.strip_gradient->second).name(QColor::HexArgb));
  const QString title_css =
      QString("QWidget#title-bar{background:%1}").arg(to_qcolor(pal.sidebar_bg).name(QColor::HexArgb));
  const QString strip_css = QString("QWidget#tab-strip{background:%1}").arg(strip_bg);
  // Style sheets are costly to apply; only a changed palette sets them again.
  if (title_row_->styleSheet() != title_css) title_row_->setStyleSheet(title_css);
  if (strip_->styleSheet() != strip_css) strip_->setStyleSheet(strip_css);
  content_area_->setAutoFillBackground(true);
  content_area_->setPalette(qp);
}

// Brings the widgets into line with the state. It can run often, since style sheets, chips and
// content are left alone when nothing about them changed.
void BrowserWindow::sync() {
  apply_palette();
  AppState& st = shell_.state();
  const WinState* w = st.win(window_id_);
  if (w == nullptr) {
    // No entry: an empty window.
    rebuild_chips(WinState{});
    // Detaches the view still on display, which belongs to its tab and not to this window.
    show_content(nullptr);
    return;
  }
  // The chips: width and overflow from the window width and tab count.
  ChipLayout layout = chip_layout(static_cast<float>(width()), w->tabs.size(), frozen_chip_width_);
  // Both fields must be set before rebuild_chips(), which reads them. At 1000 px, five tabs get
  // 176.4 px without overflow and six get 150 px with it; a frozen width takes the place of the
  // computed one.
  chip_width_ = layout.width;
  overflow_ = layout.overflow;
  rebuild_chips(*w);
  show_content(st.win(window_id_));
  sidebar_->rebuild();
  for (auto& o : overlays_)
    if (o) o->raise();
  // Raised after the overlay views, so the window controls stay on top of them.
  if (fullscreen_cluster_->isVisible()) fullscreen_cluster_->raise();
  overlay_->setGeometry(strip_->rect());
  overlay_->raise();
  overlay_->update();
  // The new chips have no final position until their layout has run, so scrolling waits for the
  // next turn of the event loop.
  QTimer::singleShot(0, this, [self = QPointer<BrowserWindow>(this)] {
    if (self) self->keep_active_in_view();
  });
}

// The signature joins width, overflow, active index and the tabs' id, title and marker. One tab
// "A" with id 1 at 220 px gives "220.000000-0|1:A:A|". Whatever else a chip comes to show must be
// added here, or the old chips stay on screen.
void BrowserWindow::rebuild_chips(const WinState& w) {
  // Rebuild only when what the chips show changed, so a pressed chip keeps its press.
  std::string sig = std::to_string(chip_width_) + (overflow_ ? "o" : "-") + std::to_string(w.active) + "|";
  const AppState& st = shell_.state();
  for (const auto& t : w.tabs) sig += std::to_string(t.id) + ":" + t.title + ":" + t.marker + "|";
  if (st.renaming && st.renaming->window == window_id_) sig += "r" + std::to_string(st.renaming->tab);
  left_arrow_->setVisible(overflow_);
  right_arrow_->setVisible(overflow_);
  // Done before the early return, because the window's width is not part of the signature: chips
  // may stay the same while the room for them changes.
  if (overflow_) scroll_->setFixedWidth(static_cast<int>(scroll_container_width(static_cast<float>(width()))));
  if (sig == chip_signature_) return;
  chip_signature_ = sig;
  // The editor moves to the window first, since it would otherwise be deleted together with its
  // old chip. It goes into the matching new chip further down.
  if (rename_input_) rename_input_->setParent(this), rename_input_->hide();
  for (QWidget* c : chips_host_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (c == rename_input_) continue;
    // The rebuild may have been started by a click on this very chip, so it is deleted later.
    // Hiding it now takes it out of the layout and out of the searches in chip() and
    // record_bounds().
    c->hide();
    c->deleteLater();
  }
  for (std::size_t i = 0; i < w.tabs.size(); ++i) {
    auto* chip = new TabChip(this, w.tabs[i], i == w.active, chip_width_);
    chips_layout_->addWidget(chip);
    if (rename_input_ && rename_tab_ == w.tabs[i].id) chip->set_editor(rename_input_);
    chip->show();
  }
  chips_host_->adjustSize();
  // Without overflow the scroll area is exactly as wide as its chips, which puts the new-tab
  // button right after the last one.
  if (!overflow_) scroll_->setFixedWidth(std::max(chips_host_->sizeHint().width(), 0));
  scroll_->setFixedHeight(34);
}

// Shows the active tab's view and puts the previous one aside. A missing window entry or an active
// index past the end, as with no tabs, leaves the area blank.
void BrowserWindow::show_content(const WinState* w) {
  QWidget* wanted = nullptr;
  if (w && w->active < w->tabs.size()) {
    const Tab& t = w->tabs[w->active];
    wanted = view_widget(t.content);
    if (wanted == nullptr && shell_.config().build_tab_content) {
      // Contents are built lazily, the first time a tab becomes active, and kept.
      const Tab copy{t.title, t.id, nullptr, t.marker, t.icon, t.fresh};
      // The factory gets a copy and the result is stored by id, because building a view may change
      // the tab list and leave a reference into it dangling.
      wanted = shell_.config().build_tab_content(copy, *this);
      shell_.state().set_tab_content(window_id_, copy.id, wrap_view(wanted));
    }
  }
  // An unchanged view is not reparented, so it keeps its focus.
  if (shown_content_ == wanted) return;
  if (shown_content_ && shown_content_->parentWidget() == content_area_) {
    content_layout_->removeWidget(shown_content_);
    shown_content_->hide();
    shown_content_->setParent(nullptr);
  }
  shown_content_ = wanted;
  if (wanted) {
    // For a tab that came from another window this takes the widget out of that window's content
    // area, and the parent check there then leaves it alone.
    wanted->setParent(content_area_);
    content_layout_->addWidget(wanted);
    wanted->show();
  }
}

// Scrolls when the active tab has changed since the last call, not on each sync, so a user's own
// scrolling is not undone. It also waits while a drop is hinted on this window, because the chips
// must not slide under the dragged tab.
void BrowserWindow::keep_active_in_view() {
  const AppState& st = shell_.state();
  if (st.drop_hint && st.drop_hint->window == window_id_) return;
  const WinState* w = st.win(window_id_);
  std::optional<TabId> a;
  if (w && w->active < w->tabs.size()) a = w->tabs[w->active].id;
  if (a == last_scrolled_tab_) return;
  if (overflow_) {
    const int vw = scroll_->viewport()->width();
    // The viewport has no width yet. Returning before last_scrolled_tab_ is set lets the next sync
    // try again.
    if (vw <= 0) return;
    if (TabChip* c = a ? chip(*a) : nullptr) {
      const float o = static_cast<float>(scroll_offset());
      // Turns the chip's place in the row into viewport coordinates. With offset -300 and a 400 px
      // viewport, a 150 px chip at x 600 spans 300 to 450; it sticks out by 50, so the offset
      // becomes -350 and the bar value 350.
      const float left = static_cast<float>(c->x()) + o;
      const float o2 = scroll_into_view(o, 0, static_cast<float>(vw), left, left + static_cast<float>(c->width()));
      if (o2 != o) {
        scroll_->horizontalScrollBar()->setValue(static_cast<int>(-o2));
        record_bounds();
      }
    }
  }
  last_scrolled_tab_ = a;
}

// Replaced chips linger until the event loop deletes them and may carry the same id, so hidden
// ones are skipped. Before the window is shown the result is therefore null.
TabChip* BrowserWindow::chip(TabId tab) const {
  for (TabChip* c : chips_host_->findChildren<TabChip*>(QString(), Qt::FindDirectChildrenOnly))
    if (c->id() == tab && c->isVisible()) return c;
  return nullptr;
}

// Offsets are the bar value negated: 0 at the left end and below 0 once scrolled, the form
// scroll_into_view() takes.
int BrowserWindow::scroll_offset() const { return -scroll_->horizontalScrollBar()->value(); }

// With the bar at 100, a delta of 40 sets it to 60 and the chips move 40 px to the right.
void BrowserWindow::scroll_by(float delta) {
  QScrollBar* bar = scroll_->horizontalScrollBar();
  bar->setValue(bar->value() - static_cast<int>(delta));  // the bar clamps to the overflow
  record_bounds();
}

// Stores the strip and chip rectangles in screen coordinates, which drag code compares with the
// pointer whichever window it is over. It has to follow anything that moves the chips on screen,
// or drops would be judged by old positions.
void BrowserWindow::record_bounds() {
  WinState* w = shell_.state().win(window_id_);
  if (w == nullptr) return;
  w->strip_bounds = global_rect(strip_);
  for (TabChip* c : chips_host_->findChildren<TabChip*>(QString(), Qt::FindDirectChildrenOnly))
    if (c->isVisible()) w->set_chip_bounds(c->id(), global_rect(c));
}

// Returns early when nothing is frozen, so an ordinary pointer exit costs no sync.
void BrowserWindow::clear_frozen_width() {
  if (!frozen_chip_width_) return;
  frozen_chip_width_.reset();
  sync();
}

// Adding a tab ends the frozen width, since the chips now have to share the strip anew.
void BrowserWindow::new_tab() {
  frozen_chip_width_.reset();
  if (shell_.state().new_tab(window_id_).first) shell_.notify();
}

void BrowserWindow::close_active_tab() {
  const WinState* w = shell_.state().win(window_id_);
  if (w == nullptr || w->active >= w->tabs.size()) return;
  shell_.close_tab(window_id_, w->tabs[w->active].id);
}

// Freezes the width before closing, as a sync with fewer tabs would overwrite chip_width_. Five
// chips of 176.4 px become four of the same width, so the next close button slides under the
// pointer. Further clicks keep the first width until the pointer leaves the strip or a tab is
// added.
void BrowserWindow::close_tab_by_button(TabId tab) {
  if (!frozen_chip_width_) frozen_chip_width_ = chip_width_;
  shell_.close_tab(window_id_, tab);
}

// window_id_ also serves as the place for a tab whose own window has gone.
void BrowserWindow::reopen_closed_tab() {
  if (shell_.state().reopen_last_closed_tab(window_id_)) shell_.notify();
}

// Wraps round: index 2 of 3 goes to 0. With a single tab there is no result and nobody is
// notified.
void BrowserWindow::activate_next() {
  WinState* w = shell_.state().win(window_id_);
  if (!w) return;
  if (auto i = next_tab_index(w->active, w->tabs.size())) {
    w->active = *i;
    shell_.notify();
  }
}

void BrowserWindow::activate_previous() {
  WinState* w = shell_.state().win(window_id_);
  if (!w) return;
  if (auto i = previous_tab_index(w->active, w->tabs.size())) {
    w->active = *i;
    shell_.notify();
  }
}

// Number 9 means the last tab, so with three tabs it gives index 2. A number beyond the tab count,
// or that of the active tab, does nothing.
void BrowserWindow::activate_number(int k) {
  WinState* w = shell_.state().win(window_id_);
  if (!w) return;
  if (auto i = numbered_tab_index(k, w->active, w->tabs.size())) {
    w->active = *i;
    shell_.notify();
  }
}

void BrowserWindow::toggle_sidebar() {
  sidebar_expanded_ = !sidebar_expanded_;
  sidebar_->rebuild();
}

// Takes the pointer's x as the wanted width, held between 160 and 480: 100 gives 160 and 900 gives
// 480.
void BrowserWindow::set_sidebar_width_from_pointer(float x) {
  sidebar_width_ = clamp_sidebar_width(x);
  sidebar_->rebuild();
}

// The sidebar is updated before the callback, which thus sees the new module already active.
void BrowserWindow::on_module_click(const std::string& id) {
  active_module_ = id;
  sidebar_->rebuild();
  if (shell_.config().on_module_click) shell_.config().on_module_click(id, *this);
}

// Opens an editor with the tab's title, or empty if the tab is not found. The state is marked and
// notified last, so that rebuild_chips() finds the editor ready to place in its chip.
void BrowserWindow::start_rename(TabId tab) {
  std::string title;
  if (const WinState* w = shell_.state().win(window_id_))
    if (auto i = w->index_of(tab)) title = w->tabs[*i].title;
  if (rename_input_) {
    // An unfinished earlier rename is dropped: without this, its loss of focus would commit its
    // text.
    rename_input_->blockSignals(true);
    rename_input_->deleteLater();
  }
  rename_input_ = new QLineEdit(QString::fromStdString(title), this);
  rename_input_->setObjectName("rename-input");
  rename_tab_ = tab;
  QLineEdit* input = rename_input_;
  connect(input, &QLineEdit::returnPressed, this,
          [this, tab, input] { finish_rename(tab, input->text().toStdString()); });
  // Losing focus commits the text just as Enter does. The comparison keeps a late signal from a
  // replaced editor from ending the new rename.
  connect(input, &QLineEdit::editingFinished, this, [this, tab, input] {
    if (rename_input_ == input) finish_rename(tab, input->text().toStdString());
  });
  input->installEventFilter(this);  // Escape cancels
  shell_.state().renaming = Renaming{window_id_, tab};
  shell_.notify();
  // Focus is set after the chips are rebuilt, because moving the editor into its chip would take
  // it away. The timer is bound to the editor and lapses if that is deleted first.
  QTimer::singleShot(0, input, [input] {
    input->setFocus();
    input->selectAll();
  });
}

// Ends a rename: a text commits it, nullopt cancels it.
void BrowserWindow::finish_rename(TabId tab, std::optional<std::string> text) {
  if (rename_input_ == nullptr) return;  // already ended: Enter then focus loss renames once
  // The member is cleared before hide(), which can take focus away and bring control back here.
  QLineEdit* input = std::exchange(rename_input_, nullptr);
  rename_tab_.reset();
  input->blockSignals(true);
  input->hide();
  input->deleteLater();
  AppState& st = shell_.state();
  if (text) {
    // Gives the trimmed title, such as "New" for "  New  ", or nothing when the text is blank or
    // the title is already in use.
    if (auto t = rename_result(st, window_id_, tab, *text)) {
      std::string old;
      if (WinState* w = st.win(window_id_))
        if (auto i = w->index_of(tab)) {
          old = w->tabs[*i].title;
          w->tabs[*i].title = *t;  // the content is not rebuilt
        }
      if (shell_.config().on_tab_renamed) shell_.config().on_tab_renamed(tab, old, *t);
    }
  }
  // Even a cancelled rename changes the chip signature this way, so the next rebuild drops the
  // editor.
  st.renaming.reset();
  shell_.notify();
}

void BrowserWindow::pop_out(TabId tab) { shell_.do_pop_out(window_id_, tab); }

void BrowserWindow::close_window() { shell_.close_window(window_id_); }

// An entry that has already left the state yields false and no second notification. The delayed
// call captures the shell instead of this window, which is deleted after closing.
void BrowserWindow::closeEvent(QCloseEvent* e) {
  // Closed from the shell or by the window manager: the entry leaves the state with its tabs
  // (not onto the reopen stack) now, rather than at the next pass of the cleanup timer.
  if (shell_.state().remove_windows_gone({window_id_})) QTimer::singleShot(0, &shell_, [s = &shell_] { s->notify(); });
  setAttribute(Qt::WA_DeleteOnClose, true);
  e->accept();
}

void BrowserWindow::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // Chip widths depend on the window's width, so they are updated before the rectangles are
  // recorded.
  sync();
  record_bounds();
}

void BrowserWindow::moveEvent(QMoveEvent* e) {
  QWidget::moveEvent(e);
  record_bounds();
}

// Receives events from the whole application as well as from the watched widgets, so each branch
// first checks where the event came from. Returning true stops the event there.
bool BrowserWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == rename_input_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    if (auto r = shell_.state().renaming) finish_rename(r->tab, std::nullopt);
    return true;
  }
  if (watched == scroll_->viewport() && event->type() == QEvent::Wheel) {
    auto* we = static_cast<QWheelEvent*>(event);
    // A null pixel delta means a wheel with notches, where 120 units make one notch. At three
    // lines a notch that gives 3, which wheel_to_horizontal() turns into 120 px.
    const bool lines = we->pixelDelta().isNull();
    const QPointF d =
        lines ? QPointF(we->angleDelta()) / 120.0 * QApplication::wheelScrollLines() : QPointF(we->pixelDelta());
    // No value means the gesture is not ours to convert, such as a mainly sideways one, and the
    // scroll area handles it itself.
    if (auto dx = wheel_to_horizontal(static_cast<float>(d.x()), static_cast<float>(d.y()), lines)) {
      scroll_by(*dx);
      return true;
    }
    return false;
  }
  if (watched == strip_ && event->type() == QEvent::Leave) {
    clear_frozen_width();
    return false;
  }
  if (event->type() == QEvent::MouseMove) {
    auto* w = qobject_cast<QWidget*>(watched);
    if (w && w->window() == this) {
      // The receiver may be a child at any depth, so the position is mapped from the screen to
      // this window. The previous answer is passed in as well, because the controls stay open over
      // a wider area than the one that opens them.
      const QPointF p = mapFromGlobal(static_cast<QMouseEvent*>(event)->globalPosition());
      const bool shown = fullscreen_controls_after(fullscreen_controls_, isFullScreen(),
                                                   Point{static_cast<float>(p.x()), static_cast<float>(p.y())});
      if (shown != fullscreen_controls_) {
        fullscreen_controls_ = shown;
        fullscreen_cluster_->setVisible(shown);
        if (shown) fullscreen_cluster_->raise();
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace ui_tab_popout
