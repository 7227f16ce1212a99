#include "archive/tar_stream_writer.h"

#include <algorithm>
#include <ctime>

#include "archive/tar_header.h"

namespace korvalen {
namespace {

// GNU tar's default record size; the end of the stream is padded to it.
constexpr std::uint64_t kTarRecordSize = 20 * kTarBlockSize;
// Permission bits only: a set-user-id, set-group-id or sticky bit that a
// copied file happened to carry must not come back when root extracts the
// archive.
constexpr mode_t kPermissionBits = 0777;

// Whole seconds, rounded down (tv_sec is the floor also before 1970, as
// tv_nsec is never negative), and never after the present: a time in the
// future, from a container's clock or a rounding up, would make tools that
// compare times misjudge the extracted files.
std::int64_t archivedSeconds(const timespec& time) {
  const std::int64_t now = ::time(nullptr);
  return std::min<std::int64_t>(time.tv_sec, now);
}

std::uint64_t paddingAfter(std::uint64_t size) {
  return (kTarBlockSize - size % kTarBlockSize) % kTarBlockSize;
}

}  // namespace

Error TarStreamWriter::writeHeader(const std::string& name,
                                   const struct stat& info) {
  if (Error err = finishEntry()) return err;
  TarHeader header;
  header.name = name;
  header.type = S_ISDIR(info.st_mode) ? TarEntryType::Directory
                                      : TarEntryType::RegularFile;
  header.mode = info.st_mode & kPermissionBits;
  header.size = S_ISREG(info.st_mode) ? info.st_size : 0;
  header.mtime = archivedSeconds(info.st_mtim);
  header.uid = info.st_uid;
  header.gid = info.st_gid;
  header.uname = owners_.userName(info.st_uid);
  header.gname = owners_.groupName(info.st_gid);
  if (Error err = emit(encodeTarHeader(header))) return err;
  entryName_ = name;
  entryRemaining_ = static_cast<std::uint64_t>(header.size);
  entryPadding_ = paddingAfter(entryRemaining_);
  return Error();
}

Error TarStreamWriter::writeData(std::string_view data) {
  if (error_) return error_;
  if (data.size() > entryRemaining_) {
    error_ = errorf("tar entry {} received more data than its header's size",
                    entryName_);
    return error_;
  }
  entryRemaining_ -= data.size();
  return emit(data);
}

Error TarStreamWriter::close() {
  if (Error err = finishEntry()) return err;
  // Two zero blocks end the archive; then zeros up to the record boundary.
  const std::uint64_t end = bytesWritten_ + 2 * kTarBlockSize;
  const std::uint64_t padded =
      (end + kTarRecordSize - 1) / kTarRecordSize * kTarRecordSize;
  return emitZeros(padded - bytesWritten_);
}

Error TarStreamWriter::finishEntry() {
  if (error_) return error_;
  if (entryRemaining_ != 0) {
    error_ = errorf("tar entry {} is missing {} bytes of data", entryName_,
                    entryRemaining_);
    return error_;
  }
  const std::uint64_t padding = entryPadding_;
  entryPadding_ = 0;
  return emitZeros(padding);
}

Error TarStreamWriter::emit(std::string_view bytes) {
  if (error_) return error_;
  if (bytes.empty()) return Error();
  error_ = sink_(bytes);
  bytesWritten_ += bytes.size();
  return error_;
}

Error TarStreamWriter::emitZeros(std::uint64_t size) {
  static const std::string kZeros(kTarRecordSize, '\0');
  while (size > 0) {
    const std::uint64_t chunk = std::min<std::uint64_t>(size, kZeros.size());
    if (Error err = emit(std::string_view(kZeros).substr(0, chunk))) {
      return err;
    }
    size -= chunk;
  }
  return Error();
}

}  // namespace korvalen
