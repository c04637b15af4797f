#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <variant>
#include <vector>
#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QEvent>
#include <QFuture>
#include <QFutureWatcher>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <QtConcurrent/QtConcurrentRun>

#include <ui_baseui/qstring.hpp>
#include <ui_markdown/compat.hpp>
#include <ui_markdown/pieces.hpp>
#include <ui_markdown/raster.hpp>
#include <ui_markdown/view.hpp>
#include <ui_markdown_core/mermaid.hpp>

#include "diagram_image.hpp"
#include "height_cache.hpp"
#include "ordered_reading.hpp"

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
// The width a text view is laid out at before it has one.
constexpr int kDefaultWidth = 400;
// The longest the view reads text at one turn of the event loop.
constexpr auto kReadSlice = std::chrono::milliseconds(20);
// Reading slices are posted below painting (Qt's update requests are low priority): the text
// read by one slice is laid out and shown before the next runs.
constexpr int kReadPriority = Qt::LowEventPriority - 1;
// A stream with no piece for this long has paused: the text waiting out of sight is read.
constexpr auto kQuiet = std::chrono::milliseconds(250);

QEvent::Type read_event_type() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

QColor to_qcolor(Rgba c) { return QColor(c.r, c.g, c.b); }

QString qstr(std::string_view s) { return ui_baseui::to_qstring(s); }

bool is_code_block(const QTextBlock& block) {
  const auto f = block.blockFormat();
  return f.hasProperty(QTextFormat::BlockCodeFence) || f.hasProperty(QTextFormat::BlockCodeLanguage) ||
         f.nonBreakableLines();
}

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
      for (const int p :
           {int(QTextFormat::ImageName), int(QTextFormat::ImageTitle), int(QTextFormat::ImageAltText),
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

// The view's children, one under the other from the top, each as tall as its width needs; room
// left below them stays empty. (Qt's top alignment caps the column at its size hint's height,
// taken at the widths the children had before: after a narrowing the texts got less than they
// needed and were cut off until something else asked for a layout.)
class TopColumn : public QVBoxLayout {
 public:
  using QVBoxLayout::QVBoxLayout;
  void setGeometry(const QRect& r) override {
    QRect top = r;
    top.setHeight(hasHeightForWidth() ? heightForWidth(r.width()) : sizeHint().height());
    QVBoxLayout::setGeometry(top);
  }
};

}  // namespace

std::expected<std::string, std::string> render_diagram(std::string_view body, const MarkdownTheme& theme) {
  auto svg = ui_markdown_core::mermaid::render_mermaid(body, theme);
  if (!svg) return std::unexpected(svg.error().to_string());
  return std::move(*svg);
}

// ---- MarkdownTextView -------------------------------------------------------------------

// One piece of a text view's text and the document it is read into.
struct TextPart {
  std::string_view text;  // in the view's prepared text
  bool plain = false;
  bool read = false;
  std::unique_ptr<QTextDocument> doc;  // made when first needed
  HeightCache heights;                 // of the document as read
};

struct MarkdownTextView::Parts {
  std::vector<TextPart> list;
};

namespace {

std::unique_ptr<QTextDocument> make_document() {
  auto doc = std::make_unique<InertDocument>();
  doc->setDocumentMargin(0);
  QFont font = doc->defaultFont();
  font.setPixelSize(kHeadingBasePx);
  doc->setDefaultFont(font);
  return doc;
}

// Qt lays the whole document out again whenever its width is set, even to the same value.
void fit(QTextDocument& doc, qreal width) {
  if (doc.textWidth() != width) doc.setTextWidth(width);
}

// A read piece's height at `width`, from its document only for a width not seen before.
double heights_at(TextPart& part, int width) {
  if (const auto known = part.heights.find(width)) return *known;
  fit(*part.doc, width);
  const double h = part.doc->size().height();
  part.heights.put(width, h);
  return h;
}

void read_part(TextPart& part) {
  if (!part.doc) part.doc = make_document();
  QTextDocument& doc = *part.doc;
  part.read = true;
  part.heights.clear();
  if (part.plain) {
    doc.setPlainText(qstr(part.text));
    return;
  }
  // Raw HTML is read as the text it is: Qt's reader would otherwise drop the text after some
  // tags and apply others (a style sheet, a hidden block). Line-break tags, the one piece of
  // HTML the view shows, have been turned into line breaks before.
  doc.setMarkdown(qstr(part.text), QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                                   QTextDocument::MarkdownNoHTML));
  images_to_alt_text(doc);
  // Code blocks get inner padding; their rounded background is painted behind them.
  QTextCursor cursor(&doc);
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    if (!is_code_block(b)) continue;
    QTextBlockFormat f = b.blockFormat();
    f.setLeftMargin(f.leftMargin() + kCodePadding);
    f.setRightMargin(f.rightMargin() + kCodePadding);
    if (!b.previous().isValid() || !is_code_block(b.previous())) f.setTopMargin(f.topMargin() + kCodePadding);
    if (!b.next().isValid() || !is_code_block(b.next())) f.setBottomMargin(f.bottomMargin() + kCodePadding);
    cursor.setPosition(b.position());
    cursor.setBlockFormat(f);
  }
}

}  // namespace

MarkdownTextView::MarkdownTextView(QWidget* parent)
    : QWidget(parent), parts_(std::make_unique<Parts>()), prepared_(std::make_shared<const Prepared>()) {
  parts_->list.push_back(TextPart{{}, false, true, make_document()});
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

MarkdownTextView::~MarkdownTextView() = default;

void MarkdownTextView::set_markdown(std::string_view markdown, const TextStyle& style) {
  set_markdown_later(markdown, style);
  read_some();
}

MarkdownTextView::Prepared MarkdownTextView::prepare(std::string_view markdown) {
  Prepared out;
  out.markdown.assign(markdown);
  const std::string resolved = compat::resolve_br_tags(markdown);
  const auto plan = pieces::plan(resolved);
  out.pieces.reserve(plan.size());
  for (const pieces::Piece& piece : plan) {
    out.pieces.emplace_back(resolved.substr(piece.begin, piece.end - piece.begin), piece.plain);
  }
  return out;
}

void MarkdownTextView::set_markdown_later(std::string_view markdown, const TextStyle& style) {
  const bool same_style =
      styled_ && style.dark == style_.dark && style.text == style_.text && style.surface == style_.surface;
  if (same_style && markdown == prepared_->markdown) return;
  set_prepared_later(std::make_shared<const Prepared>(prepare(markdown)), style);
}

void MarkdownTextView::set_prepared_later(std::shared_ptr<const Prepared> prepared, const TextStyle& style) {
  const bool same_style =
      styled_ && style.dark == style_.dark && style.text == style_.text && style.surface == style_.surface;
  if (same_style && (prepared == prepared_ || prepared->markdown == markdown())) return;
  style_ = style;
  styled_ = true;
  std::vector<TextPart> old = std::move(parts_->list);
  std::vector<TextPart> next;
  next.reserve(prepared->pieces.size());
  for (std::size_t i = 0; i < prepared->pieces.size(); ++i) {
    const auto& [text, plain] = prepared->pieces[i];
    // A text that grows at its end (a streamed answer) keeps the pieces it had.
    if (same_style && i < old.size() && old[i].plain == plain && old[i].text == text) {
      next.push_back(std::move(old[i]));
      next.back().text = text;
    } else {
      // Documents are made as they are read (a long text has many), except the first, which
      // document() shows.
      next.push_back(TextPart{text, plain, false, i == 0 ? make_document() : nullptr});
    }
  }
  parts_->list = std::move(next);
  prepared_ = std::move(prepared);
  updateGeometry();
  update();
}

bool MarkdownTextView::read_some(std::optional<Deadline> deadline, std::optional<int> enough) {
  bool any = false;
  const int w = width() > 0 ? width() : kDefaultWidth;
  double height = 0;  // of the pieces read, up to the one in hand
  for (TextPart& part : parts_->list) {
    if (part.read) {
      if (enough) height += heights_at(part, w);
      continue;
    }
    if (any && deadline && std::chrono::steady_clock::now() >= *deadline) break;
    if (any && enough && height >= *enough) break;
    read_part(part);
    // Laid out now, inside the reading slice, rather than all at once by the next layout pass,
    // which then finds the height at this width known.
    fit(*part.doc, w);
    const double h = part.doc->size().height();
    part.heights.put(w, h);
    height += h;
    any = true;
  }
  if (any) {
    updateGeometry();
    update();
  }
  return !has_unread();
}

bool MarkdownTextView::has_unread() const {
  return std::ranges::any_of(parts_->list, [](const TextPart& p) { return !p.read; });
}

const QTextDocument& MarkdownTextView::document() const { return *parts_->list.front().doc; }

std::size_t MarkdownTextView::piece_count() const { return parts_->list.size(); }

QString MarkdownTextView::plain_text() const {
  QStringList out;
  for (const TextPart& part : parts_->list) {
    if (part.read) out << part.doc->toPlainText();
  }
  return out.join(QLatin1Char('\n'));
}

int MarkdownTextView::heightForWidth(int width) const {
  double height = 0;
  bool none_read = true;
  for (TextPart& part : parts_->list) {
    if (!part.read) continue;
    none_read = false;
    height += heights_at(part, width);
  }
  if (none_read && unread_height_ > 0) return unread_height_;
  return static_cast<int>(std::ceil(height));
}

void MarkdownTextView::set_unread_height(int height) {
  if (height == unread_height_) return;
  unread_height_ = height;
  if (has_unread()) updateGeometry();
}

void MarkdownTextView::set_unread_painted(std::function<void()> handler) { unread_painted_ = std::move(handler); }

QSize MarkdownTextView::sizeHint() const {
  const int w = width() > 0 ? width() : kDefaultWidth;
  return {w, heightForWidth(w)};
}

QSize MarkdownTextView::minimumSizeHint() const { return {0, 0}; }

void MarkdownTextView::resizeEvent(QResizeEvent*) {
  for (TextPart& part : parts_->list) {
    if (part.read) fit(*part.doc, width());
  }
}

void MarkdownTextView::paintEvent(QPaintEvent* event) {
  if (unread_painted_ && has_unread()) unread_painted_();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRect exposed = event->rect();
  double top = 0;
  for (const TextPart& part : parts_->list) {
    if (!part.read) continue;
    QTextDocument& doc = *part.doc;
    fit(doc, width());
    const double height = doc.size().height();
    const QRectF area(0, top, width(), height);
    if (area.intersects(exposed)) {
      p.save();
      p.translate(0, top);
      auto* layout = doc.documentLayout();
      // One rounded surface behind each run of code blocks.
      QRectF run;
      const auto flush = [&] {
        if (run.isNull()) return;
        QPainterPath path;
        path.addRoundedRect(QRectF(0, run.top(), width(), run.height()), kCodeRadius, kCodeRadius);
        p.fillPath(path, to_qcolor(style_.surface));
        run = QRectF();
      };
      if (!part.plain) {
        for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
          if (is_code_block(b)) {
            const QRectF r = layout->blockBoundingRect(b);
            run = run.isNull() ? r : run.united(r);
          } else {
            flush();
          }
        }
        flush();
      }
      QAbstractTextDocumentLayout::PaintContext ctx;
      ctx.palette = palette();
      ctx.palette.setColor(QPalette::Text, to_qcolor(style_.text));
      ctx.clip = QRectF(exposed).translated(0, -top);
      layout->draw(&p, ctx);
      p.restore();
    }
    top += height;
  }
}

void MarkdownTextView::set_link_handler(std::function<void(const QString&)> handler) {
  link_handler_ = std::move(handler);
  setMouseTracking(link_handler_ != nullptr);
}

QString MarkdownTextView::link_at(const QPoint& pos) const {
  double top = 0;
  for (const TextPart& part : parts_->list) {
    if (!part.read) continue;
    const double height = part.doc->size().height();
    if (pos.y() >= top && pos.y() < top + height) {
      if (part.plain) return {};
      return part.doc->documentLayout()->anchorAt(QPointF(pos.x(), pos.y() - top));
    }
    top += height;
  }
  return {};
}

void MarkdownTextView::mousePressEvent(QMouseEvent* event) {
  pressed_link_ = link_handler_ && event->button() == Qt::LeftButton ? link_at(event->pos()) : QString();
  QWidget::mousePressEvent(event);
}

void MarkdownTextView::mouseReleaseEvent(QMouseEvent* event) {
  const QString pressed = std::exchange(pressed_link_, QString());
  if (link_handler_ && event->button() == Qt::LeftButton && !pressed.isEmpty() && link_at(event->pos()) == pressed) {
    link_handler_(pressed);
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void MarkdownTextView::mouseMoveEvent(QMouseEvent* event) {
  if (link_handler_) setCursor(link_at(event->pos()).isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
  QWidget::mouseMoveEvent(event);
}

// ---- MarkdownDocView --------------------------------------------------------------------

using Diagram = std::variant<raster::RasterizedSvg, std::string>;

namespace {

// A text up to this size is cut into segments and prepared on the UI thread at once (about
// 50 ms at most, and its segments are on show at the next turn of the event loop); a longer
// one on a worker thread, its result swapped in when it is ready.
constexpr std::size_t kPrepareAtOnce = 1024 * 1024;
// An unsettled tail (one long paragraph still arriving) up to this size is prepared again on
// the UI thread for each piece; a longer one on a worker thread, one preparation at a time,
// the view showing the last one ready meanwhile. Each piece would otherwise cost time in
// proportion to the whole tail.
constexpr std::size_t kTailAtOnce = 256 * 1024;

using PreparedText = std::shared_ptr<const MarkdownTextView::Prepared>;

// A text segment as its view shows it: hard breaks as "<br>", then prepared.
PreparedText prepare_segment(std::string_view text) {
  return std::make_shared<const MarkdownTextView::Prepared>(
      MarkdownTextView::prepare(compat::normalize_for_text_view(text)));
}

// A whole document cut into segments, its text segments prepared: made from nothing but the
// text, so on a worker thread.
struct PreparedSource {
  ui_markdown_core::MarkdownStream stream;
  std::unordered_map<std::uint64_t, PreparedText> texts;
};

std::shared_ptr<PreparedSource> prepare_source(std::string_view text) {
  auto out = std::make_shared<PreparedSource>();
  out->stream.append(text);
  out->stream.finish();
  for (const Segment& seg : out->stream.segments()) {
    if (seg.kind == SegmentKind::Markdown) out->texts.emplace(seg.id, prepare_segment(seg.text));
  }
  return out;
}

// Whether a segment holds nothing but white space (QChar's idea of it): decided by its first
// ASCII character that is not white space, when it has one.
bool is_blank(std::string_view text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && !(u == ' ' || (u >= '\t' && u <= '\r'))) return false;
  }
  return QStringView(qstr(text)).trimmed().isEmpty();
}

}  // namespace

struct MarkdownDocView::Impl {
  MarkdownDocView* self = nullptr;
  ui_markdown_core::MarkdownStream stream;
  std::string tail_text;  // the normalised unsettled tail
  std::map<DiagramKey, Diagram> diagrams;
  std::unordered_map<std::uint64_t, PreparedText> texts;
  MarkdownTheme theme;
  DiagramRenderer renderer;
  QVBoxLayout* layout = nullptr;
  MarkdownTextView* tail = nullptr;
  std::function<void(const QString&)> link_handler;
  // Children made for the first built.size() segments, per segment (none for a blank one).
  std::vector<std::vector<QWidget*>> built;
  // The theme bytes and scale key the children above were made for.
  std::optional<std::pair<std::array<std::uint8_t, 25>, std::uint32_t>> built_for;
  bool pending = false;
  bool reading_scheduled = false;
  // The long text of the last set_source while a worker prepares it; the stream is empty and
  // takes no piece meanwhile. Each set_source counts up `generation`, so a preparation that a
  // later set_source replaced is dropped when it ends.
  std::optional<QFuture<std::shared_ptr<PreparedSource>>> preparing;
  std::uint64_t generation = 0;
  // Long settled segments of a stream, prepared on a worker thread: they are shown, with the
  // segments after them, once ready; the tail keeps showing what it showed until then.
  std::unordered_map<std::uint64_t, QFuture<PreparedText>> segment_jobs;
  // A long tail: prepared on a worker thread (`tail_job`), the view showing the last one ready.
  bool tail_large = false;
  bool tail_job = false;
  // Counts the changes of the tail, so that a worker's result is known to be the latest.
  std::uint64_t tail_version = 0;
  std::uint64_t tail_shown = 0;
  // The copy of the long tail the worker reads, kept from one preparation to the next and only
  // added to while the tail grows: copying megabytes afresh for each would stall the window.
  // Touched only while no preparation runs; a new document gets a new one.
  std::shared_ptr<std::string> tail_copy;
  std::size_t tail_copy_settled = 0;  // the number of segments when it was made
  // When the stream last had a piece; once it has been quiet for kQuiet, `quiet` has what
  // waits read.
  std::chrono::steady_clock::time_point last_piece{};
  QTimer* quiet = nullptr;
  // A new text's first screen is not read yet: reading gives way once it is.
  bool first_screen = false;

  // Takes in the finished preparation.
  void adopt() {
    const std::shared_ptr<PreparedSource> done = preparing->result();
    preparing.reset();
    stream = std::move(done->stream);
    texts = std::move(done->texts);
    update_tail();
    notify();
  }

  // Waits for the preparation under way, if any, and takes it in: for callers that need the
  // document now.
  void settle() {
    if (preparing) {
      preparing->waitForFinished();
      adopt();
    }
    for (auto& [id, job] : segment_jobs) texts.emplace(id, job.result());
    segment_jobs.clear();
  }

  // Prepares a long segment, the `index`th, on a worker thread, once. A segment that was the
  // long tail until now takes the worker's copy of the tail, once no preparation of the tail
  // reads it any more, rather than a fresh copy of megabytes.
  void prepare_segment_later(const Segment& seg, std::size_t index) {
    if (segment_jobs.contains(seg.id)) return;
    std::shared_ptr<const std::string> owned;
    if (tail_copy && tail_copy_settled == index) {
      // Both are the start of the same tail: the shorter is the start of the longer.
      if (tail_job) return;  // its end asks for this again
      std::shared_ptr<std::string> copy = std::exchange(tail_copy, nullptr);
      if (copy->size() > seg.text.size()) {
        copy->resize(seg.text.size());
      } else {
        copy->append(seg.text, copy->size());
      }
      owned = std::move(copy);
    } else {
      owned = std::make_shared<const std::string>(seg.text);
    }
    using Watcher = QFutureWatcher<PreparedText>;
    auto job = QtConcurrent::run([owned] { return prepare_segment(*owned); });
    segment_jobs.emplace(seg.id, job);
    auto* watcher = new Watcher(self);
    QObject::connect(watcher, &Watcher::finished, self, [this, watcher, id = seg.id, gen = generation] {
      watcher->deleteLater();
      if (generation != gen) return;
      const auto it = segment_jobs.find(id);
      if (it == segment_jobs.end()) return;  // taken in by settle()
      texts.emplace(id, it->second.result());
      segment_jobs.erase(it);
      notify();
    });
    watcher->setFuture(job);
  }

  // Prepares the long tail on a worker thread, unless a preparation is under way (its end
  // starts the next one when the tail has changed meanwhile).
  void prepare_tail_later() {
    if (tail_job || tail_shown == tail_version) return;
    tail_job = true;
    using Watcher = QFutureWatcher<PreparedText>;
    const std::string& text = stream.pending();
    if (!tail_copy) tail_copy = std::make_shared<std::string>();
    if (tail_copy_settled != stream.segments().size() || tail_copy->size() > text.size()) {
      tail_copy->assign(text);
      tail_copy_settled = stream.segments().size();
    } else {
      tail_copy->append(text, tail_copy->size());
    }
    auto job = QtConcurrent::run([copy = tail_copy] {
      PreparedText out = prepare_segment(*copy);
      // Room to grow, made here: growing megabytes on the UI thread would stall it.
      if (copy->capacity() < copy->size() + copy->size() / 2) copy->reserve(copy->size() * 2);
      return out;
    });
    auto* watcher = new Watcher(self);
    QObject::connect(watcher, &Watcher::finished, self,
                     [this, watcher, gen = generation, version = tail_version, settled = stream.segments().size()] {
                       watcher->deleteLater();
                       if (generation != gen) return;
                       tail_job = false;
                       // Shown while the tail has only grown since: an older part of the same
                       // text. Once a part of it has settled, it would show that part twice; and
                       // a newer one may be on show already (render() prepares it at once).
                       if (tail_large && stream.segments().size() == settled && version > tail_shown) {
                         tail->set_prepared_later(watcher->result(), style_of(theme));
                         tail->setVisible(true);
                         tail_shown = version;
                         read_later();
                       }
                       // The tail has changed, or has settled into a segment waiting for this
                       // copy of it.
                       if (tail_shown != tail_version) notify();
                     });
    watcher->setFuture(job);
  }

  void notify() {
    self->updateGeometry();
    if (pending) return;
    pending = true;
    QMetaObject::invokeMethod(
        self,
        [this] {
          if (!pending) return;
          structure(static_cast<float>(self->devicePixelRatioF()), false);
          read_later();
        },
        Qt::QueuedConnection);
  }

  // The children in layout order.
  std::vector<QWidget*> children() const {
    std::vector<QWidget*> out;
    for (const auto& widgets : built) out.insert(out.end(), widgets.begin(), widgets.end());
    out.push_back(tail);
    return out;
  }

  // A stream still arriving: it has had a piece within the last kQuiet.
  bool live() const { return !stream.finished() && std::chrono::steady_clock::now() - last_piece < kQuiet; }

  // Reads the text views' pieces in document order, as ordered_reading.hpp says.
  ReadOutcome read_views(std::optional<MarkdownTextView::Deadline> deadline) {
    ReadPass pass;
    pass.width = self->width() > 0 ? self->width() : kDefaultWidth;
    pass.gap = kGap;
    pass.deadline = deadline;
    // Without a deadline (render()) everything is read, wherever it is.
    if (deadline) {
      pass.visible = visible_span(*self);
      pass.live = live();
      pass.first_screen = first_screen;
    }
    const std::vector<QWidget*> list = children();
    const ReadOutcome outcome = read_in_order(list, pass);
    if (outcome == ReadOutcome::ScreenFull) first_screen = false;
    return outcome;
  }

  bool has_unread() const {
    const std::vector<QWidget*> list = children();
    return std::ranges::any_of(list, [](QWidget* w) {
      auto* view = qobject_cast<MarkdownTextView*>(w);
      return view && !put_away(*view) && view->has_unread();
    });
  }

  // A long text is read a slice of time at a turn of the event loop, so that the window stays
  // responsive while it fills; slices come after the layout and painting that are due.
  void read_later() {
    if (reading_scheduled) return;
    reading_scheduled = true;
    QCoreApplication::postEvent(self, new QEvent(read_event_type()), kReadPriority);
  }

  void read_slice() {
    reading_scheduled = false;
    const ReadOutcome outcome = read_views(std::chrono::steady_clock::now() + kReadSlice);
    if (outcome == ReadOutcome::ScreenFull) {
      // The layouts above the view take in its new height now, rather than one of them a turn
      // of the event loop with a slice run at each: the first screen shows after this slice.
      for (const QWidget* w = self; w; w = w->parentWidget()) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      }
    }
    if (outcome == ReadOutcome::More || outcome == ReadOutcome::ScreenFull) read_later();
    // What waits is read once the stream pauses (a timer may end a little early).
    if (outcome == ReadOutcome::Waiting && !quiet->isActive()) quiet->start();
  }

  // Makes the children the segments need; `at_once` prepares long texts here rather than on a
  // worker thread.
  void structure(float scale, bool at_once);

  void drop_built() {
    for (auto& widgets : built) {
      for (QWidget* w : widgets) delete w;
    }
    built.clear();
    built_for.reset();
  }

  void update_tail() {
    ++tail_version;
    tail_large = stream.pending().size() > kTailAtOnce;
    if (tail_large) {
      tail_text.clear();
    } else {
      tail_text = compat::normalize_for_text_view(stream.pending());
    }
  }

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
      if (is_blank(seg.text)) return {};
      auto* view = new MarkdownTextView(self);
      // At the column's width from the start: a new widget's own width (Qt's 100 px) would
      // have it laid out once more, narrow, by the first size hint asked of it.
      view->resize(self->width(), view->height());
      view->setObjectName(id);
      view->set_link_handler(link_handler);
      view->set_unread_painted([this] { read_later(); });
      if (const auto it = texts.find(seg.id); it != texts.end()) view->set_prepared_later(it->second, style);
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
  // Children stand from the top: a view that grows (a stream) repaints only what it gained, not
  // the text on screen at every piece.
  setAttribute(Qt::WA_StaticContents);
  d_->layout = new TopColumn(this);
  d_->layout->setContentsMargins(0, 0, 0, 0);
  d_->layout->setSpacing(kGap);
  d_->tail = new MarkdownTextView(this);
  d_->tail->setObjectName(QStringLiteral("md-tail"));
  d_->tail->set_unread_painted([d = d_.get()] { d->read_later(); });
  d_->tail->hide();
  d_->quiet = new QTimer(this);
  d_->quiet->setSingleShot(true);
  d_->quiet->setInterval(kQuiet);
  connect(d_->quiet, &QTimer::timeout, this, [d = d_.get()] { d->read_later(); });
  d_->layout->addWidget(d_->tail);
}

MarkdownDocView::~MarkdownDocView() = default;

void MarkdownDocView::set_source(std::string_view text) {
  Impl& d = *d_;
  d.drop_built();
  d.stream = ui_markdown_core::MarkdownStream();
  d.diagrams.clear();
  d.texts.clear();
  const std::uint64_t generation = ++d.generation;
  d.preparing.reset();
  d.segment_jobs.clear();
  d.tail_job = false;
  d.tail_copy.reset();
  d.first_screen = true;
  d.last_piece = {};
  d.quiet->stop();
  if (text.size() <= kPrepareAtOnce) {
    d.stream.append(text);
    d.stream.finish();
  } else {
    // Cutting and preparing 10 MB takes about half a second: the window stays live meanwhile.
    using Watcher = QFutureWatcher<std::shared_ptr<PreparedSource>>;
    // The one copy of the text (the caller's may go once this returns); 10 MB take tens of ms.
    auto owned = std::make_shared<const std::string>(text);
    d.preparing = QtConcurrent::run([owned] { return prepare_source(*owned); });
    auto* watcher = new Watcher(this);
    connect(watcher, &Watcher::finished, this, [this, watcher, generation] {
      watcher->deleteLater();
      if (d_->generation == generation && d_->preparing) d_->adopt();
    });
    watcher->setFuture(*d.preparing);
  }
  d.update_tail();
  d.notify();
}

void MarkdownDocView::append(std::string_view piece) {
  // A document being prepared is finished already.
  if (d_->preparing) return;
  d_->stream.append(piece);
  d_->last_piece = std::chrono::steady_clock::now();
  d_->quiet->start();
  d_->update_tail();
  d_->notify();
}

void MarkdownDocView::finish() {
  if (d_->preparing || d_->stream.finished()) return;
  d_->stream.finish();
  d_->update_tail();
  d_->notify();
}

std::string MarkdownDocView::source() const {
  d_->settle();
  return d_->stream.source();
}

void MarkdownDocView::set_theme(const MarkdownTheme& theme) {
  if (theme == d_->theme) return;
  d_->theme = theme;
  d_->notify();
}

const MarkdownTheme& MarkdownDocView::theme() const { return d_->theme; }

void MarkdownDocView::set_link_handler(std::function<void(const QString&)> handler) {
  d_->link_handler = std::move(handler);
  for (auto* view : findChildren<MarkdownTextView*>()) view->set_link_handler(d_->link_handler);
}

bool MarkdownDocView::render_pending() const { return d_->pending; }

const ui_markdown_core::MarkdownStream& MarkdownDocView::stream() const {
  d_->settle();
  return d_->stream;
}

std::size_t MarkdownDocView::diagram_cache_size() const { return d_->diagrams.size(); }

std::size_t MarkdownDocView::text_cache_size() const { return d_->texts.size(); }

void MarkdownDocView::render(float scale) {
  d_->settle();
  d_->structure(scale, true);
  d_->read_views(std::nullopt);
}

bool MarkdownDocView::reading() const {
  return d_->preparing || !d_->segment_jobs.empty() || d_->tail_job || d_->reading_scheduled || d_->has_unread();
}

void MarkdownDocView::Impl::structure(float scale, bool at_once) {
  Impl& d = *this;
  MarkdownDocView* view = self;
  d.pending = false;
  const std::uint32_t key = scale_key(scale);
  const auto& segments = d.stream.segments();
  // Segments are shown in order: up to the first one still being prepared.
  std::size_t ready = 0;
  for (const Segment& seg : segments) {
    if (seg.kind == SegmentKind::Mermaid) {
      (void)d.diagram_for(seg, key, scale);
    } else if (!d.texts.contains(seg.id)) {
      if (at_once || seg.text.size() <= kPrepareAtOnce) {
        d.texts.emplace(seg.id, prepare_segment(seg.text));
      } else {
        d.prepare_segment_later(seg, static_cast<std::size_t>(&seg - segments.data()));
      }
    }
    if (ready == static_cast<std::size_t>(&seg - segments.data()) &&
        (seg.kind == SegmentKind::Mermaid || d.texts.contains(seg.id))) {
      ++ready;
    }
  }
  const auto wanted = std::pair{theme_bytes(d.theme), key};
  if (d.built_for != wanted) {
    d.drop_built();
    d.built_for = wanted;
    QPalette pal = view->palette();
    pal.setColor(QPalette::WindowText, to_qcolor(d.theme.text));
    view->setPalette(pal);
  }
  for (std::size_t i = d.built.size(); i < ready; ++i) {
    auto widgets = d.build(segments[i], key);
    for (QWidget* w : widgets) d.layout->insertWidget(d.layout->count() - 1, w);
    d.built.push_back(std::move(widgets));
  }
  // While a segment is being prepared the tail shows what it showed: the text it held may now
  // be in that segment.
  if (ready < segments.size()) return;
  if (!d.tail_large) {
    d.tail->set_markdown_later(d.tail_text, style_of(d.theme));
    d.tail_shown = d.tail_version;
  } else if (at_once) {
    d.tail->set_prepared_later(prepare_segment(d.stream.pending()), style_of(d.theme));
    d.tail_shown = d.tail_version;
  } else {
    // Restyled at once with what it holds; its text follows from the worker.
    d.tail->set_prepared_later(d.tail->prepared(), style_of(d.theme));
    d.prepare_tail_later();
  }
  d.tail->setVisible(!d.stream.pending().empty());
}

bool MarkdownDocView::event(QEvent* event) {
  if (event->type() == read_event_type()) {
    d_->read_slice();
    return true;
  }
  // Another screen may have another scale factor: diagrams are drawn again for it.
  if (event->type() == QEvent::ScreenChangeInternal && !d_->stream.segments().empty()) d_->notify();
  return QWidget::event(event);
}

}  // namespace ui_markdown::view
