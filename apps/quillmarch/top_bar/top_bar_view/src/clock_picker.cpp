/*
 * Builds the body of the clock's time-zone popover: a scrolling list of preset zones above a field
 * for a free UTC offset. A click on a preset stores its id in the settings, hides the popover and
 * asks for a redraw, while the free offset goes through apply_clock_offset. The scroll position
 * and the typed text live in the caller's ClockPickerState, so a picker built again from the same
 * state starts where the last one stood.
 */
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <quillmarch/address_bar.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/top_bar_view.hpp>
#include <quillmarch/top_bar_widgets.hpp>
#include <ui_clock/ui_clock.hpp>

#include "widget_kit.hpp"

namespace quillmarch::top_bar_view {

namespace ab = address_bar;
using kit::qs;

// The handlers below keep a reference to state, so it must outlive the returned widget; deps is
// copied into them. The root has no parent yet, which leaves its ownership to the caller.
QWidget* clock_zone_picker(ClockPickerState& state, Popover* popover, const WidgetDeps& deps) {
  const bool chinese = ab::is_zh(locale());
  const auto stored = config::clock_timezone();
  // Without a clock the offsets are worked out for epoch millisecond 0, so a zone with daylight
  // saving shows its offset for that moment.
  const std::int64_t now = deps.now_ms ? deps.now_ms() : 0;
  QPointer<Popover> pop = popover;

  auto* root = new QWidget;
  root->setObjectName("clock-timezone-picker");
  root->setFixedWidth(320 + 16);
  auto* column = new QVBoxLayout(root);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(8);
  column->addWidget(kit::plain_label(QString::fromUtf8(chinese ? "选择时区" : "Select timezone"), 14, palette::text()));

  // The 17 zones, 30 px rows 2 px apart.
  auto* content = new QWidget;
  auto* rows = new QVBoxLayout(content);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(2);
  rows->setAlignment(Qt::AlignTop);
  for (std::size_t i = 0; i < ui_clock::kZones.size(); ++i) {
    const auto& zone = ui_clock::kZones[i];
    const bool selected = stored && *stored == zone.id;
    auto [row, l] = kit::check_row(qs("clock-timezone-preset-" + std::to_string(i)), 30, selected);
    const std::string label =
        std::string(chinese ? zone.label_zh : zone.label_en) + " (" + ui_clock::utc_offset_at_ms(zone, now) + ")";
    l->addWidget(kit::plain_label(qs(label), 11, palette::text(), row, "Binance PLEX"), 1);
    const std::string id(zone.id);
    row->on_click = [id, pop, deps] {
      config::set_clock_timezone(id);
      if (pop) pop->hide();
      if (deps.redraw_all) deps.redraw_all();
    };
    rows->addWidget(row);
  }
  // 17 rows of 30 px and the 16 gaps between them make 510 + 32 = 542, of which 330 px show at a
  // time. The count is written out here, so it has to change along with kZones.
  constexpr int kContent = 17 * 30 + 16 * 2;  // 542
  auto* list = new kit::ScrollList(
      {"clock-timezone-presets", "clock-timezone-scroll-area", "clock-timezone-scrollbar"}, content, kContent, 330,
      state.scroll,
      [](float offset) {
        return std::pair{ab::clock_list_thumb_top(offset), ab::kClockListThumbLength};
      },
      [&state](float offset) { state.scroll = offset; });
  column->addWidget(list);

  auto* separator = new QFrame;
  separator->setFixedHeight(1);
  separator->setAutoFillBackground(true);
  QPalette sp = separator->palette();
  sp.setColor(QPalette::Window, palette::line());
  separator->setPalette(sp);
  column->addWidget(separator);
  column->addWidget(kit::plain_label(QString::fromUtf8(chinese ? "自定义 UTC 偏移，例如 UTC+8、UTC-5:30"
                                                               : "Custom UTC offset, e.g. UTC+8 or UTC-5:30"),
                                     10.5, palette::muted()));

  // The custom offset: Enter applies and keeps the popover; the button closes it on success.
  auto* input_row = new QHBoxLayout;
  input_row->setSpacing(8);
  auto* field = new QLineEdit;
  field->setObjectName("clock-offset-input");
  field->setPlaceholderText(QStringLiteral("UTC+8 / UTC-5:30"));
  field->setText(state.offset_text);
  // Connected after setText, so filling the field does not write back to the state.
  QObject::connect(field, &QLineEdit::textChanged, field, [&state](const QString& t) { state.offset_text = t; });
  QObject::connect(field, &QLineEdit::returnPressed, field,
                   [&state] { apply_clock_offset(state.offset_text.toStdString()); });
  input_row->addWidget(field, 1);
  auto* apply = new kit::HoverBox;
  apply->setObjectName("clock-offset-apply");
  apply->setFixedHeight(30);
  apply->setCursor(Qt::PointingHandCursor);
  apply->rest = [] { return kit::with_alpha(palette::up(), 0.10); };
  apply->hover = [] { return kit::with_alpha(palette::up(), 0.16); };
  apply->border = [] { return palette::up(); };
  auto* al = new QHBoxLayout(apply);
  al->setContentsMargins(12, 0, 12, 0);
  al->addWidget(kit::plain_label(QString::fromUtf8(chinese ? "应用" : "Apply"), 12, palette::up(), apply));
  // The offset is applied first and the popover hidden only on success; a refused offset leaves it
  // open with the text still in the field.
  apply->on_click = [&state, pop] {
    if (apply_clock_offset(state.offset_text.toStdString()) && pop) pop->hide();
  };
  input_row->addWidget(apply);
  column->addLayout(input_row);
  return root;
}

}  // namespace quillmarch::top_bar_view
