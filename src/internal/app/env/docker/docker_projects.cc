/*
 * Lists the `docker compose ls` projects and keeps each one whose own `docker compose -p <name> ps
 * -a` output mentions korvalen in any letter case. The listing's heading is skipped, and the
 * project name is taken as the first field of each remaining line. Each kept candidate costs one
 * extra docker call. Only the listing's own failure is reported; a project whose `ps` fails is
 * simply dropped.
 */
#include "env/docker/docker_projects.h"

#include "core/ascii_case.h"
#include "env/text_lines.h"

namespace korvalen {
namespace {

bool isHeading(const std::string& line) {
  // Case-insensitive, and the trailing space is required, so "NAME  STATUS" and "name status" both
  // count as the heading.
  return asciiUpper(line).starts_with("NAME ");
}

std::string firstField(const std::string& line) {
  // With no whitespace in the line, find_first_of gives npos and substr keeps the whole line; "b
  // running(8) ..." gives "b".
  const std::size_t end = line.find_first_of(" \t\v\f\r");
  return line.substr(0, end);
}

bool holdsKorvalen(const CommandRunner& runner, const std::string& project) {
  CommandOutput ps =
      runner.runCommand("docker", {"compose", "-p", project, "ps", "-a"});
  // A failed `ps` counts as not holding Korvalen even if its error text mentions korvalen. The
  // search covers the whole output, both container names and image names.
  return !ps.error &&
         asciiLower(ps.output).find("korvalen") != std::string::npos;
}

}  // namespace

Expected<std::vector<std::string>> listDockerProjects(
    const CommandRunner& runner) {
  CommandOutput listing = runner.runCommand("docker", {"compose", "ls"});
  if (listing.error) {
    return wrapError(listing.error, "failed to list docker compose projects");
  }
  // Names are collected in listing order; only the final call reorders them.
  std::vector<std::string> projects;
  for (const std::string& line : nonEmptyLines(listing.output)) {
    if (isHeading(line)) continue;
    const std::string candidate = firstField(line);
    if (holdsKorvalen(runner, candidate)) projects.push_back(candidate);
  }
  return unique(std::move(projects));
}

}  // namespace korvalen
