/*
 * Shows one market's name and price as a pill in the top bar, lets the user pin another symbol in
 * its slot, and acts as both source and target of market drags. refresh() caches the symbol,
 * display name and selection, and the popover, mouse and drag handlers work from those cached
 * values. A press feeds the shared drag tracker, and later moves either turn it into a drag or
 * leave it to end as a click that opens the picker. Picking a row and dropping a market both go
 * through config::set_top_market_symbol, which may refuse, and a change shows after redraw_all.
 */
#include <limits>
#include <QCursor>
#include <QDrag>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <quillmarch/address_bar.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/logging.hpp>
#include <quillmarch/market_drag.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/sidebar_drag.hpp>
#include <quillmarch/top_bar_widgets.hpp>
#include <ui_baseui/icon.hpp>

#include "widget_kit.hpp"

namespace quillmarch::top_bar_view {

namespace ab = address_bar;
namespace sd = sidebar_drag;
using kit::qs;

namespace {

constexpr std::string_view kTarget = "quillmarch::address_bar";

bool zh() { return ab::is_zh(locale()); }

// The address of the top-level window serves as its identity, so a pill can tell whether the
// shared drag tracker was started in its own window; a null widget gives 0.
std::uintptr_t window_key(QWidget* w) { return reinterpret_cast<std::uintptr_t>(w ? w->window() : nullptr); }

void redraw_connectors(QWidget* window) {
  // The callers in start_drag pass a guarded pointer, which is null once the window has been
  // destroyed during the drag.
  if (!window) return;
  for (auto* c : window->findChildren<sd::SidebarDragCurve*>()) c->update();
}

// A picker row: check mark and "name · symbol"; a click pins the symbol in the slot.
QWidget* market_picker_row(const QString& id, const std::string& symbol, const std::string& pinned, std::size_t slot,
                           Popover* popover, const WidgetDeps& deps) {
  const bool selected = symbol == pinned;
  auto [row, layout] = kit::check_row(id, 28, selected);
  auto* text = new kit::ElidedLabel(row);
  text->setTextFormat(Qt::PlainText);
  text->setText(qs(ab::picker_row_text(symbol, deps.services->market_display_name(symbol))));
  QFont f(QStringLiteral("Binance PLEX"));
  f.setPixelSize(11);
  text->setFont(f);
  kit::set_label_colour(text, palette::text());
  // An ignored width hint lets a long name be elided within its column instead of widening the
  // popover.
  text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  layout->addWidget(text, 1);

  QPointer<Popover> pop = popover;
  row->on_click = [symbol, slot, pop, deps] {
    if (!deps.services->has_logo(symbol)) deps.services->start_logo_refresh({symbol}, 1);
    // On success the result holds the symbols of both slots, as logged below. An empty result
    // means the settings refused the symbol: the popover then stays open, though the redraw still
    // follows.
    const auto pair = config::set_top_market_symbol(slot, symbol);
    if (!pair) {
      logging::warn(kTarget, "顶栏行情币种切换被配置层拒绝", {{"slot", std::to_string(slot)}, {"symbol", symbol}});
    } else {
      logging::info(
          kTarget, "顶栏行情币种已切换",
          {{"slot", std::to_string(slot)}, {"symbol", symbol}, {"market_1", (*pair)[0]}, {"market_2", (*pair)[1]}});
      if (pop) pop->hide();
    }
    if (deps.redraw_all) deps.redraw_all();
  };
  return row;
}

}  // namespace

// Handlers keep a reference to state, so it must outlive the widget; the pill satisfies this by
// holding it as a member. The returned root has no parent until the caller takes it.
QWidget* market_picker(std::size_t slot, const std::string& pinned, MarketPickerState& state, Popover* popover,
                       const WidgetDeps& deps) {
  const auto& s = *deps.services;
  const bool chinese = zh();
  const auto candidates = ab::picker_candidates(s.pulse_symbols(), s.perp_market_symbols(), pinned);
  // The largest size_t asks for the ranking without a cap, so picker_top_markets makes its choice
  // from the full list.
  const auto top = ab::picker_top_markets(s.top_perp_markets_by_volume(std::numeric_limits<std::size_t>::max()));
  // Keeps the group within 0 to 5, so a stored 7 would open group 5.
  const std::uint32_t group = std::min<std::uint32_t>(state.group, 5);
  const std::string slot_text = std::to_string(slot);

  auto* root = new QWidget;
  root->setObjectName("market-picker");
  root->setFixedWidth(420);
  auto* column = new QVBoxLayout(root);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(8);

  // Heading and the two columns of the top markets.
  const char* heading = top.empty() ? (chinese ? "24h 成交量读取中" : "Loading 24h volume")
                                    : (chinese ? "24h 成交量 Top 10" : "Top 10 by 24h volume");
  column->addWidget(kit::plain_label(QString::fromUtf8(heading), 12, palette::muted()));
  if (!top.empty()) {
    auto* cols = new QHBoxLayout;
    cols->setSpacing(8);
    QVBoxLayout* halves[2] = {new QVBoxLayout, new QVBoxLayout};
    for (auto* h : halves) {
      h->setSpacing(2);
      h->setAlignment(Qt::AlignTop);
      cols->addLayout(h, 1);
    }
    for (std::size_t i = 0; i < top.size(); ++i) {
      const QString id = qs("market-picker-top-" + slot_text + "-" + std::to_string(i));
      // Alternating halves make the ranking read across, then down: of five markets, indices 0, 2
      // and 4 go left, 1 and 3 go right.
      halves[i % 2]->addWidget(market_picker_row(id, top[i], pinned, slot, popover, deps));
    }
    column->addLayout(cols);
  }

  auto* divider = new QFrame;
  divider->setFixedHeight(1);
  divider->setAutoFillBackground(true);
  QPalette dp = divider->palette();
  dp.setColor(QPalette::Window, palette::line());
  divider->setPalette(dp);
  column->addWidget(divider);

  // The letter tabs.
  auto* tabs = new QHBoxLayout;
  tabs->setSpacing(4);
  QPointer<Popover> pop = popover;
  for (std::uint32_t g = 0; g < ab::kGroupLabels.size(); ++g) {
    const bool open = g == group;
    auto* tab = new kit::HoverBox;
    tab->setObjectName(qs("market-picker-group-" + std::to_string(g)));
    tab->setFixedHeight(26);
    tab->setCursor(Qt::PointingHandCursor);
    auto* label = kit::plain_label(qs(ab::kGroupLabels[g]), 12, open ? palette::up() : palette::muted());
    label->setAlignment(Qt::AlignCenter);
    auto* l = new QHBoxLayout(tab);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(label);
    if (open) {
      tab->rest = [] { return kit::with_alpha(palette::up(), 0.10); };
      tab->hover = [] { return kit::with_alpha(palette::up(), 0.16); };
      tab->border = [] { return palette::up(); };
    } else {
      tab->hover = [] { return kit::hover_bg(); };
      tab->border = [] { return palette::line(); };
      // The raw label pointer holds because the tab's layout made the label a child of the tab, so
      // both go together.
      tab->on_hover = [label](bool h) { kit::set_label_colour(label, h ? palette::text() : palette::muted()); };
    }
    // The new group and the reset scroll must be in the state before rebuild(), since the picker
    // reads both while it is being built. Without the reset, the new list would open at the old
    // list's offset.
    tab->on_click = [&state, g, pop, deps] {
      state.group = g;
      state.scroll = 0;
      if (pop) pop->rebuild();
      if (deps.redraw_all) deps.redraw_all();
    };
    tabs->addWidget(tab, 1);
  }
  column->addLayout(tabs);

  // The open tab's list: 28 px rows 2 px apart, made as they come into view.
  const auto rows = ab::picker_group_rows(candidates, group);
  const auto li = ab::picker_list_indicator(rows.size(), state.scroll);
  auto* content = new kit::LazyRows;
  if (rows.empty()) {
    auto* none = kit::plain_label(QString::fromUtf8(chinese ? "该分组暂无市场" : "No markets in this group"), 12,
                                  palette::muted());
    none->setAlignment(Qt::AlignCenter);
    // This label is built up front and its maker hands back that one widget, whereas the makers of
    // market rows build a new widget when called.
    content->rows.push_back({0, 40, [none] { return none; }});
  }
  const std::string row_prefix = "market-picker-symbol-" + slot_text + "-" + std::to_string(group) + "-";
  for (std::size_t n = 0; n < rows.size(); ++n) {
    // Row n starts at n * 30 and is 28 px high: row 3 covers 90 to 118 and row 4 starts at 120.
    // The maker owns copies of its values because it runs after this function's locals are gone.
    content->rows.push_back({static_cast<int>(n) * 30, 28,
                             [id = qs(row_prefix + std::to_string(n)), symbol = rows[n], pinned, slot, pop, deps] {
                               return market_picker_row(id, symbol, pinned, slot, pop, deps);
                             }});
  }
  const std::size_t count = rows.size();
  kit::ScrollList::Indicator indicator;
  // A list that needs no scrollbar leaves the indicator empty, matching the null scrollbar name
  // passed below. Otherwise the thumb is worked out again from the row count for each offset.
  if (li.shown) {
    indicator = [count](float offset) {
      const auto now = ab::picker_list_indicator(count, offset);
      return std::pair{now.thumb_top, now.thumb_length};
    };
  }
  const int view_height = static_cast<int>(li.viewport);
  QPointer<kit::LazyRows> lazy = content;
  // The content is at least as high as the viewport, so a short list still fills the view. Offsets
  // count downwards as negative numbers: scrolled down by 60 px, the offset is -60 and reveal()
  // gets 60 as the top of the visible part.
  auto* view = new kit::ScrollList({"market-picker-symbol-list", "market-picker-symbol-scroll-area",
                                    li.shown ? "market-picker-symbol-scrollbar" : nullptr},
                                   content, static_cast<int>(std::max(li.content, li.viewport)), view_height,
                                   state.scroll, indicator, [&state, lazy, view_height](float offset) {
                                     state.scroll = offset;
                                     if (lazy) lazy->reveal(static_cast<int>(-offset), view_height);
                                   });
  // The offset callback serves later scrolling; this call makes the rows for the starting
  // position, read from the view itself.
  content->reveal(static_cast<int>(-view->offset()), view_height);
  column->addWidget(view);
  return root;
}

// The labels are children of the pill, which deletes them; these are plain pointers to them.
struct MarketPill::Widgets {
  QLabel* name = nullptr;
  QLabel* price = nullptr;
  QLabel* chevron = nullptr;
};

MarketPill::MarketPill(std::size_t slot, WidgetDeps deps, QWidget* parent)
    : QFrame(parent), slot_(slot), deps_(std::move(deps)), w_(std::make_unique<Widgets>()) {
  // Slots count from 0 but object names from 1, so slot 0 becomes "top-market-1".
  const std::string shown = std::to_string(slot + 1);
  setObjectName(qs("top-market-" + shown));
  setFixedHeight(28);
  setMinimumWidth(90);
  setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  setAcceptDrops(true);
  setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 0, 8, 0);
  row->setSpacing(4);
  w_->name = kit::plain_label({}, 10.5, palette::muted(), this);
  w_->price = kit::plain_label({}, 11, palette::text(), this, "Binance PLEX");
  w_->chevron = new QLabel(this);
  w_->chevron->setFixedSize(10, 10);
  w_->chevron->setPixmap(ui_baseui::icon_pixmap("chevron-down", palette::muted(), 10));
  row->addWidget(w_->name);
  row->addWidget(w_->price);
  row->addWidget(w_->chevron);
  // The builder reads the members when it runs, so it gets the symbol of the latest refresh(). The
  // picker state stays in the pill, which keeps the chosen group and scroll position from one
  // build to the next.
  popover_ = new Popover(this, qs("top-market-popover-" + shown), [this](Popover* pop) {
    if (!state_) state_ = MarketPickerState{ab::market_symbol_group(symbol_).value_or(0), 0};
    return market_picker(slot_, symbol_, *state_, pop, deps_);
  });
}

// Defined here because the unique_ptr needs the complete Widgets type to delete it.
MarketPill::~MarketPill() = default;

void MarketPill::refresh(const std::string& symbol) {
  const auto data = ab::top_market_data(*deps_.services, symbol);
  symbol_ = symbol;
  name_ = deps_.services->market_display_name(symbol);
  selection_ = data.selection;
  // Set just once, so a later change of symbol does not move the picker away from the group the
  // user chose. A symbol without a group starts in group 0.
  if (!state_) state_ = MarketPickerState{ab::market_symbol_group(symbol).value_or(0), 0};
  const QString name = qs(name_);
  const QString price = qs(ab::price_text(data.price, data.selection));
  // Compared before the texts are set; afterwards both would match and the accessible name would
  // never be updated.
  const bool changed = w_->name->text() != name || w_->price->text() != price;
  if (w_->name->text() != name) w_->name->setText(name);
  if (w_->price->text() != price) w_->price->setText(price);
  // The pill reads as one item: its market and price, as a screen reader names it.
  if (changed) setAccessibleName(name + u' ' + price);
  kit::set_label_colour(w_->name, palette::muted());
  kit::set_label_colour(w_->price, palette::text());
  // The closed hand marks a pill that can be dragged, which takes a selection.
  const Qt::CursorShape cursor = selection_ ? Qt::ClosedHandCursor : Qt::PointingHandCursor;
  if (this->cursor().shape() != cursor) setCursor(cursor);
}

void MarketPill::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(Qt::NoPen);
  p.setBrush(hovered_ ? kit::hover_bg() : kit::overlay(0.05));
  p.drawRoundedRect(QRectF(rect()), 6, 6);
}

void MarketPill::enterEvent(QEnterEvent* e) {
  hovered_ = true;
  update();
  QFrame::enterEvent(e);
}

void MarketPill::leaveEvent(QEvent* e) {
  hovered_ = false;
  update();
  QFrame::leaveEvent(e);
}

void MarketPill::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QFrame::mousePressEvent(e);
  // Noted even without a selection: such a pill cannot be dragged but still opens its picker on a
  // click.
  pressed_ = true;
  if (selection_ && deps_.drags) {
    // The tracker works in window coordinates, so positions from the pill, the timer and drop
    // targets can be compared.
    const QPointF p = mapTo(window(), e->position());
    sd::press(deps_.drags->market, window_key(this), static_cast<float>(p.x()), static_cast<float>(p.y()), true);
  }
}

void MarketPill::mouseMoveEvent(QMouseEvent* e) {
  if (!pressed_ || !(e->buttons() & Qt::LeftButton) || !selection_ || !deps_.drags) return;
  auto& drag = deps_.drags->market;
  if (drag.window != window_key(this) || drag.phase == sd::Phase::Idle) return;
  const QPointF p = mapTo(window(), e->position());
  sd::move(drag, static_cast<float>(p.x()), static_cast<float>(p.y()));
  if (drag.phase == sd::Phase::Dragging) {
    // Cleared before the drag starts, so a release that arrives afterwards does not count as a
    // click.
    pressed_ = false;
    start_drag();
  }
}

void MarketPill::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QFrame::mouseReleaseEvent(e);
  const bool click = pressed_;
  pressed_ = false;
  // A press that never became a drag is a click: the tracker goes back to idle.
  if (deps_.drags && deps_.drags->market.window == window_key(this) &&
      deps_.drags->market.phase == sd::Phase::Pressed) {
    deps_.drags->market.phase = sd::Phase::Idle;
  }
  // Releasing outside the pill cancels the click.
  if (click && rect().contains(e->position().toPoint())) popover_->open();
}

// Requires selection_ and deps_.drags to be set, which mouseMoveEvent checks first. It returns
// only when the drag has ended.
void MarketPill::start_drag() {
  QPointer<QWidget> window = this->window();
  market_table::DragMarketSymbol payload{*selection_, name_};
  auto* drag = new QDrag(this);
  auto* mime = new QMimeData;
  mime->setData(qs(market_table::kDragMarketSymbolMime), QByteArray::fromStdString(market_table::encode_drag(payload)));
  drag->setMimeData(mime);
  // The preview under the pointer: the market's name on a small chip.
  const QString label = qs(name_);
  QFont f(QStringLiteral("Binance PLEX"));
  f.setPixelSize(12);
  const QFontMetrics fm(f);
  // 20 px over the text width leave 10 px on each side: a 48 px label gives a 68 by 26 chip.
  QPixmap preview(fm.horizontalAdvance(label) + 20, 26);
  preview.fill(Qt::transparent);
  {
    // The painter has its own scope so that it is finished with the pixmap before the drag takes
    // it.
    QPainter p(&preview);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(palette::up(), 1));
    p.setBrush(palette::panel_bg());
    // The half-pixel inset centres the 1 px outline on whole pixels, within the pixmap.
    p.drawRoundedRect(QRectF(preview.rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.setFont(f);
    p.setPen(palette::text());
    p.drawText(preview.rect(), Qt::AlignCenter, label);
  }
  drag->setPixmap(preview);
  // Lives until the function returns, so it spans the whole of exec().
  sd::SidebarDragGuard guard(deps_.drags->market);
  // The drag runs its own loop; the pointer is followed from here for the connector.
  QTimer follow;
  follow.setInterval(16);
  QObject::connect(&follow, &QTimer::timeout, [window, drags = deps_.drags] {
    if (!window) return;
    const QPointF p = window->mapFromGlobal(QCursor::pos());
    sd::move(drags->market, static_cast<float>(p.x()), static_cast<float>(p.y()));
    redraw_connectors(window);
  });
  follow.start();
  redraw_connectors(window);
  drag->exec(Qt::CopyAction);
  follow.stop();
  // The zero delay puts this last repaint in a later pass of the event loop, after the guard above
  // has gone out of scope.
  QTimer::singleShot(0, window, [window] { redraw_connectors(window); });
}

void MarketPill::dragEnterEvent(QDragEnterEvent* e) {
  if (e->mimeData()->hasFormat(qs(market_table::kDragMarketSymbolMime))) e->acceptProposedAction();
}

void MarketPill::dragMoveEvent(QDragMoveEvent* e) {
  if (!e->mimeData()->hasFormat(qs(market_table::kDragMarketSymbolMime))) return;
  e->acceptProposedAction();
  // The tracker is idle when the drag did not go through it; the drop is still accepted, but there
  // is no position to follow.
  if (deps_.drags && deps_.drags->market.phase != sd::Phase::Idle) {
    const QPointF p = mapTo(window(), e->position());
    sd::move(deps_.drags->market, static_cast<float>(p.x()), static_cast<float>(p.y()));
    redraw_connectors(window());
  }
}

void MarketPill::dropEvent(QDropEvent* e) {
  const QByteArray bytes = e->mimeData()->data(qs(market_table::kDragMarketSymbolMime));
  const auto payload = market_table::decode_drag(std::string_view(bytes.constData(), bytes.size()));
  // Data that does not decode is ignored, and the drop stays unaccepted.
  if (!payload) return;
  const auto pair = config::set_top_market_symbol(slot_, payload->sel.coin);
  if (!pair) return;  // refused by the settings: the slot stays as it was
  e->acceptProposedAction();
  logging::info(kTarget, "行情币种已拖放到顶栏价格槽",
                {{"slot", std::to_string(slot_)},
                 {"symbol", payload->sel.coin},
                 {"market_1", (*pair)[0]},
                 {"market_2", (*pair)[1]}});
  if (deps_.redraw_all) deps_.redraw_all();
}

}  // namespace quillmarch::top_bar_view
