// The WebSocket client's shared pieces: the close mapping, the keep-alive timing, the error
// helpers, and the choice between a plain and a TLS connection.
#include "ws_connection.hpp"

#include <mutex>

#include <boost/asio/strand.hpp>

#include <hl_common/runtime.hpp>

namespace hl_common::ws {

namespace asio = boost::asio;

// ---- close mapping and timing ------------------------------------------------------------

Error close_error(const std::optional<CloseFrame>& frame) {
  if (!frame) return Error::closed();
  return Error::protocol("WebSocket closed by server (code " + std::to_string(frame->code) +
                         ", reason: " + frame->reason + ")");
}

namespace {

std::mutex g_timing_mu;
WsTiming g_timing;

}  // namespace

WsTiming ws_timing() {
  std::lock_guard lock(g_timing_mu);
  return g_timing;
}

void set_ws_timing(WsTiming timing) {
  std::lock_guard lock(g_timing_mu);
  g_timing = timing;
}

void reset_ws_timing() { set_ws_timing(WsTiming{}); }

namespace detail {

Error ws_error(std::string text) { return Error(error::WsError{std::move(text)}); }
Error json_error(std::string text) { return Error(json_io::ReadError{std::move(text), 0, 0}); }

Error blocking_refusal() { return ws_error("a blocking WebSocket call cannot wait on an I/O runtime thread"); }

Strand new_strand() { return asio::make_strand(runtime::io()); }

std::shared_ptr<Connection> Connection::create(const WsUrl& url, Strand strand, WsTiming timing) {
  if (url.tls) return make_tls_connection(url, strand, timing);
  return make_plain_connection(url, strand, timing);
}

}  // namespace detail

}  // namespace hl_common::ws
