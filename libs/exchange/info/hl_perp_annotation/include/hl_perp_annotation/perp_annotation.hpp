#pragma once
// The annotation of one perpetual market; a JSON null reply is no annotation, not an error.
#include <optional>
#include <string_view>

#include <hl_common/info.hpp>
#include <hl_common/types/annotation.hpp>

namespace hl_perp_annotation {

using Reply = std::optional<hl_common::types::PerpAnnotation>;

// {"type":"perpAnnotation","coin":coin}
hl_common::info::Request<Reply> perp_annotation_opt(hl_common::Network network, std::string_view coin);

}  // namespace hl_perp_annotation
