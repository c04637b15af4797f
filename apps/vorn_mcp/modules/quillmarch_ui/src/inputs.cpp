// Argument records of the workspace UI tools and the commands built from them.
#include "inputs.hpp"

#include <array>

#include <unicode_text/unicode_text.hpp>
#include <vorn_mcp/quillmarch.hpp>
#include <vorn_mcp/quillmarch_ui.hpp>

namespace vorn_mcp::modules::quillmarch_ui {

namespace {

using json_io::Presence;
using json_io::Reader;

// The bound 255 is handed to the reader so that the narrowing cast below cannot lose bits.
bool read_u8(Reader& r, std::uint8_t& v) {
  std::uint64_t n = 0;
  if (!r.read_uint(n, 255, "u8")) return false;
  v = static_cast<std::uint8_t>(n);
  return true;
}
// Peeks first, because a JSON null has to be consumed with read_null and leaves v empty, while any
// other kind goes through read_u8.
bool read_opt_u8(Reader& r, std::optional<std::uint8_t>& v) {
  json_io::Kind k{};
  if (!r.peek(k)) return false;
  if (k == json_io::Kind::Null) {
    v.reset();
    return r.read_null();
  }
  std::uint8_t g = 0;
  if (!read_u8(r, g)) return false;
  v = g;
  return true;
}
// An explicit null ends up like an omitted key, so build() counts it as not supplied. Numbers are
// narrowed from double to float, so digits beyond float precision are lost; no range is checked
// here.
bool read_opt_coordinate(Reader& r, std::optional<float>& v) {
  json_io::Kind k{};
  if (!r.peek(k)) return false;
  if (k == json_io::Kind::Null) {
    v.reset();
    return r.read_null();
  }
  double d = 0;
  if (!r.read_double(d, "f32")) return false;
  v = static_cast<float>(d);
  return true;
}

// The member name is also the JSON key, so renaming a member renames the argument. The lambda
// captures nothing and gets the record as void*, which means T must be the very type whose address
// read_strict passes on.
#define UI_FIELD(T, member, presence)                                                          \
  json_io::Field {                                                                             \
#member, Presence::presence,                                                               \
        [](Reader & r, void* p) { return json_io::read_field(r, static_cast<T*>(p)->member); } \
  }
// For members that need their own reading function, such as a byte or a nullable value; fn
// replaces json_io::read_field.
#define UI_FIELD_FN(T, member, presence, fn)                                                           \
  json_io::Field {                                                                                     \
#member, Presence::presence, [](Reader & r, void* p) { return fn(r, static_cast<T*>(p)->member); } \
  }

template <class T, std::size_t N>
bool read_strict(Reader& r, T& v, std::string_view name, const std::array<json_io::Field, N>& fields) {
  const json_io::Record desc{name, fields, true};
  return json_io::read_record(r, &v, desc);
}

// At most `max` characters (at least `min`), none a control character.
bool plain_text(std::string_view s, std::size_t min, std::size_t max) {
  // Length is counted in decoded characters, not bytes: 64 two-byte characters are 128 bytes and
  // still pass a maximum of 64, and the 65th ends the loop at once. An empty string passes exactly
  // when min is 0.
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = 0;
    const std::size_t len = unicode_text::decode_utf8(s, i, c);
    // A decoded length of 0 must end the loop, since i would no longer advance.
    if (len == 0 || unicode_text::is_control(c) || ++n > max) return false;
    i += len;
  }
  return n >= min;
}

// Shared path from arguments to record. T is default-constructed inside the result and filled in
// place, so the initialisers in inputs.hpp stand for what the reader does not write. T needs a
// read_json overload and a field_names list.
template <class T>
std::expected<T, QuillmarchUiProviderError> parse(const json_io::JsonValue* arguments) {
  std::expected<T, QuillmarchUiProviderError> out{std::in_place};
  auto r = quillmarch::detail::parse_into(
      arguments, [](Reader& reader, void* p) { return read_json(reader, *static_cast<T*>(p)); }, &*out, T::field_names);
  if (!r) return std::unexpected(QuillmarchUiProviderError::invalid_argument(std::move(r.error().message)));
  return out;
}

// Makes an owned copy, since the commands outlive the input record that the trimmed view points
// into.
std::string trimmed(std::string_view s) { return std::string(unicode_text::trim(s)); }

}  // namespace

// ---- readers ---------------------------------------------------------------------------------------------

bool read_json(Reader& r, EmptyInput& v) {
  // Bypasses read_strict because there is no field table to deduce N from.
  static constexpr json_io::Record desc{"EmptyInput", {}, true};
  return json_io::read_record(r, &v, desc);
}
bool read_json(Reader& r, EnsureWorkspaceInput& v) {
  static constexpr std::array fields{UI_FIELD(EnsureWorkspaceInput, title, Optional)};
  return read_strict(r, v, "EnsureWorkspaceInput", fields);
}
// The four coordinates are optional one by one here; the rule that they come together is enforced
// in build(), where a partial set can still be seen.
bool read_json(Reader& r, OpenPanelInput& v) {
  using T = OpenPanelInput;
  static constexpr std::array fields{
      UI_FIELD(T, panel, Required),
      UI_FIELD_FN(T, x, Optional, read_opt_coordinate),
      UI_FIELD_FN(T, y, Optional, read_opt_coordinate),
      UI_FIELD_FN(T, width, Optional, read_opt_coordinate),
      UI_FIELD_FN(T, height, Optional, read_opt_coordinate),
      UI_FIELD_FN(T, group, Default, read_u8),
      UI_FIELD(T, expected_revision, Optional),
  };
  return read_strict(r, v, "OpenPanelInput", fields);
}
bool read_json(Reader& r, ClosePanelInput& v) {
  using T = ClosePanelInput;
  static constexpr std::array fields{UI_FIELD(T, panel, Optional), UI_FIELD(T, panel_id, Optional),
                                     UI_FIELD(T, all, Default), UI_FIELD(T, expected_revision, Optional)};
  return read_strict(r, v, "ClosePanelInput", fields);
}
bool read_json(Reader& r, UpdatePanelInput& v) {
  using T = UpdatePanelInput;
  // "group" is required by the schema, yet a missing one reads like null.
  static constexpr std::array fields{UI_FIELD(T, panel_id, Required), UI_FIELD_FN(T, group, Optional, read_opt_u8),
                                     UI_FIELD(T, bring_to_front, Default), UI_FIELD(T, expected_revision, Optional)};
  return read_strict(r, v, "UpdatePanelInput", fields);
}
bool read_json(Reader& r, ApplyLayoutInput& v) {
  using T = ApplyLayoutInput;
  static constexpr std::array fields{UI_FIELD(T, preset, Optional), UI_FIELD(T, panels, Optional),
                                     UI_FIELD(T, expected_revision, Optional)};
  return read_strict(r, v, "ApplyLayoutInput", fields);
}
// link_group uses read_u8, which has no null branch, so unlike group in UpdatePanelInput it cannot
// be cleared to "no value".
bool read_json(Reader& r, OpenMarketInput& v) {
  using T = OpenMarketInput;
  static constexpr std::array fields{UI_FIELD(T, coin, Required), UI_FIELD(T, interval, Default),
                                     UI_FIELD(T, apply_layout, Default), UI_FIELD_FN(T, link_group, Default, read_u8),
                                     UI_FIELD(T, expected_revision, Optional)};
  return read_strict(r, v, "OpenMarketInput", fields);
}
bool read_json(Reader& r, OpenWalletChartInput& v) {
  using T = OpenWalletChartInput;
  static constexpr std::array fields{UI_FIELD(T, address, Required),
                                     UI_FIELD(T, note, Default),
                                     UI_FIELD(T, coin, Required),
                                     UI_FIELD(T, interval, Default),
                                     UI_FIELD(T, apply_layout, Default),
                                     UI_FIELD_FN(T, link_group, Default, read_u8),
                                     UI_FIELD(T, expected_revision, Optional)};
  return read_strict(r, v, "OpenWalletChartInput", fields);
}
bool read_json(Reader& r, OpenAccountDashboardInput& v) {
  using T = OpenAccountDashboardInput;
  static constexpr std::array fields{UI_FIELD(T, apply_layout, Default), UI_FIELD(T, expected_revision, Optional)};
  return read_strict(r, v, "OpenAccountDashboardInput", fields);
}
bool read_json(Reader& r, RevisionInput& v) {
  static constexpr std::array fields{UI_FIELD(RevisionInput, expected_revision, Optional)};
  return read_strict(r, v, "RevisionInput", fields);
}
bool read_json(Reader& r, WaitInput& v) {
  using T = WaitInput;
  static constexpr std::array fields{UI_FIELD(T, min_revision, Optional), UI_FIELD(T, panel_id, Optional),
                                     UI_FIELD(T, panel, Optional),        UI_FIELD(T, panel_ready, Default),
                                     UI_FIELD(T, coin, Optional),         UI_FIELD(T, address, Optional),
                                     UI_FIELD(T, timeout_ms, Default)};
  return read_strict(r, v, "WaitInput", fields);
}

// Works like parse<T>, but with a local key list instead of T::field_names. A key added to the
// table in read_json for WaitInput has to be added here too.
std::expected<WaitInput, QuillmarchUiProviderError> parse_wait_record(const json_io::JsonValue* arguments) {
  static constexpr std::string_view field_names[] = {"min_revision", "panel_id", "panel",     "panel_ready",
                                                     "coin",         "address",  "timeout_ms"};
  std::expected<WaitInput, QuillmarchUiProviderError> out{std::in_place};
  auto r = quillmarch::detail::parse_into(
      arguments, [](Reader& reader, void* p) { return read_json(reader, *static_cast<WaitInput*>(p)); }, &*out,
      field_names);
  if (!r) return std::unexpected(QuillmarchUiProviderError::invalid_argument(std::move(r.error().message)));
  return out;
}

// ---- validators ----------------------------------------------------------------------------------------

std::optional<std::string> validate_coin(std::string_view coin) {
  // Trims as build() does, so a coin gets the same verdict with or without surrounding blanks.
  return quillmarch::validate_coin(unicode_text::trim(coin));
}

// After trimming, the length must be 42: the two characters 0x and 40 hex digits, two for each of
// the 20 bytes. The size test comes first in the && chain, so a[0] and a[1] are not touched on a
// short string.
std::optional<std::string> validate_address(std::string_view address) {
  const std::string_view a = unicode_text::trim(address);
  bool ok = a.size() == 42 && a[0] == '0' && a[1] == 'x';
  for (std::size_t i = 2; ok && i < a.size(); ++i) {
    const char c = a[i];
    ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }
  if (!ok) return std::string("address must be a 0x-prefixed 20-byte hexadecimal address");
  return std::nullopt;
}

// The match is exact: nothing is trimmed, and case counts because "1m" and "1M" are separate
// entries that folding would merge.
std::optional<std::string> validate_interval(std::string_view interval) {
  static constexpr std::array<std::string_view, 14> intervals{"1m", "3m", "5m",  "15m", "30m", "1h", "2h",
                                                              "4h", "8h", "12h", "1d",  "3d",  "1w", "1M"};
  for (const auto i : intervals)
    if (i == interval) return std::nullopt;
  return std::string("interval must be a supported Hyperliquid candle interval");
}

// 99 is also the default in the records, so a request that leaves the group out passes.
std::optional<std::string> validate_link_group(std::uint8_t group) {
  if (group == 0 || group == 99) return std::nullopt;
  return std::string("link group must be 0 or 99 for a private workspace");
}

// ---- commands -----------------------------------------------------------------------------------------

namespace {

// build() has trimmed the title, so one made of blanks arrives empty and fails the minimum of 1; a
// missing title passes.
std::optional<std::string> check(const command::EnsureWorkspace& c) {
  if (c.title && !plain_text(*c.title, 1, 64))
    return std::string("workspace title must contain 1 to 64 non-control characters");
  return std::nullopt;
}
// build() copies one group into both places, so the mismatch test matters for commands put
// together in another way.
std::optional<std::string> check(const command::OpenPanel& c) {
  if (auto m = validate_link_group(c.group)) return m;
  if (c.placement) {
    if (auto m = c.placement->validate()) return m;
    if (c.placement->group != c.group) return std::string("panel placement group must match command group");
  }
  return std::nullopt;
}
// Presence is tested rather than value, so panel_id 0 is a real id. An id alone passes unless all
// is set, a kind alone passes with all either way, and both or neither fall through to the last
// message.
std::optional<std::string> check(const command::ClosePanel& c) {
  if (c.panel_id && !c.panel) {
    if (c.all) return std::string("all cannot be used with an exact panel_id");
    return std::nullopt;
  }
  if (c.panel && !c.panel_id) return std::nullopt;
  return std::string("supply exactly one of panel or panel_id");
}
// With a group, bring_to_front may be either value. Without one, bring_to_front=false would leave
// nothing to update, so it is refused.
std::optional<std::string> check(const command::UpdatePanel& c) {
  if (c.group) return validate_link_group(*c.group);
  if (!c.bring_to_front) return std::string("update_panel requires group and/or bring_to_front=true");
  return std::nullopt;
}
// A preset has no panels to look at and passes. The first bad placement supplies the message. The
// count message spells out 32, so it has to change with max_layout_panels.
std::optional<std::string> check(const command::ApplyLayout& c) {
  const auto* panels = std::get_if<QuillmarchUiLayoutSpec::Panels>(&c.layout.value);
  if (panels == nullptr) return std::nullopt;
  if (panels->panels.size() > max_layout_panels) return std::string("custom layout may contain at most 32 panels");
  for (const auto& p : panels->panels)
    if (auto m = p.placement.validate()) return m;
  return std::nullopt;
}
std::optional<std::string> check(const command::OpenMarket& c) {
  if (auto m = validate_coin(c.coin)) return m;
  if (auto m = validate_interval(c.interval)) return m;
  return validate_link_group(c.link_group);
}
// The first failure is the one reported. The note may be empty, as its minimum is 0.
std::optional<std::string> check(const command::OpenWalletChart& c) {
  if (auto m = validate_address(c.address)) return m;
  if (!plain_text(c.note, 0, 128)) return std::string("note must contain at most 128 non-control characters");
  if (auto m = validate_coin(c.coin)) return m;
  if (auto m = validate_interval(c.interval)) return m;
  return validate_link_group(c.link_group);
}
// These two have nothing to check, but std::visit needs an overload for each command type, so a
// new command without one does not compile.
std::optional<std::string> check(const command::OpenAccountDashboard&) { return std::nullopt; }
std::optional<std::string> check(const command::SaveLayout&) { return std::nullopt; }

using Built = std::expected<CommandRequest, QuillmarchUiProviderError>;

Built invalid(std::string m) { return std::unexpected(QuillmarchUiProviderError::invalid_argument(std::move(m))); }

// Reads the record for the named tool and shapes it into a command. Rules the finished command
// could no longer express, such as a partial set of coordinates, are enforced here; the others
// wait for check(). The wait and state tools have no branch, as call_as handles them before coming
// here.
Built build(std::string_view tool, const json_io::JsonValue* a) {
  if (tool == "quillmarch_ui_ensure_workspace") {
    auto in = parse<EnsureWorkspaceInput>(a);
    if (!in) return std::unexpected(in.error());
    command::EnsureWorkspace c;
    if (in->title) c.title = trimmed(*in->title);
    return CommandRequest{std::nullopt, std::move(c)};
  }
  if (tool == "quillmarch_ui_open_panel") {
    auto in = parse<OpenPanelInput>(a);
    if (!in) return std::unexpected(in.error());
    // x and y alone give 2 and are refused; 0 leaves the placement empty and 4 fills it.
    const int given =
        int(in->x.has_value()) + int(in->y.has_value()) + int(in->width.has_value()) + int(in->height.has_value());
    if (given != 0 && given != 4)
      return invalid("x, y, width, and height must either all be supplied or all be omitted");
    command::OpenPanel c{in->panel, std::nullopt, in->group};
    if (given == 4) c.placement = QuillmarchUiPanelPlacement{*in->x, *in->y, *in->width, *in->height, in->group};
    return CommandRequest{in->expected_revision, std::move(c)};
  }
  if (tool == "quillmarch_ui_close_panel") {
    auto in = parse<ClosePanelInput>(a);
    if (!in) return std::unexpected(in.error());
    return CommandRequest{in->expected_revision, command::ClosePanel{in->panel, in->panel_id, in->all}};
  }
  if (tool == "quillmarch_ui_update_panel") {
    auto in = parse<UpdatePanelInput>(a);
    if (!in) return std::unexpected(in.error());
    return CommandRequest{in->expected_revision, command::UpdatePanel{in->panel_id, in->group, in->bring_to_front}};
  }
  if (tool == "quillmarch_ui_apply_layout") {
    auto in = parse<ApplyLayoutInput>(a);
    if (!in) return std::unexpected(in.error());
    // Equal has_value() results mean both or neither was given. Past this line exactly one is set,
    // so the else branch may dereference panels.
    if (in->preset.has_value() == in->panels.has_value()) return invalid("supply exactly one of preset or panels");
    command::ApplyLayout c;
    if (in->preset)
      c.layout.value = QuillmarchUiLayoutSpec::Preset{*in->preset};
    else
      c.layout.value = QuillmarchUiLayoutSpec::Panels{std::move(*in->panels)};
    return CommandRequest{in->expected_revision, std::move(c)};
  }
  if (tool == "quillmarch_ui_open_market") {
    auto in = parse<OpenMarketInput>(a);
    if (!in) return std::unexpected(in.error());
    // The coin is trimmed but the interval is passed as written, so " 1h" fails in
    // validate_interval.
    return CommandRequest{in->expected_revision, command::OpenMarket{trimmed(in->coin), std::move(in->interval),
                                                                     in->apply_layout, in->link_group}};
  }
  if (tool == "quillmarch_ui_open_wallet_chart") {
    auto in = parse<OpenWalletChartInput>(a);
    if (!in) return std::unexpected(in.error());
    // The address is lower-cased before check() sees it, so a 0X prefix becomes 0x here, although
    // validate_address itself accepts just the small x.
    return CommandRequest{
        in->expected_revision,
        command::OpenWalletChart{unicode_text::ascii_lower(unicode_text::trim(in->address)), trimmed(in->note),
                                 trimmed(in->coin), std::move(in->interval), in->apply_layout, in->link_group}};
  }
  if (tool == "quillmarch_ui_open_account_dashboard") {
    auto in = parse<OpenAccountDashboardInput>(a);
    if (!in) return std::unexpected(in.error());
    return CommandRequest{in->expected_revision, command::OpenAccountDashboard{in->apply_layout}};
  }
  if (tool == "quillmarch_ui_save_layout") {
    auto in = parse<RevisionInput>(a);
    if (!in) return std::unexpected(in.error());
    // The revision travels in the request, so the command itself carries no data.
    return CommandRequest{in->expected_revision, command::SaveLayout{}};
  }
  return invalid("unknown Quillmarch UI tool");
}

}  // namespace

// Gives module.cpp access to parse, which is local to this file.
std::expected<EmptyInput, QuillmarchUiProviderError> parse_empty_input(const json_io::JsonValue* arguments) {
  return parse<EmptyInput>(arguments);
}

// Checks run on the built command, after trimming and lower-casing, so the checked values are the
// ones returned. Errors from build() come first: open_panel with x alone and group 5 reports the
// coordinates, not the group.
std::expected<CommandRequest, QuillmarchUiProviderError> command_from_input(std::string_view tool,
                                                                            const json_io::JsonValue* arguments) {
  auto built = build(tool, arguments);
  if (!built) return built;
  auto message = std::visit([](const auto& c) { return check(c); }, built->command);
  if (message) return invalid(std::move(*message));
  return built;
}

}  // namespace vorn_mcp::modules::quillmarch_ui
