/*
 * Builds the discovery panel's widgets and keeps them in step with a shared model. Clicks on the
 * controls call the model; its repaint hook leads through schedule to sync, which reads the model
 * again and rewrites chips, texts, rows and status. ResultsCanvas paints the rows it was last
 * given and turns mouse positions back into rows, help tips and import requests. An import request
 * from the model is published by the panel, and the answer returns to the model through
 * apply_import_result. The widgets must exist before the model is created and first synced.
 */
#include <quillmarch/smart_money/discovery_panel_view.hpp>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolTip>
#include <QVBoxLayout>

#include <quillmarch/kline_render_qt.hpp>
#include <quillmarch/market_data.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/selectable_text.hpp>
#include <quillmarch/smart_money/discovery_live.hpp>
#include <quillmarch/smart_money/discovery_paint.hpp>
#include <quillmarch/smart_money/view_parts/painted_selection_qt.hpp>
#include <quillmarch/smart_money/view_parts/qt_style.hpp>
#include <quillmarch/smart_money/view_parts/queued_once.hpp>
#include <quillmarch/workspace.hpp>
#include <ui_baseui/post.hpp>
#include <ui_baseui/wrap_layout.hpp>
#include <ui_floating/status.hpp>
#include <ui_floating/widgets.hpp>

#include "import_hooks.hpp"

namespace quillmarch::smart_money::discovery {

namespace {

namespace st = ui_floating::status;
using workspace::Panel;

using view_parts::css;
using view_parts::overlay;
using view_parts::q;

void style_chip(QPushButton* b, bool selected, int height = 22) {
  // One number per skin and selected state: skin 3 gives 7 when selected and 6 when not. The
  // height is not part of it, so a given button must be passed the same height on each call.
  const int key = static_cast<int>(skin::current_index()) * 2 + (selected ? 1 : 0);
  // Setting a style sheet makes Qt restyle the widget, and sync runs this for each chip, so an
  // unchanged key ends the work here.
  if (!view_parts::restyle(b, key)) return;
  b->setFixedHeight(height);
  b->setCursor(Qt::PointingHandCursor);
  const QColor border = selected ? palette::gold() : palette::line();
  const QColor text = selected ? palette::gold() : palette::muted();
  b->setStyleSheet(QStringLiteral("QPushButton{padding:0 8px;border:1px solid %1;border-radius:4px;font-size:12px;"
                                  "color:%2;background:%3;}QPushButton:hover{background:%4;color:%5;}")
                       .arg(css(border), css(text), selected ? overlay(0.10) : QStringLiteral("transparent"),
                            overlay(0.12), css(palette::text())));
}

QPushButton* chip(QWidget* parent, std::string_view id, std::string_view label) {
  auto* b = new QPushButton(q(label), parent);
  // The object name is the element id by which the widget can be found, so it must stay stable
  // when the label changes.
  b->setObjectName(q(id));
  return b;
}

// A line of chips that continues on further lines when the panel is too narrow for it, each
// chip centred on its line's middle.
ui_baseui::WrapLayout* chip_line_layout() {
  return new ui_baseui::WrapLayout({.hspacing = 6, .vspacing = 4, .line_alignment = Qt::AlignVCenter});
}

// The controls block: as tall as its wrapped lines need. It never gives up a line: a panel too
// short for the header, every line and a strip of the results scrolls as a whole (see Page).
class ControlsScroll final : public QScrollArea {
 public:
  explicit ControlsScroll(QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("sm-discovery-controls-scroll"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // The chips wrap to the width, so sideways scrolling is not needed here.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  }
  // Asks the content how tall it is at the viewport's present width, because a narrower panel
  // wraps to more lines. The width is held to at least 1 for a viewport not yet laid out.
  QSize sizeHint() const override {
    const QWidget* content = widget();
    if (!content) return QScrollArea::sizeHint();
    const int w = std::max(viewport()->width(), 1);
    return {content->sizeHint().width(), content->heightForWidth(w)};
  }
  // The minimum height equals the wanted height, so the layout cannot squeeze the chip lines; the
  // zero width lets the panel become narrow.
  QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    // The base class resizes the content first; the new hint is requested after that. A change of
    // height alone leaves the hint as it was and needs no new layout.
    QScrollArea::resizeEvent(e);
    // The wrapped lines' height follows the width.
    if (e->size().width() != e->oldSize().width()) updateGeometry();
  }
};

// The panel's whole content in one vertical scroll: as tall as the panel while that holds the
// header, every line of the controls and a strip of the results, and that tall otherwise, so a
// small panel scrolls to all of it instead of cutting the header and the controls.
class PageScroll final : public QScrollArea {
 public:
  explicit PageScroll(QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("sm-discovery-page-scroll"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  }
  // Lets the panel shrink below its content's minimum, with the scroll bars giving access to the
  // rest.
  QSize minimumSizeHint() const override { return {0, 0}; }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QScrollArea::resizeEvent(e);
    // The controls' wrapped height follows the width, and the page's minimum with it.
    if (widget() && e->size().width() != e->oldSize().width()) widget()->updateGeometry();
  }
};

// The painted result list: rows of one fixed height, only those in view built and painted.
class ResultsCanvas final : public QWidget {
 public:
  explicit ResultsCanvas(QWidget* parent) : QWidget(parent) {
    // Without tracking, Qt sends move events only while a button is held, and the hover tint and
    // help tips would not follow the pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);  // the copy key reaches the selected text
    setObjectName(QStringLiteral("sm-discovery-results"));
  }
  const PaintedSelection& selection() const { return selection_; }

  // Takes the rows to show as pairs of rank and index into the report's addresses. The indexes
  // belong to the report they were made from, so the rows must be set again when the report
  // changes.
  void set_rows(std::shared_ptr<SmartMoneyDiscoveryPanel> model,
                std::vector<std::pair<std::uint64_t, std::size_t>> rows) {
    model_ = std::move(model);
    rows_ = std::move(rows);
    // The floor of 200 px keeps a canvas that is still very narrow from reserving one-column rows.
    // At 200 the row has 2 columns and 7 lines of cells, 328 px in all, so ten rows reserve 3280
    // px.
    const auto g = row_geometry(static_cast<float>(std::max(width(), 200)));
    setMinimumHeight(static_cast<int>(g.height * static_cast<float>(rows_.size())));
    update();
  }
  std::size_t row_count() const { return rows_.size(); }

  // The row under a point, with its top.
  std::optional<std::pair<std::size_t, float>> row_at(QPointF p) const {
    // Uses the same width as paintEvent, so the row found is the row drawn there.
    const auto g = row_geometry(static_cast<float>(width()));
    // Checked before the cast, since converting a negative quotient to an unsigned index is
    // undefined.
    if (p.y() < 0) return std::nullopt;
    // With rows of 226 px, y = 500 falls in row 2, whose top is 452. Space below the last row
    // gives no row.
    const auto i = static_cast<std::size_t>(p.y() / g.height);
    if (i >= rows_.size()) return std::nullopt;
    return std::pair{i, static_cast<float>(i) * g.height};
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    if (!model_ || !model_->report) return;
    QPainter painter(this);
    painter.setClipRect(e->rect());
    const auto g = row_geometry(static_cast<float>(width()));
    const auto colours = row_colours(kline_render::skin_colours(skin::current_index()), skin::current().dark);
    kline_render::QPainterSink sink(painter);
    // For rows of 226 px and an update area from y 500 to 899, first is 2 and last is 3 + 1 = 4.
    // The extra row is cut off by the clip, and the loop also stops at the end of rows_.
    const auto first = static_cast<std::size_t>(std::max(0, e->rect().top()) / g.height);
    const auto last = static_cast<std::size_t>(e->rect().bottom() / g.height) + 1;
    // Starts a new record of selectable texts, which the paint_row calls below fill; it has to
    // come before the loop.
    selection_.begin();
    for (std::size_t i = first; i < rows_.size() && i <= last; ++i) {
      const auto [rank, index] = rows_[i];
      const auto& c = model_->report->addresses[index];
      // The importing set is looked up by normalised address, here and in mousePressEvent, so both
      // agree on whether a row is busy.
      const bool importing = model_->importing.contains(unicode_text_lower(c.address));
      // An empty hovered_ equals no index, so no row is tinted when the pointer is elsewhere.
      paint_row(sink, result_row_view(rank, c, importing), static_cast<float>(i) * g.height, g, colours, hovered_ == i,
                &selection_);
    }
    // Comes after the rows because it works from the texts they have just recorded.
    view_parts::paint_highlight(sink, selection_, kline_render::skin_colours(skin::current_index()).accent);
  }
  void keyPressEvent(QKeyEvent* e) override {
    // Keys that copy_selection does not take go on to the default handling, so shortcuts of the
    // parents still work.
    if (!view_parts::copy_selection(e, selection_)) QWidget::keyPressEvent(e);
  }
  void mouseReleaseEvent(QMouseEvent*) override {
    if (selection_.release()) update();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    // The event's buttons() tells what is held during the move; a plain hover leaves the selection
    // alone.
    if (e->buttons() & Qt::LeftButton) {
      const bool changed = view_parts::with_measure([&](const PaintedSelection::Measure& m) {
        return selection_.drag(static_cast<float>(e->position().x()), static_cast<float>(e->position().y()), m);
      });
      if (changed) update();
    }
    auto hit = row_at(e->position());
    const std::optional<std::size_t> now = hit ? std::optional(hit->first) : std::nullopt;
    // Repaints when the pointer enters another row or leaves the rows, not on each move within
    // one.
    if (now != hovered_) {
      hovered_ = now;
      update();
    }
    if (!hit) return;
    const auto h = row_hits(row_geometry(static_cast<float>(width())));
    // The hit boxes assume a row top of 0, so the row's top is taken off. At width 400 the point
    // (345, 500) lies in row 2 at local y 48, inside the first help box, which spans x 340 to 352
    // and y 46 to 58.
    const QPointF local(e->position().x(), e->position().y() - hit->second);
    auto inside = [&](const RectF& r) {
      // The right and bottom edges are excluded, so touching boxes would not both match.
      return local.x() >= r.x && local.x() < r.x + r.w && local.y() >= r.y && local.y() < r.y + r.h;
    };
    if (inside(h.wilson_help))
      QToolTip::showText(e->globalPosition().toPoint(), q(kWilsonHelp), this);
    else if (inside(h.pf_help))
      QToolTip::showText(e->globalPosition().toPoint(), q(kPfHelp), this);
  }
  void leaveEvent(QEvent*) override {
    // Once the pointer has left, no further move event arrives to clear the tint.
    hovered_.reset();
    update();
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) {
      // The press goes to the selection first, wherever it lands; the import check below is
      // separate and may also apply.
      const bool changed = view_parts::with_measure([&](const PaintedSelection::Measure& m) {
        return selection_.press(static_cast<float>(e->position().x()), static_cast<float>(e->position().y()), m);
      });
      if (changed) update();
    }
    auto hit = row_at(e->position());
    // Without a report there is no address behind the row's index.
    if (!hit || !model_ || !model_->report) return;
    const auto h = row_hits(row_geometry(static_cast<float>(width())));
    const float y = static_cast<float>(e->position().y()) - hit->second;
    const float x = static_cast<float>(e->position().x());
    const auto& r = h.import_button;
    if (x < r.x || x >= r.x + r.w || y < r.y || y >= r.y + r.h) return;
    const auto [rank, index] = rows_[hit->first];
    // A copy, so the candidate stays valid whatever the import call does to the report.
    const RankedAddress candidate = model_->report->addresses[index];
    const std::string key = unicode_text_lower(candidate.address);
    // Unqualified rows ignore the click, and so does a row whose import is under way, which keeps
    // a repeated click from asking twice.
    if (!candidate.qualified || model_->importing.contains(key)) return;
    model_->import_candidate(candidate, rank);
  }

 private:
  // Lowers the ASCII letters A to Z, leaves other bytes as they are, then trims spaces, tabs and
  // line ends: " 0xAB " becomes "0xab". Text made of blanks alone gives an empty string.
  static std::string unicode_text_lower(std::string_view s) {
    std::string out;
    for (char ch : s) out.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch);
    const auto b = out.find_first_not_of(" \t\r\n");
    const auto e = out.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : out.substr(b, e - b + 1);
  }
  // Shared with the panel; null until the first set_rows call, which paintEvent and
  // mousePressEvent check for.
  std::shared_ptr<SmartMoneyDiscoveryPanel> model_;
  std::vector<std::pair<std::uint64_t, std::size_t>> rows_;
  // Index into rows_, not into the report, and empty when the pointer is over no row.
  std::optional<std::size_t> hovered_;
  PaintedSelection selection_;
};

// The panel itself: it owns the widget tree through Qt's parents and shares the model with the
// canvas. The model holds the state of search, filters and sorting; the widgets merely mirror it.
class DiscoveryPanelView final : public Panel, public routing::ImportAnswerTarget, public workspace::McpRuntimeSource {
 public:
  explicit DiscoveryPanelView(std::shared_ptr<DiscoveryServices> services) : Panel(panels::PanelKind::SmartDiscovery) {
    // Must run before sync, which uses the widgets without null checks. The click handlers made
    // here read model_ when clicked, by which time it is set.
    build();
    // The model is shared and may outlive the panel. QPointer becomes null when the panel is
    // destroyed, and the hooks below then do nothing.
    QPointer<DiscoveryPanelView> self(this);
    DiscoveryHost host;
    host.post = ui_baseui::post_to_ui;
    host.repaint = [self] {
      if (self) self->schedule();
    };
    host.import_requested = [self](const SmartMoneyImportRequested& r) {
      if (self) self->publish(r);
    };
    model_ =
        SmartMoneyDiscoveryPanel::create(services ? std::move(services) : live_discovery_services(), std::move(host));
    sync();
  }

  void refresh() override { model_->start_search(); }
  void redraw_texts() override { sync(); }
  void apply_import_result(const SmartMoneyImportRequested& request,
                           const std::expected<bool, std::string>& result) override {
    // A result with a value counts as an accepted import even when the bool is false; the bool is
    // handed on inside ImportOk. Only the error side becomes a failure with its text.
    if (result)
      model_->apply_import_result(request.address, SmartMoneyDiscoveryPanel::ImportOk{*result});
    else
      model_->apply_import_result(request.address, std::unexpected(result.error()));
  }
  std::shared_ptr<SmartMoneyDiscoveryPanel> model() const { return model_; }
  // The status tone is the search's state (neutral from a search's start, success after it
  // finished, failure after it failed), one below the phase; the count is the ranking's.
  workspace::mcp_ui::QuillmarchUiPanelRuntimeState mcp_ui_runtime_state() const override {
    namespace ui = workspace::mcp_ui;
    ui::QuillmarchUiPanelRuntimeState r;
    r.phase = static_cast<ui::QuillmarchUiRuntimePhase>(static_cast<std::uint8_t>(model_->status_tone) + 1);
    r.status = model_->status;
    // Counts the report's addresses, not the rows left by the filters; without a report the count
    // is not set.
    if (model_->report) r.item_count = model_->report->addresses.size();
    return r;
  }

 private:
  // The model's repaint hook ends here and leaves the timing of sync to sync_once_ instead of
  // rebuilding the widgets itself.
  void schedule() {
    sync_once_.post(this, [this] { sync(); });
  }

  // Runs once, from the constructor. The page scroll holds the page, and the page stacks the
  // header, the controls and the results scroll; texts and states that depend on the model are
  // left to sync.
  void build() {
    auto* outer = new QVBoxLayout(body());
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    page_scroll_ = new PageScroll(body());
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("sm-discovery-page"));
    auto* root = new QVBoxLayout(page);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto* header = new QWidget(page);
    header->setFixedHeight(38);
    auto* hl = new QHBoxLayout(header);
    hl->setContentsMargins(12, 0, 12, 0);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(0);
    auto* title = new QLabel(QStringLiteral("聪明钱发现"), header);
    title->setObjectName(QStringLiteral("sm-discovery-title"));
    // One line under the title: the header is 38 px high at every width.
    last_ = selectable_text::selectable_line_with_key("last-result", "", header);
    titles->addWidget(title);
    titles->addWidget(last_);
    // The stretch gives the titles the spare width and leaves the search button at its own size.
    hl->addLayout(titles, 1);
    search_ = new QPushButton(header);
    search_->setObjectName(QStringLiteral("sm-discovery-search"));
    search_->setFixedHeight(26);
    QObject::connect(search_, &QPushButton::clicked, header, [this] { model_->start_search(); });
    hl->addWidget(search_);
    root->addWidget(header);

    controls_scroll_ = new ControlsScroll(page);
    auto* controls = new QWidget();
    controls->setObjectName(QStringLiteral("sm-discovery-controls"));
    auto* cl = new QVBoxLayout(controls);
    cl->setContentsMargins(12, 6, 12, 6);
    cl->setSpacing(4);
    // Every line of chips wraps: a chip keeps its whole label at any panel width.
    auto* view_line = chip_line_layout();
    qualified_ = chip(controls, "sm-discovery-qualified", "精选");
    all_ = chip(controls, "sm-discovery-all", "全部");
    QObject::connect(qualified_, &QPushButton::clicked, controls, [this] { model_->set_show_all(false); });
    QObject::connect(all_, &QPushButton::clicked, controls, [this] { model_->set_show_all(true); });
    view_line->addWidget(qualified_);
    view_line->addWidget(all_);
    // sync writes one badge per entry of count_badges, so that list may not be longer than the
    // three labels made here.
    for (auto& b : badges_) {
      b = new QLabel(controls);
      view_line->addWidget(b);
    }
    cl->addLayout(view_line);
    auto line_label = [&](const QString& text) {
      auto* l = new QLabel(text, controls);
      l->setStyleSheet(QStringLiteral("color:%1;font-size:12px;").arg(css(palette::muted())));
      return l;
    };
    // Makes one labelled line of chips from a table. The table must have as many entries as the
    // chip array: more would write past it, fewer would leave null buttons that sync later styles.
    auto chip_line = [&](const char* label, auto& chips, const auto& table, auto on_click) {
      auto* line = chip_line_layout();
      line->addWidget(line_label(QString::fromUtf8(label)));
      for (std::size_t i = 0; i < table.size(); ++i) {
        chips[i] = chip(controls, table[i].id, table[i].label);
        // Captures the handler and index by value, since both are gone from the stack when the
        // chip is clicked.
        QObject::connect(chips[i], &QPushButton::clicked, controls, [on_click, i] { on_click(i); });
        line->addWidget(chips[i]);
      }
      cl->addLayout(line);
    };
    chip_line("分类", market_chips_, kMarketChips,
              [this](std::size_t i) { model_->set_market_filter(static_cast<DiscoveryMarketFilter>(i)); });
    chip_line("策略", style_chips_, kStyleChips,
              [this](std::size_t i) { model_->set_style_filter(static_cast<DiscoveryStyleFilter>(i)); });
    progress_ = selectable_text::selectable_text_with_key("progress", "", controls);
    cl->addWidget(progress_);
    counter_ = new QLabel(controls);
    counter_->setObjectName(QStringLiteral("sm-discovery-progress-counter"));
    cl->addWidget(counter_);
    note_ = selectable_text::selectable_text_with_key("note", kCategoryNote, controls);
    cl->addWidget(note_);
    rule_ = selectable_text::selectable_text_with_key("rule", quality_rule_line(), controls);
    cl->addWidget(rule_);
    auto* sort_line = chip_line_layout();
    sort_line->addWidget(line_label(QStringLiteral("排序")));
    sort_default_ = chip(controls, "sm-discovery-sort-default", "默认排名");
    QObject::connect(sort_default_, &QPushButton::clicked, controls, [this] { model_->clear_sort(); });
    sort_line->addWidget(sort_default_);
    for (std::size_t i = 0; i < kSortChips.size(); ++i) {
      sort_chips_[i] = chip(controls, kSortChips[i].id, kSortChips[i].label);
      QObject::connect(sort_chips_[i], &QPushButton::clicked, controls,
                       [this, i] { model_->click_sort(static_cast<DiscoverySortKey>(i)); });
      sort_line->addWidget(sort_chips_[i]);
    }
    cl->addLayout(sort_line);
    // The content is filled before it is handed over, because Qt needs the layout in place when
    // setWidget is called. The scroll area then owns the widget, which is why it was made without
    // a parent.
    controls_scroll_->setWidget(controls);
    root->addWidget(controls_scroll_);

    scroll_ = new QScrollArea(page);
    scroll_->setObjectName(QStringLiteral("sm-discovery-results-scroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget();
    auto* il = new QVBoxLayout(inner);
    il->setContentsMargins(0, 0, 0, 0);
    il->setSpacing(0);
    // The empty state keeps the panel's side padding off the frame.
    auto* empty_box = new QVBoxLayout();
    empty_box->setContentsMargins(12, 6, 12, 12);
    empty_box->setSpacing(4);
    empty_title_ = new QLabel(inner);
    empty_title_->setObjectName(QStringLiteral("sm-discovery-empty-title"));
    empty_title_->setTextFormat(Qt::PlainText);
    empty_hint_ = new QLabel(inner);
    empty_hint_->setTextFormat(Qt::PlainText);
    canvas_ = new ResultsCanvas(inner);
    empty_hint_->setWordWrap(true);
    empty_box->addWidget(empty_title_);
    empty_box->addWidget(empty_hint_);
    il->addLayout(empty_box);
    il->addWidget(canvas_);
    // Pushes the empty text and the rows to the top when they are shorter than the view.
    il->addStretch(1);
    scroll_->setWidget(inner);
    // The results take what the controls leave; their own height asks for nothing.
    scroll_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    // The vertical policy above ignores the size hint, so this minimum is what keeps a strip of
    // results on a short panel.
    scroll_->setMinimumHeight(24);
    root->addWidget(scroll_, 1);
    page_scroll_->setWidget(page);
    outer->addWidget(page_scroll_);
  }

  // Brings the widgets in line with the model. It can be called at any time after construction and
  // changes nothing in the model.
  void sync() {
    auto in = model_->view_inputs();
    // The view inputs need a way to sort markets into categories; it must be set before
    // visible_rows and count_badges use them.
    in.category = [](std::string_view m) { return market_data::market_category(m); };
    search_->setText(q(search_button_label(in)));
    search_->setEnabled(!model_->searching);
    // The search button borrows the chip style: gold while it can be pressed, muted while a search
    // runs.
    style_chip(search_, !model_->searching, 26);
    last_->set_text(q(last_result_line(in)));
    style_chip(qualified_, !model_->show_all, 24);
    style_chip(all_, model_->show_all, 24);
    for (std::size_t i = 0; i < market_chips_.size(); ++i)
      style_chip(market_chips_[i], static_cast<std::size_t>(model_->market_filter) == i);
    for (std::size_t i = 0; i < style_chips_.size(); ++i)
      style_chip(style_chips_[i], static_cast<std::size_t>(model_->style_filter) == i);
    // The default chip is lit when the model has no sort set.
    style_chip(sort_default_, !model_->sort);
    for (std::size_t i = 0; i < sort_chips_.size(); ++i) {
      // The label is rewritten on each sync because it depends on the current sort as well as on
      // the key.
      auto [label, selected] = sort_chip_label(model_->sort, static_cast<DiscoverySortKey>(i));
      sort_chips_[i]->setText(q(label));
      style_chip(sort_chips_[i], selected);
    }
    auto rows = visible_rows(in);
    // Needs the number of rows left by the filters, so it follows visible_rows.
    const auto badges = count_badges(in, rows.size());
    for (std::size_t i = 0; i < badges.size(); ++i) {
      badges_[i]->setObjectName(q(badges[i].label));
      badges_[i]->setText(q(badges[i].label) + QStringLiteral(" ") + QString::number(badges[i].count));
    }
    const bool failed = model_->status_tone == SmartMoneyDiscoveryPanel::Tone::Failure;
    progress_->set_text(q(model_->progress));
    // Stays visible during a search even before there is a text to show.
    progress_->setVisible(!model_->progress.empty() || model_->searching);
    progress_->setStyleSheet(
        QStringLiteral("color:%1;").arg(css(failed && !model_->searching ? palette::down() : palette::muted())));
    // The note in the muted colour, the quality rule in gold, both extra small; a sheet is set
    // only when the skin changed it.
    const auto sheet = [](QWidget* w, const QColor& c) {
      const QString css_text = QStringLiteral("color:%1;font-size:12px;").arg(css(c));
      if (w->styleSheet() != css_text) w->setStyleSheet(css_text);
    };
    sheet(note_, palette::muted());
    sheet(rule_, palette::gold());
    counter_->setVisible(model_->searching);
    counter_->setText(q(progress_counter(model_->progress_done, model_->progress_total)));
    // Read before the rows are moved into the canvas below.
    const bool empty = rows.empty();
    // The wording depends on whether there is a report, whether a search runs and whether the full
    // list is shown.
    const auto [title, hint] = empty_state(model_->report.has_value(), model_->searching, model_->show_all);
    empty_title_->setVisible(empty);
    empty_hint_->setVisible(empty);
    empty_title_->setText(q(title));
    empty_hint_->setText(q(hint));
    // Sends the rows even when there are none, which clears what the canvas showed before.
    canvas_->set_rows(model_, std::move(rows));
    // An empty status clears the strip. Otherwise success shows as Live, failure as Failed and the
    // remaining tones as Muted.
    if (model_->status.empty())
      set_status(std::nullopt);
    else
      set_status(st::PanelStatus{model_->status, model_->status_tone == SmartMoneyDiscoveryPanel::Tone::Success
                                                     ? st::Tone::Live
                                                 : failed ? st::Tone::Failed
                                                          : st::Tone::Muted});
  }

  std::shared_ptr<SmartMoneyDiscoveryPanel> model_;
  view_parts::QueuedOnce sync_once_;
  // This and the widget pointers below do not own; Qt's parents delete the widgets with the panel.
  QPushButton* search_ = nullptr;
  selectable_text::Widget* last_ = nullptr;
  QPushButton *qualified_ = nullptr, *all_ = nullptr, *sort_default_ = nullptr;
  std::array<QLabel*, 3> badges_{};
  std::array<QPushButton*, 6> market_chips_{}, style_chips_{};
  // The size must equal that of kSortChips, since build fills by the table and sync walks the
  // array.
  std::array<QPushButton*, 14> sort_chips_{};
  selectable_text::Widget *progress_ = nullptr, *note_ = nullptr, *rule_ = nullptr;
  QLabel* counter_ = nullptr;
  QLabel *empty_title_ = nullptr, *empty_hint_ = nullptr;
  ControlsScroll* controls_scroll_ = nullptr;
  PageScroll* page_scroll_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  ResultsCanvas* canvas_ = nullptr;
};

}  // namespace

// Returns a bare pointer to a panel with no parent yet, so the caller takes charge of it.
workspace::Panel* make_discovery_panel(std::shared_ptr<DiscoveryServices> services) {
  return new DiscoveryPanelView(std::move(services));
}

std::shared_ptr<SmartMoneyDiscoveryPanel> discovery_model(workspace::Panel* panel) {
  // The cast gives null for a null panel as well as for one of another type. A found model is
  // shared, so it stays alive while the caller holds it.
  auto* view = dynamic_cast<DiscoveryPanelView*>(panel);
  return view ? view->model() : nullptr;
}

void install() {
  // The lambda supplies the default argument, so panels opened by the workspace run on the live
  // services.
  workspace::set_panel_constructor(panels::PanelKind::SmartDiscovery, [] { return make_discovery_panel(); });
  routing::set_import_hooks(smart_money_import_hooks());
}

}  // namespace quillmarch::smart_money::discovery
