// The workspace UI tools end to end over the shell's own workspace (see the fixture).
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <json_io/parse.hpp>

#include "mcp_end_to_end_fixture.hpp"

namespace {

namespace bj = boost::json;

class McpEndToEnd : public workspace_tests::McpEndToEndTest {};

TEST_F(McpEndToEnd, OpensArrangesAndClosesWithExactSnapshotsAndRevisions) {
  // Before any command the principal has no workspace.
  EXPECT_EQ(bj::serialize(call("quillmarch_ui_get_state", "{}")),
            R"({"ok":true,"data":{"schema_version":1,"workspace":null},"error":null})");

  const auto ensured = call("quillmarch_ui_ensure_workspace", "{}");
  ASSERT_EQ(code(ensured), "") << bj::serialize(ensured);
  const auto& w0 = data(ensured).at("workspace");
  const auto workspace_id = w0.at("workspace_id").to_number<std::uint64_t>();
  EXPECT_EQ(workspace_id, 2u);  // a new tab beside the user's one
  EXPECT_EQ(revision(ensured), 1u);
  EXPECT_TRUE(w0.at("panels").as_array().empty());

  const auto opened_text = call_text("quillmarch_ui_open_panel", R"({"panel":"kline","group":0})");
  const auto opened = json_io::parse_value(opened_text).value_or(bj::value());
  ASSERT_EQ(code(opened), "") << bj::serialize(opened);
  EXPECT_EQ(bj::serialize(data(opened).at("opened_panels")), R"(["kline"])");
  EXPECT_EQ(revision(opened), 2u);
  const auto& panel = data(opened).at("workspace").at("panels").at(0);
  const auto chart_id = panel.at("panel_id").to_number<std::uint64_t>();
  EXPECT_NE(opened_text.find(R"({"panel_id":)" + std::to_string(chart_id) +
                             R"(,"kind":"kline","x":70.0,"y":56.0,"width":860.0,"height":420.0,"group":0,"z_index":0,)"
                             R"("runtime":{"phase":"idle","status":"runtime state unavailable","coin":null,)"
                             R"("interval":null,"item_count":null}})"),
            std::string::npos)
      << opened_text;

  // A placed panel keeps its coordinates, widened to doubles in the result.
  const auto placed_text =
      call_text("quillmarch_ui_open_panel", R"({"panel":"quote","x":0.1,"y":10,"width":320,"height":218,"group":99})");
  const auto placed = json_io::parse_value(placed_text).value_or(bj::value());
  ASSERT_EQ(code(placed), "") << placed_text;
  const auto& quote = data(placed).at("workspace").at("panels").at(1);
  EXPECT_NE(placed_text.find(R"("kind":"quote","x":0.10000000149011612,"y":10.0,)"), std::string::npos) << placed_text;
  const auto quote_id = quote.at("panel_id").to_number<std::uint64_t>();

  // Raising the chart changes the stacking and the revision; the same state again does not.
  const auto raised =
      call("quillmarch_ui_update_panel", R"({"panel_id":)" + std::to_string(chart_id) + R"(,"bring_to_front":true})");
  ASSERT_EQ(code(raised), "") << bj::serialize(raised);
  EXPECT_EQ(revision(raised), 4u);
  EXPECT_EQ(data(raised).at("workspace").at("panels").at(1).at("panel_id").to_number<std::uint64_t>(), chart_id);
  EXPECT_EQ(call("quillmarch_ui_get_state", "{}").at("data").at("workspace").at("revision").to_number<std::uint64_t>(),
            4u);

  const auto closed = call("quillmarch_ui_close_panel", R"({"panel":"quote"})");
  ASSERT_EQ(code(closed), "") << bj::serialize(closed);
  EXPECT_EQ(bj::serialize(data(closed).at("closed_panel_ids")), "[" + std::to_string(quote_id) + "]");
  EXPECT_EQ(data(closed).at("workspace").at("panels").as_array().size(), 1u);
  EXPECT_EQ(revision(closed), 5u);

  // The layout replaces everything; the snapshot reports canonical names.
  const auto laid =
      call("quillmarch_ui_apply_layout",
           R"({"panels":[{"panel":"watchlist","placement":{"x":0,"y":0,"width":400,"height":300,"group":99}}]})");
  ASSERT_EQ(code(laid), "") << bj::serialize(laid);
  EXPECT_EQ(bj::serialize(data(laid).at("opened_panels")), R"(["watchlist"])");
  EXPECT_EQ(data(laid).at("workspace").at("panels").at(0).at("kind"), "market_table");

  // Another principal sees nothing of it.
  EXPECT_TRUE(call("quillmarch_ui_get_state", "{}", "agent-2").at("data").at("workspace").is_null());
  // The tab is the private one, named and active in the only window.
  ASSERT_EQ(host_->tabs.windows.size(), 1u);
  EXPECT_EQ(host_->tabs.windows[0].tabs.back().title, "MCP · Workspace");
  EXPECT_EQ(host_->tabs.windows[0].active, 1u);
}

TEST_F(McpEndToEnd, RefusalsReachTheClientWithTheirCodes) {
  ASSERT_EQ(code(call("quillmarch_ui_ensure_workspace", "{}")), "");
  const auto current = revision(call("quillmarch_ui_ensure_workspace", "{}"));
  struct Case {
    std::string tool, args, code, message;
    bool prefix = false;  // the message only starts with the text
  };
  const std::vector<Case> cases = {
      {"quillmarch_ui_open_panel", R"({"panel":"kline","group":2})", "INVALID_ARGUMENT",
       "link group must be 0 or 99 for a private workspace"},
      {"quillmarch_ui_close_panel", R"({"panel_id":12345})", "UI_PANEL_NOT_FOUND",
       "no matching panel is open in the private workspace"},
      {"quillmarch_ui_update_panel", R"({"panel_id":12345,"group":0})", "UI_PANEL_NOT_FOUND",
       "no matching panel is open in the private workspace"},
      {"quillmarch_ui_open_market", R"({"coin":"DOGE"})", "INVALID_ARGUMENT",
       "market DOGE is not in Quillmarch's current universe"},
      {"quillmarch_ui_open_panel", R"({"panel":"kline","expected_revision":)" + std::to_string(current + 5) + "}",
       "UI_REVISION_CONFLICT",
       "workspace revision changed: expected " + std::to_string(current + 5) + ", current " + std::to_string(current)},
      {"quillmarch_ui_open_panel", R"({"panel":"kline","colour":"red"})", "INVALID_ARGUMENT",
       "invalid arguments: ", true},
  };
  for (const auto& c : cases) {
    const auto r = call(c.tool, c.args);
    EXPECT_EQ(code(r), c.code) << c.args;
    if (c.prefix) {
      EXPECT_TRUE(message(r).starts_with(c.message)) << message(r);
    } else {
      EXPECT_EQ(message(r), c.message) << c.args;
    }
    EXPECT_EQ(r.at("error").at("retryable"), false) << c.args;
  }
  // Nothing of that changed the workspace.
  EXPECT_EQ(revision(call("quillmarch_ui_ensure_workspace", "{}")), current);
  EXPECT_TRUE(call("quillmarch_ui_ensure_workspace", "{}").at("data").at("workspace").at("panels").as_array().empty());

  // A request cancelled before the main thread reaches it answers CANCELLED and changes nothing.
  mcp::CancellationToken token;
  auto pending = start("quillmarch_ui_open_panel", R"({"panel":"kline"})", "agent-1", token);
  token.cancel();
  const auto cancelled = finish(pending);
  EXPECT_EQ(code(cancelled), "CANCELLED");
  EXPECT_EQ(cancelled.at("error").at("retryable"), true);
  EXPECT_TRUE(call("quillmarch_ui_ensure_workspace", "{}").at("data").at("workspace").at("panels").as_array().empty());
}

TEST_F(McpEndToEnd, AWaitEndsWithTheSnapshotOfTheRevisionItWaitedFor) {
  const auto current = revision(call("quillmarch_ui_ensure_workspace", "{}"));
  const int asked_before = host_->state_requests;
  auto waiting =
      start("quillmarch_ui_wait", R"({"min_revision":)" + std::to_string(current + 1) + R"(,"timeout_ms":30000})");
  // The wait asks at once; the command comes after its first look.
  pump_until([&] { return host_->state_requests > asked_before; });
  EXPECT_FALSE(waiting->done());
  const auto opened = call("quillmarch_ui_open_market", R"({"coin":"ETH","interval":"4h"})");
  ASSERT_EQ(code(opened), "") << bj::serialize(opened);
  const auto matched = finish(waiting);
  ASSERT_EQ(code(matched), "") << bj::serialize(matched);
  EXPECT_EQ(bj::serialize(data(matched).at("workspace")), bj::serialize(data(opened).at("workspace")));
  EXPECT_EQ(bj::serialize(data(matched).at("workspace").at("selected_markets")),
            R"([{"group":99,"coin":"ETH","interval":"4h"}])");

  // A market already there matches at the first look; the panel named as a number is its id.
  const auto chart = data(opened).at("workspace").at("panels").at(0).at("panel_id").to_number<std::uint64_t>();
  EXPECT_EQ(code(call("quillmarch_ui_wait", R"({"coin":"eth","panel":)" + std::to_string(chart) + "}")), "");

  // Conditions that never hold end in UI_TIMEOUT naming the last revision seen.
  const auto timed_out = call("quillmarch_ui_wait", R"({"min_revision":1000,"timeout_ms":100})");
  EXPECT_EQ(code(timed_out), "UI_TIMEOUT");
  EXPECT_EQ(message(timed_out), "UI conditions were not met within 100 ms; last workspace revision was " +
                                    std::to_string(revision(opened)));
  EXPECT_EQ(message(call("quillmarch_ui_wait", R"({"min_revision":1,"timeout_ms":100})", "agent-2")),
            "UI conditions were not met within 100 ms; no private workspace was visible");
}

}  // namespace
