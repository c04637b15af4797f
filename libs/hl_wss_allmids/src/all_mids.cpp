/*
 * Reads a JSON object of string values into a Mids map and defines AllMids as a record that
 * requires it.
 */
#include <hl_wss_allmids/all_mids.hpp>

namespace hl_wss_allmids {

bool read_json(json_io::Reader& r, Mids& v) {
  if (!r.begin_object("a map")) return false;
  v.clear();
  for (;;) {
    std::string_view key;
    bool has = false;
    if (!r.next_key(key, has)) return false;
    if (!has) return true;
    std::string k(key);
    std::string px;
    if (!json_io::read_json(r, px)) return false;
    // A repeated key keeps its last value.
    v.insert_or_assign(std::move(k), std::move(px));
  }
}

JSON_IO_DEFINE_RECORD(AllMids, "AllMids", JSON_IO_FIELD(AllMids, mids, Required))

}  // namespace hl_wss_allmids
