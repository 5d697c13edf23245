// Runs a program with transparent huge pages switched off for it alone
// (PR_SET_THP_DISABLE, which the program keeps across exec and hands to
// its children), the system's setting left as it is: the Linux build's
// load on 4 KiB pages, as the Windows build's runs under Wine.
//
//   bench-4k-pages PROGRAM [ARGUMENTS...]
//
// Exits with 1 (the cause on standard error) if the setting cannot be made
// or the program cannot be started; otherwise the program's own status.
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "harness.hpp"

int main(int argc, char** argv) {
  if (argc < 2) parity::fail("bench-4k-pages", "usage: bench-4k-pages PROGRAM [ARGUMENTS...]");
  if (::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) {
    parity::fail("bench-4k-pages", std::string("cannot switch huge pages off: ") + std::strerror(errno));
  }
  ::execvp(argv[1], argv + 1);
  parity::fail("bench-4k-pages", std::string("cannot run ") + argv[1] + ": " + std::strerror(errno));
}
