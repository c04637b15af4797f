#include <cmath>

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

#include <ui_baseui/colour.hpp>
#include <ui_baseui/qstring.hpp>
#include <ui_floating/widgets.hpp>

namespace ui_floating {

using ui_baseui::to_qcolor;

namespace {
// Byte offset in UTF-8 of a UTF-16 position of the same text.
std::size_t utf8_offset(const QString& s, int utf16_pos) {
  return static_cast<std::size_t>(s.left(std::clamp(utf16_pos, 0, static_cast<int>(s.size()))).toUtf8().size());
}
// UTF-16 position of a UTF-8 byte offset (rounded down to a character).
int utf16_pos(const std::string& utf8, std::size_t offset) {
  offset = std::min(offset, utf8.size());
  while (offset > 0 && offset < utf8.size() && (static_cast<unsigned char>(utf8[offset]) & 0xC0) == 0x80) --offset;
  return static_cast<int>(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(offset)).size());
}
}  // namespace

SelectableTextWidget::SelectableTextWidget(QString text, selectable_text::Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  state_.set_text(text.toStdString());
  setFocusPolicy(Qt::StrongFocus);  // a tab stop
  setCursor(Qt::IBeamCursor);
  setSizePolicy(QSizePolicy::Preferred, options_.single_line_elided ? QSizePolicy::Fixed : QSizePolicy::Preferred);
}

SelectableTextWidget::~SelectableTextWidget() = default;

void SelectableTextWidget::set_text(const QString& text) {
  if (state_.set_text(text.toStdString())) {
    laid_out_width_ = -1;
    updateGeometry();
    update();
  }
}

void SelectableTextWidget::set_alignment(Qt::Alignment alignment) {
  if (options_.alignment == alignment) return;
  options_.alignment = alignment;
  laid_out_width_ = -1;
  update();
}

void SelectableTextWidget::relayout() const {
  const int w = std::max(width(), 1);
  if (layout_ && laid_out_width_ == w) return;
  laid_out_width_ = w;
  const QString full = QString::fromStdString(state_.text);
  shown_ = options_.single_line_elided ? fontMetrics().elidedText(full, Qt::ElideRight, w) : full;
  layout_ = std::make_unique<QTextLayout>(shown_, font());
  // Keeps the shaped glyphs: without it every paint shapes the text again, and a status line
  // repaints with its panel.
  layout_->setCacheEnabled(true);
  QTextOption opt(options_.alignment);
  opt.setWrapMode(options_.single_line_elided ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout_->setTextOption(opt);
  layout_->beginLayout();
  qreal y = 0;
  while (true) {
    QTextLine line = layout_->createLine();
    if (!line.isValid()) break;
    line.setLineWidth(w);
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout_->endLayout();
}

QSize SelectableTextWidget::sizeHint() const {
  const QFontMetrics fm = fontMetrics();
  // The whole-pixel advance rounds to nearest, so a line given exactly that width could be a
  // fraction short and lose its last character to the ellipsis.
  if (options_.single_line_elided)
    return QSize(
        static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(QString::fromStdString(state_.text)))),
        fm.height());
  return QSize(std::min(fm.horizontalAdvance(QString::fromStdString(state_.text)), 400), heightForWidth(400));
}

int SelectableTextWidget::heightForWidth(int width) const {
  if (options_.single_line_elided) return fontMetrics().height();
  QTextLayout l(QString::fromStdString(state_.text), font());
  QTextOption opt;
  opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  l.setTextOption(opt);
  l.beginLayout();
  qreal y = 0;
  while (true) {
    QTextLine line = l.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(std::max(width, 1));
    y += line.height();
  }
  l.endLayout();
  return static_cast<int>(std::ceil(std::max<qreal>(y, fontMetrics().height())));
}

void SelectableTextWidget::resizeEvent(QResizeEvent*) { laid_out_width_ = -1; }

std::optional<QPointF> SelectableTextWidget::position_of(std::size_t byte_offset) const {
  relayout();
  int pos = utf16_pos(state_.text, byte_offset);
  if (pos > shown_.size()) pos = static_cast<int>(shown_.size());
  QTextLine line = layout_->lineForTextPosition(pos);
  if (!line.isValid()) {
    if (layout_->lineCount() == 0) return std::nullopt;
    line = layout_->lineAt(layout_->lineCount() - 1);
  }
  return QPointF(line.cursorToX(pos), line.y());
}

std::size_t SelectableTextWidget::byte_index_at(QPointF p) const {
  relayout();
  if (layout_->lineCount() == 0) return 0;
  QTextLine line = layout_->lineAt(0);
  for (int i = 0; i < layout_->lineCount(); ++i) {
    QTextLine l = layout_->lineAt(i);
    if (p.y() >= l.y()) line = l;
  }
  int pos = line.xToCursor(p.x());
  // Past the ellipsis of a cut text the index runs to the end of the whole text.
  if (options_.single_line_elided && shown_ != QString::fromStdString(state_.text) && pos >= shown_.size() - 1)
    return state_.text.size();
  return std::min(utf8_offset(shown_, pos), state_.text.size());
}

void SelectableTextWidget::paintEvent(QPaintEvent*) {
  relayout();
  QPainter p(this);
  const auto& s = state_;
  if (s.start < s.end) {
    auto p0 = position_of(std::min(s.start, s.text.size()));
    auto p1 = position_of(std::min(s.end, s.text.size()));
    if (p0 && p1) {
      const float lh = layout_->lineCount() ? static_cast<float>(layout_->lineAt(0).height()) : 0;
      const QColor hl = options_.highlight.value_or(palette().color(QPalette::Highlight));
      for (const Bounds& r :
           selectable_text::highlight_rects({static_cast<float>(p0->x()), static_cast<float>(p0->y())},
                                            {static_cast<float>(p1->x()), static_cast<float>(p1->y())}, lh,
                                            Bounds{0, 0, static_cast<float>(width()), static_cast<float>(height())}))
        p.fillRect(QRectF(r.x, r.y, r.width, r.height), hl);
    }
  }
  p.setPen(palette().color(QPalette::WindowText));
  layout_->draw(&p, QPointF(0, 0));
}

void SelectableTextWidget::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
  setFocus(Qt::MouseFocusReason);
  state_.press(byte_index_at(e->position()));
  update();
}

void SelectableTextWidget::mouseMoveEvent(QMouseEvent* e) {
  if (!(e->buttons() & Qt::LeftButton)) return;
  if (state_.drag_to(byte_index_at(e->position()))) update();
}

void SelectableTextWidget::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && state_.release()) update();
}

void SelectableTextWidget::keyPressEvent(QKeyEvent* e) {
  if (e->matches(QKeySequence::Copy)) {
    copy();
    return;
  }
  if (options_.select_all && e->matches(QKeySequence::SelectAll)) {
    select_all();
    return;
  }
  QWidget::keyPressEvent(e);
}

void SelectableTextWidget::copy() {
  if (auto t = state_.selected()) QGuiApplication::clipboard()->setText(QString::fromStdString(*t));
}

void SelectableTextWidget::select_all() {
  state_.select_all();
  update();
}

namespace selectable_text {

std::string element_id(std::string_view prefix, const std::source_location& loc, std::string_view key) {
  return std::string(prefix) + loc.file_name() + ":" + std::to_string(loc.line()) + ":" + std::to_string(loc.column()) +
         ":" + std::string(key);
}

SelectableTextWidget* selectable_text(std::string_view text, QWidget* parent, const std::source_location& loc) {
  auto* w = new SelectableTextWidget(ui_baseui::to_qstring(text), {}, parent);
  w->setObjectName(QString::fromStdString(element_id("ui-floating-selectable:", loc, text)));
  return w;
}

}  // namespace selectable_text

namespace status {

StatusBar::StatusBar(QWidget* parent) : QWidget(parent) {
  setFixedHeight(30);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10 + 6 + 6, 0, 10, 0);  // room for the painted dot and the gap
  row->setSpacing(6);
  selectable_text::Options opt;
  opt.single_line_elided = true;
  text_ = new SelectableTextWidget(QString(), opt, this);
  QFont f = text_->font();
  f.setPixelSize(12);
  text_->setFont(f);
  row->addWidget(text_, 1);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  hide();
}

void StatusBar::set_status(const std::optional<PanelStatus>& s) {
  const bool same = s && status_ && s->text == status_->text && s->tone == status_->tone;
  const bool dot_shown = status_ && !isHidden();
  const Tone dot_tone = status_ ? status_->tone : Tone{};
  status_ = s;
  if (!status_visible(s)) {
    hide();
    return;
  }
  const QColor colour = to_qcolor(tone_colour(s->tone));
  // The status shown again changes nothing: panels set theirs on every render, and a repaint of
  // the strip repaints its text with it.
  if (same && !isHidden() && text_->palette().color(QPalette::WindowText) == colour) return;
  QPalette pal = text_->palette();
  pal.setColor(QPalette::WindowText, colour);
  text_->setPalette(pal);
  text_->set_text(QString::fromStdString(s->text));
  // The strip's own drawing, its top line and the tone's dot, changes only with the tone; a new
  // text repaints the text's rectangle alone. (The whole strip reaches into the panel's rounded
  // corners, where a repaint draws the outline, the shadow and the canvas below again.)
  show();
  if (!dot_shown || dot_tone != s->tone) update();
}

QString StatusBar::text() const { return text_->text(); }

void StatusBar::paintEvent(QPaintEvent*) {
  if (!status_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.fillRect(QRect(0, 0, width(), 1), QColor::fromHslF(0, 0, 1, 0.06));
  p.setPen(Qt::NoPen);
  p.setBrush(to_qcolor(tone_colour(status_->tone)));
  p.drawEllipse(QRectF(10, height() / 2.0 - 3, 6, 6));
}

}  // namespace status
}  // namespace ui_floating
