#pragma once
// The concise annotations of every annotated perpetual market, as [coin, annotation] pairs.
#include <vector>

#include <hl_common/info.hpp>
#include <hl_common/types/annotation.hpp>

namespace hl_perp_concise_annotations {

using Reply = std::vector<hl_common::types::PerpConciseAnnotationEntry>;

// {"type":"perpConciseAnnotations"}
hl_common::info::Request<Reply> perp_concise_annotations(hl_common::Network network);

}  // namespace hl_perp_concise_annotations
