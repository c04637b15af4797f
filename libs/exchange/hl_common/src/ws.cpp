/*
 * Defines the JSON field tables for the three nested layers of a post reply, envelope, data and
 * response, in which every field is Required.
 */
#include <hl_common/ws.hpp>

namespace hl_common::ws {

JSON_IO_DEFINE_RECORD(WsPostResponse, "WsPostResponse", JSON_IO_FIELD(WsPostResponse, type, Required),
                      JSON_IO_FIELD(WsPostResponse, payload, Required))

JSON_IO_DEFINE_RECORD(WsPostData, "WsPostData", JSON_IO_FIELD(WsPostData, id, Required),
                      JSON_IO_FIELD(WsPostData, response, Required))

JSON_IO_DEFINE_RECORD(WsPostEnvelope, "WsPostEnvelope", JSON_IO_FIELD(WsPostEnvelope, channel, Required),
                      JSON_IO_FIELD(WsPostEnvelope, data, Required))

}  // namespace hl_common::ws
