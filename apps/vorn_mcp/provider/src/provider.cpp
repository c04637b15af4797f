/*
 * Merges the tools of several providers into one registry and passes calls on to the provider that
 * listed the tool. The build step checks each tool against its server policy, stores its wire JSON
 * in a map ordered by name, then hashes that map into a revision string. Entries hold the index of
 * their provider, so the provider list must keep its order from the first loop until it is moved
 * into the registry. Nothing here changes the registry after the build, and it is handed out as a
 * pointer to const.
 */
#include <algorithm>

#include <boost/json.hpp>
#include <openssl/evp.h>

#include <json_io/read.hpp>
#include <json_io/write.hpp>
#include <vorn_mcp/provider.hpp>

namespace vorn_mcp::provider {

namespace bj = boost::json;

std::string ProviderRegistryError::display() const {
  switch (kind) {
    case Kind::EmptyToolName: return "MCP provider registered an empty tool name";
    case Kind::MissingPolicy: return "MCP tool has no server policy: " + tool;
    case Kind::DuplicateTool: return "duplicate MCP tool name registered: " + tool;
    case Kind::InvalidInputSchema: return "invalid input schema for MCP tool " + tool + ": " + reason;
    case Kind::InvalidAnnotations: return "invalid annotations for MCP tool " + tool + ": " + reason;
    case Kind::CatalogSerialization: return "serialize MCP tool " + tool + " for catalog revision: " + reason;
  }
  // Reached when kind matches none of the cases above.
  return reason;
}

// Unset optional fields are left out instead of being written as null. inputSchema is the
// exception: it is always written, as {} when the tool has none. Members appear in the order they
// are added here, and the wire text keeps that order, so moving a line changes the bytes clients
// receive.
json_io::JsonValue tool_to_json(const McpTool& tool) {
  bj::object o;
  o.emplace("name", tool.name);
  if (tool.title) o.emplace("title", *tool.title);
  if (tool.description) o.emplace("description", *tool.description);
  o.emplace("inputSchema", tool.input_schema ? tool.input_schema->get() : bj::value(bj::object{}));
  if (tool.output_schema) o.emplace("outputSchema", tool.output_schema->get());
  if (tool.annotations) {
    const auto& a = *tool.annotations;
    bj::object ao;
    if (a.title) ao.emplace("title", *a.title);
    if (a.read_only_hint) ao.emplace("readOnlyHint", *a.read_only_hint);
    if (a.destructive_hint) ao.emplace("destructiveHint", *a.destructive_hint);
    if (a.idempotent_hint) ao.emplace("idempotentHint", *a.idempotent_hint);
    if (a.open_world_hint) ao.emplace("openWorldHint", *a.open_world_hint);
    o.emplace("annotations", std::move(ao));
  }
  if (tool.icons) o.emplace("icons", tool.icons->get());
  if (tool.meta) o.emplace("_meta", tool.meta->get());
  return json_io::JsonValue(bj::value(std::move(o)));
}

namespace {

// Recursive writer whose output does not depend on member order: {"b":1,"a":2} and {"a":2,"b":1}
// both become {"a":2,"b":1}. Arrays keep their order because there it carries meaning. It appends
// to out and never clears it.
void canonical(std::string& out, const bj::value& v) {
  switch (v.kind()) {
    case bj::kind::object: {
      const auto& o = v.get_object();
      std::vector<const bj::key_value_pair*> members;
      members.reserve(o.size());
      for (const auto& kv : o) members.push_back(&kv);
      // Keys compare byte by byte, so upper case sorts before lower case. Sorting pointers leaves
      // the const source object untouched and copies no values.
      std::sort(members.begin(), members.end(),
                [](const bj::key_value_pair* a, const bj::key_value_pair* b) { return a->key() < b->key(); });
      out += '{';
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i) out += ',';
        json_io::append_escaped(out, std::string_view(members[i]->key().data(), members[i]->key().size()));
        out += ':';
        canonical(out, members[i]->value());
      }
      out += '}';
      return;
    }
    case bj::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) out += ',';
        first = false;
        canonical(out, e);
      }
      out += ']';
      return;
    }
    default: {
      json_io::Writer w(out);
      w.value(v);
      return;
    }
  }
}

// Returns the reason for a refusal, or nothing when the schema passes. A tool without a schema is
// treated as {} and so fails on the missing type.
std::optional<std::string> check_input_schema(const McpTool& tool) {
  static const bj::value empty = bj::object{};
  const bj::value& schema = tool.input_schema ? tool.input_schema->get() : empty;
  const bj::object* o = schema.if_object();
  // A root that is not an object also leaves type null, so a schema of [] gets the same message as
  // one without a type. Past the next check, o is known to be non-null.
  const bj::value* type = o ? o->if_contains("type") : nullptr;
  if (!type) return "MCP inputSchema is missing the required object root type";
  if (!type->is_string()) return "MCP inputSchema type must be the string \"object\", found " + bj::serialize(*type);
  if (type->get_string() != "object")
    return "MCP inputSchema root type must be object, found " +
           json_io::debug_quoted(std::string_view(type->get_string().data(), type->get_string().size()));
  if (const auto* p = o->if_contains("properties"); p && !p->is_object())
    return "inputSchema properties must be a JSON object";
  // Only the shape is checked: an empty list passes, and so does a name that properties does not
  // list.
  if (const auto* r = o->if_contains("required")) {
    if (!r->is_array()) return "inputSchema required must be an array of property names";
    for (const auto& e : r->get_array())
      if (!e.is_string()) return "inputSchema required must contain only strings";
  }
  return std::nullopt;
}

// Compares what the tool tells clients with what the server policy says. Just the read-only and
// idempotent hints are compared; the other annotations may be unset or hold either value.
std::optional<std::string> check_annotations(const RegisteredTool& t) {
  if (!t.tool.annotations) return "annotations are required";
  const auto& a = *t.tool.annotations;
  auto word = [](bool b) { return b ? std::string("true") : std::string("false"); };
  // An unset hint fails just like a wrong one, so a provider cannot leave the client to assume a
  // default.
  if (!a.read_only_hint || *a.read_only_hint != t.policy.read_only)
    return "readOnlyHint must be explicitly " + word(t.policy.read_only) + " to match server policy";
  if (!a.idempotent_hint || *a.idempotent_hint != t.policy.idempotent)
    return "idempotentHint must be explicitly " + word(t.policy.idempotent) + " to match server policy";
  return std::nullopt;
}

}  // namespace

void write_canonical_json(std::string& out, const json_io::JsonValue& value) { canonical(out, value.get()); }

// Writes the length as eight big-endian bytes, then the field itself. The prefix keeps field
// borders distinct: "ab","c" and "a","bc" would otherwise give the same bytes. A 28-byte field
// starts with seven zero bytes and 0x1c.
void hash_field(std::string& buffer, std::string_view field) {
  const std::uint64_t n = field.size();
  for (int shift = 56; shift >= 0; shift -= 8) buffer += static_cast<char>((n >> shift) & 0xff);
  buffer.append(field);
}

// Stops at the first error, going through providers and their tools in the order given. For one
// tool the order is name, schema, annotations, duplicate, so a repeated name with a bad schema is
// reported as a bad schema. The pointers in providers must not be null.
std::expected<std::shared_ptr<const ProviderRegistry>, ProviderRegistryError> ProviderRegistry::build(
    std::vector<std::shared_ptr<const ToolProvider>> providers) {
  using Kind = ProviderRegistryError::Kind;
  auto reg = std::make_shared<ProviderRegistry>();
  for (std::size_t index = 0; index < providers.size(); ++index) {
    for (const RegisteredTool& t : providers[index]->tools()) {
      if (t.tool.name.empty()) return std::unexpected(ProviderRegistryError{Kind::EmptyToolName, {}, {}});
      if (auto reason = check_input_schema(t.tool))
        return std::unexpected(ProviderRegistryError{Kind::InvalidInputSchema, t.tool.name, *reason});
      if (auto reason = check_annotations(t))
        return std::unexpected(ProviderRegistryError{Kind::InvalidAnnotations, t.tool.name, *reason});
      // The index is what call() later uses to find the provider again.
      RegistryEntry entry{t.tool, t.policy, index, nullptr};
      entry.wire_json = std::make_shared<const std::string>(tool_to_json(t.tool).to_compact());
      // emplace does not replace an existing entry, so a name may occur once across all providers,
      // not just once within each.
      if (!reg->tools_.emplace(t.tool.name, std::move(entry)).second)
        return std::unexpected(ProviderRegistryError{Kind::DuplicateTool, t.tool.name, {}});
    }
  }
  // The revision: SHA-256 over length-prefixed fields, entries in name order.
  std::string buffer;
  // This leading tag is part of the hash, so changing it changes every revision, even that of an
  // empty catalog.
  hash_field(buffer, "vorn-mcp-provider-catalog-v1");
  std::string canon;
  for (const auto& [name, entry] : reg->tools_) {
    hash_field(buffer, name);
    canon.clear();
    // The canonical form is hashed rather than wire_json, so reordering the keys of a schema
    // leaves the revision alone.
    write_canonical_json(canon, tool_to_json(entry.tool));
    hash_field(buffer, canon);
    hash_field(buffer, access::canonical_name(entry.policy.access));
    // The explicit length of 1 matters: built from the pointer alone, the view over "\x00" would
    // be empty.
    hash_field(buffer, std::string_view(entry.policy.read_only ? "\x01" : "\x00", 1));
    hash_field(buffer, std::string_view(entry.policy.idempotent ? "\x01" : "\x00", 1));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(buffer.data(), buffer.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  reg->revision_.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // High half first, two digits a byte: 0xa5 becomes "a5", and the 32 bytes of SHA-256 become 64
    // characters.
    reg->revision_ += kHex[digest[i] >> 4];
    reg->revision_ += kHex[digest[i] & 0xf];
  }
  reg->providers_ = std::move(providers);
  return std::shared_ptr<const ProviderRegistry>(std::move(reg));
}

// Exact, case-sensitive match. The pointer refers into the registry's map, so the caller must keep
// the registry alive while using it.
const RegistryEntry* ProviderRegistry::get(std::string_view name) const noexcept {
  auto it = tools_.find(name);
  return it == tools_.end() ? nullptr : &it->second;
}

// done is taken by reference so that an unknown name leaves it intact: on false the caller can
// still use it to answer. On true it has been moved from and belongs to the provider.
bool ProviderRegistry::call(std::string_view name, std::optional<json_io::JsonValue> arguments, ToolCallContext context,
                            ToolDone& done) const {
  const RegistryEntry* entry = get(name);
  if (!entry) return false;
  providers_[entry->provider]->call(name, std::move(arguments), std::move(context), std::move(done));
  return true;
}

}  // namespace vorn_mcp::provider
