// The report host: dataset resolution on the exchange client's runtime, and opening reports.
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json.hpp>

#include <browser_launcher/browser_launcher.hpp>
#include <hl_common/runtime.hpp>
#include <quillmarch/report_host.hpp>
#include <quillmarch/smart_money/fetch_asio.hpp>
#include <quillmarch/smart_money/rows.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::report_host {

namespace bj = boost::json;
using hl_common::Network;
using vorn_mcp::modules::common::ToolFailure;
namespace doc = rep::doc;

namespace {

// One answer from racing sources (a fetch, the call's cancellation, a time limit): the first
// wins and what was kept for the race is let go with it.
template <class T>
class Once : public std::enable_shared_from_this<Once<T>> {
 public:
  using Done = std::move_only_function<void(T)>;
  explicit Once(Done done) : done_(std::move(done)) {}

  // The token's callback holds the race only weakly, so a token that outlives the call does not
  // keep a finished race alive. Cancellation goes through the same finish as an answer, so
  // whichever comes second is ignored.
  static std::shared_ptr<Once> start(Done done, const mcp::CancellationToken& token, std::function<T()> on_cancel) {
    auto once = std::make_shared<Once>(std::move(done));
    auto reg = token.on_cancel([w = std::weak_ptr<Once>(once), on_cancel] {
      if (auto o = w.lock()) o->finish(on_cancel());
    });
    std::lock_guard g(once->m_);
    once->reg_ = std::move(reg);
    return once;
  }

  // Moves the callback and the kept objects out under the lock, then releases them and calls the
  // callback without it. A callback that comes back into this object would otherwise wait on a
  // mutex its own thread holds. A second call returns at finished_ and its value is dropped.
  void finish(T value) {
    Done done;
    std::vector<std::shared_ptr<void>> keeps;
    {
      std::lock_guard g(m_);
      if (finished_) return;
      finished_ = true;
      done = std::move(done_);
      keeps.swap(keeps_);
    }
    keeps.clear();
    done(std::move(value));
  }
  // Once the race is over nothing is stored, since no later finish would clear it; the argument is
  // released when the call returns. This covers a cancellation that arrives between start and
  // keep.
  void keep(std::shared_ptr<void> k) {
    std::unique_lock g(m_);
    if (finished_) return;
    keeps_.push_back(std::move(k));
  }

 private:
  std::mutex m_;
  bool finished_ = false;
  Done done_;
  std::vector<std::shared_ptr<void>> keeps_;
  mcp::CancellationToken::Registration reg_;
};

using RowsOutcome = std::expected<rep::Rows, ToolFailure>;
using FillsOutcome = std::expected<std::vector<Fill>, ToolFailure>;

ToolFailure upstream(std::string message) {
  return ToolFailure{"UPSTREAM_ERROR", std::move(message), true, std::nullopt};
}

ToolFailure bad_address() { return ToolFailure::invalid_argument("address 必须是 0x 开头的 40 位十六进制地址"); }

// Puts a receiver behind a shared pointer so that the race and the code waiting on it can both own
// it while a receive is pending.
template <class T>
std::shared_ptr<channel::Receiver<T>> hold(channel::Receiver<T> rx) {
  return std::make_shared<channel::Receiver<T>>(std::move(rx));
}

// The parameters are taken by value because the coroutine can outlive the call that started it, so
// its frame must own them. The error is reduced to its display text, which report_fills wraps as
// an upstream failure.
boost::asio::awaitable<void> fetch_fills_task(std::string address, std::uint32_t days, StopFlag stop, FillsDone done) {
  auto call = smart_money::fetch_report_fills(Network::Mainnet, std::move(address), days, std::move(stop));
  auto got = co_await std::move(call);
  if (got) {
    done(std::move(*got));
  } else {
    done(std::unexpected(got.error().display()));
  }
}

void browser_open(const Sources& sources, const std::optional<std::string>& browser, const std::filesystem::path& path,
                  rep::OpenDone done) {
  auto opened = sources.open_browser(browser, file_url(path));
  if (!opened) return done(std::unexpected(ToolFailure{"OPEN_FAILED", std::move(opened.error()), false, std::nullopt}));
  done(rep::ReportOpenedIn::Browser);
}

// Waits for the first account message that carries states; error messages are passed over.
struct PositionsWait : std::enable_shared_from_this<PositionsWait> {
  std::shared_ptr<channel::Receiver<account_data::AccountUpdate>> rx;
  std::shared_ptr<Once<RowsOutcome>> once;

  // Each handler owns the object through self, so the wait lives as long as a receive is pending.
  // An update without states starts another receive, so reading stops only at the first states or
  // at the end of the stream.
  void next() {
    rx->async_recv([self = shared_from_this()](std::optional<account_data::AccountUpdate> got) {
      // An empty optional means the stream ended before any states came. That is a failure,
      // because an empty row list would look like an account without positions.
      if (!got) return self->once->finish(std::unexpected(upstream("全 DEX 持仓数据流意外关闭")));
      if (!got->states) return self->next();
      rep::Rows rows;
      for (const auto& p : account_data::map_positions(*got->states)) rows.push_back(position_row(p));
      self->once->finish(std::move(rows));
    });
  }
};

}  // namespace

Sources Sources::live() {
  Sources s;
  s.fetch_perps = [](Network n) { return market_data::fetch_perps(n); };
  s.fetch_history = [](Network n, std::string coin, std::string interval, std::int64_t end_ms) {
    return kline_data::fetch_history(n, std::move(coin), std::move(interval), end_ms);
  };
  s.stream_account = [](Network n, std::string address) { return account_data::stream_account(n, std::move(address)); };
  // Starts the fetch on the shared runtime and returns without waiting for its result; done is
  // called later by the coroutine.
  s.fetch_fills = [](std::string address, std::uint32_t days, StopFlag stop, FillsDone done) {
    boost::asio::co_spawn(hl_common::runtime::io(),
                          fetch_fills_task(std::move(address), days, std::move(stop), std::move(done)),
                          boost::asio::detached);
  };
  s.open_browser = [](const std::optional<std::string>& browser, const std::string& url) {
    return quillmarch::browser::open(browser, url);
  };
  s.now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  return s;
}

QuillmarchReportHost::QuillmarchReportHost(std::optional<std::string> browser, Sources sources,
                                           channel::Sender<OpenRequest> requests,
                                           std::shared_ptr<std::atomic<bool>> ready)
    : browser_(std::move(browser)),
      sources_(std::make_shared<const Sources>(std::move(sources))),
      requests_(std::move(requests)),
      ready_(std::move(ready)) {}

// The host gets the sending end of the queue and the caller the receiving end, and both share one
// flag. It starts false, so reports go to the browser until the receiving side sets it.
std::pair<std::shared_ptr<QuillmarchReportHost>, OpenReceiver> QuillmarchReportHost::channel(
    std::optional<std::string> browser, Sources sources) {
  auto [tx, rx] = channel::bounded<OpenRequest>(kOpenQueue);
  auto ready = std::make_shared<std::atomic<bool>>(false);
  auto host = std::make_shared<QuillmarchReportHost>(std::move(browser), std::move(sources), std::move(tx), ready);
  return {std::move(host), OpenReceiver{std::move(rx), std::move(ready)}};
}

std::optional<rep::MetricValue> QuillmarchReportHost::metric(std::string_view id, const rep::Datasets& datasets) const {
  return report_host::metric(id, datasets);
}

std::expected<std::filesystem::path, std::string> QuillmarchReportHost::report_dir() const {
  return report_host::report_dir();
}

// Has one branch per kind of handle. The answer can come before this returns, as for a bad
// address, or later from a handler. Handlers own what they need and do not capture this, so they
// do not depend on the host still existing.
void QuillmarchReportHost::resolve(doc::DatasetHandle handle, mcp::CancellationToken token, rep::ResolveDone done) {
  const auto sources = sources_;
  if (auto* perps = std::get_if<doc::Perps>(&handle)) {
    auto once =
        Once<RowsOutcome>::start(std::move(done), token, [] { return std::unexpected(ToolFailure::cancelled()); });
    auto rx = hold(sources->fetch_perps(Network::Mainnet));
    once->keep(rx);
    rx->async_recv([once, limit = perps->limit](std::optional<market_data::RowsResult> got) {
      if (!got) return once->finish(std::unexpected(upstream("行情请求被取消")));
      if (!*got) return once->finish(std::unexpected(upstream(got->error())));
      once->finish(perps_rows(**got, limit));
    });
    return;
  }
  if (auto* candles = std::get_if<doc::Candles>(&handle)) {
    const std::int64_t end = sources->now_ms();
    std::int64_t start = 0;
    // The day count is widened to 64 bits before the multiplication, so a large one does not
    // overflow. With now at day 10 and days 7, start is 3 * 86,400,000 = 259,200,000; with days 30
    // the difference is negative and start becomes 0.
    if (candles->days) start = std::max<std::int64_t>(0, end - static_cast<std::int64_t>(*candles->days) * 86'400'000);
    auto once =
        Once<RowsOutcome>::start(std::move(done), token, [] { return std::unexpected(ToolFailure::cancelled()); });
    auto rx = hold(sources->fetch_history(Network::Mainnet, candles->coin, candles->interval.value_or("1h"), end));
    once->keep(rx);
    rx->async_recv([once, start, coin = candles->coin](std::optional<kline_data::BarsResult> got) {
      if (!got) return once->finish(std::unexpected(upstream("K 线请求被取消")));
      if (!*got) return once->finish(std::unexpected(upstream(got->error())));
      rep::Rows rows;
      // The source is told only the end of the window, so the start is applied here. A bar that
      // opens exactly at start is kept.
      for (const auto& b : **got)
        if (b.open_time_ms >= start) rows.push_back(candle_row(b, coin));
      once->finish(std::move(rows));
    });
    return;
  }
  // These kinds are refused before any source is called, and marked as not retryable because
  // asking again gives the same answer.
  if (std::holds_alternative<doc::Funding>(handle) || std::holds_alternative<doc::Panel>(handle)) {
    const std::string kind = std::holds_alternative<doc::Funding>(handle) ? "funding" : "panel";
    return done(std::unexpected(
        ToolFailure{"UNSUPPORTED", "数据句柄 \"" + kind + "\" 在当前版本还没有接上", false, std::nullopt}));
  }
  if (auto* positions = std::get_if<doc::Positions>(&handle))
    return report_positions(positions->address, token, std::move(done));
  if (auto* fills = std::get_if<doc::Fills>(&handle)) {
    return report_fills(fills->address, fills->coin, fills->days, token,
                        [done = std::move(done)](FillsOutcome got) mutable {
                          if (!got) return done(std::unexpected(std::move(got.error())));
                          rep::Rows rows;
                          rows.reserve(got->size());
                          for (const auto& f : *got) rows.push_back(fill_row(f));
                          done(std::move(rows));
                        });
  }
  // The last kind left. std::get throws std::bad_variant_access for any other alternative, so a
  // kind added to the handle needs its own branch above this line.
  const auto& agg = std::get<doc::FillsAgg>(handle);
  report_fills(agg.address, agg.coin, agg.days, token, [done = std::move(done), by = agg.by](FillsOutcome got) mutable {
    if (!got) return done(std::unexpected(std::move(got.error())));
    done(aggregate_fills(*got, by));
  });
}

// Serves both the plain fills and the aggregates. The address is trimmed and checked before the
// race starts, so a bad one is answered on the spot and does not reach the source.
void QuillmarchReportHost::report_fills(std::string address, std::optional<std::string> coin,
                                        std::optional<std::uint32_t> days, mcp::CancellationToken token,
                                        std::move_only_function<void(FillsOutcome)> done) const {
  const std::string trimmed(unicode_text::trim(address));
  if (!smart_money::data::is_valid_address(trimmed)) return done(std::unexpected(bad_address()));
  // Shared with the fetch. Cancelling raises the flag and answers the caller at once; if the fetch
  // still reports later, finish ignores it.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto once = Once<FillsOutcome>::start(std::move(done), token, [stop] {
    stop->store(true);
    return std::unexpected(ToolFailure::cancelled());
  });
  sources_->fetch_fills(trimmed, days.value_or(120), stop,
                        [once, coin = std::move(coin)](std::expected<std::vector<Fill>, std::string> got) mutable {
                          if (!got) return once->finish(std::unexpected(upstream(std::move(got.error()))));
                          once->finish(filter_coin(std::move(*got), coin));
                        });
}

void QuillmarchReportHost::report_positions(std::string address, mcp::CancellationToken token,
                                            rep::ResolveDone done) const {
  const std::string trimmed(unicode_text::trim(address));
  if (!account_data::valid_address(trimmed)) return done(std::unexpected(bad_address()));
  auto once =
      Once<RowsOutcome>::start(std::move(done), token, [] { return std::unexpected(ToolFailure::cancelled()); });
  auto wait = std::make_shared<PositionsWait>();
  wait->rx = hold(sources_->stream_account(Network::Mainnet, trimmed));
  wait->once = once;
  once->keep(wait->rx);
  // The timer keeps itself until it fires or is let go; it holds the race only weakly.
  auto timer = std::make_shared<boost::asio::steady_timer>(hl_common::runtime::io(), sources_->positions_wait);
  timer->async_wait([timer, weak = std::weak_ptr<Once<RowsOutcome>>(once)](const boost::system::error_code& ec) {
    // An error code means the wait was cancelled, not that the time ran out. If the race was
    // answered earlier, the weak pointer is empty or finish ignores the call.
    if (ec) return;
    if (auto o = weak.lock()) o->finish(std::unexpected(ToolFailure::upstream_timeout("positions")));
  });
  // Started last, when the receiver, the race and the time limit are all in place, because an
  // update may already be waiting in the channel.
  wait->next();
}

void QuillmarchReportHost::open_report(std::filesystem::path path, rep::OpenDone done) {
  const std::string name = path.filename().string();
  // The acquire load pairs with a release store on the receiving side, so what was written before
  // the flag was set is visible here. A null flag counts as not ready.
  const bool ready = ready_ && ready_->load(std::memory_order_acquire);
  if (name.empty() || !ready) return browser_open(*sources_, browser_, path, std::move(done));
  auto [tx, rx] = channel::oneshot<bool>();
  // try_send does not wait, so a full or closed queue leads to the browser instead of blocking the
  // caller. done has not been moved yet and can still be passed on.
  if (requests_.try_send(OpenRequest{name, std::move(tx)}) != channel::TrySend::Sent)
    return browser_open(*sources_, browser_, path, std::move(done));
  auto reply = hold(std::move(rx));
  // The handler owns the receiver and copies of the sources, browser and path, so the reply may
  // arrive after this call has returned. A reply of false, or a sender dropped without a reply,
  // leads to the browser. The request carried only the file name, so the full path is kept here.
  reply->async_recv(
      [reply, sources = sources_, browser = browser_, path, done = std::move(done)](std::optional<bool> shown) mutable {
        if (shown && *shown) return done(rep::ReportOpenedIn::InApp);
        browser_open(*sources, browser, path, std::move(done));
      });
}

}  // namespace quillmarch::report_host
