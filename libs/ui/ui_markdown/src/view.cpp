#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <variant>
#include <vector>

#include <ui_markdown/compat.hpp>
#include <ui_markdown/raster.hpp>
#include <ui_markdown/view.hpp>
#include <ui_markdown_core/mermaid.hpp>

namespace ui_markdown::view {

namespace {

using ui_markdown_core::Rgba;
using ui_markdown_core::Segment;
using ui_markdown_core::SegmentKind;

constexpr int kRem = 16;
constexpr int kHeadingBasePx = 14;
constexpr qreal kCodeRadius = 0.375 * kRem;
constexpr int kCodePadding = kRem / 2;
constexpr int kGap = kRem / 2;
constexpr int kErrorLinePx = kRem * 3 / 4;
constexpr const char* kRasterFailed = "SVG 栅格化失败";

QColor to_qcolor(Rgba c) { return QColor(c.r, c.g, c.b); }

QString qstr(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

bool is_code_block(const QTextBlock& block) {
  const auto f = block.blockFormat();
  return f.hasProperty(QTextFormat::BlockCodeFence) || f.hasProperty(QTextFormat::BlockCodeLanguage) ||
         f.nonBreakableLines();
}

// A diagram shown at its logical size, narrowed (keeping its proportions) to the width it has.
class DiagramImage : public QWidget {
 public:
  DiagramImage(std::shared_ptr<const QImage> image, float width, float height, QWidget* parent)
      : QWidget(parent), image_(std::move(image)), width_(width), height_(height) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    const double shown = std::min<double>(width_, width);
    return width_ > 0 ? static_cast<int>(std::ceil(shown * height_ / width_)) : 0;
  }
  QSize sizeHint() const override {
    return {static_cast<int>(std::ceil(width_)), static_cast<int>(std::ceil(height_))};
  }
  QSize minimumSizeHint() const override { return {0, 0}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setClipRect(rect());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double w = std::min<double>(width_, width());
    p.drawImage(QRectF(0, 0, w, w * height_ / width_), *image_);
  }

 private:
  std::shared_ptr<const QImage> image_;
  float width_;
  float height_;
};

// A theme as bytes, so that cache keys can be ordered.
std::array<std::uint8_t, 25> theme_bytes(const MarkdownTheme& t) {
  std::array<std::uint8_t, 25> out{};
  out[0] = t.dark ? 1 : 0;
  std::size_t i = 1;
  for (const Rgba c : {t.text, t.muted, t.background, t.surface, t.accent, t.line}) {
    out[i++] = c.r, out[i++] = c.g, out[i++] = c.b, out[i++] = c.a;
  }
  return out;
}

struct DiagramKey {
  std::uint64_t id = 0;
  std::array<std::uint8_t, 25> theme{};
  std::uint32_t scale = 0;
  auto operator<=>(const DiagramKey&) const = default;
};

// The window's scale factor times 100, rounded half away from zero.
std::uint32_t scale_key(float scale) { return static_cast<std::uint32_t>(std::lround(scale * 100.0)); }

TextStyle style_of(const MarkdownTheme& t) { return {t.dark, t.text, t.surface}; }

// A document that loads nothing: the text is outside text (an answer, a note), and an image or
// style sheet it names could be any file, device or pipe of the machine, read on the UI thread.
// The view's own images (diagrams) are widgets of their own and never go through it.
class InertDocument : public QTextDocument {
 public:
  using QTextDocument::QTextDocument;

 protected:
  QVariant loadResource(int, const QUrl&) override { return {}; }
};

// Shows each image of the text as its alternative text, which is all of it the view may show.
void images_to_alt_text(QTextDocument& doc) {
  QTextCursor cursor(&doc);
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    // Collected first: replacing changes the fragments under the walk.
    std::vector<std::pair<int, QTextImageFormat>> images;
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      if (f.isValid() && f.charFormat().isImageFormat()) {
        for (int i = 0; i < f.length(); ++i) images.emplace_back(f.position() + i, f.charFormat().toImageFormat());
      }
    }
    for (auto it = images.rbegin(); it != images.rend(); ++it) {
      const auto& [at, image] = *it;
      QTextCharFormat plain = image;
      for (const int p : {int(QTextFormat::ImageName), int(QTextFormat::ImageTitle), int(QTextFormat::ImageAltText),
                          int(QTextFormat::ImageWidth), int(QTextFormat::ImageHeight), int(QTextFormat::ImageQuality)}) {
        plain.clearProperty(p);
      }
      plain.setObjectType(QTextFormat::NoObject);
      cursor.setPosition(at);
      cursor.setPosition(at + 1, QTextCursor::KeepAnchor);
      cursor.insertText(image.property(QTextFormat::ImageAltText).toString(), plain);
    }
  }
}

}  // namespace

std::expected<std::string, std::string> render_diagram(std::string_view body, const MarkdownTheme& theme) {
  auto svg = ui_markdown_core::mermaid::render_mermaid(body, theme);
  if (!svg) return std::unexpected(svg.error().to_string());
  return std::move(*svg);
}

// ---- MarkdownTextView -------------------------------------------------------------------

MarkdownTextView::MarkdownTextView(QWidget* parent) : QWidget(parent), doc_(std::make_unique<InertDocument>()) {
  doc_->setDocumentMargin(0);
  QFont font = doc_->defaultFont();
  font.setPixelSize(kHeadingBasePx);
  doc_->setDefaultFont(font);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

MarkdownTextView::~MarkdownTextView() = default;

void MarkdownTextView::set_markdown(std::string_view markdown, const TextStyle& style) {
  if (styled_ && markdown == markdown_ && style.dark == style_.dark && style.text == style_.text &&
      style.surface == style_.surface) {
    return;
  }
  markdown_.assign(markdown);
  style_ = style;
  styled_ = true;
  // Raw HTML is read as the text it is: Qt's reader would otherwise drop the text after some
  // tags and apply others (a style sheet, a hidden block). Line-break tags, the one piece of
  // HTML the view shows, have been turned into line breaks before.
  doc_->setMarkdown(qstr(compat::resolve_br_tags(markdown_)),
                    QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub | QTextDocument::MarkdownNoHTML));
  images_to_alt_text(*doc_);
  // Code blocks get inner padding; their rounded background is painted behind them.
  QTextCursor cursor(doc_.get());
  for (QTextBlock b = doc_->begin(); b.isValid(); b = b.next()) {
    if (!is_code_block(b)) continue;
    QTextBlockFormat f = b.blockFormat();
    f.setLeftMargin(f.leftMargin() + kCodePadding);
    f.setRightMargin(f.rightMargin() + kCodePadding);
    if (!b.previous().isValid() || !is_code_block(b.previous())) f.setTopMargin(f.topMargin() + kCodePadding);
    if (!b.next().isValid() || !is_code_block(b.next())) f.setBottomMargin(f.bottomMargin() + kCodePadding);
    cursor.setPosition(b.position());
    cursor.setBlockFormat(f);
  }
  doc_->setTextWidth(width() > 0 ? width() : -1);
  updateGeometry();
  update();
}

int MarkdownTextView::heightForWidth(int width) const {
  doc_->setTextWidth(width);
  return static_cast<int>(std::ceil(doc_->size().height()));
}

QSize MarkdownTextView::sizeHint() const {
  const int w = width() > 0 ? width() : 400;
  return {w, heightForWidth(w)};
}

QSize MarkdownTextView::minimumSizeHint() const { return {0, 0}; }

void MarkdownTextView::resizeEvent(QResizeEvent*) { doc_->setTextWidth(width()); }

void MarkdownTextView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  doc_->setTextWidth(width());
  auto* layout = doc_->documentLayout();
  // One rounded surface behind each run of code blocks.
  QRectF run;
  const auto flush = [&] {
    if (run.isNull()) return;
    QPainterPath path;
    path.addRoundedRect(QRectF(0, run.top(), width(), run.height()), kCodeRadius, kCodeRadius);
    p.fillPath(path, to_qcolor(style_.surface));
    run = QRectF();
  };
  for (QTextBlock b = doc_->begin(); b.isValid(); b = b.next()) {
    if (is_code_block(b)) {
      const QRectF r = layout->blockBoundingRect(b);
      run = run.isNull() ? r : run.united(r);
    } else {
      flush();
    }
  }
  flush();
  QAbstractTextDocumentLayout::PaintContext ctx;
  ctx.palette = palette();
  ctx.palette.setColor(QPalette::Text, to_qcolor(style_.text));
  ctx.clip = rect();
  layout->draw(&p, ctx);
}

// ---- MarkdownDocView --------------------------------------------------------------------

using Diagram = std::variant<raster::RasterizedSvg, std::string>;

struct MarkdownDocView::Impl {
  MarkdownDocView* self = nullptr;
  ui_markdown_core::MarkdownStream stream;
  std::string tail_text;  // the normalised unsettled tail
  std::map<DiagramKey, Diagram> diagrams;
  std::unordered_map<std::uint64_t, std::shared_ptr<const std::string>> texts;
  MarkdownTheme theme;
  DiagramRenderer renderer;
  QVBoxLayout* layout = nullptr;
  MarkdownTextView* tail = nullptr;
  // Children made for the first built.size() segments, per segment (none for a blank one).
  std::vector<std::vector<QWidget*>> built;
  // The theme bytes and scale key the children above were made for.
  std::optional<std::pair<std::array<std::uint8_t, 25>, std::uint32_t>> built_for;
  bool pending = false;

  void notify() {
    self->updateGeometry();
    if (pending) return;
    pending = true;
    QMetaObject::invokeMethod(
        self,
        [this] {
          if (pending) self->render(static_cast<float>(self->devicePixelRatioF()));
        },
        Qt::QueuedConnection);
  }

  void drop_built() {
    for (auto& widgets : built) {
      for (QWidget* w : widgets) delete w;
    }
    built.clear();
    built_for.reset();
  }

  void update_tail() { tail_text = compat::normalize_for_text_view(stream.pending()); }

  const Diagram& diagram_for(const Segment& seg, std::uint32_t key, float scale) {
    const DiagramKey k{seg.id, theme_bytes(theme), key};
    if (auto it = diagrams.find(k); it != diagrams.end()) return it->second;
    Diagram value;
    auto svg = renderer(seg.mermaid_source(), theme);
    if (!svg) {
      value = std::move(svg.error());
    } else if (auto image = raster::rasterize_svg(*svg, scale)) {
      value = std::move(*image);
    } else {
      value = std::string(kRasterFailed);
    }
    return diagrams.emplace(k, std::move(value)).first->second;
  }

  std::vector<QWidget*> build(const Segment& seg, std::uint32_t key) {
    const QString id = QStringLiteral("md-seg-%1").arg(seg.id);
    const TextStyle style = style_of(theme);
    if (seg.kind == SegmentKind::Markdown) {
      if (QStringView(qstr(seg.text)).trimmed().isEmpty()) return {};
      auto* view = new MarkdownTextView(self);
      view->setObjectName(id);
      const auto it = texts.find(seg.id);
      view->set_markdown(it != texts.end() ? std::string_view(*it->second) : std::string_view(), style);
      return {view};
    }
    const auto found = diagrams.find(DiagramKey{seg.id, theme_bytes(theme), key});
    if (found == diagrams.end()) qFatal("ensure_mermaid 已预填本帧全部 mermaid 段");
    if (const auto* image = std::get_if<raster::RasterizedSvg>(&found->second)) {
      auto* shown = new DiagramImage(image->image, image->width, image->height, self);
      shown->setObjectName(id);
      return {shown};
    }
    auto* code = new MarkdownTextView(self);
    code->setObjectName(id + QStringLiteral("-fallback"));
    std::string fenced = "```\n";
    fenced += seg.mermaid_source();
    fenced += "```\n";
    code->set_markdown(fenced, style);
    // The error text quotes the diagram, so it is shown as plain text.
    auto* error = new QLabel(self);
    error->setObjectName(id + QStringLiteral("-error"));
    error->setTextFormat(Qt::PlainText);
    error->setWordWrap(true);
    error->setText(QStringLiteral("mermaid 渲染失败：") + qstr(std::get<std::string>(found->second)));
    QFont font = error->font();
    font.setPixelSize(kErrorLinePx);
    error->setFont(font);
    QPalette pal = error->palette();
    pal.setColor(QPalette::WindowText, to_qcolor(theme.muted));
    error->setPalette(pal);
    return {code, error};
  }
};

MarkdownDocView::MarkdownDocView(const MarkdownTheme& theme, QWidget* parent, DiagramRenderer renderer)
    : QWidget(parent), d_(std::make_unique<Impl>()) {
  d_->self = this;
  d_->theme = theme;
  d_->renderer = renderer ? std::move(renderer) : DiagramRenderer(render_diagram);
  d_->layout = new QVBoxLayout(this);
  d_->layout->setContentsMargins(0, 0, 0, 0);
  d_->layout->setSpacing(kGap);
  d_->layout->setAlignment(Qt::AlignTop);
  d_->tail = new MarkdownTextView(this);
  d_->tail->setObjectName(QStringLiteral("md-tail"));
  d_->tail->hide();
  d_->layout->addWidget(d_->tail);
}

MarkdownDocView::~MarkdownDocView() = default;

void MarkdownDocView::set_source(std::string_view text) {
  d_->drop_built();
  d_->stream = ui_markdown_core::MarkdownStream();
  d_->diagrams.clear();
  d_->texts.clear();
  d_->stream.append(text);
  d_->stream.finish();
  d_->update_tail();
  d_->notify();
}

void MarkdownDocView::append(std::string_view piece) {
  d_->stream.append(piece);
  d_->update_tail();
  d_->notify();
}

void MarkdownDocView::finish() {
  if (d_->stream.finished()) return;
  d_->stream.finish();
  d_->update_tail();
  d_->notify();
}

std::string MarkdownDocView::source() const { return d_->stream.source(); }

void MarkdownDocView::set_theme(const MarkdownTheme& theme) {
  if (theme == d_->theme) return;
  d_->theme = theme;
  d_->notify();
}

const MarkdownTheme& MarkdownDocView::theme() const { return d_->theme; }

bool MarkdownDocView::render_pending() const { return d_->pending; }

const ui_markdown_core::MarkdownStream& MarkdownDocView::stream() const { return d_->stream; }

std::size_t MarkdownDocView::diagram_cache_size() const { return d_->diagrams.size(); }

std::size_t MarkdownDocView::text_cache_size() const { return d_->texts.size(); }

void MarkdownDocView::render(float scale) {
  Impl& d = *d_;
  d.pending = false;
  const std::uint32_t key = scale_key(scale);
  const auto& segments = d.stream.segments();
  for (const Segment& seg : segments) {
    if (seg.kind == SegmentKind::Mermaid) {
      (void)d.diagram_for(seg, key, scale);
    } else if (!d.texts.contains(seg.id)) {
      d.texts.emplace(seg.id, std::make_shared<const std::string>(compat::normalize_for_text_view(seg.text)));
    }
  }
  const auto wanted = std::pair{theme_bytes(d.theme), key};
  if (d.built_for != wanted) {
    d.drop_built();
    d.built_for = wanted;
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, to_qcolor(d.theme.text));
    setPalette(pal);
  }
  for (std::size_t i = d.built.size(); i < segments.size(); ++i) {
    auto widgets = d.build(segments[i], key);
    for (QWidget* w : widgets) d.layout->insertWidget(d.layout->count() - 1, w);
    d.built.push_back(std::move(widgets));
  }
  d.tail->set_markdown(d.tail_text, style_of(d.theme));
  d.tail->setVisible(!d.stream.pending().empty());
}

bool MarkdownDocView::event(QEvent* event) {
  // Another screen may have another scale factor: diagrams are drawn again for it.
  if (event->type() == QEvent::ScreenChangeInternal && !d_->stream.segments().empty()) d_->notify();
  return QWidget::event(event);
}

}  // namespace ui_markdown::view
