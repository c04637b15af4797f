/*
 * Writes a body of two members, the request type and the coin, and posts it with an optional
 * annotation as the reply type.
 */
#include <hl_perp_annotation/perp_annotation.hpp>
#include <json_io/write.hpp>

namespace hl_perp_annotation {

hl_common::info::Request<Reply> perp_annotation_opt(hl_common::Network network, std::string_view coin) {
  std::string body;
  json_io::Writer w(body);
  w.begin_object();
  w.key("type");
  w.string("perpAnnotation");
  w.key("coin");
  w.string(coin);
  w.end_object();
  return hl_common::info::info_post<Reply>(network, std::move(body));
}

}  // namespace hl_perp_annotation
