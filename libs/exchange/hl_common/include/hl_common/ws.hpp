#pragma once
// WebSocket message records: the envelope in which the client hands out feed messages, and
// the reply to a request sent over the WebSocket ("post" channel).
#include <cstdint>
#include <string>

#include <json_io/read.hpp>
#include <json_io/value.hpp>

namespace hl_common::ws {

// One feed message as the client queues it; built by the client, never read by a reader.
struct WsEnvelope {
  std::string channel;      // never empty, "pong" or "subscriptionResponse"
  json_io::JsonValue data;  // the message's "data", unread
  // Inside the client only: the data's JSON text, when the item was queued as text (`data` is
  // null then); handles build `data` from it, or read records straight from it.
  std::string data_text;
  // Inside the client only: `data_text` is the whole frame, {"channel":`channel`,"data":…},
  // not checked yet (see WsSubscription::queue_frames_whole).
  bool whole_frame = false;
};

struct WsPostResponse {
  std::string type;            // the kind of answer as the exchange names it
  json_io::JsonValue payload;  // the answer itself, unread (any JSON kind, null included)
};
JSON_IO_RECORD(WsPostResponse);

struct WsPostData {
  std::uint64_t id = 0;  // the id the request carried
  WsPostResponse response;
};
JSON_IO_RECORD(WsPostData);

// A whole "post" message: read with json_io::from_value<WsPostEnvelope>.
struct WsPostEnvelope {
  std::string channel;
  WsPostData data;
};
JSON_IO_RECORD(WsPostEnvelope);

}  // namespace hl_common::ws
