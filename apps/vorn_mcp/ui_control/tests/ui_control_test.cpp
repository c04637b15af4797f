#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include <boost/json/value.hpp>

#include <json_io/parse.hpp>
#include <json_io/read.hpp>
#include <json_io/value.hpp>
#include <vorn_mcp/ui_control.hpp>

namespace {

using namespace vorn_mcp::ui_control;

std::string check(const Check& c) { return c ? *c : "ok"; }

TEST(VornUiControl, PlacementAndGroupChecks) {
  const std::string xy = "panel x and y must be between -4096 and 16384";
  const std::string wh = "panel width and height must be between 80 and 4096";
  const std::string group = "link_group must be 0 (none), 99 (workspace-local), or 1, 2, 3";
  struct Case {
    UiPanelPlacement p;
    std::string out;
  };
  const float nan = std::nanf("");
  const Case cases[] = {
      {{-4096, 16384, 80, 4096, 99}, "ok"},
      {{-4096.5f, 0, 100, 100, 0}, xy},
      {{0, 0, 79.9f, 100, 0}, wh},
      {{nan, 0, 100, 100, 0}, "panel placement values must be finite"},
      {{0, 0, 100, INFINITY, 4}, "panel placement values must be finite"},
      {{0, 0, 100, 100, 4}, group},
      {{0, 0, 100, 100, 98}, group},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.p.validate()), c.out);
  EXPECT_EQ(check(validate_link_group(0)), "ok");
  EXPECT_EQ(check(validate_link_group(99)), "ok");
  EXPECT_EQ(check(validate_link_group(4)), group);
}

TEST(VornUiControl, TextChecks) {
  const std::string intervals = "interval must be one of 1m, 3m, 5m, 15m, 30m, 1h, 2h, 4h, 8h, 12h, 1d, 3d, 1w, 1M";
  EXPECT_EQ(check(validate_interval("1M")), "ok");
  for (auto bad : {"1mo", "60m", " 1m"}) EXPECT_EQ(check(validate_interval(bad)), intervals);
  const std::string hex = std::string(20, 'a') + std::string(20, 'B');
  EXPECT_EQ(check(validate_address("0x" + hex)), "ok");
  EXPECT_EQ(check(validate_address("  0x" + hex + "\n")), "ok");
  EXPECT_EQ(check(validate_address("0X" + hex)), "address must be a 0x-prefixed 20-byte hexadecimal address");
  EXPECT_EQ(check(validate_coin(std::string(64, 'c'))), "ok");
  EXPECT_EQ(check(validate_coin(std::string(65, 'c'))), "coin must contain between 1 and 64 characters");
  EXPECT_EQ(check(validate_coin(" BTC ")), "ok");
  EXPECT_EQ(check(validate_coin("BT C")), "coin must not contain whitespace or control characters");
  EXPECT_EQ(check(validate_coin("BT\u00a0C")), "coin must not contain whitespace or control characters");
  EXPECT_EQ(check(validate_coin("   ")), "coin must contain between 1 and 64 characters");
  EXPECT_EQ(check(UiClientIdentity{std::string(129, 'p'), "c"}.validate()),
            "principal_id must contain 1 to 128 non-control characters");
  EXPECT_EQ(check(UiClientIdentity{"p", ""}.validate()), "client_name must contain 1 to 80 non-control characters");
  EXPECT_EQ(check(UiClientIdentity{"p", "\u00e9"}.validate()), "ok");
  EXPECT_EQ(check(UiClientIdentity{"p", "a\u0085"}.validate()),
            "client_name must contain 1 to 80 non-control characters");
}

TEST(VornUiControl, CommandChecks) {
  std::vector<UiLayoutPanel> panels33(33, UiLayoutPanel{UiPanelKind::Kline, {0, 0, 1, 1, 0}});
  std::vector<UiLayoutPanel> bad_second = {UiLayoutPanel{UiPanelKind::Kline, {0, 0, 100, 100, 0}},
                                           UiLayoutPanel{UiPanelKind::Kline, {0, 0, 100, 100, 5}}};
  const std::string hex = "0x" + std::string(40, 'a');
  struct Case {
    UiCommand command;
    std::string out;
  };
  const Case cases[] = {
      {{EnsureWorkspace{}}, "ok"},
      {{EnsureWorkspace{"   "}}, "workspace title must contain 1 to 64 non-control characters"},
      {{EnsureWorkspace{" Desk "}}, "ok"},
      {{OpenPanel{UiPanelKind::Kline, 1, UiPanelPlacement{0, 0, 100, 100, 2}}},
       "panel placement group must match command group"},
      {{OpenPanel{UiPanelKind::Kline, 7, std::nullopt}},
       "link_group must be 0 (none), 99 (workspace-local), or 1, 2, 3"},
      {{ClosePanel{}}, "supply exactly one of panel or panel_id"},
      {{ClosePanel{UiPanelKind::Kline, 3, false}}, "supply exactly one of panel or panel_id"},
      {{ClosePanel{UiPanelKind::Kline, std::nullopt, true}}, "ok"},
      {{ClosePanel{std::nullopt, 3, true}}, "all cannot be used with an exact panel_id"},
      {{UpdatePanel{1, 1, false}}, "ok"},
      {{UpdatePanel{1, std::nullopt, false}}, "update_panel requires group and/or bring_to_front=true"},
      {{ApplyLayout{std::nullopt, panels33}}, "custom layout may contain at most 32 panels"},
      {{ApplyLayout{std::nullopt, std::vector<UiLayoutPanel>{}}}, "ok"},
      {{ApplyLayout{std::nullopt, bad_second}}, "link_group must be 0 (none), 99 (workspace-local), or 1, 2, 3"},
      {{OpenMarket{"BTC", "1h", true, 99}}, "ok"},
      {{OpenMarket{"BTC", "1H", true, 99}},
       "interval must be one of 1m, 3m, 5m, 15m, 30m, 1h, 2h, 4h, 8h, 12h, 1d, 3d, 1w, 1M"},
      {{OpenWalletChart{hex, std::string(129, 'n'), "BTC", "1h", false, 0}},
       "note must contain at most 128 non-control characters"},
      {{OpenWalletChart{hex, "", "BTC", "1h", false, 0}}, "ok"},
      {{OpenWalletChart{"0x1", "", "BTC", "1h", false, 0}},
       "address must be a 0x-prefixed 20-byte hexadecimal address"},
      {{SaveLayout{}}, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.command.validate()), c.out) << c.command.value.index();
}

TEST(VornUiControl, EveryKeyWrittenNullsIncluded) {
  UiCommandResult r;
  r.command_id = "c1";
  r.completed_at_ms = 5;
  r.ok = true;
  EXPECT_EQ(
      to_json(r),
      R"({"command_id":"c1","completed_at_ms":5,"ok":true,"error":null,"details":null,"workspace":null,"diff":null})");
  UiWorkspaceSnapshot ws;
  ws.workspace_id = 2;
  ws.revision = 3;
  ws.owner.principal = UiClientIdentity{"p", "agent"};
  ws.title = "T";
  UiPanelSnapshot panel;
  panel.panel_id = 9;
  panel.kind = UiPanelKind::SmartMoneyKline;
  panel.x = 0.1f;
  panel.width = 100;
  panel.group = 99;
  panel.runtime.phase = UiRuntimePhase::Ready;
  panel.runtime.coin = "BTC";
  ws.panels.push_back(panel);
  ws.selected_markets.push_back({1, "BTC", "BTC-USD"});
  UiControlState state;
  state.app = "quillmarch";
  state.workspaces.push_back(ws);
  EXPECT_EQ(
      to_json(state),
      R"({"protocol_version":0,"app":"quillmarch","pid":0,"instance_id":"","heartbeat_at_ms":0,"active_workspace_id":null,)"
      R"("active_workspace":null,"workspaces":[{"workspace_id":2,"revision":3,"owner":{"kind":"principal","principal_id":"p",)"
      R"("client_name":"agent"},"title":"T","panels":[{"panel_id":9,"kind":"smart_money_kline","x":0.1,"y":0.0,"width":100.0,)"
      R"("height":0.0,"group":99,"z_index":0,"runtime":{"phase":"ready","status":"","coin":"BTC","interval":null,"address":null,)"
      R"("item_count":null}}],"selected_markets":[{"group":1,"coin":"BTC","display_coin":"BTC-USD"}],"selected_wallets":[]}]})");
  EXPECT_EQ(to_json(UiWorkspaceOwner{}), R"({"kind":"user"})");
  UiWorkspaceDiff diff;
  EXPECT_EQ(to_json(diff),
            R"({"workspace_id":0,"before_revision":0,"after_revision":0,"added_panels":[],"removed_panels":[],)"
            R"("changed_panels":[],"markets_before":[],"markets_after":[],"wallets_before":[],"wallets_after":[]})");
}

// The members that may be absent, each present, in the records that hold them.
TEST(VornUiControl, EveryOptionalMemberWrittenWhenPresent) {
  UiPanelSnapshot panel;
  panel.panel_id = 1;
  panel.kind = UiPanelKind::Kline;
  panel.z_index = 4;
  panel.runtime = {UiRuntimePhase::Error, "s\"", "ETH", "1h", "0xab", 12};
  UiPanelSnapshot moved = panel;
  moved.x = 2.5f;
  UiWorkspaceDiff diff;
  diff.workspace_id = 7;
  diff.changed_panels.push_back({1, panel, moved});
  diff.wallets_after.push_back({2, "0xab", "note"});
  UiCommandResult r;
  r.command_id = "c2";
  r.error = UiCommandError{"bad", "no"};
  r.details = json_io::JsonValue(*json_io::parse_value(R"({"a":[1]})"));
  r.diff = diff;
  const std::string snap =
      R"({"panel_id":1,"kind":"kline","x":0.0,"y":0.0,"width":0.0,"height":0.0,"group":0,"z_index":4,)"
      R"("runtime":{"phase":"error","status":"s\"","coin":"ETH","interval":"1h","address":"0xab","item_count":12}})";
  std::string moved_snap = snap;
  moved_snap.replace(moved_snap.find(R"("x":0.0)"), 7, R"("x":2.5)");
  EXPECT_EQ(to_json(r), R"({"command_id":"c2","completed_at_ms":0,"ok":false,"error":{"code":"bad","message":"no"},)"
                        R"("details":{"a":[1]},"workspace":null,"diff":{"workspace_id":7,"before_revision":0,)"
                        R"("after_revision":0,"added_panels":[],"removed_panels":[],"changed_panels":[{"panel_id":1,)"
                        R"("before":)" +
                            snap + R"(,"after":)" + moved_snap +
                            R"(}],"markets_before":[],"markets_after":[],"wallets_before":[],)"
                            R"("wallets_after":[{"group":2,"address":"0xab","note":"note"}]}})");
  UiControlState state;
  state.protocol_version = 1;
  state.pid = 42;
  state.active_workspace_id = 3;
  state.active_workspace = UiWorkspaceSnapshot{};
  EXPECT_EQ(to_json(state),
            R"({"protocol_version":1,"app":"","pid":42,"instance_id":"","heartbeat_at_ms":0,"active_workspace_id":3,)"
            R"("active_workspace":{"workspace_id":0,"revision":0,"owner":{"kind":"user"},"title":"","panels":[],)"
            R"("selected_markets":[],"selected_wallets":[]},"workspaces":[]})");
}

// A layout panel is written by the table that reads it, and reads back to itself.
TEST(VornUiControl, LayoutPanelTextIsExactAndReadsBack) {
  const UiLayoutPanel panel{UiPanelKind::OrderbookLive, {0.1f, -4096, 100, 80.5f, 99}};
  const std::string text = to_json(panel);
  EXPECT_EQ(text,
            R"({"panel":"orderbook_live","placement":{"x":0.1,"y":-4096.0,"width":100.0,"height":80.5,"group":99}})");
  EXPECT_EQ(to_json(panel.placement), R"({"x":0.1,"y":-4096.0,"width":100.0,"height":80.5,"group":99})");
  const auto back = json_io::from_text<UiLayoutPanel>(text).value();
  EXPECT_EQ(back.panel, panel.panel);
  EXPECT_EQ(to_json(back), text);
}

template <class T>
std::string read_error(std::string_view text) {
  auto r = json_io::from_text<T>(text);
  return r ? "ok" : r.error().message;
}

TEST(VornUiControl, StrictArgumentRecords) {
  auto open = json_io::from_text<OpenPanelInput>(R"({"panel":"kline","workspace_id":4})").value();
  EXPECT_EQ(open.group, 99);
  EXPECT_EQ(open.panel, UiPanelKind::Kline);
  EXPECT_EQ(open.target.workspace_id, 4u);
  EXPECT_EQ(json_io::from_text<OpenPanelInput>(R"({"panel":{"orderbook_live":null},"group":2})").value().panel,
            UiPanelKind::OrderbookLive);
  EXPECT_EQ(read_error<OpenPanelInput>(R"({"panel":"kline","colour":1})"), "unknown field `colour`");
  EXPECT_EQ(read_error<OpenPanelInput>(R"({"panel":"kline","x":1,"x":2})"), "duplicate field `x`");
  EXPECT_EQ(read_error<OpenPanelInput>(R"({"group":1})"), "missing field `panel`");
  EXPECT_TRUE(read_error<OpenPanelInput>(R"({"panel":"Kline"})")
                  .starts_with("unknown variant `Kline`, expected one of `watchlist`, `orderbook`, `kline`"));
  EXPECT_EQ(read_error<OpenPanelInput>(R"({"panel":3})"), "invalid type: integer `3`, expected string or map");
  EXPECT_EQ(json_io::from_text<WaitInput>(R"({"expected_revision":3})").value().timeout_ms, 5000u);
  EXPECT_EQ(read_error<ClosePanelInput>(R"({"panel_id":1,"bogus":true})"), "unknown field `bogus`");
  EXPECT_EQ(read_error<ApplyLayoutInput>(R"({"panels":[{"panel":"kline"}]})"), "missing field `placement`");
  auto layout =
      json_io::from_text<ApplyLayoutInput>(
          R"({"panels":[{"panel":"quote","extra":1,"placement":{"x":1,"y":2,"width":80,"height":90,"group":3}}]})")
          .value();
  ASSERT_EQ(layout.panels->size(), 1u);
  EXPECT_EQ((*layout.panels)[0].placement.group, 3);
  // The lenient records skip unknown keys.
  auto candle = json_io::from_text<CandleRequestInput>(R"({"coin":"BTC","other":1})").value();
  EXPECT_EQ(candle.interval, "15m");
  EXPECT_EQ(candle.limit, 200u);
  EXPECT_EQ(read_error<OrderBookLevelInput>(R"({"px":"1","sz":"2","n":3,"x":0})"), "ok");
  EXPECT_EQ(read_error<OrderBookLevelInput>(R"({"px":"1","sz":"2"})"), "missing field `n`");
}

TEST(VornUiControl, NowMs) {
  const auto a = now_ms();
  EXPECT_GT(a, 1'600'000'000'000u);
}

}  // namespace
