// The report tools over a scripted host: argument reading, the order of dataset resolution,
// dropping and reporting charts, key figures, the written file and where it opened; the
// renderer's slots, payload and domains.
#include <filesystem>
#include <future>
#include <thread>

#include <sys/stat.h>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <testkit/temp_dir.hpp>
#include <vorn_mcp/report.hpp>

namespace {

namespace rep = vorn_mcp::modules::report;
namespace doc = vorn_mcp::modules::report::doc;
namespace bj = boost::json;
using vorn_mcp::modules::common::ToolFailure;

// Throws when the text is not valid JSON or not an array, so a mistyped fixture fails at once.
bj::array rows_of(std::string_view json) { return bj::parse(json).as_array(); }

// Answers from tables; records every call in order.
struct FakeHost : rep::ReportProvider {
  // The key is the text that to_json gives for a handle, including its null options, as in kBtc
  // below. A handle with no entry is answered with zero rows.
  std::map<std::string, std::expected<rep::Rows, ToolFailure>> by_kind_coin;  // keyed by the handle's JSON
  // Holds the keys in the order in which the module asked, including those that were answered with
  // a failure.
  std::vector<std::string> resolved;
  std::vector<std::string> metrics;
  std::vector<std::filesystem::path> opened;
  // Holds either a folder or the reason why there is none, so a test can make the lookup itself
  // fail.
  std::expected<std::filesystem::path, std::string> dir;
  // open_report dereferences this without a check, so it must hold a value whenever a report may
  // be opened.
  std::optional<std::expected<rep::ReportOpenedIn, ToolFailure>> open_answer = rep::ReportOpenedIn::InApp;
  bool async = false;  // answer resolve later, on another thread
  // Lets a test prove that a call ended before the module asked where to write.
  int report_dir_calls = 0;

  explicit FakeHost(std::filesystem::path d) : dir(std::move(d)) {}

  // Records the request before answering, so the order in resolved is the order of the calls even
  // when the answers arrive later from other threads.
  void resolve(doc::DatasetHandle handle, mcp::CancellationToken, rep::ResolveDone done) override {
    const std::string key = doc::to_json(handle);
    resolved.push_back(key);
    auto it = by_kind_coin.find(key);
    std::expected<rep::Rows, ToolFailure> answer =
        it == by_kind_coin.end() ? std::expected<rep::Rows, ToolFailure>(rep::Rows{}) : it->second;
    // The thread owns both the callback and the answer and does not touch the host, so it may be
    // detached. The short sleep makes it likely that resolve has returned before done runs.
    if (async) {
      std::thread([done = std::move(done), answer = std::move(answer)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        done(std::move(answer));
      }).detach();
      // Without this return the callback would be called a second time, after it had been moved
      // away.
      return;
    }
    done(std::move(answer));
  }
  // The interface method is const, so the cast is what allows the call to be recorded; the host
  // object itself is not const.
  std::optional<rep::MetricValue> metric(std::string_view id, const rep::Datasets& ds) const override {
    const_cast<FakeHost*>(this)->metrics.emplace_back(id);
    // The figure is the row count of the dataset named fills, whatever kind of handle that name
    // stands for. Any other id has no value, which is how the tests reach the fallback to the
    // document's own value.
    if (id == "trade_count" && ds.contains("fills"))
      return rep::MetricValue{std::to_string(ds.at("fills").size()), "neutral"};
    return std::nullopt;
  }
  std::expected<std::filesystem::path, std::string> report_dir() const override {
    ++const_cast<FakeHost*>(this)->report_dir_calls;
    return dir;
  }
  // Notes the path first and answers within the same call, so opened is complete once the tool's
  // result is there.
  void open_report(std::filesystem::path path, rep::OpenDone done) override {
    opened.push_back(path);
    done(*open_answer);
  }
};

// data() fits only a successful envelope, code() and message() only a failed one; the wrong one
// throws because at() finds no such key.
struct Outcome {
  bool ok = false;
  bj::value envelope;
  const bj::object& data() const { return envelope.at("data").as_object(); }
  std::string code() const { return std::string(envelope.at("error").at("code").as_string()); }
  std::string message() const { return std::string(envelope.at("error").at("message").as_string()); }
};

// Turns the callback interface into a plain call: the callback fills a promise and get() blocks
// until then. This works the same for synchronous and threaded hosts, but a module that does not
// call back would hang the test.
Outcome call(const rep::ReportModule& m, std::string_view tool, std::optional<std::string> args) {
  std::promise<mcp::CallToolResult> p;
  auto f = p.get_future();
  std::optional<json_io::JsonValue> value;
  if (args) value = json_io::JsonValue(bj::parse(*args));
  // A null pointer stands for a call without arguments, which differs from an empty object. The
  // value lives in this function and therefore outlasts the wait.
  m.call_with(tool, value ? &*value : nullptr, mcp::CancellationToken{},
              [&p](mcp::CallToolResult r) mutable { p.set_value(std::move(r)); });
  auto r = f.get();
  Outcome o;
  o.envelope = r.structured_content->get();
  o.ok = o.envelope.at("ok").as_bool();
  // The protocol's error flag and the envelope's ok field say the same thing twice, so each call
  // made through this helper checks that they agree.
  EXPECT_EQ(r.is_error, !o.ok);
  return o;
}

// y serves as the field name in three places: semantic type, display name and encoding. A name
// that is not in the rows therefore gives a chart that fails validation. The default type, line,
// is a short spelling that the module turns into Line Chart.
std::string line_chart(const std::string& ref, const std::string& y = "close", const std::string& type = "line") {
  return R"({"kind":"chart","data_ref":")" + ref + R"(","quarnel":{"semantic_types":{"time":"DateTime",")" + y +
         R"(":"Price"},"field_display_names":{"time":"时间",")" + y + R"(":"收盘"},"chart_spec":{"chartType":")" +
         type + R"(","encodings":{"x":"time","y":")" + y + R"("}}}})";
}

// extra goes after the closed doc object, so it has to begin with a comma, as in ,"open":false.
// The one page is p1, the name that the rejection messages show.
std::string render_args(const std::string& datasets, const std::string& blocks, const std::string& extra = "") {
  return R"({"doc":{"title":"T","datasets":)" + datasets + R"(,"pages":[{"id":"p1","title":"P","blocks":[)" + blocks +
         "]}]}" + extra + "}";
}

// With an error code the iterator does not throw for a folder that does not exist but is at its
// end at once. The result is then empty, which is what the tests for nothing written need.
std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path());
  return out;
}

// The payload a written page embeds.
bj::value payload_of(const std::filesystem::path& file) {
  // Cuts out the text between the assignment and the first semicolon followed by a line break.
  // JSON escapes line breaks inside strings, so compact payload text cannot contain that pair
  // itself.
  const std::string html = testkit::read_file(file);
  const std::string marker = "var PAYLOAD = ";
  const auto at = html.find(marker);
  EXPECT_NE(at, std::string::npos);
  const auto end = html.find(";\n", at);
  return bj::parse(html.substr(at + marker.size(), end - at - marker.size()));
}

// This is the written form of a BTC candles handle. A request that gives only kind and coin is
// read into the same handle and so finds the same entry.
const char* kBtc = R"({"kind":"candles","coin":"BTC","interval":null,"days":null})";

class ReportTool : public ::testing::Test {
 protected:
  // The three members are set up in this order because each needs the one before it. They are
  // destroyed in reverse, so the temporary folder goes last.
  testkit::TempDir tmp{"qm-report-tool"};
  // The fixture does not create reports or nested, so a successful render also shows that missing
  // parent folders are made.
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>(tmp / "reports" / "nested");
  rep::ReportModule module{host};

  // The closes run from 60000 to 65000. That span is narrow against its height above zero, so a
  // line chart gets a fitted domain: 8 percent of 5000 is 400, giving 59600 to 65400.
  void SetUp() override {
    host->by_kind_coin[kBtc] =
        rows_of(R"([{"time":1,"close":60000},{"time":2,"close":65000},{"time":3,"close":62000}])");
  }
};

TEST_F(ReportTool, ToolsAndTheirFlags) {
  auto tools = module.tools();
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0].tool.name, "quillmarch_describe_dataset");
  EXPECT_EQ(tools[1].tool.name, "quillmarch_render_report");
  EXPECT_EQ(tools[0].tool.title, "Describe Dataset");
  EXPECT_EQ(tools[1].tool.title, "Render Chart Report");
  EXPECT_TRUE(tools[0].tool.annotations->read_only_hint.value());
  EXPECT_FALSE(tools[1].tool.annotations->read_only_hint.value());
  for (const auto& t : tools) {
    EXPECT_TRUE(t.tool.annotations->idempotent_hint.value());
    EXPECT_FALSE(t.tool.annotations->destructive_hint.value());
    EXPECT_FALSE(t.tool.annotations->open_world_hint.value());
    // The policy used inside the program and the hint shown to clients are stored separately, and
    // this keeps them the same.
    EXPECT_EQ(t.policy.read_only, t.tool.annotations->read_only_hint.value());
    const auto& in = t.tool.input_schema->get().as_object();
    // Goes with the argument reader, which refuses an unknown field by name.
    EXPECT_EQ(in.at("additionalProperties"), bj::value(false));
    EXPECT_FALSE(in.contains("title"));
    const auto& out = t.tool.output_schema->get().as_object();
    EXPECT_FALSE(out.contains("title"));
    EXPECT_FALSE(out.contains("description"));
    EXPECT_TRUE(out.at("$defs").as_object().contains("ToolErrorShape"));
  }
  EXPECT_EQ(tools[0].policy.access, vorn_mcp::access::ToolAccess::UiRead);
  EXPECT_EQ(tools[1].policy.access, vorn_mcp::access::ToolAccess::UiWrite);
  const auto& defs = tools[1].tool.output_schema->get().at("$defs").as_object();
  // opened_in is not in the list because the key is there only when the report was opened.
  EXPECT_EQ(defs.at("RenderReportOutput").at("required"),
            bj::parse(R"(["path","pages","charts_rendered","charts_dropped","warnings","domains_applied","opened"])"));
  EXPECT_EQ(tools[1].tool.input_schema->get().at("properties").at("open").at("default"), bj::value(true));
}

// Bad arguments and unknown tools must end the call before the host is asked for anything.
TEST_F(ReportTool, ArgumentFailures) {
  struct Case {
    std::string tool;
    std::optional<std::string> args;
    std::string code;
    std::string message;
  };
  // Notable rows: an open of null is refused although leaving it out is allowed, and tool names
  // are compared with their case, so Quillmarch_Render_Report is not found.
  const std::vector<Case> cases = {
      {"quillmarch_render_report", std::nullopt, "INVALID_ARGUMENT", "invalid arguments: missing field `doc`"},
      {"quillmarch_describe_dataset", std::nullopt, "INVALID_ARGUMENT", "invalid arguments: missing field `handle`"},
      {"quillmarch_render_report", R"({"doc":{"title":"t","pages":[]},"x":1})", "INVALID_ARGUMENT",
       "invalid arguments: unknown field `x`, expected `doc` or `open`"},
      {"quillmarch_render_report", R"({"doc":{"title":"t","pages":[]},"open":null})", "INVALID_ARGUMENT",
       "invalid arguments: invalid type: null, expected a boolean"},
      {"quillmarch_render_report", R"({"doc":{"pages":[]}})", "INVALID_ARGUMENT",
       "invalid arguments: missing field `title`"},
      {"quillmarch_describe_dataset", R"({"handle":{"kind":"trades"}})", "INVALID_ARGUMENT",
       "invalid arguments: unknown variant `trades`, expected one of `perps`, `candles`, `funding`, `positions`, "
       "`fills`, `fillsAgg`, `fills_agg`, `panel`"},
      {"Quillmarch_Render_Report", "{}", "NOT_FOUND", "report tool was not found"},
      {"quillmarch_get_positions", "{}", "NOT_FOUND", "report tool was not found"},
  };
  for (const auto& c : cases) {
    auto o = call(module, c.tool, c.args);
    ASSERT_FALSE(o.ok) << c.tool;
    EXPECT_EQ(o.code(), c.code) << c.message;
    EXPECT_EQ(o.message(), c.message);
    EXPECT_EQ(o.envelope.at("error").at("retryable"), bj::value(false));
  }
  // The one host is shared by all rows, so these two checks cover the whole table at once.
  EXPECT_TRUE(host->resolved.empty());
  EXPECT_TRUE(files_in(tmp / "reports").empty());
}

TEST_F(ReportTool, DescribeProfilesWithoutRows) {
  auto o = call(module, "quillmarch_describe_dataset", std::string(R"({"handle":)") + kBtc + "}");
  ASSERT_TRUE(o.ok);
  // Boost's own serializer writes the doubles, hence 1E0 and 6.5E4 where the profile's writer
  // gives 1.0 and 65000.0. The values are the same.
  EXPECT_EQ(bj::serialize(o.envelope.at("data")),
            R"({"row_count":3,"fields":[{"name":"time","suggested_semantic_type":"DateTime","min":1E0,"max":3E0},)"
            R"({"name":"close","suggested_semantic_type":"Price","min":6E4,"max":6.5E4}]})");
  // Replaces the rows set up by the fixture, so the same handle now fails. The host's code and its
  // retryable flag must reach the caller unchanged.
  host->by_kind_coin[kBtc] = std::unexpected(ToolFailure{"UPSTREAM_ERROR", "boom", true, std::nullopt});
  auto failed = call(module, "quillmarch_describe_dataset", std::string(R"({"handle":)") + kBtc + "}");
  EXPECT_EQ(failed.code(), "UPSTREAM_ERROR");
  EXPECT_EQ(failed.envelope.at("error").at("retryable"), bj::value(true));
}

// Datasets go to the host in name order, one at a time; the first failure ends the call
// unchanged and nothing is written.
TEST_F(ReportTool, ResolutionStopsAtTheFirstFailure) {
  const std::string eth = R"({"kind":"candles","coin":"ETH","interval":null,"days":null})";
  host->by_kind_coin[eth] = std::unexpected(ToolFailure{"UPSTREAM_TIMEOUT", "slow", true, std::uint64_t{5}});
  // The names are given as c, a, b but resolved as a, b, c. Thus a succeeds, b fails with the
  // timeout and c is not requested, which leaves two entries in resolved.
  auto o = call(
      module, "quillmarch_render_report",
      render_args(R"({"c":{"kind":"perps"},"a":{"kind":"candles","coin":"BTC"},"b":{"kind":"candles","coin":"ETH"}})",
                  line_chart("a")));
  ASSERT_FALSE(o.ok);
  EXPECT_EQ(o.code(), "UPSTREAM_TIMEOUT");
  EXPECT_EQ(o.message(), "slow");
  EXPECT_EQ(o.envelope.at("error").at("retry_after_ms"), bj::value(5));
  EXPECT_EQ(host->resolved, (std::vector<std::string>{kBtc, eth}));
  // The folder is looked up only after the data is there, so a failed dataset leaves no trace on
  // disk.
  EXPECT_EQ(host->report_dir_calls, 0);
  EXPECT_TRUE(files_in(tmp / "reports").empty());
}

TEST_F(ReportTool, RendersDropsAndReports) {
  host->async = true;  // answers come later, on other threads
  // Block 0 is fine, block 1 names a field the rows lack, block 2 uses a short chart type and
  // block 3 holds two key figures. One of these figures is known to the host and the other is not.
  const std::string blocks =
      line_chart("btc") + "," + line_chart("btc", "nope") + "," + line_chart("btc", "close", "scatter") +
      R"(,{"kind":"kpi","items":[)" +
      R"({"label":"n","metric":"trade_count","value":"doc"},{"label":"x","metric":"unknown","value":"kept","tone":"neg"}]})";
  // Both names stand for the same candles handle, so each gets the three BTC rows. The name fills
  // is what makes the host's trade_count answer 3.
  auto o =
      call(module, "quillmarch_render_report",
           render_args(R"({"btc":{"kind":"candles","coin":"BTC"},"fills":{"kind":"candles","coin":"BTC"}})", blocks));
  ASSERT_TRUE(o.ok) << bj::serialize(o.envelope);
  const auto& d = o.data();
  std::vector<std::string> keys;
  for (const auto& m : d) keys.emplace_back(m.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "pages", "charts_rendered", "charts_dropped", "warnings",
                                            "domains_applied", "opened", "opened_in"}));
  EXPECT_EQ(d.at("pages"), bj::value(1));
  EXPECT_EQ(d.at("charts_rendered"), bj::value(2));
  ASSERT_EQ(d.at("charts_dropped").as_array().size(), 1u);
  // The number is the block's position in the document as it was sent, not in the page after the
  // drop.
  EXPECT_EQ(d.at("charts_dropped").at(0).at("block"), bj::value(1));
  EXPECT_EQ(d.at("charts_dropped").at(0).at("severity"), bj::value("error"));
  // There is one record for each chart that was kept, even if both name the same dataset and
  // field, because the domain is stored in each chart's own semantic types.
  EXPECT_EQ(d.at("domains_applied"),
            bj::parse(R"(["btc.close → [59600.0000, 65400.0000]","btc.close → [59600.0000, 65400.0000]"])"));
  EXPECT_EQ(d.at("opened"), bj::value(true));
  EXPECT_EQ(d.at("opened_in"), bj::value("in_app"));

  // The path in the answer, the path handed to the host and the file on disk have to be one and
  // the same.
  const std::filesystem::path file(std::string(d.at("path").as_string()));
  ASSERT_EQ(host->opened, std::vector<std::filesystem::path>{file});
  EXPECT_EQ(file.parent_path(), tmp / "reports" / "nested");
  EXPECT_TRUE(file.filename().string().starts_with("report-"));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Only the owner may read or write the report, which contains the data rows.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(files_in(file.parent_path()).size(), 1u);  // no temporary file left beside it

  const auto payload = payload_of(file);
  const auto& page = payload.at("doc").at("pages").at(0).at("blocks").as_array();
  ASSERT_EQ(page.size(), 3u);  // the failed chart is gone
  // With block 1 gone the scatter chart moves up to position 1 and the key figures to position 2.
  // The short type scatter has been replaced by its full name in the embedded document.
  EXPECT_EQ(page.at(1).at("quarnel").at("chart_spec").at("chartType"), bj::value("Scatter Plot"));
  // The host's value and tone win over the document's: doc becomes 3 with a neutral tone. Where
  // the host has no value, the written value and tone stay as they were.
  EXPECT_EQ(page.at(2).at("items"), bj::parse(R"([{"label":"n","metric":"trade_count","value":"3","tone":"neutral"},)"
                                              R"({"label":"x","metric":"unknown","value":"kept","tone":"neg"}])"));
  // Each item is asked about once, in document order.
  EXPECT_EQ(host->metrics, (std::vector<std::string>{"trade_count", "unknown"}));
  // Only the dataset a chart or table names is embedded; the stamp names the file.
  EXPECT_EQ(payload.at("datasets").as_object().size(), 1u);
  // The stamp is put into the document and used for the file name, so the two can be matched
  // later.
  EXPECT_EQ(file.filename().string(),
            "report-" + std::to_string(payload.at("doc").at("generated_at").as_int64()) + ".html");
}

// If every chart fails, the call is an error that lists the reasons, instead of a report without
// charts.
TEST_F(ReportTool, AllChartsRejected) {
  const std::string blocks =
      line_chart("btc", "a") + "," + line_chart("btc", "b") + "," + line_chart("btc", "c", "bars");
  auto o = call(module, "quillmarch_render_report", render_args(R"({"btc":{"kind":"candles","coin":"BTC"}})", blocks));
  ASSERT_FALSE(o.ok);
  EXPECT_EQ(o.code(), "ALL_CHARTS_REJECTED");
  const std::string m = o.message();
  EXPECT_TRUE(m.starts_with(
      "3 张图全部未通过校验，没有生成报告。请按以下原因修正后重试：\n- [p1 / Line Chart] y 引用了不存在的字段 \"a\"。"))
      << m;
  // A heading and three reasons make four lines, hence three line breaks and none at the end. The
  // third chart also names a field that does not exist, c, but gets a single line, about its type.
  EXPECT_EQ(std::count(m.begin(), m.end(), '\n'), 3);
  EXPECT_NE(m.find("\n- [p1 / bars] 图表类型 \"bars\" 不在白名单。"), std::string::npos);
  EXPECT_FALSE(m.ends_with("\n"));
  // Key figures, folder and opening all come after the check for remaining charts, so none of them
  // may have happened.
  EXPECT_TRUE(host->metrics.empty());
  EXPECT_EQ(host->report_dir_calls, 0);
  EXPECT_TRUE(host->opened.empty());
}

TEST_F(ReportTool, OpeningOutcomes) {
  // A document that has no charts to begin with is not the same as one whose charts were all
  // rejected: it still gives a report.
  const std::string no_charts = R"({"kind":"text","body":"hi"})";
  struct Case {
    std::string extra;
    // What the host would answer; in the row with open set to false it is not used, because the
    // host is not asked.
    std::optional<std::expected<rep::ReportOpenedIn, ToolFailure>> answer;
    bool asked;
    std::optional<std::string> opened_in;
  };
  const std::vector<Case> cases = {
      {"", rep::ReportOpenedIn::Browser, true, "browser"},
      {R"(,"open":true)", rep::ReportOpenedIn::InApp, true, "in_app"},
      {R"(,"open":false)", rep::ReportOpenedIn::InApp, false, std::nullopt},
      {"", std::unexpected(ToolFailure{"OPEN_FAILED", "no browser", false, std::nullopt}), true, std::nullopt},
  };
  for (const auto& c : cases) {
    // The host is kept from row to row, so the paths of the previous row must go before counting.
    host->opened.clear();
    host->open_answer = c.answer;
    auto o = call(module, "quillmarch_render_report", render_args("{}", no_charts, c.extra));
    // Holds for the last row too: when the browser cannot be started the report has still been
    // written, so the call succeeds with opened set to false.
    ASSERT_TRUE(o.ok) << c.extra;
    EXPECT_TRUE(host->resolved.empty());
    EXPECT_EQ(host->opened.size(), c.asked ? 1u : 0u);
    EXPECT_EQ(o.data().at("charts_rendered"), bj::value(0));
    EXPECT_TRUE(o.data().at("charts_dropped").as_array().empty());
    EXPECT_EQ(o.data().at("opened"), bj::value(c.opened_in.has_value()));
    // The key is left out, not set to null, when nothing was opened.
    EXPECT_EQ(o.data().contains("opened_in"), c.opened_in.has_value());
    if (c.opened_in) {
      EXPECT_EQ(o.data().at("opened_in"), bj::value(*c.opened_in));
    }
  }
}

TEST_F(ReportTool, FolderFailures) {
  testkit::write_file(tmp / "plain", "x");
  // A folder cannot be created below a regular file, which makes the failure independent of the
  // user's rights.
  host->dir = tmp / "plain" / "reports";  // under a file: cannot be made
  auto o = call(module, "quillmarch_render_report", render_args("{}", R"({"kind":"text","body":"hi"})"));
  EXPECT_EQ(o.code(), "IO_ERROR");
  EXPECT_TRUE(o.message().starts_with("创建报告目录失败: ")) << o.message();
  // Now the host itself has no folder to offer. Its reason gets the same prefix, so the caller
  // sees one kind of message for both causes.
  host->dir = std::unexpected(std::string("not owned by this user"));
  o = call(module, "quillmarch_render_report", render_args("{}", R"({"kind":"text","body":"hi"})"));
  EXPECT_EQ(o.message(), "创建报告目录失败: not owned by this user");
}

// Stamps name the files, so two reports made within the same clock tick still need different ones.
TEST(ReportStamp, StrictlyIncreasing) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t clock, last, stamp;
  };
  // The stamp is the larger of the clock and last + 1: clock 100 with last 500 gives 501. At the
  // largest integer it stays where it is, because adding one would overflow.
  for (const auto& c : std::vector<Case>{{100, 0, 100}, {100, 100, 101}, {100, 500, 501}, {0, kMax, kMax}}) {
    std::int64_t last = c.last;
    EXPECT_EQ(rep::next_report_stamp(c.clock, last), c.stamp);
    // last is passed by reference and updated, which is how the next call knows what was given
    // out.
    EXPECT_EQ(last, c.stamp);
  }
  // The form without arguments keeps its own last value, so many calls in quick succession must
  // still rise each time.
  std::int64_t prev = rep::next_report_stamp();
  for (int i = 0; i < 1000; ++i) {
    const std::int64_t next = rep::next_report_stamp();
    ASSERT_GT(next, prev);
    prev = next;
  }
}

// ---- rendering ---------------------------------------------------------------------------

doc::ReportDoc read(const std::string& text) {
  // The parser throws on malformed JSON; a well-formed text that is not a valid document is
  // recorded as a failure and replaced by a default one.
  auto d = doc::read_report_doc(bj::parse(text));
  EXPECT_TRUE(d) << (d ? "" : d.error());
  return d ? *d : doc::ReportDoc{};
}

TEST(ReportRender, SlotsInOrderAndMissingOnes) {
  const auto d = read(R"({"title":"a","pages":[]})");
  struct Case {
    std::string tmpl;
    std::string missing;
  };
  // The error names the first slot that was not found. In the fourth row the payload slot has no
  // null after it and so counts as missing, because the slot consists of the comment together with
  // the null that follows.
  for (const auto& c : std::vector<Case>{{"", "__TITLE__"},
                                         {"__TITLE__", "/*__ECHARTS__*/"},
                                         {"__TITLE__/*__ECHARTS__*/", "/*__QUARNEL__*/"},
                                         {"__TITLE__/*__ECHARTS__*//*__QUARNEL__*//*__PAYLOAD__*/", "/*__PAYLOAD__*/"},
                                         // The slots stand in their order: a library before the title is not found.
                                         {"/*__ECHARTS__*/__TITLE__", "/*__ECHARTS__*/"}}) {
    auto r = rep::render_with(c.tmpl, d, {});
    ASSERT_FALSE(r) << c.tmpl;
    EXPECT_EQ(r.error().message(), "报告模板缺少占位符 " + c.missing);
  }
  auto r = rep::render_with("<t>__TITLE__</t>[/*__ECHARTS__*/][/*__QUARNEL__*/]=/*__PAYLOAD__*/ null;", d, {});
  // The placeholder null has to vanish with its comment: the result ends in the payload followed
  // directly by the semicolon.
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->starts_with("<t>a</t>[" + std::string(rep::echarts_library()) + "]["));
  // An empty document still gives both keys, doc and datasets, so the page's script can rely on
  // them.
  EXPECT_TRUE(
      r->ends_with("]=" + std::string(R"({"doc":{"schema_version":1,"title":"a","pages":[]},"datasets":{}})") + ";"));
}

TEST(ReportRender, PayloadAndTitle) {
  // The title contains the text of the payload slot, to show that inserted text is not searched
  // for slots. The chart refers to a dataset that is not in the data, which must not make
  // rendering fail.
  auto d = read(R"({"title":"A & <b> /*__PAYLOAD__*/ null","pages":[{"id":"p","title":"P","blocks":[)"
                R"({"kind":"table","data_ref":"used","columns":[]},{"kind":"chart","data_ref":"absent","quarnel":)"
                R"({"semantic_types":{},"chart_spec":{"chartType":"Bar Chart","encodings":{}}}}]}]})");
  rep::Datasets data;
  data["used"] = rows_of("[{\"note\":\"</script><b>\u2028\u2029\"}]");
  // No block refers to this dataset, so it must not show up in the payload.
  data["other"] = rows_of(R"([{"x":1}])");
  auto html = rep::render(d, data);
  ASSERT_TRUE(html);
  // The characters &, < and > are removed from the page title rather than escaped, which leaves
  // two spaces after the A.
  EXPECT_NE(html->find("<title>A  b /*__PAYLOAD__*/ null</title>"), std::string::npos);
  const auto payload = rep::page_payload(d, data);
  ASSERT_TRUE(payload);
  EXPECT_NE(payload->find(R"("datasets":{"used":[{"note":"\u003c/script>\u003cb>\u2028\u2029"}]}})"), std::string::npos)
      << *payload;
  // The payload stands inside a script element, where a closing tag within a string would end the
  // script early. Writing < as an escape prevents that.
  EXPECT_EQ(payload->find('<'), std::string::npos);
  // These three bytes are U+2028 in UTF-8. It counts as a line break in older JavaScript string
  // literals, so it is written as an escape too.
  EXPECT_EQ(payload->find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_NE(html->find("var PAYLOAD = " + *payload + ";"), std::string::npos);  // not taken by the title
  // The escapes are plain JSON, so parsing gives back the title unchanged, including the
  // characters that the page title lost.
  EXPECT_EQ(bj::parse(*payload).at("doc").at("title"), bj::value("A & <b> /*__PAYLOAD__*/ null"));
  // The libraries are inlined unchanged, the licence comment first.
  EXPECT_TRUE(rep::echarts_library().starts_with("\n/*\n* Licensed to the Apache Software Foundation"));
  EXPECT_NE(html->find(std::string(rep::quarnel_library())), std::string::npos);
}

// Each row draws one field v over t. An empty records list means that the chart must be left
// without a fitted domain.
TEST(ReportRender, AutoDomain) {
  struct Case {
    std::string type;
    // Raw JSON, either a quoted type name or a full annotation object, since both forms can stand
    // in semantic_types.
    std::string semantic;
    std::string rows;
    std::vector<std::string> records;
  };
  // Of the Price lines, 60000 to 65000 is widened by 8 percent of its span on both sides. 100 to
  // 200 is left alone, as are a negative minimum and a single value. Three rows of 50, 50 and a
  // text are fitted to 50 and 50: the text is ignored and a span of zero adds no margin. Profit
  // and bar charts are not fitted.
  const std::vector<Case> cases = {
      {"Line Chart", R"("Price")", R"([{"t":1,"v":60000},{"t":2,"v":65000}])", {"d.v → [59600.0000, 65400.0000]"}},
      {"Line Chart", R"("Price")", R"([{"t":1,"v":100},{"t":2,"v":200}])", {}},
      {"Line Chart", R"("Price")", R"([{"t":1,"v":-5},{"t":2,"v":10}])", {}},
      {"Line Chart", R"("Price")", R"([{"t":1,"v":60000}])", {}},
      {"Line Chart", R"("Price")", R"([{"t":1,"v":50},{"t":2,"v":50},{"t":3,"v":"x"}])", {"d.v → [50.0000, 50.0000]"}},
      {"Line Chart", R"("Profit")", R"([{"t":1,"v":60000},{"t":2,"v":65000}])", {}},
      {"Bar Chart", R"("Price")", R"([{"t":1,"v":60000},{"t":2,"v":65000}])", {}},
      {"Area Chart",
       R"({"semanticType":"Amount","unit":"USD","intrinsicDomain":[0,1]})",
       R"([{"t":1,"v":60000},{"t":2,"v":65000}])",
       {"d.v → [59600.0000, 65400.0000]"}},
  };
  for (const auto& c : cases) {
    // Not const, because auto_domain writes the fitted domain into the document it is given.
    auto d =
        read(R"({"title":"t","pages":[{"id":"p","title":"P","blocks":[{"kind":"chart","data_ref":"d","quarnel":)"
             R"({"semantic_types":{"v":)" +
             c.semantic + R"(},"chart_spec":{"chartType":")" + c.type + R"(","encodings":{"x":"t","y":"v"}}}}]}]})");
    rep::Datasets data{{"d", rows_of(c.rows)}};
    EXPECT_EQ(rep::auto_domain(d, data), c.records) << c.type << c.semantic << c.rows;
    const auto& entry = std::get<doc::Chart>(d.pages[0].blocks[0]).quarnel.semantic_types.at("v");
    if (!c.records.empty()) {
      // A short entry such as "Price" has no place for a domain, so fitting turns it into a full
      // annotation. std::get throws if that did not happen.
      const auto& a = std::get<doc::SemanticAnnotation>(entry);
      // Also true for the Area Chart row, whose entry came with the unit USD and the domain 0 to
      // 1: the unit is gone and the domain is replaced by the fitted one.
      EXPECT_FALSE(a.unit);
      EXPECT_TRUE(a.intrinsic_domain);
    }
  }
  // A field on two listed channels is fitted twice.
  auto d = read(
      R"({"title":"t","pages":[{"id":"p","title":"P","blocks":[{"kind":"chart","data_ref":"d","quarnel":)"
      R"({"semantic_types":{"v":"Quantity"},"chart_spec":{"chartType":"Scatter Plot","encodings":{"x":"v","y":{"field":"v"}}}}}]}]})");
  // The span of 10 to 11 is narrow enough to be fitted, and v is on both x and y, once in short
  // and once in full form, so two records are returned.
  rep::Datasets data{{"d", rows_of(R"([{"v":10},{"v":11}])")}};
  EXPECT_EQ(rep::auto_domain(d, data).size(), 2u);
}

}  // namespace
