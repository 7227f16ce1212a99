// A gzip stream written to a file.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/unique_fd.h"

namespace korvalen {

// Compresses what it is given with DEFLATE level 6 into a gzip file whose
// header carries no file name and a modification time of 0, so that the
// same content always gives the same bytes. Not thread-safe.
class GzipFileWriter {
 public:
  // Writes to `file`, opened for writing, which it owns from now on;
  // `path` names the file in errors.
  static Expected<std::unique_ptr<GzipFileWriter>> start(UniqueFd file,
                                                         std::string path);

  ~GzipFileWriter();
  GzipFileWriter(const GzipFileWriter&) = delete;
  GzipFileWriter& operator=(const GzipFileWriter&) = delete;

  // Compresses `data` and writes what deflate produces. After a failure
  // every later call returns the first error.
  Error write(std::string_view data);

  // Ends the stream (the gzip trailer), then closes the file. Reports the
  // first failure of the writer's whole life, including one of close(2).
  // Call it once; the destructor closes silently when it was not called.
  Error finish();

 private:
  GzipFileWriter(std::string path, int fd);
  Error deflateStep(std::string_view data, int flush);
  Error writeOutput();
  Error closeFile();

  std::string path_;
  int fd_ = -1;
  z_stream stream_{};
  gz_header header_{};
  bool deflateReady_ = false;
  std::vector<unsigned char> output_;
  Error error_;
};

}  // namespace korvalen
