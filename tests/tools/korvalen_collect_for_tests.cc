// korvalen-collect as the simulated-deployment suites run it: the released
// entry point over the same cli library, with the backup's waits taken
// from KORVALEN_TEST_BACKUP_COMMUNITY_PAUSE, KORVALEN_TEST_BACKUP_TASK_POLL,
// KORVALEN_TEST_BACKUP_NEO4J_STOP_LIMIT and
// KORVALEN_TEST_BACKUP_STREAM_IDLE_LIMIT (durations such as "0s", "300ms")
// where they are set. A backup against a simulated deployment
// would otherwise spend ten seconds in the Community pause each time.
//
// Built only with the tests and never installed: the released executable
// has no way to change these waits, so no operator can take away the
// pause in which a Community backup can still be aborted.
#include <initializer_list>
#include <iostream>
#include <string>
#include <utility>

#include "backup/backup_timings.h"
#include "cli/command_services.h"
#include "cli/run_command_line.h"
#include "config/build_info.h"
#include "config/environment_lookup.h"
#include "core/duration.h"
#include "core/error.h"

namespace {

// A wait from `name`, when that is set; a value that is no duration or is
// negative ends the run, so that a mistyped test fails instead of waiting.
korvalen::Error readWait(const korvalen::EnvironmentLookup& environment,
                         const std::string& name, korvalen::Duration& wait) {
  const std::string text = environment(name);
  if (text.empty()) return korvalen::Error();
  korvalen::Expected<korvalen::Duration> parsed = korvalen::parseDuration(text);
  if (!parsed) return korvalen::wrapError(parsed.error(), "invalid " + name);
  if (*parsed < korvalen::Duration::zero()) {
    return korvalen::errorf("invalid {}: {} is negative", name, text);
  }
  wait = *parsed;
  return korvalen::Error();
}

}  // namespace

int main(int argc, char** argv) {
  korvalen::setVersionSetting(KORVALEN_VERSION);
  korvalen::cli::CommandServices services =
      korvalen::cli::processServices(korvalen::processEnvironment());
  korvalen::BackupTimings& timings = services.backupTimings;
  for (const auto& [name, wait] :
       {std::pair{"KORVALEN_TEST_BACKUP_COMMUNITY_PAUSE",
                  &timings.communityPause},
        std::pair{"KORVALEN_TEST_BACKUP_TASK_POLL", &timings.runningTasksPoll},
        std::pair{"KORVALEN_TEST_BACKUP_NEO4J_STOP_LIMIT",
                  &timings.neo4jStopLimit},
        std::pair{"KORVALEN_TEST_BACKUP_STREAM_IDLE_LIMIT",
                  &timings.streamIdleLimit}}) {
    if (korvalen::Error err = readWait(services.environment, name, *wait)) {
      std::cerr << "Error: " << err.message() << "\n";
      return 2;
    }
  }
  return korvalen::cli::runCommandLine(argc, argv, services,
                                       {std::cout, std::cerr});
}
