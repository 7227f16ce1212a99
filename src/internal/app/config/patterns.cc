/*
 * Each accessor compiles its pattern into a function-local static on first call; C++ initialises
 * such statics once even under concurrent calls, and the object lives until exit, so the returned
 * references stay valid.
 */
#include "config/patterns.h"

namespace korvalen {

const RE2& prefectPageLimitPattern() {
  static const RE2 pattern(R"(must be less than or equal to (\d+))");
  return pattern;
}

const RE2& benchmarkResultPattern() {
  static const RE2 pattern(
      R"((\w+(?: \w+)*): (\d+)(?: MB)? - Required: (\d+)(?: MB)? : (\w+))");
  return pattern;
}

const RE2& terminalColourPattern() {
  static const RE2 pattern(R"(\x1b\[[0-9;]*m)");
  return pattern;
}

const RE2& erlangSettingPattern() {
  static const RE2 pattern(R"(\{\s*'?([A-Za-z0-9_.]+)'?\s*,([^{}\[\]]*)\})");
  return pattern;
}

const RE2& backupArchiveNamePattern() {
  static const RE2 pattern(
      R"(^korvalen_backup_(\d{8}_\d{6})\.tar\.gz(\.enc)?$)");
  return pattern;
}

}  // namespace korvalen
