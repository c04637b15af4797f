#pragma once
// The tier editor's element (UI code only): a row of the "Size tiers" label, four amount inputs,
// an Apply and a Reset button, and below it the last message in gold or the hint in muted.
// The owning panel supplies the handlers and keeps the message; the element only shows them.
// Element ids are object names: <prefix>-apply, <prefix>-reset, <prefix>-level-1 … -4 and
// <prefix>-levels-msg.
#include <array>
#include <functional>
#include <string>
#include <QWidget>

#include <quillmarch/trade_tape.hpp>

class QLineEdit;
class QLabel;
class QPushButton;

namespace quillmarch::levels_bar {

class LevelsBar : public QWidget {
 public:
  LevelsBar(const QString& prefix, std::function<void()> on_apply, std::function<void()> on_reset,
            QWidget* parent = nullptr);

  // Fills the inputs from a set (each amount through fmt_amount), placeholders L1 to L4.
  void make_inputs(const trade_tape::Levels& levels);
  std::array<std::string, 4> read_inputs() const;
  void set_inputs(const std::array<std::string, 4>& texts);
  // An empty message shows the hint.
  void set_message(const std::string& message);
  // Texts and colours of the current language and skin.
  void restyle();

  QLineEdit* input(int i) const { return inputs_[static_cast<std::size_t>(i)]; }

 private:
  std::array<QLineEdit*, 4> inputs_{};
  QLabel* title_ = nullptr;
  QLabel* message_ = nullptr;
  QPushButton* apply_ = nullptr;
  QPushButton* reset_ = nullptr;
  std::string text_;
};

}  // namespace quillmarch::levels_bar
