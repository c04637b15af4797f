#include <gtest/gtest.h>

#include <quillmarch/startup.hpp>

using namespace quillmarch::startup;

namespace {

struct Case {
  std::vector<std::string> args;
  bool ok;
  Mode mode;
};

TEST(CommandLine, ModesAndRefusals) {
  const std::vector<Case> cases = {
      {{}, true, Mode::Windowed},
      {{"--print-smart-money-context"}, true, Mode::PrintSmartMoneyContext},
      {{"foo", "--print-smart-money-context"}, true, Mode::PrintSmartMoneyContext},
      {{"smart-money-search", "search-once"}, true, Mode::SmartMoneySearch},
      {{"smart-money-search", "build-catalog", "--catalog-root", "/tmp/x"}, true, Mode::SmartMoneySearch},
      // The search command decides alone when it comes first.
      {{"smart-money-search", "daemon", "--print-smart-money-context"}, false, Mode::SmartMoneySearch},
      {{"smart-money-search"}, false, Mode::SmartMoneySearch},
      {{"smart-money-search", "nope"}, false, Mode::SmartMoneySearch},
      {{"smart-money-search", "daemon", "--bogus", "1"}, false, Mode::SmartMoneySearch},
      {{"smart-money-search", "daemon", "--config"}, false, Mode::SmartMoneySearch},
      // Other arguments are ignored: a launcher that passes its own still opens the terminal.
      {{"--verbose"}, true, Mode::Windowed},
      {{"trade"}, true, Mode::Windowed},
      {{"daemon", "smart-money-search"}, true, Mode::Windowed},
      {{"-psn_0_12345", "--print-smart-money"}, true, Mode::Windowed},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    auto r = parse_command_line(c.args);
    ASSERT_EQ(r.has_value(), c.ok) << joined << (r ? "" : r.error());
    if (r) {
      EXPECT_EQ(r->mode, c.mode) << joined;
      EXPECT_EQ(r->args, c.args);
    } else {
      EXPECT_FALSE(r.error().empty());
      EXPECT_EQ(r.error().back(), '\n');
      EXPECT_NE(r.error().find("usage"), std::string::npos) << joined;
    }
  }
}

TEST(CommandLine, SearchOptionsKeptInOrder) {
  auto r = parse_command_line(
      {"smart-money-search", "fetch-hyperdash", "--hyperdash-output", "out.json", "--config", "c.json"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->search.subcommand, "fetch-hyperdash");
  ASSERT_EQ(r->search.options.size(), 2u);
  // Options are reported in the table's order, each with its value.
  EXPECT_EQ(r->search.options[0], (std::pair<std::string, std::string>{"--config", "c.json"}));
  EXPECT_EQ(r->search.options[1], (std::pair<std::string, std::string>{"--hyperdash-output", "out.json"}));
}

TEST(CommandLine, UnknownSearchCommandIsNamed) {
  auto s = parse_command_line({"smart-money-search", "nope"});
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("nope"), std::string::npos);
}

}  // namespace
