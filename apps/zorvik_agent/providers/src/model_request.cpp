#include <zorvik/model_request.hpp>

#include <fmt/format.h>

#include <unicode_text/unicode_text.hpp>
#include <zorvik/stream_lines.hpp>

namespace zorvik::net {
namespace asio = boost::asio;

namespace {

std::string cause_text(const HttpError& e, std::string_view url, std::string_view secret) {
  std::string text = e.message;
  const std::string shown = without_userinfo(url);
  if (!url.empty() && shown != url)
    for (std::size_t pos = text.find(url); pos != std::string::npos; pos = text.find(url, pos + shown.size()))
      text.replace(pos, url.size(), shown);
  return scrub(std::move(text), secret);
}

}  // namespace

asio::awaitable<std::expected<StreamReply, Error>> send(ModelRequest request) {
  Request req;
  req.method = "POST";
  req.url = request.url;
  req.headers = std::move(request.headers);
  req.headers.emplace_back("Content-Type", "application/json");
  req.body = std::move(request.body);
  req.waits = request.waits;
  auto reply = co_await open(std::move(req));
  if (!reply)
    co_return std::unexpected(Error(request.send_context, {cause_text(reply.error(), request.url, request.secret)}));
  const unsigned status = reply->head.status;
  if (status < 200 || status > 299) {
    // Read a key's length past the cap, so a key that straddles the cap is scrubbed whole.
    std::string body = co_await read_prefix(*reply->body, kMaxQuotedBodyBytes + request.secret.size());
    body = scrub(std::move(body), request.secret);
    if (body.size() > kMaxQuotedBodyBytes) body.resize(kMaxQuotedBodyBytes);
    body = unicode_text::to_valid_utf8(body);
    co_return std::unexpected(Error(fmt::format("{} HTTP {}: {}", request.status_label, status_text(status), body)));
  }
  co_return std::move(*reply);
}

asio::awaitable<std::expected<void, Error>> read_lines(
    BodyReader& body, std::string_view read_context,
    const std::function<std::expected<void, Error>(std::string_view)>& on_line) {
  stream::LineSplitter lines;
  std::size_t total = 0;
  for (;;) {
    auto piece = co_await read(body);
    if (!piece) co_return std::unexpected(Error(std::string(read_context), {piece.error().message}));
    if (piece->empty()) co_return std::expected<void, Error>{};
    total += piece->size();
    if (total > kMaxReplyBytes)
      co_return std::unexpected(
          Error(std::string(read_context), {fmt::format("reply exceeds {} bytes", kMaxReplyBytes)}));
    lines.push(*piece);
    while (auto line = lines.next())
      if (auto r = on_line(*line); !r) co_return std::unexpected(r.error());
    if (lines.overflowed())
      co_return std::unexpected(
          Error(std::string(read_context), {fmt::format("a line exceeds {} bytes", stream::kMaxLineBytes)}));
  }
}

}  // namespace zorvik::net
