#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <expected>
#include <map>
#include <system_error>
#include <vector>
#include <QApplication>
#include <QBuffer>
#include <QChildEvent>
#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebEngineDownloadRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <unistd.h>

#include <ui_baseui/colour.hpp>
#include <ui_baseui/qstring.hpp>
#include <ui_webviews_zudiz/download_name.hpp>
#include <ui_webviews_zudiz/local_scheme.hpp>
#include <ui_webviews_zudiz/url_tracking.hpp>
#include <ui_webviews_zudiz/web_view.hpp>

namespace ui_webviews_zudiz {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPumpMs = 16;
constexpr auto kUrlPoll = std::chrono::milliseconds(100);
constexpr QRectF kFirstFrame{0, 0, 800, 600};
constexpr std::size_t kDirectReplyLimit = 256 * 1024;
// How long a user's input lets the page start one download or open one window (the browser's
// own transient activation lasts as long).
constexpr auto kGestureLife = std::chrono::seconds(5);
// The most a served file hands the browser in one read.
constexpr qint64 kFilePiece = 256 * 1024;

QString qstr(std::string_view s) { return ui_baseui::to_qstring(s); }

namespace op {
struct LoadUrl {
  std::string url;
};
struct EvaluateScript {
  std::string script;
};
struct SetVisible {
  bool visible = true;
};
struct FocusHost {};
}  // namespace op
using Op = std::variant<op::LoadUrl, op::EvaluateScript, op::SetVisible, op::FocusHost>;

}  // namespace

// The record the widget and its pump share. The browser's callbacks hold weak handles to it
// and only append events.
struct Shared {
  std::deque<WebViewEvent> events;
  std::deque<Op> ops;
  std::optional<QRectF> bounds;
  Clock::time_point last_paint = Clock::now();
  QPointer<QWebEngineView> native;
  QPointer<QWebEngineProfile> web_context;
  // Each view answers its own requests: its folder under host "v<id>", its HTML text under
  // host "h<id>". Pages and callers see "zudiz://localhost/...".
  unsigned id = 0;
  std::optional<std::filesystem::path> served;
  std::string html;
  bool bridge = true;  // whether this view's pages may post messages
  // The last top-level address the browser was asked to open other than by a redirect; a
  // request of the scheme that no page started is answered only for it.
  QUrl navigation;
  // The address the application itself last loaded, which may turn out to be a download.
  QUrl app_load;
  // User input on the browser: each press may be used once, for a download or a new window.
  std::uint64_t gesture_serial = 0;
  std::uint64_t gesture_used = 0;
  Clock::time_point gesture_at{};

  void note_gesture() {
    ++gesture_serial;
    gesture_at = Clock::now();
  }
  bool take_gesture() {
    if (gesture_serial == gesture_used || Clock::now() - gesture_at > kGestureLife) return false;
    gesture_used = gesture_serial;
    return true;
  }

  QString folder_host() const { return QStringLiteral("v%1").arg(id); }
  QString html_host() const { return QStringLiteral("h%1").arg(id); }

  // A caller's address as the browser loads it.
  QUrl to_native(const QString& url) const {
    QUrl u(url);
    if (u.scheme() == QLatin1String(kScheme.data()) && u.host() == QLatin1String("localhost")) u.setHost(folder_host());
    return u;
  }
  // The browser's address as callers see it. The HTML text reads as a blank page, as a page
  // made from a text has no address of its own.
  std::string from_native(const QUrl& url) const {
    if (url.scheme() == QLatin1String(kScheme.data())) {
      if (url.host() == html_host()) return "about:blank";
      if (url.host() == folder_host()) {
        QUrl u = url;
        u.setHost(QStringLiteral("localhost"));
        return u.toString(QUrl::FullyEncoded).toStdString();
      }
    }
    return url.toString(QUrl::FullyEncoded).toStdString();
  }
  // Is this address one of this view's own pages?
  bool owns(const QUrl& url) const {
    return url.scheme() == QLatin1String(kScheme.data()) && (url.host() == folder_host() || url.host() == html_host());
  }

  ~Shared() { delete native.data(); }
};

namespace {

// Views by id, for the scheme handler (one per browser profile) to find whose request it is.
std::map<unsigned, std::weak_ptr<Shared>>& views() {
  static std::map<unsigned, std::weak_ptr<Shared>> all;
  return all;
}
unsigned next_view_id() {
  static unsigned next = 0;
  return ++next;
}

// A served file as the reply's body. The browser reads it in pieces on its own input thread as
// its pipe to the page drains, so a file of any size costs neither memory nor time on the UI
// thread.
class FileDevice : public QIODevice {
 public:
  FileDevice(LocalFile file, QObject* parent) : QIODevice(parent), file_(std::move(file)) {
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    done_ = file_.size() == 0;
  }
  bool isSequential() const override { return false; }
  qint64 size() const override { return static_cast<qint64>(file_.size()); }
  bool atEnd() const override { return done_; }
  bool seek(qint64 pos) override {
    if (pos < 0 || !QIODevice::seek(pos)) return false;
    offset_ = pos;
    done_ = static_cast<std::uint64_t>(pos) >= file_.size();
    return true;
  }

 protected:
  qint64 readData(char* data, qint64 max) override {
    if (done_) return 0;
    const qint64 want = std::min<qint64>({max, kFilePiece, size() - offset_});
    for (;;) {
      const ssize_t n = ::pread(file_.fd(), data, static_cast<std::size_t>(want), offset_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      // A file cut short since it was opened ends where it now ends.
      if (n == 0 || offset_ + n >= size()) done_ = true;
      offset_ += n;
      return n;
    }
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  LocalFile file_;
  qint64 offset_ = 0;
  bool done_ = false;
};

class SchemeDispatcher : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    const QUrl url = job->requestUrl();
    const QString host = url.host();
    std::shared_ptr<Shared> shared;
    if (host.size() > 1 && (host[0] == 'v' || host[0] == 'h')) {
      bool ok = false;
      const unsigned id = host.mid(1).toUInt(&ok);
      if (auto it = views().find(id); ok && it != views().end()) shared = it->second.lock();
    }
    // Only the application's own pages (or the application itself) may read a view's files:
    // a request that a remote page starts is answered as not found. A request without an
    // initiator is the browser's own navigation, which a remote server's redirect also is: it
    // is answered only for the address the view itself was asked to open.
    const QUrl initiator = job->initiator();
    const bool own_request = initiator.isEmpty() ? shared && shared->navigation.adjusted(QUrl::RemoveFragment) ==
                                                                 url.adjusted(QUrl::RemoveFragment)
                                                 : (initiator.scheme() == url.scheme() && initiator.host() == host);
    if (!shared || !own_request) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    if (job->requestMethod() == "POST") {
      // A message of the page's bridge; only a page of this view can start it (see above).
      if (initiator.isEmpty() || !shared->bridge) return job->fail(QWebEngineUrlRequestJob::RequestDenied);
      shared->events.push_back(
          event::Ipc{QUrl::fromPercentEncoding(url.query(QUrl::FullyEncoded).toUtf8()).toStdString()});
      return reply(job, "text/plain; charset=utf-8", {});
    }
    QString path = url.path(QUrl::FullyEncoded);
    if (path.isEmpty()) path = QStringLiteral("/");
    if (host == shared->html_host()) return reply_html(job, *shared, path);
    if (!shared->served) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    auto file = open_local(*shared->served, path.toStdString());
    if (!file) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    const QByteArray type = QByteArray::fromStdString(file->content_type());
    job->reply(type, new FileDevice(std::move(*file), job));
  }

 private:
  // The browser here stalls on a scheme reply of a few megabytes, so a large HTML text comes
  // as a small page that fetches it in parts and writes it into itself (the page's bridge and
  // what the start script left on `window` stay).
  static void reply_html(QWebEngineUrlRequestJob* job, const Shared& shared, const QString& path) {
    const std::string& html = shared.html;
    if (path == QLatin1String("/")) {
      if (html.size() <= kDirectReplyLimit)
        return reply(job, "text/html; charset=utf-8", QByteArray::fromStdString(html));
      const QString loader =
          QStringLiteral(
              "<!doctype html><meta charset=\"utf-8\"><script>(function () {"
              "var n = %1, parts = [], left = n;"
              "for (var i = 0; i < n; ++i) (function (i) {"
              " var x = new XMLHttpRequest(); x.open('GET', '/part/' + i);"
              " x.onload = function () { parts[i] = x.responseText;"
              "  if (--left === 0) { document.open(); document.write(parts.join('')); document.close(); } };"
              " x.send(); })(i);"
              "})();</script>")
              .arg(html_parts(html).size());
      return reply(job, "text/html; charset=utf-8", loader.toUtf8());
    }
    if (path.startsWith(QLatin1String("/part/")) && html.size() > kDirectReplyLimit) {
      bool ok = false;
      const auto index = path.mid(6).toULongLong(&ok);
      const auto parts = html_parts(html);
      if (ok && index < parts.size()) {
        const auto [from, to] = parts[index];
        return reply(job, "text/plain; charset=utf-8",
                     QByteArray(html.data() + from, static_cast<qsizetype>(to - from)));
      }
    }
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
  }

  // Byte ranges of at most kDirectReplyLimit, cut between characters.
  static std::vector<std::pair<std::size_t, std::size_t>> html_parts(const std::string& html) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t from = 0; from < html.size();) {
      std::size_t to = std::min(html.size(), from + kDirectReplyLimit);
      while (to < html.size() && to > from + 1 && (static_cast<unsigned char>(html[to]) & 0xC0) == 0x80) --to;
      out.emplace_back(from, to);
      from = to;
    }
    return out;
  }

  static void reply(QWebEngineUrlRequestJob* job, const QByteArray& type, QByteArray body) {
    auto* buffer = new QBuffer(job);
    buffer->setData(std::move(body));
    buffer->open(QIODevice::ReadOnly);
    job->reply(type, buffer);
  }
};

// The page of a view. Its console output is its own: nothing of it reaches the application's
// output. Only the application's own pages get the clipboard: it is turned off as soon as any
// frame heads for another address, and on again only once a page of this view has loaded with
// no frame of another origin in it. A redirect never leads into the scheme.
class GuardedPage : public QWebEnginePage {
 public:
  GuardedPage(QWebEngineProfile* profile, QObject* parent, std::weak_ptr<Shared> shared)
      : QWebEnginePage(profile, parent), shared_(std::move(shared)) {
    set_clipboard(false);
    connect(this, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
      if (!owned(url)) set_clipboard(false);
    });
    connect(this, &QWebEnginePage::loadFinished, this, [this](bool ok) {
      set_clipboard(ok && owned(this->url()) && !foreign_frame_);
      if (auto s = shared_.lock(); s && ok) s->app_load = QUrl();
    });
  }

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}

  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override {
    if (type == NavigationTypeRedirect && url.scheme() == QLatin1String(kScheme.data())) return false;
    const bool own = owned(url);
    if (main_frame) {
      foreign_frame_ = false;
      if (type != NavigationTypeRedirect) {
        if (auto s = shared_.lock()) s->navigation = url;
      }
      if (!own) set_clipboard(false);
    } else if (!own && url.scheme() != QLatin1String("about")) {
      foreign_frame_ = true;
      set_clipboard(false);
    }
    return true;
  }

 private:
  bool owned(const QUrl& url) const {
    auto s = shared_.lock();
    return s && s->owns(url);
  }
  void set_clipboard(bool on) {
    settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, on);
    settings()->setAttribute(QWebEngineSettings::JavascriptCanPaste, on);
  }

  std::weak_ptr<Shared> shared_;
  bool foreign_frame_ = false;
};

// Notes the user's input on a browser and everything it holds (the part that takes the input
// is made later, as a child).
class GestureWatch : public QObject {
 public:
  GestureWatch(QWidget* view, std::weak_ptr<Shared> shared) : QObject(view), shared_(std::move(shared)) { watch(view); }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    switch (e->type()) {
      case QEvent::ChildAdded:
        if (QObject* child = static_cast<QChildEvent*>(e)->child(); child && child->isWidgetType()) watch(child);
        break;
      case QEvent::MouseButtonPress:
      case QEvent::KeyPress:
      case QEvent::TouchBegin:
        if (auto s = shared_.lock()) s->note_gesture();
        break;
      default: break;
    }
    return false;
  }

 private:
  void watch(QObject* o) {
    o->installEventFilter(this);
    for (QObject* child : o->children()) {
      if (child->isWidgetType()) watch(child);
    }
  }

  std::weak_ptr<Shared> shared_;
};

// Installs the dispatcher once per profile.
void ensure_dispatcher(QWebEngineProfile* profile) {
  if (profile->urlSchemeHandler(QByteArray(kScheme.data(), kScheme.size()))) return;
  profile->installUrlSchemeHandler(QByteArray(kScheme.data(), kScheme.size()), new SchemeDispatcher(profile));
}

// One profile per data folder, shared by every view that keeps its data there.
std::expected<QWebEngineProfile*, std::string> profile_for(const std::filesystem::path& dir) {
  static std::map<std::filesystem::path, QPointer<QWebEngineProfile>> profiles;
  if (auto it = profiles.find(dir); it != profiles.end() && it->second) return it->second.data();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir)) {
    return std::unexpected("cannot use web data folder " + dir.string() + ": " +
                           (ec ? ec.message() : std::string("not a folder")));
  }
  const QString path = QString::fromStdString(dir.string());
  auto* profile = new QWebEngineProfile(QStringLiteral("zudiz-") + QString::number(qHash(path)), qApp);
  profile->setPersistentStoragePath(path);
  profile->setCachePath(path + QStringLiteral("/cache"));
  profiles[dir] = profile;
  return profile;
}

// The page side of `window.ipc.postMessage`, in the main frame at document start. A message
// travels as a synchronous POST to the page's own origin, so messages keep their order and the
// browser itself names the page that sent it. Pages not of this scheme get a bridge that
// carries nothing.
QString ipc_script() {
  return QStringLiteral(R"JS(
;(function () {
  if (window.ipc) return;
  var own = location.origin.indexOf('zudiz://') === 0;
  var origin = location.origin;
  window.ipc = { postMessage: function (m) {
    if (!own) return;
    try {
      var x = new XMLHttpRequest();
      x.open('POST', origin + '/?' + encodeURIComponent(String(m)), false);
      x.send();
    } catch (e) {}
  } };
})();
)JS");
}

// The document has no root element yet when document-start scripts run: the scheme is set on it
// as soon as the parser makes it, before the first paint.
QString dark_scheme_script() {
  return QStringLiteral(R"JS(
;(function () {
  function apply() {
    var root = document.documentElement;
    if (!root) return false;
    root.style.colorScheme = 'dark';
    return true;
  }
  if (apply()) return;
  var watch = new MutationObserver(function () { if (apply()) watch.disconnect(); });
  watch.observe(document, { childList: true });
})();
)JS");
}

QWebEngineScript document_start_script(const QString& name, const QString& source) {
  QWebEngineScript s;
  s.setName(name);
  s.setSourceCode(source);
  s.setInjectionPoint(QWebEngineScript::DocumentCreation);
  s.setWorldId(QWebEngineScript::MainWorld);
  s.setRunsOnSubFrames(false);
  return s;
}

void push(const std::weak_ptr<Shared>& weak, WebViewEvent e) {
  if (auto s = weak.lock()) s->events.push_back(std::move(e));
}

struct BuildArgs {
  QWidget* window = nullptr;
  Source source;
  std::optional<std::string> init_script;
  bool transparent = false;
  QColor background;
  bool visible = true;
  std::optional<std::filesystem::path> data_dir;
  bool bridge = true;
  bool dark = false;
};

// Makes the browser as a child of `window`; the host's error text on failure.
std::optional<std::string> build_native(const std::shared_ptr<Shared>& shared, const BuildArgs& a) {
  QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
  if (a.data_dir) {
    if (!shared->web_context) {
      auto made = profile_for(*a.data_dir);
      if (!made) return made.error();
      shared->web_context = *made;
    }
    profile = shared->web_context;
  }
  ensure_dispatcher(profile);
  const std::weak_ptr<Shared> weak = shared;

  auto* view = new QWebEngineView(a.window);
  view->setAttribute(Qt::WA_ShowWithoutActivating);
  auto* page = new GuardedPage(profile, view, weak);
  new GestureWatch(view, weak);
  view->setPage(page);
  view->setGeometry(shared->bounds.value_or(kFirstFrame).toRect());
  // Under the page's own colours lies the engine's default backdrop (white), which unstyled
  // text (black) is made for; only a page in the dark colour scheme, whose unstyled text is
  // light, gets the view's background behind it.
  if (a.transparent) {
    page->setBackgroundColor(Qt::transparent);
  } else if (a.dark) {
    QColor c = a.background;
    c.setAlpha(255);
    page->setBackgroundColor(c);
  }
  page->settings()->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);

  QObject::connect(page, &QWebEnginePage::titleChanged, view, [weak, page](const QString& t) {
    // A page without a title is named after its address, which must not show the view's
    // inner host.
    auto s = weak.lock();
    if (!s) return;
    const QUrl url = page->url();
    if (s->owns(url) && (t == url.toString() || t == url.toString(QUrl::RemoveScheme).mid(2))) {
      if (url.host() == s->html_host()) return;
      QUrl shown = url;
      shown.setHost(QStringLiteral("localhost"));
      return push(
          weak,
          event::TitleChanged{
              (t == url.toString() ? shown.toString() : shown.toString(QUrl::RemoveScheme).mid(2)).toStdString()});
    }
    push(weak, event::TitleChanged{t.toStdString()});
  });
  QObject::connect(page, &QWebEnginePage::loadStarted, view, [weak] { push(weak, event::PageLoadStarted{}); });
  QObject::connect(page, &QWebEnginePage::loadFinished, view, [weak](bool) { push(weak, event::PageLoadFinished{}); });
  QObject::connect(
      page, &QWebEnginePage::newWindowRequested, view, [weak, profile](QWebEngineNewWindowRequest& request) {
        // A window opens only for the user's own action, one for each: a page cannot open
        // windows by itself or a flood of them from one click. A refused one leaves no trace.
        auto s = weak.lock();
        if (!s || !request.isUserInitiated() || !s->take_gesture()) return;
        const QRect geometry = request.requestedGeometry();
        if (geometry != QRect()) {
          // The page gave a size or a position: it gets its own window.
          auto* popup = new QWebEngineView();
          popup->setAttribute(Qt::WA_DeleteOnClose);
          auto* popup_page = new QWebEnginePage(profile, popup);
          popup->setPage(popup_page);
          request.openIn(popup_page);
          if (geometry.width() > 0 && geometry.height() > 0) {
            popup->setGeometry(geometry);
          } else {
            popup->resize(800, 600);
            if (geometry.topLeft() != QPoint()) popup->move(geometry.topLeft());
          }
          popup->show();
          return;
        }
        push(weak, event::NewWindowRequested{request.requestedUrl().toString(QUrl::FullyEncoded).toStdString()});
      });
  QObject::connect(
      profile, &QWebEngineProfile::downloadRequested, view, [weak, page, profile](QWebEngineDownloadRequest* d) {
        if (d->page() != page) return;
        auto s = weak.lock();
        if (!s) return;
        const std::string url = d->url().toString(QUrl::FullyEncoded).toStdString();
        const auto refuse = [&] {
          d->cancel();
          s->events.push_back(event::DownloadCompleted{url, std::nullopt, false});
        };
        // A page starts a download only on the user's action; the application's own load of an
        // address that turns out to be a file counts as one.
        const bool app_started = !s->app_load.isEmpty() && s->app_load == d->url();
        if (app_started) {
          s->app_load = QUrl();
        } else if (!s->take_gesture()) {
          return refuse();
        }
        // The suggested name is the page's: only a plain name of it is kept, always inside the
        // download folder, and never over a file that is there.
        const std::filesystem::path folder = profile->downloadPath().toStdString();
        auto reserved = reserve_download_file(folder, safe_download_name(d->downloadFileName().toStdString()));
        if (!reserved) return refuse();
        d->setDownloadDirectory(QString::fromStdString(folder.string()));
        d->setDownloadFileName(QString::fromStdString(reserved->filename().string()));
        d->accept();
        QObject::connect(d, &QWebEngineDownloadRequest::isFinishedChanged, d, [weak, d] {
          if (!d->isFinished()) return;
          std::optional<std::string> path;
          if (!d->downloadFileName().isEmpty()) {
            path = (d->downloadDirectory() + QLatin1Char('/') + d->downloadFileName()).toStdString();
          }
          push(weak, event::DownloadCompleted{d->url().toString(QUrl::FullyEncoded).toStdString(), std::move(path),
                                              d->state() == QWebEngineDownloadRequest::DownloadCompleted});
        });
      });

  shared->bridge = a.bridge;
  if (a.bridge) page->scripts().insert(document_start_script(QStringLiteral("zudiz-ipc"), ipc_script()));
  if (a.dark) page->scripts().insert(document_start_script(QStringLiteral("zudiz-dark"), dark_scheme_script()));
  if (a.init_script) page->scripts().insert(document_start_script(QStringLiteral("init"), qstr(*a.init_script)));

  if (const auto* url = std::get_if<SourceUrl>(&a.source)) {
    const QUrl u = shared->to_native(qstr(url->url));
    if (u.isValid()) {
      shared->app_load = u;
      page->load(u);
    }
  } else if (const auto* html = std::get_if<SourceHtml>(&a.source)) {
    shared->html = html->html;
    page->load(QUrl(QStringLiteral("zudiz://") + shared->html_host() + QLatin1Char('/')));
  }
  view->setVisible(a.visible);
  view->raise();
  shared->native = view;
  return std::nullopt;
}

}  // namespace

// ---- environment ------------------------------------------------------------------------

EngineEnvironment engine_environment(bool is_root, bool has_gpu, const EngineEnvironment& user) {
  EngineEnvironment out = user;
  if (is_root && !user.disable_sandbox) out.disable_sandbox = "1";
  if (is_root || !has_gpu) {
    const std::string flags = user.chromium_flags.value_or("");
    // Any GPU or GL switch of the user's decides the GPU.
    const bool user_chose = flags.find("gpu") != std::string::npos || flags.find("--use-gl") != std::string::npos ||
                            flags.find("--use-angle") != std::string::npos;
    if (!user_chose) out.chromium_flags = flags.empty() ? "--disable-gpu" : flags + " --disable-gpu";
  }
  return out;
}

void prepare_web_engine() {
  const QByteArray name(kScheme.data(), static_cast<qsizetype>(kScheme.size()));
  if (QWebEngineUrlScheme::schemeByName(name).name().isEmpty()) {
    QWebEngineUrlScheme scheme(name);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
  }
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  EngineEnvironment user;
  if (const char* v = std::getenv("QTWEBENGINE_DISABLE_SANDBOX")) user.disable_sandbox = v;
  if (const char* v = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")) user.chromium_flags = v;
  std::error_code ec;
  bool has_gpu = false;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) has_gpu = true;
  }
  const auto env = engine_environment(::geteuid() == 0, has_gpu, user);
  if (env.disable_sandbox) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", env.disable_sandbox->c_str(), 1);
  if (env.chromium_flags) ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", env.chromium_flags->c_str(), 1);
}

// ---- the widget and its pump --------------------------------------------------------------

struct WebView::Impl {
  Options options;
  Source source;
  std::optional<std::filesystem::path> serve_dir;
  QPointer<QWidget> window;
  QPointer<QWidget> built_for;
  QPointer<QWidget> failed_for;
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
};

// Runs every 16 ms while the widget lives; ends itself at the first pass after it is gone.
class WebViewPump : public QObject {
 public:
  WebViewPump(WebView* view, std::shared_ptr<Shared> shared) : view_(view), shared_(std::move(shared)) {
    timer_.setInterval(kPumpMs);
    connect(&timer_, &QTimer::timeout, this, [this] { pass(); });
    timer_.start();
  }

 private:
  void pass() {
    // 1. Snapshot.
    if (!view_) {
      timer_.stop();
      shared_.reset();
      deleteLater();
      return;
    }
    WebView::Impl& v = *view_->d_;
    Shared& s = *shared_;
    const bool create = v.window && v.window != v.built_for && v.window != v.failed_for;
    std::optional<std::optional<std::string>> outcome;  // creation outcome, when one ran
    QWidget* created_in = v.window;
    // Events already waiting came from the browser about to be replaced: they are still
    // delivered, but its late title or load end must not reveal the new one before it loads.
    std::size_t replaced_events = 0;
    // 2. Creation.
    if (create) {
      replaced_events = s.events.size();
      delete s.native.data();
      applied_bounds_.reset();
      last_url_.reset();
      last_url_poll_.reset();
      hide_requested_at_.reset();
      ready_ = !v.options.hide_until_loaded;
      const bool visible = wanted_visible_ && !v.options.hide_until_loaded;
      BuildArgs args{v.window,
                     v.source,
                     v.options.init_script,
                     v.options.transparent,
                     ui_baseui::to_qcolor(v.options.background),
                     visible,
                     v.options.data_dir,
                     v.options.page_bridge,
                     v.options.dark_appearance};
      s.served = v.serve_dir;
      outcome = build_native(shared_, args);
      native_visible_ = visible;
    }
    // 3. Commands.
    auto ops = std::exchange(s.ops, {});
    if (s.native) {
      for (auto& o : ops) apply(o, v);
    }
    if (s.native) {
      // 4. Bounds.
      if (s.bounds && s.bounds != applied_bounds_) {
        s.native->setGeometry(s.bounds->toRect());
        applied_bounds_ = s.bounds;
      }
      // 5. Visibility.
      if (!wanted_visible_ && hide_requested_at_ && s.last_paint > *hide_requested_at_) {
        wanted_visible_ = true;
        hide_requested_at_.reset();
      }
      const bool show = wanted_visible_ && ready_;
      if (show != native_visible_) {
        s.native->setVisible(show);
        if (show) s.native->raise();
        native_visible_ = show;
      }
      // 6. URL tracking.
      const auto now = Clock::now();
      if (!last_url_poll_ || now - *last_url_poll_ >= kUrlPoll) {
        last_url_poll_ = now;
        const std::string url = s.from_native(s.native->url());
        if (top_level_url_is_trackable(url, v.options.ignore_blank_url, std::holds_alternative<SourceHtml>(v.source)) &&
            url != last_url_) {
          last_url_ = url;
          s.events.push_back(event::UrlChanged{url});
        }
      }
    }
    // 7. Events.
    auto events = std::exchange(s.events, {});
    if (!ready_) {
      for (std::size_t i = replaced_events; i < events.size(); ++i) {
        const auto& e = events[i];
        if (std::holds_alternative<event::TitleChanged>(e) || std::holds_alternative<event::PageLoadFinished>(e)) {
          ready_ = true;
        }
      }
    }
    if (events.empty() && !outcome) return;
    deliver(outcome, created_in, std::move(events));
  }

  void apply(Op& o, WebView::Impl& v) {
    Shared& s = *shared_;
    if (auto* load = std::get_if<op::LoadUrl>(&o)) {
      const QUrl u = s.to_native(qstr(load->url));
      if (u.isValid()) {
        s.app_load = u;
        s.native->page()->load(u);
      }
    } else if (auto* script = std::get_if<op::EvaluateScript>(&o)) {
      s.native->page()->runJavaScript(qstr(script->script));
    } else if (auto* vis = std::get_if<op::SetVisible>(&o)) {
      wanted_visible_ = vis->visible;
      if (vis->visible) {
        hide_requested_at_.reset();
      } else {
        hide_requested_at_ = Clock::now();
        focus_window(v);
      }
    } else {
      focus_window(v);
    }
  }

  void focus_window(WebView::Impl& v) {
    QWidget* focused = QApplication::focusWidget();
    if (v.window && focused && (focused == shared_->native || shared_->native->isAncestorOf(focused))) {
      v.window->setFocus(Qt::OtherFocusReason);
    }
  }

  void deliver(const std::optional<std::optional<std::string>>& outcome, QWidget* window,
               std::deque<WebViewEvent> events) {
    WebView::Impl& v = *view_->d_;
    if (outcome) {
      if (!*outcome) {
        v.built_for = window;
        v.failed_for = nullptr;
      } else {
        std::fprintf(stderr, "ui_webviews_zudiz: failed to create webview: %s\n", (*outcome)->c_str());
        std::fflush(stderr);
        v.built_for = nullptr;
        v.failed_for = window;
      }
    }
    for (auto& e : events) {
      if (const auto* changed = std::get_if<event::UrlChanged>(&e)) v.source = SourceUrl{changed->url};
      // A subscriber may drop the view.
      QPointer<WebView> alive = view_.data();
      emit view_->web_view_event(e);
      if (!alive) return;
    }
    view_->update();
  }

  QPointer<WebView> view_;
  std::shared_ptr<Shared> shared_;
  QTimer timer_;
  bool native_visible_ = true;
  bool wanted_visible_ = true;
  bool ready_ = true;
  std::optional<Clock::time_point> hide_requested_at_;
  std::optional<Clock::time_point> last_url_poll_;
  std::optional<QRectF> applied_bounds_;
  std::optional<std::string> last_url_;
};

WebView::WebView(QWidget* parent) : QWidget(parent), d_(std::make_unique<Impl>()) {
  d_->shared->id = next_view_id();
  views()[d_->shared->id] = d_->shared;
  setFocusPolicy(Qt::StrongFocus);
  new WebViewPump(this, d_->shared);
}

WebView::~WebView() {
  views().erase(d_->shared->id);
  // The browser goes with the last holder of the shared record: the pump lets go of it at its
  // next pass. Hide it now so that it does not linger on screen until then.
  if (d_->shared->native) d_->shared->native->hide();
}

WebView& WebView::html(std::string html) {
  d_->source = SourceHtml{std::move(html)};
  return *this;
}

WebView& WebView::serve(std::filesystem::path folder, std::string_view entry) {
  d_->serve_dir = std::move(folder);
  while (entry.starts_with('/')) entry.remove_prefix(1);
  d_->source = SourceUrl{"zudiz://localhost/" + std::string(entry)};
  return *this;
}

WebView::Options& WebView::options() { return d_->options; }
const std::optional<std::filesystem::path>& WebView::serve_dir() const { return d_->serve_dir; }
const Source& WebView::source() const { return d_->source; }

void WebView::load_url(std::string url) {
  d_->shared->ops.push_back(op::LoadUrl{url});
  d_->source = SourceUrl{std::move(url)};
  update();
}

bool is_outside_url_loadable(std::string_view url) {
  const QUrl u(qstr(url), QUrl::StrictMode);
  return u.isValid() && (u.scheme() == QLatin1String("http") || u.scheme() == QLatin1String("https")) &&
         !u.host().isEmpty();
}

bool WebView::load_outside_url(std::string url) {
  if (!is_outside_url_loadable(url)) return false;
  load_url(std::move(url));
  return true;
}

void WebView::evaluate_script(std::string script) { d_->shared->ops.push_back(op::EvaluateScript{std::move(script)}); }
void WebView::set_visible(bool visible) { d_->shared->ops.push_back(op::SetVisible{visible}); }
void WebView::focus_host() { d_->shared->ops.push_back(op::FocusHost{}); }

QWidget* WebView::native() const { return d_->shared->native; }

void WebView::showEvent(QShowEvent* event) {
  // Fixed sizes are options set before the first showing.
  if (d_->options.width) setFixedWidth(*d_->options.width);
  if (d_->options.height) setFixedHeight(*d_->options.height);
  QWidget::showEvent(event);
}

QSize WebView::sizeHint() const {
  return {d_->options.width.value_or(QWidget::sizeHint().width()),
          d_->options.height.value_or(QWidget::sizeHint().height())};
}

void WebView::paintEvent(QPaintEvent*) {
  QWidget* win = window();
  d_->window = win;
  {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    path.addRoundedRect(r, d_->options.corner_radius, d_->options.corner_radius);
    p.fillPath(path, ui_baseui::to_qcolor(d_->options.background));
    if (d_->options.bordered) {
      p.setPen(QPen(ui_baseui::to_qcolor(d_->options.border_color), 1));
      p.drawPath(path);
    }
  }
  d_->shared->bounds = QRectF(QPointF(mapTo(win, QPoint(0, 0))), QSizeF(size()));
  d_->shared->last_paint = Clock::now();
}

}  // namespace ui_webviews_zudiz
