#pragma once
// A quick look at a frame of another channel than the subscription's: most frames a data
// subscription drops are another channel's data in the usual form, and each had to be checked
// whole (syntax, a key given twice anywhere) only to be dropped.
#include <string_view>

namespace hl_common::ws::detail {

// The usual frame's text up to its channel's name, and from after the name to the data.
inline constexpr std::string_view kFrameHead = "{\"channel\":\"";
inline constexpr std::string_view kFrameMiddle = "\",\"data\":";

// True only when `frame` is certainly a well-formed frame of the usual form
// {"channel":"<name>","data":<value>} for a channel other than `channel`, with no key given
// twice in any object: such a frame makes no item. False whenever a glance cannot tell (an
// escape, a byte beyond ASCII, an exponent, a long number, deep nesting, an object of many
// keys, any other shape): the frame is then checked whole as before.
bool plainly_other_channel(std::string_view frame, std::string_view channel) noexcept;

}  // namespace hl_common::ws::detail
