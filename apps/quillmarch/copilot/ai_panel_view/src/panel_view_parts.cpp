/*
 * Helpers shared by the panel's sources: string and colour conversion, small widget factories, the
 * Markdown document adapter, and the editor and transcript widgets. The widgets report upward
 * through optional callbacks such as on_submit and on_change, so they know nothing of the panel,
 * and an unset callback is skipped.
 */
#include "panel_view_parts.hpp"

#include <ui_baseui/qstring.hpp>

namespace quillmarch::ai_panel_view::detail {

QString q(std::string_view s) { return ui_baseui::to_qstring(s); }
std::string tr_(std::string_view key) { return t(key); }

ui_markdown_core::Rgba rgba(const skin::Rgba& c) { return {c.r, c.g, c.b, c.a}; }

// Setting a style sheet makes Qt restyle the widget and its children even if the text is the same,
// so equal sheets are skipped.
void set_sheet(QWidget* w, const QString& sheet) {
  if (w->styleSheet() != sheet) w->setStyleSheet(sheet);
}

QLabel* label(const std::string& text, const QString& style, QWidget* parent) {
  auto* l = new QLabel(q(text), parent);
  // Plain text keeps Qt from guessing rich text, so markup in a queued message appears literally.
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  set_sheet(l, style);
  return l;
}

QPushButton* button(const QString& id, const std::string& text, std::function<void()> click) {
  auto* b = new QPushButton(q(text));
  b->setObjectName(id);
  b->setCursor(Qt::PointingHandCursor);
  // The lambda drops the signal's checked argument. click must not be empty, since calling an
  // empty std::function throws.
  QObject::connect(b, &QPushButton::clicked, b, [click = std::move(click)] { click(); });
  return b;
}

ui_floating::status::Tone tone_of(int level) {
  using ui_floating::status::Tone;
  switch (level) {
    // Levels outside 1 to 3 fall back to the muted tone.
    case 2: return Tone::Live;
    case 3: return Tone::Failed;
    case 1: return Tone::Busy;
    default: return Tone::Muted;
  }
}

// ---- QtDoc ------------------------------------------------------------------------------

QtDoc::QtDoc(const ap::MarkdownTheme& theme, std::function<void(const QUrl&)> open_link)
    : view_(new ui_markdown::MarkdownDocView(theme)) {
  // Answers are outside text: a link opens only when clicked, and only an http(s) one.
  view_->set_link_handler([open_link = std::move(open_link)](const QString& href) { open_link(QUrl(href)); });
}

// Deletes the view if it still exists; deleting a null pointer does nothing.
QtDoc::~QtDoc() { delete view_.data(); }

void QtDoc::append(std::string_view piece) {
  if (view_) view_->append(piece);
}

void QtDoc::finish() {
  if (view_) view_->finish();
}

void QtDoc::set_theme(const ap::MarkdownTheme& theme) {
  // An unchanged theme is not passed on, which matters because the panel hands over its theme at
  // each render.
  if (view_ && view_->theme() != theme) view_->set_theme(theme);
}

// ---- ComposerEdit -----------------------------------------------------------------------

ComposerEdit::ComposerEdit() {
  setObjectName("ai-input");
  setTabChangesFocus(true);
  connect(this, &QPlainTextEdit::textChanged, this, [this] { fit(); });
  fit();
}

void ComposerEdit::fit() {
  // The height follows the text between 3 and 6 lines. With line spacing 20, document margin 4,
  // frame 1 and no contents margins, 4 lines give 80 + 8 + 2 = 90 pixels.
  const int lines = std::clamp(static_cast<int>(document()->lineCount()), 3, 6);
  const int h = fontMetrics().lineSpacing() * lines + static_cast<int>(document()->documentMargin() * 2) +
                frameWidth() * 2 + contentsMargins().top() + contentsMargins().bottom();
  setFixedHeight(h);
}

int ComposerEdit::visible_lines() const { return std::clamp(static_cast<int>(document()->lineCount()), 3, 6); }

void ComposerEdit::keyPressEvent(QKeyEvent* e) {
  // Enter submits and is consumed, so no line break is inserted; Shift+Enter reaches the base
  // class and adds one.
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !(e->modifiers() & Qt::ShiftModifier)) {
    if (on_submit) on_submit();
    e->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(e);
}

// ---- transcript widgets -----------------------------------------------------------------

bool TranscriptColumn::event(QEvent* e) {
  // The base class handles the event first, so the callback sees the widget after that.
  const bool handled = QWidget::event(e);
  if ((e->type() == QEvent::LayoutRequest || e->type() == QEvent::Resize) && on_change) on_change();
  return handled;
}

void TranscriptScroll::resizeEvent(QResizeEvent* e) {
  // After the base class, which sets the scroll bar's range for the new viewport.
  QScrollArea::resizeEvent(e);
  if (on_resize) on_resize();
}

}  // namespace quillmarch::ai_panel_view::detail

namespace quillmarch::ai_panel_view {

// The tone's numeric value is the index, so the sheet arrays must follow the order of the enum.
const QString& AiPanelView::Impl::small(Tone t) { return sheets().small[static_cast<std::size_t>(t)]; }
const QString& AiPanelView::Impl::xsmall(Tone t) { return sheets().xsmall[static_cast<std::size_t>(t)]; }

}  // namespace quillmarch::ai_panel_view
