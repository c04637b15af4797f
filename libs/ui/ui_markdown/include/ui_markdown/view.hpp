#pragma once
// The one widget that shows Markdown: a whole document at once (notes) or an answer growing
// piece by piece as it streams in. Settled pieces are prepared once and kept; only the
// unsettled tail is prepared again for each new piece (a long one on a worker thread, one
// preparation at a time). Fenced "mermaid" blocks are drawn as
// diagrams, or shown as their source with an error line when that fails.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <QWidget>

#include <ui_markdown_core/stream.hpp>
#include <ui_markdown_core/theme.hpp>

class QTextDocument;

namespace ui_markdown::view {

using ui_markdown_core::MarkdownTheme;

// The text style shared by every text piece of one view.
struct TextStyle {
  bool dark = false;
  ui_markdown_core::Rgba text;
  ui_markdown_core::Rgba surface;  // code block background
};

// A read-only Markdown text block: its height follows its width. Code blocks sit on the
// style's surface colour with rounded corners. Understands "<br>" as a line break; any other
// HTML is shown as the text it is, and images as their alternative text (nothing is loaded).
// A long text is read in pieces (ui_markdown/pieces.hpp), one document each, shown one under
// the other; a block too costly to read as Markdown is shown as plain text.
class MarkdownTextView : public QWidget {
  Q_OBJECT

 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // What showing a text needs worked out before any document is made: its line-break tags
  // resolved and the result cut into pieces. It touches no widget, so it may be made on any
  // thread.
  struct Prepared {
    std::string markdown;
    std::vector<std::pair<std::string, bool>> pieces;  // text, plain
  };
  static Prepared prepare(std::string_view markdown);

  explicit MarkdownTextView(QWidget* parent = nullptr);
  ~MarkdownTextView() override;

  // Replaces the text and reads it; nothing happens when both text and style are unchanged.
  void set_markdown(std::string_view markdown, const TextStyle& style);
  // The same, but the pieces are read by read_some (pieces unchanged from the text before are
  // kept as they are); until then they take no room.
  void set_markdown_later(std::string_view markdown, const TextStyle& style);
  // set_markdown_later with the text prepared beforehand; the view keeps it, shared, instead of
  // a copy.
  void set_prepared_later(std::shared_ptr<const Prepared> prepared, const TextStyle& style);
  // Reads pieces not yet read, until `deadline` has passed or the text read reaches `enough`
  // pixels in height (all of them without either; at least one piece); true when none is left.
  bool read_some(std::optional<Deadline> deadline = std::nullopt, std::optional<int> enough = std::nullopt);
  bool has_unread() const;
  // The room the view takes while none of its pieces is read (0 unless set): the owner's
  // estimate of a text it reads later.
  void set_unread_height(int height);
  // Called when the view is painted with pieces unread: it has come into sight.
  void set_unread_painted(std::function<void()> handler);

  const std::string& markdown() const { return prepared_->markdown; }
  const std::shared_ptr<const Prepared>& prepared() const { return prepared_; }
  // The document of the first piece.
  const QTextDocument& document() const;
  std::size_t piece_count() const;
  // The text shown, all pieces read so far, one after the other on lines of their own.
  QString plain_text() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // Called with a link's address when the user presses and releases the mouse on the same
  // link; without a handler (the default) links do nothing. Nothing is ever opened by itself.
  void set_link_handler(std::function<void(const QString&)> handler);
  // The address of the link at `pos` (widget coordinates), empty when there is none.
  QString link_at(const QPoint& pos) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
  std::function<void(const QString&)> link_handler_;
  std::function<void()> unread_painted_;
  QString pressed_link_;
  int unread_height_ = 0;
  std::shared_ptr<const Prepared> prepared_;
  TextStyle style_;
  bool styled_ = false;
};

// Turns one diagram body into SVG text in the view's colours, or gives the error text to show.
using DiagramRenderer =
    std::function<std::expected<std::string, std::string>(std::string_view body, const MarkdownTheme& theme)>;

// The diagram renderer of the application.
[[nodiscard]] std::expected<std::string, std::string> render_diagram(std::string_view body, const MarkdownTheme& theme);

class MarkdownDocView : public QWidget {
  Q_OBJECT

 public:
  // `renderer` defaults to render_diagram.
  explicit MarkdownDocView(const MarkdownTheme& theme, QWidget* parent = nullptr, DiagramRenderer renderer = {});
  ~MarkdownDocView() override;

  // Replaces the whole document: segment ids start at 0 again and both caches are emptied. A
  // long text is cut into segments and prepared on a worker thread and shown when that is done
  // (the stream and the source are then the new text's at once); a later set_source wins over
  // one still being prepared.
  void set_source(std::string_view text);
  // Adds a piece of a streamed answer; ignored once the answer is finished (as it is from
  // set_source on).
  void append(std::string_view piece);
  void finish();
  // Everything appended so far.
  std::string source() const;
  void set_theme(const MarkdownTheme& theme);
  const MarkdownTheme& theme() const;
  // The link handler of every text block of the view (MarkdownTextView::set_link_handler).
  void set_link_handler(std::function<void(const QString&)> handler);

  // Brings the children in line with the document at `scale` device pixels per logical pixel
  // and reads all their text. Every change asks for this at the next turn of the event loop, at
  // the window's scale; text is then read in order a slice of time at a turn of the event loop,
  // and while a stream is arriving, text well below the screen waits (with an estimated height)
  // until it comes into sight or the stream pauses or ends.
  void render(float scale);
  bool render_pending() const;
  // Whether text is still waiting to be prepared or read.
  bool reading() const;

  const ui_markdown_core::MarkdownStream& stream() const;
  std::size_t diagram_cache_size() const;
  std::size_t text_cache_size() const;

 protected:
  bool event(QEvent* event) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace ui_markdown::view

namespace ui_markdown {
using view::MarkdownDocView;
using view::MarkdownTextView;
}  // namespace ui_markdown
