/*
 * Checks the Quillmarch helpers that need no host: the mapping from error kind to tool failure,
 * the text rules for coins, principals and decimals, and the conversion to epoch milliseconds. The
 * text rules return an empty optional for good input and otherwise the complaint itself, so the
 * tables compare whole messages. Because the wording is compared exactly, changing a message in
 * the helpers means changing it here as well.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <vorn_mcp/quillmarch.hpp>

namespace {

using namespace vorn_mcp::modules::quillmarch;
using Kind = QuillmarchProviderErrorKind;

// The count is in copies, not bytes: 64 copies of a three-byte character give 64 characters in 192
// bytes, which separates a character limit from a byte limit.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(QuillmarchErrors, EveryKindMapsToItsCodeAndRetryableFlag) {
  struct Case {
    Kind kind;
    const char* code;
    bool retryable;
  };
  // The loop sees just the kinds listed here, so a new kind needs its own row; nothing fails when
  // one is missing.
  const Case cases[] = {
      {Kind::InvalidArgument, "INVALID_ARGUMENT", false},
      {Kind::NotFound, "PROPOSAL_NOT_FOUND", false},
      {Kind::Unavailable, "QUILLMARCH_UNAVAILABLE", true},
      {Kind::Timeout, "UPSTREAM_TIMEOUT", true},
      {Kind::Conflict, "PROPOSAL_CONFLICT", false},
      {Kind::NotCancellable, "PROPOSAL_NOT_CANCELLABLE", false},
      {Kind::RateLimited, "PROPOSAL_LIMIT_REACHED", true},
      {Kind::Cancelled, "CANCELLED", true},
      {Kind::Internal, "INTERNAL", false},
  };
  for (const auto& c : cases) {
    const auto f = to_tool_failure(QuillmarchProviderError::make(c.kind, "m"));
    EXPECT_EQ(f.code, c.code);
    EXPECT_EQ(f.retryable, c.retryable) << c.code;
    EXPECT_EQ(f.message, "m");
    // A newly made error carries no delay, even for a retryable kind; the delay has to be set
    // separately.
    EXPECT_FALSE(f.retry_after_ms);
  }
}

// Comparing the whole serialized text fixes the key order too, and shows that a missing delay is
// written as null rather than left out.
TEST(QuillmarchErrors, EnvelopesCarryRetryAfterUnchanged) {
  auto limited = QuillmarchProviderError::make(Kind::RateLimited, "too many proposals");
  limited.retry_after_ms = 1500;
  EXPECT_EQ(
      vorn_mcp::modules::common::failure_result(to_tool_failure(limited)).text_content.at(0),
      R"({"ok":false,"data":null,"error":{"code":"PROPOSAL_LIMIT_REACHED","message":"too many proposals","retryable":true,"retry_after_ms":1500}})");
  const auto conflict = QuillmarchProviderError::make(Kind::Conflict, "busy");
  EXPECT_EQ(
      vorn_mcp::modules::common::failure_result(to_tool_failure(conflict)).text_content.at(0),
      R"({"ok":false,"data":null,"error":{"code":"PROPOSAL_CONFLICT","message":"busy","retryable":false,"retry_after_ms":null}})");
  EXPECT_EQ(QuillmarchProviderError::internal().message, "internal Quillmarch service error");
  EXPECT_EQ(QuillmarchProviderError::not_found().kind, Kind::NotFound);
  EXPECT_EQ(QuillmarchProviderError::not_found().message, "order proposal was not found");
  EXPECT_EQ(QuillmarchProviderError::unavailable("x").kind, Kind::Unavailable);
}

TEST(QuillmarchChecks, CoinRule) {
  const std::string length = "coin must contain between 1 and 64 characters";
  const std::string space = "coin must not contain whitespace or control characters";
  struct Case {
    std::string coin;
    std::optional<std::string> message;
  };
  // Length is counted in characters and judged before content, so 65 spaces get the length
  // message. The multi-byte rows need decoded characters: U+0085 arrives as C2 85, and neither
  // byte is an ASCII control.
  const Case cases[] = {
      {"BTC", std::nullopt},
      {"xyz:GOLD", std::nullopt},
      {repeat("\xE4\xB8\xAD", 64), std::nullopt},  // 64 characters, 192 bytes
      {repeat("\xE4\xB8\xAD", 65), length},
      {repeat("A", 64), std::nullopt},
      {repeat("A", 65), length},
      {"", length},
      {" BTC", space},
      {"BT C", space},
      {"BTC\n", space},
      {"BTC\xC2\xA0", space},      // U+00A0
      {"BTC\xC2\x85", space},      // U+0085
      {"BTC\xE3\x80\x80", space},  // U+3000
      {"BTC\x7F", space},
      {"BTC\xC2\x9F", space},     // C1 control
      {repeat(" ", 65), length},  // the length is checked first
  };
  for (const auto& c : cases) EXPECT_EQ(validate_coin(c.coin), c.message) << c.coin;
}

// Unlike a coin, a principal may contain an inner space, while tabs and C1 controls are refused.
// Each bad value yields the same generic internal error, which does not say which rule failed.
TEST(QuillmarchChecks, PrincipalRule) {
  EXPECT_FALSE(validate_principal(repeat("p", 256)));
  EXPECT_FALSE(validate_principal("client one"));
  for (const std::string& bad : {std::string(), repeat("p", 257), std::string("a\tb"), std::string("a\xC2\x85")}) {
    const auto e = validate_principal(bad);
    ASSERT_TRUE(e) << bad;
    EXPECT_EQ(*e, QuillmarchProviderError::internal());
  }
}

TEST(QuillmarchChecks, PositiveDecimalRule) {
  const std::string zero = "price must be greater than zero";
  const std::string form = "price must be a positive base-10 decimal string without exponent notation";
  const std::string length = "price must contain between 1 and 64 characters";
  struct Case {
    std::string value;
    std::optional<std::string> message;
  };
  // Leading zeros are accepted. A value with no digit on one side of its point, such as ".5" or
  // "5.", gets the zero message, whereas signs, exponents, commas, spaces and a second point get
  // the form message. Empty and 65-digit values get the length message.
  const Case cases[] = {
      {"0.5", std::nullopt},
      {"007", std::nullopt},
      {"007.50", std::nullopt},
      {"64250.5", std::nullopt},
      {repeat("1", 64), std::nullopt},
      {"0", zero},
      {"0.000", zero},
      {".5", zero},
      {"5.", zero},
      {"0.0", zero},
      {".", zero},
      {"1e5", form},
      {"-1", form},
      {"+1", form},
      {"1,5", form},
      {" 1", form},
      {"1.2.3", form},
      {"", length},
      {repeat("1", 65), length},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_positive_decimal("price", c.value), c.message) << c.value;
}

TEST(QuillmarchChecks, EpochMilliseconds) {
  using namespace std::chrono;
  const system_clock::time_point epoch{};
  // The result is unsigned, so a time before the epoch is clamped to 0 instead of wrapping to a
  // huge number.
  EXPECT_EQ(to_epoch_ms(epoch - seconds(1)), 0u);
  // Fractions are cut, not rounded: 999 extra microseconds leave the count at ...123.
  EXPECT_EQ(to_epoch_ms(epoch + milliseconds(1'700'000'000'123) + microseconds(999)), 1'700'000'000'123u);
  EXPECT_GT(now_ms(), 1'700'000'000'000u);
}

}  // namespace
