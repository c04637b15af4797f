// The official MCP clients (Node) drive the relay over its standard streams, while this test
// runs the gateway and restarts it when the script asks.
#include <gtest/gtest.h>

#include "gateway.hpp"

using namespace relay_test;
namespace fs = std::filesystem;

TEST(RelayInterop, OfficialClientsWorkThroughTheRelayAcrossARestart) {
  // The fixture directory lies two levels below the root of the tree, from which the script and
  // the Node packages are found.
  const fs::path root = fs::path(QM_FIXTURE_DIR).parent_path().parent_path();
  const fs::path script = root / "apps/quillmarch_mcp_stdio/relay/tests/sdk_relay_client.cjs";
  const fs::path modules = root / "third_party_assets/node_modules";
  const fs::path node = "/usr/bin/node";
  ASSERT_TRUE(fs::exists(node)) << "node (Node 20) is required at /usr/bin/node; scripts/install-deps installs it";
  for (const char* package : {"@modelcontextprotocol/sdk", "@modelcontextprotocol/client"})
    ASSERT_TRUE(fs::exists(modules / package / "package.json")) << package << " is missing from " << modules;

  RealGateway gw;
  ASSERT_TRUE(gw.start());
  const fs::path log = gw.dir / "node.log";
  // This is the child's whole environment, since `execve` passes on nothing else. The vector must
  // not change once `envp` points into its strings.
  std::vector<std::string> env = {"RELAY_PROGRAM=" QM_RELAY_PROGRAM,
                                  "RUNTIME_DESCRIPTOR=" + gw.runtime_file.string(),
                                  "CREDENTIAL_FILE=" + gw.credential_file.string(),
                                  "NODE_PATH=" + modules.string(),
                                  "PATH=/usr/bin:/bin",
                                  "HOME=" + gw.dir.path().string()};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string node_path = node.string(), script_path = script.string();
  char* argv[] = {node_path.data(), script_path.data(), nullptr};

  int to_node[2], from_node[2];
  ASSERT_EQ(::pipe2(to_node, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_node, O_CLOEXEC), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Errors go to a file and not a pipe: the parent reads only standard output, and a full error
    // pipe would block the script.
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(to_node[0], 0);
    ::dup2(from_node[1], 1);
    ::dup2(fd, 2);
    ::alarm(120);  // never hang the test run
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  ::close(to_node[0]);
  ::close(from_node[1]);

  std::string out, pending;
  char buf[4096];
  // Ends at end of file, when nothing holds the write end of the script's output any more.
  for (ssize_t n; (n = ::read(from_node[0], buf, sizeof buf)) > 0;) {
    out.append(buf, static_cast<std::size_t>(n));
    pending.append(buf, static_cast<std::size_t>(n));
    // The erase sits in the loop's step so that `continue` also removes the line. A partial line
    // waits in `pending` for the next read.
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
      if (pending.substr(0, nl) != "restart") continue;
      // Read before `stop()`, which empties the optional holding the gateway.
      const std::string before = gw.gateway->runtime_descriptor().generation;
      gw.stop();
      const bool started = gw.start();
      EXPECT_TRUE(started);
      // A failed start leaves no gateway to ask. The reply below is still sent, so the script does
      // not wait for it in vain.
      if (started) {
        EXPECT_NE(gw.gateway->runtime_descriptor().generation, before);
      }
      (void)::write(to_node[1], "restarted\n", 10);
    }
  }
  ::close(to_node[1]);
  ::close(from_node[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Read after the child has been reaped, when its log is complete.
  const std::string errors = testkit::read_file(log);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out << errors;
  EXPECT_NE(out.find("interop ok"), std::string::npos) << out << errors;
  // The cancellation may reach the tool after the script has ended, so it gets up to 2 seconds
  // (200 waits of 10 ms).
  for (int i = 0; i < 200 && gw.tools->slow_cancelled == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(gw.tools->slow_cancelled, 1);  // the aborted call's token fired at the gateway
}
