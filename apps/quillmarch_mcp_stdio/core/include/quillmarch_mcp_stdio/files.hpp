#pragma once
// The relay's two input files, read afresh for every connection and request: the gateway's
// runtime descriptor (read strictly: exactly its five keys) and the credential file with the
// bearer token. Both must be owner-only regular files that are not symbolic links; both are
// opened without following a link and without blocking on a FIFO swapped in after the first
// look, and the open file is checked to be the one that was looked at.
#include <expected>
#include <string>
#include <string_view>

#include <fs_private/fs_private.hpp>
#include <vorn_mcp/error.hpp>
#include <vorn_mcp/runtime_record.hpp>
#include <vorn_mcp/secret_token.hpp>

namespace quillmarch_mcp_stdio {

using RelayRuntimeDescriptor = vorn_mcp::runtime::RuntimeDescriptor;

inline constexpr std::size_t kMaxDescriptorBytes = 65536;
inline constexpr std::size_t kMaxCredentialBytes = 4096;

// `label` names the file's role in messages ("runtime descriptor", "credential file").
[[nodiscard]] std::expected<fs_private::File, vorn_mcp::error::Error> open_private_regular_file(const std::string& path,
                                                                                                std::string_view label);

[[nodiscard]] std::expected<RelayRuntimeDescriptor, vorn_mcp::error::Error> read_runtime_descriptor(
    const std::string& path);

// The checks a descriptor must pass before its endpoint is used, first failure only.
[[nodiscard]] std::expected<void, vorn_mcp::error::Error> validate_descriptor(const RelayRuntimeDescriptor& d);

// The token: the file's trimmed text, exactly 64 hexadecimal characters, case kept. Every
// copy of the file's bytes is zeroed before this returns.
[[nodiscard]] std::expected<vorn_mcp::credentials::SecretToken, vorn_mcp::error::Error> read_credential_file(
    const std::string& path);

}  // namespace quillmarch_mcp_stdio
