/*
 * Turns the two records into JSON and back through one field table each, and checks a descriptor
 * against a health answer. Both parsers look for an opening brace before the table-driven reader
 * runs, and give nullopt on failure without saying why. health_url gives the address whose answer,
 * once parsed, validate_health compares with the descriptor; neither does any I/O itself.
 */
#include <json_io/record_io.hpp>
#include <vorn_mcp/runtime_record.hpp>

namespace vorn_mcp::runtime {

// One table per record reads and writes it: the members in this order are the bytes of
// runtime.json and of the "/health" body.
JSON_IO_DEFINE_RECORD_IO(RuntimeDescriptor, "RuntimeDescriptor",
                         JSON_IO_IO_FIELD(RuntimeDescriptor, endpoint, Required),
                         JSON_IO_IO_FIELD(RuntimeDescriptor, pid, Required),
                         JSON_IO_IO_FIELD(RuntimeDescriptor, generation, Required),
                         JSON_IO_IO_FIELD(RuntimeDescriptor, protocol, Required),
                         JSON_IO_IO_FIELD(RuntimeDescriptor, catalog_revision, Required))

JSON_IO_DEFINE_RECORD_IO(HealthSnapshot, "HealthSnapshot", JSON_IO_IO_FIELD(HealthSnapshot, status, Required),
                         JSON_IO_IO_FIELD(HealthSnapshot, pid, Required),
                         JSON_IO_IO_FIELD(HealthSnapshot, generation, Required),
                         JSON_IO_IO_FIELD(HealthSnapshot, protocol, Required),
                         JSON_IO_IO_FIELD(HealthSnapshot, catalog_revision, Required))

namespace {

// An object (not an array) is the only accepted form of either record.
bool is_object_text(std::string_view text) {
  // Empty or blank text gives npos, which the next line tests before it reads text[i].
  std::size_t i = text.find_first_not_of(" \t\r\n");
  return i != std::string_view::npos && text[i] == '{';
}

}  // namespace

std::string to_runtime_json(const RuntimeDescriptor& d) {
  std::string out;
  out.reserve(128);
  json_io::Writer w(out, json_io::Style::Pretty);
  write_json(w, d);
  // The writer appends to out, so the final line feed has to follow write_json.
  out += '\n';
  return out;
}

std::string to_health_json(const HealthSnapshot& h) {
  std::string out;
  json_io::Writer w(out);
  write_json(w, h);
  return out;
}

std::optional<RuntimeDescriptor> parse_runtime_descriptor(std::string_view text) {
  if (!is_object_text(text)) return std::nullopt;
  auto r = json_io::from_text<RuntimeDescriptor>(text);
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::optional<HealthSnapshot> parse_health_snapshot(std::string_view text) {
  if (!is_object_text(text)) return std::nullopt;
  auto r = json_io::from_text<HealthSnapshot>(text);
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::expected<std::string, error::Error> health_url(std::string_view endpoint) {
  if (!endpoint.ends_with("/mcp")) return std::unexpected(error::Error("runtime endpoint has no /mcp suffix"));
  // Drops the 4 characters of "/mcp": "host/mcp" becomes "host/health". The suffix check above
  // guarantees that there are 4 to drop.
  endpoint.remove_suffix(4);
  return std::string(endpoint) + "/health";
}

std::expected<void, error::Error> validate_health(const RuntimeDescriptor& d, const HealthSnapshot& h) {
  // A gateway that differs in both generation and catalog reports the identity message, since this
  // test returns first. The descriptor's endpoint takes no part, as a snapshot has no such field.
  if (h.status != "ok" || h.pid != d.pid || h.generation != d.generation || h.protocol != d.protocol)
    return std::unexpected(error::Error("Quillmarch MCP health identity does not match the runtime descriptor"));
  if (h.catalog_revision != d.catalog_revision)
    return std::unexpected(
        error::Error("Quillmarch MCP health catalog revision does not match the runtime descriptor"));
  return {};
}

}  // namespace vorn_mcp::runtime
