/*
 * Checks that each content block of a tool result yields one piece, a bracketed placeholder for
 * non-text kinds, and that newlines join the pieces.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zorvik/tools.hpp>

namespace {

TEST(McpResultText, OnePiecePerBlockJoinedByNewline) {
  using B = zorvik::mcp::ContentBlock;
  EXPECT_EQ(zorvik::mcp::content_to_text({B{B::Kind::Text, "only"}}), "only");
  EXPECT_EQ(zorvik::mcp::content_to_text({B{B::Kind::Text, "t"}, B{B::Kind::Image, ""}}), "t\n[image omitted]");
  EXPECT_EQ(zorvik::mcp::content_to_text({}), "");
  // Empty text still counts as a piece, so the separator between the two remains.
  EXPECT_EQ(zorvik::mcp::content_to_text({B{B::Kind::Text, ""}, B{B::Kind::Text, ""}}), "\n");
  auto pieces =
      zorvik::mcp::content_to_pieces({B{B::Kind::Audio, ""}, B{B::Kind::Resource, ""}, B{B::Kind::ResourceLink, ""}});
  EXPECT_EQ(pieces, (std::vector<std::string>{"[audio omitted]", "[resource omitted]", "[resource link omitted]"}));
}

}  // namespace
