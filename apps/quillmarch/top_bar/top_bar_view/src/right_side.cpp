// The right end of the bar: feature buttons, the visibility and settings menus and the pin.
#include <QMenu>
#include <QPixmap>
#include <QToolButton>

#include <quillmarch/address_bar.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/palette.hpp>
#include <ui_baseui/icon.hpp>
#include <ui_baseui/qstring.hpp>
#include <ui_baseui/toast.hpp>

#include "bar_sides.hpp"
#include "widget_kit.hpp"

namespace quillmarch::top_bar_view::detail {

namespace ab = address_bar;

namespace {

// The locale is read anew on each call, so a refresh or a menu built after a language switch takes
// the other texts.
bool right_zh() { return ab::is_zh(locale()); }

QString pick(bool chinese, const char* en, const char* cn) { return QString::fromUtf8(chinese ? cn : en); }

struct ItemLabel {
  const char* en;
  const char* cn;
};
// The position is the item number used by the visibility flags, the config names and
// RightSide::refresh: entry 9, "Screenshot → AI", belongs to flags[9], which shows the image
// button. Moving an entry here alone would put its text on another item's switch.
constexpr std::array<ItemLabel, 16> kItemLabels{{
    {"Market slot 1", "行情槽 1"},
    {"Market slot 2", "行情槽 2"},
    {"Latency", "延迟"},
    {"IP", "IP"},
    {"Timezone & clock", "时区与时间"},
    {"Rate limit", "限频"},
    {"Sound", "声音"},
    {"MCP", "MCP"},
    {"Language", "语言"},
    {"Screenshot → AI", "截图 → AI"},
    {"Account", "账号"},
    {"News", "快讯"},
    {"Notifications", "通知"},
    {"Layout", "布局"},
    {"Theme", "换肤"},
    {"Pin window", "窗口置顶"},
}};

// One check item: the check mark in the rising colour when shown, an empty icon of the same
// size otherwise, so the labels stay aligned.
void add_visibility_item(QMenu* menu, const std::array<bool, 16>& flags, std::size_t item, bool chinese,
                         const std::function<void()>& redraw_all) {
  const bool shown = flags[item];
  QPixmap mark(16, 16);
  // A new QPixmap holds undefined pixels, so the empty mark has to be cleared before use.
  mark.fill(Qt::transparent);
  if (shown) mark = ui_baseui::icon_pixmap("check", palette::up(), 16);
  QAction* a = menu->addAction(QIcon(mark), pick(chinese, kItemLabels[item].en, kItemLabels[item].cn));
  // The name comes from the config key, so it stays the same in both languages while the label
  // changes.
  a->setObjectName(ui_baseui::to_qstring(config::AddressBarVisibility::kNames[item]));
  a->setCheckable(true);
  a->setChecked(shown);
  // The handler runs long after this function has returned, so it keeps its own copy of
  // redraw_all; a captured reference would dangle.
  QObject::connect(a, &QAction::triggered, menu, [item, redraw_all] {
    // A failed save is reported by the settings layer; the bar shows the change either way.
    (void)config::toggle_address_bar_item(item);
    redraw_all();
  });
}

void add_heading(QMenu* menu, const QString& text) { menu->addAction(text)->setEnabled(false); }

void post_info(std::string title) {
  ui_baseui::ToastSpec toast;
  toast.kind = ui_baseui::ToastKind::Info;
  toast.title = std::move(title);
  ui_baseui::ToastManager::global().add(toast);
}

}  // namespace

// The parent widget owns the button, and this struct only points to it. The name serves both as
// icon name and as first object name.
IconButton::IconButton(QWidget* parent, std::string_view name) : button(new QToolButton(parent)), icon(name) {
  button->setObjectName(qstr(name));
  button->setFixedSize(28, 28);
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setIconSize(QSize(16, 16));
}

void IconButton::refresh(const QColor& colour, bool chinese) {
  // With colour and language unchanged, even the two label lookups are skipped.
  if (tip_chinese == chinese && drawn == colour.rgba()) return;
  refresh(colour, chinese, ab::icon_tooltip_label(icon, false), ab::icon_tooltip_label(icon, true));
}

// Colour and language are remembered separately: a new colour redraws only the icon, a new
// language sets only the tooltip. A different text in the same language is not noticed, so each
// button must keep passing the same pair.
void IconButton::refresh(const QColor& colour, bool chinese, std::string_view en, std::string_view cn) {
  if (drawn != colour.rgba()) {
    button->setIcon(QIcon(ui_baseui::icon_pixmap(icon, colour, 16)));
    drawn = colour.rgba();
  }
  if (tip_chinese != chinese) {
    button->setToolTip(qstr(chinese ? cn : en));
    tip_chinese = chinese;
  }
}

// The trigger is the QObject parent, so the popover lives exactly as long as its button and needs
// no other owner.
MenuPopover::MenuPopover(QToolButton* trigger, const char* popover_id, std::function<QMenu*(QWidget*)> build)
    : QObject(trigger), trigger_(trigger), popover_id_(popover_id), build_(std::move(build)) {
  QObject::connect(trigger, &QToolButton::clicked, this, [this] { open(); });
}

// Builds the menu only when none is current, so its texts and check marks date from the moment of
// opening.
QMenu* MenuPopover::content() {
  if (state_.menu) return state_.menu;
  QMenu* menu = build_(trigger_);
  menu->setObjectName(popover_id_);
  state_.menu = menu;
  // Dismissal (a choice, or a press outside) drops the menu; the next opening builds afresh.
  QObject::connect(menu, &QMenu::aboutToHide, this, [this, menu] {
    // Only the current menu clears the state; a late hide of an older one leaves its successor in
    // place.
    if (state_.menu == menu) state_.menu = nullptr;
    // The menu is still emitting its signal here, and the chosen action's triggered signal can
    // follow the hide, so deletion waits for the event loop.
    menu->deleteLater();
  });
  return menu;
}

void MenuPopover::open() {
  QMenu* menu = content();
  if (!menu->isVisible()) {
    // Just below the button's lower left corner, in the screen coordinates that popup() expects:
    // for a 28 pixel high button, local point (0, 28).
    const QPoint under = trigger_->mapToGlobal(QPoint(0, trigger_->height()));
    menu->popup(kit::popup_position(trigger_, under, menu->sizeHint()));
  }
  menu->setFocus();
}

QMenu* build_visibility_menu(QWidget* parent, std::function<void()> redraw_all) {
  // One snapshot serves all 16 items, so the check marks agree with each other.
  const auto flags = config::address_bar_visibility().flags;
  const bool chinese = right_zh();
  auto* menu = new QMenu(parent);
  add_heading(menu, pick(chinese, "Data strip", "数据栏"));
  // Items 0 to 7 are the strip's; 8 to 15 follow under the second heading.
  for (std::size_t i = 0; i < 8; ++i) add_visibility_item(menu, flags, i, chinese, redraw_all);
  menu->addSeparator();
  add_heading(menu, pick(chinese, "Right-side widgets", "右侧小组件"));
  for (std::size_t i = 8; i < 16; ++i) add_visibility_item(menu, flags, i, chinese, redraw_all);
  return menu;
}

QMenu* build_settings_menu(QWidget* parent, std::shared_ptr<ab::AddressBarServices> services,
                           std::function<void(std::string_view)> open_url) {
  auto* menu = new QMenu(parent);
  QAction* check = menu->addAction(qstr(t("upd_check_menu")));
  check->setObjectName("upd_check_menu");
  // The captured shared_ptr keeps the services alive for as long as the menu can call them.
  QObject::connect(check, &QAction::triggered, menu, [services] {
    // The toast comes first: the check's outcome arrives later through the notice loop.
    post_info(t("upd_checking"));
    services->check_now();
  });
  QAction* help = menu->addAction(qstr(t("upd_help_menu")));
  help->setObjectName("upd_help_menu");
  QObject::connect(help, &QAction::triggered, menu, [open_url] { open_url(kHelpPageUrl); });
  return menu;
}

RightSide::RightSide(QWidget* bar, const BarDeps& deps)
    : image(bar, "image"),
      account(bar, "circle-user"),
      news(bar, "newspaper"),
      layout(bar, "layout-grid"),
      pin(bar, "pin"),
      visibility(bar, "ellipsis-vertical"),
      gear(bar, "settings") {
  // These two buttons go by names other than their icons'. The object name is replaced, while the
  // icon name given above still selects the picture.
  visibility.button->setObjectName("address-bar-settings");
  gear.button->setObjectName("settings-gear");
  // The builder outlives the constructor call, so it captures a copy of the callback and not the
  // deps reference.
  auto redraw_all = deps.redraw_all;
  visibility_menu = new MenuPopover(visibility.button, "address-bar-settings-popover", [redraw_all](QWidget* parent) {
    return build_visibility_menu(parent, redraw_all);
  });
  settings_menu = new MenuPopover(gear.button, "settings-gear-popover",
                                  [services = deps.services, open_url = deps.open_url](QWidget* parent) {
                                    return build_settings_menu(parent, services, open_url);
                                  });
}

void RightSide::refresh(const std::array<bool, 16>& flags) {
  const bool chinese = right_zh();
  const QColor muted = palette::muted();
  // Pairs each button with its item number. Items 8, 12 and 14 (language, notifications, skin) are
  // absent because AddressBar::refresh sets their visibility itself.
  for (auto [b, item] : std::initializer_list<std::pair<IconButton*, std::size_t>>{
           {&image, 9}, {&account, 10}, {&news, 11}, {&layout, 13}, {&pin, 15}}) {
    b->button->setVisible(flags[item]);
    b->refresh(muted, chinese);
  }
  // No flag governs this button or the gear, so even with all 16 items switched off the menu that
  // brings them back stays within reach.
  visibility.refresh(muted, chinese, "Address bar visibility", "地址栏显示设置");
  gear.refresh(muted, chinese, "Settings", "设置");
}

}  // namespace quillmarch::top_bar_view::detail
