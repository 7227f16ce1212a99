// The time in a backup archive's name, the one thing retention orders and
// deletes by. A name accepted carries a real date and time, which written
// back gives the name's own digits (in UTC here, where no clock change
// skips or repeats a time).
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cstdlib>
#include <string>

#include "backup/retention/backup_names.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace korvalen;
  static const bool utc = [] {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    return true;
  }();
  (void)utc;
  const std::string_view name = fuzz::bytes(data, size);
  const auto time = backupTimestamp(name);
  if (!time) return 0;
  constexpr std::string_view kStart = "korvalen_backup_";
  FUZZ_CHECK(name.starts_with(kStart));
  FUZZ_CHECK(name.ends_with(".tar.gz") || name.ends_with(".tar.gz.enc"));
  const std::string stamp =
      fmt::format("{:%Y%m%d_%H%M%S}",
                  fmt::gmtime(std::chrono::system_clock::to_time_t(*time)));
  FUZZ_CHECK(name.substr(kStart.size(), stamp.size()) == stamp);
  FUZZ_CHECK(name.substr(kStart.size() + stamp.size()).starts_with(".tar.gz"));
  return 0;
}
