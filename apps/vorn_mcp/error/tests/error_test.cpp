/*
 * Checks a two-step chain built on ENOENT: wrapping changes message() and text() but leaves
 * os_code() at the original errno.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include <vorn_mcp/error.hpp>

TEST(GatewayError, ChainReadsOutermostFirstAndKeepsOsCode) {
  auto e = vorn_mcp::error::Error::os(ENOENT).context("open x").context("start");
  EXPECT_EQ(e.message(), "start");
  EXPECT_EQ(e.text(), "start: open x: No such file or directory");
  EXPECT_EQ(e.os_code(), ENOENT);
  EXPECT_EQ(vorn_mcp::error::Error("plain").os_code(), 0);
}
