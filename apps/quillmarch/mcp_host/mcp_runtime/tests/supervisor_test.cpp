/*
 * Checks the supervisor's rules without sockets or real waiting. The first tests take the pure
 * pieces: error text, catalogue check and back-off schedule. The others drive start_attempt and
 * Supervisor through World, whose start function, reuse check and clock are plain fields that a
 * test sets between ticks. Results are read from World's counters and from the process-wide
 * status(), and the tests using World first drain the equally shared retry flag.
 */
#include <gtest/gtest.h>

#include <quillmarch/mcp_runtime.hpp>
#include <quillmarch/mcp_supervisor.hpp>

namespace {

using namespace quillmarch::mcp_runtime;
using namespace std::chrono_literals;

// The limit counts characters of the detail, not the context in front of it. With two-byte
// characters, 240 of them are 480 bytes, so a cut by bytes would give a shorter text.
TEST(McpBoundedError, KeepsTwoHundredFortyCharactersNotBytes) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "é";  // two bytes each
  const std::string out = bounded_error("ctx", text);
  std::string expected = "ctx: ";
  for (int i = 0; i < 240; ++i) expected += "é";
  EXPECT_EQ(out, expected);
  EXPECT_EQ(bounded_error("ctx", "short"), "ctx: short");
}

// Missing tools take precedence: in the first case an alias is offered as well, yet only the
// missing name is reported. An unknown name such as extra_tool is not a reason to refuse.
TEST(McpCatalogCheck, MissingNamesFirstInTableOrderThenSortedAliases) {
  const std::vector<std::string> all(kCanonicalTools.begin(), kCanonicalTools.end());
  EXPECT_EQ(catalog_refusal(all), std::nullopt);

  struct Case {
    std::vector<std::string> drop;
    std::vector<std::string> add;
    std::string refusal;
  };
  const Case cases[] = {
      {{"quillmarch_ui_wait"},
       {"smart_money_ui_ensure_workspace"},
       "embedded Quillmarch MCP providers are missing canonical tools: quillmarch_ui_wait"},
      {{"quillmarch_ui_save_layout", "quillmarch_get_klines"},
       {},
       "embedded Quillmarch MCP providers are missing canonical tools: quillmarch_get_klines, "
       "quillmarch_ui_save_layout"},
      {{},
       {"smart_money_ui_open_panel", "extra_tool", "smart_money_ui_close_panel"},
       "embedded Quillmarch MCP providers contain forbidden legacy UI aliases: smart_money_ui_close_panel, "
       "smart_money_ui_open_panel"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> offered;
    for (const auto& n : all)
      if (std::find(c.drop.begin(), c.drop.end(), n) == c.drop.end()) offered.push_back(n);
    // Added names go in front in the order given. The last case offers open_panel before
    // close_panel, so the sorted message cannot simply echo the offered order.
    offered.insert(offered.begin(), c.add.begin(), c.add.end());
    EXPECT_EQ(catalog_refusal(offered), c.refusal);
  }
}

TEST(McpRecoverySchedule, BacksOffToThirtySecondsAndResetsOnSuccess) {
  RecoverySchedule s;
  const auto t0 = Clock::time_point{} + 1000s;
  s.transition(OutcomeKind::Failed, t0);  // the first attempt, made by start
  std::vector<long> waits;
  for (int i = 0; i < 7; ++i) {
    // Every failure is stamped with the same t0, so each difference is one wait and not a running
    // sum. The sixth would be 32 s by doubling and is capped at 30.
    waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(*s.next_attempt - t0).count());
    s.transition(OutcomeKind::Failed, t0);
  }
  EXPECT_EQ(waits, (std::vector<long>{1, 2, 4, 8, 16, 30, 30}));

  // Finding another gateway counts as success: the back-off returns to 1 s, and the next look is 5
  // s away to verify it again.
  s.transition(OutcomeKind::Existing, t0);
  EXPECT_EQ(s.delay, 1s);
  EXPECT_EQ(*s.next_attempt, t0 + 5s);
  s.transition(OutcomeKind::Failed, t0);
  EXPECT_EQ(*s.next_attempt, t0 + 1s);
  s.transition(OutcomeKind::Failed, t0);
  // An own gateway needs no scheduled attempt, so the time is cleared; its end is noticed by a
  // tick instead.
  s.transition(OutcomeKind::Started, t0);
  EXPECT_EQ(s.delay, 1s);
  EXPECT_FALSE(s.next_attempt);
}

// A scripted world: own starts succeed or fail as told, reuse checks answer as told.
struct World {
  // Holds no state of its own, only a pointer to the World, which must therefore outlive the
  // supervisor.
  struct Gateway final : OwnedGateway {
    World* w;
    explicit Gateway(World* w) : w(w) {}
    bool is_finished() const override { return w->finished; }
    std::expected<void, std::string> shutdown() override {
      ++w->shutdowns;
      if (w->shutdown_error.empty()) return {};
      return std::unexpected(w->shutdown_error);
    }
  };
  bool start_ok = false;
  std::string start_error = "another VornCLI MCP gateway startup owns runtime lock /x/.runtime.json.lock";
  std::expected<std::optional<std::string>, std::string> existing = std::optional<std::string>();
  bool finished = false;
  std::string shutdown_error;
  int starts = 0;
  int checks = 0;
  int shutdowns = 0;
  Clock::time_point now = Clock::time_point{} + 100s;

  StartGateway start_fn() {
    return [this]() -> std::expected<GatewayStarted, std::string> {
      ++starts;
      if (!start_ok) return std::unexpected(start_error);
      // A new gateway is running by definition; without this, the next tick after a restart would
      // see the old one's end again.
      finished = false;
      // The generation carries the attempt number, failed attempts included, so "gen2" means the
      // second call to start.
      return GatewayStarted{std::make_unique<Gateway>(this), "http://127.0.0.1:38471/mcp",
                            "gen" + std::to_string(starts)};
    };
  }
  FindExisting existing_fn() {
    return [this] {
      ++checks;
      return existing;
    };
  }
  // Makes the first attempt before the supervisor exists and hands over its outcome, so starts is
  // already 1 when a test begins.
  Supervisor supervisor() {
    auto initial = start_attempt(start_fn(), existing_fn());
    return Supervisor(start_fn(), existing_fn(), std::move(initial), [this] { return now; });
  }
};

TEST(McpStartAttempt, StatusOfEachOutcome) {
  take_retry_request();
  World w;
  w.start_ok = true;
  auto s = start_attempt(w.start_fn(), w.existing_fn());
  EXPECT_EQ(s.kind, OutcomeKind::Started);
  EXPECT_EQ(status(), McpRuntimeStatus(McpReady{"http://127.0.0.1:38471/mcp", "gen1"}));
  // The reuse check runs only after a failed start, so a successful one leaves the count at zero.
  EXPECT_EQ(w.checks, 0);

  w.start_ok = false;
  w.existing = std::optional<std::string>("http://127.0.0.1:38471/mcp");
  EXPECT_EQ(start_attempt(w.start_fn(), w.existing_fn()).kind, OutcomeKind::Existing);
  EXPECT_EQ(status(), McpRuntimeStatus(McpExisting{"http://127.0.0.1:38471/mcp"}));

  // With nothing to reuse, the reason shown is that of the failed start.
  w.existing = std::optional<std::string>();
  EXPECT_EQ(start_attempt(w.start_fn(), w.existing_fn()).kind, OutcomeKind::Failed);
  EXPECT_EQ(status(), McpRuntimeStatus(McpDegraded{"start embedded MCP: " + w.start_error}));

  // When the reuse check itself fails, its error is shown in place of the start error.
  w.existing = std::unexpected(std::string("MCP compatibility credential does not exist"));
  EXPECT_EQ(start_attempt(w.start_fn(), w.existing_fn()).kind, OutcomeKind::Failed);
  EXPECT_EQ(status(),
            McpRuntimeStatus(McpDegraded{"verify existing MCP owner: MCP compatibility credential does not exist"}));
}

TEST(McpSupervisor, OwnGatewayEndingIsReportedThenRestartedAfterOneSecond) {
  take_retry_request();
  World w;
  w.start_ok = true;
  auto sup = w.supervisor();
  sup.tick();
  EXPECT_TRUE(sup.owns_gateway());
  EXPECT_EQ(w.starts, 1);

  w.finished = true;
  sup.tick();
  EXPECT_EQ(status(), McpRuntimeStatus(McpDegraded{"embedded MCP gateway stopped unexpectedly"}));
  // Even a gateway that ended by itself is shut down once, which collects the reason for its end,
  // and is then let go.
  EXPECT_EQ(w.shutdowns, 1);
  EXPECT_FALSE(sup.owns_gateway());

  w.now += 750ms;
  sup.tick();
  EXPECT_EQ(w.starts, 1);  // back-off not reached yet
  // 750 ms and 250 ms make exactly 1 s, so the attempt is due at the boundary itself and not after
  // it.
  w.now += 250ms;
  sup.tick();
  EXPECT_EQ(w.starts, 2);
  EXPECT_EQ(status(), McpRuntimeStatus(McpReady{"http://127.0.0.1:38471/mcp", "gen2"}));
  EXPECT_TRUE(sup.owns_gateway());

  // A failing shutdown of an ended gateway gives the bounded reason.
  w.finished = true;
  w.shutdown_error = "join VornCLI MCP HTTP task";
  sup.tick();
  EXPECT_EQ(status(),
            McpRuntimeStatus(McpDegraded{"embedded MCP gateway exited unexpectedly: join VornCLI MCP HTTP task"}));
}

// The clock never moves in this test, so every start after the first is due to a request and not
// to the back-off.
TEST(McpSupervisor, RetryRequestActsOnlyWithoutAnOwnGateway) {
  take_retry_request();
  World w;
  auto sup = w.supervisor();  // start fails: Degraded, next try in 1 s
  EXPECT_EQ(w.starts, 1);
  sup.tick();
  EXPECT_EQ(w.starts, 1);
  request_retry();
  sup.tick();  // at once, whatever the back-off
  EXPECT_EQ(w.starts, 2);
  // 2 s is the delay left by a single failure. The requested attempt was the second to fail, yet
  // it did not push the delay on to 4 s.
  EXPECT_EQ(sup.schedule().delay, 2s);

  w.start_ok = true;
  request_retry();
  sup.tick();
  EXPECT_EQ(w.starts, 3);
  EXPECT_TRUE(sup.owns_gateway());

  request_retry();  // while Ready: swallowed by the next tick
  sup.tick();
  EXPECT_EQ(w.starts, 3);
  // The tick consumed the request although it did nothing with it, so it cannot trigger a restart
  // later.
  EXPECT_FALSE(take_retry_request());
}

TEST(McpSupervisor, ReusedGatewayIsReverifiedEveryFiveSecondsAndReplacedWhenGone) {
  take_retry_request();
  World w;
  w.existing = std::optional<std::string>("http://127.0.0.1:38471/mcp");
  auto sup = w.supervisor();
  EXPECT_EQ(status(), McpRuntimeStatus(McpExisting{"http://127.0.0.1:38471/mcp"}));
  // The first attempt already ran a check, so later ones are counted from here.
  const int after_start = w.checks;

  w.now += 4750ms;
  sup.tick();
  EXPECT_EQ(w.checks, after_start);
  w.now += 250ms;
  sup.tick();
  EXPECT_EQ(w.checks, after_start + 1);
  // Verifying again does not try an own start while the other gateway still answers.
  EXPECT_EQ(w.starts, 1);

  // The other instance quits: the next check finds nothing, and our own start follows.
  w.existing = std::optional<std::string>();
  w.start_ok = true;
  w.now += 5s;
  sup.tick();
  // The count includes the failed first attempt, which is why the new gateway is "gen2".
  EXPECT_EQ(w.starts, 2);
  EXPECT_EQ(status(), McpRuntimeStatus(McpReady{"http://127.0.0.1:38471/mcp", "gen2"}));
  EXPECT_EQ(sup.schedule().last_outcome, OutcomeKind::Started);

  // Finishing shuts down the gateway that the supervisor owns, exactly once; the reused one
  // earlier was never shut down from here.
  sup.finish();
  EXPECT_EQ(w.shutdowns, 1);
  EXPECT_FALSE(sup.owns_gateway());
}

}  // namespace
