#pragma once
// The agent's side of the HTTP client (model and login requests): its calls as awaitables on
// the agent's own executor, the waits and caps that apply to provider replies, and error
// texts that never carry a credential.
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include <hl_common/http.hpp>

namespace zorvik::net {

using hl_common::error::HttpError;
using hl_common::http::BodyReader;
using hl_common::http::Request;
using hl_common::http::StreamReply;

// Waits of a streamed model reply and of a summary request.
inline constexpr std::chrono::milliseconds kConnectWait{10'000};
inline constexpr std::chrono::milliseconds kStreamHeadWait{120'000};
inline constexpr std::chrono::milliseconds kStreamIdleWait{300'000};
inline constexpr std::chrono::milliseconds kStreamTotalWait{30 * 60'000};
inline constexpr std::chrono::milliseconds kSummaryWait{300'000};

// Caps on what a provider sends.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxQuotedBodyBytes = 8 * 1024;

// The one client of the agent's model requests.
hl_common::http::Client& client();

// Sends the request. Cancelling the awaiting coroutine closes the connection at once and
// ends the wait with boost::asio::error::operation_aborted thrown.
boost::asio::awaitable<std::expected<StreamReply, HttpError>> open(Request request);
// The next piece of the body; an empty text at its end. Cancellation as for open().
boost::asio::awaitable<std::expected<std::string, HttpError>> read(BodyReader& body);

// The body read whole, failing past `cap` bytes.
boost::asio::awaitable<std::expected<std::string, HttpError>> read_all(BodyReader& body, std::size_t cap);
// The body as far as `cap` bytes (an error body quoted in a message); what fails to read is
// left out.
boost::asio::awaitable<std::string> read_prefix(BodyReader& body, std::size_t cap);

// "429 Too Many Requests": the code with its standard reason phrase.
std::string status_text(unsigned status);

// `text` with every occurrence of `secret` replaced (an empty secret changes nothing).
std::string scrub(std::string text, std::string_view secret);
// The URL without user name and password.
std::string without_userinfo(std::string_view url);
// The base URL with every trailing "/" removed, then `path`.
std::string join(std::string_view base, std::string_view path);

}  // namespace zorvik::net
