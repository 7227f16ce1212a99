/*
 * Drives a fake release server that runs as a Python script and is reached only through files in a
 * temporary state directory. Routes are kept in a map, and every change rewrites routes.json
 * whole; the requests the server received are read back from requests.jsonl. publishRelease
 * registers one download route per file plus the release JSON under the tag path and, when asked,
 * under the latest path. The constructor expects the server's second announced line to give a
 * second port.
 */
#include "support/release_server.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korvalen::testing {

ReleaseServer::ReleaseServer()
    : server_("release_server.py", {"--state", state_.path()},
              /*announced=*/2) {
  // Index 1 is the second of the two lines the server was asked to announce.
  const std::string& otherLine = server_.announcements()[1];
  if (!otherLine.starts_with("OTHER_PORT ")) {
    throw std::runtime_error("release server did not start: " + otherLine);
  }
  // 11 is the length of "OTHER_PORT ", so the rest of the line is parsed as the port; stoi throws
  // if the rest is not numeric.
  otherPort_ = std::stoi(otherLine.substr(11));
}

std::string ReleaseServer::base() const {
  return server_.base();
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
    // The download URL keeps a literal {base} in front of the same /download/<tag>/<name> path
    // that publishRelease serves.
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
    // A negative listedSize means the asset uses the file's real size on disk; file_size throws if
    // the path does not exist.
    sizes.push_back(
        file.listedSize >= 0
            ? file.listedSize
            : static_cast<std::int64_t>(std::filesystem::file_size(file.path)));
    ServedRoute download;
    download.bodyFile = file.path;
    // Publishing the same tag again replaces earlier routes with the same paths; routes for names
    // that are no longer listed stay.
    routes_["/download/" + tag + "/" + file.name] = download;
  }
  ServedRoute release;
  release.body = releaseJson(tag, names, sizes);
  routes_[releaseTagPath(tag)] = release;
  // The latest path gets a copy of the same release, so both bodies are identical.
  if (latest) routes_[kLatestReleasePath] = release;
  writeRoutes();
}

std::vector<nlohmann::json> ReleaseServer::requests() const {
  std::vector<nlohmann::json> result;
  std::ifstream in(state_.join("requests.jsonl"));
  for (std::string line; std::getline(in, line);) {
    // This parse throws on a malformed line. A missing or empty file gives an empty result.
    result.push_back(nlohmann::json::parse(line));
  }
  return result;
}

void ReleaseServer::clearRequests() {
  // Opening with trunc empties the request log; the temporary stream closes at the end of the
  // statement.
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
    // A route serves either a file or an inline body; a nonempty bodyFile wins and body is then
    // left out.
    if (!route.bodyFile.empty()) {
      entry["body_file"] = route.bodyFile;
    } else {
      entry["body"] = route.body;
    }
    table[path] = entry;
  }
  // Written beside and renamed, so the server never reads half a table.
  const std::string temporary = state_.join("routes.json.tmp");
  // The temporary stream is flushed and closed at the end of this statement, before the rename
  // moves the file into place.
  std::ofstream(temporary, std::ios::trunc) << table.dump();
  std::filesystem::rename(temporary, state_.join("routes.json"));
}

}  // namespace korvalen::testing
