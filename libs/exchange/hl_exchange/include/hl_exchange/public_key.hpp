#pragma once
// The address of a secp256k1 public key. Kept apart from signing.hpp so that the many files
// that sign or check addresses do not pull in the secp256k1 header for this one function.
#include <string>

#include <secp256k1.h>

namespace hl_exchange::signing {

// "0x" + 40 lower-case digits: the last 20 bytes of Keccak-256 of the uncompressed key.
std::string public_key_to_address(const secp256k1_pubkey& public_key);

}  // namespace hl_exchange::signing
