/*
 * Implements the zeroing helpers and an in-memory store guarded by one mutex. read, write and
 * remove check the failure text before they touch the map, so a forced failure changes neither the
 * items nor the write count. writes() and contains() ignore that text, so a test can inspect the
 * store while its calls fail.
 */
#include <cstring>

#include <keychain/keychain.hpp>

namespace keychain {

void secure_zero(void* data, std::size_t size) noexcept {
  if (size == 0) return;
  // Volatile writes must be carried out, even to a buffer that is about to be released.
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (size--) *p++ = 0;
}

void secure_zero(std::string& s) noexcept {
  // Bytes of an earlier, longer value may lie beyond the current size.
  secure_zero(s.data(), s.capacity());
  s.clear();
}

MemoryKeychain::~MemoryKeychain() {
  for (auto& [k, v] : items_) secure_zero(v);
}

std::expected<SecretText, Error> MemoryKeychain::read(std::string_view service, std::string_view account) {
  std::lock_guard g(m_);
  if (!fail_.empty()) return std::unexpected(Error{ErrorKind::Failed, fail_});
  auto it = items_.find({std::string(service), std::string(account)});
  if (it == items_.end())
    return std::unexpected(Error{ErrorKind::NotFound, "No matching entry found in secure storage"});
  return SecretText(it->second);
}

std::expected<void, Error> MemoryKeychain::write(std::string_view service, std::string_view account,
                                                 std::string_view secret) {
  std::lock_guard g(m_);
  if (!fail_.empty()) return std::unexpected(Error{ErrorKind::Failed, fail_});
  auto& slot = items_[{std::string(service), std::string(account)}];
  // Zeroed first because assign may move to a larger buffer and release the old one as it is.
  secure_zero(slot);
  slot.assign(secret);
  ++writes_;
  return {};
}

std::expected<void, Error> MemoryKeychain::remove(std::string_view service, std::string_view account) {
  std::lock_guard g(m_);
  if (!fail_.empty()) return std::unexpected(Error{ErrorKind::Failed, fail_});
  auto it = items_.find({std::string(service), std::string(account)});
  if (it == items_.end())
    return std::unexpected(Error{ErrorKind::NotFound, "No matching entry found in secure storage"});
  secure_zero(it->second);
  items_.erase(it);
  return {};
}

int MemoryKeychain::writes() const {
  std::lock_guard g(m_);
  return writes_;
}

bool MemoryKeychain::contains(std::string_view service, std::string_view account) const {
  std::lock_guard g(m_);
  return items_.contains({std::string(service), std::string(account)});
}

void MemoryKeychain::fail_with(std::string text) {
  std::lock_guard g(m_);
  // An empty text ends the failing.
  fail_ = std::move(text);
}

}  // namespace keychain
