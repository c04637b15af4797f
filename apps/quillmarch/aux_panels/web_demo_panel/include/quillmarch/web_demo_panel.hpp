#pragma once
// The web bridge demo: the tab "tab_webdemo" shows the application's own page, written to
// "webdemo/index.html" of the configuration directory at every creation and served through the
// web view's "zudiz" scheme with a start-up script. Live BTC candles are merged as they come and
// the newest 240 pushed into the page by script; the page answers with messages ("ready",
// "ping", an interval change). Main thread; the candle feed runs on the shared runtime.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <QPointer>
#include <QWidget>

#include <channel/channel.hpp>
#include <quillmarch/kline_data.hpp>
#include <ui_tab_popout/shell.hpp>
#include <ui_webviews_zudiz/web_view.hpp>

class QLabel;

namespace quillmarch::web_demo_panel {

// Run at document start in the page's main frame: the object the page's badge reads.
inline constexpr std::string_view kStartupScript =
    R"(window.quillmarch = { app: "quillmarch", bridge: "zudiz:// + window.ipc" };)";
// At most this many bars go to the page, the newest.
inline constexpr std::size_t kPushedBars = 240;
// At most this many characters of a page's message go into the log.
inline constexpr std::size_t kLoggedChars = 256;

// The page: one self-contained document (no outside resources).
std::string_view page_html();
// "[[t,o,h,l,c,v],…]": the open time as an integer, the values in their shortest decimal form
// without an exponent or a trailing ".0".
std::string bar_array(std::span<const kline_data::KlineBar> bars);
// The script that hands the newest kPushedBars bars of `interval` to the page.
std::string push_script(std::string_view interval, std::span<const kline_data::KlineBar> bars);
// The first `max_chars` code points of `text`.
std::string first_chars(std::string_view text, std::size_t max_chars);

struct Options {
  // Starts the candle feed of an interval (default: BTC on the main network).
  std::function<channel::Receiver<kline_data::KlineFeedMsg>(const std::string& interval)> stream;
  // A warning with its one field (default: the program's log).
  std::function<void(std::string_view message, std::string_view field, std::string value)> warn;
};

class WebDemoPanel : public QWidget {
 public:
  // Writes the page, makes the web view and starts the "1m" feed. `shell` may be empty: the
  // view's visibility is then never synced.
  WebDemoPanel(QPointer<ui_tab_popout::Shell> shell, ui_tab_popout::TabId tab, Options options = {},
               QWidget* parent = nullptr);
  ~WebDemoPanel() override;

  // Clears the bars and replaces the feed with one of the current interval.
  void start_stream();
  // One message of the feed of `interval` (a replaced feed's is ignored).
  void apply(const std::string& interval, const kline_data::KlineMsg& message);
  // Hands the newest bars to the page; nothing without bars.
  void push_bars();
  void sync_visibility(const ui_tab_popout::AppState& state);
  // A message the page posted: "ready", "ping" or an interval change.
  void on_page_message(std::string_view body);

  const std::string& interval() const { return interval_; }
  const std::vector<kline_data::KlineBar>& bars() const { return bars_; }
  bool web_visible() const { return visible_; }
  ui_webviews_zudiz::WebView* web_view() const { return web_; }
  std::filesystem::path page_dir() const;
  // The scripts pushed so far and the last one (for the tab's owner and tests).
  std::size_t push_count() const { return pushes_; }
  const std::string& last_push() const { return last_push_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void warn(std::string_view message, std::string_view field, std::string value) const;

  QPointer<ui_tab_popout::Shell> shell_;
  ui_tab_popout::TabId tab_;
  Options options_;
  std::string interval_ = "1m";
  std::vector<kline_data::KlineBar> bars_;
  std::shared_ptr<void> stream_task_;
  ui_webviews_zudiz::WebView* web_ = nullptr;
  QLabel* loading_ = nullptr;
  bool visible_ = true;
  std::size_t pushes_ = 0;
  std::string last_push_;
};

// Makes "tab_webdemo" tabs build the demo.
void install();

}  // namespace quillmarch::web_demo_panel
