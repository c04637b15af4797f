/*
 * Builds the Qt widgets of the trades panel and keeps them in line with its model. Clicks, drops
 * and workspace calls go to the model, and its repaint requests come back through the host as
 * sync, which updates the header, the indices of the shown rows, the row count and the status
 * strip. Row texts are not kept: each paint looks up the trade through those indices and builds
 * its values anew. The title row and the data rows take their cells from the same column table, so
 * they line up.
 */
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <quillmarch/frame_hud.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/levels_bar.hpp>
#include <quillmarch/market_drag.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/panel_rows.hpp>
#include <quillmarch/panel_status.hpp>
#include <quillmarch/trades_panel_view.hpp>
#include <ui_baseui/post.hpp>
#include <ui_floating/status.hpp>

namespace quillmarch::trades_panel {
namespace {

using panel_rows::draw_cell;
using panel_rows::FlatButton;
using panel_rows::mono_font;
using panel_rows::neutral;
using panel_rows::text_font;

QString qs(const std::string& s) { return QString::fromStdString(s); }

constexpr int kRowHeight = 18;
constexpr int kPriceW = 104, kSizeW = 86, kSideW = 46, kTimeW = 72, kPad = 8;
// The time keeps at least this far from the side cell's end.
constexpr int kMinGap = 4;
// A narrow tape first gives up the room the side and time cells leave after their texts ("Buy",
// "Sell", "买入", "卖出" at 11 px; "00:00:00" in the number face), then scrolls sideways.
constexpr int kSideMinW = 30, kTimeMinW = 56;

// The order of cells is fixed by position: both painters address 0 price, 1 size, 2 side and 3
// time by index, so a reordering here has to be made in both.
constexpr panel_rows::Columns kColumns{
    .cells = {{{kPriceW}, {kSizeW}, {kSideW, 6, kSideMinW}, {kTimeW, 0, kTimeMinW}}},
    .count = 4,
    .first_right = 3,
    .left_pad = kPad,
    // The time ends a pixel short of the padding, as it always has.
    .right_pad = kPad + 1,
    .min_gap = kMinGap,
};

// The host reaches the view weakly: a model outliving its view repaints nothing.
class ViewHost : public TapeHost {
 public:
  // QPointer turns null by itself when the widget is destroyed, so the model may hold the host for
  // longer.
  QPointer<TradesPanelView> view;
  std::function<void(sound::CueKind, std::uint8_t)> play_fn;
  void repaint() override {
    if (view) view->sync();
  }
  void play(sound::CueKind kind, std::uint8_t tier) override {
    if (play_fn)
      play_fn(kind, tier);
    else
      sound::play(kind, tier);
  }
};

}  // namespace

panel_rows::CellSpans cell_spans(int width) { return kColumns.spans(width); }
int min_row_width() { return kColumns.min_width(); }

TradesPanelView::TradesPanelView(std::shared_ptr<TradesSource> source,
                                 std::function<void(sound::CueKind, std::uint8_t)> play, QWidget* parent)
    : workspace::Panel(panels::PanelKind::Trades, parent) {
  auto host = std::make_shared<ViewHost>();
  host->view = this;
  host->play_fn = std::move(play);
  // The callback reads model_ when a drop arrives. The pointer is still empty at this point and is
  // set near the end of the constructor.
  market_table::accept_market_drops(this, [this](market_sel::MarketSel sel) { model_->set_market(sel); });

  auto* col = panel_rows::body_column(body());

  const auto [header, hl] = panel_rows::control_bar(body());
  header->setObjectName("tr-header");
  hl->setSpacing(6);
  coin_ = new QLabel(header);
  coin_->setObjectName("tr-coin");
  coin_->setTextFormat(Qt::PlainText);
  hl->addWidget(coin_);
  hl->addStretch(1);
  filter_ = new FlatButton("tr-filter", header);
  unit_ = new FlatButton("tr-quote", header);
  count_ = new QLabel(header);
  count_->setObjectName("tr-count");
  hl->addWidget(filter_);
  hl->addWidget(unit_);
  hl->addWidget(count_);
  col->addWidget(header);

  settings_ = new QWidget(body());
  auto* sl = new QVBoxLayout(settings_);
  sl->setContentsMargins(0, 0, 0, 0);
  sl->setSpacing(0);
  const auto [dp_row, dl] = panel_rows::control_bar(settings_);
  dp_row_ = dp_row;
  dp_row_->setObjectName("tr-dp-row");
  dp_label_ = new QLabel(dp_row_);
  dp_ = new FlatButton("tr-set-round-dp", dp_row_);
  dl->addWidget(dp_label_);
  dl->addStretch(1);
  dl->addWidget(dp_);
  sl->addWidget(dp_row_);
  // The handlers read levels_ at click time, after the assignment. Reset writes the default texts
  // into the inputs, while apply only reads them.
  levels_ = new levels_bar::LevelsBar(
      "tr", [this] { model_->apply_levels(levels_->read_inputs()); },
      [this] { levels_->set_inputs(model_->reset_levels()); }, settings_);
  sl->addWidget(levels_);
  col->addWidget(settings_);

  columns_ = panel_rows::column_titles(
      11,
      [this](QPainter& p, const QRect& r, const QFont& f, const QColor& m) {
        // rows_ is created further down, so it may be read only while painting, not while the
        // columns are built. The frame carries a width and a sideways shift, which keep the titles
        // over their cells when the list scrolls.
        const auto frame = panel_rows::title_frame(rows_, r, min_row_width());
        const auto spans = cell_spans(frame.width);
        auto cell = [&](std::size_t i) {
          return QRect(r.left() + spans[i].x - frame.shift, r.top(), spans[i].width, r.height());
        };
        draw_cell(p, cell(0), qs(t("price")), m, f, true);
        draw_cell(p, cell(1), qs(t("size")), m, f, true);
        draw_cell(p, cell(2), qs(t("p_side")), m, f, false);
        draw_cell(p, cell(3), qs(t("t_time")), m, f, false);
      },
      body());
  columns_->setObjectName("tr-columns");
  col->addWidget(columns_);

  rows_ = new panel_rows::RowList(
      kRowHeight, [this](QPainter& p, int i, const QRect& r) { paint_row(p, i, r); }, body());
  rows_->setObjectName("tr-rows");
  panel_rows::scroll_sideways(rows_, columns_, min_row_width());
  col->addWidget(rows_, 1);

  connect(filter_, &QPushButton::clicked, this, [this] { model_->step_filter(); });
  connect(unit_, &QPushButton::clicked, this, [this] { model_->toggle_usd(); });
  connect(dp_, &QPushButton::clicked, this, [this] { model_->step_decimals(); });

  // The model comes after the widgets because a repaint from it runs sync, which touches nearly
  // all of them. sync also reads model_, so no repaint may come before create has returned.
  model_ = TradesPanel::create(host, std::move(source));
  // The inputs are filled once, from the tiers in force when the tape is first drawn.
  levels_->make_inputs(trade_tape::tape_levels());
  sync();
}

TradesPanelView::~TradesPanelView() = default;

void TradesPanelView::refresh() { model_->refresh(); }
void TradesPanelView::toggle_settings() { model_->toggle_settings(); }
void TradesPanelView::deliver_market(const workspace::MarketSel& sel) { model_->set_market(sel); }
void TradesPanelView::redraw_texts() {
  // The status is translated first, since sync at the end reads it from the model.
  model_->retranslate();
  levels_->restyle();
  // Dropping the key makes sync set the header again even if no value in it changed.
  header_.reset();
  columns_->update();
  sync();
}

void TradesPanelView::sync_header() {
  const auto& m = *model_;
  panel_rows::set_text(coin_, qs(m.coin()));
  panel_rows::set_sheet(coin_, "color:" + palette::text().name(QColor::HexArgb) + ";");
  const bool on = m.filter_step() != 0;
  filter_->set_look(qs(m.filter_label()), on ? palette::gold() : palette::muted(), neutral(on ? 0.18 : 0.1));
  unit_->set_look(qs(m.unit_label()), m.usd_sizes() ? palette::text() : palette::muted(),
                  neutral(m.usd_sizes() ? 0.18 : 0.1));
  panel_rows::set_text(count_, QString::number(m.shown_count()));
  panel_rows::set_sheet(count_, "color:" + palette::muted().name(QColor::HexArgb) + ";");

  settings_->setVisible(m.settings_open());
  dp_row_->setVisible(m.decimals_row_shown());
  panel_rows::set_sheet(dp_row_, "#tr-dp-row{background:" + neutral(0.05).name(QColor::HexArgb) + ";}");
  panel_rows::set_text(dp_label_, qs(t("set_round_dp")));
  panel_rows::set_sheet(dp_label_, "color:" + palette::muted().name(QColor::HexArgb) + ";");
  dp_->set_look(QString::number(m.effective_decimals()), palette::gold(), neutral(0.14));
  levels_->set_message(m.levels_message());
}

void TradesPanelView::sync() {
  const frame_hud::PaintTimer timer("trades_render");
  const auto& m = *model_;
  // The header and settings widgets change only with these; a batch of trades usually leaves
  // them all as they were, and then no widget is touched.
  HeaderKey key{m.coin(),
                m.filter_step(),
                m.usd_sizes(),
                m.shown_count(),
                m.settings_open(),
                m.decimals_row_shown(),
                m.effective_decimals(),
                m.levels_message(),
                skin::current_index(),
                quillmarch::locale()};
  // Whatever sync_header shows has to be part of the key, skin and language included; a value left
  // out would stay stale until another one changed.
  if (!header_ || *header_ != key) {
    header_ = key;
    sync_header();
  }
  // Rebuilt from scratch each time, as new trades and sorting move the positions. With a filter of
  // 10000, notionals of 5000, 60000 and 12000 give the indices 1 and 2.
  shown_.clear();
  const double th = m.threshold();
  for (std::size_t i = 0; i < m.rows().size(); ++i)
    if (m.rows()[i].notional >= th) shown_.push_back(static_cast<int>(i));
  rows_->set_count(static_cast<int>(shown_.size()));

  // The strip is set only when its text or tone changed: every set restyles it.
  const auto tone = static_cast<std::uint8_t>(static_cast<std::uint8_t>(m.status_kind()) + 1);
  // The tone is the status kind plus one: 1 connecting, 2 live, 3 failed. shown_status_ remembers
  // the last pair for the comparison.
  panel_rows::show_status(shown_status_, m.status(), tone,
                          [this](const std::optional<ui_floating::status::PanelStatus>& s) { set_status(s); });
}

std::vector<RowView> TradesPanelView::row_views() const { return model_->view_rows(trade_tape::tape_levels()); }

void TradesPanelView::paint_row(QPainter& p, int index, const QRect& r) const {
  // An index past the list paints nothing rather than reading outside shown_.
  if (index < 0 || static_cast<std::size_t>(index) >= shown_.size()) return;
  const auto& m = *model_;
  const TapeRow& row = m.rows()[static_cast<std::size_t>(shown_[static_cast<std::size_t>(index)])];
  // The tier is worked out from the levels in force at this paint and is not stored, so changed
  // levels need no pass over the rows.
  const RowView v = build_row(row, m.size_decimals(), m.spot(), m.effective_decimals(), m.usd_sizes(),
                              trade_tape::tier_of(row.notional, trade_tape::tape_levels()));
  const QColor side = v.buy ? palette::up() : palette::down();
  // The shade goes down first so that the texts are drawn over it.
  if (v.shade > 0) p.fillRect(r, panel_rows::with_alpha(side, v.shade));
  const QFont mono = mono_font(11);
  const auto spans = cell_spans(r.width());
  auto cell = [&](std::size_t i) { return QRect(r.left() + spans[i].x, r.top(), spans[i].width, r.height()); };
  draw_cell(p, cell(0), qs(v.price), side, mono, true);
  draw_cell(p, cell(1), qs(v.size), palette::text(), mono, true);
  draw_cell(p, cell(2), qs(v.side), side, text_font(11), false);
  draw_cell(p, cell(3), qs(v.time), palette::muted(), mono, false);
}

bool TradesPanelView::drop_symbol(std::string_view bytes) {
  const auto payload = market_table::decode_drag(bytes);
  // Bytes that do not decode leave the market as it is. True means a valid symbol, even when the
  // coin is the one already shown.
  if (!payload) return false;
  model_->set_market(payload->sel);
  return true;
}

void install() {
  workspace::set_panel_constructor(panels::PanelKind::Trades, [] {
    // One source serves each panel built here, and each model opens its own feed from it. It is
    // made on the first construction, not when install runs.
    static const auto source = live_source(ui_baseui::post_to_ui);
    return new TradesPanelView(source);
  });
}

}  // namespace quillmarch::trades_panel
