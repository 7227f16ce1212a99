// A release server on loopback (tests/support/release_server.py) that
// answers as the GitHub API and its download addresses do. Test code only.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/script_server.h"
#include "support/test_files.h"

namespace korvalen::testing {

struct ServedRoute {
  int status = 200;
  std::map<std::string, std::string> headers = {};
  // The body as text ("{base}" becomes the server's address), or the file
  // named here.
  std::string body = {};
  std::string bodyFile = {};
  double delaySeconds = 0;
  // A pause after the first KiB of the body, as a slow server makes.
  double stallSeconds = 0;
  // The body without Content-Length, ended by closing the connection.
  bool noLength = false;
};

// A file of a published release: its asset name and where its bytes are.
struct ReleaseFile {
  std::string name;
  std::string path;
  // The size the release lists for it; negative: the file's true size.
  std::int64_t listedSize = -1;
};

class ReleaseServer {
 public:
  ReleaseServer();
  ~ReleaseServer() = default;
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  // "http://127.0.0.1:<port>": the API base address and the host of the
  // download addresses.
  std::string base() const;
  // "http://127.0.0.2:<port>": another loopback host with a port of its
  // own, answering from the same routes ("{other}" in a route's body or
  // headers).
  std::string otherBase() const;

  void serve(const std::string& path, const ServedRoute& route);
  void forget(const std::string& path);

  // Serves the release object at its tag's address (and as the latest
  // release when `latest`), each file under /download/<tag>/<name>.
  void publishRelease(const std::string& tag,
                      const std::vector<ReleaseFile>& files,
                      bool latest = true);

  // The release object as the API shows it, download addresses on this
  // server; each asset listed at its entry of `sizes`, 1 without one.
  static std::string releaseJson(const std::string& tag,
                                 const std::vector<std::string>& assetNames,
                                 const std::vector<std::int64_t>& sizes = {});

  // Requests so far, oldest first: {"port", "path", "headers"}.
  std::vector<nlohmann::json> requests() const;
  void clearRequests();

 private:
  void writeRoutes() const;

  TempDir state_;
  std::map<std::string, ServedRoute> routes_;
  ScriptServer server_;
  int otherPort_ = 0;
};

inline constexpr const char* kLatestReleasePath =
    "/repos/tavrune/korvalen-backup/releases/latest";
inline std::string releaseTagPath(const std::string& tag) {
  return "/repos/tavrune/korvalen-backup/releases/tags/" + tag;
}

}  // namespace korvalen::testing
