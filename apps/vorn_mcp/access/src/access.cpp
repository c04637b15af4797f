/*
 * Decides whether a client may use a tool, by matching the tool's policy against the client's
 * toolset and scopes. `tool_policy` turns a tool name into an access class, and `can_access_at`
 * checks revocation, expiry, the toolset's rank and finally the scope; one refusal is enough.
 * Toolset names and rank checks both rest on the order of the `Toolset` enumerators, so a
 * reordering changes who gets access. Scope sets are sorted once when built and never changed
 * afterwards, which lets copies share them and lookups use binary search.
 */
#include <algorithm>
#include <array>
#include <cerrno>

#include <sys/random.h>
#include <unistd.h>

#include <json_io/read.hpp>
#include <unicode_text/unicode_text.hpp>
#include <vorn_mcp/access.hpp>
#include <vorn_mcp/catalog.hpp>

namespace vorn_mcp::access {

namespace {

// Sorting comes first because `unique` removes only neighbouring duplicates, and `contains` needs
// the order for its binary search. {"b","a","b"} becomes {"a","b"}. Empty input still gives a
// real, empty vector, so `members()` can always dereference the pointer.
std::shared_ptr<const std::vector<std::string>> normalized(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return std::make_shared<const std::vector<std::string>>(std::move(v));
}

// The position is the enumerator's value: both `toolset_from_str` and `to_string` index by it, so
// this list must keep the order of `Toolset`.
constexpr std::array<std::string_view, 5> kToolsetNames = {"market-read", "research", "smart-money-private",
                                                           "exchange-build", "full-safe"};

}  // namespace

ScopeSet::ScopeSet() : members_(normalized({})) {}
ScopeSet::ScopeSet(std::vector<std::string> scopes) : members_(normalized(std::move(scopes))) {}

ScopeSet ScopeSet::with_explicit(ScopeSet set, std::vector<std::string> explicit_scopes) {
  // The members are copied because other holders share them; the explicit scopes are this call's
  // own and can be moved. The constructor then restores order and removes scopes found in both.
  std::vector<std::string> all(set.members());
  all.insert(all.end(), std::make_move_iterator(explicit_scopes.begin()),
             std::make_move_iterator(explicit_scopes.end()));
  return ScopeSet(std::move(all));
}

bool ScopeSet::contains(std::string_view scope) const noexcept {
  // Comparing as string views avoids building a `std::string` per lookup and gives the same byte
  // order as the sort.
  return std::binary_search(members_->begin(), members_->end(), scope,
                            [](std::string_view a, std::string_view b) { return a < b; });
}

std::expected<Toolset, std::string> toolset_from_str(std::string_view text) {
  // Only the ends are trimmed and case counts: " research " is accepted, "Research" is not. The
  // error quotes the trimmed text.
  const std::string_view t = unicode_text::trim(text);
  for (std::size_t i = 0; i < kToolsetNames.size(); ++i)
    if (kToolsetNames[i] == t) return static_cast<Toolset>(i);
  return std::unexpected("unknown Vorn MCP toolset " + json_io::debug_quoted(t) +
                         "; expected market-read, research, smart-money-private, exchange-build, or full-safe");
}

std::string_view to_string(Toolset toolset) noexcept { return kToolsetNames[static_cast<std::size_t>(toolset)]; }

ScopeSet default_scopes(Toolset toolset) {
  // The base that every toolset gets. No toolset adds "trade:propose", so a principal with default
  // scopes can't pass a TradePropose policy; that scope has to be granted explicitly.
  std::vector<std::string> s = {"mcp:discover", "tools:list", "market:read"};
  switch (toolset) {
    case Toolset::MarketRead: break;
    case Toolset::Research: s.emplace_back("account:read"); break;
    case Toolset::SmartMoneyPrivate:
      s.emplace_back("account:read");
      s.emplace_back("ui:agent-workspace");
      break;
    case Toolset::ExchangeBuild:
      s.emplace_back("account:read");
      s.emplace_back("exchange:build");
      break;
    case Toolset::FullSafe:
      s.emplace_back("account:read");
      s.emplace_back("exchange:build");
      s.emplace_back("ui:agent-workspace");
      break;
  }
  return ScopeSet(std::move(s));
}

std::string_view canonical_name(ToolAccess access) noexcept {
  switch (access) {
    case ToolAccess::MarketRead: return "market-read";
    case ToolAccess::AccountRead: return "account-read";
    case ToolAccess::ExchangeBuild: return "exchange-build";
    case ToolAccess::UiRead: return "ui-read";
    case ToolAccess::UiWrite: return "ui-write";
    case ToolAccess::TradePropose: return "trade-propose";
    case ToolAccess::Never: return "never";
  }
  // Reached only by a value outside the enumerators, which is then named like the class that
  // nobody may use.
  return "never";
}

bool os_entropy(std::span<std::uint8_t> out) noexcept {
  std::size_t done = 0;
  while (done < out.size()) {
    // `getrandom` may deliver fewer bytes than asked, so the loop continues behind those already
    // written. An interrupted call is repeated; other errors, or no progress, end in false. An
    // empty span succeeds without a call.
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

ClientPrincipal::ClientPrincipal(std::string principal_id, std::string credential_id, std::string credential_class,
                                 std::string label, Toolset toolset, ScopeSet scopes, std::uint64_t credential_epoch,
                                 std::uint64_t scope_revision, std::optional<std::uint64_t> expires_at_ms, bool revoked)
    : d_(std::make_shared<const Data>(Data{std::move(principal_id), std::move(credential_id),
                                           std::move(credential_class), std::move(label), toolset, std::move(scopes),
                                           credential_epoch, scope_revision, expires_at_ms, revoked})) {}

ClientPrincipal ClientPrincipal::local(Toolset toolset, EntropySource entropy) {
  std::array<std::uint8_t, 16> bytes{};
  std::string suffix;
  // A null source takes the same fallback as a failing one. With 16 bytes each giving two digits,
  // 0xa7 becomes "a7" and the suffix has 32. Both ids share the suffix, so they can be matched to
  // each other.
  if (entropy && entropy(bytes)) {
    static constexpr char kHex[] = "0123456789abcdef";
    suffix.reserve(32);
    for (auto b : bytes) {
      suffix += kHex[b >> 4];
      suffix += kHex[b & 0xf];
    }
  } else {
    suffix = std::to_string(::getpid()) + "-fallback";
  }
  return ClientPrincipal("local-" + suffix, "stdio-" + suffix, "local-stdio", "local-stdio", toolset,
                         default_scopes(toolset), 1, 1, std::nullopt, false);
}

ClientPrincipal ClientPrincipal::bearer(std::string credential_id, Toolset toolset) {
  // Both texts are derived before `credential_id` is moved away. The id "abc" gives the principal
  // "principal-abc" and the label "abc".
  std::string principal_id = "principal-" + credential_id;
  std::string label = credential_id;
  return ClientPrincipal(std::move(principal_id), std::move(credential_id), "loopback-bearer", std::move(label),
                         toolset, default_scopes(toolset), 1, 1, std::nullopt, false);
}

bool ClientPrincipal::can_access(const ToolPolicy& policy) const noexcept {
  return can_access_at(policy, std::chrono::system_clock::now());
}

bool ClientPrincipal::can_access_at(const ToolPolicy& policy,
                                    std::chrono::system_clock::time_point now) const noexcept {
  if (d_->revoked) return false;
  if (d_->expires_at_ms) {
    const auto since = now.time_since_epoch();
    // A time before the epoch would wrap to a huge number in the unsigned conversion, so a
    // principal with an expiry is refused outright. One without an expiry never gets here.
    if (since.count() < 0) return false;
    const auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    // The expiry moment itself is already too late: with 5000, access ends at 5000 ms and 4999
    // still passes.
    if (ms >= *d_->expires_at_ms) return false;
  }
  // The toolset is a ceiling that scopes can't lift: a MarketRead principal with an explicit
  // "account:read" is still refused. As numbers, account reads need Research (1) or higher, trade
  // proposals SmartMoneyPrivate (2), and exchange building ExchangeBuild (3).
  const int ts = static_cast<int>(d_->toolset);
  std::string_view scope;
  switch (policy.access) {
    case ToolAccess::MarketRead: scope = "market:read"; break;
    case ToolAccess::AccountRead:
      if (ts < 1) return false;
      scope = "account:read";
      break;
    case ToolAccess::ExchangeBuild:
      if (ts < 3) return false;
      scope = "exchange:build";
      break;
    case ToolAccess::UiRead:
    case ToolAccess::UiWrite:
      // Named one by one because rank doesn't work here: ExchangeBuild (3) lies between the two
      // toolsets that may use the UI.
      if (d_->toolset != Toolset::SmartMoneyPrivate && d_->toolset != Toolset::FullSafe) return false;
      scope = "ui:agent-workspace";
      break;
    case ToolAccess::TradePropose:
      if (ts < 2) return false;
      scope = "trade:propose";
      break;
    case ToolAccess::Never: return false;
  }
  return d_->scopes.contains(scope);
}

namespace {

// A tool that takes a "user" field is classed as an account read instead of a market read, so it
// needs a higher toolset and another scope.
bool has_user_field(catalog::Fields fields) {
  for (const auto& f : fields)
    if (f.name == "user") return true;
  return false;
}

}  // namespace

// The first match wins, so the names fixed here take precedence over the catalog. The two submit
// tools get `Never`, which `can_access_at` refuses for every toolset and scope. Catalog actions
// count as read-only yet still need ExchangeBuild, and subscriptions are the read-only tools not
// marked idempotent.
std::optional<ToolPolicy> tool_policy(std::string_view name) noexcept {
  if (name == "hyperliquid_ws_ping") return ToolPolicy{true, true, ToolAccess::MarketRead};
  if (name == "hyperliquid_ws_post_info") return ToolPolicy{true, true, ToolAccess::AccountRead};
  if (name == "hyperliquid_exchange_submit_signed" || name == "hyperliquid_ws_submit_signed_action")
    return ToolPolicy{false, false, ToolAccess::Never};
  if (const auto* s = catalog::info_spec_by_tool(name))
    return ToolPolicy{true, true, has_user_field(s->fields) ? ToolAccess::AccountRead : ToolAccess::MarketRead};
  if (const auto* s = catalog::ws_subscription_spec(name))
    return ToolPolicy{true, false, has_user_field(s->fields) ? ToolAccess::AccountRead : ToolAccess::MarketRead};
  if (catalog::action_spec_by_tool(name)) return ToolPolicy{true, true, ToolAccess::ExchangeBuild};
  if (name == "smart_money_ui_get_state" || name == "smart_money_ui_wait")
    return ToolPolicy{true, true, ToolAccess::UiRead};
  if (name == "smart_money_ui_open_panel" || name == "smart_money_ui_close_panel")
    return ToolPolicy{false, false, ToolAccess::UiWrite};
  if (name == "smart_money_ui_open_market" || name == "smart_money_ui_save_layout" ||
      name == "smart_money_ui_update_panel" || name == "smart_money_ui_apply_layout" ||
      name == "smart_money_ui_ensure_workspace" || name == "smart_money_ui_open_wallet_chart")
    return ToolPolicy{false, true, ToolAccess::UiWrite};
  return std::nullopt;
}

}  // namespace vorn_mcp::access
