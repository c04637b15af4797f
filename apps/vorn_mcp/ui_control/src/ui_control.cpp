/*
 * Implements the checks, the clock and the JSON conversion for the UI control values. Text checks
 * share one pass over the UTF-8 input, and UiCommand::validate sends the held alternative to a
 * visitor that reuses the single-field checks and returns the first refusal. Enums pass through
 * name tables in both directions, while records are driven by field tables that the json_io macros
 * turn into readers and writers. Readers return false on failure, and the caller must stop at that
 * point. Apart from the constant tables there is no shared state.
 */
#include <chrono>
#include <cmath>
#include <limits>

#include <json_io/record_io.hpp>
#include <unicode_text/unicode_text.hpp>
#include <vorn_mcp/ui_control.hpp>

namespace vorn_mcp::ui_control {

namespace {

// Indexed by the numeric value of UiPanelKind, so the order must match the enum exactly. The array
// size catches a missing slot only if it is raised together with the enum. These strings are also
// the JSON names clients send, so changing one changes the interface.
constexpr std::array<std::string_view, 14> kPanelKinds = {"watchlist",
                                                          "orderbook",
                                                          "kline",
                                                          "trades",
                                                          "account",
                                                          "market_table",
                                                          "quote",
                                                          "orderbook_live",
                                                          "smart_money_kline",
                                                          "smart_money_hyperdash",
                                                          "smart_money_discovery",
                                                          "smart_money_signals",
                                                          "smart_money_overview",
                                                          "smart_money_positions"};
// Same index rule for UiLayoutPreset: value 3, ChartFocus, is "chart_focus".
constexpr std::array<std::string_view, 5> kPresets = {"smart_money_research", "smart_money_monitor", "market_overview",
                                                      "chart_focus", "blank"};
// Same index rule for UiRuntimePhase. This table is used for writing only.
constexpr std::array<std::string_view, 4> kPhases = {"idle", "loading", "ready", "error"};

// Code points of `s`, or none when it is not valid UTF-8; `control` set when one is a
// control character, `space` when one is white space.
struct Scan {
  std::size_t chars = 0;
  bool control = false;
  bool space = false;
  bool valid = true;
};
// Walks the text one code point at a time, so lengths are counted in characters and not in bytes:
// "é" takes two bytes in UTF-8 but adds 1 to chars. The control and white space flags stay set
// once any character raises them. An empty string gives chars 0 and remains valid, so callers that
// need content must test the count.
Scan scan(std::string_view s) {
  Scan out;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t n = unicode_text::decode_utf8(s, i, cp);
    // Zero means nothing could be decoded. Stopping here is also what keeps the loop finite, since
    // i would not advance. The other members then describe only the part before the bad byte,
    // which is why callers test valid first.
    if (n == 0) {
      out.valid = false;
      return out;
    }
    ++out.chars;
    out.control |= unicode_text::is_control(cp);
    out.space |= unicode_text::is_white_space(cp);
    i += n;
  }
  return out;
}

}  // namespace

// The index is not checked, so the value must be one of the declared enumerators. The returned
// view points at a string literal and stays usable for the whole run.
std::string_view to_string(UiPanelKind v) noexcept { return kPanelKinds[static_cast<std::size_t>(v)]; }
std::string_view to_string(UiLayoutPreset v) noexcept { return kPresets[static_cast<std::size_t>(v)]; }
std::string_view to_string(UiRuntimePhase v) noexcept { return kPhases[static_cast<std::size_t>(v)]; }

// ---- checks ----------------------------------------------------------------------------------

Check validate_coin(std::string_view coin) {
  // Surrounding white space is ignored for the check only. The caller's string is not changed, so
  // code that needs the trimmed form has to trim it itself.
  const Scan s = scan(unicode_text::trim(coin));
  // Input that is empty or all white space trims down to 0 characters and is refused here. The
  // upper limit counts code points, so 64 non-ASCII characters still fit although they take more
  // than 64 bytes.
  if (!s.valid || s.chars < 1 || s.chars > 64) return "coin must contain between 1 and 64 characters";
  // After trimming, only white space inside the name can remain, so "AB CD" is refused while " AB
  // " passes.
  if (s.space || s.control) return "coin must not contain whitespace or control characters";
  return std::nullopt;
}

Check validate_address(std::string_view address) {
  const std::string_view a = unicode_text::trim(address);
  // 42 is the two characters of "0x" plus 40 hex digits, two for each of the 20 bytes. The size is
  // tested first so that a[0] and a[1] are read only when they exist. An uppercase "0X" prefix is
  // refused.
  bool ok = a.size() == 42 && a[0] == '0' && a[1] == 'x';
  // Having ok in the condition ends the loop at the first character that is not a hex digit, and
  // skips it altogether when the prefix or length was wrong. Both letter cases are accepted, and
  // no mixed-case checksum is verified.
  for (std::size_t i = 2; ok && i < a.size(); ++i) {
    const char c = a[i];
    ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }
  if (!ok) return "address must be a 0x-prefixed 20-byte hexadecimal address";
  return std::nullopt;
}

Check validate_interval(std::string_view interval) {
  // The comparison is exact, without trimming or case folding, so " 1h" and "1H" are both refused.
  for (auto i : kCandleIntervals)
    if (i == interval) return std::nullopt;
  // The message is built from the same table that was just searched, so the list shown to the
  // client cannot drift from what is accepted.
  std::string m = "interval must be one of ";
  for (std::size_t i = 0; i < kCandleIntervals.size(); ++i) {
    if (i) m += ", ";
    m += kCandleIntervals[i];
  }
  return m;
}

Check validate_link_group(LinkGroup group) {
  // The type is unsigned, so no lower bound is needed. Values from 4 to 98 and from 100 to 255 fit
  // the type but are refused.
  if (group <= 3 || group == 99) return std::nullopt;
  return "link_group must be 0 (none), 99 (workspace-local), or 1, 2, 3";
}

Check validate_identity_field(std::string_view field, std::string_view value, std::size_t max_chars) {
  // The value is not trimmed, unlike a coin or a title. White space is allowed and counts towards
  // the limit.
  const Scan s = scan(value);
  if (!s.valid || s.chars == 0 || s.chars > max_chars || s.control)
    return std::string(field) + " must contain 1 to " + std::to_string(max_chars) + " non-control characters";
  return std::nullopt;
}

Check UiClientIdentity::validate() const {
  // The fields are checked in turn and only the first refusal is reported, so a client with two
  // bad fields learns of the second after correcting the first.
  if (auto e = validate_identity_field("principal_id", principal_id, 128)) return e;
  return validate_identity_field("client_name", client_name, 80);
}

Check UiPanelPlacement::validate() const {
  // This has to come before the range tests. Every ordered comparison with NaN is false, so a NaN
  // would slip through all the "outside the range" conditions below.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height))
    return "panel placement values must be finite";
  // Both ends are included: -4096 and 16384 are accepted. Negative positions are allowed.
  if (x < -4096.0f || x > 16384.0f || y < -4096.0f || y > 16384.0f)
    return "panel x and y must be between -4096 and 16384";
  // The lower bound of 80 also refuses zero and negative sizes, including a placement whose size
  // was never filled in.
  if (width < 80.0f || width > 4096.0f || height < 80.0f || height > 4096.0f)
    return "panel width and height must be between 80 and 4096";
  return validate_link_group(group);
}

namespace {

// Visitor with one overload for each alternative of UiCommand. An alternative added to the variant
// without an overload here stops std::visit from compiling, so no command can go unchecked by
// accident.
struct CommandCheck {
  Check operator()(const EnsureWorkspace& c) const {
    // Leaving the title out is fine, but a title that is given must still have at least one
    // character after trimming. White space inside it is allowed, unlike in a coin.
    if (!c.title) return std::nullopt;
    const Scan s = scan(unicode_text::trim(*c.title));
    if (!s.valid || s.chars < 1 || s.chars > 64 || s.control)
      return "workspace title must contain 1 to 64 non-control characters";
    return std::nullopt;
  }
  Check operator()(const OpenPanel& c) const {
    if (auto e = validate_link_group(c.group)) return e;
    if (c.placement) {
      if (auto e = c.placement->validate()) return e;
      // The group is stored twice, in the command and in its placement. Refusing a difference,
      // such as 99 in the command and 0 in the placement, means the code that opens the panel
      // never has to choose between them.
      if (c.placement->group != c.group) return "panel placement group must match command group";
    }
    return std::nullopt;
  }
  Check operator()(const ClosePanel& c) const {
    // Equal presence means either both are set or neither is, so this one comparison refuses both
    // cases.
    if (c.panel.has_value() == c.panel_id.has_value()) return "supply exactly one of panel or panel_id";
    // An id names a single panel, so the flag makes sense only together with a kind.
    if (c.panel_id && c.all) return "all cannot be used with an exact panel_id";
    return std::nullopt;
  }
  Check operator()(const UpdatePanel& c) const {
    // A group is a change in itself, so the flag no longer matters and the group check alone
    // decides. Without a group, the flag must be true or the command would change nothing.
    if (c.group) return validate_link_group(*c.group);
    if (!c.bring_to_front) return "update_panel requires group and/or bring_to_front=true";
    return std::nullopt;
  }
  Check operator()(const ApplyLayout& c) const {
    // Without a custom list there is nothing further to check, because a preset is an enum value
    // that was already matched by name when read.
    if (!c.panels) return std::nullopt;
    if (c.panels->size() > 32) return "custom layout may contain at most 32 panels";
    // The first bad placement ends the check, and its message does not say which panel it belongs
    // to.
    for (const auto& p : *c.panels)
      if (auto e = p.placement.validate()) return e;
    return std::nullopt;
  }
  Check operator()(const OpenMarket& c) const {
    if (auto e = validate_coin(c.coin)) return e;
    if (auto e = validate_interval(c.interval)) return e;
    return validate_link_group(c.group);
  }
  Check operator()(const OpenWalletChart& c) const {
    if (auto e = validate_address(c.address)) return e;
    // The note is optional text: there is no lower limit, so an empty one passes, and it is
    // neither trimmed nor refused for containing spaces.
    const Scan s = scan(c.note);
    if (!s.valid || s.chars > 128 || s.control) return "note must contain at most 128 non-control characters";
    if (auto e = validate_coin(c.coin)) return e;
    if (auto e = validate_interval(c.interval)) return e;
    return validate_link_group(c.group);
  }
  Check operator()(const SaveLayout&) const { return std::nullopt; }
};

}  // namespace

Check UiCommand::validate() const { return std::visit(CommandCheck{}, value); }

// Splits the time into whole seconds and a remainder, then joins them in milliseconds: 12.345 s
// gives 12 and 345, hence 12 * 1000 + 345 = 12345. This is wall-clock time, so it can jump
// backwards when the system clock is set and is unsuited to measuring durations.
std::uint64_t now_ms() {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  // Must precede the casts below, since a negative count converted to an unsigned type would
  // become a huge time. It also guarantees that the remainder lies between 0 and 999.
  if (since.count() < 0) return 0;
  const auto secs = duration_cast<seconds>(since);
  const auto sub_ms = duration_cast<milliseconds>(since - secs).count();
  const auto s = static_cast<std::uint64_t>(secs.count());
  // The limit is rearranged so that the test itself cannot overflow: s * 1000 + sub_ms fits
  // exactly when s is no more than (max - sub_ms) / 1000.
  if (s > (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(sub_ms)) / 1000)
    return std::numeric_limits<std::uint64_t>::max();
  return s * 1000 + static_cast<std::uint64_t>(sub_ms);
}

// ---- writing ---------------------------------------------------------------------------------

// The state and the command results are only written: each record is its table's members in
// table order, an absent one written as null.
void write_json(json_io::Writer& w, UiPanelKind v);
// Enums are written as their table names and not as numbers. The panel kind writer is declared
// just above and defined further down, because the panel snapshot writer needs it before that
// point.
void write_json(json_io::Writer& w, UiRuntimePhase v) { w.string(to_string(v)); }

JSON_IO_DEFINE_RECORD_WRITER(UiClientIdentity, JSON_IO_WRITE_FIELD(UiClientIdentity, principal_id),
                             JSON_IO_WRITE_FIELD(UiClientIdentity, client_name))

// The user's own workspace, or one a principal owns: a union chosen by `kind`.
void write_json(json_io::Writer& w, const UiWorkspaceOwner& v) {
  // The presence of a principal alone decides the tag. The user form passes no record, so it
  // carries no identity fields.
  if (v.principal)
    json_io::write_variant(w, "kind", "principal", *v.principal);
  else
    json_io::write_variant(w, "kind", "user", nullptr, {});
}

JSON_IO_DEFINE_RECORD_WRITER(UiMarketSelection, JSON_IO_WRITE_FIELD(UiMarketSelection, group),
                             JSON_IO_WRITE_FIELD(UiMarketSelection, coin),
                             JSON_IO_WRITE_FIELD(UiMarketSelection, display_coin))

JSON_IO_DEFINE_RECORD_WRITER(UiWalletSelection, JSON_IO_WRITE_FIELD(UiWalletSelection, group),
                             JSON_IO_WRITE_FIELD(UiWalletSelection, address),
                             JSON_IO_WRITE_FIELD(UiWalletSelection, note))

JSON_IO_DEFINE_RECORD_WRITER(UiPanelRuntimeState, JSON_IO_WRITE_FIELD(UiPanelRuntimeState, phase),
                             JSON_IO_WRITE_FIELD(UiPanelRuntimeState, status),
                             JSON_IO_WRITE_FIELD(UiPanelRuntimeState, coin),
                             JSON_IO_WRITE_FIELD(UiPanelRuntimeState, interval),
                             JSON_IO_WRITE_FIELD(UiPanelRuntimeState, address),
                             JSON_IO_WRITE_FIELD(UiPanelRuntimeState, item_count))

JSON_IO_DEFINE_RECORD_WRITER(UiPanelSnapshot, JSON_IO_WRITE_FIELD(UiPanelSnapshot, panel_id),
                             JSON_IO_WRITE_FIELD(UiPanelSnapshot, kind), JSON_IO_WRITE_FIELD(UiPanelSnapshot, x),
                             JSON_IO_WRITE_FIELD(UiPanelSnapshot, y), JSON_IO_WRITE_FIELD(UiPanelSnapshot, width),
                             JSON_IO_WRITE_FIELD(UiPanelSnapshot, height), JSON_IO_WRITE_FIELD(UiPanelSnapshot, group),
                             JSON_IO_WRITE_FIELD(UiPanelSnapshot, z_index),
                             JSON_IO_WRITE_FIELD(UiPanelSnapshot, runtime))

JSON_IO_DEFINE_RECORD_WRITER(UiWorkspaceSnapshot, JSON_IO_WRITE_FIELD(UiWorkspaceSnapshot, workspace_id),
                             JSON_IO_WRITE_FIELD(UiWorkspaceSnapshot, revision),
                             JSON_IO_WRITE_FIELD(UiWorkspaceSnapshot, owner),
                             JSON_IO_WRITE_FIELD(UiWorkspaceSnapshot, title),
                             JSON_IO_WRITE_FIELD(UiWorkspaceSnapshot, panels),
                             JSON_IO_WRITE_FIELD(UiWorkspaceSnapshot, selected_markets),
                             JSON_IO_WRITE_FIELD(UiWorkspaceSnapshot, selected_wallets))

JSON_IO_DEFINE_RECORD_WRITER(UiControlState, JSON_IO_WRITE_FIELD(UiControlState, protocol_version),
                             JSON_IO_WRITE_FIELD(UiControlState, app), JSON_IO_WRITE_FIELD(UiControlState, pid),
                             JSON_IO_WRITE_FIELD(UiControlState, instance_id),
                             JSON_IO_WRITE_FIELD(UiControlState, heartbeat_at_ms),
                             JSON_IO_WRITE_FIELD(UiControlState, active_workspace_id),
                             JSON_IO_WRITE_FIELD(UiControlState, active_workspace),
                             JSON_IO_WRITE_FIELD(UiControlState, workspaces))

JSON_IO_DEFINE_RECORD_WRITER(UiPanelChange, JSON_IO_WRITE_FIELD(UiPanelChange, panel_id),
                             JSON_IO_WRITE_FIELD(UiPanelChange, before), JSON_IO_WRITE_FIELD(UiPanelChange, after))

JSON_IO_DEFINE_RECORD_WRITER(
    UiWorkspaceDiff, JSON_IO_WRITE_FIELD(UiWorkspaceDiff, workspace_id),
    JSON_IO_WRITE_FIELD(UiWorkspaceDiff, before_revision), JSON_IO_WRITE_FIELD(UiWorkspaceDiff, after_revision),
    JSON_IO_WRITE_FIELD(UiWorkspaceDiff, added_panels), JSON_IO_WRITE_FIELD(UiWorkspaceDiff, removed_panels),
    JSON_IO_WRITE_FIELD(UiWorkspaceDiff, changed_panels), JSON_IO_WRITE_FIELD(UiWorkspaceDiff, markets_before),
    JSON_IO_WRITE_FIELD(UiWorkspaceDiff, markets_after), JSON_IO_WRITE_FIELD(UiWorkspaceDiff, wallets_before),
    JSON_IO_WRITE_FIELD(UiWorkspaceDiff, wallets_after))

JSON_IO_DEFINE_RECORD_WRITER(UiCommandError, JSON_IO_WRITE_FIELD(UiCommandError, code),
                             JSON_IO_WRITE_FIELD(UiCommandError, message))

JSON_IO_DEFINE_RECORD_WRITER(UiCommandResult, JSON_IO_WRITE_FIELD(UiCommandResult, command_id),
                             JSON_IO_WRITE_FIELD(UiCommandResult, completed_at_ms),
                             JSON_IO_WRITE_FIELD(UiCommandResult, ok), JSON_IO_WRITE_FIELD(UiCommandResult, error),
                             JSON_IO_WRITE_FIELD(UiCommandResult, details),
                             JSON_IO_WRITE_FIELD(UiCommandResult, workspace),
                             JSON_IO_WRITE_FIELD(UiCommandResult, diff))

// ---- reading ---------------------------------------------------------------------------------

namespace {

// Reads an enum by name, as a plain string or as an object with one key. The position of the name
// in the table becomes the enum value: "kline" is found at index 2 and gives UiPanelKind::Kline.
// On any failure out keeps its earlier value.
template <class E, std::size_t N>
bool read_variant(json_io::Reader& r, E& out, const std::array<std::string_view, N>& names) {
  json_io::Kind k = json_io::Kind::Null;
  // Looks at the kind of the next value first, because the string and object forms need different
  // read calls.
  if (!r.peek(k)) return false;
  std::string name;
  if (k == json_io::Kind::String) {
    if (!r.read_string(name, "string or map")) return false;
  } else if (k == json_io::Kind::Object) {
    // The one-key form of a variant without data: {"kline": null}.
    if (!r.begin_object("string or map")) return false;
    std::string_view key;
    bool has = false;
    if (!r.next_key(key, has)) return false;
    // An empty object {} ends here, since it names no variant.
    if (!has) return r.fail("invalid length 0, expected map with a single key");
    // Copies the text into an owned string before the second next_key call below, which overwrites
    // key.
    name = key;
    // These variants carry no data, so any value other than null is refused.
    if (!r.read_null()) return false;
    // Asks for a second key only to make sure there is none: {"kline": null, "quote": null} is
    // refused.
    if (!r.next_key(key, has)) return false;
    if (has) return r.fail("invalid length 2, expected map with a single key");
  } else {
    return r.invalid_type("string or map");
  }
  // Both accepted forms meet here with name filled in. The match is exact, so "Kline" is not found
  // and falls through to the error.
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) {
      out = static_cast<E>(i);
      return true;
    }
  }
  // Lists the accepted names from the table in use, so each enum gets its own message from this
  // one template.
  std::string m = "unknown variant `" + name + "`, expected one of ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i) m += ", ";
    m += '`';
    m += names[i];
    m += '`';
  }
  return r.fail(std::move(m));
}

bool read_u8(json_io::Reader& r, std::uint8_t& v) {
  std::uint64_t x = 0;
  // Reads into a wide integer with 255 as the limit, so the cast below cannot wrap. Without the
  // limit, 256 would turn into 0, which is a valid link group. A value such as 4 passes here and
  // is left for validate_link_group to refuse.
  if (!r.read_uint(x, 255, "u8")) return false;
  v = static_cast<std::uint8_t>(x);
  return true;
}

bool read_f32(json_io::Reader& r, float& v) {
  double d = 0;
  // JSON numbers are read as double and then narrowed, so 0.1 becomes the nearest float. Panel
  // limits are not applied here; UiPanelPlacement::validate does that.
  if (!r.read_double(d, "f32")) return false;
  v = static_cast<float>(d);
  return true;
}

}  // namespace

// These two tie each enum to its table. Pairing an enum with the wrong table would still compile,
// as the template accepts any combination.
bool read_json(json_io::Reader& r, UiPanelKind& v) { return read_variant(r, v, kPanelKinds); }
bool read_json(json_io::Reader& r, UiLayoutPreset& v) { return read_variant(r, v, kPresets); }

// Builds a table entry that reads one member through a named function, for types that need their
// own limits or narrowing. The lambda captures nothing and gets the record as void*, so Type must
// be the record the table is for; the compiler cannot check that cast.
#define UI_FIELD(Type, member, reader, presence)                                                \
  ::json_io::Field {                                                                            \
#member, ::json_io::Presence::presence,                                                     \
        [](::json_io::Reader & r, void* p) { return reader(r, static_cast<Type*>(p)->member); } \
  }
// Adds the two target members to a record's table under top-level keys, so a client sends
// {"panel": "kline", "workspace_id": 7} without a nested "target". The record must have a member
// called target, and either key may be left out.
#define TARGET_FIELDS(Type)                                              \
  JSON_IO_FIELD_KEY(Type, target.workspace_id, "workspace_id", Default), \
      JSON_IO_FIELD_KEY(Type, target.expected_revision, "expected_revision", Default)

void write_json(json_io::Writer& w, UiPanelKind v) { w.string(to_string(v)); }

// A placement and a layout panel come in as tool arguments and go out in the same form, so
// one table reads and writes each.
#define UI_IO_FIELD(Type, member, reader) JSON_IO_IO_ENTRY(Type, member, UI_FIELD(Type, member, reader, Required))
// Every entry is Required, so a placement that lacks even its group is refused and the struct's
// zero defaults never stand in for missing JSON. The argument records further down mark their
// optional keys Default instead, which leaves the initial value in place: an OpenPanelInput
// without a group keeps 99.
JSON_IO_DEFINE_RECORD_IO(UiPanelPlacement, "UiPanelPlacement", UI_IO_FIELD(UiPanelPlacement, x, read_f32),
                         UI_IO_FIELD(UiPanelPlacement, y, read_f32), UI_IO_FIELD(UiPanelPlacement, width, read_f32),
                         UI_IO_FIELD(UiPanelPlacement, height, read_f32), UI_IO_FIELD(UiPanelPlacement, group, read_u8))

JSON_IO_DEFINE_RECORD_IO(UiLayoutPanel, "UiLayoutPanel", JSON_IO_IO_FIELD(UiLayoutPanel, panel, Required),
                         JSON_IO_IO_FIELD(UiLayoutPanel, placement, Required))

JSON_IO_DEFINE_STRICT_RECORD(OpenPanelInput, "OpenPanelInput", JSON_IO_FIELD(OpenPanelInput, panel, Required),
                             JSON_IO_FIELD(OpenPanelInput, x, Default), JSON_IO_FIELD(OpenPanelInput, y, Default),
                             JSON_IO_FIELD(OpenPanelInput, width, Default),
                             JSON_IO_FIELD(OpenPanelInput, height, Default),
                             UI_FIELD(OpenPanelInput, group, read_u8, Default), TARGET_FIELDS(OpenPanelInput))

JSON_IO_DEFINE_STRICT_RECORD(ClosePanelInput, "ClosePanelInput", JSON_IO_FIELD(ClosePanelInput, panel, Default),
                             JSON_IO_FIELD(ClosePanelInput, panel_id, Default),
                             JSON_IO_FIELD(ClosePanelInput, all, Default), TARGET_FIELDS(ClosePanelInput))

JSON_IO_DEFINE_STRICT_RECORD(ApplyLayoutInput, "ApplyLayoutInput", JSON_IO_FIELD(ApplyLayoutInput, preset, Default),
                             JSON_IO_FIELD(ApplyLayoutInput, panels, Default), TARGET_FIELDS(ApplyLayoutInput))

JSON_IO_DEFINE_STRICT_RECORD(WaitInput, "WaitInput", JSON_IO_FIELD(WaitInput, min_revision, Default),
                             JSON_IO_FIELD(WaitInput, panel_id, Default), JSON_IO_FIELD(WaitInput, panel, Default),
                             JSON_IO_FIELD(WaitInput, panel_ready, Default), JSON_IO_FIELD(WaitInput, coin, Default),
                             JSON_IO_FIELD(WaitInput, address, Default), JSON_IO_FIELD(WaitInput, timeout_ms, Default),
                             TARGET_FIELDS(WaitInput))

JSON_IO_DEFINE_RECORD(OrderBookLevelInput, "OrderBookLevelInput", JSON_IO_FIELD(OrderBookLevelInput, px, Required),
                      JSON_IO_FIELD(OrderBookLevelInput, sz, Required), JSON_IO_FIELD(OrderBookLevelInput, n, Required))

JSON_IO_DEFINE_RECORD(CandleRequestInput, "CandleRequestInput", JSON_IO_FIELD(CandleRequestInput, coin, Required),
                      JSON_IO_FIELD(CandleRequestInput, interval, Default),
                      JSON_IO_FIELD(CandleRequestInput, limit, Default))

}  // namespace vorn_mcp::ui_control
