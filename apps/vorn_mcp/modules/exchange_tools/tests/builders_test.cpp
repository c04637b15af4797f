// Offline action builders and signed-envelope checks: pure functions, tables of cases.
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <vorn_mcp/exchange_tools.hpp>

namespace {

using namespace vorn_mcp::modules;
using vorn_mcp::catalog::action_spec_by_tool;

// There is no error path here: a literal that does not parse fails at .value(), so the JSON passed
// in has to be well formed.
json_io::JsonValue j(std::string_view t) { return json_io::JsonValue(json_io::parse_value(t).value()); }

// Both outcomes share the out column: the built action as compact JSON, or the refusal text.
// Because whole strings are compared, the position of each member is pinned along with its value,
// so a builder that emits the right members in another order fails here.
TEST(VornActionBuilders, PerActionRulesAndMemberOrder) {
  struct Case {
    const char* tool;
    const char* args;
    const char* out;  // the action, or the refusal
  };
  const std::string addr = "0x" + std::string(40, 'a');
  // The rows show a flag travelling only when it is true: fast=false leaves no trace, while
  // fast=true becomes "f":true after cancels even when the caller put it first. The type member
  // follows the arguments, and usdSend and withdraw3 add two chain members after it. A builder
  // address is lowered to lower case and nested with its fee, so giving the fee alone is refused.
  // For merge_question a missing amount becomes an explicit null, where the other outcome
  // operations refuse it.
  const Case cases[] = {
      {"hyperliquid_build_cancel_action", R"({"cancels":[{"a":1,"o":2}],"fast":false})",
       R"({"cancels":[{"a":1,"o":2}],"type":"cancel"})"},
      {"hyperliquid_build_cancel_action", R"({"fast":true,"cancels":[1]})",
       R"({"cancels":[1],"f":true,"type":"cancel"})"},
      {"hyperliquid_build_cancel_by_cloid_action", R"({"cancels":[1],"fast":true})",
       R"({"cancels":[1],"f":true,"type":"cancelByCloid"})"},
      {"hyperliquid_build_modify_action", R"({"oid":1,"order":{},"always_place":false})",
       R"({"oid":1,"order":{},"type":"modify"})"},
      {"hyperliquid_build_batch_modify_action", R"({"always_place":true,"modifies":[1]})",
       R"({"modifies":[1],"a":true,"type":"batchModify"})"},
      // The TWAP cancel's asset travels as "a" and is never taken for a flag.
      {"hyperliquid_build_twap_cancel_action", R"({"asset":3,"twap_id":9})", R"({"a":3,"t":9,"type":"twapCancel"})"},
      {"hyperliquid_build_order_action",
       R"({"orders":[{}],"grouping":"na","builder":"0xABCDEFabcdefABCDEFabcdefABCDEFabcdefABCD","builder_fee_tenth_bp":10})",
       R"({"orders":[{}],"grouping":"na","builder":{"b":"0xabcdefabcdefabcdefabcdefabcdefabcdefabcd","f":10},"type":"order"})"},
      {"hyperliquid_build_order_action", R"({"orders":[{}],"grouping":"na","builder_fee_tenth_bp":10})",
       "builder and builder_fee_tenth_bp must be provided together"},
      {"hyperliquid_build_order_action", R"({"orders":[{}],"grouping":"na"})",
       R"({"orders":[{}],"grouping":"na","type":"order"})"},
      {"hyperliquid_build_schedule_cancel_action", "{}", R"({"type":"scheduleCancel"})"},
      {"hyperliquid_build_usd_send_action",
       R"({"destination":")"
       "0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
       R"(","amount":"1.5","time":7})",
       R"({"destination":"0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","amount":"1.5","time":7,"type":"usdSend","hyperliquidChain":"Mainnet","signatureChainId":"0xa4b1"})"},
      {"hyperliquid_build_withdraw3_action",
       R"({"destination":")"
       "0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
       R"(","amount":"2","time":1})",
       R"({"destination":"0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","amount":"2","time":1,"type":"withdraw3","hyperliquidChain":"Mainnet","signatureChainId":"0xa4b1"})"},
      {"hyperliquid_build_agent_send_asset_action",
       R"({"destination":"0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","source_dex":"","destination_dex":"","token":"USDC","amount":"1","from_sub_account":"","nonce":5})",
       R"({"destination":"0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","sourceDex":"","destinationDex":"","token":"USDC","amount":"1","fromSubAccount":"","nonce":5,"type":"agentSendAsset"})"},
      {"hyperliquid_build_user_outcome_action", R"({"operation":"merge_question","question":7})",
       R"({"mergeQuestion":{"question":7,"amount":null},"type":"userOutcome"})"},
      {"hyperliquid_build_user_outcome_action", R"({"operation":"split_outcome","outcome":3,"amount":"1.5"})",
       R"({"splitOutcome":{"outcome":3,"amount":"1.5"},"type":"userOutcome"})"},
      {"hyperliquid_build_user_outcome_action", R"({"operation":"merge_outcome","outcome":3,"amount":"2"})",
       R"({"mergeOutcome":{"outcome":3,"amount":"2"},"type":"userOutcome"})"},
      {"hyperliquid_build_user_outcome_action",
       R"({"amount":"1","operation":"negate_outcome","outcome":4,"question":2})",
       R"({"negateOutcome":{"question":2,"outcome":4,"amount":"1"},"type":"userOutcome"})"},
      {"hyperliquid_build_user_outcome_action", R"({"operation":"split_outcome","amount":"1"})",
       "split_outcome requires outcome"},
      {"hyperliquid_build_user_outcome_action", R"({"operation":"split_outcome","outcome":1})",
       "split_outcome requires amount"},
      {"hyperliquid_build_user_outcome_action", R"({"operation":"merge_outcome"})", "merge_outcome requires outcome"},
      {"hyperliquid_build_user_outcome_action", R"({"operation":"merge_question","outcome":1})",
       "merge_question requires question"},
      {"hyperliquid_build_user_outcome_action", R"({"operation":"negate_outcome","outcome":1,"amount":"1"})",
       "negate_outcome requires question"},
      {"hyperliquid_build_user_outcome_action", R"({"operation":"negate_outcome","question":1,"amount":"1"})",
       "negate_outcome requires outcome"},
      {"hyperliquid_build_user_outcome_action", R"({"operation":"negate_outcome","question":1,"outcome":1})",
       "negate_outcome requires amount"},
      {"hyperliquid_build_noop_action", "{}", R"({"type":"noop"})"},
      {"hyperliquid_build_noop_action", R"({"network":"mainnet"})", "unknown argument `network`"},
      {"hyperliquid_build_claim_rewards_action", R"({"x":1})", "unknown argument `x`"},
      {"hyperliquid_build_agent_enable_dex_abstraction_action", "{}", R"({"type":"agentEnableDexAbstraction"})"},
      {"hyperliquid_build_cancel_action", "{}", "missing required argument `cancels`"},
  };
  // The tool name and the arguments are printed on failure, because several rows use the same tool
  // and the name alone would not identify the row.
  for (const auto& c : cases) {
    const auto* entry = action_spec_by_tool(c.tool);
    // The lookup returns a pointer that is dereferenced on the next line, so an unknown tool name
    // has to end the test here instead of merely being recorded.
    ASSERT_NE(entry, nullptr) << c.tool;
    auto r = exchange::build_action(*entry, j(c.args));
    // A row that expects an action but gets a refusal shows the refusal text in the failure
    // message, since either result is turned into a string before the comparison.
    EXPECT_EQ(r ? r->to_compact() : r.error(), c.out) << c.tool << " " << c.args;
  }
}

// The expected values follow 1 + n / 40 with integer division, where n is the length of the
// action's orders array: 39 gives 1 + 0 = 1, 40 gives 2, 79 still gives 2, 80 gives 3 and 120
// gives 4. The cases sit on both sides of a step so that an off-by-one shows.
TEST(VornActionBuilders, RequestWeightOfAnEnvelope) {
  // Builds an envelope whose orders array holds n zeros; for n = 3 it is [0,0,0]. Zeros are enough
  // because the weight depends on how many entries there are and not on what they contain.
  auto batch = [](std::size_t n) {
    std::string a = "[";
    // The first element goes in without a comma and the later ones with a leading comma, which
    // keeps the array valid JSON for any n, including 0.
    for (std::size_t i = 0; i < n; ++i) a += i ? ",0" : "0";
    return j(R"({"action":{"type":"order","orders":)" + a + R"(],"grouping":"na"}})");
  };
  // An envelope without an action still costs the base weight of 1; the weight function gives a
  // number here, not an error.
  EXPECT_EQ(exchange::exchange_weight(j("{}")), 1u);
  // An action that is an array has no members to look up, and it falls back to the base weight in
  // the same way.
  EXPECT_EQ(exchange::exchange_weight(j(R"({"action":[1,2]})")), 1u);
  EXPECT_EQ(exchange::exchange_weight(batch(1)), 1u);
  EXPECT_EQ(exchange::exchange_weight(batch(39)), 1u);
  EXPECT_EQ(exchange::exchange_weight(batch(40)), 2u);
  EXPECT_EQ(exchange::exchange_weight(batch(79)), 2u);
  EXPECT_EQ(exchange::exchange_weight(batch(80)), 3u);
  EXPECT_EQ(exchange::exchange_weight(batch(120)), 4u);
  // Only the action's own members count.
  std::string eighty = "[0";
  // The loop starts at 1 because the string already holds one zero, so the array ends with exactly
  // 80 entries.
  for (int i = 1; i < 80; ++i) eighty += ",0";
  eighty += "]";
  // Eighty entries directly under action would weigh 1 + 80 / 40 = 3. One level deeper, under
  // inner, they leave the weight at 1.
  EXPECT_EQ(exchange::exchange_weight(j(R"({"action":{"type":"x","inner":{"orders":)" + eighty + "}}}")), 1u);
}

// With the defaults this gives 0x and 64 digits, the shape required of r and s. Passing 40 gives
// the shape of an address, and 63 or 65 gives a scalar that is one digit short or long.
std::string scalar(char digit = 'a', std::size_t n = 64) { return "0x" + std::string(n, digit); }

// Builds a valid submission and splices members in after the signature, inside signed_envelope.
// The text therefore has to start with its own comma, or be empty. The s scalar uses upper-case
// digits, so each "ok" case built here also shows that hexadecimal digits are accepted in either
// case.
std::string envelope_with(std::string_view members) {
  return R"({"signed_envelope":{"action":{"type":"order","orders":[{}]},"nonce":1,"signature":{"r":")" + scalar() +
         R"(","s":")" + scalar('B') + R"(","v":27})" + std::string(members) + "}}";
}

// Several rows break more than one rule at once, and the expected text says which check comes
// first. With {"signed_envelope":{},"extra":1} the stray outer argument is reported, not the
// missing action. With signature {"r":"","w":1} the unknown field is reported before the malformed
// r. Reordering the checks changes these messages even if the same inputs are still refused.
TEST(VornSignedEnvelope, ShapeRulesInOrder) {
  struct Case {
    std::string args;
    const char* out;  // "ok" or the refusal
  };
  // A valid signature member for the rows whose fault lies elsewhere. It uses v = 0 while
  // envelope_with uses 27, so two of the four permitted values appear in accepted rows.
  const std::string sig = R"("signature":{"r":")" + scalar() + R"(","s":")" + scalar() + R"(","v":0})";
  // Limits are tested at their edges: an action type of 128 characters passes and one of 129 does
  // not, and 63 or 65 digits in r are refused. A type containing the control character U+0085 gets
  // the same message as one of the wrong length. A null vaultAddress or expiresAfter is not
  // treated as absent: leaving the member out passes, but null is refused. A key found inside an
  // array is reported with its index, as in orders[0].
  const Case cases[] = {
      {envelope_with(""), "ok"},
      {envelope_with(R"(,"vaultAddress":")" + scalar('F', 40) + R"(","expiresAfter":5)"), "ok"},
      {"{}", "signed_envelope must be an object"},
      {R"({"signed_envelope":[1]})", "signed_envelope must be an object"},
      {R"({"signed_envelope":{},"extra":1})", "unknown signed submission argument"},
      {envelope_with(R"(,"comment":"x")"), R"(unknown signed_envelope field "comment")"},
      // The key search runs before the shape rules.
      {envelope_with(R"(,"privateKey":"x")"),
       "signed envelopes must not contain private key material (signed_envelope.privateKey)"},
      {R"({"signed_envelope":{"action":{"type":"order","orders":[{"Mnemonic":1}]}}})",
       "signed envelopes must not contain private key material (signed_envelope.action.orders[0].Mnemonic)"},
      {R"({"signed_envelope":{"signature":{"walletPrivateKeyHex":1}}})",
       "signed envelopes must not contain private key material (signed_envelope.signature.walletPrivateKeyHex)"},
      {R"({"signed_envelope":{"action":{"type":"x","meta":{"recovery phrase":"1"}}}})",
       "signed envelopes must not contain private key material (signed_envelope.action.meta.recovery phrase)"},
      // Values are never searched.
      {R"({"signed_envelope":{"action":{"type":"x","note":"my seed phrase"},"nonce":1,)" + sig + "}}", "ok"},
      {R"({"signed_envelope":{"nonce":1,)" + sig + "}}", "signed_envelope.action must be an object"},
      {R"({"signed_envelope":{"action":{"type":""},"nonce":1,)" + sig + "}}",
       "signed_envelope.action.type must be a non-empty string of at most 128 characters"},
      {R"({"signed_envelope":{"action":{"type":")" + std::string(128, 't') + R"("},"nonce":1,)" + sig + "}}", "ok"},
      {R"({"signed_envelope":{"action":{"type":")" + std::string(129, 't') + R"("},"nonce":1,)" + sig + "}}",
       "signed_envelope.action.type must be a non-empty string of at most 128 characters"},
      {R"({"signed_envelope":{"action":{"type":"a\u0085"},"nonce":1,)" + sig + "}}",
       "signed_envelope.action.type must be a non-empty string of at most 128 characters"},
      {R"({"signed_envelope":{"action":{"type":"x"},"nonce":1.5,)" + sig + "}}",
       "signed_envelope.nonce must be a non-negative integer"},
      {R"({"signed_envelope":{"action":{"type":"x"},"nonce":-1,)" + sig + "}}",
       "signed_envelope.nonce must be a non-negative integer"},
      {R"({"signed_envelope":{"action":{"type":"x"},"nonce":1,"signature":"0x"}})",
       "signed_envelope.signature must be an object"},
      {R"({"signed_envelope":{"action":{"type":"x"},"nonce":1,"signature":{"r":"","w":1}}})",
       R"(unknown signed_envelope.signature field "w")"},
      {R"({"signed_envelope":{"action":{"type":"x"},"nonce":1,"signature":{"r":")" + scalar('a', 63) + R"(","s":")" +
           scalar() + R"(","v":0}}})",
       "signed_envelope.signature.r must be 0x followed by exactly 64 hexadecimal characters"},
      {R"({"signed_envelope":{"action":{"type":"x"},"nonce":1,"signature":{"r":")" + scalar('a', 65) + R"(","s":")" +
           scalar() + R"(","v":0}}})",
       "signed_envelope.signature.r must be 0x followed by exactly 64 hexadecimal characters"},
      {R"({"signed_envelope":{"action":{"type":"x"},"nonce":1,"signature":{"r":"0X)" + std::string(64, 'a') +
           R"(","s":")" + scalar() + R"(","v":0}}})",
       "signed_envelope.signature.r must be 0x followed by exactly 64 hexadecimal characters"},
      {R"({"signed_envelope":{"action":{"type":"x"},"nonce":1,"signature":{"r":")" + scalar() + R"(","v":0}}})",
       "signed_envelope.signature.s must be 0x followed by exactly 64 hexadecimal characters"},
      {R"({"signed_envelope":{"action":{"type":"x"},"nonce":1,"signature":{"r":")" + scalar() + R"(","s":")" +
           scalar() + R"(","v":2}}})",
       "signed_envelope.signature.v must be one of 0, 1, 27, or 28"},
      {R"({"signed_envelope":{"action":{"type":"x"},"nonce":1,"signature":{"r":")" + scalar() + R"(","s":")" +
           scalar() + R"(","v":29}}})",
       "signed_envelope.signature.v must be one of 0, 1, 27, or 28"},
      {R"({"signed_envelope":{"action":{"type":"x"},"nonce":1,"signature":{"r":")" + scalar() + R"(","s":")" +
           scalar() + R"(","v":"27"}}})",
       "signed_envelope.signature.v must be one of 0, 1, 27, or 28"},
      {envelope_with(R"(,"vaultAddress":null)"),
       "signed_envelope.vaultAddress must be a 0x-prefixed 20-byte hexadecimal address"},
      {envelope_with(R"(,"vaultAddress":"0X)" + std::string(40, 'a') + "\""),
       "signed_envelope.vaultAddress must be a 0x-prefixed 20-byte hexadecimal address"},
      {envelope_with(R"(,"expiresAfter":null)"), "signed_envelope.expiresAfter must be a non-negative integer"},
  };
  for (const auto& c : cases) {
    // The arguments are parsed into a fresh, modifiable object for each row, because
    // take_signed_envelope is given the object itself and rows must not influence one another.
    auto args = j(c.args);
    auto r = websocket::take_signed_envelope(args);
    // A successful result is reduced to "ok" here; what the envelope contains afterwards is
    // checked separately below the loop.
    EXPECT_EQ(r ? std::string("ok") : r.error(), c.out) << c.args;
  }
  // Returned unchanged, members in the order given.
  auto args = j(envelope_with(R"(,"expiresAfter":9)"));
  // The expected text is taken before the call, so it does not depend on anything the call may do
  // to args.
  const std::string before = args.get().at("signed_envelope").is_object()
                                 ? json_io::JsonValue(args.get().at("signed_envelope")).to_compact()
                                 : "";
  // Comparing compact text catches a reordering as well as a changed value. That matters for an
  // envelope that is already signed, since the signature belongs to the action as the caller built
  // it.
  EXPECT_EQ(websocket::take_signed_envelope(args)->to_compact(), before);
}

// Names are matched without regard to case or separators: private_key, privateKey and PRIVATE-KEY
// are all caught. The private key pattern also matches in the middle of a name, as in
// walletPrivateKeyHex. Seed is stricter, because seeds and seedling have to pass.
TEST(VornSignedEnvelope, SensitiveKeyNames) {
  for (const char* k : {"private_key", "privateKey", "PRIVATE-KEY", "walletPrivateKeyHex", "secret_key", "Seed",
                        "recovery phrase", "mnemonic", "seed_phrase"})
    EXPECT_TRUE(websocket::is_sensitive_key(k)) << k;
  // These are near misses that have to stay usable. Half of a sensitive pair, such as private,
  // secret or phrase, is not enough, and r has to pass because it is a regular signature field.
  for (const char* k : {"seeds", "seedling", "keyring", "private", "secret", "key", "r", "phrase"})
    EXPECT_FALSE(websocket::is_sensitive_key(k)) << k;
  // The digits may be in either case, but the prefix has to be a lower-case 0x; the next check has
  // valid digits and fails on the X alone.
  EXPECT_TRUE(websocket::is_evm_address("0x" + std::string(40, 'F')));
  EXPECT_FALSE(websocket::is_evm_address("0X" + std::string(40, 'f')));
  // The length is right at 39 + 1 = 40 digits, so only the check on the characters themselves can
  // refuse this one.
  EXPECT_FALSE(websocket::is_evm_address("0x" + std::string(39, 'f') + "g"));
  EXPECT_TRUE(websocket::is_fixed_signature_scalar(scalar('E')));
  // An address-shaped value of 40 digits is no scalar; exactly 64 are needed.
  EXPECT_FALSE(websocket::is_fixed_signature_scalar(scalar('e', 40)));
}

}  // namespace

namespace {

// The hints tell a client which tools may change something, so a wrong flag here would misdescribe
// a tool that submits. Builders are read-only and closed-world because they work offline. The two
// submitting tools are destructive and not idempotent. A subscription is read-only, yet not
// idempotent.
TEST(VornToolDefinitions, HintsAndTextsOfEachModule) {
  struct Case {
    vorn_mcp::provider::McpTool tool;
    bool read_only, destructive, idempotent, open_world;
  };
  // The two submitting tools are obtained from an instance, while the other definitions come from
  // static functions.
  websocket::WebSocketModule ws;
  exchange::ExchangeModule ex;
  const Case cases[] = {
      {info::InfoModule::tool_for(*vorn_mcp::catalog::info_spec_by_type("userFills")), true, false, true, true},
      {websocket::WebSocketModule::subscription_tool(vorn_mcp::catalog::WS_SUBSCRIPTION_SPECS[0]), true, false, false,
       true},
      {websocket::WebSocketModule::post_info_tool(), true, false, true, true},
      {websocket::WebSocketModule::ping_tool(), true, false, true, true},
      {ws.post_action_tool(), false, true, false, true},
      {exchange::ExchangeModule::action_tool(vorn_mcp::catalog::ACTION_SPECS[0]), true, false, true, false},
      {ex.submit_tool(), false, true, false, true},
  };
  for (const auto& c : cases) {
    const auto& a = *c.tool.annotations;
    // The title inside the annotations stays unset; a tool's title is carried by the tool itself,
    // as the check on post.title below shows.
    EXPECT_FALSE(a.title) << c.tool.name;
    EXPECT_EQ(a.read_only_hint, c.read_only) << c.tool.name;
    EXPECT_EQ(a.destructive_hint, c.destructive) << c.tool.name;
    EXPECT_EQ(a.idempotent_hint, c.idempotent) << c.tool.name;
    EXPECT_EQ(a.open_world_hint, c.open_world) << c.tool.name;
  }
  auto post = websocket::WebSocketModule::post_info_tool();
  EXPECT_EQ(*post.title, "Hyperliquid WebSocket Info Query");
  EXPECT_EQ(*post.description,
            "Execute one typed, read-only Info query through Hyperliquid WebSocket post/info. The request is selected "
            "from this server's Info catalog; arbitrary payload types are rejected.");
  // The text belongs to entry 0 of the subscription table, so putting another entry first breaks
  // this check even if no wording has changed.
  EXPECT_EQ(*websocket::WebSocketModule::subscription_tool(vorn_mcp::catalog::WS_SUBSCRIPTION_SPECS[0]).description,
            "Collect a bounded sample from the public trade stream. Opens one Hyperliquid data WebSocket, collects at "
            "most 10 messages inside a bounded window, then closes it. No reconnect is attempted.");
  // This too depends on table order: entry 0 of the action table has to be the order action. The
  // text is compared whole, so a change of wording has to be made here as well.
  EXPECT_EQ(*exchange::ExchangeModule::action_tool(vorn_mcp::catalog::ACTION_SPECS[0]).description,
            "Build an unsigned order action offline; this tool never submits it. Returns an unsigned action object "
            "only. It never signs, accesses a wallet, or submits to Hyperliquid.");
}

}  // namespace
