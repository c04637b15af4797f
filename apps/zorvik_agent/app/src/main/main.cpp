#include <csignal>
#include <cstdio>
#include <iostream>

#include <unistd.h>

#include <zorvik/log.hpp>
#include <zorvik/main.hpp>

int main(int argc, char** argv) {
  // A host that closes its end of our standard output must not kill the process; the
  // failed write is logged and the mode goes on.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = zorvik::main::run_program(args);
  std::cout.flush();
  std::cerr.flush();
  zorvik::log::flush();
  std::fflush(nullptr);
  // The standard-input reader thread may still be blocked in read(): leave without
  // running static destructors under it.
  _exit(status);
}
