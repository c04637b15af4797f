/*
 * Builds the gateway's default configuration, turns its paths into absolute normalized ones and
 * checks the result. Normalizing resolves the paths purely as text, fills in the credential store
 * path and then validates, so two spellings of one file are compared in their final form.
 * Validation can also be called alone, and it changes nothing.
 */
#include <cerrno>
#include <string>
#include <system_error>

#include <fs_private/fs_private.hpp>
#include <vorn_mcp/config.hpp>

namespace vorn_mcp::config {

namespace fs = std::filesystem;

namespace {

// Component-wise equality: repeated separators, interior "." and a trailing separator are
// not components; ".." is compared as it stands.
bool same_path(const fs::path& a, const fs::path& b) {
  // "/w/a//b" and "/w/a/./b/" both reduce to the parts "/", "w", "a", "b". The root stays a part,
  // so an absolute path never equals a relative one.
  auto parts = [](const fs::path& p) {
    std::vector<fs::path> out;
    for (const fs::path& c : p) {
      if (c == "." || c.empty()) continue;
      out.push_back(c);
    }
    return out;
  };
  return parts(a) == parts(b);
}

}  // namespace

fs::path default_gateway_directory() { return fs_private::per_user_private_path("vorncli-mcp"); }

// The store path is left unset, so it keeps following `runtime_file` if the caller overrides that
// later.
HttpServerConfig HttpServerConfig::default_value() {
  HttpServerConfig config;
  fs::path dir = default_gateway_directory();
  config.runtime_file = dir / "runtime.json";
  config.legacy_token_file = dir / "credential.token";
  return config;
}

fs::path HttpServerConfig::credential_store_file() const {
  if (credential_store_path) return *credential_store_path;
  fs::path parent = runtime_file.parent_path();
  if (parent.empty()) parent = ".";
  return parent / "credentials.json";
}

// For "a/../../b", "a" is added, the first ".." removes it, the second finds nothing to remove and
// is dropped, and "b" remains.
fs::path lexical_normalize(const fs::path& path) {
  fs::path out;
  for (const fs::path& c : path) {
    if (c == "/") {
      out = "/";
    } else if (c == "." || c.empty()) {
      continue;
    } else if (c == "..") {
      // A relative path therefore loses any leading "..", which is why `normalized` prepends the
      // working directory first.
      if (out.empty() || out == "/") continue;
      out = out.parent_path();
    } else {
      out /= c;
    }
  }
  return out;
}

error::Result<HttpServerConfig> HttpServerConfig::normalized() && {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  // This failure is returned even when the configured paths are all absolute.
  if (ec) return std::unexpected(error::Error::os(ec.value()).context("read current directory"));
  auto absolute = [&](const fs::path& p) { return lexical_normalize(p.is_absolute() ? p : cwd / p); };
  runtime_file = absolute(runtime_file);
  legacy_token_file = absolute(legacy_token_file);
  // Uses the runtime path made absolute above when no store path was configured.
  credential_store_path = absolute(credential_store_file());
  if (auto v = validate(); !v) return std::unexpected(std::move(v.error()));
  return std::move(*this);
}

// The first failing check decides the message. The port is not checked.
error::Result<> HttpServerConfig::validate() const {
  fs::path store = credential_store_file();
  if (same_path(runtime_file, legacy_token_file) || same_path(runtime_file, store) ||
      same_path(legacy_token_file, store)) {
    return std::unexpected(error::Error("runtime, credential store, and legacy token must use different paths"));
  }
  if (max_connections == 0) return std::unexpected(error::Error("max_connections must be positive"));
  if (max_requests_per_minute == 0) return std::unexpected(error::Error("max_requests_per_minute must be positive"));
  if (max_request_body_bytes == 0) return std::unexpected(error::Error("max_request_body_bytes must be positive"));
  // The duration is signed, so negative values are refused along with zero.
  if (shutdown_grace_timeout.count() <= 0) {
    return std::unexpected(error::Error("shutdown_grace_timeout must be positive"));
  }
  return {};
}

}  // namespace vorn_mcp::config
