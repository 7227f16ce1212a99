/*
 * Creates a new directory named by a prefix plus a drawn number, and draws again while mkdir
 * reports the name taken. The short overload seeds a Mersenne Twister from random_device and
 * passes it to the overload that takes the number source, which tests call directly.
 */
#include "core/unique_directory.h"

#include <sys/stat.h>

#include <cerrno>
#include <random>

#include "core/errno_error.h"
#include "core/path_join.h"

namespace korvalen {
namespace {

// Enough draws that only a directory filled with such names runs out.
constexpr int kMaxAttempts = 10000;

}  // namespace

Expected<std::string> makeUniqueDirectory(const std::string& parent,
                                          std::string_view prefix,
                                          mode_t mode) {
  std::random_device seed;
  std::mt19937 numbers(seed());
  return makeUniqueDirectory(parent, prefix, mode,
                             [&numbers] { return std::uint32_t(numbers()); });
}

Expected<std::string> makeUniqueDirectory(
    const std::string& parent, std::string_view prefix, mode_t mode,
    const std::function<std::uint32_t()>& nextSuffix) {
  std::string path;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    path = joinPath(parent, std::string(prefix) + std::to_string(nextSuffix()));
    if (::mkdir(path.c_str(), mode) == 0) return path;
    // Only EEXIST leads to another draw; any other errno, such as a missing parent, ends the
    // search at once.
    if (errno != EEXIST) return fileError("mkdir", path, errno);
  }
  // After kMaxAttempts taken names, the error reports EEXIST against the last path tried.
  return fileError("mkdir", path, EEXIST);
}

}  // namespace korvalen
