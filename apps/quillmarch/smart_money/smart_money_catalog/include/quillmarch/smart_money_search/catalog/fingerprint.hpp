#pragma once
// Fingerprints of the catalog: the lowercase hexadecimal SHA-256 of exact bytes, labelled
// "sha256-v1", and the digest of an ordered list of byte strings under a length-prefix framing
// from which the content-addressed identifiers ("edge-", "curated-", "round-") are made.
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include <quillmarch/smart_money_search/model.hpp>

namespace quillmarch::smart_money_search::catalog::fingerprint {

// The label of every fingerprint below.
inline constexpr std::string_view kAlgorithm = "sha256-v1";

// The search engine's running SHA-256: update any number of times (also with no bytes), then
// finish_hex once for the 64 lowercase hexadecimal digits.
using Sha256 = model::Sha256;

// The digest of one byte string.
std::string stable_fingerprint(std::string_view bytes);

// The digest of the parts, each fed as its decimal length, ":", its bytes and one 0xFF byte;
// nothing else is added, so ("ab", "") hashes the bytes "2:ab" 0xFF "0:" 0xFF.
std::string stable_fingerprint_parts(std::span<const std::string_view> parts);
std::string stable_fingerprint_parts(std::initializer_list<std::string_view> parts);

// The same two digests written as 64 hexadecimal digits at `hex`, for callers that make
// identifiers by the thousand: the framed bytes are gathered in `scratch`, which such a caller
// keeps between calls, so that nothing is allocated once it has grown.
void stable_fingerprint_to(std::string_view bytes, std::span<char, 64> hex);
void stable_fingerprint_parts_to(std::span<const std::string_view> parts, std::string& scratch,
                                 std::span<char, 64> hex);
// The digest of `leading` then `rest` as one list of parts, for identifiers whose first
// parts repeat from call to call (the same snapshot's records): the state after the leading
// parts is kept per thread and reused while they stay the same.
void stable_fingerprint_parts_to(std::span<const std::string_view> leading, std::span<const std::string_view> rest,
                                 std::string& scratch, std::span<char, 64> hex);

}  // namespace quillmarch::smart_money_search::catalog::fingerprint
