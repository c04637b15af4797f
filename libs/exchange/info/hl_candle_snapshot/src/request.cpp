/*
 * Writes the request body as JSON text and passes it to info_post, whose type argument names the
 * reply as a list of candles.
 */
#include <hl_candle_snapshot/request.hpp>
#include <json_io/write.hpp>

namespace hl_candle_snapshot {

hl_common::info::Request<std::vector<Candle>> candle_snapshot(hl_common::Network network, std::string_view coin,
                                                              std::string_view interval, std::uint64_t start_time,
                                                              std::uint64_t end_time) {
  std::string body;
  // The writer appends to body by reference, so both objects must be closed before body is moved
  // away.
  json_io::Writer w(body);
  w.begin_object();
  w.key("type");
  w.string("candleSnapshot");
  w.key("req");
  w.begin_object();
  w.key("coin");
  w.string(coin);
  w.key("interval");
  w.string(interval);
  w.key("startTime");
  w.uint(start_time);
  w.key("endTime");
  w.uint(end_time);
  w.end_object();
  w.end_object();
  return hl_common::info::info_post<std::vector<Candle>>(network, std::move(body));
}

}  // namespace hl_candle_snapshot
