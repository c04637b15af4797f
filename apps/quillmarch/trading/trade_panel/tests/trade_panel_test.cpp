/*
 * Drives the trade panel with its host and dependencies replaced by hand-operated doubles, so
 * clicks, answers and time move when a test moves them. The panel's calls into its dependencies
 * land in the fixture, which records the arguments and keeps the sending half of each answer
 * channel. A test then sends or drops that sender and drains the host's posted work before it
 * looks at the panel. Timers run on a separate path: they fire while the test advances the host's
 * clock. The dependencies read the fixture's fields at call time, so a test can change the
 * account, builder, browsers or ceremony snapshot under a living panel.
 */
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <keychain/keychain.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/trade_panel.hpp>
#include <quillmarch/wallet.hpp>

namespace {

namespace tp = quillmarch::trade_panel;
namespace oe = quillmarch::order_exec;
namespace af = quillmarch::approval_flow;
using quillmarch::account_data::OpenOrdersUpdate;
using tp::OpenOrder;

constexpr std::string_view kPanelKey = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
constexpr std::string_view kAccount = "0x1111111111111111111111111111111111111111";
constexpr std::string_view kOther = "0x3333333333333333333333333333333333333333";

// Timers on a clock the test moves; posted work runs when the test says so.
struct ManualHost : tp::TradeHost {
  // A periodic timer lives as long as the handle given to its owner; a one-shot has no handle and
  // leaves the list when it fires.
  struct Timer {
    std::int64_t due = 0;
    std::int64_t period = 0;  // 0: once
    std::function<void()> fn;
    // Empty for one-shots, and an empty weak_ptr counts as expired, so the sweep in advance() has
    // to test the period as well or it would discard them unfired.
    std::weak_ptr<int> alive;
  };
  // Milliseconds since the test began. It moves in advance() alone, so posted work takes no time.
  std::int64_t now = 0;
  std::vector<Timer> timers;
  // Guards posted and nothing else: timers, toasts and the counters are unlocked and belong to the
  // test's thread.
  std::mutex m;
  std::deque<std::function<void()>> posted;
  std::vector<std::pair<tp::ToastTone, std::string>> toasts;
  std::vector<std::string> copies;
  int repaints = 0;
  int key_clears = 0;

  void repaint() override { ++repaints; }
  void post(std::function<void()> fn) override {
    std::lock_guard g(m);
    posted.push_back(std::move(fn));
  }
  // The list keeps a weak reference, so the returned handle is the one thing that holds the timer
  // alive. Dropping it stops the timer without a call to the host.
  tp::TaskHandle start_timer(std::int64_t period_ms, std::function<void()> fn) override {
    auto handle = std::make_shared<int>();
    timers.push_back({now + period_ms, period_ms, std::move(fn), handle});
    return handle;
  }
  // Nothing is returned to cancel by, so a callback scheduled here still fires after the state it
  // was meant for has changed.
  void run_after(std::int64_t delay_ms, std::function<void()> fn) override {
    timers.push_back({now + delay_ms, 0, std::move(fn), {}});
  }
  void toast(tp::ToastTone tone, std::string text) override { toasts.emplace_back(tone, std::move(text)); }
  void copy_text(const std::string& text) override { copies.push_back(text); }
  void clear_key_input() override { ++key_clears; }

  // Runs work in the order it was posted until none is left, including work posted by the
  // functions it runs.
  void run_posted() {
    for (;;) {
      std::function<void()> fn;
      {
        // The lock covers taking the function out, not running it: a function that posts again
        // would otherwise lock the same non-recursive mutex and hang.
        std::lock_guard g(m);
        if (posted.empty()) return;
        fn = std::move(posted.front());
        posted.pop_front();
      }
      fn();
    }
  }
  // Fires what falls due on the way, in order of due time. With a 1000 ms timer started at 0,
  // advance(999) runs nothing, a further advance(1) fires it at 1000 and sets it to 2000, and
  // advance(5000) then fires it five times, at 2000 to 6000.
  void advance(std::int64_t ms) {
    const std::int64_t target = now + ms;
    for (;;) {
      // Repeated on each pass, because a callback may have dropped the handle of a timer that is
      // still due before the target.
      std::erase_if(timers, [](const Timer& t) { return t.period != 0 && t.alive.expired(); });
      auto next =
          std::min_element(timers.begin(), timers.end(), [](const Timer& a, const Timer& b) { return a.due < b.due; });
      if (next == timers.end() || next->due > target) break;
      // Set before the callback runs, so a timer started inside it counts from this timer's due
      // time and not from the target.
      now = next->due;
      // A copy, because the callback may add timers and reallocate the vector, and because a
      // one-shot's entry is erased before the call. For the same reason the iterator is not
      // touched after fn().
      auto fn = next->fn;
      if (next->period == 0)
        timers.erase(next);
      else
        next->due += next->period;
      fn();
    }
    now = target;
  }
  std::string last_toast() const { return toasts.empty() ? std::string() : toasts.back().second; }
};

// Stands in for the approval ceremony. Starting and dismissing change the snapshot as well as
// being recorded; cancelling is only counted, so the stage stays as the test left it.
struct FakeApproval {
  af::Snapshot snap{std::nullopt, af::stage::Idle{}, 0};
  std::vector<std::pair<std::optional<std::string>, bool>> starts;
  int dismissals = 0;
  int cancels = 0;
};

// Each dependency captures this, so the fixture has to outlive any use of the panel's callbacks.
// Calls and their answer channels are stored in step: place_tx[i] answers placed[i], and
// cancel_tx[i] answers cancels[i].
class TradePanelModel : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected texts below are the Chinese ones, so the locale is fixed before a panel can
    // produce any.
    quillmarch::set_locale("zh-CN");
    deps.wallet = &wallet;
    deps.approval_snapshot = [this] { return approval.snap; };
    deps.start_approval = [this](std::optional<std::string> b, bool s) {
      approval.starts.emplace_back(std::move(b), s);
      // The generation is raised along with the stage, since that number is what the panel is
      // later checked against. The link in the snapshot is left alone here, while dismissing
      // clears it.
      approval.snap.generation += 1;
      approval.snap.stage = af::stage::Starting{};
    };
    deps.dismiss_approval = [this] {
      ++approval.dismissals;
      // The new generation is computed from the old snapshot before the assignment replaces it, so
      // it goes on rising and never falls back to 0.
      approval.snap = {std::nullopt, af::stage::Idle{}, approval.snap.generation + 1};
    };
    deps.cancel_approval = [this] { ++approval.cancels; };
    deps.place = [this](quillmarch::order_gate::OrderDraft d) {
      placed.push_back(d);
      auto [tx, rx] = channel::oneshot<oe::PlaceResult>();
      // The order stays in flight for as long as this sender is kept. Sending resolves it;
      // destroying the sender unsent plays the part of a task that died.
      place_tx.push_back(std::move(tx));
      // A structured binding is not moved implicitly on return, hence the explicit move.
      return std::move(rx);
    };
    deps.cancel = [this](std::string coin, std::uint64_t oid) {
      cancels.emplace_back(coin, oid);
      auto [tx, rx] = channel::oneshot<oe::CancelResult>();
      cancel_tx.push_back(std::move(tx));
      return std::move(rx);
    };
    deps.known_builder_approval = [this] { return known; };
    deps.refresh_builder_approval = [this] { ++refreshes; };
    deps.account_address = [this] { return account; };
    deps.open_orders = [this](std::string address) {
      feed_addresses.push_back(address);
      auto [tx, rx] = channel::unbounded<OpenOrdersUpdate>();
      // Replaces the sender of any earlier feed, so a test can reach only the stream opened last.
      feed = std::move(tx);
      return std::move(rx);
    };
    deps.builder_address = [this] { return builder; };
    deps.approval_browser = [this] { return browser; };
    deps.set_approval_browser = [this](std::optional<std::string> b) { browser = std::move(b); };
    deps.installed_browsers = [this] { return browsers; };
  }

  // Goes straight to the wallet, so a panel that already exists does not learn of the key until
  // its poll. A failed assertion here leaves this helper only; the calling test runs on.
  void import_key() {
    std::string k(kPanelKey);
    ASSERT_TRUE(wallet.import_key(k));
  }
  // The feed is opened during creation, so a test that wants one must set account before calling
  // this.
  std::shared_ptr<tp::TradePanel> make() {
    auto p = tp::TradePanel::create(host, deps);
    p->set_inputs_created();
    return p;
  }
  // A ticket the gate admits: BTC, 65000 × 0.001 (65 USD).
  std::shared_ptr<tp::TradePanel> armed_ready() {
    // The ticket is filled in but not yet clicked: the confirmation window is still closed, and
    // the first submit() opens it.
    import_key();
    auto p = make();
    p->set_market("BTC");
    // The blanks are deliberate: the draft that reaches the executor is expected to hold "65000"
    // without them.
    p->set_px_text(" 65000 ");
    p->set_sz_text("0.001");
    return p;
  }

  std::shared_ptr<ManualHost> host = std::make_shared<ManualHost>();
  // Declared before the wallet built on it, so it is also destroyed after it.
  keychain::MemoryKeychain keys;
  quillmarch::wallet::Wallet wallet{keys};
  FakeApproval approval;
  tp::Deps deps;
  std::vector<quillmarch::order_gate::OrderDraft> placed;
  std::vector<channel::OneshotSender<oe::PlaceResult>> place_tx;
  std::vector<std::pair<std::string, std::uint64_t>> cancels;
  std::vector<channel::OneshotSender<oe::CancelResult>> cancel_tx;
  // Three states: no answer yet (empty), refused (false) and approved (true).
  std::optional<bool> known;
  int refreshes = 0;
  std::optional<std::string> account;
  std::vector<std::string> feed_addresses;
  channel::Sender<OpenOrdersUpdate> feed;
  std::optional<std::string> builder;
  std::optional<std::string> browser;
  std::vector<std::string> browsers;
};

// The dash covers unreadable text, a zero or negative product, and overflow: 1e200 × 1e200 is past
// the largest double, about 1.8e308, and becomes infinity. Blanks around a number and a leading
// plus are accepted.
TEST(TradePanelNotional, TwoDecimalsOnlyForAPositiveFiniteProduct) {
  struct Case {
    const char* px;
    const char* sz;
    const char* want;
  } cases[] = {
      {"65000", "0.01", "650.00"},
      {" 100 ", "0.5", "50.00"},
      {"+2", "1.005", "2.01"},
      {"abc", "1", "—"},
      {"100", "", "—"},
      {"0", "1", "—"},
      {"-5", "1", "—"},
      {"1e200", "1e200", "—"},
      {"nan", "1", "—"},
      {"1", "inf", "—"},
  };
  for (const auto& c : cases) EXPECT_EQ(tp::notional_number(c.px, c.sz), c.want) << c.px << " × " << c.sz;
}

TEST_F(TradePanelModel, CreationAsksForTheBuilderAnswerAndStartsTheFeedOfTheAccount) {
  account = std::string(kAccount);
  auto p = make();
  EXPECT_EQ(refreshes, 1);
  ASSERT_EQ(feed_addresses.size(), 1u);
  EXPECT_EQ(feed_addresses[0], kAccount);
  EXPECT_EQ(p->status(), "连接中…");
  EXPECT_EQ(p->status_kind(), tp::StatusKind::Neutral);

  OpenOrder a{"BTC", "65000", 11, "B", "0.01", 1};
  feed.send(OpenOrdersUpdate{std::string(kOther), std::vector<OpenOrder>{a}});  // another address: dropped
  host->run_posted();
  EXPECT_TRUE(p->orders().empty());
  // The same order twice gives two rows: the panel shows the list as the feed sent it, without
  // merging equal ids.
  feed.send(OpenOrdersUpdate{std::string(kAccount), std::vector<OpenOrder>{a, a}});
  host->run_posted();
  EXPECT_EQ(p->orders().size(), 2u);
  EXPECT_EQ(p->status(), "实时");
  EXPECT_EQ(p->status_kind(), tp::StatusKind::Ok);
  // An error keeps the last good list.
  feed.send(OpenOrdersUpdate{std::string(kAccount), std::unexpected(std::string("WebSocket closed"))});
  host->run_posted();
  EXPECT_EQ(p->orders().size(), 2u);
  EXPECT_EQ(p->status(), "账户拉取失败：WebSocket closed");
  EXPECT_EQ(p->status_kind(), tp::StatusKind::Error);
  EXPECT_TRUE(host->toasts.empty());

  // Without an account: no feed, blank status, no orders; the old feed's channel is closed.
  account.reset();
  p->refresh();
  EXPECT_FALSE(p->feed_running());
  EXPECT_TRUE(p->orders().empty());
  EXPECT_EQ(p->status(), "");
  EXPECT_TRUE(feed.is_closed());
}

TEST_F(TradePanelModel, TwoClicksSendOneOrderAndAThirdWhileSendingDoesNothing) {
  auto p = armed_ready();
  // Both switches are set before the first click, because changing either one while the window is
  // open would close it.
  p->toggle_reduce_only();
  p->cycle_tif();
  p->submit();
  EXPECT_TRUE(p->confirm_armed());
  EXPECT_EQ(p->confirm_seq(), 1u);
  EXPECT_EQ(p->submit_label(), "再点一次确认");
  EXPECT_DOUBLE_EQ(p->submit_opacity(), 0.85);
  EXPECT_TRUE(placed.empty());
  // Typing keeps the window armed; the second click sends what the inputs hold now.
  p->set_sz_text("0.002");
  EXPECT_TRUE(p->confirm_armed());
  p->submit();
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].coin, "BTC");
  EXPECT_EQ(placed[0].px, "65000");
  EXPECT_EQ(placed[0].sz, "0.002");
  EXPECT_TRUE(placed[0].is_buy);
  EXPECT_TRUE(placed[0].reduce_only);
  EXPECT_EQ(placed[0].tif, quillmarch::order_gate::Tif::Alo);
  EXPECT_TRUE(p->sending());
  EXPECT_FALSE(p->confirm_armed());
  EXPECT_EQ(p->status(), "发送中…");
  EXPECT_EQ(p->submit_label(), "发送中…");
  EXPECT_DOUBLE_EQ(p->submit_opacity(), 0.5);
  // place_tx[0] has not been answered yet, so the order is still in flight and these two clicks
  // must neither send nor arm.
  p->submit();
  p->submit();
  EXPECT_EQ(placed.size(), 1u);

  std::move(place_tx[0]).send(oe::OrderOutcome{oe::OrderOutcome::Resting{7}});
  host->run_posted();
  EXPECT_FALSE(p->sending());
  EXPECT_EQ(p->status(), "已挂单 #7");
  EXPECT_EQ(p->status_kind(), tp::StatusKind::Ok);
  ASSERT_EQ(host->toasts.size(), 1u);
  EXPECT_EQ(host->toasts[0].first, tp::ToastTone::Success);
  EXPECT_EQ(host->toasts[0].second, "已挂单 #7");
}

TEST_F(TradePanelModel, TheConfirmationWindowBelongsToOneClick) {
  auto p = armed_ready();
  // A second click after 3.5 s only arms again.
  p->submit();
  host->advance(3'500);
  EXPECT_FALSE(p->confirm_armed());
  p->submit();
  EXPECT_TRUE(p->confirm_armed());
  EXPECT_TRUE(placed.empty());
  // The sequence counts openings of the window, so it reaches 2 although no order has been sent.
  EXPECT_EQ(p->confirm_seq(), 2u);

  // Click at 0, side change at 1 s, click at 2 s: the first timer (3 s) leaves the new window,
  // which closes at 5 s.
  host->advance(3'000);
  ASSERT_FALSE(p->confirm_armed());
  p->submit();
  host->advance(1'000);
  p->select_side(false);
  EXPECT_FALSE(p->confirm_armed());
  host->advance(1'000);
  p->submit();
  EXPECT_TRUE(p->confirm_armed());
  // On the host's clock the first click was at 6500, the side change at 7500 and the new click at
  // 8500. This step ends at 9600, past the first click's 9500; the next ends at 11400, and the
  // last at 11500, exactly 3 s after the new click.
  host->advance(1'100);  // past the first click's 3 s
  EXPECT_TRUE(p->confirm_armed());
  host->advance(1'800);
  EXPECT_TRUE(p->confirm_armed());
  host->advance(100);  // 3 s after the new click
  EXPECT_FALSE(p->confirm_armed());
  EXPECT_TRUE(placed.empty());
}

TEST_F(TradePanelModel, EveryTicketEditDisarmsButTheSameCoinDoesNot) {
  auto p = armed_ready();
  // Choosing the side that is already selected counts as an edit too: the ticket starts on buy,
  // and "buy" must still close the window.
  const std::vector<std::pair<const char*, std::function<void()>>> edits = {
      {"buy", [&] { p->select_side(true); }},
      {"sell", [&] { p->select_side(false); }},
      {"reduce", [&] { p->toggle_reduce_only(); }},
      {"tif", [&] { p->cycle_tif(); }},
      {"other coin", [&] { p->set_market(p->market() == std::optional<std::string>("BTC") ? "ETH" : "BTC"); }},
  };
  for (const auto& [name, edit] : edits) {
    // This click arms only because the previous edit closed the window. Had it stayed open, the
    // click would have sent an order instead.
    p->submit();
    ASSERT_TRUE(p->confirm_armed()) << name;
    edit();
    EXPECT_FALSE(p->confirm_armed()) << name;
  }
  p->submit();
  // Taken after the arming click, so the check below sees only what setting the same coin does: no
  // repaint at all.
  const int repaints = host->repaints;
  p->set_market(*p->market());
  EXPECT_TRUE(p->confirm_armed());
  EXPECT_EQ(host->repaints, repaints);
  // The loop stepped the setting once, to Alo; two more steps bring it to Gtc.
  EXPECT_EQ(p->tif_name(), "Alo");
  p->cycle_tif();
  p->cycle_tif();
  EXPECT_EQ(p->tif_name(), "Gtc");
}

TEST_F(TradePanelModel, RefusalsCloseTheWindowAndSendNothing) {
  // No market: the status only.
  import_key();
  auto p = make();
  EXPECT_EQ(p->header_coin(), "先在行情列表选择合约");
  EXPECT_EQ(p->submit_label(), "买入 先在行情列表选择合约");
  p->submit();
  EXPECT_EQ(p->status(), "先在行情列表选择合约");
  EXPECT_EQ(p->status_kind(), tp::StatusKind::Error);
  EXPECT_TRUE(host->toasts.empty());

  // A price edited to garbage before the second click: the gate refuses and disarms.
  p->set_market("BTC");
  p->set_px_text("65000");
  p->set_sz_text("0.001");
  // The first click passes the gate with a good price, so the refusal after the edit shows that
  // the second click is checked afresh.
  p->submit();
  ASSERT_TRUE(p->confirm_armed());
  p->set_px_text("abc");
  p->submit();
  EXPECT_FALSE(p->confirm_armed());
  EXPECT_EQ(p->status_kind(), tp::StatusKind::Error);
  EXPECT_FALSE(p->status().empty());
  EXPECT_EQ(host->last_toast(), p->status());
  EXPECT_EQ(host->toasts.back().first, tp::ToastTone::Warning);

  // The key removed behind the panel's back: the gate reads the wallet, not the panel's copy.
  ASSERT_TRUE(p->agent_address());
  ASSERT_TRUE(wallet.clear());
  // The price is made valid again so that the missing key is the one reason left to refuse.
  p->set_px_text("65000");
  p->submit();
  EXPECT_FALSE(p->confirm_armed());
  EXPECT_EQ(p->status(), quillmarch::order_gate::Reject::message({quillmarch::order_gate::Reject::NoWallet{}}));
  EXPECT_TRUE(placed.empty());
}

// An exchange refusal arrives as an ordinary outcome holding an error, while a failure to send
// arrives as the unexpected side of the result. Both must end as an error status and a warning
// toast.
TEST_F(TradePanelModel, PlacementResultsAndAGoneTask) {
  struct Case {
    std::function<void(channel::OneshotSender<oe::PlaceResult>&)> answer;
    const char* status;
    tp::StatusKind kind;
  } cases[] = {
      {[](auto& tx) {
         std::move(tx).send(oe::OrderOutcome{oe::OrderOutcome::Filled{"0.01", "65000.5"}});
       },
       "已成交 0.01 @ 65000.5", tp::StatusKind::Ok},
      {[](auto& tx) { std::move(tx).send(oe::OrderOutcome{oe::OrderOutcome::Error{"Order has invalid price."}}); },
       "Order has invalid price.", tp::StatusKind::Error},
      {[](auto& tx) {
         std::move(tx).send(std::unexpected(oe::ExecError{"审计库不可用", oe::FailureKind::NotSent}));
       },
       "审计库不可用", tp::StatusKind::Error},
      {[](auto& tx) { auto gone = std::move(tx); }, "执行任务中断", tp::StatusKind::Error},
  };
  auto p = armed_ready();
  for (auto& c : cases) {
    // Each round takes two clicks, one to arm and one to send. The inputs are not filled in again,
    // so a finished order must leave the ticket usable.
    p->submit();
    p->submit();
    ASSERT_TRUE(p->sending()) << c.status;
    c.answer(place_tx.back());
    host->run_posted();
    EXPECT_FALSE(p->sending()) << c.status;
    EXPECT_EQ(p->status(), c.status);
    EXPECT_EQ(p->status_kind(), c.kind);
    EXPECT_EQ(host->last_toast(), c.status);
    EXPECT_EQ(host->toasts.back().first,
              c.kind == tp::StatusKind::Ok ? tp::ToastTone::Success : tp::ToastTone::Warning);
  }
  // Eight clicks, four orders.
  EXPECT_EQ(placed.size(), 4u);
}

TEST_F(TradePanelModel, CancelResultsAndAPanelDroppedBeforeTheAnswer) {
  auto p = make();
  p->cancel("BTC", 42);
  p->cancel("ETH", 43);
  p->cancel("SOL", 44);
  // Three cancels are in flight together; an unanswered one does not hold up those for other
  // orders.
  ASSERT_EQ(cancels.size(), 3u);
  EXPECT_EQ(cancels[1], (std::pair<std::string, std::uint64_t>{"ETH", 43}));
  // A default-constructed result holds the success value.
  std::move(cancel_tx[0]).send(oe::CancelResult{});
  host->run_posted();
  EXPECT_EQ(p->status(), "已撤单");
  EXPECT_EQ(host->last_toast(), "已撤单");
  std::move(cancel_tx[1]).send(std::unexpected(oe::ExecError{"Order was never placed"}));
  host->run_posted();
  EXPECT_EQ(p->status(), "Order was never placed");
  EXPECT_EQ(p->status_kind(), tp::StatusKind::Error);
  { auto gone = std::move(cancel_tx[2]); }
  host->run_posted();
  EXPECT_EQ(p->status(), "执行任务中断");

  // A dropped panel: the answer finds nothing to change.
  p->cancel("BTC", 45);
  // Counted while the cancel is still pending, so a toast from the late answer would show up as a
  // difference.
  const auto toasts = host->toasts.size();
  p.reset();
  std::move(cancel_tx[3]).send(oe::CancelResult{});
  host->run_posted();
  EXPECT_EQ(host->toasts.size(), toasts);
}

// A double click on an order's cancel sends one cancel: while it runs, and after it succeeded
// until the feed drops the row, further clicks on that order send nothing. A failed cancel may
// be tried again; other orders are not held up.
TEST_F(TradePanelModel, RepeatedCancelClicksSendOneCancelPerOrder) {
  account = std::string(kAccount);
  auto p = make();
  const OpenOrder a{"BTC", "65000", 11, "B", "0.01", 1};
  const OpenOrder b{"BTC", "66000", 12, "A", "0.01", 2};
  feed.send(OpenOrdersUpdate{std::string(kAccount), std::vector<OpenOrder>{a, b}});
  host->run_posted();
  ASSERT_EQ(p->orders().size(), 2u);

  p->cancel("BTC", 11);
  p->cancel("BTC", 11);
  p->cancel("BTC", 12);
  // Three clicks, two cancels: the repeat on order 11 was swallowed, and order 12 went out beside
  // it.
  ASSERT_EQ(cancels.size(), 2u);
  EXPECT_EQ(cancels[1].second, 12u);
  std::move(cancel_tx[0]).send(oe::CancelResult{});
  host->run_posted();
  EXPECT_EQ(p->status(), "已撤单");
  p->cancel("BTC", 11);  // the row is still listed: the exchange would refuse a second cancel
  EXPECT_EQ(cancels.size(), 2u);
  EXPECT_EQ(p->status(), "已撤单");

  // A failure releases order 12, so the next click sends again. The sender dropped unsent further
  // down releases it in the same way.
  std::move(cancel_tx[1]).send(std::unexpected(oe::ExecError{"发送失败：timed out"}));
  host->run_posted();
  p->cancel("BTC", 12);
  ASSERT_EQ(cancels.size(), 3u);
  { auto gone = std::move(cancel_tx[2]); }
  host->run_posted();
  EXPECT_EQ(p->status(), "执行任务中断");
  p->cancel("BTC", 12);
  EXPECT_EQ(cancels.size(), 4u);

  // The feed drops the cancelled row; an order of that id listed later can be cancelled.
  feed.send(OpenOrdersUpdate{std::string(kAccount), std::vector<OpenOrder>{b}});
  // The list without order 11 has to be delivered before the one that brings it back, since the
  // row's absence is what makes the id cancellable again.
  host->run_posted();
  feed.send(OpenOrdersUpdate{std::string(kAccount), std::vector<OpenOrder>{a, b}});
  host->run_posted();
  p->cancel("BTC", 11);
  // The five sent, in order: 11, 12, 12, 12 and 11.
  EXPECT_EQ(cancels.size(), 5u);
}

TEST_F(TradePanelModel, ImportRemoveAndTheWalletRow) {
  auto p = make();
  EXPECT_EQ(p->wallet_row(), tp::WalletRow::Prompt);
  p->open_key_row();
  EXPECT_EQ(p->wallet_row(), tp::WalletRow::KeyEntry);

  std::string bad = "0x1234";
  p->import_wallet_key(bad);
  EXPECT_EQ(host->toasts.back().first, tp::ToastTone::Warning);
  EXPECT_TRUE(host->last_toast().starts_with("私钥无效：")) << host->last_toast();
  // A rejected key stays in the input and the row stays open, so the user can correct it.
  EXPECT_EQ(host->key_clears, 0);
  EXPECT_EQ(p->wallet_row(), tp::WalletRow::KeyEntry);

  // A mutable copy, because the panel overwrites the caller's string in place.
  std::string key(kPanelKey);
  p->import_wallet_key(key);
  EXPECT_EQ(key.find_first_not_of('\0'), std::string::npos);  // the pasted text is zeroed
  ASSERT_TRUE(p->agent_address());
  EXPECT_EQ(p->wallet_row(), tp::WalletRow::Address);
  EXPECT_EQ(host->key_clears, 1);
  EXPECT_EQ(host->last_toast(), "钱包已导入 " + quillmarch::account_data::short_address(*p->agent_address()));
  EXPECT_EQ(p->wallet_generation(), wallet.generation());
  // The entry stays open behind the address row. That is why removing the wallet leads back to the
  // key entry and not to the prompt.
  EXPECT_TRUE(p->key_entry_open());

  p->remove_wallet();
  EXPECT_FALSE(p->agent_address());
  EXPECT_EQ(host->last_toast(), "已清除交易钱包");
  EXPECT_EQ(p->wallet_row(), tp::WalletRow::KeyEntry);
  // Looks in the keychain itself, so forgetting the address in the panel alone would not pass.
  EXPECT_FALSE(keys.contains(quillmarch::wallet::kService, quillmarch::wallet::kActive));
}

TEST_F(TradePanelModel, ThePollerPicksUpWalletAndCeremonyChanges) {
  auto p = make();
  ASSERT_FALSE(p->agent_address());
  import_key();  // elsewhere (the approval ceremony's promotion)
  approval.snap.generation = 5;
  const int repaints = host->repaints;
  // One millisecond short of the poll's 1000 ms period: nothing may have been noticed yet.
  host->advance(999);
  EXPECT_FALSE(p->agent_address());
  host->advance(1);
  EXPECT_TRUE(p->agent_address());
  EXPECT_EQ(p->approval_generation(), 5u);
  // One tick found two changes, the wallet's key and the ceremony's generation, and each brought a
  // repaint.
  EXPECT_EQ(host->repaints, repaints + 2);
  host->advance(5'000);
  EXPECT_EQ(host->repaints, repaints + 2);  // nothing changed since
  // The poller ends with the panel.
  p.reset();
  // Dropping the panel releases the timer's handle, but the entry leaves the list only in the
  // sweep inside advance(), so the clock has to be moved before the check.
  host->advance(2'000);
  EXPECT_TRUE(host->timers.empty());
}

TEST_F(TradePanelModel, ApprovalActionsReachTheCeremony) {
  browser = "Brave";
  auto p = make();
  p->start_approval(false);
  p->start_approval(true);
  ASSERT_EQ(approval.starts.size(), 2u);
  EXPECT_EQ(approval.starts[0], (std::pair<std::optional<std::string>, bool>{"Brave", false}));
  EXPECT_TRUE(approval.starts[1].second);
  // The panel takes over the new generation at once, without waiting for the poll.
  EXPECT_EQ(p->approval_generation(), approval.snap.generation);
  p->dismiss_approval();
  EXPECT_EQ(approval.dismissals, 1);
  EXPECT_EQ(p->approval_generation(), approval.snap.generation);
  p->cancel_approval();
  EXPECT_EQ(approval.cancels, 1);
  p->choose_browser(std::nullopt);
  EXPECT_FALSE(browser);
}

// The banner for each stage: accent, lines, buttons (ids and actions).
TEST_F(TradePanelModel, TheBannerFollowsTheStage) {
  using A = tp::BannerAction;
  using R = tp::Role;
  // One row of the table: the ceremony's state and what the dependencies answer, followed by the
  // banner expected from them. agent is passed to the call directly, so no key has to be in the
  // wallet.
  struct Case {
    const char* name;
    af::Stage stage;
    std::optional<std::string> url;
    bool agent;
    std::optional<std::string> builder;
    std::optional<bool> known;
    bool shown;
    R accent;
    std::vector<std::string> lines;
    std::vector<std::pair<std::string, A>> buttons;
  };
  const std::string conn = "0xAbCdEf0000000000000000000000000000001234";
  const std::string conf = std::string(kAccount);
  // While idle, a key decides between the enable box and the fee invitation. The invitation needs
  // a builder and is shown for no answer as well as for a refusal; only an approval hides it.
  // Without a key, a builder turns one signature into two.
  const std::vector<Case> cases = {
      {"idle, no key, no builder",
       af::stage::Idle{},
       {},
       false,
       {},
       {},
       true,
       R::Accent,
       {"启用交易", "在浏览器里连接钱包并签一个免费签名（不上链、不花 gas）"},
       {{"ap-start", A::Start}}},
      {"idle, no key, builder",
       af::stage::Idle{},
       {},
       false,
       "0x2222222222222222222222222222222222222222",
       {},
       true,
       R::Accent,
       {"启用交易", "在浏览器里连接钱包并签两个免费签名（不上链、不花 gas）"},
       {{"ap-start", A::Start}}},
      {"idle, key, builder, no answer",
       af::stage::Idle{},
       {},
       true,
       "0x2222222222222222222222222222222222222222",
       {},
       true,
       R::Muted,
       {"支持 quillmarch：授权 0.01% 返佣（每 $10,000 成交 $1，随时可撤销）"},
       {{"ap-invite", A::Start}}},
      {"idle, key, builder, refused",
       af::stage::Idle{},
       {},
       true,
       "0x2222222222222222222222222222222222222222",
       false,
       true,
       R::Muted,
       {"支持 quillmarch：授权 0.01% 返佣（每 $10,000 成交 $1，随时可撤销）"},
       {{"ap-invite", A::Start}}},
      {"idle, key, builder, approved",
       af::stage::Idle{},
       {},
       true,
       "0x2222222222222222222222222222222222222222",
       true,
       false,
       R::Accent,
       {},
       {}},
      {"idle, key, no builder", af::stage::Idle{}, {}, true, {}, false, false, R::Accent, {}, {}},
      {"waiting without a link",
       af::stage::WaitingWallet{},
       {},
       false,
       {},
       {},
       true,
       R::Accent,
       {"等待你在浏览器里连接钱包…", "钱包会提示这是本机页面（localhost），属正常现象。"},
       {{"ap-cancel", A::Cancel}}},
      {"starting",
       af::stage::Starting{},
       "http://127.0.0.1:1/x/",
       true,
       {},
       {},
       true,
       R::Accent,
       {"正在打开浏览器…", "钱包会提示这是本机页面（localhost），属正常现象。"},
       {{"ap-copy", A::Copy}, {"ap-cancel", A::Cancel}}},
      {"signatures",
       af::stage::WaitingSignature{},
       "http://127.0.0.1:1/x/",
       false,
       {},
       {},
       true,
       R::Accent,
       {"等待钱包中的签名…", "钱包会提示这是本机页面（localhost），属正常现象。"},
       {{"ap-copy", A::Copy}, {"ap-cancel", A::Cancel}}},
      {"submitting",
       af::stage::Submitting{},
       {},
       false,
       {},
       {},
       true,
       R::Accent,
       {"正在提交到 Hyperliquid 并等待链上确认…", "钱包会提示这是本机页面（localhost），属正常现象。"},
       {{"ap-cancel", A::Cancel}}},
      {"confirmed",
       af::stage::Confirmed{},
       {},
       true,
       {},
       {},
       true,
       R::Up,
       {"交易已启用 · 返佣已授权"},
       {{"ap-ok", A::Dismiss}}},
      {"trading only, empty text",
       af::stage::TradingOnly{""},
       {},
       true,
       {},
       {},
       true,
       R::Gold,
       {"交易已启用。返佣未授权——不影响下单。", ""},
       {{"ap-retry-fee", A::Start}, {"ap-to-ok", A::Dismiss}}},
      {"mismatch",
       af::stage::AddressMismatch{conn, conf},
       {},
       false,
       {},
       {},
       true,
       R::Gold,
       {"已连接 0xAbCd…1234，而 quillmarch 配置的交易账户是 0x1111…1111。请在钱包里切换账户，或确认更换。"},
       {{"ap-use-connected", A::UseConnected}, {"ap-mm-no", A::Dismiss}}},
      {"failed",
       af::stage::Failed{"你取消了签名"},
       {},
       false,
       {},
       {},
       true,
       R::Down,
       {"失败：你取消了签名"},
       {{"ap-retry", A::Start}, {"ap-fail-ok", A::Dismiss}}},
  };
  // One panel serves all the cases: each render reads the stage, link, builder and answer anew
  // through the dependencies.
  auto p = make();
  for (const auto& c : cases) {
    approval.snap.stage = c.stage;
    approval.snap.url = c.url;
    builder = c.builder;
    known = c.known;
    const auto b = p->render_approval(c.agent);
    ASSERT_EQ(b.shown, c.shown) << c.name;
    // For a hidden banner the remaining columns are not compared.
    if (!b.shown) continue;
    EXPECT_EQ(b.accent, c.accent) << c.name;
    std::vector<std::string> lines;
    for (const auto& l : b.lines) lines.push_back(l.text);
    EXPECT_EQ(lines, c.lines) << c.name;
    std::vector<std::pair<std::string, A>> buttons;
    for (const auto& x : b.buttons) buttons.emplace_back(x.id, x.action);
    EXPECT_EQ(buttons, c.buttons) << c.name;
    for (const auto& x : b.buttons) {
      if (x.action == A::Copy) {
        EXPECT_EQ(x.link, *c.url) << c.name;
      }
    }
    // The fixture lists no installed browsers here, so no stage may offer a choice of them.
    EXPECT_TRUE(b.chips.empty()) << c.name;
    for (const auto& l : b.lines) EXPECT_EQ(l.text.find(conn), std::string::npos) << "a full address is shown";
  }
}

TEST_F(TradePanelModel, TheBrowserRowNeedsTwoInstalledBrowsers) {
  auto p = make();
  browsers = {"Chrome"};
  EXPECT_TRUE(p->render_approval(false).chips.empty());
  browsers = {"Chrome", "Firefox"};
  auto chips = p->render_approval(false).chips;
  // The system default comes first, followed by the two installed browsers in their listed order.
  ASSERT_EQ(chips.size(), 3u);
  EXPECT_EQ(chips[0].label, "系统默认");
  // No value stands for the system default, which is also what an unset preference selects.
  EXPECT_FALSE(chips[0].value);
  EXPECT_TRUE(chips[0].selected);
  EXPECT_EQ(chips[2].label, "Firefox");
  EXPECT_FALSE(chips[2].selected);
  p->choose_browser("Firefox");
  chips = p->render_approval(false).chips;
  EXPECT_FALSE(chips[0].selected);
  EXPECT_TRUE(chips[2].selected);
  // With a key the idle box is the invitation at most, never the browser row.
  EXPECT_TRUE(p->render_approval(true).chips.empty());
}

TEST_F(TradePanelModel, CopyUsesTheLinkTheBannerWasBuiltWith) {
  auto p = make();
  approval.snap.stage = af::stage::WaitingWallet{};
  approval.snap.url = "http://127.0.0.1:4000/aaaa/";
  const auto banner = p->render_approval(false);
  approval.snap.url = "http://127.0.0.1:5000/bbbb/";  // the ceremony moved on
  const int repaints = host->repaints;
  // Run twice to show that a button can be used again and still gives the link it was built with,
  // not the newer one on port 5000.
  for (int i = 0; i < 2; ++i)
    for (const auto& b : banner.buttons)
      if (b.action == tp::BannerAction::Copy) p->run_banner_action(b);
  EXPECT_EQ(host->copies, (std::vector<std::string>{"http://127.0.0.1:4000/aaaa/", "http://127.0.0.1:4000/aaaa/"}));
  ASSERT_EQ(host->toasts.size(), 2u);
  EXPECT_EQ(host->toasts[1],
            (std::pair<tp::ToastTone, std::string>{tp::ToastTone::Success, "已复制——请到装有钱包的浏览器里打开"}));
  // Copying gives its feedback through the toast alone and leaves the panel undrawn.
  EXPECT_EQ(host->repaints, repaints);
}

}  // namespace
