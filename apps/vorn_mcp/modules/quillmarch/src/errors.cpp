// The host error value, its tool failure, and the argument checks every terminal tool shares.
#include <array>
#include <limits>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <unicode_text/unicode_text.hpp>
#include <vorn_mcp/quillmarch.hpp>

namespace vorn_mcp::modules::quillmarch {

namespace {

// One row pairs the wire code with the retry flag for an error kind, so error_code and
// is_retryable cannot disagree about which kind they describe.
struct KindRow {
  std::string_view code;
  bool retryable;
};

// Indexed by QuillmarchProviderErrorKind.
constexpr std::array<KindRow, 9> kind_rows{{
    {"INVALID_ARGUMENT", false},
    {"PROPOSAL_NOT_FOUND", false},
    {"QUILLMARCH_UNAVAILABLE", true},
    {"UPSTREAM_TIMEOUT", true},
    {"PROPOSAL_CONFLICT", false},
    {"PROPOSAL_NOT_CANCELLABLE", false},
    {"PROPOSAL_LIMIT_REACHED", true},
    {"CANCELLED", true},
    {"INTERNAL", false},
}};

}  // namespace

// The enum value is the row index and is not range-checked, so a new kind needs its own row at the
// same position. The kind with value 3, for example, reads UPSTREAM_TIMEOUT here and true in
// is_retryable.
std::string_view error_code(QuillmarchProviderErrorKind kind) noexcept {
  return kind_rows[static_cast<std::size_t>(kind)].code;
}
bool is_retryable(QuillmarchProviderErrorKind kind) noexcept {
  return kind_rows[static_cast<std::size_t>(kind)].retryable;
}

// Leaves the retry delay empty; a caller that has one must set it on the returned value.
QuillmarchProviderError QuillmarchProviderError::make(QuillmarchProviderErrorKind kind, std::string message) {
  return {kind, std::move(message), std::nullopt};
}
QuillmarchProviderError QuillmarchProviderError::unavailable(std::string message) {
  return make(QuillmarchProviderErrorKind::Unavailable, std::move(message));
}
// The fixed text says nothing of the cause. Rejected principals and exceptions caught from the
// host are both reported this way.
QuillmarchProviderError QuillmarchProviderError::internal() {
  return make(QuillmarchProviderErrorKind::Internal, "internal Quillmarch service error");
}
QuillmarchProviderError QuillmarchProviderError::not_found() {
  return make(QuillmarchProviderErrorKind::NotFound, "order proposal was not found");
}

// Code and retry flag are derived from the kind, while message and delay are passed on as the
// error holds them.
common::ToolFailure to_tool_failure(const QuillmarchProviderError& error) {
  return {error_code(error.kind), error.message, is_retryable(error.kind), error.retry_after_ms};
}

std::optional<std::string> validate_coin(std::string_view coin) {
  static constexpr std::string_view length_message = "coin must contain between 1 and 64 characters";
  // Text that is not valid UTF-8 cannot come out of a JSON reader; count its bytes then.
  const bool valid = unicode_text::is_valid_utf8(coin);
  // The limit counts characters, not bytes: 64 two-byte letters are 128 bytes and still pass.
  const std::size_t n = valid ? unicode_text::char_count(coin) : coin.size();
  if (n < 1 || n > 64) return std::string(length_message);
  if (!valid) return std::string("coin must not contain whitespace or control characters");
  // The text is known to be valid UTF-8 by now, so each decode advances i and the loop ends.
  for (std::size_t i = 0; i < coin.size();) {
    char32_t c = 0;
    const std::size_t len = unicode_text::decode_utf8(coin, i, c);
    if (unicode_text::is_white_space(c) || unicode_text::is_control(c))
      return std::string("coin must not contain whitespace or control characters");
    i += len;
  }
  return std::nullopt;
}

std::optional<QuillmarchProviderError> validate_principal(std::string_view principal_id) {
  // The 256 limit is in bytes, unlike the character count in validate_coin. The caller gets an
  // internal error because the identifier does not come from its arguments.
  if (principal_id.empty() || principal_id.size() > 256) return QuillmarchProviderError::internal();
  for (std::size_t i = 0; i < principal_id.size();) {
    char32_t c = 0;
    const std::size_t len = unicode_text::decode_utf8(principal_id, i, c);
    // An identifier that is not UTF-8 is no identifier this gateway issued.
    if (len == 0 || unicode_text::is_control(c)) return QuillmarchProviderError::internal();
    i += len;
  }
  return std::nullopt;
}

// Accepts digits with at most one dot inside them, and does no numeric conversion, so precision is
// not lost. "0.50" and "007" pass; "-1", "+1" and "1e5" stop at their first foreign character.
std::optional<std::string> validate_positive_decimal(std::string_view field, std::string_view value) {
  const std::string f(field);
  if (value.empty() || value.size() > 64) return f + " must contain between 1 and 64 characters";
  bool dot = false;
  bool nonzero = false;
  for (const char c : value) {
    if (c == '.') {
      if (dot) return f + " must be a positive base-10 decimal string without exponent notation";
      dot = true;
    } else if (c >= '0' && c <= '9') {
      nonzero = nonzero || c != '0';
    } else {
      return f + " must be a positive base-10 decimal string without exponent notation";
    }
  }
  // Without a nonzero digit, as in "0.00", the value is zero. A dot at either end, as in ".5" or
  // "5.", is refused here too.
  if (!nonzero || value.front() == '.' || value.back() == '.') return f + " must be greater than zero";
  return std::nullopt;
}

// Saturates instead of wrapping: times before the epoch give 0, and times too large give the
// maximum. For 1.234567890 s, secs is 1 and sub_ns is 234567890, so the result is 1000 + 234 =
// 1234.
std::uint64_t to_epoch_ms(std::chrono::system_clock::time_point t) noexcept {
  const auto since = t.time_since_epoch();
  if (since.count() < 0) return 0;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto sub_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  const auto s = static_cast<std::uint64_t>(secs.count());
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Tested before the multiplication, which could otherwise wrap round to a small time.
  if (s > max / 1000) return max;
  const std::uint64_t ms = s * 1000;
  const auto extra = static_cast<std::uint64_t>(sub_ns / 1'000'000);
  if (ms > max - extra) return max;
  return ms + extra;
}

std::uint64_t now_ms() { return to_epoch_ms(std::chrono::system_clock::now()); }

namespace detail {

// The record type is erased here: out must point to the type that read expects, and accepted must
// list that record's fields. Absent or null arguments are read as an empty object, so a record
// with required fields still reports what is missing.
std::expected<void, QuillmarchProviderError> parse_into(const json_io::JsonValue* arguments,
                                                        bool (*read)(json_io::Reader&, void*), void* out,
                                                        std::span<const std::string_view> accepted) {
  static const boost::json::value empty_object(boost::json::object{});
  const boost::json::value& v = arguments != nullptr && !arguments->is_null() ? arguments->get() : empty_object;
  // Arguments are an object; the record reader's array form is not for clients.
  if (!v.is_object()) {
    // Null was replaced above, so what remains after array, string and boolean is a number.
    const char* kind = v.is_array() ? "sequence" : v.is_string() ? "string" : v.is_bool() ? "boolean" : "number";
    return std::unexpected(QuillmarchProviderError::make(
        QuillmarchProviderErrorKind::InvalidArgument,
        std::string("invalid arguments: invalid type: ") + kind + ", expected an object of arguments"));
  }
  json_io::ReadError err;
  if (json_io::detail::run_value(v, read, out, err)) return {};
  std::string message = "invalid arguments: " + err.to_string();
  // The reader names the stray property; a client also needs to know what is accepted.
  if (err.message.starts_with("unknown field `")) {
    if (accepted.empty()) {
      message += ", there are no fields";
    } else {
      std::vector<json_io::UnitName> names;
      names.reserve(accepted.size());
      for (const auto n : accepted) names.push_back({n});
      message += ", expected " + json_io::expected_names(names);
    }
  }
  return std::unexpected(QuillmarchProviderError::make(QuillmarchProviderErrorKind::InvalidArgument, message));
}

}  // namespace detail

}  // namespace vorn_mcp::modules::quillmarch
