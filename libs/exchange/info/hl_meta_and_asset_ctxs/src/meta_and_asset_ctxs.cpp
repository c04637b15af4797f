/*
 * All three entry points share one body builder: the plain form and the named-venue form both
 * forward to the optional form, which decides whether "dex" is written.
 */
#include <hl_meta_and_asset_ctxs/meta_and_asset_ctxs.hpp>
#include <json_io/write.hpp>

namespace hl_meta_and_asset_ctxs {

hl_common::info::Request<Reply> meta_and_asset_ctxs_with_optional_dex(hl_common::Network network,
                                                                      std::optional<std::string_view> dex) {
  std::string body;
  json_io::Writer w(body);
  w.begin_object();
  w.key("type");
  w.string("metaAndAssetCtxs");
  // An engaged optional holding an empty name still writes `"dex":""`; only nullopt drops the key.
  if (dex) {
    w.key("dex");
    w.string(*dex);
  }
  w.end_object();
  return hl_common::info::info_post<Reply>(network, std::move(body));
}

hl_common::info::Request<Reply> meta_and_asset_ctxs(hl_common::Network network) {
  return meta_and_asset_ctxs_with_optional_dex(network, std::nullopt);
}

hl_common::info::Request<Reply> meta_and_asset_ctxs_with_dex(hl_common::Network network, std::string_view dex) {
  return meta_and_asset_ctxs_with_optional_dex(network, dex);
}

}  // namespace hl_meta_and_asset_ctxs
