// The report tool module: tool definitions, argument reading, the describe and render calls.
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <system_error>

#include <sys/stat.h>

#include <boost/json.hpp>

#include <file_io/file_io.hpp>
#include <fs_private/fs_private.hpp>
#include <json_io/record_io.hpp>
#include <vorn_mcp/report.hpp>
#include <vorn_mcp/report_profile.hpp>
#include <vorn_mcp/schema_builder.hpp>

namespace vorn_mcp::modules::report {

namespace bj = boost::json;
using common::ToolFailure;
using namespace doc;

// Both strings reach the caller: output_value copies them into `opened_in`, so they must stay
// equal to the `const` entries in render_output_schema. A value other than InApp is given as
// browser.
std::string_view to_string(ReportOpenedIn where) noexcept {
  return where == ReportOpenedIn::InApp ? "in_app" : "browser";
}

// ---- stamps ---------------------------------------------------------------------------------

std::int64_t next_report_stamp(std::int64_t clock_ms, std::int64_t& last) {
  // The result lies above the previous stamp even when the clock stands still or runs backwards:
  // with `last` at 1000, a clock of 900 or 1000 gives 1001, and a clock of 5000 gives 5000. At the
  // largest int64 the stamp stays where it is, because adding one would overflow.
  const std::int64_t bumped = last == std::numeric_limits<std::int64_t>::max() ? last : last + 1;
  last = std::max(bumped, clock_ms);
  return last;
}

namespace {

// The last stamp handed out in this process, shared by all threads that render. It starts at 0, so
// the first stamp is the clock's value or 1, whichever is larger.
std::atomic<std::int64_t> g_last_report_stamp{0};

// Milliseconds since the clock's epoch, held between 0 and the largest int64. Seconds and
// remainder are converted apart: 12.345678 s gives 12 * 1000 + 345 = 12345.
std::int64_t clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  const auto whole = secs.count();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // The remainder adds at most 999, so this bound keeps the sum below within int64.
  if (whole > (kMax - 999) / 1000) return kMax;
  return whole * 1000 + nanos / 1'000'000;
}

}  // namespace

std::int64_t next_report_stamp() {
  const std::int64_t now = clock_ms();
  std::int64_t seen = g_last_report_stamp.load();
  for (;;) {
    // The two-argument form does its arithmetic on a copy; nothing is shared until the exchange
    // succeeds.
    std::int64_t next = seen;
    next_report_stamp(now, next);
    // A failed exchange loads the current value into `seen` and the next round computes from it,
    // so two threads that read the same clock value still leave with different stamps, short of
    // the int64 limit. The weak form may also fail without a rival, which the loop absorbs.
    if (g_last_report_stamp.compare_exchange_weak(seen, next)) return next;
  }
}

namespace {

// ---- schemas --------------------------------------------------------------------------------

namespace sc = schema;

bj::object ref(std::string_view name) { return sc::ref(name); }

bj::object uint_schema() { return bj::object{{"type", "integer"}, {"format", "uint"}, {"minimum", 0}}; }

// `description` goes in first because Boost.JSON objects keep insertion order, so it leads the
// serialised schema. A `description` already present in `s` would overwrite `d` in the loop.
bj::object with_description(bj::object s, std::string_view d) {
  bj::object out;
  out["description"] = d;
  for (auto& m : s) out[m.key()] = std::move(m.value());
  return out;
}

// tool_output_schema refers to ToolErrorShape by name, so the key set here and the name used there
// must agree. The third value of each property marks it as required; `retry_after_ms` may be
// absent or null.
void add_shared_output_defs(bj::object& defs) {
  defs["ToolErrorShape"] = sc::record({{"code", sc::string(), true},
                                       {"message", sc::string(), true},
                                       {"retryable", sc::boolean(), true},
                                       {"retry_after_ms", sc::nullable(uint_schema()), false}});
}

// {"type":"object","properties":{ok,data,error},"required":["ok"],"$defs":…}, without the
// root's own title and description.
json_io::JsonValue tool_output_schema(std::string_view data_type, bj::object defs) {
  // `defs` must already define `data_type`, or the reference made below points at nothing.
  add_shared_output_defs(defs);
  auto root = sc::root("ToolOutput",
                       sc::record({{"ok", sc::boolean(), true},
                                   {"data", sc::nullable_ref(data_type), false},
                                   {"error", sc::nullable_ref("ToolErrorShape"), false}}),
                       std::move(defs));
  root.erase("title");
  root.erase("description");
  return sc::to_value(std::move(root));
}

// The record is closed to match the argument readers, which refuse a key they do not know. A
// property added to a tool's input needs a branch in the matching reader as well.
json_io::JsonValue input_schema(std::vector<sc::Property> properties, bj::object defs) {
  auto root = sc::root("Input", sc::record(std::move(properties), {.closed = true}), std::move(defs));
  root.erase("title");
  root.erase("description");
  return sc::to_value(std::move(root));
}

// Returned by value, because render_output_schema adds entries of its own to the result.
bj::object doc_defs() { return schema_definitions().get().as_object(); }

json_io::JsonValue describe_input_schema() {
  return input_schema({{"handle", ref("DatasetHandle"), true}}, doc_defs());
}

json_io::JsonValue render_input_schema() {
  bj::value open = sc::boolean();
  // Has to agree with the initial value of RenderInput::open, which is what a caller who leaves
  // `open` out gets.
  const bj::value yes = true;
  open = sc::annotate(std::move(open),
                      "是否渲染完立刻打开。**在哪打开由宿主定**（quillmarch 优先应用内标签，\n退回系统浏览器），"
                      "调用方不要替用户假设位置 —— 看 `opened_in` 再转述。",
                      &yes);
  return input_schema({{"doc", ref("ReportDoc"), true}, {"open", std::move(open), false}}, doc_defs());
}

json_io::JsonValue describe_output_schema() {
  // The profile schema is a root document of its own and becomes a nested definition here. Its
  // definitions are copied out before `$defs` is erased, since they have to sit under the new root
  // beside DatasetProfile. `$schema` and the title go too, as they belong to a standalone root.
  auto profile = dataset_profile_schema().get().as_object();
  bj::object defs = profile["$defs"].as_object();
  profile.erase("$defs");
  profile.erase("$schema");
  profile.erase("title");
  defs["DatasetProfile"] = std::move(profile);
  return tool_output_schema("DatasetProfile", std::move(defs));
}

// Written by hand and not derived from RenderOutput, so a field that is added, renamed or made
// optional in one has to change in the other.
json_io::JsonValue render_output_schema() {
  bj::object defs = doc_defs();
  bj::array opened;
  // Each value is a `const` branch of its own and not an entry in a plain `enum`, so that each can
  // carry a description.
  opened.push_back(bj::object{
      {"description", "应用内的「图表报告」标签（内嵌 WebView）。"}, {"type", "string"}, {"const", "in_app"}});
  opened.push_back(bj::object{{"description", "用户的系统浏览器。"}, {"type", "string"}, {"const", "browser"}});
  defs["ReportOpenedIn"] = bj::object{{"description", "报告开在哪儿。宿主决定，工具如实回报。"}, {"oneOf", opened}};
  bj::value opened_in = sc::nullable_ref("ReportOpenedIn");
  opened_in =
      sc::annotate(std::move(opened_in),
                   "报告最终开在哪儿。**转述给用户时以它为准**：说成\"已在浏览器打开\"而实际\n开在应用内标签里（或反"
                   "过来），用户会去错地方找。`None` = 没打开。");
  defs["RenderReportOutput"] = sc::record({
      {"path", sc::string(), true},
      {"pages", uint_schema(), true},
      {"charts_rendered", uint_schema(), true},
      {"charts_dropped",
       with_description(sc::array_of(ref("Finding")), "被剔除的图。**必须回报给调用方，不能假装没发生。**"), true},
      {"warnings", sc::array_of(ref("Finding")), true},
      {"domains_applied", with_description(sc::array_of(sc::string()), "宿主自动注入的 `intrinsicDomain` 改写记录。"),
       true},
      {"opened", sc::boolean(), true},
      {"opened_in", std::move(opened_in), false},
  });
  return tool_output_schema("RenderReportOutput", std::move(defs));
}

// `read_only` decides three things together: the annotation, the first policy flag and the access
// class, UiRead or UiWrite. Setting them from one argument keeps them from contradicting each
// other.
provider::RegisteredTool make_tool(std::string_view name, std::string_view title, std::string_view description,
                                   bool read_only, json_io::JsonValue input, json_io::JsonValue output) {
  provider::RegisteredTool t;
  t.tool.name = std::string(name);
  t.tool.title = std::string(title);
  t.tool.description = std::string(description);
  // Held through shared pointers to const, so copies of the tool share one schema and cannot alter
  // it through them.
  t.tool.input_schema = std::make_shared<const json_io::JsonValue>(std::move(input));
  t.tool.output_schema = std::make_shared<const json_io::JsonValue>(std::move(output));
  t.tool.annotations = provider::ToolAnnotations{std::nullopt, read_only, false, true, false};
  t.policy = access::ToolPolicy{read_only, true, read_only ? access::ToolAccess::UiRead : access::ToolAccess::UiWrite};
  return t;
}

// ---- arguments ------------------------------------------------------------------------------

std::string found_of(const bj::value& v) {
  // Scalars are shown with their value and containers by kind alone, so a large array or object
  // does not end up in the message. The number 3 gives "integer `3`".
  switch (v.kind()) {
    case bj::kind::null: return "null";
    case bj::kind::bool_: return v.get_bool() ? "boolean `true`" : "boolean `false`";
    case bj::kind::int64: return "integer `" + std::to_string(v.get_int64()) + "`";
    case bj::kind::uint64: return "integer `" + std::to_string(v.get_uint64()) + "`";
    case bj::kind::double_: return "floating point `" + json_io::format_float(v.get_double()) + "`";
    // Serialising adds the quotes and escapes control characters, so a string with line breaks
    // still gives a message on one line.
    case bj::kind::string: return "string " + bj::serialize(v);
    case bj::kind::array: return "sequence";
    case bj::kind::object: return "map";
  }
  return "value";
}

// Both readers build their failures here, so argument errors share one prefix and one kind.
ToolFailure invalid(std::string description) {
  return ToolFailure::invalid_argument("invalid arguments: " + std::move(description));
}

struct RenderInput {
  ReportDoc doc;
  bool open = true;
};

// Keys in text order, each read when met; the required key is checked after all of them.
std::expected<RenderInput, ToolFailure> read_render_input(const bj::value& args) {
  // The first problem met ends the reading, so the one reported depends on the order of the keys.
  // An object that holds only a valid `open` passes the loop and fails at the end for want of
  // `doc`.
  const auto* obj = args.if_object();
  if (!obj) return std::unexpected(invalid("invalid type: " + found_of(args) + ", expected struct RenderReportInput"));
  RenderInput in;
  bool have_doc = false;
  for (const auto& m : *obj) {
    if (m.key() == "doc") {
      auto d = read_report_doc(m.value());
      if (!d) return std::unexpected(invalid(std::move(d.error())));
      in.doc = std::move(*d);
      have_doc = true;
    } else if (m.key() == "open") {
      // There is no coercion: null, 0 and "true" are refused, and leaving the key out is the one
      // way to get the default.
      if (!m.value().is_bool())
        return std::unexpected(invalid("invalid type: " + found_of(m.value()) + ", expected a boolean"));
      in.open = m.value().get_bool();
    } else {
      return std::unexpected(invalid("unknown field `" + std::string(m.key()) + "`, expected `doc` or `open`"));
    }
  }
  if (!have_doc) return std::unexpected(invalid("missing field `doc`"));
  return in;
}

std::expected<DatasetHandle, ToolFailure> read_describe_input(const bj::value& args) {
  const auto* obj = args.if_object();
  if (!obj)
    return std::unexpected(invalid("invalid type: " + found_of(args) + ", expected struct DescribeDatasetInput"));
  // Stays empty until the key is met, which tells a missing handle from one that was read. An
  // empty object passes the loop untouched and ends in the missing-field failure.
  std::optional<DatasetHandle> handle;
  for (const auto& m : *obj) {
    if (m.key() != "handle")
      return std::unexpected(invalid("unknown field `" + std::string(m.key()) + "`, expected `handle`"));
    auto h = read_dataset_handle(m.value());
    if (!h) return std::unexpected(invalid(std::move(h.error())));
    handle = std::move(*h);
  }
  if (!handle) return std::unexpected(invalid("missing field `handle`"));
  return std::move(*handle);
}

// ---- calls ----------------------------------------------------------------------------------

std::size_t chart_count(const ReportDoc& doc) {
  // RenderCall::finish compares this count before and after the failed charts are dropped, and
  // output_value reports it as `charts_rendered`.
  std::size_t n = 0;
  for (const auto& p : doc.pages)
    for (const auto& b : p.blocks) n += std::holds_alternative<Chart>(b) ? 1 : 0;
  return n;
}

// What a render call answers; only ever written. "opened_in" follows only an opened report.
struct RenderOutput {
  std::string path;
  std::uint64_t pages = 0;
  std::uint64_t charts_rendered = 0;
  // One entry per error finding and not per chart, so a chart with two errors stands here twice.
  std::vector<Finding> charts_dropped;
  std::vector<Finding> warnings;
  std::vector<std::string> domains_applied;
  bool opened = false;
  std::optional<std::string> opened_in;
};
// The write condition for `opened_in`: without a value the key is left out altogether, in line
// with the schema, where it is not required.
bool opened_somewhere(const std::optional<std::string>& v) { return v.has_value(); }
JSON_IO_DEFINE_RECORD_WRITER(
    RenderOutput, JSON_IO_WRITE_FIELD(RenderOutput, path), JSON_IO_WRITE_FIELD(RenderOutput, pages),
    JSON_IO_WRITE_FIELD(RenderOutput, charts_rendered), JSON_IO_WRITE_FIELD(RenderOutput, charts_dropped),
    JSON_IO_WRITE_FIELD(RenderOutput, warnings), JSON_IO_WRITE_FIELD(RenderOutput, domains_applied),
    JSON_IO_WRITE_FIELD(RenderOutput, opened), JSON_IO_WRITE_FIELD_IF(RenderOutput, opened_in, opened_somewhere))

json_io::JsonValue output_value(const std::filesystem::path& path, const ReportDoc& doc,
                                const std::vector<Finding>& dropped, const std::vector<Finding>& warnings,
                                const std::vector<std::string>& domains, std::optional<ReportOpenedIn> opened) {
  // Expects the document as it stands after drop_failed. A page whose charts were all removed
  // still counts in `pages`.
  RenderOutput o;
  o.path = fs_private::display(path);  // bytes that are not UTF-8 become U+FFFD
  o.pages = doc.pages.size();
  o.charts_rendered = chart_count(doc);
  o.charts_dropped = dropped;
  o.warnings = warnings;
  o.domains_applied = domains;
  o.opened = opened.has_value();
  if (opened) o.opened_in = std::string(to_string(*opened));
  // The record writer produces text, which is parsed back because the tool result is built from a
  // JSON value.
  std::string out;
  json_io::Writer w(out);
  write_json(w, o);
  return json_io::JsonValue(bj::parse(out));
}

// One render call: the datasets are resolved one after another (a host that answers at once
// is looped over, not recursed into), then everything else runs without waiting.
struct RenderCall : std::enable_shared_from_this<RenderCall> {
  std::shared_ptr<ReportProvider> host;
  // Every path through the call ends in `fail` or `opened`, the two places that invoke this.
  provider::ToolDone done;
  mcp::CancellationToken token;
  RenderInput in;
  // Rows by dataset name, filled by `take` under the lock. `finish` reads it without the lock,
  // which holds because no resolve is pending by then.
  Datasets data;
  std::vector<std::string> names;
  // Index into `names` of the dataset being resolved. `take` files its rows under `names[next]`,
  // so the host has to answer each resolve once, and the next resolve may not start before that
  // answer.
  std::size_t next = 0;
  // While resolve runs inside `resolve_all`, an answer only marks the step done and the loop
  // goes on; an answer that comes later goes on itself. The answer may come on any thread.
  std::mutex m;
  bool inside = false;
  bool answered = false;
  // Stops the loop after a failure that arrived while resolve was still running; `take` reports
  // the failure itself.
  bool failed = false;

  void fail(ToolFailure f) { done(common::failure_result(std::move(f))); }

  void resolve_all() {
    for (;;) {
      DatasetHandle handle;
      {
        std::lock_guard g(m);
        // With no datasets at all this breaks on the first pass and the call goes straight to
        // `finish`.
        if (next >= names.size()) break;
        // A copy, because the handle is moved into the resolve call while the document keeps its
        // own.
        handle = in.doc.datasets.at(names[next]);
        inside = true;
        answered = false;
      }
      // Called without the lock: the host may answer on this very thread, and `take` locks the
      // same mutex. The callback holds a reference to the call, which keeps it alive until the
      // answer is in.
      host->resolve(
          std::move(handle), token.child(),
          [self = shared_from_this()](std::expected<Rows, ToolFailure> rows) mutable { self->take(std::move(rows)); });
      std::lock_guard g(m);
      inside = false;
      // If there is no answer yet, `take` carries on when it comes; if the step failed, `take`
      // reports it. In both cases nothing is left to do here.
      if (!answered || failed) return;
    }
    finish();
  }

  void take(std::expected<Rows, ToolFailure> rows) {
    bool go_on = false;
    {
      std::lock_guard g(m);
      answered = true;
      if (!rows) {
        failed = true;
      } else {
        data[names[next]] = std::move(*rows);
        ++next;
        // While `inside` is set, the loop in `resolve_all` has yet to look at `answered` and will
        // go on itself. Starting another loop here would resolve a dataset twice and, with a host
        // that answers at once, add stack frames for each dataset.
        go_on = !inside;
      }
    }
    // Outside the lock, so that neither the completion nor the next resolve runs with the mutex
    // held.
    if (!rows) return fail(std::move(rows.error()));
    if (go_on) resolve_all();
  }

  void finish();
  void opened(std::filesystem::path path, std::vector<Finding> dropped, std::vector<Finding> warnings,
              std::vector<std::string> domains, std::optional<ReportOpenedIn> where) {
    auto out = output_value(path, in.doc, dropped, warnings, domains, where);
    done(common::success_result(std::move(out)));
  }
};

void RenderCall::finish() {
  // The order of the steps matters. validate and auto_domain compare exact chart-type names, so
  // normalising comes first. Dropping precedes the domains, so a rejected chart leaves no domain
  // record. Domains and KPI values are written into the document, so both precede rendering.
  ReportDoc& doc = in.doc;
  normalize_chart_types(doc);
  ColumnMap columns;
  for (const auto& [name, rows] : data) {
    // The entry is made even for a dataset without rows, so that a chart on it is told its fields
    // are missing and not that the dataset is. Columns come from the first row alone: a key that
    // appears only in later rows counts as unknown.
    auto& set = columns[name];
    if (!rows.empty())
      if (const auto* first = rows.front().if_object())
        for (const auto& m : *first) set.emplace(m.key());
  }
  std::vector<Finding> dropped, warnings;
  // Warnings about a chart that also has an error are reported too, although that chart is
  // dropped.
  for (auto& f : validate(doc, columns)) (f.severity == Severity::Error ? dropped : warnings).push_back(std::move(f));
  const std::size_t before = chart_count(doc);
  doc.drop_failed(dropped);
  // A document that had no charts to begin with passes as a report without charts. One that loses
  // all of its charts is refused, with every reason in the message; losing two of three still
  // gives a report.
  if (before > 0 && chart_count(doc) == 0) {
    std::string msg = std::to_string(before) + " 张图全部未通过校验，没有生成报告。请按以下原因修正后重试：";
    for (const auto& f : dropped) msg += "\n- [" + f.page + " / " + f.chart_type + "] " + f.message;
    return fail(ToolFailure{"ALL_CHARTS_REJECTED", std::move(msg), false, std::nullopt});
  }
  auto domains = auto_domain(doc, data);
  for (auto& page : doc.pages)
    for (auto& block : page.blocks)
      if (auto* kpi = std::get_if<Kpi>(&block))
        for (auto& item : kpi->items)
          if (auto v = host->metric(item.metric, data)) {
            // When the host has no value for the metric, the item keeps the value and tone it came
            // with.
            item.value = std::move(v->value);
            item.tone = std::move(v->tone);
          }
  // One stamp serves as the document's time and as part of the file name. Since stamps differ
  // within the process, two renders in the same millisecond do not replace each other's file.
  const std::int64_t stamp = next_report_stamp();
  doc.generated_at = stamp;
  // Rendering comes before the file work, so a failed render writes no report.
  auto html = render(doc, data);
  if (!html) return fail(ToolFailure{"RENDER_FAILED", html.error().message(), false, std::nullopt});
  auto dir = host->report_dir();
  if (!dir) return fail(ToolFailure{"IO_ERROR", "创建报告目录失败: " + dir.error(), false, std::nullopt});
  std::error_code ec;
  // An existing directory is no error here, and the `ec` form turns a real failure into a tool
  // failure instead of an exception.
  std::filesystem::create_directories(*dir, ec);
  if (ec) return fail(ToolFailure{"IO_ERROR", "创建报告目录失败: " + ec.message(), false, std::nullopt});
  const auto path = *dir / ("report-" + std::to_string(stamp) + ".html");
  // A report holds account data: it is the owner's alone, and it appears whole or not at all
  // (a temporary file beside it, renamed over the name; a link standing there is replaced, never
  // written through).
  file_io::ReplaceOptions options;
  options.mode = 0600;
  if (auto w = file_io::replace_file(path, *html, options); !w)
    return fail(ToolFailure{"IO_ERROR", "写入报告失败: " + w.error().message(), false, std::nullopt});
  // With no place given, the answer has `opened` false and no `opened_in`.
  if (!in.open) return opened(path, std::move(dropped), std::move(warnings), std::move(domains), std::nullopt);
  // The findings and domain records move into the callback, since the host may answer after
  // `finish` has returned.
  host->open_report(path,
                    [self = shared_from_this(), path, dropped = std::move(dropped), warnings = std::move(warnings),
                     domains = std::move(domains)](std::expected<ReportOpenedIn, ToolFailure> where) mutable {
                      // A report that could not be opened is still written: the call succeeds, not opened.
                      std::optional<ReportOpenedIn> at;
                      if (where) at = *where;
                      self->opened(path, std::move(dropped), std::move(warnings), std::move(domains), at);
                    });
}

}  // namespace

ReportModule::ReportModule(std::shared_ptr<ReportProvider> host) : host_(std::move(host)) {
  // The names registered here are the ones call_with compares against, so a tool that is added or
  // renamed needs its branch there.
  tools_.push_back(make_tool(
      "quillmarch_describe_dataset", "Describe Dataset",
      "Profile a dataset without returning any rows: field names, suggested Quarnel semantic types, ranges and a few "
      "category examples. Use this before authoring a chart spec \u2014 the rows themselves never enter the "
      "conversation.",
      true, describe_input_schema(), describe_output_schema()));
  tools_.push_back(make_tool(
      "quillmarch_render_report", "Render Chart Report",
      "Render a report document (text + Quarnel chart specs + dataset handles) into a self-contained HTML file and "
      "optionally open it. The host decides where it opens \u2014 read `opened_in` (`in_app` = a tab inside "
      "Quillmarch, `browser` = the system browser) and tell the user that, do not assume. The host resolves every "
      "dataset handle itself; charts that fail validation are dropped and reported rather than rendered incorrectly.",
      false, render_input_schema(), render_output_schema()));
}

void ReportModule::call(std::string_view name, std::optional<json_io::JsonValue> arguments,
                        provider::ToolCallContext context, provider::ToolDone done) const {
  // The pointer refers to this function's own parameter, which ends with the call. That holds
  // because call_with reads the arguments into types of its own before it starts a resolve.
  call_with(name, arguments ? &*arguments : nullptr, std::move(context.cancellation), std::move(done));
}

void ReportModule::call_with(std::string_view name, const json_io::JsonValue* arguments, mcp::CancellationToken token,
                             provider::ToolDone done) const {
  // Absent arguments are read as an empty object, so the caller is told which field is missing and
  // not that the type is wrong.
  static const bj::value kEmpty = bj::object{};
  const bj::value& args = arguments ? arguments->get() : kEmpty;
  if (name == "quillmarch_describe_dataset") {
    auto handle = read_describe_input(args);
    if (!handle) return done(common::failure_result(std::move(handle.error())));
    // The callback holds `done` and nothing of the module, so the module need not outlive the
    // answer. The rows end in the callback; what goes back is their profile.
    host_->resolve(std::move(*handle), token, [done = std::move(done)](std::expected<Rows, ToolFailure> rows) mutable {
      if (!rows) return done(common::failure_result(std::move(rows.error())));
      done(common::success_result(to_value(profile_dataset(*rows))));
    });
    return;
  }
  if (name == "quillmarch_render_report") {
    auto in = read_render_input(args);
    if (!in) return done(common::failure_result(std::move(in.error())));
    auto call = std::make_shared<RenderCall>();
    call->host = host_;
    call->done = std::move(done);
    call->token = std::move(token);
    call->in = std::move(*in);
    // All names are listed before the first resolve, so `resolve_all` can walk them by index
    // across answers that come at different times.
    for (const auto& [n, h] : call->in.doc.datasets) call->names.push_back(n);
    call->resolve_all();
    return;
  }
  done(common::failure_result(ToolFailure{"NOT_FOUND", "report tool was not found", false, std::nullopt}));
}

}  // namespace vorn_mcp::modules::report
