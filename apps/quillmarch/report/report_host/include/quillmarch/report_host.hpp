#pragma once
// The application's side of the report tools: each dataset handle becomes rows from market
// data, the exchange's account data and the Smart Money fill history; key figures are computed
// from the "fills" dataset; reports go to the report folder and open in the report tab when it
// is up, else in the system's default browser. Rows keep their keys in the order written here:
// those names are what a model's chart descriptions refer to.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <channel/channel.hpp>
#include <hl_common/network.hpp>
#include <hl_common/types/fill.hpp>
#include <quillmarch/account_data.hpp>
#include <quillmarch/kline_data.hpp>
#include <quillmarch/market_data.hpp>
#include <vorn_mcp/report.hpp>

namespace quillmarch::report_host {

namespace rep = vorn_mcp::modules::report;
using hl_common::types::Fill;

// ---- rows ----------------------------------------------------------------------------------

// A fill's day, weekday and hour in the fixed zone UTC+8.
struct Utc8 {
  std::string date;          // "2025-01-06"
  int weekday = 0;           // 0 Monday ... 6 Sunday
  std::string weekday_name;  // "周一" ... "周日"
  int hour = 0;
};
Utc8 utc8_of(std::uint64_t time_ms);

boost::json::object perp_row(const market_data::MarketRow& row);
boost::json::object candle_row(const kline_data::KlineBar& bar, std::string_view coin);
boost::json::object position_row(const account_data::PositionRow& row);
boost::json::object fill_row(const Fill& fill);

// The markets by "volume24", largest first (stable), the first `limit` of them (30 without).
rep::Rows perps_rows(const market_data::MarketRows& markets, std::optional<std::uint32_t> limit);
// The fills of a coin: equal to it, or to the part after the last ":", ASCII case ignored,
// both trimmed; no coin (or a blank one) keeps all.
std::vector<Fill> filter_coin(std::vector<Fill> fills, const std::optional<std::string>& coin);
// One row per group, groups in byte order of their keys (by coin: then by notional, largest
// first).
rep::Rows aggregate_fills(std::span<const Fill> fills, vorn_mcp::modules::report::doc::AggBy by);

// "net_pnl", "win_rate", "fee_total", "trade_count" over the dataset named "fills".
std::optional<rep::MetricValue> metric(std::string_view id, const rep::Datasets& datasets);

// "file:///" and the path, with blanks, double quotes, "#", "%" and "?" escaped and
// backslashes turned round; an absolute path gives exactly three slashes.
std::string file_url(const std::filesystem::path& path);

// "<LOCALAPPDATA>/quillmarch/reports" when that variable is set. Without it, reports (which
// hold account data) go to "reports" in the per-user private folder "quillmarch" of the
// temporary directory: created 0700, owned by this user, never through a link.
[[nodiscard]] std::expected<std::filesystem::path, std::string> report_dir();

// ---- the host ------------------------------------------------------------------------------

// One request to show a report in the report tab; the tab answers whether it shows it.
struct OpenRequest {
  std::string name;  // the file's name, not its path
  channel::OneshotSender<bool> reply;
};

inline constexpr std::size_t kOpenQueue = 8;

// What the report tab takes at start: the queue's receiving end and the host's ready flag.
struct OpenReceiver {
  channel::Receiver<OpenRequest> requests;
  std::shared_ptr<std::atomic<bool>> ready;
};

using StopFlag = std::shared_ptr<std::atomic<bool>>;
using FillsDone = std::move_only_function<void(std::expected<std::vector<Fill>, std::string>)>;

// Where the host's data comes from; `live()` is the application's own.
struct Sources {
  std::function<channel::Receiver<market_data::RowsResult>(hl_common::Network)> fetch_perps;
  std::function<channel::Receiver<kline_data::BarsResult>(hl_common::Network, std::string coin, std::string interval,
                                                          std::int64_t end_ms)>
      fetch_history;
  std::function<channel::Receiver<account_data::AccountUpdate>(hl_common::Network, std::string address)> stream_account;
  // The wallet's fills of the last days (the Smart Money fill history); the error's display text.
  std::function<void(std::string address, std::uint32_t days, StopFlag cancel, FillsDone done)> fetch_fills;
  std::function<std::expected<void, std::string>(const std::optional<std::string>& browser, const std::string& url)>
      open_browser;
  std::function<std::int64_t()> now_ms;
  std::chrono::milliseconds positions_wait{20'000};

  static Sources live();
};

class QuillmarchReportHost final : public rep::ReportProvider {
 public:
  // The host with its open-request queue (8) and ready flag (down), and the queue's other end.
  static std::pair<std::shared_ptr<QuillmarchReportHost>, OpenReceiver> channel(std::optional<std::string> browser,
                                                                                Sources sources = Sources::live());

  void resolve(rep::doc::DatasetHandle handle, mcp::CancellationToken token, rep::ResolveDone done) override;
  std::optional<rep::MetricValue> metric(std::string_view id, const rep::Datasets& datasets) const override;
  std::expected<std::filesystem::path, std::string> report_dir() const override;
  void open_report(std::filesystem::path path, rep::OpenDone done) override;

  QuillmarchReportHost(std::optional<std::string> browser, Sources sources, channel::Sender<OpenRequest> requests,
                       std::shared_ptr<std::atomic<bool>> ready);

 private:
  void report_fills(
      std::string address, std::optional<std::string> coin, std::optional<std::uint32_t> days,
      mcp::CancellationToken token,
      std::move_only_function<void(std::expected<std::vector<Fill>, vorn_mcp::modules::common::ToolFailure>)> done)
      const;
  void report_positions(std::string address, mcp::CancellationToken token, rep::ResolveDone done) const;

  std::optional<std::string> browser_;
  std::shared_ptr<const Sources> sources_;
  channel::Sender<OpenRequest> requests_;
  std::shared_ptr<std::atomic<bool>> ready_;
};

}  // namespace quillmarch::report_host
