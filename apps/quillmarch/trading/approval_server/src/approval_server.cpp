/*
 * Serves one signing page on a loopback HTTP port and turns what the page posts back into events
 * on a bounded channel. start binds the listener, fills the shared Inner and spawns the accept
 * loop; each admitted connection then runs its own coroutine on its own strand. A request goes
 * through head parsing, the wait for a slot and the route's checks, and the two POST routes read a
 * body after that. The secrets, boot text, sender and port in Inner are written before the accept
 * loop is spawned and only read afterwards, while the status and the last contact time each have a
 * mutex. Destroying an ApprovalServer, or assigning over it, posts Serving::stop to the listener's
 * strand.
 */
#include <quillmarch/approval_server.hpp>

#include <atomic>
#include <charconv>
#include <list>
#include <mutex>

#include <fcntl.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <openssl/crypto.h>

#include <hl_common/runtime.hpp>
#include <json_io/record_io.hpp>
#include <quillmarch/account_data.hpp>
#include <slot_admission/beast.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::approval_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;

// The page template; render_page_text puts the boot JSON in place of its marker.
extern const std::string_view kPageHtml;

// State shared by ApprovalServer and the request handlers. token opens "/a/<token>", cookie_token
// is the qm_session value, and csrf must come back in a header on each POST.
struct Inner {
  std::string token;
  std::string csrf;
  std::string cookie_token;
  std::string boot_json;
  channel::Sender<PageEvent> events;
  // Mutable so that status_json can lock it through a const Inner.
  mutable std::mutex status_mutex;
  PageStatus status;
  mutable std::mutex seen_mutex;
  // Stays empty until a request is accepted, so silent_for can tell a page that was not opened
  // from one that went quiet.
  std::optional<std::chrono::steady_clock::time_point> last_seen;
  std::uint16_t port = 0;
  std::atomic<bool> done_sent{false};

  // Handlers call this after their checks have passed, so a refused request does not count as
  // contact.
  void touch() {
    std::lock_guard lock(seen_mutex);
    last_seen = std::chrono::steady_clock::now();
  }
  // exchange tests and marks in one step, so of two connections posting Done at the same moment
  // one gets through. The result of try_send is dropped: the HTTP answer is the same whether or
  // not the event was queued.
  void send(PageEvent ev) {
    if (std::holds_alternative<event::Done>(ev) && done_sent.exchange(true)) return;
    (void)events.try_send(std::move(ev));
  }
};

namespace {

// Keeps the socket from leaking into a program this process executes. The current flags are read
// first so that the others survive the write.
void set_cloexec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Equal texts, in time that depends only on the lengths.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // An empty view may carry a null pointer, so it is settled before CRYPTO_memcmp.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Accepts tab and 0x20 to 0x7e. A header with any byte from 0x80 up therefore counts as absent in
// header_text.
bool is_header_text(std::string_view v) {
  for (unsigned char c : v) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

// The single value of a header as text; absent when missing, repeated or not text.
std::optional<std::string_view> header_text(const http::fields& f, http::field name) {
  // Exactly one match also means find cannot return end(). Two Host lines come out as no host,
  // which host_allowed refuses, instead of one of them being picked. The returned view points into
  // the fields and dies with them.
  if (f.count(name) != 1) return std::nullopt;
  auto v = f.find(name)->value();
  std::string_view s(v.data(), v.size());
  if (!is_header_text(s)) return std::nullopt;
  return s;
}

// For names outside Beast's field enum, such as x-quillmarch-csrf. The rules match the overload
// above, so change both together.
std::optional<std::string_view> header_text(const http::fields& f, std::string_view name) {
  beast::string_view n(name.data(), name.size());
  if (f.count(n) != 1) return std::nullopt;
  auto v = f.find(n)->value();
  std::string_view s(v.data(), v.size());
  if (!is_header_text(s)) return std::nullopt;
  return s;
}

// Judges a POST by its head alone: Host, then Origin, then the session cookie, then the csrf
// header. A request without Origin passes that one check but still needs both secrets.
bool guard_write(const Inner& in, const http::fields& f) {
  if (!host_allowed(header_text(f, http::field::host), in.port)) return false;
  if (auto origin = header_text(f, http::field::origin)) {
    std::string port = std::to_string(in.port);
    if (*origin != "http://127.0.0.1:" + port && *origin != "http://localhost:" + port) return false;
  }
  auto session = session_from_cookie(header_text(f, http::field::cookie));
  if (!session || !same_secret(*session, in.cookie_token)) return false;
  auto csrf = header_text(f, "x-quillmarch-csrf");
  return csrf && same_secret(*csrf, in.csrf);
}

using Response = http::response<http::string_body>;

// The explicit zero length tells a client on a kept-alive connection that the answer ends with its
// head.
Response bare(http::status status, unsigned version) {
  Response res{status, version};
  res.content_length(0);
  return res;
}

Response json_ok(std::string body, unsigned version) {
  Response res{http::status::ok, version};
  res.set(http::field::content_type, "application/json");
  res.body() = std::move(body);
  // Derives Content-Length from the body, so it has to follow the body's assignment.
  res.prepare_payload();
  return res;
}

// Both page routes end here once their checks have passed. Each serving sends Opened, so a reload
// produces another one.
Response page(Inner& in, unsigned version, bool with_cookie) {
  in.touch();
  in.send(event::Opened{});
  Response res{http::status::ok, version};
  res.set(http::field::content_type, "text/html; charset=utf-8");
  // Inline script has to be allowed because the boot values are written straight into the page's
  // script. connect-src 'self' leaves the page's own requests working.
  res.set("content-security-policy",
          "default-src 'self'; script-src 'unsafe-inline' 'self'; style-src 'unsafe-inline' 'self'; connect-src "
          "'self'; img-src 'self' data:; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
  // The page address contains the token, and this keeps it out of Referer headers.
  res.set("referrer-policy", "no-referrer");
  // The body carries the csrf value and the tokenised address, so the browser is told not to keep
  // a copy.
  res.set(http::field::cache_control, "no-store");
  res.set("x-frame-options", "DENY");
  // HttpOnly hides the cookie from page script. The script proves itself with the csrf value from
  // the boot JSON, while the browser attaches the cookie.
  if (with_cookie)
    res.set(http::field::set_cookie, "qm_session=" + in.cookie_token + "; HttpOnly; SameSite=Strict; Path=/");
  res.body() = render_page_text(in.boot_json);
  res.prepare_payload();
  return res;
}

// Percent-decodes one path segment; none when an escape is broken or the result is not UTF-8.
std::optional<std::string> decode_segment(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Two digits must follow the percent sign. "%4" has size 2, so 0 + 2 >= 2 and it is refused;
    // "%41" has size 3 and decodes to "A".
    if (i + 2 >= s.size()) return std::nullopt;
    unsigned v = 0;
    auto r = std::from_chars(s.data() + i + 1, s.data() + i + 3, v, 16);
    // from_chars stops quietly at the first character that is no digit. "%4g" yields 4 without an
    // error, and only the end pointer shows that one digit was missing.
    if (r.ec != std::errc{} || r.ptr != s.data() + i + 3) return std::nullopt;
    out.push_back(static_cast<char>(v));
    i += 2;
  }
  // Checked on the decoded bytes, since "%ff%fe" is plain ASCII before decoding.
  if (!unicode_text::is_valid_utf8(out)) return std::nullopt;
  return out;
}

// An HTML form cannot send a JSON media type, so a plain form post stops here even when its body
// would parse.
bool json_content_type(const http::fields& f) {
  auto ct = header_text(f, http::field::content_type);
  if (!ct) return false;
  std::string_view media = *ct;
  // Parameters are cut first: "application/vnd.x+json; charset=utf-8" is judged as
  // "application/vnd.x+json" and accepted by its suffix.
  if (auto semi = media.find(';'); semi != std::string_view::npos) media = media.substr(0, semi);
  std::string m = unicode_text::ascii_lower(unicode_text::trim(media));
  if (m == "application/json") return true;
  auto slash = m.find('/');
  return slash != std::string::npos && m.size() > 5 && m.ends_with("+json");
}

// Null for a missing member and for one that is not a string, so callers treat both alike. The
// pointer refers into the object, which must outlive it.
const boost::json::string* member_string(const boost::json::object& o, std::string_view key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : it->value().if_string();
}

// All or nothing: one element that is not a string rejects the list. An empty array gives an empty
// vector, which is distinct from nullopt.
std::optional<std::vector<std::string>> string_array(const boost::json::value& v) {
  auto arr = v.if_array();
  if (!arr) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : *arr) {
    auto s = e.if_string();
    if (!s) return std::nullopt;
    out.emplace_back(*s);
  }
  return out;
}

std::optional<boost::json::object> parse_object(std::string_view body) {
  boost::json::parse_options opts;
  // Bounds the nesting a body may have.
  opts.max_depth = 128;
  boost::system::error_code ec;
  // The error_code overload reports malformed text as a value instead of throwing, so the caller
  // can answer 400.
  auto v = boost::json::parse(body, ec, {}, opts);
  if (ec || !v.is_object()) return std::nullopt;
  return std::move(v.as_object());
}

std::string lower_trim(std::string_view s) { return unicode_text::ascii_lower(unicode_text::trim(s)); }

// POST "/done": false when the body is not a valid record (400).
bool accept_done(Inner& in, std::string_view body) {
  auto o = parse_object(body);
  if (!o) return false;
  auto address = member_string(*o, "address");

  auto sigs_it = o->find("signatures");
  if (!address || sigs_it == o->end()) return false;
  auto sigs = string_array(sigs_it->value());
  if (!sigs) return false;
  std::vector<std::string> chains;
  // chains may be left out and is then empty, but when present it must be a list of strings.
  if (auto it = o->find("chains"); it != o->end()) {
    auto c = string_array(it->value());
    if (!c) return false;
    chains = std::move(*c);
  }
  // Lower case makes addresses that differ only in checksum capitals compare equal.
  std::string addr = lower_trim(*address);
  // Only an account address can be the signer the ceremony compares with.
  if (!account_data::valid_address(addr)) return false;
  in.touch();
  // A repeated Done is dropped inside send, yet this still returns true and the page gets its 200.
  in.send(event::Done{std::move(addr), std::move(*sigs), std::move(chains)});
  return true;
}

// Reads a decimal from 0 to 255 with at most one leading plus. "+3" gives 3, while "", "-1", "++1"
// and "256" give none.
std::optional<std::uint8_t> step_number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  // Wider than the result, so that 256 is seen as 256 and refused rather than wrapped to 0.
  unsigned v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc{} || r.ptr != s.data() + s.size() || v > 255) return std::nullopt;
  return static_cast<std::uint8_t>(v);
}

// False means a malformed record and becomes 400. A well-formed record with an unknown stage, or
// with a detail its stage cannot use, returns true without an event.
bool accept_progress(Inner& in, std::string_view body) {
  auto o = parse_object(body);
  if (!o) return false;
  auto stage = member_string(*o, "stage");
  if (!stage) return false;
  std::string detail;
  if (auto it = o->find("detail"); it != o->end()) {
    auto d = it->value().if_string();
    if (!d) return false;
    detail = std::string(*d);
  }
  // Comes before the stage is looked at, so even an unknown stage counts as contact.
  in.touch();
  std::string_view st(*stage);
  if (st == "connected") {
    in.send(event::Connected{lower_trim(detail)});
  } else if (st == "address_mismatch") {
    std::string addr = lower_trim(detail);
    if (account_data::valid_address(addr)) in.send(event::AddressMismatch{std::move(addr)});
  } else if (st == "signed") {
    if (auto n = step_number(detail)) in.send(event::Signed{*n});
  } else if (st == "declined") {
    in.send(event::Declined{});
  } else if (st == "switched") {
    in.send(event::Switched{});
  } else if (st == "no_provider") {
    in.send(event::NoProvider{});
  }
  return true;
}

std::string status_json(const Inner& in) {
  PageStatus s;
  {
    // The status is copied under the lock and formatted outside it, so set_status does not wait
    // for the JSON writing.
    std::lock_guard lock(in.status_mutex);
    s = in.status;
  }
  std::string out;
  json_io::Writer w(out);
  w.begin_object();
  w.key("stage");
  w.string(s.stage);
  w.key("message");
  w.string(s.message);
  w.end_object();
  return out;
}

// "/status?x=1" is routed as "/status".
std::string_view path_of(std::string_view target) {
  auto q = target.find_first_of("?#");
  return q == std::string_view::npos ? target : target.substr(0, q);
}

}  // namespace

// The listener and the open connections of one server.
struct Serving : std::enable_shared_from_this<Serving> {
  // Every connection is accepted at once; while all slots are taken one still waiting for its
  // head gives way to the newcomer (see slot_admission), so connections that send nothing or
  // never finish their heads cannot keep the page's polls out. As many again as the slots may
  // wait for one.
  Serving(asio::io_context& io, std::shared_ptr<Inner> in, Limits l)
      : io(io),
        strand(asio::make_strand(io)),
        acceptor(strand),
        inner(std::move(in)),
        limits(l),
        slots({l.max_connections, l.max_connections}) {}

  // Each connection lives on a strand of its own.
  struct Conn : slot_admission::Connection {
    using Connection::Connection;
    // True until a head is being read, and again between requests. stop cancels idle connections
    // at once and gives the others the grace time.
    std::atomic<bool> idle{true};
  };

  asio::io_context& io;
  // accept_loop and stop both run here, so the acceptor is not used from two threads, and stop
  // cannot run between an accept's check and its entry in conns.
  asio::strand<asio::io_context::executor_type> strand;
  tcp::acceptor acceptor;
  std::shared_ptr<Inner> inner;
  Limits limits;
  slot_admission::Table slots;
  std::mutex mutex;
  // Weak, so that the list does not keep a finished connection alive.
  std::list<std::weak_ptr<Conn>> conns;
  // Written on the listener's strand and read on the connections' strands, hence atomic.
  std::atomic<bool> stopping{false};

  awaitable<void> accept_loop() {
    // Keeps the Serving alive while an accept is pending, even after the ApprovalServer is gone.
    auto self = shared_from_this();
    for (;;) {
      boost::system::error_code ec;
      tcp::socket sock = co_await acceptor.async_accept(asio::make_strand(io), asio::redirect_error(use_awaitable, ec));
      // stop closes the acceptor, which completes the wait with an error. The flag covers an
      // accept that had already succeeded by then.
      if (ec || stopping) co_return;
      set_cloexec(sock.native_handle());
      auto conn = std::make_shared<Conn>(std::move(sock));
      if (!slot_admission::admit(slots, conn, limits.max_header_bytes + 1)) continue;
      {
        std::lock_guard lock(mutex);
        // Expired entries are swept on each admission, so the list does not grow with every
        // connection served.
        conns.remove_if([](const auto& w) { return w.expired(); });
        conns.push_back(conn);
      }
      asio::co_spawn(conn->stream.get_executor(), serve(self, conn), asio::detached);
    }
  }

  // Static with owning parameters: the coroutine frame holds both objects until the connection
  // ends, where a member coroutine would hold only a raw this.
  static awaitable<void> serve(std::shared_ptr<Serving> self, std::shared_ptr<Conn> conn) {
    try {
      // Timeouts and broken connections surface as exceptions from use_awaitable and simply end
      // the connection.
      co_await self->serve_requests(*conn);
    } catch (...) {}
    boost::system::error_code ec;
    conn->stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    conn->stream.socket().close(ec);
    // Released after the socket is closed.
    conn->ticket.reset();
  }

  awaitable<void> serve_requests(Conn& c) {
    auto& buffer = c.buffer;
    bool first = true;
    for (;;) {
      // Set before stopping is read, while stop sets stopping before it looks at idle. A
      // connection about to wait for its next request thus either returns here or is found idle
      // and cancelled.
      c.idle = true;
      if (stopping) co_return;
      // Skipped for the first request, and when the buffer already holds bytes of a request sent
      // right behind the previous one.
      if (!first && buffer.size() == 0) {
        // A kept-alive connection waits a bounded time for the next request's first byte.
        c.stream.expires_after(limits.idle_timeout);
        auto n = co_await c.stream.async_read_some(buffer.prepare(4096), use_awaitable);
        buffer.commit(n);
      }
      first = false;
      c.idle = false;
      // Parses the head alone. For a POST the state moves into a string_body parser once the head
      // has been accepted.
      http::request_parser<http::empty_body> head;
      head.header_limit(static_cast<std::uint32_t>(limits.max_header_bytes));
      head.body_limit(boost::none);  // the handler judges the length after the guard
      c.stream.expires_after(limits.head_timeout);
      auto reading = slot_admission::read_head(c, head, 4096);
      boost::system::error_code ec = co_await std::move(reading);
      // A body of no trustworthy length is refused (400, closed) like a malformed head.
      if (!ec && slot_admission::ambiguous_framing(head, head.get())) ec = http::error::bad_transfer_encoding;
      if (!ec) {
        // A complete head waiting for a slot waits at most the body time.
        auto turn = slot_admission::take_turn(c, limits.body_timeout, [this] { return stopping.load(); });
        const bool served = co_await std::move(turn);
        if (!served) co_return;
      }
      if (ec) {
        // An oversized head gets 431 and any other parser error 400, both closing. End of stream,
        // a head cut short, timeouts and socket errors get no answer. The replies use version 11,
        // HTTP/1.1, because the request's own version may not have been parsed.
        if (ec == http::error::header_limit) {
          auto res = bare(http::status::request_header_fields_too_large, 11);
          res.keep_alive(false);
          c.stream.expires_after(limits.head_timeout);
          co_await http::async_write(c.stream, res, asio::redirect_error(use_awaitable, ec));
        } else if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
                   ec != http::error::end_of_stream && ec != http::error::partial_message) {
          auto res = bare(http::status::bad_request, 11);
          res.keep_alive(false);
          c.stream.expires_after(limits.head_timeout);
          co_await http::async_write(c.stream, res, asio::redirect_error(use_awaitable, ec));
        }
        co_return;
      }
      bool body_consumed = true;
      const bool wants_keep_alive = head.get().keep_alive();  // read now: the handler may move the head
      Response res = co_await handle(c, buffer, head, body_consumed);
      // An unread body would be taken for the next request's head, so such a connection is closed
      // after its answer.
      bool keep = wants_keep_alive && body_consumed && !stopping;
      res.keep_alive(keep);
      c.stream.expires_after(limits.head_timeout);
      co_await http::async_write(c.stream, res, use_awaitable);
      // A complete head waiting for a slot takes this one rather than the wait for a next request.
      if (!keep || !c.ticket->answered(buffer.size())) co_return;
    }
  }

  // Picks the answer for one request and leaves writing it to serve_requests; only the interim 100
  // response is written here. body_consumed tells the caller whether the connection can carry
  // another request.
  awaitable<Response> handle(Conn& c, beast::flat_buffer& buffer, http::request_parser<http::empty_body>& head,
                             bool& body_consumed) {
    Inner& in = *inner;
    // Refers into head, as do target and path below. None of them may be used once head is moved
    // into the body parser.
    const auto& req = head.get();
    unsigned version = req.version();
    std::string_view target(req.target().data(), req.target().size());
    std::string_view path = path_of(target);
    auto method = req.method();
    bool has_body = !head.is_done();
    // A request whose body is not read cannot leave the connection reusable.
    body_consumed = !has_body;

    if (path == "/done" || path == "/progress") {
      // The head moves into the body parser below, and the target with it.
      const bool done_route = path == "/done";
      if (method != http::verb::post) co_return bare(http::status::method_not_allowed, version);
      // The head is judged before any body byte is read.
      if (!guard_write(in, req)) co_return bare(http::status::forbidden, version);
      if (!json_content_type(req)) co_return bare(http::status::bad_request, version);
      // A chunked body announces no length and passes here; body_limit below stops it while
      // reading. A length equal to the limit is accepted.
      if (auto len = head.content_length(); len && *len > limits.max_body_bytes)
        co_return bare(http::status::bad_request, version);
      std::string body;
      if (has_body) {
        // Sent after the head has passed, so a client that waits for it does not transmit a body
        // that would be refused.
        if (auto expect = header_text(req, http::field::expect);
            expect && unicode_text::equal_ascii_nocase(*expect, "100-continue")) {
          http::response<http::empty_body> cont{http::status::continue_, version};
          c.stream.expires_after(limits.body_timeout);
          co_await http::async_write(c.stream, cont, use_awaitable);
        }
        // Takes over the parsed head. Body bytes that arrived along with the head are still in
        // buffer and are read first.
        http::request_parser<http::string_body> full{std::move(head)};
        full.body_limit(limits.max_body_bytes);
        c.stream.expires_after(limits.body_timeout);
        boost::system::error_code ec;
        co_await http::async_read(c.stream, buffer, full, asio::redirect_error(use_awaitable, ec));
        // body_consumed is still false here, so the connection closes after this answer.
        if (ec) co_return bare(http::status::bad_request, version);
        body_consumed = true;
        body = std::move(full.get().body());
      }
      bool ok = done_route ? accept_done(in, body) : accept_progress(in, body);
      if (!ok) co_return bare(http::status::bad_request, version);
      co_return json_ok(R"({"ok":true})", version);
    }

    if (path == "/status") {
      if (method != http::verb::get) co_return bare(http::status::method_not_allowed, version);
      if (!host_allowed(header_text(req, http::field::host), in.port)) co_return bare(http::status::forbidden, version);
      // A status poll counts as contact, so silent_for runs from the latest one.
      in.touch();
      co_return json_ok(status_json(in), version);
    }

    if (path == "/") {
      if (method != http::verb::get) co_return bare(http::status::method_not_allowed, version);
      if (!host_allowed(header_text(req, http::field::host), in.port)) co_return bare(http::status::forbidden, version);
      auto session = session_from_cookie(header_text(req, http::field::cookie));
      // A missing or wrong session looks like an unknown path.
      if (!session || !same_secret(*session, in.cookie_token)) co_return bare(http::status::not_found, version);
      co_return page(in, version, false);
    }

    // Takes a single segment: "/a/x/" has another slash after position 3 and falls through to 404.
    if (path.starts_with("/a/") && path.find('/', 3) == std::string_view::npos) {
      if (method != http::verb::get) co_return bare(http::status::method_not_allowed, version);
      // Decoding precedes the host check, so a broken escape answers 400 whatever the Host is.
      auto token = decode_segment(path.substr(3));
      if (!token) co_return bare(http::status::bad_request, version);
      if (!host_allowed(header_text(req, http::field::host), in.port)) co_return bare(http::status::forbidden, version);
      if (!same_secret(*token, in.token)) co_return bare(http::status::not_found, version);
      co_return page(in, version, true);
    }

    co_return bare(http::status::not_found, version);
  }

  // On the strand: stop accepting, close idle connections, and close the rest after the grace.
  void stop() {
    // Set first, so that connections coming back to the top of their loop see it.
    stopping = true;
    boost::system::error_code ec;
    acceptor.close(ec);
    // Owners are collected under the lock and the posting is done after it is released.
    std::vector<std::shared_ptr<Conn>> live;
    {
      std::lock_guard lock(mutex);
      for (auto& w : conns)
        if (auto c = w.lock()) live.push_back(std::move(c));
    }
    for (auto& c : live) {
      // A stream may only be touched on its own strand, hence the post.
      asio::post(c->stream.get_executor(), [c] {
        if (c->idle) c->stream.cancel();
        c->slot_wait.cancel();  // a head still waiting for a slot is not served any more
      });
    }
    if (live.empty()) return;
    auto timer = std::make_shared<asio::steady_timer>(strand, limits.shutdown_grace);
    // The handler owns the timer, which would otherwise be destroyed on return and fire early as
    // cancelled. It also keeps the connections alive until the grace has passed.
    timer->async_wait([timer, live = std::move(live)](boost::system::error_code) {
      for (auto& c : live) asio::post(c->stream.get_executor(), [c] { c->stream.cancel(); });
    });
  }
};

// Compares exact text, port included and case sensitive. With port 4000, "localhost:4000" passes
// while "LOCALHOST:4000" and "localhost" do not. A site whose name merely resolves to this machine
// sends its own name and is refused.
bool host_allowed(std::optional<std::string_view> host, std::uint16_t port) {
  if (!host) return false;
  std::string p = std::to_string(port);
  return *host == "127.0.0.1:" + p || *host == "localhost:" + p || *host == "[::1]:" + p;
}

// Returns the value of the first pair named exactly qm_session, up to the next semicolon. In
// "qm_session; qm_session=x=y" the first piece has no equals sign and is passed over, and the
// second gives "x=y". An empty value comes back as "", not as none.
std::optional<std::string> session_from_cookie(std::optional<std::string_view> cookie) {
  if (!cookie) return std::nullopt;
  std::string_view rest = *cookie;
  for (;;) {
    auto semi = rest.find(';');
    std::string_view piece = unicode_text::trim(rest.substr(0, semi));
    if (auto eq = piece.find('='); eq != std::string_view::npos && piece.substr(0, eq) == "qm_session")
      return std::string(piece.substr(eq + 1));
    if (semi == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(semi + 1);
  }
}

// The page's boot values, in the member order the page reads; the page's own address follows.
JSON_IO_DEFINE_RECORD_WRITER(BootData, JSON_IO_WRITE_FIELD(BootData, lang),
                             JSON_IO_WRITE_FIELD_KEY(BootData, fee_rate, "feeRate"),
                             JSON_IO_WRITE_FIELD(BootData, typed), JSON_IO_WRITE_FIELD(BootData, kinds),
                             JSON_IO_WRITE_FIELD_KEY(BootData, expect_address, "expectAddress"),
                             JSON_IO_WRITE_FIELD(BootData, csrf))

std::string boot_json(const BootData& boot, std::string_view page_url) {
  std::string raw;
  json_io::Writer w(raw);
  w.begin_object();
  // Writes the members into the object that is already open, so pageUrl can follow them.
  json_io::write_members(w, &boot, json_io_io_table(static_cast<const BootData*>(nullptr)));
  w.key("pageUrl");
  w.string(page_url);
  w.end_object();
  // These characters only occur inside JSON strings, where the escapes mean the same; the
  // script element then cannot be closed or broken by any value.
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xe2' && i + 2 < raw.size() && raw[i + 1] == '\x80' &&
               (raw[i + 2] == '\xa8' || raw[i + 2] == '\xa9')) {
      // U+2028 and U+2029 are the UTF-8 bytes e2 80 a8 and e2 80 a9, so the third byte picks the
      // escape. The loop's own step covers the first byte and the line below the other two.
      out += raw[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Fills each marker in the template. The search resumes behind the inserted text, so boot values
// that contain the marker are not expanded again.
std::string render_page_text(std::string_view boot) {
  // A comment followed by null, so the template is valid script even before it is filled.
  constexpr std::string_view slot = "/*__BOOT__*/ null";
  std::string out;
  std::string_view rest = kPageHtml;
  for (;;) {
    auto at = rest.find(slot);
    if (at == std::string_view::npos) break;
    out.append(rest.substr(0, at));
    out.append(boot);
    rest.remove_prefix(at + slot.size());
  }
  out.append(rest);
  return out;
}

ApprovalServer::ApprovalServer(std::shared_ptr<Inner> inner, std::shared_ptr<Serving> serving, std::string url)
    : inner_(std::move(inner)), serving_(std::move(serving)), url_(std::move(url)) {}
// The source is left without serving_, so its destructor does not stop the server that was moved.
ApprovalServer::ApprovalServer(ApprovalServer&&) noexcept = default;
// The server being replaced is stopped just as the destructor would do it.
ApprovalServer& ApprovalServer::operator=(ApprovalServer&& o) noexcept {
  if (this != &o) {
    if (serving_) {
      auto s = std::move(serving_);
      asio::post(s->strand, [s] { s->stop(); });
    }
    inner_ = std::move(o.inner_);
    serving_ = std::move(o.serving_);
    url_ = std::move(o.url_);
  }
  return *this;
}
// Does not wait: stop runs later on the strand, and busy connections may last for the grace time.
// The lambda owns the Serving until then.
ApprovalServer::~ApprovalServer() {
  if (serving_) {
    auto s = std::move(serving_);
    asio::post(s->strand, [s] { s->stop(); });
  }
}

// Both strings change under one lock, so a poll cannot see a new stage with an old message.
void ApprovalServer::set_status(std::string stage, std::string message) {
  std::lock_guard lock(inner_->status_mutex);
  inner_->status = PageStatus{std::move(stage), std::move(message)};
}

std::optional<std::chrono::steady_clock::duration> ApprovalServer::silent_for() const {
  std::lock_guard lock(inner_->seen_mutex);
  if (!inner_->last_seen) return std::nullopt;
  return std::chrono::steady_clock::now() - *inner_->last_seen;
}

const std::string& ApprovalServer::page_url() const { return url_; }
std::uint16_t ApprovalServer::port() const { return inner_->port; }

// Binds first, because the page address inside the boot JSON needs the port. Failures come back as
// text, and nothing is being served at that point.
std::expected<Started, std::string> start(BootData boot, std::string page_token, std::string cookie_token,
                                          Limits limits) {
  auto& io = hl_common::runtime::io();
  auto inner = std::make_shared<Inner>();
  auto serving = std::make_shared<Serving>(io, inner, limits);
  boost::system::error_code ec;
  auto& acc = serving->acceptor;
  // Port 0 lets the system choose a free one; local_endpoint reads it back below.
  tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), 0);
  acc.open(ep.protocol(), ec);
  // Each step is skipped once ec is set, so the first failure is the one reported.
  if (!ec) set_cloexec(acc.native_handle());
  if (!ec) acc.bind(ep, ec);
  if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
  // Each connection is handed over with its first bytes, so that its place is judged by them.
  if (!ec) ec = slot_admission::defer_until_first_bytes(acc);
  if (ec) return std::unexpected("本机授权服务起不来：" + ec.message());
  auto local = acc.local_endpoint(ec);
  if (ec) return std::unexpected(ec.message());
  std::uint16_t port = local.port();
  // Each typed-data entry needs a step name: two entries with one name are refused.
  if (boot.typed.size() != boot.kinds.size()) {
    acc.close(ec);
    return std::unexpected("BootData 自相矛盾：" + std::to_string(boot.typed.size()) + " 笔 typed-data 配 " +
                           std::to_string(boot.kinds.size()) + " 个步骤名");
  }
  // Built before page_token is moved into inner.
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/a/" + page_token;
  auto [tx, rx] = channel::bounded<PageEvent>(limits.event_queue);
  inner->token = std::move(page_token);
  inner->csrf = boot.csrf;
  inner->cookie_token = std::move(cookie_token);
  inner->boot_json = boot_json(boot, url);
  inner->events = std::move(tx);
  inner->port = port;
  // Spawned last. Connections may be handled on other threads from here on, and they read inner's
  // fields without a lock.
  asio::co_spawn(serving->strand, serving->accept_loop(), asio::detached);
  return Started{ApprovalServer(inner, serving, std::move(url)), std::move(rx)};
}

}  // namespace quillmarch::approval_server
