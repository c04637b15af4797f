#pragma once
// The report tools: "quillmarch_describe_dataset" profiles a dataset without handing out a
// row, "quillmarch_render_report" resolves a document's datasets through the host, drops the
// charts that fail their checks, fills the key figures, renders one self-contained page, writes
// it into the host's report folder and has the host open it. Everything that touches the
// application goes through `ReportProvider`; the module itself holds no data source.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>

#include <json_io/value.hpp>
#include <mcp/cancel.hpp>
#include <vorn_mcp/common.hpp>
#include <vorn_mcp/provider.hpp>
#include <vorn_mcp/report_doc.hpp>

namespace vorn_mcp::modules::report {

// The rows the host built for one handle: JSON objects, keys in the host's order.
using Rows = boost::json::array;
// Resolved datasets by the document's dataset name, in byte order.
using Datasets = std::map<std::string, Rows, std::less<>>;

// Where the host opened a report.
enum class ReportOpenedIn : std::uint8_t { InApp, Browser };
std::string_view to_string(ReportOpenedIn where) noexcept;  // "in_app", "browser"

// A key figure computed by the host: its value text and its tone.
struct MetricValue {
  std::string value;
  std::string tone;
  bool operator==(const MetricValue&) const = default;
};

using ResolveDone = std::move_only_function<void(std::expected<Rows, common::ToolFailure>)>;
using OpenDone = std::move_only_function<void(std::expected<ReportOpenedIn, common::ToolFailure>)>;

// The application's side of the report tools. `resolve` and `open_report` answer exactly once,
// on any thread, possibly before they return; `metric` and `report_dir` answer at once.
class ReportProvider {
 public:
  virtual ~ReportProvider() = default;
  virtual void resolve(doc::DatasetHandle handle, mcp::CancellationToken token, ResolveDone done) = 0;
  virtual std::optional<MetricValue> metric(std::string_view metric, const Datasets& datasets) const = 0;
  // The folder reports are written to (it need not exist yet), or why there is none to use.
  [[nodiscard]] virtual std::expected<std::filesystem::path, std::string> report_dir() const = 0;
  virtual void open_report(std::filesystem::path path, OpenDone done) = 0;
};

// The stamp of the next report: the wall clock in milliseconds, or one more than the last stamp
// handed out when the clock is not ahead of it, so stamps strictly increase within a process.
std::int64_t next_report_stamp();
// The same step over a given clock reading and stamp cell (the process-wide one above).
std::int64_t next_report_stamp(std::int64_t clock_ms, std::int64_t& last);

class ReportModule final : public provider::ToolProvider {
 public:
  explicit ReportModule(std::shared_ptr<ReportProvider> host);
  static std::shared_ptr<const ReportModule> make(std::shared_ptr<ReportProvider> host) {
    return std::make_shared<const ReportModule>(std::move(host));
  }

  std::span<const provider::RegisteredTool> tools() const override { return tools_; }
  void call(std::string_view name, std::optional<json_io::JsonValue> arguments, provider::ToolCallContext context,
            provider::ToolDone done) const override;
  // The dispatch once the principal is released: only the cancellation is used.
  void call_with(std::string_view name, const json_io::JsonValue* arguments, mcp::CancellationToken token,
                 provider::ToolDone done) const;

 private:
  std::vector<provider::RegisteredTool> tools_;
  std::shared_ptr<ReportProvider> host_;
};

// ---- rendering -----------------------------------------------------------------------------

struct RenderError {
  enum class Kind : std::uint8_t { MissingSlot, Serialization };
  Kind kind = Kind::MissingSlot;
  std::string detail;  // the slot's marker, or the writer's error
  // "报告模板缺少占位符 {marker}" or "报告序列化失败: {error}".
  std::string message() const;
};

// Gives the value axes of line, area, scatter, regression and candlestick charts a domain
// fitted to the data (a price far from zero is not pressed against a zero baseline); one
// record per injected domain, "btc.close → [59600.0000, 65400.0000]".
std::vector<std::string> auto_domain(doc::ReportDoc& doc, const Datasets& datasets);

// The page text: the template with its title, the two libraries and the payload of the
// document and the datasets its charts and tables name.
[[nodiscard]] std::expected<std::string, RenderError> render(const doc::ReportDoc& doc, const Datasets& datasets);
// The same over another template (tests check the missing-slot path with it).
[[nodiscard]] std::expected<std::string, RenderError> render_with(std::string_view page_template,
                                                                  const doc::ReportDoc& doc, const Datasets& datasets);

// The compiled-in page resources.
std::string_view page_template();
std::string_view echarts_library();
std::string_view quarnel_library();

// The payload text: {"doc":…,"datasets":…}, compact, with "<", U+2028 and U+2029 escaped.
[[nodiscard]] std::expected<std::string, RenderError> page_payload(const doc::ReportDoc& doc, const Datasets& datasets);

}  // namespace vorn_mcp::modules::report
