/*
 * Turns the alternative held in p_ into text: a Chinese message for the user, a form that names
 * the alternative for logs, and the bare inner message. The first two go through std::visit with a
 * lambda for each alternative, so a new one that no lambda accepts stops the build here. The third
 * tests alternatives one by one and would answer none for a new one.
 */
#include <hl_common/error.hpp>

namespace hl_common::error {

namespace {
// Merges the call operators of several lambdas into one object, so that std::visit picks by type.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;
}  // namespace

std::string Error::display() const {
  return std::visit(Overload{
                        [](const HttpError& e) { return "HTTP 请求失败: " + e.message; },
                        [](const WsError& e) { return "WebSocket 错误: " + e.message; },
                        [](const JsonError& e) { return "JSON 解析失败: " + e.to_string(); },
                        [](const Closed&) { return std::string("连接已关闭"); },
                        [](const Protocol& e) { return "协议错误: " + e.text; },
                        [](const InvalidInfoUrl& e) { return "Info 端点 URL 无效（" + e.variable + "）: " + e.reason; },
                    },
                    p_);
}

std::string Error::debug() const {
  using json_io::debug_quoted;
  return std::visit(Overload{
                        [](const HttpError& e) { return "Http(" + debug_quoted(e.message) + ")"; },
                        [](const WsError& e) { return "Ws(" + debug_quoted(e.message) + ")"; },
                        [](const JsonError& e) { return "Json(" + debug_quoted(e.to_string()) + ")"; },
                        [](const Closed&) { return std::string("Closed"); },
                        [](const Protocol& e) { return "Protocol(" + debug_quoted(e.text) + ")"; },
                        [](const InvalidInfoUrl& e) {
                          return "InvalidInfoUrl { variable: " + debug_quoted(e.variable) +
                                 ", reason: " + debug_quoted(e.reason) + " }";
                        },
                    },
                    p_);
}

// None for Closed, Protocol and InvalidInfoUrl, which wrap no lower-level message.
std::optional<std::string> Error::cause() const {
  if (auto* h = get_if<HttpError>()) return h->message;
  if (auto* w = get_if<WsError>()) return w->message;
  if (auto* j = get_if<JsonError>()) return j->to_string();
  return std::nullopt;
}

}  // namespace hl_common::error
