#include "embedded/watchdog_executables.h"

// The executables are built by tools/neo4jwatchdog and included as they
// are by the assembler: at close to a megabyte each, a generated array
// initialiser would cost more to compile than all the tool's own code.
// KORVALEN_WATCHDOG_AMD64 and KORVALEN_WATCHDOG_ARM64 are their paths.
#define KORVALEN_INCBIN(name, path)   \
  __asm__(                            \
      ".section .rodata\n"            \
      ".balign 16\n"                  \
      ".global " #name                \
      "_start\n"                      \
      ".global " #name "_end\n" #name \
      "_start:\n"                     \
      ".incbin \"" path "\"\n" #name  \
      "_end:\n"                       \
      ".previous\n")

KORVALEN_INCBIN(korvalen_watchdog_amd64, KORVALEN_WATCHDOG_AMD64);
KORVALEN_INCBIN(korvalen_watchdog_arm64, KORVALEN_WATCHDOG_ARM64);

extern "C" {
extern const char korvalen_watchdog_amd64_start[];
extern const char korvalen_watchdog_amd64_end[];
extern const char korvalen_watchdog_arm64_start[];
extern const char korvalen_watchdog_arm64_end[];
}

namespace korvalen {

std::string_view watchdogExecutable(WatchdogArchitecture architecture) {
  switch (architecture) {
    case WatchdogArchitecture::kAmd64:
      return {korvalen_watchdog_amd64_start,
              static_cast<std::size_t>(korvalen_watchdog_amd64_end -
                                       korvalen_watchdog_amd64_start)};
    case WatchdogArchitecture::kArm64:
      return {korvalen_watchdog_arm64_start,
              static_cast<std::size_t>(korvalen_watchdog_arm64_end -
                                       korvalen_watchdog_arm64_start)};
  }
  return {};
}

}  // namespace korvalen
