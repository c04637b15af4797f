// quillmarch_mcp_stdio: MCP on standard streams to the agent, forwarded to the desktop
// program's loopback gateway.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <vector>

#include <malloc.h>
#include <unistd.h>

#include <hl_common/runtime.hpp>
#include <quillmarch_mcp_stdio/stdio_relay.hpp>

int main(int argc, char** argv) {
  // A closed pipe to the agent is an error on write, not the end of the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Answers of up to 16 MiB pass through a few buffers each: a fixed threshold keeps every
  // large buffer in its own mapping, given back when freed, instead of letting the allocator
  // raise the threshold and keep such buffers in its heaps.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  try {
    (void)hl_common::runtime::io();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
    std::abort();
  }
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto r = quillmarch_mcp_stdio::run_relay(args);
  int status = 0;
  if (!r) {
    quillmarch_mcp_stdio::write_diagnostic(quillmarch_mcp_stdio::failure_report(r.error()));
    status = 1;
  }
  // The runtime's threads live as long as the process: end it here, with nothing buffered.
  std::fflush(nullptr);
  std::_Exit(status);
}
