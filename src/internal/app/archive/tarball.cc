#include "archive/tarball.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string_view>

#include "archive/gzip_file_writer.h"
#include "archive/pipelined_sink.h"
#include "archive/tar_file_copier.h"
#include "archive/tar_stream_writer.h"
#include "archive/tree_walk.h"
#include "core/errno_error.h"
#include "core/file_type.h"
#include "core/log.h"
#include "core/write_file.h"

namespace korvalen {
namespace {

// Bundles hold raw logs and backups hold databases.
constexpr mode_t kArchiveFileMode = 0600;
// Hand-over between reading and compressing: about 6 MiB in flight at most.
constexpr std::size_t kCompressionChunkSize = 1024 * 1024;
constexpr std::size_t kQueuedCompressionChunks = 4;

// "bundle/" names its root entry "bundle"; "" or "." names it ".". A
// subdirectory that leaves sourceDir would give entry names starting with
// "/" or "..", which extract outside the reader's directory: refused.
Expected<std::string> rootEntryName(const std::string& subdir) {
  std::string name =
      std::filesystem::path(subdir).lexically_normal().generic_string();
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  if (name.empty()) return std::string(".");
  if (name.front() == '/' || name == ".." || name.starts_with("../")) {
    return errorf("archive subdirectory {} is not inside the source directory",
                  subdir);
  }
  return name;
}

std::string rootPathOf(const std::string& sourceDir,
                       const std::string& rootName) {
  std::filesystem::path root(sourceDir);
  if (rootName != ".") root /= rootName;
  return root.string();
}

// Only directories and regular files have a faithful, safe representation
// here; anything else is refused or left out before its header is written,
// so the archive never holds an entry whose content could not follow.
bool archivable(const WalkEntry& entry) {
  const mode_t mode = entry.info.st_mode;
  return S_ISDIR(mode) || S_ISREG(mode);
}

Error refuse(const WalkEntry& entry) {
  return errorf(
      "cannot archive {}: it is {}, and only directories and regular files "
      "are supported",
      entry.path, fileTypeName(entry.info.st_mode));
}

void leaveOut(const WalkEntry& entry) {
  log::warn(fmt::format("Leaving {} out of the archive: it is {}", entry.name,
                        fileTypeName(entry.info.st_mode)));
}

Error writeEntries(TarStreamWriter& tar, const std::string& sourceDir,
                   const std::string& rootName, const TarballOptions& options) {
  TarFileCopier copier(tar, options.context);
  const std::string rootPath = rootPathOf(sourceDir, rootName);
  return walkTree(rootPath, rootName, [&](const WalkEntry& entry) -> Error {
    if (Error err = options.context.err()) return err;
    if (!archivable(entry)) {
      // The root is the tree itself, not one odd file in it.
      if (options.otherFiles == OtherFileTypes::Refuse ||
          entry.path == rootPath) {
        return refuse(entry);
      }
      leaveOut(entry);
      return Error();
    }
    if (Error err = tar.writeHeader(entry.name, entry.info)) return err;
    if (!S_ISREG(entry.info.st_mode)) return Error();
    return copier.copy(entry);
  });
}

// The earlier failure is the one reported: a later step failing after it
// only follows from it.
Error firstFailure(Error earlier, Error later) {
  if (earlier) {
    consumeError(std::move(later));
    return earlier;
  }
  return later;
}

Error writeTarStream(PipelinedSink& sink, const std::string& sourceDir,
                     const std::string& rootName,
                     const TarballOptions& options) {
  TarStreamWriter tar(
      [&sink](std::string_view data) { return sink.write(data); });
  Error walkError = writeEntries(tar, sourceDir, rootName, options);
  // An archive that stopped half-way is of no use; its end is not written.
  if (walkError) return walkError;
  return tar.close();
}

// Deflate costs far more than reading the files, so it runs on a thread of
// its own, as the gzip process does beside GNU tar; the tar stream reaches
// it in chunks through a short queue.
Error compressTarStream(GzipFileWriter& gzip, const std::string& sourceDir,
                        const std::string& rootName,
                        const TarballOptions& options) {
  Expected<std::unique_ptr<PipelinedSink>> sink = PipelinedSink::start(
      [&gzip](std::string_view data) { return gzip.write(data); },
      kCompressionChunkSize, kQueuedCompressionChunks);
  if (!sink) return sink.error();
  Error streamError = writeTarStream(**sink, sourceDir, rootName, options);
  Error sinkError = (*sink)->close();
  return firstFailure(std::move(streamError), std::move(sinkError));
}

// A new file, owner-only whatever the umask: the umask may only take
// permissions away, and a umask such as 0277 would take the owner's right
// to write.
Expected<UniqueFd> createArchiveFile(const std::string& path) {
  Expected<UniqueFd> file = createNewFile(path, kArchiveFileMode);
  if (!file) return file;
  if (::fchmod(file->get(), kArchiveFileMode) != 0) {
    return fileError("chmod", path, errno);
  }
  return file;
}

}  // namespace

Error createTarball(const std::string& archivePath,
                    const std::string& sourceDir, const std::string& subdir,
                    const TarballOptions& options) {
  Expected<std::string> rootName = rootEntryName(subdir);
  if (!rootName) return rootName.error();
  if (Error err = options.context.err()) return err;
  Expected<UniqueFd> file = createArchiveFile(archivePath);
  if (!file) return file.error();
  Expected<std::unique_ptr<GzipFileWriter>> gzip =
      GzipFileWriter::start(std::move(*file), archivePath);
  if (!gzip) return gzip.error();
  Error streamError = compressTarStream(**gzip, sourceDir, *rootName, options);
  Error finishError = (*gzip)->finish();
  return firstFailure(std::move(streamError), std::move(finishError));
}

}  // namespace korvalen
