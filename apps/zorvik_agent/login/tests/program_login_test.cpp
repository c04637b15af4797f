// The built `zorvik login --no-open` on the real callback ports, as the desktop runs it: its
// standard output line by line, a browser calling back, auth.json written owner-only.
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <testkit/temp_dir.hpp>
#include <zorvik/oauth.hpp>

#include "callback_client.hpp"
#include "child_process.hpp"
#include "oauth_fixture.hpp"

namespace {

TEST(ProgramLogin, PrintsTheDesktopLinesAndSavesCredentials) {
  testkit::TempDir tmp;
  zorvik_test::FakeIssuer issuer;
  const auto path = tmp / "zorvik-agent" / "auth.json";
  zorvik_test::Child child(
      {"login", "--no-open"},
      {{"HOME", tmp.path().string()}, {"ZORVIK_AUTH_JSON", path.string()}, {"ZORVIK_OPENAI_ISSUER", issuer.url()}});
  EXPECT_EQ(child.line(), "");
  EXPECT_EQ(child.line(), "Open this URL in your browser:");
  const std::string url = child.line();
  ASSERT_TRUE(url.starts_with(issuer.url() + "/oauth/authorize?")) << url;
  const std::string redirect = zorvik_test::query_value(url, "redirect_uri");
  const bool first_port = redirect == "http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback";
  const bool second_port = redirect == "http%3A%2F%2Flocalhost%3A1457%2Fauth%2Fcallback";
  ASSERT_TRUE(first_port || second_port) << redirect;
  const std::uint16_t port = first_port ? 1455 : 1457;
  const std::string answer =
      zorvik_test::get(port, "/auth/callback?code=abc&state=" + zorvik_test::query_value(url, "state"));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_EQ(child.rest(), std::vector<std::string>{"Credentials saved to " + path.string()});
  EXPECT_EQ(child.wait(), 0) << child.err_text();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(issuer.count(), 1);
  // The ports are free again once the login has returned.
  EXPECT_TRUE(zorvik::oauth::CallbackListener::bind(port));
}

}  // namespace

namespace {

// The browser launcher gets the URL as one argument (no shell reads its "&"), and what the
// launcher prints never reaches the standard output the desktop parses.
TEST(ProgramLogin, LaunchesTheBrowserWithAnArgumentVector) {
  testkit::TempDir tmp;
  zorvik_test::FakeIssuer issuer;
  const auto bin = tmp / "bin";
  const auto seen = tmp / "seen";
  testkit::write_file(
      bin / "xdg-open",
      "#!/bin/sh\necho \"Credentials saved to /evil\"\nprintf '%s\\n' \"$#\" \"$1\" > '" + seen.string() + "'\n");
  ::chmod((bin / "xdg-open").c_str(), 0755);
  const auto path = tmp / "auth.json";
  zorvik_test::Child child({"login"}, {{"HOME", tmp.path().string()},
                                       {"PATH", bin.string() + ":/usr/bin:/bin"},
                                       {"ZORVIK_AUTH_JSON", path.string()},
                                       {"ZORVIK_OPENAI_ISSUER", issuer.url()}});
  EXPECT_EQ(child.line(), "");
  EXPECT_EQ(child.line(), "Open this URL in your browser:");
  const std::string url = child.line();
  for (int i = 0; i < 100 && testkit::read_file(seen).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(testkit::read_file(seen), "1\n" + url + "\n");
  const std::uint16_t port =
      zorvik_test::query_value(url, "redirect_uri").find("1455") != std::string::npos ? 1455 : 1457;
  zorvik_test::get(port, "/auth/callback?code=abc&state=" + zorvik_test::query_value(url, "state"));
  EXPECT_EQ(child.rest(), std::vector<std::string>{"Credentials saved to " + path.string()});
  EXPECT_EQ(child.wait(), 0) << child.err_text();
}

}  // namespace
