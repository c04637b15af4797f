#include <hl_wss_l2book/ws_book.hpp>

#include "usual_depth.hpp"

namespace hl_wss_l2book {

JSON_IO_DEFINE_RECORD(WsLevel, "WsLevel", JSON_IO_FIELD(WsLevel, px, Required), JSON_IO_FIELD(WsLevel, sz, Required),
                      JSON_IO_FIELD(WsLevel, n, Required))

namespace {

// The sides as the generic sequence reader reads them (the same messages), each given its
// room first.
bool read_levels(json_io::Reader& r, void* p) {
  auto& sides = static_cast<WsBook*>(p)->levels;
  if (!r.begin_array("a sequence")) return false;
  sides.clear();
  for (;;) {
    bool has = false;
    if (!r.next_element(has)) return false;
    if (!has) break;
    sides.emplace_back().reserve(detail::kUsualDepth);
    if (!json_io::read_json(r, sides.back())) return false;
  }
  return r.end_array();
}

}  // namespace

JSON_IO_DEFINE_RECORD(WsBook, "WsBook", JSON_IO_FIELD(WsBook, coin, Required),
                      (::json_io::Field{"levels", ::json_io::Presence::Default, read_levels}),
                      JSON_IO_FIELD(WsBook, time, Required))

}  // namespace hl_wss_l2book
