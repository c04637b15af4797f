/*
 * Pins the exact bytes of the envelope, and the code, message and retry flag chosen for each kind
 * of upstream error. The first test compares whole JSON strings, so a change in key order, spacing
 * or wording fails it. The second builds client errors by hand and runs them through
 * map_upstream_error as a table, with rows on the edges of the status ranges and on combinations
 * where one flag must win over another.
 */
#include <string>

#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <json_io/value.hpp>
#include <vorn_mcp/common.hpp>

namespace {

using namespace vorn_mcp::modules::common;
using hl_common::error::Error;
using hl_common::error::HttpError;

TEST(VornEnvelope, SuccessAndFailureTexts) {
  // A default JsonValue is expected to serialize as null, so data is null here although the call
  // succeeded.
  auto ok = success_result(json_io::JsonValue());
  ASSERT_EQ(ok.text_content.size(), 1u);
  EXPECT_EQ(ok.text_content[0], R"({"ok":true,"data":null,"error":null})");
  EXPECT_FALSE(ok.is_error);
  struct Case {
    ToolFailure failure;
    const char* text;
  };
  const Case cases[] = {
      {ToolFailure::cancelled(),
       R"({"ok":false,"data":null,"error":{"code":"CANCELLED","message":"request was cancelled","retryable":true,"retry_after_ms":null}})"},
      {ToolFailure::rate_limited(1500),
       R"({"ok":false,"data":null,"error":{"code":"RATE_LIMITED","message":"local Hyperliquid request budget is exhausted","retryable":true,"retry_after_ms":1500}})"},
      {ToolFailure::invalid_argument(""),
       R"({"ok":false,"data":null,"error":{"code":"INVALID_ARGUMENT","message":"","retryable":false,"retry_after_ms":null}})"},
      {ToolFailure::upstream_timeout("meta"),
       R"({"ok":false,"data":null,"error":{"code":"UPSTREAM_TIMEOUT","message":"Hyperliquid meta request timed out","retryable":true,"retry_after_ms":null}})"},
      {ToolFailure::deadline_exceeded(),
       R"({"ok":false,"data":null,"error":{"code":"DEADLINE_EXCEEDED","message":"request deadline expired while waiting for capacity","retryable":true,"retry_after_ms":null}})"},
      {ToolFailure::internal(),
       R"({"ok":false,"data":null,"error":{"code":"INTERNAL","message":"internal MCP service error","retryable":false,"retry_after_ms":null}})"},
  };
  for (const auto& c : cases) {
    // failure_result takes its argument by value and c is const, so the row is copied and c.text
    // can still be compared below.
    auto r = failure_result(c.failure);
    EXPECT_TRUE(r.is_error);
    ASSERT_EQ(r.text_content.size(), 1u);
    EXPECT_EQ(r.text_content[0], c.text);
    // The text reads back as exactly the structured content, in the same order.
    EXPECT_EQ(json_io::JsonValue(json_io::parse_value(r.text_content[0]).value()).to_compact(),
              r.structured_content->to_compact());
  }
  auto payload = success_result(json_io::JsonValue(json_io::parse_value(R"({"z":1.5,"a":"\u0001é"})").value()));
  EXPECT_EQ(payload.text_content[0], R"({"ok":true,"data":{"z":1.5,"a":"\u0001é"},"error":null})");
  EXPECT_EQ(payload.structured_content->to_compact(), payload.text_content[0]);
}

TEST(VornEnvelope, UpstreamErrorMappingTable) {
  // Makes an Error from one HttpError. With decode set it attaches a ReadError; the mapping tests
  // only whether one is present, so its contents are arbitrary.
  auto http = [](HttpError::Kind kind, std::uint16_t status, bool timed_out, bool decode) {
    HttpError e;
    e.kind = kind;
    e.status = status;
    e.timed_out = timed_out;
    if (decode) e.decode = json_io::ReadError{"bad", 1, 1};
    return Error(e);
  };
  using K = HttpError::Kind;
  struct Case {
    Error error;
    const char* code;
    const char* message;
    bool retryable;
  };
  // The first row sets both status 429 and timed_out and expects the timeout to win. Statuses 499,
  // 500, 599 and 600 bracket the retryable server range. The Body rows differ only in their flags:
  // with decode or with neither flag they give UPSTREAM_SCHEMA, with timed_out UPSTREAM_TIMEOUT.
  const Case cases[] = {
      {http(K::Status, 429, true, false), "UPSTREAM_TIMEOUT", "Hyperliquid meta request timed out", true},
      {http(K::OutcomeUnknown, 0, true, false), "UPSTREAM_TIMEOUT", "Hyperliquid meta request timed out", true},
      {http(K::Status, 429, false, false), "UPSTREAM_RATE_LIMITED", "Hyperliquid temporarily rate limited the request",
       true},
      {http(K::Status, 408, false, false), "UPSTREAM_TIMEOUT", "Hyperliquid meta request timed out", true},
      {http(K::Status, 500, false, false), "UPSTREAM_UNAVAILABLE", "Hyperliquid is temporarily unavailable", true},
      {http(K::Status, 599, false, false), "UPSTREAM_UNAVAILABLE", "Hyperliquid is temporarily unavailable", true},
      {http(K::Status, 499, false, false), "UPSTREAM_HTTP", "Hyperliquid rejected the meta request", false},
      {http(K::Status, 600, false, false), "UPSTREAM_HTTP", "Hyperliquid rejected the meta request", false},
      {http(K::Body, 200, false, true), "UPSTREAM_SCHEMA", "Hyperliquid returned an invalid meta response", false},
      // A body over the client's size limit: the same answer again, so not retryable.
      {http(K::Body, 200, false, false), "UPSTREAM_SCHEMA", "Hyperliquid returned an invalid meta response", false},
      {http(K::Body, 200, true, false), "UPSTREAM_TIMEOUT", "Hyperliquid meta request timed out", true},
      {http(K::OutcomeUnknown, 0, false, false), "UPSTREAM_UNAVAILABLE", "could not reach Hyperliquid", true},
      {http(K::NotSent, 0, false, false), "UPSTREAM_UNAVAILABLE", "could not reach Hyperliquid", true},
      {Error(hl_common::error::WsError{"x"}), "UPSTREAM_UNAVAILABLE", "could not reach Hyperliquid", true},
      {Error(json_io::ReadError{"x", 0, 0}), "UPSTREAM_SCHEMA", "Hyperliquid returned an invalid meta response", false},
      {Error::closed(), "UPSTREAM_UNAVAILABLE", "could not reach Hyperliquid", true},
      {Error::protocol("x"), "UPSTREAM_SCHEMA", "Hyperliquid returned an invalid meta response", false},
      {Error::invalid_info_url("V", "r"), "UPSTREAM_CONFIG", "Hyperliquid Info endpoint configuration is invalid",
       false},
  };
  for (const auto& c : cases) {
    // The operation name passed here is the "meta" in the expected timeout, rejection and
    // invalid-response messages; the other messages do not include it.
    auto f = map_upstream_error(c.error, "meta");
    // The code field is a string_view, so this compares characters and not pointers. The streamed
    // debug text tells which row failed.
    EXPECT_EQ(f.code, c.code) << c.error.debug();
    EXPECT_EQ(f.message, c.message) << c.error.debug();
    EXPECT_EQ(f.retryable, c.retryable) << c.error.debug();
    // No row expects a wait time, not even upstream status 429; only the local rate_limited
    // failure carries one.
    EXPECT_FALSE(f.retry_after_ms) << c.error.debug();
  }
}

}  // namespace
