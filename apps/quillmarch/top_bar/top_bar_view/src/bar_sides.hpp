#pragma once
// The two ends of the bar: on the left the tab buttons, the browser controls, the passive icon
// buttons and the address input that follows the browser tab in front; on the right the feature
// buttons, the visibility and settings menus and the pin.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <QColor>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <quillmarch/top_bar_view.hpp>
#include <ui_baseui/qstring.hpp>

class QFrame;
class QLineEdit;
class QMenu;
class QToolButton;
class QWidget;

namespace quillmarch::top_bar_view::detail {

inline QString qstr(std::string_view s) { return ui_baseui::to_qstring(s); }

// One of the bar's 28-px icon buttons (element id and icon by name; callers may rename the id)
// with what it last showed, so that a refresh repaints the icon and resets the tooltip only when
// the colour or the language changed. No click action of its own.
struct IconButton {
  IconButton() = default;
  IconButton(QWidget* parent, std::string_view icon);
  // The tooltip of the icon's own label, or the given pair.
  void refresh(const QColor& colour, bool chinese);
  void refresh(const QColor& colour, bool chinese, std::string_view en, std::string_view cn);

  QToolButton* button = nullptr;
  std::string_view icon;
  std::optional<QRgb> drawn;
  std::optional<bool> tip_chinese;
};

// The browser panel of the tab in front in the bar's window; none without shell state, window
// entry, tab, or when the tab's view is not a browser panel.
std::shared_ptr<address_bar::BrowserPanel> front_browser_panel(const BarDeps& deps);

class LeftSide : public QObject {
 public:
  // `redraw` asks the whole bar to draw again.
  LeftSide(QWidget* bar, const BarDeps& deps, std::function<void()> redraw);

  // In row order: the two tab buttons, the back/forward group, the icon group, the address
  // region (which takes the free width).
  IconButton browser;
  IconButton webdemo;
  QWidget* nav = nullptr;
  IconButton back;
  IconButton forward;
  QWidget* icons = nullptr;
  std::array<IconButton, 4> icon_group;  // home, refresh-cw, search, pencil-sparkles
  QWidget* region = nullptr;
  QFrame* box = nullptr;
  QLineEdit* input = nullptr;

  // Follows the browser tab in front: placeholder, input text, buttons and colours.
  void refresh();
  // Routes row presses and the input's focus changes; the bar installs it on its children.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void open_tab(std::string_view key);
  void run_script(std::string_view script);

  QWidget* bar_;
  BarDeps deps_;  // a copy: the handlers never reach into a bar being torn down
  std::function<void()> redraw_;
  std::string placeholder_;
  std::optional<std::string> last_url_;
  bool editing_ = false;
  std::optional<std::pair<bool, QRgb>> browser_marked_;  // marked, and in which hover colour
  std::pair<std::uint64_t, QPoint> last_press_;
  QString box_key_;
};

// The popup menu a popover holds from its opening until it is dismissed.
struct SettingsMenuState {
  QPointer<QMenu> menu;
};

// A menu button and its popover: a click shows the held menu, or builds one, stores it and
// drops it again on dismissal, so every opening shows a freshly built menu.
class MenuPopover : public QObject {
 public:
  MenuPopover(QToolButton* trigger, const char* popover_id, std::function<QMenu*(QWidget*)> build);
  // The popover's content: the held menu, else a new one kept in the state.
  QMenu* content();
  void open();
  const SettingsMenuState& state() const { return state_; }

 private:
  QToolButton* trigger_;
  const char* popover_id_;
  std::function<QMenu*(QWidget*)> build_;
  SettingsMenuState state_;
};

class RightSide {
 public:
  RightSide(QWidget* bar, const BarDeps& deps);

  // Feature buttons by item number: 9 "image", 10 "circle-user", 11 "newspaper",
  // 13 "layout-grid", 15 "pin"; then the two menu buttons (always shown).
  IconButton image;
  IconButton account;
  IconButton news;
  IconButton layout;
  IconButton pin;
  IconButton visibility;
  IconButton gear;
  MenuPopover* visibility_menu = nullptr;
  MenuPopover* settings_menu = nullptr;

  void refresh(const std::array<bool, 16>& flags);
};

// The visibility menu: the sixteen flags as check items under their two headings; choosing one
// flips it in the settings and redraws every window.
QMenu* build_visibility_menu(QWidget* parent, std::function<void()> redraw_all);
// The settings menu: the manual update check (with its "checking" toast first) and the help page.
QMenu* build_settings_menu(QWidget* parent, std::shared_ptr<address_bar::AddressBarServices> services,
                           std::function<void(std::string_view)> open_url);

}  // namespace quillmarch::top_bar_view::detail
