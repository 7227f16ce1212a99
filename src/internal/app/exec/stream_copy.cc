/*
 * Pumps a Reader through a fixed 32 KiB buffer into a callback. On top of that, a copy feeds both
 * a keeper and a line logger, and reports a read failure as a warning instead of returning it.
 */
#include "exec/stream_copy.h"

#include <vector>

#include "core/log.h"

namespace korvalen {

Error copyStream(Reader& source, const ChunkSink& sink) {
  std::vector<char> buffer(32 * 1024);
  for (;;) {
    Expected<std::size_t> n = source.read(buffer.data(), buffer.size());
    if (!n) return n.error();
    // A zero-byte read is the end of the stream and counts as success; any chunks read before a
    // failure have already reached the sink.
    if (*n == 0) return Error();
    sink(std::string_view(buffer.data(), *n));
  }
}

void copyStreamToLog(Reader& source, const ChunkSink& keep, LineLogger& logger,
                     std::string_view failureMessage) {
  Error err = copyStream(source, [&](std::string_view chunk) {
    if (keep) keep(chunk);
    logger.write(chunk);
  });
  if (err) log::warn(failureMessage, {{"error", err}});
  logger.flush();
}

}  // namespace korvalen
