/*
 * Posts a fixed body: the request has no parameters, so the JSON is a plain literal.
 */
#include <hl_perp_concise_annotations/perp_concise_annotations.hpp>
#include <json_io/write.hpp>

namespace hl_perp_concise_annotations {

hl_common::info::Request<Reply> perp_concise_annotations(hl_common::Network network) {
  return hl_common::info::info_post<Reply>(network, std::string(R"({"type":"perpConciseAnnotations"})"));
}

}  // namespace hl_perp_concise_annotations
