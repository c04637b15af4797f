/*
 * Holds plain records for the tools' JSON arguments and declares the read_json overloads that fill
 * them. A record starts from its member initialisers, the reader overwrites what the request
 * supplies, and inputs.cpp turns the filled record into a command. Optional members keep "not
 * given" apart from a real value such as 0. The field_names lists repeat the keys of the read_json
 * tables and have to change along with them.
 */
#pragma once
// The argument records of the workspace UI tools, as the readers fill them.
#include <vorn_mcp/quillmarch_ui.hpp>

namespace vorn_mcp::modules::quillmarch_ui {

// Applies to custom layouts; presets are not counted.
inline constexpr std::size_t max_layout_panels = 32;

struct EmptyInput {
  // A span is used here because a C++ array cannot have zero elements.
  static constexpr std::span<const std::string_view> field_names = {};
};
struct EnsureWorkspaceInput {
  std::optional<std::string> title;
  static constexpr std::string_view field_names[] = {"title"};
};
struct OpenPanelInput {
  QuillmarchPanelKind panel = QuillmarchPanelKind::Kline;
  std::optional<float> x, y, width, height;
  // 99 is one of the two values validate_link_group accepts, so leaving the key out yields a valid
  // group.
  std::uint8_t group = 99;
  std::optional<std::uint64_t> expected_revision;
  static constexpr std::string_view field_names[] = {
      "panel", "x", "y", "width", "height", "group", "expected_revision"};
};
struct ClosePanelInput {
  // Exactly one of panel and panel_id must be set for check() to pass the command.
  std::optional<QuillmarchPanelKind> panel;
  std::optional<std::uint64_t> panel_id;
  bool all = false;
  std::optional<std::uint64_t> expected_revision;
  static constexpr std::string_view field_names[] = {"panel", "panel_id", "all", "expected_revision"};
};
struct UpdatePanelInput {
  std::uint64_t panel_id = 0;
  // Empty means no group change was asked for, which is allowed only together with bring_to_front.
  std::optional<std::uint8_t> group;
  bool bring_to_front = false;
  std::optional<std::uint64_t> expected_revision;
  static constexpr std::string_view field_names[] = {"panel_id", "group", "bring_to_front", "expected_revision"};
};
struct ApplyLayoutInput {
  std::optional<QuillmarchLayoutPreset> preset;
  std::optional<std::vector<QuillmarchUiLayoutPanel>> panels;
  std::optional<std::uint64_t> expected_revision;
  static constexpr std::string_view field_names[] = {"preset", "panels", "expected_revision"};
};
struct OpenMarketInput {
  std::string coin;
  std::string interval{default_interval()};
  bool apply_layout = true;
  std::uint8_t link_group = 99;
  std::optional<std::uint64_t> expected_revision;
  static constexpr std::string_view field_names[] = {"coin", "interval", "apply_layout", "link_group",
                                                     "expected_revision"};
};
struct OpenWalletChartInput {
  std::string address;
  std::string note;
  std::string coin;
  std::string interval{default_interval()};
  bool apply_layout = true;
  std::uint8_t link_group = 99;
  std::optional<std::uint64_t> expected_revision;
  static constexpr std::string_view field_names[] = {
      "address", "note", "coin", "interval", "apply_layout", "link_group", "expected_revision"};
};
struct OpenAccountDashboardInput {
  bool apply_layout = true;
  std::optional<std::uint64_t> expected_revision;
  static constexpr std::string_view field_names[] = {"apply_layout", "expected_revision"};
};
struct RevisionInput {
  std::optional<std::uint64_t> expected_revision;
  static constexpr std::string_view field_names[] = {"expected_revision"};
};

// The overloads differ by record type alone, which is how parse<T> picks the right one. After
// false, v may be partly filled and should be discarded.
bool read_json(json_io::Reader& r, EmptyInput& v);
bool read_json(json_io::Reader& r, EnsureWorkspaceInput& v);
bool read_json(json_io::Reader& r, OpenPanelInput& v);
bool read_json(json_io::Reader& r, ClosePanelInput& v);
bool read_json(json_io::Reader& r, UpdatePanelInput& v);
bool read_json(json_io::Reader& r, ApplyLayoutInput& v);
bool read_json(json_io::Reader& r, OpenMarketInput& v);
bool read_json(json_io::Reader& r, OpenWalletChartInput& v);
bool read_json(json_io::Reader& r, OpenAccountDashboardInput& v);
bool read_json(json_io::Reader& r, RevisionInput& v);
bool read_json(json_io::Reader& r, WaitInput& v);

[[nodiscard]] std::expected<EmptyInput, QuillmarchUiProviderError> parse_empty_input(
    const json_io::JsonValue* arguments);
[[nodiscard]] std::expected<WaitInput, QuillmarchUiProviderError> parse_wait_record(
    const json_io::JsonValue* arguments);

}  // namespace vorn_mcp::modules::quillmarch_ui
