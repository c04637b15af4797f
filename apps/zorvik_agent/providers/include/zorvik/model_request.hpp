#pragma once
// One model request of the wire clients over the agent's HTTP calls: the send with its error
// texts, and the reading of a streamed reply line by line under the reply caps.
#include <functional>

#include <zorvik/error.hpp>
#include <zorvik/http_io.hpp>

namespace zorvik::net {

// One model request as the wire clients send it.
struct ModelRequest {
  std::string url;
  hl_common::http::Headers headers;  // besides the JSON content type
  std::string body;
  std::string secret;        // the API key: never shown in an error
  std::string send_context;  // "发起 OpenAI 请求失败"
  std::string status_label;  // "OpenAI": the error "OpenAI HTTP {}: {}"
  hl_common::http::Waits waits{kConnectWait, kStreamHeadWait, kStreamIdleWait, kStreamTotalWait};
};

// Sends the request and gives the reply of a status in 200..299. A transport failure is an
// error with the send context and the cause; another status reads up to the quoting cap of
// the body and fails with "<label> HTTP <status>: <body>".
boost::asio::awaitable<std::expected<StreamReply, Error>> send(ModelRequest request);

// Feeds the body through the shared line splitter until it ends, handing each trimmed line
// to `on_line`; an error from it stops the reading. A read failure, a line over the line cap
// or a body over the reply cap is an error with `read_context` and the cause.
boost::asio::awaitable<std::expected<void, Error>> read_lines(
    BodyReader& body, std::string_view read_context,
    const std::function<std::expected<void, Error>(std::string_view)>& on_line);

}  // namespace zorvik::net
