/*
 * Pins how the quillmarch records are read, checked, written and described, comparing messages and
 * JSON texts with literal expectations. Arguments pass two stages: parse<T> turns JSON into a
 * record and refuses a wrong shape, then validate() checks the values of a record that did read
 * and hands back the message of the broken rule, or nothing. Results go the other way, through
 * to_json to compact text, and the schema tests hold the published descriptions to the same names,
 * defaults and limits. The tests share two small text helpers and read_message but no mutable
 * state, so they don't depend on the order they run in.
 */
#include <string>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <vorn_mcp/quillmarch_proposal.hpp>

namespace {

using namespace vorn_mcp::modules::quillmarch;

// Unwraps the parse result with no check of its own, so the text must be well-formed JSON even
// where the record in it is meant to be refused.
json_io::JsonValue json_of(std::string_view t) { return json_io::JsonValue(json_io::parse_value(t).value()); }

// The count is of repetitions, not bytes: a two-byte character repeated 512 times gives 1024
// bytes. Zero or a negative count gives an empty string.
std::string records_repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The message of a reading failure, or "" when the record reads.
template <class T>
std::string read_message(std::string_view args) {
  // Held in a local because parse takes a pointer to the value, which has to stay alive during the
  // call.
  const auto v = json_of(args);
  const auto r = parse<T>(&v);
  if (r) return "";
  // EXPECT rather than ASSERT: a fatal assertion returns void and would not compile in a function
  // that returns a string.
  EXPECT_EQ(r.error().kind, QuillmarchProviderErrorKind::InvalidArgument);
  return r.error().message;
}

TEST(QuillmarchReadInputs, DefaultsApplyOnlyToAbsentProperties) {
  // One text serves both records below, since coin is the only property that either of them
  // requires.
  const auto v = json_of(R"({"coin":"BTC"})");
  const auto k = parse<GetKlinesInput>(&v);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->interval, "15m");
  EXPECT_EQ(k->limit, 200u);
  // validate() gives the message of a broken rule, so a false result means accepted. Here it also
  // shows that the defaults 15m and 200 satisfy the record's own rules.
  EXPECT_FALSE(k->validate());
  const auto b = parse<GetOrderbookInput>(&v);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->depth, 20u);
  // A null pointer stands for a call without arguments and reads like an empty object.
  EXPECT_TRUE(parse<EmptyInput>(nullptr));
  const auto empty = json_of("{}");
  EXPECT_TRUE(parse<EmptyInput>(&empty));
}

TEST(QuillmarchReadInputs, ReadingFailuresNameTheProblem) {
  struct Case {
    // A plain function pointer lets one table mix record types, as each row names its own
    // instantiation of read_message.
    std::string (*read)(std::string_view);
    const char* args;
    // Fragments that must occur somewhere in the message, in no set order; the wording between
    // them is left free.
    std::vector<std::string> contains;
  };
  // An unknown property is reported with its own name and the accepted ones, so a client can
  // correct the call. An explicit null is not the same as an absent property: interval has a
  // default, yet null is refused. Arrays are refused too, so ["BTC"] is not taken as a list of
  // fields by position.
  const Case cases[] = {
      {read_message<GetMarketSnapshotInput>,
       R"({"coin":"BTC","depth":5})",
       {"invalid arguments: ", "`depth`", "`coin`"}},
      {read_message<GetKlinesInput>, R"({"coin":"BTC","depth":5})", {"`depth`", "`coin`", "`interval`", "`limit`"}},
      {read_message<GetKlinesInput>, R"({"limit":-1,"coin":"BTC"})", {"invalid arguments: ", "-1"}},
      {read_message<GetKlinesInput>, R"({"coin":"BTC","limit":2.5})", {"invalid arguments: "}},
      {read_message<GetKlinesInput>, R"({"coin":"BTC","interval":null})", {"invalid arguments: ", "null"}},
      {read_message<GetKlinesInput>, R"({"interval":"1h"})", {"invalid arguments: ", "missing field `coin`"}},
      {read_message<GetOrderbookInput>, R"({"coin":5})", {"invalid arguments: ", "5"}},
      {read_message<EmptyInput>, R"({"x":1})", {"invalid arguments: ", "`x`", "no fields"}},
      {read_message<EmptyInput>, R"([])", {"invalid arguments: "}},
      {read_message<GetMarketSnapshotInput>, R"(["BTC"])", {"invalid arguments: "}},
  };
  for (const auto& c : cases) {
    const auto m = c.read(c.args);
    // Stricter than the fragment search below, which would also find the prefix in the middle of a
    // message.
    EXPECT_TRUE(m.starts_with("invalid arguments: ")) << c.args << " -> " << m;
    for (const auto& part : c.contains) EXPECT_NE(m.find(part), std::string::npos) << c.args << " -> " << m;
  }
}

TEST(QuillmarchReadInputs, ChecksRunInOrderWithTheirMessages) {
  const std::string interval = "interval must be a supported Hyperliquid candle interval";
  const std::string limit = "limit must be between 1 and 500";
  struct Case {
    GetKlinesInput in;
    std::optional<std::string> message;
  };
  // Letter case matters in intervals: 1m and 1M both pass as separate values, while 15M and 1H
  // fail. The limit includes both ends, so 1 and 500 pass and 0 and 501 fail. The last row has a
  // bad coin, interval and limit at once and must report the coin.
  const Case cases[] = {
      {{"BTC", "1M", 1}, std::nullopt},
      {{"BTC", "1m", 500}, std::nullopt},
      {{"BTC", "15m", 0}, limit},
      {{"BTC", "15m", 501}, limit},
      {{"BTC", "15M", 200}, interval},
      {{"BTC", "1H", 200}, interval},
      {{"BTC", "1mo", 200}, interval},
      {{"BTC", "", 200}, interval},
      {{"", "bad", 0}, "coin must contain between 1 and 64 characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.in.validate(), c.message) << c.in.interval << " " << c.in.limit;

  const std::string depth = "depth must be between 1 and 50";
  EXPECT_EQ(validate(GetOrderbookInput{"ETH", 0}), depth);
  EXPECT_EQ(validate(GetOrderbookInput{"ETH", 51}), depth);
  EXPECT_FALSE(validate(GetOrderbookInput{"ETH", 50}));
  // Two rules are broken, the space in the coin and depth 0; the coin is checked first, so its
  // message is the one returned.
  EXPECT_EQ(validate(GetOrderbookInput{"E TH", 0}), "coin must not contain whitespace or control characters");
  EXPECT_EQ(validate(GetMarketSnapshotInput{"BTC\n"}), "coin must not contain whitespace or control characters");
}

TEST(QuillmarchEnums, ReadExactSpellingsOnly) {
  struct Case {
    const char* args;
    bool ok;
  };
  // An enum value may be a string or an object with that spelling as its single key and null as
  // its value, so "sell" and {"sell":null} read alike. Two keys, or a payload such as {} or 1, are
  // refused. The same holds for tif, where "GTC" fails because spellings are compared with their
  // case.
  const Case cases[] = {
      {R"({"coin":"B","side":"sell","price":"1","size":"1"})", true},
      {R"({"coin":"B","side":{"sell":null},"price":"1","size":"1"})", true},
      {R"({"coin":"B","side":"Buy","price":"1","size":"1"})", false},
      {R"({"coin":"B","side":1,"price":"1","size":"1"})", false},
      {R"({"coin":"B","side":{"buy":null,"sell":null},"price":"1","size":"1"})", false},
      {R"({"coin":"B","side":{"buy":{}},"price":"1","size":"1"})", false},
      {R"({"coin":"B","side":{"buy":1},"price":"1","size":"1"})", false},
      {R"({"coin":"B","side":"buy","price":"1","size":"1","tif":{"alo":null}})", true},
      {R"({"coin":"B","side":"buy","price":"1","size":"1","tif":"GTC"})", false},
      {R"({"coin":"B","side":"buy","price":"1","size":"1","tif":"ioc"})", true},
  };
  // An empty message means that the record was read, so emptiness is compared directly with the
  // expected outcome.
  for (const auto& c : cases) EXPECT_EQ(read_message<ProposeOrderInput>(c.args).empty(), c.ok) << c.args;
  const auto unknown = read_message<ProposeOrderInput>(R"({"coin":"B","side":"Buy","price":"1","size":"1"})");
  EXPECT_NE(unknown.find("`buy`"), std::string::npos) << unknown;
  EXPECT_NE(unknown.find("`sell`"), std::string::npos) << unknown;
  // Two separate spellings: display_text gives the capitalised name, to_json_text the lower-case
  // form that the reader accepts.
  EXPECT_EQ(display_text(TimeInForce::Gtc), "Gtc");
  EXPECT_EQ(to_json_text(TimeInForce::Alo), "alo");
}

TEST(QuillmarchResults, WrittenInDeclarationOrderWithNulls) {
  PositionsSnapshot none;
  // Comparing the whole text fixes the member order as well as the values. An unset account is
  // written as null, not left out.
  EXPECT_EQ(to_json(none).to_compact(),
            R"({"schema_version":1,"account_configured":false,"account":null,"positions":[]})");

  PositionsSnapshot some;
  some.account_configured = true;
  // The literal is split after \xA6 because a hex escape takes in as many hex digits as follow;
  // joined up, the a, b, c and d would become part of the escape.
  some.account =
      "0x1234\xE2\x80\xA6"
      "abcd";
  PositionSnapshot p;
  p.coin = "ETH";
  p.provider = "Hyperliquid";
  // The trailing underscore is there because long is a C++ keyword; the JSON key is plain "long".
  p.long_ = false;
  p.size = "1.5";
  p.position_value = "4500";
  p.unrealized_pnl = "-12.5";
  p.roe_pct = "-2.1";
  p.leverage = 5;
  p.margin_used = "900";
  some.positions.push_back(p);
  // The entry and liquidation price were never set and come out as null, while isolated shows its
  // default of false.
  EXPECT_EQ(
      to_json(some).to_compact(),
      R"({"schema_version":1,"account_configured":true,"account":"0x1234)"
      "\xE2\x80\xA6"
      R"(abcd","positions":[{"coin":"ETH","provider":"Hyperliquid","long":false,"size":"1.5","entry":null,"position_value":"4500","unrealized_pnl":"-12.5","roe_pct":"-2.1","leverage":5,"isolated":false,"liquidation_price":null,"margin_used":"900"}]})");

  EXPECT_EQ(
      to_json(WorkspaceContext{}).to_compact(),
      R"({"schema_version":1,"active_tab":null,"tabs":[],"open_panels":[],"selected_coin":null,"selected_interval":null})");

  KlinesSnapshot k{1, "BTC", "1h", 1, {{1000, "1", "2", "0.5", "1.5", "10"}}};
  EXPECT_EQ(
      to_json(k).to_compact(),
      R"({"schema_version":1,"coin":"BTC","interval":"1h","count":1,"bars":[{"time_ms":1000,"open":"1","high":"2","low":"0.5","close":"1.5","volume":"10"}]})");

  // The depth is written as given and not counted from the levels: 2 stays 2 beside a single bid.
  // An empty side is written as [].
  OrderbookSnapshot b{1, "BTC", 2, {{"100", "1"}}, {}};
  EXPECT_EQ(to_json(b).to_compact(),
            R"({"schema_version":1,"coin":"BTC","depth":2,"bids":[{"price":"100","size":"1"}],"asks":[]})");

  // Positional initialisation follows the declaration order, so reordering the fields would shift
  // these values. Prices and rates are strings in the JSON, whereas the last two fields are
  // numbers.
  MarketSnapshot m{1, "BTC", "BTC", MarketKind::Perp, "Hyperliquid", "1", "2", "0.0001", "5", "6", "0", "0", 40, 5};
  EXPECT_EQ(
      to_json(m).to_compact(),
      R"({"schema_version":1,"coin":"BTC","name":"BTC","kind":"perp","provider":"Hyperliquid","mark":"1","oracle":"2","funding_rate_hourly":"0.0001","open_interest":"5","volume_24h":"6","change_24h_abs":"0","change_24h_pct":"0","max_leverage":40,"size_decimals":5})");
}

TEST(QuillmarchResults, CompleteAddressRecognisedWithEitherPrefix) {
  // Four characters ten times makes the 40 hex digits of a complete address.
  const std::string hex40 = records_repeat("ab12", 10);
  EXPECT_TRUE(is_complete_address("0x" + hex40));
  EXPECT_TRUE(is_complete_address("0X" + hex40));
  EXPECT_TRUE(is_complete_address("0x" + records_repeat("AB12", 10)));
  // The redacted label must not count as complete, which is what separates it from a full address.
  EXPECT_FALSE(
      is_complete_address("0x1234\xE2\x80\xA6"
                          "abcd"));
  EXPECT_FALSE(is_complete_address("0x" + hex40.substr(1)));
  // Dropping one digit and adding "g" restores the length to 40, so this fails on the digit check
  // alone, while the line before fails on length.
  EXPECT_FALSE(is_complete_address("0x" + hex40.substr(1) + "g"));
}

TEST(QuillmarchSchemas, InputSchemas) {
  EXPECT_EQ(
      input_schema("GetKlinesInput")->to_compact(),
      R"({"$schema":"https://json-schema.org/draft/2020-12/schema","title":"GetKlinesInput","type":"object","additionalProperties":false,"properties":{"coin":{"type":"string","minLength":1,"maxLength":64},"interval":{"type":"string","default":"15m"},"limit":{"type":"integer","format":"uint","minimum":1,"maximum":500,"default":200}},"required":["coin"]})");
  EXPECT_EQ(
      input_schema("EmptyInput")->to_compact(),
      R"({"$schema":"https://json-schema.org/draft/2020-12/schema","title":"EmptyInput","type":"object","additionalProperties":false})");
  EXPECT_EQ(
      input_schema("CancelOrderProposalInput")->to_compact(),
      R"({"$schema":"https://json-schema.org/draft/2020-12/schema","title":"CancelOrderProposalInput","type":"object","additionalProperties":false,"properties":{"proposal_id":{"type":"string","minLength":32,"maxLength":32},"reason":{"type":["string","null"],"maxLength":256,"default":null}},"required":["proposal_id"]})");
  const auto propose = input_schema("ProposeOrderInput");
  // Just the properties without a default are required. Array comparison depends on order, so this
  // also fixes the order of the names.
  EXPECT_EQ(propose->get().at("required").as_array(), (boost::json::array{"coin", "side", "price", "size"}));
  // Boost.JSON compares objects by key and value whatever their order, so unlike the full-text
  // comparisons above this does not fix member order.
  EXPECT_EQ(propose->get().at("properties").at("tif").as_object(),
            (boost::json::object{{"$ref", "#/$defs/TimeInForce"}, {"default", "gtc"}}));
  EXPECT_EQ(propose->get().at("$defs").at("OrderSide").as_object(),
            (boost::json::object{{"type", "string"}, {"enum", boost::json::array{"buy", "sell"}}}));
  // Compares the returned handles and not the JSON text, so building a new schema on each call
  // would fail here.
  EXPECT_EQ(input_schema("GetKlinesInput"), input_schema("GetKlinesInput"));  // built once
  EXPECT_EQ(input_schema("Nope"), nullptr);
}

TEST(QuillmarchSchemas, OutputEnvelopes) {
  const auto s = output_schema("PositionsSnapshot");
  ASSERT_TRUE(s);
  // A reference into the schema owned through s, which therefore has to outlive it.
  const auto& root = s->get().as_object();
  EXPECT_EQ(root.at("title"), "QuillmarchToolOutput");
  std::vector<std::string> props;
  // A Boost.JSON object iterates in insertion order, so the collected keys show the order in which
  // the schema was built.
  for (const auto& kv : root.at("properties").as_object()) props.emplace_back(kv.key());
  EXPECT_EQ(props, (std::vector<std::string>{"ok", "data", "error"}));
  std::vector<std::string> defs;
  for (const auto& kv : root.at("$defs").as_object()) defs.emplace_back(kv.key());
  EXPECT_EQ(defs, (std::vector<std::string>{"PositionsSnapshot", "PositionSnapshot", "QuillmarchToolError"}));
  const auto& positions = root.at("$defs").at("PositionsSnapshot");
  // The account is absent from the required list because it may be null, although to_json still
  // writes its key.
  EXPECT_EQ(positions.at("required").as_array(),
            (boost::json::array{"schema_version", "account_configured", "positions"}));
  EXPECT_EQ(positions.at("properties").at("account").at("description"),
            "Redacted display label only, for example `0x1234\xE2\x80\xA6"
            "abcd`; never a complete address.");
  EXPECT_EQ(root.at("$defs").at("QuillmarchToolError").at("required").as_array(),
            (boost::json::array{"code", "message", "retryable"}));

  const auto cancel = output_schema("CancelOrderProposalResult");
  defs.clear();
  for (const auto& kv : cancel->get().at("$defs").as_object()) defs.emplace_back(kv.key());
  // Definitions follow the references depth first: the result, its proposal, then the proposal's
  // state and order, then the order's two enums. The error record comes last.
  EXPECT_EQ(defs, (std::vector<std::string>{"CancelOrderProposalResult", "OrderProposal", "OrderProposalState",
                                            "ProposeOrderInput", "OrderSide", "TimeInForce", "QuillmarchToolError"}));
  const auto& proposal = cancel->get().at("$defs").at("OrderProposal");
  // Twelve properties less the four that a new proposal writes as null leave 8 required.
  EXPECT_EQ(proposal.at("required").as_array().size(), 8u);
  EXPECT_EQ(proposal.at("properties").as_object().size(), 12u);
  // Result records stay open to further properties, whereas the input schemas above close
  // themselves with additionalProperties set to false.
  EXPECT_FALSE(proposal.as_object().contains("additionalProperties"));
  EXPECT_EQ(cancel->get().at("$defs").at("OrderProposalState").at("enum").as_array().size(), 11u);
  // Input and output names are looked up separately, so a valid input record name yields null
  // here.
  EXPECT_EQ(output_schema("GetKlinesInput"), nullptr);
}

// ---- order proposals ----------------------------------------------------------------------------

TEST(QuillmarchProposalInput, MinimalInputTakesDefaults) {
  // The price has leading zeros on purpose: it passes validation and is written back as 007.50, so
  // the text is kept as sent and not normalised.
  const auto v = json_of(R"({"coin":"BTC","side":"buy","price":"007.50","size":"0.5"})");
  const auto in = parse<ProposeOrderInput>(&v);
  ASSERT_TRUE(in);
  EXPECT_FALSE(in->reduce_only);
  EXPECT_EQ(in->tif, TimeInForce::Gtc);
  EXPECT_EQ(in->reason, "");
  EXPECT_FALSE(in->validate());
  EXPECT_EQ(to_json(*in).to_compact(),
            R"({"coin":"BTC","side":"buy","price":"007.50","size":"0.5","reduce_only":false,"tif":"gtc","reason":""})");
  // The reason may be left out but not null, unlike the reason of a cancel request. On the next
  // line a numeric price is refused, because decimals travel as strings.
  EXPECT_NE(read_message<ProposeOrderInput>(R"({"coin":"BTC","side":"buy","price":"1","size":"1","reason":null})"), "");
  EXPECT_NE(read_message<ProposeOrderInput>(R"({"coin":"BTC","side":"buy","price":1,"size":"1"})"), "");
  EXPECT_NE(read_message<ProposeOrderInput>(R"({"coin":"BTC","side":"buy","price":"1"})").find("missing field `size`"),
            std::string::npos);
}

TEST(QuillmarchProposalInput, ValidationOrderAndMessages) {
  const std::string reason = "reason must contain at most 512 non-control characters";
  // Sets only the fields under test; the side, reduce_only and tif keep the record's defaults.
  auto make = [](std::string coin, std::string price, std::string size, std::string why) {
    ProposeOrderInput in;
    in.coin = std::move(coin);
    in.price = std::move(price);
    in.size = std::move(size);
    in.reason = std::move(why);
    return in;
  };
  struct Case {
    ProposeOrderInput in;
    std::optional<std::string> message;
  };
  // Rows with several faults fix the order of the checks: "B TC" with zero price, zero size and a
  // tab in the reason reports the coin, and zero price with zero size reports the price. The
  // length limits are inclusive, so a 64-character coin passes and a 65-character one fails.
  const Case cases[] = {
      {make("BTC", "1", "1", records_repeat("r", 512)), std::nullopt},
      {make("BTC", "1", "1", records_repeat("\xC3\xA9", 512)), std::nullopt},  // 1024 bytes, 512 characters
      {make("BTC", "1", "1", records_repeat("r", 513)), reason},
      {make("BTC", "1", "1", "a\tb"), reason},
      {make("BTC", "1", "1", "a\nb"), reason},
      {make("BTC", "1e5", "1", ""), "price must be a positive base-10 decimal string without exponent notation"},
      {make("BTC", "0.0", "1", ""), "price must be greater than zero"},
      {make("BTC", "5.", "1", ""), "price must be greater than zero"},
      {make("BTC", records_repeat("1", 65), "1", ""), "price must contain between 1 and 64 characters"},
      {make("BTC", "1", "0", ""), "size must be greater than zero"},
      {make("B TC", "0", "0", "\t"), "coin must not contain whitespace or control characters"},
      {make(records_repeat("A", 65), "1", "1", ""), "coin must contain between 1 and 64 characters"},
      {make(records_repeat("A", 64), "1", "1", ""), std::nullopt},
      {make("BTC", "0", "0", ""), "price must be greater than zero"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.in.validate(), c.message) << c.in.coin << " " << c.in.price;
}

TEST(QuillmarchProposalInput, ProposalIdAndCancelReason) {
  const std::string id_msg = "proposal_id must be a 32-character hexadecimal identifier";
  EXPECT_FALSE(validate_proposal_id(records_repeat("a", 32)));
  EXPECT_FALSE(validate_proposal_id(records_repeat("AF", 16)));
  EXPECT_EQ(validate_proposal_id(records_repeat("a", 31)), id_msg);
  EXPECT_EQ(validate_proposal_id(records_repeat("a", 33)), id_msg);
  // 31 digits and a "g" make the right length of 32, so only the hex check can refuse it.
  EXPECT_EQ(validate_proposal_id(records_repeat("a", 31) + "g"), id_msg);
  EXPECT_EQ(GetOrderProposalInput{records_repeat("a", 31)}.validate(), id_msg);

  // The id is spliced between two raw strings to form one JSON object with an explicit null
  // reason, which reads as no reason at all.
  const auto null_reason = json_of(R"({"proposal_id":")" + records_repeat("0", 32) + R"(","reason":null})");
  const auto c = parse<CancelOrderProposalInput>(&null_reason);
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->reason);
  EXPECT_FALSE(c->validate());
  // The extra parentheses keep the comma inside the braces from being taken by the preprocessor as
  // a separator of macro arguments.
  EXPECT_EQ((CancelOrderProposalInput{records_repeat("0", 32), records_repeat("r", 257)}.validate()),
            "reason must contain at most 256 non-control characters");
  EXPECT_FALSE((CancelOrderProposalInput{records_repeat("0", 32), records_repeat("r", 256)}.validate()));
  // Both the id and the reason are invalid; the id is checked first.
  EXPECT_EQ((CancelOrderProposalInput{"x", records_repeat("r", 257)}.validate()), id_msg);
  EXPECT_NE(read_message<GetOrderProposalInput>(R"({"proposal_id":"x","reason":"y"})").find("`reason`"),
            std::string::npos);
}

TEST(QuillmarchProposal, PendingProposalWritesAllTwelveKeys) {
  ProposeOrderInput order;
  order.coin = "ETH";
  order.side = OrderSide::Sell;
  order.price = "3000";
  order.size = "0.1";
  // "ab" sixteen times gives a 32-character id. The single time 1234 fills both the created and
  // the updated stamp, and the state starts as awaiting_human.
  const auto p = OrderProposal::pending(records_repeat("ab", 16), order, 1234);
  EXPECT_EQ(
      to_json(p).to_compact(),
      R"({"schema_version":1,"proposal_id":"abababababababababababababababab","state":"awaiting_human","created_at_ms":1234,"updated_at_ms":1234,"order":{"coin":"ETH","side":"sell","price":"3000","size":"0.1","reduce_only":false,"tif":"gtc","reason":""},"cancellable":true,"terminal":false,"status_message":null,"order_id":null,"filled_size":null,"average_price":null})");
  // The result holds its own copy of the proposal, so the changes below leave p as it was.
  CancelOrderProposalResult r{true, p};
  r.proposal.state = OrderProposalState::Cancelled;
  r.proposal.order_id = 7;
  EXPECT_TRUE(to_json(r).to_compact().starts_with(R"({"cancelled":true,"proposal":{"schema_version":1,)"));
  EXPECT_NE(to_json(r).to_compact().find(R"("state":"cancelled")"), std::string::npos);
  // The order id is a JSON number, so no quotes surround the 7.
  EXPECT_NE(to_json(r).to_compact().find(R"("order_id":7,)"), std::string::npos);
  EXPECT_FALSE(is_terminal(OrderProposalState::Executing));
  // Submitted already counts as terminal, while Executing does not.
  EXPECT_TRUE(is_terminal(OrderProposalState::Submitted));
  EXPECT_EQ(diagnostic_name(OrderProposalState::OutcomeUnknown), "OutcomeUnknown");
  EXPECT_EQ(to_json_text(OrderProposalState::AbandonedRestart), "abandoned_restart");
}

TEST(QuillmarchProposal, ResolutionConstructors) {
  struct Case {
    TradeProposalResolution r;
    OrderProposalState state;
    const char* message;
  };
  const Case cases[] = {
      {TradeProposalResolution::gate_rejected(), OrderProposalState::GateRejected,
       "mainnet proposals require Quillmarch's second-click confirmation"},
      {TradeProposalResolution::failed(), OrderProposalState::Failed, "Quillmarch approval overlay is unavailable"},
      {TradeProposalResolution::declined(), OrderProposalState::Declined, "approval overlay closed without a decision"},
      {TradeProposalResolution::timed_out(), OrderProposalState::TimedOut, "proposal approval timed out"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.r.state, c.state);
    EXPECT_EQ(c.r.status_message, c.message);
    // None of these outcomes placed an order, so a single fill detail being set is enough to fail
    // the row.
    EXPECT_FALSE(c.r.order_id || c.r.filled_size || c.r.average_price);
  }
}

TEST(QuillmarchProposal, IdentityMustMatchItsClaim) {
  using vorn_mcp::credentials::CredentialAuthorityClaim;
  // The claim is optional: an identity without one is checked on its two names alone.
  const TradeProposalIdentity plain{"alice", "cred-1", std::nullopt};
  EXPECT_FALSE(plain.validate());
  // The claim lists the credential before the principal, the reverse of the identity around it, so
  // both names have to be matched crosswise.
  EXPECT_FALSE(
      (TradeProposalIdentity{"alice", "cred-1", CredentialAuthorityClaim{"cred-1", "alice", 3, 4}}.validate()));
  // The first two rows each differ from their claim in one name. The others carry no claim and
  // fail on the names themselves: empty, holding a control character, or 257 characters long.
  const TradeProposalIdentity bad[] = {
      {"alice", "cred-1", CredentialAuthorityClaim{"cred-1", "bob", 3, 4}},
      {"alice", "cred-1", CredentialAuthorityClaim{"cred-2", "alice", 3, 4}},
      {"", "cred-1", std::nullopt},
      {"alice", "", std::nullopt},
      {"alice", "cred\x01", std::nullopt},
      {"alice", records_repeat("c", 257), std::nullopt},
  };
  // Each rejected row yields the same generic internal error, which does not tell the caller which
  // rule was broken.
  for (const auto& id : bad) EXPECT_EQ(id.validate(), QuillmarchProviderError::internal()) << id.principal_id;
}

}  // namespace
