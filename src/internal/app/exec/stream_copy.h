// Copying a child's output stream into memory and the log.
#pragma once

#include <functional>
#include <string_view>

#include "core/error.h"
#include "core/io.h"
#include "exec/line_logger.h"

namespace korvalen {

using ChunkSink = std::function<void(std::string_view chunk)>;

// Reads source to its end, passing every chunk to sink; returns the read
// error that ended the copy early.
Error copyStream(Reader& source, const ChunkSink& sink);

// One reader task of runCommandWithStream: each chunk goes to `keep` (if
// set) first, then to the logger. A read failure is logged as a warning
// with the message `failureMessage` and the field `error`; the logger is
// flushed in any case, so an unfinished last line is not lost.
void copyStreamToLog(Reader& source, const ChunkSink& keep, LineLogger& logger,
                     std::string_view failureMessage);

}  // namespace korvalen
