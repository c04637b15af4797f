#pragma once
// The console's two interactive prompts on a terminal, on termios alone: a single-choice list
// (arrow keys or j/k, Enter; it cannot be left without a choice) and a hidden line (not
// echoed; an empty entry asks again). Both read the input descriptor directly, between the
// console's lines, and restore the terminal's settings before they return.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <keychain/keychain.hpp>

namespace zorvik::term {

// The chosen index, or why the list could not be shown or read (not a terminal, input ended).
[[nodiscard]] std::expected<std::size_t, std::string> select_one(int in_fd, int out_fd, std::string_view title,
                                                                 const std::vector<std::string>& items,
                                                                 std::size_t preselected);

// The text typed (without its line feed), never empty; every copy on the way is zeroed.
[[nodiscard]] std::expected<keychain::SecretText, std::string> read_hidden(int in_fd, int out_fd,
                                                                           std::string_view prompt);

}  // namespace zorvik::term
