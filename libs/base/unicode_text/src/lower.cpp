/*
 * Lower-cases UTF-8 text by way of UTF-16, the form ICU's case mapping works on. Input is repaired
 * first, and pure ASCII leaves early without touching ICU. If an ICU step reports failure, the
 * repaired text with only its ASCII letters lowered is returned, so callers have no error to
 * handle.
 */
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <unicode_text/unicode_text.hpp>

namespace unicode_text {

std::string lower(std::string_view s) {
  const std::string valid = to_valid_utf8(s);
  bool ascii = true;
  for (unsigned char c : valid)
    if (c >= 0x80) ascii = false;
  if (ascii) return ascii_lower(valid);
  // UTF-8 -> UTF-16, lower, back; lower-casing can grow a text, so retry with the size asked.
  std::u16string wide(valid.size() + 1, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t wide_len = 0;
  u_strFromUTF8(reinterpret_cast<UChar*>(wide.data()), static_cast<int32_t>(wide.size()), &wide_len, valid.data(),
                static_cast<int32_t>(valid.size()), &status);
  if (U_FAILURE(status)) return ascii_lower(valid);
  wide.resize(static_cast<std::size_t>(wide_len));
  std::u16string low(wide.size() + 8, u'\0');
  // On overflow ICU returns the full length it needs, so the second attempt fits. The status is
  // cleared each time because ICU does nothing when it enters with an error.
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t n =
        u_strToLower(reinterpret_cast<UChar*>(low.data()), static_cast<int32_t>(low.size()),
                     reinterpret_cast<const UChar*>(wide.data()), static_cast<int32_t>(wide.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      low.assign(static_cast<std::size_t>(n) + 1, u'\0');
      continue;
    }
    if (U_FAILURE(status)) return ascii_lower(valid);
    low.resize(static_cast<std::size_t>(n));
    break;
  }
  // A UTF-16 unit needs at most 3 UTF-8 bytes, and a surrogate pair takes 4 for its two units, so
  // this size is enough.
  std::string out(low.size() * 3 + 1, '\0');
  int32_t out_len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, reinterpret_cast<const UChar*>(low.data()),
              static_cast<int32_t>(low.size()), &status);
  if (U_FAILURE(status)) return ascii_lower(valid);
  out.resize(static_cast<std::size_t>(out_len));
  return out;
}

}  // namespace unicode_text
