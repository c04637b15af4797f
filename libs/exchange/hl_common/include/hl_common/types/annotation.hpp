#pragma once
// The exchange's annotations of perpetual markets: the full one of a single market
// ("perpAnnotation") and the concise ones of every annotated market ("perpConciseAnnotations").
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <json_io/read.hpp>

namespace hl_common::types {

struct PerpAnnotation {
  std::string category;
  std::string description;
  std::optional<std::string> displayName;
};
JSON_IO_RECORD(PerpAnnotation);

struct PerpConciseAnnotation {
  std::string category;
  std::optional<std::string> displayName;
  std::vector<std::string> keywords;
};
JSON_IO_RECORD(PerpConciseAnnotation);

// [coin, its concise annotation]
using PerpConciseAnnotationEntry = std::pair<std::string, PerpConciseAnnotation>;

// "perpAnnotation" reply: JSON null (the market has no annotation) reads as none.
[[nodiscard]] std::expected<std::optional<PerpAnnotation>, json_io::ReadError> read_perp_annotation_value(
    const boost::json::value& value);

// "perpConciseAnnotations" reply, in reply order.
[[nodiscard]] std::expected<std::vector<PerpConciseAnnotationEntry>, json_io::ReadError>
read_perp_concise_annotations_value(const boost::json::value& value);

}  // namespace hl_common::types
