#pragma once
// A browser view inside a widget: a URL, an HTML text or a local folder served under the
// "zudiz" scheme. The widget only reserves its place and paints a background; a pump on the UI
// thread, every 16 ms, keeps the browser (a child of the widget's window) on the widget's
// bounds, in step with its visibility, hands commands down and carries events up.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <QWidget>

#include <ui_geometry/hsla.hpp>

namespace ui_webviews_zudiz {

struct SourceUrl {
  std::string url;
  bool operator==(const SourceUrl&) const = default;
};
struct SourceHtml {
  std::string html;
  bool operator==(const SourceHtml&) const = default;
};
using Source = std::variant<std::monostate, SourceUrl, SourceHtml>;

namespace event {
struct TitleChanged {
  std::string title;
};
struct UrlChanged {
  std::string url;
};
struct PageLoadStarted {};
struct PageLoadFinished {};
struct Ipc {
  std::string message;
};
struct NewWindowRequested {
  std::string url;
};
struct DownloadCompleted {
  std::string url;
  std::optional<std::string> path;
  bool success = false;
};
}  // namespace event

using WebViewEvent =
    std::variant<event::TitleChanged, event::UrlChanged, event::PageLoadStarted, event::PageLoadFinished, event::Ipc,
                 event::NewWindowRequested, event::DownloadCompleted>;

// What the process needs before the QApplication exists: the "zudiz" scheme, shared GL
// contexts, and the browser's switches. As root the sandbox is off; as root or without a GPU
// the GPU is off. A value the user set in the environment is kept.
void prepare_web_engine();

// The environment the browser starts with, decided from the user's own values.
struct EngineEnvironment {
  std::optional<std::string> disable_sandbox;  // QTWEBENGINE_DISABLE_SANDBOX
  std::optional<std::string> chromium_flags;   // QTWEBENGINE_CHROMIUM_FLAGS
  bool operator==(const EngineEnvironment&) const = default;
};
EngineEnvironment engine_environment(bool is_root, bool has_gpu, const EngineEnvironment& user);

// Whether an address that came from outside may be shown in a view: a valid http or https
// address with a host.
bool is_outside_url_loadable(std::string_view url);

// Pages of the "zudiz" scheme are the application's own: only they get the bridge, the
// served folder and the clipboard. Other pages get none of these; they may start a download
// (saved under a plain name in the profile's download folder, never replacing a file) or open
// a window only right after the user's input on the view, one for each input.
class WebView : public QWidget {
  Q_OBJECT

 public:
  // Set by the creator before the view is first shown.
  struct Options {
    std::optional<std::filesystem::path> data_dir;  // persistent web data; none: kept in memory
    std::optional<int> width;                       // fixed sizes in logical pixels
    std::optional<int> height;
    std::optional<std::string> init_script;  // main frame, document start, every page
    // The widget's fill around and before the page; behind a page only with `dark_appearance`
    // (a plain page keeps the engine's white, which its unstyled black text reads on).
    ui_geometry::Hsla background{0, 0, 0.07f, 1};
    bool bordered = false;
    ui_geometry::Hsla border_color{0, 0, 0.22f, 1};
    float corner_radius = 0;
    bool transparent = false;
    bool hide_until_loaded = false;  // each new browser stays hidden until a title or a load
    bool ignore_blank_url = false;   // "about:blank" is never reported
    // Off: pages of the scheme get no `window.ipc` either and a message they post is refused,
    // for a view whose own pages carry outside content (a rendered report).
    bool page_bridge = true;
    // Pages get the dark colour scheme: scrollbars, form controls and unstyled text follow a
    // dark window instead of flashing white beside it. A page's own colours still win.
    bool dark_appearance = false;
  };

  explicit WebView(QWidget* parent = nullptr);
  ~WebView() override;

  // Shows this HTML text.
  WebView& html(std::string html);
  // Serves `folder` under "zudiz" and shows "zudiz://localhost/" + `entry` (leading "/" dropped).
  WebView& serve(std::filesystem::path folder, std::string_view entry);

  Options& options();
  const std::optional<std::filesystem::path>& serve_dir() const;
  // Follows the page's URL, so that a browser made again reopens the current page.
  const Source& source() const;

  // Opens an address. It is trusted as the application's own: it may be a page of the served
  // folder ("zudiz://localhost/..."). An address that came from outside (typed by the user, a
  // link of a page, a model's answer, a news item) goes through load_outside_url instead.
  void load_url(std::string url);
  // Opens an outside address: only http and https addresses with a host are loaded; anything
  // else (the "zudiz" scheme, file:, javascript:, data: ...) is refused and returns false.
  bool load_outside_url(std::string url);
  // Runs in the page when a browser exists at the next pump pass; lost otherwise.
  void evaluate_script(std::string script);
  void set_visible(bool visible);
  // Gives keyboard focus back to the window.
  void focus_host();

  // The browser widget, when one exists (it lives in the window, not in this widget).
  QWidget* native() const;

 signals:
  void web_view_event(const ui_webviews_zudiz::WebViewEvent& event);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  QSize sizeHint() const override;

 private:
  friend class WebViewPump;
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace ui_webviews_zudiz
