/*
 * Writes a body naming a user and a builder and wraps it in a post request whose reply is read as
 * a bare unsigned integer, so no record table is needed.
 */
#include <hl_max_builder_fee/max_builder_fee.hpp>
#include <json_io/write.hpp>

namespace hl_max_builder_fee {

hl_common::info::Request<std::uint64_t> max_builder_fee(hl_common::Network network, std::string_view user,
                                                        std::string_view builder) {
  std::string body;
  json_io::Writer w(body);
  w.begin_object();
  w.key("type");
  w.string("maxBuilderFee");
  w.key("user");
  w.string(user);
  w.key("builder");
  w.string(builder);
  w.end_object();
  return hl_common::info::info_post<std::uint64_t>(network, std::move(body));
}

}  // namespace hl_max_builder_fee
