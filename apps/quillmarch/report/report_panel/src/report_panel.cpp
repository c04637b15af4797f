// The report tab's view, bringing reports to the front, and the receiver of open requests.
#include <charconv>
#include <map>
#include <system_error>
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include <browser_launcher/browser_launcher.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/logging.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/report_panel.hpp>
#include <quillmarch/shell_hooks.hpp>
#include <ui_baseui/colour.hpp>

namespace quillmarch::report_panel {

using ui_tab_popout::TabId;

namespace {

// The live panels by their tab.
std::map<TabId, QPointer<ReportPanel>>& panels() {
  // Entries are guarded pointers, so a panel deleted by its parent widget reads as null here
  // rather than dangling.
  static std::map<TabId, QPointer<ReportPanel>> p;
  return p;
}

// Bytes that are not UTF-8 become the replacement character.
std::string name_text(const std::filesystem::path& p) { return QString::fromUtf8(p.filename().native()).toStdString(); }

}  // namespace

std::optional<std::uint64_t> report_number(std::string_view name) {
  constexpr std::string_view kHead = "report-", kTail = ".html";
  // The `<=` demands at least one character between head and tail, so "report-.html" is refused
  // and the length computed for `substr` cannot wrap below zero.
  if (name.size() <= kHead.size() + kTail.size() || !name.starts_with(kHead) || !name.ends_with(kTail))
    return std::nullopt;
  std::string_view digits = name.substr(kHead.size(), name.size() - kHead.size() - kTail.size());
  // "report-+7.html" gives 7. "report-+.html" leaves nothing to parse, which from_chars reports as
  // an error, so it gives none.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // from_chars takes no sign and must reach the end: anything but digits is refused.
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // A value too large for 64 bits sets `ec`; "12a" parses as 12 but stops before the "a", so the
  // end check refuses it.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

std::optional<std::string> newest_report(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::optional<std::pair<std::uint64_t, std::string>> best;
  // A failed step ends the walk, and the best report found up to then is still returned.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = name_text(it->path());
    const auto n = report_number(name);
    // Numbers are compared, not text, so report-10 beats report-9. The strict `>` keeps the first
    // read when two names share a number, such as report-7 and report-007.
    if (n && (!best || *n > best->first)) best = std::pair{*n, name};
  }
  if (!best) return std::nullopt;
  return best->second;
}

std::string_view empty_page() {
  // The view points at a string literal, so it stays valid for the whole run.
  return R"(<!doctype html>
<html lang="zh-Hans">
<head>
<meta charset="utf-8">
<title>图表报告</title>
<style>
html, body { margin: 0; height: 100%; background: #f6f7f9; color: #8b95a3;
  font: 14px/1.8 "Noto Sans SC", "Microsoft YaHei", "Segoe UI", system-ui, sans-serif; }
.empty { height: 100%; display: flex; flex-direction: column; align-items: center; justify-content: center; gap: 6px; }
.empty b { color: #5a6472; font-size: 15px; font-weight: 600; }
</style>
</head>
<body><div class="empty"><b>还没有图表报告</b><div>在 AI 面板里描述你想看的图，报告会自动出现在这里。</div></div></body>
</html>
)";
}

ReportPanel::ReportPanel(std::shared_ptr<Cells> cells, TabId tab, QWidget* parent)
    : QWidget(parent), cells_(std::move(cells)), tab_(tab) {
  setObjectName(QStringLiteral("quillmarch-report-panel"));
  auto dir = cells_->report_dir ? cells_->report_dir() : std::unexpected(std::string("no report folder"));
  // A pending name wins over the newest file. It is only read here, not cleared, so report tabs
  // built later start from the same name until `open` sets another.
  std::optional<std::string> name = cells_->pending;
  if (!name && dir) name = newest_report(*dir);
  if (name && dir) {
    std::error_code ec;
    // A name whose file is missing leads to the empty page; the newest report is not tried in its
    // place.
    if (!std::filesystem::is_regular_file(*dir / *name, ec)) name.reset();
  } else {
    name.reset();
  }

  loading_ = new QLabel(QString::fromStdString(t("report_loading")), this);
  loading_->setAlignment(Qt::AlignCenter);
  QFont f = loading_->font();
  f.setPixelSize(14);  // 0.875 rem
  loading_->setFont(f);
  QPalette lp = loading_->palette();
  lp.setColor(QPalette::WindowText, palette::muted());
  loading_->setPalette(lp);

  web_ = new ui_webviews_zudiz::WebView(this);
  auto& o = web_->options();
  o.background = ui_baseui::hsla_of(palette::panel_bg());
  o.data_dir = cells_->web_data_dir;
  // A report carries outside texts: its pages get no message bridge.
  o.page_bridge = false;
  o.dark_appearance = palette::chrome_palette().dark;
  if (cells_->web_size) {
    o.width = cells_->web_size->first;
    o.height = cells_->web_size->second;
  }
  // The folder is served even when there is no report yet, because `show_report` only loads an
  // address under the local scheme and relies on this having been set up.
  if (dir) web_->serve(*dir, name.value_or(""));
  if (!name) web_->html(std::string(empty_page()));
  QObject::connect(web_, &ui_webviews_zudiz::WebView::web_view_event, this,
                   [this](const ui_webviews_zudiz::WebViewEvent& e) { on_web_event(e); });
  if (cells_->shell) {
    QObject::connect(cells_->shell.data(), &ui_tab_popout::Shell::changed, this, [this] {
      if (cells_->shell) sync_visibility(cells_->shell->state());
    });
  }
  // Moved only now, since the serving and empty-page choices above still read `name`.
  current_ = std::move(name);
  panels()[tab_] = this;
}

ReportPanel::~ReportPanel() {
  // If another panel has since registered for the same tab, its entry must survive this
  // destructor; only an entry that is this panel's own or already dead is removed.
  if (auto it = panels().find(tab_); it != panels().end() && (it->second == this || it->second.isNull()))
    panels().erase(it);
}

void ReportPanel::show_report(std::string name) {
  // The address is built before `name` is moved into `current_`; swapping the two would load an
  // empty name.
  web_->load_url("zudiz://localhost/" + name);
  current_ = std::move(name);
  update();
}

void ReportPanel::sync_visibility(const ui_tab_popout::AppState& state) {
  bool shown = false;
  // The bounds check covers a window without tabs, where no index is valid. Being active in any
  // one window is enough.
  for (const auto& w : state.windows)
    if (w.active < w.tabs.size() && w.tabs[w.active].id == tab_) shown = true;
  // `visible_` starts true, so a first call for a background tab hides the view, while one for an
  // active tab changes nothing.
  if (shown == visible_) return;
  visible_ = shown;
  web_->set_visible(shown);
  if (shown) keep_overlays_above();
}

void ReportPanel::keep_overlays_above() {
  // The browser is a native view laid over the window and raised when it is made or shown; the
  // window's overlays (the approval card among them) are raised again once it stands.
  QTimer::singleShot(50, this, [this] {
    if (cells_->shell) cells_->shell->notify();
  });
}

void ReportPanel::on_web_event(const ui_webviews_zudiz::WebViewEvent& event) {
  if (std::holds_alternative<ui_webviews_zudiz::event::PageLoadStarted>(event)) return keep_overlays_above();
  const auto* request = std::get_if<ui_webviews_zudiz::event::NewWindowRequested>(&event);
  if (!request) return;
  // Only web addresses leave the page: a link to a file, a script or the local scheme does not
  // reach the system's opener.
  std::string error = "not an http or https address";
  bool ok = false;
  // A refused address keeps the preset error text; a failed launch replaces it with the launcher's
  // own.
  if (ui_webviews_zudiz::is_outside_url_loadable(request->url)) {
    std::expected<void, std::string> opened;
    if (cells_->open_browser)
      opened = cells_->open_browser(std::nullopt, request->url);
    else
      opened = quillmarch::browser::open(std::nullopt, request->url);
    ok = opened.has_value();
    if (!ok) error = opened.error();
  }
  if (!ok) logging::warn("quillmarch::report_panel", "报告页外链打不开", {{"error", error}, {"url", request->url}});
}

void ReportPanel::resizeEvent(QResizeEvent*) {
  loading_->setGeometry(rect());
  if (cells_->web_size)
    web_->setGeometry(0, 0, cells_->web_size->first, cells_->web_size->second);
  else
    web_->setGeometry(rect());
  // The loading label fills the same area, so the web view has to stay above it.
  web_->raise();
}

void ReportPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette::panel_bg());
}

ReportPanel* panel_of(TabId tab) {
  auto it = panels().find(tab);
  return it == panels().end() ? nullptr : it->second.data();
}

bool open(ui_tab_popout::Shell& shell, Cells& cells, std::string name) {
  // Set before any tab is touched, because a panel built for a new tab learns its report from this
  // cell.
  cells.pending = name;
  auto& state = shell.state();
  for (const auto& w : state.windows) {
    for (const auto& tab : w.tabs) {
      ReportPanel* panel = panel_of(tab.id);
      // A tab with the right title but no live panel is passed over, as there is nothing to call
      // `show_report` on.
      if (!panel || tab.title != "tab_report") continue;
      shell.activate_tab(tab.id, true);
      panel->show_report(std::move(name));
      shell.notify();
      return true;
    }
  }
  if (state.windows.empty()) return false;
  const auto window = state.windows.front().id;
  const auto [added, tab] = state.new_tab(window);
  if (!added) return false;
  // The title selects the factory set in `register_tab_view`. This path makes no `show_report`
  // call: the panel's constructor picks the report up from `pending`.
  state.rename_tab_and_rebuild(window, tab, "tab_report");
  shell.notify();
  shell.activate_tab(tab, true);
  shell.notify();
  return true;
}

void register_tab_view(std::shared_ptr<Cells> cells) {
  shell_hooks::set_tab_view(
      "tab_report", [cells](const ui_tab_popout::Tab& tab) -> QWidget* { return new ReportPanel(cells, tab.id); });
}

void install(std::shared_ptr<Cells> cells) {
  if (!cells->receiver) return;
  auto receiver = std::make_shared<report_host::OpenReceiver>(std::move(*cells->receiver));
  cells->receiver.reset();
  receiver->ready->store(true, std::memory_order_release);
  auto* timer = new QTimer(qApp);
  timer->setInterval(25);
  // The timer holds `cells` weakly so that it does not prolong their life; once they are gone,
  // requests are still answered, with false. The receiver lives as long as this connection.
  QObject::connect(timer, &QTimer::timeout, timer, [timer, receiver, weak = std::weak_ptr<Cells>(cells)] {
    // Each tick drains the queue, so when several requests wait, they are opened in order and the
    // last one stays in front.
    while (auto request = receiver->requests.try_recv()) {
      auto c = weak.lock();
      const bool shown = c && c->shell && open(*c->shell, *c, request->name);
      // A requester that has gone away gets no answer; the tab still shows the report.
      (void)std::move(request->reply).send(shown);
    }
    // Tested after draining, so requests queued before the close are answered first. Deleting the
    // timer also releases the receiver.
    if (receiver->requests.is_closed()) timer->deleteLater();
  });
  timer->start();
}

}  // namespace quillmarch::report_panel
