// Reading an encrypted backup archive back as its plaintext, chunk by
// chunk, with one chunk in memory.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/io.h"

namespace korvalen {

// Checks what the format lets a reader check: the header (version 2, chunk
// size 4 MiB, a chunk count that fits the plaintext size), each chunk's
// sealed length (a full chunk's for all but the last, the rest for the
// last), every chunk's tag, and that the file ends right after the last
// chunk. A chunk's bytes are handed out only after its tag has been
// checked; the end of the stream is reported only after the end of the
// file has been. What it cannot check: the chunks carry no position, so two
// full chunks swapped authenticate.
class DecryptingReader : public Reader {
 public:
  // Opens `path`, reads its header and derives the file key with
  // `privateKey`.
  static Expected<std::unique_ptr<DecryptingReader>> open(
      const std::string& path, EVP_PKEY* privateKey);

  ~DecryptingReader() override;

  std::uint64_t plaintextSize() const;

  // The next chunk's plaintext, valid until the next call; empty at the
  // end of the file.
  Expected<std::string_view> nextChunk();

  Expected<std::size_t> read(char* buffer, std::size_t size) override;

 private:
  struct State;
  explicit DecryptingReader(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace korvalen
