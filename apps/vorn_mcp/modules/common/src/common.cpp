/*
 * Builds the reply to a tool call and sorts upstream failures into the codes that clients see.
 * map_upstream_error turns a client error into a ToolFailure, the static factories make failures
 * directly, and success_result or failure_result wraps the outcome in the envelope. Both end in
 * envelope_result, which derives the text from the stored structured value, so the two forms
 * cannot drift apart. The order of the emplace calls is the order of the keys in the output.
 */
#include <boost/json.hpp>

#include <json_io/write.hpp>
#include <vorn_mcp/common.hpp>

namespace vorn_mcp::modules::common {

namespace bj = boost::json;

ToolFailure ToolFailure::rate_limited(std::uint64_t wait_ms) {
  // The one factory here that sets a wait time; the others leave retry_after_ms empty, which goes
  // out as null.
  return {"RATE_LIMITED", "local Hyperliquid request budget is exhausted", true, wait_ms};
}
ToolFailure ToolFailure::invalid_argument(std::string message) {
  return {"INVALID_ARGUMENT", std::move(message), false, std::nullopt};
}
ToolFailure ToolFailure::upstream_timeout(std::string_view operation) {
  return {"UPSTREAM_TIMEOUT", "Hyperliquid " + std::string(operation) + " request timed out", true, std::nullopt};
}
ToolFailure ToolFailure::deadline_exceeded() {
  return {"DEADLINE_EXCEEDED", "request deadline expired while waiting for capacity", true, std::nullopt};
}
ToolFailure ToolFailure::internal() { return {"INTERNAL", "internal MCP service error", false, std::nullopt}; }
ToolFailure ToolFailure::cancelled() { return {"CANCELLED", "request was cancelled", true, std::nullopt}; }
ToolFailure ToolFailure::write_disabled() {
  return {"WRITE_DISABLED",
          "signed Exchange submission is disabled; restart this dedicated gateway with --allow-signed-exchange only "
          "after explicit user authorization",
          false, std::nullopt};
}

namespace {

// The envelope is made in its payload's storage, so the payload moves into it instead of
// being copied; the result then keeps that storage, which nothing else uses.
mcp::CallToolResult envelope_result(bj::object envelope, bool is_error) {
  mcp::CallToolResult r;
  r.structured_content = json_io::JsonValue(bj::value(std::move(envelope)), json_io::JsonValue::AdoptStorage{});
  // Serializes the value stored just above, so that assignment has to come first.
  r.text_content.push_back(r.structured_content->to_compact());
  r.is_error = is_error;
  return r;
}

}  // namespace

mcp::CallToolResult success_result(json_io::JsonValue payload) {
  // Boost.JSON moves a value only between equal memory resources; with default storage here, the
  // emplace of a payload held elsewhere would deep-copy it.
  bj::object env(payload.get().storage());
  env.reserve(3);
  env.emplace("ok", true);
  env.emplace("data", std::move(payload.get()));
  env.emplace("error", nullptr);
  return envelope_result(std::move(env), false);
}

mcp::CallToolResult failure_result(ToolFailure failure) {
  bj::object err;
  err.reserve(4);
  err.emplace("code", bj::string_view(failure.code.data(), failure.code.size()));
  err.emplace("message", std::move(failure.message));
  err.emplace("retryable", failure.retryable);
  // The key is written either way, so a client reads null rather than finding the field missing.
  if (failure.retry_after_ms)
    err.emplace("retry_after_ms", *failure.retry_after_ms);
  else
    err.emplace("retry_after_ms", nullptr);
  bj::object env;
  env.reserve(3);
  env.emplace("ok", false);
  env.emplace("data", nullptr);
  env.emplace("error", std::move(err));
  return envelope_result(std::move(env), true);
}

ToolFailure map_upstream_error(const hl_common::error::Error& error, std::string_view operation) {
  using hl_common::error::HttpError;
  const std::string op(operation);
  auto unavailable = [] {
    return ToolFailure{"UPSTREAM_UNAVAILABLE", "could not reach Hyperliquid", true, std::nullopt};
  };
  auto schema = [&] {
    return ToolFailure{"UPSTREAM_SCHEMA", "Hyperliquid returned an invalid " + op + " response", false, std::nullopt};
  };
  switch (error.kind()) {
    case hl_common::error::Error::Kind::Http: {
      const HttpError& h = *error.get_if<HttpError>();
      // The timeout flag outranks kind and status: a timed-out error that also has status 429 maps
      // to UPSTREAM_TIMEOUT, not UPSTREAM_RATE_LIMITED.
      if (h.timed_out) return ToolFailure::upstream_timeout(operation);
      if (h.kind == HttpError::Kind::Status) {  // a reply whose status was an error
        if (h.status == 429)
          return {"UPSTREAM_RATE_LIMITED", "Hyperliquid temporarily rate limited the request", true, std::nullopt};
        if (h.status == 408) return ToolFailure::upstream_timeout(operation);
        // 429 and 408 have already returned. 500 to 599 may be retried, while 499 or 600 falls
        // through to UPSTREAM_HTTP, which is final.
        if (h.status >= 500 && h.status <= 599)
          return {"UPSTREAM_UNAVAILABLE", "Hyperliquid is temporarily unavailable", true, std::nullopt};
        return {"UPSTREAM_HTTP", "Hyperliquid rejected the " + op + " request", false, std::nullopt};
      }
      // A complete reply whose body did not decode, or that was too large to read whole
      // (over the client's 64 MiB limit): asking again would get the same body.
      if (h.decode || h.kind == HttpError::Kind::Body) return schema();
      // What is left is a failure without a usable reply, such as NotSent or OutcomeUnknown, so a
      // retry may succeed.
      return unavailable();
    }
    case hl_common::error::Error::Kind::Ws: return unavailable();
    case hl_common::error::Error::Kind::Json: return schema();
    case hl_common::error::Error::Kind::Closed: return unavailable();
    case hl_common::error::Error::Kind::Protocol: return schema();
    case hl_common::error::Error::Kind::InvalidInfoUrl:
      return {"UPSTREAM_CONFIG", "Hyperliquid Info endpoint configuration is invalid", false, std::nullopt};
  }
  // Each case above returns, so this is reached only for a kind value that the switch does not
  // list.
  return unavailable();
}

}  // namespace vorn_mcp::modules::common
