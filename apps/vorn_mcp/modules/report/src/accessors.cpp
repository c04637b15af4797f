/*
 * Reads either form of a two-way variant, bare string or full record, and returns a view into the
 * argument, which must outlive the result.
 */
#include <vorn_mcp/report_doc.hpp>

namespace vorn_mcp::modules::report::doc {

std::string_view encoding_field(const Encoding& e) {
  if (const auto* s = std::get_if<std::string>(&e)) return *s;
  const auto& field = std::get<EncodingSpec>(e).field;
  // A null optional and an empty string both come back as an empty view.
  return field ? std::string_view(*field) : std::string_view();
}

std::string_view semantic_type_of(const SemanticEntry& e) {
  if (const auto* s = std::get_if<std::string>(&e)) return *s;
  return std::get<SemanticAnnotation>(e).semantic_type;
}

}  // namespace vorn_mcp::modules::report::doc
