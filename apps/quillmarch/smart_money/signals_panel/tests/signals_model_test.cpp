// The signals panel's own state against a real local watch service (its monitor scripted):
// attachment for the panel's life, the two-answer load with its generations and lost loaders,
// the logo requests and their one listener, the edits' toasts and the market event, and the
// reload that follows the address book.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money/signals_panel.hpp>
#include <testkit/scoped_env.hpp>
#include <testkit/temp_dir.hpp>

namespace sg = quillmarch::smart_money::signals_panel;
namespace ap = quillmarch::smart_money::address_prefs;
namespace lw = quillmarch::smart_money::local_watch;
namespace cw = quillmarch::smart_money::current_wallet_activity_service;
using quillmarch::market_data::MarketKind;
using quillmarch::market_data::MarketRow;
using quillmarch::market_data::RowsResult;

namespace {

// Runs a SignalsModel against a real LocalWatchService on one thread, with the test deciding when
// each asynchronous answer arrives. The model posts its work to Queue and asks FakeSources for its
// lists, which keeps the sender of each request. answer() completes one pair of requests by index
// and then runs the queue, and only then can the effects be checked. Indexes count requests over
// the whole test, across panels and reloads, so an added load shifts the later ones. Monitor
// starts, toasts, market events and repaints are recorded by the fixture's callbacks.
const std::string kSignalA = "0x" + std::string(40, 'a');
const std::string kSignalB = "0x" + std::string(40, 'b');

// The test thread is the UI thread: posted calls wait here until run.
struct Queue {
  // Guards the deque so that a call may also be posted from a thread other than the one in run().
  std::mutex m;
  std::deque<std::function<void()>> calls;
  void post(std::function<void()> fn) {
    std::lock_guard lk(m);
    calls.push_back(std::move(fn));
  }
  // Also runs calls that are posted by the calls it runs, and returns once the queue is empty. A
  // call that keeps posting itself would therefore hang the test.
  void run() {
    for (;;) {
      std::function<void()> fn;
      {
        // The lock covers taking the call and ends before it runs: the call may post again, and
        // locking this non-recursive mutex twice on one thread is undefined.
        std::lock_guard lk(m);
        if (calls.empty()) return;
        fn = std::move(calls.front());
        calls.pop_front();
      }
      fn();
    }
  }
};

// Every request is answered (or dropped) by the test.
struct FakeSources final : sg::SignalsSources {
  // The position in this vector is the request number. Destroying a stored sender unused stands
  // for a loader that ended without an answer.
  std::vector<channel::OneshotSender<sg::BookResult>> books;
  std::vector<channel::OneshotSender<RowsResult>> markets;
  std::vector<std::vector<std::string>> logo_requests;
  std::optional<channel::WatchSender<std::uint64_t>> logos;
  channel::Receiver<sg::BookResult> load_book() override {
    auto [tx, rx] = channel::oneshot<sg::BookResult>();
    books.push_back(std::move(tx));
    // The explicit move is needed because a structured binding is not moved implicitly on return.
    return std::move(rx);
  }
  channel::Receiver<RowsResult> fetch_markets() override {
    auto [tx, rx] = channel::oneshot<RowsResult>();
    markets.push_back(std::move(tx));
    return std::move(rx);
  }
  std::optional<channel::WatchReceiver<std::uint64_t>> request_logos(const std::vector<std::string>& icons) override {
    logo_requests.push_back(icons);
    // Created on the first request and shared by later ones, so one send reaches each subscriber.
    // After a test resets it, the next request makes a new channel.
    if (!logos) logos = channel::watch<std::uint64_t>(0).first;
    return logos->subscribe();
  }
};

// Provider and decimals are fixed here; the market event checked further down expects exactly
// "vorn" and 4.
MarketRow row(std::string name, double volume) {
  MarketRow r;
  r.name = std::move(name);
  r.provider = "vorn";
  r.day_volume = volume;
  r.sz_decimals = 4;
  r.kind = MarketKind::Perp;
  return r;
}

RowsResult rows(std::vector<MarketRow> list) { return RowsResult(std::move(list)); }

// Labels come from the two characters after "0x", so kSignalA is named "n-aa".
ap::AddressBook book(std::vector<std::string> addresses) {
  ap::AddressBook b;
  for (auto& a : addresses) b.addresses.push_back(ap::SmartAddress::make(a, "n-" + a.substr(2, 2)));
  return b;
}

struct Fixture : ::testing::Test {
  testkit::TempDir home{"qm-signals-model"};
  testkit::ScopedEnv local{"LOCALAPPDATA", home.path().c_str()};
  // ui and monitors are declared before service, so they outlive the fixture's hold on it; the
  // service's callbacks write to both.
  Queue ui;
  std::vector<lw::MonitorInputs> monitors;
  std::shared_ptr<lw::LocalWatchService> service;
  std::shared_ptr<FakeSources> sources = std::make_shared<FakeSources>();
  std::vector<std::string> toasts;
  std::vector<quillmarch::market_sel::MarketSel> selected;
  int repaints = 0;

  void SetUp() override {
    // The service checks watched wallets against the book it read.
    auto saved = ap::save_to(ap::AddressPaths::current(), book({kSignalA, kSignalB}).addresses, kSignalA);
    ASSERT_TRUE(saved) << saved.error();
    // Delayed calls go into the same queue with the delay dropped, so the next run() executes them
    // without waiting.
    lw::UiHost host{[this](std::function<void()> fn) { ui.post(std::move(fn)); },
                    [this](std::chrono::milliseconds, std::function<void()> fn) { ui.post(std::move(fn)); }};
    // Keeps the inputs of each start instead of connecting, so the size of monitors is the number
    // of starts.
    service = lw::LocalWatchService::create(host, std::make_shared<cw::CurrentWalletActivityService>(),
                                            [this](lw::MonitorInputs in) { monitors.push_back(std::move(in)); });
    service->announcer = [](const cw::Announcement&) {};
  }
  // Every panel made in one test shares the service and the sources, so their requests end up in
  // the same lists.
  std::shared_ptr<sg::SignalsModel> make() {
    sg::SignalsHost host;
    host.post = [this](std::function<void()> fn) { ui.post(std::move(fn)); };
    host.repaint = [this] { ++repaints; };
    host.warn = [this](const std::string& t) { toasts.push_back(t); };
    host.market_selected = [this](const quillmarch::market_sel::MarketSel& m) { selected.push_back(m); };
    return sg::SignalsModel::create(service, sources, std::move(host));
  }
  // Both answers are sent before the queue runs. Sending consumes the sender, so an index can be
  // answered once, and at() throws for a request that was not made. The send result is ignored
  // because the panel may be gone by then.
  void answer(std::size_t i, sg::BookResult b, RowsResult m) {
    (void)std::move(sources->books.at(i)).send(std::move(b));
    (void)std::move(sources->markets.at(i)).send(std::move(m));
    ui.run();
  }
};

TEST_F(Fixture, AttachedForItsLifeAndLoadsBothListsOnce) {
  auto panel = make();
  EXPECT_EQ(service->attached_panels, 1u);
  EXPECT_TRUE(panel->state().loading);
  EXPECT_EQ(panel->mcp_runtime_state().phase, vorn_mcp::ui_control::UiRuntimePhase::Loading);
  // Creating the model already starts one load of each list.
  ASSERT_EQ(sources->books.size(), 1u);
  ASSERT_EQ(sources->markets.size(), 1u);

  // ETH is given first, but BTC has the larger volume, 9 against 5, and must lead the built list.
  answer(0, book({kSignalA, kSignalB}), rows({row("ETH", 5), row("BTC", 9)}));
  EXPECT_FALSE(panel->state().loading);
  ASSERT_TRUE(panel->state().sources) << panel->state().load_error.value_or("");
  ASSERT_EQ(panel->state().sources->markets.size(), 2u);
  EXPECT_EQ(panel->state().sources->markets.front().id, "BTC");
  EXPECT_EQ(panel->state().sources->candidates.size(), 2u);
  // Each icon is asked for once; one listener repaints when logos arrive.
  ASSERT_EQ(sources->logo_requests.size(), 1u);
  EXPECT_EQ(sources->logo_requests[0], (std::vector<std::string>{"BTC", "ETH"}));
  EXPECT_TRUE(panel->has_logo_listener());
  // The difference is checked, so repaints caused by the load do not count.
  const int before = repaints;
  sources->logos->send(1);
  ui.run();
  EXPECT_EQ(repaints, before + 1);

  panel->refresh();
  // Of the three icons only SOL is new and gets requested. The candidates drop from two to one, as
  // a load replaces the lists rather than merging them.
  answer(1, book({kSignalA}), rows({row("ETH", 5), row("BTC", 9), row("SOL", 1)}));
  ASSERT_EQ(sources->logo_requests.size(), 2u);
  EXPECT_EQ(sources->logo_requests[1], (std::vector<std::string>{"SOL"}));
  EXPECT_EQ(panel->state().sources->candidates.size(), 1u);

  // The logo service ending ends the listener; a later request may start a new one.
  sources->logos.reset();
  ui.run();
  EXPECT_FALSE(panel->has_logo_listener());

  // Dropping this one reference must destroy the model and detach it, so neither the service nor a
  // waiting call may own the model.
  panel.reset();
  EXPECT_EQ(service->attached_panels, 0u);
}

TEST_F(Fixture, OnlyTheNewestLoadIsAppliedAndFailuresKeepTheLists) {
  auto panel = make();
  answer(0, book({kSignalA}), rows({row("BTC", 1)}));
  ASSERT_TRUE(panel->state().sources);

  // A second load while one runs: the first's late answer is dropped, loading stays on.
  panel->start_sources_load();
  panel->start_sources_load();
  answer(1, book({kSignalA, kSignalB}), rows({row("ETH", 1)}));
  EXPECT_TRUE(panel->state().loading);
  EXPECT_EQ(panel->state().sources->markets.front().id, "BTC");
  answer(2, sg::BookResult(std::unexpected(std::string("坏的地址簿"))),
         RowsResult(std::unexpected(std::string("网络错误"))));
  EXPECT_FALSE(panel->state().loading);
  EXPECT_EQ(panel->state().load_error, "坏的地址簿") << "the book's error wins";
  EXPECT_EQ(panel->state().sources->markets.front().id, "BTC") << "a failed load keeps the old lists";
  // The load error reaches the strip and the runtime record even though it comes from the panel
  // and not from the service.
  EXPECT_EQ(panel->status_strip().strip_kind, 3);
  EXPECT_EQ(panel->mcp_runtime_state().status, "坏的地址簿");

  // Loaders that end without answering.
  struct Case {
    bool book_answers;
    const char* text;
  };
  // In the first case both loaders end silently and the book's text is reported; in the second the
  // book answers, so the market loader's text shows.
  for (const Case c :
       {Case{false, "聪明钱概览地址簿读取任务意外结束"}, Case{true, "Hyperliquid 市场读取任务意外结束"}}) {
    panel->start_sources_load();
    const auto i = sources->books.size() - 1;
    if (c.book_answers) (void)std::move(sources->books[i]).send(book({kSignalA}));
    // Assigning an empty sender destroys the stored one, which closes the channel. If the book has
    // answered, that sender is already spent.
    sources->books[i] = {};
    sources->markets[i] = {};
    ui.run();
    EXPECT_EQ(panel->state().load_error, c.text);
  }
  // A good load clears the error.
  panel->start_sources_load();
  answer(sources->books.size() - 1, book({kSignalB}), rows({row("SOL", 1)}));
  EXPECT_FALSE(panel->state().load_error);
  EXPECT_EQ(panel->state().sources->candidates.front().address, kSignalB);
}

TEST_F(Fixture, ReleasedPanelIgnoresItsLoadAndAChangedBookReloads) {
  auto panel = make();
  panel.reset();
  EXPECT_EQ(service->attached_panels, 0u);
  answer(0, book({kSignalA}), rows({row("BTC", 1)}));  // nothing to apply it to

  auto second = make();
  // Index 1, because request 0 belonged to the released panel.
  answer(1, book({kSignalA}), rows({row("BTC", 1)}));
  second->before_paint();
  EXPECT_EQ(sources->books.size(), 2u) << "same book revision: no reload";
  // No wallet is ticked here, so the change of the book alone has to trigger the reload.
  service->revalidate_address_book(book({kSignalB}));  // A left the book
  second->before_paint();
  ASSERT_EQ(sources->books.size(), 3u);
  EXPECT_TRUE(second->state().loading);
  // Painting repeats while the reload is unanswered, so the new revision must count as handled
  // from the start of the load; otherwise each paint would start another.
  second->before_paint();
  EXPECT_EQ(sources->books.size(), 3u);
}

TEST_F(Fixture, EditsGoThroughTheServiceAndFailuresToast) {
  auto panel = make();
  answer(0, book({kSignalA, kSignalB}), rows({row("BTC", 9), row("xyz:SKHX", 2)}));
  const auto btc = panel->state().sources->markets.front();

  // Ticking before a market is chosen fails with the preferences' own text.
  panel->toggle_candidate("", kSignalA);
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(panel->state().error, toasts.back());
  // Switching on with nothing selected is refused, and the service's reason is passed on as a
  // toast.
  panel->toggle_enabled();
  EXPECT_EQ(toasts.back(), "请先选择一个市场并勾选至少一个地址");

  panel->select_market(btc);
  EXPECT_FALSE(panel->state().error);
  // Exactly one event: the two failed edits before it sent none.
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0], (quillmarch::market_sel::MarketSel{"BTC", "vorn", 4, false}));
  EXPECT_EQ(service->prefs.active_market_id, "BTC");

  // Well formed but in neither the saved nor the loaded book, so only the membership check can
  // reject it.
  const std::string stranger = "0x" + std::string(40, 'c');
  panel->toggle_candidate("BTC", stranger);
  EXPECT_EQ(toasts.back(), "该地址不在“聪明钱概览”地址簿中，不能加入提醒");
  panel->toggle_candidate("BTC", kSignalA);
  panel->toggle_candidate("BTC", kSignalB);
  // A successful edit clears the error left by the rejected wallet.
  EXPECT_FALSE(panel->state().error);
  panel->toggle_enabled();
  EXPECT_TRUE(service->prefs.enabled);
  EXPECT_EQ(monitors.size(), 1u) << "attached and enabled: the monitor starts";
  EXPECT_EQ(monitors[0].wallets.size(), 2u);

  // The refresh restarts the running monitor.
  panel->refresh();
  // The restart begins by stopping the old monitor. The recorded one never reports that it ended,
  // so the status is still Stopping here.
  EXPECT_EQ(service->status, lw::LocalWatchStatus::Stopping);

  // The query is trimmed and lowercased when stored, and "skh" then matches "xyz:SKHX" regardless
  // of case.
  panel->set_market_query("  SkH ");
  EXPECT_EQ(panel->market_query(), "skh");
  const auto listed = sg::visible_markets(service->prefs, panel->state().sources, panel->market_query());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].market.id, "BTC") << "the active market whatever the query";
  EXPECT_EQ(listed[1].market.id, "xyz:SKHX");
}

}  // namespace
