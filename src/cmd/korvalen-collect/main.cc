#include "cli/build_info.h"
#include "core/log.h"

int main() {
  korvalen::setVersionSetting(KORVALEN_VERSION);
  korvalen::log::info("Version: " + korvalen::buildRevision());
  return 0;
}
