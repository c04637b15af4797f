// The order-book tool: one level-2 snapshot of one coin, cut to a number of levels per side,
// its prices and sizes the exchange's texts unchanged.
#include <cstdio>
#include <cstdlib>

#include <hl_l2book/request.hpp>
#include <unicode_text/unicode_text.hpp>
#include <vorn_mcp/schema_builder.hpp>

#include "tool_parts.hpp"

namespace vorn_mcp::modules::l2book {

namespace bj = boost::json;
using detail::bsv;

// ---- argument values ---------------------------------------------------------------------------

bool read_json(json_io::Reader& r, NetworkName& v) {
  // The position in this list is what the reader reports, and the line choosing the value relies
  // on mainnet being first.
  static constexpr json_io::UnitName names[] = {{"mainnet"}, {"testnet"}};
  std::size_t index = 0;
  if (!json_io::read_unit_variant(r, names, index)) return false;
  v = index == 0 ? NetworkName::Mainnet : NetworkName::Testnet;
  return true;
}

std::string_view network_text(NetworkName n) noexcept { return n == NetworkName::Mainnet ? "mainnet" : "testnet"; }

// The tool has its own network type for reading and naming; this turns it into the client's type
// just before the request is made.
hl_common::Network to_network(NetworkName n) noexcept {
  return n == NetworkName::Mainnet ? hl_common::Network::Mainnet : hl_common::Network::Testnet;
}

namespace {

// The limit of 255 is enforced while reading, so the narrowing cast cannot lose anything: 256 is
// refused rather than becoming 0.
bool read_u8(json_io::Reader& r, std::uint8_t& out) {
  std::uint64_t n = 0;
  if (!r.read_uint(n, 255, "u8")) return false;
  out = static_cast<std::uint8_t>(n);
  return true;
}

}  // namespace

// The value is stored before its range is tested, so after a false return v may hold a refused
// number and must not be used.
bool read_json(json_io::Reader& r, SignificantFigures& v) {
  if (!read_u8(r, v.value)) return false;
  if (v.value < 2 || v.value > 5) return r.fail("n_sig_figs must be one of 2, 3, 4, 5");
  return true;
}

// The allowed values are not a range, so each is compared by itself: 3 and 4 are refused although
// they lie between 2 and 5.
bool read_json(json_io::Reader& r, Mantissa& v) {
  if (!read_u8(r, v.value)) return false;
  if (v.value != 1 && v.value != 2 && v.value != 5) return r.fail("mantissa must be one of 1, 2, 5");
  return true;
}

JSON_IO_DEFINE_STRICT_RECORD(GetL2BookInput, "GetL2BookInput", JSON_IO_FIELD(GetL2BookInput, network, Default),
                             JSON_IO_FIELD(GetL2BookInput, coin, Required),
                             JSON_IO_FIELD(GetL2BookInput, n_sig_figs, Default),
                             JSON_IO_FIELD(GetL2BookInput, mantissa, Default),
                             (json_io::Field{"max_levels_per_side", json_io::Presence::Default,
                                             [](json_io::Reader& r, void* p) {
                                               // A custom reader puts this field under the same 0
                                               // to 255 check as the other small numbers. The
                                               // tighter range of 1 to 20 is left to validate,
                                               // which words its own message.
                                               return read_u8(r, static_cast<GetL2BookInput*>(p)->max_levels_per_side);
                                             }}))

std::optional<std::string> GetL2BookInput::validate() const {
  // Unlike a form field, the name is not trimmed: it is sent and later compared exactly as given,
  // so a leading space is refused as whitespace below.
  const std::size_t chars = unicode_text::char_count(coin);
  if (chars < 1 || chars > 64) return "coin must contain between 1 and 64 characters";
  for (std::size_t i = 0; i < coin.size();) {
    char32_t cp = 0;
    // An undecodable byte gives length 0 and is refused here, which also keeps the loop from
    // standing still.
    const std::size_t n = unicode_text::decode_utf8(coin, i, cp);
    if (n == 0 || unicode_text::is_white_space(cp) || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
      return "coin must not contain whitespace or control characters";
    i += n;
  }
  if (max_levels_per_side < 1 || max_levels_per_side > 20) return "max_levels_per_side must be between 1 and 20";
  // The presence test comes first because the figure may only be read when it was given. A
  // mantissa alone is therefore refused in the same way as one with 4 figures.
  if (mantissa && !(n_sig_figs && n_sig_figs->value == 5)) return "mantissa is valid only when n_sig_figs is 5";
  return std::nullopt;
}

// ---- the live source -----------------------------------------------------------------------------

common::UpstreamHandle LiveL2BookSource::fetch(L2BookRequest request, L2BookDone done) const {
  // The client call takes optional 32-bit numbers, so set values are copied over and unset ones
  // stay empty.
  std::optional<std::uint32_t> sig, man;
  if (request.n_sig_figs) sig = *request.n_sig_figs;
  if (request.mantissa) man = *request.mantissa;
  return hl_l2book::l2_book_with_options(request.network, request.coin, sig, man)
      .start([done = std::move(done)](hl_common::info::Request<hl_l2book::L2Book>::Result r) { done(std::move(r)); });
}

// ---- reply and answer ----------------------------------------------------------------------------

std::expected<L2BookData, common::ToolFailure> normalize_book(const GetL2BookInput& input, hl_l2book::L2Book reply) {
  // A reply of the wrong shape is reported as not retryable and without a waiting time.
  auto schema_failure = [](const char* message) {
    return std::unexpected(common::ToolFailure{"UPSTREAM_SCHEMA", message, false, std::nullopt});
  };
  // The name must match exactly, including case, so that a book can never be returned under
  // another coin's name.
  if (reply.coin != input.coin) return schema_failure("Hyperliquid returned a book for a different coin");
  if (reply.levels.size() != 2)
    return schema_failure("Hyperliquid l2Book response must contain exactly bid and ask sides");
  L2BookData data;
  data.network = std::string(network_text(input.network));
  data.coin = std::move(reply.coin);
  data.exchange_time_ms = reply.time;
  const std::size_t keep = input.max_levels_per_side;
  // Moves up to keep levels from one side into out and reports whether any were left behind. For
  // keep 5 and a side of 8 it moves 5 and returns true; a side of 3 or of exactly 5 returns false.
  auto cut = [keep](std::vector<hl_l2book::Level>& side, std::vector<BookLevel>& out) {
    const std::size_t n = std::min(keep, side.size());
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
      out.push_back(BookLevel{std::move(side[i].px), std::move(side[i].sz), side[i].n});
    // The size has to be read before the side is emptied on the next line; afterwards the answer
    // would be false for any depth. Moving the texts out earlier did not change the number of
    // elements.
    const bool truncated = side.size() > keep;
    side = {};  // the levels beyond the cut go at once
    return truncated;
  };
  data.bids_truncated = cut(reply.levels[0], data.bids);
  data.asks_truncated = cut(reply.levels[1], data.asks);
  return data;
}

// The shared mapping still decides the code and the retry details. Only the message of a schema
// failure is replaced, to name the l2Book reply.
common::ToolFailure map_upstream_error(const hl_common::error::Error& error) {
  common::ToolFailure f = common::map_upstream_error(error, "l2Book");
  if (f.code == "UPSTREAM_SCHEMA") f.message = "Hyperliquid returned a response that did not match the l2Book schema";
  return f;
}

namespace {

// Success and failure both pass through here, so structured and text content carry the same
// object. The structured part must be set first, because the text is written from it.
mcp::CallToolResult answer(bj::object output, bool is_error) {
  mcp::CallToolResult r;
  r.structured_content = json_io::JsonValue(bj::value(std::move(output)));
  r.text_content.push_back(r.structured_content->to_compact());
  r.is_error = is_error;
  return r;
}

// Keeps the order of the levels. Prices and sizes stay strings, so no digit is lost to a
// floating-point conversion, while the order count is a number.
bj::array levels_json(const std::vector<BookLevel>& side) {
  bj::array a;
  a.reserve(side.size());
  for (const auto& l : side) {
    bj::object o;
    o.reserve(3);
    o.emplace("price", bsv(l.price));
    o.emplace("size", bsv(l.size));
    o.emplace("order_count", l.order_count);
    a.push_back(std::move(o));
  }
  return a;
}

}  // namespace

// The member names must agree with L2BookData in output_schema, where all eight are required. An
// error member is left out on success.
mcp::CallToolResult success_result(const L2BookData& data) {
  bj::object d;
  d.reserve(8);
  d.emplace("schema_version", data.schema_version);
  d.emplace("network", bsv(data.network));
  d.emplace("coin", bsv(data.coin));
  d.emplace("exchange_time_ms", data.exchange_time_ms);
  d.emplace("bids", levels_json(data.bids));
  d.emplace("asks", levels_json(data.asks));
  d.emplace("bids_truncated", data.bids_truncated);
  d.emplace("asks_truncated", data.asks_truncated);
  bj::object out;
  out.emplace("ok", true);
  out.emplace("data", std::move(d));
  return answer(std::move(out), false);
}

mcp::CallToolResult failure_result(const common::ToolFailure& failure) {
  bj::object e;
  e.reserve(4);
  e.emplace("code", bsv(failure.code));
  e.emplace("message", bsv(failure.message));
  e.emplace("retryable", failure.retryable);
  // The waiting time appears only when known, which is why the output schema lists it without
  // requiring it.
  if (failure.retry_after_ms) e.emplace("retry_after_ms", *failure.retry_after_ms);
  bj::object out;
  out.emplace("ok", false);
  out.emplace("error", std::move(e));
  // The flag marks a tool-level failure: the client still receives a normal result with ok set to
  // false.
  return answer(std::move(out), true);
}

// ---- the module ----------------------------------------------------------------------------------

L2BookModule L2BookModule::with_shared_policy(std::shared_ptr<const L2BookSource> source,
                                              std::shared_ptr<common::ConcurrencyLimiter> limiter,
                                              std::shared_ptr<policy::WeightGate> gate, Duration request_timeout) {
  // Stops the process for a zero or negative duration, so a module built here has a positive
  // timeout.
  if (request_timeout <= Duration::zero()) {
    std::fputs("request timeout must be positive\n", stderr);
    std::abort();
  }
  return L2BookModule{std::move(source), std::move(limiter), std::move(gate), request_timeout};
}

namespace {

using schema::Property;

// Returns an object, not a plain value, so that callers can go on adding members such as default
// or maximum.
bj::object described(bj::value s, std::string_view description) {
  return schema::annotate(std::move(s), description).get_object();
}

// Describes to clients what the readers and validate enforce. The limits are written out again
// here, so a change to the coin length, the level range or the permitted figures has to be made in
// both places.
provider::Schema input_schema() {
  bj::object network = described(schema::ref("NetworkName"),
                                 "Hyperliquid network. Defaults to mainnet because this tool is public and read-only.");
  network.emplace("default", "mainnet");
  bj::object coin = described(schema::string(), "Hyperliquid asset identifier, for example BTC, xyz:NVDA, or @107.");
  coin.emplace("minLength", 1);
  coin.emplace("maxLength", 64);
  bj::object levels = described(schema::unsigned_integer("uint8"),
                                "Maximum returned levels on each side. The upstream response is never expanded.");
  // Assignment sets the minimum whether or not the integer schema already has one; emplace would
  // leave an existing member as it was.
  levels["minimum"] = 1;
  levels.emplace("maximum", 20);
  levels.emplace("default", 20);
  // The third value in the coin entry marks it as required, matching the record definition. The
  // other members may be omitted.
  bj::object body = schema::record(
      {{"network", std::move(network)},
       {"coin", std::move(coin), true},
       {"n_sig_figs", described(schema::nullable_ref("SignificantFigures"),
                                "Optional aggregation precision: 2, 3, 4, or 5 significant figures.")},
       {"mantissa", described(schema::nullable_ref("Mantissa"),
                              "Optional aggregation mantissa: 1, 2, or 5; valid only when n_sig_figs is 5.")},
       {"max_levels_per_side", std::move(levels)}},
      {.closed = true});
  schema::Definitions defs;
  // These names are the targets of the references above, so renaming one means renaming its
  // reference too.
  defs.add("NetworkName", schema::string_enum({"mainnet", "testnet"}));
  defs.add("SignificantFigures", schema::integer_enum({2, 3, 4, 5}));
  defs.add("Mantissa", schema::integer_enum({1, 2, 5}));
  return std::make_shared<const json_io::JsonValue>(
      schema::to_value(schema::root("GetL2BookInput", std::move(body), std::move(defs.defs()))));
}

provider::Schema output_schema() {
  bj::object version = schema::unsigned_integer("uint8");
  version.emplace("maximum", 255);
  // Kept as a constant because it is used for bids and asks alike, each taking a copy.
  const bj::object levels = schema::array_of(schema::ref("BookLevel"));
  schema::Definitions defs;
  defs.add("L2BookData", schema::record({{"schema_version", std::move(version), true},
                                         {"network", schema::string(), true},
                                         {"coin", schema::string(), true},
                                         {"exchange_time_ms", schema::unsigned_integer("uint64"), true},
                                         {"bids", levels, true},
                                         {"asks", levels, true},
                                         {"bids_truncated", schema::boolean(), true},
                                         {"asks_truncated", schema::boolean(), true}}));
  defs.add("BookLevel", schema::record({{"price", schema::string(), true},
                                        {"size", schema::string(), true},
                                        {"order_count", schema::unsigned_integer("uint32"), true}}));
  defs.add("ToolErrorData", schema::record({{"code", schema::string(), true},
                                            {"message", schema::string(), true},
                                            {"retryable", schema::boolean(), true},
                                            {"retry_after_ms", schema::nullable(schema::unsigned_integer("uint64"))}}));
  // Only ok is required: a success carries data without error, and a failure carries error without
  // data, so neither can be demanded.
  bj::object body = schema::record({{"ok", schema::boolean(), true},
                                    {"data", schema::nullable_ref("L2BookData")},
                                    {"error", schema::nullable_ref("ToolErrorData")}},
                                   {.description = "A single object schema covers both success and tool-level failure "
                                                   "structured content."});
  return std::make_shared<const json_io::JsonValue>(
      schema::to_value(schema::root("GetL2BookOutput", std::move(body), std::move(defs.defs()))));
}

}  // namespace

provider::McpTool L2BookModule::tool() {
  // Both schemas are built on the first call and shared afterwards; the language makes this
  // initialisation happen once, even with several threads.
  static const provider::Schema in = input_schema();
  static const provider::Schema out = output_schema();
  provider::McpTool t = detail::make_tool(
      "hyperliquid_get_l2_book", "Hyperliquid L2 Book",
      "Return one public Hyperliquid L2 order-book snapshot. Prices and sizes are exact decimal strings. This tool "
      "never trades and never accesses a wallet.",
      in, {true, true, true});
  // Replaces whatever output schema make_tool has set with the one specific to the order book.
  t.output_schema = out;
  return t;
}

// Reads and checks the arguments, then hands one request to the admission step. Every answer,
// including an early refusal, is given in this tool's own success or failure shape.
void L2BookModule::call(std::optional<json_io::JsonValue> arguments, mcp::CancellationToken token,
                        provider::ToolDone done) const {
  // Missing arguments are read as an empty object, so the caller gets the ordinary message about
  // the required coin.
  const bj::value empty = bj::object{};
  auto input = json_io::from_value<GetL2BookInput>(arguments ? arguments->get() : empty);
  if (!input)
    return done(
        l2book::failure_result(common::ToolFailure::invalid_argument("invalid arguments: " + input.error().message)));
  // Reading has settled the kinds and the allowed single values; this adds the coin rules, the
  // level range and the tie between the two precision options.
  if (auto refusal = input->validate())
    return done(l2book::failure_result(common::ToolFailure::invalid_argument(std::move(*refusal))));
  common::Admission a;
  a.limiter = limiter;
  a.gate = gate;
  a.weight = 2;  // one "l2Book" request
  a.timeout = request_timeout;
  a.token = std::move(token);
  a.operation = "l2Book";
  // The coin is copied, not moved, because normalize_book compares it with the reply later. The
  // request must also be complete before input is moved into the response handler.
  L2BookRequest request{to_network(input->network), input->coin, std::nullopt, std::nullopt};
  if (input->n_sig_figs) request.n_sig_figs = input->n_sig_figs->value;
  if (input->mantissa) request.mantissa = input->mantissa->value;
  // The admission carries JSON replies; the book travels beside it, from the source's
  // completion to the answer, which runs right after it on the same thread.
  auto book = std::make_shared<std::optional<hl_l2book::L2Book>>();
  a.upstream = [source = source, request = std::move(request), book](common::UpstreamDone d) mutable {
    // Fills the shared slot before calling d, since d leads on to the response handler that reads
    // it. On an error the slot stays empty and the error goes the usual way.
    return source->fetch(std::move(request), [book, d = std::move(d)](L2BookResult r) {
      if (!r) return d(std::unexpected(std::move(r.error())));
      *book = std::move(*r);
      // The empty value only signals that the request has succeeded; the response handler ignores
      // it.
      d(json_io::JsonValue());
    });
  };
  a.on_response = [input = std::move(*input), book](json_io::JsonValue) {
    // An empty slot here would mean that success was signalled without a book, so it is answered
    // as an internal failure instead of being dereferenced.
    if (!*book) return l2book::failure_result(common::ToolFailure::internal());
    auto data = normalize_book(input, std::move(**book));
    // Drops the emptied reply at once, rather than when the last handler holding the slot goes
    // away.
    book->reset();
    return data ? l2book::success_result(*data) : l2book::failure_result(data.error());
  };
  // Failures raised by the admission step take the same shape as this tool's own refusals, so they
  // fit its output schema.
  a.on_failure = [](common::ToolFailure f) { return l2book::failure_result(f); };
  a.map_error = [](const hl_common::error::Error& e) { return l2book::map_upstream_error(e); };
  a.done = std::move(done);
  common::admit_and_run(std::move(a));
}

}  // namespace vorn_mcp::modules::l2book
