#pragma once
// Helpers shared by the library's sources.
#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hl_updater::detail {
std::array<unsigned char, 32> sha256(std::string_view bytes);
std::string hex(const unsigned char* p, std::size_t n);
std::optional<std::vector<unsigned char>> unhex(std::string_view s);
bool digest_matches(std::string_view expected, std::string_view actual_lower);
std::string ascii_lower(std::string_view s);
std::string errno_text(int e);
// Ed25519 over the 32 digest bytes, with the key and signature in (trimmed) hexadecimal.
bool ed25519_verify(const std::array<unsigned char, 32>& message, std::string_view sig_hex, std::string_view key_hex);
// The staging directory, created 0700; refused when a link, not a directory, or not ours.
[[nodiscard]] std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir);
}  // namespace hl_updater::detail
