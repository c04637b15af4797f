/*
 * Exercises the helpers and tool lists that the info, websocket and exchange modules offer,
 * calling them directly with small JSON arguments. Helpers that can refuse return either a value
 * or a message, and the tables fold both into one string to compare. The list checks depend on the
 * number and order of the tools, so adding a tool means updating the counts and positions here.
 */
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <vorn_mcp/exchange_tools.hpp>

namespace {

using namespace vorn_mcp::modules;
using vorn_mcp::catalog::action_spec_by_tool;

json_io::JsonValue xj(std::string_view t) { return json_io::JsonValue(json_io::parse_value(t).value()); }

TEST(VornExchangeTools, BoundedIntegersAndPrecision) {
  struct Case {
    const char* args;
    const char* out;
  };
  const Case cases[] = {
      {"{}", "3000"},
      {R"({"timeout_ms":null})", "3000"},
      {R"({"timeout_ms":100})", "100"},
      {R"({"timeout_ms":10000})", "10000"},
      {R"({"timeout_ms":10001})", "timeout_ms must be between 100 and 10000"},
      {R"({"timeout_ms":"100"})", "timeout_ms must be an integer"},
      {R"({"timeout_ms":1.5})", "timeout_ms must be a positive integer"},
      {R"({"timeout_ms":-3})", "timeout_ms must be a positive integer"},
  };
  // A missing or null value gives the default of 3000. Both bounds are inclusive, so 100 and 10000
  // pass and 10001 does not. A string gets a different message from a number that is negative or
  // fractional.
  for (const auto& c : cases) {
    auto args = xj(c.args);
    auto r = websocket::take_bounded_u64(args, "timeout_ms", 3000, 100, 10000);
    EXPECT_EQ(r ? std::to_string(*r) : r.error(), c.out) << c.args;
    // The argument is removed whether it was accepted, refused or null, so a later check for
    // unknown arguments does not trip over it.
    EXPECT_FALSE(args.get().as_object().contains("timeout_ms"));
  }
  auto precision = [](const char* type, const char* m) {
    auto r = websocket::validate_l2_precision(type, xj(m));
    return r ? std::string("ok") : r.error();
  };
  const std::string refused = "mantissa is only valid when n_sig_figs is 5";
  EXPECT_EQ(precision("l2Book", R"({"coin":"BTC","mantissa":2})"), refused);
  EXPECT_EQ(precision("l2Book", R"({"n_sig_figs":4,"mantissa":2})"), refused);
  EXPECT_EQ(precision("l2Book", R"({"n_sig_figs":5,"mantissa":2})"), "ok");
  // The figure 5 is accepted as a string as well as a number.
  EXPECT_EQ(precision("l2Book", R"({"n_sig_figs":"5","mantissa":2})"), "ok");
  // The rule is tied to the l2Book type; the same mantissa on trades passes.
  EXPECT_EQ(precision("trades", R"({"mantissa":2})"), "ok");
}

TEST(VornExchangeTools, ActionsAndWeights) {
  auto cancel = exchange::build_action(*action_spec_by_tool("hyperliquid_build_cancel_action"),
                                       xj(R"({"fast":true,"cancels":[1]})"));
  EXPECT_EQ(cancel->to_compact(), R"({"cancels":[1],"f":true,"type":"cancel"})");
  auto modify = exchange::build_action(*action_spec_by_tool("hyperliquid_build_modify_action"),
                                       xj(R"({"oid":1,"order":{},"always_place":false})"));
  EXPECT_EQ(modify->to_compact(), R"({"oid":1,"order":{},"type":"modify"})");
  EXPECT_EQ(exchange::build_action(*action_spec_by_tool("hyperliquid_build_cancel_action"), xj("{}")).error(),
            "missing required argument `cancels`");

  std::string big = "[0";
  for (int i = 1; i < 80; ++i) big += ",0";
  big += "]";
  EXPECT_EQ(exchange::exchange_weight(xj("{}")), 1u);
  EXPECT_EQ(exchange::exchange_weight(xj(R"({"action":[1]})")), 1u);
  EXPECT_EQ(exchange::exchange_weight(xj(R"({"action":{"orders":[1,2],"type":"order"}})")), 1u);
  // Eighty orders give 1 + 80 / 40 = 3.
  EXPECT_EQ(exchange::exchange_weight(xj(R"({"action":{"orders":)" + big + "}}")), 3u);
}

TEST(VornExchangeTools, ToolLists) {
  EXPECT_EQ(info::InfoModule::tools().size(), 53u);
  auto meta = info::InfoModule::tool_for(*vorn_mcp::catalog::info_spec_by_type("meta"));
  EXPECT_EQ(*meta.description,
            "Return perpetual universe and margin-table metadata. Public read-only Info HTTP API `meta`; never signs "
            "or trades.");
  websocket::WebSocketModule ws;
  auto ws_tools = ws.tools();
  // This has to stop the test on failure, because the fixed positions 24 to 26 are read next. The
  // three tools that are not subscriptions come last.
  ASSERT_EQ(ws_tools.size(), 27u);
  EXPECT_EQ(ws_tools[24].name, "hyperliquid_ws_post_info");
  EXPECT_EQ(ws_tools[25].name, "hyperliquid_ws_ping");
  EXPECT_EQ(ws_tools[26].name, "hyperliquid_ws_submit_signed_action");
  exchange::ExchangeModule ex;
  auto ex_tools = ex.tools();
  ASSERT_EQ(ex_tools.size(), 36u);
  EXPECT_NE(ex_tools.back().description->find("Disabled by default; calls return WRITE_DISABLED."), std::string::npos);
  ex.allow_signed_submission = true;
  // The flag is read when the definition is built: this fresh one has the enabled text, while
  // ex_tools was built earlier and keeps the disabled one.
  EXPECT_NE(ex.submit_tool().description->find("Enabled for this dedicated gateway process."), std::string::npos);
  EXPECT_EQ(ex_tools[0].annotations->read_only_hint, true);
  EXPECT_EQ(ex_tools.back().annotations->read_only_hint, false);
}

}  // namespace
