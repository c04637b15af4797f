// Subscription credentials: settings, the token endpoint, the ID token's claims and the
// owner-only credential file with its serialised refresh.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/value.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <file_lock/file_lock.hpp>
#include <fs_private/fs_private.hpp>
#include <json_io/parse.hpp>
#include <json_io/record_io.hpp>
#include <json_io/write.hpp>
#include <unicode_text/unicode_text.hpp>
#include <zorvik/config.hpp>
#include <zorvik/http_io.hpp>
#include <zorvik/log.hpp>
#include <zorvik/oauth.hpp>
#include <zorvik/oauth_secret.hpp>

namespace zorvik::oauth {
namespace asio = boost::asio;
namespace bj = boost::json;
namespace fs = std::filesystem;

// auth.json is read and written from this table, in this key order (an absent account or
// expiry is written as null).
JSON_IO_RECORD_IO(AuthJson);
JSON_IO_DEFINE_RECORD_IO(AuthJson, "AuthJson", JSON_IO_IO_FIELD(AuthJson, id_token, Required),
                         JSON_IO_IO_FIELD(AuthJson, access_token, Required),
                         JSON_IO_IO_FIELD(AuthJson, refresh_token, Required),
                         JSON_IO_IO_FIELD(AuthJson, account_id, Default),
                         JSON_IO_IO_FIELD(AuthJson, expires_at, Default))

namespace {

struct TokenRaw {
  std::string id_token;
  std::string access_token;
  std::string refresh_token;
};
JSON_IO_RECORD(TokenRaw);
JSON_IO_DEFINE_RECORD(TokenRaw, "TokenResponse", JSON_IO_FIELD(TokenRaw, id_token, Required),
                      JSON_IO_FIELD(TokenRaw, access_token, Required), JSON_IO_FIELD(TokenRaw, refresh_token, Required))

std::string path_text(const fs::path& p) { return fs_private::display(p); }

bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1" ||
         (host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string_view::npos);
}

// Sets the mode of what `fd` has open to `mode` when it differs (fchmod, never a path).
fs_private::Result<> fchmod_if_needed(int fd, mode_t mode) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(fs_private::IoError::last());
  if ((st.st_mode & 07777) == mode) return {};
  if (::fchmod(fd, mode) != 0) return std::unexpected(fs_private::IoError::last());
  return {};
}

fs_private::Result<> tighten_directory(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fs_private::IoError::last());
  fs_private::File f(fd);
  return fchmod_if_needed(f.fd(), 0700);
}

fs::path parent_of(const fs::path& path) {
  fs::path p = path.parent_path();
  return p.empty() ? fs::path(".") : p;
}

// The file name shown in the temporary and lock names ("auth.json" for one that is not UTF-8).
std::string file_name_text(const fs::path& path) {
  std::string name = path.filename().string();
  if (!unicode_text::is_valid_utf8(name) || name.empty()) return "auth.json";
  return name;
}

std::string random_hex64() {
  std::uint64_t v = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1)
    v = static_cast<std::uint64_t>(::getpid()) ^ std::time(nullptr);
  return fmt::format("{:x}", v);
}

std::int64_t unix_now() {
  const auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

}  // namespace

// ---- settings -------------------------------------------------------------------------

std::string issuer() {
  std::string v = unicode_text::env_text("ZORVIK_OPENAI_ISSUER").value_or(std::string(kDefaultIssuer));
  while (!v.empty() && v.back() == '/') v.pop_back();
  return v;
}

std::string client_id() {
  return unicode_text::env_text("ZORVIK_OPENAI_CLIENT_ID").value_or(std::string(kDefaultClientId));
}

fs::path auth_json_path() {
  if (const char* p = std::getenv("ZORVIK_AUTH_JSON")) return fs::path(p);
  return home_dir() / ".zorvik" / "auth.json";
}

std::expected<void, std::string> check_issuer(std::string_view iss) {
  auto u = boost::urls::parse_absolute_uri(iss);
  if (!u) return std::unexpected(fmt::format("OAuth issuer 不是合法 URL：{}", iss));
  if (u->has_userinfo()) return std::unexpected(std::string("OAuth issuer 不得带用户名或密码"));
  const std::string scheme = unicode_text::ascii_lower(u->scheme());
  if (scheme == "https") return {};
  // The host is cut out of the text by hand as well: the URL parser of this Boost takes
  // "127.0.0.1.evil.test" for the address 127.0.0.1, and both readings must agree.
  std::string_view authority = iss.substr(iss.find("://") + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  std::string_view host = authority;
  if (host.starts_with('['))
    host = host.substr(0, host.find(']') + 1);
  else
    host = host.substr(0, host.find(':'));
  const std::string_view parsed(u->encoded_host().data(), u->encoded_host().size());
  if (scheme == "http" && host == parsed && is_loopback_host(host)) return {};
  return std::unexpected(fmt::format("OAuth issuer 必须是 https（http 仅限本机回环地址）：{}", iss));
}

std::string percent_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string percent_decode(std::string_view value) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size()) {
      const int hi = hex(value[i + 1]);
      const int lo = hex(value[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += value[i];
  }
  return out;
}

std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const unsigned v = b(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    const unsigned v = (b(i) << 16) | (b(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

namespace {

// Unpadded base64url; none for a padded text, a stray character or an impossible length.
std::optional<std::string> base64url_decode(std::string_view text) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = val(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // Leftover bits must be zero (a canonical encoding).
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

// ---- token endpoint and ID token ------------------------------------------------------

asio::awaitable<std::expected<TokenResponse, Error>> request_tokens(std::string form) {
  secret::Wiped wiped_form{form};
  const std::string iss = issuer();
  if (auto ok = check_issuer(iss); !ok) co_return std::unexpected(Error("token 端点请求失败", {ok.error()}));
  net::Request req;
  req.method = "POST";
  req.url = iss + "/oauth/token";
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                 {"User-Agent", "codex_cli_rs/0.0.0"},
                 {"originator", "codex_cli_rs"}};
  req.body = form;
  req.waits = hl_common::http::Waits{kTokenConnectWait, kTokenTotalWait, kTokenTotalWait, kTokenTotalWait};
  auto reply = co_await net::open(std::move(req));
  if (!reply) co_return std::unexpected(Error("token 端点请求失败", {secret::scrub_form(reply.error().message, form)}));
  const unsigned status = reply->head.status;
  if (status < 200 || status > 299) {
    std::string body = co_await net::read_prefix(*reply->body, kMaxQuotedBodyBytes);
    secret::Wiped wiped_body{body};
    std::string shown = unicode_text::to_valid_utf8(secret::scrub_form(body, form));
    co_return std::unexpected(Error(fmt::format("token 交换失败 HTTP {}: {}", net::status_text(status), shown)));
  }
  auto body = co_await net::read_all(*reply->body, kMaxTokenReplyBytes);
  if (!body) co_return std::unexpected(Error("token 应答解析失败", {body.error().message}));
  secret::Wiped wiped_body{*body};
  auto raw = json_io::from_text<TokenRaw>(*body);
  if (!raw) co_return std::unexpected(Error("token 应答解析失败", {raw.error().to_string()}));
  co_return TokenResponse{std::move(raw->id_token), std::move(raw->access_token), std::move(raw->refresh_token)};
}

std::expected<IdTokenClaims, Error> parse_id_token(std::string_view token) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) return std::unexpected(Error("JWT 格式非法"));
  std::string_view payload = token.substr(first + 1);
  if (auto second = payload.find('.'); second != std::string_view::npos) payload = payload.substr(0, second);
  auto bytes = base64url_decode(payload);
  if (!bytes) return std::unexpected(Error("JWT payload base64 解码失败", {"invalid base64url text"}));
  auto parsed = json_io::parse_value(*bytes);
  if (!parsed) return std::unexpected(Error("JWT payload 非 JSON", {parsed.error()}));
  IdTokenClaims c;
  if (!parsed->is_object()) return c;
  const bj::object& o = parsed->get_object();
  auto str = [](const bj::object& obj, std::string_view key) -> std::optional<std::string> {
    auto it = obj.find(key);
    if (it == obj.end() || !it->value().is_string()) return std::nullopt;
    return std::string(it->value().get_string());
  };
  auto obj = [&](std::string_view key) -> const bj::object* {
    auto it = o.find(key);
    return it != o.end() && it->value().is_object() ? &it->value().get_object() : nullptr;
  };
  if (auto it = o.find("exp"); it != o.end() && it->value().is_int64()) c.exp = it->value().get_int64();
  c.email = str(o, "email");
  const std::string host(kClaimHost);
  if (!c.email)
    if (const bj::object* profile = obj(host + "/profile")) c.email = str(*profile, "email");
  if (const bj::object* auth = obj(host + "/auth")) {
    c.chatgpt_account_id = str(*auth, "chatgpt_account_id");
    c.chatgpt_plan_type = str(*auth, "chatgpt_plan_type");
  }
  return c;
}

std::string refresh_form(std::string_view client, std::string_view refresh_token) {
  return "grant_type=refresh_token&client_id=" + percent_encode(client) +
         "&refresh_token=" + percent_encode(refresh_token) + "&scope=" + percent_encode("openid profile email");
}

// ---- auth.json --------------------------------------------------------------------------

std::string serialise_auth_json(const AuthJson& r) {
  std::string out;
  json_io::Writer w(out, json_io::Style::Pretty);
  write_json(w, r);
  out += '\n';
  return out;
}

std::expected<AuthJson, Error> parse_auth_json(std::string_view text) {
  auto read = json_io::from_text<AuthJson>(text);
  if (!read) return std::unexpected(Error("auth.json 解析失败", {read.error().to_string()}));
  return std::move(*read);
}

std::expected<void, Error> tighten_permissions(const fs::path& path, bool force_directory) {
  const fs::path dir = path.parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    if (fs::exists(dir, ec)) {
      const std::string name = dir.filename().string();
      if (force_directory || name == ".zorvik" || name == "zorvik-agent")
        if (auto r = tighten_directory(dir); !r)
          return std::unexpected(Error(fmt::format("收紧凭证目录权限失败 {}", path_text(dir)), {r.error().text()}));
    }
  }
  auto f = fs_private::open_read_no_follow(path);
  if (!f) {
    if (f.error().code == ENOENT) return {};
    return std::unexpected(Error(fmt::format("收紧凭证权限失败 {}", path_text(path)), {f.error().text()}));
  }
  if (auto r = fchmod_if_needed(f->fd(), 0600); !r)
    return std::unexpected(Error(fmt::format("收紧凭证权限失败 {}", path_text(path)), {r.error().text()}));
  return {};
}

std::expected<AuthJson, Error> load_auth_json_at(const fs::path& path) {
  const fs::path dir = path.parent_path();
  if (!dir.empty()) {
    const std::string name = dir.filename().string();
    if (name == ".zorvik" || name == "zorvik-agent") {
      std::error_code ec;
      if (fs::exists(dir, ec))
        if (auto r = tighten_directory(dir); !r)
          return std::unexpected(Error(fmt::format("收紧凭证目录权限失败 {}", path_text(dir)), {r.error().text()}));
    }
  }
  const std::string read_failure = fmt::format("读凭证失败 {}（先跑 `zorvik login`）", path_text(path));
  // One open serves the mode change and the read: what is tightened is what is read.
  auto f = fs_private::open_read_no_follow(path);
  if (!f) return std::unexpected(Error(read_failure, {f.error().text()}));
  struct stat st {};
  if (::fstat(f->fd(), &st) != 0) return std::unexpected(Error(read_failure, {fs_private::IoError::last().text()}));
  if (!S_ISREG(st.st_mode)) return std::unexpected(Error(read_failure, {"not a regular file"}));
  if ((st.st_mode & 07777) != 0600 && ::fchmod(f->fd(), 0600) != 0)
    return std::unexpected(
        Error(fmt::format("收紧凭证权限失败 {}", path_text(path)), {fs_private::IoError::last().text()}));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxAuthFileBytes)
    return std::unexpected(Error(read_failure, {fmt::format("file exceeds {} bytes", kMaxAuthFileBytes)}));
  std::string text;
  text.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == text.size()) {
      if (text.size() > kMaxAuthFileBytes) {
        secret::wipe(text);
        return std::unexpected(Error(read_failure, {fmt::format("file exceeds {} bytes", kMaxAuthFileBytes)}));
      }
      text.resize(std::min(text.size() * 2, kMaxAuthFileBytes + 1));
    }
    const ssize_t n = ::read(f->fd(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      secret::wipe(text);
      return std::unexpected(Error(read_failure, {fs_private::IoError::last().text()}));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  auto rec = parse_auth_json(text);
  secret::wipe(text);
  return rec;
}

std::expected<AuthJson, Error> load_auth_json() { return load_auth_json_at(auth_json_path()); }

std::expected<void, Error> save_auth_json_at(const fs::path& path, const AuthJson& record) {
  const fs::path dir = parent_of(path);
  std::error_code ec;
  const bool existed = fs::exists(dir, ec);
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(Error(fmt::format("创建凭证目录失败 {}", path_text(dir)), {ec.message()}));
  if (auto t = tighten_permissions(path, !existed); !t) return t;
  // The temporary file lies beside the credential file, so the rename stays within one directory.
  const fs::path tmp =
      dir / fmt::format(".{}.tmp-{}-{}", file_name_text(path), static_cast<long>(::getpid()), random_hex64());
  std::string text = serialise_auth_json(record);
  secret::Wiped wiped{text};
  auto file = fs_private::create_new_private_file(tmp);
  if (!file) return std::unexpected(Error(fmt::format("创建临时凭证失败 {}", path_text(tmp)), {file.error().text()}));
  auto fail = [&](std::string message, std::string cause) -> std::expected<void, Error> {
    std::error_code rm;
    fs::remove(tmp, rm);
    return std::unexpected(Error(std::move(message), {std::move(cause)}));
  };
  if (auto w = file->write_all(text); !w) {
    *file = fs_private::File();
    return fail(fmt::format("写临时凭证失败 {}", path_text(tmp)), w.error().text());
  }
  if (auto s = file->sync(); !s) {
    *file = fs_private::File();
    return fail(fmt::format("同步临时凭证失败 {}", path_text(tmp)), s.error().text());
  }
  *file = fs_private::File();
  if (::rename(tmp.c_str(), path.c_str()) != 0)
    return fail(fmt::format("原子替换凭证失败 {}", path_text(path)), fs_private::IoError::last().text());
  (void)fs_private::sync_directory(dir);
  return tighten_permissions(path, false);
}

std::expected<void, Error> save_auth_json(const AuthJson& record) {
  return save_auth_json_at(auth_json_path(), record);
}

// ---- fresh credentials ----------------------------------------------------------------

bool needs_refresh(const AuthJson& record, std::int64_t now) {
  return !record.expires_at || now >= *record.expires_at - kRefreshMargin;
}

namespace {

inline constexpr std::chrono::milliseconds kLockPoll{10};
// Longer than one token request may take, so a waiter outlasts a holder that is refreshing.
inline constexpr std::chrono::milliseconds kLockWait{90'000};

std::expected<fs_private::File, Error> open_lock_file(const fs::path& path) {
  const fs::path lock = parent_of(path) / ("." + file_name_text(path) + ".lock");
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0)
    return std::unexpected(
        Error(fmt::format("打开凭证锁失败 {}", path_text(lock)), {fs_private::IoError::last().text()}));
  fs_private::File f(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    return std::unexpected(
        Error(fmt::format("打开凭证锁失败 {}", path_text(lock)), {"not a regular file of this user"}));
  if (auto r = fchmod_if_needed(fd, 0600); !r)
    return std::unexpected(Error(fmt::format("打开凭证锁失败 {}", path_text(lock)), {r.error().text()}));
  return f;
}

asio::awaitable<std::expected<AuthJson, Error>> refresh_locked(const fs::path& path, std::int64_t now) {
  auto lock = open_lock_file(path);
  if (!lock) co_return std::unexpected(lock.error());
  auto ex = co_await asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  for (;;) {
    auto r = file_lock::try_lock(*lock, true);
    if (r) break;
    if (!file_lock::is_lock_contention(r.error().code) || std::chrono::steady_clock::now() >= deadline)
      co_return std::unexpected(Error(fmt::format("等待凭证锁失败 {}", path_text(path)), {r.error().text()}));
    asio::steady_timer t(ex, kLockPoll);
    co_await t.async_wait(asio::use_awaitable);
  }
  // Another holder may have refreshed while this one waited: read again under the lock.
  auto stored = load_auth_json_at(path);
  if (!stored) co_return std::unexpected(stored.error());
  if (!needs_refresh(*stored, now)) co_return std::move(*stored);
  log::info("zorvik::oauth", "access token 将过期，refresh 续期");
  auto tokens = co_await request_tokens(refresh_form(client_id(), stored->refresh_token));
  secret::wipe(stored->refresh_token);
  if (!tokens) co_return std::unexpected(tokens.error());
  auto claims = parse_id_token(tokens->id_token);
  if (!claims) co_return std::unexpected(claims.error());
  AuthJson next{std::move(tokens->id_token), std::move(tokens->access_token), std::move(tokens->refresh_token),
                claims->chatgpt_account_id ? claims->chatgpt_account_id : stored->account_id, claims->exp};
  if (auto s = save_auth_json_at(path, next); !s) co_return std::unexpected(s.error());
  co_return next;
}

}  // namespace

asio::awaitable<std::expected<AuthJson, Error>> fresh_credentials_at(std::int64_t now) {
  const fs::path path = auth_json_path();
  auto stored = load_auth_json_at(path);
  if (!stored) co_return std::unexpected(stored.error());
  if (!needs_refresh(*stored, now)) co_return std::move(*stored);
  co_return co_await refresh_locked(path, now);
}

asio::awaitable<std::expected<AuthJson, Error>> fresh_credentials() {
  co_return co_await fresh_credentials_at(unix_now());
}

}  // namespace zorvik::oauth

namespace zorvik::oauth::secret {

std::string scrub_form(std::string text, std::string_view form) {
  while (!form.empty()) {
    const auto amp = form.find('&');
    std::string_view piece = form.substr(0, amp);
    if (auto eq = piece.find('='); eq != std::string_view::npos) {
      const std::string_view value = piece.substr(eq + 1);
      // Short values (grant types, scopes) are no secrets and would scrub ordinary words.
      if (value.size() >= 8) {
        text = net::scrub(std::move(text), value);
        text = net::scrub(std::move(text), percent_decode(value));
      }
    }
    if (amp == std::string_view::npos) break;
    form.remove_prefix(amp + 1);
  }
  return text;
}

}  // namespace zorvik::oauth::secret
