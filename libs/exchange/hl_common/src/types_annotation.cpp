/*
 * Registers the field lists of two annotation records with the JSON layer and offers one reader
 * for a single annotation and one for a list. Both start from a value that is already parsed.
 */
#include <hl_common/types/annotation.hpp>

namespace hl_common::types {

// category and description must be present; a missing displayName falls back to its default.
JSON_IO_DEFINE_RECORD(PerpAnnotation, "PerpAnnotation", JSON_IO_FIELD(PerpAnnotation, category, Required),
                      JSON_IO_FIELD(PerpAnnotation, description, Required),
                      JSON_IO_FIELD(PerpAnnotation, displayName, Default))

JSON_IO_DEFINE_RECORD(PerpConciseAnnotation, "PerpConciseAnnotation",
                      JSON_IO_FIELD(PerpConciseAnnotation, category, Required),
                      JSON_IO_FIELD(PerpConciseAnnotation, displayName, Default),
                      JSON_IO_FIELD(PerpConciseAnnotation, keywords, Default))

std::expected<std::optional<PerpAnnotation>, json_io::ReadError> read_perp_annotation_value(
    const boost::json::value& value) {
  return json_io::from_value<std::optional<PerpAnnotation>>(value);
}

// The result is either the whole list or one ReadError, so a caller never gets a partial list
// together with an error.
std::expected<std::vector<PerpConciseAnnotationEntry>, json_io::ReadError> read_perp_concise_annotations_value(
    const boost::json::value& value) {
  return json_io::from_value<std::vector<PerpConciseAnnotationEntry>>(value);
}

}  // namespace hl_common::types
