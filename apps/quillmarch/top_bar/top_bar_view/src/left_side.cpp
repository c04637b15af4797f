// The left end of the bar: tab buttons, back and forward while a browser tab is in front, the
// passive icon buttons and the address input. The input follows the browser tab's address
// until the user types; Enter loads the typed text, and leaving the input returns it to the
// tab's address.
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

#include <quillmarch/address_bar.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/web_panel.hpp>
#include <ui_tab_popout/shell.hpp>
#include <ui_tab_popout/state.hpp>

#include "bar_sides.hpp"

namespace quillmarch::top_bar_view {

namespace ab = address_bar;

namespace detail {

namespace {

bool zh() { return ab::is_zh(locale()); }

QWidget* group(QWidget* parent, int height) {
  auto* g = new QWidget(parent);
  if (height > 0) g->setFixedHeight(height);
  auto* row = new QHBoxLayout(g);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  return g;
}

// Translucent white on dark skins, black on the light one.
QString overlay(int percent, bool dark) {
  return QStringLiteral("rgba(%1,%1,%1,%2%)").arg(dark ? 255 : 0).arg(percent);
}

}  // namespace

std::shared_ptr<ab::BrowserPanel> front_browser_panel(const BarDeps& deps) {
  if (!deps.shell_state) return nullptr;
  const ui_tab_popout::AppState* state = deps.shell_state();
  if (state == nullptr) return nullptr;
  const ui_tab_popout::WinState* w = state->win(deps.window_id);
  if (w == nullptr || w->active >= w->tabs.size()) return nullptr;
  return deps.services->browser_panel(w->tabs[w->active].id);
}

LeftSide::LeftSide(QWidget* bar, const BarDeps& deps, std::function<void()> redraw)
    : QObject(bar), bar_(bar), deps_(deps), redraw_(std::move(redraw)) {
  browser = IconButton(bar, "globe");
  browser.button->setObjectName("addr-browser");
  webdemo = IconButton(bar, "file-code");
  webdemo.button->setObjectName("addr-webdemo");
  connect(browser.button, &QToolButton::clicked, this, [this] { open_tab("tab_browser"); });
  connect(webdemo.button, &QToolButton::clicked, this, [this] { open_tab("tab_webdemo"); });

  // Back and forward sit in a group of their own that stays in the row, empty, without a
  // browser tab in front.
  nav = group(bar, 0);
  back = IconButton(nav, "arrow-left");
  forward = IconButton(nav, "arrow-right");
  nav->layout()->addWidget(back.button);
  nav->layout()->addWidget(forward.button);
  connect(back.button, &QToolButton::clicked, this, [this] { run_script("history.back()"); });
  connect(forward.button, &QToolButton::clicked, this, [this] { run_script("history.forward()"); });

  icons = group(bar, 34);
  const std::array<std::string_view, 4> names{"home", "refresh-cw", "search", "pencil-sparkles"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    icon_group[i] = IconButton(icons, names[i]);
    icons->layout()->addWidget(icon_group[i].button);
  }

  region = new QWidget(bar);
  region->setFixedHeight(34);
  auto* region_row = new QHBoxLayout(region);
  region_row->setContentsMargins(0, 0, 0, 0);
  region_row->setSpacing(8);
  box = new QFrame(region);
  box->setObjectName("address-box");
  box->setFixedHeight(32);
  box->setMinimumWidth(180);
  auto* box_row = new QHBoxLayout(box);
  box_row->setContentsMargins(8, 0, 8, 0);
  input = new QLineEdit(box);
  input->setObjectName("omni-input");
  input->setFrame(false);
  QFont small = input->font();
  small.setPixelSize(12);
  input->setFont(small);
  box_row->addWidget(input);
  region_row->addWidget(box, 1);

  // Tab switches in the shell show in the input at once, not only on the next second.
  if (auto* shell = ui_tab_popout::Shell::instance())
    connect(shell, &ui_tab_popout::Shell::changed, this, [this] { redraw_(); });

  placeholder_ = t("omni_placeholder");
  input->setPlaceholderText(qstr(placeholder_));
  input->installEventFilter(this);

  connect(input, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (!front_browser_panel(deps_)) return;
    editing_ = !last_url_ || text.toStdString() != *last_url_;
    redraw_();
  });
  connect(input, &QLineEdit::returnPressed, this, [this] {
    auto panel = front_browser_panel(deps_);
    if (!panel) return;
    panel->navigate(input->text().toStdString());
    editing_ = false;
    last_url_.reset();
    redraw_();
  });
}

void LeftSide::open_tab(std::string_view key) {
  ui_tab_popout::AppState* state = deps_.shell_state ? deps_.shell_state() : nullptr;
  if (state == nullptr) return;
  if (!web_panel::open_keyed_tab(*state, deps_.window_id, key)) return;
  if (deps_.tabs_changed) deps_.tabs_changed();
  redraw_();
}

void LeftSide::run_script(std::string_view script) {
  if (auto panel = front_browser_panel(deps_)) panel->evaluate_script(script);
}

bool LeftSide::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      // A press anywhere on the row takes the keyboard focus back from the page.
      // A press that a child leaves unhandled reaches its parent again: handle it once.
      if (auto* me = static_cast<QMouseEvent*>(event); me->button() == Qt::LeftButton) {
        const std::pair<std::uint64_t, QPoint> press{me->timestamp(), me->globalPosition().toPoint()};
        if (press == last_press_) break;
        last_press_ = press;
        if (auto panel = front_browser_panel(deps_)) panel->focus_host();
      }
      break;
    case QEvent::Paint:
      // The row's 1-px top edge over the background the palette fills.
      if (watched == bar_) {
        QPainter painter(bar_);
        const bool dark = skin::current().dark;
        painter.fillRect(QRect(0, 0, bar_->width(), 1), dark ? QColor(255, 255, 255, 15) : QColor(0, 0, 0, 15));
      }
      break;
    case QEvent::FocusIn:
      if (watched == input) {
        if (auto panel = front_browser_panel(deps_)) panel->focus_host();
      }
      break;
    case QEvent::FocusOut:
      if (watched == input && front_browser_panel(deps_)) {
        editing_ = false;
        last_url_.reset();
        redraw_();
      }
      break;
    default: break;
  }
  return false;
}

void LeftSide::refresh() {
  const bool chinese = zh();
  const auto panel = front_browser_panel(deps_);

  // Placeholder and text of the input.
  std::optional<std::string> url;
  std::string placeholder;
  if (panel) {
    url = panel->url();
    placeholder = chinese ? "输入网址" : "Enter URL";
  } else {
    placeholder = t("omni_placeholder");
  }
  if (placeholder != placeholder_) {
    placeholder_ = std::move(placeholder);
    input->setPlaceholderText(qstr(placeholder_));
  }
  if (!panel) {
    // The browser tab left the front: its stale address is removed once.
    if (last_url_) {
      last_url_.reset();
      editing_ = false;
      input->clear();
    }
  } else if (!editing_ && last_url_ != url) {
    last_url_ = url;
    input->setText(qstr(*url));
  }

  // Buttons: back and forward only with a browser tab; the globe marks it.
  back.button->setVisible(panel != nullptr);
  forward.button->setVisible(panel != nullptr);
  const QColor muted = palette::muted();
  const bool marked = panel != nullptr;
  const QColor hover = palette::to_color(skin::current().hover_bg);
  if (const auto shown = std::pair{marked, hover.rgba()}; browser_marked_ != shown) {
    browser.button->setStyleSheet(
        marked ? QStringLiteral("QToolButton{background:%1;border:none;border-radius:6px;}").arg(hover.name())
               : QString());
    browser_marked_ = shown;
  }
  browser.refresh(marked ? palette::text() : muted, chinese);
  webdemo.refresh(muted, chinese);
  back.refresh(muted, chinese);
  forward.refresh(muted, chinese);
  for (auto& b : icon_group) b.refresh(muted, chinese);

  // The row's background.
  const QColor row_bg = palette::to_color(skin::current().surface);  // the window chrome's sidebar colour
  if (bar_->palette().color(QPalette::Window) != row_bg || !bar_->autoFillBackground()) {
    QPalette pal = bar_->palette();
    pal.setColor(QPalette::Window, row_bg);
    bar_->setPalette(pal);
    bar_->setAutoFillBackground(true);
  }

  // The address box: dark well on dark skins, a faint one on the light skin.
  const bool dark = skin::current().dark;
  const QColor text = palette::text();
  const QString key = QStringLiteral("%1/%2").arg(dark).arg(text.rgba());
  if (key != box_key_) {
    box->setStyleSheet(QStringLiteral("QFrame#address-box{background:rgba(0,0,0,%1%);border:1px solid %2;"
                                      "border-radius:6px;}QLineEdit{background:transparent;border:none;color:%3;}")
                           .arg(dark ? 22 : 4)
                           .arg(overlay(7, dark))
                           .arg(text.name()));
    box_key_ = key;
  }
}

}  // namespace detail

}  // namespace quillmarch::top_bar_view
