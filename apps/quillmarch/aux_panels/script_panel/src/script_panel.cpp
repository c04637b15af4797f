/*
 * Reduces the store's report and switch, the editor's text and the last run text to a plain View,
 * then applies it to Qt widgets. Button presses, edits and timer ticks all end in render(), which
 * builds a fresh View, compares it with shown_ and touches the widgets where the two differ.
 * Editor text reaches the store through run() alone; toggle() writes just the switch, and the
 * charts' reports are picked up on the next tick.
 */
#include <quillmarch/script_panel.hpp>

#include <cstdio>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <quillmarch/indicator_script.hpp>
#include <quillmarch/palette.hpp>
#include <script_lang/engine.hpp>
#include <ui_baseui/qstring.hpp>
#include <ui_floating/status.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::script_panel {

const std::string_view SAMPLE_SCRIPT = indicator_script::SAMPLE_SCRIPT;

namespace {

constexpr std::size_t kShownPrints = 6;
constexpr const char* kFooter = "脚本由 K 线图跑（拿它此刻的 bars）—— 故不会错位；print 同时进「终端」面板";

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

}  // namespace

// Blankness is tested on a trimmed copy, so an ideographic space counts as white too, but a source
// with content comes back untrimmed.
std::string first_text(std::string_view source) {
  if (unicode_text::trim(source).empty()) return std::string(SAMPLE_SCRIPT);
  return std::string(source);
}

View view(const script_store::RunStatus& status, bool enabled, std::string_view editor_text,
          std::string_view last_run) {
  View v;
  // The texts are compared exactly, so undoing an edit clears the flag again. A panel opened while
  // the script is on has an empty last run, and counts as modified as soon as its editor holds
  // text.
  v.modified = enabled && editor_text != last_run;
  v.run_role = v.modified ? Role::Gold : Role::Accent;
  v.toggle = enabled ? Line{"已挂到图上", Role::Gold} : Line{"未挂", Role::Muted};
  if (v.modified) v.notice = Line{"已修改，未运行 —— 图上还是上一版", Role::Gold};
  // An error shows with the switch off as well, and replaces both the success line and the heavy
  // warning.
  if (status.error) {
    v.status.push_back({*status.error, Role::Falling});
  } else if (enabled) {
    v.status.push_back({"✓ 跑通 · " + std::to_string(status.plots) + " 条线 · " + std::to_string(status.bars) +
                            " 根 bar · 单次 " + fixed(status.elapsed_ms, 1) + "ms · 已重算 " +
                            std::to_string(status.runs) + " 次（每 " + fixed(status.throttle_ms / 1000, 2) +
                            "s 至多一次）",
                        Role::Rising});
    // The comparison is strict: 260 adds no line, while 261 with a 13.05 ms run adds one reading
    // 13ms and 0.3s.
    if (status.throttle_ms > kHeavyThrottleMs)
      v.status.push_back({"⚠ 脚本较重（" + fixed(status.elapsed_ms, 0) + "ms/次）—— 实时重算已降到每 " +
                              fixed(status.throttle_ms / 1000, 1) +
                              "s 一次，图上末根会滞后这么久（收盘、切周期、点运行仍立刻重算）",
                          Role::Gold});
  }
  // Prints follow whichever branch ran, even with the switch off. Ten prints leave indexes 0 to 5
  // on show.
  for (std::size_t i = 0; i < status.prints.size() && i < kShownPrints; ++i)
    v.status.push_back({"› " + script_lang::excerpt(status.prints[i], kShownPrintChars), Role::Muted});
  return v;
}

namespace {

QColor colour(Role r) {
  switch (r) {
    case Role::Text: return palette::text();
    case Role::Muted: return palette::muted();
    case Role::Accent: return palette::to_color(skin::current().accent);
    case Role::Gold: return palette::gold();
    case Role::Rising: return palette::up();
    case Role::Falling: return palette::down();
  }
  return palette::text();
}

QString style_for(Role r) { return QStringLiteral("color: %1;").arg(colour(r).name()); }

}  // namespace

StartTimer qt_timer() {
  return [](int period_ms, std::function<void()> tick) -> std::shared_ptr<void> {
    // The timer has no Qt parent, so the returned handle owns it: dropping the handle destroys the
    // timer and, with it, the connection that holds tick.
    auto timer = std::make_shared<QTimer>();
    timer->setInterval(period_ms);
    QObject::connect(timer.get(), &QTimer::timeout, [tick = std::move(tick)] { tick(); });
    timer->start();
    return timer;
  };
}

ScriptPanel::ScriptPanel(script_store::Store& store, StartTimer timer, QWidget* parent)
    : Panel(panels::PanelKind::Script, parent), store_(store) {
  setObjectName(QStringLiteral("script-panel"));
  auto* box = new QVBoxLayout(body());
  box->setContentsMargins(8, 6, 8, 6);
  box->setSpacing(6);
  auto* bar = new QHBoxLayout;
  bar->setSpacing(6);
  run_ = new QPushButton(QStringLiteral("▶ 运行"));
  run_->setObjectName(QStringLiteral("run"));
  toggle_ = new QPushButton;
  toggle_->setObjectName(QStringLiteral("toggle"));
  sample_ = new QPushButton(QStringLiteral("示例"));
  sample_->setObjectName(QStringLiteral("sample"));
  notice_ = new QLabel;
  notice_->setObjectName(QStringLiteral("notice"));
  notice_->setTextFormat(Qt::PlainText);
  for (QPushButton* b : {run_, toggle_, sample_}) {
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    bar->addWidget(b);
  }
  bar->addWidget(notice_);
  bar->addStretch(1);
  box->addLayout(bar);
  editor_box_ = new QVBoxLayout;
  editor_box_->setContentsMargins(0, 0, 0, 0);
  box->addLayout(editor_box_, 1);
  status_area_ = new QWidget;
  status_area_->setObjectName(QStringLiteral("status-area"));
  auto* lines = new QVBoxLayout(status_area_);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(2);
  box->addWidget(status_area_);

  QObject::connect(run_, &QPushButton::clicked, this, [this] { run(); });
  QObject::connect(toggle_, &QPushButton::clicked, this, [this] { toggle(); });
  QObject::connect(sample_, &QPushButton::clicked, this, [this] { sample(); });
  set_status(ui_floating::status::PanelStatus{kFooter, ui_floating::status::Tone::Muted});

  // The refresh task: the handle ends with the panel, and the tick checks the panel is there.
  QPointer<ScriptPanel> self(this);
  refresh_ = timer(kRefreshMs, [self] {
    if (self) self->render();
  });
  render();
}

ScriptPanel::~ScriptPanel() { refresh_.reset(); }

std::string ScriptPanel::text() const { return editor_ ? editor_->toPlainText().toStdString() : std::string(); }

// last_run_ is set first so that the closing render() finds both texts equal and drops the notice.
// The source goes in before the switch, so a chart cannot see the script turned on here with the
// previous text. Pressing run again without an edit, while the script is on, leaves the store's
// generation as it was.
void ScriptPanel::run() {
  const std::string t = text();
  last_run_ = t;
  store_.set_source(t);
  store_.set_enabled(true);
  render();
}

// Switching on brings back the store's source, not the editor's text; an edit that was not run
// stays out of the store and its notice returns.
void ScriptPanel::toggle() {
  store_.set_enabled(!store_.enabled());
  render();
}

void ScriptPanel::sample() {
  if (editor_) editor_->setPlainText(ui_baseui::to_qstring(SAMPLE_SCRIPT));
  render();
}

void ScriptPanel::render() {
  if (!editor_) {
    // The first render makes the editor; it keeps its own text from then on.
    editor_ = new QPlainTextEdit;
    editor_->setObjectName(QStringLiteral("editor"));
    editor_->setLineWrapMode(QPlainTextEdit::NoWrap);
    editor_->setTabChangesFocus(false);
    editor_->setPlainText(QString::fromStdString(first_text(store_.source())));
    editor_box_->addWidget(editor_);
    // Connected after the first text is set; otherwise that setPlainText would enter render()
    // again from inside itself.
    QObject::connect(editor_, &QPlainTextEdit::textChanged, this, [this] { render(); });
  }
  // status() and enabled() lock separately, so a write may fall between them; the next tick then
  // corrects the view.
  View v = view(store_.status(), store_.enabled(), text(), last_run_);
  if (shown_ && *shown_ == v) return;
  // Only what changed is set again: a new style sheet or text makes a label lay itself out
  // anew, and the refresh comes every half second.
  const View* was = shown_ ? &*shown_ : nullptr;
  if (!was || was->run_role != v.run_role) run_->setStyleSheet(style_for(v.run_role));
  if (!was || was->toggle != v.toggle) {
    toggle_->setText(QString::fromStdString(v.toggle.text));
    toggle_->setStyleSheet(style_for(v.toggle.role));
  }
  if (!was) sample_->setStyleSheet(style_for(Role::Muted));
  notice_->setVisible(v.notice.has_value());
  if (v.notice && (!was || was->notice != v.notice)) {
    notice_->setText(QString::fromStdString(v.notice->text));
    notice_->setStyleSheet(style_for(v.notice->role));
  }
  auto* lines = static_cast<QVBoxLayout*>(status_area_->layout());
  // Labels are added but never removed; surplus ones are hidden below and reused. One success
  // line, one warning and six prints make eight at most.
  while (status_lines_.size() < v.status.size()) {
    auto* l = new QLabel;
    l->setObjectName(QStringLiteral("status-line"));
    l->setTextFormat(Qt::PlainText);  // printed text comes from the script
    l->setWordWrap(true);
    // A word longer than the panel (a printed line without spaces) is cut at the panel's edge
    // instead of widening the panel to fit it.
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    l->setMinimumWidth(0);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lines->addWidget(l);
    status_lines_.push_back(l);
  }
  for (std::size_t i = 0; i < status_lines_.size(); ++i) {
    QLabel* l = status_lines_[i];
    if (i >= v.status.size()) {
      l->setVisible(false);
      continue;
    }
    // A label beyond the previous status has no earlier line to compare with, so it is set in
    // full. Going from three lines to one and back sets labels 1 and 2 afresh.
    const Line* before = was && i < was->status.size() ? &was->status[i] : nullptr;
    if (!before || before->text != v.status[i].text) l->setText(QString::fromStdString(v.status[i].text));
    if (!before || before->role != v.status[i].role) l->setStyleSheet(style_for(v.status[i].role));
    l->setVisible(true);
  }
  status_area_->setVisible(!v.status.empty());
  // This must come last, since was points into shown_.
  shown_ = std::move(v);
}

// View holds roles, not colours, so after a skin change it could compare equal and render() would
// return early. Clearing shown_ removes that shortcut; the editor keeps its text.
void ScriptPanel::redraw_texts() {
  shown_.reset();
  render();
}

void install() {
  workspace::set_panel_constructor(panels::PanelKind::Script, [] { return new ScriptPanel(); });
}

}  // namespace quillmarch::script_panel
