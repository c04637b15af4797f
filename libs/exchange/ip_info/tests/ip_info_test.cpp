#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include <ip_info/ip_info.hpp>
#include <testkit/http_server.hpp>

namespace {

using namespace std::chrono_literals;

TEST(IpInfoReaders, Addresses) {
  const struct {
    std::string text;
    std::optional<std::string> ip;
  } plain[] = {
      {" 1.2.3.4\n", "1.2.3.4"},
      {"2001:0DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"::FFFF:1.2.3.4", "::ffff:1.2.3.4"},
      {"1.2.3", {}},
      {"", {}},
      {"1.2.3.4 5", {}},
      {"256.1.1.1", {}},
      {"<html>1.2.3.4</html>", {}},
  };
  for (const auto& c : plain) EXPECT_EQ(ip_info::valid_ip(c.text), c.ip) << c.text;

  const struct {
    std::string text;
    std::optional<std::string> ip;
  } trace[] = {
      {"fl=1f1\r\nh=x\r\nip=203.0.113.7\r\nts=1\r\n", "203.0.113.7"},
      {"h=x\nip=bad\nip=203.0.113.7\n", {}},  // the first "ip=" line decides
      {"h=x\nip=203.0.113.7", "203.0.113.7"},
      {"xip=1.2.3.4\n", {}},
      {"", {}},
  };
  for (const auto& c : trace) EXPECT_EQ(ip_info::parse_cloudflare_trace(c.text), c.ip) << c.text;

  const struct {
    std::string text;
    std::optional<std::string> ip;
  } ipip[] = {
      {"当前 IP：203.0.113.7  来自于：某地", "203.0.113.7"},
      {"当前 IP：2001:db8::1 来自于", {}},  // cut at the first letter: "2001:"
      {"当前 IP：2001::1", "2001::1"},
      {"当前 IP: 1.2.3.4", {}},  // an ASCII colon is not the marker
      {"1.2.3.4", {}},
  };
  for (const auto& c : ipip) EXPECT_EQ(ip_info::parse_ipip(c.text), c.ip) << c.text;
}

std::optional<std::string> pass(const ip_info::Sources& s) {
  std::promise<std::optional<std::string>> p;
  auto f = p.get_future();
  ip_info::fetch_public_ip(s, [&p](std::optional<std::string> ip) { p.set_value(std::move(ip)); });
  EXPECT_EQ(f.wait_for(30s), std::future_status::ready);
  return f.get();
}

struct Four {
  testkit::HttpServer echo, trace, echo_ip, ipip;
  ip_info::Sources sources() const { return {echo.url(), trace.url() + "/", echo_ip.url(), ipip.url()}; }
  std::array<std::size_t, 4> base{};
  // Requests each source had since the last clear().
  std::array<std::size_t, 4> counts() const {
    return {echo.request_count() - base[0], trace.request_count() - base[1], echo_ip.request_count() - base[2],
            ipip.request_count() - base[3]};
  }
  void clear() { base = {echo.request_count(), trace.request_count(), echo_ip.request_count(), ipip.request_count()}; }
};

TEST(IpInfoSources, InOrderUntilOneAnswers) {
  Four f;
  f.echo.set_default_reply(testkit::HttpReply::text("unavailable", 503));
  f.trace.reply_to("GET", "/cdn-cgi/trace", testkit::HttpReply::text("h=x\nip=203.0.113.9\n"));
  EXPECT_EQ(pass(f.sources()), "203.0.113.9");
  EXPECT_EQ(f.counts(), (std::array<std::size_t, 4>{1, 1, 0, 0}));  // later sources are not asked

  // An error page, a bad trace, an HTML page from the third: the fourth answers.
  f.clear();
  f.echo.set_default_reply(testkit::HttpReply::text("<html>rate limited</html>"));
  f.trace.reply_to("GET", "/cdn-cgi/trace", testkit::HttpReply::text("ip=bad\nip=203.0.113.9\n"));
  f.echo_ip.set_default_reply(testkit::HttpReply::text("<html>1.2.3.4</html>"));
  f.ipip.set_default_reply(testkit::HttpReply::text("当前 IP：198.51.100.4  来自于：某地"));
  EXPECT_EQ(pass(f.sources()), "198.51.100.4");
  EXPECT_EQ(f.counts(), (std::array<std::size_t, 4>{1, 1, 1, 1}));
  const auto third = f.echo_ip.requests().back();
  EXPECT_EQ(third.target, "/ip");
  EXPECT_EQ(third.header("User-Agent"), "Mozilla/5.0");
  EXPECT_EQ(f.echo.requests().back().header("User-Agent"), std::nullopt);
  EXPECT_EQ(f.ipip.requests().back().target, "/");

  // A redirect is not followed; an endless echo is cut at the cap: neither is an answer.
  f.clear();
  testkit::HttpReply moved = testkit::HttpReply::text("1.2.3.4", 302);
  moved.headers.emplace_back("Location", f.ipip.url());
  f.echo.set_default_reply(moved);
  testkit::HttpReply endless = testkit::HttpReply::text("ip=1.2.3.4\n");
  endless.body.insert(0, ip_info::kMaxReplyBytes, '\n');
  f.trace.reply_to("GET", "/cdn-cgi/trace", endless);
  f.echo_ip.set_default_reply(testkit::HttpReply::text(" 2001:0DB8::1 \n"));
  EXPECT_EQ(pass(f.sources()), "2001:db8::1");

  // Nothing answers.
  f.echo_ip.set_default_reply(testkit::HttpReply::text("", 500));
  f.ipip.set_default_reply(testkit::HttpReply::dropped());
  EXPECT_EQ(pass(f.sources()), std::nullopt);

  std::promise<std::optional<std::string>> p;
  f.ipip.set_default_reply(testkit::HttpReply::text("当前 IP：198.51.100.4"));
  ip_info::fetch_ipip(f.sources(), [&p](std::optional<std::string> ip) { p.set_value(std::move(ip)); });
  EXPECT_EQ(p.get_future().get(), "198.51.100.4");
}

}  // namespace
