/*
 * Checks the parts of the relay that need no connection: parsing the command line, turning a
 * failed upstream request into the agent's answer, a diagnostic line and a start-up error, and
 * formatting the final failure report. The tests are mostly tables of inputs with their full
 * expected text, so a change of wording in the code has to be made here too.
 */
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <json_io/value.hpp>
#include <quillmarch_mcp_stdio/relay.hpp>

namespace {

namespace q = quillmarch_mcp_stdio;

const std::string kUsage(q::kUsage);

TEST(RelayArguments, ParseRules) {
  struct Case {
    std::vector<std::string_view> args;
    const char* error;  // nullptr: accepted
  };
  // When both paths are missing or both are relative, the runtime descriptor is named first. Two
  // of the nullptr rows are not accepted: their text includes the usage line, which is a
  // std::string and cannot sit in a const char* field, so the loop supplies it.
  const Case cases[] = {
      {{"--runtime-descriptor", "/r/runtime.json", "--credential-file", "/c"}, nullptr},
      {{"--credential-file", "/c", "--runtime-descriptor", "/r/runtime.json"}, nullptr},
      {{}, "missing --runtime-descriptor; both relay paths must be explicit"},
      {{"--runtime-descriptor", "/r/runtime.json"}, "missing --credential-file; both relay paths must be explicit"},
      {{"--runtime-descriptor", "relative/runtime.json", "--credential-file", "c"},
       "runtime descriptor path must be absolute: relative/runtime.json"},
      {{"--runtime-descriptor", "/r", "--credential-file", "c"}, "credential file path must be absolute: c"},
      {{"--runtime-descriptor=/b"}, nullptr},  // filled in below: unknown option with usage
      {{"--runtime-descriptor", "/a", "--runtime-descriptor", "/b"},
       "option --runtime-descriptor may only be specified once"},
      {{"--runtime-descriptor", "/a", "--credential-file"}, "option --credential-file requires an absolute path"},
      {{"--runtime-descriptor", "--help", "--credential-file", "/c"},
       "runtime descriptor path must be absolute: --help"},        // a value is taken whatever it looks like
      {{"--runtime-descriptor", "/a", "-h", "--bogus"}, nullptr},  // help before the error: the usage line
      {{"--runtime-descriptor", "/a", "--runtime-descriptor", "/b", "--help"},
       "option --runtime-descriptor may only be specified once"},  // the first failing rule ends it
  };
  for (const Case& c : cases) {
    auto r = q::Arguments::parse(c.args);
    std::string label;
    for (auto a : c.args) label += std::string(a) + " ";
    std::string expected = c.error ? c.error : "";
    // The emptiness test comes first because one row has no arguments, and reading args[0] there
    // would be undefined.
    if (!c.args.empty() && c.args[0] == "--runtime-descriptor=/b")
      expected = "unknown option \"--runtime-descriptor=/b\"; " + kUsage;
    // Other rows with four arguments have an option name in the third place, so this picks out the
    // help row alone.
    if (c.args.size() == 4 && c.args[2] == "-h") expected = kUsage;
    // An empty expectation means acceptance. Both accepted rows hold the same two paths in
    // opposite order, so one pair of checks serves them.
    if (expected.empty()) {
      ASSERT_TRUE(r.has_value()) << label << r.error().text();
      EXPECT_EQ(r->runtime_descriptor, "/r/runtime.json");
      EXPECT_EQ(r->credential_file, "/c");
      continue;
    }
    ASSERT_FALSE(r.has_value()) << label;
    EXPECT_EQ(r.error().text(), expected) << label;
  }
  const std::vector<std::string_view> odd = {"a\"b\\c\n\x01"};
  EXPECT_EQ(q::Arguments::parse(odd).error().message(), "unknown option \"a\\\"b\\\\c\\n\\u{1}\"; " + kUsage);
  const std::vector<std::string_view> not_text = {"--runtime-descriptor", "/r\xff"};
  EXPECT_FALSE(q::Arguments::parse(not_text).has_value());
}

TEST(RelayRequestError, AnswersAndStartupErrors) {
  using E = q::RelayRequestError;
  // The code, message and data are all set, so that a gateway error passed on with any of them
  // lost would show.
  mcp::RpcError gateway{-32602, "bad coin", json_io::JsonValue(boost::json::parse(R"({"field":"coin"})"))};
  struct Case {
    E error;
    int code;
    const char* message;
    const char* diagnostic;  // nullptr: none
    const char* startup;
  };
  // One error has up to three texts: a short message for the agent, a diagnostic that ends in a
  // line feed, and a start-up error without one. The cause in the second row, "no such file",
  // appears in the diagnostic and the start-up text but not in the agent's message.
  const Case cases[] = {
      {{E::Mcp{gateway}}, -32602, "bad coin", nullptr, "Quillmarch MCP relay startup received an invalid MCP response"},
      {{E::Unavailable{q::Error("no such file").context("read runtime descriptor /r")}},
       -32603,
       "Quillmarch MCP upstream is unavailable",
       "quillmarch_mcp_stdio: read runtime descriptor /r: no such file\n",
       "connect Quillmarch MCP relay to its runtime: read runtime descriptor /r: no such file"},
      {{E::Transport{"response-too-large"}},
       -32603,
       "Quillmarch MCP upstream is unavailable",
       "quillmarch_mcp_stdio: upstream request failed (response-too-large)\n",
       "Quillmarch MCP relay startup transport failed (response-too-large)"},
      {{E::Cancelled{}},
       -32603,
       "Quillmarch MCP request was cancelled",
       nullptr,
       "Quillmarch MCP relay startup was cancelled"},
      {{E::UnexpectedResult{}},
       -32603,
       "Quillmarch MCP upstream returned an invalid response",
       "quillmarch_mcp_stdio: upstream returned an unexpected MCP result\n",
       "Quillmarch MCP relay startup received an invalid MCP response"},
  };
  for (const Case& c : cases) {
    const q::AgentAnswer a = q::relay_request_error(c.error);
    EXPECT_EQ(a.error.code, c.code) << c.message;
    EXPECT_EQ(a.error.message, c.message);
    EXPECT_EQ(a.diagnostic.has_value(), c.diagnostic != nullptr) << c.message;
    // The expectation above does not stop the test, so both sides are tested again before the
    // optional is dereferenced.
    if (c.diagnostic && a.diagnostic) {
      EXPECT_EQ(*a.diagnostic, c.diagnostic);
    }
    EXPECT_EQ(q::relay_startup_error(c.error).text(), c.startup);
  }
  // The gateway's error reaches the agent whole; the relay's own answers carry no data.
  EXPECT_EQ(q::relay_request_error({E::Mcp{gateway}}).error.data, gateway.data);
  EXPECT_FALSE(q::relay_request_error({E::Transport{"http-send"}}).error.data.has_value());
}

TEST(RelayFailureReport, ErrorAndCauses) {
  // An error without a cause gives one line and no "Caused by" part.
  EXPECT_EQ(q::failure_report(q::Error(kUsage)), "Error: " + kUsage + "\n");
  // context() wraps the error it is called on, so the text added last is printed first and the
  // original becomes the indented cause.
  const q::Error chained = q::Error("time out initializing the Quillmarch MCP HTTP endpoint")
                               .context("connect Quillmarch MCP relay to its runtime");
  EXPECT_EQ(q::failure_report(chained),
            "Error: connect Quillmarch MCP relay to its runtime\n"
            "\n"
            "Caused by:\n"
            "    time out initializing the Quillmarch MCP HTTP endpoint\n");
}

}  // namespace
