#include "archive/gzip_file_writer.h"

#include <unistd.h>

#include <cerrno>

#include "core/errno_error.h"

namespace korvalen {
namespace {

constexpr int kCompressionLevel = 6;  // the gzip default
// 15 bits of window, plus 16 to ask zlib for a gzip wrapper instead of a
// zlib one.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kMemoryLevel = 8;  // zlib's default
constexpr int kUnixOs = 3;       // the OS byte gzip itself writes on Unix
constexpr std::size_t kOutputBufferSize = 256 * 1024;

std::string zlibMessage(const z_stream& stream, int code) {
  if (stream.msg != nullptr) return stream.msg;
  return "zlib error " + std::to_string(code);
}

}  // namespace

Expected<std::unique_ptr<GzipFileWriter>> GzipFileWriter::start(
    UniqueFd file, std::string path) {
  std::unique_ptr<GzipFileWriter> writer(
      new GzipFileWriter(std::move(path), file.release()));
  if (writer->error_) return writer->error_;
  return writer;
}

GzipFileWriter::GzipFileWriter(std::string path, int fd)
    : path_(std::move(path)), fd_(fd), output_(kOutputBufferSize) {
  int code = deflateInit2(&stream_, kCompressionLevel, Z_DEFLATED,
                          kGzipWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY);
  if (code != Z_OK) {
    error_ = errorf("failed to start gzip compression: {}",
                    zlibMessage(stream_, code));
    return;
  }
  deflateReady_ = true;
  stream_.next_out = output_.data();
  stream_.avail_out = static_cast<uInt>(output_.size());
  // No name and a zero time: the archive's bytes then depend only on its
  // content, not on when or under which name it was written.
  header_.time = 0;
  header_.name = Z_NULL;
  header_.os = kUnixOs;
  code = deflateSetHeader(&stream_, &header_);
  if (code != Z_OK) {
    error_ =
        errorf("failed to set gzip header: {}", zlibMessage(stream_, code));
  }
}

GzipFileWriter::~GzipFileWriter() {
  if (deflateReady_) deflateEnd(&stream_);
  if (fd_ >= 0) ::close(fd_);
}

Error GzipFileWriter::write(std::string_view data) {
  if (error_) return error_;
  error_ = deflateStep(data, Z_NO_FLUSH);
  return error_;
}

Error GzipFileWriter::finish() {
  if (!error_) error_ = deflateStep({}, Z_FINISH);
  if (!error_) error_ = writeOutput();
  Error closeError = closeFile();
  if (!error_) {
    error_ = std::move(closeError);
  } else {
    // The earlier failure is what went wrong; a close failing after it
    // adds nothing the caller can act on.
    consumeError(std::move(closeError));
  }
  return error_;
}

// Feeds `data` to deflate, writing the output buffer out each time it
// fills up; with Z_FINISH it goes on until deflate has produced the
// trailer. Output is kept until the buffer is full so that the file gets
// few, large writes.
Error GzipFileWriter::deflateStep(std::string_view data, int flush) {
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream_.avail_in = static_cast<uInt>(data.size());
  for (;;) {
    int code = deflate(&stream_, flush);
    if (code == Z_STREAM_ERROR) {
      return errorf("gzip compression failed: {}", zlibMessage(stream_, code));
    }
    if (flush == Z_FINISH && code == Z_STREAM_END) return Error();
    if (stream_.avail_out != 0 && flush != Z_FINISH) return Error();
    if (stream_.avail_out == 0) {
      if (Error err = writeOutput()) return err;
    }
  }
}

// Writes the produced part of the output buffer and makes it empty again.
Error GzipFileWriter::writeOutput() {
  const unsigned char* next = output_.data();
  std::size_t size = output_.size() - stream_.avail_out;
  while (size > 0) {
    ssize_t written = ::write(fd_, next, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return fileError("write", path_, errno);
    }
    next += written;
    size -= static_cast<std::size_t>(written);
  }
  stream_.next_out = output_.data();
  stream_.avail_out = static_cast<uInt>(output_.size());
  return Error();
}

Error GzipFileWriter::closeFile() {
  if (fd_ < 0) return Error();
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fileError("close", path_, errno);
  return Error();
}

}  // namespace korvalen
