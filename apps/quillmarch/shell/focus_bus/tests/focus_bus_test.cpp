/*
 * Checks the focus bus through its public methods: claims and their refusals, listing, forgetting,
 * focus and snapshot revisions. A test builds its own bus, so no state passes between tests. Fake
 * supplies handles that can be compared and can expire without a real workspace behind them. The
 * claims test depends on its order, as later refusals rest on the owners set up at its start.
 */
#include <gtest/gtest.h>

#include <quillmarch/focus_bus.hpp>

namespace {

using namespace quillmarch::focus_bus;
using quillmarch::workspace::TradingWorkspace;

// Workspaces are opaque here: a handle aliases an owner object of the test's own.
struct Fake {
  std::shared_ptr<int> owner = std::make_shared<int>(0);
  // The aliasing constructor shares the int's control block while storing a pointer of the
  // workspace type, which is never dereferenced. The owner must be declared first, because members
  // are initialised in declaration order.
  std::shared_ptr<TradingWorkspace> ptr{owner, reinterpret_cast<TradingWorkspace*>(owner.get())};
  WorkspaceHandle handle() const { return ptr; }
};

TEST(FocusBus, ClaimsAndOwnership) {
  FocusBus bus;
  Fake user, priv;
  bus.register_workspace(1, user.handle());
  // Claimed before it is registered; the other way round, 2 would become a user workspace and the
  // claim would fail.
  ASSERT_TRUE(bus.claim_mcp_workspace(2, "alice").has_value());
  bus.register_workspace(2, priv.handle());
  EXPECT_EQ(bus.owner(2), (McpOwner{"alice", "embedded-mcp"}));
  EXPECT_EQ(bus.owner(1), std::nullopt);
  EXPECT_TRUE(bus.claim_mcp_workspace(2, "alice").has_value());  // again: no change

  // Workspace 1 is also the user's, but the principal's existing mapping to 2 is tested first and
  // decides the message.
  EXPECT_EQ(bus.claim_mcp_workspace(1, "alice").error(), "an MCP principal may own only one private workspace");
  EXPECT_EQ(bus.claim_mcp_workspace(3, "alice").error(), "an MCP principal may own only one private workspace");
  // Bob has no mapping yet, so this gets past the first check and reaches the owner record.
  EXPECT_EQ(bus.claim_mcp_workspace(1, "bob").error(), "cannot convert a user workspace into an MCP private workspace");
  EXPECT_EQ(bus.claim_mcp_workspace(2, "bob").error(), "another MCP principal already owns this workspace");
  EXPECT_EQ(bus.claim_mcp_workspace(9, "").error(), "principal_id must contain 1 to 128 non-control characters");
  EXPECT_EQ(bus.claim_mcp_workspace(9, "a\tb").error(), "principal_id must contain 1 to 128 non-control characters");
  EXPECT_EQ(bus.claim_mcp_workspace(9, std::string(129, 'x')).error(),
            "principal_id must contain 1 to 128 non-control characters");
  EXPECT_EQ(bus.claim_mcp_workspace(9, "a\xc2\x85z").error(),  // U+0085
            "principal_id must contain 1 to 128 non-control characters");
  // The refused claims left no record for 9, so it is still free.
  EXPECT_TRUE(bus.claim_mcp_workspace(9, "名字").has_value());
  // 128 characters of three UTF-8 bytes make 384 bytes, yet exactly meet the limit of 128.
  std::string wide;
  for (int i = 0; i < 128; ++i) wide += "名";
  EXPECT_TRUE(bus.claim_mcp_workspace(10, wide).has_value()) << "counted by code point, not byte";
}

TEST(FocusBus, PrincipalListingIsSortedByteWise) {
  FocusBus bus;
  // Claimed in an order that is neither sorted nor reversed, so the listing has to do the sorting.
  ASSERT_TRUE(bus.claim_mcp_workspace(1, "b"));
  ASSERT_TRUE(bus.claim_mcp_workspace(2, "ab"));
  ASSERT_TRUE(bus.claim_mcp_workspace(3, "a"));
  auto list = bus.principal_workspaces();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].first, "a");
  EXPECT_EQ(list[1].first, "ab");
  EXPECT_EQ(list[2].first, "b");
  EXPECT_EQ(bus.principal_workspace_id("ab"), 2u);
}

TEST(FocusBus, ForgetRemovesOnlyWhatBelongsToThePrincipal) {
  FocusBus bus;
  Fake w1, w2;
  ASSERT_TRUE(bus.claim_mcp_workspace(1, "p"));
  bus.register_workspace(1, w1.handle());
  bus.register_workspace(2, w2.handle());
  // The mapping and the owner record of 1 stay, while the registration of 2 is removed.
  bus.forget_principal_workspace("p", 2);  // p is mapped to 1, not 2
  EXPECT_EQ(bus.principal_workspace_id("p"), 1u);
  EXPECT_EQ(bus.workspace(2), std::nullopt);
  EXPECT_TRUE(bus.owner(1).has_value());
  bus.forget_principal_workspace("p", 1);
  EXPECT_EQ(bus.principal_workspace_id("p"), std::nullopt);
  EXPECT_EQ(bus.owner(1), std::nullopt);
  EXPECT_EQ(bus.workspace(1), std::nullopt);
}

TEST(FocusBus, FocusFollowsRegistrations) {
  FocusBus bus;
  FocusBus copy = bus;  // handles share one state
  auto w = std::make_unique<Fake>();
  bus.register_workspace(5, w->handle());
  copy.set_focused(5);
  ASSERT_TRUE(bus.get().has_value());
  EXPECT_EQ(bus.get()->lock(), w->ptr);
  // Taken before the reset below, so the handle has expired by the time it is passed and must be
  // matched by control block.
  const WorkspaceHandle self = w->handle();
  Fake other;
  bus.workspace_dropped(5, other.handle());  // not this registration: stays
  EXPECT_TRUE(bus.workspace(5).has_value());
  w.reset();
  bus.workspace_dropped(5, self);
  EXPECT_EQ(bus.get(), std::nullopt);
  EXPECT_EQ(bus.workspace(5), std::nullopt);
}

TEST(FocusBus, FocusedIdWithoutRegistrationGivesNone) {
  FocusBus bus;
  bus.set_focused(3);
  EXPECT_EQ(bus.get(), std::nullopt);
}

TEST(FocusBus, SnapshotRevisions) {
  FocusBus bus;
  Fake w, w2;
  // An unknown id stores nothing, so the same "a" counts as new text after registration and gives
  // 1.
  EXPECT_EQ(bus.record_snapshot(1, "a"), 0u);
  bus.register_workspace(1, w.handle());
  EXPECT_EQ(bus.record_snapshot(1, "a"), 1u);
  EXPECT_EQ(bus.record_snapshot(1, "a"), 1u);
  EXPECT_EQ(bus.record_snapshot(1, "b"), 2u);
  bus.register_workspace(1, w2.handle());  // new handle keeps text and revision
  EXPECT_EQ(bus.record_snapshot(1, "b"), 2u);
  EXPECT_EQ(bus.workspace(1)->lock(), w2.ptr);
}

}  // namespace
