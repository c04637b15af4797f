/*
 * Exercises the access rules around ClientPrincipal: reading toolset names, merging scope sets,
 * admitting or refusing a tool class, ending access by expiry or revocation, and the policies tied
 * to tool names. Most cases build a principal from a toolset and a scope set and ask it about a
 * ToolPolicy, so the expected results show how toolset, scopes and class combine. The expiry test
 * passes its times in explicitly, so it does not depend on the wall clock.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include <vorn_mcp/access.hpp>
#include <vorn_mcp/catalog.hpp>

namespace {

using namespace vorn_mcp::access;

TEST(VornAccess, ToolsetParsing) {
  // Surrounding whitespace is dropped before matching, but letter case and hyphens count. The
  // error quotes the trimmed text, so " full_safe " is reported as "full_safe".
  EXPECT_EQ(toolset_from_str(" research\n").value(), Toolset::Research);
  EXPECT_EQ(toolset_from_str("full-safe").value(), Toolset::FullSafe);
  const std::string tail = "; expected market-read, research, smart-money-private, exchange-build, or full-safe";
  EXPECT_EQ(toolset_from_str("Research").error(), "unknown Vorn MCP toolset \"Research\"" + tail);
  EXPECT_EQ(toolset_from_str(" full_safe ").error(), "unknown Vorn MCP toolset \"full_safe\"" + tail);
  EXPECT_EQ(toolset_from_str("").error(), "unknown Vorn MCP toolset \"\"" + tail);
  EXPECT_EQ(toolset_from_str("a\"b\x01").error(), "unknown Vorn MCP toolset \"a\\\"b\\u{1}\"" + tail);
  // Each name must survive a round trip through to_string. The list is written by hand, so a new
  // toolset has to be added here to be covered. None of these toolsets grants "trade:propose" by
  // default; it has to be given explicitly.
  for (auto t : {Toolset::MarketRead, Toolset::Research, Toolset::SmartMoneyPrivate, Toolset::ExchangeBuild,
                 Toolset::FullSafe}) {
    EXPECT_EQ(toolset_from_str(to_string(t)).value(), t);
    EXPECT_FALSE(default_scopes(t).contains("trade:propose"));
  }
  EXPECT_EQ(default_scopes(Toolset::MarketRead).size(), 3u);
  EXPECT_EQ(default_scopes(Toolset::FullSafe).size(), 6u);
}

TEST(VornAccess, ScopeSetSortsAndSharesWithoutChanging) {
  // Duplicates collapse and order is normalised: b, a, b becomes a, b.
  ScopeSet a({"b", "a", "b"});
  EXPECT_EQ(a.members(), (std::vector<std::string>{"a", "b"}));
  // The copy is taken before b is derived from a, so the later check on it would notice if
  // with_explicit changed members the two sets share.
  ScopeSet copy = a;
  ScopeSet b = ScopeSet::with_explicit(a, {"c", "a"});
  EXPECT_EQ(b.members(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(copy.members(), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(a.contains("A"));
  EXPECT_EQ(ScopeSet(std::vector<std::string>{}).size(), 0u);
}

// The access decision as a table: toolset, extra scopes, class, admitted.
TEST(VornAccess, CanAccessTable) {
  using enum ToolAccess;
  // The extra scopes are added to the toolset's defaults, never used in place of them.
  struct Case {
    Toolset toolset;
    std::vector<std::string> extra;
    ToolAccess access;
    bool admitted;
  };
  // A scope alone is not enough: Research with "exchange:build" is still refused ExchangeBuild.
  // The toolset alone is not enough either: FullSafe is refused TradePropose until the scope is
  // added. Never stays refused whatever the scopes.
  const Case cases[] = {
      {Toolset::FullSafe, {}, MarketRead, true},
      {Toolset::FullSafe, {}, AccountRead, true},
      {Toolset::FullSafe, {}, ExchangeBuild, true},
      {Toolset::FullSafe, {}, UiRead, true},
      {Toolset::FullSafe, {}, UiWrite, true},
      {Toolset::FullSafe, {}, TradePropose, false},
      {Toolset::FullSafe, {"trade:propose"}, TradePropose, true},
      {Toolset::FullSafe, {"trade:propose"}, Never, false},
      {Toolset::SmartMoneyPrivate, {"trade:propose"}, TradePropose, true},
      {Toolset::SmartMoneyPrivate, {}, TradePropose, false},
      {Toolset::SmartMoneyPrivate, {"exchange:build"}, ExchangeBuild, false},
      {Toolset::ExchangeBuild, {"trade:propose"}, TradePropose, true},
      {Toolset::ExchangeBuild, {"ui:agent-workspace"}, UiRead, false},
      {Toolset::ExchangeBuild, {"ui:agent-workspace"}, UiWrite, false},
      {Toolset::Research, {"exchange:build"}, ExchangeBuild, false},
      {Toolset::Research, {"trade:propose"}, TradePropose, false},
      {Toolset::Research, {}, AccountRead, true},
      {Toolset::MarketRead, {"account:read"}, AccountRead, false},
      {Toolset::MarketRead, {}, MarketRead, true},
  };
  for (const auto& c : cases) {
    // No expiry and no revocation are set, so a row's result comes from toolset, scopes and class
    // alone.
    ClientPrincipal p("p", "c", "loopback-bearer", "l", c.toolset,
                      ScopeSet::with_explicit(default_scopes(c.toolset), c.extra), 1, 1, std::nullopt, false);
    EXPECT_EQ(p.can_access({true, true, c.access}), c.admitted)
        << to_string(c.toolset) << " " << canonical_name(c.access) << " +" << c.extra.size();
  }
  // Scopes without the toolset's defaults: the toolset grants nothing by itself.
  ClientPrincipal bare("p", "c", "x", "l", Toolset::FullSafe, ScopeSet({"account:read"}), 1, 1, std::nullopt, false);
  EXPECT_FALSE(bare.can_access({true, true, MarketRead}));
  EXPECT_TRUE(bare.can_access({true, true, AccountRead}));
}

TEST(VornAccess, ExpiryAndRevocation) {
  using namespace std::chrono;
  // Expiry is counted in milliseconds since the epoch and is exclusive: access ends at the very
  // millisecond named.
  const std::uint64_t expiry = 1'700'000'000'123;
  ClientPrincipal p("p", "c", "x", "l", Toolset::FullSafe, default_scopes(Toolset::FullSafe), 1, 1, expiry, false);
  const ToolPolicy market{true, true, ToolAccess::MarketRead};
  const system_clock::time_point at{milliseconds(expiry)};
  EXPECT_FALSE(p.can_access_at(market, at));
  // Time is compared in whole milliseconds, so 999 microseconds later is still millisecond ...123
  // and refused, while one microsecond earlier falls in ...122 and is admitted.
  EXPECT_FALSE(p.can_access_at(market, at + microseconds(999)));
  EXPECT_TRUE(p.can_access_at(market, at - microseconds(1)));  // still the millisecond before
  EXPECT_TRUE(p.can_access_at(market, at - milliseconds(1)));
  // A clock before the epoch must not revive a credential that has an expiry. The next principal
  // has none and is admitted at the same instant, which shows that the refusal comes from the
  // expiry check.
  EXPECT_FALSE(p.can_access_at(market, system_clock::time_point(-milliseconds(5))));
  ClientPrincipal forever("p", "c", "x", "l", Toolset::FullSafe, default_scopes(Toolset::FullSafe), 1, 1, std::nullopt,
                          false);
  EXPECT_TRUE(forever.can_access_at(market, system_clock::time_point(-milliseconds(5))));
  ClientPrincipal revoked("p", "c", "x", "l", Toolset::FullSafe, default_scopes(Toolset::FullSafe), 1, 1, std::nullopt,
                          true);
  EXPECT_FALSE(revoked.can_access(market));
}

TEST(VornAccess, LocalAndBearerPrincipals) {
  auto a = ClientPrincipal::local(Toolset::FullSafe);
  auto b = ClientPrincipal::local(Toolset::FullSafe);
  // Two local principals in one process must not share an identity, even with the same toolset.
  EXPECT_NE(a.principal_id(), b.principal_id());
  // Asserted rather than expected, because the substr calls below need at least six characters.
  // The 32 characters after the prefix are hexadecimal, and the credential id reuses them.
  ASSERT_EQ(a.principal_id().size(), 6u + 32u);
  EXPECT_EQ(a.principal_id().substr(0, 6), "local-");
  EXPECT_EQ(a.credential_id(), "stdio-" + a.principal_id().substr(6));
  EXPECT_EQ(a.principal_id().find_first_not_of("0123456789abcdef", 6), std::string::npos);
  EXPECT_EQ(a.credential_class(), "local-stdio");
  EXPECT_EQ(a.label(), "local-stdio");
  EXPECT_EQ(a.credential_epoch(), 1u);
  EXPECT_EQ(a.scope_revision(), 1u);
  // The injected source reports failure, so the id is made from the process id instead: process
  // 4242 would give "local-4242-fallback". Unlike random ids, these repeat within one process.
  auto failing = ClientPrincipal::local(Toolset::Research, [](std::span<std::uint8_t>) { return false; });
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(failing.principal_id(), "local-" + pid + "-fallback");
  EXPECT_EQ(failing.credential_id(), "stdio-" + pid + "-fallback");

  // The one string given serves as credential id and label, and with a prefix as principal id.
  auto bearer = ClientPrincipal::bearer("abc", Toolset::Research);
  EXPECT_EQ(bearer.principal_id(), "principal-abc");
  EXPECT_EQ(bearer.credential_id(), "abc");
  EXPECT_EQ(bearer.label(), "abc");
  EXPECT_EQ(bearer.credential_class(), "loopback-bearer");
  EXPECT_TRUE(bearer.scopes().contains("account:read"));
}

TEST(VornAccess, BuiltinToolPolicies) {
  using enum ToolAccess;
  // An absent policy means that the name has no built-in policy at all, which differs from a
  // policy of class Never.
  struct Case {
    const char* name;
    std::optional<ToolPolicy> policy;
  };
  const Case cases[] = {
      {"hyperliquid_info_clearinghouse_state", ToolPolicy{true, true, AccountRead}},
      {"hyperliquid_info_meta", ToolPolicy{true, true, MarketRead}},
      {"hyperliquid_get_l2_book", ToolPolicy{true, true, MarketRead}},
      {"hyperliquid_ws_post_info", ToolPolicy{true, true, AccountRead}},
      {"hyperliquid_ws_ping", ToolPolicy{true, true, MarketRead}},
      {"hyperliquid_ws_sample_trades", ToolPolicy{true, false, MarketRead}},
      {"hyperliquid_ws_sample_user_fills", ToolPolicy{true, false, AccountRead}},
      {"hyperliquid_exchange_submit_signed", ToolPolicy{false, false, Never}},
      {"hyperliquid_ws_submit_signed_action", ToolPolicy{false, false, Never}},
      {"hyperliquid_build_order_action", ToolPolicy{true, true, ExchangeBuild}},
      {"smart_money_ui_wait", ToolPolicy{true, true, UiRead}},
      {"smart_money_ui_close_panel", ToolPolicy{false, false, UiWrite}},
      {"smart_money_ui_save_layout", ToolPolicy{false, true, UiWrite}},
      {"hyperliquid_info_vault_details", ToolPolicy{true, true, AccountRead}},  // the optional "user"
      {"quillmarch_get_klines", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tool_policy(c.name), c.policy) << c.name;
  // Counts catalog entries that have a policy. Adding a covered tool or losing a policy moves the
  // total, so the number must be updated together with the catalog.
  std::size_t with_policy = 0;
  for (const auto& s : vorn_mcp::catalog::INFO_SPECS) with_policy += tool_policy(s.tool_name).has_value();
  for (const auto& s : vorn_mcp::catalog::WS_SUBSCRIPTION_SPECS) with_policy += tool_policy(s.tool_name).has_value();
  for (const auto& s : vorn_mcp::catalog::ACTION_SPECS) with_policy += tool_policy(s.tool_name).has_value();
  EXPECT_EQ(with_policy, 113u);
}

}  // namespace
