#pragma once
// Small text helpers shared by the signing sources (not part of the public interface).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include <hl_exchange/sign_error.hpp>

namespace hl_exchange::detail {

// Removes leading and trailing Unicode White_Space code points.
std::string_view trim_unicode_space(std::string_view s) noexcept;

// Removes one leading "0x", or else one leading "0X".
std::string_view strip_hex_prefix(std::string_view s) noexcept;

// Decodes `digits` into exactly out.size() bytes when the length matches. Returns the
// decoded length (may differ from out.size(), then `out` is left untouched beyond what fits)
// or a Hex error; `redact` keeps the offending character out of the error.
[[nodiscard]] std::expected<std::size_t, signing::SignError> decode_hex(std::string_view digits,
                                                                        std::span<std::uint8_t> out, bool redact);

// Lower-case hexadecimal digits of `bytes` written to `out` (2 per byte).
void write_hex(std::span<const std::uint8_t> bytes, char* out) noexcept;

}  // namespace hl_exchange::detail
