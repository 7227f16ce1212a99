#include "support/release_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace korvalen::testing {
namespace {

std::string readPortLine(int fd) {
  std::string line;
  char c = 0;
  while (line.size() < 64) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line.push_back(c);
  }
  return line;
}

}  // namespace

ReleaseServer::ReleaseServer() {
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const std::string script =
      std::string(KORVALEN_SOURCE_DIR) + "/tests/support/release_server.py";
  std::vector<std::string> args = {"python3", "-B", script, "--state",
                                   state_.path()};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int rc =
      ::posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  input_ = in[1];
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start the release server");
  }
  const std::string line = readPortLine(out[0]);
  const std::string otherLine = readPortLine(out[0]);
  ::close(out[0]);
  if (!line.starts_with("PORT ")) {
    throw std::runtime_error("release server did not start: " + line);
  }
  port_ = std::stoi(line.substr(5));
  if (!otherLine.starts_with("OTHER_PORT ")) {
    throw std::runtime_error("release server did not start: " + otherLine);
  }
  otherPort_ = std::stoi(otherLine.substr(11));
}

ReleaseServer::~ReleaseServer() {
  if (input_ >= 0) ::close(input_);  // the server ends with its input
  if (pid_ > 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

std::string ReleaseServer::base() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string ReleaseServer::otherBase() const {
  return "http://127.0.0.2:" + std::to_string(otherPort_);
}

void ReleaseServer::serve(const std::string& path, const ServedRoute& route) {
  routes_[path] = route;
  writeRoutes();
}

void ReleaseServer::forget(const std::string& path) {
  routes_.erase(path);
  writeRoutes();
}

std::string ReleaseServer::releaseJson(
    const std::string& tag, const std::vector<std::string>& assetNames,
    const std::vector<std::int64_t>& sizes) {
  nlohmann::json assets = nlohmann::json::array();
  for (std::size_t i = 0; i < assetNames.size(); i++) {
    const std::string& name = assetNames[i];
    assets.push_back(
        {{"name", name},
         {"browser_download_url", "{base}/download/" + tag + "/" + name},
         {"size", i < sizes.size() ? sizes[i] : 1}});
  }
  return nlohmann::json{
      {"tag_name", tag},
      {"prerelease", false},
      {"draft", false},
      {"html_url",
       "https://github.com/tavrune/korvalen-backup/releases/tag/" + tag},
      {"assets", assets},
      {"body", "notes"}}
      .dump();
}

void ReleaseServer::publishRelease(const std::string& tag,
                                   const std::vector<ReleaseFile>& files,
                                   bool latest) {
  std::vector<std::string> names;
  std::vector<std::int64_t> sizes;
  for (const ReleaseFile& file : files) {
    names.push_back(file.name);
    sizes.push_back(
        file.listedSize >= 0
            ? file.listedSize
            : static_cast<std::int64_t>(std::filesystem::file_size(file.path)));
    ServedRoute download;
    download.bodyFile = file.path;
    routes_["/download/" + tag + "/" + file.name] = download;
  }
  ServedRoute release;
  release.body = releaseJson(tag, names, sizes);
  routes_[releaseTagPath(tag)] = release;
  if (latest) routes_[kLatestReleasePath] = release;
  writeRoutes();
}

std::vector<nlohmann::json> ReleaseServer::requests() const {
  std::vector<nlohmann::json> result;
  std::ifstream in(state_.join("requests.jsonl"));
  for (std::string line; std::getline(in, line);) {
    result.push_back(nlohmann::json::parse(line));
  }
  return result;
}

void ReleaseServer::clearRequests() {
  std::ofstream(state_.join("requests.jsonl"), std::ios::trunc);
}

void ReleaseServer::writeRoutes() const {
  nlohmann::json table = nlohmann::json::object();
  for (const auto& [path, route] : routes_) {
    nlohmann::json entry{{"status", route.status},
                         {"headers", route.headers},
                         {"delay", route.delaySeconds},
                         {"stall", route.stallSeconds},
                         {"no_length", route.noLength}};
    if (!route.bodyFile.empty()) {
      entry["body_file"] = route.bodyFile;
    } else {
      entry["body"] = route.body;
    }
    table[path] = entry;
  }
  // Written beside and renamed, so the server never reads half a table.
  const std::string temporary = state_.join("routes.json.tmp");
  std::ofstream(temporary, std::ios::trunc) << table.dump();
  std::filesystem::rename(temporary, state_.join("routes.json"));
}

}  // namespace korvalen::testing
