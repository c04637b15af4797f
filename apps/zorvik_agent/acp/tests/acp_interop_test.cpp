// The official ACP client (Node, pinned in scripts/install-deps) drives the built `zorvik acp`:
// initialize, sessions, streamed prompts, MCP tool calls through a server on the official MCP
// SDK, and cancellation.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Spawns Node with a scripted ACP client, waits for it and takes its exit status as the verdict;
// the protocol checks themselves live in that script. The test first asserts that Node and three
// npm packages are present, then builds an environment that tells the script where the agent
// binary, the MCP server script and the packages are. The child's output goes to a log in a
// directory named after the process id, and that log becomes the failure message.
TEST(AcpInterop, OfficialClientDrivesTheAgent) {
  const fs::path root = QM_SOURCE_DIR;
  const fs::path modules = root / "third_party_assets/node_modules";
  const fs::path node = "/usr/bin/node";
  ASSERT_TRUE(fs::exists(node)) << "node (Node 20) is required at /usr/bin/node; scripts/install-deps installs it";
  for (const char* package : {"@agentclientprotocol/sdk", "zod", "@modelcontextprotocol/sdk"})
    ASSERT_TRUE(fs::exists(modules / package / "package.json"))
        << package << " is missing from " << modules << "; scripts/install-deps installs it";

  const fs::path home = fs::temp_directory_path() / ("zorvik_acp_interop_" + std::to_string(::getpid()));
  fs::create_directories(home);
  const fs::path log = home / "node.log";
  std::vector<std::string> env = {
      "ZORVIK_BIN=" ZORVIK_BIN,
      "MCP_SERVER_SCRIPT=" + (root / "apps/zorvik_agent/tests/interop/sdk_mcp_server.cjs").string(),
      "NODE_PATH=" + modules.string(), "PATH=/usr/bin:/bin", "HOME=" + home.string()};
  std::vector<char*> envp;
  // envp holds pointers into the strings of env, so env must not change or go away before the
  // spawn. This array replaces the test's own environment entirely.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string node_s = node.string(), script = (root / "apps/zorvik_agent/tests/interop/acp_sdk_client.cjs").string();
  char* argv[] = {node_s.data(), script.data(), nullptr};

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order they were added: descriptor 1 must already be the log when it is
  // copied to 2, or stderr would go elsewhere.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, node_s.c_str(), &fa, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  std::stringstream out;
  out << std::ifstream(log).rdbuf();
  // WEXITSTATUS only has meaning after a normal exit, so WIFEXITED comes first and a child killed
  // by a signal fails too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out.str();
  fs::remove_all(home);
}

}  // namespace
