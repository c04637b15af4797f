#include <hl_wss_allmids/all_mids.hpp>

namespace hl_wss_allmids {

bool read_json(json_io::Reader& r, Mids& v) {
  return json_io::read_json(r, static_cast<std::map<std::string, std::string>&>(v));
}

JSON_IO_DEFINE_RECORD(AllMids, "AllMids", JSON_IO_FIELD(AllMids, mids, Required))

}  // namespace hl_wss_allmids
