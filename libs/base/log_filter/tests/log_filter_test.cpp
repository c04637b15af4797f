/*
 * Checks directive parsing and the choice of the winning directive through tables of text, level,
 * target and expected answer. Each row is parsed afresh, so rows don't influence one another. One
 * test uses default options, where uncovered targets are dropped; the other matches whole path
 * segments and gives uncovered targets a level of their own.
 */
#include <gtest/gtest.h>

#include <log_filter/log_filter.hpp>

namespace {

using log_filter::Level;

struct FilterCase {
  const char* text;
  Level level;
  const char* target;
  bool want;
};

// A failed ASSERT_TRUE returns from this helper only: the remaining rows are skipped, but the
// calling test goes on.
void check(const log_filter::Options& options, std::initializer_list<FilterCase> cases) {
  for (const auto& c : cases) {
    auto f = log_filter::parse(c.text, options);
    ASSERT_TRUE(f) << c.text;
    EXPECT_EQ(f->enables(c.level, c.target), c.want) << c.text << " " << c.target;
  }
}

TEST(LogFilter, PrefixTargetsDropWhatNoDirectiveCovers) {
  // In the last row the bare info has a target of length 0, so both info= directives beat it; they
  // tie at length 4 and debug wins.
  check({}, {
                {"warn,quillmarch=info", Level::Info, "quillmarch::updater", true},
                {"warn,quillmarch=info", Level::Debug, "quillmarch::updater", false},
                {"warn,quillmarch=info", Level::Info, "hyper::client", false},
                {"warn,quillmarch=info", Level::Warn, "hyper::client", true},
                {"warn,quillmarch=info", Level::Error, "quillmarch", true},
                {"info,quillmarch::config=error", Level::Warn, "quillmarch::config", false},
                {"info,quillmarch::config=error", Level::Warn, "quillmarch::layout", true},
                {"quillmarch::smart_money_search=info", Level::Info, "quillmarch::smart_money_search_cli", true},
                {"DEBUG", Level::Debug, "x", true},
                {" warn , quillmarch = Debug ", Level::Debug, "quillmarch::x", true},
                {"off", Level::Error, "x", false},
                {"quillmarch=trace", Level::Error, "other", false},
                {"info,info=error,info=debug", Level::Debug, "info", true},  // the later of equals wins
            });
  // A lone word is read as a level, so "quillmarch" fails just as "verbose" does.
  for (const char* bad :
       {"", " ", "verbose", "warn,", "warn,,info", "=info", "quillmarch=loud", "quillmarch", "warning"})
    EXPECT_FALSE(log_filter::parse(bad)) << bad;
}

TEST(LogFilter, ModulePathTargetsWithALevelForTheRest) {
  // The uncovered level counts only without a bare level: "zorvik=error" lets "other" pass at
  // Info, while "warn,zorvik::rpc=debug" judges "zorvik" by warn and drops Info.
  const log_filter::Options agent{.match = log_filter::TargetMatch::ModulePath, .uncovered = Level::Info};
  check(agent, {
                   {"warn,zorvik::rpc=debug", Level::Debug, "zorvik::rpc", true},
                   {"warn,zorvik::rpc=debug", Level::Debug, "zorvik::rpc::io", true},
                   {"warn,zorvik::rpc=debug", Level::Info, "zorvik", false},
                   {"warn,zorvik::rpc=debug", Level::Info, "zorvik::rpcx", false},
                   {"warn,zorvik::rpc=debug", Level::Warn, "zorvik::agent", true},
                   {"zorvik=error", Level::Info, "other", true},
                   {"zorvik=error", Level::Debug, "other", false},
                   {"zorvik=error", Level::Warn, "zorvik::mcp", false},
                   {"info", Level::Debug, "zorvik", false},
               });
  for (const char* bad : {"zorvik=loud", ""}) EXPECT_FALSE(log_filter::parse(bad, agent)) << bad;
}

}  // namespace
