// The workspace UI records: enumerations, the placement check, readers of the few records
// that come in from outside, and writers of the rest.
#include <array>
#include <cmath>
#include <limits>

#include <boost/json/array.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <json_io/record_io.hpp>
#include <json_io/write.hpp>
#include <vorn_mcp/quillmarch_ui.hpp>

namespace vorn_mcp::modules::quillmarch_ui {

namespace bj = boost::json;

namespace {

// Position is meaning here: to_json_text indexes this table with the enumerator's number and
// read_unit casts a found position back to the enumerator, so watchlist must be value 0, kline
// value 1 and so on to news at 30. Inserting a name in the middle without the same change in the
// enumeration shifts the names after it. The panel_kind schema in schemas.cpp repeats these 31
// names and has to follow.
constexpr std::array<json_io::UnitName, panel_kind_count> kind_names{{
    {"watchlist"},
    {"kline"},
    {"positions"},
    {"trades"},
    {"account"},
    {"market_table"},
    {"quote"},
    {"orderbook_live"},
    {"trade"},
    {"audit_log"},
    {"fills"},
    {"footprint"},
    {"alerts"},
    {"dom_heatmap"},
    {"liquidations"},
    {"renko"},
    {"non_time"},
    {"position_watch"},
    {"terminal"},
    {"script"},
    {"ai_copilot"},
    {"markdown"},
    {"dom_ladder"},
    {"funding_radar"},
    {"smart_money_kline"},
    {"smart_money_hyperdash"},
    {"smart_money_discovery"},
    {"smart_money_signals"},
    {"smart_money_overview"},
    {"smart_money_positions"},
    {"news"},
}};

// Ordered like the preset enumeration, from market_overview at 0 to blank at 6, under the same
// position rule as the kinds. The layout_preset schema lists the same seven texts.
constexpr std::array<json_io::UnitName, 7> preset_names{{{"market_overview"},
                                                         {"positions_overview"},
                                                         {"chart_focus"},
                                                         {"order_flow"},
                                                         {"smart_money_research"},
                                                         {"smart_money_monitor"},
                                                         {"blank"}}};

// Plain views rather than UnitName entries, because phases are only written here; read_unit is
// used for kinds and presets.
constexpr std::array<std::string_view, 4> phase_names{"idle", "loading", "ready", "error"};

// The single-key object form carries null and nothing else.
bool unit_payload_ok(json_io::Reader& r) {
  const bj::value* cur = r.current();
  // Shapes that are not a single-key object pass untouched: a plain string, an empty object or one
  // with two members is left for read_unit_variant to judge.
  if (cur == nullptr || !cur->is_object() || cur->as_object().size() != 1) return true;
  // Taking the first member without a check relies on the size test above, which leaves exactly
  // one.
  const bj::value& payload = cur->as_object().begin()->value();
  if (payload.is_null()) return true;
  // For {"kline": {}} the message says map, and for {"kline": 5} it says value. The result of fail
  // is handed straight back, so recording the error and stopping the read are one step.
  return r.fail(std::string("invalid type: ") + (payload.is_object() ? "map" : "value") + ", expected unit variant");
}

// Reads an enumerator by finding the position of its name in the table: "kline" in kind_names
// gives i = 1, and 1 is cast to the enumerator. The target is assigned last, so a failed read
// leaves it as it was.
template <class E, std::size_t N>
bool read_unit(json_io::Reader& r, const std::array<json_io::UnitName, N>& names, E& v) {
  // Runs before the name lookup, so a wrong payload is reported with the unit variant message from
  // the check.
  if (!unit_payload_ok(r)) return false;
  std::size_t i = 0;
  if (!json_io::read_unit_variant(r, names, i)) return false;
  v = static_cast<E>(i);
  return true;
}

// The number is read into 64 bits with 255 as the limit, and narrowed only after that read has
// succeeded. The narrowing therefore loses nothing, and the target keeps its old value on failure.
bool record_read_u8(json_io::Reader& r, std::uint8_t& v) {
  std::uint64_t n = 0;
  if (!r.read_uint(n, 255, "u8")) return false;
  v = static_cast<std::uint8_t>(n);
  return true;
}

// Any JSON number, kept as the nearest 32-bit float; beyond the float range it becomes an
// infinity, which the placement check then refuses.
bool read_coordinate(json_io::Reader& r, float& v) {
  double d = 0;
  if (!r.read_double(d, "f32")) return false;
  // The stored value can differ slightly from the text: 0.1 is kept as about 0.10000000149, and
  // this rounded value is what the placement check sees.
  v = static_cast<float>(d);
  return true;
}

// Every value of one result lives in one monotonic arena: a 32-panel state is some 500
// members, and taking each from the heap (and giving each back) cost as much as writing the
// text. The arena goes when the last value using it does.
bj::storage_ptr result_storage() { return bj::make_shared_resource<bj::monotonic_resource>(16 * 1024); }

// The result keeps its arena: nothing else allocates from it.
json_io::JsonValue adopt(bj::value v) { return json_io::JsonValue(std::move(v), json_io::JsonValue::AdoptStorage{}); }

// The characters are copied into storage sp, so the source text need not outlive the value.
// Pointer and size are passed on because the two string_view types need not be the same type.
bj::value sv(std::string_view s, const bj::storage_ptr& sp) {
  return bj::value(bj::string_view(s.data(), s.size()), sp);
}
// An absent text becomes an explicit null instead of a missing member, while a text that is
// present but empty stays an empty string. Members that are left out altogether are handled by
// their callers.
bj::value text_or_null(const std::optional<std::string>& v, const bj::storage_ptr& sp) {
  return v ? bj::value(bj::string_view(*v), sp) : bj::value(nullptr, sp);
}
// Widening a float to double is exact, so the tree carries the float's true value: 0.1f appears as
// 0.10000000149011612. A number needs no memory, which is why no storage is passed.
bj::value coordinate(float f) { return bj::value(static_cast<double>(f)); }

// Builds the runtime object in the caller's arena. Absent coin, interval and item_count are
// written as null, but address is left out when absent or empty; the text writer further down
// makes the same distinction through address_given.
bj::value runtime_value(const QuillmarchUiPanelRuntimeState& s, const bj::storage_ptr& sp) {
  bj::object o(sp);
  // Reserving the full member count avoids regrowth. In a monotonic arena an outgrown block is not
  // reused, so each regrowth would hold its memory until the whole result goes.
  o.reserve(6);
  o.emplace("phase", sv(to_json_text(s.phase), sp));
  o.emplace("status", bj::string_view(s.status));
  o.emplace("coin", text_or_null(s.coin, sp));
  o.emplace("interval", text_or_null(s.interval, sp));
  if (s.address && !s.address->empty()) o.emplace("address", bj::string_view(*s.address));
  // Written as two calls because the number and the null have different types and could not share
  // one conditional expression.
  if (s.item_count)
    o.emplace("item_count", *s.item_count);
  else
    o.emplace("item_count", nullptr);
  return bj::value(std::move(o));
}

// Order and duplicates are kept as given, and an empty list yields an empty array, not null.
bj::array kinds_value(const std::vector<QuillmarchPanelKind>& kinds, const bj::storage_ptr& sp) {
  bj::array a(sp);
  a.reserve(kinds.size());
  for (const auto k : kinds) a.emplace_back(sv(to_json_text(k), sp));
  return a;
}

bj::value placement_value(const QuillmarchUiPanelPlacement& p, const bj::storage_ptr& sp) {
  bj::object o(sp);
  o.reserve(5);
  o.emplace("x", coordinate(p.x));
  o.emplace("y", coordinate(p.y));
  o.emplace("width", coordinate(p.width));
  o.emplace("height", coordinate(p.height));
  // The group is held as a byte; widening it stores it as an unsigned 64-bit number.
  o.emplace("group", static_cast<std::uint64_t>(p.group));
  return bj::value(std::move(o));
}

// Shared by the state, command and wait results as well as by the bare snapshot. sp has to be the
// arena of the enclosing result: Boost.JSON moves a value cheaply between containers of the same
// storage but copies it when the storages differ.
bj::value snapshot_value(const QuillmarchUiWorkspaceSnapshot& w, const bj::storage_ptr& sp) {
  bj::array panels(sp);
  panels.reserve(w.panels.size());
  for (const auto& p : w.panels) {
    bj::object o(sp);
    o.reserve(9);
    // Boost.JSON objects keep insertion order, so these calls fix the member order of the output.
    // It is the same order as in the QuillmarchUiPanelSnapshot writer table below; change both
    // together.
    o.emplace("panel_id", p.panel_id);
    o.emplace("kind", sv(to_json_text(p.kind), sp));
    o.emplace("x", coordinate(p.x));
    o.emplace("y", coordinate(p.y));
    o.emplace("width", coordinate(p.width));
    o.emplace("height", coordinate(p.height));
    o.emplace("group", static_cast<std::uint64_t>(p.group));
    o.emplace("z_index", p.z_index);
    // A panel without runtime data still has the member, with null as its value.
    o.emplace("runtime", p.runtime ? runtime_value(*p.runtime, sp) : bj::value(nullptr, sp));
    panels.emplace_back(std::move(o));
  }
  bj::array markets(sp);
  markets.reserve(w.selected_markets.size());
  for (const auto& m : w.selected_markets) {
    bj::object o(sp);
    o.reserve(3);
    o.emplace("group", static_cast<std::uint64_t>(m.group));
    o.emplace("coin", bj::string_view(m.coin));
    o.emplace("interval", text_or_null(m.interval, sp));
    markets.emplace_back(std::move(o));
  }
  bj::object o(sp);
  // Six covers the case with wallets; without them one slot stays unused.
  o.reserve(6);
  o.emplace("workspace_id", w.workspace_id);
  o.emplace("revision", w.revision);
  o.emplace("title", bj::string_view(w.title));
  o.emplace("panels", std::move(panels));
  o.emplace("selected_markets", std::move(markets));
  // Only the wallet list disappears when empty; panels and selected_markets are then written as
  // empty arrays. The workspace_snapshot schema depends on this, since it marks selected_wallets
  // as optional and the other two as required.
  if (!w.selected_wallets.empty()) {
    bj::array wallets(sp);
    wallets.reserve(w.selected_wallets.size());
    for (const auto& s : w.selected_wallets) {
      bj::object e(sp);
      e.reserve(3);
      e.emplace("group", static_cast<std::uint64_t>(s.group));
      e.emplace("address", bj::string_view(s.address));
      e.emplace("note", bj::string_view(s.note));
      wallets.emplace_back(std::move(e));
    }
    o.emplace("selected_wallets", std::move(wallets));
  }
  return bj::value(std::move(o));
}

}  // namespace

// ---- enumerations ---------------------------------------------------------------------------------------

std::string_view to_json_text(QuillmarchPanelKind v) noexcept { return kind_names[static_cast<std::size_t>(v)].name; }
// The index is not range-checked, so v must be a declared enumerator with an entry in the table.
// The returned view points at static text and does not expire.
std::string_view to_json_text(QuillmarchLayoutPreset v) noexcept {
  return preset_names[static_cast<std::size_t>(v)].name;
}
std::string_view to_json_text(QuillmarchUiRuntimePhase v) noexcept { return phase_names[static_cast<std::size_t>(v)]; }

// Exact, case-sensitive match by linear scan; an unknown text gives nullopt. Older names keep
// their own kind here, so "positions" yields Positions, and only reported_kind folds it into
// SmartMoneyPositions.
std::optional<QuillmarchPanelKind> panel_kind_from_text(std::string_view text) noexcept {
  for (std::size_t i = 0; i < kind_names.size(); ++i)
    if (kind_names[i].name == text) return static_cast<QuillmarchPanelKind>(i);
  return std::nullopt;
}
// The inverse of to_json_text for presets: "chart_focus" is found at position 2 and cast back.
// Unknown text gives nullopt, with no fallback to a default preset.
std::optional<QuillmarchLayoutPreset> layout_preset_from_text(std::string_view text) noexcept {
  for (std::size_t i = 0; i < preset_names.size(); ++i)
    if (preset_names[i].name == text) return static_cast<QuillmarchLayoutPreset>(i);
  return std::nullopt;
}

// Folds four older kinds into the two that stand for them. Applying it twice changes nothing more,
// because MarketTable and SmartMoneyPositions both fall through to the default. The writers in
// this file do not call it: they write the kind they find in the record.
QuillmarchPanelKind reported_kind(QuillmarchPanelKind kind) noexcept {
  switch (kind) {
    case QuillmarchPanelKind::Watchlist: return QuillmarchPanelKind::MarketTable;
    case QuillmarchPanelKind::Positions:
    case QuillmarchPanelKind::Account:
    case QuillmarchPanelKind::Fills: return QuillmarchPanelKind::SmartMoneyPositions;
    default: return kind;
  }
}

// Accepts both "kline" and {"kline": null}, since read_unit allows the single-key form.
bool read_json(json_io::Reader& r, QuillmarchPanelKind& v) { return read_unit(r, kind_names, v); }
bool read_json(json_io::Reader& r, QuillmarchLayoutPreset& v) { return read_unit(r, preset_names, v); }

// ---- placement and layout panel ---------------------------------------------------------------------

std::optional<std::string> QuillmarchUiPanelPlacement::validate() const {
  // Must come before the range tests. A NaN compares false with everything, so NaN < -4096 and NaN
  // > 16384 would both be false and the value would pass as in range.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height))
    return std::string("panel placement values must be finite");
  // Both ends are allowed: -4096 and 16384 pass, 16385 is refused.
  if (x < -4096.0f || x > 16384.0f || y < -4096.0f || y > 16384.0f)
    return std::string("panel x and y must be between -4096 and 16384");
  // Size is checked apart from position, also with inclusive ends, so a panel at x = 16384 with
  // width 4096 is accepted although its right edge lies at 20480.
  if (width < 80.0f || width > 4096.0f || height < 80.0f || height > 4096.0f)
    return std::string("panel width and height must be between 80 and 4096");
  // The reader lets through any byte, so a group of 5 is read without error and refused only here.
  // Reading a placement does not call validate; check_layout_panels does.
  if (group != 0 && group != 99) return std::string("link group must be 0 or 99 for a private workspace");
  return std::nullopt;
}

// Writes only the plain string form, though the reader also takes the single-key object.
void write_json(json_io::Writer& w, QuillmarchPanelKind v) { w.string(to_json_text(v)); }

namespace {

// Makes one table entry whose JSON name is the C++ member name itself, so renaming a member also
// renames its key. The reader gets an untyped pointer and casts it back, which is valid only
// because read_record is given the address of a QuillmarchUiPanelPlacement. Coordinates need this
// custom entry so that they go through read_coordinate.
#define PLACEMENT_COORDINATE(member)                                                                                   \
  JSON_IO_IO_ENTRY(QuillmarchUiPanelPlacement, member,                                                                 \
                   (::json_io::Field{#member, ::json_io::Presence::Required, [](json_io::Reader& r, void* p) {         \
                                       return read_coordinate(r, static_cast<QuillmarchUiPanelPlacement*>(p)->member); \
                                     }}))
// One table serves both directions: reading_fields takes the read side from it and write_record
// the write side, so a member added here is both read and written. All five members are required
// on input.
constexpr json_io::IoField placement_fields[] = {
    PLACEMENT_COORDINATE(x),
    PLACEMENT_COORDINATE(y),
    PLACEMENT_COORDINATE(width),
    PLACEMENT_COORDINATE(height),
    JSON_IO_IO_ENTRY(QuillmarchUiPanelPlacement, group,
                     (::json_io::Field{"group", ::json_io::Presence::Required,
                                       [](json_io::Reader& r, void* p) {
                                         return record_read_u8(r, static_cast<QuillmarchUiPanelPlacement*>(p)->group);
                                       }})),
};
#undef PLACEMENT_COORDINATE

constexpr json_io::IoField layout_panel_fields[] = {
    JSON_IO_IO_FIELD(QuillmarchUiLayoutPanel, panel, Required),
    JSON_IO_IO_FIELD(QuillmarchUiLayoutPanel, placement, Required),
};

}  // namespace

bool read_json(json_io::Reader& r, QuillmarchUiPanelPlacement& v) {
  // Built on the first call and shared from then on; initialisation of function statics is
  // thread-safe in C++. The field list has to stand before the record description that uses it.
  static const std::vector<json_io::Field> fields = json_io::reading_fields(placement_fields);
  static const json_io::Record desc{"QuillmarchUiPanelPlacement", fields, false};
  return json_io::read_record(r, &v, desc);
}

void write_json(json_io::Writer& w, const QuillmarchUiPanelPlacement& v) {
  json_io::write_record(w, &v, placement_fields);
}

bool read_json(json_io::Reader& r, QuillmarchUiLayoutPanel& v) {
  static const std::vector<json_io::Field> fields = json_io::reading_fields(layout_panel_fields);
  static const json_io::Record desc{"QuillmarchUiLayoutPanel", fields, true};
  // Looks for stray members before anything is read, so they win over other errors: {"size": 1} is
  // reported as an unknown field size, not as a missing panel. The first stray member ends the
  // scan. Input that is not an object skips this and goes to read_record.
  if (const bj::value* cur = r.current(); cur != nullptr && cur->is_object()) {
    // A stray member is named together with the two accepted ones.
    for (const auto& kv : cur->get_object()) {
      const std::string_view k(kv.key().data(), kv.key().size());
      if (k != "panel" && k != "placement")
        return r.fail("unknown field `" + std::string(k) + "`, expected `panel` or `placement`");
    }
  }
  return json_io::read_record(r, &v, desc);
}

void write_json(json_io::Writer& w, const QuillmarchUiLayoutPanel& v) {
  json_io::write_record(w, &v, layout_panel_fields);
}

// ---- writers -----------------------------------------------------------------------------------------

json_io::JsonValue to_json(const QuillmarchUiWorkspaceSnapshot& v) {
  // The temporary storage pointer may go at the end of this statement, because the values built
  // from it hold their own share of the arena.
  return adopt(snapshot_value(v, result_storage()));
}

// A state without a workspace is written with workspace set to null, so both members are present
// in either case.
json_io::JsonValue to_json(const QuillmarchUiState& v) {
  // One arena for the whole result, passed down to the nested builders so that their pieces can be
  // moved into place instead of copied.
  const auto sp = result_storage();
  bj::object o(sp);
  o.reserve(2);
  o.emplace("schema_version", static_cast<std::uint64_t>(v.schema_version));
  o.emplace("workspace", v.workspace ? snapshot_value(*v.workspace, sp) : bj::value(nullptr, sp));
  return adopt(bj::value(std::move(o)));
}

// The workspace is written after the closed ids have been collected, but member order follows the
// emplace calls, so completed_at_ms comes first.
json_io::JsonValue to_json(const QuillmarchUiCommandResult& v) {
  const auto sp = result_storage();
  bj::array closed(sp);
  closed.reserve(v.closed_panel_ids.size());
  for (const auto id : v.closed_panel_ids) closed.emplace_back(id);
  bj::object o(sp);
  o.reserve(6);
  o.emplace("completed_at_ms", v.completed_at_ms);
  o.emplace("workspace", snapshot_value(v.workspace, sp));
  o.emplace("opened_panels", kinds_value(v.opened_panels, sp));
  o.emplace("closed_panel_ids", std::move(closed));
  o.emplace("layout_saved", v.layout_saved);
  // Three outcomes reach the client: true, false, and null for not stated. Both arms are wrapped
  // as values so that the conditional has one type.
  o.emplace("account_configured", v.account_configured ? bj::value(*v.account_configured) : bj::value(nullptr));
  return adopt(bj::value(std::move(o)));
}

// Carries no workspace, ids or timestamp, unlike the command result, and account_configured is a
// plain boolean here, so null cannot occur.
json_io::JsonValue to_json(const QuillmarchAccountDashboardResult& v) {
  const auto sp = result_storage();
  bj::object o(sp);
  o.reserve(2);
  o.emplace("account_configured", v.account_configured);
  o.emplace("opened_panels", kinds_value(v.opened_panels, sp));
  return adopt(bj::value(std::move(o)));
}

// Pairs the time of the match with a full snapshot; there is no form without a workspace.
json_io::JsonValue to_json(const QuillmarchUiWaitResult& v) {
  const auto sp = result_storage();
  bj::object o(sp);
  o.reserve(2);
  o.emplace("matched_at_ms", v.matched_at_ms);
  o.emplace("workspace", snapshot_value(v.workspace, sp));
  return adopt(bj::value(std::move(o)));
}

// Tree form of the record that write_json above turns into text. Both use the names panel and
// placement, so a rename has to be made in each.
json_io::JsonValue to_json(const QuillmarchUiLayoutPanel& v) {
  const auto sp = result_storage();
  bj::object o(sp);
  o.reserve(2);
  o.emplace("panel", sv(to_json_text(v.panel), sp));
  o.emplace("placement", placement_value(v.placement, sp));
  return adopt(bj::value(std::move(o)));
}

// The desktop's own text of a snapshot (its revision is taken from these bytes), written from
// writer-only tables: coordinates as 32-bit floats, an empty address and an empty wallet list
// left out.
void write_json(json_io::Writer& w, QuillmarchUiRuntimePhase v) { w.string(to_json_text(v)); }

namespace {
// The same test as in runtime_value, so tree and text agree on when address is left out.
bool address_given(const std::optional<std::string>& a) { return a && !a->empty(); }
// Counterpart of the empty-list test in snapshot_value.
bool any_wallets(const std::vector<QuillmarchUiWalletSelection>& v) { return !v.empty(); }
}  // namespace

// A member added, renamed or moved in these tables changes the text of an otherwise equal
// snapshot, and with it the bytes the revision is taken from.
JSON_IO_DEFINE_RECORD_WRITER(QuillmarchUiPanelRuntimeState, JSON_IO_WRITE_FIELD(QuillmarchUiPanelRuntimeState, phase),
                             JSON_IO_WRITE_FIELD(QuillmarchUiPanelRuntimeState, status),
                             JSON_IO_WRITE_FIELD(QuillmarchUiPanelRuntimeState, coin),
                             JSON_IO_WRITE_FIELD(QuillmarchUiPanelRuntimeState, interval),
                             JSON_IO_WRITE_FIELD_IF(QuillmarchUiPanelRuntimeState, address, address_given),
                             JSON_IO_WRITE_FIELD(QuillmarchUiPanelRuntimeState, item_count))

JSON_IO_DEFINE_RECORD_WRITER(
    QuillmarchUiPanelSnapshot, JSON_IO_WRITE_FIELD(QuillmarchUiPanelSnapshot, panel_id),
    JSON_IO_WRITE_FIELD(QuillmarchUiPanelSnapshot, kind), JSON_IO_WRITE_FIELD(QuillmarchUiPanelSnapshot, x),
    JSON_IO_WRITE_FIELD(QuillmarchUiPanelSnapshot, y), JSON_IO_WRITE_FIELD(QuillmarchUiPanelSnapshot, width),
    JSON_IO_WRITE_FIELD(QuillmarchUiPanelSnapshot, height), JSON_IO_WRITE_FIELD(QuillmarchUiPanelSnapshot, group),
    JSON_IO_WRITE_FIELD(QuillmarchUiPanelSnapshot, z_index), JSON_IO_WRITE_FIELD(QuillmarchUiPanelSnapshot, runtime))

JSON_IO_DEFINE_RECORD_WRITER(QuillmarchUiMarketSelection, JSON_IO_WRITE_FIELD(QuillmarchUiMarketSelection, group),
                             JSON_IO_WRITE_FIELD(QuillmarchUiMarketSelection, coin),
                             JSON_IO_WRITE_FIELD(QuillmarchUiMarketSelection, interval))

JSON_IO_DEFINE_RECORD_WRITER(QuillmarchUiWalletSelection, JSON_IO_WRITE_FIELD(QuillmarchUiWalletSelection, group),
                             JSON_IO_WRITE_FIELD(QuillmarchUiWalletSelection, address),
                             JSON_IO_WRITE_FIELD(QuillmarchUiWalletSelection, note))

JSON_IO_DEFINE_RECORD_WRITER(QuillmarchUiWorkspaceSnapshot,
                             JSON_IO_WRITE_FIELD(QuillmarchUiWorkspaceSnapshot, workspace_id),
                             JSON_IO_WRITE_FIELD(QuillmarchUiWorkspaceSnapshot, revision),
                             JSON_IO_WRITE_FIELD(QuillmarchUiWorkspaceSnapshot, title),
                             JSON_IO_WRITE_FIELD(QuillmarchUiWorkspaceSnapshot, panels),
                             JSON_IO_WRITE_FIELD(QuillmarchUiWorkspaceSnapshot, selected_markets),
                             JSON_IO_WRITE_FIELD_IF(QuillmarchUiWorkspaceSnapshot, selected_wallets, any_wallets))

std::string snapshot_text(const QuillmarchUiWorkspaceSnapshot& v) {
  // Goes straight to text without building a tree. Coordinates are written as floats here but
  // widened to double in to_json, so the text of the two forms can differ for the same snapshot.
  std::string out;
  json_io::Writer w(out);
  write_json(w, v);
  return out;
}

// Returns nullopt when the layout is acceptable, otherwise a message. The count is tested first:
// 32 panels pass, 33 do not. After that the first bad placement decides, and its message does not
// say which panel it was. An empty list passes, and repeated kinds or overlapping panels are not
// examined.
std::optional<std::string> check_layout_panels(std::span<const QuillmarchUiLayoutPanel> panels) {
  if (panels.size() > 32) return std::string("custom layout may contain at most 32 panels");
  for (const auto& p : panels)
    if (auto m = p.placement.validate()) return m;
  return std::nullopt;
}

// ---- errors --------------------------------------------------------------------------------------------

std::string_view error_code(QuillmarchUiProviderErrorKind kind) noexcept {
  // Indexed by the error kind's number, so a new kind needs its code at the matching position.
  // Being static, the table outlives the returned view.
  static constexpr std::array<std::string_view, 9> codes{"INVALID_ARGUMENT",
                                                         "UI_WORKSPACE_UNAVAILABLE",
                                                         "UI_WORKSPACE_ACCESS_DENIED",
                                                         "UI_REVISION_CONFLICT",
                                                         "UI_PANEL_NOT_FOUND",
                                                         "UI_UNAVAILABLE",
                                                         "UI_TIMEOUT",
                                                         "CANCELLED",
                                                         "INTERNAL"};
  return codes[static_cast<std::size_t>(kind)];
}

// Not retryable, since the same arguments would be refused again. The message is passed on to the
// tool failure unchanged.
QuillmarchUiProviderError QuillmarchUiProviderError::invalid_argument(std::string message) {
  return {std::move(message), false, QuillmarchUiProviderErrorKind::InvalidArgument};
}
// Takes no argument and uses a fixed text, so the cause of an internal error does not reach the
// caller through it.
QuillmarchUiProviderError QuillmarchUiProviderError::internal() {
  return {"internal Quillmarch UI service error", false, QuillmarchUiProviderErrorKind::Internal};
}
// The one factory of these three that marks the error as retryable.
QuillmarchUiProviderError QuillmarchUiProviderError::cancelled() {
  return {"UI request was cancelled", true, QuillmarchUiProviderErrorKind::Cancelled};
}

// Takes the error by value so that its message can be moved out; a caller that is done with the
// error should move it in. The code is looked up from the kind alone, so moving the message does
// not affect it.
common::ToolFailure to_tool_failure(QuillmarchUiProviderError error) {
  return {error_code(error.kind), std::move(error.message), error.retryable, std::nullopt};
}

}  // namespace vorn_mcp::modules::quillmarch_ui
