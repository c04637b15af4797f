// The quote card's Qt panel: a painted card over the model's view values.
#include <algorithm>
#include <deque>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <cdn_coin_descriptions/descriptions.hpp>
#include <cdn_symbol_icons/naming.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/market_drag.hpp>
#include <quillmarch/market_logo.hpp>
#include <quillmarch/market_quote_view.hpp>
#include <quillmarch/market_table_view.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/shell_hooks.hpp>
#include <quillmarch/sidebar_drag.hpp>
#include <quillmarch/ui_drain.hpp>
#include <quillmarch/workspace.hpp>
#include <ui_floating/status.hpp>

namespace quillmarch::market_quote {

namespace {

const QString kNumberFamily = QStringLiteral("Binance PLEX");

// Text leaves the switch for the shared return, which also covers a value outside the enumerators.
QColor tone_color(Tone t) {
  switch (t) {
    case Tone::Muted: return palette::muted();
    case Tone::Up: return palette::up();
    case Tone::Down: return palette::down();
    case Tone::Gold: return palette::gold();
    case Tone::Text: break;
  }
  return palette::text();
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The box that switches the funding display mode.
class FundingBox : public QWidget {
 public:
  // WA_Hover makes Qt repaint the box when the pointer enters or leaves, which paintEvent relies
  // on to show and remove its fill.
  explicit FundingBox(std::function<void()> clicked, QWidget* parent) : QWidget(parent), clicked_(std::move(clicked)) {
    setObjectName("quote-funding-mode");
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    // The click counts on release and only inside the box, so dragging out before letting go
    // cancels it.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) clicked_();
  }
  void paintEvent(QPaintEvent*) override {
    // Only the hover fill is drawn here. The label and the rate belong to Card's paint, which also
    // places this box.
    if (!underMouse()) return;
    QPainter p(this);
    QColor c = palette::to_color(skin::current().hover_bg);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(rect(), 3, 3);
  }

 private:
  std::function<void()> clicked_;
};

}  // namespace

// Draws `shown_` from top to bottom with a running `y`. The values are computed beforehand in
// QuoteView::repaint(), but two pieces of layout are settled while painting: the funding box's
// place and the card's minimum height.
class QuoteView::Card : public QWidget {
 public:
  explicit Card(QuoteView& view) : view_(view) {
    funding_ = new FundingBox([this] { view_.toggle_funding_mode(); }, this);
    funding_->lower();
  }
  FundingBox* funding_ = nullptr;

 private:
  // The widget's font at `scale`, in the number face when `number`, at `weight`: a handful of
  // fonts, made once per widget font rather than a dozen times a paint.
  const QFont& held_font(double scale, bool number, int weight) {
    // The entries are derived from one base font, so a new widget font empties the list.
    // References handed out earlier end there and must not be kept beyond a paint.
    if (held_base_ != font()) {
      held_base_ = font();
      held_fonts_.clear();
    }
    for (const auto& h : held_fonts_)
      if (h.scale == scale && h.number == number && h.weight == weight) return h.font;
    QFont f = held_base_;
    if (number) f.setFamily(kNumberFamily);
    // Scales the point size, so the widget's font has to be set in points: Qt reports -1 for a
    // font sized in pixels.
    f.setPointSizeF(held_base_.pointSizeF() * scale);
    f.setWeight(static_cast<QFont::Weight>(weight));
    return held_fonts_.emplace_back(HeldFont{scale, number, weight, f}).font;
  }
  struct HeldFont {
    double scale;
    bool number;
    int weight;
    QFont font;
  };
  QFont held_base_;
  std::deque<HeldFont> held_fonts_;  // references to its fonts stay valid as it grows

 protected:
  void paintEvent(QPaintEvent* e) override {
    const CardView& v = view_.shown_;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    auto font_at = [this](double scale, bool number, int weight = QFont::Normal) -> const QFont& {
      return held_font(scale, number, weight);
    };
    // Each line as drawText(rect, flags) sets it, from glyph runs held while the text is shown.
    // A neighbouring panel's update repaints a strip of the card: a line whose box, grown by its
    // own height on every side (more than any glyph reaches past it), misses that strip would
    // only be clipped away, so it is not drawn.
    const QRect repainted = e->region().boundingRect();
    // The text takes the painter's font and pen at the moment of the call, so both must be set
    // before each line.
    auto line = [&p, &repainted](const QRectF& r, int flags, const std::string& text) {
      const qreal reach = std::max<qreal>(8, r.height());
      // A 20-pixel line at y 10 to 30 is tested as -10 to 50, so a strip starting at y 60 skips
      // it.
      if (!r.adjusted(-reach, -reach, reach, reach).intersects(repainted)) return;
      market_table::draw_text_line(p, r, flags, text, p.font());
    };
    const int pad = 10;
    const int w = width() - 2 * pad;
    int y = pad;

    // Header: icon, name, chips, status pill.
    const QRectF icon(pad, y, 20, 20);
    // Until a logo can be painted, a coloured disc with one letter takes its place. The model's
    // logo watch asks for a repaint when the logo changes.
    if (!market_table::paint_round_logo(p, icon, view_.model_->coin())) {
      const auto b = market_logo::badge(cdn_symbol_icons::naming::perp_icon_name(view_.model_->coin()));
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(b.background_color[0], b.background_color[1], b.background_color[2], b.background_color[3]));
      p.drawEllipse(icon);
      p.setFont(font_at(0.75, true, QFont::DemiBold));
      p.setPen(QColor(b.text_color[0], b.text_color[1], b.text_color[2], b.text_color[3]));
      line(icon, Qt::AlignCenter, std::string(1, b.letter));
    }
    int x = pad + 26;
    p.setFont(font_at(1.0, false, QFont::Bold));
    p.setPen(palette::text());
    const QString name = qs(v.name);
    line(QRect(x, y, w, 20), Qt::AlignLeft | Qt::AlignVCenter, v.name);
    // The name must be measured before chip() switches to the smaller font.
    x += QFontMetrics(p.font()).horizontalAdvance(name) + 8;
    // Draws one chip and moves `x` past it, so the call order is the order on screen. Text 40
    // pixels wide gets a 50-pixel chip and moves `x` by 56.
    auto chip = [&](const QString& text) {
      p.setFont(font_at(0.75, false));
      const int cw = QFontMetrics(p.font()).horizontalAdvance(text) + 10;
      const QRect r(x, y + 2, cw, 16);
      p.setPen(palette::line());
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(r, 4, 4);
      p.setPen(palette::muted());
      p.drawText(r, Qt::AlignCenter, text);
      x += cw + 6;
    };
    // The venue is known only from a snapshot, so the chip is absent while the first quote loads.
    if (v.chip) chip(qs(*v.chip));
    chip(QStringLiteral("PERP"));
    p.setPen(Qt::NoPen);
    p.setBrush(tone_color(v.pill_tone));
    p.drawEllipse(QRectF(x, y + 7, 6, 6));
    p.setPen(tone_color(v.pill_tone));
    p.setFont(font_at(0.75, false));
    line(QRect(x + 10, y, w, 20), Qt::AlignLeft | Qt::AlignVCenter, v.pill);
    y += 30;

    // Price block.
    QFont mark = font_at(1.0, true, QFont::Bold);
    mark.setPixelSize(26);
    p.setFont(mark);
    // A dash stands for a missing price and stays muted; a real price takes the colour of the
    // day's change.
    p.setPen(v.mark == "—" ? palette::muted() : tone_color(v.change_tone));
    line(QRect(pad, y, w, 32), Qt::AlignLeft | Qt::AlignVCenter, v.mark);
    y += 34;
    p.setFont(font_at(0.875, true));
    p.setPen(tone_color(v.change_tone));
    line(QRect(pad, y, w, 18), Qt::AlignLeft | Qt::AlignVCenter, v.change);
    y += 20;
    p.setFont(font_at(0.75, false));
    p.setPen(palette::muted());
    line(QRect(pad, y, w, 16), Qt::AlignLeft | Qt::AlignVCenter, v.reference);
    y += 22;

    // Funding box.
    const QRect box(pad, y, w, 40);
    // The child widget follows the painted box, so clicks and hover land where the label and rate
    // are drawn whatever the card's width.
    funding_->setGeometry(box);
    p.setPen(palette::line());
    p.drawLine(box.topLeft(), box.topRight());
    p.setFont(font_at(0.75, false));
    p.setPen(palette::muted());
    line(box.adjusted(4, 2, -4, -20), Qt::AlignLeft | Qt::AlignVCenter, v.funding_label);
    p.setFont(font_at(1.0, true));
    p.setPen(tone_color(v.funding_tone));
    line(box.adjusted(4, 20, -4, 0), Qt::AlignLeft | Qt::AlignVCenter, v.funding_value);
    y += 48;

    // Grid: rows of three.
    const int cell_w = (w - 2 * 10) / 3;
    for (std::size_t i = 0; i < v.grid.size(); ++i) {
      const int cx = pad + static_cast<int>(i % 3) * (cell_w + 10);
      const int cy = y + static_cast<int>(i / 3) * 38;
      p.setFont(font_at(0.75, false));
      p.setPen(palette::muted());
      line(QRect(cx, cy, cell_w, 16), Qt::AlignLeft | Qt::AlignVCenter, v.grid[i].label);
      const QFont vf = font_at(1.0, true);
      p.setFont(vf);
      p.setPen(tone_color(v.grid[i].tone));
      // Long values are shortened to the cell's width so that they do not run into the next
      // column.
      line(QRect(cx, cy + 16, cell_w, 18), Qt::AlignLeft | Qt::AlignVCenter,
           QFontMetrics(vf).elidedText(qs(v.grid[i].value), Qt::ElideRight, cell_w).toStdString());
    }
    // Adding 2 before dividing rounds the row count up: 11 cells make 4 rows, so `y` moves by 4 *
    // 38 + 6 = 158.
    y += static_cast<int>((v.grid.size() + 2) / 3) * 38 + 6;

    // Description.
    int end = y;
    if (v.description) {
      p.setPen(palette::line());
      p.drawLine(pad, y, pad + w, y);
      p.setFont(font_at(0.75, false));
      p.setPen(palette::muted());
      line(QRect(pad, y + 4, w, 16), Qt::AlignLeft | Qt::AlignVCenter, t("q_desc"));
      // The height of 10000 only leaves room for wrapping; `used` is the space the text really
      // takes. Measuring and drawing must share font, width and flags, or the card's height would
      // not match the text.
      const QRect text_rect(pad, y + 22, w, 10000);
      const QRect used = p.boundingRect(text_rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, qs(*v.description));
      p.drawText(text_rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, qs(*v.description));
      end = used.bottom() + pad;
    }
    // The scrolling body follows the content's height.
    if (minimumHeight() != end) setMinimumHeight(end);
  }

 private:
  QuoteView& view_;
};

QuoteView::QuoteView(std::unique_ptr<QuoteSources> sources, QWidget* parent)
    : workspace::Panel(panels::PanelKind::Quote, parent), sources_(std::move(sources)) {
  // A dropped market selects in this card only: nothing is published to the link group.
  market_table::accept_market_drops(this, [this](market_sel::MarketSel sel) { model_->set_market(sel); });
  auto* root = new QVBoxLayout(body());
  root->setContentsMargins(0, 0, 0, 0);
  card_ = new Card(*this);
  card_->setObjectName("quote-card");
  root->addWidget(scroll_list::scroll_body_tracked(card_), 1);
  // The model holds references to this view as its host and to `*sources_`, so both must outlive
  // it.
  model_ = QuotePanel::create(*this, *sources_);
  // Fills `shown_` before the first paint event can read it.
  repaint();
}

// The model goes first, while the view and its sources are still whole. Callbacks hold only weak
// pointers to it and then do nothing.
QuoteView::~QuoteView() { model_.reset(); }

void QuoteView::refresh() { model_->refresh(); }

void QuoteView::deliver_market(const MarketSel& sel) { model_->set_market(sel); }

// repaint() reads the locale and the funding mode afresh, so neither has to be passed in.
void QuoteView::redraw_texts() { repaint(); }

// The model's one way to the screen: it rebuilds the values, then the status strip, then schedules
// the card. update() only queues a paint, so several changes in one turn of the event loop are
// drawn together.
void QuoteView::repaint() {
  // The built-in text: Chinese first only for exactly "zh-CN", else English.
  std::optional<std::string> builtin;
  if (auto d = cdn_coin_descriptions::description(model_->coin(), quillmarch::locale() == "zh-CN"))
    builtin = std::string(*d);
  shown_ = card_view(*model_, config::funding_rate_display(), builtin);
  update_status();
  if (card_) card_->update();
}

void QuoteView::update_status() {
  if (model_->status().empty()) {
    set_status(std::nullopt);
    return;
  }
  using ST = ui_floating::status::Tone;
  // Indexed by load state: 0 loading, 1 live, 2 failed; the min below keeps larger values on the
  // last entry.
  static constexpr ST kTones[] = {ST::Busy, ST::Live, ST::Failed};
  set_status(ui_floating::status::PanelStatus{model_->status(), kTones[std::min<int>(model_->load_state(), 2)]});
}

TaskHandle QuoteView::start_timer(std::int64_t delay_ms, std::function<void()> fn) {
  // The timer has no parent: the returned handle owns it, and dropping the handle cancels the
  // callback.
  auto* timer = new QTimer;
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, timer, std::move(fn));
  // QTimer takes an int, so a negative delay becomes 0 and one beyond 32 bits is cut to the
  // largest int.
  timer->start(static_cast<int>(std::clamp<std::int64_t>(delay_ms, 0, INT32_MAX)));
  // The callback may drop its own handle: the timer goes later, never inside its signal.
  return std::shared_ptr<QTimer>(timer, [](QTimer* t) {
    // Stopping at once matters because deleteLater() leaves the object alive until the event loop
    // runs again, and it could still fire.
    t->stop();
    t->deleteLater();
  });
}

void QuoteView::toggle_funding_mode() {
  // The mode must change before the redraw, since the cards read it from the config while
  // redrawing.
  config::toggle_funding_rate_display();
  // The shell's one redraw: every panel of every workspace takes its texts afresh, the cards
  // with the new mode among them, and every window repaints.
  shell_hooks::redraw_every_window();
}

void QuoteView::paintEvent(QPaintEvent* e) { workspace::Panel::paintEvent(e); }

bool QuoteView::drop_payload(std::string_view bytes) {
  auto payload = market_table::decode_drag(bytes);
  // Refused bytes leave the current selection as it was.
  if (!payload) return false;
  // This card only: the selection is not published to the link group.
  model_->set_market(payload->sel);
  return true;
}

// ---- live sources -------------------------------------------------------------------------

namespace {

// Connects the model's callbacks to the data requests. Each result goes through first_on_ui or
// watch_on_ui, and the handle they return is the one the model keeps and drops to cancel.
class LiveQuoteSources : public QuoteSources {
 public:
  TaskHandle fetch_quote(const std::string& coin, std::function<void(std::optional<QuoteAnswer>)> done) override {
    return market_table::first_on_ui(market_quote_data::fetch_quote(hl_common::Network::Mainnet, coin),
                                     std::move(done));
  }
  TaskHandle fetch_high_low(const std::string& coin, std::function<void(std::optional<HighLowAnswer>)> done) override {
    return market_table::first_on_ui(market_quote_data::fetch_candle_high_low(hl_common::Network::Mainnet, coin),
                                     std::move(done));
  }
  TaskHandle fetch_annotation(const std::string& coin,
                              std::function<void(std::optional<AnnotationAnswer>)> done) override {
    return market_table::first_on_ui(market_quote_data::fetch_annotation(hl_common::Network::Mainnet, coin),
                                     std::move(done));
  }
  TaskHandle watch_logo(const std::string& coin, std::function<void()> changed) override {
    return market_table::watch_on_ui(market_logo::start_cdn_refresh_with_policy({coin}, false), std::move(changed));
  }
};

}  // namespace

std::unique_ptr<QuoteSources> live_sources() { return std::make_unique<LiveQuoteSources>(); }

void install_panel() {
  // Each panel built gets its own sources object, which it owns.
  workspace::set_panel_constructor(panels::PanelKind::Quote, [] { return new QuoteView(live_sources()); });
}

}  // namespace quillmarch::market_quote
