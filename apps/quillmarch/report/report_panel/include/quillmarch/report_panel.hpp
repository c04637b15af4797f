#pragma once
// The report tab: a tab titled "tab_report" shows written chart reports in the embedded web
// view, serving the report folder under the local scheme. `open` brings a report to the front
// in the first report tab (making one when there is none); `install` starts the receiver of the
// report host's open requests and raises the host's ready flag. Main thread throughout.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <QPointer>
#include <QWidget>

#include <quillmarch/report_host.hpp>
#include <ui_tab_popout/shell.hpp>
#include <ui_webviews_zudiz/web_view.hpp>

class QLabel;

namespace quillmarch::report_panel {

// The number of a report file name "report-<n>.html": digits, optionally behind one "+", no
// overflow; none for any other name.
std::optional<std::uint64_t> report_number(std::string_view file_name);
// The report file of `dir` with the largest number (the first read among equal ones); none
// when the folder cannot be read or holds none.
std::optional<std::string> newest_report(const std::filesystem::path& dir);

// Shown when there is no report to show.
std::string_view empty_page();

// What start-up shares with the report tabs: the pending-report cell, the shell, the host's
// receiver until `install` takes it, and where reports and web data live.
struct Cells {
  std::optional<std::string> pending;
  QPointer<ui_tab_popout::Shell> shell;
  std::optional<report_host::OpenReceiver> receiver;
  std::function<std::expected<std::filesystem::path, std::string>()> report_dir = [] {
    return report_host::report_dir();
  };
  std::function<std::expected<void, std::string>(const std::optional<std::string>&, const std::string&)> open_browser;
  std::optional<std::filesystem::path> web_data_dir;  // none: kept in memory
  std::optional<std::pair<int, int>> web_size;        // fixed web view size in logical pixels
};

class ReportPanel : public QWidget {
 public:
  ReportPanel(std::shared_ptr<Cells> cells, ui_tab_popout::TabId tab, QWidget* parent = nullptr);
  ~ReportPanel() override;

  // Shows the report file `name` of the served folder (not checked: a missing file is the
  // scheme's "not found").
  void show_report(std::string name);
  // Shows or hides the web view by whether this panel's tab is a window's active tab; only a
  // change reaches the web view.
  void sync_visibility(const ui_tab_popout::AppState& state);
  // A link the page opens in a new window: to the default browser when it is http or https.
  void on_web_event(const ui_webviews_zudiz::WebViewEvent& event);

  const std::optional<std::string>& current() const { return current_; }
  bool web_visible() const { return visible_; }
  ui_webviews_zudiz::WebView* web_view() const { return web_; }
  ui_tab_popout::TabId tab() const { return tab_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void keep_overlays_above();

  std::shared_ptr<Cells> cells_;
  ui_tab_popout::TabId tab_;
  std::optional<std::string> current_;
  ui_webviews_zudiz::WebView* web_ = nullptr;
  QLabel* loading_ = nullptr;
  bool visible_ = true;
};

// The live panel of a tab, if any.
ReportPanel* panel_of(ui_tab_popout::TabId tab);

// Brings report `name` to the front: the first report tab (windows and tabs in order), else a
// new one in the first window. False when there is no window or no tab could be made.
bool open(ui_tab_popout::Shell& shell, Cells& cells, std::string name);

// Makes "tab_report" tabs build a ReportPanel.
void register_tab_view(std::shared_ptr<Cells> cells);

// Takes the receiver out of `cells` (a second call does nothing), raises the host's ready flag
// and answers every waiting request every 25 ms until the queue closes.
void install(std::shared_ptr<Cells> cells);

}  // namespace quillmarch::report_panel
