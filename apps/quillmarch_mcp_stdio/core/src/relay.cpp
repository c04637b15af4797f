/*
 * Reads the command line and turns failures into text for two audiences. Upstream failures arrive
 * as one variant and go through a visitor: one for a forwarded request, which splits the failure
 * into an answer for the agent and a diagnostic line, and one for startup, which yields the error
 * to end the process with. The visitors have no catch-all, so a new kind of failure does not
 * compile until both handle it. Nothing here writes to a stream; callers get strings and errors.
 */
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

#include <quillmarch_mcp_stdio/relay.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch_mcp_stdio {

namespace {

constexpr std::string_view kDescriptorOption = "--runtime-descriptor";
constexpr std::string_view kCredentialOption = "--credential-file";

}  // namespace

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // The cast matters where char is signed: bytes of 0x80 and up would be negative, compare
        // below 0x20 and be escaped. As unsigned they fall through, so UTF-8 text stays readable.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

namespace {

constexpr std::string_view kUnavailable = "Quillmarch MCP upstream is unavailable";
constexpr std::string_view kDiagnosticPrefix = "quillmarch_mcp_stdio: ";

// The diagnostic line written to standard error: the prefix, the parts, a line feed. Built by
// appending into one string (GCC 12 reports a false out-of-bounds copy for a chain of `+` on a
// temporary string here, which fails the batch under -Werror).
std::string diagnostic_line(std::initializer_list<std::string_view> parts) {
  std::string line(kDiagnosticPrefix);
  for (auto part : parts) line.append(part);
  line.push_back('\n');
  return line;
}

mcp::RpcError internal(std::string_view message) { return {mcp::code::kInternalError, std::string(message), {}}; }

}  // namespace

std::expected<Arguments, Error> Arguments::parse(std::span<const std::string_view> args) {
  std::optional<std::string> descriptor, credential;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    // A path that is not text could not be shown or compared reliably; the relay does not
    // start with one.
    if (!unicode_text::is_valid_utf8(a)) return std::unexpected(Error("arguments must be valid UTF-8"));
    // Looked for only where an option may stand. Right after "--runtime-descriptor" the word
    // "--help" is taken as its path, which cannot pass the absolute-path rule.
    if (a == "-h" || a == "--help") return std::unexpected(Error(std::string(kUsage)));
    // Points at the result the option fills, so both options share the checks below; null means
    // the word is neither option.
    std::optional<std::string>* slot = a == kDescriptorOption   ? &descriptor
                                       : a == kCredentialOption ? &credential
                                                                : nullptr;
    if (!slot) return std::unexpected(Error("unknown option " + quoted(a) + "; " + std::string(kUsage)));
    // An engaged slot marks a repeat, even if the earlier value was empty.
    if (*slot) return std::unexpected(Error("option " + std::string(a) + " may only be specified once"));
    if (i + 1 >= args.size()) return std::unexpected(Error("option " + std::string(a) + " requires an absolute path"));
    // Steps past the value so the loop's own increment lands on the next option.
    const std::string_view value = args[++i];
    if (!unicode_text::is_valid_utf8(value)) return std::unexpected(Error("arguments must be valid UTF-8"));
    *slot = std::string(value);
  }
  if (!descriptor) return std::unexpected(Error("missing --runtime-descriptor; both relay paths must be explicit"));
  if (!credential) return std::unexpected(Error("missing --credential-file; both relay paths must be explicit"));
  if (!descriptor->starts_with('/'))
    return std::unexpected(Error("runtime descriptor path must be absolute: " + *descriptor));
  if (!credential->starts_with('/'))
    return std::unexpected(Error("credential file path must be absolute: " + *credential));
  return Arguments{std::move(*descriptor), std::move(*credential)};
}

AgentAnswer relay_request_error(const RelayRequestError& e) {
  struct Visit {
    // The gateway's own error reaches the agent unchanged, with no diagnostic line.
    AgentAnswer operator()(const RelayRequestError::Mcp& m) const { return {m.error, std::nullopt}; }
    AgentAnswer operator()(const RelayRequestError::Unavailable& u) const {
      return {internal(kUnavailable), diagnostic_line({u.error.text()})};
    }
    AgentAnswer operator()(const RelayRequestError::Transport& t) const {
      return {internal(kUnavailable), diagnostic_line({"upstream request failed (", t.stage, ")"})};
    }
    AgentAnswer operator()(const RelayRequestError::Cancelled&) const {
      return {internal("Quillmarch MCP request was cancelled"), std::nullopt};
    }
    AgentAnswer operator()(const RelayRequestError::UnexpectedResult&) const {
      return {internal("Quillmarch MCP upstream returned an invalid response"),
              diagnostic_line({"upstream returned an unexpected MCP result"})};
    }
  };
  return std::visit(Visit{}, e.kind);
}

Error relay_startup_error(const RelayRequestError& e) {
  struct Visit {
    // The gateway's error object is dropped here: at startup a refusal and an unusable result read
    // the same.
    Error operator()(const RelayRequestError::Mcp&) const { return invalid(); }
    Error operator()(const RelayRequestError::Unavailable& u) const {
      // Context is added around the existing error, so failure_report can still list the original
      // cause under this message.
      return u.error.context("connect Quillmarch MCP relay to its runtime");
    }
    Error operator()(const RelayRequestError::Transport& t) const {
      return Error("Quillmarch MCP relay startup transport failed (" + t.stage + ")");
    }
    Error operator()(const RelayRequestError::Cancelled&) const {
      return Error("Quillmarch MCP relay startup was cancelled");
    }
    Error operator()(const RelayRequestError::UnexpectedResult&) const { return invalid(); }
    static Error invalid() { return Error("Quillmarch MCP relay startup received an invalid MCP response"); }
  };
  return std::visit(Visit{}, e.kind);
}

std::string failure_report(const Error& e) {
  const auto& chain = e.chain();
  std::string out = "Error: ";
  out += chain.empty() ? std::string() : chain.front();
  out += '\n';
  if (chain.size() > 1) {
    out += "\nCaused by:\n";
    // Starts at 1 because the front is already printed. The chain {A, B} gives "Error: A", an
    // empty line, "Caused by:" and B indented by four spaces.
    for (std::size_t i = 1; i < chain.size(); ++i) {
      out += "    ";
      out += chain[i];
      out += '\n';
    }
  }
  return out;
}

}  // namespace quillmarch_mcp_stdio
