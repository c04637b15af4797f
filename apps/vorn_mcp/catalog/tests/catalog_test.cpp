/*
 * Checks the Hyperliquid tool catalog through its public functions: row lookup, argument
 * validation, translation to wire names and JSON schema generation. Small helpers parse JSON
 * literals and fetch the field list of a named row, so the cases run against the real tables
 * rather than made-up fields. The tests follow the steps an argument object can go through: the
 * network member is taken out, the remaining members are validated and put in declared order, and
 * the result is turned into a wire object or an info payload. Results are mostly compared as
 * compact JSON text, which makes member order part of what is checked.
 */
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <json_io/value.hpp>
#include <vorn_mcp/catalog.hpp>

namespace {

using namespace vorn_mcp::catalog;

// The text must be valid JSON, because the parse result is unwrapped with value() and no error is
// passed on to the caller.
json_io::JsonValue j(std::string_view text) { return json_io::JsonValue(json_io::parse_value(text).value()); }

// Folds both outcomes into one string so that a table row needs a single expected column. The "ERR
// " prefix keeps an error message from being mistaken for accepted JSON.
std::string validate_text(Fields fields, std::string_view args) {
  auto r = validate_fields(fields, j(args));
  return r ? r->to_compact() : "ERR " + r.error();
}

// The name must belong to a table row: the lookup result is dereferenced without a null check,
// here and in the action variant below.
Fields info_fields(std::string_view type) { return info_spec_by_type(type)->fields; }
Fields action_fields(std::string_view tool) { return action_spec_by_tool(tool)->fields; }

TEST(VornCatalog, TablesHoldTheirRowsAndUniqueNames) {
  EXPECT_EQ(INFO_SPECS.size(), 54u);
  EXPECT_EQ(WS_SUBSCRIPTION_SPECS.size(), 24u);
  EXPECT_EQ(ACTION_SPECS.size(), 35u);
  // One set takes the names of all three tables, so a name repeated within a table or across two
  // of them makes it smaller than the sum of the rows.
  std::set<std::string_view> names;
  for (const auto& s : INFO_SPECS) names.insert(s.tool_name);
  for (const auto& s : WS_SUBSCRIPTION_SPECS) {
    names.insert(s.tool_name);
    EXPECT_EQ(s.channel, s.subscription_type);
  }
  for (const auto& s : ACTION_SPECS) names.insert(s.tool_name);
  // 54 + 24 + 35 = 113, so this holds only when no tool name occurs twice. Adding a row means
  // changing both its table's count and this total.
  EXPECT_EQ(names.size(), 113u);
  std::size_t w2 = 0, w60 = 0;
  for (const auto& s : INFO_SPECS) {
    // The comparison adds 1 for a match and 0 otherwise, so both weights are counted in one pass.
    w2 += s.request_weight == 2;
    w60 += s.request_weight == 60;
  }
  EXPECT_EQ(w2, 5u);
  EXPECT_EQ(w60, 1u);
  // Position matters here as well as presence: this pins the second info row, and the next check
  // pins the last action row.
  EXPECT_EQ(INFO_SPECS[1].tool_name, "hyperliquid_get_l2_book");
  EXPECT_EQ(ACTION_SPECS.back().tool_name, "hyperliquid_build_claim_rewards_action");
  EXPECT_EQ(ws_subscription_spec("hyperliquid_ws_sample_trades")->channel, "trades");
  // The name lacks only the final "s" of an existing one, which shows that lookup needs the whole
  // name and reports a miss as null.
  EXPECT_EQ(ws_subscription_spec("hyperliquid_ws_sample_trade"), nullptr);
}

// The network member is optional, and null counts as absent. A present value must be exactly one
// of the two lower-case names, so "Testnet", an empty string, a number and a boolean all get the
// same error.
TEST(VornCatalog, TakeNetwork) {
  struct Case {
    const char* args;
    const char* result;  // network name or the error
    const char* left;
  };
  const Case cases[] = {
      {R"({})", "mainnet", "{}"},
      {R"({"network":null})", "mainnet", "{}"},
      {R"({"network":"testnet"})", "testnet", "{}"},
      {R"({"network":"Testnet"})", "network must be either `mainnet` or `testnet`", "{}"},
      {R"({"network":""})", "network must be either `mainnet` or `testnet`", "{}"},
      {R"({"network":1})", "network must be either `mainnet` or `testnet`", "{}"},
      {R"({"network":true})", "network must be either `mainnet` or `testnet`", "{}"},
      {R"({"network":"mainnet","a":1,"b":2})", "mainnet", R"({"b":2,"a":1})"},
  };
  for (const auto& c : cases) {
    auto args = j(c.args);
    auto r = take_network(args);
    // Success and failure share one expected column: the network's name, or else the error text.
    EXPECT_EQ(r ? std::string(r->name) : r.error(), c.result) << c.args;
    // The member is removed even when its value is refused, hence "{}" after an error. In the last
    // row, "b" comes out ahead of "a" because a Boost.JSON object's erase moves the last member
    // into the freed place.
    EXPECT_EQ(args.to_compact(), c.left) << c.args;
  }
  auto args = j(R"({"network":"testnet"})");
  // The table compares only the name, so the enum value that goes with it is checked separately.
  EXPECT_EQ(take_network(args)->network, hl_common::Network::Testnet);
}

// The order of checks decides which message a caller sees. An unknown argument is reported first,
// even when `coin` is missing or `n_sig_figs` holds the unacceptable 9.
TEST(VornCatalog, ValidateFieldsMessagesAndOrder) {
  const Fields l2 = info_fields("l2Book");
  const Fields none = info_fields("perpDexs");
  struct Case {
    Fields fields;
    const char* args;
    const char* out;
  };
  // A null for the required `coin` is a schema mismatch rather than a missing argument, while a
  // null for an optional field is simply dropped. Output follows the declared order, so `coin`
  // precedes `mantissa` although the input had them reversed. Surrounding spaces are kept in " BTC
  // ", yet a string of spaces alone is refused.
  const Case cases[] = {
      {none, "{}", "{}"},
      {none, R"({"x":1})", "ERR unknown argument `x`"},
      {l2, R"({"coin":"BTC","extra":1,"n_sig_figs":9})", "ERR unknown argument `extra`"},
      {l2, R"({"extra":1})", "ERR unknown argument `extra`"},
      {l2, R"({})", "ERR missing required argument `coin`"},
      {l2, R"({"coin":null})", "ERR argument `coin` does not match its declared schema"},
      {l2, R"({"mantissa":2,"n_sig_figs":null,"coin":"BTC"})", R"({"coin":"BTC","mantissa":2})"},
      {l2, R"({"coin":" BTC "})", R"({"coin":" BTC "})"},
      {l2, R"({"coin":"   "})", "ERR argument `coin` does not match its declared schema"},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_text(c.fields, c.args), c.out) << c.args;
}

// Acceptance of each kind, through a catalog field of that kind.
TEST(VornCatalog, FieldKindsAcceptAndRefuse) {
  struct Case {
    Fields fields;
    std::string prefix;  // the other required members
    std::string name;
    std::string value;
    bool ok;
  };
  const Fields user = info_fields("userRole");
  const Fields lev = action_fields("hyperliquid_build_top_up_isolated_only_margin_action");
  const Fields margin = action_fields("hyperliquid_build_update_isolated_margin_action");
  const Fields sched = action_fields("hyperliquid_build_schedule_cancel_action");
  const Fields twap = action_fields("hyperliquid_build_twap_order_action");
  const Fields order = action_fields("hyperliquid_build_order_action");
  const Fields modify = action_fields("hyperliquid_build_modify_action");
  const Fields l2 = info_fields("l2Book");
  const Fields candle = info_fields("candleSnapshot");
  const Fields dex = info_fields("perpDexLimits");
  // An address of 42 characters, "0x" plus 40 hex digits, mixing both letter cases. The rows
  // derive their bad forms from it: an upper-case "0X" prefix, the first 41 characters (39
  // digits), and one extra digit (41 digits).
  const std::string a40 = "0x" + std::string(20, 'a') + std::string(20, 'F');
  // Each prefix supplies the other required members and ends with a comma, so a refusal can come
  // only from the member under test.
  const std::string lev_prefix = R"("asset":1,)";
  const std::string l2_prefix = R"("coin":"BTC",)";
  const std::string modify_prefix = R"("order":{},)";
  const std::string order_prefix = R"("grouping":"na",)";
  const std::string margin_prefix = R"("asset":1,"is_buy":true,)";
  const std::string candle_prefix = R"("coin":"BTC","start_time":1,"end_time":2,)";
  std::string big_obj = "{";
  // Builds members k0 to k256, which makes 257, one more than the object limit of 256.
  for (int i = 0; i < 257; ++i) big_obj += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  // Cutting the text at the last member leaves k0 to k255, exactly 256 members, for the row that
  // must pass.
  std::string obj256 = big_obj.substr(0, big_obj.rfind(",\"k256\"")) + "}";
  big_obj += "}";
  std::string arr257 = "[0", arr256;
  for (int i = 1; i < 257; ++i) {
    // The array starts with one element and gains one per pass. On reaching i == 256 it has 1 +
    // 255 = 256 elements, so the copy is taken before this pass appends the 257th.
    if (i == 256) arr256 = arr257 + "]";
    arr257 += ",0";
  }
  arr257 += "]";
  // Limits are tested on both sides where possible: 4294967295 is the largest 32-bit unsigned
  // value and the next number fails; 18446744073709551615 still fits `time`; 9223372036854775808
  // is one above the signed 64-bit maximum and fails for `ntli`, which does take -1. A number
  // written as 1.0 or 5.0 is refused although its value is whole. `n_sig_figs` also takes the
  // string "5", but not "05". Decimal strings may carry leading and trailing zeros, yet need
  // digits on both sides of a point.
  const Case cases[] = {
      {user, "", "user", '"' + a40 + '"', true},
      {user, "", "user", "\"0X" + a40.substr(2) + '"', false},
      {user, "", "user", '"' + a40.substr(0, 41) + '"', false},
      {user, "", "user", '"' + a40 + "a\"", false},
      {user, "", "user", "\"0x" + std::string(39, 'a') + "g\"", false},
      {lev, lev_prefix, "leverage", R"("0")", true},
      {lev, lev_prefix, "leverage", R"("-0.5")", true},
      {lev, lev_prefix, "leverage", R"("0001.2300")", true},
      {lev, lev_prefix, "leverage", R"("1.")", false},
      {lev, lev_prefix, "leverage", R"(".5")", false},
      {lev, lev_prefix, "leverage", R"("+1")", false},
      {lev, lev_prefix, "leverage", R"("1e3")", false},
      {lev, lev_prefix, "leverage", R"("1.2.3")", false},
      {lev, lev_prefix, "leverage", R"(" 1")", false},
      {lev, lev_prefix, "leverage", '"' + std::string(129, '1') + '"', false},
      {lev, "\"leverage\":\"1\",", "asset", "4294967295", true},
      {lev, "\"leverage\":\"1\",", "asset", "4294967296", false},
      {lev, "\"leverage\":\"1\",", "asset", "-1", false},
      {sched, "", "time", "-1", false},
      {sched, "", "time", "1.0", false},
      {sched, "", "time", "18446744073709551615", true},
      {margin, margin_prefix, "ntli", "-1", true},
      {margin, margin_prefix, "ntli", "9223372036854775808", false},
      {l2, l2_prefix, "n_sig_figs", "5", true},
      {l2, l2_prefix, "n_sig_figs", R"("5")", true},
      {l2, l2_prefix, "n_sig_figs", R"("05")", false},
      {l2, l2_prefix, "n_sig_figs", "6", false},
      {l2, l2_prefix, "n_sig_figs", "5.0", false},
      {candle, candle_prefix, "interval", R"("1M")", true},
      {candle, candle_prefix, "interval", R"("1m")", true},
      {candle, candle_prefix, "interval", "1", false},
      {dex, "", "dex", '"' + std::string(513, 'x') + '"', false},
      {dex, "", "dex", '"' + std::string(512, 'x') + '"', true},
      {twap, "", "twap", obj256, true},
      {twap, "", "twap", big_obj, false},
      {order, order_prefix, "orders", "[]", false},
      {order, order_prefix, "orders", "[1]", true},
      {order, order_prefix, "orders", arr256, true},
      {order, order_prefix, "orders", arr257, false},
      {modify, modify_prefix, "oid", "0", true},
      {modify, modify_prefix, "oid", "\"0x" + std::string(32, 'A') + '"', true},
      {modify, modify_prefix, "oid", "\"0x" + std::string(31, 'A') + '"', false},
      {modify, modify_prefix, "oid", "-1", false},
  };
  for (const auto& c : cases) {
    // For example, the prefix "asset":1, with the name leverage and the value "0" gives
    // {"asset":1,"leverage":"0"}.
    std::string args = "{" + c.prefix + "\"" + c.name + "\":" + c.value + "}";
    auto r = validate_fields(c.fields, j(args));
    if (c.ok) {
      // Values can run to hundreds of characters, so the failure text shows only their first 60.
      EXPECT_TRUE(r.has_value()) << c.name << "=" << c.value.substr(0, 60) << ": " << (r ? "" : r.error());
    } else {
      // The refusal must name the tested field. An error about some other member fails the row,
      // and so does acceptance, which appears as the word "accepted".
      EXPECT_EQ(r ? std::string("accepted") : r.error(), "argument `" + c.name + "` does not match its declared schema")
          << c.name << "=" << c.value.substr(0, 60);
    }
  }
}

TEST(VornCatalog, WireObjectsAndInfoPayloads) {
  const Fields l2 = info_fields("l2Book");
  auto v = validate_fields(l2, j(R"({"mantissa":2,"n_sig_figs":"5","coin":"BTC"})")).value();
  // Validation reorders members but leaves the string "5" as it came; the conversion to the number
  // 5 happens only in the wire object checked next.
  EXPECT_EQ(v.to_compact(), R"({"coin":"BTC","n_sig_figs":"5","mantissa":2})");
  EXPECT_EQ(to_wire_object(l2, v).to_compact(), R"({"coin":"BTC","nSigFigs":5,"mantissa":2})");
  const Fields cancel = action_fields("hyperliquid_build_cancel_action");
  // This input skips validation, so it may hold a member that is no declared field. The wire
  // object is built from the declared fields: `other` disappears and `fast` goes out under its
  // wire name `f`.
  EXPECT_EQ(to_wire_object(cancel, j(R"({"cancels":[1],"fast":true,"other":1})")).to_compact(),
            R"({"cancels":[1],"f":true})");

  // The candle request is the nested form: the type comes first and the renamed fields sit inside
  // a "req" object.
  const InfoSpec& candle = *info_spec_by_type("candleSnapshot");
  auto cv = validate_fields(candle.fields, j(R"({"end_time":1,"start_time":0,"interval":"1m","coin":"BTC"})")).value();
  EXPECT_EQ(info_wire_payload(candle, cv).to_compact(),
            R"({"type":"candleSnapshot","req":{"coin":"BTC","interval":"1m","startTime":0,"endTime":1}})");
  // Here the payload is flat, with the type appended after the fields. The input gives `dex`
  // first, but validation has already put `user` ahead of it.
  const InfoSpec& ch = *info_spec_by_type("clearinghouseState");
  const std::string user = "0x" + std::string(40, 'a');
  auto chv = validate_fields(ch.fields, j(R"({"dex":"xyz","user":")" + user + "\"}")).value();
  EXPECT_EQ(info_wire_payload(ch, chv).to_compact(),
            R"({"user":")" + user + R"(","dex":"xyz","type":"clearinghouseState"})");
  EXPECT_EQ(info_wire_payload(*info_spec_by_type("perpDexs"), j("{}")).to_compact(), R"({"type":"perpDexs"})");
}

// Two rules apply. For both specs the end may not precede the start; the candle request also
// refuses an end equal to the start. A range without an end passes.
TEST(VornCatalog, TimeRangeRules) {
  const InfoSpec& fills = *info_spec_by_type("userFillsByTime");
  const InfoSpec& candle = *info_spec_by_type("candleSnapshot");
  // Calls the value check directly, so the literals need only the two time members and not the
  // other required fields.
  auto check = [](const InfoSpec& s, const char* m) {
    auto r = validate_info_values(s, j(m));
    return r ? std::string("ok") : r.error();
  };
  EXPECT_EQ(check(fills, R"({"start_time":10,"end_time":9})"), "end_time must be greater than or equal to start_time");
  EXPECT_EQ(check(fills, R"({"start_time":10,"end_time":10})"), "ok");
  EXPECT_EQ(check(fills, R"({"start_time":10})"), "ok");
  EXPECT_EQ(check(candle, R"({"start_time":10,"end_time":10})"),
            "candleSnapshot end_time must be greater than start_time");
  // An end of 9 breaks both candle rules, and the message shows that the general one is tested
  // first.
  EXPECT_EQ(check(candle, R"({"start_time":10,"end_time":9})"), "end_time must be greater than or equal to start_time");
  EXPECT_EQ(check(candle, R"({"start_time":10,"end_time":11})"), "ok");
}

// Exact text pins property order, descriptions and defaults, so rewording a description in the
// catalog means changing the expected string here too.
TEST(VornCatalog, SchemasAsExactCompactJson) {
  // The same network property opens each schema built with a network. It carries a default and
  // therefore never appears in the "required" lists below.
  const std::string network =
      R"("network":{"type":"string","enum":["mainnet","testnet"],"default":"mainnet","description":"Hyperliquid network."})";
  EXPECT_EQ(schema_with_network(info_fields("perpDexs"), false)->to_compact(),
            R"({"type":"object","additionalProperties":false,"properties":{)" + network + R"(},"required":[]})");
  EXPECT_EQ(schema_without_network(action_fields("hyperliquid_build_noop_action"))->to_compact(),
            R"({"type":"object","additionalProperties":false,"properties":{},"required":[]})");
  const auto* l2ws = ws_subscription_spec("hyperliquid_ws_sample_l2_book");
  // Passing true adds `max_messages` and `timeout_ms` after the stream's own fields. Both have
  // defaults, which leaves `coin` as the only required member.
  EXPECT_EQ(
      schema_with_network(l2ws->fields, true)->to_compact(),
      R"({"type":"object","additionalProperties":false,"properties":{)" + network +
          R"(,"coin":{"type":"string","minLength":1,"maxLength":512,"description":"Hyperliquid asset identifier, for example BTC, xyz:NVDA or @107."})"
          R"(,"n_sig_figs":{"type":"integer","enum":[2,3,4,5],"description":"Optional aggregation precision: 2, 3, 4 or 5 significant figures."})"
          R"(,"mantissa":{"type":"integer","enum":[1,2,5],"description":"Optional aggregation mantissa: 1, 2 or 5; only valid with n_sig_figs=5."})"
          R"(,"max_messages":{"type":"integer","minimum":1,"maximum":10,"default":1,"description":"Maximum data messages to collect before closing the socket."})"
          R"(,"timeout_ms":{"type":"integer","minimum":100,"maximum":10000,"default":3000,"description":"Bounded sampling window in milliseconds. A quiet stream returns an empty successful sample."})"
          R"(},"required":["coin"]})");
  // An order id has two accepted forms, written as a "oneOf" of a non-negative integer and a
  // 32-digit hex string.
  EXPECT_EQ(
      schema_without_network(action_fields("hyperliquid_build_modify_action"))->to_compact(),
      R"({"type":"object","additionalProperties":false,"properties":{"oid":{"oneOf":[{"type":"integer","minimum":0},)"
      R"({"type":"string","pattern":"^0x[0-9a-fA-F]{32}$"}],"description":"Numeric order id or client order id."},)"
      R"("order":{"type":"object","description":"Replacement wire-format order object."},)"
      R"("always_place":{"type":"boolean","description":"Set true to request always-place behavior; false/omitted leaves the wire field absent."}},)"
      R"("required":["oid","order"]})");
  // Only the first 207 characters are compared. They end just after the first `grouping` value, so
  // the rest of that list is not pinned here.
  EXPECT_EQ(
      schema_without_network(action_fields("hyperliquid_build_order_action"))->to_compact().substr(0, 207),
      R"({"type":"object","additionalProperties":false,"properties":{"orders":{"type":"array","minItems":1,"maxItems":256,"description":"Array of wire-format order objects."},"grouping":{"type":"string","enum":["na",)");
  // The doubled backslash in the pattern is JSON escaping within a raw literal; the regular
  // expression itself has a single one before the point.
  EXPECT_EQ(
      schema_without_network(action_fields("hyperliquid_build_top_up_isolated_only_margin_action"))->to_compact(),
      R"({"type":"object","additionalProperties":false,"properties":{"asset":{"type":"integer","minimum":0,"maximum":4294967295,)"
      R"("description":"Asset index."},"leverage":{"type":"string","pattern":"^-?[0-9]+(?:\\.[0-9]+)?$","maxLength":128,)"
      R"("description":"Target leverage as an exact decimal string."}},"required":["asset","leverage"]})");
  // An empty schema for `data` admits any JSON value. Only `ok` is required, and `error` may be an
  // object or null.
  EXPECT_EQ(
      generic_output_schema()->to_compact(),
      R"({"type":"object","additionalProperties":false,"properties":{"ok":{"type":"boolean"},"data":{},)"
      R"("error":{"type":["object","null"],"properties":{"code":{"type":"string"},"message":{"type":"string"},)"
      R"("retryable":{"type":"boolean"},"retry_after_ms":{"type":["integer","null"]}},"required":["code","message","retryable"]}},)"
      R"("required":["ok"]})");
  // Unknown members are refused at the top level, in the envelope and in the signature. The action
  // object stays open: it must have a `type`, and its other members depend on the action.
  EXPECT_EQ(
      signed_envelope_schema()->to_compact(),
      R"({"type":"object","additionalProperties":false,"properties":{"network":{"type":"string","enum":["mainnet","testnet"],)"
      R"("default":"mainnet"},"signed_envelope":{"type":"object","additionalProperties":false,"description":"Already-signed )"
      R"(Hyperliquid envelope containing only action, nonce, signature, and optional vaultAddress/expiresAfter fields. )"
      R"(Private-key and recovery-phrase fields are rejected recursively.","properties":{"action":{"type":"object",)"
      R"("properties":{"type":{"type":"string","minLength":1,"maxLength":128}},"required":["type"]},"nonce":{"type":"integer",)"
      R"("minimum":0},"signature":{"type":"object","additionalProperties":false,"properties":{"r":{"type":"string",)"
      R"("pattern":"^0x[0-9a-fA-F]{64}$"},"s":{"type":"string","pattern":"^0x[0-9a-fA-F]{64}$"},"v":{"type":"integer",)"
      R"("enum":[0,1,27,28]}},"required":["r","s","v"]},"vaultAddress":{"type":"string","pattern":"^0x[0-9a-fA-F]{40}$"},)"
      R"("expiresAfter":{"type":"integer","minimum":0}},"required":["action","nonce","signature"]}},"required":["signed_envelope"]})");
  auto post = ws_post_info_schema();
  const auto& types = post->get().at("properties").at("info_type").at("enum").as_array();
  // A wrong size stops the test here, before the elements below are indexed. The count equals the
  // number of info rows.
  ASSERT_EQ(types.size(), 54u);
  EXPECT_EQ(types[0], "allMids");
  EXPECT_EQ(types[1], "l2Book");
  EXPECT_EQ(types[2], "perpDexs");
  EXPECT_EQ(post->get().at("required").as_array(), (boost::json::array{"info_type", "arguments"}));
}

}  // namespace
