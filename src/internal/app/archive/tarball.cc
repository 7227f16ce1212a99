#include "archive/tarball.h"

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string_view>

#include "archive/gzip_file_writer.h"
#include "archive/pipelined_sink.h"
#include "archive/tar_file_copier.h"
#include "archive/tar_stream_writer.h"
#include "archive/tree_walk.h"

namespace korvalen {
namespace {

constexpr mode_t kArchiveFileMode = 0666;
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

std::string_view fileKind(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFLNK: return "a symbolic link";
    case S_IFIFO: return "a named pipe";
    case S_IFSOCK: return "a socket";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    default: return "of an unknown file type";
  }
}

// Only directories and regular files have a faithful, safe representation
// here; anything else is refused before its header is written, so the
// archive never holds an entry whose content could not follow.
Error checkArchivable(const WalkEntry& entry) {
  const mode_t mode = entry.info.st_mode;
  if (S_ISDIR(mode) || S_ISREG(mode)) return Error();
  return errorf(
      "cannot archive {}: it is {}, and only directories and regular files "
      "are supported",
      entry.path, fileKind(mode));
}

Error writeEntries(TarStreamWriter& tar, const std::string& sourceDir,
                   const std::string& rootName) {
  TarFileCopier copier(tar);
  return walkTree(rootPathOf(sourceDir, rootName), rootName,
                  [&](const WalkEntry& entry) -> Error {
                    if (Error err = checkArchivable(entry)) return err;
                    if (Error err = tar.writeHeader(entry.name, entry.info)) {
                      return err;
                    }
                    if (!S_ISREG(entry.info.st_mode)) return Error();
                    return copier.copy(entry);
                  });
}

Error writeTarStream(PipelinedSink& sink, const std::string& sourceDir,
                     const std::string& rootName) {
  TarStreamWriter tar(
      [&sink](std::string_view data) { return sink.write(data); });
  Error walkError = writeEntries(tar, sourceDir, rootName);
  Error closeError = tar.close();
  return walkError ? walkError : closeError;
}

// Deflate costs far more than reading the files, so it runs on a thread of
// its own, as the gzip process does beside GNU tar; the tar stream reaches
// it in chunks through a short queue.
Error compressTarStream(GzipFileWriter& gzip, const std::string& sourceDir,
                        const std::string& rootName) {
  Expected<std::unique_ptr<PipelinedSink>> sink = PipelinedSink::start(
      [&gzip](std::string_view data) { return gzip.write(data); },
      kCompressionChunkSize, kQueuedCompressionChunks);
  if (!sink) return sink.error();
  Error streamError = writeTarStream(**sink, sourceDir, rootName);
  Error sinkError = (*sink)->close();
  return streamError ? streamError : sinkError;
}

}  // namespace

Error createTarball(const std::string& archivePath,
                    const std::string& sourceDir, const std::string& subdir) {
  Expected<std::string> rootName = rootEntryName(subdir);
  if (!rootName) return rootName.error();
  Expected<std::unique_ptr<GzipFileWriter>> gzip =
      GzipFileWriter::create(archivePath, kArchiveFileMode);
  if (!gzip) return gzip.error();
  Error streamError = compressTarStream(**gzip, sourceDir, *rootName);
  Error finishError = (*gzip)->finish();
  return streamError ? streamError : finishError;
}

}  // namespace korvalen
