#pragma once
// The Secret Service (the desktop's keyring over the D-Bus session bus) through libsecret, for
// programs that have no Qt application object. Items carry the attributes "service" and
// "account" under the schema "org.quillmarch.Keychain"; the secret is stored as UTF-8 text.
//
// Every call may be made from any thread. A call returns within `limit`; when the keyring does
// not answer by then it fails with "系统钥匙串没有应答（Secret Service 无响应，或仍在等待解锁）".
// Without a session bus (no DBUS_SESSION_BUS_ADDRESS and no bus socket in XDG_RUNTIME_DIR)
// every call fails at once, and nothing is ever stored anywhere else.
#include <chrono>
#include <memory>

#include <keychain/keychain.hpp>

namespace keychain {

inline constexpr std::chrono::milliseconds kSecretServiceLimit{20'000};
std::unique_ptr<Keychain> make_secret_service_keychain(std::chrono::milliseconds limit = kSecretServiceLimit);

}  // namespace keychain
