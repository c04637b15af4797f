#pragma once
// Submission of a signed envelope to the exchange's action endpoint, over the process's one
// exchange HTTP client (connect 10 s, total 30 s).
#include <expected>
#include <functional>

#include <hl_common/call.hpp>
#include <hl_common/error.hpp>
#include <hl_common/network.hpp>
#include <json_io/value.hpp>

namespace hl_common::http {
class Client;
}

namespace hl_exchange {

using PayloadResult = std::expected<json_io::JsonValue, hl_common::error::Error>;
using PayloadDone = std::function<void(PayloadResult)>;

// Records the envelope's request weight, then POSTs it as JSON to the network's exchange URL
// and hands the parsed reply to `done` (on a runtime thread) unchanged: the exchange's own
// verdict is the caller's to read. Every failure is `Http`, and its HttpError kind says how
// far the request got: NotSent (nothing left this process: safe to submit again),
// OutcomeUnknown (sent, but no complete reply before the connection was lost or the 30 s
// limit passed: the action may have been executed, so never resubmit blindly), Status (a
// status outside 200..299; body not read) or Body (the reply is not JSON). One attempt,
// never retried.
//
// Dropping the returned handle abandons the wait and `done` is not called; the action may
// still reach the exchange, so callers keep the handle until `done` has run (or detach it).
[[nodiscard]] hl_common::CallHandle exchange_payload(hl_common::Network network, const json_io::JsonValue& envelope,
                                                     PayloadDone done);

// The same over a given client of the same kind (the shared one is
// hl_common::exchange::client()); lets a caller bound the wait differently.
[[nodiscard]] hl_common::CallHandle exchange_payload(hl_common::Network network, const json_io::JsonValue& envelope,
                                                     hl_common::http::Client& client, PayloadDone done);

}  // namespace hl_exchange
