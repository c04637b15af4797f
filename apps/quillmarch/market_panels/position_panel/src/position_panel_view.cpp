/*
 * Builds the panel's widgets and keeps them in step with a PositionPanel model that the view owns.
 * Button clicks, market changes and index batches go to the model, which calls back through
 * ViewHost::repaint() into sync(). sync() then reads the whole model again, stores the finished
 * rows in views_ and updates only the rows and the status strip when they differ from what is
 * shown. paint_row() draws from views_ alone, so painting never touches the model's positions.
 */
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <quillmarch/palette.hpp>
#include <quillmarch/panel_rows.hpp>
#include <quillmarch/position_panel_view.hpp>
#include <ui_baseui/post.hpp>
#include <ui_floating/status.hpp>

namespace quillmarch::position_panel {
namespace {

using panel_rows::draw_cell;
using panel_rows::FlatButton;
using panel_rows::mono_font;
using panel_rows::text_font;

QString qs(const std::string& s) { return QString::fromStdString(s); }

constexpr int kRowHeight = 20, kPad = 8, kGap = 8;
constexpr int kCoinW = 84, kSideW = 44, kLevW = 52, kLiqW = 96, kAddrW = 112;

class ViewHost : public PosHost {
 public:
  // Does not own the view, so the view, its model and this host form no ownership cycle. It turns
  // null once the view is destroyed, and a late repaint then does nothing.
  QPointer<PositionPanelView> view;
  void repaint() override {
    if (view) view->sync();
  }
};

// The cells of a row: coin, side, value (the remaining width), leverage, liquidation price,
// address.
struct Cells {
  QRect coin, side, value, lev, liq, addr;
};
// The header and the rows both take their columns from here, which keeps them aligned. In a rect
// 600 wide starting at 0, value starts at 8 + 84 + 8 + 44 + 8 = 152 and the fixed part on the
// right takes 52 + 96 + 112 + 3 * 8 + 8 = 292, so value gets 600 - 292 - 152 = 156. Below a width
// of 444 value shrinks to 0 and the later cells run past the right edge.
Cells cells(const QRect& r) {
  Cells c;
  int x = r.left() + kPad;
  c.coin = QRect(x, r.top(), kCoinW, r.height());
  x += kCoinW + kGap;
  c.side = QRect(x, r.top(), kSideW, r.height());
  x += kSideW + kGap;
  const int right_fixed = kLevW + kLiqW + kAddrW + 3 * kGap + kPad;
  // QRect::right() is the last pixel inside the rect, so the 1 turns it into the exclusive edge.
  const int value_w = std::max(0, r.right() + 1 - right_fixed - x);
  c.value = QRect(x, r.top(), value_w, r.height());
  x += value_w + kGap;
  c.lev = QRect(x, r.top(), kLevW, r.height());
  x += kLevW + kGap;
  c.liq = QRect(x, r.top(), kLiqW, r.height());
  x += kLiqW + kGap;
  c.addr = QRect(x, r.top(), kAddrW, r.height());
  return c;
}

}  // namespace

PositionPanelView::PositionPanelView(std::shared_ptr<PosSource> source, QWidget* parent)
    : workspace::Panel(panels::PanelKind::PosWatch, parent) {
  auto host = std::make_shared<ViewHost>();
  host->view = this;
  // Without this Qt would not fill the body with the Window colour that sync() puts in its
  // palette.
  body()->setAutoFillBackground(true);

  auto* col = panel_rows::body_column(body());
  auto* bar = new QWidget(body());
  auto* bl = new QHBoxLayout(bar);
  bl->setContentsMargins(8, 4, 8, 4);
  bl->setSpacing(8);
  floor_ = new FlatButton("min-notional", bar);
  coin_ = new FlatButton("coin-filter", bar);
  bl->addWidget(floor_);
  bl->addWidget(coin_);
  bl->addStretch(1);
  col->addWidget(bar);

  col->addWidget(new panel_rows::PaintedStrip(
      30,
      [](QPainter& p, const QRect& r) {
        const Cells c = cells(r);
        const QFont f = text_font(12);
        const QColor m = palette::muted();
        draw_cell(p, c.coin, "币", m, f, false);
        draw_cell(p, c.side, "方向", m, f, false);
        draw_cell(p, c.value, "名义值", m, f, false);
        draw_cell(p, c.lev, "杠杆", m, f, false);
        draw_cell(p, c.liq, "强平价", m, f, false);
        draw_cell(p, c.addr, "地址", m, f, false);
      },
      body()));

  // The empty box and the row list have the same stretch, and sync() shows exactly one of them, so
  // the visible one gets all the height left over.
  empty_ = new QWidget(body());
  empty_->setObjectName("pos-empty-box");
  auto* el = new QVBoxLayout(empty_);
  el->setSpacing(4);
  el->addStretch(1);
  empty_text_ = new QLabel(empty_);
  empty_text_->setObjectName("pos-empty");
  empty_text_->setAlignment(Qt::AlignCenter);
  empty_note_ = new QLabel("地址来自公开成交流的对手方；录制器刚起步时地址还很少", empty_);
  empty_note_->setObjectName("pos-empty-note");
  empty_note_->setAlignment(Qt::AlignCenter);
  empty_note_->setWordWrap(true);
  el->addWidget(empty_text_);
  el->addWidget(empty_note_);
  el->addStretch(1);
  col->addWidget(empty_, 1);

  rows_ = new panel_rows::RowList(
      kRowHeight, [this](QPainter& p, int i, const QRect& r) { paint_row(p, i, r); }, body());
  rows_->setObjectName("pos-rows");
  col->addWidget(rows_, 1);

  // The handlers change only the model; the new label and rows arrive through its repaint. They
  // read model_ at the click, so they can be connected before it is set.
  connect(floor_, &QPushButton::clicked, this, [this] { model_->floor_click(); });
  connect(coin_, &QPushButton::clicked, this, [this] { model_->coin_click(); });

  // Comes after the widgets, because sync() uses every one of them as well as the model.
  model_ = PositionPanel::create(host, std::move(source));
  sync();
}

PositionPanelView::~PositionPanelView() = default;

void PositionPanelView::deliver_market(const workspace::MarketSel& sel) { model_->deliver(sel); }

void PositionPanelView::sync() {
  const auto& m = *model_;
  QPalette pal = body()->palette();
  pal.setColor(QPalette::Window, palette::panel_bg());
  body()->setPalette(pal);
  floor_->set_look(qs(m.floor_label()), palette::muted(), Qt::transparent);
  coin_->set_look(qs(m.coin_label()), m.coin_filter_on() ? palette::gold() : palette::muted(), Qt::transparent);
  const auto list = m.list();
  // These pointers into the model are turned into RowView copies at once and are not kept.
  std::vector<RowView> views;
  views.reserve(list.size());
  for (const auto* p : list) views.push_back(build_row(*p));
  // The scan of the index sends a batch several times a second, and most leave the shown rows
  // as they were: those paint nothing.
  std::vector<QColor> tones = {palette::text(), palette::up(), palette::down(), palette::muted(),
                               panel_rows::neutral(0.5)};
  if (views != views_ || tones != views_tones_) {
    // views_ must be replaced before set_count(), since paint_row() looks its rows up there.
    // set_count() is called even for an unchanged count, as a changed value or colour needs a
    // repaint too.
    views_ = std::move(views);
    views_tones_ = std::move(tones);
    rows_->set_count(static_cast<int>(views_.size()));
  }
  rows_->setVisible(!views_.empty());
  empty_->setVisible(views_.empty());
  panel_rows::set_text(empty_text_, qs(m.empty_text()));
  panel_rows::set_sheet(empty_text_, "color:" + palette::muted().name(QColor::HexArgb) + ";font-size:14px;");
  panel_rows::set_sheet(empty_note_, "color:" + panel_rows::neutral(0.5).name(QColor::HexArgb) + ";font-size:12px;");
  // The strip is set only when its text or tone changed: every set restyles it.
  auto status = std::pair{m.status_text(), m.has_data()};
  if (status != shown_status_) {
    shown_status_ = status;
    // Busy lasts until the first Address message; has_data() never goes back to false, so the tone
    // stays Live from then on.
    set_status(ui_floating::status::PanelStatus{
        status.first, status.second ? ui_floating::status::Tone::Live : ui_floating::status::Tone::Busy});
  }
}

void PositionPanelView::paint_row(QPainter& p, int index, const QRect& r) const {
  // An index outside views_ draws nothing instead of reading past the end.
  if (index < 0 || static_cast<std::size_t>(index) >= views_.size()) return;
  const RowView& v = views_[static_cast<std::size_t>(index)];
  const Cells c = cells(r);
  const QFont f = text_font(12);
  const QFont mono = mono_font(12);
  draw_cell(p, c.coin, qs(v.coin), palette::text(), f, false);
  draw_cell(p, c.side, qs(v.side), v.is_long ? palette::up() : palette::down(), f, false);
  draw_cell(p, c.value, qs(v.value), palette::text(), mono, false);
  draw_cell(p, c.lev, qs(v.leverage), palette::muted(), mono, false);
  if (v.liq_px)
    draw_cell(p, c.liq, qs(*v.liq_px), palette::text(), mono, false);
  else
    draw_cell(p, c.liq, "—", panel_rows::neutral(0.5), mono, false);
  draw_cell(p, c.addr, qs(v.address), panel_rows::neutral(0.5), mono, false);
}

void install() {
  workspace::set_panel_constructor(panels::PanelKind::PosWatch, [] {
    // Created with the first panel and shared by all later ones; each panel still makes its own
    // index() subscription.
    static const auto source = live_source(ui_baseui::post_to_ui);
    return new PositionPanelView(source);
  });
}

}  // namespace quillmarch::position_panel
