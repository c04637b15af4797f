#pragma once
// Web tabs. A tab whose key is "tab_browser" (the exchange's web application) or an address
// beginning with "https://" or "http://" shows a web panel: the embedded web view of that
// address over a centred loading label. Links asking for a new window open as new tabs of the
// same window, finished downloads are told in toasts, and the native view shows only while its
// tab is the active tab of a window. Main thread throughout.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <QPointer>
#include <QWidget>

#include <quillmarch/address_bar_services.hpp>
#include <ui_tab_popout/shell.hpp>
#include <ui_webviews_zudiz/web_view.hpp>

class QLabel;

namespace quillmarch::web_panel {

// The exchange's web application, which "tab_browser" opens.
inline constexpr std::string_view kExchangeAppUrl = "https://app.hyperliquid.xyz/";

// The address a tab key opens: the exchange's application for "tab_browser", the key itself
// when it begins with "https://" or "http://" (exactly so), else none.
std::optional<std::string> tab_url(std::string_view key);

// The part after the first "://" up to the first "/", "?" or "#"; the whole text when it has
// no "://" or that part is empty.
std::string host_label(std::string_view address);

// What the address input's text opens: trimmed, unchanged when it holds "://", else behind
// "https://"; none for a blank text.
std::optional<std::string> typed_address(std::string_view text);

// The name a finished download is told by: the last segment of the saved path ("/" or "\"),
// else of the source address, else "file".
std::string download_name(const std::optional<std::string>& saved_path, std::string_view source_url);

// Brings the tab named `key` of that window to the front, or adds a tab there named `key`
// whose content is then built from it. False when the window is unknown or no tab was added.
bool open_keyed_tab(ui_tab_popout::AppState& state, ui_tab_popout::WindowId window, std::string_view key);

// Whether `tab` is the active tab of some window.
bool is_front_tab(const ui_tab_popout::AppState& state, ui_tab_popout::TabId tab);

class WebPanel : public QWidget {
 public:
  // `shell` may be empty (no window shell yet): the page shows, but new windows are dropped
  // and the view's visibility is never synced.
  WebPanel(QPointer<ui_tab_popout::Shell> shell, ui_tab_popout::TabId tab, std::string address,
           QWidget* parent = nullptr);
  ~WebPanel() override;

  // The address input: a blank text does nothing; the view opens only web addresses.
  void navigate(std::string_view text);
  // A new tab named `address` in this panel's window (an existing one is not reused).
  void open_url_tab(const std::string& address);
  // Shows or hides the native view by whether this panel's tab is in front; only a change
  // reaches the web view.
  void sync_visibility(const ui_tab_popout::AppState& state);
  void on_web_event(const ui_webviews_zudiz::WebViewEvent& event);

  const std::string& address() const { return address_; }
  std::string loading_text() const;
  bool web_visible() const { return visible_; }
  ui_webviews_zudiz::WebView* web_view() const { return web_; }
  ui_tab_popout::TabId tab() const { return tab_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh_label();

  QPointer<ui_tab_popout::Shell> shell_;
  ui_tab_popout::TabId tab_;
  std::string address_;
  ui_webviews_zudiz::WebView* web_ = nullptr;
  QLabel* loading_ = nullptr;
  bool visible_ = true;
};

// The live web panel of a tab, if any.
WebPanel* panel_of(ui_tab_popout::TabId tab);
// The top bar's view of that panel (its address, navigation, scripts, focus); none when the
// tab shows no web panel. The handle does nothing once the panel is gone.
std::shared_ptr<address_bar::BrowserPanel> browser_panel(ui_tab_popout::TabId tab);

// Makes the window shell build a web panel for every tab key with an address and title such
// tabs by their host.
void install();

}  // namespace quillmarch::web_panel
