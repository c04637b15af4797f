#pragma once
// The tick/volume bar panel as a workspace panel: a header with the coin, the kind chip
// (object name "nontime-kind"), the bar count and the count of unrecorded stretches; a message
// in place of the canvas when there is nothing to chart; else the bar canvas ("nontime-canvas")
// and the recording horizon under it; and the status strip, always shown.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <quillmarch/nontime_panel.hpp>
#include <quillmarch/panel.hpp>

class QLabel;

namespace quillmarch::panel_rows {
class FlatButton;
}

namespace quillmarch::nontime_panel {

// What a panel reads from: the live sources, the recorder's list and the wall clock unless
// replaced.
struct ViewDeps {
  std::shared_ptr<RecordSource> records;
  std::shared_ptr<TradeSource> trades;
  std::function<bool(const std::string&)> enrolled;
  std::function<std::int64_t()> now_ms;
};

class NonTimePanelView : public workspace::Panel {
 public:
  explicit NonTimePanelView(ViewDeps deps, QWidget* parent = nullptr);
  ~NonTimePanelView() override;

  void deliver_market(const workspace::MarketSel& sel) override;
  void redraw_texts() override { sync(); }

  NonTimePanel& model() const { return *model_; }
  // A dropped market symbol's bytes: a payload switches the market; other bytes do nothing.
  bool drop_symbol(std::string_view bytes);
  // Brings the header, the message or canvas, the footer and the status strip in line.
  void sync();
  panel_rows::FlatButton* kind_chip() const { return kind_; }
  QLabel* count() const { return count_; }
  QLabel* gaps() const { return gaps_; }
  QLabel* message() const { return message_; }
  QWidget* canvas() const { return canvas_; }
  QLabel* footer() const { return footer_; }

 private:
  std::shared_ptr<NonTimePanel> model_;
  std::optional<std::pair<std::string, std::uint8_t>> shown_status_;
  QLabel* coin_ = nullptr;
  panel_rows::FlatButton* kind_ = nullptr;
  QLabel* count_ = nullptr;
  QLabel* gaps_ = nullptr;
  QLabel* message_ = nullptr;
  QWidget* canvas_ = nullptr;
  QLabel* footer_ = nullptr;
};

// The live sources, the depth recorder's list and the system clock.
ViewDeps live_deps();

// Installs the panel as the panel of PanelKind::NonTime, fed from depth.db and the main
// network.
void install();

}  // namespace quillmarch::nontime_panel
