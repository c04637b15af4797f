/*
 * Connects the liquidations model to Qt widgets and to the system's clock, sound, toasts and log.
 * Clicks and panel events go to the model, which changes its state and calls repaint() on a proxy
 * host; the proxy runs sync(), which copies the model's state into the widgets. The rows are
 * painted later from views_, the snapshot taken by the last sync(), and not from the model. Header
 * and rows take their cell positions from the same column table, so they stay aligned.
 */
#include <chrono>
#include <ctime>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <quillmarch/account_data.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/levels_bar.hpp>
#include <quillmarch/liquidations_panel_view.hpp>
#include <quillmarch/logging.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/panel_rows.hpp>
#include <quillmarch/panel_status.hpp>
#include <ui_baseui/post.hpp>
#include <ui_baseui/toast.hpp>
#include <ui_floating/status.hpp>

namespace quillmarch::liquidations_panel {
namespace {

using panel_rows::draw_cell;
using panel_rows::FlatButton;
using panel_rows::mono_font;
using panel_rows::text_font;

QString qs(const std::string& s) { return QString::fromStdString(s); }

constexpr int kRowHeight = 18, kPad = 8;
// The flexible gap before the account never closes below this, so the right-aligned value and
// the account never touch.
constexpr int kMinGap = 12;
constexpr int kTimeW = 92, kCoinW = 76, kSideW = 48, kPriceW = 92, kValueW = 70, kAccountW = 96;
// The six cells add up to 474 pixels before paddings and gap. first_right is the index of the
// account cell, the one placed from the right edge.
constexpr panel_rows::Columns kColumns{
    .cells = {{{kTimeW}, {kCoinW}, {kSideW}, {kPriceW}, {kValueW}, {kAccountW}}},
    .count = 6,
    .first_right = 5,
    .left_pad = kPad,
    .right_pad = kPad,
    .min_gap = kMinGap,
};

// A proxy whose repaint reaches the view while it exists.
class ViewHost : public LiqHost {
 public:
  ViewHost(std::shared_ptr<LiqHost> inner) : inner(std::move(inner)) {}
  std::shared_ptr<LiqHost> inner;
  // QPointer turns null when the view is destroyed, so a late repaint() from a model that is still
  // alive does nothing.
  QPointer<LiquidationsPanelView> view;
  void repaint() override {
    // Runs at once rather than being queued, so the model has to finish its changes before asking
    // for a repaint.
    if (view) view->sync();
  }
  std::int64_t wall_ms() override { return inner->wall_ms(); }
  std::int64_t utc_offset_s() override { return inner->utc_offset_s(); }
  void play(sound::CueKind kind, std::uint8_t tier) override { inner->play(kind, tier); }
  void toast_error(const std::string& text) override { inner->toast_error(text); }
  void log(bool error, std::string_view message,
           const std::vector<std::pair<std::string, std::string>>& fields) override {
    inner->log(error, message, fields);
  }
};

class SystemHost : public LiqHost {
 public:
  void repaint() override {}
  std::int64_t wall_ms() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  // tm_gmtoff is in seconds, positive east of UTC and including daylight saving time: two hours
  // ahead gives 7200.
  std::int64_t utc_offset_s() override {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm.tm_gmtoff;
  }
  void play(sound::CueKind kind, std::uint8_t tier) override { sound::play(kind, tier); }
  void toast_error(const std::string& text) override {
    ui_baseui::ToastSpec toast;
    toast.title = text;
    toast.kind = ui_baseui::ToastKind::Error;
    ui_baseui::ToastManager::global().add(toast);
  }
  void log(bool error, std::string_view message, const std::vector<std::pair<std::string, std::string>>& f) override {
    const auto level = error ? logging::Level::Error : logging::Level::Info;
    // A field is built only when its case asks for it, so f is never indexed past its size. At
    // most three fields are logged; further ones are left out.
    auto field = [&](std::size_t i) { return logging::Field{f[i].first, f[i].second}; };
    switch (f.size()) {
      case 0: logging::event(level, "liquidations", message); break;
      case 1: logging::event(level, "liquidations", message, {field(0)}); break;
      case 2: logging::event(level, "liquidations", message, {field(0), field(1)}); break;
      default: logging::event(level, "liquidations", message, {field(0), field(1), field(2)}); break;
    }
  }
};

}  // namespace

panel_rows::CellSpans cell_spans(int width) { return kColumns.spans(width); }

int min_row_width() { return kColumns.min_width(); }

std::shared_ptr<LiqHost> system_host() { return std::make_shared<SystemHost>(); }

LiquidationsPanelView::LiquidationsPanelView(std::shared_ptr<LiqHost> host, std::shared_ptr<LiqSource> source,
                                             std::optional<std::string> own_account, QWidget* parent)
    : workspace::Panel(panels::PanelKind::Liquidations, parent) {
  auto proxy = std::make_shared<ViewHost>(std::move(host));
  // Without this the proxy would forward everything except repaints. host_ and the model share the
  // proxy, so both use the same clock.
  proxy->view = this;
  host_ = proxy;

  auto* col = panel_rows::body_column(body());
  const auto bar = panel_rows::control_bar(body());
  scope_ = new FlatButton("liq-scope", bar.widget);
  filter_ = new FlatButton("liq-filter", bar.widget);
  bar.layout->addWidget(scope_);
  bar.layout->addStretch(1);
  bar.layout->addWidget(filter_);
  col->addWidget(bar.widget);

  // Both callbacks read levels_ and model_ when clicked, which is why they can be set up before
  // the model exists. Reset writes the returned default texts back into the inputs.
  levels_ = new levels_bar::LevelsBar(
      "liq", [this] { model_->apply_levels(levels_->read_inputs()); },
      [this] { levels_->set_inputs(model_->reset_levels()); }, body());
  col->addWidget(levels_);

  // The header follows the rows: as wide as their canvas and moved with their sideways scroll.
  columns_ = panel_rows::column_titles(
      11,
      [this](QPainter& p, const QRect& r, const QFont& f, const QColor& m) {
        // rows_ is still null when this lambda is created and is read only at paint time. The
        // shift moves the titles along with the rows: the coin cell starts at 8 + 92 = 100, and a
        // sideways scroll of 40 draws its title at 60.
        const auto frame = panel_rows::title_frame(rows_, r, min_row_width());
        const auto spans = cell_spans(frame.width);
        auto cell = [&](std::size_t i) {
          return QRect(r.left() + spans[i].x - frame.shift, r.top(), spans[i].width, r.height());
        };
        draw_cell(p, cell(0), qs(t("t_time")), m, f, false);
        draw_cell(p, cell(1), qs(t("liq_coin")), m, f, false);
        draw_cell(p, cell(2), qs(t("p_side")), m, f, false);
        draw_cell(p, cell(3), qs(t("price")), m, f, true);
        draw_cell(p, cell(4), qs(t("liq_notional")), m, f, true);
        draw_cell(p, cell(5), qs(t("liq_victim")), m, f, false);
      },
      body());
  col->addWidget(columns_);

  empty_ = new QLabel(body());
  empty_->setObjectName("liq-empty");
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setWordWrap(true);
  // The empty text and the row list have the same stretch, and sync() shows exactly one of them,
  // so whichever is visible fills the space.
  col->addWidget(empty_, 1);
  rows_ = new panel_rows::RowList(
      kRowHeight, [this](QPainter& p, int i, const QRect& r) { paint_row(p, i, r); }, body());
  rows_->setObjectName("liq-rows");
  panel_rows::scroll_sideways(rows_, columns_, min_row_width());
  col->addWidget(rows_, 1);

  connect(scope_, &QPushButton::clicked, this, [this] { model_->scope_click(); });
  connect(filter_, &QPushButton::clicked, this, [this] { model_->filter_click(); });

  // Comes after the widgets because a repaint from the model runs sync(), which uses them. It also
  // reads model_, so the source must not deliver a batch before create() has returned.
  model_ = LiquidationsPanel::create(host_, std::move(source), std::move(own_account));
  // The inputs are filled here and on reset, not in sync(), so a repaint does not overwrite what
  // the user is typing.
  levels_->make_inputs(trade_tape::liq_levels());
  sync();
}

LiquidationsPanelView::~LiquidationsPanelView() = default;

void LiquidationsPanelView::refresh() { model_->refresh(); }
void LiquidationsPanelView::toggle_settings() { model_->toggle_settings(); }
void LiquidationsPanelView::deliver_market(const workspace::MarketSel& sel) { model_->set_market(sel); }
// The status is rebuilt first so that sync() picks up the new language. The levels bar needs its
// own restyle(), since set_message() returns early when the note has not changed.
void LiquidationsPanelView::redraw_texts() {
  model_->retranslate();
  levels_->restyle();
  columns_->update();
  sync();
}

void LiquidationsPanelView::sync() {
  const auto& m = *model_;
  scope_->set_look(qs(m.scope_label()), palette::text(), Qt::transparent, palette::gold());
  filter_->set_look(qs(m.filter_label()), palette::muted(), Qt::transparent, palette::text());
  levels_->setVisible(m.settings_open());
  levels_->set_message(m.levels_note());
  const std::int64_t now = host_->wall_ms();
  // view_rows() takes an unsigned time, so a clock before the epoch is passed as 0 instead of
  // wrapping to a huge value. views_ is replaced before the row count is set because painting
  // indexes into it.
  views_ = m.view_rows(now < 0 ? 0 : static_cast<std::uint64_t>(now), host_->utc_offset_s(), trade_tape::liq_levels());
  rows_->set_count(static_cast<int>(views_.size()));
  rows_->setVisible(!views_.empty());
  empty_->setVisible(views_.empty());
  panel_rows::set_text(empty_, qs(t("liq_empty")));
  panel_rows::set_sheet(empty_, "color:" + palette::muted().name(QColor::HexArgb) + ";font-size:12px;");
  columns_->update();
  // The strip is set only when its text or tone changed: every set restyles it.
  const auto tone = static_cast<std::uint8_t>(static_cast<std::uint8_t>(m.feed_state()) + 1);
  panel_rows::show_status(shown_status_, m.status(), tone,
                          [this](const std::optional<ui_floating::status::PanelStatus>& s) { set_status(s); });
}

void LiquidationsPanelView::paint_row(QPainter& p, int index, const QRect& r) const {
  // An index outside the current snapshot paints nothing.
  if (index < 0 || static_cast<std::size_t>(index) >= views_.size()) return;
  const RowView& v = views_[static_cast<std::size_t>(index)];
  // A short is closed by buying, so its liquidation takes the up colour, and a long's takes the
  // down colour.
  const QColor side = v.is_short ? palette::up() : palette::down();
  if (v.shade > 0) p.fillRect(r, panel_rows::with_alpha(side, v.shade));
  // Own rows carry a two-pixel stripe at the left edge, drawn after the shade so that it stays
  // visible.
  if (v.mine) p.fillRect(QRect(r.left(), r.top(), 2, r.height()), palette::down());
  const QFont mono = mono_font(11);
  const QFont small = text_font(11);
  const auto spans = cell_spans(r.width());
  auto cell = [&](std::size_t i) { return QRect(r.left() + spans[i].x, r.top(), spans[i].width, r.height()); };
  draw_cell(p, cell(0), qs(v.time), palette::muted(), mono, false);
  // The font has to be set before measuring, because fontMetrics() describes the painter's current
  // font.
  p.setFont(text_font(12));
  const QRect coin = cell(1);
  // The measured width places the extra-coin count right after the name. A 30-pixel name puts "+2"
  // at offset 34 with 42 pixels left; a name filling all 76 leaves it a width of 0.
  const int coin_w = std::min(kCoinW, p.fontMetrics().horizontalAdvance(qs(v.coin)));
  draw_cell(p, coin, qs(v.coin), palette::text(), text_font(12), false);
  if (!v.more_coins.empty())
    draw_cell(p, QRect(coin.left() + coin_w + 4, r.top(), std::max(0, kCoinW - coin_w - 4), r.height()),
              qs(v.more_coins), palette::muted(), small, false);
  draw_cell(p, cell(2), qs(v.side), side, text_font(12), false);
  draw_cell(p, cell(3), qs(v.price), side, mono, true);
  // The value stays muted until the row is enriched, in step with the "≈" that value_text() puts
  // before it.
  draw_cell(p, cell(4), qs(v.value), v.enriched ? palette::text() : palette::muted(), mono, true);
  const QRect acc = cell(5);
  p.setFont(mono);
  // Measured in the mono font the account is drawn with, so the "B" of a backstop liquidation
  // stands three pixels after the text.
  const int acc_w = std::min(kAccountW, p.fontMetrics().horizontalAdvance(qs(v.account)));
  draw_cell(p, acc, qs(v.account), v.mine ? palette::down() : palette::muted(), mono, false);
  if (v.backstop)
    draw_cell(p, QRect(acc.left() + acc_w + 3, r.top(), 12, r.height()), "B", palette::muted(), small, false);
}

void install() {
  workspace::set_panel_constructor(panels::PanelKind::Liquidations, [] {
    // The source is created with the first panel and shared by later ones, while the account
    // address is read anew for each panel. An existing panel keeps the address it was built with.
    static const auto source = live_source(ui_baseui::post_to_ui);
    return new LiquidationsPanelView(std::make_shared<SystemHost>(), source, account_data::account_address::address());
  });
}

}  // namespace quillmarch::liquidations_panel
