/*
 * Lets a test drive the chart panel without a real clock, network, disk or script engine. FakeHost
 * holds the time and the queued frames, FakeFeeds the subscriptions and history requests,
 * FakeStores the saved data in memory, and FakeScripts a scripted indicator that uses up the
 * host's time. Timers, subscriptions and requests are owned by the handle given to the caller,
 * while the fakes keep weak references, so dropping a handle ends its work as a test can observe.
 * Nothing happens by itself: a test calls advance, run_frame, deliver or a recorded sink, then
 * looks at the logs and counters.
 */
#pragma once
// Test doubles of the chart panel's host and sources: timers fire as the test advances time.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <quillmarch/kline_panel.hpp>

namespace kline_panel_testing {

using quillmarch::kline_panel::ChartHost;
using quillmarch::kline_panel::HistorySource;
using quillmarch::kline_panel::TaskHandle;

class FakeHost : public ChartHost {
 public:
  std::vector<std::function<void()>> frames;
  int repaints = 0;
  // The two clocks start apart but move by the same amounts, so code that mixes them up shows
  // wildly wrong times.
  std::int64_t wall = 1'700'000'000'000;
  std::int64_t mono = 1'000'000;

  void request_next_frame(std::function<void()> fn) override { frames.push_back(std::move(fn)); }
  void repaint() override { ++repaints; }
  std::int64_t wall_ms() override { return wall; }
  std::int64_t monotonic_ms() override { return mono; }

  TaskHandle start_timer(std::int64_t period_ms, std::function<void()> fn) override {
    // The first firing comes one full period after the start, not at once.
    auto t = std::make_shared<Timer>(Timer{period_ms, mono + period_ms, std::move(fn)});
    timers_.push_back(t);
    return t;
  }

  void run_frame() {
    // The queue is taken out before it runs, so a frame requested by a callback waits for the next
    // run_frame instead of extending this one.
    auto pending = std::move(frames);
    frames.clear();
    for (auto& f : pending) f();
  }

  // Moves both clocks forward, firing every live timer whose time comes, in time order.
  void advance(std::int64_t ms) {
    // With a timer of period 100 just started, advancing by 250 fires it at 100 and 200 and then
    // leaves the clock at 250.
    const std::int64_t target = mono + ms;
    for (;;) {
      std::shared_ptr<Timer> next;
      // On equal due times the timer started first wins, since only a strictly earlier one
      // replaces it.
      for (const auto& w : timers_)
        if (auto t = w.lock(); t && t->due <= target && (!next || t->due < next->due)) next = t;
      if (!next) break;
      // Both clocks are set to the due time before the callback, so it reads the moment it was due
      // and not the end of the whole advance.
      wall += next->due - mono;
      mono = next->due;
      // Moved on before the callback runs. The period must be positive: with 0 a live timer would
      // stay due and the loop would not end.
      next->due += next->period;
      // The local shared pointer keeps the timer alive through the call, so a callback may drop
      // its own handle.
      next->fn();
    }
    wall += target - mono;
    mono = target;
  }

  std::size_t live_timers() const {
    std::size_t n = 0;
    for (const auto& w : timers_) n += !w.expired();
    return n;
  }

 private:
  struct Timer {
    std::int64_t period;
    std::int64_t due;
    std::function<void()> fn;
  };
  // Expired entries stay in the list; advance and live_timers pass over them.
  std::vector<std::weak_ptr<Timer>> timers_;
};

// Records every subscription; a test pushes messages through the recorded sinks. A dropped
// handle marks its subscription cancelled, and the fake then refuses to deliver on it.
class FakeFeeds : public quillmarch::kline_panel::ChartFeeds {
 public:
  template <class Sink>
  struct Sub {
    std::string coin, interval;
    Sink sink;
    // Weak, so that the subscription is live exactly as long as someone holds the handle returned
    // for it.
    std::weak_ptr<void> handle;
    bool live() const { return !handle.expired(); }
  };
  struct Request {
    std::string coin, interval;
    std::int64_t end_ms;
    std::function<void(quillmarch::kline_panel::HistoryResult)> done;
    std::weak_ptr<void> handle;
  };
  // Requests are appended and stay after delivery, so an index keeps meaning the same request.
  std::vector<Request> requests;
  std::vector<Sub<CandleSink>> candle_subs;
  std::vector<Sub<BookSink>> book_subs;
  std::vector<Sub<TradesSink>> trades_subs;
  std::vector<Sub<CtxSink>> ctx_subs;
  std::vector<Sub<std::function<void()>>> registry_subs;
  std::vector<Sub<PositionsSink>> position_subs;
  std::vector<Sub<OrdersSink>> order_subs;
  // Every start in order: "registry_feed", "candles BTC 15m", "book BTC", "registry_watch", ...
  std::vector<std::string> log;
  std::map<std::string, double> marks;
  std::map<std::string, std::string> names;
  std::optional<std::string> address;

  TaskHandle fetch_history(std::string_view coin, std::string_view interval, std::int64_t end_ms,
                           std::function<void(quillmarch::kline_panel::HistoryResult)> done) override {
    // The number has no meaning; the allocation only serves as a token whose lifetime can be
    // watched.
    auto handle = std::make_shared<int>(0);
    requests.push_back({std::string(coin), std::string(interval), end_ms, std::move(done), handle});
    return handle;
  }
  // Delivers request i's result unless its handle was dropped; false when it was.
  bool deliver(std::size_t i, quillmarch::kline_panel::HistoryResult result) {
    // An index that was never requested throws, while a dropped handle only returns false.
    if (requests.at(i).handle.expired()) return false;
    requests[i].done(std::move(result));
    return true;
  }

  TaskHandle candles(std::string_view coin, std::string_view interval, CandleSink sink) override {
    log.push_back("candles " + std::string(coin) + " " + std::string(interval));
    return add(candle_subs, coin, interval, std::move(sink));
  }
  // Kinds without an interval record an empty one.
  TaskHandle book(std::string_view coin, BookSink sink) override {
    log.push_back("book " + std::string(coin));
    return add(book_subs, coin, "", std::move(sink));
  }
  TaskHandle trades(std::string_view coin, TradesSink sink) override {
    log.push_back("trades " + std::string(coin));
    return add(trades_subs, coin, "", std::move(sink));
  }
  TaskHandle asset_ctx(std::string_view coin, CtxSink sink) override {
    log.push_back("ctx " + std::string(coin));
    return add(ctx_subs, coin, "", std::move(sink));
  }
  void ensure_registry_feed() override { log.push_back("registry_feed"); }
  TaskHandle registry_watch(std::function<void()> changed) override {
    log.push_back("registry_watch");
    return add(registry_subs, "", "", std::move(changed));
  }
  std::optional<double> mark_price(std::string_view coin) override {
    auto it = marks.find(std::string(coin));
    return it == marks.end() ? std::nullopt : std::optional<double>(it->second);
  }
  std::optional<std::string> display_name(std::string_view coin) override {
    auto it = names.find(std::string(coin));
    return it == names.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::optional<std::string> wallet_address() override { return address; }
  // The wallet address is recorded in the coin field of the subscription.
  TaskHandle wallet_positions(std::string_view a, PositionsSink sink) override {
    log.push_back("positions " + std::string(a));
    return add(position_subs, a, "", std::move(sink));
  }
  TaskHandle wallet_orders(std::string_view a, OrdersSink sink) override {
    log.push_back("orders " + std::string(a));
    return add(order_subs, a, "", std::move(sink));
  }

  // The newest live subscription of a kind; throws when there is none.
  template <class Sink>
  static const Sub<Sink>& live(const std::vector<Sub<Sink>>& subs) {
    // Searched from the back because a resubscription is appended behind the one it replaces. The
    // reference returned is good only until the next subscription of that kind, which may
    // reallocate the list.
    for (auto it = subs.rbegin(); it != subs.rend(); ++it)
      if (it->live()) return *it;
    throw std::runtime_error("no live subscription");
  }
  template <class Sink>
  static std::size_t live_count(const std::vector<Sub<Sink>>& subs) {
    std::size_t n = 0;
    for (const auto& s : subs) n += s.live();
    return n;
  }

 private:
  template <class Sink>
  static TaskHandle add(std::vector<Sub<Sink>>& subs, std::string_view coin, std::string_view interval, Sink sink) {
    auto handle = std::make_shared<int>(0);
    subs.push_back({std::string(coin), std::string(interval), std::move(sink), handle});
    return handle;
  }
};

// Records the loads and saves of the stores, with what each save was handed; loads give the
// stores a test put in `files` (empty ones otherwise), as the real files would.
class FakeStores : public quillmarch::kline_panel::ChartStores {
 public:
  std::vector<std::string> log;  // "load cvd BTC", "save tape BTC", ...
  std::map<std::string, quillmarch::kline_cvd::CvdStore> cvd_files;
  std::map<std::string, quillmarch::chart_tape::TapeStore> tape_files;
  std::map<std::string, quillmarch::chart_book::LiquidityStore> liq_files;
  std::map<std::string, quillmarch::kline_oi::OiStore> oi_files;
  std::map<std::string, std::vector<quillmarch::kline_draw::Drawing>> drawings;

  // Returns a copy stamped with the start of the current minute: at 125000 the cutoff is 120000.
  // The tape store is stamped likewise, the other two are not.
  quillmarch::kline_cvd::CvdStore load_cvd(std::string_view coin, std::int64_t now_ms) override {
    log.push_back("load cvd " + std::string(coin));
    auto s = get(cvd_files, coin);
    s.cutoff_minute = now_ms / 60'000 * 60'000;
    return s;
  }
  quillmarch::chart_tape::TapeStore load_tape(std::string_view coin, std::int64_t now_ms) override {
    log.push_back("load tape " + std::string(coin));
    auto s = get(tape_files, coin);
    s.cutoff_minute = now_ms / 60'000 * 60'000;
    return s;
  }
  quillmarch::chart_book::LiquidityStore load_liquidity(std::string_view coin) override {
    log.push_back("load liq " + std::string(coin));
    return get(liq_files, coin);
  }
  quillmarch::kline_oi::OiStore load_oi(std::string_view coin) override {
    log.push_back("load oi " + std::string(coin));
    return get(oi_files, coin);
  }
  // Keeps a copy for the coin, so a later load returns what was saved last.
  void save_cvd(std::string_view coin, quillmarch::kline_cvd::CvdStore& s) override {
    log.push_back("save cvd " + std::string(coin));
    cvd_files[std::string(coin)] = s;
  }
  void save_tape(std::string_view coin, const quillmarch::chart_tape::TapeStore& s) override {
    log.push_back("save tape " + std::string(coin));
    tape_files[std::string(coin)] = s;
  }
  void save_liquidity(std::string_view coin, const quillmarch::chart_book::LiquidityStore& s) override {
    log.push_back("save liq " + std::string(coin));
    liq_files[std::string(coin)] = s;
  }
  void save_oi(std::string_view coin, quillmarch::kline_oi::OiStore& s) override {
    log.push_back("save oi " + std::string(coin));
    oi_files[std::string(coin)] = s;
  }
  // Unlike the other loads this one leaves no log entry, so counting log lines cannot show it.
  std::vector<quillmarch::kline_draw::Drawing> load_drawings(std::string_view coin) override {
    auto it = drawings.find(std::string(coin));
    return it == drawings.end() ? std::vector<quillmarch::kline_draw::Drawing>{} : it->second;
  }

  void save_drawings(std::string_view coin, const std::vector<quillmarch::kline_draw::Drawing>& list) override {
    log.push_back("save drawings " + std::string(coin));
    // Saving an empty list removes the coin's entry, so a test can check for a deletion by looking
    // the coin up.
    if (list.empty())
      drawings.erase(std::string(coin));
    else
      drawings[std::string(coin)] = list;
  }

  // Counts whole entries, not prefixes: "save cvd BTC" does not count "save cvd BTC2".
  std::size_t count(std::string_view entry) const {
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), entry));
  }

 private:
  template <class M>
  static typename M::mapped_type get(const M& files, std::string_view coin) {
    // Hands out a copy or an empty store, so changes to a loaded store reach the map only through
    // a save.
    auto it = files.find(std::string(coin));
    return it == files.end() ? typename M::mapped_type{} : it->second;
  }
};

// The indicator script with scripted run times (each run moves the host's clocks on by its
// duration) and a scripted result; records every run and status.
class FakeScripts : public quillmarch::kline_panel::IndicatorScripts {
 public:
  // Keeps a reference, so the host must outlive the scripts.
  explicit FakeScripts(FakeHost& host) : host_(host) {}
  bool on = true;
  std::uint64_t gen = 1;
  std::string src = "plot(close)";
  std::int64_t duration_ms = 10;
  std::optional<std::string> error;
  std::vector<std::string> logs;
  int runs = 0;
  std::vector<quillmarch::kline_panel::ScriptRunStatus> statuses;

  bool enabled() override { return on; }
  std::uint64_t generation() override { return gen; }
  std::string source() override { return src; }
  void set_status(quillmarch::kline_panel::ScriptRunStatus status) override { statuses.push_back(std::move(status)); }
  std::expected<quillmarch::kline_panel::ScriptOutput, std::string> run(
      std::string_view source, const quillmarch::kline_panel::ScriptColumns& columns) override {
    ++runs;
    // Moves the clocks directly, without firing timers; one that falls due meanwhile fires at the
    // next advance.
    host_.mono += duration_ms;
    host_.wall += duration_ms;
    // Tested after the run was counted and its time spent, so a failing script costs as much as a
    // working one.
    if (error) return std::unexpected(*error);
    // The plot is named after the source text and repeats the close column, so a test can tell
    // which source and which candles a result came from.
    quillmarch::indicator_script::Plot plot{std::string(source), {}, 0};
    for (const double c : columns.close) plot.values.push_back(c);
    return quillmarch::kline_panel::ScriptOutput{{std::move(plot)}, logs};
  }

 private:
  FakeHost& host_;
};

}  // namespace kline_panel_testing
