// A release server on loopback (tests/support/release_server.py) that
// answers as the GitHub API and its download addresses do. Test code only.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <utility>
#include <vector>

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
};

// A file of a published release: its asset name and where its bytes are.
struct ReleaseFile {
  std::string name;
  std::string path;
};

class ReleaseServer {
 public:
  ReleaseServer();
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  // "http://127.0.0.1:<port>": the API base address and the host of the
  // download addresses.
  std::string base() const;

  void serve(const std::string& path, const ServedRoute& route);
  void forget(const std::string& path);

  // Serves the release object at its tag's address (and as the latest
  // release when `latest`), each file under /download/<tag>/<name>.
  void publishRelease(const std::string& tag,
                      const std::vector<ReleaseFile>& files,
                      bool latest = true);

  // The release object as the API shows it, download addresses on this
  // server.
  static std::string releaseJson(const std::string& tag,
                                 const std::vector<std::string>& assetNames);

  // Requests so far, oldest first: {"path", "headers"}.
  std::vector<nlohmann::json> requests() const;
  void clearRequests();

 private:
  void writeRoutes() const;

  TempDir state_;
  std::map<std::string, ServedRoute> routes_;
  pid_t pid_ = -1;
  int input_ = -1;
  int port_ = 0;
};

inline constexpr const char* kLatestReleasePath =
    "/repos/tavrune/korvalen-backup/releases/latest";
inline std::string releaseTagPath(const std::string& tag) {
  return "/repos/tavrune/korvalen-backup/releases/tags/" + tag;
}

}  // namespace korvalen::testing
