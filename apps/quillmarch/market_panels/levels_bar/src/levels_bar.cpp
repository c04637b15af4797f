/*
 * Builds a one-row editor for four threshold texts with an apply and a reset button, and a message
 * line below. The widget only moves strings in and out: the two callbacks given at construction
 * decide what a click does with them. The owner fills the inputs and sets the message, and
 * restyle() rebuilds the captions, colours and message from the current language, palette and
 * stored text_.
 */
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <quillmarch/i18n.hpp>
#include <quillmarch/levels_bar.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/panel_rows.hpp>

namespace quillmarch::levels_bar {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

LevelsBar::LevelsBar(const QString& prefix, std::function<void()> on_apply, std::function<void()> on_reset,
                     QWidget* parent)
    : QWidget(parent) {
  setObjectName(prefix + "-levels");
  // A plain QWidget subclass paints its style sheet background only with this attribute set.
  setAttribute(Qt::WA_StyledBackground, true);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(8, 4, 8, 4);
  col->setSpacing(2);
  auto* row = new QHBoxLayout;
  row->setSpacing(4);
  title_ = new QLabel(this);
  row->addWidget(title_);
  for (int i = 0; i < 4; ++i) {
    auto* in = new QLineEdit(this);
    in->setObjectName(prefix + "-level-" + QString::number(i + 1));
    in->setPlaceholderText("L" + QString::number(i + 1));
    in->setMinimumWidth(0);
    // Ignored drops the line edit's own width hint, so the four equal stretches share whatever
    // width the title and buttons leave.
    in->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    row->addWidget(in, 1);
    inputs_[static_cast<std::size_t>(i)] = in;
  }
  apply_ = new panel_rows::FlatButton(prefix + "-apply", this);
  reset_ = new panel_rows::FlatButton(prefix + "-reset", this);
  connect(apply_, &QPushButton::clicked, this, [f = std::move(on_apply)] {
    if (f) f();
  });
  connect(reset_, &QPushButton::clicked, this, [f = std::move(on_reset)] {
    if (f) f();
  });
  row->addWidget(apply_);
  row->addWidget(reset_);
  col->addLayout(row);
  message_ = new QLabel(this);
  message_->setObjectName(prefix + "-levels-msg");
  message_->setTextFormat(Qt::PlainText);
  message_->setWordWrap(true);
  col->addWidget(message_);
  restyle();
}

void LevelsBar::make_inputs(const trade_tape::Levels& levels) { set_inputs(trade_tape::input_texts(levels)); }

std::array<std::string, 4> LevelsBar::read_inputs() const {
  std::array<std::string, 4> out;
  for (std::size_t i = 0; i < 4; ++i) out[i] = inputs_[i]->text().toStdString();
  return out;
}

void LevelsBar::set_inputs(const std::array<std::string, 4>& texts) {
  for (std::size_t i = 0; i < 4; ++i) inputs_[i]->setText(qs(texts[i]));
}

void LevelsBar::set_message(const std::string& message) {
  // The owner may call this on every repaint; an unchanged message returns before any style work.
  if (message == text_) return;
  text_ = message;
  restyle();
}

void LevelsBar::restyle() {
  // The selector uses the object name, so the name must be set before the first restyle(), and the
  // background and border stay off the child widgets.
  panel_rows::set_sheet(this, QStringLiteral("#%1{background:%2;border-bottom:1px solid %3;}")
                                  .arg(objectName(), panel_rows::neutral(0.05).name(QColor::HexArgb),
                                       palette::line().name(QColor::HexArgb)));
  const QString muted = palette::muted().name(QColor::HexArgb);
  panel_rows::set_text(title_, qs(t("snd_levels")));
  panel_rows::set_sheet(title_, "color:" + muted + ";font-size:12px;");
  static_cast<panel_rows::FlatButton*>(apply_)->set_look(qs(t("snd_apply")), palette::text(), panel_rows::neutral(0.1));
  static_cast<panel_rows::FlatButton*>(reset_)->set_look(qs(t("snd_reset")), palette::text(), panel_rows::neutral(0.1));
  // An empty text_ means there is no message, and the muted hint takes its place; anything else is
  // shown in gold.
  if (text_.empty()) {
    panel_rows::set_text(message_, qs(t("snd_hint")));
    panel_rows::set_sheet(message_, "color:" + muted + ";font-size:12px;");
  } else {
    panel_rows::set_text(message_, qs(text_));
    panel_rows::set_sheet(message_, "color:" + palette::gold().name(QColor::HexArgb) + ";font-size:12px;");
  }
}

}  // namespace quillmarch::levels_bar
