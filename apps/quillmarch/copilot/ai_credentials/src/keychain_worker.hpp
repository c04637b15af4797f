#pragma once
#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include <keychain/keychain.hpp>

namespace quillmarch::ai_credentials::detail {

void set_store(std::shared_ptr<keychain::Keychain> store);
void set_waits(std::chrono::milliseconds read, std::chrono::milliseconds write);

// Keychain calls bounded by the waits: the system keychain's own time limit, or (for a store set
// by a test) the wait on the "ai-keychain" thread that makes the call; a call that outlasts its
// wait fails.
[[nodiscard]] std::expected<keychain::SecretText, keychain::Error> read(std::string service, std::string account);
[[nodiscard]] std::expected<void, keychain::Error> write(std::string service, std::string account,
                                                         keychain::SecretText secret);
[[nodiscard]] std::expected<void, keychain::Error> remove(std::string service, std::string account);

}  // namespace quillmarch::ai_credentials::detail
