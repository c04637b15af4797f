// JSON Schemas (draft 2020-12) of the workspace UI records and tool arguments, each built
// once and then shared.
#include <map>
#include <mutex>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <vorn_mcp/quillmarch.hpp>
#include <vorn_mcp/quillmarch_ui.hpp>
#include <vorn_mcp/schema_builder.hpp>

namespace vorn_mcp::modules::quillmarch_ui {

namespace bj = boost::json;

namespace {

using schema::boolean;
using schema::ref;
using schema::with_default;

bj::object u64() { return schema::unsigned_integer("uint64"); }
// Unwrapped from a value to an object so that callers can add further keywords. It is returned by
// value, because the value it is taken from is a temporary.
bj::object nullable_u64() { return schema::nullable(u64()).get_object(); }
// Adds the upper bound of a byte explicitly, matching the limit of 255 used by record_read_u8.
bj::object u8() {
  bj::object o = schema::unsigned_integer("uint8");
  o.emplace("maximum", 255);
  return o;
}
bj::object count() { return schema::unsigned_integer("uint"); }
bj::object coordinate_schema() { return schema::number("float"); }
bj::object nullable_coordinate() { return schema::nullable(coordinate_schema()).get_object(); }
bj::object text() { return schema::string(); }
// Several inputs add minLength, maxLength or pattern to this. In JSON Schema those keywords apply
// to strings only, so null still passes.
bj::object nullable_text() { return schema::nullable(text()).get_object(); }
// The items are a reference by name, so whoever uses this must also register that name through
// add_defs, or the reference has no target.
bj::object list_of(std::string_view name) { return schema::array_of(ref(name)); }

// Front end to schema::record used by the builders below. In each property the last flag says
// whether the member is required. A record such as RevisionInput, with one optional member, ends
// up without a required list.
bj::object record(std::vector<schema::Property> props, std::string_view description = {}, bool closed = false) {
  bj::object o = schema::record(std::move(props), {.description = description, .closed = closed});
  // A record whose members are all optional has no "required" list at all.
  if (auto* r = o.if_contains("required"); r && r->is_array() && r->get_array().empty()) o.erase("required");
  return o;
}

// The same two values that QuillmarchUiPanelPlacement::validate accepts. Snapshots use u8 for
// their groups instead, so output is not limited to 0 and 99.
bj::object link_group_schema() { return schema::integer_enum({0, 99}); }
// Null has to appear in both type and enum. Every keyword of a schema must hold at once, so an
// enum of just 0 and 99 would refuse null even with the type allowing it.
bj::object optional_link_group_schema() {
  bj::object o;
  o.emplace("type", bj::array{"integer", "null"});
  o.emplace("enum", bj::array{0, 99, nullptr});
  return o;
}

// The catalog is split into a plain list of 27 names, three aliases and news, 31 in all, the same
// set as kind_names in records.cpp. Under oneOf a value must match exactly one branch, so a name
// may stand in only one of them: adding "positions" to the list as well would make it match twice
// and be refused.
bj::object panel_kind() {
  bj::object list = schema::string_enum({"watchlist",
                                         "kline",
                                         "trades",
                                         "market_table",
                                         "quote",
                                         "orderbook_live",
                                         "trade",
                                         "audit_log",
                                         "footprint",
                                         "alerts",
                                         "dom_heatmap",
                                         "liquidations",
                                         "renko",
                                         "non_time",
                                         "position_watch",
                                         "terminal",
                                         "script",
                                         "ai_copilot",
                                         "markdown",
                                         "dom_ladder",
                                         "funding_radar",
                                         "smart_money_kline",
                                         "smart_money_hyperdash",
                                         "smart_money_discovery",
                                         "smart_money_signals",
                                         "smart_money_overview",
                                         "smart_money_positions"});
  // Each alias gets a branch of its own because names inside one enum cannot carry separate
  // descriptions. The three uses below are the kinds that reported_kind turns into
  // SmartMoneyPositions.
  auto alias = [](std::string_view name) {
    bj::object o;
    o.emplace("type", "string");
    o.emplace("const", bj::string_view(name.data(), name.size()));
    o.emplace("description", "Legacy alias for `smart_money_positions`.");
    return o;
  };
  bj::object news;
  news.emplace("type", "string");
  news.emplace("const", "news");
  news.emplace("description", "Supabase-backed news feed (Telegram collection pipeline), not a Hyperliquid endpoint.");
  bj::object o;
  o.emplace("oneOf", bj::array{std::move(list), alias("positions"), alias("account"), alias("fills"), std::move(news)});
  o.emplace("description",
            "Quillmarch's real panel catalog. The legacy mock `Orderbook` panel is deliberately absent;\n"
            "callers use [`QuillmarchPanelKind::OrderbookLive`] for real order-book data.");
  return o;
}

// Must stay equal to preset_names in records.cpp; a preset missing here could be read by the
// server but would not be offered to clients.
bj::object layout_preset() {
  return schema::string_enum({"market_overview", "positions_overview", "chart_focus", "order_flow",
                              "smart_money_research", "smart_money_monitor", "blank"});
}
// The same four texts as phase_names in records.cpp.
bj::object runtime_phase() { return schema::string_enum({"idle", "loading", "ready", "error"}); }

// States types and the allowed groups only. The ranges for position and size are not part of the
// schema, so a width of 10 fits it and is refused later by validate.
bj::object placement() {
  return record({{"x", coordinate_schema(), true},
                 {"y", coordinate_schema(), true},
                 {"width", coordinate_schema(), true},
                 {"height", coordinate_schema(), true},
                 {"group", link_group_schema(), true}});
}
// Closed, in line with the reader, which refuses members other than panel and placement.
bj::object layout_panel() {
  return record({{"panel", ref("QuillmarchPanelKind"), true}, {"placement", ref("QuillmarchUiPanelPlacement"), true}},
                {}, true);
}
// The optional members reflect two writer habits: coin, interval and item_count are written as
// null when absent, while address is left out.
bj::object runtime_state() {
  bj::object address = nullable_text();
  address.emplace("description", "Smart Money research target, distinct from the authenticated MCP principal.");
  return record({{"phase", ref("QuillmarchUiRuntimePhase"), true},
                 {"status", text(), true},
                 {"coin", nullable_text(), false},
                 {"interval", nullable_text(), false},
                 {"address", std::move(address), false},
                 {"item_count", schema::nullable(count()), false}});
}
// The runtime member is optional and nullable in the schema, although the writers put it in for
// each panel, as an object or null.
bj::object panel_snapshot() {
  return record({{"panel_id", u64(), true},
                 {"kind", ref("QuillmarchPanelKind"), true},
                 {"x", coordinate_schema(), true},
                 {"y", coordinate_schema(), true},
                 {"width", coordinate_schema(), true},
                 {"height", coordinate_schema(), true},
                 {"group", u8(), true},
                 {"z_index", count(), true},
                 {"runtime", schema::nullable_ref("QuillmarchUiPanelRuntimeState"), false}});
}
bj::object market_selection() {
  return record({{"group", u8(), true}, {"coin", text(), true}, {"interval", nullable_text(), false}});
}
bj::object wallet_selection() {
  return record({{"group", u8(), true}, {"address", text(), true}, {"note", text(), true}},
                "Wallet selected in a workspace-local Smart Money address group.");
}
// selected_wallets is not required because the writers drop an empty wallet list; panels and
// selected_markets are written even when empty.
bj::object workspace_snapshot() {
  return record({{"workspace_id", u64(), true},
                 {"revision", u64(), true},
                 {"title", text(), true},
                 {"panels", list_of("QuillmarchUiPanelSnapshot"), true},
                 {"selected_markets", list_of("QuillmarchUiMarketSelection"), true},
                 {"selected_wallets", list_of("QuillmarchUiWalletSelection"), false}},
                "Snapshot of exactly one authenticated principal's private workspace.");
}
// Mirrors to_json for the state, where a missing workspace is written as null.
bj::object ui_state() {
  return record(
      {{"schema_version", u8(), true}, {"workspace", schema::nullable_ref("QuillmarchUiWorkspaceSnapshot"), false}},
      "Principal-filtered UI state. Other private workspaces and user tabs cannot appear here.");
}
// The member names and their order follow to_json for the command result; account_configured
// allows null because that writer emits null when the value is not given.
bj::object command_result() {
  return record({{"completed_at_ms", u64(), true},
                 {"workspace", ref("QuillmarchUiWorkspaceSnapshot"), true},
                 {"opened_panels", list_of("QuillmarchPanelKind"), true},
                 {"closed_panel_ids", schema::array_of(u64()), true},
                 {"layout_saved", boolean(), true},
                 {"account_configured", schema::nullable(boolean()), false}},
                "Safe mutation result. It contains no account identifier. The account-dashboard MCP response is\n"
                "further narrowed to [`QuillmarchAccountDashboardResult`].");
}
// Both members are required and not nullable, as the dashboard writer fills them unconditionally.
bj::object dashboard_result() {
  return record({{"account_configured", boolean(), true}, {"opened_panels", list_of("QuillmarchPanelKind"), true}});
}
bj::object wait_result() {
  return record({{"matched_at_ms", u64(), true}, {"workspace", ref("QuillmarchUiWorkspaceSnapshot"), true}});
}

// Adds a definition together with everything it refers to. A builder that uses ref, nullable_ref
// or list_of needs a matching add_defs call in its branch. Starting from QuillmarchUiState this
// gives eight definitions: the state, the workspace, the panel, market and wallet records, the
// kind, the runtime state and the phase. A name without a branch adds nothing and raises no error.
void add_defs(schema::Definitions& d, std::string_view name) {
  // Stops repeated work when several records share a type. Because each branch adds itself before
  // its dependencies, a cycle of references would end here too.
  if (d.contains(name)) return;
  if (name == "QuillmarchPanelKind") {
    d.add(name, panel_kind());
  } else if (name == "QuillmarchLayoutPreset") {
    d.add(name, layout_preset());
  } else if (name == "QuillmarchUiRuntimePhase") {
    d.add(name, runtime_phase());
  } else if (name == "QuillmarchUiPanelPlacement") {
    d.add(name, placement());
  } else if (name == "QuillmarchUiLayoutPanel") {
    d.add(name, layout_panel());
    add_defs(d, "QuillmarchPanelKind");
    add_defs(d, "QuillmarchUiPanelPlacement");
  } else if (name == "QuillmarchUiPanelRuntimeState") {
    d.add(name, runtime_state());
    add_defs(d, "QuillmarchUiRuntimePhase");
  } else if (name == "QuillmarchUiPanelSnapshot") {
    d.add(name, panel_snapshot());
    add_defs(d, "QuillmarchPanelKind");
    add_defs(d, "QuillmarchUiPanelRuntimeState");
  } else if (name == "QuillmarchUiMarketSelection") {
    d.add(name, market_selection());
  } else if (name == "QuillmarchUiWalletSelection") {
    d.add(name, wallet_selection());
  } else if (name == "QuillmarchUiWorkspaceSnapshot") {
    d.add(name, workspace_snapshot());
    add_defs(d, "QuillmarchUiPanelSnapshot");
    add_defs(d, "QuillmarchUiMarketSelection");
    add_defs(d, "QuillmarchUiWalletSelection");
  } else if (name == "QuillmarchUiState") {
    d.add(name, ui_state());
    add_defs(d, "QuillmarchUiWorkspaceSnapshot");
  } else if (name == "QuillmarchUiCommandResult") {
    d.add(name, command_result());
    add_defs(d, "QuillmarchUiWorkspaceSnapshot");
    // The workspace has already brought in the panel kind through its panels, so this call returns
    // at the first test. It keeps the branch complete in case the snapshot changes.
    add_defs(d, "QuillmarchPanelKind");
  } else if (name == "QuillmarchAccountDashboardResult") {
    d.add(name, dashboard_result());
    add_defs(d, "QuillmarchPanelKind");
  } else if (name == "QuillmarchUiWaitResult") {
    d.add(name, wait_result());
    add_defs(d, "QuillmarchUiWorkspaceSnapshot");
  }
}

// The four records that may be the root of an output schema. A new result type has to be added
// here as well as in add_defs; otherwise output_schema returns null for it.
bool is_output_name(std::string_view n) {
  return n == "QuillmarchUiState" || n == "QuillmarchUiCommandResult" || n == "QuillmarchAccountDashboardResult" ||
         n == "QuillmarchUiWaitResult";
}

// emplace does not replace an existing key, so a schema that already has a description keeps it.
bj::object described(bj::object o, std::string_view description) {
  o.emplace("description", bj::string_view(description.data(), description.size()));
  return o;
}

// Chooses the body by record name and collects in defs the types that body refers to. Inputs built
// only from inline schemas leave defs empty. An unknown name gives nullopt.
std::optional<bj::object> input_root(std::string_view name) {
  schema::Definitions defs;
  bj::object body;
  // Built once up front and copied into the branches that offer expected_revision; it is optional
  // and may be null there.
  bj::object revision = nullable_u64();
  if (name == "EmptyInput") {
    // Written out by hand because there are no properties to list; no member is accepted.
    body.emplace("type", "object");
    body.emplace("additionalProperties", false);
  } else if (name == "EnsureWorkspaceInput") {
    bj::object title = nullable_text();
    // Refuses an empty title while still allowing null or no title at all.
    title.emplace("minLength", 1);
    title.emplace("maxLength", 64);
    body = record({{"title", std::move(title), false}}, {}, true);
  } else if (name == "OpenPanelInput") {
    // Only panel is required. The four coordinates can be left out one by one, and group falls
    // back to 99.
    body = record({{"panel", ref("QuillmarchPanelKind"), true},
                   {"x", nullable_coordinate(), false},
                   {"y", nullable_coordinate(), false},
                   {"width", nullable_coordinate(), false},
                   {"height", nullable_coordinate(), false},
                   {"group", with_default(link_group_schema(), 99), false},
                   {"expected_revision", revision, false}},
                  {}, true);
    add_defs(defs, "QuillmarchPanelKind");
  } else if (name == "ClosePanelInput") {
    // Nothing is required, so the schema accepts an empty object as well as several selectors
    // together; which combinations make sense is not expressed here.
    body = record({{"panel", schema::nullable_ref("QuillmarchPanelKind"), false},
                   {"panel_id", nullable_u64(), false},
                   {"all", with_default(boolean(), false), false},
                   {"expected_revision", revision, false}},
                  {}, true);
    add_defs(defs, "QuillmarchPanelKind");
  } else if (name == "UpdatePanelInput") {
    // group is required yet nullable: the caller must mention it, and writes null to give no
    // group. An object with only panel_id does not fit the schema.
    body = record({{"panel_id", u64(), true},
                   {"group", optional_link_group_schema(), true},
                   {"bring_to_front", with_default(boolean(), false), false},
                   {"expected_revision", revision, false}},
                  {}, true);
  } else if (name == "ApplyLayoutInput") {
    // Assembled by hand because the list itself may be null. The limit of 32 is the one
    // check_layout_panels enforces, so change them together; maxItems has no effect on null.
    bj::object panels;
    panels.emplace("type", bj::array{"array", "null"});
    panels.emplace("items", ref("QuillmarchUiLayoutPanel"));
    panels.emplace("maxItems", 32);
    body = record({{"preset", schema::nullable_ref("QuillmarchLayoutPreset"), false},
                   {"panels", std::move(panels), false},
                   {"expected_revision", revision, false}},
                  {}, true);
    add_defs(defs, "QuillmarchLayoutPreset");
    // Also brings in the panel kind and the placement, to which the layout panel refers.
    add_defs(defs, "QuillmarchUiLayoutPanel");
  } else if (name == "OpenMarketInput") {
    // interval is free text with a default of 15m, so the schema does not limit it to known
    // intervals. An omitted apply_layout means true.
    body = record({{"coin", schema::string_between(1, 64), true},
                   {"interval", with_default(text(), "15m"), false},
                   {"apply_layout", with_default(boolean(), true), false},
                   {"link_group", with_default(link_group_schema(), 99), false},
                   {"expected_revision", revision, false}},
                  {}, true);
  } else if (name == "OpenWalletChartInput") {
    bj::object address = text();
    // Anchored at both ends: 0x and exactly 40 hexadecimal digits of either case, 42 characters in
    // total. WaitInput uses the same pattern.
    address.emplace("pattern", "^0x[0-9a-fA-F]{40}$");
    bj::object note = text();
    note.emplace("maxLength", 128);
    body = record({{"address", std::move(address), true},
                   {"note", with_default(std::move(note), ""), false},
                   {"coin", schema::string_between(1, 64), true},
                   {"interval", with_default(text(), "15m"), false},
                   {"apply_layout", with_default(boolean(), true), false},
                   {"link_group", with_default(link_group_schema(), 99), false},
                   {"expected_revision", revision, false}},
                  {}, true);
  } else if (name == "OpenAccountDashboardInput") {
    // Needs no schema definitions, since both members are inline; an empty object is valid and
    // applies the layout.
    body = record({{"apply_layout", with_default(boolean(), true), false}, {"expected_revision", revision, false}}, {},
                  true);
  } else if (name == "RevisionInput") {
    body = record({{"expected_revision", revision, false}}, {}, true);
  } else if (name == "WaitInput") {
    // The length limits bind only when a string is given; null passes them.
    bj::object coin = nullable_text();
    coin.emplace("minLength", 1);
    coin.emplace("maxLength", 64);
    bj::object address = nullable_text();
    address.emplace("pattern", "^0x[0-9a-fA-F]{40}$");
    bj::object timeout = u64();
    // Assigned by index because emplace would leave an existing minimum in place, while this sets
    // 1 in either case. Together with the next two lines the range is 1 to 60000, with 5000 when
    // omitted.
    timeout["minimum"] = 1;
    timeout.emplace("maximum", 60000);
    timeout.emplace("default", 5000);
    // All members are optional, so an empty object is valid and relies on the default timeout.
    body = record(
        {{"min_revision", described(nullable_u64(), "Minimum workspace revision to observe before returning."), false},
         {"panel_id",
          described(nullable_u64(), "Stable numeric panel ID returned by `quillmarch_ui_get_state` (for example `0`)."),
          false},
         {"panel",
          described(schema::nullable_ref("QuillmarchPanelKind"),
                    "Named panel kind such as `\"kline\"`; numeric IDs belong in `panel_id`."),
          false},
         {"panel_ready", with_default(boolean(), false), false},
         {"coin", std::move(coin), false},
         {"address", std::move(address), false},
         {"timeout_ms", std::move(timeout), false}},
        {}, true);
    add_defs(defs, "QuillmarchPanelKind");
  } else {
    // Becomes a null schema in input_schema.
    return std::nullopt;
  }
  // The definitions are moved out, so defs must not be used after this.
  return schema::root(name, std::move(body), std::move(defs.defs()));
}

// Returns the stored schema for a key, building it on the first request. Callers share one object
// through the returned pointer. A null result is stored like any other, so a later lookup of the
// same key finds it and does not build again.
Schema cached(const std::string& key, const std::function<Schema()>& build) {
  static std::mutex mutex;
  static std::map<std::string, Schema, std::less<>> cache;
  {
    // The lock covers only the lookup and is released before the build.
    std::lock_guard lock(mutex);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
  }
  // Runs without the lock, so a slow build does not hold up other keys and a build could itself
  // ask for another cached schema without deadlock.
  Schema s = build();
  std::lock_guard lock(mutex);
  // Two threads may build the same key at once. emplace keeps the entry that came first, and
  // returning the stored one gives both threads the same schema.
  return cache.emplace(key, std::move(s)).first->second;
}

}  // namespace

Schema input_schema(std::string_view record_name) {
  // The prefix keeps input and output schemas apart in the shared cache. Capturing the name by
  // reference is fine because cached calls the function before it returns and does not keep it.
  // The return type is spelled out since one path returns nullptr and the other a shared pointer.
  return cached(std::string("in:").append(record_name), [&]() -> Schema {
    auto root = input_root(record_name);
    if (!root) return nullptr;
    return std::make_shared<const json_io::JsonValue>(bj::value(std::move(*root)));
  });
}

Schema output_schema(std::string_view record_name) {
  // Tested before the cache, so a name that is not an output record gets null without leaving an
  // entry behind.
  if (!is_output_name(record_name)) return nullptr;
  return cached(std::string("out:").append(record_name), [&] {
    // Collects the record with all it refers to, then hands the definitions to envelope_schema,
    // which makes the final schema around the named record.
    schema::Definitions defs;
    add_defs(defs, record_name);
    return quillmarch::envelope_schema(record_name, schema::to_value(std::move(defs.defs())));
  });
}

}  // namespace vorn_mcp::modules::quillmarch_ui
