/*
 * Builds and refreshes a three-step panel: pick a market, tick wallets, watch live activities.
 * User input goes straight to the SignalsModel, and the model's repaint callback leads back to
 * sync(), which builds a new SignalsFrame from the model and pushes it into the widgets. The
 * widgets must exist before the first sync(), and so must the model, so the constructor runs
 * build(), creates the model and then syncs. The wallet and activity rows are painted from copies
 * of the last frame, which the paint, click and tooltip callbacks read by index. The free
 * functions at the end create the panel, register it and look inside it.
 */
#include <quillmarch/smart_money/signals_panel_view.hpp>

#include <algorithm>

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <quillmarch/palette.hpp>
#include <quillmarch/selectable_text.hpp>
#include <quillmarch/smart_money/signals_frame.hpp>
#include <quillmarch/smart_money/view_parts/qt_style.hpp>
#include <quillmarch/smart_money/view_parts/queued_once.hpp>
#include <quillmarch/workspace.hpp>
#include <ui_baseui/post.hpp>
#include <ui_baseui/toast.hpp>
#include <ui_floating/status.hpp>

#include "widgets.hpp"

namespace quillmarch::smart_money::signals_panel {

namespace {

namespace st = ui_floating::status;
using view::ChipArea;
using view::MarketChip;
using view::PaintedRows;
using view::set_colour;
using view::StepCardWidget;
using view_parts::css;
using view_parts::overlay;
using view_parts::q;
using workspace::Panel;

// Comes to 132 px: three 40 px buttons and the two 6 px gaps between them. The button height and
// gap are defined separately in widgets.cpp, so a change there has to be repeated here.
constexpr int kMarketAreaMax = 3 * 40 + 2 * 6;  // three lines of market buttons

constexpr const char* kHelp =
    "使用顺序：1. 在带边框的搜索框输入并点击币种；2. 从“聪明钱概览”地址簿勾选最多 5 个钱包；3. "
    "启用活动提醒。启用后先静默建立成交基线，只提醒后续新成交、委托新增与取消。";
constexpr const char* kActivityHint =
    "按 1 → 2 → 3 完成设置。启用后先静默建立成交基线，只显示此后发生的新成交、委托新增与取消。";

// Compares first, so a sync that brings the same text leaves the widget alone.
void set_text(selectable_text::Widget* w, const std::string& text) {
  if (w->text() != q(text)) w->set_text(q(text));
}

void set_sheet(QWidget* w, const QString& sheet) {
  if (w->styleSheet() != sheet) w->setStyleSheet(sheet);
}

// A title keeps its one line; the text beside it gives way.
void keep_line(selectable_text::Widget* w) {
  // The width is measured in 12 px DemiBold, the font set_colour() gives these titles, and not in
  // whatever font the widget has at the moment. The text has to be set before this call, or the
  // width fits the previous one.
  QFont f = w->font();
  f.setPixelSize(12);
  f.setWeight(QFont::DemiBold);
  w->setFixedWidth(QFontMetrics(f).horizontalAdvance(w->text()) + 6);
}

// A header button: text colour, a hover effect and clicks while active; muted and inert while
// not.
void style_button(QPushButton* b, bool active, bool emphasised) {
  b->setEnabled(active);
  // Packs skin and both flags into one number: skin 1, active and emphasised gives 1 * 4 + 1 + 2 =
  // 7. The flags fill 0 to 3, so no two looks share a key, and a skin change alone is enough to
  // get past the check below. The enabled state is set before that check and so is applied on each
  // call.
  const int key = static_cast<int>(skin::current_index()) * 4 + (active ? 1 : 0) + (emphasised ? 2 : 0);
  if (!view_parts::restyle(b, key)) return;
  b->setFixedHeight(26);
  b->setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
  const QColor edge = emphasised ? palette::gold() : palette::line();
  const QString fill = emphasised ? overlay(0.10) : QStringLiteral("transparent");
  const QString hover = active ? QStringLiteral("QPushButton:hover{background:%1;}").arg(overlay(0.14)) : QString();
  b->setStyleSheet(
      QStringLiteral("QPushButton{padding:0 10px;border:1px solid %1;border-radius:6px;font-size:12px;"
                     "color:%2;background:%3;}QPushButton:disabled{color:%4;}%5")
          .arg(css(edge), css(active ? palette::text() : palette::muted()), fill, css(palette::muted()), hover));
}

// The inner widget follows the viewport's width because the area is resizable and has no
// horizontal bar, so content has to wrap or shorten instead of running off sideways. setWidget()
// takes ownership of inner, which is why callers may create it without a parent.
QScrollArea* scroll_area(QWidget* parent, const char* id, QWidget* inner) {
  auto* s = new QScrollArea(parent);
  s->setObjectName(QString::fromUtf8(id));
  s->setWidgetResizable(true);
  s->setFrameShape(QFrame::NoFrame);
  s->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  s->setWidget(inner);
  return s;
}

// Qt's parent tree owns the widgets and the raw pointers here only refer to them; the model is
// shared and may outlive the panel.
class SmartMoneySignalsPanel final : public Panel, public workspace::McpRuntimeSource {
 public:
  SmartMoneySignalsPanel(std::shared_ptr<local_watch::LocalWatchService> service,
                         std::shared_ptr<SignalsSources> sources)
      : Panel(panels::PanelKind::SmartSignals) {
    setObjectName(QStringLiteral("sm-signals-root"));
    // Runs while model_ is still null. That works because the handlers connected in build() read
    // model_ only when they fire, and nothing in build() triggers them.
    build();
    // The callbacks go into the model, which others can keep alive through model(). A QPointer
    // turns null when the panel is destroyed, so a late callback does nothing instead of touching
    // a dead widget.
    QPointer<SmartMoneySignalsPanel> self(this);
    SignalsHost host;
    host.post = ui_baseui::post_to_ui;
    host.repaint = [self] {
      if (self) self->schedule();
    };
    // Goes to the global toast manager and uses nothing of the panel, so it needs no check of
    // self.
    host.warn = [](const std::string& text) {
      ui_baseui::ToastSpec toast;
      toast.title = text;
      toast.kind = ui_baseui::ToastKind::Warning;
      ui_baseui::ToastManager::global().add(toast);
    };
    host.market_selected = [self](const market_sel::MarketSel& market) {
      if (self) self->market_selected.fire(market);
    };
    // A null service or null sources picks the default: the installed local watch service or the
    // live sources. Passing real ones replaces either independently of the other.
    model_ = SignalsModel::create(service ? std::move(service) : local_watch::LocalWatchService::install(),
                                  sources ? std::move(sources) : live_sources(), std::move(host));
    // Fills the texts and styles that build() left empty, so the panel is complete before the
    // model first asks for a repaint.
    sync();
  }

  void refresh() override { model_->refresh(); }
  void redraw_texts() override { sync(); }
  void resizeEvent(QResizeEvent* e) override {
    Panel::resizeEvent(e);
    schedule();  // the market area's height follows its width
  }
  std::shared_ptr<SignalsModel> model() const { return model_; }
  // Finds the widget, box and texts behind an id, for content that has no widget of its own. Two
  // forms are known: "local-watch-source-help2" means the source text of wallet row 2, and a
  // list's prefix with an index means a whole row. A missing or non-numeric index, or one past the
  // end, gives nullopt.
  std::optional<PaintedRow> painted_row(const QString& id) const {
    static const QString kSource = QStringLiteral("local-watch-source-help");
    if (id.startsWith(kSource)) {
      bool ok = false;
      const auto i = static_cast<std::size_t>(id.mid(kSource.size()).toULongLong(&ok));
      if (!ok || i >= candidates_.size()) return std::nullopt;
      // source_box() is relative to its row, so it is moved by the row's corner into the
      // coordinates of cand_rows_. toAlignedRect() rounds outwards, which keeps the whole pill
      // inside the integer box.
      const QRect box = source_box(i).translated(cand_rows_->row_box(i).topLeft()).toAlignedRect();
      return PaintedRow{cand_rows_, box, {q(candidates_[i].candidate.source)}};
    }
    for (PaintedRows* list : {cand_rows_, act_rows_})
      if (auto i = list->row_of(id)) return PaintedRow{list, list->row_box(*i), list->row_texts(*i)};
    return std::nullopt;
  }

  workspace::mcp_ui::QuillmarchUiPanelRuntimeState mcp_ui_runtime_state() const override {
    return workspace::mcp_ui_runtime_state(model_->mcp_runtime_state());
  }

 private:
  // Shared by the model's repaint callback and by resizing. Both hand the work to sync_once_
  // rather than calling sync() themselves.
  void schedule() {
    sync_once_.post(this, [this] { sync(); });
  }

  // title and subtitle are references to the caller's member pointers and are assigned here. The
  // subtitle alone has a stretch, so it takes the width the title leaves. The key "wallet-section"
  // yields "wallet-section-title" and "wallet-section-subtitle".
  QWidget* section_header(QWidget* parent, QVBoxLayout* into, selectable_text::Widget*& title,
                          selectable_text::Widget*& subtitle, const char* key) {
    auto* row = new QWidget(parent);
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    title = selectable_text::selectable_text_with_key(std::string(key) + "-title", "", row);
    subtitle = selectable_text::selectable_text_with_key(std::string(key) + "-subtitle", "", row);
    l->addWidget(title);
    l->addWidget(subtitle, 1);
    into->addWidget(row);
    return row;
  }

  // Creates the fixed widgets once and leaves state-dependent texts empty for sync(). The market
  // buttons are not made here; show_markets() adds them as markets arrive.
  void build() {
    // The steps stand in a page that scrolls as a whole when the panel is too short for them,
    // so no step is ever drawn over its neighbour; at the usual sizes the page fits and only
    // the lists inside it scroll.
    auto* outer = new QVBoxLayout(body());
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("local-watch-page"));
    auto* root = new QVBoxLayout(page);
    root->setContentsMargins(12, 8, 12, 6);
    root->setSpacing(8);

    // Header.
    auto* header = new QHBoxLayout();
    auto* titles = new QVBoxLayout();
    titles->setSpacing(1);
    title_ = selectable_text::selectable_text_with_key("title", "聪明钱活动提醒", page);
    summary_ = selectable_text::selectable_text_with_key("summary", "", page);
    // One line plus 2 px, fixed, so an empty or changing summary does not shift the steps below
    // it.
    summary_->setFixedHeight(QFontMetrics(font()).height() + 2);
    titles->addWidget(title_);
    titles->addWidget(summary_);
    header->addLayout(titles, 1);
    help_ = new QLabel(QStringLiteral("?"), page);
    help_->setObjectName(QStringLiteral("local-watch-help"));
    help_->setFixedSize(20, 20);
    help_->setAlignment(Qt::AlignCenter);
    help_->setToolTip(QString::fromUtf8(kHelp));
    header->addWidget(help_);
    refresh_ = new QPushButton(QStringLiteral("刷新"), page);
    refresh_->setObjectName(QStringLiteral("local-watch-refresh"));
    QObject::connect(refresh_, &QPushButton::clicked, this, [this] { model_->refresh(); });
    header->addWidget(refresh_);
    toggle_ = new QPushButton(page);
    toggle_->setObjectName(QStringLiteral("local-watch-toggle"));
    QObject::connect(toggle_, &QPushButton::clicked, this, [this] { model_->toggle_enabled(); });
    header->addWidget(toggle_);
    root->addLayout(header);

    // Step cards.
    auto* cards = new QHBoxLayout();
    cards->setSpacing(8);
    // The index runs from 0 to match SignalsFrame::cards, while the number shown on the card
    // starts at 1. Equal stretches give the cards equal shares of the width.
    for (int i = 0; i < 3; ++i) {
      cards_[i] = new StepCardWidget(page, i + 1);
      cards->addWidget(cards_[i], 1);
    }
    root->addLayout(cards);

    // Step 1: the market.
    auto* heading = new QHBoxLayout();
    market_heading_ = selectable_text::selectable_text_with_key("market-heading", "第 1 步 · 币种", page);
    market_hint_ = selectable_text::selectable_text_with_key("market-hint", "在这里输入币种或完整市场 ID", page);
    heading->addWidget(market_heading_);
    heading->addWidget(market_hint_, 1);
    root->addLayout(heading);
    auto* search_row = new QHBoxLayout();
    search_row->setSpacing(8);
    search_frame_ = new QFrame(page);
    search_frame_->setObjectName(QStringLiteral("local-watch-search-frame"));
    auto* sf = new QHBoxLayout(search_frame_);
    sf->setContentsMargins(8, 2, 8, 2);
    market_input_ = new QLineEdit(search_frame_);
    market_input_->setObjectName(QStringLiteral("local-watch-market-input"));
    market_input_->setPlaceholderText(QStringLiteral("第 1 步：搜索币种或完整市场 ID，例如 BTC / xyz:SKHY"));
    market_input_->setFrame(false);
    sf->addWidget(market_input_);
    // Each edit goes to the model as it is typed. sync() never writes text back into the input, so
    // there is no loop and the cursor stays where the user left it.
    QObject::connect(market_input_, &QLineEdit::textChanged, this,
                     [this](const QString& text) { model_->set_market_query(text.toStdString()); });
    search_row->addWidget(search_frame_, 1);
    current_badge_ = selectable_text::selectable_text_with_key("current-badge", "", page);
    connection_badge_ = selectable_text::selectable_text_with_key("connection-badge", "", page);
    search_row->addWidget(current_badge_);
    search_row->addWidget(connection_badge_);
    root->addLayout(search_row);
    chips_ = new ChipArea(nullptr);
    market_scroll_ = scroll_area(page, "local-watch-market-scroll", chips_);
    root->addWidget(market_scroll_);

    // Step 2: the wallets.
    section_header(page, root, wallet_title_, wallet_subtitle_, "wallet-section");
    current_wallets_ = selectable_text::selectable_text_with_key("current-wallets", "", page);
    root->addWidget(current_wallets_);
    auto* cand_inner = new QWidget();
    cand_list_ = new QVBoxLayout(cand_inner);
    cand_list_->setContentsMargins(0, 0, 0, 0);
    cand_list_->setSpacing(6);
    cand_hint_ = selectable_text::selectable_text_with_key("candidate-hint", "", cand_inner);
    cand_list_->addWidget(cand_hint_);
    cand_rows_ =
        new PaintedRows(cand_inner, QStringLiteral("local-watch-candidate"), view::kCandidateRowHeight, view::kRowGap);
    // These callbacks read candidates_ at the time they are called and check the index themselves,
    // because show_candidates() replaces the vector before it tells the list its new row count.
    cand_rows_->set_reacts([this](std::size_t i) { return i < candidates_.size() && candidates_[i].reacts; });
    cand_rows_->on_clicked([this](std::size_t i) {
      if (i >= candidates_.size()) return;
      // Both strings are copied before the model is called: a sync during the toggle would replace
      // candidates_ and leave a reference into it dangling. The market is read at click time, so
      // the toggle applies to whichever one is active then.
      const std::string address = candidates_[i].candidate.address;
      const std::string market = model_->service().prefs.active_market_id;
      model_->toggle_candidate(market, address);
    });
    // The point arrives relative to the row's corner, the same frame source_box() uses. An empty
    // string outside the pill makes PaintedRows hide a tip that is still showing.
    cand_rows_->set_tooltip([this](std::size_t i, QPointF at) {
      if (i >= candidates_.size() || !source_box(i).contains(at)) return QString();
      return q(candidates_[i].candidate.source);
    });
    cand_list_->addWidget(cand_rows_);
    // Takes up spare height so that a few rows stay at the top.
    cand_list_->addStretch(1);
    // The wallet and activity lists are the only parts of the page with a vertical stretch, 1
    // each, so they divide the remaining height between them.
    root->addWidget(scroll_area(page, "local-watch-candidate-scroll", cand_inner), 1);

    // Step 3: the activities.
    section_header(page, root, activity_title_, activity_subtitle_, "activity-section");
    auto* act_inner = new QWidget();
    act_list_ = new QVBoxLayout(act_inner);
    act_list_->setContentsMargins(0, 0, 0, 0);
    act_list_->setSpacing(6);
    // The text is final here; later syncs change only its colour and whether it is visible.
    act_hint_ = selectable_text::selectable_text_with_key("activity-hint", kActivityHint, act_inner);
    act_list_->addWidget(act_hint_);
    act_rows_ =
        new PaintedRows(act_inner, QStringLiteral("local-watch-activity"), view::kActivityRowHeight, view::kRowGap);
    act_list_->addWidget(act_rows_);
    act_list_->addStretch(1);
    root->addWidget(scroll_area(page, "local-watch-activity-scroll", act_inner), 1);
    auto* page_scroll = scroll_area(body(), "local-watch-page-scroll", page);
    // With neither the viewport nor the page filling its background, the panel's own shows
    // through.
    page_scroll->viewport()->setAutoFillBackground(false);
    page->setAutoFillBackground(false);
    outer->addWidget(page_scroll);
  }

  // Rewrites the widgets from one frame, so nothing here has to know which part of the model
  // changed. It touches widgets throughout and therefore has to run on the UI thread.
  void sync() {
    // Comes before build_frame(), so that anything it changes in the model is already part of this
    // frame.
    model_->before_paint();
    const SignalsFrame f = build_frame(model_->state(), model_->market_query(), model_->service());

    set_colour(title_, palette::text(), 14, true);
    set_text(summary_, f.summary);
    set_colour(summary_, palette::muted(), 11);
    // A style sheet set again, even the same one, repolishes the widget and lays the panel out
    // anew; every sheet of a paint is set only when it changes.
    set_sheet(help_, QStringLiteral("border:1px solid %1;border-radius:10px;color:%2;font-size:11px;")
                         .arg(css(palette::line()), css(palette::muted())));
    style_button(refresh_, f.refresh_active, false);
    toggle_->setText(q(f.toggle_label));
    style_button(toggle_, f.toggle_active, f.enabled);
    for (std::size_t i = 0; i < 3; ++i) cards_[i]->show_card(f.cards[i]);

    // Gold marks the step that still needs the user. Until a market is active the heading, hint
    // and search frame are all gold; afterwards they fall back to the plain colours.
    set_colour(market_heading_, f.market_active ? palette::text() : palette::gold(), 12, true);
    keep_line(market_heading_);
    set_colour(market_hint_, f.market_active ? palette::line() : palette::gold(), 11);
    const QString input = QStringLiteral("QLineEdit{background:transparent;border:none;color:%1;font-size:12px;}")
                              .arg(css(palette::text()));
    if (market_input_->styleSheet() != input) market_input_->setStyleSheet(input);
    // The selector names the frame because a rule without one would also reach the line edit
    // inside and give it a border of its own.
    set_sheet(search_frame_, QStringLiteral("QFrame#local-watch-search-frame{border:1px solid %1;border-radius:6px;}")
                                 .arg(css(f.market_active ? palette::line() : palette::gold())));
    const QString badge = QStringLiteral("background:%1;border-radius:4px;padding:2px 6px;color:%2;font-size:11px;")
                              .arg(overlay(0.06), css(palette::muted()));
    for (auto* b : {current_badge_, connection_badge_})
      if (b->styleSheet() != badge) b->setStyleSheet(badge);
    set_text(current_badge_, f.current_badge);
    set_text(connection_badge_, f.connection_badge);
    // The badges keep their one line; the search box gives way.
    for (auto* b : {current_badge_, connection_badge_})
      b->setFixedWidth(QFontMetrics(font()).horizontalAdvance(b->text()) + 16);
    show_markets(f.markets);

    set_text(wallet_title_, "第 2 步 · 勾选钱包地址");
    set_text(wallet_subtitle_, f.wallet_subtitle);
    set_colour(wallet_title_, palette::text(), 12, true);
    keep_line(wallet_title_);
    set_colour(wallet_subtitle_, palette::muted(), 11);
    // A missing value hides the line entirely; its old text and style stay until a later frame
    // brings a value.
    current_wallets_->setVisible(f.current_wallets.has_value());
    if (f.current_wallets) {
      set_text(current_wallets_, *f.current_wallets);
      const QString sheet = QStringLiteral("color:%1;background:%2;border-radius:4px;padding:3px 6px;font-size:12px;")
                                .arg(css(f.wallets_chosen ? palette::text() : palette::gold()), overlay(0.05));
      if (current_wallets_->styleSheet() != sheet) current_wallets_->setStyleSheet(sheet);
    }
    show_candidates(f);

    set_text(activity_title_, "第 3 步 · 实时活动提醒（仅本机）");
    set_text(activity_subtitle_, f.activity_subtitle);
    set_colour(activity_title_, palette::text(), 12, true);
    keep_line(activity_title_);
    set_colour(activity_subtitle_, palette::muted(), 11);
    show_activities(f.activities);

    // An empty label removes the status instead of showing a blank strip. Otherwise strip_kind
    // becomes a tone by its number, so its values have to stay in step with st::Tone.
    if (f.strip.label.empty())
      set_status(std::nullopt);
    else
      set_status(st::PanelStatus{f.strip.label, static_cast<st::Tone>(f.strip.strip_kind)});
    update();
  }

  // Keeps a pool of buttons that grows to the largest count seen and never shrinks. With five
  // buttons and three markets, buttons 3 and 4 are hidden and wait to be used again.
  void show_markets(const std::vector<MarketButton>& markets) {
    while (chip_widgets_.size() < markets.size()) {
      auto* chip = new MarketChip(chips_);
      const std::size_t index = chip_widgets_.size();
      chip->setObjectName(QStringLiteral("local-watch-market%1").arg(index));
      QObject::connect(chip, &QAbstractButton::clicked, this, [this, chip] {
        // The market is read from the button on each click because a pooled button shows different
        // markets over time. It is copied first, since selecting may lead to a sync that
        // overwrites the button's own copy.
        const AlertMarket market = chip->market().market;
        model_->select_market(market);
      });
      chip_widgets_.push_back(chip);
    }
    bool changed = false;
    for (std::size_t i = 0; i < chip_widgets_.size(); ++i) {
      // |= does not short-circuit, so show_market() runs for each button even when changed is
      // already true.
      if (i < markets.size()) changed |= chip_widgets_[i]->show_market(markets[i]);
      // True just when visibility has to flip: a hidden button that is wanted or a shown one that
      // is not. It must be read before setVisible(). isHidden() is used because isVisible() would
      // also be false while the panel itself is not on screen.
      changed |= chip_widgets_[i]->isHidden() == (i < markets.size());
      chip_widgets_[i]->setVisible(i < markets.size());
    }
    // Placing the buttons measures each of them and lays the panel out again: only when one
    // changed (a new width places them from the area's resize).
    if (changed) chips_->relayout();
    // As tall as the buttons need, up to three lines; more scroll.
    const int width = market_scroll_->viewport()->width() > 0 ? market_scroll_->viewport()->width() : 560;
    market_scroll_->setFixedHeight(std::clamp(chips_->heightForWidth(width), 40, kMarketAreaMax));
  }

  // The source pill of wallet row i, within the row.
  QRectF source_box(std::size_t i) const {
    // Measuring text needs a sink, and the sink needs a painter, so a 1 x 1 image provides one
    // outside a paint event. Nothing is drawn on it. The index is not checked here; callers must
    // keep it below candidates_.size().
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    kline_render::QPainterSink sink(p);
    return view::candidate_source_box(sink, candidates_[i], static_cast<float>(cand_rows_->width()));
  }

  // candidates_ is replaced before set_rows(), because the painter passed there indexes into it
  // whenever the list repaints, not just now. The hint takes the list's place when there are no
  // rows.
  void show_candidates(const SignalsFrame& f) {
    set_text(cand_hint_, f.candidate_hint);
    set_colour(cand_hint_, palette::muted(), 12);
    cand_hint_->setVisible(f.candidates.empty());
    candidates_ = f.candidates;
    cand_rows_->set_rows(candidates_.size(), [this](QPainter& p, kline_render::QPainterSink& sink, const QRectF& box,
                                                    std::size_t i, bool hovered, view_parts::PaintedSelection* sel) {
      view::paint_candidate(p, sink, box, candidates_[i], hovered, sel);
    });
  }

  // Follows the same order as the wallet list. The unnamed bool is the hover flag, which these
  // rows ignore; they have no click handler either.
  void show_activities(const std::vector<ActivityRow>& rows) {
    set_colour(act_hint_, palette::muted(), 12);
    act_hint_->setVisible(rows.empty());
    activities_ = rows;
    act_rows_->set_rows(activities_.size(), [this](QPainter& p, kline_render::QPainterSink& sink, const QRectF& box,
                                                   std::size_t i, bool, view_parts::PaintedSelection* sel) {
      view::paint_activity(p, sink, box, activities_[i], sel);
    });
  }

  // Null until build() is done, then set once by the constructor.
  std::shared_ptr<SignalsModel> model_;
  view_parts::QueuedOnce sync_once_;
  selectable_text::Widget *title_ = nullptr, *summary_ = nullptr;
  QLabel* help_ = nullptr;
  QPushButton *refresh_ = nullptr, *toggle_ = nullptr;
  std::array<StepCardWidget*, 3> cards_{};
  selectable_text::Widget *market_heading_ = nullptr, *market_hint_ = nullptr;
  QFrame* search_frame_ = nullptr;
  QLineEdit* market_input_ = nullptr;
  selectable_text::Widget *current_badge_ = nullptr, *connection_badge_ = nullptr;
  ChipArea* chips_ = nullptr;
  QScrollArea* market_scroll_ = nullptr;
  // Children of chips_, in creation order, which is also the order they are laid out in.
  std::vector<MarketChip*> chip_widgets_;
  selectable_text::Widget *wallet_title_ = nullptr, *wallet_subtitle_ = nullptr, *current_wallets_ = nullptr;
  QVBoxLayout* cand_list_ = nullptr;
  selectable_text::Widget* cand_hint_ = nullptr;
  PaintedRows* cand_rows_ = nullptr;
  // The rows of the last frame, kept because painting, clicks and tooltips happen after the frame
  // itself is gone.
  std::vector<CandidateRow> candidates_;
  selectable_text::Widget *activity_title_ = nullptr, *activity_subtitle_ = nullptr;
  QVBoxLayout* act_list_ = nullptr;
  selectable_text::Widget* act_hint_ = nullptr;
  PaintedRows* act_rows_ = nullptr;
  std::vector<ActivityRow> activities_;
};

}  // namespace

// Either pointer may be null, which selects the default. The panel is returned as a raw pointer
// and nothing here keeps or deletes it.
workspace::Panel* make_signals_panel(std::shared_ptr<local_watch::LocalWatchService> service,
                                     std::shared_ptr<SignalsSources> sources) {
  return new SmartMoneySignalsPanel(std::move(service), std::move(sources));
}

// The cast fails for a null pointer or another kind of panel, and the result is then a null model.
// painted_row() below answers nullopt in the same way.
std::shared_ptr<SignalsModel> signals_model(workspace::Panel* panel) {
  auto* view = dynamic_cast<SmartMoneySignalsPanel*>(panel);
  return view ? view->model() : nullptr;
}

std::optional<PaintedRow> painted_row(workspace::Panel* panel, const QString& id) {
  auto* view = dynamic_cast<SmartMoneySignalsPanel*>(panel);
  return view ? view->painted_row(id) : std::nullopt;
}

// Registers a factory only; no panel or model is created until the workspace calls it, and then
// with the default service and sources.
void install() {
  workspace::set_panel_constructor(panels::PanelKind::SmartSignals, [] { return make_signals_panel(); });
}

}  // namespace quillmarch::smart_money::signals_panel
