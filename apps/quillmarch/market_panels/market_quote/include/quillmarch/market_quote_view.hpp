#pragma once
// The quote card as a workspace panel: a painted card (header, price block, funding box, day
// grid, description) over the card model, with the status strip. Include from UI code only.
#include <memory>

#include <quillmarch/market_quote.hpp>
#include <quillmarch/panel.hpp>

namespace quillmarch::market_quote {

class QuoteView : public workspace::Panel, private QuoteHost {
 public:
  explicit QuoteView(std::unique_ptr<QuoteSources> sources, QWidget* parent = nullptr);
  ~QuoteView() override;

  void refresh() override;
  void deliver_market(const MarketSel& sel) override;
  void redraw_texts() override;

  QuotePanel& model() { return *model_; }
  // The values of the last paint.
  const CardView& shown() const { return shown_; }
  // Flips the application-wide funding mode, stores it and redraws every window through the
  // shell (each panel takes the new mode in redraw_texts).
  void toggle_funding_mode();
  // A dropped market symbol's bytes: selects it in this card only; false (refused) when the
  // bytes are not a market symbol.
  bool drop_payload(std::string_view bytes);

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  void repaint() override;
  TaskHandle start_timer(std::int64_t delay_ms, std::function<void()> fn) override;
  void update_status();

  class Card;
  std::unique_ptr<QuoteSources> sources_;
  std::shared_ptr<QuotePanel> model_;
  Card* card_ = nullptr;
  CardView shown_;
};

std::unique_ptr<QuoteSources> live_sources();
void install_panel();

}  // namespace quillmarch::market_quote
