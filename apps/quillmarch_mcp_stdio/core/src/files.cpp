/*
 * Opens, bounds and checks the relay's two files. Both readers take the same path: open through
 * the shared opener, ask the open file for its size, refuse it if over the limit, read it, then
 * interpret the bytes. Errors travel back as values, and those from the system carry the file's
 * role and path. Reading a descriptor checks only its form; validate_descriptor judges the values
 * and has to be called separately before the endpoint is used.
 */
#include <cerrno>
#include <charconv>
#include <cstdint>

#include <sys/stat.h>

#include <json_io/read.hpp>
#include <quillmarch_mcp_stdio/files.hpp>
#include <quillmarch_mcp_stdio/relay.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch_mcp_stdio {

namespace {

using vorn_mcp::error::Error;

// The descriptor as the relay reads it: a strict record, so any key beyond the five fails.
struct StrictDescriptor {
  RelayRuntimeDescriptor d;
};

JSON_IO_DEFINE_STRICT_RECORD(StrictDescriptor, "RelayRuntimeDescriptor",
                             JSON_IO_FIELD_KEY(StrictDescriptor, d.endpoint, "endpoint", Required),
                             JSON_IO_FIELD_KEY(StrictDescriptor, d.pid, "pid", Required),
                             JSON_IO_FIELD_KEY(StrictDescriptor, d.generation, "generation", Required),
                             JSON_IO_FIELD_KEY(StrictDescriptor, d.protocol, "protocol", Required),
                             JSON_IO_FIELD_KEY(StrictDescriptor, d.catalog_revision, "catalog_revision", Required))

// The open file's size, or the error.
std::expected<std::uint64_t, Error> size_of(const fs_private::File& f, std::string_view label,
                                            const std::string& path) {
  struct stat st {};
  // Asks the open descriptor, not the path, so the size belongs to the file that passed the checks
  // even if the path now names another.
  if (::fstat(f.fd(), &st) != 0)
    return std::unexpected(Error::os(errno).context("inspect " + std::string(label) + " " + path));
  return static_cast<std::uint64_t>(st.st_size);
}

// Reads decimal digits with one optional leading plus, so "+8080" gives 8080 and a lone "+" counts
// as empty. Zero passes here and is refused by validate_descriptor.
std::expected<std::uint16_t, std::string> parse_port(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Tested after each digit, so v is at most 65535 before the next multiplication and a long
    // digit string cannot overflow. For "65536" v goes 6, 65, 655, 6553, 65536 and is refused at
    // the last digit.
    if (v > 65535) return std::unexpected(std::string("number too large to fit in target type"));
  }
  return static_cast<std::uint16_t>(v);
}

}  // namespace

std::expected<fs_private::File, Error> open_private_regular_file(const std::string& path, std::string_view label) {
  const std::string role(label);
  struct stat seen {};
  // lstat reports a link itself rather than its target, so a symbolic link fails the regular-file
  // test that follows.
  if (::lstat(path.c_str(), &seen) != 0)
    return std::unexpected(Error::os(errno).context("inspect " + role + " " + path));
  if (!S_ISREG(seen.st_mode)) return std::unexpected(Error(role + " " + path + " must be a regular non-symlink file"));
  // No link followed and no wait on a FIFO planted after the look above.
  auto file = fs_private::open_read_no_follow(path);
  if (!file) return std::unexpected(Error::io(file.error()).context("open " + role + " " + path));
  struct stat opened {};
  // The first look was at a path, which can come to name another file before the open. The type is
  // therefore read again from the descriptor, and the two checks after it also take the open file.
  if (::fstat(file->fd(), &opened) != 0)
    return std::unexpected(Error::os(errno).context("inspect open " + role + " " + path));
  if (!S_ISREG(opened.st_mode)) return std::unexpected(Error(role + " " + path + " must be a regular file"));
  if (auto r = fs_private::verify_same_file(path, *file); !r)
    return std::unexpected(Error::io(r.error()).context(role + " " + path + " changed while it was opened"));
  if (auto r = fs_private::verify_private_permissions(path, *file); !r) {
    return std::unexpected(
        Error::io(r.error()).context(role + " " + path + " must not be accessible by users other than its owner"));
  }
  return std::move(*file);
}

std::expected<RelayRuntimeDescriptor, Error> read_runtime_descriptor(const std::string& path) {
  auto file = open_private_regular_file(path, "runtime descriptor");
  if (!file) return std::unexpected(std::move(file.error()));
  auto size = size_of(*file, "runtime descriptor", path);
  if (!size) return std::unexpected(std::move(size.error()));
  // Refused before the read, so a file already too large is not loaded; exactly 65536 bytes still
  // passes.
  if (*size > kMaxDescriptorBytes) return std::unexpected(Error("runtime descriptor " + path + " exceeds 64 KiB"));
  auto text = file->read_all();
  if (!text) return std::unexpected(Error::io(text.error()).context("read runtime descriptor " + path));
  auto parsed = json_io::from_text<StrictDescriptor>(*text);
  if (!parsed) return std::unexpected(Error(parsed.error().to_string()).context("parse runtime descriptor " + path));
  return std::move(parsed->d);
}

std::expected<void, Error> validate_descriptor(const RelayRuntimeDescriptor& d) {
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  constexpr std::string_view kPath = "/mcp";
  const std::string_view endpoint = d.endpoint;
  if (!endpoint.starts_with(kPrefix) || !endpoint.ends_with(kPath) || endpoint.size() < 21)
    return std::unexpected(Error("runtime endpoint must be an IPv4 loopback http://127.0.0.1:<port>/mcp URL"));
  auto port = parse_port(endpoint.substr(kPrefix.size(), endpoint.size() - kPrefix.size() - kPath.size()));
  if (!port) return std::unexpected(Error(port.error()).context("runtime endpoint has an invalid TCP port"));
  if (*port == 0) return std::unexpected(Error("runtime endpoint must use a non-zero TCP port"));
  if (d.pid == 0) return std::unexpected(Error("runtime descriptor PID must be non-zero"));
  if (d.generation.empty()) return std::unexpected(Error("runtime descriptor generation must not be empty"));
  if (d.protocol != vorn_mcp::runtime::kProtocol)
    return std::unexpected(Error("unsupported runtime protocol " + quillmarch_mcp_stdio::quoted(d.protocol)));
  if (d.catalog_revision.empty())
    return std::unexpected(Error("runtime descriptor catalog revision must not be empty"));
  return {};
}

std::expected<vorn_mcp::credentials::SecretToken, Error> read_credential_file(const std::string& path) {
  auto file = open_private_regular_file(path, "credential file");
  if (!file) return std::unexpected(std::move(file.error()));
  auto size = size_of(*file, "credential file", path);
  if (!size) return std::unexpected(std::move(size.error()));
  if (*size > kMaxCredentialBytes) return std::unexpected(Error("credential file " + path + " exceeds 4 KiB"));
  auto text = file->read_all();
  if (!text) return std::unexpected(Error::io(text.error()).context("read credential file " + path));
  // The bytes read hold the token: zeroed whatever the outcome.
  struct Wipe {
    // A reference to the buffer itself, since wiping a copy would leave the original. Declared
    // after text, the guard is destroyed first, while the string still exists, and on a successful
    // return only after the token has been copied out.
    std::string& s;
    ~Wipe() { vorn_mcp::credentials::wipe(s); }
  } wipe{*text};
  if (!unicode_text::is_valid_utf8(*text))
    return std::unexpected(Error("stream did not contain valid UTF-8").context("read credential file " + path));
  const std::string_view token = unicode_text::trim(*text);
  // Length and digits are judged after trimming, so a trailing line feed is fine but a space
  // inside is not. The message leaves out what was found, as that could be most of a token.
  bool hex = token.size() == 64;
  for (char c : token) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
  if (!hex) return std::unexpected(Error("credential file must contain exactly 64 hexadecimal characters"));
  return vorn_mcp::credentials::SecretToken(std::string(token));
}

}  // namespace quillmarch_mcp_stdio
