#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money_search_cli.hpp>

namespace {

using namespace quillmarch::smart_money_search_cli;
using Args = std::vector<std::string>;

TEST(SearchCli, RequestedOnlyByTheExactFirstWord) {
  EXPECT_TRUE(is_requested({"smart-money-search"}));
  EXPECT_TRUE(is_requested({"smart-money-search", "x"}));
  EXPECT_FALSE(is_requested({}));
  EXPECT_FALSE(is_requested({"smart-money-search "}));
  EXPECT_FALSE(is_requested({"x", "smart-money-search"}));
  auto r = parse_args({"daemon"});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
}

TEST(SearchCli, ParsesCommandsAndOptions) {
  struct Case {
    Args args;
    CliOptions expected;
  };
  const std::vector<Case> cases = {
      {{"smart-money-search"}, {}},
      {{"smart-money-search", "help"}, {}},
      {{"smart-money-search", "-h"}, {}},
      {{"smart-money-search", "--help", "--config", "c"}, {CliCommand::Help, "c", {}, {}, {}}},
      {{"smart-money-search", "daemon"}, {CliCommand::Daemon, {}, {}, {}, {}}},
      {{"smart-money-search", "validate-config", "--config", "a.json"},
       {CliCommand::ValidateConfig, "a.json", {}, {}, {}}},
      // A value is taken whatever it looks like.
      {{"smart-money-search", "daemon", "--config", "--hyperdash-output"},
       {CliCommand::Daemon, "--hyperdash-output", {}, {}, {}}},
      {{"smart-money-search", "fetch-hyperdash", "--hyperdash-output", "o", "--config", "c"},
       {CliCommand::FetchHyperdash, "c", "o", {}, {}}},
      {{"smart-money-search", "build-catalog", "--hyperdash-snapshot", "s", "--catalog-root", "r"},
       {CliCommand::BuildCatalog, {}, {}, "r", "s"}},
      // A value need not be UTF-8.
      {{"smart-money-search", "search-once", "--config", "\xff.json"},
       {CliCommand::SearchOnce, "\xff.json", {}, {}, {}}},
      {{"smart-money-search", "poll-once"}, {CliCommand::PollOnce, {}, {}, {}, {}}},
      {{"smart-money-search", "test-telegram"}, {CliCommand::TestTelegram, {}, {}, {}, {}}},
  };
  for (const auto& c : cases) {
    auto r = parse_args(c.args);
    ASSERT_TRUE(r) << c.args.back() << ": " << r.error().display();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ(**r, c.expected) << c.args.back();
  }
}

TEST(SearchCli, ParseFailuresInRuleOrder) {
  const std::string help = "，使用 smart-money-search --help 查看帮助";
  const std::vector<std::pair<Args, std::string>> cases = {
      {{"smart-money-search", "nope"}, "未知 smart-money-search 子命令: nope" + help},
      {{"smart-money-search", "Daemon"}, "未知 smart-money-search 子命令: Daemon" + help},
      {{"smart-money-search", "--config", "c", "daemon"}, "未知 smart-money-search 子命令: --config" + help},
      {{"smart-money-search", "da\xffmon\xe4\xb8"}, "未知 smart-money-search 子命令: da\uFFFDmon\uFFFD" + help},
      {{"smart-money-search", "daemon", "--help"}, "未知 smart-money-search 参数: --help" + help},
      {{"smart-money-search", "daemon", "--config=c"}, "未知 smart-money-search 参数: --config=c" + help},
      {{"smart-money-search", "daemon", "--conf", "c"}, "未知 smart-money-search 参数: --conf" + help},
      {{"smart-money-search", "daemon", "--\xc3"}, "未知 smart-money-search 参数: --\uFFFD" + help},
      {{"smart-money-search", "daemon", "--config"}, "--config 后面缺少文件路径"},
      {{"smart-money-search", "daemon", "--config", "a", "--config"}, "--config 后面缺少文件路径"},
      {{"smart-money-search", "daemon", "--config", "a", "--config", "b"}, "--config 不能重复指定"},
      {{"smart-money-search", "fetch-hyperdash", "--catalog-root", "r"},
       "--catalog-root/--hyperdash-snapshot 只能用于 build-catalog"},
      {{"smart-money-search", "build-catalog", "--hyperdash-output", "o"},
       "--hyperdash-output 只能用于 fetch-hyperdash"},
      {{"smart-money-search", "daemon", "--hyperdash-output", "o", "--catalog-root", "r"},
       "--catalog-root/--hyperdash-snapshot 只能用于 build-catalog"},
      {{"smart-money-search", "help", "--hyperdash-output", "o"}, "--hyperdash-output 只能用于 fetch-hyperdash"},
      {{"smart-money-search", "validate-config", "--hyperdash-snapshot", "s"},
       "--catalog-root/--hyperdash-snapshot 只能用于 build-catalog"},
  };
  for (const auto& [args, message] : cases) {
    auto r = parse_args(args);
    ASSERT_FALSE(r) << message;
    EXPECT_EQ(r.error().display(), message);
    // run_if_requested answers the same failure before anything runs.
    const RunAnswer answer = run_if_requested(args);
    EXPECT_EQ(answer.kind, RunAnswer::Kind::Failed);
    EXPECT_EQ(answer.error.display(), message);
  }
  EXPECT_EQ(run_if_requested({"daemon"}).kind, RunAnswer::Kind::NotRequested);
}

TEST(SearchCli, HelpHasTwentyLines) {
  const std::string_view text = help_text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 20);
  EXPECT_TRUE(text.starts_with("Quillmarch Smart Money Search\n\n用法:\n"));
  EXPECT_TRUE(text.ends_with("daemon 为常驻服务，只使用 HTTP 轮询，不建立 WebSocket。\n"));
}

TEST(SearchCli, DefaultOutputsBesideTheConfiguration) {
  using quillmarch::smart_money_search::config::RuntimePaths;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/etc/q/config.json", "/etc/q/"},
      {"config.json", ""},
      {"", "./"},
      {"/", "./"},
  };
  for (const auto& [config, base] : cases) {
    RuntimePaths p;
    p.config_path = config;
    EXPECT_EQ(default_hyperdash_output(p), base + "data/hyperdash-curated-snapshot.json") << config;
    EXPECT_EQ(default_catalog_root(p), base + "smart_money_catalog") << config;
  }
}

}  // namespace
