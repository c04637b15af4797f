#pragma once
// The funding panel's model: every perpetual with open interest or a funding rate, ranked in one
// of four orders and cut to 60 rows, and the funding history of the linked market over the last
// 72 hours. A Qt panel owns one and paints from it; the model reaches the outside only through
// the injected host and source. It shows hourly and annualised rates side by side in its own
// formats, whatever the application's funding display mode.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <hl_common/types/funding.hpp>
#include <quillmarch/funding_data.hpp>
#include <quillmarch/market_data.hpp>
#include <quillmarch/orderbook_data.hpp>

namespace quillmarch::funding_panel {

using funding_data::FundingRow;
using market_data::MarketRows;
using orderbook_data::MarketSel;
using TaskHandle = std::shared_ptr<void>;

inline constexpr std::size_t kMaxRows = 60;
inline constexpr std::int64_t kHistoryWindowMs = 259'200'000;  // 72 hours

enum class FundingLoad : std::uint8_t { Loading = 0, Loaded = 1, Failed = 2 };
enum class FundingSort : std::uint8_t { RateDesc = 0, RateAsc = 1, AbsRate = 2, OpenInterest = 3 };

class FundingHost {
 public:
  virtual ~FundingHost() = default;
  virtual void repaint() = 0;
  // Milliseconds since the Unix epoch; negative before it.
  virtual std::int64_t wall_ms() = 0;
};

using HistoryReply = std::expected<std::vector<hl_common::types::FundingHistoryEntry>, std::string>;

// What the panel asks of the market data. Results arrive on the UI thread unless the handle was
// dropped first.
class FundingSource {
 public:
  virtual ~FundingSource() = default;
  virtual TaskHandle markets(std::function<void(market_data::RowsResult)> done) = 0;
  // Every wake-up hands all context batches waiting at that moment.
  virtual TaskHandle contexts(std::function<void(std::vector<market_data::AllDexsResult>)> sink) = 0;
  // The coin's history from start_ms; the answer carries the coin it was asked for.
  virtual TaskHandle history(const std::string& coin, std::uint64_t start_ms,
                             std::function<void(std::string coin, HistoryReply)> done) = 0;
  virtual void invalidate_universe() = 0;
  virtual std::string display_name(const std::string& coin) = 0;
};

// The main network through the market data and the funding-history request, results posted to
// the UI thread through `post`.
std::shared_ptr<FundingSource> live_source(std::function<void(std::function<void()>)> post);

class FundingPanel : public std::enable_shared_from_this<FundingPanel> {
 public:
  // "BTC", then the market list, the contexts and the history are requested.
  static std::shared_ptr<FundingPanel> create(std::shared_ptr<FundingHost> host, std::shared_ptr<FundingSource> source);

  void set_market(const MarketSel& sel);
  void refresh();
  void sort_step();
  // The status text again in the current interface language.
  void retranslate();

  // ---- what the view reads --------------------------------------------------------------
  const std::vector<FundingRow>& rows() const { return rows_; }
  const std::string& coin() const { return coin_; }
  const std::vector<std::pair<std::uint64_t, double>>& history() const { return history_; }
  const std::string& status() const { return status_; }
  FundingLoad load() const { return load_; }
  FundingSort sort() const { return sort_; }
  const MarketRows& markets() const { return markets_; }

 private:
  FundingPanel(std::shared_ptr<FundingHost> host, std::shared_ptr<FundingSource> source);
  void bootstrap();
  void load_history();
  void rebuild();
  void refresh_status();

  std::shared_ptr<FundingHost> host_;
  std::shared_ptr<FundingSource> source_;
  MarketRows markets_;
  std::vector<FundingRow> rows_;
  std::string coin_ = "BTC";
  std::vector<std::pair<std::uint64_t, double>> history_;
  std::string status_;
  std::string last_error_;
  bool status_loading_ = true;  // the connecting text is shown, not yet a recomputed status
  TaskHandle perps_task_;
  TaskHandle ctx_task_;
  TaskHandle history_task_;
  FundingLoad load_ = FundingLoad::Loading;
  FundingSort sort_ = FundingSort::RateDesc;
};

// The catalogue key of a sort's label.
const char* sort_label_key(FundingSort sort);
// +0.0100% (hourly rate × 100, four decimals) and +87.6% (× 24 × 365 × 100, one decimal).
std::string rate_text(double funding);
std::string apr_text(double funding);
// The caption's right side: ±(largest |rate| × 100, four decimals)%; empty without history.
std::string caption_max(const std::vector<std::pair<std::uint64_t, double>>& history);

// One bar of the history strip: its height (0 for a zero rate) and whether it sits in the upper
// half (negative rates).
struct Bar {
  double height = 0;
  bool upper = false;
  double rate = 0;
};
std::vector<Bar> history_bars(const std::vector<std::pair<std::uint64_t, double>>& history);

}  // namespace quillmarch::funding_panel
