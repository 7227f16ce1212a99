#include "support/run_korvalen.h"

namespace korvalen::testing {

ProcessResult runKorvalen(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env,
                          const std::string& workingDir) {
  return runProcess({KORVALEN_BINARY, args, env, workingDir});
}

}  // namespace korvalen::testing
