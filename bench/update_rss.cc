// One self-update in a process of its own, for measuring its peak memory:
// installs the latest release from the API address given (a release
// server on loopback, see update_rss.py) in place of the file given, and
// prints the process's peak resident set size. The updater runs as the
// `update --yes` command runs it, with the container signs pointed away,
// since the machines that measure are often containers themselves.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "core/context.h"
#include "updater/update.h"

int main(int argc, char** argv) {
  using namespace korvalen;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s API_URL EXECUTABLE\n", argv[0]);
    return 2;
  }
  updater::UpdaterSettings settings;
  settings.apiBaseUrl = argv[1];
  const std::string executable = argv[2];
  settings.environment = [](const std::string&) { return std::string(); };
  settings.locateExecutable = [executable]() -> Expected<std::string> {
    return executable;
  };
  settings.containerMarker = "/nonexistent/.dockerenv";
  settings.cgroupFile = "/dev/null";
  settings.requestLimit = std::chrono::minutes(10);

  const auto start = std::chrono::steady_clock::now();
  Expected<updater::UpdateResult> result =
      updater::update(Context::background(), settings, "korvalen-collect",
                      "v0.0.1", "", nullptr);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  if (!result) {
    std::fprintf(stderr, "update failed: %s\n",
                 result.error().message().c_str());
    return 1;
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("action=%s seconds=%.2f peak_rss_kib=%ld\n",
              updater::actionText(result->action), seconds, usage.ru_maxrss);
  return result->action == updater::Action::Updated ? 0 : 1;
}
