/*
 * Joins a Qt panel and its page in both directions. Candle messages reach `apply`, are merged into
 * `bars_`, and leave through `push_bars` as one script that carries the whole window of bars; page
 * messages come back through `on_page_message`. `interval_` ties the two together: it must be set
 * before `start_stream`, because it picks the feed, filters late messages and labels each push.
 * The bars live only in the panel, so the page can ask for them again at any time with "ready".
 */
#include <quillmarch/web_demo_panel.hpp>

#include <charconv>
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include <boost/json.hpp>

#include <file_io/file_io.hpp>
#include <hl_candle_snapshot/interval.hpp>
#include <json_io/parse.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/logging.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/posted_drain.hpp>
#include <quillmarch/shell_hooks.hpp>
#include <quillmarch/web_panel.hpp>
#include <ui_baseui/colour.hpp>
#include <ui_baseui/post.hpp>
#include <ui_baseui/toast.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::web_demo_panel {

namespace fs = std::filesystem;
namespace kd = kline_data;
namespace ev = ui_webviews_zudiz::event;

namespace {

constexpr std::string_view kLogTarget = "quillmarch::web_demo_panel";

// The shortest text that reads back as the same double, never with an exponent: 97000, 0.5.
void append_number(std::string& out, double v) {
  char buf[400];  // the longest fixed form of a double is about 330 characters
  // With no precision given, `to_chars` picks the fewest digits that round-trip, and `fixed` rules
  // out an exponent: 97000.0 gives 97000 and 1e-7 gives 0.0000001.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  // On an error the end pointer falls back to `buf`, so nothing is appended rather than
  // half-written digits.
  out.append(buf, r.ec == std::errc() ? r.ptr : buf);
}

}  // namespace

// Returns a view of a literal, valid for the life of the program. The page's script reads each bar
// by position (1 open, 2 high, 3 low, 4 close), so it must change together with `bar_array`. It
// defines `onKlines` before it sends "ready", because the answer to "ready" is a script that calls
// that function.
std::string_view page_html() {
  return R"HTML(<!doctype html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="color-scheme" content="dark">
<title>quillmarch · guise:// + IPC 桥测试页</title>
<style>
html, body { height: 100%; }
body { margin: 0; background: #0b0e13; color: #e6e6e6; font: 13px system-ui, sans-serif;
  display: flex; flex-direction: column; height: 100vh; overflow: hidden; }
header { display: flex; flex-wrap: wrap; gap: 8px; align-items: center; padding: 8px 12px;
  border-bottom: 1px solid #222a35; }
#coin { font-weight: 600; }
#bridge, #status { color: #7d8590; font-size: 12px; }
#status { margin-left: auto; }
#intervals { display: inline-flex; gap: 8px; }
.btn { background: #161b26; border: 1px solid #2a3340; color: #c9d1d9; border-radius: 6px;
  padding: 4px 10px; cursor: pointer; font: inherit; }
.btn:hover { border-color: #3d4a5c; }
.btn.active { background: rgba(31,111,235,.15); border-color: #1f6feb; color: #79b8ff; }
#cv { flex: 1; width: 100%; min-height: 0; display: block; }
</style>
</head>
<body>
<header>
<span id="coin">—</span>
<span id="bridge">bridge: —</span>
<span id="intervals"></span>
<button id="ping" class="btn">ping → Qt</button>
<span id="status">等待数据…</span>
</header>
<canvas id="cv"></canvas>
<script>
"use strict";
(function () {
  var NAMES = ["1m", "5m", "15m", "1h", "4h", "1d"];
  var bars = [];
  var buttons = {};
  var cv = document.getElementById("cv");

  function send(message) {
    if (window.ipc) window.ipc.postMessage(JSON.stringify(message));
  }

  var box = document.getElementById("intervals");
  NAMES.forEach(function (name) {
    var b = document.createElement("button");
    b.className = "btn";
    b.textContent = name;
    b.addEventListener("click", function () { send({ cmd: "interval", value: name }); });
    box.appendChild(b);
    buttons[name] = b;
  });
  document.getElementById("ping").addEventListener("click", function () { send({ cmd: "ping" }); });
  document.getElementById("bridge").textContent =
      "bridge: " + (window.quillmarch ? window.quillmarch.bridge : "init_script 未注入!");

  function label(v) { return String(Number(v.toPrecision(6))); }

  function draw() {
    var dpr = window.devicePixelRatio || 1;
    var w = cv.clientWidth, h = cv.clientHeight;
    var bw = Math.round(w * dpr), bh = Math.round(h * dpr);
    if (cv.width !== bw || cv.height !== bh) { cv.width = bw; cv.height = bh; }
    var g = cv.getContext("2d");
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    g.clearRect(0, 0, w, h);
    var n = bars.length;
    if (!n) return;
    var pad = 8, axis = 60;
    var col = (w - axis - pad * 2) / n;
    var body = Math.max(1, 0.7 * col);
    var lo = Infinity, hi = -Infinity;
    for (var i = 0; i < n; i++) {
      if (bars[i][3] < lo) lo = bars[i][3];
      if (bars[i][2] > hi) hi = bars[i][2];
    }
    if (hi <= lo) hi = lo + 1;
    function y(v) { return pad + (hi - v) / (hi - lo) * (h - pad * 2); }
    g.font = "11px system-ui, sans-serif";
    g.textBaseline = "middle";
    g.lineWidth = 1;
    for (var k = 0; k <= 4; k++) {
      var v = lo + (hi - lo) * k / 4, gy = y(v);
      g.strokeStyle = "#1b2330";
      g.beginPath(); g.moveTo(pad, gy); g.lineTo(w - axis, gy); g.stroke();
      g.fillStyle = "#7d8590";
      g.fillText(label(v), w - 56, gy);
    }
    for (var j = 0; j < n; j++) {
      var b = bars[j], open = b[1], high = b[2], low = b[3], close = b[4];
      var x = pad + (j + 0.5) * col;
      var colour = close >= open ? "#26a69a" : "#ef5350";
      g.strokeStyle = colour;
      g.fillStyle = colour;
      g.beginPath(); g.moveTo(x, y(high)); g.lineTo(x, y(low)); g.stroke();
      var top = y(Math.max(open, close)), bottom = y(Math.min(open, close));
      g.fillRect(x - body / 2, top, body, Math.max(1, bottom - top));
    }
    var last = bars[n - 1][4], ly = y(last);
    g.strokeStyle = "#e6b93c";
    g.setLineDash([4, 3]);
    g.beginPath(); g.moveTo(pad, ly); g.lineTo(w - axis, ly); g.stroke();
    g.setLineDash([]);
    g.fillStyle = "#e6b93c";
    g.fillText(label(last), w - 56, ly);
  }

  window.onKlines = function (data) {
    bars = data.bars || [];
    document.getElementById("coin").textContent = data.coin + " · " + data.interval;
    var status = "bars: " + bars.length;
    if (bars.length) status += "\u3000最新 " + bars[bars.length - 1][4];
    document.getElementById("status").textContent = status;
    for (var name in buttons) buttons[name].classList.toggle("active", name === data.interval);
    draw();
  };
  if (window.ResizeObserver) new ResizeObserver(draw).observe(cv);
  else window.addEventListener("resize", draw);

  send({ cmd: "ready" });
})();
</script>
</body>
</html>
)HTML";
}

std::string bar_array(std::span<const kd::KlineBar> bars) {
  std::string out;
  // Two brackets plus a guess of 72 bytes for each bar; longer numbers only cost a reallocation.
  out.reserve(2 + bars.size() * 72);
  out += '[';
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const kd::KlineBar& b = bars[i];
    if (i) out += ',';
    out += '[';
    out += std::to_string(b.open_time_ms);
    // The order is a contract with the page: its `draw` takes the low from index 3 for the scale's
    // bottom and the high from index 2 for its top.
    for (double v : {b.open, b.high, b.low, b.close, b.volume}) {
      out += ',';
      append_number(out, v);
    }
    out += ']';
  }
  out += ']';
  return out;
}

std::string push_script(std::string_view interval, std::span<const kd::KlineBar> bars) {
  // Keeps the tail, since bars run from oldest to newest: of 1000 bars, `subspan(760)` leaves
  // indexes 760 to 999.
  if (bars.size() > kPushedBars) bars = bars.subspan(bars.size() - kPushedBars);
  // The `window.onKlines &&` guard turns the script into a no-op in a document that has not
  // defined the function yet, instead of raising a script error.
  std::string out = R"(window.onKlines && window.onKlines({"coin":"BTC","interval":")";
  // Always one of the interval names: nothing to escape.
  out += interval;
  out += R"(","bars":)";
  out += bar_array(bars);
  out += "})";
  return out;
}

std::string first_chars(std::string_view text, std::size_t max_chars) {
  // `i` counts bytes while `n` counts code points, so the cut never falls inside a decoded
  // character. For "价格abc" and 2, `i` goes 0, 3, 6 and six bytes are returned.
  std::size_t i = 0;
  for (std::size_t n = 0; i < text.size() && n < max_chars; ++n) {
    char32_t cp = 0;
    const std::size_t len = unicode_text::decode_utf8(text, i, cp);
    // A decode length of 0 still moves on by one byte; without that the same byte would be decoded
    // again until `n` ran out.
    i += len == 0 ? 1 : len;
  }
  return std::string(text.substr(0, i));
}

// The order matters: `options_` is filled in the initialiser list so that a failed page write can
// already be reported through `warn`, and the web view exists before the feed starts. A failed
// write does not stop construction. The label and the view are children of the panel, so Qt
// deletes them with it.
WebDemoPanel::WebDemoPanel(QPointer<ui_tab_popout::Shell> shell, ui_tab_popout::TabId tab, Options options,
                           QWidget* parent)
    : QWidget(parent), shell_(std::move(shell)), tab_(tab), options_(std::move(options)) {
  setObjectName(QStringLiteral("quillmarch-webdemo-panel"));
  const fs::path dir = page_dir();
  // Written at every creation, so the page always matches this program.
  if (auto written = file_io::atomic_write(dir / "index.html", page_html()); !written)
    warn("webdemo 页面落盘失败（面板将显示加载底稿）", "error", written.error());

  loading_ = new QLabel(this);
  loading_->setObjectName(QStringLiteral("web-loading"));
  loading_->setTextFormat(Qt::PlainText);
  loading_->setAlignment(Qt::AlignCenter);
  QFont f = loading_->font();
  f.setPixelSize(14);
  loading_->setFont(f);
  QPalette lp = loading_->palette();
  lp.setColor(QPalette::WindowText, palette::muted());
  loading_->setPalette(lp);
  loading_->setText(QString::fromStdString(t("web_loading", {{"host", "zudiz://localhost"}})));

  web_ = new ui_webviews_zudiz::WebView(this);
  auto& o = web_->options();
  o.init_script = std::string(kStartupScript);
  o.background = ui_baseui::hsla_of(palette::panel_bg());
  o.data_dir = config::config_dir() / "webview_data";
  web_->serve(dir, "index.html");
  QObject::connect(web_, &ui_webviews_zudiz::WebView::web_view_event, this,
                   [this](const ui_webviews_zudiz::WebViewEvent& e) {
                     // Only posted messages are handled; the view's other events, such as title
                     // changes, pass by.
                     if (const auto* m = std::get_if<ev::Ipc>(&e)) on_page_message(m->message);
                   });
  if (shell_) {
    // `this` as the context object ends the connection with the panel. The shell pointer is tested
    // again inside because the shell may have gone since the connection was made.
    QObject::connect(shell_.data(), &ui_tab_popout::Shell::changed, this, [this] {
      if (shell_) sync_visibility(shell_->state());
    });
  }
  // Comes last because `push_bars` uses `web_` without a null check.
  start_stream();
}

WebDemoPanel::~WebDemoPanel() = default;

fs::path WebDemoPanel::page_dir() const { return config::config_dir() / "webdemo"; }

void WebDemoPanel::warn(std::string_view message, std::string_view field, std::string value) const {
  // A supplied `warn` replaces the log entirely; the warning is not written twice.
  if (options_.warn) return options_.warn(message, field, std::move(value));
  logging::warn(kLogTarget, message, {{field, std::move(value)}});
}

void WebDemoPanel::start_stream() {
  // Bars of two intervals must not be merged into one series, so the old ones go before the new
  // feed opens. The page is not told: it keeps its last picture until the new snapshot is pushed.
  bars_.clear();
  channel::Receiver<kd::KlineFeedMsg> rx =
      options_.stream ? options_.stream(interval_) : kd::stream_candles(hl_common::Network::Mainnet, "BTC", interval_);
  // The callback holds a guarded pointer because a message already posted to the main thread can
  // run after the panel is destroyed.
  QPointer<WebDemoPanel> self(this);
  // The old feed's drain goes with its handle: its receiver is dropped and the feed stops.
  stream_task_ = posted_drain::drain(
      ui_baseui::post_to_ui, std::move(rx),
      [self](kd::KlineFeedMsg msg) {
        // Element 1 is the interval and element 2 the message; element 0 is not looked at, as one
        // coin is streamed.
        if (self) self->apply(std::get<1>(msg), std::get<2>(msg));
      },
      [] {});
}

void WebDemoPanel::apply(const std::string& interval, const kd::KlineMsg& message) {
  // Messages of the old feed may still be queued after a switch. After going from "1m" to "5m", a
  // late "1m" update stops here instead of mixing into the 5m bars.
  if (interval != interval_) return;
  if (const auto* history = std::get_if<kd::History>(&message)) {
    kd::merge_snapshot(bars_, history->bars);
    push_bars();
  } else if (const auto* live = std::get_if<kd::Update>(&message)) {
    kd::merge_update(bars_, live->bars);
    // Pushed even when the merge changed nothing, for example when the update is older than the
    // last bar.
    push_bars();
  } else if (const auto* error = std::get_if<kd::Error>(&message)) {
    // An error leaves the bars and the page as they are. Kinds not named here, such as
    // `Connected`, are dropped silently.
    warn("webdemo K线流错误（自动重连中）", "error", error->text);
  }
}

void WebDemoPanel::push_bars() {
  if (bars_.empty()) return;
  // Each push holds the full window, not a difference, so a lost one is made good by the next.
  last_push_ = push_script(interval_, bars_);
  ++pushes_;
  // Lost when the page has not loaded yet: its "ready" asks again.
  web_->evaluate_script(last_push_);
}

void WebDemoPanel::sync_visibility(const ui_tab_popout::AppState& state) {
  const bool shown = web_panel::is_front_tab(state, tab_);
  // Acts on changes only. `visible_` starts as true, so a first state with this tab in front does
  // nothing.
  if (shown == visible_) return;
  visible_ = shown;
  web_->set_visible(shown);
  if (shown) {
    // The timer is bound to `this`, so it dies with the panel. Should the notice lead back to
    // `sync_visibility`, the equality test above ends it and no chain of timers forms.
    QTimer::singleShot(50, this, [this] {
      if (shell_) shell_->notify();
    });
  }
}

void WebDemoPanel::on_page_message(std::string_view body) {
  auto parsed = json_io::parse_value(body);
  if (!parsed) return warn("webdemo 上行消息不是合法 JSON", "raw", first_chars(body, kLoggedChars));
  // Each step passes a null on, so a body that is no object, a missing "cmd" and a "cmd" that is
  // no string all end in the one test below, with an empty value in the warning.
  const boost::json::object* obj = parsed->if_object();
  const boost::json::value* cmd = obj ? obj->if_contains("cmd") : nullptr;
  const boost::json::string* name = cmd ? cmd->if_string() : nullptr;
  if (name == nullptr) return warn("webdemo 未知上行命令", "other", "");
  if (*name == "ping") {
    ui_baseui::ToastSpec toast_item;
    toast_item.title = t("webdemo_pong");
    toast_item.kind = ui_baseui::ToastKind::Success;
    ui_baseui::ToastManager::global().add(toast_item);
  } else if (*name == "interval") {
    const boost::json::value* value = obj->if_contains("value");
    const boost::json::string* wanted = value ? value->if_string() : nullptr;
    // A bad or missing value is ignored without a warning, and so is the current interval, which
    // would otherwise throw away good bars. This check is also what lets `push_script` insert the
    // name unescaped. It accepts more names than the page has buttons for, such as "2h".
    if (wanted && hl_candle_snapshot::is_interval(*wanted) && *wanted != interval_) {
      interval_ = std::string(*wanted);
      start_stream();
    }
  } else if (*name == "ready") {
    // Covers bars that arrived before the page could take them. With no bars yet nothing is sent,
    // and the first snapshot will push by itself.
    push_bars();
  } else {
    warn("webdemo 未知上行命令", "other", first_chars(*name, kLoggedChars));
  }
}

void WebDemoPanel::resizeEvent(QResizeEvent*) {
  loading_->setGeometry(rect());
  web_->setGeometry(rect());
  // Both children fill the panel; raising the view keeps the loading label beneath it.
  web_->raise();
}

void WebDemoPanel::paintEvent(QPaintEvent*) {
  // Every window's redraw after a language switch reaches here: the label takes its text anew.
  const QString text = QString::fromStdString(t("web_loading", {{"host", "zudiz://localhost"}}));
  // Set only when different: `setText` asks for another repaint, so doing it at every paint would
  // keep the panel busy.
  if (loading_->text() != text) loading_->setText(text);
  QPainter p(this);
  p.fillRect(rect(), palette::panel_bg());
}

void install() {
  // The shell is looked up when a tab is built, not when `install` runs. The panel is made without
  // a parent here.
  shell_hooks::set_tab_view("tab_webdemo", [](const ui_tab_popout::Tab& tab) -> QWidget* {
    return new WebDemoPanel(ui_tab_popout::Shell::instance(), tab.id);
  });
}

}  // namespace quillmarch::web_demo_panel
