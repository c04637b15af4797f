#pragma once
// Two process-wide sets of four USD size tiers: one shades and sounds the trades tape, the other
// the liquidations panel. Each set sits behind its own reader-writer lock, so a reader always
// sees a whole set, old or new. Amounts are read and written in the short forms users type
// (100k, 2.5M, 250000).
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillmarch::trade_tape {

using Levels = std::array<double, 4>;

inline constexpr Levels kTapeDefaults{100'000, 250'000, 1'000'000, 10'000'000};
inline constexpr Levels kLiqDefaults{50'000, 100'000, 500'000, 2'500'000};

// A copy of the current set, taken under its read lock.
Levels tape_levels();
Levels liq_levels();

// Validates, stores under the write lock and saves the settings; an invalid set changes
// nothing and comes back as its message.
[[nodiscard]] std::expected<void, std::string> set_tape_levels(const Levels& levels);
[[nodiscard]] std::expected<void, std::string> set_liq_levels(const Levels& levels);

// Positive and finite first, then strictly increasing; the message in the interface language.
[[nodiscard]] std::expected<void, std::string> validate_levels(const Levels& levels);

// "100k", "$1,000,000", "2.5M", "1e6" ...; nothing for a text that is not an amount. The
// product with the suffix is not checked again (an overflow gives infinity).
std::optional<double> parse_amount(std::string_view text);
// Stops at the first text that is not an amount (its tier number and trimmed text in the
// message), then validates.
[[nodiscard]] std::expected<Levels, std::string> parse_levels(const std::array<std::string, 4>& texts);

// Six decimals without trailing zeros or point ("0" when nothing is left).
std::string trim_num(double value);
// With a B, M or K suffix only when the text reads back exactly; plain digits otherwise.
std::string fmt_amount(double value);
// The four amounts joined by " / ".
std::string join_levels(const Levels& levels);

// 1 to 4: the highest level the amount reaches; 0 below the first or for NaN.
std::uint8_t tier_of(double amount, const Levels& levels);

// Loads both sets from the settings once at start-up; an invalid stored set is logged and
// left in the file, and the defaults stay.
void init_from_config();

// The tier editor over one of the two sets.
enum class TierSet : std::uint8_t { Trade, Liquidation };

Levels levels_of(TierSet set);
Levels defaults_of(TierSet set);
// The editor's inputs for a set: each level through fmt_amount.
std::array<std::string, 4> input_texts(const Levels& levels);
// Apply: parses, validates, stores and saves; the message to show (success or failure).
std::string apply_texts(TierSet set, const std::array<std::string, 4>& texts);
// Reset: stores and saves the defaults; the message to show.
std::string reset_to_defaults(TierSet set);

namespace detail {
// Both sets back to their defaults (tests share the process).
void reset_for_tests();
}  // namespace detail

}  // namespace quillmarch::trade_tape
