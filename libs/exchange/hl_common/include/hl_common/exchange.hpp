#pragma once
// The shared client for exchange actions. Unlike a client without limits, it bounds every
// submission (connect 10 s, total 30 s), and a time-out after the action was sent is reported
// as an outcome-unknown error so that callers never resubmit blindly.
#include <hl_common/http.hpp>

namespace hl_common::exchange {

// Built on first use, shared by every submission of the process.
http::Client& client();

}  // namespace hl_common::exchange
