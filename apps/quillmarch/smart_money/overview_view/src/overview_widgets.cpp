// The panel's frame widgets: the header row, the address section with its input and list box,
// and the scroll area holding the wallet content.
#include "widgets.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <quillmarch/palette.hpp>
#include <quillmarch/smart_money/overview_panel.hpp>
#include <quillmarch/smart_money/view_parts/qt_style.hpp>

namespace quillmarch::smart_money::overview {

// Resolves a tone against the current skin at call time. Nothing is cached, so callers have to ask
// again after a skin change.
QColor colour(const Ink& ink) {
  QColor c;
  switch (ink.tone) {
    // Returns before the alpha step, so this tone stays fully transparent whatever alpha the ink
    // carries.
    case Tone::None: return QColor(0, 0, 0, 0);
    case Tone::Text: c = palette::text(); break;
    case Tone::Muted: c = palette::muted(); break;
    case Tone::Accent: c = palette::to_color(skin::current().accent); break;
    case Tone::Up: c = palette::up(); break;
    case Tone::Down: c = palette::down(); break;
    case Tone::Gold: c = palette::gold(); break;
    case Tone::Line: c = palette::line(); break;
    case Tone::PanelBg: c = palette::panel_bg(); break;
    // White on a dark skin and black on a light one, so a faint overlay stands out from either
    // background.
    case Tone::Overlay: c = skin::current().dark ? QColor(255, 255, 255) : QColor(0, 0, 0); break;
  }
  // The ink's alpha scales the skin colour's own alpha instead of replacing it: 0.5 in the skin
  // and 0.10 in the ink give 0.05.
  c.setAlphaF(static_cast<float>(c.alphaF()) * ink.alpha);
  return c;
}

// Writes the colour as style sheet text with alpha as a fraction from 0 to 1. Overlay at 0.10 on a
// dark skin becomes white with an alpha of about 0.1.
QString rgba(const Ink& ink) {
  const QColor c = colour(ink);
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

QString qs(std::string_view s) { return view_parts::q(s); }

void set_sheet(QWidget* w, const QString& sheet) {
  // Setting a sheet makes Qt restyle the widget and its children, and the show functions run on
  // each repaint. Comparing first keeps an unchanged repaint cheap, while a new skin colour
  // changes the string and gets through.
  if (w->styleSheet() != sheet) w->setStyleSheet(sheet);
}

void set_name(QWidget* w, const QString& name) {
  if (w->objectName() != name) w->setObjectName(name);
}

// For example, "row" and 3 give "row-3".
QString indexed(const char* name, std::int64_t index) { return QStringLiteral("%1-%2").arg(name).arg(index); }

SText* make_text(QWidget* parent, std::string_view key, int px, int weight, bool mono) {
  // The source location is this line for each text made here, so it is the key that differs
  // between them.
  auto* t = selectable_text::selectable_text_at(std::source_location::current(), key, "", parent, true);
  QFont f = mono ? QFont(QStringLiteral("Binance PLEX")) : t->font();
  f.setPixelSize(px);
  f.setWeight(static_cast<QFont::Weight>(weight));
  t->setFont(f);
  t->setMinimumWidth(0);
  // With the width ignored and a minimum of 0, a long text is cut instead of widening the panel.
  // Callers that want the natural width set the policy to Preferred afterwards.
  t->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  return t;
}

void show_text(SText* w, const std::string& text, const Ink& ink) {
  const QString q = qs(text);
  if (w->text() != q) {
    w->set_text(q);
    // A text sized by its own width: the hint is its advance rounded down, two pixels more
    // keep it from being cut.
    if (w->sizePolicy().horizontalPolicy() != QSizePolicy::Ignored && w->maximumWidth() == QWIDGETSIZE_MAX)
      w->setMinimumWidth(w->sizeHint().width() + 2);
  }
  const QColor c = colour(ink);
  // The colour is compared separately from the text, so a skin change recolours a text whose words
  // stayed the same.
  if (w->palette().color(QPalette::WindowText) != c) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    w->setPalette(p);
  }
}

QPushButton* make_button(QWidget* parent, const QString& id) {
  auto* b = new QPushButton(parent);
  b->setObjectName(id);
  // A click on a button leaves the keyboard focus where it was. Otherwise pressing one during a
  // rename would take the focus from the rename input and so commit it.
  b->setFocusPolicy(Qt::NoFocus);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

namespace {

QLabel* plain_label(QWidget* parent, const char* name) {
  auto* l = new QLabel(parent);
  l->setObjectName(QString::fromUtf8(name));
  // Statuses and error messages are shown literally; with automatic detection, text that looks
  // like markup would be rendered as rich text.
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(false);
  l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return l;
}

QVBoxLayout* column(QWidget* w, int margin, int gap) {
  auto* l = new QVBoxLayout(w);
  l->setContentsMargins(margin, margin, margin, margin);
  l->setSpacing(gap);
  return l;
}

// The small gold links of the sections ("清除日期", "显示全部").
QPushButton* make_link(QWidget* parent, const char* id, const char* text) {
  auto* b = make_button(parent, QString::fromUtf8(id));
  b->setText(QString::fromUtf8(text));
  // Links start hidden, and show_wallet reveals them while there is a filter to clear.
  b->hide();
  return b;
}

// Called on each repaint instead of once at creation, so the link colours follow the skin.
void style_link(QPushButton* b) {
  set_sheet(b, QStringLiteral("QPushButton{border:none;background:transparent;padding:0;font-size:12px;color:%1;}"
                              "QPushButton:hover{color:%2;}")
                   .arg(rgba(Ink{Tone::Gold}), rgba(Ink{Tone::Text})));
}

SText* section_title(QWidget* parent, std::string_view key) { return make_text(parent, key, 12, 600); }

}  // namespace

// Builds the fixed widget tree once; show() later fills it and switches parts on and off. Address
// rows and coin cards are the exception and are created there on demand. The view's model must
// exist before any handler connected here runs, because the handlers ask the panel for it at that
// moment.
OverviewWidgets::OverviewWidgets(SmartMoneyOverviewView& panel, std::function<std::uint64_t()> steady_ms)
    : panel_(panel), steady_ms_(std::move(steady_ms)) {
  QWidget* body = panel.body();
  auto* col = column(body, 0, 0);

  header_ = new QWidget(body);
  header_->setObjectName(QStringLiteral("sm-overview-header"));
  header_->setFixedHeight(28);
  auto* hrow = new QHBoxLayout(header_);
  hrow->setContentsMargins(12, 0, 12, 0);
  header_label_ = make_text(header_, "header-label", 14);
  header_address_ = make_text(header_, "header-address", 12, 400, true);
  // The address keeps its own width, and the label beside it takes the stretch and gives way
  // first.
  header_address_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  hrow->addWidget(header_label_, 1);
  hrow->addWidget(header_address_, 0, Qt::AlignRight);
  col->addWidget(header_);

  scroll_ = new QScrollArea(body);
  scroll_->setObjectName(QStringLiteral("sm-overview-scroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  // The content follows the viewport's width. As the horizontal bar is off, anything with a wider
  // minimum would be cut off with no way to scroll to it.
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setMinimumSize(0, 0);
  auto* content = new QWidget(scroll_);
  content->setObjectName(QStringLiteral("sm-overview-content"));
  auto* ccol = column(content, 0, 0);

  // The address section.
  section_ = new QWidget(content);
  section_->setObjectName(QStringLiteral("sm-address-section"));
  auto* scol = column(section_, 12, 8);
  auto* sline = new QHBoxLayout();
  section_title_ = section_title(section_, "address-title");
  toggle_ = make_button(section_, QStringLiteral("sm-toggle-address-section"));
  toggle_->setFixedHeight(22);
  sline->addWidget(section_title_, 1);
  sline->addWidget(toggle_);
  scol->addLayout(sline);
  QObject::connect(toggle_, &QPushButton::clicked, toggle_,
                   [this] { panel_.model().set_collapsed(!panel_.model().state().collapsed); });
  warning_ = plain_label(section_, "sm-address-warning");
  scol->addWidget(warning_);

  input_block_ = new QWidget(section_);
  auto* icol = column(input_block_, 0, 4);
  input_ = new QLineEdit(input_block_);
  input_->setObjectName(QStringLiteral("sm-address-input"));
  input_->setPlaceholderText(qs(kAddressInputPlaceholder));
  input_->setMinimumWidth(0);
  save_ = make_button(input_block_, QStringLiteral("sm-add-address"));
  save_->setText(QStringLiteral("保存地址"));
  save_->setFixedHeight(26);
  icol->addWidget(input_);
  icol->addWidget(save_);
  scol->addWidget(input_block_);
  // textEdited reports the user's typing but not setText, so writing the model's text back into
  // the field during a repaint does not come round again as input.
  QObject::connect(input_, &QLineEdit::textEdited, input_,
                   [this](const QString& text) { panel_.model().set_address_input_text(text.toStdString()); });
  QObject::connect(input_, &QLineEdit::returnPressed, input_, [this] { panel_.model().add_address_from_input(); });
  // The button and the Enter key take the same path, and the model reads the text it was given by
  // textEdited.
  QObject::connect(save_, &QPushButton::clicked, save_, [this] { panel_.model().add_address_from_input(); });

  list_ = new QFrame(section_);
  list_->setObjectName(QStringLiteral("sm-address-list"));
  list_rows_ = column(list_, 1, 0);
  scol->addWidget(list_);
  error_ = plain_label(section_, "sm-address-error");
  scol->addWidget(error_);
  ccol->addWidget(section_);

  // One input serves all rows. It starts hidden and outside any layout, and show_address_section
  // hands it to the row being renamed.
  rename_ = new QLineEdit(list_);
  rename_->setObjectName(QStringLiteral("sm-address-rename-input"));
  rename_->setPlaceholderText(QStringLiteral("备注名"));
  rename_->hide();
  QObject::connect(rename_, &QLineEdit::textEdited, rename_,
                   [this](const QString& text) { panel_.model().set_rename_input_text(text.toStdString()); });
  QObject::connect(rename_, &QLineEdit::returnPressed, rename_, [this] { panel_.model().commit_rename(); });
  QObject::connect(rename_, &QLineEdit::editingFinished, rename_, [this] {
    // Enter has committed already; a lost focus commits what was typed.
    if (panel_.model().state().rename_target && !rename_->hasFocus()) panel_.model().commit_rename();
  });

  // Without a snapshot: the status in the middle.
  placeholder_ = plain_label(content, "sm-overview-placeholder");
  placeholder_->setMinimumHeight(180);
  placeholder_->setAlignment(Qt::AlignCenter);
  placeholder_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  ccol->addWidget(placeholder_);

  // With one: summary, heat map, coins, rounds.
  wallet_ = new QWidget(content);
  wallet_->setObjectName(QStringLiteral("sm-overview-wallet"));
  auto* wcol = column(wallet_, 0, 0);
  summary_ = make_account_summary(wallet_, panel_, steady_ms_);
  wcol->addWidget(summary_);

  heat_section_ = new QWidget(wallet_);
  heat_section_->setObjectName(QStringLiteral("sm-heat-section"));
  auto* hcol = column(heat_section_, 12, 8);
  auto* hline = new QHBoxLayout();
  auto* htitle = section_title(heat_section_, "heat-title");
  show_text(htitle, "交易活跃度", Ink{Tone::Muted});
  hline->addWidget(htitle, 1);
  auto* legend_row = new QHBoxLayout();
  legend_row->setSpacing(4);
  legend_row->addWidget(make_legend_swatch(heat_section_), 0, Qt::AlignVCenter);
  auto* legend = new QLabel(heat_section_);
  legend->setObjectName(QStringLiteral("sm-heat-legend"));
  legend->setTextFormat(Qt::PlainText);
  legend->setText(QStringLiteral("金色≈TWAP开仓"));
  legend_row->addWidget(legend);
  hline->addLayout(legend_row);
  hline->addSpacing(8);
  heat_subtitle_ = make_text(heat_section_, "heat-subtitle", 12);
  heat_subtitle_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  hline->addWidget(heat_subtitle_);
  heat_clear_ = make_link(heat_section_, "sm-heat-clear-day", "清除日期");
  // Goes through the panel and not straight to the model, so that the cleared day is also
  // published to the workspace.
  QObject::connect(heat_clear_, &QPushButton::clicked, heat_clear_, [this] { panel_.clear_day(); });
  hline->addWidget(heat_clear_);
  hcol->addLayout(hline);
  heat_ = make_heat_grid(heat_section_, panel_);
  hcol->addWidget(heat_);
  wcol->addWidget(heat_section_);

  auto* coins = new QWidget(wallet_);
  coins->setObjectName(QStringLiteral("sm-coins-section"));
  auto* kcol = column(coins, 12, 8);
  auto* ktitle = section_title(coins, "coins-title");
  show_text(ktitle, "历史开仓币种", Ink{Tone::Muted});
  kcol->addWidget(ktitle);
  cards_box_ = make_flow_box(coins);
  kcol->addWidget(cards_box_);
  wcol->addWidget(coins);

  auto* rounds = new QWidget(wallet_);
  rounds->setObjectName(QStringLiteral("sm-rounds-section"));
  rounds_rows_ = column(rounds, 12, 8);
  auto* rline = new QHBoxLayout();
  rounds_title_ = section_title(rounds, "rounds-title");
  rline->addWidget(rounds_title_, 1);
  rounds_clear_ = make_link(rounds, "sm-overview-clear-round-filter", "显示全部");
  QObject::connect(rounds_clear_, &QPushButton::clicked, rounds_clear_, [this] { panel_.clear_round_filters(); });
  rline->addWidget(rounds_clear_);
  rounds_rows_->addLayout(rline);
  rounds_rows_->addWidget(make_round_header(rounds));
  // A fixed pool of rows, reused for each frame. Rounds beyond kRoundRows have no widget to appear
  // in, so raising the number shown starts with this constant.
  for (std::size_t i = 0; i < kRoundRows; ++i) {
    round_rows_.push_back(make_round_row(rounds, panel_));
    rounds_rows_->addWidget(round_rows_.back());
  }
  rounds_empty_ = plain_label(rounds, "sm-overview-rounds-empty");
  rounds_empty_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  rounds_rows_->addWidget(rounds_empty_);
  wcol->addWidget(rounds);
  wcol->addStretch(1);
  ccol->addWidget(wallet_);
  // Takes up the spare height, so short content stays at the top of the viewport.
  ccol->addStretch(1);

  // Has to come before the background calls below: setWidget switches autoFillBackground on for
  // the content, which would undo an earlier false.
  scroll_->setWidget(content);
  // The panel's own background shows through the scroll area (which fills its viewport and
  // content by default).
  scroll_->viewport()->setAutoFillBackground(false);
  content->setAutoFillBackground(false);
  col->addWidget(scroll_, 1);
}

OverviewWidgets::~OverviewWidgets() = default;

void OverviewWidgets::show(OverviewFrame frame, const OverviewPanelState& state) {
  // Stored first, because the two section functions read frame_ and not a parameter. It also stays
  // available to frame() until the next repaint.
  frame_ = std::move(frame);
  const HeaderView& h = frame_.header;
  // The id selector confines the border to this widget; a bare declaration would be inherited by
  // the texts inside it.
  set_sheet(header_, QStringLiteral("#sm-overview-header{border-bottom:1px solid %1;}").arg(rgba(Ink{Tone::Line})));
  show_text(header_label_, h.label, Ink{Tone::Text});
  show_text(header_address_, h.short_address, Ink{Tone::Muted});
  show_address_section(state);
  show_wallet(state);
}

void OverviewWidgets::show_address_section(const OverviewPanelState& state) {
  const HeaderView& h = frame_.header;
  // The address input exists from the first repaint on, collapsed or not.
  panel_.model().ensure_address_input();
  set_sheet(section_, QStringLiteral("#sm-address-section{border-bottom:1px solid %1;}").arg(rgba(Ink{Tone::Line})));
  show_text(section_title_, h.section_title, Ink{Tone::Muted});
  toggle_->setText(qs(h.toggle));
  set_sheet(toggle_, QStringLiteral("QPushButton{border:none;border-radius:4px;padding:0 8px;background:transparent;"
                                    "font-size:12px;color:%1;}QPushButton:hover{background:%2;color:%3;}")
                         .arg(rgba(Ink{Tone::Muted}), rgba(Ink{Tone::Overlay, 0.10F}), rgba(Ink{Tone::Text})));
  const QString down = QStringLiteral("color:%1;font-size:12px;").arg(rgba(Ink{Tone::Down}));
  // The label is hidden when there is no warning and keeps its old text, which is replaced before
  // it is seen again.
  warning_->setVisible(h.warning.has_value());
  if (h.warning) warning_->setText(qs(*h.warning));
  set_sheet(warning_, down);

  input_block_->setVisible(h.show_list);
  list_->setVisible(h.show_list);
  error_->setVisible(h.error.has_value());
  if (h.error) error_->setText(qs(*h.error));
  set_sheet(error_, down);
  // While collapsed, the inputs and rows keep their old content under hidden parents. The next
  // expanded repaint brings them up to date.
  if (!h.show_list) return;

  // setText moves the cursor to the end, so writing an equal text on each repaint would disturb
  // someone typing in the middle of it.
  if (state.address_input && input_->text().toStdString() != *state.address_input)
    input_->setText(qs(*state.address_input));
  set_sheet(save_, QStringLiteral("QPushButton{border:1px solid %1;border-radius:4px;padding:0 8px;"
                                  "background:transparent;font-size:12px;color:%2;}"
                                  "QPushButton:hover{background:%3;border-color:%4;}")
                       .arg(rgba(Ink{Tone::Line}), rgba(Ink{Tone::Text}), rgba(Ink{Tone::Overlay, 0.10F}),
                            rgba(Ink{Tone::Gold})));
  set_sheet(list_,
            QStringLiteral("#sm-address-list{border:1px solid %1;border-radius:6px;}").arg(rgba(Ink{Tone::Line})));

  // Rows are added when the frame needs more and are kept when it needs fewer. After 5 addresses
  // shrink to 3, the last two widgets stay in the pool, hidden by the loop below.
  while (rows_.size() < frame_.rows.size()) {
    rows_.push_back(make_address_row(list_, panel_));
    list_rows_->addWidget(rows_.back());
  }
  const bool renaming = state.rename_target.has_value();
  if (renaming && state.rename_input && rename_->text().toStdString() != *state.rename_input)
    rename_->setText(qs(*state.rename_input));
  // The one rename input moves to the renaming row.
  if (QWidget* holder = rename_->parentWidget(); holder && holder->layout()) holder->layout()->removeWidget(rename_);
  // Records whether some row took the rename input in this pass, which decides about hiding and
  // focus afterwards.
  bool placed = false;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    auto* w = rows_[i];
    if (i >= frame_.rows.size()) {
      w->hide();
      continue;
    }
    // Both are needed: the frame marks the row, and the model has a text to edit.
    const bool here = frame_.rows[i].renaming && state.rename_input;
    show_address_row(rows_[i], frame_.rows[i], here ? rename_ : nullptr);
    placed = placed || here;
    w->show();
  }
  // The input has been taken out of its holder's layout above, so with no row to take it, it would
  // remain visible at its old position.
  if (!placed) rename_->hide();
  // The counter is compared with the last one handled, so each request takes the focus once. With
  // 2 seen and 3 in the state, the text is selected now, and later repaints at 3 leave the cursor
  // alone. A request that arrives before the row is shown stays pending.
  if (placed && state.rename_focus_requests != rename_focus_seen_) {
    rename_focus_seen_ = state.rename_focus_requests;
    rename_->setFocus(Qt::OtherFocusReason);
    rename_->selectAll();
  }
}

void OverviewWidgets::show_wallet(const OverviewPanelState&) {
  // The placeholder and the wallet content exclude each other, both following the same flag.
  placeholder_->setVisible(!frame_.has_snapshot);
  wallet_->setVisible(frame_.has_snapshot);
  // The hidden wallet widgets keep their previous content, so nothing in them may be read as
  // current until a snapshot arrives.
  if (!frame_.has_snapshot) {
    placeholder_->setText(qs(frame_.status));
    set_sheet(placeholder_, QStringLiteral("color:%1;font-size:14px;").arg(rgba(Ink{Tone::Muted})));
    return;
  }
  show_account_summary(summary_, frame_.summary);

  const QString line = QStringLiteral("border-bottom:1px solid %1;").arg(rgba(Ink{Tone::Line}));
  set_sheet(heat_section_, QStringLiteral("#sm-heat-section{%1}").arg(line));
  show_text(heat_subtitle_, frame_.heat.subtitle, Ink{Tone::Muted});
  heat_clear_->setVisible(frame_.heat.clear_day);
  style_link(heat_clear_);
  // Found by its object name because no member holds it; renaming it in the constructor alone
  // would silently leave it unstyled.
  if (auto* legend = heat_section_->findChild<QLabel*>(QStringLiteral("sm-heat-legend")))
    set_sheet(legend, QStringLiteral("color:%1;font-size:12px;").arg(rgba(Ink{Tone::Muted})));
  show_heat_grid(heat_, frame_.heat);

  while (cards_.size() < frame_.cards.size()) cards_.push_back(make_coin_card(cards_box_, panel_));
  // Cards are pooled like the address rows: those past the end of the frame are hidden, not
  // deleted, and get reused when the list grows again.
  for (std::size_t i = 0; i < cards_.size(); ++i) {
    auto* w = cards_[i];
    if (i < frame_.cards.size()) {
      show_coin_card(cards_[i], frame_.cards[i]);
      w->show();
    } else {
      w->hide();
    }
  }
  // Comes after the loop, when the text and visibility of each card are settled for this frame.
  relayout_flow(cards_box_);

  const RoundsView& r = frame_.rounds;
  show_text(rounds_title_, r.title, Ink{Tone::Muted});
  rounds_clear_->setVisible(r.filter_active);
  style_link(rounds_clear_);
  // Walks the pool and not the frame's list, so surplus rows are hidden and the index never runs
  // past the existing widgets.
  for (std::size_t i = 0; i < round_rows_.size(); ++i) {
    auto* w = round_rows_[i];
    if (i < r.rows.size()) {
      show_round_row(round_rows_[i], r.rows[i], i);
      w->show();
    } else {
      w->hide();
    }
  }
  // The frame decides when the list counts as empty and supplies the wording; here the label just
  // follows it.
  rounds_empty_->setVisible(r.empty.has_value());
  if (r.empty) rounds_empty_->setText(qs(*r.empty));
  set_sheet(rounds_empty_, QStringLiteral("color:%1;font-size:12px;padding:8px 0;").arg(rgba(Ink{Tone::Muted})));
}

}  // namespace quillmarch::smart_money::overview
