#include <hl_wss_l2book/ws_book.hpp>

namespace hl_wss_l2book {

JSON_IO_DEFINE_RECORD(WsLevel, "WsLevel", JSON_IO_FIELD(WsLevel, px, Required), JSON_IO_FIELD(WsLevel, sz, Required),
                      JSON_IO_FIELD(WsLevel, n, Required))

JSON_IO_DEFINE_RECORD(WsBook, "WsBook", JSON_IO_FIELD(WsBook, coin, Required), JSON_IO_FIELD(WsBook, levels, Default),
                      JSON_IO_FIELD(WsBook, time, Required))

}  // namespace hl_wss_l2book
