/*
 * Reads and writes a Command through one table whose entries check a member's JSON kind before
 * reading it. A mismatch is skipped, so it leaves the member unset and the rest of the line still
 * counts.
 */
#include <agent_rpc/command.hpp>

namespace agent_rpc {

namespace {

// A member of kind K is read; one of any other kind is skipped and leaves the member as it was.
template <json_io::Kind K, class T>
bool read_of_kind(json_io::Reader& r, T& member) {
  json_io::Kind k{};
  if (!r.peek(k)) return false;
  // With {"fast":"yes"} the kind is String and not Bool, so the value is stepped over and `fast`
  // stays empty. It must still be consumed, or the reader would stand in the wrong place for the
  // next member.
  if (k != K) return r.skip();
  return json_io::read_field(r, member);
}

}  // namespace

// `kind` is the bare enumerator name, such as String, pasted after json_io::Kind::.
#define AGENT_RPC_MEMBER(member, key, kind)                                                                         \
  JSON_IO_IO_ENTRY_OMIT_EMPTY(Command, member,                                                                      \
                              ::json_io::Field{key, ::json_io::Presence::Default, [](json_io::Reader& r, void* p) { \
                                                 return read_of_kind<json_io::Kind::kind>(                          \
                                                     r, static_cast<Command*>(p)->member);                          \
                                               }})

JSON_IO_DEFINE_RECORD_IO(Command, "RpcCommand", AGENT_RPC_MEMBER(type, "type", String),
                         AGENT_RPC_MEMBER(provider, "provider", String), AGENT_RPC_MEMBER(model_id, "modelId", String),
                         AGENT_RPC_MEMBER(message, "message", String), AGENT_RPC_MEMBER(images, "images", Array),
                         AGENT_RPC_MEMBER(reasoning_effort, "reasoningEffort", String),
                         AGENT_RPC_MEMBER(fast, "fast", Bool), AGENT_RPC_MEMBER(web_search, "webSearch", String))

#undef AGENT_RPC_MEMBER

}  // namespace agent_rpc
