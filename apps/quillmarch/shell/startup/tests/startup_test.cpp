#include <gtest/gtest.h>

#include <quillmarch/startup.hpp>

using namespace quillmarch::startup;

namespace {

struct Case {
  std::vector<std::string> args;
  Mode mode;
};

TEST(CommandLine, Modes) {
  const std::vector<Case> cases = {
      {{}, Mode::Windowed},
      {{"--print-smart-money-context"}, Mode::PrintSmartMoneyContext},
      {{"foo", "--print-smart-money-context"}, Mode::PrintSmartMoneyContext},
      // The search command decides alone when it comes first, whatever follows: its own
      // grammar reads the rest.
      {{"smart-money-search"}, Mode::SmartMoneySearch},
      {{"smart-money-search", "nope"}, Mode::SmartMoneySearch},
      {{"smart-money-search", "daemon", "--print-smart-money-context"}, Mode::SmartMoneySearch},
      // Other arguments are ignored: a launcher that passes its own still opens the terminal.
      {{"--verbose"}, Mode::Windowed},
      {{"trade"}, Mode::Windowed},
      {{"daemon", "smart-money-search"}, Mode::Windowed},
      {{"Smart-money-search"}, Mode::Windowed},
      {{"-psn_0_12345", "--print-smart-money"}, Mode::Windowed},
      // The option matches exactly: no value, no longer name.
      {{"--print-smart-money-context=1"}, Mode::Windowed},
      {{"--print-smart-money-contexts"}, Mode::Windowed},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    const Invocation inv = parse_command_line(c.args);
    EXPECT_EQ(inv.mode, c.mode) << joined;
    EXPECT_EQ(inv.args, c.args);
  }
}

}  // namespace
