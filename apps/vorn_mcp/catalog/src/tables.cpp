// The catalog rows: 54 information requests, 24 WebSocket subscriptions, 35 exchange actions.
// Generated once from the catalog tables and kept by hand since; the order of every table is
// the order in which its tool module announces its tools.
#include <vorn_mcp/catalog.hpp>

namespace vorn_mcp::catalog {

namespace {

// Allowed texts of a OneOf kind, referred to by the field lists below. A FieldKind holds a span
// and not a copy, so these arrays need static storage for as long as the tables are used. This
// list holds digits only, so is_numeric_enumeration is true for it: the schema announces integers,
// and to_wire_object yields a number for both 5 and "5".
constexpr std::string_view kOneOf0[] = {"2", "3", "4", "5"};
// Numeric as well, so the mantissa goes out as a number. The gap between 2 and 5 matters: a
// minimum and maximum would admit 3 and 4, while the list does not.
constexpr std::string_view kOneOf1[] = {"1", "2", "5"};
// Texts are compared exactly, case included, so "1m" and "1M" are two different intervals and
// folding the case would merge them. The letters also keep the list from being numeric, and the
// wire carries the text unchanged.
constexpr std::string_view kOneOf2[] = {"1m", "3m", "5m",  "15m", "30m", "1h", "2h",
                                        "4h", "8h", "12h", "1d",  "3d",  "1w", "1M"};
constexpr std::string_view kOneOf3[] = {"na", "normalTpsl", "positionTpsl"};
// One-letter codes that go to the wire as they are; accepts takes "i" but neither "I" nor a longer
// word.
constexpr std::string_view kOneOf4[] = {"i", "u", "p"};
// Which of the other arguments an operation needs is told in the descriptions of
// kAction_userOutcome, not in this list.
constexpr std::string_view kOneOf5[] = {"split_outcome", "merge_outcome", "merge_question", "negate_outcome"};
// A closed list, so any further role is refused until its text is added here.
constexpr std::string_view kOneOf6[] = {"technical", "treasury"};
// Fields of one action, in the order in which they appear in the schema and in the validated and
// wire maps. Array checks only that there are 1 to 256 elements; validate_fields does not look
// into the order objects. builder and builder_fee_tenth_bp need each other, yet a FieldSpec
// describes one field alone, so both are marked optional and the pairing is told in the
// descriptions.
constexpr FieldSpec kAction_order[] = {
    FieldSpec{FieldKind{FieldKindTag::Array, {}}, "orders", "orders", "Array of wire-format order objects.", true},
    FieldSpec{FieldKind{FieldKindTag::OneOf, kOneOf3}, "grouping", "grouping", "Order grouping mode.", true},
    FieldSpec{FieldKind{FieldKindTag::Address, {}}, "builder", "builder",
              "Optional builder address; requires builder_fee_tenth_bp.", false},
    FieldSpec{FieldKind{FieldKindTag::U64, {}}, "builder_fee_tenth_bp", "builderFeeTenthBp",
              "Builder fee in tenths of a basis point; requires builder.", false}};
// Shared by cancel and cancelByCloid, which identify orders in different ways. The array kind does
// not look at its elements, which is why one list can serve both; a change here affects both
// tools.
constexpr FieldSpec kAction_cancel_cancelByCloid[] = {
    FieldSpec{FieldKind{FieldKindTag::Array, {}}, "cancels", "cancels", "Array of cancellation descriptors.", true},
    FieldSpec{FieldKind{FieldKindTag::Bool, {}}, "fast", "f",
              "Set true to request fast cancellation; false/omitted leaves the wire field absent.", false}};
// An omitted time has a meaning of its own, namely to remove the schedule. Null is dropped by
// validate_fields and so has the same effect, whereas a time of 0 is kept as a number.
constexpr FieldSpec kAction_scheduleCancel[] = {
    FieldSpec{FieldKind{FieldKindTag::U64, {}}, "time", "time",
              "Optional epoch-millisecond cancellation time; omit to remove the schedule.", false}};
// OrderId lets oid be a number or a 0x-prefixed text of 32 hex digits, and to_wire_object keeps
// the JSON type it was given. So 123 is accepted and "123" is refused. The replacement order is
// only checked to be an object of at most 256 members.
constexpr FieldSpec kAction_modify[] = {
    FieldSpec{FieldKind{FieldKindTag::OrderId, {}}, "oid", "oid", "Numeric order id or client order id.", true},
    FieldSpec{FieldKind{FieldKindTag::Object, {}}, "order", "order", "Replacement wire-format order object.", true},
    FieldSpec{FieldKind{FieldKindTag::Bool, {}}, "always_place", "a",
              "Set true to request always-place behavior; false/omitted leaves the wire field absent.", false}};
// The batch is one array argument of 1 to 256 descriptors, so an empty batch is refused.
// always_place stands beside the array and thus belongs to the action as a whole, not to a single
// descriptor.
constexpr FieldSpec kAction_batchModify[] = {
    FieldSpec{FieldKind{FieldKindTag::Array, {}}, "modifies", "modifies", "Array of modify descriptors.", true},
    FieldSpec{FieldKind{FieldKindTag::Bool, {}}, "always_place", "a",
              "Set true to request always-place behavior; false/omitted leaves the wire field absent.", false}};
// Leverage is a U32 here, so it must be a JSON integer: 10 passes, while "10", 2.5 and -1 fail.
// The kind starts at 0, and validate_fields does not compare the value with any limit of the
// asset.
constexpr FieldSpec kAction_updateLeverage[] = {
    FieldSpec{FieldKind{FieldKindTag::U32, {}}, "asset", "asset", "Asset index.", true},
    FieldSpec{FieldKind{FieldKindTag::Bool, {}}, "is_cross", "isCross", "Use cross margin when true.", true},
    FieldSpec{FieldKind{FieldKindTag::U32, {}}, "leverage", "leverage", "Target leverage.", true}};
// ntli is the one field in these tables with a signed kind, because the delta can go either way:
// -2500000 stands for minus 2.5 in units of 1e6. U64 would refuse such a value.
constexpr FieldSpec kAction_updateIsolatedMargin[] = {
    FieldSpec{FieldKind{FieldKindTag::U32, {}}, "asset", "asset", "Asset index.", true},
    FieldSpec{FieldKind{FieldKindTag::Bool, {}}, "is_buy", "isBuy", "Position side.", true},
    FieldSpec{FieldKind{FieldKindTag::I64, {}}, "ntli", "ntli", "Signed notional delta in 1e6 units.", true}};
// Leverage is decimal text here, in contrast to kAction_updateLeverage: "2.5" and "3" pass, while
// the bare number 3 fails. The characters reach the wire object unchanged, so nothing is rounded.
constexpr FieldSpec kAction_topUpIsolatedOnlyMargin[] = {
    FieldSpec{FieldKind{FieldKindTag::U32, {}}, "asset", "asset", "Asset index.", true},
    FieldSpec{FieldKind{FieldKindTag::DecimalText, {}}, "leverage", "leverage",
              "Target leverage as an exact decimal string.", true}};
// Shared by sendAsset and agentSendAsset, which take the same arguments but differ in user_signed.
// source_dex, destination_dex and from_sub_account are Text and not NonBlankText because an empty
// text is meaningful for them; they are still required, so the caller has to state the default
// openly. For the same reason from_sub_account cannot be an Address, whose check refuses an empty
// text.
constexpr FieldSpec kAction_sendAsset_agentSendAsset[] = {
    FieldSpec{FieldKind{FieldKindTag::Address, {}}, "destination", "destination", "Destination address.", true},
    FieldSpec{FieldKind{FieldKindTag::Text, {}}, "source_dex", "sourceDex",
              "Source account class or DEX; an empty string has official default semantics.", true},
    FieldSpec{FieldKind{FieldKindTag::Text, {}}, "destination_dex", "destinationDex",
              "Destination account class or DEX; an empty string has official default semantics.", true},
    FieldSpec{FieldKind{FieldKindTag::NonBlankText, {}}, "token", "token", "Token identifier.", true},
    FieldSpec{FieldKind{FieldKindTag::DecimalText, {}}, "amount", "amount", "Exact decimal amount string.", true},
    FieldSpec{FieldKind{FieldKindTag::Text, {}}, "from_sub_account", "fromSubAccount",
              "Source sub-account; an empty string selects the signer account.", true},
    FieldSpec{FieldKind{FieldKindTag::U64, {}}, "nonce", "nonce",
              "Epoch-millisecond nonce used by the user-signed action.", true}};
// source_dex is plain Text and may be empty, whereas the recipient and its encoding must hold more
// than white space. The recipient is not an Address, because its form goes with address_encoding.
// data is Text and so limited to 16384 bytes of hex: with a 0x prefix that leaves room for 8191
// bytes of calldata.
constexpr FieldSpec kAction_sendToEvmWithData[] = {
    FieldSpec{FieldKind{FieldKindTag::NonBlankText, {}}, "token", "token", "Token identifier.", true},
    FieldSpec{FieldKind{FieldKindTag::DecimalText, {}}, "amount", "amount", "Exact decimal amount string.", true},
    FieldSpec{FieldKind{FieldKindTag::Text, {}}, "source_dex", "sourceDex", "Source DEX/account class.", true},
    FieldSpec{FieldKind{FieldKindTag::NonBlankText, {}}, "destination_recipient", "destinationRecipient",
              "Encoded destination recipient.", true},
    FieldSpec{FieldKind{FieldKindTag::NonBlankText, {}}, "address_encoding", "addressEncoding",
              "Recipient address encoding.", true},
    FieldSpec{FieldKind{FieldKindTag::U64, {}}, "destination_chain_id", "destinationChainId", "Destination chain id.",
              true},
    FieldSpec{FieldKind{FieldKindTag::U64, {}}, "gas_limit", "gasLimit", "Destination gas limit.", true},
    FieldSpec{FieldKind{FieldKindTag::Text, {}}, "data", "data", "Hex calldata.", true},
    FieldSpec{FieldKind{FieldKindTag::U64, {}}, "nonce", "nonce",
              "Epoch-millisecond nonce used by the user-signed action.", true}};
// Shared by usdSend and withdraw3, so action_type alone tells the two wire actions apart. The
// amount stays text, and "10.50" keeps its last zero. The stamp is called time here and nonce in
// other user-signed actions; these are wire names too, so they cannot be unified at will.
constexpr FieldSpec kAction_usdSend_withdraw3[] = {
    FieldSpec{FieldKind{FieldKindTag::Address, {}}, "destination", "destination", "Destination address.", true},
    FieldSpec{FieldKind{FieldKindTag::DecimalText, {}}, "amount", "amount", "Exact decimal amount string.", true},
    FieldSpec{FieldKind{FieldKindTag::U64, {}}, "time", "time", "Epoch-millisecond action time/nonce.", true}};
// Like kAction_usdSend_withdraw3 with a token added. The token must not be blank and may take up
// to 512 bytes; whether such a token exists is not known to the catalog.
constexpr FieldSpec kAction_spotSend[] = {
    FieldSpec{FieldKind{FieldKindTag::Address, {}}, "destination", "destination", "Destination address.", true},
    FieldSpec{FieldKind{FieldKindTag::NonBlankText, {}}, "token", "token", "Token identifier.", true},
    FieldSpec{FieldKind{FieldKindTag::DecimalText, {}}, "amount", "amount", "Exact decimal amount string.", true},
    FieldSpec{FieldKind{FieldKindTag::U64, {}}, "time", "time", "Epoch-millisecond action time/nonce.", true}};
// to_perp is required, so the direction is never assumed: a move the other way needs an explicit
// false. The optional sub-account must have the full address form when given, and an empty text is
// refused.
constexpr FieldSpec kAction_usdClassTransfer[] = {
    FieldSpec{FieldKind{FieldKindTag::DecimalText, {}}, "amount", "amount", "Exact decimal amount string.", true},
    FieldSpec{FieldKind{FieldKindTag::Bool, {}}, "to_perp", "toPerp", "Move to perpetual account when true.", true},
    FieldSpec{FieldKind{FieldKindTag::U64, {}}, "nonce", "nonce",
              "Epoch-millisecond nonce used by the user-signed action.", true},
    FieldSpec{FieldKind{FieldKindTag::Address, {}}, "subaccount", "subaccount", "Optional sub-account address.",
              false}};
// Shared by cDeposit and cWithdraw, so the direction lies in action_type alone. wei is a JSON
// integer and not decimal text: values up to 18446744073709551615 pass, and a larger one or a
// fraction is refused.
constexpr FieldSpec kAction_cDeposit_cWithdraw[] = {
    FieldSpec{FieldKind{FieldKindTag::U64, {}}, "wei", "wei", "Amount in wei.", true},
    FieldSpec{FieldKind{FieldKindTag::U64, {}}, "nonce", "nonce",
              "Epoch-millisecond nonce used by the user-signed action.", true}};
// One action covers both directions. is_undelegate is required, so that a forgotten flag is an
// error and does not pass for a delegation.
constexpr FieldSpec kAction_tokenDelegate[] = {
    FieldSpec{FieldKind{FieldKindTag::Address, {}}, "validator", "validator", "Validator address.", true},
    FieldSpec{FieldKind{FieldKindTag::Bool, {}}, "is_undelegate", "isUndelegate", "Undelegate when true.", true},
    FieldSpec{FieldKind{FieldKindTag::U64, {}}, "wei", "wei", "Amount in wei.", true},
    FieldSpec{FieldKind{FieldKindTag::U64, {}}, "nonce", "nonce",
              "Epoch-millisecond nonce used by the user-signed action.", true}};
// usd counts millionths, so 1500000 means 1.5 USDC, and 1.5 itself is refused as a fraction. The
// amount carries no sign, which is why is_deposit has to be given.
constexpr FieldSpec kAction_vaultTransfer[] = {
    FieldSpec{FieldKind{FieldKindTag::Address, {}}, "vault_address", "vaultAddress", "Vault address.", true},
    FieldSpec{FieldKind{FieldKindTag::Bool, {}}, "is_deposit", "isDeposit", "Deposit when true; withdraw when false.",
              true},
    FieldSpec{FieldKind{FieldKindTag::U64, {}}, "usd", "usd", "USDC amount in 1e6 units.", true}};
// ntl is unsigned, in contrast to ntli in kAction_updateIsolatedMargin, since is_deposit tells the
// direction: 2000000 with false withdraws 2 units.
constexpr FieldSpec kAction_hip3LiquidatorTransfer[] = {
    FieldSpec{FieldKind{FieldKindTag::NonBlankText, {}}, "dex", "dex", "HIP-3 DEX name.", true},
    FieldSpec{FieldKind{FieldKindTag::U64, {}}, "ntl", "ntl", "Notional amount in 1e6 units.", true},
    FieldSpec{FieldKind{FieldKindTag::Bool, {}}, "is_deposit", "isDeposit", "Deposit when true; withdraw when false.",
              true}};
// A name left out or null gives no member at all, while a name made of spaces is an error, because
// NonBlankText trims before it tests for emptiness.
constexpr FieldSpec kAction_approveAgent[] = {
    FieldSpec{FieldKind{FieldKindTag::Address, {}}, "agent_address", "agentAddress", "Agent/API-wallet address.", true},
    FieldSpec{FieldKind{FieldKindTag::U64, {}}, "nonce", "nonce",
              "Epoch-millisecond nonce used by the user-signed action.", true},
    FieldSpec{FieldKind{FieldKindTag::NonBlankText, {}}, "agent_name", "agentName", "Optional agent name.", false}};
// The rate is free text and not DecimalText, as the percent sign in a value such as "0.05%" would
// fail the decimal check. The number in front of the sign is not read here.
constexpr FieldSpec kAction_approveBuilderFee[] = {
    FieldSpec{FieldKind{FieldKindTag::Address, {}}, "builder", "builder", "Builder address.", true},
    FieldSpec{FieldKind{FieldKindTag::NonBlankText, {}}, "max_fee_rate", "maxFeeRate",
              "Maximum fee rate including percent suffix.", true},
    FieldSpec{FieldKind{FieldKindTag::U64, {}}, "nonce", "nonce",
              "Epoch-millisecond nonce used by the user-signed action.", true}};
// The order is one object whose members the schema does not describe. They keep the names the
// caller gave them, since to_wire_object renames just the top level.
constexpr FieldSpec kAction_twapOrder[] = {
    FieldSpec{FieldKind{FieldKindTag::Object, {}}, "twap", "twap", "Wire-format TWAP order object.", true}};
// The wire names are single letters, which is why a FieldSpec stores both names: asset 3 and
// twap_id 77 become a with 3 and t with 77.
constexpr FieldSpec kAction_twapCancel[] = {
    FieldSpec{FieldKind{FieldKindTag::U32, {}}, "asset", "a", "Asset index.", true},
    FieldSpec{FieldKind{FieldKindTag::U64, {}}, "twap_id", "t", "TWAP id.", true}};
// The kind admits 0 and any larger 64-bit integer; the catalog ties no upper bound to the rate
// limit.
constexpr FieldSpec kAction_reserveRequestWeight[] = {
    FieldSpec{FieldKind{FieldKindTag::U64, {}}, "weight", "weight", "Additional request weight to reserve.", true}};
// enabled is required, so switching off needs an explicit false. The hint on user concerns what
// the address stands for, which its form cannot tell: an agent wallet address passes the Address
// check too.
constexpr FieldSpec kAction_userDexAbstraction[] = {
    FieldSpec{FieldKind{FieldKindTag::Address, {}}, "user", "user",
              "Master account, sub-account or vault address (not an agent wallet address).", true},
    FieldSpec{FieldKind{FieldKindTag::Bool, {}}, "enabled", "enabled", "Enable abstraction when true.", true},
    FieldSpec{FieldKind{FieldKindTag::U64, {}}, "nonce", "nonce",
              "Epoch-millisecond nonce used by the user-signed action.", true}};
// The mode is free text here, in contrast to kAction_agentSetAbstraction. validate_fields refuses
// blank text and texts above 512 bytes and accepts any other, so a new mode needs no change to
// this list.
constexpr FieldSpec kAction_userSetAbstraction[] = {
    FieldSpec{FieldKind{FieldKindTag::Address, {}}, "user", "user",
              "Master account, sub-account or vault address (not an agent wallet address).", true},
    FieldSpec{FieldKind{FieldKindTag::NonBlankText, {}}, "abstraction", "abstraction", "Abstraction mode.", true},
    FieldSpec{FieldKind{FieldKindTag::U64, {}}, "nonce", "nonce",
              "Epoch-millisecond nonce used by the user-signed action.", true}};
// The mode is a closed list of codes and there is no user or nonce field, so this list cannot
// stand in for kAction_userSetAbstraction, although both call their argument abstraction.
constexpr FieldSpec kAction_agentSetAbstraction[] = {FieldSpec{FieldKind{FieldKindTag::OneOf, kOneOf4}, "abstraction",
                                                               "abstraction", "Compressed abstraction mode: i, u or p.",
                                                               true}};
// Only operation is required, because the need for the other fields depends on its value, and the
// required flag of a FieldSpec is fixed. For example, split_outcome goes with outcome and amount,
// merge_question with question and an optional amount, and negate_outcome with all three. Success
// of validate_fields is therefore no proof that the set of arguments is complete.
constexpr FieldSpec kAction_userOutcome[] = {
    FieldSpec{FieldKind{FieldKindTag::OneOf, kOneOf5}, "operation", "operation", "Outcome operation variant.", true},
    FieldSpec{FieldKind{FieldKindTag::U64, {}}, "outcome", "outcome",
              "Outcome id required by split, merge-outcome and negate variants.", false},
    FieldSpec{FieldKind{FieldKindTag::U64, {}}, "question", "question",
              "Question id required by merge-question and negate variants.", false},
    FieldSpec{FieldKind{FieldKindTag::DecimalText, {}}, "amount", "amount",
              "Amount required by split and negate; optional for merge variants.", false}};
// DecimalText admits a leading minus, so "-0.5" is valid in form. The text is kept as written,
// without rounding through a double.
constexpr FieldSpec kAction_validatorL1Stream[] = {FieldSpec{FieldKind{FieldKindTag::DecimalText, {}}, "risk_free_rate",
                                                             "riskFreeRate",
                                                             "Risk-free rate as an exact decimal string.", true}};
// token is an index here and not the identifier text that kAction_spotSend takes, so a JSON
// integer is needed and a name is refused.
constexpr FieldSpec kAction_authorizeAqav2Role[] = {
    FieldSpec{FieldKind{FieldKindTag::U32, {}}, "token", "token", "Token index.", true},
    FieldSpec{FieldKind{FieldKindTag::OneOf, kOneOf6}, "role", "role", "AQAv2 role.", true}};
// The kFields lists serve the information requests and the subscriptions, and an edit to a shared
// one reaches each row that names it. This list is used by allMids in both tables and by meta,
// among others. The default DEX is chosen by leaving dex out or sending null; an empty text is
// refused.
constexpr FieldSpec kFields0[] = {FieldSpec{FieldKind{FieldKindTag::NonBlankText, {}}, "dex", "dex",
                                            "Optional perpetual DEX name; omit for the default DEX.", false}};
// Serves l2Book as a request and as a stream. With n_sig_figs "5" and mantissa 2, the wire object
// has nSigFigs 5 and mantissa 2, both as numbers. The tie between the two settings is told in the
// description, as accepts sees one value at a time.
constexpr FieldSpec kFields1[] = {
    FieldSpec{FieldKind{FieldKindTag::NonBlankText, {}}, "coin", "coin",
              "Hyperliquid asset identifier, for example BTC, xyz:NVDA or @107.", true},
    FieldSpec{FieldKind{FieldKindTag::OneOf, kOneOf0}, "n_sig_figs", "nSigFigs",
              "Optional aggregation precision: 2, 3, 4 or 5 significant figures.", false},
    FieldSpec{FieldKind{FieldKindTag::OneOf, kOneOf1}, "mantissa", "mantissa",
              "Optional aggregation mantissa: 1, 2 or 5; only valid with n_sig_figs=5.", false}};
// Account data for one DEX, used for clearinghouseState and openOrders in both tables, and also
// for frontendOpenOrders and twapStates. Since dex is optional, a user alone is enough for the
// default DEX.
constexpr FieldSpec kFields3[] = {
    FieldSpec{FieldKind{FieldKindTag::Address, {}}, "user", "user",
              "Master account, sub-account or vault address (not an agent wallet address).", true},
    FieldSpec{FieldKind{FieldKindTag::NonBlankText, {}}, "dex", "dex",
              "Optional perpetual DEX name; omit for the default DEX.", false}};
// Serves userFills as a request and as a stream. An explicit false is kept, so aggregateByTime is
// then on the wire, whereas an omitted flag writes nothing.
constexpr FieldSpec kFields4[] = {
    FieldSpec{FieldKind{FieldKindTag::Address, {}}, "user", "user",
              "Master account, sub-account or vault address (not an agent wallet address).", true},
    FieldSpec{FieldKind{FieldKindTag::Bool, {}}, "aggregate_by_time", "aggregateByTime",
              "Aggregate partial fills that share a timestamp.", false}};
// kFields4 with a time range, for userFillsByTime. validate_info_values compares the times only if
// end_time is present and refuses an end before the start, for example 2000 to 1000. It finds them
// by the names start_time and end_time, so renaming them would switch the comparison off without
// an error.
constexpr FieldSpec kFields5[] = {
    FieldSpec{FieldKind{FieldKindTag::Address, {}}, "user", "user",
              "Master account, sub-account or vault address (not an agent wallet address).", true},
    FieldSpec{FieldKind{FieldKindTag::U64, {}}, "start_time", "startTime", "Inclusive epoch timestamp in milliseconds.",
              true},
    FieldSpec{FieldKind{FieldKindTag::U64, {}}, "end_time", "endTime",
              "Optional exclusive epoch timestamp in milliseconds.", false},
    FieldSpec{FieldKind{FieldKindTag::Bool, {}}, "aggregate_by_time", "aggregateByTime",
              "Aggregate partial fills that share a timestamp.", false}};
// Used by the requests userFunding and userNonFundingLedgerUpdates. The matching streams use
// kFields8, so range arguments sent to them are refused as unknown.
constexpr FieldSpec kFields6[] = {
    FieldSpec{FieldKind{FieldKindTag::Address, {}}, "user", "user",
              "Master account, sub-account or vault address (not an agent wallet address).", true},
    FieldSpec{FieldKind{FieldKindTag::U64, {}}, "start_time", "startTime", "Inclusive epoch timestamp in milliseconds.",
              true},
    FieldSpec{FieldKind{FieldKindTag::U64, {}}, "end_time", "endTime",
              "Optional exclusive epoch timestamp in milliseconds.", false}};
// A range like that of kFields6, keyed by coin and not by user. coin is free text, because the
// identifiers come in several forms, as the three examples in the description show.
constexpr FieldSpec kFields7[] = {FieldSpec{FieldKind{FieldKindTag::NonBlankText, {}}, "coin", "coin",
                                            "Hyperliquid asset identifier, for example BTC, xyz:NVDA or @107.", true},
                                  FieldSpec{FieldKind{FieldKindTag::U64, {}}, "start_time", "startTime",
                                            "Inclusive epoch timestamp in milliseconds.", true},
                                  FieldSpec{FieldKind{FieldKindTag::U64, {}}, "end_time", "endTime",
                                            "Optional exclusive epoch timestamp in milliseconds.", false}};
// The most widely shared list: fees, staking, order history and several streams take a user and
// nothing else. A field added here would show up in all their schemas, so a request with further
// arguments needs a list of its own.
constexpr FieldSpec kFields8[] = {
    FieldSpec{FieldKind{FieldKindTag::Address, {}}, "user", "user",
              "Master account, sub-account or vault address (not an agent wallet address).", true}};
// The JSON type of oid tells the two kinds of id apart: 42 is an order id, while a text must be 0x
// and exactly 32 hex digits. An address has 40 digits and so cannot pass for a client order id.
constexpr FieldSpec kFields9[] = {
    FieldSpec{FieldKind{FieldKindTag::Address, {}}, "user", "user",
              "Master account, sub-account or vault address (not an agent wallet address).", true},
    FieldSpec{FieldKind{FieldKindTag::OrderId, {}}, "oid", "oid",
              "Numeric order id or a 0x-prefixed 32-byte client order id.", true}};
// Used by candleSnapshot, the one request whose fields info_wire_payload puts under req. end_time
// is required here, unlike in the other ranged lists, and validate_info_values also refuses an
// empty range: 1000 to 1000 fails, 1000 to 1001 passes.
constexpr FieldSpec kFields10[] = {
    FieldSpec{FieldKind{FieldKindTag::NonBlankText, {}}, "coin", "coin",
              "Hyperliquid asset identifier, for example BTC, xyz:NVDA or @107.", true},
    FieldSpec{FieldKind{FieldKindTag::OneOf, kOneOf2}, "interval", "interval", "Candle interval.", true},
    FieldSpec{FieldKind{FieldKindTag::U64, {}}, "start_time", "startTime", "Inclusive epoch timestamp in milliseconds.",
              true},
    FieldSpec{FieldKind{FieldKindTag::U64, {}}, "end_time", "endTime", "Exclusive epoch timestamp in milliseconds.",
              true}};
// Serves activeAssetData as a request and as a stream. Neither field has a default, so leaving one
// out ends with an error that names it.
constexpr FieldSpec kFields11[] = {
    FieldSpec{FieldKind{FieldKindTag::Address, {}}, "user", "user",
              "Master account, sub-account or vault address (not an agent wallet address).", true},
    FieldSpec{FieldKind{FieldKindTag::NonBlankText, {}}, "coin", "coin",
              "Hyperliquid asset identifier, for example BTC, xyz:NVDA or @107.", true}};
// Same argument name as in kFields0, but required: perpDexLimits and perpDexStatus ask about one
// named DEX, with no fallback to the default one. The two lists must stay apart for that reason.
constexpr FieldSpec kFields12[] = {
    FieldSpec{FieldKind{FieldKindTag::NonBlankText, {}}, "dex", "dex", "Perpetual DEX name.", true}};
// Shared by perpAnnotation and the streams of trades, bbo and activeAssetCtx. validate_fields does
// not know which coins exist, so a misspelt one passes as long as it is not blank.
constexpr FieldSpec kFields13[] = {FieldSpec{FieldKind{FieldKindTag::NonBlankText, {}}, "coin", "coin",
                                             "Hyperliquid asset identifier, for example BTC, xyz:NVDA or @107.", true}};
// The token is named by its id text, while kFields18 takes an index; the two are not
// interchangeable.
constexpr FieldSpec kFields14[] = {
    FieldSpec{FieldKind{FieldKindTag::NonBlankText, {}}, "token_id", "tokenId", "HIP-1 token id (hex string).", true}};
// An outcome of 0 is accepted and not taken as missing, because absence is judged by the member
// and not by its value.
constexpr FieldSpec kFields15[] = {
    FieldSpec{FieldKind{FieldKindTag::U64, {}}, "outcome", "outcome", "Outcome identifier.", true}};
// Both fields have the same form, so validation cannot notice when a caller swaps the two
// addresses.
constexpr FieldSpec kFields16[] = {
    FieldSpec{FieldKind{FieldKindTag::Address, {}}, "user", "user",
              "Master account, sub-account or vault address (not an agent wallet address).", true},
    FieldSpec{FieldKind{FieldKindTag::Address, {}}, "builder", "builder", "Builder address.", true}};
// The vault is required, and user only adds detail. Without it the wire object holds vaultAddress
// as its one field.
constexpr FieldSpec kFields17[] = {
    FieldSpec{FieldKind{FieldKindTag::Address, {}}, "vault_address", "vaultAddress", "Vault address.", true},
    FieldSpec{FieldKind{FieldKindTag::Address, {}}, "user", "user",
              "Optional user address for user-specific vault state.", false}};
constexpr FieldSpec kFields18[] = {
    FieldSpec{FieldKind{FieldKindTag::U32, {}}, "token", "token", "Hyperliquid token index.", true}};
// kFields10 without its times, for the candle stream. Both lists refer to kOneOf2, so an interval
// added there becomes valid for the request and the stream at once.
constexpr FieldSpec kFields19[] = {
    FieldSpec{FieldKind{FieldKindTag::NonBlankText, {}}, "coin", "coin",
              "Hyperliquid asset identifier, for example BTC, xyz:NVDA or @107.", true},
    FieldSpec{FieldKind{FieldKindTag::OneOf, kOneOf2}, "interval", "interval", "Candle interval.", true}};
// Used by the spotState stream. The request spotClearinghouseState takes kFields8 instead and so
// refuses is_portfolio_margin as unknown.
constexpr FieldSpec kFields20[] = {
    FieldSpec{FieldKind{FieldKindTag::Address, {}}, "user", "user",
              "Master account, sub-account or vault address (not an agent wallet address).", true},
    FieldSpec{FieldKind{FieldKindTag::Bool, {}}, "is_portfolio_margin", "isPortfolioMargin",
              "Whether to request portfolio-margin spot state.", false}};

}  // namespace

// Rows follow the member order of InfoSpec and end with the request weight. info_spec_by_tool and
// info_spec_by_type return the first match, so both names must stay unique. Tool names do not
// follow from the types, as hyperliquid_get_l2_book and hyperliquid_info_subaccounts show. The
// length is part of the type and is repeated in the header; with a row too few the array would
// still compile and end in an empty row. An empty field list means that any argument left after
// take_network is refused.
const std::array<InfoSpec, 54> INFO_SPECS = {{
    {"hyperliquid_info_all_mids", "allMids", "Hyperliquid All Mids", "Return current mid prices for every asset.",
     kFields0, 2},
    {"hyperliquid_get_l2_book", "l2Book", "Hyperliquid L2 Book", "Return one typed L2 order-book snapshot.", kFields1,
     2},
    {"hyperliquid_info_perp_dexs",
     "perpDexs",
     "Hyperliquid Perp DEXs",
     "Return all perpetual DEX definitions.",
     {},
     20},
    {"hyperliquid_info_meta", "meta", "Hyperliquid Perp Metadata",
     "Return perpetual universe and margin-table metadata.", kFields0, 20},
    {"hyperliquid_info_meta_and_asset_contexts", "metaAndAssetCtxs", "Hyperliquid Perp Metadata and Contexts",
     "Return perpetual metadata together with live asset contexts.", kFields0, 20},
    {"hyperliquid_info_all_perp_metas",
     "allPerpMetas",
     "Hyperliquid All Perp Metadata",
     "Return metadata and contexts for every perpetual DEX.",
     {},
     20},
    {"hyperliquid_info_clearinghouse_state", "clearinghouseState", "Hyperliquid Clearinghouse State",
     "Return a user's perpetual account summary.", kFields3, 2},
    {"hyperliquid_info_open_orders", "openOrders", "Hyperliquid Open Orders", "Return a user's currently open orders.",
     kFields3, 20},
    {"hyperliquid_info_frontend_open_orders", "frontendOpenOrders", "Hyperliquid Frontend Open Orders",
     "Return open orders with frontend display fields.", kFields3, 20},
    {"hyperliquid_info_user_fills", "userFills", "Hyperliquid User Fills", "Return a user's recent fills.", kFields4,
     20},
    {"hyperliquid_info_user_fills_by_time", "userFillsByTime", "Hyperliquid User Fills by Time",
     "Return a user's fills in a bounded time range.", kFields5, 20},
    {"hyperliquid_info_user_funding", "userFunding", "Hyperliquid User Funding",
     "Return a user's funding ledger updates.", kFields6, 20},
    {"hyperliquid_info_user_non_funding_ledger_updates", "userNonFundingLedgerUpdates",
     "Hyperliquid User Non-Funding Ledger", "Return a user's non-funding ledger updates.", kFields6, 20},
    {"hyperliquid_info_funding_history", "fundingHistory", "Hyperliquid Funding History",
     "Return historical funding rates for one asset.", kFields7, 20},
    {"hyperliquid_info_predicted_fundings",
     "predictedFundings",
     "Hyperliquid Predicted Fundings",
     "Return predicted funding rates across venues.",
     {},
     20},
    {"hyperliquid_info_user_rate_limit", "userRateLimit", "Hyperliquid User Rate Limit",
     "Return a user's request-weight and rate-limit state.", kFields8, 20},
    {"hyperliquid_info_order_status", "orderStatus", "Hyperliquid Order Status",
     "Look up one order by numeric oid or client order id.", kFields9, 2},
    {"hyperliquid_info_candle_snapshot", "candleSnapshot", "Hyperliquid Candle Snapshot",
     "Return historical candles in a bounded range.", kFields10, 20},
    {"hyperliquid_info_perps_at_open_interest_cap", "perpsAtOpenInterestCap", "Hyperliquid Perps at OI Cap",
     "Return perpetuals currently at their open-interest cap.", kFields0, 20},
    {"hyperliquid_info_perp_deploy_auction_status",
     "perpDeployAuctionStatus",
     "Hyperliquid Perp Deploy Auction",
     "Return perpetual deployment Dutch-auction status.",
     {},
     20},
    {"hyperliquid_info_active_asset_data", "activeAssetData", "Hyperliquid Active Asset Data",
     "Return leverage and trading data for one user and perpetual asset.", kFields11, 20},
    {"hyperliquid_info_perp_dex_limits", "perpDexLimits", "Hyperliquid Perp DEX Limits",
     "Return builder-deployed perpetual market limits.", kFields12, 20},
    {"hyperliquid_info_perp_dex_status", "perpDexStatus", "Hyperliquid Perp DEX Status",
     "Return one perpetual DEX's status.", kFields12, 20},
    {"hyperliquid_info_perp_annotation", "perpAnnotation", "Hyperliquid Perp Annotation",
     "Return one perpetual asset annotation.", kFields13, 20},
    {"hyperliquid_info_perp_categories",
     "perpCategories",
     "Hyperliquid Perp Categories",
     "Return perpetual category definitions.",
     {},
     20},
    {"hyperliquid_info_perp_concise_annotations",
     "perpConciseAnnotations",
     "Hyperliquid Concise Perp Annotations",
     "Return concise annotations for perpetual assets.",
     {},
     20},
    {"hyperliquid_info_spot_meta",
     "spotMeta",
     "Hyperliquid Spot Metadata",
     "Return spot token and pair metadata.",
     {},
     20},
    {"hyperliquid_info_spot_meta_and_asset_contexts",
     "spotMetaAndAssetCtxs",
     "Hyperliquid Spot Metadata and Contexts",
     "Return spot metadata together with live asset contexts.",
     {},
     20},
    {"hyperliquid_info_spot_clearinghouse_state", "spotClearinghouseState", "Hyperliquid Spot State",
     "Return a user's spot balances.", kFields8, 2},
    {"hyperliquid_info_spot_deploy_state", "spotDeployState", "Hyperliquid Spot Deploy State",
     "Return a user's spot deployment state.", kFields8, 20},
    {"hyperliquid_info_spot_pair_deploy_auction_status",
     "spotPairDeployAuctionStatus",
     "Hyperliquid Spot Pair Auction",
     "Return spot-pair deployment Dutch-auction status.",
     {},
     20},
    {"hyperliquid_info_token_details", "tokenDetails", "Hyperliquid Token Details",
     "Return details for one spot token id.", kFields14, 20},
    {"hyperliquid_info_outcome_meta",
     "outcomeMeta",
     "Hyperliquid Outcome Metadata",
     "Return prediction-market outcome metadata.",
     {},
     20},
    {"hyperliquid_info_settled_outcome", "settledOutcome", "Hyperliquid Settled Outcome",
     "Return settlement data for one outcome.", kFields15, 20},
    {"hyperliquid_info_max_builder_fee", "maxBuilderFee", "Hyperliquid Max Builder Fee",
     "Return the maximum fee a user authorized for a builder.", kFields16, 20},
    {"hyperliquid_info_historical_orders", "historicalOrders", "Hyperliquid Historical Orders",
     "Return a user's historical orders.", kFields8, 20},
    {"hyperliquid_info_user_twap_slice_fills", "userTwapSliceFills", "Hyperliquid TWAP Slice Fills",
     "Return a user's TWAP slice fills.", kFields8, 20},
    {"hyperliquid_info_subaccounts", "subAccounts", "Hyperliquid Subaccounts", "Return sub-accounts owned by a user.",
     kFields8, 20},
    {"hyperliquid_info_vault_details", "vaultDetails", "Hyperliquid Vault Details",
     "Return vault details, optionally including user-specific state.", kFields17, 20},
    {"hyperliquid_info_user_vault_equities", "userVaultEquities", "Hyperliquid User Vault Equities",
     "Return a user's vault equity records.", kFields8, 20},
    {"hyperliquid_info_user_role", "userRole", "Hyperliquid User Role",
     "Return whether an address is a user, agent, vault or sub-account.", kFields8, 60},
    {"hyperliquid_info_portfolio", "portfolio", "Hyperliquid Portfolio",
     "Return a user's portfolio time-series summary.", kFields8, 20},
    {"hyperliquid_info_referral", "referral", "Hyperliquid Referral", "Return a user's referral state and rewards.",
     kFields8, 20},
    {"hyperliquid_info_user_fees", "userFees", "Hyperliquid User Fees",
     "Return a user's trading fee schedule and volume.", kFields8, 20},
    {"hyperliquid_info_delegations", "delegations", "Hyperliquid Delegations", "Return a user's validator delegations.",
     kFields8, 20},
    {"hyperliquid_info_delegator_summary", "delegatorSummary", "Hyperliquid Delegator Summary",
     "Return a user's delegator summary.", kFields8, 20},
    {"hyperliquid_info_delegator_history", "delegatorHistory", "Hyperliquid Delegator History",
     "Return a user's delegation history.", kFields8, 20},
    {"hyperliquid_info_delegator_rewards", "delegatorRewards", "Hyperliquid Delegator Rewards",
     "Return a user's delegation rewards.", kFields8, 20},
    {"hyperliquid_info_user_dex_abstraction", "userDexAbstraction", "Hyperliquid User DEX Abstraction",
     "Return a user's deprecated DEX abstraction state.", kFields8, 20},
    {"hyperliquid_info_user_abstraction", "userAbstraction", "Hyperliquid User Abstraction",
     "Return a user's abstraction address or state.", kFields8, 20},
    {"hyperliquid_info_borrow_lend_user_state", "borrowLendUserState", "Hyperliquid Borrow/Lend User State",
     "Return a user's borrow/lend state.", kFields8, 20},
    {"hyperliquid_info_borrow_lend_reserve_state", "borrowLendReserveState", "Hyperliquid Borrow/Lend Reserve",
     "Return one token's borrow/lend reserve state.", kFields18, 20},
    {"hyperliquid_info_all_borrow_lend_reserve_states",
     "allBorrowLendReserveStates",
     "Hyperliquid All Borrow/Lend Reserves",
     "Return all borrow/lend reserve states.",
     {},
     20},
    {"hyperliquid_info_approved_builders", "approvedBuilders", "Hyperliquid Approved Builders",
     "Return builders approved by a user.", kFields8, 20},
}};

// A row names the subscription type and then the channel. ws_subscription_spec searches by tool
// name, so that name must be unique here, while a type such as allMids may also stand in
// INFO_SPECS. max_messages and timeout_ms are in none of the field lists; schema_with_network adds
// them to the schema, and since validate_fields knows the listed fields alone, they have to be
// taken out of the map before it runs.
const std::array<WsSubscriptionSpec, 24> WS_SUBSCRIPTION_SPECS = {{
    {"hyperliquid_ws_sample_trades", "trades", "trades", "Hyperliquid Trades Stream",
     "Collect a bounded sample from the public trade stream.", kFields13},
    {"hyperliquid_ws_sample_all_mids", "allMids", "allMids", "Hyperliquid All Mids Stream",
     "Collect a bounded sample of live mid prices.", kFields0},
    {"hyperliquid_ws_sample_notifications", "notification", "notification", "Hyperliquid Notifications Stream",
     "Collect a bounded sample of user notification events.", kFields8},
    {"hyperliquid_ws_sample_web_data3", "webData3", "webData3", "Hyperliquid Web Data 3 Stream",
     "Collect a bounded sample of frontend account aggregate data.", kFields8},
    {"hyperliquid_ws_sample_twap_states", "twapStates", "twapStates", "Hyperliquid TWAP States Stream",
     "Collect a bounded sample of a user's TWAP states.", kFields3},
    {"hyperliquid_ws_sample_clearinghouse_state", "clearinghouseState", "clearinghouseState",
     "Hyperliquid Clearinghouse Stream", "Collect a bounded sample of a user's perpetual account state.", kFields3},
    {"hyperliquid_ws_sample_open_orders", "openOrders", "openOrders", "Hyperliquid Open Orders Stream",
     "Collect a bounded sample of a user's open orders.", kFields3},
    {"hyperliquid_ws_sample_candles", "candle", "candle", "Hyperliquid Candle Stream",
     "Collect a bounded sample of live candle updates.", kFields19},
    {"hyperliquid_ws_sample_l2_book", "l2Book", "l2Book", "Hyperliquid L2 Book Stream",
     "Collect a bounded sample of live L2 order-book updates.", kFields1},
    {"hyperliquid_ws_sample_bbo", "bbo", "bbo", "Hyperliquid BBO Stream",
     "Collect a bounded sample of best-bid/offer updates.", kFields13},
    {"hyperliquid_ws_sample_order_updates", "orderUpdates", "orderUpdates", "Hyperliquid Order Updates Stream",
     "Collect a bounded sample of a user's order updates.", kFields8},
    {"hyperliquid_ws_sample_user_events", "userEvents", "userEvents", "Hyperliquid User Events Stream",
     "Collect a bounded sample of a user's event stream.", kFields8},
    {"hyperliquid_ws_sample_user_fills", "userFills", "userFills", "Hyperliquid User Fills Stream",
     "Collect a bounded sample of a user's fills.", kFields4},
    {"hyperliquid_ws_sample_user_fundings", "userFundings", "userFundings", "Hyperliquid User Fundings Stream",
     "Collect a bounded sample of a user's funding updates.", kFields8},
    {"hyperliquid_ws_sample_user_non_funding_ledger_updates", "userNonFundingLedgerUpdates",
     "userNonFundingLedgerUpdates", "Hyperliquid User Ledger Stream",
     "Collect a bounded sample of a user's non-funding ledger updates.", kFields8},
    {"hyperliquid_ws_sample_active_asset_context", "activeAssetCtx", "activeAssetCtx",
     "Hyperliquid Active Asset Context Stream", "Collect a bounded sample of one perpetual asset context.", kFields13},
    {"hyperliquid_ws_sample_active_asset_data", "activeAssetData", "activeAssetData",
     "Hyperliquid Active Asset Data Stream", "Collect a bounded sample of user-specific perpetual asset data.",
     kFields11},
    {"hyperliquid_ws_sample_user_twap_slice_fills", "userTwapSliceFills", "userTwapSliceFills",
     "Hyperliquid TWAP Slice Fills Stream", "Collect a bounded sample of a user's TWAP slice fills.", kFields8},
    {"hyperliquid_ws_sample_user_twap_history", "userTwapHistory", "userTwapHistory", "Hyperliquid TWAP History Stream",
     "Collect a bounded sample of a user's TWAP history.", kFields8},
    {"hyperliquid_ws_sample_spot_state", "spotState", "spotState", "Hyperliquid Spot State Stream",
     "Collect a bounded sample of a user's spot state.", kFields20},
    {"hyperliquid_ws_sample_all_dexs_clearinghouse_state", "allDexsClearinghouseState", "allDexsClearinghouseState",
     "Hyperliquid All-DEX Clearinghouse Stream",
     "Collect a bounded sample of a user's state across every perpetual DEX.", kFields8},
    {"hyperliquid_ws_sample_all_dexs_asset_contexts",
     "allDexsAssetCtxs",
     "allDexsAssetCtxs",
     "Hyperliquid All-DEX Asset Contexts Stream",
     "Collect a bounded sample of asset contexts across every perpetual DEX.",
     {}},
    {"hyperliquid_ws_sample_outcome_meta_updates",
     "outcomeMetaUpdates",
     "outcomeMetaUpdates",
     "Hyperliquid Outcome Metadata Stream",
     "Collect a bounded sample of prediction-market metadata updates.",
     {}},
    {"hyperliquid_ws_sample_fast_asset_contexts",
     "fastAssetCtxs",
     "fastAssetCtxs",
     "Hyperliquid Fast Asset Contexts Stream",
     "Collect a bounded sample of compressed fast asset-context payloads.",
     {}},
}};

// The last member, user_signed, is set row by row and cannot be inferred from the fields:
// sendAsset has true and agentSendAsset false with the same list. action_spec_by_tool returns the
// first match, so tool names must be unique, while field lists may repeat. For rows with an empty
// list, such as noop and claimRewards, to_wire_object yields an empty object; it does not add the
// action type, in contrast to info_wire_payload, which adds the type of a request.
const std::array<ActionSpec, 35> ACTION_SPECS = {{
    {"hyperliquid_build_order_action", "order", "Build Hyperliquid Order Action",
     "Build an unsigned order action offline; this tool never submits it.", kAction_order, false},
    {"hyperliquid_build_cancel_action", "cancel", "Build Hyperliquid Cancel Action",
     "Build an unsigned oid cancellation action offline.", kAction_cancel_cancelByCloid, false},
    {"hyperliquid_build_cancel_by_cloid_action", "cancelByCloid", "Build Hyperliquid Cancel-by-Cloid Action",
     "Build an unsigned client-order-id cancellation action offline.", kAction_cancel_cancelByCloid, false},
    {"hyperliquid_build_schedule_cancel_action", "scheduleCancel", "Build Hyperliquid Schedule-Cancel Action",
     "Build an unsigned dead-man's-switch schedule action offline.", kAction_scheduleCancel, false},
    {"hyperliquid_build_modify_action", "modify", "Build Hyperliquid Modify Action",
     "Build an unsigned single-order modification action offline.", kAction_modify, false},
    {"hyperliquid_build_batch_modify_action", "batchModify", "Build Hyperliquid Batch-Modify Action",
     "Build an unsigned batch order-modification action offline.", kAction_batchModify, false},
    {"hyperliquid_build_update_leverage_action", "updateLeverage", "Build Hyperliquid Update-Leverage Action",
     "Build an unsigned leverage update action offline.", kAction_updateLeverage, false},
    {"hyperliquid_build_update_isolated_margin_action", "updateIsolatedMargin",
     "Build Hyperliquid Isolated-Margin Action", "Build an unsigned isolated-margin adjustment action offline.",
     kAction_updateIsolatedMargin, false},
    {"hyperliquid_build_top_up_isolated_only_margin_action", "topUpIsolatedOnlyMargin",
     "Build Hyperliquid Isolated-Only Top-Up", "Build an unsigned isolated-only margin top-up action offline.",
     kAction_topUpIsolatedOnlyMargin, false},
    {"hyperliquid_build_send_asset_action", "sendAsset", "Build Hyperliquid Send-Asset Action",
     "Build an unsigned user-signed asset transfer action offline.", kAction_sendAsset_agentSendAsset, true},
    {"hyperliquid_build_agent_send_asset_action", "agentSendAsset", "Build Hyperliquid Agent Send-Asset Action",
     "Build an unsigned agent asset transfer action offline.", kAction_sendAsset_agentSendAsset, false},
    {"hyperliquid_build_send_to_evm_with_data_action", "sendToEvmWithData", "Build Hyperliquid Send-to-EVM Action",
     "Build an unsigned Core-to-EVM transfer action offline.", kAction_sendToEvmWithData, true},
    {"hyperliquid_build_usd_send_action", "usdSend", "Build Hyperliquid USD-Send Action",
     "Build an unsigned Core USDC transfer action offline.", kAction_usdSend_withdraw3, true},
    {"hyperliquid_build_spot_send_action", "spotSend", "Build Hyperliquid Spot-Send Action",
     "Build an unsigned Core spot-token transfer action offline.", kAction_spotSend, true},
    {"hyperliquid_build_withdraw3_action", "withdraw3", "Build Hyperliquid Withdraw Action",
     "Build an unsigned EVM withdrawal action offline.", kAction_usdSend_withdraw3, true},
    {"hyperliquid_build_usd_class_transfer_action", "usdClassTransfer", "Build Hyperliquid USD-Class Transfer",
     "Build an unsigned spot/perp USDC class-transfer action offline.", kAction_usdClassTransfer, true},
    {"hyperliquid_build_c_deposit_action", "cDeposit", "Build Hyperliquid Staking Deposit",
     "Build an unsigned spot-to-staking deposit action offline.", kAction_cDeposit_cWithdraw, true},
    {"hyperliquid_build_c_withdraw_action", "cWithdraw", "Build Hyperliquid Staking Withdrawal",
     "Build an unsigned staking-to-spot withdrawal action offline.", kAction_cDeposit_cWithdraw, true},
    {"hyperliquid_build_token_delegate_action", "tokenDelegate", "Build Hyperliquid Token Delegation",
     "Build an unsigned validator delegation/undelegation action offline.", kAction_tokenDelegate, true},
    {"hyperliquid_build_vault_transfer_action", "vaultTransfer", "Build Hyperliquid Vault Transfer",
     "Build an unsigned vault deposit/withdrawal action offline.", kAction_vaultTransfer, false},
    {"hyperliquid_build_hip3_liquidator_transfer_action", "hip3LiquidatorTransfer",
     "Build Hyperliquid HIP-3 Liquidator Transfer",
     "Build an unsigned HIP-3 backstop liquidator transfer action offline.", kAction_hip3LiquidatorTransfer, false},
    {"hyperliquid_build_approve_agent_action", "approveAgent", "Build Hyperliquid Approve-Agent Action",
     "Build an unsigned API-wallet authorization action offline.", kAction_approveAgent, true},
    {"hyperliquid_build_approve_builder_fee_action", "approveBuilderFee", "Build Hyperliquid Builder-Fee Approval",
     "Build an unsigned builder-fee approval action offline.", kAction_approveBuilderFee, true},
    {"hyperliquid_build_twap_order_action", "twapOrder", "Build Hyperliquid TWAP Order",
     "Build an unsigned TWAP order action offline.", kAction_twapOrder, false},
    {"hyperliquid_build_twap_cancel_action", "twapCancel", "Build Hyperliquid TWAP Cancel",
     "Build an unsigned TWAP cancellation action offline.", kAction_twapCancel, false},
    {"hyperliquid_build_reserve_request_weight_action", "reserveRequestWeight",
     "Build Hyperliquid Reserve-Weight Action", "Build an unsigned request-weight purchase action offline.",
     kAction_reserveRequestWeight, false},
    {"hyperliquid_build_noop_action",
     "noop",
     "Build Hyperliquid Noop Action",
     "Build an unsigned nonce-consuming noop action offline.",
     {},
     false},
    {"hyperliquid_build_user_dex_abstraction_action", "userDexAbstraction",
     "Build Hyperliquid User DEX-Abstraction Action",
     "Build the deprecated unsigned user DEX-abstraction action offline.", kAction_userDexAbstraction, true},
    {"hyperliquid_build_agent_enable_dex_abstraction_action",
     "agentEnableDexAbstraction",
     "Build Hyperliquid Agent DEX-Abstraction Action",
     "Build the deprecated unsigned agent enable-abstraction action offline.",
     {},
     false},
    {"hyperliquid_build_user_set_abstraction_action", "userSetAbstraction",
     "Build Hyperliquid User Set-Abstraction Action", "Build an unsigned user abstraction-mode action offline.",
     kAction_userSetAbstraction, true},
    {"hyperliquid_build_agent_set_abstraction_action", "agentSetAbstraction",
     "Build Hyperliquid Agent Set-Abstraction Action", "Build an unsigned agent abstraction-mode action offline.",
     kAction_agentSetAbstraction, false},
    {"hyperliquid_build_user_outcome_action", "userOutcome", "Build Hyperliquid User-Outcome Action",
     "Build one unsigned prediction-market split/merge/negate action offline.", kAction_userOutcome, false},
    {"hyperliquid_build_validator_l1_stream_action", "validatorL1Stream",
     "Build Hyperliquid Validator L1-Stream Action", "Build an unsigned validator risk-free-rate vote action offline.",
     kAction_validatorL1Stream, false},
    {"hyperliquid_build_authorize_aqav2_role_action", "authorizeAqav2Role", "Build Hyperliquid AQAv2 Role Action",
     "Build an unsigned AQAv2 role authorization action offline.", kAction_authorizeAqav2Role, false},
    {"hyperliquid_build_claim_rewards_action",
     "claimRewards",
     "Build Hyperliquid Claim-Rewards Action",
     "Build an unsigned reward-claim action offline.",
     {},
     false},
}};

}  // namespace vorn_mcp::catalog
