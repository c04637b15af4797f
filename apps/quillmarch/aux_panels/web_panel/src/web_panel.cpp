/*
 * Turns tab keys into web panels and keeps each panel's address, loading label and native view in
 * step. install() hands the key rule, the panel factory and the title rule to the shell hooks. A
 * built panel enters itself in a map by tab id, which panel_of and browser_panel read. After that,
 * typed text comes in through navigate, page events through on_web_event, and tab switches through
 * sync_visibility. A new tab is first added and then renamed to its key, because the content is
 * built from the name.
 */
#include <quillmarch/web_panel.hpp>

#include <map>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include <quillmarch/config.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/shell_hooks.hpp>
#include <ui_baseui/colour.hpp>
#include <ui_baseui/qstring.hpp>
#include <ui_baseui/toast.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::web_panel {

using ui_tab_popout::TabId;
namespace ev = ui_webviews_zudiz::event;

namespace {

// Holds weak pointers: the map never owns a panel, and an entry whose panel is gone reads as null.
std::map<TabId, QPointer<WebPanel>>& panels() {
  static std::map<TabId, QPointer<WebPanel>> p;
  return p;
}

void toast(ui_baseui::ToastKind kind, std::string text) {
  ui_baseui::ToastSpec toast_item;
  toast_item.title = std::move(text);
  toast_item.kind = kind;
  ui_baseui::ToastManager::global().add(toast_item);
}

// What the top bar holds of a web panel: it asks through a weak handle, so a tab closed
// meanwhile is simply gone.
class PanelHandle final : public address_bar::BrowserPanel {
 public:
  explicit PanelHandle(WebPanel* panel) : panel_(panel) {}
  std::string url() const override { return panel_ ? panel_->address() : std::string(); }
  void navigate(std::string_view text) override {
    if (panel_) panel_->navigate(text);
  }
  void evaluate_script(std::string_view script) override {
    // The panel's constructor creates the view, so testing the panel is enough here.
    if (panel_) panel_->web_view()->evaluate_script(std::string(script));
  }
  void focus_host() override {
    if (panel_) panel_->web_view()->focus_host();
  }

 private:
  QPointer<WebPanel> panel_;
};

}  // namespace

std::optional<std::string> tab_url(std::string_view key) {
  if (key == "tab_browser") return std::string(kExchangeAppUrl);
  if (key.starts_with("https://") || key.starts_with("http://")) return std::string(key);
  return std::nullopt;
}

std::string host_label(std::string_view address) {
  const std::size_t scheme = address.find("://");
  if (scheme == std::string_view::npos) return std::string(address);
  std::string_view rest = address.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  return rest.empty() ? std::string(address) : std::string(rest);
}

std::optional<std::string> typed_address(std::string_view text) {
  const std::string_view trimmed = unicode_text::trim(text);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.find("://") != std::string_view::npos) return std::string(trimmed);
  return "https://" + std::string(trimmed);
}

std::string download_name(const std::optional<std::string>& saved_path, std::string_view source_url) {
  std::string_view name;
  if (saved_path) {
    // A view into the caller's string, copied only on return. The source address is read only when
    // there is no saved path, so "/dl/" gives "file" whatever the source is.
    name = *saved_path;
    if (const auto cut = name.find_last_of("/\\"); cut != std::string_view::npos) name.remove_prefix(cut + 1);
  } else {
    name = source_url;
    if (const auto cut = name.rfind('/'); cut != std::string_view::npos) name.remove_prefix(cut + 1);
  }
  return name.empty() ? std::string("file") : std::string(name);
}

bool open_keyed_tab(ui_tab_popout::AppState& state, ui_tab_popout::WindowId window, std::string_view key) {
  ui_tab_popout::WinState* w = state.win(window);
  if (w == nullptr) return false;
  for (const auto& tab : w->tabs) {
    // A tab's title is its key, so this comparison is what finds a tab already open; the first
    // match wins.
    if (tab.title == key) {
      state.set_active(window, tab.id);
      return true;
    }
  }
  const auto [added, id] = state.new_tab(window);
  if (!added) return false;
  // Only the state changes here. The caller has to notify the shell afterwards, as open_url_tab
  // does for its own tab.
  state.rename_tab_and_rebuild(window, id, std::string(key));
  return true;
}

bool is_front_tab(const ui_tab_popout::AppState& state, TabId tab) {
  // The bounds test covers a window without tabs, where no index is valid.
  for (const auto& w : state.windows)
    if (w.active < w.tabs.size() && w.tabs[w.active].id == tab) return true;
  return false;
}

// The label is made before the view, the options are set before the first load, and the panel
// registers itself last, once both children exist.
WebPanel::WebPanel(QPointer<ui_tab_popout::Shell> shell, TabId tab, std::string address, QWidget* parent)
    : QWidget(parent), shell_(std::move(shell)), tab_(tab), address_(std::move(address)) {
  setObjectName(QStringLiteral("quillmarch-web-panel"));
  loading_ = new QLabel(this);
  loading_->setObjectName(QStringLiteral("web-loading"));
  loading_->setTextFormat(Qt::PlainText);  // the host comes from the page
  loading_->setAlignment(Qt::AlignCenter);
  QFont f = loading_->font();
  f.setPixelSize(14);  // 0.875 rem
  loading_->setFont(f);
  QPalette lp = loading_->palette();
  lp.setColor(QPalette::WindowText, palette::muted());
  loading_->setPalette(lp);
  refresh_label();

  web_ = new ui_webviews_zudiz::WebView(this);
  auto& o = web_->options();
  o.background = ui_baseui::hsla_of(palette::panel_bg());
  // Every web panel is given this same directory.
  o.data_dir = config::config_dir() / "webview_data";
  // The loading label shows until the page has drawn, and the blank page between loads is not
  // taken for an address.
  o.hide_until_loaded = true;
  o.ignore_blank_url = true;
  // A tab's address came from its key, a page's link or the user: only web addresses load.
  web_->load_outside_url(address_);
  QObject::connect(web_, &ui_webviews_zudiz::WebView::web_view_event, this,
                   [this](const ui_webviews_zudiz::WebViewEvent& e) { on_web_event(e); });
  if (shell_) {
    QObject::connect(shell_.data(), &ui_tab_popout::Shell::changed, this, [this] {
      // The shell can go before the panel does; the weak pointer is then null and the signal is
      // ignored.
      if (shell_) sync_visibility(shell_->state());
    });
  }
  // Replaces the entry of an earlier panel of the same tab, if there is one.
  panels()[tab_] = this;
}

WebPanel::~WebPanel() {
  // When a tab's content is rebuilt, a newer panel may already stand under this id. Erasing its
  // entry would hide it from panel_of, so only this panel's own entry or a dead one goes.
  if (auto it = panels().find(tab_); it != panels().end() && (it->second == this || it->second.isNull()))
    panels().erase(it);
}

std::string WebPanel::loading_text() const { return t("web_loading", {{"host", host_label(address_)}}); }

void WebPanel::refresh_label() {
  const std::string text = loading_text();
  const QString shown = ui_baseui::to_qstring(text);
  // Runs on every paint, so an unchanged text leaves the label alone and one paint does not set
  // off the next.
  if (loading_->text() != shown) loading_->setText(shown);
}

void WebPanel::navigate(std::string_view text) {
  auto address = typed_address(text);
  if (!address) return;
  address_ = std::move(*address);
  refresh_label();
  // Typed text is outside input: the view refuses anything but a web address.
  web_->load_outside_url(address_);
  update();
}

void WebPanel::open_url_tab(const std::string& address) {
  if (!shell_) return;
  auto& state = shell_->state();
  ui_tab_popout::WinState* w = state.window_of(tab_);
  if (w == nullptr) return;
  // The id is copied out so that `w` is not used again once new_tab has changed the window's tabs.
  const ui_tab_popout::WindowId window = w->id;
  const auto [added, id] = state.new_tab(window);
  if (!added) return;
  state.rename_tab_and_rebuild(window, id, address);
  // Comes after the rename, so listeners find the tab under its final name.
  shell_->notify();
}

void WebPanel::sync_visibility(const ui_tab_popout::AppState& state) {
  const bool shown = is_front_tab(state, tab_);
  // visible_ starts as true, so a panel built behind another tab is hidden at the first sync. The
  // early return also ends the round when the delayed notify below leads back here.
  if (shown == visible_) return;
  visible_ = shown;
  web_->set_visible(shown);
  if (shown) {
    // The native view is raised when it shows; the window's overlays (toasts, the approval
    // card) are raised again once it stands.
    QTimer::singleShot(50, this, [this] {
      // The shell may have gone during the delay; the timer itself is dropped with the panel.
      if (shell_) shell_->notify();
    });
  }
}

void WebPanel::on_web_event(const ui_webviews_zudiz::WebViewEvent& event) {
  if (const auto* moved = std::get_if<ev::UrlChanged>(&event)) {
    // Redirects and followed links arrive here too, so the address and the label's host follow the
    // page, not the tab's key.
    address_ = moved->url;
    refresh_label();
    update();
  } else if (const auto* request = std::get_if<ev::NewWindowRequested>(&event)) {
    // A tab is named by its address and built from that name: only a web address makes a web
    // tab (any other name would build a trading workspace).
    if (tab_url(request->url) && ui_webviews_zudiz::is_outside_url_loadable(request->url)) open_url_tab(request->url);
  } else if (const auto* done = std::get_if<ev::DownloadCompleted>(&event)) {
    if (done->success)
      toast(ui_baseui::ToastKind::Success, t("web_dl_done", {{"name", download_name(done->path, done->url)}}));
    else
      toast(ui_baseui::ToastKind::Warning, t("web_dl_fail"));
  }
}

void WebPanel::resizeEvent(QResizeEvent*) {
  // There is no layout: both children are sized by hand to fill the panel, and the view is raised
  // above the label.
  loading_->setGeometry(rect());
  web_->setGeometry(rect());
  web_->raise();
}

void WebPanel::paintEvent(QPaintEvent*) {
  // Every window's redraw after a language switch reaches here: the label takes its text anew.
  refresh_label();
  QPainter p(this);
  p.fillRect(rect(), palette::panel_bg());
}

WebPanel* panel_of(TabId tab) {
  auto it = panels().find(tab);
  // Null both for an unknown tab and for an entry whose panel has been destroyed.
  return it == panels().end() ? nullptr : it->second.data();
}

std::shared_ptr<address_bar::BrowserPanel> browser_panel(TabId tab) {
  WebPanel* panel = panel_of(tab);
  if (panel == nullptr) return nullptr;
  return std::make_shared<PanelHandle>(panel);
}

void install() {
  // Shell::instance() is read when a tab is built, not now, so the hooks can be set before a shell
  // exists. The panel is made without a parent, and the caller has to take it over.
  shell_hooks::set_web_tabs({&tab_url,
                             [](const ui_tab_popout::Tab& tab, const std::string& address) -> QWidget* {
                               return new WebPanel(ui_tab_popout::Shell::instance(), tab.id, address);
                             },
                             &host_label});
}

}  // namespace quillmarch::web_panel
